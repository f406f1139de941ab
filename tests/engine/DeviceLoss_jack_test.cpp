// A JACK server that dies, comes back or is busy with a plugin scan, with TALVOR playing on
// it: what another program plays into TALVOR must come back out after every restart of the
// server, a plugin scan must leave no gap in it, and a server that dies at any moment of a
// start must not take the program down. The other program is a client of the test's own
// ("listener"): a tone on its first output into TALVOR's first input, TALVOR's first output
// recorded on its first input. TALVOR plays on the server's own "system" device.

#include <gtest/gtest.h>

#include "platform/JackConnections.h"
#include "platform/Log.h"
#include "platform/Process.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include "engine/DeviceScanner.h"
#include "engine/DriverStop.h"
#include "engine/Engine.h"
#include "engine/MessageLoop.h"
#include "plugins/PluginCatalog.h"
#include "support/FixturePlugins.h"
#include "support/JackServer.h"
#include "support/JackTestClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace talvor
{
namespace
{
using test::JackServer;
using test::JackTestClient;
using test::runMessageLoopUntil;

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

/** kill -9: the server gets no chance to tell its clients. */
void killHard (JackServer& server)
{
    if (server.isRunning())
        ::kill (server.getPid(), SIGKILL);
    server.stop(); // reaps it
}

DeviceSelection system()
{
    DeviceSelection s;
    s.typeName = "JACK";
    s.inputDeviceName = s.outputDeviceName = "system";
    s.numInputChannels = s.numOutputChannels = 8;
    return s;
}

constexpr double toneAmplitude = 0.1;
constexpr size_t windowFrames = 480; // 10 ms at 48 kHz

/** The other program: plays a tone into TALVOR's first input and records TALVOR's first
    output. Made anew on every server, since a server that dies takes its clients along. */
class Listener
{
public:
    Listener (const JackServer& s, double recordSeconds) : server (s)
    {
        std::vector<JackTestClient::Output> outs (1);
        outs[0].sineAmplitude = toneAmplitude;
        client = std::make_unique<JackTestClient> ("listener", outs, 1, recordSeconds);
    }

    ~Listener() { letGo(); }

    bool open()
    {
        if (client->open())
            return true;
        failure = "the listener did not open (JACK status " + std::to_string (client->getOpenStatus()) + ")";
        return false;
    }

    /** Whether the server shows its tone going into TALVOR's first input and TALVOR's first
        output coming back into it. */
    bool isConnectedToTALVOR() const
    {
        return client->connectionsOf ("listener:in_1") == std::vector<std::string> { "TALVOR:out_1" }
            && client->connectionsOf ("listener:out_1") == std::vector<std::string> { "TALVOR:in_1" };
    }

    bool openAndConnect()
    {
        if (! open())
            return false;
        // TALVOR's connection keeper may have made one already: the listener of the round
        // before had the same name and was connected to TALVOR.
        std::string ports;
        if (server.connect ("listener:out_1", "TALVOR:in_1") && server.connect ("TALVOR:out_1", "listener:in_1"))
            return true;
        server.runTool ("jack_lsp", &ports);
        failure = "a connection failed; ports:\n" + ports;
        return false;
    }

    /** Why openAndConnect() failed. */
    std::string failure;

    /** Whether TALVOR's output carries the tone over the last 100 ms recorded. */
    bool hearsTheTone() const
    {
        return client->getNumRecorded() > 4800 && client->rmsOfLast (0, 4800) > 0.3 * toneAmplitude / std::sqrt (2.0);
    }

    /** The first frame from which the tone is heard in every 10 ms window. */
    size_t firstFrameHeard() const
    {
        const auto& r = client->getRecording (0);
        const size_t end = client->getNumRecorded();
        for (size_t at = 0; at + windowFrames <= end; at += windowFrames)
            if (windowRms (r, at) > 0.3 * toneAmplitude / std::sqrt (2.0))
                return at;
        return end;
    }

    /** The longest run of silent 10 ms windows from a frame on, in ms. */
    double longestGapMs (size_t from) const
    {
        const auto& r = client->getRecording (0);
        const size_t end = client->getNumRecorded();
        size_t run = 0, longest = 0;
        for (size_t at = from; at + windowFrames <= end; at += windowFrames)
        {
            if (windowRms (r, at) < 0.1 * toneAmplitude / std::sqrt (2.0))
                longest = std::max (longest, ++run);
            else
                run = 0;
        }
        return (double) longest * 10.0;
    }

    size_t getNumRecorded() const { return client->getNumRecorded(); }

    /** A client whose server was killed is let go once JACK has told it so. Its object stays
        until the test process ends: JACK's thread of the dead client may still be inside it
        until the library stops that thread (when this process next opens a client). */
    void letGo()
    {
        if (client == nullptr)
            return;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 5000.0;
        while (! client->hasLostItsServer() && juce::Time::getMillisecondCounterHiRes() < deadline
               && ! serverStillRuns())
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        client->close();
        if (client->hasLostItsServer())
        {
            static std::vector<std::unique_ptr<JackTestClient>> letGoOf;
            letGoOf.push_back (std::move (client));
        }
        client.reset();
    }

private:
    static double windowRms (const std::vector<float>& r, size_t at)
    {
        double sum = 0.0;
        for (size_t i = at; i < at + windowFrames; ++i)
            sum += (double) r[i] * r[i];
        return std::sqrt (sum / (double) windowFrames);
    }

    bool serverStillRuns() const { return server.isRunning(); }

    const JackServer& server;
    std::unique_ptr<JackTestClient> client;
};

/** The other program as another process, as a person's would be: jack-play plays a tone into
    TALVOR's first input, jack-record records TALVOR's first output into a file. */
class OutsideProgram
{
public:
    explicit OutsideProgram (int seconds) : recordSeconds (seconds)
    {
        folder = juce::File::createTempFile ("talvor-outside");
        folder.createDirectory();
        const auto tone = folder.getChildFile ("tone.wav");
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (tone), 48000.0, 1, 24, {}, 0));
        juce::AudioBuffer<float> block (1, 4800);
        for (int b = 0; b < (seconds + 30) * 10; ++b)
        {
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (0, i, (float) (toneAmplitude * std::sin (2.0 * M_PI * 1000.0 * (b * 4800 + i) / 48000.0)));
            writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
        }
    }

    ~OutsideProgram()
    {
        player.reset();
        recorder.reset();
        folder.deleteRecursively();
    }

    bool start()
    {
        platform::ChildProcess::Options play;
        play.arguments = { "jack-play", folder.getChildFile ("tone.wav").getFullPathName() };
        play.environment.set ("JACK_PLAY_CONNECT_TO", "TALVOR:in_%d");
        player = platform::ChildProcess::start (play);
        platform::ChildProcess::Options record;
        record.arguments = { "jack-record", "-p", "TALVOR:out_1", "-n", "1", "-t", juce::String (recordSeconds),
                             folder.getChildFile ("heard.wav").getFullPathName() };
        recorder = platform::ChildProcess::start (record);
        return player != nullptr && recorder != nullptr;
    }

    /** Waits for the recording to end and reads it. */
    std::vector<float> heard()
    {
        std::vector<float> samples;
        if (recorder == nullptr || ! recorder->waitForExit ((recordSeconds + 60) * 1000))
            return samples;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (folder.getChildFile ("heard.wav")), true));
        if (reader == nullptr)
            return samples;
        juce::AudioBuffer<float> all (1, (int) reader->lengthInSamples);
        reader->read (&all, 0, (int) reader->lengthInSamples, 0, true, false);
        samples.assign (all.getReadPointer (0), all.getReadPointer (0) + all.getNumSamples());
        return samples;
    }

private:
    int recordSeconds;
    juce::File folder;
    std::unique_ptr<platform::ChildProcess> player, recorder;
};

/** The first 10 ms window from which the tone is heard, and the longest run of silent
    windows after it (ms); the run still going at the end counts too. */
std::pair<size_t, double> toneAndLongestGap (const std::vector<float>& r)
{
    const auto rms = [&r] (size_t at)
    {
        double sum = 0.0;
        for (size_t i = at; i < at + windowFrames; ++i)
            sum += (double) r[i] * r[i];
        return std::sqrt (sum / (double) windowFrames);
    };
    const double heard = 0.3 * toneAmplitude / std::sqrt (2.0), silent = 0.1 * toneAmplitude / std::sqrt (2.0);
    size_t first = r.size();
    for (size_t at = 0; at + windowFrames <= r.size(); at += windowFrames)
        if (rms (at) > heard)
        {
            first = at;
            break;
        }
    size_t run = 0, longest = 0;
    for (size_t at = first; at + windowFrames <= r.size(); at += windowFrames)
    {
        if (rms (at) < silent)
            longest = std::max (longest, ++run);
        else
            run = 0;
    }
    return { first, (double) longest * 10.0 };
}

/** With the server up again: an engine that lost its device comes back by itself, one whose
    start failed (and said so) is started by a person; then the other program hears it. */
void expectPlaysAgain (JackServer& server, Engine& engine)
{
    if (! engine.isRunning() && ! engine.isDeviceLost())
    {
        EXPECT_TRUE (engine.getStatusText().startsWith ("Failed to start audio engine: ")) << engine.getStatusText();
        engine.start();
    }
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.isRunning() && ! engine.isDeviceLost(); }, 30000))
        << engine.getStatusText() << "\n" << logText();
    Listener listener (server, 30.0);
    ASSERT_TRUE (listener.openAndConnect()) << listener.failure << "\n" << engine.getStatusText() << "\n" << logText();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return listener.hearsTheTone(); }, 15000))
        << "blocks " << engine.getBlockCounter().load() << "\n" << logText();
}

#if defined(__SANITIZE_THREAD__)
 #define TALVOR_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define TALVOR_TEST_UNDER_TSAN 1
 #endif
#endif
#ifdef TALVOR_TEST_UNDER_TSAN
extern "C" void AnnotateIgnoreReadsBegin (const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd (const char* file, int line);
#endif

/** Whether the framework's JACK device says it is open. JACK's shutdown thread clears that
    flag without a lock; the test reads it only to wait for that thread, so the thread
    sanitizer is told to leave this one read alone. */
bool saysItIsOpen (juce::AudioIODevice& device)
{
#ifdef TALVOR_TEST_UNDER_TSAN
    AnnotateIgnoreReadsBegin (__FILE__, __LINE__);
#endif
    const bool open = device.isOpen();
#ifdef TALVOR_TEST_UNDER_TSAN
    AnnotateIgnoreReadsEnd (__FILE__, __LINE__);
#endif
    return open;
}

/** An engine of 8 channels on "system", channel i from input i to output i. */
std::unique_ptr<Engine> startedEngine()
{
    auto engine = std::make_unique<Engine> (8);
    engine->setBufferSize (64);
    engine->setMainDevice (system());
    engine->start();
    return engine;
}
} // namespace

//==============================================================================
TEST (DeviceLossJack, EveryRestartOfAKilledServerEndsWithTheOtherProgramHearingTALVORAgain)
{
    // The server is killed and started again half a second later, over and over; after each
    // restart TALVOR must come back by itself and play again: a device that opened on the new
    // server but never delivers a block is a reconnect that failed.
    logFilePath().deleteFile();
    JackServer server;
    ASSERT_TRUE (server.start());
    auto engine = startedEngine();
    ASSERT_TRUE (engine->isRunning()) << engine->getStatusText();

    constexpr int kills = 12;
    std::vector<double> backAfterMs;
    for (int kill = 0; kill <= kills; ++kill)
    {
        SCOPED_TRACE ("after kill " + std::to_string (kill));
        const double serverUpAt = juce::Time::getMillisecondCounterHiRes();
        if (kill > 0)
        {
            ASSERT_TRUE (runMessageLoopUntil ([&] { return countInLog ("Engine started: ") >= kill + 1 && engine->isRunning(); }, 30000))
                << logText();
        }

        // Audio flows: the other program, made on this server, hears TALVOR play its tone.
        Listener listener (server, 30.0);
        ASSERT_TRUE (listener.openAndConnect());
        const bool heard = runMessageLoopUntil ([&] { return listener.hearsTheTone(); }, 15000);
        EXPECT_TRUE (heard) << "blocks " << engine->getBlockCounter().load() << ", stall reported "
                            << engine->isStallReported() << "\n" << logText();
        if (! heard)
            break;
        backAfterMs.push_back (juce::Time::getMillisecondCounterHiRes() - serverUpAt);

        if (kill == kills)
            break;

        killHard (server);
        listener.letGo();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return countInLog ("DEVICE LOST: system") == kill + 1; }, 20000)) << logText();
        pump (500);
        ASSERT_TRUE (server.start());
    }

    EXPECT_EQ (countInLog ("AUDIO STALL"), 0) << logText();
    double longest = 0.0;
    for (double ms : backAfterMs)
        longest = std::max (longest, ms);
    std::cout << "restarts " << backAfterMs.size() - 1 << ", longest from server up to tone heard: " << longest << " ms\n";
    engine->stop();
}

//==============================================================================
TEST (DeviceLossJack, APluginScanWithAudioRunningLeavesNoGapInWhatTheOtherProgramHears)
{
    // Each plugin file is scanned by a child copy of the program while TALVOR plays on the
    // server and its JACK clients (the device's, the connection keeper's) are open.
    logFilePath().deleteFile();
    JackServer server;
    ASSERT_TRUE (server.start());

    const auto folder = juce::File::createTempFile ("talvor-scan-plugins");
    ASSERT_TRUE (folder.createDirectory());
    int installed = 0;
    for (const auto& name : test::fixturePluginNames())
    {
        // The ones that crash or hang the scan child take part too: those are ends of a child as well.
        if (name == "hangscan" || name == "hangloaded")
            continue;
        if (test::installFixturePlugin (name, folder).exists())
            ++installed;
    }
    ASSERT_GE (installed, 10);

    auto engine = startedEngine();
    ASSERT_TRUE (engine->isRunning()) << engine->getStatusText();

    Listener listener (server, 180.0);
    ASSERT_TRUE (listener.openAndConnect());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return listener.hearsTheTone(); }, 15000)) << logText();

    PluginCatalog::Options options;
    options.scanChild.executable = test::scanChildExecutable();
    options.scanChild.timeoutMs = test::hangingScanLimitMs;
    juce::FileSearchPath path;
    path.add (folder);
    path.add (juce::File ("/usr/lib/vst3")); // the machine's own plugins as well
    options.searchPath = path;
    options.pluginsFolder = folder.getChildFile ("none");

    {
        PluginCatalog catalog (options);
        const auto numFiles = catalog.listPluginFiles().size();
        // Two scans: every file, then every file again.
        for (auto mode : { scanNewAndChanged, rescanAllTicked })
        {
            catalog.startScan (mode);
            ASSERT_TRUE (runMessageLoopUntil ([&] { return ! catalog.isScanning(); }, 600000));
        }
        std::cout << "scanned " << numFiles << " plugin files twice\n";
    }
    pump (1500); // a loss the scan caused is told by now

    const auto heardFrom = listener.firstFrameHeard();
    const double gapMs = listener.longestGapMs (heardFrom);
    std::cout << "longest gap heard during the scans: " << gapMs << " ms over "
              << (double) (listener.getNumRecorded() - heardFrom) / 48000.0 << " s\n";
    EXPECT_EQ (countInLog ("DEVICE LOST"), 0) << logText();
    EXPECT_EQ (countInLog ("Engine started: "), 1) << logText();
    EXPECT_LT (gapMs, 100.0) << logText();
    EXPECT_TRUE (engine->isRunning());
    RecordProperty ("longestGapMs", (int) gapMs);

    engine->stop();
    folder.deleteRecursively();
}

//==============================================================================
/** Breaks the notification channel of this process's JACK client of that name, as a socket
    that the other side reset does: JACK's library then tells that client its server went away
    although the server runs on. False when no such client is open. */
bool breakNotificationsOfClient (const std::string& clientName)
{
    // The sockets' inodes by their address, from the kernel's table of local sockets (the
    // table is the whole machine's: other processes may have a client of that name too);
    // then the descriptor of this process that is one of those sockets (no call on any
    // other descriptor).
    const std::string marker = "/jack_" + clientName + "_";
    std::vector<std::string> inodes;
    std::ifstream table ("/proc/net/unix");
    for (std::string line; std::getline (table, line);)
        if (line.find (marker) != std::string::npos)
        {
            std::istringstream fields (line);
            std::string field;
            for (int i = 0; i < 7 && fields >> field; ++i) {}
            inodes.push_back (field); // the seventh column
        }
    if (inodes.empty())
        return false;

    bool found = false;
    for (int fd = 3; fd < 4096; ++fd)
    {
        char target[128] {};
        const auto path = "/proc/self/fd/" + std::to_string (fd);
        const auto n = ::readlink (path.c_str(), target, sizeof (target) - 1);
        if (n <= 0)
            continue;
        const std::string link (target, (size_t) n);
        for (const auto& inode : inodes)
            if (link == "socket:[" + inode + "]")
            {
                ::shutdown (fd, SHUT_RDWR);
                found = true;
            }
    }
    return found;
}

TEST (DeviceLossJack, AJackClientOfTheProgramThatLosesTheServerWhileItRunsLeavesNoLastingGap)
{
    // The server's log of the dropout during a plugin scan: its notification to TALVOR's
    // connection keeper failed ("Connection reset by peer"). JACK's library then takes the
    // server for gone in the whole process, and the next client opened here (the engine's
    // next look at the device lists) has it close every client of the process, the device's
    // too, without telling the device. What the other program hears must come back and stay.
    logFilePath().deleteFile();
    JackServer server;
    ASSERT_TRUE (server.start());
    auto engine = startedEngine();
    ASSERT_TRUE (engine->isRunning()) << engine->getStatusText();

    constexpr int seconds = 20;
    OutsideProgram outside (seconds);
    ASSERT_TRUE (outside.start());
    pump (2000); // the other program plays and records; the engine notes its connections

    ASSERT_TRUE (breakNotificationsOfClient ("TALVOR connections"));
    // Several of the engine's looks at the device lists (one every few seconds).
    const auto recorded = std::make_shared<std::vector<float>>();
    std::atomic<bool> recordingDone { false };
    std::thread waiter ([&] { *recorded = outside.heard(); recordingDone = true; });
    pump ((seconds - 2) * 1000);
    runMessageLoopUntil ([&] { return recordingDone.load(); }, 60000);
    waiter.join();

    ASSERT_GT (recorded->size(), (size_t) (seconds - 2) * 48000) << logText();
    const auto [first, gapMs] = toneAndLongestGap (*recorded);
    // How long the renewal kept the other program from hearing TALVOR: a figure, not a bound
    // (it grows with the machine's load and with a sanitizer).
    std::cout << "longest gap heard by the other program: " << gapMs << " ms\n";
    RecordProperty ("longestGapMs", (int) gapMs);
    EXPECT_LT (first, (size_t) 2 * 48000);
    // The tone comes back, in far less time than the 18 s the recording runs on after the
    // loss, and stays: the recording's last five seconds, taken as a whole, still carry it
    // (a dropout of a loaded machine in them is no lasting gap). A stall line is no fault
    // here either: a loaded machine that holds the server back for two seconds gives one.
    EXPECT_LT (gapMs, 10000.0) << logText();
    // It came back through the renewal of the JACK clients, not only through the slower way
    // of a device that went silent, was lost and reconnected.
    EXPECT_GE (countInLog ("JACK CLIENTS RENEWED: a JACK client of this program lost the server while system still played"), 1)
        << logText();
    constexpr size_t lastFrames = 5 * 48000;
    double lastSum = 0.0;
    for (auto sample = recorded->end() - (std::ptrdiff_t) lastFrames; sample != recorded->end(); ++sample)
        lastSum += (double) *sample * *sample;
    EXPECT_GT (std::sqrt (lastSum / (double) lastFrames), 0.3 * toneAmplitude / std::sqrt (2.0))
        << "the tone is not heard at the end of the recording\n" << logText();
    EXPECT_TRUE (engine->isRunning());

    // TALVOR's clients close while the other program still runs. Closed just as the other
    // program's clients left, a client of ours was seen to wait for good on a lock of JACK's
    // library that no thread held: the library cancels a client's notification thread as it
    // closes the client, and one cancelled while it handles a notice can leave that lock taken.
    engine->stop();
    engine.reset();
}

/** While it lives, this process can open no new descriptor (the lowest free one is the
    limit): no new JACK client gets its sockets, while those already open go on. */
class NoNewDescriptors
{
public:
    NoNewDescriptors()
    {
        if (::getrlimit (RLIMIT_NOFILE, &before) != 0)
            return;
        const int lowestFree = ::dup (0);
        if (lowestFree < 0)
            return;
        ::close (lowestFree);
        rlimit limited = before;
        limited.rlim_cur = (rlim_t) lowestFree;
        holds = ::setrlimit (RLIMIT_NOFILE, &limited) == 0;
    }
    ~NoNewDescriptors() { lift(); }

    bool isHeld() const noexcept { return holds; }

    void lift()
    {
        if (std::exchange (holds, false))
            ::setrlimit (RLIMIT_NOFILE, &before);
    }

private:
    rlimit before {};
    bool holds = false;
};

//==============================================================================
TEST (DeviceLossJack, ADeviceScanWhoseClientCannotOpenDoesNotStopADeviceThatStillRuns)
{
    // Now and then the engine looks at the device lists through a temporary JACK client of
    // its own. When that client cannot open (here: this process may open no more files, so
    // no new JACK client gets its sockets, while the device's client plays on), the scan has
    // learnt nothing: the device that still plays is no lost device.
    logFilePath().deleteFile();
    JackServer server;
    ASSERT_TRUE (server.start());
    auto engine = startedEngine();
    ASSERT_TRUE (engine->isRunning()) << engine->getStatusText();

    constexpr int seconds = 22;
    OutsideProgram outside (seconds);
    ASSERT_TRUE (outside.start());
    const auto recorded = std::make_shared<std::vector<float>>();
    std::atomic<bool> recordingDone { false };
    std::thread waiter ([&] { *recorded = outside.heard(); recordingDone = true; });
    pump (2000);

    // The engine looks at the lists now and every few seconds after: twice, here, through a
    // client that could not open (a scan that lists no JACK device at all on a server that
    // has its own ports).
    const auto refusedBefore = numJackScansThatListedNothing();
    bool refusedTwice = false;
    {
        NoNewDescriptors limit;
        EXPECT_TRUE (limit.isHeld());
        engine->checkDevicePresence();
        refusedTwice = runMessageLoopUntil ([&] { return numJackScansThatListedNothing() >= refusedBefore + 2; }, 15000);
    }
    EXPECT_TRUE (refusedTwice) << "device scans whose client could not open: " << numJackScansThatListedNothing() - refusedBefore;

    runMessageLoopUntil ([&] { return recordingDone.load(); }, (seconds + 60) * 1000);
    waiter.join();

    ASSERT_GT (recorded->size(), (size_t) (seconds - 2) * 48000) << logText();
    const auto [first, gapMs] = toneAndLongestGap (*recorded);
    std::cout << "longest gap heard by the other program: " << gapMs << " ms\n";
    RecordProperty ("longestGapMs", (int) gapMs);
    EXPECT_LT (gapMs, 100.0) << logText();
    EXPECT_EQ (countInLog ("DEVICE LOST"), 0) << logText();
    EXPECT_EQ (countInLog ("Engine started: "), 1) << logText();
    EXPECT_TRUE (engine->isRunning());
    engine->stop();
}

//==============================================================================
TEST (DeviceLossJack, ARenewalOfTheJackClientsWhoseStartFailsIsALostDeviceThatComesBackByItself)
{
    // The connection keeper's client is told that its server went away while the device
    // still plays: the engine opens its devices again at once. That start can find no device
    // (as when the server did go away just then; here no new JACK client of this process can
    // open). The device is then lost: it waits, and comes back once it opens again, with
    // nobody pressing Start.
    logFilePath().deleteFile();
    JackServer server;
    ASSERT_TRUE (server.start());
    auto engine = startedEngine();
    ASSERT_TRUE (engine->isRunning()) << engine->getStatusText();
    {
        Listener listener (server, 30.0);
        ASSERT_TRUE (listener.openAndConnect()) << listener.failure;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return listener.hearsTheTone(); }, 15000)) << logText();
    }

    ASSERT_TRUE (breakNotificationsOfClient ("TALVOR connections"));
    bool renewed = false, lost = false;
    juce::String statusWhileLimited;
    {
        NoNewDescriptors limit; // (the log's lines are written once it is lifted)
        ASSERT_TRUE (limit.isHeld());
        renewed = runMessageLoopUntil ([&] { return ! engine->isRunning(); }, 10000);
        lost = engine->isDeviceLost();
        statusWhileLimited = engine->getStatusText();
        // Reconnect attempts while the devices still cannot open find nothing.
        pump (2500);
        lost = lost && engine->isDeviceLost() && ! engine->isRunning();
    }
    ASSERT_TRUE (renewed) << logText();
    EXPECT_TRUE (lost) << statusWhileLimited;
    EXPECT_EQ (statusWhileLimited, "system was disconnected. Waiting for it to reconnect -- it'll resume automatically with the "
                                   "same routing and settings once it's back.");

    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine->isRunning(); }, 30000)) << engine->getStatusText() << "\n" << logText();
    EXPECT_EQ (countInLog ("Engine started: "), 2) << logText();
    Listener listener (server, 30.0);
    ASSERT_TRUE (listener.openAndConnect()) << listener.failure;
    EXPECT_TRUE (runMessageLoopUntil ([&] { return listener.hearsTheTone(); }, 15000)) << logText();
    engine->stop();
}

TEST (DeviceLossJack, ARenewalWithAnUpdateOfTheDevicesPortsStillQueuedComesBackAndTheProgramRunsOn)
{
    // A connection of TALVOR's ports is made (here by JACK's own tool) just before the
    // connection keeper's client is told that its server went away: the device has an update
    // of its ports queued on the message thread behind the engine's meter tick, which renews
    // the devices. The start
    // that follows cannot open a client here (no new descriptor), and such a failed open has
    // JACK's library free its state of the server. An update delivered after that read the
    // freed state, and the library stopped the program.
    logFilePath().deleteFile();
    JackServer server;
    ASSERT_TRUE (server.start());
    auto engine = startedEngine();
    ASSERT_TRUE (engine->isRunning()) << engine->getStatusText();
    pump (500);

    // No message is delivered from here on until the limit holds: the meter tick's timer
    // comes due (it is queued first), then the device and the keeper hear of the connection.
    const auto lossesBefore = platform::JackServerLoss::numSeen();
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    ASSERT_TRUE (server.connect ("TALVOR:out_2", "TALVOR:in_2"));
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    ASSERT_TRUE (breakNotificationsOfClient ("TALVOR connections"));
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;
    while (platform::JackServerLoss::numSeen() == lossesBefore && juce::Time::getMillisecondCounterHiRes() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_GT (platform::JackServerLoss::numSeen(), lossesBefore) << "the keeper's client was not told of a loss";

    bool renewed = false, lost = false;
    {
        NoNewDescriptors limit; // (the log's lines are written once it is lifted)
        ASSERT_TRUE (limit.isHeld());
        renewed = runMessageLoopUntil ([&] { return ! engine->isRunning(); }, 10000);
        // The queued update, then the start that cannot open: the device is lost.
        lost = runMessageLoopUntil ([&] { return engine->isDeviceLost(); }, 10000);
    }
    ASSERT_TRUE (renewed) << logText();
    EXPECT_TRUE (lost) << engine->getStatusText();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine->isRunning(); }, 30000)) << engine->getStatusText() << "\n" << logText();
    EXPECT_EQ (countInLog ("Engine started: "), 2) << logText();
    engine->stop();
}

//==============================================================================
namespace
{
bool isRemembered (const juce::String& source, const juce::String& destination)
{
    const auto list = platform::JackConnectionKeeper::getRemembered();
    return std::find (list.begin(), list.end(), platform::JackConnection { source, destination }) != list.end();
}

/** The connections the other program makes once, to TALVOR's first input and output. */
bool rememberedListenersConnections()
{
    return isRemembered ("listener:out_1", "TALVOR:in_1") && isRemembered ("TALVOR:out_1", "listener:in_1");
}

/** Holds the keeper's restores back while it lives. */
struct RestoresHeld
{
    RestoresHeld() { platform::JackConnectionKeeper::holdRestores (true); }
    ~RestoresHeld() { platform::JackConnectionKeeper::holdRestores (false); }
};
} // namespace

TEST (DeviceLossJack, AKillBeforeTheConnectionsWereMadeAgainForgetsNoneOfThem)
{
    // The other program connected itself to TALVOR once. The server is killed, comes back,
    // and is killed again after TALVOR started on it but before it made the other program's
    // connections again (held back here). What the server showed meanwhile (only the
    // device's own routing) is not what the user connected: after a clean restart the other
    // program is connected to TALVOR again, and hears it.
    logFilePath().deleteFile();
    JackServer server;
    ASSERT_TRUE (server.start());
    auto engine = startedEngine();
    ASSERT_TRUE (engine->isRunning()) << engine->getStatusText();
    {
        Listener listener (server, 30.0);
        ASSERT_TRUE (listener.openAndConnect()) << listener.failure;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return listener.hearsTheTone() && rememberedListenersConnections(); }, 15000))
            << logText();
        killHard (server);
    }

    const auto lostAfter = [&] (int seen)
    {
        return runMessageLoopUntil ([&] { return countInLog ("DEVICE LOST: system") > seen && engine->isDeviceLost(); }, 20000);
    };
    ASSERT_TRUE (lostAfter (0)) << logText();

    std::unique_ptr<Listener> listener;
    {
        const RestoresHeld held;
        // Killed early in the run, and after the engine's first look at its devices.
        for (int killAfterMs : { 300, 1500 })
        {
            SCOPED_TRACE ("killed " + std::to_string (killAfterMs) + " ms after the engine started again");
            const int startsSoFar = countInLog ("Engine started: ");
            ASSERT_TRUE (server.start());
            ASSERT_TRUE (runMessageLoopUntil ([&] { return countInLog ("Engine started: ") > startsSoFar && engine->isRunning(); }, 30000))
                << engine->getStatusText() << "\n" << logText();
            pump (killAfterMs);
            const int lostSoFar = countInLog ("DEVICE LOST: system");
            killHard (server);
            ASSERT_TRUE (lostAfter (lostSoFar)) << logText();
        }
        EXPECT_EQ (countInLog ("JACK connections made again"), 0) << logText();

        // The server comes back, and the other program with it (it connects nothing itself).
        ASSERT_TRUE (server.start());
        listener = std::make_unique<Listener> (server, 30.0);
        ASSERT_TRUE (listener->open()) << listener->failure;
    }
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine->isRunning() && listener->isConnectedToTALVOR(); }, 30000))
        << engine->getStatusText() << "\n" << logText();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return listener->hearsTheTone(); }, 15000)) << logText();
    EXPECT_TRUE (rememberedListenersConnections());
    engine->stop();
}

//==============================================================================
namespace
{
using Names = std::vector<std::string>;

/** The person's patchbay: a JACK client of its own, opened for one change of the connections
    (or one look at them) and closed again, as a command-line tool's is. True once the server
    made the connection (or removed it); one that already was as wanted counts too. */
bool patch (const std::string& from, const std::string& to, bool connected)
{
    JackTestClient patchbay ("patchbay", {}, 0, 0.1);
    if (! patchbay.open())
        return false;
    const auto now = patchbay.connectionsOf (from);
    if ((std::find (now.begin(), now.end(), to) != now.end()) == connected)
        return true;
    return patchbay.connect (from, to, connected);
}

/** What a port is connected to, sorted, as the server shows it to the patchbay. */
Names shownConnectionsOf (const std::string& port)
{
    JackTestClient patchbay ("patchbay", {}, 0, 0.1);
    if (! patchbay.open())
        return { "(the patchbay did not open)" };
    return patchbay.connectionsOf (port);
}

std::string joined (const Names& names)
{
    std::string text;
    for (const auto& n : names)
        text += (text.empty() ? "" : ", ") + n;
    return "{" + text + "}";
}
} // namespace

TEST (DeviceLossJack, ConnectionsChangedJustBeforeTheServerDiesComeBackAsThePersonLeftThem)
{
    // The other program is connected to TALVOR's first input and output for good. Besides,
    // the person moves two cables back and forth: one from the program's output to TALVOR's
    // second input, one from TALVOR's second output to the program's input. In every round one
    // of them is made and the other pulled, 50 ms before the server is killed; once the server
    // is back (and the program, which connects nothing itself), TALVOR makes again exactly what
    // was connected when the server died.
    logFilePath().deleteFile();
    JackServer server;
    ASSERT_TRUE (server.start());
    auto engine = startedEngine();
    ASSERT_TRUE (engine->isRunning()) << engine->getStatusText();

    const std::pair<std::string, std::string> toInput { "listener:out_1", "TALVOR:in_2" },
                                              fromOutput { "TALVOR:out_2", "listener:in_1" };
    const auto isNoted = [] (const std::pair<std::string, std::string>& cable)
    {
        return isRemembered (juce::String (cable.first), juce::String (cable.second));
    };

    auto listener = std::make_unique<Listener> (server, 20.0);
    ASSERT_TRUE (listener->openAndConnect()) << listener->failure;
    bool toInputMade = false; // and fromOutput made: as the person left them
    ASSERT_TRUE (patch (fromOutput.first, fromOutput.second, true));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return listener->hearsTheTone() && rememberedListenersConnections() && isNoted (fromOutput); }, 15000))
        << logText();

    constexpr int rounds = 6;
    int backAsLeft = 0;
    for (int round = 1; round <= rounds; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));

        // TALVOR knows the cables as they are now (after a round that came back wrong, the
        // person has put them right).
        ASSERT_TRUE (patch (toInput.first, toInput.second, toInputMade));
        ASSERT_TRUE (patch (fromOutput.first, fromOutput.second, ! toInputMade));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return rememberedListenersConnections() && isNoted (toInput) == toInputMade
                                                    && isNoted (fromOutput) == ! toInputMade; }, 15000))
            << logText();

        // One cable made, the other pulled; 50 ms later the server dies.
        toInputMade = ! toInputMade;
        ASSERT_TRUE (patch (toInput.first, toInput.second, toInputMade));
        ASSERT_TRUE (patch (fromOutput.first, fromOutput.second, ! toInputMade));
        pump (50);
        const int lostBefore = countInLog ("DEVICE LOST: system");
        killHard (server);
        listener->letGo();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return countInLog ("DEVICE LOST: system") > lostBefore && engine->isDeviceLost(); }, 20000))
            << logText();

        // The server and the program come back; TALVOR reconnects and makes the connections
        // again (the program hears it through its first cables).
        const int restoresBefore = countInLog ("JACK connections made again");
        ASSERT_TRUE (server.start());
        listener = std::make_unique<Listener> (server, 20.0);
        ASSERT_TRUE (listener->open()) << listener->failure;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine->isRunning() && countInLog ("JACK connections made again") > restoresBefore
                                                    && listener->hearsTheTone(); }, 30000))
            << engine->getStatusText() << "\n" << logText();

        Names intoTALVOR { "TALVOR:in_1" }, fromTALVOR { "TALVOR:out_1" };
        (toInputMade ? intoTALVOR : fromTALVOR).push_back (toInputMade ? "TALVOR:in_2" : "TALVOR:out_2");
        const auto shownInto = shownConnectionsOf ("listener:out_1"), shownFrom = shownConnectionsOf ("listener:in_1");
        EXPECT_EQ (shownInto, intoTALVOR) << "the program's output goes to " << joined (shownInto);
        EXPECT_EQ (shownFrom, fromTALVOR) << "the program's input comes from " << joined (shownFrom);
        if (shownInto == intoTALVOR && shownFrom == fromTALVOR)
            ++backAsLeft;
    }

    std::cout << "rounds whose connections came back as the person left them: " << backAsLeft << " of " << rounds << "\n";
    EXPECT_EQ (backAsLeft, rounds) << logText();
    engine->stop();
}

//==============================================================================
TEST (DeviceLossJack, AServerThatDiesAtAnyMomentOfAStartNeverTakesTheProgramDown)
{
    // The server is killed from another thread at moments spread over the engine's start (the
    // devices opening, their ports connecting, the connection keeper's client opening), and
    // over the automatic start that follows a server coming back. Afterwards the message loop
    // runs the updates the devices queued; then the server comes back and TALVOR must play.
    logFilePath().deleteFile();
    JackServer server;
    ASSERT_TRUE (server.start());

    auto engine = std::make_unique<Engine> (8);
    engine->setBufferSize (64);
    engine->setMainDevice (system());

    const int delaysUs[] { 0, 500, 1000, 2000, 4000, 7000, 10000, 15000, 25000, 40000, 70000, 120000 };
    int round = 0;
    for (int delay : delaysUs)
    {
        SCOPED_TRACE ("kill " + std::to_string (delay) + " us into the start");
        ++round;
        ASSERT_TRUE (server.isRunning() || server.start());

        std::atomic<bool> go { false };
        std::thread killer ([&]
        {
            while (! go.load())
                std::this_thread::yield();
            std::this_thread::sleep_for (std::chrono::microseconds (delay));
            killHard (server);
        });

        if (engine->isRunning() || engine->isDeviceLost())
            engine->stop();
        go.store (true);
        engine->start();
        killer.join();

        // The device's queued updates and the engine's checks run now, with the server gone.
        pump (2500);

        ASSERT_TRUE (server.start());
        expectPlaysAgain (server, *engine);
        killHard (server);
    }

    // The automatic start after the server comes back, killed at moments from 50 to 1150 ms
    // after the server appears.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine->isDeviceLost(); }, 20000)) << logText();
    for (int afterMs = 50; afterMs <= 1150; afterMs += 100)
    {
        SCOPED_TRACE ("kill " + std::to_string (afterMs) + " ms after the server appears");
        ASSERT_TRUE (server.start());
        std::thread killer ([&] {
            std::this_thread::sleep_for (std::chrono::milliseconds (afterMs));
            killHard (server);
        });
        // The message loop runs meanwhile: the reconnect tick may start the engine.
        pump (afterMs + 100);
        killer.join();
        pump (2500);
    }

    ASSERT_TRUE (server.start());
    expectPlaysAgain (server, *engine);
    engine->stop();
    engine.reset();
}
//==============================================================================
TEST (DeviceLossJack, ADeviceWhoseServerDiesAsItStartsIsNotDeletedUnderJacksShutdownThread)
{
    // The server dies after the device opened (from then on JACK tells it when its server
    // goes away) and before a callback of the engine is its callback: JACK's shutdown thread
    // closes the device then and tells no callback. The device must not be deleted while that
    // thread may still be in it, but held until JACK has let go of it; once the server is back
    // TALVOR plays. The engine either starts and finds the device silent (a lost device), or
    // gives up on it because its master output device cannot open, and starts it only to
    // stop it again.
    DeviceSelection noSuchMaster;
    noSuchMaster.typeName = "JACK";
    noSuchMaster.outputDeviceName = "no-such-device";
    noSuchMaster.numOutputChannels = 2;
    const struct
    {
        const char* name;
        std::optional<DeviceSelection> master;
    } cases[] { { "the start goes on", std::nullopt }, { "the start gives up", noSuchMaster } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        logFilePath().deleteFile();
        JackServer server;
        ASSERT_TRUE (server.start());
        Engine engine (8);
        engine.setBufferSize (64);
        engine.setMainDevice (system());
        engine.setMasterOutputDevice (c.master);

        // As the device is about to start: the server is killed, and the test waits for JACK's
        // shutdown thread to have closed the device.
        bool killed = false, closedAsItStarted = false;
        struct HookReset
        {
            ~HookReset() { DriverStopWatch::setAboutToStartHookForTests ({}); }
        } hookReset;
        DriverStopWatch::setAboutToStartHookForTests ([&] (juce::AudioIODevice& device)
        {
            if (std::exchange (killed, true))
                return;
            killHard (server);
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;
            while (saysItIsOpen (device) && juce::Time::getMillisecondCounterHiRes() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            closedAsItStarted = ! saysItIsOpen (device);
        });

        const int keptBefore = DevicesStoppedByDriver::numKept();
        engine.start();
        ASSERT_TRUE (killed && closedAsItStarted) << "JACK's shutdown thread did not close the device as it started";

        if (c.master.has_value())
        {
            EXPECT_FALSE (engine.isRunning());
            EXPECT_TRUE (engine.getStatusText().startsWith ("Failed to start master output device (no-such-device): "))
                << engine.getStatusText();
        }
        else
        {
            ASSERT_TRUE (runMessageLoopUntil ([] { return countInLog ("DEVICE LOST: system") == 1; }, 20000)) << logText();
            EXPECT_TRUE (engine.isDeviceLost());
        }
        EXPECT_EQ (DevicesStoppedByDriver::numKept(), keptBefore + 1) << "the device was deleted, not held until JACK let go of it";

        // The next start opens a JACK client: JACK lets go of the dead one then, and the
        // device is deleted.
        ASSERT_TRUE (server.start());
        if (c.master.has_value())
        {
            engine.setMasterOutputDevice (std::nullopt);
            engine.start();
        }
        expectPlaysAgain (server, engine);
        EXPECT_EQ (DevicesStoppedByDriver::numKept(), keptBefore);
        engine.stop();
    }
}
} // namespace talvor
