/*
 * Holds the allowed channel counts and derives each engine channel's fixed id from its index.
 */
#include "session/SessionModel.h"

#include <algorithm>

namespace talvor
{
const std::vector<int>& availableChannelCounts()
{
    static const std::vector<int> counts { 2, 4, 8, 12, 16, 24, 32, 48 };
    return counts;
}

bool isAvailableChannelCount (int count)
{
    const auto& counts = availableChannelCounts();
    return std::find (counts.begin(), counts.end(), count) != counts.end();
}

juce::Uuid defaultChannelId (int index)
{
    uint8_t bytes[16] { 'T', 'A', 'L', 'V', 'O', 'R', 'C', 'H', 'A', 'N', 'L', 'T', 0, 0, 0, 0 };
    // Index 1 fills bytes 12 to 15 with 0, 0, 0, 1; a negative index wraps through uint32_t, so -1
    // gives four 0xFF bytes.
    const auto i = (uint32_t) index;
    bytes[12] = (uint8_t) (i >> 24);
    bytes[13] = (uint8_t) (i >> 16);
    bytes[14] = (uint8_t) (i >> 8);
    bytes[15] = (uint8_t) i;
    return juce::Uuid (bytes);
}
} // namespace talvor
