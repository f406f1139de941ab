#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvor
{
class ControlCenter;
} // namespace talvor

namespace talvor::ui
{
/** The live show timecode of a control centre ("HH:MM:SS:FF", ";" before the frames for
    drop-frame), white while timecode runs and grey when it does not. It listens to both
    broadcasters of the control centre and, while timecode runs and it is on screen,
    repaints every 33 ms; each paint fetches the text anew. Clicks pass through it.
    Message thread only. */
class TimecodeReadout : public juce::Component, public juce::Timer, public juce::ChangeListener
{
public:
    /** The control centre outlives the readout. */
    explicit TimecodeReadout (ControlCenter& controlCenter);
    ~TimecodeReadout() override;

    /** The width an owner gives the readout: "00:00:00:00" in the monospace face, plus 4. */
    static int getIdealWidth();

    bool isRunning() const noexcept { return running; }

    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    static constexpr int repaintIntervalMs = 33;

private:
    void update();

    ControlCenter& controlCenter;
    bool running = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimecodeReadout)
};
} // namespace talvor::ui
