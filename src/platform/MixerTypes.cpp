/*
 * Converts trigger-filter and group-tag values to and from the text forms kept in session files.
 */
#include "platform/MixerTypes.h"

namespace talvor
{
int parseGenderMode (const juce::String& text, int defaultValue)
{
    if (text == "neutral") return 0;
    if (text == "male") return 1;
    if (text == "female") return 2;
    return defaultValue;
}

juce::String genderModeName (int mode)
{
    // Any value other than 1 or 2 gives "neutral"; 7, for example, does.
    return mode == 1 ? "male" : mode == 2 ? "female" : "neutral";
}

int parseVocalRole (const juce::String& text, int defaultValue)
{
    if (text == "none") return 0;
    if (text == "lead") return 1;
    if (text == "backing") return 2;
    return defaultValue;
}

juce::String vocalRoleName (int role)
{
    return role == 1 ? "lead" : role == 2 ? "backing" : "none";
}
} // namespace talvor
