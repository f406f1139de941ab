#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "control/XTouchSurface.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/Inputs.h"
#include "ui/kit/Layout.h"
#include "ui/kit/LearnRow.h"

#include <functional>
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
/** The X-Touch switch as the application keeps it: the setting in its settings file and the
    application's surface. Every member may be empty (no settings file: the switch reads off
    and does nothing; no surface: no status is shown). */
struct XTouchSwitch
{
    std::function<bool()> isEnabled;           // the stored setting
    std::function<void (bool)> setEnabled;     // stores and saves it, then switches the surface
    std::function<XTouchSurface*()> getSurface; // the surface, or null
};

/** Sets the application's X-Touch switch, which every page opened without a switch of its own
    uses; an empty switch takes it away again. Message thread only. */
void setApplicationXTouchSwitch (XTouchSwitch xtouchSwitch);

/** An on/off switch of the devices page: a console-style "On"/"Off" button and its label.
    The button shows the getter's value after refresh(); a click calls the setter with the
    opposite of what the getter reads now. */
class ToggleRow : public juce::Component
{
public:
    ToggleRow (const juce::String& label, std::function<bool()> getter, std::function<void (bool)> setter);

    void refresh();
    void resized() override;

    ConsoleButton button;
    Text label;

private:
    std::function<bool()> getter;
    std::function<void (bool)> setter;
};

/** One framed, scrolling list of learn rows, one row per engine channel, for one kind of
    per-channel binding. */
class LearnList : public juce::Component
{
public:
    enum Kind : int
    {
        talvorizeMidi = 0,
        talvorizeOSC = 1,
        vocalRole = 2,
        bypass = 3,
        mute = 4,
        male = 5,
        female = 6
    };
    static constexpr int numKinds = 7;

    LearnList (Engine& engine, ControlCenter& controlCenter, Kind kind);

    void refresh();
    void learnClicked (int channel);
    void clearClicked (int channel);

    Kind getKind() const noexcept { return kind; }
    int getNumRows() const noexcept { return (int) rows.size(); }
    LearnRow& getRow (int index) { return *rows[(size_t) index]; }
    juce::Viewport& getViewport() noexcept { return viewport; }

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    static constexpr int rowHeight = 30;
    static constexpr int rowPitch = 31;

private:
    /** The control centre's strip trigger kind behind a MIDI list (-1 for the OSC list). */
    int stripKind() const noexcept;
    std::optional<int> pendingChannel() const;

    Engine& engine;
    ControlCenter& controlCenter;
    Kind kind;
    NestedViewport viewport;
    juce::Component content;
    std::vector<std::unique_ptr<LearnRow>> rows;
};

/** The "Audio / MIDI Devices" page (480 x 620), shown in a sheet over the mixer: the audio
    device, buffer size, latency test, separate master output and MIDI input; every MIDI and
    OSC learn list; the console's OSC link, channel mapping, mute groups, names and faders;
    the X-Touch surface and the SQ link.

    The page keeps no copy of the settings: it shows what the engine and the control centre
    hold, re-reads everything on each of their change messages and writes every user change
    straight through to them. Message thread only. */
class DeviceSettingsContent : public juce::Component, private juce::ChangeListener, private XTouchSurface::StatusListener
{
public:
    DeviceSettingsContent (Engine& engine, ControlCenter& controlCenter, XTouchSwitch xtouch = {});
    ~DeviceSettingsContent() override;

    /** Re-reads every value shown. */
    void refresh();

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

    /** "To set the unit up: ..." for the X-Touch, naming the given addresses of this machine
        (IPv4 only, without 0.0.0.0 and 127.0.0.1). */
    static juce::String xtouchSetupText (const juce::Array<juce::IPAddress>& addresses);

    /** The TAP button's status line. */
    const juce::String& getTapStatus() const noexcept { return tapStatusText->getText(); }

    /** Where the page's own state stands (the rest is read from the engine and control centre). */
    const juce::String& getSelectedDriverType() const noexcept { return selectedDriverType; }
    const juce::String& getSelectedInputDevice() const noexcept { return selectedInputDevice; }
    const juce::String& getSelectedOutputDevice() const noexcept { return selectedOutputDevice; }

    juce::Viewport& getViewport() noexcept { return viewport; }
    VStack& getStack() noexcept { return stack; }

    /** Two identical frames, each around one learn row. */
    class RowPanel : public juce::Component
    {
    public:
        void paint (juce::Graphics& g) override;
        void resized() override;
    };
    using TapPanel = RowPanel;

private:
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void xtouchStatusChanged() override;

    // Factories every section uses; the components they make are owned by the page.
    Text* makeTitle (const juce::String& caption, float size);
    Paragraph* makeParagraph (const juce::String& text, juce::Colour colour);
    Divider* makeDivider();
    void addTitle (const juce::String& caption);
    void addParagraph (const juce::String& text, juce::Colour colour);
    void addDivider();
    template <typename T>
    T& own (std::unique_ptr<T> component)
    {
        auto& ref = *component;
        owned.push_back (std::move (component));
        return ref;
    }

    // Sections, in the order the constructor builds them.
    void buildAudio();
    void buildBuffer();
    void buildLatency();
    void buildMaster();
    void buildMIDI();
    void buildLearnSections();
    void buildOSC();
    void buildXTouchAndSQ();

    // Refresh steps of each part of the page.
    void refreshDevices();
    void refreshLearn();
    void refreshOSC();
    void refreshXTouchAndSQ();
    void layOutStack();

    // Actions.
    juce::String effectiveInput() const;
    juce::String effectiveOutput() const;
    bool mainDeviceMatchesType() const;
    void openDevice (const juce::String& in, const juce::String& out);
    void openMasterOutputDevice (int value);
    void updateTapStatus();
    void commitMuteGroups();
    void setXTouchEnabled (bool enabled);
    XTouchSurface* getXTouchSurface() const;
    void closeSheet();

    Engine& engine;
    ControlCenter& controlCenter;
    XTouchSwitch xtouch;

    std::vector<std::unique_ptr<juce::Component>> owned;

    // Frame.
    juce::Viewport viewport;
    VStack stack { 12, juce::BorderSize<int> (20) };
    Divider footerDivider { false };
    ConsoleButton doneButton { "Done", 12.0f };

    // Audio device.
    HRow audioHeader { 35, 8 };
    ConsoleButton audioRefresh { "Refresh", 12.0f };
    std::unique_ptr<Paragraph> emptyHint;
    Dropdown driverTypeList { 12.0f }, deviceList { 12.0f }, inputList { 12.0f }, outputList { 12.0f };
    Captioned driverTypeCaptioned { "Driver Type", &driverTypeList };
    Captioned deviceCaptioned { "Device", &deviceList };
    Captioned inputCaptioned { "Input Device", &inputList };
    Captioned outputCaptioned { "Output Device", &outputList };
    std::unique_ptr<Text> deviceStatus;
    juce::String selectedDriverType, selectedInputDevice, selectedOutputDevice;

    // Buffer size.
    Dropdown bufferList { 12.0f };
    std::unique_ptr<Text> bufferInfo;
    std::vector<int> cachedBufferSizes;
    juce::String cachedBufferKey;
    bool bufferListStale = true;

    // Round-trip latency.
    Dropdown testOutputList { 12.0f }, testInputList { 12.0f };
    Captioned testOutputCaptioned { "Test Output Channel", &testOutputList };
    Captioned testInputCaptioned { "Test Input Channel", &testInputList };
    ConsoleButton measureButton { "Measure", 12.0f };
    HRow latencyRow { 40, 12 };
    std::unique_ptr<Text> latencyResult;
    int testOutputChannel = 0, testInputChannel = 0;

    // Master output device.
    Dropdown masterList { 12.0f };

    // MIDI input.
    HRow midiHeader { 35, 8 };
    ConsoleButton midiRefresh { "Refresh", 12.0f };
    Dropdown midiList { 12.0f };
    std::unique_ptr<Paragraph> midiParagraph;

    // Learn sections.
    std::vector<std::unique_ptr<LearnList>> learnLists;
    std::unique_ptr<Text> talvorizeMidiPrompt, talvorizeOSCPrompt, vocalRolePrompt, bypassPrompt;
    std::unique_ptr<Text> leadModePrompt, tapDelayPrompt;
    std::unique_ptr<Paragraph> oscOffHint;
    std::unique_ptr<SegmentedControl> leadModeControl;
    RowPanel leadModePanel;
    TapPanel tapDelayPanel;
    LearnRow leadModeRow, tapDelayRow;
    HRow tapRow { 28, 10 };
    ConsoleButton tapButton { "TAP", 12.0f };
    std::unique_ptr<Text> tapStatusText;

    // OSC console integration.
    Dropdown profileList { 12.0f };
    std::unique_ptr<TextField> oscHostField, oscPortField;
    std::unique_ptr<Captioned> oscHostCaptioned, oscPortCaptioned, oscStatusCaptioned;
    std::unique_ptr<Text> oscStatus;
    HRow oscRow { 40, 12 };
    std::unique_ptr<ToggleRow> muteFollowToggle, invertToggle, vocalRoleToggle, leadModeToggle, recallToggle,
        talvorizeToggle, selectFollowToggle, oneBasedToggle, muteGroupsToggle, channelNamesToggle, faderFollowToggle,
        faderFeedbackToggle, nameFadersToggle;
    std::unique_ptr<TextField> muteTemplateField, vocalRoleTemplateField, leadModeAddressField, selectAddressField,
        nameTemplateField;
    Paragraph* vocalRoleParagraph = nullptr;
    Paragraph* leadModeParagraph = nullptr;

    struct ChannelNumberRow
    {
        std::unique_ptr<HRow> row;
        std::unique_ptr<Text> label;
        std::unique_ptr<TextField> field;
    };
    std::vector<ChannelNumberRow> channelNumberRows;

    struct MuteGroupRow
    {
        std::unique_ptr<HRow> row;
        std::unique_ptr<Text> label;
        std::unique_ptr<TextField> field;
    };
    std::vector<MuteGroupRow> muteGroupRows;

    struct FaderRow
    {
        std::unique_ptr<HRow> row;
        std::unique_ptr<Text> label, address;
        std::unique_ptr<ConsoleButton> learn, clear;
    };
    std::vector<FaderRow> faderRows;
    std::unique_ptr<Text> faderPrompt;

    // X-Touch and SQ.
    std::unique_ptr<ToggleRow> xtouchToggle, sqFollowToggle;
    std::unique_ptr<Text> xtouchStatus;
    std::unique_ptr<Captioned> xtouchStatusCaptioned;
    HRow xtouchRow { 40, 10 };
    std::unique_ptr<TextField> sqHostField, sqPortField;
    std::unique_ptr<Captioned> sqHostCaptioned, sqPortCaptioned, sqStatusCaptioned;
    std::unique_ptr<Text> sqStatus;
    HRow sqRow { 40, 12 };
    XTouchSurface* listenedSurface = nullptr; // told of the unit's status while the page is open

    /** Return on the window itself (nothing focused) closes the sheet too. */
    WindowKeyHandler windowKeys { *this, [this] (const juce::KeyPress& key) { return keyPressed (key); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceSettingsContent)
};

/** Shows the page in a sheet "Audio / MIDI Devices" over the parent's window; the sheet owns
    the page and deletes it when it closes. */
void showDeviceSettings (Engine& engine, ControlCenter& controlCenter, juce::Component* parent, XTouchSwitch xtouch = {});
} // namespace talvor::ui
