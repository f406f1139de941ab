#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvor::ui
{
/** The colours and drawing of every TALVOR window. */
class TalvorLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TalvorLookAndFeel();
};

/** The one look-and-feel of the process, created on first use. */
TalvorLookAndFeel& getLookAndFeel();

/** Clears the framework's default look-and-feel if it is ours, then deletes ours. */
void releaseLookAndFeel();
} // namespace talvor::ui
