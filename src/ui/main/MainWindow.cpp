#include "ui/main/MainWindow.h"

#include "ui/main/MixerView.h"

namespace talvor
{
MainWindow::MainWindow (std::unique_ptr<juce::Component> content, MixerView* mixerView)
    : juce::DocumentWindow ("TALVOR", juce::Colour (0xff0e0b16), juce::DocumentWindow::allButtons),
      mixer (mixerView)
{
    setUsingNativeTitleBar (true);
    setResizable (true, false);
    setResizeLimits (900, 560, 10000, 10000);

    auto area = juce::Rectangle<int> (0, 0, 1600, 950);
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        area = area.getIntersection (display->userArea.withZeroOrigin());

    content->setSize (area.getWidth(), area.getHeight());
    setContentOwned (content.release(), true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

MainWindow::~MainWindow()
{
    clearContentComponent();
}

void MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
} // namespace talvor
