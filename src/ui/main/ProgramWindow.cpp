#include "ui/main/ProgramWindow.h"

#include "ui/kit/Palette.h"

namespace talvor::ui
{
namespace
{
/** The window's page, 440 x 940 on the window background. */
class ProgramContent : public juce::Component
{
public:
    ProgramContent()
    {
        setOpaque (true);
        setSize (440, 940);
    }

    void paint (juce::Graphics& g) override { g.fillAll (colours::background); }
};
} // namespace

ProgramWindow::ProgramWindow (Engine&, ControlCenter&, std::function<void()> visibilityChangedCallback)
    : juce::DocumentWindow ("Program", colours::background,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
      onVisibilityChanged (std::move (visibilityChangedCallback))
{
    setUsingNativeTitleBar (true);
    setContentOwned (new ProgramContent(), true);
    setResizable (true, false);
    setResizeLimits (300, 300, 4000, 4000);
    centreWithSize (getWidth(), getHeight());
}

ProgramWindow::~ProgramWindow()
{
    onVisibilityChanged = nullptr;
}

void ProgramWindow::closeButtonPressed()
{
    setVisible (false);
}

void ProgramWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();
    if (onVisibilityChanged)
        onVisibilityChanged();
}
} // namespace talvor::ui
