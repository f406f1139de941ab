/*
 * Builds the parallel label and value lists for the channel pickers, where -1 stands for no
 * channel.
 */
#include "ui/main/ChannelChoices.h"

namespace talvor::ui
{
void fillChannelChoices (const juce::String& prefix, int count, bool withNone, juce::StringArray& labels,
                         std::vector<int>& values)
{
    labels.clear();
    values.clear();
    if (withNone)
    {
        labels.add ("None");
        values.push_back (-1);
    }
    for (int i = 0; i < count; ++i)
    {
        labels.add (prefix + juce::String (i + 1));
        values.push_back (i);
    }
}

void fillStereoPairChoices (int count, bool withNone, juce::StringArray& labels, std::vector<int>& values)
{
    labels.clear();
    values.clear();
    if (withNone)
    {
        labels.add ("None");
        values.push_back (-1);
    }
    // Keeping i + 1 < count includes only whole pairs. For example, a count of 5 gives "1-2"
    // (value 0) and "3-4" (value 2), with channel 5 left out.
    for (int i = 0; i + 1 < count; i += 2)
    {
        labels.add (juce::String (i + 1) + "-" + juce::String (i + 2));
        values.push_back (i);
    }
}
} // namespace talvor::ui
