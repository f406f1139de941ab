#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace talvor::ui
{
/** Fills a label list and a parallel value list with an optional "None" (value -1), then
    prefix + (i + 1) with value i for i = 0 .. count - 1. Both lists are cleared first. */
void fillChannelChoices (const juce::String& prefix, int count, bool withNone, juce::StringArray& labels,
                         std::vector<int>& values);

/** The same with the complete stereo pairs of a device: "1-2" (value 0), "3-4" (value 2) ...;
    an odd last channel gets no pair, and fewer than two channels give no pairs. */
void fillStereoPairChoices (int count, bool withNone, juce::StringArray& labels, std::vector<int>& values);
} // namespace talvor::ui
