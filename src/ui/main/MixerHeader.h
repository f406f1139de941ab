#pragma once

#include "ui/editors/TimecodeReadout.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Inputs.h"
#include "ui/kit/Layout.h"
#include "ui/kit/Meters.h"
#include "ui/main/MixerView.h"
#include "ui/main/StatusBar.h"

#include <optional>
#include <vector>

namespace talvor::ui
{
/** The toolbar's pill of live LTC timecode: a dot (lit while timecode runs, red when not),
    the timecode and, while the timecode lies inside a song, that song's name. While shown it
    follows the control centre's timecode messages. */
class LtcPill : public juce::Component, public juce::TooltipClient, private juce::ChangeListener
{
public:
    /** One song as the pill needs it. */
    struct Song
    {
        juce::String name;
        std::optional<double> anchorSeconds;
        double durationSeconds = 0.0;
    };

    /** What the control centre's timecode follower shows now. */
    struct State
    {
        bool enabled = false;              // the control centre follows timecode
        bool running = false;              // timecode is being decoded
        std::optional<double> seconds;     // the displayed timecode, as a position in seconds
        juce::String timecodeText { "--:--:--:--" };
        std::vector<Song> songs;           // in the control centre's order
    };

    LtcPill (Engine& engine, ControlCenter& controlCenter);
    ~LtcPill() override;

    /** What the control centre offers now. */
    static State readState (ControlCenter& controlCenter);
    /** The first song whose span [anchor, anchor + duration) holds t; empty when none. */
    static juce::String songAt (const std::vector<Song>& songs, double t);

    void refresh();
    void refresh (const State& state);

    int getIdealWidth() const;
    juce::String getTooltip() override;
    const juce::String& getSongName() const noexcept { return songName; }
    bool isRunning() const noexcept { return running; }
    StatusDot& getDot() noexcept { return dot; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    static int readoutWidth();
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    [[maybe_unused]] Engine& engine; // what the pill shows comes from the control centre alone
    ControlCenter& controlCenter;
    StatusDot dot;
    TimecodeReadout readout;
    Divider divider { true };
    Text nameText;
    juce::String songName;
    bool running = false;
};

/** The row of command buttons at the top of the mixer view, with the LTC pill. */
class MixerView::Toolbar : public juce::Component
{
public:
    explicit Toolbar (MixerView& owner);

    void refresh();
    /** Patches every channel straight: input i, mono output i (where the main device has
        them); stereo channels keep their outputs. Only with a main device. */
    void patchOneToOne();

    IconTextButton& getButton (int index) noexcept { return *buttons[(size_t) index]; }
    IconTextButton& getEngineButton() noexcept { return *buttons[8]; }
    LtcPill& getLtcPill() noexcept { return pill; }

    enum ButtonIndex { oneToOne, clearOutputs, snapshots, load, save, devices, channels, timeCodeTune, engineButton };

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    MixerView& owner;
    Engine& engine;
    std::vector<std::unique_ptr<IconTextButton>> buttons;
    LtcPill pill;
};

/** The bar under the toolbar: wordmark, layout-mode selector and page buttons, the
    plugin-window choice and the status bar. */
class MixerView::Header : public juce::Component
{
public:
    explicit Header (MixerView& owner);

    void refresh();
    void rebuildModes();

    /** 56 px; 104 where the status bar no longer fits beside the other items even with the
        selectors at their narrowest, and takes a line of its own under them. */
    int getHeightForWidth (int width) const;

    SegmentedControl& getModeSelector() noexcept { return modeSelector; }
    SegmentedControl& getEditorSelector() noexcept { return editorSelector; }
    juce::Component& getPages() noexcept { return pages; }
    int getNumPageButtons() const noexcept { return (int) pageButtons.size(); }
    ConsoleButton& getPageButton (int i) noexcept { return *pageButtons[(size_t) i]; }
    StatusBar& getStatusBar() noexcept { return statusBar; }
    WordmarkView& getWordmark() noexcept { return wordmark; }
    Divider& getDivider (int i) noexcept { return dividers[i]; }
    Text& getCaption() noexcept { return caption; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    struct Pages : public juce::Component, public juce::SettableTooltipClient
    {
    };

    void choosePage (int index);
    /** The width of everything left of the status bar but the two selectors, gaps included. */
    int fixedItemsWidth() const;
    /** Whether the status bar goes under the other items at that width. */
    bool needsOwnLineForStatusBar (int width) const;

    MixerView& owner;
    WordmarkView wordmark { 15.0f, juce::Justification::centredLeft };
    Divider dividers[3] { Divider (true), Divider (true), Divider (true) };
    SegmentedControl modeSelector { {}, 12.0f };
    Pages pages;
    std::vector<std::unique_ptr<ConsoleButton>> pageButtons;
    Text caption;
    SegmentedControl editorSelector { { "Separate", "Reuse" }, 12.0f };
    StatusBar statusBar;
};
} // namespace talvor::ui
