// A console streaming 1000 OSC messages per second at 48 channels into the control centre
// of a WING link with mute follow, channel names, fader follow with feedback and select
// follow on. Messages enter through the link's own receiver callback from a thread, as
// the receiver thread delivers them, and are handled on the message thread, which runs
// the framework's loop (engine timers, retirer and all).
//
// BM_ConsoleStream/0: a console's mix: mutes that change, mutes repeated unchanged, names
//                     repeated, a DCA fader moving, and chatter on addresses not followed.
// BM_ConsoleStream/1: every message changes something (mute toggles and fader moves).
//
// Counters: us_per_msg (mean message-thread time of one message), p99_us, max_us,
// publishes_per_s (parameter sets published for the audio thread per second), msgs.
//
// BM_LinkRebuild: the OSC and SQ links rebuilt 300 times on the message thread while the
// links connect and run (port, host and profile changes, as a person types in the settings).
// Counters: mean_ms, p99_ms and max_ms of one rebuild (a rebuild never waits on a receiver
// thread's wait slice or on a connect in progress, so all stay at a few milliseconds).

#include <benchmark/benchmark.h>

#include "control/ControlCenter.h"
#include "engine/Engine.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using namespace talvor;
using Clock = std::chrono::steady_clock;

constexpr int numChannels = 48;
constexpr int messagesPerSecond = 1000;
constexpr int streamSeconds = 4;

/** A console's socket on 127.0.0.1 that takes whatever the program sends. */
struct ConsoleEar
{
    ConsoleEar()
    {
        fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (fd, (sockaddr*) &a, sizeof (a));
        socklen_t length = sizeof (a);
        getsockname (fd, (sockaddr*) &a, &length);
        port = ntohs (a.sin_port);
        timeval slice { 0, 20000 };
        setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof (slice));
        drain = std::thread ([this]
        {
            char buffer[2048];
            while (! stop)
                if (::recv (fd, buffer, sizeof (buffer), 0) > 0)
                    ++received;
        });
    }

    ~ConsoleEar()
    {
        stop = true;
        drain.join();
        ::close (fd);
    }

    int fd = -1, port = 0;
    std::atomic<bool> stop { false };
    std::atomic<long> received { 0 };
    std::thread drain;
};

osc::Message message (std::string address, osc::Argument argument)
{
    return osc::Message { std::move (address), { std::move (argument) } };
}

osc::Argument intArg (int v) { osc::Argument a; a.type = osc::Argument::typeInt; a.intValue = v; return a; }
osc::Argument floatArg (float v) { osc::Argument a; a.type = osc::Argument::typeFloat; a.floatValue = v; return a; }
osc::Argument stringArg (std::string v) { osc::Argument a; a.type = osc::Argument::typeString; a.stringValue = std::move (v); return a; }

/** The i-th message of the stream. */
osc::Message streamMessage (int i, bool everyMessageChanges)
{
    if (everyMessageChanges)
    {
        // Each mute goes to the next channel with the opposite of its last value.
        const int n = i / 2;
        if (i % 2 == 0)
            return message ("/ch/" + std::to_string (1 + n % numChannels) + "/mute", intArg ((n / numChannels) % 2));
        return message ("/dca/15/fdr", floatArg (0.25f + 0.5f * (float) (n % 100) / 100.0f));
    }

    const int channel = 1 + (i / 5) % numChannels;
    const int muted = (i / 5 / numChannels) % 2;
    switch (i % 5)
    {
        case 0: return message ("/ch/" + std::to_string (channel) + "/mute", intArg (muted)); // changes
        case 1: return message ("/ch/" + std::to_string (channel) + "/mute", intArg (muted)); // repeated
        case 2: return message ("/dca/15/fdr", floatArg (0.25f + 0.5f * (float) (i % 100) / 100.0f)); // moves
        case 3: return message ("/ch/" + std::to_string (channel) + "/name", stringArg ("Vox " + std::to_string (channel)));
        default: return message ("/ch/" + std::to_string (channel) + "/eq/1/g", floatArg (0.5f)); // not followed
    }
}

/** A console's TCP port on 127.0.0.1 that takes connections into its backlog, for the SQ link. */
struct ConsoleTcpPort
{
    ConsoleTcpPort()
    {
        fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (fd, (sockaddr*) &a, sizeof (a));
        ::listen (fd, 64);
        socklen_t length = sizeof (a);
        getsockname (fd, (sockaddr*) &a, &length);
        port = ntohs (a.sin_port);
    }

    ~ConsoleTcpPort() { ::close (fd); }

    int fd = -1, port = 0;
};

Engine* engine = nullptr;
ControlCenter* control = nullptr;
int earPorts[2] {};
ControlCenter::OSCReceiverCallbacks linkCallbacks; // of the live link, made on the message thread

void BM_ConsoleStream (benchmark::State& state)
{
    const bool everyMessageChanges = state.range (0) != 0;
    auto& callbacks = linkCallbacks;

    std::vector<double> times; // message thread, per message
    long publishes = 0;
    long messages = 0;

    for (auto _ : state)
    {
        const int total = messagesPerSecond * streamSeconds;
        times.assign ((size_t) total, 0.0);
        std::atomic<int> done { 0 };
        std::atomic<long> changed { 0 };

        const auto start = Clock::now();
        std::thread receiver ([&]
        {
            for (int i = 0; i < total; ++i)
            {
                std::this_thread::sleep_until (start + std::chrono::microseconds (1000000LL * i / messagesPerSecond));

                // Around the message, two calls on the message thread measure it; the queue
                // keeps their order.
                auto before = std::make_shared<std::pair<Clock::time_point, const RealtimeParams*>>();
                juce::MessageManager::callAsync ([before] { *before = { Clock::now(), engine->getCurrentParams() }; });
                callbacks.onMessage (streamMessage (i, everyMessageChanges));
                juce::MessageManager::callAsync ([before, i, &times, &done, &changed]
                {
                    times[(size_t) i] = std::chrono::duration<double, std::micro> (Clock::now() - before->first).count();
                    if (engine->getCurrentParams() != before->second)
                        ++changed;
                    ++done;
                });
            }
        });

        while (done.load() < total)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        receiver.join();
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        state.SetIterationTime (seconds);

        publishes += changed.load();
        messages += total;
        state.counters["publishes_per_s"] = (double) changed.load() / seconds;
    }

    std::sort (times.begin(), times.end());
    double sum = 0;
    for (double t : times)
        sum += t;
    state.counters["us_per_msg"] = sum / (double) times.size();
    state.counters["p99_us"] = times[(size_t) (0.99 * (double) times.size())];
    state.counters["max_us"] = times.back();
    state.counters["msgs"] = (double) messages;
}
BENCHMARK (BM_ConsoleStream)->Arg (0)->Arg (1)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);

void BM_LinkRebuild (benchmark::State& state)
{
    constexpr int rebuilds = 300;
    std::vector<double> times; // message thread, per rebuild

    for (auto _ : state)
    {
        times.clear();
        for (int i = 0; i < rebuilds; ++i)
        {
            std::atomic<bool> done { false };
            juce::MessageManager::callAsync ([i, &times, &done]
            {
                const auto before = Clock::now();
                switch (i % 4)
                {
                    case 0: control->setOSCPort (earPorts[0]); break;
                    case 1: control->setOSCPort (earPorts[1]); break;
                    case 2: control->setOSCHost ("localhost"); break;
                    default: control->setOSCHost ("127.0.0.1"); break;
                }
                control->setSQHost (i % 2 == 0 ? "127.0.0.1" : " 127.0.0.1");
                times.push_back (std::chrono::duration<double, std::milli> (Clock::now() - before).count());
                done = true;
            });
            while (! done)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            // Some rebuilds meet a link that is up, others one still connecting.
            std::this_thread::sleep_for (std::chrono::milliseconds (i % 5));
        }
    }

    std::sort (times.begin(), times.end());
    double sum = 0;
    for (double t : times)
        sum += t;
    state.counters["mean_ms"] = sum / (double) times.size();
    state.counters["p99_ms"] = times[(size_t) (0.99 * (double) times.size())];
    state.counters["max_ms"] = times.back();
}
BENCHMARK (BM_LinkRebuild)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser; // this thread is the message thread

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    {
        ConsoleEar ear, otherEar;
        ConsoleTcpPort sq;
        Engine theEngine (numChannels);
        ControlCenter theControl (theEngine);
        engine = &theEngine;
        control = &theControl;
        earPorts[0] = ear.port;
        earPorts[1] = otherEar.port;

        theControl.setOSCMuteFollowEnabled (true);
        theControl.setOSCChannelNamesEnabled (true);
        theControl.setOSCFaderFollowEnabled (true);
        theControl.setOSCFaderFeedbackEnabled (true);
        theControl.setOSCTalvorizeFollowSelectEnabled (true);
        theControl.setOSCHost ("127.0.0.1");
        theControl.setOSCPort (ear.port);
        theControl.setSQHost ("127.0.0.1");
        theControl.setSQPort (sq.port);
        theControl.setSQMuteFollowEnabled (true);

        const auto end = juce::Time::getMillisecondCounterHiRes() + 5000;
        while (theControl.getOSCStatus().state != OSCConnectionStatus::up && juce::Time::getMillisecondCounterHiRes() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        linkCallbacks = theControl.makeOSCReceiverCallbacks();

        std::thread runner ([]
        {
            benchmark::RunSpecifiedBenchmarks();
            juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        });
        juce::MessageManager::getInstance()->runDispatchLoop();
        runner.join();

        std::printf ("datagrams written to the console: %ld\n", ear.received.load());
        linkCallbacks = {};
        control = nullptr;
        engine = nullptr;
    }

    benchmark::Shutdown();
    return 0;
}
