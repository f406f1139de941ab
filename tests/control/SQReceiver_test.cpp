// The SQ receiver: its MIDI stream decoding, and its TCP link against a fake SQ on
// loopback that serves, drops, refuses and hangs.

#include "control/ConsolePeers.h"
#include "control/SQReceiver.h"

#include <gtest/gtest.h>

using namespace talvor;
using namespace std::chrono_literals;

namespace talvor::sq
{
// gtest finds PrintTo by argument-dependent lookup in the type's namespace, so failure reports
// show mute messages as {channel, state} instead of raw bytes.
void PrintTo (const MuteMessage& m, std::ostream* os)
{
    *os << "{" << m.channel << (m.muted ? ", muted}" : ", not muted}");
}
} // namespace talvor::sq

namespace
{
using Bytes = std::vector<uint8_t>;
using Mutes = std::vector<sq::MuteMessage>;

/** Collects what a receiver reports, from its thread. */
class Recorder
{
public:
    // Both callbacks run on the receiver's thread and capture this. That is why every test
    // declares the Recorder before the receiver, so the receiver and its thread are destroyed
    // first.
    std::unique_ptr<sq::Receiver> start (const juce::String& host, int port)
    {
        auto r = std::make_unique<sq::Receiver> (host, port,
            [this] (OSCConnectionStatus s)
            {
                const std::lock_guard<std::mutex> lock (mutex);
                statuses.push_back (s);
                changed.notify_all();
            },
            [this] (sq::MuteMessage m)
            {
                const std::lock_guard<std::mutex> lock (mutex);
                mutes.push_back (m);
                changed.notify_all();
            });
        r->startThread (juce::Thread::Priority::normal);
        return r;
    }

    /** Waits until `n` statuses have been reported; gives all of them. */
    std::vector<OSCConnectionStatus> waitForStatuses (size_t n, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> lock (mutex);
        // On timeout, this returns whatever has been collected. The caller's assertion then
        // reports the shortfall instead of the test hanging.
        changed.wait_for (lock, timeout, [&] { return statuses.size() >= n; });
        return statuses;
    }

    Mutes waitForMutes (size_t n, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait_for (lock, timeout, [&] { return mutes.size() >= n; });
        return mutes;
    }

private:
    // Guards both vectors; changed is notified after each push, so a waiter wakes for either kind
    // of event.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<OSCConnectionStatus> statuses;
    Mutes mutes;
};

OSCConnectionStatus status (int state, const juce::String& message = {}) { return { state, message }; }

const OSCConnectionStatus connecting = status (OSCConnectionStatus::connecting);
const OSCConnectionStatus connected = status (OSCConnectionStatus::up);
const OSCConnectionStatus closedByConsole = status (OSCConnectionStatus::error, "The SQ closed the connection.");

// The exact text the receiver reports when a connect attempt fails, built from the trimmed host
// and the port.
OSCConnectionStatus unreachable (const juce::String& host, int port)
{
    return status (OSCConnectionStatus::error, "Couldn't reach the SQ at " + host + ":" + juce::String (port)
                                                   + " -- check the IP, and that the console's MIDI-over-TCP is enabled.");
}

// An NRPN mute in control changes: 99 = 0, then 98 = the input, then 6 = 0, then 38 = 1 or 0 for
// the state. The default status 0xb0 is control change on the first MIDI channel.
Bytes mute (int input, bool muted, uint8_t status = 0xb0)
{
    return { status, 0x63, 0x00, 0x62, (uint8_t) input, 0x06, 0x00, 0x26, (uint8_t) (muted ? 1 : 0) };
}
} // namespace

TEST (SQReceiver, DecodesMutesFromTheStream)
{
    struct Case
    {
        const char* what;
        std::vector<Bytes> reads;
        // Holds one list per read, because a message may complete only on a later read.
        std::vector<Mutes> expected; // per read
    };
    const std::vector<Case> cases {
        { "a mute", { mute (5, true) }, { { { 5, true } } } },
        { "an unmute", { mute (5, false) }, { { { 5, false } } } },
        { "running status carries the second message",
          { { 0xb0, 0x63, 0x00, 0x62, 0x05, 0x06, 0x00, 0x26, 0x01, 0x63, 0x00, 0x62, 0x06, 0x06, 0x00, 0x26, 0x00 } },
          { { { 5, true }, { 6, false } } } },
        { "split between a controller and its value",
          { { 0xb0, 0x63, 0x00, 0x62 }, { 0x05, 0x06, 0x00, 0x26, 0x01 } },
          { {}, { { 5, true } } } },
        { "one byte per read",
          { { 0xb0 }, { 0x63 }, { 0x00 }, { 0x62 }, { 0x05 }, { 0x06 }, { 0x00 }, { 0x26 }, { 0x01 } },
          { {}, {}, {}, {}, {}, {}, {}, {}, { { 5, true } } } },
        { "NRPN high byte 1 gives nothing; a later 99 = 0 completes with the kept values",
          { { 0xb0, 0x63, 0x01, 0x62, 0x07, 0x06, 0x00, 0x26, 0x01 }, { 0x63, 0x00 } },
          { {}, { { 7, true } } } },
        { "two MIDI channels interleaved are collected apart",
          { { 0xb0, 0x63, 0x00, 0xb1, 0x63, 0x00, 0xb0, 0x62, 0x03, 0xb1, 0x62, 0x04,
              0xb0, 0x06, 0x00, 0xb1, 0x06, 0x00, 0xb0, 0x26, 0x01, 0xb1, 0x26, 0x00 } },
          { { { 3, true }, { 4, false } } } },
        { "a note-on between the controllers is skipped",
          { { 0xb0, 0x63, 0x00, 0x62, 0x05, 0x90, 0x3c, 0x7f, 0xb0, 0x06, 0x00, 0x26, 0x01 } },
          { { { 5, true } } } },
        { "real-time bytes anywhere, even between a controller and its value, leave the message and the running status intact",
          { { 0xb0, 0xf8, 0x63, 0x00, 0xfe, 0x62, 0x05, 0x06, 0xfa, 0x00, 0x26 }, { 0xf8 }, { 0xff, 0x01, 0xfc },
            { 0x63, 0x00, 0x62, 0x06, 0xf8, 0x06, 0x00, 0x26, 0xf8, 0x00 } },
          { {}, {}, { { 5, true } }, { { 6, false } } } },
        { "a system common byte ends the running status; its data bytes are skipped",
          { { 0xb0, 0x63, 0x00, 0x62, 0x05, 0xf6, 0x06, 0x00, 0x26, 0x01 }, { 0xb0, 0x06, 0x00, 0x26, 0x00 } },
          { {}, { { 5, false } } } },
        { "a status byte where a value belongs ends the cut message; a real value completes it",
          { { 0xb0, 0x63, 0x00, 0x62, 0x05, 0x06, 0x00, 0x26, 0x90, 0x3c, 0x7f }, { 0xb0, 0x26 }, { 0xf6, 0x01 }, { 0xb0, 0x26, 0x00 } },
          { {}, {}, {}, { { 5, false } } } },
        { "data bytes with no status, and controllers inside SysEx, give nothing",
          { { 0x63, 0x00, 0x62, 0x05, 0x06, 0x00, 0x26, 0x01 },
            { 0xf0, 0x00, 0x00, 0x1a, 0x63, 0x00, 0x62, 0x05, 0x06, 0x00, 0x26, 0x01, 0xf7 } },
          { {}, {} } },
        { "other controllers between do not disturb",
          { { 0xb2, 0x63, 0x00, 0x07, 0x64, 0x62, 0x0a, 0x0b, 0x00, 0x06, 0x00, 0x26, 0x7f } },
          { { { 10, true } } } },
        { "the value of controller 6 does not matter",
          { { 0xb0, 0x63, 0x00, 0x62, 0x05, 0x06, 0x33, 0x26, 0x00 } },
          { { { 5, false } } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh receiver for each case, so parser state carries over only between that case's
        // reads. Port 1 and null callbacks are fine because the thread is never started.
        sq::Receiver receiver ("127.0.0.1", 1, nullptr, nullptr); // never started
        // Catches a malformed table row before indexing expected.
        ASSERT_EQ (c.reads.size(), c.expected.size());
        for (size_t i = 0; i < c.reads.size(); ++i)
            EXPECT_EQ (receiver.parseStream (c.reads[i]), c.expected[i]) << "read " << i;
    }
}

// Bad settings are rejected before any connect is tried. The thread reports a single error, with
// no "connecting" first, and then ends. With an empty host and port 0, the host message is the one
// reported.
TEST (SQReceiver, BadSettingsEndTheThreadWithTheirText)
{
    const struct
    {
        const char* host;
        int port;
        OSCConnectionStatus expected;
    } cases[] = {
        { "127.0.0.1", 70000, status (OSCConnectionStatus::error, "Invalid SQ MIDI port 70000.") },
        { "127.0.0.1", 65536, status (OSCConnectionStatus::error, "Invalid SQ MIDI port 65536.") },
        { "   ", 51325, status (OSCConnectionStatus::error, "Enter the SQ's IP address.") },
        { "", 0, status (OSCConnectionStatus::error, "Enter the SQ's IP address.") },
    };
    for (const auto& c : cases)
    {
        Recorder recorder;
        auto receiver = recorder.start (c.host, c.port);
        // Exactly one status: the expected error alone, with nothing reported before it.
        EXPECT_EQ (recorder.waitForStatuses (1), std::vector<OSCConnectionStatus> { c.expected });
        EXPECT_TRUE (test::waitUntil ([&] { return ! receiver->isThreadRunning(); }, 2s)) << c.host << ":" << c.port;
    }
}

TEST (SQReceiver, ReadsTheConsoleAndReconnectsWhenItComesBack)
{
    test::FakeSQ console;
    ASSERT_TRUE (console.isListening());
    const int port = console.port();

    Recorder recorder;
    // Leading and trailing spaces in the host are trimmed.
    auto receiver = recorder.start ("  127.0.0.1 ", port); // the host is trimmed
    ASSERT_TRUE (console.accept (5s));
    EXPECT_EQ (recorder.waitForStatuses (2), (std::vector<OSCConnectionStatus> { connecting, connected }));

    // A mute split between a controller and its value, sent in two pieces.
    const auto m = mute (5, true);
    // The first four bytes end right after controller 98 (0x62), before its value.
    ASSERT_TRUE (console.send (Bytes (m.begin(), m.begin() + 4)));
    // The pause makes it likely that the two pieces arrive in separate reads, which exercises
    // state kept across reads over TCP.
    std::this_thread::sleep_for (50ms);
    ASSERT_TRUE (console.send (Bytes (m.begin() + 4, m.end())));
    EXPECT_EQ (recorder.waitForMutes (1), (Mutes { { 5, true } }));

    // The console drops the link, half-way through a message, and is gone for a while.
    ASSERT_TRUE (console.send ({ 0xb0, 0x63, 0x00, 0x62, 0x09 }));
    console.dropConnection();
    console.stopListening();
    // Five statuses: the close is reported, then the reconnect attempt fails because the console
    // has stopped listening.
    auto statuses = recorder.waitForStatuses (5);
    ASSERT_EQ (statuses, (std::vector<OSCConnectionStatus> { connecting, connected, closedByConsole, connecting,
                                                              unreachable ("127.0.0.1", port) }));

    // It comes back: the next attempt connects, with a fresh stream.
    ASSERT_TRUE (console.comeBack());
    // The accept timeout allows for the receiver's retry delay plus slack.
    ASSERT_TRUE (console.accept (std::chrono::milliseconds (sq::Receiver::reconnectDelayMs + 3000)));
    statuses = recorder.waitForStatuses (7);
    EXPECT_EQ (statuses, (std::vector<OSCConnectionStatus> { connecting, connected, closedByConsole, connecting,
                                                              unreachable ("127.0.0.1", port), connecting, connected }));
    // These data bytes would finish the cut message if parser state had survived the reconnect.
    // With a fresh stream and no status byte, they give nothing.
    ASSERT_TRUE (console.send ({ 0x06, 0x00, 0x26, 0x01 })); // the rest of the cut message: nothing
    ASSERT_TRUE (console.send (mute (9, false)));
    EXPECT_EQ (recorder.waitForMutes (2), (Mutes { { 5, true }, { 9, false } }));

    // Deleting it closes the connection.
    receiver.reset();
    // Destroying the receiver must close its socket, which the fake console sees as the peer
    // closing.
    EXPECT_TRUE (console.peerClosed (2s));
}

// Port 0 is replaced by the receiver's default port. The test is skipped when that port is taken
// locally, since the fake console must listen on it.
TEST (SQReceiver, PortZeroIsTheSQPort)
{
    test::FakeSQ console (sq::Receiver::defaultPort);
    if (! console.isListening())
        GTEST_SKIP() << "port " << sq::Receiver::defaultPort << " is in use on this machine";

    Recorder recorder;
    auto receiver = recorder.start ("127.0.0.1", 0);
    ASSERT_TRUE (console.accept (5s));
    ASSERT_TRUE (console.send (mute (0, true)));
    EXPECT_EQ (recorder.waitForMutes (1), (Mutes { { 0, true } }));
}

TEST (SQReceiver, StopsAtOnceWhileConnectingReadingOrWaitingToRetry)
{
    test::CapturingLogger logger;
    test::HangingListener hanging;
    ASSERT_TRUE (hanging.hangs());
    test::FakeSQ console;
    test::FakeSQ gone;
    const int refusedPort = gone.port();
    gone.stopListening();

    double slowestMs = 0;
    // The thirty rounds cycle through the three phases, ten stops each.
    for (int round = 0; round < 30; ++round)
    {
        Recorder recorder;
        std::unique_ptr<sq::Receiver> receiver;
        switch (round % 3)
        {
            case 0: // connecting to a console that does not answer
                receiver = recorder.start ("127.0.0.1", hanging.port());
                ASSERT_EQ (recorder.waitForStatuses (1), std::vector<OSCConnectionStatus> { connecting });
                // The first round waits longer, so the connect is surely pending before the stop
                // is timed.
                std::this_thread::sleep_for (round == 0 ? 300ms : 10ms);
                // A zero timeout only checks the count: still just "connecting", so the connect
                // has neither succeeded nor failed.
                ASSERT_EQ (recorder.waitForStatuses (2, 0ms).size(), 1u) << "the connect should still hang";
                break;
            case 1: // connected and reading
                receiver = recorder.start ("127.0.0.1", console.port());
                ASSERT_TRUE (console.accept (5s));
                // Waits for connecting and then connected, so the thread is reading when it is
                // stopped.
                recorder.waitForStatuses (2);
                break;
            default: // waiting to try again
                receiver = recorder.start ("127.0.0.1", refusedPort);
                ASSERT_EQ (recorder.waitForStatuses (2), (std::vector<OSCConnectionStatus> { connecting, unreachable ("127.0.0.1", refusedPort) }));
                break;
        }

        // Only the destruction is timed, which includes stopping and joining the thread.
        const auto before = juce::Time::getMillisecondCounterHiRes();
        receiver.reset();
        slowestMs = std::max (slowestMs, juce::Time::getMillisecondCounterHiRes() - before);
    }

    // A stop takes a few milliseconds; the bound leaves room for a loaded machine and still
    // fails waiting out a 4-second connect, a 2-second retry or a 200-millisecond read.
    EXPECT_LT (slowestMs, 150.0);
    // No thread with the receiver's name is left after all the receivers are destroyed.
    EXPECT_EQ (test::countThreadsNamed ("TALVOR SQ MIDI"), 0);
    // Each stop finished without the thread being killed by force.
    EXPECT_FALSE (logger.contains ("killing thread by force"));
    std::cout << "slowest stop: " << slowestMs << " ms\n";
}
