// The control centre on a real engine and a scripted MIDI system: notes come from input
// threads through the MIDI hub's entry and reach the learn and trigger code on the real
// message loop.

#include <gtest/gtest.h>

#include "control/ControlCenter.h"
#include "control/OSCPeers.h"
#include "engine/Engine.h"
#include "support/ScriptedMidiBackend.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace talvor
{
namespace
{
using test::ScriptedMidiSystem;

const juce::String pedal = "20-0";

// Used only as a device key: Rig registers the scripted pedal under it, and the tests send from it
// and ask for its open input count.
void pumpFor (int ms)
{
    // Runs the message loop for a fixed span, so any calls posted in that time can run. It suits
    // waits that have no condition to poll, such as letting a device list settle or letting late
    // posts arrive.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

// Polls done and pumps the loop in 2 ms slices between checks. It returns true as soon as done
// holds, and false once the deadline passes with done still false. done is checked before any
// pumping, so a condition that already holds returns at once without running the loop.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        // The deadline is checked only after a failed check of done. A condition that becomes true
        // in the last slice still counts as success, even when that slice ran past the deadline.
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    return true;
}

/** Runs everything already queued for the message thread: the queue is in order, so once
    a call posted now has run, every call posted before it has run too. */
void drainMessageQueue()
{
    // The flag is shared with the posted lambda. If the wait times out and this function returns,
    // the call can still run later and write to live memory.
    auto done = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([done] { done->store (true); });
    // A fatal assertion in a void helper returns only from the helper. The failure is recorded,
    // but the calling test goes on.
    ASSERT_TRUE (pumpUntil ([&] { return done->load(); }, 5000));
}

// Counts change callbacks from one broadcaster. JUCE delivers change messages asynchronously on
// the message thread, so the tests drain the queue before reading count. The counter holds the
// broadcaster by reference and unregisters in its destructor, so it must be destroyed before that
// broadcaster.
struct ChangeCounter : juce::ChangeListener
{
    explicit ChangeCounter (juce::ChangeBroadcaster& b) : broadcaster (b) { broadcaster.addChangeListener (this); }
    ~ChangeCounter() override { broadcaster.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    juce::ChangeBroadcaster& broadcaster;
    // Tests set this back to 0 before each measured step and compare it with an exact number, or
    // with a lower bound where several posts may merge.
    int count = 0;
};

/** The focus window as the mixer view installs it. */
void installFocusWindow (Engine& engine, bool& visible)
{
    // All three hooks capture the caller's bool by reference, so it must stay alive as long as the
    // engine may call them. Rig keeps it as a member. Show returns nullptr and creates no window;
    // tests read the bool to see whether the engine opened or closed the focus window.
    engine.isTalvorizeWindowVisible = [&visible] { return visible; };
    engine.closeTalvorizeWindow = [&visible] { visible = false; };
    engine.showTalvorizeWindow = [&visible]() -> juce::TopLevelWindow*
    {
        visible = true;
        return nullptr;
    };
}

/** The channel the focus window was last aimed at. */
std::optional<int> talvorizeChannel (const Engine& engine)
{
    return engine.getTalvorizeChannel();
}

/** An engine with a control centre whose MIDI comes from one scripted pedal. */
struct Rig
{
    // With the default of eight channels, indices 0 to 7 exist and 8 is out of range, which the
    // never-armed case relies on. The pedal is added to the scripted system before the backend is
    // created and handed to the control centre.
    explicit Rig (int channels = 8) : engine (channels)
    {
        midi.addDevice (pedal, "Foot pedal");
        control = std::make_unique<ControlCenter> (engine, midi.createBackend());

        installFocusWindow (engine, focusWindowVisible);
    }

    /** Sends the messages from the pedal's input thread and waits until each has run. */
    void send (const std::vector<juce::MidiMessage>& messages)
    {
        // Waits until the scripted input has delivered every message, then drains the queue so the
        // calls the hub posted for them have run. When send returns, engine and control-centre
        // state already reflect all the notes. A failed assertion here returns only from send.
        midi.send (pedal, messages);
        ASSERT_TRUE (midi.waitUntilDelivered (5000));
        drainMessageQueue();
    }

    // Members are destroyed in reverse order: the control centre goes first, then the engine it
    // refers to, then the scripted system its backend came from.
    ScriptedMidiSystem midi;
    Engine engine;
    std::unique_ptr<ControlCenter> control;
    bool focusWindowVisible = false;
};

// Takes a zero-based MIDI channel and adds one for JUCE's one-based noteOn. For example, note (9,
// 60) is a note-on on JUCE channel 10, number 60, velocity 100. Velocity 0 is kept as given, which
// the filter case uses.
juce::MidiMessage note (int midiChannel0, int number, int velocity = 100)
{
    return juce::MidiMessage::noteOn (midiChannel0 + 1, number, (juce::uint8) velocity);
}

// Uses the same zero-based channel as note, so binding (9, 60) is exactly what a learn from note
// (9, 60) is expected to store.
MidiTrigger binding (int midiChannel0, int number) { return { midiChannel0, number }; }

/** Stores snapshots "S1" to "Sn" in list order and selects the first. */
void storeSnapshots (Engine& engine, int n)
{
    // The order is asserted before any case uses it, so cases can address snapshots by index and
    // know their names. For n = 3, indices 0, 1 and 2 hold S1, S2 and S3, and index 0 ends up
    // current.
    for (int i = 1; i <= n; ++i)
        engine.storeSnapshot ("S" + juce::String (i));
    ASSERT_EQ ((int) engine.getSnapshots().size(), n);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (engine.getSnapshots()[(size_t) i].name, "S" + juce::String (i + 1));
    engine.setCurrentSnapshotIndex (0);
}

// Each case gets a fresh Rig. Setup runs on the test thread, the notes go out through the pedal's
// input thread, and check runs once Rig::send has drained the queue. No binding or learn carries
// from one case into the next.
TEST (ControlCenterMidi, TriggersAndLearnsFromAnInputThread)
{
    using CC = ControlCenter;
    // what labels failures through SCOPED_TRACE. setup runs before the notes are sent, and check
    // runs after they have all been handled.
    struct Case
    {
        const char* what;
        std::function<void (Rig&)> setup;
        std::vector<juce::MidiMessage> notes;
        std::function<void (Rig&)> check;
    };

    std::vector<Case> cases {
        { "a bypass learn takes the note's MIDI channel and number",
          [] (Rig& r) { r.control->beginBypassMidiLearn (4); },
          { note (9, 60) },
          [] (Rig& r)
          {
              // The learn stores the note's own MIDI channel (9) and number (60), not the pedal's
              // or a default. The second check shows that the learning note is not also used as a
              // trigger.
              EXPECT_EQ (r.engine.getChannel (4)->bypassMidiTrigger, binding (9, 60));
              EXPECT_FALSE (r.engine.getChannel (4)->bypassed) << "learning fires nothing";
              // A completed learn disarms itself.
              EXPECT_FALSE (r.control->getBypassLearnChannel().has_value());
          } },
        { "a learned note toggles on the next press, and back on the one after",
          [] (Rig& r) { r.control->beginBypassMidiLearn (4); },
          { note (0, 60), note (0, 60) },
          [] (Rig& r) { EXPECT_TRUE (r.engine.getChannel (4)->bypassed); } },
        { "velocity 0 and note-off never arrive",
          [] (Rig& r) { r.engine.setChannelBypassMidiTrigger (0, binding (0, 60)); },
          { note (0, 60, 0), juce::MidiMessage::noteOff (1, 60, (juce::uint8) 64), juce::MidiMessage::controllerEvent (1, 60, 127) },
          [] (Rig& r) { EXPECT_FALSE (r.engine.getChannel (0)->bypassed); } },
        { "the same kind on two channels fires the lowest only",
          [] (Rig& r)
          {
              // Both channels have the same bypass binding. The check expects one note to bypass
              // only channel 2, the lower index, and to leave channel 5 alone.
              r.engine.setChannelBypassMidiTrigger (2, binding (0, 61));
              r.engine.setChannelBypassMidiTrigger (5, binding (0, 61));
          },
          { note (0, 61) },
          [] (Rig& r)
          {
              EXPECT_TRUE (r.engine.getChannel (2)->bypassed);
              EXPECT_FALSE (r.engine.getChannel (5)->bypassed);
          } },
        { "different kinds on different channels all fire",
          [] (Rig& r)
          {
              // One note is bound to three different kinds on three different channels. Unlike two
              // bindings of the same kind, all three fire from a single press.
              r.engine.setChannelTalvorizeMidiTrigger (1, binding (0, 62));
              r.engine.setChannelMuteMidiTrigger (3, binding (0, 62));
              r.engine.setChannelVocalRoleMidiTrigger (6, binding (0, 62));
          },
          { note (0, 62) },
          [] (Rig& r)
          {
              // Talvorize aims the focus window at channel 1 and opens it through the installed
              // show hook.
              EXPECT_EQ (talvorizeChannel (r.engine), 1);
              EXPECT_TRUE (r.focusWindowVisible);
              EXPECT_TRUE (r.engine.getChannel (3)->muted);
              // One press moves the vocal role to lead. The three-press case below shows that the
              // cycle comes back to lead after backing.
              EXPECT_EQ (r.engine.getChannel (6)->vocalRole, VocalRole::lead);
          } },
        { "vocal role goes Lead, Backing, Lead",
          [] (Rig& r) { r.engine.setChannelVocalRoleMidiTrigger (0, binding (0, 63)); },
          { note (0, 63), note (0, 63), note (0, 63) },
          [] (Rig& r) { EXPECT_EQ (r.engine.getChannel (0)->vocalRole, VocalRole::lead); } },
        { "a male binding on a female channel makes it male, the next press neutral",
          [] (Rig& r)
          {
              // Channel 2 starts female and gets a male binding; channel 3 keeps its starting mode
              // and gets a female binding. After one press of each, the check expects male on 2
              // and female on 3.
              r.engine.setChannelGenderMode (2, GenderMode::female);
              r.engine.setChannelMaleMidiTrigger (2, binding (0, 64));
              r.engine.setChannelFemaleMidiTrigger (3, binding (0, 65));
          },
          { note (0, 64), note (0, 65) },
          [] (Rig& r)
          {
              EXPECT_EQ (r.engine.getChannel (2)->genderMode, GenderMode::male);
              EXPECT_EQ (r.engine.getChannel (3)->genderMode, GenderMode::female);
          } },
        { "male pressed twice goes back to neutral",
          [] (Rig& r) { r.engine.setChannelMaleMidiTrigger (2, binding (0, 64)); },
          { note (0, 64), note (0, 64) },
          [] (Rig& r) { EXPECT_EQ (r.engine.getChannel (2)->genderMode, GenderMode::neutral); } },
        { "the latest learn wins: tap delay, then bypass on channel 4",
          [] (Rig& r)
          {
              // The tap delay already has a binding when its learn is armed. The bypass learn
              // armed next replaces the tap-delay learn, so the note goes to channel 4's bypass,
              // and the old tap-delay binding (1, 1) stays untouched.
              r.engine.setTapDelayMidiTrigger (binding (1, 1));
              r.control->beginTapDelayMidiLearn();
              r.control->beginBypassMidiLearn (4);
          },
          { note (0, 66) },
          [] (Rig& r)
          {
              EXPECT_EQ (r.engine.getChannel (4)->bypassMidiTrigger, binding (0, 66));
              EXPECT_EQ (r.engine.getTapDelayMidiTrigger(), binding (1, 1));
              EXPECT_FALSE (r.control->isLearningTapDelayTrigger());
          } },
        { "a pending learn swallows a bound note",
          [] (Rig& r)
          {
              // Channel 1's bypass and the lead mode are both bound to note 67, and a mute learn
              // is armed on strip 2. The check expects the learn to take the note and neither
              // bound action to fire.
              r.engine.setChannelBypassMidiTrigger (1, binding (0, 67));
              r.engine.setLeadModeMidiTrigger (binding (0, 67));
              r.control->beginStripMidiLearn (2, CC::mute);
          },
          { note (0, 67) },
          [] (Rig& r)
          {
              EXPECT_EQ (r.engine.getChannel (2)->muteMidiTrigger, binding (0, 67));
              EXPECT_FALSE (r.engine.getChannel (1)->bypassed);
              // Multiple is the lead mode before any switch, as the lead-mode case shows when its
              // second note turns it to single.
              EXPECT_EQ (r.engine.getLeadMode(), LeadMode::multiple);
          } },
        { "lead-mode learn, then the note switches single and back",
          [] (Rig& r) { r.control->beginLeadModeMidiLearn(); },
          { note (2, 70), note (2, 70) },
          [] (Rig& r)
          {
              // The first note is consumed by the learn, and only the second switches the mode to
              // single.
              EXPECT_EQ (r.engine.getLeadModeMidiTrigger(), binding (2, 70));
              EXPECT_FALSE (r.control->isLearningLeadModeTrigger());
              EXPECT_EQ (r.engine.getLeadMode(), LeadMode::single);
          } },
        { "tap-delay learn, then each press is a tap",
          [] (Rig& r) { r.control->beginTapDelayMidiLearn(); },
          { note (3, 71), note (3, 71), note (3, 71) },
          [] (Rig& r)
          {
              EXPECT_EQ (r.engine.getTapDelayMidiTrigger(), binding (3, 71));
              // Of the three presses, the first is learned, so only the second and third are
              // recorded as taps.
              EXPECT_EQ (r.engine.getTapTimes().size(), 2u);
          } },
        { "cancelling all learns ends a tap-delay learn: the note fires its triggers",
          [] (Rig& r)
          {
              // cancelAllLearns drops the tap-delay learn without storing a binding, so the note
              // reaches the mute binding on channel 0.
              r.engine.setChannelMuteMidiTrigger (0, binding (0, 72));
              r.control->beginTapDelayMidiLearn();
              r.control->cancelAllLearns();
          },
          { note (0, 72) },
          [] (Rig& r)
          {
              EXPECT_FALSE (r.engine.getTapDelayMidiTrigger().has_value());
              EXPECT_TRUE (r.engine.getChannel (0)->muted);
          } },
        { "a cancelled strip learn lets the note through",
          [] (Rig& r)
          {
              // Cancelling this learn leaves channel 5 with no talvorize binding, and note 73
              // reaches the mute trigger as usual.
              r.engine.setChannelMuteMidiTrigger (0, binding (0, 73));
              r.control->beginTalvorizeMidiLearn (5);
              r.control->cancelTalvorizeMidiLearn();
          },
          { note (0, 73) },
          [] (Rig& r)
          {
              EXPECT_FALSE (r.engine.getChannel (5)->talvorizeMidiTrigger.has_value());
              EXPECT_TRUE (r.engine.getChannel (0)->muted);
          } },
        { "a learn for a channel that does not exist is never armed",
          [] (Rig& r)
          {
              // Channel 8 is one past Rig's eight channels. Kind 6 is a number for which
              // getStripMidiTrigger gives nothing, as the next test shows. Neither learn arms, so
              // the note mutes channel 0.
              r.engine.setChannelMuteMidiTrigger (0, binding (0, 74));
              r.control->beginBypassMidiLearn (8);
              r.control->beginStripMidiLearn (0, (CC::StripMidiTrigger) 6);
          },
          { note (0, 74) },
          [] (Rig& r)
          {
              EXPECT_FALSE (r.control->getBypassLearnChannel().has_value());
              EXPECT_TRUE (r.engine.getChannel (0)->muted);
          } },
        { "a snapshot beats the channel bindings of the same note",
          [] (Rig& r)
          {
              // Channel 0 is bypassed before the snapshots are stored. Snapshots 1 and 2, channel
              // 0's bypass, channel 2's talvorize and the lead mode are all bound to note 80.
              r.engine.setChannelBypassed (0, true);
              storeSnapshots (r.engine, 3);
              r.engine.setSnapshotMidiTrigger (1, binding (0, 80));
              r.engine.setSnapshotMidiTrigger (2, binding (0, 80));
              r.engine.setChannelBypassMidiTrigger (0, binding (0, 80));
              r.engine.setChannelTalvorizeMidiTrigger (2, binding (0, 80));
              r.engine.setLeadModeMidiTrigger (binding (0, 80));
          },
          { note (0, 80) },
          [] (Rig& r)
          {
              // Only the lower-indexed snapshot is recalled. Channel 0 stays bypassed, so its
              // bypass binding did not toggle it, and neither talvorize nor lead mode fired.
              EXPECT_EQ (r.engine.getCurrentSnapshotIndex(), 1) << "the first bound snapshot is recalled";
              EXPECT_TRUE (r.engine.getChannel (0)->bypassed);
              EXPECT_FALSE (talvorizeChannel (r.engine).has_value());
              EXPECT_EQ (r.engine.getLeadMode(), LeadMode::multiple);
          } },
        { "a pending learn swallows a snapshot's note",
          [] (Rig& r)
          {
              // Snapshot 2 is bound to note 81 while a bypass learn waits on channel 3. The learn
              // takes the note, and the current index stays at the 0 that storeSnapshots selected.
              storeSnapshots (r.engine, 3);
              r.engine.setSnapshotMidiTrigger (2, binding (0, 81));
              r.control->beginBypassMidiLearn (3);
          },
          { note (0, 81) },
          [] (Rig& r)
          {
              EXPECT_EQ (r.engine.getChannel (3)->bypassMidiTrigger, binding (0, 81));
              EXPECT_EQ (r.engine.getCurrentSnapshotIndex(), 0);
          } },
        { "a snapshot learn binds the current snapshot and recalls nothing",
          [] (Rig& r)
          {
              storeSnapshots (r.engine, 3);
              r.engine.setSnapshotMidiTrigger (0, binding (0, 82));
              r.engine.setCurrentSnapshotIndex (2);
              r.control->beginSnapshotMidiLearn();
              // The learn remembers the snapshot that was current when it was armed (index 2).
              // Moving the current snapshot to 1 afterwards does not retarget it.
              EXPECT_EQ (r.control->getSnapshotLearnIndex(), 2);
              r.engine.setCurrentSnapshotIndex (1);
          },
          { note (0, 82) },
          [] (Rig& r)
          {
              // Note 82 is already bound to snapshot 0, but it is learned onto snapshot 2 instead
              // of recalling snapshot 0. The current index stays at 1.
              EXPECT_EQ (r.engine.getSnapshots()[2].midiTrigger, binding (0, 82));
              EXPECT_EQ (r.engine.getCurrentSnapshotIndex(), 1);
              EXPECT_FALSE (r.control->getSnapshotLearnIndex().has_value());
          } },
        { "a snapshot learn follows its snapshot when one before it is deleted",
          [] (Rig& r)
          {
              // The learn is armed on S3 at index 2. Deleting S1 at index 0 moves S3 to index 1,
              // and the learn index follows it from 2 to 1.
              storeSnapshots (r.engine, 5);
              r.engine.setCurrentSnapshotIndex (2);
              r.control->beginSnapshotMidiLearn();
              r.engine.setCurrentSnapshotIndex (0);
              r.engine.deleteCurrentSnapshot();
              EXPECT_EQ (r.control->getSnapshotLearnIndex(), 1);
          },
          { note (0, 83) },
          [] (Rig& r)
          {
              // The note binds S3 and nothing else, so the learn followed the snapshot and not its
              // old index.
              const auto& snapshots = r.engine.getSnapshots();
              for (const auto& snapshot : snapshots)
                  EXPECT_EQ (snapshot.midiTrigger.has_value(), snapshot.name == "S3") << snapshot.name;
          } },
        { "a learn for a deleted snapshot lets triggers through and stays armed for it",
          [] (Rig& r)
          {
              // The learn is armed on S2 and then S2 is deleted. The learn index reads empty, yet
              // the next check shows that the learn is kept for S2.
              storeSnapshots (r.engine, 3);
              r.engine.setChannelMuteMidiTrigger (0, binding (0, 84));
              r.engine.setCurrentSnapshotIndex (1);
              r.control->beginSnapshotMidiLearn();
              r.engine.deleteCurrentSnapshot();
              EXPECT_FALSE (r.control->getSnapshotLearnIndex().has_value());
          },
          { note (0, 84) },
          [] (Rig& r)
          {
              // With the learn's snapshot gone, note 84 is not consumed and reaches channel 0's
              // mute binding.
              EXPECT_TRUE (r.engine.getChannel (0)->muted);
              for (const auto& snapshot : r.engine.getSnapshots())
                  EXPECT_FALSE (snapshot.midiTrigger.has_value());

              // Undo brings the snapshot back, and the learn binds it.
              r.engine.undoSnapshotEdit();
              // Once undo restores S2 at index 1, the learn index reads 1 again.
              EXPECT_EQ (r.control->getSnapshotLearnIndex(), 1);
              // A second note is sent from inside check, through the same Rig and its drain.
              r.send ({ note (0, 85) });
              EXPECT_EQ (r.engine.getSnapshots()[1].name, juce::String ("S2"));
              EXPECT_EQ (r.engine.getSnapshots()[1].midiTrigger, binding (0, 85));
              // The mute binding is note 84, so note 85 is bound to S2 and leaves channel 0 as the
              // first note set it.
              EXPECT_TRUE (r.engine.getChannel (0)->muted);
          } },
        { "without a current snapshot there is no snapshot learn",
          [] (Rig& r)
          {
              storeSnapshots (r.engine, 2);
              // Clearing the current snapshot first means the learn has nothing to bind, so it is
              // never armed and note 86 mutes channel 0.
              r.engine.setCurrentSnapshotIndex (std::nullopt);
              r.engine.setChannelMuteMidiTrigger (0, binding (0, 86));
              r.control->beginSnapshotMidiLearn();
              EXPECT_FALSE (r.control->getSnapshotLearnIndex().has_value());
          },
          { note (0, 86) },
          [] (Rig& r) { EXPECT_TRUE (r.engine.getChannel (0)->muted); } },
        { "another MIDI channel is another binding",
          [] (Rig& r) { r.engine.setChannelMuteMidiTrigger (0, binding (0, 75)); },
          { note (1, 75) },
          [] (Rig& r) { EXPECT_FALSE (r.engine.getChannel (0)->muted); } },
    };

    // Added after the list, in its own Rig like every case. It uses the same note as the
    // multi-kind case but binds only talvorize, and presses twice: the first press opens the
    // window on channel 1, the second closes it.
    cases.push_back ({ "Talvorize pressed twice closes the window and keeps its channel",
                           [] (Rig& r) { r.engine.setChannelTalvorizeMidiTrigger (1, binding (0, 62)); },
                           { note (0, 62), note (0, 62) },
                           [] (Rig& r)
                           {
                               EXPECT_EQ (talvorizeChannel (r.engine), 1);
                               EXPECT_FALSE (r.focusWindowVisible);
                           } });

    for (const auto& c : cases)
    {
        // Adds the case's text to every failure message raised in this iteration.
        SCOPED_TRACE (c.what);
        // A fresh engine, scripted system and control centre for each case.
        Rig rig;
        c.setup (rig);
        rig.send (c.notes);
        c.check (rig);
    }
}

// Arming any learn ends whichever learn was pending, across MIDI, fader and OSC learns. The change
// messages these calls post are counted after the queue has drained.
TEST (ControlCenterMidi, LearnOperationsPostAndCancelEachOther)
{
    Rig rig;
    auto& cc = *rig.control;
    // Counts the control centre's change messages and the engine's separately, so the test can
    // tell which broadcaster a call goes through.
    ChangeCounter ccChanges (cc);
    ChangeCounter engineChanges (rig.engine);

    cc.beginBypassMidiLearn (2);
    EXPECT_EQ (cc.getBypassLearnChannel(), 2);
    cc.beginFaderLearn (1);
    EXPECT_FALSE (cc.getBypassLearnChannel().has_value()) << "a fader learn ends the MIDI learn";
    EXPECT_EQ (cc.getFaderLearnGroup(), 1);
    cc.beginTalvorizeOSCLearn (3);
    EXPECT_FALSE (cc.getFaderLearnGroup().has_value());
    cc.beginLeadModeMidiLearn();
    EXPECT_FALSE (cc.getTalvorizeOSCLearnChannel().has_value());
    EXPECT_TRUE (cc.isLearningLeadModeTrigger());
    drainMessageQueue();
    // At least one post is expected, because the four begins above may each post and JUCE can
    // merge pending change messages.
    EXPECT_GE (ccChanges.count, 1);

    // cancelAllLearns posts nothing.
    ccChanges.count = 0;
    // Ends the pending lead-mode learn. Unlike the begin calls, it posts no change message.
    cc.cancelAllLearns();
    EXPECT_FALSE (cc.isLearningLeadModeTrigger());
    drainMessageQueue();
    EXPECT_EQ (ccChanges.count, 0);

    // The strip clear posts the control centre's message; the per-kind clear the engine's.
    rig.engine.setChannelMuteMidiTrigger (1, binding (0, 1));
    rig.engine.setChannelBypassMidiTrigger (1, binding (0, 2));
    // Drains the posts from setting the two bindings, so they are not counted against the clears
    // below.
    drainMessageQueue();
    ccChanges.count = 0;
    // The strip clear goes through the control centre's broadcaster and posts exactly one message.
    cc.clearStripMidiTrigger (1, ControlCenter::mute);
    EXPECT_FALSE (rig.engine.getChannel (1)->muteMidiTrigger.has_value());
    drainMessageQueue();
    EXPECT_EQ (ccChanges.count, 1);

    engineChanges.count = 0;
    ccChanges.count = 0;
    // The bypass clear posts only on the engine's broadcaster; the control centre's count stays at
    // 0.
    cc.clearBypassMidiTrigger (1);
    EXPECT_FALSE (rig.engine.getChannel (1)->bypassMidiTrigger.has_value());
    drainMessageQueue();
    EXPECT_EQ (engineChanges.count, 1);
    EXPECT_EQ (ccChanges.count, 0);

    // Kinds by number; out of range gives nothing.
    const auto* ch = rig.engine.getChannel (1);
    // The static set and get address a strip binding by kind number. Here the female kind on
    // channel 1 gets binding (4, 40).
    ControlCenter::setStripMidiTrigger (rig.engine, 1, ControlCenter::female, binding (4, 40));
    EXPECT_EQ (ControlCenter::getStripMidiTrigger (*ch, ControlCenter::female), binding (4, 40));
    // Kind 6 and kind -1 are outside the kinds these functions answer for, so both give an empty
    // optional.
    EXPECT_FALSE (ControlCenter::getStripMidiTrigger (*ch, (ControlCenter::StripMidiTrigger) 6).has_value());
    EXPECT_FALSE (cc.getStripLearnChannel ((ControlCenter::StripMidiTrigger) -1).has_value());
}

TEST (ControlCenterMidi, TriggerInputFilterKeepsOtherInputsOut)
{
    Rig rig;
    // A second device is added after the Rig exists, so the hub sees the device list change.
    rig.midi.addDevice ("24-0", "Keyboard");
    rig.engine.setChannelMuteMidiTrigger (0, binding (0, 60));
    pumpFor (400); // the hub reopens after the list change

    // Choosing the keyboard as the trigger input leaves the pedal with no open input.
    rig.control->setMIDIDeviceIdentifier (juce::String ("24-0"));
    EXPECT_EQ (rig.control->getMIDIDeviceIdentifier(), juce::String ("24-0"));
    EXPECT_EQ (rig.midi.getOpenInputCount (pedal), 0);

    // The pedal's note is still delivered and drained through Rig::send, but it is not taken from
    // the trigger input.
    rig.send ({ note (0, 60) });
    EXPECT_FALSE (rig.engine.getChannel (0)->muted) << "the pedal is not the trigger input";

    // Rig::send always uses the pedal, so the keyboard's note is sent, awaited and drained by
    // hand.
    rig.midi.send ("24-0", note (0, 60));
    ASSERT_TRUE (rig.midi.waitUntilDelivered (5000));
    drainMessageQueue();
    EXPECT_TRUE (rig.engine.getChannel (0)->muted);

    // Both devices stay listed, not only the one chosen as the trigger input.
    const auto devices = rig.control->getMIDIInputDevices();
    ASSERT_EQ (devices.size(), 2u);
}

// Each of three rounds builds its own scripted system, engine and control centre. It proves the
// path works, then destroys the control centre in the middle of a flood.
TEST (ControlCenterLifetime, DestroyedWhileInputThreadsFloodItChangesNothingAfterwards)
{
    const juce::StringArray devices { "20-0", "24-0", "28-0", "32-0" };
    // Large enough that sending is still going on when the control centre is destroyed.
    constexpr int notesPerInput = 20000;

    for (int round = 0; round < 3; ++round)
    {
        ScriptedMidiSystem midi;
        for (auto& id : devices)
            midi.addDevice (id, "Input " + id);

        Engine engine (8);
        auto control = std::make_unique<ControlCenter> (engine, midi.createBackend());
        // Device d sends on MIDI channel d, so channel c's mute binding (c, 60) is fired only by
        // the input at index c.
        for (int c = 0; c < 4; ++c)
            engine.setChannelMuteMidiTrigger (c, binding (c, 60));

        // The path is live: one note from each input switches its channel.
        for (int d = 0; d < devices.size(); ++d)
            midi.send (devices[d], note (d, 60));
        ASSERT_TRUE (midi.waitUntilDelivered (5000));
        drainMessageQueue();
        for (int c = 0; c < 4; ++c)
            ASSERT_TRUE (engine.getChannel (c)->muted) << "channel " << c;

        // Flood, and destroy the control centre in the middle of it: input threads still
        // sending, and the calls they posted still queued for the message thread.
        midi.setDeliveryGap (std::chrono::microseconds (20));
        // Every flood note hits a mute toggle, so any posted call that ran after destruction would
        // change the channels' muted states.
        for (int d = 0; d < devices.size(); ++d)
            midi.send (devices[d], std::vector<juce::MidiMessage> ((size_t) notesPerInput, note (d, 60)));
        // The test thread sleeps instead of pumping, so none of the flood's posted calls run here;
        // they pile up in the message queue. For example, round 0 waits for 204 deliveries and
        // round 2 for 604, or for 10 seconds, whichever comes first.
        const auto end = juce::Time::getMillisecondCounterHiRes() + 10000;
        while (midi.getDeliveredCount() < 4 + 200 * (round + 1) && juce::Time::getMillisecondCounterHiRes() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        // Guarantees that destruction happens while the inputs are still sending.
        ASSERT_GT (midi.getPendingCount(), 0) << "the inputs should still be sending";
        control.reset();

        // Destruction closes every input and removes the control centre from the engine's session
        // participants.
        for (auto& id : devices)
            EXPECT_EQ (midi.getOpenInputCount (id), 0);
        EXPECT_TRUE (engine.getSessionParticipants().empty());
        const auto deliveredAtDestruction = midi.getDeliveredCount();

        // Gives the queued calls posted during the flood time to run. The channels must still be
        // muted and the delivered count unchanged, so none of those calls acted and nothing more
        // was delivered after destruction.
        pumpFor (300);
        for (int c = 0; c < 4; ++c)
            EXPECT_TRUE (engine.getChannel (c)->muted) << "channel " << c << " switched after destruction";
        EXPECT_EQ (midi.getDeliveredCount(), deliveredAtDestruction);
    }
}

TEST (ControlCenterLifetime, RecreatingLeavesExactlyOneParticipantEntry)
{
    ScriptedMidiSystem midi;
    Engine engine (4);
    for (int i = 0; i < 3; ++i)
    {
        // Each control centre is the engine's only participant while it lives, and removes itself
        // when it is destroyed at the end of the iteration.
        auto control = std::make_unique<ControlCenter> (engine, midi.createBackend());
        ASSERT_EQ (engine.getSessionParticipants().size(), 1u);
        EXPECT_EQ (engine.getSessionParticipants().front(), control.get());
    }
    EXPECT_TRUE (engine.getSessionParticipants().empty());

    // Replaced in the order the application rebuilds it: the new one after the old is gone,
    // and also a new one made while the old one still lives.
    auto first = std::make_unique<ControlCenter> (engine, midi.createBackend());
    auto second = std::make_unique<ControlCenter> (engine, midi.createBackend());
    // The second control centre is made while the first still lives. Destroying the first must
    // leave the second as the single entry.
    first.reset();
    ASSERT_EQ (engine.getSessionParticipants().size(), 1u);
    EXPECT_EQ (engine.getSessionParticipants().front(), second.get());
}

TEST (ControlCenterLifetime, ChainsTheRunningHookAndTheTapAndPutsThemBack)
{
    // The running-changed hook is chained in front of the one that was there, and the raw
    // input tap set; both are put back when the control centre goes.
    ScriptedMidiSystem midi;
    Engine engine (4);
    std::vector<bool> calls;
    // Records each value the hook receives, so the test can see whether it was called and with
    // what.
    engine.onRunningChanged = [&calls] (bool running) { calls.push_back (running); };

    // Constructing the control centre sets the engine's raw input tap and wraps the running hook.
    auto control = std::make_unique<ControlCenter> (engine, midi.createBackend());
    EXPECT_NE (engine.getRawInputTap(), nullptr);
    ASSERT_TRUE (engine.onRunningChanged);
    engine.onRunningChanged (true);
    engine.onRunningChanged (false);
    EXPECT_EQ (calls, (std::vector<bool> { true, false })) << "the previous hook runs first, with the same value";

    // Destruction clears the tap and restores a hook that still reaches the recorder: one more
    // call grows the list from 2 to 3 entries.
    control.reset();
    EXPECT_EQ (engine.getRawInputTap(), nullptr);
    ASSERT_TRUE (engine.onRunningChanged);
    engine.onRunningChanged (true);
    EXPECT_EQ (calls.size(), 3u) << "the previous hook is back";
}

TEST (ControlCenterLifetime, LatePostsFromARebuiltOrDestroyedReceiverChangeNothing)
{
    Rig rig;
    auto& cc = *rig.control;

    // Runs post on its own thread and joins it. The post is queued before the test goes on, but it
    // runs only when the message queue is pumped.
    auto postFromThread = [] (const std::function<void()>& post)
    {
        std::thread t (post);
        t.join();
    };

    // Current link: a status and a message reach the control centre.
    {
        // Callbacks from the latest makeOSCReceiverCallbacks are live. The status sets the OSC
        // state to up, and the message completes the talvorize OSC learn armed for channel 2.
        auto callbacks = cc.makeOSCReceiverCallbacks();
        cc.beginTalvorizeOSCLearn (2);
        postFromThread ([&] { callbacks.onStatus ({ OSCConnectionStatus::up, {} }); });
        postFromThread ([&] { callbacks.onMessage (osc::Message { "/talvorize/2", {} }); });
        drainMessageQueue();
        EXPECT_EQ (cc.getOSCStatus().state, OSCConnectionStatus::up);
        EXPECT_EQ (rig.engine.getChannel (2)->talvorizeOSCTrigger, juce::String ("/talvorize/2"));
    }

    // Rebuilt before the posts ran: they are dropped.
    {
        auto callbacks = cc.makeOSCReceiverCallbacks();
        cc.beginTalvorizeOSCLearn (3);
        postFromThread ([&]
        {
            callbacks.onStatus ({ OSCConnectionStatus::error, "gone" });
            callbacks.onMessage (osc::Message { "/late", {} });
        });
        // Setting the profile to the one already in use still rebuilds the link. The posts queued
        // just before it are dropped, the status reads off, and the learn for channel 3 stays
        // armed.
        cc.setOSCConsoleProfile (cc.getOSCConsoleProfile()); // the same profile still rebuilds
        drainMessageQueue();
        EXPECT_EQ (cc.getOSCStatus().state, OSCConnectionStatus::off);
        EXPECT_FALSE (rig.engine.getChannel (3)->talvorizeOSCTrigger.has_value());
        EXPECT_EQ (cc.getTalvorizeOSCLearnChannel(), 3) << "the learn is still pending";

        // And they stay stale for good.
        postFromThread ([&] { callbacks.onMessage (osc::Message { "/later", {} }); });
        drainMessageQueue();
        EXPECT_FALSE (rig.engine.getChannel (3)->talvorizeOSCTrigger.has_value());
    }

    // Destroyed with posts in flight and more coming from a thread: nothing happens.
    {
        // New callbacks after the rebuild are live, so the flood completes the learn for channel 3
        // still armed from the block above.
        auto callbacks = cc.makeOSCReceiverCallbacks();
        std::atomic<bool> stop { false };
        std::thread receiver ([&]
        {
            while (! stop.load())
            {
                callbacks.onStatus ({ OSCConnectionStatus::up, {} });
                callbacks.onMessage (osc::Message { "/flood", {} });
                std::this_thread::sleep_for (std::chrono::microseconds (50));
            }
        });
        // (The thread's first posts can take a while on a loaded machine.)
        EXPECT_TRUE (pumpUntil ([&] { return rig.engine.getChannel (3)->talvorizeOSCTrigger.has_value(); }, 10000));
        EXPECT_EQ (rig.engine.getChannel (3)->talvorizeOSCTrigger, juce::String ("/flood")) << "the live link works";

        // A new learn is armed and the control centre destroyed while the flood's posts are still
        // queued. The thread keeps posting for another 50 ms of pumping before it stops, and
        // channel 4 must get nothing.
        cc.beginTalvorizeOSCLearn (4);
        rig.control.reset(); // with the learn pending and posts queued
        pumpFor (50);
        stop.store (true);
        receiver.join();
        drainMessageQueue();
        EXPECT_FALSE (rig.engine.getChannel (4)->talvorizeOSCTrigger.has_value());
    }
}

TEST (ControlCenterLifetime, ReceiverFloodIsBoundedWhileTheMessageThreadIsBusy)
{
    Rig rig;
    auto& cc = *rig.control;
    auto callbacks = cc.makeOSCReceiverCallbacks();

    // The message thread is busy (blocked in join) while the receiver floods. Around each
    // message the receiver thread also queues an arm of the fader learn and a look at
    // whether the message took it, so that each message's fate can be seen afterwards.
    constexpr int flood = 5000;
    std::vector<int> accepted;
    // While join blocks the message thread, each message i is queued between a post that arms the
    // fader learn for group 0 and a post that checks the result. If message i reaches the control
    // centre, it consumes that arm and stores "/flood/i" as group 0's address, and the check
    // records i.
    std::thread receiver ([&]
    {
        for (int i = 0; i < flood; ++i)
        {
            juce::MessageManager::callAsync ([&cc] { cc.beginFaderLearn (0); });
            callbacks.onMessage (osc::Message { "/flood/" + std::to_string (i), {} });
            juce::MessageManager::callAsync ([&cc, &accepted, i]
            {
                if (! cc.getFaderLearnGroup().has_value()
                    && cc.getCustomGroupFaderAddress (0) == "/flood/" + juce::String (i))
                    accepted.push_back (i);
            });
        }
    });
    receiver.join();
    drainMessageQueue();

    // Only the first maxReceiverMessagesInFlight messages get queued. The rest are dropped by the
    // callbacks, so the accepted list runs from 0 to that limit minus one.
    ASSERT_EQ ((int) accepted.size(), ControlCenter::maxReceiverMessagesInFlight);
    EXPECT_EQ (accepted.front(), 0);
    EXPECT_EQ (accepted.back(), ControlCenter::maxReceiverMessagesInFlight - 1);

    // Once the queue has run, messages get through again.
    cc.beginFaderLearn (1);
    std::thread later ([&] { callbacks.onMessage (osc::Message { "/dca/2/fdr", {} }); });
    later.join();
    drainMessageQueue();
    EXPECT_EQ (cc.getCustomGroupFaderAddress (1), juce::String ("/dca/2/fdr"));
}

TEST (ControlCenterLifetime, WaitForAudioBlocks)
{
    // Stands in for the audio block counter, where one increment is one block.
    std::atomic<uint64_t> counter { 0 };

    // Blocks keep coming: returns after two of them, but never before the floor.
    {
        std::atomic<bool> stop { false };
        std::thread audio ([&]
        {
            while (! stop.load())
            {
                counter.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto before = counter.load();
        // The arguments are the counter, a running predicate, a floor of 25 ms and a time-out of
        // 1000 ms. With a block every 2 ms, at least two blocks pass and the call returns after
        // the floor, well before the time-out.
        waitForAudioBlocks (counter, [] { return true; }, 25.0, 1000.0);
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        stop.store (true);
        audio.join();
        EXPECT_GE (elapsed, 25.0);
        EXPECT_LT (elapsed, 500.0);
        EXPECT_GE (counter.load(), before + 2);
    }

    // A stalled callback: the time-out ends the wait.
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // The audio thread has been joined, so the counter never moves. The call ends at the 120
        // ms time-out, not at the floor.
        waitForAudioBlocks (counter, [] { return true; }, 25.0, 120.0);
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        EXPECT_GE (elapsed, 120.0);
        EXPECT_LT (elapsed, 1000.0);
    }

    // Audio stopped: only the floor.
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // When the running predicate gives false, the wait ends at the 25 ms floor without waiting
        // for blocks.
        waitForAudioBlocks (counter, [] { return false; }, 25.0, 1000.0);
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        EXPECT_GE (elapsed, 25.0);
        EXPECT_LT (elapsed, 500.0);
    }
}

TEST (ControlCenterSettings, ProfilesPortsAndNames)
{
    // Profiles 0 to 3 have fixed default ports and display names. The default port for profile 7
    // is the same as for profiles 2 and 3, while display names out of range, at 4 and -1, are
    // empty.
    EXPECT_EQ (ControlCenter::getDefaultOSCPort (0), 2223);
    EXPECT_EQ (ControlCenter::getDefaultOSCPort (1), 10023);
    EXPECT_EQ (ControlCenter::getDefaultOSCPort (2), 8000);
    EXPECT_EQ (ControlCenter::getDefaultOSCPort (3), 8000);
    EXPECT_EQ (ControlCenter::getDefaultOSCPort (7), 8000);
    EXPECT_EQ (ControlCenter::getConsoleProfileDisplayName (0), juce::String ("Behringer WING"));
    EXPECT_EQ (ControlCenter::getConsoleProfileDisplayName (1), juce::String ("Behringer X32 / Midas M32"));
    EXPECT_EQ (ControlCenter::getConsoleProfileDisplayName (2), juce::String ("DiGiCo (Generic OSC)"));
    EXPECT_EQ (ControlCenter::getConsoleProfileDisplayName (3), juce::String ("Custom / Other"));
    EXPECT_EQ (ControlCenter::getConsoleProfileDisplayName (4), juce::String());
    EXPECT_EQ (ControlCenter::getConsoleProfileDisplayName (-1), juce::String());

    Rig rig;
    auto& cc = *rig.control;
    // A fresh control centre starts with console fader naming on, profile 0 and mute invert off.
    EXPECT_TRUE (cc.isOSCNameConsoleFaders());
    EXPECT_EQ (cc.getOSCConsoleProfile(), 0);
    EXPECT_FALSE (cc.isOSCMuteInvertPolarity());

    struct Step
    {
        int profile;
        bool invertAfter;
    };
    // DiGiCo -> X32 turns invert on; X32 -> DiGiCo keeps it; X32 -> WING turns it off;
    // X32 -> X32 leaves a user's choice alone.
    const std::vector<Step> steps { { 2, false }, { 1, true }, { 2, true }, { 1, true }, { 0, false }, { 1, true } };
    // Each step switches the profile and checks invert afterwards. The trace follows the comment
    // above: 2 gives off, 1 turns it on, 2 keeps it, 1 keeps it, 0 turns it off, and 1 turns it on
    // again.
    for (const auto& s : steps)
    {
        cc.setOSCConsoleProfile (s.profile);
        EXPECT_EQ (cc.getOSCConsoleProfile(), s.profile);
        EXPECT_EQ (cc.isOSCMuteInvertPolarity(), s.invertAfter) << "after profile " << s.profile;
    }
    // A user's off while profile 1 is active survives setting profile 1 again, so only a change of
    // profile touches invert.
    cc.setOSCMuteInvertPolarity (false);
    cc.setOSCConsoleProfile (1);
    EXPECT_FALSE (cc.isOSCMuteInvertPolarity());

    // Group fader addresses: WING defaults, stored ones win.
    cc.setOSCConsoleProfile (0);
    // Profile 0 has default group fader addresses for groups 0 to 2 but none for group 3. Group 0
    // has no custom address stored, and profile 2 has no defaults at all.
    EXPECT_EQ (cc.getGroupFaderAddress (0), juce::String ("/dca/14/fdr"));
    EXPECT_EQ (cc.getGroupFaderAddress (2), juce::String ("/dca/16/fdr"));
    EXPECT_EQ (cc.getCustomGroupFaderAddress (0), juce::String());
    EXPECT_EQ (cc.getGroupFaderAddress (3), juce::String());
    cc.setOSCConsoleProfile (2);
    EXPECT_EQ (cc.getGroupFaderAddress (0), juce::String());
}

TEST (ControlCenterSettings, SettersStoreAndRebuildOnlyWhenChanged)
{
    Rig rig;
    auto& cc = *rig.control;

    // Brings the OSC status up through the current link, so a rebuild shows as a reset.
    // Once features are on, a real receiver reports its own states too (connecting, then up,
    // or an error if something else holds the port), possibly after this one: none of them
    // is "off", which only a rebuild gives.
    auto statusUp = [&]
    {
        // Posts up through fresh callbacks, then waits until the status is anything but off. A
        // rebuild afterwards shows as a reset to off.
        auto callbacks = cc.makeOSCReceiverCallbacks();
        callbacks.onStatus ({ OSCConnectionStatus::up, {} });
        ASSERT_TRUE (pumpUntil ([&] { return cc.getOSCStatus().state != OSCConnectionStatus::off; }, 5000));
    };
    const int port = test::freeUdpPort(); // (a fixed port may be held by a test running beside this one)
    // Only a rebuild sets the status to off, so reading off right after a setter means that setter
    // rebuilt the link.
    auto rebuilt = [&] { return cc.getOSCStatus().state == OSCConnectionStatus::off; };

    struct Setter
    {
        const char* what;
        std::function<void()> change;
        std::function<bool()> stored;
    };
    const std::vector<Setter> rebuilding {
        { "host", [&] { cc.setOSCHost ("127.0.0.1"); }, [&] { return cc.getOSCHost() == "127.0.0.1"; } },
        { "port", [&] { cc.setOSCPort (port); }, [&] { return cc.getOSCPort() == port; } },
        { "mute template", [&] { cc.setOSCMuteAddressTemplate ("/m/{ch}"); }, [&] { return cc.getOSCMuteAddressTemplate() == "/m/{ch}"; } },
        { "vocal role template", [&] { cc.setOSCVocalRoleSwitchAddressTemplate ("/v/{ch}"); }, [&] { return cc.getOSCVocalRoleSwitchAddressTemplate() == "/v/{ch}"; } },
        { "lead mode address", [&] { cc.setOSCLeadModeSwitchAddress ("/lead"); }, [&] { return cc.getOSCLeadModeSwitchAddress() == "/lead"; } },
        { "select address", [&] { cc.setOSCSelectAddress ("/sel"); }, [&] { return cc.getOSCSelectAddress() == "/sel"; } },
        { "mute follow", [&] { cc.setOSCMuteFollowEnabled (true); }, [&] { return cc.isOSCMuteFollowEnabled(); } },
        { "vocal role switch", [&] { cc.setOSCVocalRoleSwitchEnabled (true); }, [&] { return cc.isOSCVocalRoleSwitchEnabled(); } },
        { "lead mode switch", [&] { cc.setOSCLeadModeSwitchEnabled (true); }, [&] { return cc.isOSCLeadModeSwitchEnabled(); } },
        { "snapshot recall", [&] { cc.setOSCSnapshotRecallEnabled (true); }, [&] { return cc.isOSCSnapshotRecallEnabled(); } },
        { "talvorize", [&] { cc.setOSCTalvorizeEnabled (true); }, [&] { return cc.isOSCTalvorizeEnabled(); } },
        { "talvorize follows select", [&] { cc.setOSCTalvorizeFollowSelectEnabled (true); }, [&] { return cc.isOSCTalvorizeFollowSelectEnabled(); } },
        { "fader follow", [&] { cc.setOSCFaderFollowEnabled (true); }, [&] { return cc.isOSCFaderFollowEnabled(); } },
    };
    // For each setter, a new value must be stored and reset the status to off. The same value set
    // again must leave the status up.
    for (const auto& s : rebuilding)
    {
        SCOPED_TRACE (s.what);
        statusUp();
        s.change();
        EXPECT_TRUE (s.stored());
        EXPECT_TRUE (rebuilt());
        statusUp();
        s.change(); // the same value again
        EXPECT_FALSE (rebuilt());
    }

    const std::vector<Setter> notRebuilding {
        { "invert", [&] { cc.setOSCMuteInvertPolarity (true); }, [&] { return cc.isOSCMuteInvertPolarity(); } },
        { "one-based select", [&] { cc.setOSCSelectOneBased (true); }, [&] { return cc.isOSCSelectOneBased(); } },
        { "fader feedback", [&] { cc.setOSCFaderFeedbackEnabled (true); }, [&] { return cc.isOSCFaderFeedbackEnabled(); } },
        { "name faders", [&] { cc.setOSCNameConsoleFaders (false); }, [&] { return ! cc.isOSCNameConsoleFaders(); } },
        { "channel names", [&] { cc.setOSCChannelNamesEnabled (true); }, [&] { return cc.isOSCChannelNamesEnabled(); } },
        { "name template", [&] { cc.setOSCChannelNameTemplate ("/n/{ch}"); }, [&] { return cc.getOSCChannelNameTemplate() == "/n/{ch}"; } },
        { "mute groups", [&] { cc.setOSCMuteGroupsEnabled (true); }, [&] { return cc.isOSCMuteGroupsEnabled(); } },
    };
    // These settings are stored without a rebuild, so the status stays as statusUp left it.
    for (const auto& s : notRebuilding)
    {
        SCOPED_TRACE (s.what);
        statusUp();
        s.change();
        EXPECT_TRUE (s.stored());
        EXPECT_FALSE (rebuilt());
    }

    // One-based select posts even when unchanged. Counted with no link: the receiver the last
    // rebuild started reports its own states when its thread gets to them, which on a loaded
    // machine can be now, and channel names or mute groups on keep a link running. Without a
    // host nothing runs, and a late report from the old link is dropped with its generation.
    cc.setOSCHost ({});
    ChangeCounter changes (cc);
    drainMessageQueue();
    changes.count = 0;
    // One-based select is already on from the loop above, and it still posts exactly once.
    cc.setOSCSelectOneBased (true);
    drainMessageQueue();
    EXPECT_EQ (changes.count, 1);
    changes.count = 0;
    // Invert is also already on and posts nothing when set again.
    cc.setOSCMuteInvertPolarity (true);
    drainMessageQueue();
    EXPECT_EQ (changes.count, 0);

    // SQ: stored, defaults empty.
    EXPECT_EQ (cc.getSQHost(), juce::String());
    EXPECT_EQ (cc.getSQPort(), 0);
    cc.setSQHost ("127.0.0.1");
    cc.setSQPort (51325);
    cc.setSQMuteFollowEnabled (true);
    EXPECT_EQ (cc.getSQHost(), juce::String ("127.0.0.1"));
    EXPECT_EQ (cc.getSQPort(), 51325);
    EXPECT_TRUE (cc.isSQMuteFollowEnabled());
    EXPECT_EQ (cc.getSQStatus().state, OSCConnectionStatus::off);
}

TEST (ControlCenterSettings, MuteGroups)
{
    struct Case
    {
        const char* text;
        std::vector<int> numbers;
    };
    // Commas, semicolons, slashes, tabs, spaces and dashes all split numbers, and "5-3" gives 5
    // and 3 with no range between them. 0 and 1000 are dropped while 999 is kept, 7 appears once
    // despite "x7" and "07", and the result is sorted without duplicates.
    const std::vector<Case> cases {
        { "1, 2", { 1, 2 } },
        { "5-3;3/9\t1 1000 0 x7 07", { 1, 3, 5, 7, 9 } },
        { "  ", {} },
        { "999,1000", { 999 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseMuteGroup (c.text), c.numbers) << c.text;
    // Numbers are joined with a comma and a space.
    EXPECT_EQ (formatMuteGroup ({ 1, 3, 12 }), juce::String ("1, 3, 12"));

    Rig rig;
    auto& cc = *rig.control;
    ChangeCounter changes (cc);
    // Each group is normalised through parsing and formatting, so "3, 1" becomes "1, 3". The
    // single-number entry "7" is not kept.
    cc.setOSCMuteGroups ({ "3, 1", "7", "10 11 12" });
    EXPECT_EQ (cc.getOSCMuteGroups(), juce::StringArray ({ "1, 3", "10, 11, 12" }));
    drainMessageQueue();
    EXPECT_EQ (changes.count, 1);
    changes.count = 0;
    // The same groups in a different spelling normalise to the stored ones and post no change.
    cc.setOSCMuteGroups ({ "1 3", "12,11,10" });
    drainMessageQueue();
    EXPECT_EQ (changes.count, 0) << "the same groups post nothing";
}
} // namespace
} // namespace talvor
