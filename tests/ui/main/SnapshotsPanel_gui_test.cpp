// The snapshots panel on a real engine and control centre: every snapshot operation
// driven through the panel's buttons, rows and keys with the engine's list read back after
// each, Store and Undo, MIDI learn through the MIDI input seam and OSC learn over loopback
// with the recalls they then trigger, the enable rules, the plugin presets panel on
// fixture plugins, and pictures of the panel's states.

#include "ui/main/MainTestSupport.h"

#include "control/OSCPeers.h"
#include "plugins/PluginCatalog.h"
#include "plugins/PluginPresetStore.h"
#include "plugins/SlotTestSupport.h"
#include "support/WindowEvents.h"
#include "ui/main/ProgramWindow.h"
#include "ui/main/SnapshotsPanel.h"

using namespace talvor;
using namespace talvor::test;
namespace colours = talvor::ui::colours;
using Panel = talvor::ui::SnapshotsPanel;

namespace
{
// Drives a real snapshots panel, engine and control centre in a test window, and checks each panel
// action against both the engine and the panel's rows. PanelRig builds the pieces in dependency
// order: a scripted MIDI input with one device, an engine, a control centre on that input, the
// panel over both, and a window sized to the panel. Its helpers turn clicks, row presses, keys and
// prompt answers into real component or peer calls, then settle the message queue so checks see
// the result. Most tests run tables of steps or states whose effects carry on into the next entry.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// Passed to setOSCConsoleProfile in the OSC learn test before snapshot recall over OSC is switched
// on.
constexpr int customProfile = 3;

/** An engine with its control centre on a scripted MIDI input, and the panel over them in a
    real window of its own. */
struct PanelRig
{
    // The device is added before createBackend so the control centre's backend sees "20:0"; the
    // control centre is built before the panel, which holds references to it and to the engine.
    explicit PanelRig (int channels = 4) : engine (channels)
    {
        midi.addDevice ("20:0", "Foot pedal");
        control = std::make_unique<ControlCenter> (engine, midi.createBackend());
        panel = std::make_unique<Panel> (engine, *control, [this] { ++doneCalls; });
        window = std::make_unique<TestWindow> (*panel, panel->getWidth(), panel->getHeight());
        settle();
    }

    // Teardown runs in reverse of construction: open prompts go first, then the window holding the
    // panel, then the panel that refers to the control centre, then the control centre; the engine
    // and the scripted input go last, as members.
    ~PanelRig()
    {
        ui::closeAllSheets();
        window.reset();
        panel.reset();
        control.reset();
    }

    // Two passes over the queue, so work that the first pass posts is also run before a test
    // checks anything.
    void settle() { drainMessageQueue(); drainMessageQueue(); }

    // JUCE's triggerClick posts the click as a message, so the button only acts once the queue is
    // settled.
    void click (juce::Button& b)
    {
        b.triggerClick();
        settle();
    }

    Panel::SnapshotList& list() { return panel->getList(); }

    /** A press on a row as the mouse makes it (clicks 2 for the second of a double-click). */
    void press (int row, int clicks)
    {
        // The event names the row as both its component and its originator and goes straight to
        // the row's mouseDown, so only the row's own handler runs.
        auto& r = list().getRow (row);
        const auto now = juce::Time::getCurrentTime();
        // Inside the row: rows are 32 px high (see the layout test), so y 16 is their middle.
        const juce::Point<float> at { 80.0f, 16.0f };
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), at,
                                  juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                  &r, &r, now, at, now, clicks, false);
        r.mouseDown (e);
        settle();
    }

    /** A double-click on a row, then a text typed into the rename field and a key. */
    void rename (int row, const juce::String& text, int keyCode)
    {
        // A press with one click, then one with two, as a double-click arrives; the second is the
        // one that opens the name field.
        press (row, 1);
        press (row, 2);
        // The window system's word on the window's focus (after a prompt, the field's own
        // taking of it) changes nothing.
        ASSERT_TRUE (handleWindowEventsSentSoFar());
        auto& editor = list().getNameEditor();
        // A failed ASSERT in this helper returns from the helper only, and the calling test
        // carries on.
        ASSERT_TRUE (editor.isVisible());
        ASSERT_TRUE (editor.hasKeyboardFocus (false));
        // Set without a change message, so only the key that follows decides whether the text is
        // kept or dropped.
        editor.setText (text, false);
        key (keyCode);
    }

    /** A key press as the window's peer hands it to the focused component (and, when
        that does not take it, to its parents). */
    void key (int keyCode, juce::ModifierKeys modifiers = {})
    {
        // Going through the peer sends the key to the focused component first, as a real key
        // would; the peer is null if the window is not on screen.
        auto* peer = window->getPeer();
        ASSERT_NE (peer, nullptr);
        peer->handleKeyPress (juce::KeyPress (keyCode, modifiers, 0));
        settle();
    }

    /** Answers the open text prompt with a text and one of its buttons. */
    void answerPrompt (const juce::String& title, const juce::String& text, const juce::String& button)
    {
        // The prompt is found by its title, and its text field by the name "field", before the
        // named button is clicked.
        auto* alert = findAlert (title);
        ASSERT_NE (alert, nullptr) << title;
        alert->getTextEditor ("field")->setText (text);
        ASSERT_TRUE (clickAlertButton (title, button));
        settle();
    }

    // The engine's own names, in list order, for comparing with the rows the panel draws.
    juce::StringArray names() const
    {
        juce::StringArray n;
        for (const auto& s : engine.getSnapshots())
            n.add (s.name);
        return n;
    }

    // Gives -1 when no snapshot is current, the same value currentRow gives when no row is marked.
    int current() const { return engine.getCurrentSnapshotIndex().value_or (-1); }

    // Declared first, so it is destroyed last, after the control centre whose backend it made.
    ScriptedMidiSystem midi;
    // Built before the control centre and the panel, which take it by reference.
    Engine engine;
    std::unique_ptr<ControlCenter> control;
    // Counts the panel's done callback; Return and the Done button both raise it.
    int doneCalls = 0;
    std::unique_ptr<Panel> panel;
    std::unique_ptr<TestWindow> window;
};

// The names as the panel's rows show them, to be compared with the engine's list.
juce::StringArray rowNames (Panel::SnapshotList& list)
{
    juce::StringArray n;
    for (int i = 0; i < list.getNumRows(); ++i)
        n.add (list.getRow (i).getName());
    return n;
}

// Index of the first row marked current, or -1 if none is, to be compared with PanelRig::current.
int currentRow (Panel::SnapshotList& list)
{
    for (int i = 0; i < list.getNumRows(); ++i)
        if (list.getRow (i).isCurrentRow())
            return i;
    return -1;
}

class SnapshotsPanelTest : public MainTest
{
protected:
    void SetUp() override
    {
        // The display is chosen before MainTest::SetUp runs.
        usePrivateDisplay(); // the rename field takes and loses the keyboard focus
        MainTest::SetUp();
    }
};
} // namespace

// The steps share one rig, so each starts from the list the step before it left. The default name
// takes the list's size plus one: 0 snapshots give "Snapshot 1", 1 gives "Snapshot 2", 2 give
// "Snapshot 3" for Insert, and 4 give "Snapshot 5".
TEST_F (SnapshotsPanelTest, EveryOperationThroughThePanelChangesTheEngineList)
{
    PanelRig rig;
    auto& p = *rig.panel;
    // A picture of the panel before any snapshot exists.
    writeGalleryPng (snapshotOf (p), "snapshots-empty");
    EXPECT_TRUE (rig.list().getEmptyLabel().isVisible());
    EXPECT_EQ (rig.list().getEmptyLabel().getText(), utf8 ("No snapshots yet \xe2\x80\x94 tap New to capture the current mix."));

    // names is the list expected in both the engine and the rows, current the expected index (-1
    // for none), and position the stepper's text.
    struct Step
    {
        const char* what;
        std::function<void (PanelRig&)> act;
        juce::StringArray names;
        int current;
        juce::String position;
    };
    // Built from UTF-8 bytes; it is the stepper's text once no snapshot is current, as in the last
    // two steps.
    const auto dash = utf8 ("\xe2\x80\x94");

    const std::vector<Step> steps {
        { "Store with none current adds the default name", [] (PanelRig& r) { r.click (r.panel->getStoreButton()); },
          { "Snapshot 1" }, 0, "1 / 1" },
        { "New with a padded name stores it trimmed after the current one",
          [] (PanelRig& r)
          {
              // New asks for a name in a prompt first; nothing is stored until it is answered.
              r.click (r.panel->getNewButton());
              auto* alert = findAlert ("New Snapshot");
              ASSERT_NE (alert, nullptr);
              EXPECT_EQ (alert->getTextEditor ("field")->getText(), "Snapshot 2"); // the default name offered
              EXPECT_EQ (alertButtonTexts (*alert), juce::StringArray ({ "Create", "Cancel" }));
              // "  Intro  " is stored as "Intro" at index 1, after the current "Snapshot 1", and
              // becomes current: "2 / 2".
              r.answerPrompt ("New Snapshot", "  Intro  ", "Create");
          },
          { "Snapshot 1", "Intro" }, 1, "2 / 2" },
        { "New cancelled stores nothing",
          [] (PanelRig& r)
          {
              // Cancel leaves the list, the current index and the stepper as they were.
              r.click (r.panel->getNewButton());
              r.answerPrompt ("New Snapshot", "Never", "Cancel");
          },
          { "Snapshot 1", "Intro" }, 1, "2 / 2" },
        { "Insert puts a new one before the current one and selects it",
          [] (PanelRig& r) { r.click (r.panel->getInsertButton()); },
          { "Snapshot 1", "Snapshot 3", "Intro" }, 1, "2 / 3" },
        { "Copy duplicates the current one after it", [] (PanelRig& r) { r.click (r.panel->getCopyButton()); },
          { "Snapshot 1", "Snapshot 3", "Snapshot 3 copy", "Intro" }, 2, "3 / 4" },
        { "Delete removes the current one without asking",
          [] (PanelRig& r)
          {
              // The list goes from 4 to 3, and index 2 stays current, now pointing at "Intro": "3
              // / 3".
              r.click (r.panel->getDeleteButton());
              // No sheet or prompt is open after Delete.
              EXPECT_EQ (ui::getNumOpenSheets(), 0);
          },
          { "Snapshot 1", "Snapshot 3", "Intro" }, 2, "3 / 3" },
        { "Undo brings the deleted one back", [] (PanelRig& r) { r.click (r.panel->getUndoButton()); },
          { "Snapshot 1", "Snapshot 3", "Snapshot 3 copy", "Intro" }, 2, "3 / 4" },
        { "Next steps down", [] (PanelRig& r) { r.click (r.panel->getStepper().nextButton); },
          { "Snapshot 1", "Snapshot 3", "Snapshot 3 copy", "Intro" }, 3, "4 / 4" },
        { "Next stops at the last", [] (PanelRig& r) { r.click (r.panel->getStepper().nextButton); },
          { "Snapshot 1", "Snapshot 3", "Snapshot 3 copy", "Intro" }, 3, "4 / 4" },
        { "Previous steps up", [] (PanelRig& r) { r.click (r.panel->getStepper().previousButton); },
          { "Snapshot 1", "Snapshot 3", "Snapshot 3 copy", "Intro" }, 2, "3 / 4" },
        { "A row click selects it", [] (PanelRig& r) { r.press (0, 1); },
          { "Snapshot 1", "Snapshot 3", "Snapshot 3 copy", "Intro" }, 0, "1 / 4" },
        { "Double-click and Return renames as typed", [] (PanelRig& r) { r.rename (1, " Verse", juce::KeyPress::returnKey); },
          { "Snapshot 1", " Verse", "Snapshot 3 copy", "Intro" }, 1, "2 / 4" },
        { "Escape keeps the old name", [] (PanelRig& r) { r.rename (1, "Chorus", juce::KeyPress::escapeKey); },
          { "Snapshot 1", " Verse", "Snapshot 3 copy", "Intro" }, 1, "2 / 4" },
        { "Clicking elsewhere keeps the old name",
          [] (PanelRig& r)
          {
              // The first press makes row 2 current, which this step's expected current index of 2
              // relies on.
              r.press (2, 1);
              r.press (2, 2);
              r.list().getNameEditor().setText ("Bridge", false);
              // Focus moves to the panel, away from the field, and the typed "Bridge" is not kept.
              r.panel->grabKeyboardFocus();
              r.settle();
          },
          { "Snapshot 1", " Verse", "Snapshot 3 copy", "Intro" }, 2, "3 / 4" },
        { "An empty rename is stored empty", [] (PanelRig& r) { r.rename (2, "", juce::KeyPress::returnKey); },
          { "Snapshot 1", " Verse", "", "Intro" }, 2, "3 / 4" },
        { "New with a blank name takes the default name",
          [] (PanelRig& r)
          {
              r.click (r.panel->getNewButton());
              // Three spaces count as blank, so the default name for a list of 4, "Snapshot 5", is
              // stored after the current row.
              r.answerPrompt ("New Snapshot", "   ", "Create");
          },
          { "Snapshot 1", " Verse", "", "Snapshot 5", "Intro" }, 3, "4 / 5" },
        { "Delete, delete, delete, delete, delete empties the list",
          [] (PanelRig& r)
          {
              // One click per snapshot: five clicks for the five in the list, leaving it empty.
              for (int i = 0; i < 5; ++i)
                  r.click (r.panel->getDeleteButton());
          },
          {}, -1, dash },
        { "Undo the last delete brings it back, none current", [] (PanelRig& r) { r.click (r.panel->getUndoButton()); },
          { "Snapshot 1" }, -1, dash },
    };

    // SCOPED_TRACE names the step in any failure; a failed step also shifts what the steps after
    // it see.
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.act (rig);
        EXPECT_EQ (rig.names(), step.names);
        EXPECT_EQ (rig.current(), step.current);
        EXPECT_EQ (rowNames (rig.list()), step.names); // the panel shows the engine's list
        EXPECT_EQ (currentRow (rig.list()), step.current);
        EXPECT_EQ (p.getStepper().positionText.getText(), step.position);
        // After every step, including the renames, no name field is left open.
        EXPECT_FALSE (rig.list().getNameEditor().isVisible());
        EXPECT_EQ (rig.list().getEditingIndex(), -1);
        EXPECT_EQ (rig.list().getEmptyLabel().isVisible(), step.names.isEmpty());
    }
}

TEST_F (SnapshotsPanelTest, StoreOverwritesTheMixButKeepsIdNameAndTriggersAndUndoRestoresIt)
{
    PanelRig rig;
    auto& e = rig.engine;
    // Channel 1 starts unmuted and master at -20 dB, so the Store below and the Undo after it can
    // both be seen.
    e.setChannelMuted (1, false);
    e.setMasterTargetDB (-20.0);
    e.storeSnapshot ("Song A");
    e.setSnapshotMidiTrigger (0, MidiTrigger { 2, 64 });
    e.setSnapshotOSCTrigger (0, juce::String ("/cue/a"));
    // Settled, so the panel shows "Song A" as current before Store is clicked.
    rig.settle();
    // A copy of the snapshot as first stored, to compare its id and triggers with the overwritten
    // one.
    const auto before = e.getSnapshots()[0];

    e.setChannelMuted (1, true);
    e.setMasterTargetDB (-14.0);
    e.setLeadGroupGainDB (3.0);
    // With "Song A" current, Store overwrites it rather than adding one: the list still holds a
    // single snapshot.
    rig.click (rig.panel->getStoreButton());

    ASSERT_EQ (e.getSnapshots().size(), 1u);
    const auto& stored = e.getSnapshots()[0];
    EXPECT_EQ (stored.id, before.id);
    EXPECT_EQ (stored.name, "Song A");
    EXPECT_EQ (stored.midiTrigger, before.midiTrigger);
    EXPECT_EQ (stored.oscTrigger, before.oscTrigger);
    EXPECT_TRUE (stored.channels[1].muted);
    EXPECT_DOUBLE_EQ (stored.masterTargetDB, -14.0);
    EXPECT_DOUBLE_EQ (stored.leadGroupGainDB, 3.0);

    // Undo brings back the earlier mix and keeps the same id.
    rig.click (rig.panel->getUndoButton());
    ASSERT_EQ (e.getSnapshots().size(), 1u);
    EXPECT_FALSE (e.getSnapshots()[0].channels[1].muted);
    EXPECT_DOUBLE_EQ (e.getSnapshots()[0].masterTargetDB, -20.0);
    EXPECT_EQ (e.getSnapshots()[0].id, before.id);

    // Recall puts the stored mix back on the channels.
    rig.click (rig.panel->getRecallButton());
    // The recalled snapshot holds the mix from before the Store, so channel 1 is unmuted again and
    // master returns to -20 dB.
    EXPECT_FALSE (e.getChannel (1)->muted);
    EXPECT_DOUBLE_EQ (e.getMasterTargetDB(), -20.0);
}

TEST_F (SnapshotsPanelTest, MidiLearnThroughTheInputBindsANoteThatThenRecallsTheSnapshot)
{
    PanelRig rig;
    auto& e = rig.engine;
    auto& p = *rig.panel;
    e.setChannelMuted (0, true);
    e.storeSnapshot ("Muted");
    e.setChannelMuted (0, false);
    e.storeSnapshot ("Open");
    // Snapshot 0 ("Muted") is made current, so it is the one a learn binds.
    e.setCurrentSnapshotIndex (0);
    rig.settle();

    rig.click (p.getMidiLearnButton());
    EXPECT_TRUE (p.getMidiLearnButton().isLit());
    EXPECT_TRUE (p.getMidiWaitingText().isVisible());
    EXPECT_EQ (p.getMidiWaitingText().getText(), utf8 ("Waiting for a MIDI note\xe2\x80\xa6 (send one from your controller)"));
    // The waiting text sits 32 px above the list, which moved down to make room for it.
    EXPECT_EQ (p.getMidiWaitingText().getY(), rig.list().getY() - 32); // the list moved down for the prompt
    writeGalleryPng (snapshotOf (p), "snapshots-learning-midi");

    // A second click cancels; OSC while MIDI is pending switches to the OSC learn.
    rig.click (p.getMidiLearnButton());
    EXPECT_FALSE (rig.control->getSnapshotLearnIndex().has_value());
    EXPECT_FALSE (p.getMidiWaitingText().isVisible());
    EXPECT_FALSE (p.getMidiLearnButton().isLit());
    rig.click (p.getMidiLearnButton());
    rig.click (p.getOscLearnButton());
    EXPECT_FALSE (rig.control->getSnapshotLearnIndex().has_value());
    // Switching to OSC learn keeps the same target, the current snapshot at index 0.
    EXPECT_EQ (rig.control->getSnapshotOSCLearnIndex(), std::optional<int> (0));
    EXPECT_FALSE (p.getMidiWaitingText().isVisible());
    EXPECT_TRUE (p.getOscWaitingText().isVisible());
    rig.click (p.getOscLearnButton());
    EXPECT_FALSE (rig.control->getSnapshotOSCLearnIndex().has_value());
    EXPECT_FALSE (p.getOscWaitingText().isVisible());

    rig.click (p.getMidiLearnButton());
    // JUCE counts MIDI channels from 1; the trigger stores them from 0, so noteOn (1, 60) becomes
    // MidiTrigger { 0, 60 } and shows as "Ch1 Note 60".
    rig.midi.send ("20:0", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    // The note arrives through the scripted input's backend, so the test waits for the row to show
    // it, up to 5 s.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.list().getRow (0).getMidiText().isNotEmpty(); }, 5000));
    rig.settle();
    EXPECT_EQ (rig.list().getRow (0).getMidiText(), "Ch1 Note 60");
    EXPECT_EQ (e.getSnapshots()[0].midiTrigger, std::optional<MidiTrigger> (MidiTrigger { 0, 60 }));
    EXPECT_FALSE (p.getMidiLearnButton().isLit());
    EXPECT_FALSE (p.getMidiWaitingText().isVisible());
    EXPECT_TRUE (rig.list().getRow (0).getMidiBadge().getWidth() > 0);
    // The name ends before the MIDI badge, so the two do not overlap.
    EXPECT_LT (rig.list().getRow (0).getNameRight(), rig.list().getRow (0).getMidiBadge().getX());

    // Recall the other snapshot, then the note brings back the bound one.
    rig.press (1, 1);
    rig.click (p.getRecallButton());
    // Recalling "Open" unmutes channel 0, so the note's recall can be seen as channel 0 muting
    // again.
    EXPECT_FALSE (e.getChannel (0)->muted);
    rig.midi.send ("20:0", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    // The note's recall also arrives through the backend, so this waits for channel 0 to mute.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return e.getChannel (0)->muted; }, 5000));
    rig.settle();
    EXPECT_EQ (rig.current(), 0);
    EXPECT_EQ (currentRow (rig.list()), 0);
    EXPECT_EQ (p.getStepper().positionText.getText(), "1 / 2");
    writeGalleryPng (snapshotOf (p), "snapshots-midi-bound");
}

TEST_F (SnapshotsPanelTest, OscLearnOverLoopbackBindsTheAddressThatThenRecallsTheSnapshot)
{
    PanelRig rig;
    auto& e = rig.engine;
    auto& p = *rig.panel;
    auto& cc = *rig.control;
    // Recall over OSC is switched on and a free UDP port is set; the test waits for the OSC link
    // to report up before sending anything.
    cc.setOSCConsoleProfile (customProfile);
    cc.setOSCSnapshotRecallEnabled (true);
    const int port = freeUdpPort();
    cc.setOSCPort (port);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return cc.getOSCStatus().state == OSCConnectionStatus::up; }, 5000));

    for (int i = 1; i <= 3; ++i)
    {
        // Only "Cue 2" (index 1) stores channel 2 muted, so its recall shows as that mute coming
        // back.
        e.setChannelMuted (2, i == 2);
        e.storeSnapshot ("Cue " + juce::String (i));
    }
    // "Cue 2" is current, so it is the one that learns the address.
    e.setCurrentSnapshotIndex (1);
    rig.settle();

    rig.click (p.getOscLearnButton());
    EXPECT_TRUE (p.getOscLearnButton().isLit());
    EXPECT_TRUE (p.getOscWaitingText().isVisible());
    EXPECT_EQ (p.getOscWaitingText().getText(), utf8 ("Waiting for an OSC message\xe2\x80\xa6 (fire the cue once, e.g. from QLab)"));
    writeGalleryPng (snapshotOf (p), "snapshots-learning-osc");

    // The external oscsend tool sends "/cue/2" with one int argument to the loopback port the
    // control centre listens on.
    ASSERT_TRUE (runCommand ({ "oscsend", "127.0.0.1", std::to_string (port), "/cue/2", "i", "1" }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.list().getRow (1).getOscText().isNotEmpty(); }, 5000));
    rig.settle();
    auto& row = rig.list().getRow (1);
    EXPECT_EQ (e.getSnapshots()[1].oscTrigger, juce::String ("/cue/2"));
    EXPECT_TRUE (row.getOscLabel().isVisible());
    EXPECT_EQ (row.getOscLabel().getText(), "/cue/2");
    EXPECT_EQ (row.getOscLabel().getTooltip(), "OSC trigger: /cue/2");
    EXPECT_TRUE (row.getClearOSCButton().isVisible());
    EXPECT_FALSE (p.getOscWaitingText().isVisible());
    EXPECT_FALSE (p.getOscLearnButton().isLit());
    // The clear button ends 10 px inside the row's right edge.
    EXPECT_EQ (row.getClearOSCButton().getRight(), row.getWidth() - 10);
    EXPECT_LE (row.getNameRight(), row.getOscLabel().getX());

    // Another snapshot recalled, then the cue again brings back the changed mute flag.
    rig.press (0, 1);
    rig.click (p.getRecallButton());
    // Recalling "Cue 1" unmutes channel 2, so the cue's recall shows as channel 2 muting again.
    EXPECT_FALSE (e.getChannel (2)->muted);
    ASSERT_TRUE (runCommand ({ "oscsend", "127.0.0.1", std::to_string (port), "/cue/2", "i", "1" }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return e.getChannel (2)->muted; }, 5000));
    rig.settle();
    // The cue made index 1 current again, as the stepper's "2 / 3" confirms.
    EXPECT_EQ (rig.current(), 1);
    EXPECT_EQ (p.getStepper().positionText.getText(), "2 / 3");

    // The row's clear button forgets the address.
    rig.click (row.getClearOSCButton());
    EXPECT_FALSE (e.getSnapshots()[1].oscTrigger.has_value());
    EXPECT_FALSE (row.getOscLabel().isVisible());
    EXPECT_FALSE (row.getClearOSCButton().isVisible());
}

// The states build on one another: the list made in the second state is still there in the third
// and fourth.
TEST_F (SnapshotsPanelTest, ButtonsAreEnabledOnlyWhenTheyCanAct)
{
    PanelRig rig;
    auto& e = rig.engine;
    auto& p = *rig.panel;

    struct State
    {
        const char* what;
        std::function<void()> setup;
        bool recall, copy, del, midi, osc;
    };
    const std::vector<State> states {
        { "no snapshots", [] {}, false, false, false, false, false },
        { "snapshots, none current", [&] { e.storeSnapshot(); e.storeSnapshot(); e.setCurrentSnapshotIndex (std::nullopt); },
          false, false, false, false, false },
        { "a valid current one", [&] { e.setCurrentSnapshotIndex (1); }, true, true, true, true, true },
        { "MIDI learning, then the current one goes away",
          [&] { rig.control->beginSnapshotMidiLearn(); e.setCurrentSnapshotIndex (std::nullopt); },
          false, false, false, true, false },
    };
    for (const auto& s : states)
    {
        SCOPED_TRACE (s.what);
        s.setup();
        rig.settle();
        EXPECT_EQ (p.getRecallButton().isEnabled(), s.recall);
        EXPECT_EQ (p.getCopyButton().isEnabled(), s.copy);
        EXPECT_EQ (p.getDeleteButton().isEnabled(), s.del);
        EXPECT_EQ (p.getMidiLearnButton().isEnabled(), s.midi);
        EXPECT_EQ (p.getOscLearnButton().isEnabled(), s.osc);
        // Store, New, Insert and Undo stay enabled in every state checked here.
        for (auto* always : std::initializer_list<juce::Button*> { &p.getStoreButton(), &p.getNewButton(), &p.getInsertButton(), &p.getUndoButton() })
            EXPECT_TRUE (always->isEnabled()) << always->getButtonText();
    }
    // MIDI learn is cancelled so it does not stay pending into the checks that follow.
    rig.control->cancelSnapshotMidiLearn();

    // With none current, both arrows select the first snapshot.
    for (auto* arrow : { &p.getStepper().previousButton, &p.getStepper().nextButton })
    {
        // None is made current before each arrow, so each arrow starts from the same state.
        e.setCurrentSnapshotIndex (std::nullopt);
        rig.click (*arrow);
        EXPECT_EQ (rig.current(), 0);
    }

    // Return anywhere but the rename field is Done; Done itself too.
    ASSERT_TRUE (focus (p));
    // The panel has the focus, so a plain Return reaches it and counts one Done.
    rig.key (juce::KeyPress::returnKey);
    EXPECT_EQ (rig.doneCalls, 1);
    // Shift+Return and a letter key do not count as Done: the count stays at 1.
    rig.key (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier);
    rig.key ('a');
    EXPECT_EQ (rig.doneCalls, 1);
    rig.click (p.getDoneButton());
    EXPECT_EQ (rig.doneCalls, 2);
    // Return in the rename field commits the name and does not count as Done.
    rig.rename (0, "Named", juce::KeyPress::returnKey);
    EXPECT_EQ (rig.doneCalls, 2);
    EXPECT_EQ (e.getSnapshots()[0].name, "Named");
}

TEST_F (SnapshotsPanelTest, RenameGoesToTheSnapshotDoubleClickedOrNowhere)
{
    PanelRig rig;
    auto& e = rig.engine;
    for (auto* name : { "A", "B", "C" })
        e.storeSnapshot (juce::String (name));
    rig.settle();
    auto& editor = rig.list().getNameEditor();

    // "B" moves up while its name is edited: the name still goes to "B".
    rig.press (1, 1);
    rig.press (1, 2);
    ASSERT_TRUE (editor.isVisible());
    // Deleting "A" moves "B" from index 1 to 0 while its name is still being edited.
    e.setCurrentSnapshotIndex (0);
    e.deleteCurrentSnapshot();
    rig.settle();
    ASSERT_TRUE (editor.isVisible()); // its index is still in the list
    editor.setText ("Bee", false);
    rig.key (juce::KeyPress::returnKey);
    EXPECT_EQ (rig.names(), juce::StringArray ({ "Bee", "C" }));

    // "Bee" deleted while its name is edited: nothing is renamed, not even "C" in its place.
    rig.press (0, 1);
    rig.press (0, 2);
    ASSERT_TRUE (editor.isVisible());
    // The press made "Bee" current, so it is the one deleted, and "C" moves into index 0.
    e.deleteCurrentSnapshot();
    rig.settle();
    editor.setText ("Sea", false);
    rig.key (juce::KeyPress::returnKey);
    EXPECT_EQ (rig.names(), juce::StringArray ({ "C" }));

    // The last row deleted while it is edited: the field goes away.
    rig.press (0, 1);
    rig.press (0, 2);
    // Only "C" is left, so deleting it empties the list while its row is being edited.
    e.deleteCurrentSnapshot();
    rig.settle();
    EXPECT_FALSE (editor.isVisible());
    EXPECT_EQ (rig.list().getEditingIndex(), -1);
    EXPECT_TRUE (e.getSnapshots().empty());
}

TEST_F (SnapshotsPanelTest, LayoutAndPicturesOfAFullList)
{
    PanelRig rig;
    auto& e = rig.engine;
    auto& p = *rig.panel;
    // Twelve snapshots, more than the 250 px list shows at a 33 px pitch (7 whole rows), so the
    // list scrolls. Snapshot 4 has a name far too long for a row.
    for (int i = 1; i <= 12; ++i)
        e.storeSnapshot (i == 4 ? juce::String ("A very long snapshot name that does not fit in the row at all, not even close")
                                : "Song " + juce::String (i));
    // MidiTrigger { 9, 36 } shows as "Ch10 Note 36": channels are stored from 0 and shown from 1.
    e.setSnapshotMidiTrigger (1, MidiTrigger { 9, 36 });
    e.setSnapshotOSCTrigger (2, juce::String ("/cue/3"));
    e.setSnapshotMidiTrigger (3, MidiTrigger { 0, 61 });
    e.setSnapshotOSCTrigger (3, juce::String ("/show/act/1/scene/long/address/4"));
    e.setCurrentSnapshotIndex (2);
    rig.settle();

    // Fixed layout at 440 x 730.
    EXPECT_EQ (p.getStepper().getBounds(), juce::Rectangle<int> (316, 24, 100, 26));
    EXPECT_EQ (p.getTitle().getBounds(), juce::Rectangle<int> (24, 24, 292, 26));
    EXPECT_EQ (p.getStoreButton().getBounds(), juce::Rectangle<int> (24, 68, 65, 35));
    EXPECT_EQ (p.getOscLearnButton().getRight(), 24 + 392 - 2); // (392 - 195) / 3 rounds down
    EXPECT_EQ (p.getDivider().getHeight(), 22);
    EXPECT_EQ (p.getUndoButton().getY(), 111);
    EXPECT_EQ (p.getDoneButton().getBounds(), juce::Rectangle<int> (326, 671, 90, 35));
    EXPECT_EQ (p.getPresetsPanel().getBounds(), juce::Rectangle<int> (24, 421, 392, 232));
    EXPECT_EQ (rig.list().getBounds(), juce::Rectangle<int> (24, 153, 392, 250));
    EXPECT_EQ (p.getInsertRow (4).copyPresetButton.getBounds(), juce::Rectangle<int> (246, 174, 76, 30));
    EXPECT_EQ (p.getRecallSafeNote().getBounds(), juce::Rectangle<int> (10, 210, 372, 12));

    // Rows at a 33 px pitch; the list scrolls, so the rows leave room for the scroll bar.
    auto& list = rig.list();
    // Row 5 sits at 5 * 33 = 165, 32 px high.
    EXPECT_EQ (list.getRow (5).getBounds(), juce::Rectangle<int> (0, 165, 390 - list.getViewport().getScrollBarThickness(), 32));
    EXPECT_EQ (list.getRow (1).getMidiText(), "Ch10 Note 36");
    EXPECT_EQ (list.getRow (2).getOscLabel().getTooltip(), "OSC trigger: /cue/3");
    // The long address on row 3 is held to a label no wider than 130 px.
    EXPECT_LE (list.getRow (3).getOscLabel().getWidth(), 130);
    EXPECT_TRUE (list.getRow (2).isCurrentRow());

    // The current row is filled; the others show the list's panel colour.
    const auto image = snapshotOf (p);
    // A point 4 px in and 2 px down in each row, turned into panel coordinates to read pixels from
    // the panel's picture.
    const auto rowOrigin = p.getLocalPoint (&list.getRow (2), juce::Point<int> (4, 2));
    const auto otherOrigin = p.getLocalPoint (&list.getRow (0), juce::Point<int> (4, 2));
    // near compares the pixel with a colour; hex prints the pixel if they differ.
    EXPECT_TRUE (near (image.getPixelAt (rowOrigin.x, rowOrigin.y), colours::fill)) << hex (image.getPixelAt (rowOrigin.x, rowOrigin.y));
    EXPECT_TRUE (near (image.getPixelAt (otherOrigin.x, otherOrigin.y), colours::panel));
    writeGalleryPng (image, "snapshots-several");

    // Recall-Safe lights from the engine's flag, and toggles it.
    rig.click (p.getInsertRow (2).recallSafeButton);
    // The click on slot 2's Recall-Safe button sets the engine's flag for slot 2 only, and only
    // that button lights.
    EXPECT_TRUE (e.isPluginSlotRecallSafe (2));
    EXPECT_TRUE (p.getInsertRow (2).recallSafeButton.isLit());
    EXPECT_FALSE (p.getInsertRow (1).recallSafeButton.isLit());

    // Renaming: the field covers the row's name, up to its MIDI badge.
    rig.press (1, 1);
    rig.press (1, 2);
    auto& editor = list.getNameEditor();
    ASSERT_TRUE (editor.isVisible());
    // The field starts at x 42 and, on row 1, at 33 + 6 = 39, and reaches only as far as the
    // name's right edge, short of the badge.
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (42, 33 + 6, list.getRow (1).getNameRight() - 42, 20));
    // The current name is selected in the field.
    EXPECT_EQ (editor.getHighlightedText(), "Song 2");
    EXPECT_EQ (editor.getParentComponent()->getComponentAt (editor.getBounds().getCentre()), &editor); // not under the row
    writeGalleryPng (snapshotOf (p), "snapshots-renaming");
}

TEST_F (SnapshotsPanelTest, PresetsPanelSavesAndCopiesAcrossEveryChannel)
{
    {
        // The catalog is read when an engine is made: the copy reloads plugins through it.
        juce::KnownPluginList installed;
        installed.addType (describeFixture ("gain"));
        installed.addType (describeFixture ("programs"));
        ASSERT_TRUE (installed.createXml()->writeTo (PluginCatalog::getKnownListFile()));
    }
    // Three channels, each given its own input.
    PanelRig rig (3);
    auto& e = rig.engine;
    auto& p = *rig.panel;
    for (int c = 0; c < 3; ++c)
        e.setChannelInput (c, c);
    // Slot 0 holds the gain fixture on channels 0 and 1 and the programs fixture on channel 2.
    e.loadPlugin (describeFixture ("gain"), 0, 0);
    e.loadPlugin (describeFixture ("gain"), 1, 0);
    e.loadPlugin (describeFixture ("programs"), 2, 0);
    ASSERT_TRUE (waitForLoads (e));
    auto gain = [&] (int channel) { return parameterNamed (*e.getLoadedPlugin (channel, 0), "Gain"); };
    // Different gain values on channels 0 and 1, so a copy from channel 0 can be seen on channel
    // 1.
    gain (0)->setValueNotifyingHost (0.3f);
    gain (1)->setValueNotifyingHost (0.7f);
    rig.settle();

    // Save… asks for a name, then saves that slot on every channel.
    rig.click (p.getInsertRow (0).savePresetButton);
    auto* prompt = findAlert ("Save Insert 1 (All Channels)");
    ASSERT_NE (prompt, nullptr);
    // The name offered by default is the slot's name, "Insert 1".
    EXPECT_EQ (prompt->getTextEditor ("field")->getText(), "Insert 1");
    EXPECT_EQ (alertButtonTexts (*prompt), juce::StringArray ({ "Save", "Cancel" }));
    // "  Warm " is saved trimmed, as "Warm".
    rig.answerPrompt ("Save Insert 1 (All Channels)", "  Warm ", "Save");
    const auto gainPresets = e.listSavedPresets (0, 0);
    ASSERT_EQ (gainPresets.size(), 2u); // one per channel with the gain
    for (const auto& preset : gainPresets)
        EXPECT_EQ (preset.name, "Warm");
    const auto programsPresets = e.listSavedPresets (2, 0);
    ASSERT_EQ (programsPresets.size(), 1u);
    EXPECT_EQ (programsPresets[0].name, "Warm");

    // A blank name saves nothing.
    rig.click (p.getInsertRow (0).savePresetButton);
    // Three spaces count as blank: the gain presets stay at two.
    rig.answerPrompt ("Save Insert 1 (All Channels)", "   ", "Save");
    EXPECT_EQ (e.listSavedPresets (0, 0).size(), 2u);

    // Copy… counts the matching channels, asks, and copies channel 1's settings there.
    rig.click (p.getInsertRow (0).copyPresetButton);
    // Only channel 1 holds the same plugin as channel 0 in slot 0, so the title counts one
    // channel.
    const auto title = juce::String ("Copy Insert 1 to 1 Channel?");
    auto* confirm = findAlert (title);
    ASSERT_NE (confirm, nullptr);
    EXPECT_EQ (alertButtonTexts (*confirm), juce::StringArray ({ "Copy", "Cancel" }));
    EXPECT_TRUE (alertMessage (*confirm).startsWith ("Updates Insert 1 on every OTHER active channel"));
    ASSERT_TRUE (clickAlertButton (title, "Cancel"));
    // Cancel copies nothing: channel 1 keeps 0.7.
    EXPECT_NEAR (gain (1)->getValue(), 0.7f, 1e-4f);
    const auto programsName = processorNameOf (e, 2, 0);
    rig.click (p.getInsertRow (0).copyPresetButton);
    ASSERT_TRUE (clickAlertButton (title, "Copy"));
    ASSERT_TRUE (waitForLoads (e));
    // Copy reloads channel 1's plugin with channel 0's settings, so the test waits for loads
    // before reading 0.3 back.
    EXPECT_NEAR (gain (1)->getValue(), 0.3f, 1e-3f);
    EXPECT_EQ (processorNameOf (e, 2, 0), programsName); // another plugin: left alone
    EXPECT_NE (programsName, processorNameOf (e, 0, 0));

    // An empty slot: still asked, with 0 channels.
    rig.click (p.getInsertRow (3).copyPresetButton);
    // Slot 4 is empty on every channel, so the title counts 0 channels, with "Channels" in the
    // plural.
    EXPECT_NE (findAlert ("Copy Insert 4 to 0 Channels?"), nullptr);
    ASSERT_TRUE (clickAlertButton ("Copy Insert 4 to 0 Channels?", "Copy"));
}

TEST_F (SnapshotsPanelTest, TheMixerViewsSnapshotsSheetClosesOnDoneAndOnReturn)
{
    MixerRig rig (4);
    TestWindow window (*rig.view, 1600, 926);
    // The sheet is opened twice: closed by Done the first time and by Return the second.
    for (const bool byKey : { false, true })
    {
        SCOPED_TRACE (byKey ? "Return" : "Done");
        rig.view->showSnapshots();
        pump (50);
        auto* sheet = findWindow<juce::DialogWindow> ("Snapshots");
        ASSERT_NE (sheet, nullptr);
        auto* panel = dynamic_cast<Panel*> (sheet->getContentComponent());
        ASSERT_NE (panel, nullptr);
        // The sheet holds the panel at 440 x 730, the size the layout test checks.
        EXPECT_EQ (panel->getBounds().getWidth(), 440);
        EXPECT_EQ (panel->getBounds().getHeight(), 730);
        // A Store is clicked first, so the sheet closes after a button has already been used.
        panel->getStoreButton().triggerClick();
        pump (50);
        EXPECT_FALSE (rig.engine.getSnapshots().empty());
        if (byKey)
        {
            ASSERT_TRUE (focus (*panel));
            // Return goes through the sheet's own peer, as the focused panel would receive it.
            sheet->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
        }
        else
        {
            panel->getDoneButton().triggerClick();
        }
        // The sheet may close after a delay, so the test waits up to 3 s for it to be gone.
        ASSERT_TRUE (runMessageLoopUntil ([] { return findWindow<juce::DialogWindow> ("Snapshots") == nullptr; }, 3000));
    }
}

//==============================================================================
// As a person meets the panel: a real pointer and real keys on a desktop with a window
// manager, in the mixer's Snapshots sheet and in the Program window.

class SnapshotsPanelOnTheDesktop : public DesktopTest
{
};

TEST_F (SnapshotsPanelOnTheDesktop, ReturnIsDoneFromTheStartAndNeverRepeatsTheLastClickedButton)
{
    MixerRig rig (4);
    auto& engine = rig.engine;
    auto window = showInMainWindow (rig);
    auto& view = *window->getMixerView();
    // Waits for the main window to appear on the window system before any pointer click.
    ASSERT_TRUE (waitForXWindow ("TALVOR").has_value());
    const auto centreOf = [] (juce::Component& c) { return c.getScreenBounds().getCentre(); };
    const auto snapshotCount = [&engine] { return (int) engine.getSnapshots().size(); };

    // Opens the sheet with a real click on the toolbar's snapshots button; gives null if no
    // "Snapshots" window appears or its content is not the panel.
    const auto openSheet = [&]() -> Panel*
    {
        clickAt (centreOf (view.getToolbar().getButton (ui::MixerView::Toolbar::snapshots)));
        if (! waitForXWindow ("Snapshots").has_value())
            return nullptr;
        auto* sheet = findWindow<juce::DialogWindow> ("Snapshots");
        return sheet != nullptr ? dynamic_cast<Panel*> (sheet->getContentComponent()) : nullptr;
    };

    // Just opened, nothing clicked yet: Return is Done.
    ASSERT_NE (openSheet(), nullptr);
    pressKeys ("Return");
    ASSERT_TRUE (waitForXWindowGone ("Snapshots")) << "Return in a freshly opened sheet";

    // A button clicked, then Return: the sheet closes, and the click happened once.
    struct Case
    {
        const char* name;
        std::function<juce::Button& (Panel&)> button;
        int count; // snapshots once the button has acted
    };
    // Counts carry over from case to case: Store gives 1, Copy 2, Insert 3, and Delete brings it
    // back to 2.
    const Case cases[] = {
        { "Store", [] (Panel& p) -> juce::Button& { return p.getStoreButton(); }, 1 },
        { "Copy", [] (Panel& p) -> juce::Button& { return p.getCopyButton(); }, 2 },
        { "Insert", [] (Panel& p) -> juce::Button& { return p.getInsertButton(); }, 3 },
        { "Delete", [] (Panel& p) -> juce::Button& { return p.getDeleteButton(); }, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* panel = openSheet();
        ASSERT_NE (panel, nullptr);
        const auto sheet = findXWindow ("Snapshots");
        ASSERT_TRUE (sheet.has_value());
        // A picture of the sheet before the click, for comparing with the row area after a Delete.
        const auto beforeClick = loadScreenshot (screenshot ("snapshots-sheet-before-click", sheet->id));
        clickAt (centreOf (c.button (*panel)));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return snapshotCount() == c.count; }, 5000)) << snapshotCount();
        if (juce::String (c.name) == "Delete")
        {
            // The sheet as it shows the click, once the row that went is no longer drawn.
            auto& list = panel->getList();
            // The list's area in the sheet's picture, cut down to the row at index count: after
            // Delete the count is 2, so 1 + 33 * 2 = 67 px are trimmed and the 32 px below are the
            // row that went.
            const auto gone = (list.getScreenBounds() - sheet->bounds.getPosition()).withTrimmedTop (1 + 33 * c.count).withHeight (32);
            EXPECT_TRUE (runMessageLoopUntil ([&]
            {
                const auto picture = loadScreenshot (screenshot ("snapshots-sheet-after-delete-click", sheet->id));
                // The row area must differ from the earlier picture in more than 2 % of its pixels
                // before the row counts as no longer drawn.
                return picture.isValid() && changedShare (beforeClick, picture, gone) > 0.02;
            }, 5000)) << "the deleted row still shows";
        }
        pressKeys ("Return");
        ASSERT_TRUE (waitForXWindowGone ("Snapshots"));
        drainMessageQueue();
        // The count is unchanged after Return, so Return closed the sheet without clicking the
        // last button again.
        EXPECT_EQ (snapshotCount(), c.count);
    }
    screenshot ("snapshots-after-delete-and-return");

    // The Program window: Return hides it as soon as it shows, and after a click in its panel.
    auto& programButton = view.getHeader().getStatusBar().getProgramButton();
    // The Program window is opened from the status bar's program button.
    clickAt (centreOf (programButton));
    ASSERT_TRUE (waitForXWindow ("Program").has_value());
    pressKeys ("Return");
    ASSERT_TRUE (waitForXWindowGone ("Program")) << "Return in the freshly shown Program window";

    clickAt (centreOf (programButton));
    ASSERT_TRUE (waitForXWindow ("Program").has_value());
    auto& panel = view.getProgramWindow()->getSnapshotsPanel();
    // Copy acts on the current snapshot, taking the count from 2, where the Delete case left it,
    // to 3.
    clickAt (centreOf (panel.getCopyButton()));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return snapshotCount() == 3; }, 5000));
    pressKeys ("Return");
    ASSERT_TRUE (waitForXWindowGone ("Program"));
    drainMessageQueue();
    // Return closed the window without repeating the Copy: the count stays at 3.
    EXPECT_EQ (snapshotCount(), 3);
}
