#include "ui/editors/TimeCodeTuneWindow.h"

#include "ui/kit/Palette.h"

namespace talvor::ui
{
namespace
{
class Body : public juce::Component
{
public:
    Body()
    {
        setOpaque (true);
        setSize (640, 760);
    }

    void paint (juce::Graphics& g) override { g.fillAll (colours::background); }
};
} // namespace

TimeCodeTuneWindow::TimeCodeTuneWindow (Engine&, ControlCenter&)
    : juce::DocumentWindow ("Dude Zezu Rudu", colours::background, juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new Body(), true);
    setResizable (true, false);
    setResizeLimits (560, 400, 4000, 4000);
    centreWithSize (640, 760);
}

TimeCodeTuneWindow::~TimeCodeTuneWindow() = default;

void TimeCodeTuneWindow::bringToFront()
{
    setVisible (true);
    toFront (true);
}

void TimeCodeTuneWindow::closeButtonPressed()
{
    setVisible (false);
}
} // namespace talvor::ui
