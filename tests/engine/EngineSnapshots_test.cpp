// Snapshots: list operations, selection, undo with its limit, recall into the engine, the
// recall-safe positions, and preset bytes shared between the list and its undo copies.

#include <gtest/gtest.h>

#include "MessageLoop.h"
#include "engine/Engine.h"

#include <functional>

using namespace talvor;
using talvor::test::ChangeCounter;
using talvor::test::drainMessageQueue;

namespace
{
// Collects the snapshot names in list order, so a step can check order and content together.
std::vector<juce::String> names (const Engine& e)
{
    std::vector<juce::String> result;
    for (const auto& s : e.getSnapshots())
        result.push_back (s.name);
    return result;
}

// Joins the names with " | " so that a failed expectation prints the whole list, not just the
// first difference.
juce::String describe (const std::vector<juce::String>& list)
{
    return juce::StringArray (list.data(), (int) list.size()).joinIntoString (" | ");
}

// Builds a filled plugin slot for the recall tests. The preset bytes are the characters of `state`
// without its terminating null, so "state of A" gives 10 bytes.
PluginSlotState pluginSlot (const juce::String& name, const juce::String& identifier, const char* state)
{
    PluginSlotState slot;
    PluginReference ref;
    ref.name = name;
    ref.vst3Identifier = identifier;
    slot.pluginName = name;
    slot.reference = ref;
    slot.presetData = juce::MemoryBlock (state, strlen (state));
    slot.presetFormat = "vst3";
    return slot;
}

// One action on the shared engine, followed by the list and selection expected right after it. The
// steps run in order on a single engine, so each expectation depends on every step before it.
struct Step
{
    const char* what;
    std::function<void (Engine&)> act;
    std::vector<juce::String> expectedNames;
    std::optional<int> expectedSelection;
};
} // namespace

TEST (EngineSnapshots, ListOperations)
{
    using S = std::vector<juce::String>;
    // An empty optional, meaning no snapshot is selected.
    const std::optional<int> none;

    // The default name is "Snapshot " plus the list size plus one. In step three the list holds
    // two snapshots, so the blank name becomes "Snapshot 3". With index 0 selected, it is stored
    // right after the selection and becomes the new selection at index 1. Later, the undo steps
    // only roll back stores, inserts, copies, updates and deletes. The name " A " survives them
    // because the rename happened before the deletes whose lists are restored.
    const std::vector<Step> steps {
        { "store with nothing selected appends a default-named snapshot", [] (Engine& e) { e.storeSnapshot(); }, S { "Snapshot 1" }, 0 },
        { "store with a name trims it", [] (Engine& e) { e.storeSnapshot (juce::String ("  Verse \t")); }, S { "Snapshot 1", "Verse" }, 1 },
        { "a blank name gives the default name", [] (Engine& e) { e.setCurrentSnapshotIndex (0); e.storeSnapshot (juce::String ("   ")); },
          S { "Snapshot 1", "Snapshot 3", "Verse" }, 1 },
        { "insert with nothing selected goes to the top", [] (Engine& e) { e.setCurrentSnapshotIndex (std::nullopt); e.insertSnapshot(); },
          S { "Snapshot 4", "Snapshot 1", "Snapshot 3", "Verse" }, 0 },
        { "insert takes the selected snapshot's place", [] (Engine& e) { e.setCurrentSnapshotIndex (2); e.insertSnapshot(); },
          S { "Snapshot 4", "Snapshot 1", "Snapshot 5", "Snapshot 3", "Verse" }, 2 },
        { "copy goes right after the selected one", [] (Engine& e) { e.setCurrentSnapshotIndex (4); e.duplicateCurrentSnapshot(); },
          S { "Snapshot 4", "Snapshot 1", "Snapshot 5", "Snapshot 3", "Verse", "Verse copy" }, 5 },
        { "rename stores the name as it is; bad indexes are ignored",
          [] (Engine& e) { e.renameSnapshot (0, " A "); e.renameSnapshot (-1, "x"); e.renameSnapshot (6, "x"); },
          S { " A ", "Snapshot 1", "Snapshot 5", "Snapshot 3", "Verse", "Verse copy" }, 5 },
        { "deleting the last selects the new last", [] (Engine& e) { e.deleteCurrentSnapshot(); },
          S { " A ", "Snapshot 1", "Snapshot 5", "Snapshot 3", "Verse" }, 4 },
        { "deleting in the middle selects the one that moved up", [] (Engine& e) { e.setCurrentSnapshotIndex (1); e.deleteCurrentSnapshot(); },
          S { " A ", "Snapshot 5", "Snapshot 3", "Verse" }, 1 },
        { "delete, copy without selection do nothing",
          [] (Engine& e) { e.setCurrentSnapshotIndex (std::nullopt); e.deleteCurrentSnapshot(); e.duplicateCurrentSnapshot(); },
          S { " A ", "Snapshot 5", "Snapshot 3", "Verse" }, none },
        { "an out-of-range selection is none", [] (Engine& e) { e.setCurrentSnapshotIndex (4); }, S { " A ", "Snapshot 5", "Snapshot 3", "Verse" }, none },
        { "next with no selection selects the first", [] (Engine& e) { e.selectNextSnapshot(); }, S { " A ", "Snapshot 5", "Snapshot 3", "Verse" }, 0 },
        { "previous on the first stays", [] (Engine& e) { e.selectPreviousSnapshot(); }, S { " A ", "Snapshot 5", "Snapshot 3", "Verse" }, 0 },
        { "next on the last stays", [] (Engine& e) { e.setCurrentSnapshotIndex (3); e.selectNextSnapshot(); }, S { " A ", "Snapshot 5", "Snapshot 3", "Verse" }, 3 },
        { "previous with no selection selects the first",
          [] (Engine& e) { e.setCurrentSnapshotIndex (std::nullopt); e.selectPreviousSnapshot(); }, S { " A ", "Snapshot 5", "Snapshot 3", "Verse" }, 0 },
        { "update without a selection stores at the end",
          [] (Engine& e) { e.setCurrentSnapshotIndex (std::nullopt); e.updateCurrentSnapshot(); },
          S { " A ", "Snapshot 5", "Snapshot 3", "Verse", "Snapshot 5" }, 4 },
        { "store after the selection in the middle", [] (Engine& e) { e.setCurrentSnapshotIndex (0); e.storeSnapshot(); },
          S { " A ", "Snapshot 6", "Snapshot 5", "Snapshot 3", "Verse", "Snapshot 5" }, 1 },
        { "undo restores the list before the store; the selection stays valid", [] (Engine& e) { e.undoSnapshotEdit(); },
          S { " A ", "Snapshot 5", "Snapshot 3", "Verse", "Snapshot 5" }, 1 },
        { "undo of the update-as-store clamps the selection", [] (Engine& e) { e.setCurrentSnapshotIndex (4); e.undoSnapshotEdit(); },
          S { " A ", "Snapshot 5", "Snapshot 3", "Verse" }, 3 },
        { "undo steps back over the last delete; selecting and renaming pushed nothing", [] (Engine& e) { e.undoSnapshotEdit(); },
          S { " A ", "Snapshot 1", "Snapshot 5", "Snapshot 3", "Verse" }, 3 },
        { "undo of the delete before it", [] (Engine& e) { e.undoSnapshotEdit(); },
          S { " A ", "Snapshot 1", "Snapshot 5", "Snapshot 3", "Verse", "Verse copy" }, 3 },
    };

    // An engine with two channels, as the channel count in the next test confirms.
    Engine e (2);
    ChangeCounter changes (e);
    for (const auto& step : steps)
    {
        // Draining before the counter is reset keeps notifications left over from the previous
        // step from counting toward this one.
        drainMessageQueue();
        changes.count = 0;
        step.act (e);
        EXPECT_EQ (describe (names (e)), describe (step.expectedNames)) << step.what;
        EXPECT_EQ (e.getCurrentSnapshotIndex(), step.expectedSelection) << step.what;
        // Change notifications arrive through the message loop, so they are delivered before they
        // are counted.
        drainMessageQueue();
        // Every step must notify at least once. This includes steps whose selection call leaves
        // the index where it was, such as "previous on the first stays".
        EXPECT_GT (changes.count, 0) << step.what;
    }
}

TEST (EngineSnapshots, StoreUpdateAndCopyCaptureTheMixAndKeepOrDropTriggers)
{
    // The snapshot stores channel names and master and group gains. The triggers are attached
    // afterwards by index.
    Engine e (2);
    e.setChannelName (0, "Lead");
    e.setMasterTargetDB (-12.0);
    e.setLeadGroupGainDB (4.0);
    e.storeSnapshot (juce::String ("Verse"));
    e.setSnapshotMidiTrigger (0, MidiTrigger { 2, 64 });
    e.setSnapshotOSCTrigger (0, juce::String ("/verse"));
    // The id is kept to show that an update keeps the snapshot's identity while a copy gets a new
    // one.
    const auto id = e.getSnapshots()[0].id;

    const auto& verse = e.getSnapshots()[0];
    ASSERT_EQ (verse.channels.size(), 2u);
    EXPECT_EQ (verse.channels[0].name, "Lead");
    EXPECT_DOUBLE_EQ (verse.masterTargetDB, -12.0);
    EXPECT_DOUBLE_EQ (verse.leadGroupGainDB, 4.0);

    // Update with a selection: the mix changes, id, name and triggers stay.
    e.setChannelName (0, "Lead 2");
    e.setBackingGroupGainDB (-9.0);
    // Storing selected index 0, so this update rewrites that snapshot's mix in place instead of
    // appending a new one.
    e.updateCurrentSnapshot();
    ASSERT_EQ (e.getSnapshots().size(), 1u);
    const auto& updated = e.getSnapshots()[0];
    EXPECT_EQ (updated.id, id);
    EXPECT_EQ (updated.name, "Verse");
    EXPECT_EQ (updated.midiTrigger, (MidiTrigger { 2, 64 }));
    EXPECT_EQ (updated.oscTrigger, juce::String ("/verse"));
    EXPECT_EQ (updated.channels[0].name, "Lead 2");
    EXPECT_DOUBLE_EQ (updated.backingGroupGainDB, -9.0);

    // Copy: " copy", a new id, no triggers, same mix.
    e.duplicateCurrentSnapshot();
    // The copy is inserted right after the selected snapshot, so it sits at index 1.
    const auto& copy = e.getSnapshots()[1];
    EXPECT_EQ (copy.name, "Verse copy");
    EXPECT_NE (copy.id, id);
    EXPECT_FALSE (copy.midiTrigger.has_value());
    EXPECT_FALSE (copy.oscTrigger.has_value());
    EXPECT_EQ (copy.channels[0].name, "Lead 2");

    // Clearing triggers; bad indexes change nothing.
    e.setSnapshotMidiTrigger (0, std::nullopt);
    // Index -1 is below the range.
    e.setSnapshotOSCTrigger (-1, juce::String ("/x"));
    // With two snapshots, index 2 is past the end.
    e.setSnapshotMidiTrigger (2, MidiTrigger { 1, 1 });
    EXPECT_FALSE (e.getSnapshots()[0].midiTrigger.has_value());
    EXPECT_EQ (e.getSnapshots()[0].oscTrigger, juce::String ("/verse"));
}

TEST (EngineSnapshots, DefaultNamesCountTheList)
{
    // Three stores give "Snapshot 1", "Snapshot 2" and "Snapshot 3". Each store lands after the
    // one before, because each store selects what it stored.
    Engine e (2);
    e.storeSnapshot();
    e.storeSnapshot();
    e.storeSnapshot();
    e.setCurrentSnapshotIndex (1);
    e.deleteCurrentSnapshot(); // Snapshot 1, Snapshot 3 remain
    // Clearing the selection makes the next store append at the end.
    e.setCurrentSnapshotIndex (std::nullopt);
    // The default name counts the list (two snapshots, so 2 + 1) rather than looking for an unused
    // number. That is why the name "Snapshot 3" appears twice below.
    EXPECT_EQ (e.defaultSnapshotName(), "Snapshot 3");
    e.storeSnapshot();
    EXPECT_EQ (describe (names (e)), "Snapshot 1 | Snapshot 3 | Snapshot 3");
}

TEST (EngineSnapshots, UndoKeepsTheLast25Lists)
{
    // The engine keeps at most 25 earlier lists for undo.
    Engine e (2);
    ChangeCounter changes (e);

    // Twenty-six stores push twenty-six lists. The first one, the empty list, falls out once the
    // limit is reached.
    for (int i = 0; i < 26; ++i)
        e.storeSnapshot (juce::String ("S") + juce::String (i + 1));
    // The undo depth counts the lists that are kept, not the edits that were made.
    EXPECT_EQ (e.getSnapshotUndoDepth(), 25);

    for (int i = 0; i < 25; ++i)
        e.undoSnapshotEdit();
    // The oldest list (empty, before the first store) was dropped: one snapshot is left.
    EXPECT_EQ (describe (names (e)), "S1");
    // Every kept list has been used, so the list that only has "S1" is as far back as undo can go.
    EXPECT_EQ (e.getSnapshotUndoDepth(), 0);

    // Drained first so that notifications from the stores and undos do not count toward the final
    // undo.
    drainMessageQueue();
    changes.count = 0;
    e.undoSnapshotEdit();
    drainMessageQueue();
    EXPECT_EQ (changes.count, 0) << "an undo with nothing to undo posts nothing";
    EXPECT_EQ (describe (names (e)), "S1");
}

TEST (EngineSnapshots, RecallWritesTheMixAndKeepsTheSelection)
{
    // Snapshot A captures names, trims, mutes, the master target and crowd boost. Then every one
    // of these values is changed before B is stored.
    Engine e (3);
    e.setChannelName (0, "Keys");
    e.setChannelTrim (0, 0.5);
    e.setChannelMuted (1, true);
    e.setMasterTargetDB (-14.0);
    e.setCrowdBoostDBPerDoubling (2.0);
    e.storeSnapshot (juce::String ("A"));

    e.setChannelName (0, "Other");
    e.setChannelTrim (0, 1.5);
    e.setChannelMuted (1, false);
    e.setMasterTargetDB (-30.0);
    e.setCrowdBoostDBPerDoubling (0.0);
    // This trigger binding is set after A was stored. Recalling A must leave it in place.
    e.setChannelTalvorizeMidiTrigger (0, MidiTrigger { 0, 1 });
    // The channel id is kept to show that a recall writes the mix into the existing channel and
    // does not replace it.
    const auto id = e.getChannel (0)->id;
    e.storeSnapshot (juce::String ("B"));

    e.recallSnapshot (0);
    EXPECT_EQ (e.getCurrentSnapshotIndex(), 0);
    EXPECT_EQ (e.getChannel (0)->name, "Keys");
    EXPECT_EQ (e.getChannel (0)->id, id);
    EXPECT_EQ (e.getChannel (0)->talvorizeMidiTrigger, (MidiTrigger { 0, 1 })) << "bindings are not part of a snapshot";
    EXPECT_TRUE (e.getChannel (1)->muted);
    EXPECT_DOUBLE_EQ (e.getMasterTargetDB(), -14.0);
    EXPECT_DOUBLE_EQ (e.getCrowdBoostDBPerDoubling(), 2.0);
    EXPECT_DOUBLE_EQ (e.getCurrentParams()->automixChannels[0].trim, 0.5) << "published at the end of the recall";
    EXPECT_DOUBLE_EQ (e.getCurrentParams()->masterTargetDB, -14.0);

    // With two snapshots, index 5 is out of range. The recall does nothing, and the selection
    // stays at 0.
    e.recallSnapshot (5); // nothing
    EXPECT_EQ (e.getCurrentSnapshotIndex(), 0);

    // A snapshot with fewer channels recalls the ones it has.
    Snapshot small = e.getSnapshots()[1];
    small.channels.resize (1);
    e.applySnapshot (small);
    EXPECT_EQ (e.getChannel (0)->name, "Other");
    // Channel 1 keeps the mute that came from recalling A, because the cut-down snapshot has no
    // entry for it.
    EXPECT_TRUE (e.getChannel (1)->muted);
    EXPECT_EQ (e.getCurrentSnapshotIndex(), 0) << "applying does not select";
}

TEST (EngineSnapshots, RecallSafeSlotKeepsItsSavedStateAndIsNotRecalled)
{
    SessionState session;
    SessionChannel channel;
    channel.name = "Vox";
    channel.pluginSlots.resize (5);
    channel.pluginSlots[2] = pluginSlot ("A", "VST3-A", "state of A");
    session.channels = { channel };
    // The recall-safe flags belong to slot positions. Here only position 2 is marked.
    session.pluginSlotRecallSafe = { false, false, true, false, false };

    Engine e (1);
    e.applySession (session);
    // The slot is copied before the recall so that its id and preset bytes can be compared
    // afterwards.
    const auto keptSlot = e.getChannel (0)->pluginSlots[2];

    // The snapshot holds plugin B at the recall-safe position 2 and plugin X at position 3.
    Snapshot snap;
    snap.name = "B";
    snap.channels = { channel };
    snap.channels[0].name = "Vox B";
    // Position 2 gets a different plugin, which the recall-safe flag must hold off. Position 3
    // gets a plugin that cannot be found.
    snap.channels[0].pluginSlots[2] = pluginSlot ("B", "VST3-B", "state of B");
    snap.channels[0].pluginSlots[3] = pluginSlot ("X", "VST3-X", "state of X");
    e.applySnapshot (snap);

    const auto& slots = e.getChannel (0)->pluginSlots;
    EXPECT_EQ (e.getChannel (0)->name, "Vox B");
    // The recall-safe slot keeps its id, its plugin and its preset bytes, even though the channel
    // name was recalled.
    EXPECT_EQ (slots[2].id, keptSlot.id);
    EXPECT_EQ (slots[2].pluginName, juce::String ("A"));
    EXPECT_EQ (slots[2].presetData, keptSlot.presetData);
    // Position 3 takes the snapshot's slot even though its plugin was not found. The status text
    // numbers slots from one, so index 3 shows as "slot 4", and no message names B.
    EXPECT_EQ (slots[3].pluginName, juce::String ("X"));

    // Only the non-recall-safe position takes part in the plugin recall.
    EXPECT_EQ (e.getStatusText(), "Couldn't find installed plugin \"X\" (Vox B, slot 4) -- it may not be installed on this computer (VST3).");

    // Without the flag the snapshot's slot state is taken.
    e.setPluginSlotRecallSafe (2, false);
    e.applySnapshot (snap);
    EXPECT_EQ (e.getChannel (0)->pluginSlots[2].pluginName, juce::String ("B"));
}

TEST (EngineSnapshots, PresetBytesAreSharedByTheListAndItsUndoCopies)
{
    SessionState session;
    SessionChannel channel;
    channel.pluginSlots.resize (5);
    channel.pluginSlots[0] = pluginSlot ("A", "VST3-A", "a large plugin state");
    // Both channels carry the same filled slot at position 0.
    session.channels = { channel, channel };

    Engine e (2);
    e.applySession (session);
    // presetData acts as a handle. `sharesBytesWith` tests whether two handles point at the same
    // bytes, and `*` gives the block itself.
    const auto& live = e.getChannel (0)->pluginSlots[0].presetData;

    // Store, copy and store make three snapshots. Two undos go back to the list with only the
    // first one, now taken from an undo copy.
    e.storeSnapshot();
    e.duplicateCurrentSnapshot();
    e.storeSnapshot();
    e.undoSnapshotEdit();
    e.undoSnapshotEdit();

    ASSERT_EQ (e.getSnapshots().size(), 1u);
    const auto& restored = e.getSnapshots()[0].channels[0].pluginSlots[0].presetData;
    EXPECT_TRUE (restored.sharesBytesWith (live)) << "no copy of the bytes was made on the way";
    // The 20 is the length of "a large plugin state", without the terminating null.
    EXPECT_EQ (*restored, juce::MemoryBlock ("a large plugin state", 20));
}

TEST (EngineSnapshots, SamePluginRules)
{
    // Type 1 and manufacturer 3 are fixed, so two references that both have codes differ only when
    // their subtypes differ.
    const auto ref = [] (const char* id, const char* name, bool codes, uint32_t sub)
    {
        PluginReference r;
        r.vst3Identifier = id;
        r.name = name;
        r.hasComponent = codes;
        r.componentType = 1;
        r.componentSubType = sub;
        r.componentManufacturer = 3;
        return r;
    };

    struct Case { const char* what; PluginReference target, live; bool same; };
    // The cases show these rules. When the target has an identifier, the identifiers decide, and
    // an empty live identifier counts as different. When the target has none and both sides have
    // codes, the codes decide. In every other case, including a live side that has an identifier,
    // the names decide.
    const std::vector<Case> cases {
        { "identifiers equal", ref ("X", "A", false, 0), ref ("X", "B", false, 0), true },
        { "identifiers differ, names equal", ref ("X", "A", false, 0), ref ("Y", "A", false, 0), false },
        { "target identifier, live none", ref ("X", "A", false, 0), ref ("", "A", false, 0), false },
        { "no identifiers, codes equal", ref ("", "A", true, 2), ref ("", "B", true, 2), true },
        { "no identifiers, codes differ", ref ("", "A", true, 2), ref ("", "A", true, 5), false },
        { "no identifiers, one without codes: names", ref ("", "A", true, 2), ref ("", "A", false, 5), true },
        { "only the live identifier: names equal", ref ("", "A", true, 2), ref ("Y", "A", true, 9), true },
        { "only the live identifier: names differ", ref ("", "A", false, 0), ref ("Y", "B", false, 0), false },
    };
    // The order matters: the first argument is the target and the second the live plugin, since
    // the rules are not symmetric.
    for (const auto& c : cases)
        EXPECT_EQ (isSamePlugin (c.target, c.live), c.same) << c.what;
}
