#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "timecode/CuePush.h"
#include "timecode/SongModel.h"
#include "timecode/Timecode.h"
#include "ui/editors/TimecodeReadout.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/Inputs.h"
#include "ui/kit/Layout.h"
#include "ui/kit/Meters.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace talvor
{
class Engine;
class ControlCenter;
} // namespace talvor

namespace talvor::ui
{
//==============================================================================
// Texts of song positions

/** A timeline position as "HH:MM:SS:FF" at a rate (";" before the frames for drop-frame,
    whose labels skip frames 00 and 01 of every minute but each tenth). Hours are not wrapped. */
juce::String formatTimecodeText (double seconds, dsp::FrameRate rate);

/** The position of a typed timecode: four numbers separated by ":" or ";" (the rate, not the
    separator, decides drop-frame), hours from 0 without an upper bound (up to nine digits),
    minutes and seconds 0..59, frames below the rate's nominal count; a drop-frame label
    that the numbering skips is refused. Empty when the text is not such a timecode. */
std::optional<double> parseTimecodeText (const juce::String& text, dsp::FrameRate rate);

/** "Analyzing…" until a length is known, else minutes and seconds such as "3m 5s". */
juce::String songDurationText (double seconds);

/** A cue's time in its song as "m:ss" (seconds truncated). */
juce::String cueTimeText (double seconds);

/** A typed cue time: seconds as a decimal number, or "m:ss" with seconds below 60. Empty
    for anything else and for times that are not finite (a negative number means the song's
    start). */
std::optional<double> parseCueTimeText (const juce::String& text);

/** What the next imported song's file holds; shared by every Dude Zezu Rudu page for the
    life of the process. */
SongSourceType& nextImportSourceType();

//==============================================================================
/** A button drawn as a drop-down list: its text and a chevron at the right. */
class PullDownButton : public juce::Button
{
public:
    explicit PullDownButton (const juce::String& text);
    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;
};

//==============================================================================
/** One song of the Dude Zezu Rudu page: name, start timecode, analysis state, the cue-list
    button and remove. It keeps nothing of the song; the page refreshes it. */
class SongSlotRow : public juce::Component, public HeightForWidth
{
public:
    SongSlotRow (ControlCenter& controlCenter, juce::Uuid songId, std::function<void (const juce::Uuid&)> openCues);

    void refresh();
    int heightForWidth (int width) override;
    void resized() override;

    const juce::Uuid songId;

    TextField nameField;
    TextField startField;
    Captioned startCaption;
    Text infoText;
    double progress = 0.0;
    juce::ProgressBar progressBar;
    Text sourceText;
    IconTextButton settingsButton;
    IconButton removeButton;
    Text noStartText;

private:
    void commitStart (const juce::String& text);
    void confirmRemove();

    ControlCenter& controlCenter;
    std::function<void (const juce::Uuid&)> openCues;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SongSlotRow)
};

//==============================================================================
/** One autotune target: on/off, its plugin's label, remove, and the five lists that map key,
    scale, speed, transition and correction to the plugin's parameters. */
class TargetRow : public juce::Component, public HeightForWidth
{
public:
    TargetRow (ControlCenter& controlCenter, juce::Uuid targetId);

    void refresh (const std::vector<TargetParameterInfo>& parameters, const juce::String& label);
    int heightForWidth (int width) override;
    void resized() override;

    const juce::Uuid targetId;

    ConsoleButton onButton;
    Text label;
    IconButton removeButton;
    juce::Viewport listsViewport;
    juce::Component strip;
    juce::OwnedArray<Dropdown> lists;
    juce::OwnedArray<Captioned> captions;
    Text notLoadedText;

private:
    ControlCenter& controlCenter;
    std::vector<TargetParameterInfo> parameters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TargetRow)
};

//==============================================================================
/** The "Dude Zezu Rudu" window: the timecode input, the songs with their start timecodes and
    analysis, and the tuning-plugin targets. Every control calls a control-centre or engine
    operation; the page re-reads everything on their change messages. Closing only hides
    it. It owns one cue window per song, made on first demand. Message thread only. */
class TimeCodeTuneWindow : public juce::DocumentWindow
{
public:
    class Body;
    class SongCueWindow;

    TimeCodeTuneWindow (Engine& engine, ControlCenter& controlCenter);
    ~TimeCodeTuneWindow() override;

    /** Re-reads the target choices and the page, shows the window in front with focus. */
    void bringToFront();
    void closeButtonPressed() override;

    /** Opens or brings forward the cue window of a song. */
    void openSongCueWindow (const juce::Uuid& songId);
    /** The song's cue window once it was opened, else null. */
    SongCueWindow* findSongCueWindow (const juce::Uuid& songId) const;

    Body& getBody() const noexcept { return *body; }

    Engine& engine;
    ControlCenter& controlCenter;

private:
    Body* body = nullptr;
    std::map<juce::String, std::unique_ptr<SongCueWindow>> songCueWindows; // by juce::Uuid::toString

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimeCodeTuneWindow)
};

//==============================================================================
class TimeCodeTuneWindow::Body : public juce::Component, public juce::ChangeListener
{
public:
    explicit Body (TimeCodeTuneWindow& owner);
    ~Body() override;

    void refresh();
    void refreshTargetChoices (bool force);
    void chooseWav();
    /** What the "Add Slot" chooser does with its result. */
    void importChosenFile (const juce::File& file);
    void showAddTargetMenu();
    /** The "ADD TARGET" menu: one item per candidate (ids from 1), or a disabled
        "No plugins loaded". */
    juce::PopupMenu makeAddTargetMenu() const;
    /** What choosing an item of that menu does. */
    void addTargetFromMenu (int result);
    void chooseCaptureDevice (int value);

    /** The target candidates as the page last read them. */
    const std::vector<TargetCandidate>& getTargetCandidates() const noexcept { return targetCandidates; }
    /** The open "Add Slot" chooser, if any. */
    const FileDialog* getFileChooser() const noexcept { return fileChooser.get(); }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // The page's widgets, top to bottom.
    Text title;
    Text timecodeHeading;
    ConsoleButton enableButton;
    Text enableText;
    StatusDot statusDot;
    TimecodeReadout readout;
    Text sourceHeading;
    ConsoleButton ltcButton, mtcButton;
    Dropdown captureList;
    Captioned captureCaption;
    Dropdown inputChannelList, frameRateList;
    Captioned inputChannelCaption, frameRateCaption;
    Paragraph ltcHelp;
    Dropdown midiSourceList;
    Captioned midiSourceCaption;
    Paragraph mtcHelp;
    Divider songsDivider;
    Text songsHeading;
    Dropdown sourceTypeList;
    ConsoleButton addSlotButton;
    Paragraph songsHelp;
    Divider targetsDivider;
    Text targetsHeading;
    ConsoleButton loadAllButton;
    PullDownButton addTargetButton;
    Paragraph targetsHelp;
    Paragraph noTargetsText;

    juce::OwnedArray<SongSlotRow> songRows;
    juce::OwnedArray<Divider> songDividers;
    juce::OwnedArray<TargetRow> targetRows;
    juce::OwnedArray<Divider> targetDividers;

    juce::Viewport viewport;
    VStack content;

private:
    void layOutContent();

    TimeCodeTuneWindow& owner;
    Engine& engine;
    ControlCenter& controlCenter;

    HRow enableRow, sourceRow, channelRow;
    VStack timecodeSection;
    HRow songsHeader;
    VStack songsSection, songRowsStack;
    HRow targetsHeader;
    VStack targetsSection, targetRowsStack;

    std::vector<TargetCandidate> targetCandidates;
    std::map<juce::String, std::vector<TargetParameterInfo>> targetParameters; // by juce::Uuid::toString
    juce::String slotSignature, targetSignature;
    std::unique_ptr<FileDialog> fileChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Body)
};

//==============================================================================
/** The cue list of one song: its name, its length and one row per key change with time,
    key, scale, confidence, speed and transition, plus "Add Cue". Re-reads the song on every
    change message of the control centre. Closing only hides it. */
class TimeCodeTuneWindow::SongCueWindow : public juce::DocumentWindow, public juce::ChangeListener
{
public:
    class Body;
    class CueRow;

    SongCueWindow (ControlCenter& controlCenter, juce::Uuid songId);
    ~SongCueWindow() override;

    /** The song's name as the title (else "Song Cues"), then the page. */
    void updateTitle();
    void closeButtonPressed() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    Body& getBody() const noexcept { return *body; }

    ControlCenter& controlCenter;
    const juce::Uuid songId;

private:
    Body* body = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SongCueWindow)
};

class TimeCodeTuneWindow::SongCueWindow::Body : public juce::Component
{
public:
    explicit Body (SongCueWindow& owner);
    ~Body() override;

    void rebuild();
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Viewport viewport;
    juce::Component content;
    TextField nameField;
    Text summaryText;
    Divider divider;
    juce::OwnedArray<CueRow> rows;
    juce::OwnedArray<Divider> rowDividers;
    IconTextButton addButton;
    Text removedText;

private:
    SongCueWindow& owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Body)
};

class TimeCodeTuneWindow::SongCueWindow::CueRow : public juce::Component
{
public:
    CueRow (SongCueWindow& window, juce::Uuid cueId);

    /** Shows a cue with the knob ranges given (low, high); an empty cue changes nothing. */
    void update (const std::optional<SongCue>& cue, std::pair<double, double> speedRange,
                 std::pair<double, double> transitionRange);
    /** A copy of the row's cue, or empty when the song or the cue is gone. */
    std::optional<SongCue> fetchCue() const;
    void resized() override;

    const juce::Uuid cueId;

    TextField timeField;
    Dropdown keyList, scaleList;
    Text confidenceText;
    IconButton removeButton;
    RotaryKnob speedKnob, transitionKnob;

private:
    void commitTime (const juce::String& text);
    void showStored();

    SongCueWindow& window;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CueRow)
};
} // namespace talvor::ui
