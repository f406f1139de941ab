// Following MIDI Time Code through the MIDI hub's input seam (messages come from an input
// thread as real MIDI does): running state, readout text and its refresh rate, source
// changes, stale detection, and the cues pushed into the hosted tuning fixture.

#include <gtest/gtest.h>

#include "control/TimecodeRig.h"
#include "plugins/PluginCatalog.h"
#include "plugins/SlotTestSupport.h"
#include "engine/RawInputTap.h"
#include "timecode/LtcSignal.h"

#include <cmath>

namespace talvor
{
namespace
{
using namespace test;

/** Times of the change messages of one broadcaster. */
struct MessageTimes : juce::ChangeListener
{
    explicit MessageTimes (juce::ChangeBroadcaster& b) : broadcaster (b) { broadcaster.addChangeListener (this); }
    ~MessageTimes() override { broadcaster.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { times.push_back (juce::Time::getMillisecondCounterHiRes()); }

    juce::ChangeBroadcaster& broadcaster;
    std::vector<double> times;
};

void pump (int ms)
{
    runMessageLoopUntil ([] { return false; }, ms);
}
} // namespace

TEST (ControlCenterTimecode, MtcRunsTheReadoutAndOnlyTheSelectedSourceCounts)
{
    TimecodeRig rig;
    auto& cc = *rig.control;
    ChangeCounter main (cc);
    ChangeCounter timecode (cc.timecodeBroadcaster);

    EXPECT_FALSE (cc.isLTCEnabled());
    EXPECT_EQ (cc.getTimecodeSource(), TimecodeSource::audioLTC);
    EXPECT_EQ (cc.getTimecodeText(), juce::String ("--:--:--:--"));

    // Following is off: MTC changes nothing.
    rig.send ({ mtcFullFrame (1, 2, 3, 4) });
    EXPECT_FALSE (cc.isTimecodeRunning());

    cc.setTimecodeSource (TimecodeSource::midiMTC);
    cc.setLTCEnabled (true);
    drainMessageQueue();
    EXPECT_EQ (main.count, 1) << "one coalesced message for the two changes";
    cc.setLTCEnabled (true);
    cc.setTimecodeSource (TimecodeSource::midiMTC);
    drainMessageQueue();
    EXPECT_EQ (main.count, 1) << "the same values again post nothing";

    // Quarter frames, with eight pieces of another timecode cut short before them.
    auto messages = mtcQuarterFrames (9, 9, 9, 9);
    messages.resize (5);
    for (auto& m : mtcQuarterFrames (1, 2, 3, 4))
        messages.push_back (m);
    rig.send (messages);
    EXPECT_TRUE (cc.isTimecodeRunning());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return cc.getTimecodeText().startsWith ("01:02:03:"); }, 1000))
        << cc.getTimecodeText();

    // A full frame (any device id) locates; once timecode stops arriving the readout holds
    // still on the last value within 0.2 s of its refresh.
    // The readout takes the new place at its next refresh, which a busy machine's timer can
    // run late; it holds still once it has shown that place for longer than it runs on.
    rig.send ({ mtcFullFrame (10, 0, 0, 0, 3, 0x10) });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return cc.getTimecodeText().startsWith ("10:00:00:"); }, 5000))
        << cc.getTimecodeText();
    pump (300);
    EXPECT_EQ (cc.getTimecodeText(), juce::String ("10:00:00:00"));
    EXPECT_TRUE (cc.isTimecodeRunning());

    // Non-MTC messages and malformed full frames are ignored.
    const juce::uint8 shortSysEx[] = { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x61, 0x02, 0x03, 0xF7 };
    rig.send ({ juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), juce::MidiMessage (shortSysEx, 9),
                mtcFullFrame (1, 0, 0, 30, 3) });
    pump (150);
    EXPECT_EQ (cc.getTimecodeText(), juce::String ("10:00:00:00"));

    // Another source: the readout clears and MTC no longer counts.
    timecode.count = 0;
    cc.setTimecodeSource (TimecodeSource::audioLTC);
    EXPECT_FALSE (cc.isTimecodeRunning());
    EXPECT_EQ (cc.getTimecodeText(), juce::String ("--:--:--:--"));
    drainMessageQueue();
    EXPECT_GE (timecode.count, 1);
    rig.send ({ mtcFullFrame (2, 0, 0, 0) });
    pump (150);
    EXPECT_FALSE (cc.isTimecodeRunning());
    EXPECT_EQ (cc.getTimecodeText(), juce::String ("--:--:--:--"));

    // Back to MTC, then off: the readout keeps its last value, not running.
    cc.setTimecodeSource (TimecodeSource::midiMTC);
    rig.send ({ mtcFullFrame (3, 0, 0, 0) });
    pump (150);
    EXPECT_TRUE (cc.isTimecodeRunning());
    cc.setLTCEnabled (false);
    EXPECT_FALSE (cc.isTimecodeRunning());
    EXPECT_EQ (cc.getTimecodeText(), juce::String ("03:00:00:00"));
}

TEST (ControlCenterTimecode, ReadoutRefreshesAtMostFifteenTimesASecondAndRunsOnBetween)
{
    TimecodeRig rig;
    auto& cc = *rig.control;
    cc.setTimecodeSource (TimecodeSource::midiMTC);
    cc.setLTCEnabled (true);
    drainMessageQueue();

    // A full frame every 5 ms, 25 fps frames counting up, for one second.
    std::vector<juce::MidiMessage> flood;
    for (int i = 0; i < 200; ++i)
        flood.push_back (mtcFullFrame (0, 0, i / 25, i % 25));
    MessageTimes refreshes (cc.timecodeBroadcaster);
    rig.midi.setDeliveryGap (std::chrono::microseconds (5000));
    const double start = juce::Time::getMillisecondCounterHiRes();
    rig.midi.send (mtcSource, flood);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.midi.getPendingCount() == 0; }, 5000));
    drainMessageQueue();
    const double seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    // Timecodes arrived 200 times a second; the readout changed at most 15 times a second
    // (counted, not timed: a busy message thread delays single deliveries).
    const auto count = (double) refreshes.times.size();
    EXPECT_GE (count, 5.0 * seconds);
    EXPECT_LE (count, 15.0 * seconds + 2.0);

    // One frame shown, then silence: 120 ms after its refresh the readout shows it three or
    // four frames on; after 0.2 s it holds the frame itself.
    rig.midi.setDeliveryGap (std::chrono::microseconds (0));
    pump (300);
    refreshes.times.clear();
    rig.send ({ mtcFullFrame (5, 0, 0, 0) });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! refreshes.times.empty(); }, 1000));
    const double shownAt = refreshes.times.front();
    runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounterHiRes() >= shownAt + 120.0; }, 1000);
    const auto between = cc.getTimecodeText();
    const double elapsed = juce::Time::getMillisecondCounterHiRes() - shownAt;
    if (elapsed < 190.0) // a machine too busy to look in time proves nothing here
    {
        EXPECT_TRUE (between == "05:00:00:03" || between == "05:00:00:04") << between << " after " << elapsed << " ms";
    }
    pump (250);
    EXPECT_EQ (cc.getTimecodeText(), juce::String ("05:00:00:00"));
}

TEST (ControlCenterTimecode, MtcCuesReachTheHostedTuningPluginAndSilenceSwitchesCorrectionOff)
{
    TimecodeRig rig;
    auto& cc = *rig.control;
    auto& engine = rig.engine;
    engine.setChannelName (0, "Lead");
    engine.loadPlugin (describeFixture ("tuning"), 0, 0);
    ASSERT_TRUE (waitForLoads (engine));
    auto* plugin = engine.getLoadedPlugin (0, 0);
    ASSERT_NE (plugin, nullptr);

    // A song (a session brings its own targets: none) at 100 s for 200 s with cues at 0, 30 and 60 s.
    const juce::Uuid songId;
    rig.read (sessionWithSongs ({ songVar (songId, "Song", 100.0, 200.0,
                                           { cueVar (0.0, 13, "major"), cueVar (30.0, 4, "minor", 25.0, 300.0),
                                             cueVar (60.0, -1, "chromatic", 12.5, 0.0) }) }));

    // "Load All Tuning Plugins" finds it once, however often it is pressed.
    cc.addAutotuneTargetsByName ("tune");
    cc.addAutotuneTargetsByName ("tune");
    ASSERT_EQ (cc.getAutotuneTargets().size(), 1u);
    const auto& target = cc.getAutotuneTargets()[0];
    for (int k = 0; k < numTargetParameters; ++k)
        EXPECT_TRUE (target.identifier ((TargetParameter) k).has_value()) << k;
    cc.setTimecodeSource (TimecodeSource::midiMTC);
    cc.setLTCEnabled (true);
    const auto before = tuningValues (plugin);
    EXPECT_EQ (before, juce::String ("C Chromatic 20.0 ms 500.0 ms Off"));

    struct Step
    {
        int minutes, seconds;
        const char* values; // what the plugin shows afterwards
    };
    const Step steps[] = {
        { 1, 35, "C Chromatic 20.0 ms 500.0 ms Off" },   // 95 s: before the song
        { 1, 40, "C# Major 40.0 ms 120.0 ms On" },       // 100 s: the first cue (root 13)
        { 2, 10, "E Minor 25.0 ms 300.0 ms On" },        // 130 s
        { 3, 0, "B Chromatic 12.5 ms 0.0 ms On" },       // 160 s: root -1
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.values);
        rig.send ({ mtcFullFrame (0, step.minutes, step.seconds, 0) });
        EXPECT_EQ (tuningValues (plugin), juce::String (step.values));
    }

    // A value changed by hand stays while the same cue goes on: each cue goes out once.
    parameterByName (plugin, "Scale Root")->setValueNotifyingHost (0.0f);
    rig.send ({ mtcFullFrame (0, 3, 1, 0), mtcFullFrame (0, 4, 59, 24) });
    EXPECT_EQ (shownValue (plugin, "Scale Root"), juce::String ("C"));
    // 300 s is past the song's end: nothing new.
    rig.send ({ mtcFullFrame (0, 5, 0, 0) });
    EXPECT_EQ (shownValue (plugin, "Scale Root"), juce::String ("C"));

    // Silence: after 3 s without MTC the timecode is stale, correction goes off.
    const double lastSent = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! cc.isTimecodeRunning(); }, 5000));
    const double staleAfter = juce::Time::getMillisecondCounterHiRes() - lastSent;
    EXPECT_GE (staleAfter, 3000.0);
    EXPECT_LE (staleAfter, 4500.0);
    EXPECT_EQ (shownValue (plugin, "Correction On/Off"), juce::String ("Off"));

    // Back in the song: its current cue goes out again at once.
    rig.send ({ mtcFullFrame (0, 2, 20, 0) });
    EXPECT_TRUE (cc.isTimecodeRunning());
    EXPECT_EQ (tuningValues (plugin), juce::String ("E Minor 25.0 ms 300.0 ms On"));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return cc.getCurrentSong() == std::optional<juce::Uuid> (songId); }, 1000));

    // Following switched off: correction off, and the readout keeps its value.
    cc.setLTCEnabled (false);
    EXPECT_EQ (shownValue (plugin, "Correction On/Off"), juce::String ("Off"));
    EXPECT_EQ (cc.getCurrentSong(), std::optional<juce::Uuid> (songId));
}

TEST (ControlCenterTimecode, SwitchingTheLtcInputNeverJoinsTwoSignalsIntoOneFrame)
{
    // Two LTC signals side by side on two inputs, fed block by block into the engine's raw
    // input tap as the audio callback does; the input is switched in the middle of a frame of
    // both. The first part of 01:00:30:00 and the rest of 02:00:02:00 would read as 02:00:30:00.
    LtcSignalOptions a, b;
    a.startHours = 1, a.startSeconds = 28, a.numFrames = 150;
    b.startHours = 2, b.startSeconds = 0, b.numFrames = 150;
    const auto first = renderLtc (a).audio, second = renderLtc (b).audio;

    for (const size_t switchAt : { 96000 + 896, 96000 + 1088 }) // 2 s in, then into the frame
    {
        SCOPED_TRACE ((int) switchAt);
        TimecodeRig rig;
        auto& cc = *rig.control;
        auto& engine = rig.engine;
        engine.setChannelName (0, "Lead");
        engine.loadPlugin (describeFixture ("tuning"), 0, 0);
        ASSERT_TRUE (waitForLoads (engine));
        auto* plugin = engine.getLoadedPlugin (0, 0);

        rig.read (sessionWithSongs ({ songVar (juce::Uuid(), "Real", 7202.0, 60.0, { cueVar (0.0, 7, "major") }),
                                      songVar (juce::Uuid(), "Joined", 7230.0, 60.0, { cueVar (0.0, 5, "minor") }) }));
        cc.addAutotuneTarget (0, 0);

        engine.setExternallyDrivenAudio (true); // the test's thread plays the audio callback
        cc.setLTCInputChannel (0);
        cc.setLTCEnabled (true);
        auto* tap = engine.getRawInputTap();
        ASSERT_NE (tap, nullptr);

        size_t position = 0;
        const auto feed = [&] (size_t until)
        {
            while (position + 64 <= until)
            {
                const float* inputs[2] = { first.data() + position, second.data() + position };
                tap->processInput (inputs, 2, 64, 48000.0);
                position += 64;
                if (position % 9600 == 0)
                    runMessageLoopUntil ([] { return false; }, 30); // the 20 ms pull drains the ring
            }
            runMessageLoopUntil ([] { return false; }, 60);
        };

        // Every root the plugin is given.
        struct Roots : juce::AudioProcessorParameter::Listener
        {
            void parameterValueChanged (int, float v) override { given.add (parameter->getText (v, 100)); }
            void parameterGestureChanged (int, bool) override {}
            juce::AudioProcessorParameter* parameter = nullptr;
            juce::StringArray given;
        } roots;
        roots.parameter = parameterByName (plugin, "Scale Root");
        roots.parameter->addListener (&roots);

        feed (switchAt);
        EXPECT_TRUE (cc.isTimecodeRunning());
        cc.setLTCInputChannel (1);
        feed (std::min (first.size(), second.size()));
        roots.parameter->removeListener (&roots);
        EXPECT_EQ (roots.given.joinIntoString (" "), juce::String ("G")) << "only the second signal's own frames count";
        engine.setExternallyDrivenAudio (false);
    }
}
} // namespace talvor
