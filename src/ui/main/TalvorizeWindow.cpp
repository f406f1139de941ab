#include "ui/main/TalvorizeWindow.h"

#include "engine/Engine.h"
#include "ui/kit/Palette.h"

namespace talvor::ui
{
namespace
{
/** The window's page: 190 x 560 on the window background. */
class Content : public juce::Component
{
public:
    Content()
    {
        setOpaque (true);
        setSize (190, 560);
    }

    void paint (juce::Graphics& g) override { g.fillAll (colours::background); }
};
} // namespace

TalvorizeWindow::TalvorizeWindow (Engine& e)
    : juce::DocumentWindow ("Talvorize", colours::background,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false),
      engine (e)
{
    setUsingNativeTitleBar (true);
    // Before the window is on the desktop: on X11 the framework makes an always-on-top
    // window anew and brings it to the front, which would show it.
    setAlwaysOnTop (true);
    setContentOwned (new Content(), true);
    setResizable (false, false);
    addToDesktop (getDesktopWindowStyleFlags());
    engine.addChangeListener (this);
    engine.meterBroadcaster.addChangeListener (this);
}

TalvorizeWindow::~TalvorizeWindow()
{
    engine.meterBroadcaster.removeChangeListener (this);
    engine.removeChangeListener (this);
}

juce::TopLevelWindow* TalvorizeWindow::show()
{
    if (! placed)
    {
        auto origin = juce::Point<int>();
        if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            origin = display->userArea.getTopLeft();
        setTopLeftPosition (origin + juce::Point<int> (40, 60));
        placed = true;
    }
    setVisible (true);
    toFront (true);
    return this;
}

void TalvorizeWindow::moved()
{
    juce::DocumentWindow::moved();
    if (isVisible())
        engine.talvorizeWindowMoved();
}

void TalvorizeWindow::closeButtonPressed()
{
    engine.closeDockedEditors();
    setVisible (false);
}

void TalvorizeWindow::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (! isVisible())
        return;
    repaint();
}
} // namespace talvor::ui
