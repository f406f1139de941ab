// The engine on a real JACK server: start and stop with their log and status texts, audio
// end to end through the server, meter notifications, stall, loss and reconnect, the latency
// test on two server periods and the separate master device. Every test starts its own
// dummy-backend server and stops it by its process id.

#include <gtest/gtest.h>

#include "platform/JackClientGate.h"
#include "platform/Log.h"
#include "engine/DriverStop.h"
#include "engine/Engine.h"
#include "engine/MessageLoop.h"
#include "engine/RawInputTap.h"
#include "engine/RealtimeState.h"
#include "support/FixtureDevices.h"
#include "support/JackClientWatch.h"
#include "support/JackServer.h"
#include "support/JackTestClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace talvor
{
namespace
{
using test::JackServer;
using test::JackTestClient;
using test::runMessageLoopUntil;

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

juce::String logText() { return logFilePath().loadFileAsString(); }

int countInLog (const juce::String& needle)
{
    const auto text = logText();
    int n = 0;
    for (int at = text.indexOf (needle); at >= 0; at = text.indexOf (at + 1, needle))
        ++n;
    return n;
}

void pump (int ms)
{
    runMessageLoopUntil ([] { return false; }, ms);
}

double dB (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1e-12)); }

/** The two places a JACK device can take beside a main device of another driver. */
struct BesideCase
{
    const char* beside;
    bool masterOutput; // else LTC capture
};
const BesideCase besideCases[] { { "a JACK master output", true }, { "a JACK LTC capture device", false } };

/** Gives the engine a main device of the tests' own driver, "Desk", and the JACK server's
    "system" as its master output or LTC capture device; returns the driver type (the engine
    owns it). */
test::PlayingFixtureType* deskBesideJack (Engine& engine, bool masterOutput)
{
    engine.setBufferSize (64);
    auto* type = new test::PlayingFixtureType();
    engine.addDeviceType (std::unique_ptr<juce::AudioIODeviceType> (type));
    DeviceSelection desk;
    desk.typeName = type->getTypeName();
    desk.inputDeviceName = "Desk";
    desk.outputDeviceName = "Desk";
    desk.numInputChannels = 2;
    desk.numOutputChannels = 2;
    desk.sampleRate = 48000.0;
    engine.setMainDevice (desk);
    if (masterOutput)
        engine.setMasterOutputDevice (jack ({}, "system", 0, 8));
    else
        engine.setLTCCaptureDevice (jack ("system", {}, 8, 0));
    return type;
}

/** Starts the engine on "Desk" beside its JACK device, lets it play, then unplugs Desk and
    waits until the engine has lost it. */
void playThenUnplug (Engine& engine, test::PlayingFixtureType& type, bool masterOutput)
{
    engine.start();
    ASSERT_TRUE (engine.isRunning()) << engine.getStatusText();
    ASSERT_NE (masterOutput ? engine.getMasterOutputDevice() : engine.getLTCCaptureDevice(), nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.getBlockCounter().load() > 200; }, 10000));

    type.unplug();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.isDeviceLost(); }, 10000)) << logText();
}

/** Counts the raw input blocks handed to it on the audio thread. */
struct CountingTap : RawInputTap
{
    void processInput (const float* const*, int numIns, int n, double rate) override
    {
        if (numIns == 8 && n > 0 && rate == 48000.0)
            ++blocks;
    }
    std::atomic<int> blocks { 0 };
};

/** Times of the meter broadcaster's messages. */
struct MeterTimes : juce::ChangeListener
{
    explicit MeterTimes (juce::ChangeBroadcaster& b) : broadcaster (b) { broadcaster.addChangeListener (this); }
    ~MeterTimes() override { broadcaster.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        if (counting)
            times.push_back (juce::Time::getMillisecondCounterHiRes());
    }

    juce::ChangeBroadcaster& broadcaster;
    bool counting = false;
    std::vector<double> times;
};
} // namespace

TEST (EngineDevicesJack, StartLogsTheRealDeviceAndWarnsOfADifferentBufferSize)
{
    logFilePath().deleteFile();
    JackServer server;
    ASSERT_TRUE (server.start());

    Engine engine (8);
    EXPECT_TRUE (engine.getDeviceTypeNames().contains ("JACK"));

    // The server's own client appears both ways in the device list.
    bool listedAsInput = false, listedAsOutput = false;
    for (auto& d : engine.getAvailableDevices())
    {
        listedAsInput |= d.typeName == "JACK" && d.inputDeviceName == "system" && d.outputDeviceName.isEmpty();
        listedAsOutput |= d.typeName == "JACK" && d.outputDeviceName == "system" && d.inputDeviceName.isEmpty();
    }
    EXPECT_TRUE (listedAsInput);
    EXPECT_TRUE (listedAsOutput);

    const auto probed = engine.probeDevice (jack ("system", "system"));
    ASSERT_TRUE (probed.has_value());
    EXPECT_EQ (probed->numInputChannels, 8);
    EXPECT_EQ (probed->numOutputChannels, 8);
    EXPECT_EQ (probed->sampleRate, 48000.0);

    engine.setMainDevice (jack ("system", "system"));
    EXPECT_EQ (engine.getSupportedBufferSizes(), std::vector<int> { 64 });
    ASSERT_EQ (engine.getBufferSize(), 512);

    int hookTrue = 0, hookFalse = 0;
    engine.onRunningChanged = [&] (bool on) { ++(on ? hookTrue : hookFalse); };

    engine.start();
    ASSERT_TRUE (engine.isRunning()) << engine.getStatusText();
    EXPECT_EQ (hookTrue, 1);
    EXPECT_EQ (countInLog ("Engine started: system  48000 Hz, buffer 64, in 8 / out 8"), 1) << logText();
    EXPECT_EQ (engine.getStatusText(),
               "This device (system) is actually running a 64-frame buffer, not the 512 frames this app requested. The "
               "JACK server (its own buffer setting: jack_bufsize, or the server's -p) and some ALSA devices decide the "
               "buffer size themselves; TALVOR adapts to the real size.");
    EXPECT_EQ (engine.getSampleRate(), 48000.0);

    // Audio flows: the block counter moves.
    const auto blocks = engine.getBlockCounter().load();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return engine.getBlockCounter().load() > blocks + 10; }, 2000));

    // The matching size restarts the engine and clears the warning.
    engine.setBufferSize (64);
    EXPECT_TRUE (engine.isRunning());
    EXPECT_TRUE (engine.getStatusText().isEmpty()) << engine.getStatusText();
    EXPECT_EQ (countInLog ("Engine started: "), 2);
    EXPECT_EQ (countInLog ("Engine stopped by the app"), 1);
    EXPECT_EQ (hookFalse, 1);
    EXPECT_EQ (hookTrue, 2);

    engine.stop();
    EXPECT_FALSE (engine.isRunning());
    EXPECT_EQ (engine.getMainDevice(), nullptr);
    EXPECT_EQ (countInLog ("Engine stopped by the app\n"), 2);
    engine.stop(); // nothing more is logged
    EXPECT_EQ (countInLog ("Engine stopped by the app"), 2);

    // The server decides the buffer size: a live change shows in the offered sizes.
    ASSERT_EQ (server.runTool ("jack_bufsize 256"), 0);
    EXPECT_EQ (engine.getSupportedBufferSizes(), std::vector<int> { 256 });
}

// A JACK server that does not answer (here: stopped) holds up no device query and no start for
// longer than JACK is given: the engine lists no JACK device, and its status and log say that
// JACK did not answer; a start on the server's device fails, saying so. Once the server answers
// again, the client whose open came back late is closed again, and the engine lists the device
// and plays through it.
TEST (EngineDevicesJack, AServerThatDoesNotAnswerHoldsNothingUpAndIsUsedOnceItAnswersAgain)
{
    logFilePath().deleteFile();
    JackServer server;
    ASSERT_TRUE (server.start());
    test::ClientWatch watch;
    ASSERT_TRUE (watch.open());
    server.pause();

    Engine engine (2); // lists the devices: the JACK scan's client open does not answer
    const auto notAnswering = platform::JackClientGate::describeNotAnswering();
    EXPECT_EQ (engine.getStatusText(), notAnswering);
    EXPECT_TRUE (engine.getDeviceNames ("JACK", false).isEmpty());
    EXPECT_EQ (countInLog ("JACK DID NOT ANSWER: opening the JACK client \"JuceJackDummy\" has waited in JACK's library for "
                           "more than 10.0 s; no JACK client can be opened until it comes back"), 1) << logText();

    engine.setBufferSize (64); // the server's
    engine.setMainDevice (jack ("system", "system", 8, 8));
    engine.start();
    EXPECT_FALSE (engine.isRunning());
    EXPECT_EQ (engine.getStatusText(), "Failed to start audio engine: Couldn't open system: " + notAnswering);

    server.resume();
    EXPECT_TRUE (runMessageLoopUntil ([] { return countInLog ("JACK answered again: opening the JACK client \"JuceJackDummy\" came back after ") == 1; },
                                      30000)) << logText();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return watch.countRegistered ("JuceJackDummy") == 1 && watch.countUnregistered ("JuceJackDummy") == 1; },
                                      10000)) << watch.describe();

    engine.rescanDevices();
    EXPECT_EQ (engine.getDeviceNames ("JACK", false), juce::StringArray ({ "system" }));
    engine.start();
    ASSERT_TRUE (engine.isRunning()) << engine.getStatusText();
    EXPECT_EQ (engine.getStatusText(), "");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return engine.getBlockCounter().load() > 100; }, 10000));
}

TEST (EngineDevicesJack, AnEngineMadeForTheStartTakesItsDeviceAnswersFromTheScannerThread)
{
    JackServer server;
    ASSERT_TRUE (server.start());

    DeviceDiscovery::Request request;
    request.uids.add ("JACK|system|system");
    Engine engine (8, request);
    engine.rescanDevices(); // takes the lists once the scanner's thread has them
    const auto& devices = engine.getAvailableDevices();
    EXPECT_TRUE (std::any_of (devices.begin(), devices.end(), [] (const DeviceSelection& d)
                              { return d.getUID() == "JACK||system"; }));
    EXPECT_EQ (engine.getDeviceNames ("JACK", true), juce::StringArray ({ "system" }));

    // Until the start is over no query asks the server: it can go, and the answers stay
    // those the scanner's thread found.
    server.stop();
    const auto restored = engine.findDeviceByUID ("JACK|system|system");
    ASSERT_TRUE (restored.has_value());
    EXPECT_EQ (restored->numInputChannels, 8);
    EXPECT_EQ (restored->numOutputChannels, 8);
    EXPECT_EQ (restored->sampleRate, 48000.0);
    const auto first = engine.findFirstDevice();
    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (first->getUID(), "JACK|system|system");

    // Afterwards the queries ask the drivers again, and the server is gone.
    engine.endStartupDevices();
    EXPECT_FALSE (engine.findDeviceByUID ("JACK|system|system").has_value());
    EXPECT_TRUE (engine.getDeviceNames ("JACK", false).isEmpty());
}

TEST (EngineDevicesJack, MixesEndToEndAndPostsMetersAtMostFifteenTimesASecond)
{
    logFilePath().deleteFile();
    JackServer server;
    ASSERT_TRUE (server.start());

    // Input 1: a steady 1 kHz tone at -23 dBFS RMS; inputs 2-8: noise at -60 dBFS RMS.
    const double toneAmplitude = 0.1;
    const double noiseAmplitude = 0.001 * std::sqrt (3.0);
    std::vector<JackTestClient::Output> outs (8);
    outs[0].sineAmplitude = toneAmplitude;
    for (size_t i = 1; i < outs.size(); ++i)
        outs[i].noiseAmplitude = noiseAmplitude;
    JackTestClient io ("talvor-io", outs, 8);
    ASSERT_TRUE (io.open());

    Engine engine (8);
    engine.setBufferSize (64);
    engine.setMainDevice (jack ("talvor-io", "talvor-io", 8, 8)); // patches channel i to input i and output i
    ASSERT_EQ (engine.getAutomixMode(), AutomixMode::band);

    MeterTimes meters (engine.meterBroadcaster);
    CountingTap tap;
    engine.setRawInputTap (&tap);
    engine.start();
    ASSERT_TRUE (engine.isRunning()) << engine.getStatusText();
    EXPECT_TRUE (engine.getStatusText().isEmpty()) << engine.getStatusText();
    EXPECT_EQ (countInLog ("Engine started: talvor-io  48000 Hz, buffer 64, in 8 / out 8"), 1) << logText();

    pump (1000);
    // The posts come from a timer on the message thread, which a busy machine runs late: they
    // are counted until 28 have come, however long that takes, and judged against the time
    // it took.
    meters.counting = true;
    const auto countingFrom = juce::Time::getMillisecondCounterHiRes();
    pump (3000);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return meters.times.size() >= 28; }, 60000)) << meters.times.size();
    meters.counting = false;
    const auto countedMs = juce::Time::getMillisecondCounterHiRes() - countingFrom;
    // The levels are judged after four seconds of audio, however long a busy machine's server
    // took to run them.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return tap.blocks.load() > 4 * 48000 / 64; }, 60000)) << tap.blocks.load();

    const auto& t = meters.times;
    EXPECT_LE (double (t.size()), countedMs * 15.0 / 1000.0 + 1.0) << countedMs;
    // The engine posts at least 66.67 ms apart; a delivery held up by a busy machine can
    // arrive a little closer to the next one, so the received spacing gets a few ms.
    double closest = 1.0e9;
    for (size_t i = 1; i < t.size(); ++i)
        closest = std::min (closest, t[i] - t[i - 1]);
    EXPECT_GE (closest, 1000.0 / 15.0 - 8.0);

    EXPECT_GT (tap.blocks.load(), 100); // the raw inputs reach the tap after each block

    const auto& snapshot = engine.getMeterSnapshot();
    ASSERT_EQ (snapshot.inputLevels.size(), 9u);
    EXPECT_GT (snapshot.inputLevels[0], 0.03f);

    // The last half second of TALVOR's outputs against the inputs.
    const size_t frames = 24000;
    ASSERT_GT (io.getNumRecorded(), frames);
    const double toneRms = toneAmplitude / std::sqrt (2.0);
    const double noiseRms = 0.001;
    const double lead = dB (io.rmsOfLast (0, frames) / toneRms);
    EXPECT_NEAR (lead, 0.0, 1.0);
    for (int ch = 1; ch < 8; ++ch)
    {
        const double quiet = dB (io.rmsOfLast (ch, frames) / noiseRms);
        EXPECT_NEAR (quiet, -26.0, 2.0) << "output " << ch + 1;
    }
    std::cout << "output 1: " << lead << " dB; output 2: " << dB (io.rmsOfLast (1, frames) / noiseRms) << " dB\n";

    engine.stop();
    engine.setRawInputTap (nullptr);
    pump (100);
    for (float level : engine.getMeterSnapshot().inputLevels)
        EXPECT_EQ (level, 0.0f);
}

TEST (EngineDevicesJack, StoppedServerIsReportedAsOneStall)
{
    logFilePath().deleteFile();
    JackServer server;
    ASSERT_TRUE (server.start());

    Engine engine (2);
    engine.setBufferSize (64);
    engine.setMainDevice (jack ("system", "system"));
    engine.start();
    ASSERT_TRUE (engine.isRunning()) << engine.getStatusText();
    pump (500);

    server.pause();
    pump (3000);
    const auto statusDuringStall = engine.getStatusText();
    const bool reportedDuringStall = engine.isStallReported();
    server.resume();
    pump (1500);

    EXPECT_TRUE (reportedDuringStall);
    EXPECT_EQ (countInLog ("AUDIO STALL: "), 1) << logText();
    EXPECT_EQ (countInLog ("AUDIO STALL: system has delivered no audio for "), 1);
    EXPECT_TRUE (statusDuringStall.startsWith ("Audio has stopped: system is still open but hasn't delivered any audio for "))
        << statusDuringStall;
    EXPECT_TRUE (statusDuringStall.endsWith (" seconds. The driver stopped on its own -- stop and start the engine, or reselect the device."));

    // The server may drop a client that missed its deadlines while stopped; then the loss
    // path takes over. Otherwise the stop names the stall.
    if (engine.isRunning() && engine.isStallReported())
    {
        engine.stop();
        EXPECT_EQ (countInLog ("Engine stopped by the app (after an audio stall)"), 1) << logText();
    }
}

TEST (EngineDevicesJack, KilledServerIsLostAndTheEngineComesBackWithTheSameRouting)
{
    logFilePath().deleteFile();
    JackServer server;
    ASSERT_TRUE (server.start());

    Engine engine (8);
    engine.setBufferSize (64);
    engine.setMainDevice (jack ("system", "system", 8, 8));
    engine.setChannelOutputMono (0, 5);
    engine.setChannelInput (1, 6);
    engine.start();
    ASSERT_TRUE (engine.isRunning()) << engine.getStatusText();
    // Another client of this process on the same server, as a player beside TALVOR.
    JackTestClient player ("player", std::vector<JackTestClient::Output> (1), 0);
    ASSERT_TRUE (player.open());
    pump (300);

    const int keptBefore = DevicesStoppedByDriver::numKept();
    const double killedAt = juce::Time::getMillisecondCounterHiRes();
    server.stop();
    ASSERT_TRUE (runMessageLoopUntil ([] { return countInLog ("DEVICE LOST: system") == 1; }, 20000)) << logText();
    const double lostAfter = juce::Time::getMillisecondCounterHiRes() - killedAt;
    EXPECT_LE (lostAfter, 15000.0);
    EXPECT_FALSE (engine.isRunning());
    EXPECT_TRUE (engine.isDeviceLost());
    EXPECT_EQ (engine.getStatusText(), "system was disconnected. Waiting for it to reconnect -- it'll resume automatically "
                                       "with the same routing and settings once it's back.");
    // A silent device still open is a stall once the stall watch's time has passed; a loss
    // the server's client library told sooner is no stall.
    if (lostAfter < Engine::stallThresholdMs)
    {
        EXPECT_EQ (countInLog ("AUDIO STALL"), 0);
    }

    // JACK's shutdown thread closed the device and was still inside it when it told the
    // engine: the device is kept, not deleted under JACK's threads...
    EXPECT_EQ (DevicesStoppedByDriver::numKept(), keptBefore + 1);

    pump (1200); // still away: the engine keeps waiting
    EXPECT_FALSE (engine.isRunning());

    // The engine's look for its device opened clients since; the player's dead client, which
    // the library freed then, is let go without touching it.
    EXPECT_TRUE (player.hasLostItsServer());
    player.close();

    ASSERT_TRUE (server.start());
    const double backAt = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (runMessageLoopUntil ([] { return countInLog ("Engine started: ") == 2; }, 20000)) << logText();
    const double startedAfter = juce::Time::getMillisecondCounterHiRes() - backAt;
    EXPECT_LE (startedAfter, 15000.0);
    EXPECT_TRUE (engine.isRunning());
    EXPECT_FALSE (engine.isDeviceLost());
    // ...until the library has let go of the dead client (the look for the device did that).
    EXPECT_EQ (DevicesStoppedByDriver::numKept(), keptBefore);
    EXPECT_TRUE (engine.getStatusText().isEmpty()) << engine.getStatusText();
    EXPECT_EQ (countInLog ("Engine started: system  48000 Hz, buffer 64, in 8 / out 8"), 2);
    EXPECT_EQ (engine.getChannel (0)->outputRouting.kind, RoutingKind::mono);
    EXPECT_EQ (engine.getChannel (0)->outputRouting.channel, 5);
    EXPECT_EQ (engine.getChannel (1)->inputChannelIndex, std::optional<int> (6));

    const auto blocks = engine.getBlockCounter().load();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return engine.getBlockCounter().load() > blocks + 10; }, 2000));

    std::cout << "server killed -> DEVICE LOST: " << lostAfter << " ms; server back -> Engine started: " << startedAfter << " ms\n";
    RecordProperty ("lostAfterMs", (int) lostAfter);
    RecordProperty ("restartedAfterMs", (int) startedAfter);
}

TEST (EngineDevicesJack, AServerKilledAgainAndAgainUnderBusyAudioNeverTakesTheProgramDown)
{
    // Each kill leaves JACK's threads of the dead client running in the device for a while
    // (the shutdown callback, the process thread); the engine must never free the device
    // under them. Small blocks and many channels keep the process thread inside it.
    //
    // Right before each kill another program changes a connection of ours while the message
    // thread is busy, so the device's port-change update is still queued when the server
    // dies, and a device scan runs meanwhile: the JACK client that scan opens makes the
    // library free what it holds for the dead client. The queued update must not reach the
    // library after that.
    logFilePath().deleteFile();
    JackServer::Options options;
    options.periodFrames = 16;
    JackServer server (options);
    ASSERT_TRUE (server.start());

    Engine engine (16);
    engine.setBufferSize (16);
    engine.setMainDevice (jack ("system", "system", 8, 8));
    engine.start();
    ASSERT_TRUE (engine.isRunning()) << engine.getStatusText();
    const int keptBefore = DevicesStoppedByDriver::numKept();

    constexpr int kills = 8;
    for (int kill = 1; kill <= kills; ++kill)
    {
        SCOPED_TRACE ("kill " + std::to_string (kill));
        const auto blocks = engine.getBlockCounter().load();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.getBlockCounter().load() > blocks + 50; }, 5000));

        // The message thread stays busy from here until the loop below runs again.
        ASSERT_TRUE (server.disconnect ("system:capture_1", "TALVOR:in_1"));
        std::this_thread::sleep_for (std::chrono::milliseconds (300)); // JACK tells our client of it
        server.stop();
        std::this_thread::sleep_for (std::chrono::milliseconds (300)); // JACK tells our client of the loss
        engine.checkDevicePresence();
        std::this_thread::sleep_for (std::chrono::milliseconds (1000)); // the scan runs meanwhile

        ASSERT_TRUE (runMessageLoopUntil ([&] { return countInLog ("DEVICE LOST: system") == kill; }, 20000)) << logText();
        EXPECT_FALSE (engine.isRunning());
        ASSERT_TRUE (server.start());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return countInLog ("Engine started: ") == kill + 1; }, 20000))
            << logText() << "status: " << engine.getStatusText();
        EXPECT_TRUE (engine.isRunning());
        // Once the library has let go of the dead client, its device is deleted.
        EXPECT_EQ (DevicesStoppedByDriver::numKept(), keptBefore);
    }
    engine.stop();
    EXPECT_EQ (countInLog ("Engine stopped by the app"), 1) << logText();
}

TEST (EngineDevicesJack, AClientThatLeavesTheServerIsLostAndFoundAgain)
{
    // The device is another JACK client: it stays open on our side when that client goes;
    // the device lists, rescanned off the message thread, show it gone and back.
    logFilePath().deleteFile();
    JackServer server;
    ASSERT_TRUE (server.start());

    auto io = std::make_unique<JackTestClient> ("talvor-io", std::vector<JackTestClient::Output> (2), 2);
    ASSERT_TRUE (io->open());

    Engine engine (2);
    engine.setBufferSize (64);
    engine.setMainDevice (jack ("talvor-io", "talvor-io", 2, 2));
    engine.start();
    ASSERT_TRUE (engine.isRunning()) << engine.getStatusText();
    pump (300);

    io.reset();
    ASSERT_TRUE (runMessageLoopUntil ([] { return countInLog ("DEVICE LOST: talvor-io") == 1; }, 6000)) << logText();
    EXPECT_TRUE (engine.isDeviceLost());
    EXPECT_FALSE (engine.isRunning());

    pump (1200); // still away
    EXPECT_FALSE (engine.isRunning());

    // Found again by the next rescans, however long a busy machine takes over them.
    io = std::make_unique<JackTestClient> ("talvor-io", std::vector<JackTestClient::Output> (2), 2);
    ASSERT_TRUE (io->open());
    ASSERT_TRUE (runMessageLoopUntil ([] { return countInLog ("Engine started: talvor-io") == 2; }, 20000))
        << logText() << "status: " << engine.getStatusText();
    EXPECT_TRUE (engine.isRunning());
    EXPECT_FALSE (engine.isDeviceLost());

    const auto blocks = engine.getBlockCounter().load();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return engine.getBlockCounter().load() > blocks + 10; }, 20000));
}

TEST (EngineDevicesJack, AJackDeviceListedAgainThatWillNotOpenIsWaitedForUntilItOpens)
{
    // The device is another JACK client. It leaves, comes back and is listed again, and
    // leaves once more before its device opens: that reconnect failed, and the engine waits
    // for the device again rather than stopping. Once the client is back for good, the
    // engine plays again by itself.
    logFilePath().deleteFile();
    JackServer server;
    ASSERT_TRUE (server.start());
    test::ClientWatch clients;
    ASSERT_TRUE (clients.open());
    const std::string scanClient = "JuceJackDummy";

    const auto makeIo = [] { return std::make_unique<JackTestClient> ("talvor-io", std::vector<JackTestClient::Output> (2), 2); };
    auto io = makeIo();
    ASSERT_TRUE (io->open());

    Engine engine (2);
    engine.setBufferSize (64);
    engine.setMainDevice (jack ("talvor-io", "talvor-io", 2, 2));
    engine.start();
    ASSERT_TRUE (engine.isRunning()) << engine.getStatusText();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.getBlockCounter().load() > 10; }, 20000)) << "no audio";

    // The scan that lists the client again must be over before the client leaves, and its
    // lists not yet delivered: no message is delivered from when that scan is seen to begin
    // until the client has left. A scan seen too late (its lists delivered, the engine
    // started) is tried again.
    bool failedToOpen = false;
    int attempts = 0;
    for (; attempts < 5 && ! failedToOpen; ++attempts)
    {
        io.reset();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.isDeviceLost(); }, 10000)) << logText();

        io = makeIo();
        ASSERT_TRUE (io->open());
        const int scansBefore = clients.countRegistered (scanClient);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return clients.countRegistered (scanClient) > scansBefore || engine.isRunning(); }, 20000)) << logText();
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;
        while (clients.countUnregistered (scanClient) < clients.countRegistered (scanClient) && juce::Time::getMillisecondCounterHiRes() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        io.reset();

        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.isRunning() || countInLog ("RECONNECT FAILED") > 0; }, 20000))
            << logText();
        failedToOpen = countInLog ("RECONNECT FAILED") > 0;
    }
    std::cout << "rounds until the client left between the scan and the open: " << attempts << "\n";
    ASSERT_TRUE (failedToOpen) << logText();
    EXPECT_EQ (countInLog ("RECONNECT FAILED: talvor-io is listed again but did not open (Failed to start audio engine: "), 1)
        << logText();
    EXPECT_TRUE (engine.isDeviceLost());
    EXPECT_FALSE (engine.isRunning());
    EXPECT_EQ (engine.getStatusText(), "talvor-io was disconnected. Waiting for it to reconnect -- it'll resume automatically with the "
                                       "same routing and settings once it's back.");

    const int startsBefore = countInLog ("Engine started: talvor-io");
    io = makeIo();
    ASSERT_TRUE (io->open());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.isRunning(); }, 20000)) << engine.getStatusText() << "\n" << logText();
    EXPECT_EQ (countInLog ("Engine started: talvor-io"), startsBefore + 1);
    EXPECT_EQ (engine.getStatusText(), juce::String());
    const auto blocks = engine.getBlockCounter().load();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return engine.getBlockCounter().load() > blocks + 10; }, 20000));
    engine.stop();
}

TEST (EngineDevicesJack, AMainDeviceOfAnotherDriverThatComesBackSilentBesideAJackDeviceIsOneStallAndStaysOpen)
{
    // The main device is of a driver of the tests' own; a second device plays through JACK.
    // The main device is unplugged while it plays and plugged in again; it opens and starts,
    // but its driver never calls back. Its blocks are what the engine counts, and a device of
    // that driver that stays silent is a stall: reported once, the device left open and the
    // engine running, whatever driver the other device has.
    for (const auto& c : besideCases)
    {
        SCOPED_TRACE (c.beside);
        logFilePath().deleteFile();
        JackServer server;
        ASSERT_TRUE (server.start());

        Engine engine (2);
        auto* type = deskBesideJack (engine, c.masterOutput);

        ASSERT_NO_FATAL_FAILURE (playThenUnplug (engine, *type, c.masterOutput));
        EXPECT_EQ (countInLog ("DEVICE LOST: Desk"), 1);

        type->plugIn (false);
        ASSERT_TRUE (runMessageLoopUntil ([] { return countInLog ("AUDIO STALL: ") > 0 || countInLog ("RECONNECT FAILED") > 0; }, 20000))
            << engine.getStatusText() << "\n" << logText();
        auto* const device = engine.getMainDevice();

        // The supervision goes on ticking for longer than two more of a reconnect's limits
        // for audio to come (2 s each), and leaves the device as it is. A meter message
        // follows a tick that went through it without closing anything, at most every 66.7 ms.
        test::ChangeCounter ticks (engine.meterBroadcaster);
        const int ticksOfFourSeconds = 60;
        runMessageLoopUntil ([&] { return ticks.count >= ticksOfFourSeconds || ! engine.isRunning(); }, 60000);

        const auto log = logText();
        EXPECT_EQ (countInLog ("RECONNECT FAILED"), 0) << log;
        EXPECT_EQ (countInLog ("AUDIO STALL: "), 1) << log;
        EXPECT_EQ (countInLog ("AUDIO STALL: Desk has delivered no audio for "), 1) << log;
        EXPECT_EQ (countInLog ("Engine started: Desk"), 2) << log;
        EXPECT_GE (ticks.count, ticksOfFourSeconds);
        EXPECT_TRUE (engine.isRunning());
        EXPECT_FALSE (engine.isDeviceLost());
        EXPECT_TRUE (engine.isStallReported());
        EXPECT_TRUE (device != nullptr && engine.getMainDevice() == device && device->isOpen()) << "the device that came back was closed";
        EXPECT_NE (c.masterOutput ? engine.getMasterOutputDevice() : engine.getLTCCaptureDevice(), nullptr);
        EXPECT_TRUE (engine.getStatusText().startsWith ("Audio has stopped: Desk is still open but hasn't delivered any audio for "))
            << engine.getStatusText();

        engine.stop();
        EXPECT_EQ (countInLog ("Engine stopped by the app (after an audio stall)"), 1) << logText();
    }
}

TEST (EngineDevicesJack, AMainDeviceOfAnotherDriverThatComesBackBusyBesideAJackDeviceFailsTheStartAndIsNotRetried)
{
    // The main device is of a driver of the tests' own; a second device plays through JACK.
    // The main device is unplugged while it plays and plugged in again, but another program
    // has it now: it is listed and will not open. That start has failed as any start of a
    // device that will not open fails: the engine stops and says why. Only a JACK device
    // that will not open on a server that came back is waited for again.
    for (const auto& c : besideCases)
    {
        SCOPED_TRACE (c.beside);
        logFilePath().deleteFile();
        JackServer server;
        ASSERT_TRUE (server.start());

        Engine engine (2);
        auto* type = deskBesideJack (engine, c.masterOutput);

        ASSERT_NO_FATAL_FAILURE (playThenUnplug (engine, *type, c.masterOutput));

        type->plugIn (true, true);
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            return engine.getStatusText().startsWith ("Failed to start audio engine: ") || countInLog ("RECONNECT FAILED") > 0;
        }, 20000)) << engine.getStatusText() << "\n" << logText();

        EXPECT_EQ (engine.getStatusText(), "Failed to start audio engine: Couldn't open Desk: Device or resource busy");
        EXPECT_FALSE (engine.isRunning());
        EXPECT_FALSE (engine.isDeviceLost());
        EXPECT_EQ (engine.getMainDevice(), nullptr);
        EXPECT_EQ (c.masterOutput ? engine.getMasterOutputDevice() : engine.getLTCCaptureDevice(), nullptr);
        EXPECT_EQ (countInLog ("RECONNECT FAILED"), 0) << logText();
        EXPECT_EQ (countInLog ("DEVICE LOST: Desk"), 1) << logText();
        EXPECT_EQ (countInLog ("Engine started: "), 1) << logText();
    }
}

TEST (EngineDevicesJack, LatencyTestMeasuresOneServerPeriodMoreAt512Frames)
{
    logFilePath().deleteFile();
    double measured[2] {};
    const int periods[2] { 64, 512 };

    for (int run = 0; run < 2; ++run)
    {
        JackServer::Options options;
        options.periodFrames = periods[run];
        JackServer server (options);
        ASSERT_TRUE (server.start());

        Engine engine (2);
        engine.setBufferSize (periods[run]);
        engine.setMainDevice (jack ("system", "system")); // no channel patched: the outputs carry only the burst

        if (run == 0)
        {
            engine.startLatencyTest (0, 0);
            EXPECT_EQ (engine.getLatencyTestStatus().state, LatencyTestStatus::failed);
            EXPECT_EQ (engine.getLatencyTestStatus().message,
                       "Start the audio engine first -- the loopback test needs live audio I/O running.");
        }

        engine.start();
        ASSERT_TRUE (engine.isRunning()) << engine.getStatusText();

        // The loop is patched before the test is armed.
        ASSERT_TRUE (server.connect ("TALVOR:out_1", "TALVOR:in_1"));
        pump (300);

        if (run == 0)
        {
            engine.startLatencyTest (-1, 0);
            EXPECT_EQ (engine.getLatencyTestStatus().message, "Pick a valid output and input channel first.");
        }

        engine.startLatencyTest (0, 0);
        ASSERT_EQ (engine.getLatencyTestStatus().state, LatencyTestStatus::running);
        engine.startLatencyTest (0, 1); // a second start leaves the running test alone
        EXPECT_EQ (engine.getLatencyTestStatus().state, LatencyTestStatus::running);

        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.getLatencyTestStatus().state != LatencyTestStatus::running; }, 30000));
        ASSERT_EQ (engine.getLatencyTestStatus().state, LatencyTestStatus::measured) << engine.getLatencyTestStatus().message;
        measured[run] = engine.getLatencyTestStatus().latencyMs;
        std::cout << "period " << periods[run] << ": round trip " << measured[run] << " ms\n";

        if (run == 0)
        {
            // Input 7 has no loop: nothing comes back within the two seconds.
            const double startedAt = juce::Time::getMillisecondCounterHiRes();
            engine.startLatencyTest (0, 6);
            ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.getLatencyTestStatus().state != LatencyTestStatus::running; }, 30000));
            EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - startedAt, 1900.0);
            EXPECT_EQ (engine.getLatencyTestStatus().state, LatencyTestStatus::failed);
            EXPECT_EQ (engine.getLatencyTestStatus().message,
                       "No signal detected back on the input channel within 2 seconds. Check the loopback cable/patch, "
                       "make sure that input isn't muted or gained all the way down, and that you picked the right "
                       "output/input channel pair, then try again.");

            // Stopping the engine during a run cancels it.
            engine.startLatencyTest (0, 0);
            ASSERT_EQ (engine.getLatencyTestStatus().state, LatencyTestStatus::running);
            engine.stop();
            EXPECT_EQ (engine.getLatencyTestStatus().state, LatencyTestStatus::idle);
        }
    }

    EXPECT_NEAR (measured[1] - measured[0], 448.0 / 48.0, 0.5);
    // One period plus the time the windowed burst takes to reach the threshold.
    EXPECT_NEAR (measured[0], (64.0 + 31.0) / 48.0, 0.5);
}

TEST (EngineDevicesJack, MasterPlaysOnASecondDeviceAndNotOnTheMainOutputs)
{
    logFilePath().deleteFile();
    JackServer server;
    ASSERT_TRUE (server.start());

    std::vector<JackTestClient::Output> outs (2);
    outs[0].sineAmplitude = 0.1;
    JackTestClient io ("talvor-io", outs, 2);
    JackTestClient monitor ("talvor-monitor", {}, 2);
    ASSERT_TRUE (io.open());
    ASSERT_TRUE (monitor.open());

    Engine engine (2);
    engine.setBufferSize (64);
    engine.setMainDevice (jack ("talvor-io", "talvor-io"));
    engine.setChannelInput (0, 0); // channel 1 hears the tone but goes to no output of its own
    engine.setMasterOutputDevice (jack ({}, "talvor-monitor", 0, 2));
    engine.setMasterOutputMono (0);

    engine.start();
    ASSERT_TRUE (engine.isRunning()) << engine.getStatusText();
    ASSERT_NE (engine.getMasterOutputDevice(), nullptr);
    ASSERT_NE (engine.getMasterOutputBridge(), nullptr);
    EXPECT_TRUE (engine.getStatusText().isEmpty()) << engine.getStatusText();

    // The master arrives on the second device: half a second of it, however long a loaded
    // machine takes to get the two clients running.
    const size_t frames = 24000;
    EXPECT_TRUE (runMessageLoopUntil ([&] { return monitor.getNumRecorded() > frames && monitor.rmsOfLast (0, frames) > 0.01; }, 20000))
        << monitor.getNumRecorded() << " frames, rms " << monitor.rmsOfLast (0, frames);
    EXPECT_LT (monitor.rmsOfLast (1, frames), 1.0e-6); // mono: its first output only

    // And nothing of it on the main outputs: judged by what the main device's client recorded
    // from now on, half a second of its own. Each client keeps its own pace: on a slow machine
    // one of them misses cycles that the other one runs.
    const size_t mainFrom = io.getNumRecorded();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return io.getNumRecorded() > mainFrom + frames; }, 20000))
        << io.getNumRecorded() - mainFrom << " frames";
    const size_t mainFrames = io.getNumRecorded() - mainFrom;
    ASSERT_GT (mainFrames, frames);
    EXPECT_GT (monitor.rmsOfLast (0, frames), 0.01); // the master still plays meanwhile
    EXPECT_LT (io.rmsOfLast (0, mainFrames), 1.0e-6);
    EXPECT_LT (io.rmsOfLast (1, mainFrames), 1.0e-6);

    engine.stop();
    EXPECT_EQ (engine.getMasterOutputDevice(), nullptr);
    EXPECT_EQ (engine.getMasterOutputBridge(), nullptr);
}

TEST (EngineDevicesJack, LoadWithFortyEightChannelsOnA64FrameServer)
{
    logFilePath().deleteFile();
    JackServer::Options options;
    options.captureChannels = 48;
    options.playbackChannels = 48;
    JackServer server (options);
    ASSERT_TRUE (server.start());

    Engine engine (48);
    engine.setBufferSize (64);
    engine.setMainDevice (jack ("system", "system", 48, 48));
    engine.start();
    ASSERT_TRUE (engine.isRunning()) << engine.getStatusText();
    EXPECT_EQ (countInLog ("Engine started: system  48000 Hz, buffer 64, in 48 / out 48"), 1);

    pump (2500);
    const float load = engine.getMeterSnapshot().load;
    std::cout << "engine load, 48 channels, 64 frames: " << load << "\n";
    RecordProperty ("loadPercent", (int) std::lround (load * 100.0f));
    EXPECT_GT (load, 0.0f);
    EXPECT_LT (load, 1.0f);
}
} // namespace talvor

namespace talvor
{
TEST (EngineDevicesJack, DeviceErrorIsALostDeviceAndIsDroppedOnceTheEngineIsGone)
{
    logFilePath().deleteFile();
    JackServer server;
    ASSERT_TRUE (server.start());

    {
        Engine engine (2);
        engine.setBufferSize (64);
        engine.setMainDevice (jack ("system", "system"));
        engine.start();
        ASSERT_TRUE (engine.isRunning()) << engine.getStatusText();

        // A device reports an error on its own thread; the engine treats it as a lost device.
        std::thread deviceThread ([state = engine.getRealtimeState()] { state->audioDeviceError ("driver crashed"); });
        deviceThread.join();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.isDeviceLost(); }, 10000));
        EXPECT_EQ (countInLog ("DEVICE LOST: system (driver crashed)"), 1) << logText();
        EXPECT_FALSE (engine.isRunning());

        // The device is still there: the reconnect brings the engine back.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.isRunning(); }, 20000));
        EXPECT_EQ (countInLog ("Engine started: "), 2);
    }

    // An error still on its way when the engine goes is dropped.
    {
        auto engine = std::make_unique<Engine> (2);
        engine->setBufferSize (64);
        engine->setMainDevice (jack ("system", "system"));
        engine->start();
        ASSERT_TRUE (engine->isRunning());
        engine->getRealtimeState()->audioDeviceError ("late");
        engine.reset();
        pump (200);
        EXPECT_EQ (countInLog ("DEVICE LOST: system (late)"), 0);
    }
}
} // namespace talvor
