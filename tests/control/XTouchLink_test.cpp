// The X-Touch link against a fake unit on loopback: handshake, probe reply and keep-alive,
// decoding of what a unit sends, the exact bytes of what TALVOR sends, the peer lock, a
// unit that falls silent and returns, a taken port, and many starts and teardowns.

#include "control/FakeXTouch.h"
#include "control/OSCPeers.h"
#include "control/XTouchLink.h"
#include "engine/MessageLoop.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>

using namespace talvor;
using namespace std::chrono_literals;
using test::Bytes;
using test::FakeXTouch;
using test::runMessageLoopUntil;
using Event = XTouchLink::Event;

namespace talvor
{
void PrintTo (const XTouchLink::Event& e, std::ostream* os)
{
    *os << "{type " << e.type << ", index " << e.index << ", value " << e.value << ", pressed " << e.pressed
        << ", text \"" << e.text << "\"}";
}
} // namespace talvor

namespace
{
Event fader (int index, int value) { return { Event::fader, index, value, false, {} }; }
Event button (int note, bool pressed) { return { Event::button, note, 0, pressed, {} }; }
Event encoder (int index, int steps) { return { Event::encoder, index, steps, false, {} }; }
Event connected (const char* address = "127.0.0.1") { return { Event::connected, 0, 0, false, address }; }
Event disconnected() { return { Event::disconnected, 0, 0, false, {} }; }

std::string hex (const Bytes& b)
{
    std::ostringstream s;
    for (size_t i = 0; i < b.size(); ++i)
        s << (i > 0 ? " " : "") << std::hex << std::uppercase << (b[i] < 16 ? "0" : "") << (int) b[i];
    return s.str();
}

Bytes bytes (const std::string& text)
{
    Bytes out;
    std::istringstream s (text);
    std::string token;
    while (s >> token)
        out.push_back ((uint8_t) std::stoi (token, nullptr, 16));
    return out;
}

Bytes concat (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

Bytes ascii (Bytes prefix, const std::string& text)
{
    prefix.insert (prefix.end(), text.begin(), text.end());
    return prefix;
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
            count += threadName == name ? 1 : 0;
        }
        closedir (dir);
    }
    return count;
}

/** Captures what the framework logs, such as a thread killed by force. */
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

/** A started link on a free port with the events it delivered on the message thread. */
struct Rig
{
    Rig()
    {
        link.onEvent = [this] (const Event& e) { events.push_back (e); };
    }

    bool waitForEvents (size_t n, int timeoutMs = 3000)
    {
        return runMessageLoopUntil ([&] { return events.size() >= n; }, timeoutMs);
    }

    /** Waits until the fake has received `n` datagrams in all, running the message loop. */
    static bool waitForDatagrams (FakeXTouch& unit, size_t n, int timeoutMs = 3000)
    {
        return runMessageLoopUntil ([&] { return unit.count() >= n; }, timeoutMs);
    }

    const int port = test::freeUdpPort();
    XTouchLink link { port };
    std::vector<Event> events;
};

/** Connects a fake unit with the probe and waits for the link's answer. */
void connect (Rig& rig, FakeXTouch& unit)
{
    unit.send (FakeXTouch::probe());
    ASSERT_TRUE (Rig::waitForDatagrams (unit, 2));
    ASSERT_TRUE (rig.waitForEvents (1));
}
} // namespace

TEST (XTouchLink, ProbeIsAnsweredWithTheHandshakeThenTheReplyAndKeepAlivesFollowEverySecond)
{
    Rig rig;
    ASSERT_EQ (rig.link.start(), "");
    FakeXTouch unit (rig.port);

    unit.send (FakeXTouch::probe());
    ASSERT_TRUE (Rig::waitForDatagrams (unit, 2));
    ASSERT_TRUE (rig.waitForEvents (1));
    EXPECT_EQ (rig.events, std::vector<Event> { connected() });

    // Keep-alives only from here on; the unit stays silent, which is well within its grace.
    runMessageLoopUntil ([&] { return unit.count() >= 5; }, 5000);
    const auto got = unit.received();
    ASSERT_GE (got.size(), 5u);
    EXPECT_EQ (hex (got[0].bytes), "F0 00 00 66 14 00 F7");
    EXPECT_EQ (hex (got[1].bytes), "F0 00 20 32 58 54 01 F7");
    for (size_t i = 2; i < got.size(); ++i)
        EXPECT_EQ (hex (got[i].bytes), "F0 00 00 66 14 00 F7") << "datagram " << i;

    // The first keep-alive follows the link's own second; after it they come a second apart.
    const auto spanMs = std::chrono::duration<double, std::milli> (got.back().when - got[2].when).count();
    const auto meanGapMs = spanMs / (double) (got.size() - 3);
    EXPECT_GE (meanGapMs, 950.0);
    EXPECT_LE (meanGapMs, 1300.0);
    EXPECT_EQ (rig.events.size(), 1u);
}

TEST (XTouchLink, DecodesWhatAUnitSends)
{
    Rig rig;
    ASSERT_EQ (rig.link.start(), "");
    FakeXTouch unit (rig.port);
    connect (rig, unit);

    const Bytes marker = bytes ("9F 7F 7F"); // a press of note 127 closes each case

    const struct
    {
        const char* name;
        Bytes datagram;
        std::vector<Event> expected;
    } cases[] = {
        { "fader touch pressed and released", bytes ("90 68 7F 80 68 00"), { button (104, true), button (104, false) } },
        { "note-on with velocity 0 is a release", bytes ("90 05 00"), { button (5, false) } },
        { "the MIDI channel is not looked at", bytes ("93 10 40 8C 10 40"), { button (16, true), button (16, false) } },
        { "encoder 1 one step left", bytes ("B0 10 41"), { encoder (0, -1) } },
        { "encoder 8 five steps right", bytes ("B0 17 05"), { encoder (7, 5) } },
        { "fifteen steps at most", bytes ("B3 12 7F"), { encoder (2, -15) } },
        { "other controllers", bytes ("B0 18 01 B0 0F 01"), {} },
        { "main fader at the top", bytes ("E8 7F 7F"), { fader (8, 16383) } },
        { "two faders in one datagram", bytes ("E0 00 60 E1 00 00"), { fader (0, 12288), fader (1, 0) } },
        { "fader beyond the main fader", bytes ("EA 00 40"), { fader (10, 8192) } },
        { "cut off fader", bytes ("E0 7F"), {} },
        { "a message, then a cut-off one", bytes ("90 10 7F E1 7F"), { button (16, true) } },
        { "system byte first", bytes ("F8 E0 00 40"), {} },
        { "system byte after a message", bytes ("90 01 7F FE 90 02 7F"), { button (1, true) } },
        { "stray data bytes", bytes ("05 10 7F 90 03 7F"), { button (3, true) } },
        { "program change and channel pressure skipped", bytes ("C0 05 D1 07 90 02 7F"), { button (2, true) } },
        { "poly pressure: status then data bytes skipped", bytes ("A0 3C 40 90 01 7F A0 90 02 7F"), { button (1, true), button (2, true) } },
        { "other SysEx ignored", bytes ("F0 01 02 03 F7 90 04 7F"), { button (4, true) } },
        { "SysEx without its end", bytes ("F0 00 20 32 58 54 00 90 04 7F"), {} },
        { "datagram of 2048 bytes", concat (Bytes (2045, 0x00), bytes ("E0 00 40")), { fader (0, 8192) } },
        { "bytes past 2048 are cut off", concat (Bytes (2046, 0x00), bytes ("E0 00 40")), {} },
    };

    for (const auto& c : cases)
    {
        rig.events.clear();
        unit.send (c.datagram);
        unit.send (marker);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! rig.events.empty() && rig.events.back() == button (127, true); }, 3000)) << c.name;
        rig.events.pop_back();
        EXPECT_EQ (rig.events, c.expected) << c.name;
    }

    // Only the probe is answered, also in the middle of a datagram; nothing else is.
    const auto before = unit.count();
    unit.send (concat (bytes ("90 01 7F"), FakeXTouch::probe()));
    ASSERT_TRUE (Rig::waitForDatagrams (unit, before + 1));
    EXPECT_EQ (hex (unit.received()[before].bytes), "F0 00 20 32 58 54 01 F7");
    for (const auto& d : unit.received())
        EXPECT_TRUE (hex (d.bytes) == "F0 00 00 66 14 00 F7" || hex (d.bytes) == "F0 00 20 32 58 54 01 F7") << hex (d.bytes);
}

TEST (XTouchLink, SendsTheUnitsBytesOneDatagramEach)
{
    Rig rig;
    ASSERT_EQ (rig.link.start(), "");

    // Nobody to send to yet: these are dropped by the link's next round.
    rig.link.sendNote (16, 127);
    rig.link.sendFader (0, 100);
    runMessageLoopUntil ([] { return false; }, 100);

    FakeXTouch unit (rig.port);
    connect (rig, unit);

    // The probe reply goes out in the round that took the unit's first datagram, after the
    // handshake. Before it comes nothing else, unless the link's thread had not come round
    // once between the two sends above and that datagram (on a busy machine): then those two
    // go out in that round too, in order, just before the reply.
    const std::string handshake = "F0 00 00 66 14 00 F7", reply = "F0 00 20 32 58 54 01 F7";
    const auto replied = [&]
    {
        const auto got = unit.received();
        return std::any_of (got.begin(), got.end(), [&] (const auto& d) { return hex (d.bytes) == reply; });
    };
    ASSERT_TRUE (runMessageLoopUntil (replied, 3000));
    const auto first = unit.received();
    EXPECT_EQ (hex (first[0].bytes), handshake);
    size_t start = 0;
    std::vector<std::string> beforeReply;
    for (; hex (first[start].bytes) != reply; ++start)
        if (hex (first[start].bytes) != handshake) // a keep-alive may come too
            beforeReply.push_back (hex (first[start].bytes));
    ++start;
    const std::vector<std::string> queuedWhileNobodyListened { "90 10 7F", "E0 64 00" };
    std::string sentBeforeReply;
    for (const auto& d : beforeReply)
        sentBeforeReply += d + " | ";
    EXPECT_TRUE (beforeReply.empty() || beforeReply == queuedWhileNobodyListened) << sentBeforeReply;

    const Bytes scribble = bytes ("F0 00 00 66 58");
    const struct
    {
        std::function<void()> send;
        Bytes expected;
    } cases[] = {
        { [&] { rig.link.sendFader (0, 12287); }, bytes ("E0 7F 5F") },
        { [&] { rig.link.sendFader (8, 16383); }, bytes ("E8 7F 7F") },
        { [&] { rig.link.sendFader (3, 20000); }, bytes ("E3 7F 7F") },
        { [&] { rig.link.sendFader (1, -5); }, bytes ("E1 00 00") },
        { [&] { rig.link.sendNote (16, 127); }, bytes ("90 10 7F") },
        { [&] { rig.link.sendNote (0, 1); }, bytes ("90 00 01") },
        { [&] { rig.link.sendNote (31, 0); }, bytes ("90 1F 00") },
        { [&] { rig.link.sendScribbleStrip (0, juce::String::fromUTF8 ("Stéphane"), "Vox", 7); },
          concat (ascii (ascii (concat (scribble, bytes ("20 07")), "St??pha"), "Vox    "), bytes ("F7")) },
        { [&] { rig.link.sendScribbleStrip (7, "", "MUTE", 1); },
          concat (ascii (ascii (concat (scribble, bytes ("27 01")), "       "), "MUTE   "), bytes ("F7")) },
        { [&] { rig.link.sendMeters ({ 8, 2, 0, 9, -1 }); }, bytes ("D0 08 12 20 38 40 50 60 70") },
        { [&] { rig.link.sendMeters ({ 1, 2, 3, 4, 5, 6, 7, 8 }); }, bytes ("D0 01 12 23 34 45 56 67 78") },
        { [&] { rig.link.sendAssignmentDisplay (7); }, bytes ("B0 60 3F 61 07") },
        { [&] { rig.link.sendAssignmentDisplay (41); }, bytes ("B0 60 66 61 06") },
        { [&] { rig.link.sendAssignmentDisplay (123); }, bytes ("B0 60 6F 61 6F") },
        { [&] { rig.link.sendAssignmentDisplay (-3); }, bytes ("B0 60 3F 61 3F") },
    };

    for (const auto& c : cases)
        c.send();

    ASSERT_TRUE (Rig::waitForDatagrams (unit, start + std::size (cases)));
    const auto got = unit.received();
    size_t i = start;
    for (const auto& c : cases)
    {
        // A keep-alive may fall between them.
        while (i < got.size() && hex (got[i].bytes) == "F0 00 00 66 14 00 F7")
            ++i;
        ASSERT_LT (i, got.size());
        EXPECT_EQ (hex (got[i].bytes), hex (c.expected));
        ++i;
    }
    EXPECT_EQ (got[start + 7].bytes.size(), 22u);
}

TEST (XTouchLink, ScribbleLinesAreSevenPrintableBytes)
{
    const struct
    {
        const char* text; // UTF-8
        const char* line;
    } cases[] = {
        { "", "       " },
        { "A", "A      " },
        { "Vox", "Vox    " },
        { "1234567", "1234567" },
        { "Lead Vox", "Lead Vo" },
        { "Stéphane", "St??pha" },
        { "Zoë", "Zo??   " },
        { "🎤 Mic", "???? Mi" },
        { "Tab\tX", "Tab?X  " },
        { "~\x7F", "~\x7F     " },
    };

    for (const auto& c : cases)
        EXPECT_EQ (XTouchLink::formatScribbleLine (juce::String::fromUTF8 (c.text)), std::string (c.line)) << c.text;
}

TEST (XTouchLink, AConnectedUnitIsTheOnlyOneHeard)
{
    Rig rig;
    ASSERT_EQ (rig.link.start(), "");
    FakeXTouch unit (rig.port), intruder (rig.port);

    // Before any unit: an empty datagram or bytes no unit sends take nobody for one.
    intruder.send ({});
    intruder.send (bytes ("F8"));
    intruder.send (bytes ("01 02 03 B0 30 01"));
    runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_TRUE (rig.events.empty());
    EXPECT_EQ (intruder.count(), 0u);

    // A fader move is something a unit sends: it connects.
    unit.send (FakeXTouch::fader (2, 1000));
    ASSERT_TRUE (rig.waitForEvents (2));
    EXPECT_EQ (rig.events, (std::vector<Event> { connected(), fader (2, 1000) }));

    // Another sender on the same address is ignored while the unit is connected: none of
    // its messages become events and it receives nothing.
    intruder.send (FakeXTouch::probe());
    intruder.send (FakeXTouch::fader (0, 16383));
    intruder.send (FakeXTouch::press (16));
    rig.link.sendNote (16, 127);
    unit.send (FakeXTouch::press (17));
    ASSERT_TRUE (rig.waitForEvents (3));
    runMessageLoopUntil ([&] { return unit.countEqual (bytes ("90 10 7F")) == 1; }, 2000);
    runMessageLoopUntil ([] { return false; }, 100);

    EXPECT_EQ (rig.events, (std::vector<Event> { connected(), fader (2, 1000), button (17, true) }));
    EXPECT_EQ (intruder.count(), 0u);
    EXPECT_EQ (unit.countEqual (bytes ("90 10 7F")), 1u);
}

TEST (XTouchLink, ASilentUnitIsLostAndReturnsWhileKeepAlivesGoOn)
{
    Rig rig;
    ASSERT_EQ (rig.link.start(), "");
    FakeXTouch unit (rig.port), other (rig.port);

    unit.keepAlive (250);
    ASSERT_TRUE (rig.waitForEvents (1));
    runMessageLoopUntil ([] { return false; }, 500);
    unit.keepAlive (0);
    const auto silentFrom = test::Clock::now();

    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.events.size() >= 2; }, 9000));
    const auto lostAfterMs = std::chrono::duration<double, std::milli> (test::Clock::now() - silentFrom).count();
    EXPECT_EQ (rig.events, (std::vector<Event> { connected(), disconnected() }));
    EXPECT_GE (lostAfterMs, 6000.0 - 300.0); // more than six seconds after the last probe
    EXPECT_LE (lostAfterMs, 7000.0 + 1500.0); // noticed on the next one-second tick

    // The lost unit still gets keep-alives, and nothing else: not even what the surface sent
    // before it heard of the loss.
    rig.link.sendMeters (std::vector<int> (8, 4));
    const auto atLoss = unit.count();
    runMessageLoopUntil ([&] { return unit.count() >= atLoss + 1; }, 2500);
    EXPECT_GE (unit.count(), atLoss + 1);
    EXPECT_EQ (unit.countEqual (FakeXTouch::probe()), 0u);
    for (const auto& d : unit.received())
        EXPECT_TRUE (hex (d.bytes) == "F0 00 00 66 14 00 F7" || hex (d.bytes) == "F0 00 20 32 58 54 01 F7") << hex (d.bytes);

    // While no unit is connected another one may take its place, and is then the only one heard.
    other.send (FakeXTouch::press (20));
    ASSERT_TRUE (rig.waitForEvents (4));
    EXPECT_EQ (rig.events[2], connected());
    EXPECT_EQ (rig.events[3], button (20, true));
    ASSERT_TRUE (Rig::waitForDatagrams (other, 1));
    EXPECT_EQ (hex (other.received()[0].bytes), "F0 00 00 66 14 00 F7");

    unit.send (FakeXTouch::press (21));
    other.send (FakeXTouch::press (22));
    ASSERT_TRUE (rig.waitForEvents (5));
    runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (rig.events.size(), 5u);
    EXPECT_EQ (rig.events.back(), button (22, true));
}

TEST (XTouchLink, TakenPortStopAndStartAgain)
{
    const int port = test::freeUdpPort();

    {
        test::UdpSocket holder;
        ASSERT_TRUE (holder.bindTo ("0.0.0.0", port));
        XTouchLink link (port);
        EXPECT_EQ (link.start(), "UDP port " + juce::String (port) + " is in use by another program (or blocked by the firewall)");
        EXPECT_FALSE (link.isThreadRunning());
    }

    {
        // The default port's text, whoever holds that port now.
        test::UdpSocket holder;
        holder.bindTo ("0.0.0.0", 10111);
        XTouchLink link;
        EXPECT_EQ (link.getPort(), 10111);
        EXPECT_EQ (link.start(), "UDP port 10111 is in use by another program (or blocked by the firewall)");
    }

    Rig rig;
    ASSERT_EQ (rig.link.start(), "");
    EXPECT_EQ (rig.link.start(), ""); // already running
    EXPECT_TRUE (test::waitUntil ([] { return countThreadsNamed ("X-Touch") == 1; }, 2s)); // it names itself once running

    // Nobody can bind the port beside the link, not even with address reuse.
    {
        test::UdpSocket thief;
        thief.enableReuse();
        EXPECT_FALSE (thief.bindTo ("0.0.0.0", rig.port));
        test::UdpSocket loopbackThief;
        loopbackThief.enableReuse();
        EXPECT_FALSE (loopbackThief.bindTo ("127.0.0.1", rig.port));
    }

    // Events posted before a stop are still delivered after it.
    FakeXTouch unit (rig.port);
    unit.send (FakeXTouch::probe());
    ASSERT_TRUE (test::waitUntil ([&] { return unit.count() >= 2; }, 3s));
    rig.link.stop();
    EXPECT_FALSE (rig.link.isThreadRunning());
    EXPECT_FALSE (test::udpPortTaken (rig.port));
    ASSERT_TRUE (rig.waitForEvents (1));
    EXPECT_EQ (rig.events, std::vector<Event> { connected() });

    // Stopped: the port is free and nothing answers.
    unit.send (FakeXTouch::probe());
    runMessageLoopUntil ([] { return false; }, 150);
    EXPECT_EQ (unit.count(), 2u);

    // Started again on the same link: bound anew, and the unit is a new connection.
    ASSERT_EQ (rig.link.start(), "");
    unit.send (FakeXTouch::probe());
    ASSERT_TRUE (Rig::waitForDatagrams (unit, 4));
    ASSERT_TRUE (rig.waitForEvents (2));
    EXPECT_EQ (rig.events.back(), connected());
    EXPECT_EQ (hex (unit.received()[2].bytes), "F0 00 00 66 14 00 F7");
    EXPECT_EQ (hex (unit.received()[3].bytes), "F0 00 20 32 58 54 01 F7");
}

TEST (XTouchLink, CreatedAndDestroyedHundredsOfTimesLeavesNoThread)
{
    CapturingLogger logger;
    const int port = test::freeUdpPort();
    FakeXTouch unit (port);
    unit.keepAlive (5); // a unit that never stops talking, to every link in turn

    std::vector<double> teardownMs;
    int connections = 0;

    for (int i = 0; i < 300; ++i)
    {
        auto link = std::make_unique<XTouchLink> (port);
        int delivered = 0;
        link->onEvent = [&] (const Event&) { ++delivered; };
        ASSERT_EQ (link->start(), "") << "round " << i;

        if (i % 3 == 0)
        {
            // Let the unit connect and the events reach the message thread.
            runMessageLoopUntil ([&] { return delivered > 0; }, 3000);
            connections += delivered > 0 ? 1 : 0;
            link->sendMeters ({ 1, 2, 3 });
        }
        else if (i % 3 == 1)
        {
            // Torn down with events still waiting for the message thread.
            std::this_thread::sleep_for (std::chrono::milliseconds (i % 7));
        }

        const auto before = juce::Time::getMillisecondCounterHiRes();
        if (i % 2 == 0)
            link->stop();
        link.reset();
        teardownMs.push_back (juce::Time::getMillisecondCounterHiRes() - before);
    }

    test::drainMessageQueue(); // nothing left to deliver to links that are gone

    EXPECT_GE (connections, 90);
    // A teardown wakes the thread at once: typically a few milliseconds. The median keeps a
    // loaded machine's occasional stall out of it and still fails a loop that only notices
    // the stop at its next keep-alive or after a blocking read.
    std::sort (teardownMs.begin(), teardownMs.end());
    EXPECT_LT (teardownMs[teardownMs.size() / 2], 100.0);
    EXPECT_TRUE (test::waitUntil ([] { return countThreadsNamed ("X-Touch") == 0; }, 2s));
    EXPECT_FALSE (test::udpPortTaken (port));

    const juce::ScopedLock lock (logger.linesLock);
    for (const auto& line : logger.lines)
        EXPECT_FALSE (line.contains ("killing thread by force")) << line;
}
