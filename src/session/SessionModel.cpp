#include "session/SessionModel.h"

#include <algorithm>

namespace talvor
{
juce::String uuidToString (const juce::Uuid& id)
{
    // Written for every slot of every snapshot on each autosave: format directly.
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto* raw = id.getRawData();
    char text[36];
    int pos = 0;
    for (int i = 0; i < 16; ++i)
    {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text[pos++] = '-';
        text[pos++] = digits[raw[i] >> 4];
        text[pos++] = digits[raw[i] & 15];
    }
    return juce::String (text, 36);
}

std::optional<juce::Uuid> uuidFromVar (const juce::var& value)
{
    if (! value.isString())
        return std::nullopt;

    auto text = value.toString().removeCharacters ("-{}").trim();
    if (text.length() != 32 || ! text.containsOnly ("0123456789abcdefABCDEF"))
        return std::nullopt;

    uint8_t bytes[16] {};
    for (int i = 0; i < 16; ++i)
        bytes[i] = (uint8_t) text.substring (i * 2, i * 2 + 2).getHexValue32();

    return juce::Uuid (bytes);
}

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
    const auto i = (uint32_t) index;
    bytes[12] = (uint8_t) (i >> 24);
    bytes[13] = (uint8_t) (i >> 16);
    bytes[14] = (uint8_t) (i >> 8);
    bytes[15] = (uint8_t) i;
    return juce::Uuid (bytes);
}
} // namespace talvor
