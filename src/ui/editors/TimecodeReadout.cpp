/*
 * Keeps the readout in step with its control centre. Each change message or visibility change
 * re-reads whether timecode runs, starts or stops the repaint timer to match, and repaints. Each
 * paint fetches the text anew, so the timer only decides how often it is drawn.
 */
#include "ui/editors/TimecodeReadout.h"

#include "control/ControlCenter.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Palette.h"

#include <cmath>

namespace talvor::ui
{
TimecodeReadout::TimecodeReadout (ControlCenter& cc) : controlCenter (cc)
{
    setInterceptsMouseClicks (false, false);
    controlCenter.timecodeBroadcaster.addChangeListener (this);
    controlCenter.addChangeListener (this);
    update();
}

TimecodeReadout::~TimecodeReadout()
{
    controlCenter.timecodeBroadcaster.removeChangeListener (this);
    controlCenter.removeChangeListener (this);
}

int TimecodeReadout::getIdealWidth()
{
    return (int) std::ceil (monoFont (13, 0).getStringWidthFloat ("00:00:00:00")) + 4;
}

void TimecodeReadout::update()
{
    running = controlCenter.isTimecodeRunning();
    // The timer runs only while timecode runs and the readout is on screen, so a hidden or idle
    // readout costs no periodic repaints.
    if (running && isShowing())
    {
        // Starting a running timer again would push its next tick back, so a running timer is left
        // alone.
        if (! isTimerRunning())
            startTimer (repaintIntervalMs);
    }
    else
    {
        stopTimer();
    }
    repaint();
}

void TimecodeReadout::visibilityChanged() { update(); }
void TimecodeReadout::changeListenerCallback (juce::ChangeBroadcaster*) { update(); }
void TimecodeReadout::timerCallback() { repaint(); }

void TimecodeReadout::paint (juce::Graphics& g)
{
    g.setColour (running ? colours::text : colours::secondaryText);
    g.setFont (monoFont (13, 0));
    g.drawText (controlCenter.getTimecodeText(), getLocalBounds().toFloat(), juce::Justification::centredLeft, false);
}
} // namespace talvor::ui
