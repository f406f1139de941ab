#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace talvor
{
class MixerView;

/** The program's single top-level window, titled "TALVOR". It owns its content: the mixer
    view, or the channel-count picker when there is no mixer. */
class MainWindow : public juce::DocumentWindow
{
public:
    MainWindow (std::unique_ptr<juce::Component> content, MixerView* mixer);
    ~MainWindow() override;

    MixerView* getMixerView() const noexcept { return mixer; }

    void closeButtonPressed() override;

private:
    MixerView* mixer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
} // namespace talvor
