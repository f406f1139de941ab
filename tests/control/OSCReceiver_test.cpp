// The OSC receiver with real peers on loopback: liblo's oscsend as show-control senders,
// oscdump as a console's ear, a Python fake console answering from its console port,
// plain sockets holding ports.

#include "control/OSCPeers.h"
#include "control/OSCReceiver.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>

using namespace talvor;
using namespace std::chrono_literals;

namespace
{
/** Collects what a receiver reports, from its thread. */
class Recorder
{
public:
    OSCReceiver::StatusCallback statusCallback()
    {
        return [this] (OSCConnectionStatus s)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            statuses.push_back (s);
            changed.notify_all();
        };
    }

    OSCReceiver::MessageCallback messageCallback()
    {
        return [this] (osc::Message m)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            messages.push_back (std::move (m));
            changed.notify_all();
        };
    }

    std::unique_ptr<OSCReceiver> start (ConsoleProfile profile, const juce::String& host, int port)
    {
        auto r = std::make_unique<OSCReceiver> (profile, host, port, statusCallback(), messageCallback());
        r->startThread (juce::Thread::Priority::normal);
        return r;
    }

    /** Waits for a final status (up or error) and gives back every status so far. */
    std::vector<OSCConnectionStatus> waitForOutcome (std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait_for (lock, timeout, [this] { return ! statuses.empty() && statuses.back().state >= OSCConnectionStatus::up; });
        return statuses;
    }

    std::vector<osc::Message> waitForMessages (size_t count, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait_for (lock, timeout, [&] { return messages.size() >= count; });
        return messages;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<OSCConnectionStatus> statuses;
    std::vector<osc::Message> messages;
};

OSCConnectionStatus status (int state, const juce::String& message = {}) { return { state, message }; }

const std::vector<OSCConnectionStatus> connectedSequence { status (OSCConnectionStatus::connecting), status (OSCConnectionStatus::up) };

std::vector<OSCConnectionStatus> errorSequence (const juce::String& text)
{
    return { status (OSCConnectionStatus::connecting), status (OSCConnectionStatus::error, text) };
}

juce::String portInUseText (int port)
{
    return "Couldn't listen on UDP port " + juce::String (port) + " -- is another app already using it?";
}

/** Threads of this process with the given name. */
int countThreadsNamed (const std::string& name)
{
    int count = 0;

    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
        {
            if (entry->d_name[0] == '.')
                continue;

            std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
            std::string threadName;
            std::getline (comm, threadName);
            count += (threadName == name) ? 1 : 0;
        }
        closedir (dir);
    }

    return count;
}

bool oscsend (int port, const std::vector<std::string>& message)
{
    std::vector<std::string> argv { "oscsend", "127.0.0.1", std::to_string (port) };
    argv.insert (argv.end(), message.begin(), message.end());
    return test::runCommand (argv);
}

/** Captures what JUCE logs, such as a thread killed by force. */
struct CapturingLogger : juce::Logger
{
    CapturingLogger() { juce::Logger::setCurrentLogger (this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }

    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock lock (linesLock);
        lines.add (message);
    }

    juce::CriticalSection linesLock;
    juce::StringArray lines;
};
} // namespace

TEST (OSCReceiver, ListeningProfilesAcceptEverySender)
{
    for (auto profile : { ConsoleProfile::digico, ConsoleProfile::custom })
    {
        SCOPED_TRACE (getConsoleProfileId (profile));
        const int port = test::freeUdpPort();
        Recorder recorder;
        auto receiver = recorder.start (profile, {}, port);
        ASSERT_EQ (recorder.waitForOutcome(), connectedSequence);
        EXPECT_FALSE (receiver->canSend());

        // Three runs of liblo's sender, each from a fresh source port.
        for (int cue = 1; cue <= 3; ++cue)
            ASSERT_TRUE (oscsend (port, { "/cue/go", "i", std::to_string (cue) }));

        // Garbage and a bundle are dropped; the largest datagram still arrives whole.
        test::UdpSocket other;
        other.sendTo (port, std::vector<uint8_t> { 'n', 'o', 't', 0 });
        other.sendTo (port, std::vector<uint8_t> { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1 });
        const std::string longName (65000, 'x');
        const auto big = osc::makeStringMessage ("/big", longName);
        ASSERT_LE (big.size(), 65507u);
        ASSERT_TRUE (other.sendTo (port, big));

        const auto messages = recorder.waitForMessages (4);
        ASSERT_EQ (messages.size(), 4u);
        for (int cue = 1; cue <= 3; ++cue)
        {
            EXPECT_EQ (messages[size_t (cue - 1)].address, "/cue/go");
            EXPECT_EQ (messages[size_t (cue - 1)].getFirstInt(), cue);
        }
        EXPECT_EQ (messages[3].address, "/big");
        EXPECT_EQ (messages[3].getFirstString(), longName);

        // A listening link has nobody to talk to.
        receiver->send (osc::makeQueryMessage ("/xremote"));
        EXPECT_FALSE (receiver->canSend());
    }
}

TEST (OSCReceiver, ListeningRefusesATakenPortAndCannotBeShared)
{
    {
        // liblo's oscdump holds the port.
        const int port = test::freeUdpPort();
        test::ChildLines oscdump ({ "oscdump", "-L", std::to_string (port) });
        ASSERT_TRUE (oscdump.started());
        ASSERT_TRUE (test::waitUntil ([&] { return test::udpPortTaken (port); }, 5s));

        Recorder recorder;
        auto receiver = recorder.start (ConsoleProfile::custom, {}, port);
        EXPECT_EQ (recorder.waitForOutcome(), errorSequence (portInUseText (port)));
        EXPECT_TRUE (test::waitUntil ([&] { return ! receiver->isThreadRunning(); }, 2s));
    }
    {
        // A socket that allows address reuse still cannot share the port with us.
        test::UdpSocket holder;
        holder.enableReuse();
        ASSERT_TRUE (holder.bindTo ("0.0.0.0", 0));
        const int port = holder.localPort();

        Recorder recorder;
        auto receiver = recorder.start (ConsoleProfile::digico, "127.0.0.1", port);
        EXPECT_EQ (recorder.waitForOutcome(), errorSequence (portInUseText (port)));
    }
    {
        // Once we listen, nobody else can bind the port, reuse or not.
        const int port = test::freeUdpPort();
        Recorder recorder;
        auto receiver = recorder.start (ConsoleProfile::custom, {}, port);
        ASSERT_EQ (recorder.waitForOutcome(), connectedSequence);

        for (const char* address : { "0.0.0.0", "127.0.0.1" })
        {
            test::UdpSocket intruder;
            intruder.enableReuse();
            EXPECT_FALSE (intruder.bindTo (address, port)) << address;
        }
    }
}

TEST (OSCReceiver, PortLimits)
{
    // Ports outside 1..65535 are refused, above the range too (never cut down to another
    // port), for listening and talking profiles alike.
    for (int port : { 0, -1, -8000, 65536, 70000 })
    {
        for (auto profile : { ConsoleProfile::wing, ConsoleProfile::custom })
        {
            Recorder recorder;
            auto receiver = recorder.start (profile, "127.0.0.1", port);
            EXPECT_EQ (recorder.waitForOutcome(), errorSequence ("Invalid OSC port " + juce::String (port) + "."));
        }
    }
}

TEST (OSCReceiver, ListenAddressIsUsedOnlyWhenItBelongsToThisComputer)
{
    {
        // 127.0.0.1 is ours: the port is taken on that address only.
        const int port = test::freeUdpPort();
        Recorder recorder;
        auto receiver = recorder.start (ConsoleProfile::custom, "127.0.0.1", port);
        ASSERT_EQ (recorder.waitForOutcome(), connectedSequence);

        test::UdpSocket elsewhere;
        EXPECT_TRUE (elsewhere.bindTo ("127.0.0.2", port));
        test::UdpSocket everywhere;
        EXPECT_FALSE (everywhere.bindTo ("0.0.0.0", port));

        ASSERT_TRUE (oscsend (port, { "/cue/1" }));
        EXPECT_EQ (recorder.waitForMessages (1).size(), 1u);
    }
    {
        // A documentation-range address (not this computer; nothing is ever sent to it):
        // the receiver listens on all interfaces instead.
        const int port = test::freeUdpPort();
        Recorder recorder;
        auto receiver = recorder.start (ConsoleProfile::digico, "203.0.113.7", port);
        ASSERT_EQ (recorder.waitForOutcome(), connectedSequence);

        test::UdpSocket elsewhere;
        EXPECT_FALSE (elsewhere.bindTo ("127.0.0.2", port));

        ASSERT_TRUE (oscsend (port, { "/cue/2" }));
        const auto messages = recorder.waitForMessages (1);
        ASSERT_EQ (messages.size(), 1u);
        EXPECT_EQ (messages[0].address, "/cue/2");
    }
}

TEST (OSCReceiver, TalkingProfileSendsKeepAliveEveryFiveSecondsAndPackets)
{
    const int port = test::freeUdpPort();
    test::ChildLines ear ({ "oscdump", "-L", std::to_string (port) });
    ASSERT_TRUE (ear.started());
    ASSERT_TRUE (test::waitUntil ([&] { return test::udpPortTaken (port); }, 5s));

    Recorder recorder;
    auto receiver = recorder.start (ConsoleProfile::x32, "127.0.0.1", port);
    ASSERT_EQ (recorder.waitForOutcome(), connectedSequence);
    const auto upAt = test::Clock::now();
    EXPECT_TRUE (receiver->canSend());

    const auto isKeepAlive = [] (const std::string& line) { return juce::String (line).endsWith ("/xremote "); };

    auto keepAlives = ear.waitForLines (isKeepAlive, 1, 2s);
    ASSERT_EQ (keepAlives.size(), 1u);
    // The first goes out at once: long before the next is due. The times are those at which the
    // listener's lines were read here, so on a busy machine each can come late by a fraction of a
    // second; the bounds below allow that and still tell "at once, then every five seconds" from
    // any other schedule.
    EXPECT_LT (keepAlives[0].when - upAt, 2500ms);

    // Packets from the message thread go to the console's port.
    receiver->send (osc::makeFloatMessage ("/dca/15/fdr", 0.75f));
    receiver->send (osc::makeStringMessage ("/dca/15/name", "BACKING"));
    receiver->send (osc::makeIntMessage ("/ch/3/mix/on", 0));
    receiver->send (osc::makeQueryMessage ("/ch/1/config/name"));
    receiver->send (std::vector<uint8_t> {}); // nothing to send

    const auto contains = [] (const char* text) { return [text] (const std::string& line) { return line.find (text) != std::string::npos; }; };
    EXPECT_EQ (ear.waitForLines (contains ("/dca/15/fdr f 0.750000"), 1, 2s).size(), 1u);
    EXPECT_EQ (ear.waitForLines (contains ("/dca/15/name s \"BACKING\""), 1, 2s).size(), 1u);
    EXPECT_EQ (ear.waitForLines (contains ("/ch/3/mix/on i 0"), 1, 2s).size(), 1u);
    EXPECT_EQ (ear.waitForLines ([] (const std::string& l) { return juce::String (l).endsWith ("/ch/1/config/name "); }, 1, 2s).size(), 1u);

    keepAlives = ear.waitForLines (isKeepAlive, 2, 7s);
    ASSERT_EQ (keepAlives.size(), 2u);
    const auto period = std::chrono::duration_cast<std::chrono::milliseconds> (keepAlives[1].when - keepAlives[0].when);
    EXPECT_NEAR (double (period.count()), 5000.0, 1000.0);

    // After the receiver is gone nothing more is sent.
    receiver.reset();
    const auto linesAfter = ear.snapshot().size();
    std::this_thread::sleep_for (300ms);
    EXPECT_EQ (ear.snapshot().size(), linesAfter);
}

TEST (OSCReceiver, TalkingProfileAcceptsOnlyTheConsole)
{
    const int port = test::freeUdpPort();
    test::ChildLines console ({ "python3", std::string (TALVOR_SOURCE_DIR) + "/tests/control/fake_console.py", std::to_string (port) });
    ASSERT_TRUE (console.started());
    // (Python can take many seconds to start on a loaded machine.)
    ASSERT_EQ (console.waitForLines ([] (const std::string& l) { return l == "ready"; }, 1, 60s).size(), 1u);

    Recorder recorder;
    auto receiver = recorder.start (ConsoleProfile::wing, "127.0.0.1", port);
    ASSERT_EQ (recorder.waitForOutcome(), connectedSequence);

    // The WING keep-alive "/*s" with an empty type-tag string, 8 bytes.
    const auto keepAlive = console.waitForLines ([] (const std::string& l) { return l.rfind ("keepalive ", 0) == 0; }, 1, 5s);
    ASSERT_EQ (keepAlive.size(), 1u);
    EXPECT_EQ (keepAlive[0].text, "keepalive 2f2a73002c000000");

    // The console answers from its port; a stranger sends before and between. Datagrams
    // queue in arrival order, so once "Done" is in, both strangers have been handled.
    const auto messages = recorder.waitForMessages (2);
    ASSERT_EQ (messages.size(), 2u);
    EXPECT_EQ (messages[0].address, "/ch/1/name");
    EXPECT_EQ (messages[0].getFirstString(), std::optional<std::string> ("Vox"));
    EXPECT_EQ (messages[1].address, "/ch/3/name");
    EXPECT_EQ (messages[1].getFirstString(), std::optional<std::string> ("Done"));
    std::this_thread::sleep_for (100ms);
    EXPECT_EQ (recorder.waitForMessages (3, 0ms).size(), 2u);
}

TEST (OSCReceiver, ConsoleAddressThatDoesNotResolve)
{
    Recorder recorder;
    auto receiver = recorder.start (ConsoleProfile::x32, "nonexistent.invalid", 10023);
    EXPECT_EQ (recorder.waitForOutcome (15s), errorSequence ("Couldn't resolve the console address \"nonexistent.invalid\"."));
    EXPECT_FALSE (receiver->canSend());

    EXPECT_EQ (resolveIPv4Address ("localhost"), "127.0.0.1");
    EXPECT_EQ (resolveIPv4Address ("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ (resolveIPv4Address (""), "");
    EXPECT_EQ (resolveIPv4Address ("nonexistent.invalid"), "");
}

TEST (OSCReceiver, RebuildingHundredsOfTimesIsQuickAndLeavesNoThread)
{
    CapturingLogger logger;
    const int listenPort = test::freeUdpPort();
    const int consolePort = test::freeUdpPort();
    test::UdpSocket consoleEar; // takes the keep-alives so that nothing is refused
    ASSERT_TRUE (consoleEar.bindTo ("127.0.0.1", consolePort));

    const struct
    {
        ConsoleProfile profile;
        const char* host;
        int port;
    } configurations[] = {
        { ConsoleProfile::custom, "", listenPort },
        { ConsoleProfile::digico, "127.0.0.1", listenPort },
        { ConsoleProfile::wing, "127.0.0.1", consolePort },
        { ConsoleProfile::x32, "localhost", consolePort },
        { ConsoleProfile::x32, "nonexistent.invalid", consolePort },
        { ConsoleProfile::wing, "127.0.0.1", 0 },
    };

    double slowestDestroyMs = 0.0;
    int linksUp = 0;

    for (int i = 0; i < 240; ++i)
    {
        const auto& c = configurations[size_t (i) % std::size (configurations)];
        Recorder recorder;
        auto receiver = recorder.start (c.profile, c.host, c.port);

        // Every other rebuild lets the link come up first (a listening port must be free
        // again for the next one); the others are torn down while still starting.
        if (i % 2 == 0)
        {
            const auto statuses = recorder.waitForOutcome();
            ASSERT_FALSE (statuses.empty());
            linksUp += statuses.back().state == OSCConnectionStatus::up ? 1 : 0;
            if (i == 0)
            {
                EXPECT_EQ (countThreadsNamed ("TALVOR OSC"), 1);
            }
            if (c.port > 0 && juce::String (c.host) != "nonexistent.invalid")
            {
                ASSERT_EQ (statuses, connectedSequence) << "rebuild " << i;
            }
        }

        const auto before = juce::Time::getMillisecondCounterHiRes();
        receiver.reset();
        slowestDestroyMs = std::max (slowestDestroyMs, juce::Time::getMillisecondCounterHiRes() - before);
    }

    EXPECT_GT (linksUp, 60);
    // A teardown takes a few milliseconds; the bound leaves room for a loaded machine and
    // still fails a timed two-second wait or a wait on a name lookup.
    EXPECT_LT (slowestDestroyMs, 500.0);
    EXPECT_TRUE (test::waitUntil ([] { return countThreadsNamed ("TALVOR OSC") == 0; }, 2s));
    EXPECT_TRUE (test::waitUntil ([] { return countThreadsNamed ("OSC lookup") == 0; }, 5s));

    const juce::ScopedLock lock (logger.linesLock);
    EXPECT_FALSE (logger.lines.joinIntoString ("\n").contains ("killing thread by force"));
    std::cout << "slowest teardown: " << slowestDestroyMs << " ms\n";
}
