#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/kit/Fonts.h"
#include "ui/kit/Inputs.h"
#include "ui/kit/Layout.h"
#include "ui/kit/Meters.h"

#include <memory>
#include <optional>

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
    /** One line of text that a long text squeezes, down to half its width, before it is
        cut with an ellipsis. */
    class SqueezedText : public Text
    {
    public:
        using Text::Text;
        void paint (juce::Graphics& g) override;
    };

    /** The window's page, 190 x 560: the wordmark, the channel's name, its meters and a
        large trim fader, or a message when no channel can be shown. A press anywhere but
        on the fader drags the whole window. */
    class Content : public juce::Component
    {
    public:
        explicit Content (Engine& engine);

        /** Re-reads the engine's Talvorize channel: name, meter kind, trim, message. */
        void refresh();

        void paint (juce::Graphics& g) override;
        void resized() override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;

        std::optional<int> getShownChannel() const noexcept { return shown; }

        Engine& engine;
        juce::ComponentDragger dragger;
        std::optional<int> shown; // the channel shown at the last refresh
        WordmarkView wordmark;
        SqueezedText name;
        ChannelMeterColumn meters;
        Text trimLabel;
        VerticalFader fader;
        Text message;
    };

    explicit TalvorizeWindow (Engine& engine);
    ~TalvorizeWindow() override;

    /** Places the window on its first showing (the main display's user area + (40, 60)),
        then shows it in front with keyboard focus; returns itself, the anchor of the
        docked editor windows. */
    juce::TopLevelWindow* show();
    bool isPlaced() const noexcept { return placed; }
    Content& getContent() const noexcept { return *content; }

    void moved() override;
    void closeButtonPressed() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    Engine& engine;
    Content* content; // owned by the window
    bool placed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TalvorizeWindow)
};
} // namespace talvor::ui
