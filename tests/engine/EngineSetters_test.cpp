// Engine setters: clamps, early returns, routing rules, console numbers, one-to-one patch,
// and which of them reach the audio path (a new published set) and the views (a change message).

#include <gtest/gtest.h>

#include "MessageLoop.h"
#include "engine/Engine.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace talvor;
using talvor::test::ChangeCounter;
using talvor::test::drainMessageQueue;

namespace
{
// Quiet NaN and positive infinity feed the cases that check that non-finite input is dropped
// rather than clamped.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Returns the parameter set the audio path currently reads. Tests compare the pointer from
// getCurrentParams before and after a call: a different pointer means a new set was published, and
// the same pointer means the call reached nothing on the audio side.
const RealtimeParams& current (const Engine& engine)
{
    auto* params = engine.getCurrentParams();
    EXPECT_NE (params, nullptr);
    return *params;
}

// Builds a device description in which only the input and output counts vary. The one-to-one and
// master tests use these counts, for example 8 inputs and 10 outputs, as the upper bounds of what
// may be patched.
DeviceSelection device (int inputs, int outputs)
{
    DeviceSelection s;
    s.typeName = "JACK";
    s.inputDeviceName = "system";
    s.outputDeviceName = "system";
    s.numInputChannels = inputs;
    s.numOutputChannels = outputs;
    s.sampleRate = 48000.0;
    return s;
}

// One clamp case: act calls one or more setters on a fresh engine, and readPublished reads the
// field back, mostly from the published set, so a value that was stored but never published fails
// the check.
struct ValueCase
{
    const char* what;
    std::function<void (Engine&)> act;
    std::function<double (const Engine&)> readPublished; // the value the audio path gets
    // The value after clamping, or the earlier value when the input is ignored.
    double expected;
};

// Channel 0 trim as the audio path sees it; all the trim cases share it.
double trim0 (const Engine& e) { return current (e).automixChannels[0].trim; }
} // namespace

TEST (EngineSetters, ValuesAreClampedAndNonFiniteInputIgnored)
{
    // The limits these cases pin down are trim 0 to 2, master target -60 to 0, master volume -90
    // to 10, crowd boost at least 0 with 30 still allowed, ducker release 1 to 10000 ms, reference
    // gain 0 to 2, musical noise floor -70 to -20, gain floor -60 to -10, group gains -24 to 12
    // and delay 0 to 1000 ms. NaN cases first set a valid value, so ignoring the input can be told
    // apart from a reset to the default. Infinities leave the default in place, as trim staying at
    // 1.0 shows.
    const std::vector<ValueCase> cases {
        { "trim 3.5", [] (Engine& e) { e.setChannelTrim (0, 3.5); }, trim0, 2.0 },
        { "trim -1", [] (Engine& e) { e.setChannelTrim (0, -1.0); }, trim0, 0.0 },
        { "trim NaN", [] (Engine& e) { e.setChannelTrim (0, 0.5); e.setChannelTrim (0, notANumber); }, trim0, 0.5 },
        { "trim immediate 5", [] (Engine& e) { e.setChannelTrimImmediate (0, 5.0); }, trim0, 2.0 },
        { "trim immediate infinity", [] (Engine& e) { e.setChannelTrimImmediate (0, infinity); }, trim0, 1.0 },
        { "target -75", [] (Engine& e) { e.setMasterTargetDB (-75.0); }, [] (const Engine& e) { return current (e).masterTargetDB; }, -60.0 },
        { "target +3", [] (Engine& e) { e.setMasterTargetDB (3.0); }, [] (const Engine& e) { return current (e).masterTargetDB; }, 0.0 },
        { "volume 12", [] (Engine& e) { e.setMasterVolumeDB (12.0); }, [] (const Engine& e) { return current (e).masterVolumeDB; }, 10.0 },
        { "volume -100", [] (Engine& e) { e.setMasterVolumeDB (-100.0); }, [] (const Engine& e) { return current (e).masterVolumeDB; }, -90.0 },
        { "volume immediate 40", [] (Engine& e) { e.setMasterVolumeImmediate (40.0); }, [] (const Engine& e) { return current (e).masterVolumeDB; }, 10.0 },
        { "volume NaN", [] (Engine& e) { e.setMasterVolumeDB (notANumber); }, [] (const Engine& e) { return current (e).masterVolumeDB; }, 0.0 },
        { "boost -3", [] (Engine& e) { e.setCrowdBoostDBPerDoubling (-3.0); }, [] (const Engine& e) { return current (e).crowdBoostDBPerDoubling; }, 0.0 },
        { "boost 30", [] (Engine& e) { e.setCrowdBoostDBPerDoubling (30.0); }, [] (const Engine& e) { return current (e).crowdBoostDBPerDoubling; }, 30.0 },
        { "boost infinity", [] (Engine& e) { e.setCrowdBoostDBPerDoubling (infinity); }, [] (const Engine& e) { return current (e).crowdBoostDBPerDoubling; }, 0.0 },
        { "ducker 0", [] (Engine& e) { e.setDuckerReleaseMs (0.0); }, [] (const Engine& e) { return current (e).duckerReleaseMs; }, 1.0 },
        { "ducker 20000", [] (Engine& e) { e.setDuckerReleaseMs (20000.0); }, [] (const Engine& e) { return current (e).duckerReleaseMs; }, 10000.0 },
        { "reference gain 3", [] (Engine& e) { e.setReferenceNoiseGain (3.0); }, [] (const Engine& e) { return current (e).referenceNoiseGain; }, 2.0 },
        { "reference gain -1", [] (Engine& e) { e.setReferenceNoiseGain (-1.0); }, [] (const Engine& e) { return current (e).referenceNoiseGain; }, 0.0 },
        { "noise floor -80", [] (Engine& e) { e.setAutomixMusicalNoiseFloorDB (-80.0); }, [] (const Engine& e) { return current (e).automixMusicalNoiseFloorDB; }, -70.0 },
        { "noise floor 0", [] (Engine& e) { e.setAutomixMusicalNoiseFloorDB (0.0); }, [] (const Engine& e) { return current (e).automixMusicalNoiseFloorDB; }, -20.0 },
        { "gain floor -90", [] (Engine& e) { e.setAutomixMusicalGainFloorDB (-90.0); }, [] (const Engine& e) { return current (e).automixMusicalGainFloorDB; }, -60.0 },
        { "gain floor 0", [] (Engine& e) { e.setAutomixMusicalGainFloorDB (0.0); }, [] (const Engine& e) { return current (e).automixMusicalGainFloorDB; }, -10.0 },
        { "lead group +400", [] (Engine& e) { e.setLeadGroupGainDB (400.0); }, [] (const Engine& e) { return current (e).leadGroupGainDB; }, 12.0 },
        { "lead group -100", [] (Engine& e) { e.setLeadGroupGainDB (-100.0); }, [] (const Engine& e) { return current (e).leadGroupGainDB; }, -24.0 },
        { "lead group NaN", [] (Engine& e) { e.setLeadGroupGainDB (-6.0); e.setLeadGroupGainDB (notANumber); }, [] (const Engine& e) { return current (e).leadGroupGainDB; }, -6.0 },
        { "backing group +7000", [] (Engine& e) { e.setBackingGroupGainDB (7000.0); }, [] (const Engine& e) { return current (e).backingGroupGainDB; }, 12.0 },
        { "backing group -infinity", [] (Engine& e) { e.setBackingGroupGainDB (-infinity); }, [] (const Engine& e) { return current (e).backingGroupGainDB; }, 0.0 },
        { "delay 2000 ms", [] (Engine& e) { e.setDelayCompensation (true, 0, 2, 2000.0); }, [] (const Engine& e) { return current (e).delayCompensationMs; }, 1000.0 },
        { "delay -5 ms", [] (Engine& e) { e.setDelayCompensation (true, 0, 2, -5.0); }, [] (const Engine& e) { return current (e).delayCompensationMs; }, 0.0 },
        { "delay NaN keeps ms", [] (Engine& e) { e.setDelayCompensation (true, 0, 2, 12.0); e.setDelayCompensation (true, 0, 2, notANumber); }, [] (const Engine& e) { return current (e).delayCompensationMs; }, 12.0 },
        { "pan 3 on pair", [] (Engine& e) { e.setChannelOutputMono (0, 0); e.setChannelOutputStereo (0, true); e.setChannelOutputPan (0, 3.0); }, [] (const Engine& e) { return e.getChannel (0)->outputRouting.pan; }, 1.0 },
        { "pan NaN on pair", [] (Engine& e) { e.setChannelOutputMono (0, 0); e.setChannelOutputStereo (0, true); e.setChannelOutputPan (0, -0.5); e.setChannelOutputPan (0, notANumber); }, [] (const Engine& e) { return e.getChannel (0)->outputRouting.pan; }, -0.5 },
        { "pan on mono output ignored", [] (Engine& e) { e.setChannelOutputMono (0, 3); e.setChannelOutputPan (0, 0.5); }, [] (const Engine& e) { return e.getChannel (0)->outputRouting.pan; }, 0.0 },
    };

    // Each case builds its own 8-channel engine, so no case sees the values an earlier one left
    // behind.
    for (const auto& c : cases)
    {
        Engine engine (8);
        c.act (engine);
        // The description is streamed into the failure message so that a failure names its case.
        EXPECT_DOUBLE_EQ (c.readPublished (engine), c.expected) << c.what;
    }
}

TEST (EngineSetters, PublishAndChangeMessageFollowTheSetterRules)
{
    // publishes means getCurrentParams returns a new pointer right after the call; notifies means
    // exactly one change message arrives once the message queue is drained.
    struct Case
    {
        const char* what;
        std::function<void (Engine&)> act;
        bool publishes;
        bool notifies;
    };

    // These cases fix several rules. Out-of-range indices do nothing. Immediate setters publish
    // without a message. Trigger setters send a message without publishing, except the tap-delay
    // trigger, which does both. A buffer size that is not offered and plugin slot 5 are rejected.
    // Setting a mode to its current value does nothing, which makes band, multiple and
    // separateWindows the defaults here. Floors within 1e-9 of -45 and -40 count as unchanged.
    // Stereo-only routing calls on a mono channel, or on a master with no output, do nothing.
    const std::vector<Case> cases {
        { "name", [] (Engine& e) { e.setChannelName (1, "Vox"); }, true, true },
        { "mute", [] (Engine& e) { e.setChannelMuted (1, true); }, true, true },
        { "mute index -1", [] (Engine& e) { e.setChannelMuted (-1, true); }, false, false },
        { "mute index 8 of 8", [] (Engine& e) { e.setChannelMuted (8, true); }, false, false },
        { "trim immediate", [] (Engine& e) { e.setChannelTrimImmediate (1, 0.5); }, true, false },
        { "volume immediate", [] (Engine& e) { e.setMasterVolumeImmediate (-6.0); }, true, false },
        { "mute MIDI trigger", [] (Engine& e) { e.setChannelMuteMidiTrigger (1, MidiTrigger { 0, 60 }); }, false, true },
        { "talvorize OSC trigger", [] (Engine& e) { e.setChannelTalvorizeOSCTrigger (1, juce::String ("/talvorize/2")); }, false, true },
        { "lead-mode MIDI trigger", [] (Engine& e) { e.setLeadModeMidiTrigger (MidiTrigger { 1, 61 }); }, false, true },
        { "tap-delay MIDI trigger", [] (Engine& e) { e.setTapDelayMidiTrigger (MidiTrigger { 1, 62 }); }, true, true },
        { "buffer size 256", [] (Engine& e) { e.setBufferSize (256); }, false, true },
        { "buffer size 100 (not offered)", [] (Engine& e) { e.setBufferSize (100); }, false, false },
        { "recall-safe slot 2", [] (Engine& e) { e.setPluginSlotRecallSafe (2, true); }, false, true },
        { "recall-safe slot 5", [] (Engine& e) { e.setPluginSlotRecallSafe (5, true); }, false, false },
        { "automix mode unchanged", [] (Engine& e) { e.setAutomixMode (AutomixMode::band); }, false, false },
        { "automix mode musical", [] (Engine& e) { e.setAutomixMode (AutomixMode::musical); }, true, true },
        { "lead mode unchanged", [] (Engine& e) { e.setLeadMode (LeadMode::multiple); }, false, false },
        { "editor mode unchanged", [] (Engine& e) { e.setPluginEditorWindowMode (PluginEditorWindowMode::separateWindows); }, false, false },
        { "editor mode reuse", [] (Engine& e) { e.setPluginEditorWindowMode (PluginEditorWindowMode::reuseWindowPerPlugin); }, true, true },
        { "noise floor within 1e-9", [] (Engine& e) { e.setAutomixMusicalNoiseFloorDB (-45.0 + 1e-10); }, false, false },
        { "gain floor within 1e-9", [] (Engine& e) { e.setAutomixMusicalGainFloorDB (-40.0 - 1e-10); }, false, false },
        { "pan on mono output", [] (Engine& e) { e.setChannelOutputPan (1, 0.5); }, false, false },
        { "stereo input on mono channel", [] (Engine& e) { e.setChannelStereoInputLeft (1, 4); }, false, false },
        { "pair start on mono output", [] (Engine& e) { e.setChannelStereoOutputLeft (1, 4); }, false, false },
        { "master pair start on no master", [] (Engine& e) { e.setMasterOutputStereoLeft (4); }, false, false },
        { "one-to-one without device", [] (Engine& e) { e.resetRoutingOneToOne(); }, false, false },
        { "channel mode unchanged", [] (Engine& e) { e.setChannelMode (1, ChannelMode::mono); }, false, false },
        { "trim NaN", [] (Engine& e) { e.setChannelTrim (1, notANumber); }, false, false },
        { "clear all outputs", [] (Engine& e) { e.clearAllOutputs(); }, true, true },
    };

    for (const auto& c : cases)
    {
        Engine engine (8);
        // Drains the messages left from construction before the counter starts, so only the
        // message caused by act is counted.
        drainMessageQueue();
        ChangeCounter counter (engine);
        const auto* before = engine.getCurrentParams();

        c.act (engine);
        // This is read before draining, because publishing happens inside the setter itself, while
        // change messages are delivered only when the queue runs.
        const bool published = engine.getCurrentParams() != before;
        drainMessageQueue();

        EXPECT_EQ (published, c.publishes) << c.what;
        EXPECT_EQ (counter.count, c.notifies ? 1 : 0) << c.what;
    }
}

TEST (EngineSetters, NoiseFloorSetTwiceGivesOneMessage)
{
    Engine engine (4);
    drainMessageQueue();
    ChangeCounter counter (engine);

    // -80 is clamped to -70, which differs from the default, so one set and one message follow.
    engine.setAutomixMusicalNoiseFloorDB (-80.0);
    drainMessageQueue();
    EXPECT_EQ (counter.count, 1);
    EXPECT_DOUBLE_EQ (engine.getAutomixMusicalNoiseFloorDB(), -70.0);

    const auto* before = engine.getCurrentParams();
    // The second -80 clamps to the -70 already stored. The comparison with the old value is made
    // after clamping, so neither a new set nor a message follows.
    engine.setAutomixMusicalNoiseFloorDB (-80.0);
    drainMessageQueue();
    EXPECT_EQ (counter.count, 1);
    EXPECT_EQ (engine.getCurrentParams(), before);
}

TEST (EngineSetters, TenSettersInOnePassGiveTenSetsAndOneMessage)
{
    Engine engine (8);
    drainMessageQueue();
    ChangeCounter counter (engine);

    // Ten setters, each on its own channel or field, so each call is a real change and none
    // cancels another.
    const std::vector<std::function<void()>> setters {
        [&] { engine.setChannelTrim (0, 0.5); },
        [&] { engine.setChannelMuted (1, true); },
        [&] { engine.setChannelBypassed (2, true); },
        [&] { engine.setChannelGenderMode (3, GenderMode::female); },
        [&] { engine.setChannelVocalRole (4, VocalRole::lead); },
        [&] { engine.setMasterTargetDB (-30.0); },
        [&] { engine.setMasterVolumeDB (-6.0); },
        [&] { engine.setLeadGroupGainDB (3.0); },
        [&] { engine.setDuckerReleaseMs (250.0); },
        [&] { engine.setChannelOutputMono (5, 2); },
    };

    std::vector<const RealtimeParams*> sets;
    for (auto& set : setters)
    {
        const auto* before = engine.getCurrentParams();
        set();
        // Each setter publishes on its own; none is deferred to the end of the pass.
        EXPECT_NE (engine.getCurrentParams(), before);
        sets.push_back (engine.getCurrentParams());
    }
    EXPECT_EQ (sets.size(), 10u);
    EXPECT_EQ (counter.count, 0); // nothing delivered inside the pass

    drainMessageQueue();
    // The ten changes are merged into a single change message when the queue is drained.
    EXPECT_EQ (counter.count, 1);

    // The last set holds every change.
    const auto& p = current (engine);
    EXPECT_DOUBLE_EQ (p.automixChannels[0].trim, 0.5);
    EXPECT_TRUE (p.automixChannels[1].muted);
    EXPECT_TRUE (p.automixChannels[2].bypassed);
    EXPECT_EQ (p.automixChannels[3].genderMode, GenderMode::female);
    EXPECT_EQ (p.automixChannels[4].vocalRole, VocalRole::lead);
    EXPECT_DOUBLE_EQ (p.masterTargetDB, -30.0);
    EXPECT_DOUBLE_EQ (p.masterVolumeDB, -6.0);
    EXPECT_DOUBLE_EQ (p.leadGroupGainDB, 3.0);
    EXPECT_DOUBLE_EQ (p.duckerReleaseMs, 250.0);
    // Output routing is published per channel in routes, so channel 5's mono output 2 shows up
    // there.
    EXPECT_EQ (p.routes[5].monoOutput, 2);
}

TEST (EngineSetters, BatchPublishesOnceWhenItCloses)
{
    Engine engine (8);
    drainMessageQueue();
    ChangeCounter counter (engine);
    const auto* before = engine.getCurrentParams();

    // From here on, setters store their values but hold back publishing until endBatch.
    engine.beginBatch();
    engine.setChannelTrim (0, 0.25);
    engine.setMasterTargetDB (-10.0);
    engine.setChannelMode (2, ChannelMode::stereo); // opens and closes a batch of its own
    engine.setChannelMuted (3, true);
    EXPECT_EQ (engine.getCurrentParams(), before) << "nothing reaches the audio path inside a batch";

    engine.setChannelTrimImmediate (1, 1.5); // immediate setters publish even inside a batch
    // The immediate pointer is kept so that the check after endBatch proves a further set follows,
    // not just the immediate one.
    const auto* immediate = engine.getCurrentParams();
    EXPECT_NE (immediate, before);

    engine.endBatch();
    // endBatch publishes one more set, which holds all the batched changes.
    EXPECT_NE (engine.getCurrentParams(), immediate);

    const auto& p = current (engine);
    EXPECT_DOUBLE_EQ (p.automixChannels[0].trim, 0.25);
    // The batch's final set still holds the immediate trim on channel 1, so ending the batch does
    // not roll it back.
    EXPECT_DOUBLE_EQ (p.automixChannels[1].trim, 1.5);
    EXPECT_DOUBLE_EQ (p.masterTargetDB, -10.0);
    EXPECT_EQ (p.routes[2].channelMode, ChannelMode::stereo);
    EXPECT_TRUE (p.automixChannels[3].muted);

    drainMessageQueue();
    // One message covers the whole batch. The immediate trim adds none, because immediate setters
    // send no message.
    EXPECT_EQ (counter.count, 1);
}

TEST (EngineSetters, StereoOutputPairsAndBypass)
{
    // Four channels and no device. Output indices are not bounded by the channel count, so outputs
    // 8 and 9 are accepted below.
    Engine engine (4);

    // Mono output 5 to stereo: pair 4/5, bypassed; back to mono: output 4, still bypassed.
    engine.setChannelOutputMono (0, 5);
    // An odd output pairs with the even one below it, so 5 gives 4/5. Pan starts centred, and the
    // channel is bypassed both on the channel and in the published set.
    engine.setChannelOutputStereo (0, true);
    auto r = engine.getChannel (0)->outputRouting;
    EXPECT_EQ (r.kind, RoutingKind::stereo);
    EXPECT_EQ (r.left, 4);
    EXPECT_EQ (r.right, 5);
    EXPECT_DOUBLE_EQ (r.pan, 0.0);
    EXPECT_TRUE (engine.getChannel (0)->bypassed);
    EXPECT_TRUE (current (engine).automixChannels[0].bypassed);

    // Leaving stereo keeps the pair's left output and clears left. The bypass set on entering
    // stereo is not undone.
    engine.setChannelOutputStereo (0, false);
    r = engine.getChannel (0)->outputRouting;
    EXPECT_EQ (r.kind, RoutingKind::mono);
    EXPECT_EQ (r.channel, 4);
    EXPECT_FALSE (r.left.has_value());
    EXPECT_TRUE (engine.getChannel (0)->bypassed);

    // Mono output 7 back from a pair stays on 7 only when it was the pair's left: 7 -> 6/7 -> 6.
    engine.setChannelOutputMono (1, 7);
    // 7 becomes the pair 6/7, and leaving stereo keeps 6, so the original output 7 is not
    // restored.
    engine.setChannelOutputStereo (1, true);
    EXPECT_EQ (engine.getChannel (1)->outputRouting.left, 6);
    engine.setChannelOutputStereo (1, false);
    EXPECT_EQ (engine.getChannel (1)->outputRouting.channel, 6);

    // No output: pair 0/1.
    engine.setChannelOutputStereo (2, true);
    EXPECT_EQ (engine.getChannel (2)->outputRouting.left, 0);
    EXPECT_EQ (engine.getChannel (2)->outputRouting.right, 1);

    // Moving the pair; a start that has no right neighbour, or a negative one, means none.
    engine.setChannelOutputPan (2, 0.5);
    // An even start gives the start and the start plus one, so 8 gives 8/9.
    engine.setChannelStereoOutputLeft (2, 8);
    r = engine.getChannel (2)->outputRouting;
    EXPECT_EQ (r.left, 8);
    EXPECT_EQ (r.right, 9);
    EXPECT_DOUBLE_EQ (r.pan, 0.5);

    // INT_MAX has no right neighbour, so the pair is cleared while the kind stays stereo. The
    // published route marks both sides as -1.
    engine.setChannelStereoOutputLeft (2, std::numeric_limits<int>::max());
    r = engine.getChannel (2)->outputRouting;
    EXPECT_EQ (r.kind, RoutingKind::stereo);
    EXPECT_FALSE (r.left.has_value());
    EXPECT_FALSE (r.right.has_value());
    EXPECT_EQ (current (engine).routes[2].leftOutput, -1);
    EXPECT_EQ (current (engine).routes[2].rightOutput, -1);

    // A negative mono output turns the routing to none, published as -1, and a negative input
    // clears the input index.
    engine.setChannelOutputMono (3, -3);
    EXPECT_EQ (engine.getChannel (3)->outputRouting.kind, RoutingKind::none);
    EXPECT_EQ (current (engine).routes[3].monoOutput, -1);
    engine.setChannelInput (3, -1);
    EXPECT_FALSE (engine.getChannel (3)->inputChannelIndex.has_value());
}

TEST (EngineSetters, ChannelModeSwitchEmptiesSlotsAndPairsTheInput)
{
    Engine engine (4);
    drainMessageQueue();
    // Input 5 and mono output 3 are the values the mode switch below turns into pairs.
    engine.setChannelInput (2, 5);
    engine.setChannelOutputMono (2, 3);

    // The slot ids are recorded so the test can show that the switch replaces the slots rather
    // than keeping them.
    std::vector<juce::Uuid> slotIdsBefore;
    for (auto& slot : engine.getChannel (2)->pluginSlots)
        slotIdsBefore.push_back (slot.id);

    ChangeCounter counter (engine);
    // Switching to stereo pairs input 5 as 4/5 and mono output 3 as 2/3, since an odd index goes
    // to the even one below. It also bypasses the channel and replaces all five plugin slots with
    // new empty ones.
    engine.setChannelMode (2, ChannelMode::stereo);

    const auto* ch = engine.getChannel (2);
    EXPECT_EQ (ch->channelMode, ChannelMode::stereo);
    EXPECT_EQ (ch->stereoInputLeftChannel, 4);
    EXPECT_EQ (ch->outputRouting.kind, RoutingKind::stereo);
    EXPECT_EQ (ch->outputRouting.left, 2);
    EXPECT_TRUE (ch->bypassed);
    ASSERT_EQ (ch->pluginSlots.size(), 5u);
    for (size_t j = 0; j < 5; ++j)
    {
        EXPECT_NE (ch->pluginSlots[j].id, slotIdsBefore[j]) << "slot " << j << " is a fresh one";
        EXPECT_FALSE (ch->pluginSlots[j].reference.has_value());
    }

    const auto& route = current (engine).routes[2];
    // In stereo mode the published mono input is -1, and the route carries the pair start instead.
    EXPECT_EQ (route.inputChannel, -1);
    EXPECT_EQ (route.stereoInputLeftChannel, 4);
    // Slot processors are laid out five per channel, so channel 2 owns indices 10 to 14, and all
    // of them are empty after the switch.
    for (int j = 0; j < 5; ++j)
        EXPECT_EQ (current (engine).slotProcessors[(size_t) (10 + j)], nullptr);

    // Again stereo: nothing at all.
    const auto* before = engine.getCurrentParams();
    // Repeating the current mode publishes nothing and sends no message. The count of 1 below
    // comes from the first switch only.
    engine.setChannelMode (2, ChannelMode::stereo);
    EXPECT_EQ (engine.getCurrentParams(), before);
    drainMessageQueue();
    EXPECT_EQ (counter.count, 1);

    // Without an input the pair starts at 0; back to mono keeps the routing.
    engine.setChannelMode (0, ChannelMode::stereo);
    EXPECT_EQ (engine.getChannel (0)->stereoInputLeftChannel, 0);
    // Going back to mono changes the mode both on the channel and in the published route.
    engine.setChannelMode (0, ChannelMode::mono);
    EXPECT_EQ (engine.getChannel (0)->channelMode, ChannelMode::mono);
    EXPECT_EQ (current (engine).routes[0].channelMode, ChannelMode::mono);

    // The stereo input can be moved in stereo mode only.
    engine.setChannelStereoInputLeft (2, 6);
    EXPECT_EQ (engine.getChannel (2)->stereoInputLeftChannel, 6);
    EXPECT_EQ (current (engine).routes[2].stereoInputLeftChannel, 6);
}

TEST (EngineSetters, LeadModeDecidesWhetherLeadsCoexist)
{
    Engine engine (8);
    // In the default multiple lead mode, two leads coexist.
    engine.setChannelVocalRole (1, VocalRole::lead);
    engine.setChannelVocalRole (3, VocalRole::lead);
    EXPECT_EQ (engine.getChannel (1)->vocalRole, VocalRole::lead);
    EXPECT_EQ (engine.getChannel (3)->vocalRole, VocalRole::lead);

    engine.setLeadMode (LeadMode::single); // existing leads stay
    EXPECT_EQ (engine.getChannel (1)->vocalRole, VocalRole::lead);
    EXPECT_EQ (engine.getChannel (3)->vocalRole, VocalRole::lead);

    // In single mode a new lead demotes every other lead to backing, and the published set shows
    // this as well.
    engine.setChannelVocalRole (6, VocalRole::lead);
    EXPECT_EQ (engine.getChannel (1)->vocalRole, VocalRole::backing);
    EXPECT_EQ (engine.getChannel (3)->vocalRole, VocalRole::backing);
    EXPECT_EQ (engine.getChannel (6)->vocalRole, VocalRole::lead);
    EXPECT_EQ (current (engine).automixChannels[1].vocalRole, VocalRole::backing);

    // Toggle: Lead -> Backing, Backing or none -> Lead.
    engine.toggleChannelVocalRole (6);
    EXPECT_EQ (engine.getChannel (6)->vocalRole, VocalRole::backing);
    engine.toggleChannelVocalRole (0);
    EXPECT_EQ (engine.getChannel (0)->vocalRole, VocalRole::lead);

    // Toggling from single gives multiple, and afterwards a new lead leaves channel 0's lead in
    // place.
    engine.toggleLeadMode();
    EXPECT_EQ (engine.getLeadMode(), LeadMode::multiple);
    engine.setChannelVocalRole (2, VocalRole::lead);
    EXPECT_EQ (engine.getChannel (0)->vocalRole, VocalRole::lead);
    EXPECT_EQ (engine.getChannel (2)->vocalRole, VocalRole::lead);

    // Unknown enum values fall back to a known one.
    engine.setChannelVocalRole (5, (VocalRole) 7);
    EXPECT_EQ (engine.getChannel (5)->vocalRole, VocalRole::none);
    engine.setChannelGenderMode (5, (GenderMode) -2);
    EXPECT_EQ (engine.getChannel (5)->genderMode, GenderMode::neutral);
}

TEST (EngineSetters, ConsoleNumbersAreUniqueAmongExplicitOnes)
{
    // A channel without an explicit number gets its index plus one as its console number. So
    // channel 2 answers to 3 alongside channel 4's explicit 3: a default may clash with an
    // explicit number.
    Engine engine (8);
    engine.setChannelConsoleNumber (4, 3);
    EXPECT_EQ (engine.findChannelsByConsoleNumber (3), (std::vector<int> { 2, 4 }));

    // Giving 3 to channel 1 takes it away from channel 4, which falls back to its default 5.
    // Results are listed by ascending index.
    engine.setChannelConsoleNumber (1, 3);
    EXPECT_FALSE (engine.getChannel (4)->consoleChannelNumber.has_value());
    EXPECT_EQ (engine.getConsoleChannelNumber (4), 5);
    EXPECT_EQ (engine.getConsoleChannelNumber (1), 3);
    EXPECT_EQ (engine.findChannelsByConsoleNumber (3), (std::vector<int> { 1, 2 }));

    // Clearing channel 1's number leaves only channel 2's default 3. The default rule also answers
    // for index 20, beyond the 8 channels.
    engine.setChannelConsoleNumber (1, std::nullopt);
    EXPECT_EQ (engine.findChannelsByConsoleNumber (3), (std::vector<int> { 2 }));
    EXPECT_EQ (engine.getConsoleChannelNumber (20), 21);
    // Ids from defaultChannelId map back to their index, while a nil Uuid matches no channel and
    // gives -1.
    EXPECT_EQ (engine.findChannelIndex (defaultChannelId (6)), 6);
    EXPECT_EQ (engine.findChannelIndex (juce::Uuid()), -1);
}

TEST (EngineSetters, OneToOnePatchAgainstTheMainDevice)
{
    // Sixteen channels against a device with 8 inputs and 10 outputs, so channels 8 and up get no
    // input and channels 10 and up get no output.
    Engine engine (16);
    engine.setChannelInput (12, 3);
    engine.setChannelOutputStereo (12, true);

    engine.setMainDevice (device (8, 10)); // patches only channels that have nothing yet
    // Channel 12 was patched by hand and keeps input 3 and its stereo pair. Channel 7 gets input 7
    // and channel 9 gets output 9, the last ones the device offers.
    EXPECT_EQ (engine.getChannel (12)->inputChannelIndex, 3);
    EXPECT_EQ (engine.getChannel (12)->outputRouting.kind, RoutingKind::stereo);
    EXPECT_EQ (engine.getChannel (7)->inputChannelIndex, 7);
    EXPECT_FALSE (engine.getChannel (8)->inputChannelIndex.has_value());
    EXPECT_EQ (engine.getChannel (9)->outputRouting.channel, 9);
    EXPECT_EQ (engine.getChannel (10)->outputRouting.kind, RoutingKind::none);

    drainMessageQueue();
    ChangeCounter counter (engine);
    const auto* before = engine.getCurrentParams();
    // Unlike setMainDevice, the reset overwrites every channel. Channel 12 loses input 3 and,
    // being a mono-mode channel, also loses its stereo pair.
    engine.resetRoutingOneToOne();

    for (int i = 0; i < 16; ++i)
    {
        const auto* ch = engine.getChannel (i);
        if (i < 8)
            EXPECT_EQ (ch->inputChannelIndex, i) << i;
        else
            EXPECT_FALSE (ch->inputChannelIndex.has_value()) << i;

        if (i < 10)
        {
            EXPECT_EQ (ch->outputRouting.kind, RoutingKind::mono) << i;
            EXPECT_EQ (ch->outputRouting.channel, i) << i;
        }
        else
        {
            EXPECT_EQ (ch->outputRouting.kind, RoutingKind::none) << i;
        }
        // No channel keeps a pair after this reset, channel 12 included.
        EXPECT_FALSE (ch->outputRouting.left.has_value());
    }

    const auto& p = current (engine);
    EXPECT_NE (&p, before);
    // usedOutputs lists each patched output once, in ascending order.
    EXPECT_EQ (p.usedOutputs, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }));
    drainMessageQueue();
    EXPECT_EQ (counter.count, 1);

    // A stereo channel keeps its pair (a mono output would silence it): only its input moves.
    engine.setChannelMode (4, ChannelMode::stereo);
    engine.setChannelStereoOutputLeft (4, 6);
    const auto pair = engine.getChannel (4)->outputRouting;
    ASSERT_EQ (pair.kind, RoutingKind::stereo);
    engine.resetRoutingOneToOne();
    EXPECT_EQ (engine.getChannel (4)->outputRouting, pair);
    // Only the input is re-patched, to index 4, and channel 5 keeps its mono output 5.
    EXPECT_EQ (engine.getChannel (4)->inputChannelIndex, 4);
    EXPECT_EQ (engine.getChannel (5)->outputRouting.channel, 5);
}

TEST (EngineSetters, MasterRouting)
{
    Engine engine (8);

    // Odd master output 3 pairs as 2/3, and masterOutputs publishes both outputs.
    engine.setMasterOutputMono (3);
    engine.setMasterOutputStereo (true);
    EXPECT_EQ (engine.getMasterOutputRouting().kind, RoutingKind::stereo);
    EXPECT_EQ (engine.getMasterOutputRouting().left, 2);
    EXPECT_EQ (engine.getMasterOutputRouting().right, 3);
    EXPECT_EQ (current (engine).masterOutputs, (std::vector<int> { 2, 3 }));

    // Leaving stereo keeps the left output, 2.
    engine.setMasterOutputStereo (false);
    EXPECT_EQ (engine.getMasterOutputRouting().kind, RoutingKind::mono);
    EXPECT_EQ (engine.getMasterOutputRouting().channel, 2);
    EXPECT_EQ (current (engine).masterOutputs, (std::vector<int> { 2 }));

    engine.setMasterOutputStereoLeft (6); // mono master: nothing
    EXPECT_EQ (engine.getMasterOutputRouting().kind, RoutingKind::mono);

    // nullopt clears the master routing and empties masterOutputs.
    engine.setMasterOutputMono (std::nullopt);
    EXPECT_EQ (engine.getMasterOutputRouting().kind, RoutingKind::none);
    EXPECT_TRUE (current (engine).masterOutputs.empty());

    // Pair 8/9: reset by a device with 8 outputs, kept with 10.
    engine.setMasterOutputMono (8);
    engine.setMasterOutputStereo (true);
    engine.setMasterOutputStereoLeft (8);
    EXPECT_EQ (engine.getMasterOutputRouting().right, 9);

    // Ten outputs cover 8/9, so the check returns false and changes nothing.
    engine.setMainDevice (device (8, 10));
    EXPECT_FALSE (engine.resetMasterOutputIfUnavailable());
    EXPECT_EQ (engine.getMasterOutputRouting().kind, RoutingKind::stereo);

    // A separate master device decides over the main one.
    engine.setMasterOutputDevice (device (0, 8));
    EXPECT_EQ (engine.getMasterOutputRouting().kind, RoutingKind::none);
    EXPECT_TRUE (current (engine).masterOutputs.empty());

    // The pair is set back to 8/9, beyond the master device's outputs, so the next check has
    // something to reset.
    engine.setMasterOutputStereo (true);
    engine.setMasterOutputStereoLeft (8);
    drainMessageQueue();
    ChangeCounter counter (engine);
    // The check returns true, restores the default routing and sends exactly one message.
    EXPECT_TRUE (engine.resetMasterOutputIfUnavailable());
    EXPECT_EQ (engine.getMasterOutputRouting(), MasterOutputRouting {});
    drainMessageQueue();
    EXPECT_EQ (counter.count, 1);

    // With no snapshots stored, the default name starts at 1.
    EXPECT_EQ (engine.defaultSnapshotName(), "Snapshot 1");
}
