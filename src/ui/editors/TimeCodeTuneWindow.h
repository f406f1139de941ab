#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvor
{
class Engine;
class ControlCenter;
} // namespace talvor

namespace talvor::ui
{
/** The "Dude Zezu Rudu" window: timecode input, songs and tuning-plugin targets. Closing it
    only hides it. */
class TimeCodeTuneWindow : public juce::DocumentWindow
{
public:
    TimeCodeTuneWindow (Engine& engine, ControlCenter& controlCenter);
    ~TimeCodeTuneWindow() override;

    /** Shows the window in front with keyboard focus. */
    void bringToFront();
    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimeCodeTuneWindow)
};
} // namespace talvor::ui
