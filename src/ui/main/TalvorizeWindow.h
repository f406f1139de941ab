#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace talvor
{
class Engine;
}

namespace talvor::ui
{
/** The small always-on-top focus window for the engine's Talvorize channel. The mixer view
    makes it hidden and installs the engine's hooks that show it, ask whether it shows and
    close it; closing only hides it and closes the editor windows docked beside it. */
class TalvorizeWindow : public juce::DocumentWindow, public juce::ChangeListener
{
public:
    explicit TalvorizeWindow (Engine& engine);
    ~TalvorizeWindow() override;

    /** Places the window on its first showing (the main display's user area + (40, 60)),
        then shows it in front with keyboard focus; returns itself, the anchor of the
        docked editor windows. */
    juce::TopLevelWindow* show();
    bool isPlaced() const noexcept { return placed; }

    void moved() override;
    void closeButtonPressed() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    Engine& engine;
    bool placed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TalvorizeWindow)
};
} // namespace talvor::ui
