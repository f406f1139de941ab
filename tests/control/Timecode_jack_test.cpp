// LTC end to end on a JACK server: libltc's encoder writes the timecode, the tests' own JACK
// client plays it into TALVOR's input, and TALVOR follows it through the audio callback, the
// tap, the decoder and the cue push into a hosted tuning fixture: running, the readout, the
// values the plugin shows, and correction switched off whenever timecode stops (player
// silent, input gone, audio stopped). Then the same through a separate LTC capture device
// restored from a session.

#include <gtest/gtest.h>

#include "control/TimecodeRig.h"
#include "plugins/PluginCatalog.h"
#include "plugins/SlotTestSupport.h"
#include "session/SessionFormat.h"
#include "support/JackServer.h"
#include "support/JackTestClient.h"
#include "timecode/LtcSignal.h"

namespace talvor
{
namespace
{
using namespace test;

DeviceSelection jack (const juce::String& in, const juce::String& out, int numIns = 0, int numOuts = 0)
{
    DeviceSelection s;
    s.typeName = "JACK";
    s.inputDeviceName = in;
    s.outputDeviceName = out;
    s.numInputChannels = numIns;
    s.numOutputChannels = numOuts;
    return s;
}

/** 20 s of 25 fps LTC from 00:59:58:00, on the first of two outputs. */
std::vector<JackTestClient::Output> ltcPlayerOutputs()
{
    LtcSignalOptions options;
    options.startHours = 0;
    options.startMinutes = 59;
    options.startSeconds = 58;
    options.numFrames = 500;
    options.levelDb = -6.0;
    std::vector<JackTestClient::Output> outs (2);
    outs[0].samples = renderLtc (options).audio;
    return outs;
}

/** Seconds of a readout text at 25 fps, or -1. */
double readoutSeconds (const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens (text, ":;", "");
    if (parts.size() != 4 || ! text.containsOnly ("0123456789:;"))
        return -1.0;
    return parts[0].getIntValue() * 3600.0 + parts[1].getIntValue() * 60.0 + parts[2].getIntValue() + parts[3].getIntValue() / 25.0;
}

double now() { return juce::Time::getMillisecondCounterHiRes(); }

/** A bound for waits on what the LTC makes happen: it plays for 20 s. */
constexpr int signalMs = 20000;

/** A server with long periods: on a loaded machine a dummy server at short periods runs
    late and drops blocks, which cuts the LTC into pieces before TALVOR ever sees it. */
JackServer::Options serverOptions()
{
    JackServer::Options options;
    options.periodFrames = 1024;
    return options;
}

/** A song at 01:00:00 for a minute: D major at its start, A minor 2 s in. */
juce::var showSession()
{
    return sessionWithSongs ({ songVar (juce::Uuid(), "Opener", 3600.0, 60.0,
                                        { cueVar (0.0, 2, "major"), cueVar (2.0, 9, "minor", 25.0, 300.0) }) });
}
} // namespace

TEST (TimecodeJack, LtcFromAJackInputDrivesTheCuesAndEveryStopSwitchesCorrectionOff)
{
    JackServer server (serverOptions());
    ASSERT_TRUE (server.start());
    JackTestClient player ("ltc-player", ltcPlayerOutputs(), 0);
    ASSERT_TRUE (player.open());

    TimecodeRig rig;
    auto& cc = *rig.control;
    auto& engine = rig.engine;
    engine.setBufferSize (1024);
    engine.setMainDevice (jack ("ltc-player", "system", 2, 8));
    engine.setChannelName (0, "Lead");
    engine.loadPlugin (describeFixture ("tuning"), 0, 0);
    ASSERT_TRUE (waitForLoads (engine));
    auto* plugin = engine.getLoadedPlugin (0, 0);
    ASSERT_NE (plugin, nullptr);

    rig.read (showSession());
    cc.addAutotuneTargetsByName ("tune");
    ASSERT_EQ (cc.getAutotuneTargets().size(), 1u);
    cc.setLTCInputChannel (0);
    cc.setLTCEnabled (true); // the engine is stopped: nothing is armed yet

    engine.start();
    ASSERT_TRUE (engine.isRunning()) << engine.getStatusText();
    runMessageLoopUntil ([] { return false; }, 300);
    EXPECT_FALSE (cc.isTimecodeRunning());
    EXPECT_EQ (cc.getTimecodeText(), juce::String ("--:--:--:--"));

    // Playing: running from the source's first frames (the decoder's own tests count how few
    // it needs), well before the song at 01:00:00; the readout counting with the source. Both
    // are judged on the source's own time line (what the player has played), not on the
    // clock: a loaded machine can hold back the server or the message thread that decodes.
    const auto sourceSeconds = [&] { return 3598.0 + (double) player.getSamplesPlayed() / player.getSampleRate(); };
    player.playSamples();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return cc.isTimecodeRunning(); }, signalMs));
    // Every valid frame goes to the readout as it came: on a loaded machine a cycle the audio
    // path skipped can garble one (once seen under the thread checker: 00:59:50:08 for
    // 00:59:58:08), and the next frames put it right. So the readout is waited for until it
    // shows a time of the source's first two seconds, which it does only when running began
    // with them.
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        const auto shown = readoutSeconds (cc.getTimecodeText());
        return shown >= 3598.0 && shown < 3600.0;
    }, signalMs)) << "the readout shows " << cc.getTimecodeText() << " with the source at " << sourceSeconds() << " s";
    std::vector<std::pair<double, double>> readings; // (source seconds, readout seconds)
    for (int i = 0; i < 10; ++i)
    {
        runMessageLoopUntil ([] { return false; }, 100);
        readings.emplace_back (sourceSeconds(), readoutSeconds (cc.getTimecodeText()));
    }
    int steady = 0;
    for (size_t i = 1; i < readings.size(); ++i)
        steady += std::abs ((readings[i].second - readings[i - 1].second) - (readings[i].first - readings[i - 1].first)) < 0.1;
    // Most steps follow the source closely; a message thread held up by a busy machine can
    // take a step late and the next one early.
    EXPECT_GE (steady, 6) << "the readout runs with the source";
    EXPECT_NEAR (readings.back().second, readings.back().first, 0.3);

    // 01:00:00: the song's first cue reaches the plugin; 2 s later the second.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return tuningValues (plugin) == "D Major 40.0 ms 120.0 ms On"; }, signalMs))
        << tuningValues (plugin);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return cc.getCurrentSong().has_value(); }, signalMs));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return tuningValues (plugin) == "A Minor 25.0 ms 300.0 ms On"; }, signalMs))
        << tuningValues (plugin);

    // The input goes away (a channel the device does not have): after 3 s without samples
    // timecode counts as lost.
    cc.setLTCInputChannel (5);
    const double inputGone = now();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! cc.isTimecodeRunning(); }, signalMs));
    EXPECT_GE (now() - inputGone, 2900.0);
    EXPECT_EQ (shownValue (plugin, "Correction On/Off"), juce::String ("Off"));

    // Back: the current cue goes out again. Then the player falls silent: the readout stops, running ends 3 s after the last frame, correction goes off.
    cc.setLTCInputChannel (0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return tuningValues (plugin) == "A Minor 25.0 ms 300.0 ms On"; }, signalMs))
        << tuningValues (plugin);
    player.stopSamples();
    const double silentFrom = now();
    runMessageLoopUntil ([] { return false; }, 400);
    const auto frozen = cc.getTimecodeText();
    runMessageLoopUntil ([] { return false; }, 400);
    EXPECT_EQ (cc.getTimecodeText(), frozen);
    EXPECT_TRUE (cc.isTimecodeRunning());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! cc.isTimecodeRunning(); }, signalMs));
    EXPECT_GE (now() - silentFrom, 2900.0);
    EXPECT_EQ (shownValue (plugin, "Correction On/Off"), juce::String ("Off"));
    EXPECT_EQ (cc.getTimecodeText(), frozen);

    // Playing again, then audio stops: the same as every other stop.
    player.playSamples();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shownValue (plugin, "Correction On/Off") == "On"; }, signalMs));
    engine.stop();
    EXPECT_FALSE (cc.isTimecodeRunning());
    EXPECT_EQ (shownValue (plugin, "Correction On/Off"), juce::String ("Off"));

    // Started again, it follows again at once (nothing remembered from before the stop).
    engine.start();
    ASSERT_TRUE (engine.isRunning());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return shownValue (plugin, "Correction On/Off") == "On"; }, signalMs));

    // The control centre goes while audio and capture run.
    rig.control.reset();
    runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (engine.getRawInputTap(), nullptr);
    engine.stop();
}

TEST (TimecodeJack, SeparateCaptureDeviceFromASessionFollowsAndComesBackByteForByte)
{
    JackServer server (serverOptions());
    ASSERT_TRUE (server.start());
    JackTestClient player ("ltc-player", ltcPlayerOutputs(), 0);
    ASSERT_TRUE (player.open());

    const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("show.talvor");
    juce::String savedPart;
    {
        TimecodeRig rig;
        auto& engine = rig.engine;
        engine.setBufferSize (1024);
        engine.setMainDevice (jack ("system", "system", 8, 8));
        rig.read (showSession()); // (a session without a capture device clears it)
        engine.setLTCCaptureDevice (jack ("ltc-player", ""));
        rig.control->setLTCInputChannel (0);
        rig.control->setLTCEnabled (true);
        ASSERT_EQ (engine.saveSession (file), juce::String());
        const auto saved = file.loadFileAsString();
        EXPECT_TRUE (saved.contains ("\"ltcInputDeviceUID\": \"JACK|ltc-player|\",")) << saved;
        EXPECT_TRUE (saved.contains ("\"ltcInputDeviceName\": \"ltc-player\",")) << saved;
        savedPart = saved.upToFirstOccurrenceOf ("\"channels\"", false, false);
    }

    TimecodeRig rig;
    auto& cc = *rig.control;
    auto& engine = rig.engine;
    engine.setBufferSize (1024);
    engine.setMainDevice (jack ("system", "system", 8, 8));
    ASSERT_EQ (engine.openSession (file), juce::String());
    ASSERT_TRUE (engine.getLTCCaptureDeviceSelection().has_value());
    EXPECT_EQ (engine.getLTCCaptureDeviceSelection()->getUID(), juce::String ("JACK|ltc-player|"));
    engine.loadPlugin (describeFixture ("tuning"), 1, 3);
    ASSERT_TRUE (waitForLoads (engine));
    engine.setChannelName (1, "Vox");
    cc.addAutotuneTarget (1, 3);
    auto* plugin = engine.getLoadedPlugin (1, 3);

    engine.start();
    ASSERT_TRUE (engine.isRunning()) << engine.getStatusText();
    ASSERT_NE (engine.getLTCCaptureDevice(), nullptr);
    player.playSamples();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return cc.isTimecodeRunning(); }, signalMs));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return tuningValues (plugin) == "D Major 40.0 ms 120.0 ms On"; }, signalMs))
        << tuningValues (plugin);

    // Saved again (the target added since left aside), the control centre's part is as before.
    cc.removeAutotuneTarget (cc.getAutotuneTargets()[0].id);
    const auto again = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("again.talvor");
    ASSERT_EQ (engine.saveSession (again), juce::String());
    EXPECT_EQ (again.loadFileAsString().upToFirstOccurrenceOf ("\"channels\"", false, false), savedPart);

    // The control centre goes while the capture device's callback calls the tap.
    rig.control.reset();
    EXPECT_EQ (engine.getRawInputTap(), nullptr);
    runMessageLoopUntil ([] { return false; }, 100);
    engine.stop();
}
} // namespace talvor

