#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvor::test
{
/** The labels of the mixer view's toolbar buttons, in their order, for a main device of that
    name, a channel count and whether the engine runs. */
juce::StringArray toolbarLabels (const juce::String& device, int channels, bool running);

/** Where the toolbar shows the button at an index, on the screen, for a main window whose
    client area starts at clientOrigin (the toolbar lies under the 24-px menu bar). Needs the
    program's look-and-feel as the default, whose faces measure the labels. */
juce::Rectangle<int> toolbarButton (juce::Point<int> clientOrigin, const juce::StringArray& labels, int index);

/** The index of the Start / Stop button among toolbarLabels. */
constexpr int startStopButtonIndex = 8;
} // namespace talvor::test
