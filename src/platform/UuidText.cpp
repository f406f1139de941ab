/*
 * Converts ids to and from their stored text, writing the hex digits directly and reading them
 * back two at a time.
 */
#include "platform/UuidText.h"

#include <cstdint>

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
        // Dashes before bytes 4, 6, 8 and 10 split the 32 digits 8-4-4-4-12, which is 36
        // characters in all.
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

    // Dashes and braces are dropped wherever they stand, so any grouping of 32 hex digits is
    // accepted.
    auto text = value.toString().removeCharacters ("-{}").trim();
    if (text.length() != 32 || ! text.containsOnly ("0123456789abcdefABCDEF"))
        return std::nullopt;

    uint8_t bytes[16] {};
    for (int i = 0; i < 16; ++i)
        bytes[i] = (uint8_t) text.substring (i * 2, i * 2 + 2).getHexValue32();

    return juce::Uuid (bytes);
}
} // namespace talvor
