// The X-Touch surface on a real engine and a real link, with a fake unit on loopback: what
// the unit shows of the engine (faders, LEDs, scribble strips, display, meters), what its
// faders, encoders and buttons do to the engine, banks, the status texts as the unit comes,
// goes and returns, and a port that is taken.

#include "control/FakeXTouch.h"
#include "control/OSCPeers.h"
#include "control/XTouchSurface.h"
#include "engine/Engine.h"
#include "engine/MessageLoop.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace talvor;
using namespace std::chrono_literals;
using test::Bytes;
using test::FakeXTouch;
using test::UnitView;
using test::runMessageLoopUntil;

namespace
{
constexpr uint8_t faderTouch = 104;
constexpr uint8_t bankLeft = 46, bankRight = 47, channelLeft = 48, channelRight = 49;

// Runs the message loop for the full ms, because the condition never holds and runMessageLoopUntil
// can only end at its timeout. It is used where the test needs time to pass rather than waiting
// for an event.
void pump (int ms)
{
    runMessageLoopUntil ([] { return false; }, ms);
}

// Pads a shorter text with spaces, or cuts a longer one, to exactly 7 characters, the width of a
// scribble-strip line in expectations such as "Ch 5   ".
std::string padded (const std::string& text)
{
    auto s = text;
    s.resize (7, ' ');
    return s;
}

// Returns the milliseconds from from to to as a double, so the motor hold can be compared with the
// time stamps the unit puts on what it receives.
double msBetween (test::Clock::time_point from, test::Clock::time_point to)
{
    return std::chrono::duration<double, std::milli> (to - from).count();
}

// Builds a StringArray so that a whole sequence of status texts can be compared with the Rig's log
// in one EXPECT_EQ.
juce::StringArray texts (std::initializer_list<juce::String> items)
{
    juce::StringArray a;
    for (auto& i : items)
        a.add (i);
    return a;
}

// Each predicate recognises one kind of message in the unit's receive log, either by its exact
// bytes or by its length and first byte, so the tests can count kinds or exclude them.
bool isHandshake (const Bytes& b) { return b == Bytes { 0xF0, 0x00, 0x00, 0x66, 0x14, 0x00, 0xF7 }; }
bool isProbeReply (const Bytes& b) { return b == Bytes { 0xF0, 0x00, 0x20, 0x32, 0x58, 0x54, 0x01, 0xF7 }; }
bool isMeters (const Bytes& b) { return b.size() == 9 && b[0] == 0xD0; }
bool isScribble (const Bytes& b) { return b.size() == 22 && b[0] == 0xF0 && b[4] == 0x58; }
// fader is the strip index 0 to 7, or 8 for the main fader, and it is added to the first byte.
bool isFader (const Bytes& b, int fader) { return b.size() == 3 && b[0] == 0xE0 + fader; }

/** The focus window as the mixer view installs it. */
void installFocusWindow (Engine& engine, bool& visible)
{
    // All three callbacks capture visible by reference, so the bool must outlive the engine's use
    // of them; the Rig's focusWindowVisible does. Showing makes no window and only sets the flag.
    engine.isTalvorizeWindowVisible = [&visible] { return visible; };
    engine.closeTalvorizeWindow = [&visible] { visible = false; };
    engine.showTalvorizeWindow = [&visible]() -> juce::TopLevelWindow*
    {
        visible = true;
        return nullptr;
    };
}

/** An engine with its surface on a free port and a fake unit that talks to it. */
struct Rig : XTouchSurface::StatusListener
{
    // Members are initialised in declaration order, not in the order of this list. Because port is
    // declared first, surface gets a free port, and engine already exists when surface is built on
    // it. Declaring port after surface would pass it an uninitialised value.
    explicit Rig (int channels = 8) : engine (channels), surface (engine, port)
    {
        surface.addStatusListener (this);
    }

    // Unregisters before the members are destroyed, so the surface can never call back into a Rig
    // that is half torn down.
    ~Rig() override { surface.removeStatusListener (this); }

    // Logs every status text in order, so a test can check the whole sequence (waiting, connected,
    // waiting, connected) and not only the last text.
    void xtouchStatusChanged() override { statusTexts.add (surface.getStatusText()); }

    /** Enables the surface, lets the unit connect (and keep its link alive as a unit does),
        and waits until the unit shows the whole bank. */
    void connect()
    {
        // The unit's keep-alive is started after enable, so its first datagram finds the surface
        // already listening on the port.
        surface.enable();
        unit.keepAlive (1000);
        // A negative colour or fader counts as not yet received. The wait lasts until all 8
        // strips, all 9 faders, 32 LEDs, the display and at least one meter message have arrived.
        // An ASSERT inside this void helper returns only from connect, so the calling test carries
        // on after a failure.
        ASSERT_TRUE (showsUntil ([] (const UnitView& v)
        {
            for (auto& s : v.scribbles)
                if (s.colour < 0)
                    return false;
            for (auto f : v.faders)
                if (f < 0)
                    return false;
            return v.leds.size() == 32 && ! v.display.empty() && v.meterMessages > 0;
        }));
        ASSERT_EQ (surface.getStatus(), XTouchSurface::statusConnected);
    }

    /** Runs the message loop until the unit's view satisfies the condition. The bound only
        ends a wait that would never succeed: a sanitizer build on a loaded machine can take
        seconds for a whole bank. */
    bool showsUntil (const std::function<bool (const UnitView&)>& condition, int timeoutMs = 10000)
    {
        // Each time the loop wakes, the condition is checked against a fresh snapshot of the
        // unit's view.
        return runMessageLoopUntil ([&] { return condition (unit.view()); }, timeoutMs);
    }

    /** Sends from the unit. */
    void send (const Bytes& message) { unit.send (message); }

    /** Runs the message loop until the condition holds. */
    static bool until (const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        // Works like showsUntil, but for engine or surface state instead of what the unit shows.
        return runMessageLoopUntil (condition, timeoutMs);
    }

    /** Time for a datagram to cross the link and its events to be handled, where the
        handling has no effect to wait for. */
    static void settle() { pump (150); }

    // The port is picked once and shared by the surface and the fake unit, so both sides meet on
    // the same loopback port.
    const int port = test::freeUdpPort();
    juce::StringArray statusTexts;
    Engine engine;
    XTouchSurface surface;
    FakeXTouch unit { port };
    // Set only by the callbacks of installFocusWindow, and only in tests that install them.
    bool focusWindowVisible = false;
};

// Gives the whole session as JSON. Comparing it before and after a burst of input shows that no
// setting at all changed, not just the ones a test looks at.
juce::String sessionText (const Engine& engine)
{
    return juce::JSON::toString (engine.sessionAsVar(), true);
}
} // namespace

TEST (XTouchSurface, ConnectingShowsTheBankAndStatusTextsRunInOrder)
{
    Rig rig (12);
    auto& e = rig.engine;
    // Each setting here gives a different strip display: a plain name, a UTF-8 name, mute, bypass,
    // both roles, half trim, zero trim, and a master volume other than 0 dB.
    e.setChannelName (0, "Anna");
    e.setChannelName (1, juce::String::fromUTF8 ("Stéphane"));
    e.setChannelMuted (1, true);
    e.setChannelBypassed (2, true);
    e.setChannelVocalRole (2, VocalRole::lead);
    e.setChannelVocalRole (3, VocalRole::backing);
    e.setChannelTrim (4, 0.5);
    e.setChannelTrim (5, 0.0);
    e.setChannelVocalRole (6, VocalRole::lead);
    e.setMasterVolumeDB (-20.0);

    // Before enable the surface reports Off, and the listener has not been called yet.
    EXPECT_EQ (rig.surface.getStatus(), XTouchSurface::statusOff);
    EXPECT_EQ (rig.surface.getStatusText(), "Off");

    rig.connect();
    const juce::String waiting = "Waiting for an X-Touch on UDP port " + juce::String (rig.port) + "...";
    // A connect gives exactly two status changes: waiting on the port, then connected with the
    // unit's address.
    EXPECT_EQ (rig.statusTexts, texts ({ waiting, "Connected to 127.0.0.1" }));
    EXPECT_EQ (rig.surface.getStatusText(), "Connected to 127.0.0.1");

    // The first two messages the unit receives are the surface's handshake and then its reply to
    // the unit's probe, in that order.
    const auto got = rig.unit.received();
    ASSERT_GE (got.size(), 2u);
    EXPECT_TRUE (isHandshake (got[0].bytes));
    EXPECT_EQ (got[1].bytes, (Bytes { 0xF0, 0x00, 0x20, 0x32, 0x58, 0x54, 0x01, 0xF7 }));

    const auto v = rig.unit.view();
    // There are nine faders and the last one is the main fader. Trim 1.0 gives 12287, trim 0.5
    // gives 9821 and trim 0 gives 0, while a master of -20 dB gives 6144.
    EXPECT_EQ (v.faders, (std::array<int, 9> { 12287, 12287, 12287, 12287, 9821, 0, 12287, 12287, 6144 }));

    const struct
    {
        int colour;
        const char* upper;
        const char* lower;
    } scribbles[8] = {
        { 7, "Anna   ", "+0.0dB " }, { 1, "St??pha", "MUTE   " }, { 3, "Ch 3   ", "+0.0dB " }, { 6, "Ch 4   ", "+0.0dB " },
        { 7, "Ch 5   ", "-6.0dB " }, { 7, "Ch 6   ", "-oo dB " }, { 2, "Ch 7   ", "+0.0dB " }, { 7, "Ch 8   ", "+0.0dB " },
    };
    for (size_t s = 0; s < 8; ++s)
    {
        EXPECT_EQ (v.scribbles[s].colour, scribbles[s].colour) << "strip " << s + 1;
        EXPECT_EQ (v.scribbles[s].upper, scribbles[s].upper) << "strip " << s + 1;
        EXPECT_EQ (v.scribbles[s].lower, scribbles[s].lower) << "strip " << s + 1;
    }

    // REC 0-7, SOLO 8-15, MUTE 16-23, SELECT 24-31.
    std::map<int, int> leds;
    // All 32 LEDs are sent, the dark ones as 0, so the map starts all dark. A note is the row base
    // plus the strip: bypassed channel 2 is SOLO 8 + 2 = 10, and muted channel 1 is MUTE 16 + 1 =
    // 17.
    for (int n = 0; n < 32; ++n)
        leds[n] = 0;
    leds[2] = 127;  // Lead
    leds[3] = 1;    // Backing flashes
    leds[6] = 127;  // Lead
    leds[10] = 127; // bypassed
    leds[17] = 127; // muted
    EXPECT_EQ (v.leds, leds);
    // Bank 0 is shown as bank + 1 with two digits.
    EXPECT_EQ (v.display, "01");
    EXPECT_EQ (v.meters, (std::array<int, 8> {})); // the engine is not running

    // From now on only the meters every 50 ms (and the link's keep-alives), until something changes.
    // (A loaded machine may refresh less often, never more.)
    rig.unit.clearLog();
    const auto metersFrom = test::Clock::now();
    const auto countMeters = [&]
    {
        int n = 0;
        for (const auto& d : rig.unit.received())
            n += isMeters (d.bytes) ? 1 : 0;
        return n;
    };
    // First the test waits for at least 8 meter messages, about 400 ms at one every 50 ms. Then it
    // pumps the rest of a second counted from metersFrom, so the count covers about 1000 ms.
    ASSERT_TRUE (Rig::until ([&] { return countMeters() >= 8; }));
    pump (std::max (0, 1000 - (int) std::chrono::duration_cast<std::chrono::milliseconds> (test::Clock::now() - metersFrom).count()));
    const auto metersMs = std::chrono::duration<double, std::milli> (test::Clock::now() - metersFrom).count();
    // While nothing changes, the only traffic is meters and the link's handshake and probe reply.
    for (const auto& d : rig.unit.received())
        EXPECT_TRUE (isMeters (d.bytes) || isHandshake (d.bytes) || isProbeReply (d.bytes)) << d.bytes.size() << " bytes";
    // One meter message every 50 ms allows 20 in 1000 ms, and the +2 covers the messages at the
    // two edges of the window. Sending less often passes; sending more often fails.
    EXPECT_LE (countMeters(), metersMs / 50.0 + 2.0) << metersMs << " ms";

    rig.unit.clearLog();
    // A single name change must send exactly one message besides the meters: the new scribble
    // strip of strip 8, with nothing else repeated.
    e.setChannelName (7, "Bass");
    ASSERT_TRUE (rig.showsUntil ([] (const UnitView& u) { return u.scribbles[7].upper == "Bass   "; }));
    // Gives any extra message that follows the scribble time to arrive before counting.
    pump (150);
    int others = 0;
    for (const auto& d : rig.unit.received())
        others += isMeters (d.bytes) || isHandshake (d.bytes) || isProbeReply (d.bytes) ? 0 : 1;
    EXPECT_EQ (others, 1);

    // Off: the status says so, nothing more is sent and the port is free again.
    rig.surface.disable();
    // disable reports Off at once, because the last text is checked without running the loop.
    EXPECT_EQ (rig.statusTexts[rig.statusTexts.size() - 1], "Off");
    EXPECT_FALSE (rig.surface.isRunning());
    // The first 100 ms lets datagrams already on their way arrive. Over the next 300 ms nothing
    // new may come.
    pump (100);
    const auto afterOff = rig.unit.count();
    pump (300);
    EXPECT_EQ (rig.unit.count(), afterOff);
    EXPECT_FALSE (test::udpPortTaken (rig.port));
}

TEST (XTouchSurface, ScribbleStripsShowNameTrimAndStateByColour)
{
    // Holds one channel's settings and the strip they should give.
    struct Row
    {
        const char* name; // UTF-8
        bool muted, bypassed;
        VocalRole role;
        double trim;
        int colour;
        const char* upper;
        const char* lower;
    };
    const auto none = VocalRole::none, lead = VocalRole::lead, backing = VocalRole::backing;
    // There are two rounds of eight rows because the unit shows eight strips at a time, and the
    // second round changes every strip again. The precedence traced by the rows is this: "🎤 Mic"
    // is muted, bypassed and lead and gives colour 1, so mute wins; "Tab\tX" and "u" are bypassed
    // with a role and give 3, so bypass beats role. The four UTF-8 bytes of the emoji and the tab
    // each show as '?'.
    const std::vector<std::vector<Row>> rounds {
        {
            { "", false, false, none, 1.0, 7, "       ", "+0.0dB " },
            { "A", true, false, none, 1.0, 1, "A      ", "MUTE   " },
            { "Lead Vox", false, true, none, 1.0, 3, "Lead Vo", "+0.0dB " },
            { "1234567", false, false, lead, 1.0, 2, "1234567", "+0.0dB " },
            { "Zoë", false, false, backing, 1.0, 6, "Zo??   ", "+0.0dB " },
            { "🎤 Mic", true, true, lead, 1.0, 1, "???? Mi", "MUTE   " },
            { "Tab\tX", false, true, lead, 0.47, 3, "Tab?X  ", "-6.6dB " },
            { "Ch", false, false, none, 2.0, 7, "Ch     ", "+6.0dB " },
        },
        {
            { "Stéphane", false, false, none, 0.0, 7, "St??pha", "-oo dB " },
            { "x", false, false, none, 0.999, 7, "x      ", "+0.0dB " },
            { "y", false, false, none, 0.9, 7, "y      ", "-0.9dB " },
            { "z", false, false, none, 1.5, 7, "z      ", "+3.5dB " },
            { "w", false, false, none, 0.00003, 7, "w      ", "-oo dB " },
            { "v", false, false, none, 0.0000316, 7, "v      ", "-90.0dB" },
            { "Muted Backing", true, false, backing, 0.5, 1, "Muted B", "MUTE   " },
            { "u", false, true, backing, 0.5, 3, "u      ", "-6.0dB " },
        },
    };

    // For the lower line, trim 0.47 is -6.56 dB and shows -6.6dB, and 0.999 rounds to +0.0dB. Trim
    // 0.0000316 is -90.0 dB and still shows -90.0dB, while 0.00003 (about -90.5 dB) shows "-oo
    // dB".
    Rig rig (8);
    rig.connect();

    for (const auto& rows : rounds)
    {
        for (int c = 0; c < 8; ++c)
        {
            const auto& r = rows[(size_t) c];
            rig.engine.setChannelName (c, juce::String::fromUTF8 (r.name));
            rig.engine.setChannelMuted (c, r.muted);
            rig.engine.setChannelBypassed (c, r.bypassed);
            rig.engine.setChannelVocalRole (c, r.role);
            rig.engine.setChannelTrim (c, r.trim);
        }

        const auto matches = [&] (const UnitView& v)
        {
            for (size_t s = 0; s < 8; ++s)
                if (v.scribbles[s].colour != rows[s].colour || v.scribbles[s].upper != rows[s].upper || v.scribbles[s].lower != rows[s].lower)
                    return false;
            return true;
        };
        // The result is not checked here; the EXPECTs that follow report which strip differs.
        rig.showsUntil (matches);

        const auto v = rig.unit.view();
        for (size_t s = 0; s < 8; ++s)
        {
            EXPECT_EQ (v.scribbles[s].colour, rows[s].colour) << rows[s].name;
            EXPECT_EQ (v.scribbles[s].upper, rows[s].upper) << rows[s].name;
            EXPECT_EQ (v.scribbles[s].lower, rows[s].lower) << rows[s].name;
        }
    }
}

TEST (XTouchSurface, FadersSetTrimAndMasterAndTheRefreshLeavesThemWhereTheHandPutThem)
{
    struct Move
    {
        int value;
        double trim;     // what the channel gets
        // settlesAt differs from value only where the motor has to drive the fader.
        int settlesAt;   // where the fader is once the refresh had its say
    };
    // Within the surface's resolution a fader stays where it was put; the top tenth is trim
    // 2.0 (about +6 dB), so the motor pulls it back to where 2.0 sits, and the last steps of
    // the bottom are silence, where the motor takes it to the end.
    const std::vector<std::vector<Move>> rounds {
        {
            { 12288, 1.000211, 12288 }, { 16383, 2.0, 14753 }, { 14745, 1.995431, 14745 }, { 8192, 0.3162722, 8192 },
            { 4096, 0.03162722, 4096 }, { 1024, 0.00100007, 1024 }, { 100, 4.430914e-05, 100 }, { 33, 3.534621e-05, 33 },
        },
        {
            { 32, 0.0, 0 }, { 0, 0.0, 0 }, { 12000, 0.9224295, 12000 }, { 13730, 1.5001258, 13730 },
            { 9821, 0.49994901, 9821 }, { 3072, 0.010002108, 3072 }, { 341, 9.9894645e-05, 341 }, { 6144, 0.10002108, 6144 },
        },
    };

    // Here is how the table works out. 12288 gives trim 1.000211 (+0.0018 dB) and the fader stays
    // put. 16383 asks for more than trim 2.0, so the trim is 2.0 and the motor pulls the fader
    // back to 14753. 32 gives trim 0, whose place is 0, so the fader is driven down, while 33
    // still gives 3.5e-5 and stays.
    Rig rig (8);
    rig.connect();

    for (const auto& moves : rounds)
    {
        rig.unit.clearLog();
        // All eight moves are sent quickly and without any touch messages.
        for (int s = 0; s < 8; ++s)
            rig.send (FakeXTouch::fader (s, moves[(size_t) s].value));

        // The tolerance is 1e-5 relative plus 1e-9 absolute, so an expected trim of 0 still has a
        // bound above zero.
        ASSERT_TRUE (Rig::until ([&]
        {
            for (int s = 0; s < 8; ++s)
                if (std::abs (rig.engine.getChannel (s)->trim - moves[(size_t) s].trim) > moves[(size_t) s].trim * 1e-5 + 1e-9)
                    return false;
            return true;
        })) << "trims";

        // The audio path has the values too.
        for (int s = 0; s < 8; ++s)
            EXPECT_NEAR (rig.engine.getCurrentParams()->automixChannels[(size_t) s].trim, moves[(size_t) s].trim,
                         moves[(size_t) s].trim * 1e-5 + 1e-9);

        // The 700 ms cover the 400 ms motor hold after a move, plus the refresh that follows it.
        pump (700);
        const auto v = rig.unit.view();
        for (int s = 0; s < 8; ++s)
        {
            const auto& m = moves[(size_t) s];
            bool drivenBack = false;
            // The log was cleared before the moves, so any fader message for strip s since then is
            // the motor driving that fader.
            for (const auto& d : rig.unit.received())
                drivenBack |= isFader (d.bytes, s);
            // 12288 is not sent back as 12287, although trim 1.0 alone shows as 12287. A fader
            // within the surface's resolution of its own trim is left where the hand put it.
            EXPECT_EQ (drivenBack, m.settlesAt != m.value) << "fader value " << m.value;
            EXPECT_EQ (v.faders[(size_t) s], m.settlesAt) << "fader value " << m.value;
        }
    }

    // The main fader is the master volume.
    const struct
    {
        int value;
        double dB;
    } master[] = { { 12288, 0.0018311665 }, { 0, -90.0 }, { 16383, 10.0 }, { 4096, -29.998779 } };
    // The main fader has its own scale. 12288 gives +0.0018 dB, 4096 gives about -30 dB, the top
    // gives +10 dB and the bottom gives -90 dB, not silence.
    for (const auto& m : master)
    {
        rig.send (FakeXTouch::fader (8, m.value));
        ASSERT_TRUE (Rig::until ([&] { return std::abs (rig.engine.getMasterVolumeDB() - m.dB) < 1e-6; })) << m.value;
        EXPECT_NEAR (rig.engine.getCurrentParams()->masterVolumeDB, m.dB, 1e-6);
    }

    // Values set elsewhere drive the faders, the top and the bottom included.
    pump (450);
    // The 450 ms pump above lets the hold from the last main-fader move run out, so the values set
    // on the engine can move all nine faders. This includes trim 2.0 at 14753 and both trim 0 and
    // a -90 dB master at 0.
    const double trims[8] = { 1.0, 0.0, 2.0, 0.5, 0.01, 0.0001, 1.5, 0.1 };
    const std::array<int, 9> expected { 12287, 0, 14753, 9821, 3072, 341, 13730, 6144, 0 };
    for (int c = 0; c < 8; ++c)
        rig.engine.setChannelTrim (c, trims[c]);
    rig.engine.setMasterVolumeDB (-90.0);
    EXPECT_TRUE (rig.showsUntil ([&] (const UnitView& v) { return v.faders == expected; }));
    EXPECT_EQ (rig.unit.view().faders, expected);

    const struct
    {
        double dB;
        int value;
    } masterOut[] = { { 0.0, 12287 }, { 10.0, 16383 }, { -20.0, 6144 }, { -45.0, 2560 } };
    // These are master values in dB and the main-fader positions they should produce. -45 dB lands
    // at 2560, below the 4096 that the fader gives for about -30 dB.
    for (const auto& m : masterOut)
    {
        rig.engine.setMasterVolumeDB (m.dB);
        EXPECT_TRUE (rig.showsUntil ([&] (const UnitView& v) { return v.faders[8] == m.value; })) << m.dB;
    }
}

TEST (XTouchSurface, TheMotorNeverFightsTheHand)
{
    Rig rig (8);
    rig.connect();

    // The touch comes before the move, so the surface knows the hand is on fader 0 before any
    // value arrives.
    rig.send (FakeXTouch::press (faderTouch));
    rig.send (FakeXTouch::fader (0, 5000));
    // A trim of 0.5 sits at 9821, so 5000 must give less than that.
    ASSERT_TRUE (Rig::until ([&] { return rig.engine.getChannel (0)->trim < 0.5; }));

    // Changed elsewhere while the hand is on the fader: the motor stays still.
    rig.unit.clearLog();
    // The engine changes while the fader is still touched. Over 700 ms, longer than the 400 ms
    // hold, no fader 0 message may go out.
    rig.engine.setChannelTrim (0, 1.0);
    pump (700);
    for (const auto& d : rig.unit.received())
        EXPECT_FALSE (isFader (d.bytes, 0));

    // Let go: the fader follows, but only after 400 ms.
    const auto releasedAt = test::Clock::now();
    // releasedAt is taken before the release is sent, so any delay on the way only makes the
    // measured gap longer.
    rig.send (FakeXTouch::release (faderTouch));
    ASSERT_TRUE (rig.showsUntil ([] (const UnitView& v) { return v.faders[0] == 12287; }));
    for (const auto& d : rig.unit.received())
    {
        if (isFader (d.bytes, 0))
        {
            // Every fader 0 message must come a little under 400 ms or more after the release,
            // never sooner.
            EXPECT_GE (msBetween (releasedAt, d.when), 395.0);
        }
    }

    // A move without touch holds the motor for 400 ms as well.
    rig.unit.clearLog();
    const auto movedAt = test::Clock::now();
    // This moves the main fader with no touch message at all; 2000 gives a master below -40 dB.
    rig.send (FakeXTouch::fader (8, 2000));
    ASSERT_TRUE (Rig::until ([&] { return rig.engine.getMasterVolumeDB() < -40.0; }));
    // The engine jumps to 0 dB at once, but the motor must still wait until 400 ms after the move.
    rig.engine.setMasterVolumeDB (0.0);
    ASSERT_TRUE (rig.showsUntil ([] (const UnitView& v) { return v.faders[8] == 12287; }));
    for (const auto& d : rig.unit.received())
    {
        if (isFader (d.bytes, 8))
        {
            EXPECT_GE (msBetween (movedAt, d.when), 395.0);
        }
    }
}

TEST (XTouchSurface, AMovingFaderReachesTheAudioAtOnceAndTheViewsFourTimesASecond)
{
    Rig rig (8);
    rig.connect();
    pump (300); // the refresh has settled after the change messages of the set-up
    // Counts the change notifications the engine gives its views, separately from what reaches the
    // audio.
    test::ChangeCounter views (rig.engine);

    rig.send (FakeXTouch::press (faderTouch + 2));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    int value = 4000;
    // Sends about 100 moves over a second, one every 10 ms, each 8 steps higher than the last.
    while (juce::Time::getMillisecondCounterHiRes() - start < 1000.0)
    {
        value += 8;
        rig.send (FakeXTouch::fader (2, value));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    rig.send (FakeXTouch::fader (2, 12000));
    // 12000 gives trim 0.9224295, as in the fader table, and the audio parameters have it at the
    // same moment.
    ASSERT_TRUE (Rig::until ([&] { return std::abs (rig.engine.getChannel (2)->trim - 0.9224295) < 1e-6; }));
    EXPECT_NEAR (rig.engine.getCurrentParams()->automixChannels[2].trim, 0.9224295, 1e-6);
    const int duringMove = views.count;
    // The views are throttled to four updates a second, so one second of moves gives about 4. The
    // 3 to 7 range allows for a loaded machine and for the two ends of the second.
    EXPECT_GE (duringMove, 3);
    EXPECT_LE (duringMove, 7);

    // One more move and the release together: the views get the last value at the release,
    // once, and nothing is left for the throttle.
    pump (400);
    const int before = views.count;
    // The fader move and the release arrive in a single datagram.
    rig.send ({ 0xE2, 0x00, 0x50, 0x90, (uint8_t) (faderTouch + 2), 0x00 }); // 10240, then let go
    ASSERT_TRUE (Rig::until ([&] { return rig.engine.getChannel (2)->trim < 0.9; }));
    test::drainMessageQueue();
    // Exactly one notification comes at the release, and after 400 ms there is still no other one,
    // so nothing was left waiting in the throttle.
    EXPECT_EQ (views.count, before + 1);
    pump (400);
    EXPECT_EQ (views.count, before + 1);
    // This is the upper part of the fader curve: 40 × 10240 / 16383 − 30 = −4.998 dB, which is a
    // trim of about 0.5625.
    EXPECT_NEAR (rig.engine.getChannel (2)->trim, std::pow (10.0, (40.0 * 10240.0 / 16383.0 - 30.0) / 20.0), 1e-9);
}

TEST (XTouchSurface, ButtonsAndEncodersSwitchTheChannel)
{
    Rig rig (8);
    // Installed before connect, so that SELECT can open and close the focus window.
    installFocusWindow (rig.engine, rig.focusWindowVisible);
    rig.connect();
    auto& e = rig.engine;

    struct Step
    {
        const char* what;
        std::function<void()> prepare;
        Bytes fromUnit;
        std::function<bool()> engineDone;
        std::function<bool (const UnitView&)> shows;
    };
    const auto role = [&] (int c) { return e.getChannel (c)->vocalRole; };
    // trimIs copies c and t because the predicate is kept in a Step after trimIs returns; only e
    // is held by reference.
    const auto trimIs = [&] (int c, double t) { return [&e, c, t] { return std::abs (e.getChannel (c)->trim - t) < 1e-6; }; };

    // The steps run in order and each one starts from the state the last one left. REC on strip 3
    // cycles through none, lead, backing and none again, with the LED at 127, then 1 (flashing),
    // then 0. Note 37 pushes strip 5's encoder back to unity. Each encoder step is 0.5 dB: +1
    // gives 1.0592537, then -3 gives -1.0 dB. From silence the encoder starts at -60 dB, so one
    // step gives -59.5 dB. Trim 1.9 plus 15 steps is capped at 2.0 (+6.0dB).
    const std::vector<Step> steps {
        { "REC: Lead", {}, FakeXTouch::press (3), [&] { return role (3) == VocalRole::lead; },
          [] (const UnitView& v) { return v.led (3) == 127 && v.scribbles[3].colour == 2; } },
        { "REC: Backing", {}, FakeXTouch::press (3), [&] { return role (3) == VocalRole::backing; },
          [] (const UnitView& v) { return v.led (3) == 1 && v.scribbles[3].colour == 6; } },
        { "REC: none", {}, FakeXTouch::press (3), [&] { return role (3) == VocalRole::none; },
          [] (const UnitView& v) { return v.led (3) == 0 && v.scribbles[3].colour == 7; } },
        { "SOLO: bypass", {}, FakeXTouch::press (8), [&] { return e.getChannel (0)->bypassed; },
          [] (const UnitView& v) { return v.led (8) == 127 && v.scribbles[0].colour == 3; } },
        { "SOLO again", {}, FakeXTouch::press (8), [&] { return ! e.getChannel (0)->bypassed; },
          [] (const UnitView& v) { return v.led (8) == 0 && v.scribbles[0].colour == 7; } },
        { "MUTE", {}, FakeXTouch::press (17), [&] { return e.getChannel (1)->muted; },
          [] (const UnitView& v) { return v.led (17) == 127 && v.scribbles[1].colour == 1 && v.scribbles[1].lower == "MUTE   "; } },
        { "MUTE again", {}, FakeXTouch::press (17), [&] { return ! e.getChannel (1)->muted; },
          [] (const UnitView& v) { return v.led (17) == 0 && v.scribbles[1].lower == "+0.0dB "; } },
        { "SELECT opens the focus window", {}, FakeXTouch::press (26),
          [&] { return e.getTalvorizeChannel() == 2 && rig.focusWindowVisible; },
          [] (const UnitView& v) { return v.led (26) == 127; } },
        { "SELECT another strip moves it", {}, FakeXTouch::press (28),
          [&] { return e.getTalvorizeChannel() == 4 && rig.focusWindowVisible; },
          [] (const UnitView& v) { return v.led (26) == 0 && v.led (28) == 127; } },
        { "SELECT the same strip closes it", {}, FakeXTouch::press (28),
          [&] { return e.getTalvorizeChannel() == 4 && ! rig.focusWindowVisible; },
          [] (const UnitView& v) { return v.led (28) == 0; } },
        { "encoder push: unity", [&] { e.setChannelTrim (5, 0.3); }, FakeXTouch::press (37), trimIs (5, 1.0),
          [] (const UnitView& v) { return v.scribbles[5].lower == "+0.0dB "; } },
        { "encoder one step right", {}, FakeXTouch::encoder (5, 1), trimIs (5, 1.0592537),
          [] (const UnitView& v) { return v.scribbles[5].lower == "+0.5dB "; } },
        { "encoder three steps left", {}, FakeXTouch::encoder (5, -3), trimIs (5, 0.8912509),
          [] (const UnitView& v) { return v.scribbles[5].lower == "-1.0dB "; } },
        { "encoder from silence starts at -60 dB", [&] { e.setChannelTrim (6, 0.0); }, FakeXTouch::encoder (6, 1),
          trimIs (6, 0.0010592537), [] (const UnitView& v) { return v.scribbles[6].lower == "-59.5dB"; } },
        { "encoder stops at trim 2", [&] { e.setChannelTrim (7, 1.9); }, FakeXTouch::encoder (7, 15), trimIs (7, 2.0),
          [] (const UnitView& v) { return v.scribbles[7].lower == "+6.0dB "; } },
    };

    for (const auto& step : steps)
    {
        // prepare sets the starting trim before the message goes out, so the step begins from a
        // known value.
        if (step.prepare)
            step.prepare();
        rig.send (step.fromUnit);
        EXPECT_TRUE (Rig::until (step.engineDone)) << step.what;
        EXPECT_TRUE (rig.showsUntil (step.shows)) << step.what;
    }

    // Releases, unknown notes and encoder turns of no step change nothing.
    const auto before = sessionText (e);
    // Sends releases, notes that no step uses, an encoder turn of zero, and a raw message of no
    // step. The session text and the bank must both stay as they were.
    for (const auto& m : { FakeXTouch::release (17), FakeXTouch::release (8), FakeXTouch::press (40), FakeXTouch::press (45),
                           FakeXTouch::press (50), FakeXTouch::press (100), FakeXTouch::press (113), FakeXTouch::press (127),
                           FakeXTouch::encoder (2, 0), Bytes { 0xB0, 0x18, 0x05 } })
        rig.send (m);
    Rig::settle();
    EXPECT_EQ (sessionText (e), before);
    EXPECT_EQ (rig.surface.getBank(), 0);
}

TEST (XTouchSurface, StripsWithoutAChannelAreBlankDarkAndIgnoreInput)
{
    // With four channels, strips 5 to 8 have no channel.
    Rig rig (4);
    installFocusWindow (rig.engine, rig.focusWindowVisible);
    rig.connect();

    auto v = rig.unit.view();
    for (size_t s = 4; s < 8; ++s)
    {
        EXPECT_EQ (v.scribbles[s].colour, 0);
        EXPECT_EQ (v.scribbles[s].upper, "       ");
        EXPECT_EQ (v.scribbles[s].lower, "       ");
        EXPECT_EQ (v.faders[s], 0);
        for (int note : { (int) s, 8 + (int) s, 16 + (int) s, 24 + (int) s })
            EXPECT_EQ (v.led (note), 0);
    }
    EXPECT_EQ (v.scribbles[3].upper, "Ch 4   ");

    const auto before = sessionText (rig.engine);
    // Presses on strip 6 in every LED row (6, 14, 22, 30), the encoder push of strip 7, a turn on
    // strip 5, and a move of fader 6. BANK and CHANNEL right cannot move four channels either.
    for (const auto& m : { FakeXTouch::press (6), FakeXTouch::press (14), FakeXTouch::press (22), FakeXTouch::press (30),
                           FakeXTouch::press (39), FakeXTouch::encoder (5, 3), FakeXTouch::press (bankRight),
                           FakeXTouch::press (channelRight), FakeXTouch::fader (6, 9000) })
        rig.send (m);
    Rig::settle();
    EXPECT_EQ (sessionText (rig.engine), before);
    EXPECT_FALSE (rig.engine.getTalvorizeChannel().has_value());
    EXPECT_EQ (rig.surface.getBank(), 0);

    // The moved fader goes back to the bottom once the hand is gone.
    EXPECT_TRUE (rig.showsUntil ([] (const UnitView& u) { return u.faders[6] == 0; }));
    v = rig.unit.view();
    EXPECT_EQ (v.display, "01");
    EXPECT_EQ (v.led (22), 0);
}

TEST (XTouchSurface, BankAndChannelButtonsMoveTheStrips)
{
    const struct
    {
        int channels;
        std::vector<std::pair<uint8_t, int>> presses; // button, bank after it
    } cases[] = {
        { 12, { { bankRight, 4 }, { bankRight, 4 }, { channelLeft, 3 }, { bankLeft, 0 }, { channelLeft, 0 },
                { channelRight, 1 }, { channelRight, 2 }, { bankLeft, 0 } } },
        { 48, { { bankRight, 8 }, { bankRight, 16 }, { bankRight, 24 }, { bankRight, 32 }, { bankRight, 40 },
                { bankRight, 40 }, { channelRight, 40 }, { channelLeft, 39 }, { bankLeft, 31 } } },
        { 8, { { bankRight, 0 }, { channelRight, 0 } } },
        { 2, { { bankRight, 0 }, { channelLeft, 0 } } },
    };

    // With 12 channels the last bank starts at 4, so BANK right gives 4 and then stays there,
    // CHANNEL left gives 3, and BANK left from 3 stops at 0. With 48 channels the bank stops at
    // 40, and from 39 BANK left gives 31. With 8 or fewer channels the bank never moves.
    for (const auto& c : cases)
    {
        Rig rig (c.channels);
        rig.connect();
        for (const auto& [button, bank] : c.presses)
        {
            rig.send (FakeXTouch::press (button));
            // The display shows bank + 1 in two digits, so bank 39 shows as "40".
            const auto display = juce::String (bank + 1).paddedLeft ('0', 2).toStdString();
            const auto first = padded ("Ch " + std::to_string (bank + 1));
            ASSERT_TRUE (rig.showsUntil ([&] (const UnitView& v)
            {
                return v.display == display && v.scribbles[0].upper == first;
            })) << c.channels << " channels, bank " << bank;
            EXPECT_EQ (rig.surface.getBank(), bank);
            // The eighth strip is checked only when the bank has eight channels to show.
            if (bank + 8 <= c.channels)
            {
                EXPECT_EQ (rig.unit.view().scribbles[7].upper, padded ("Ch " + std::to_string (bank + 8)));
            }
        }
    }

    // A strip value not yet given to the views stays with the channel it was moved on.
    Rig rig (12);
    rig.connect();
    test::ChangeCounter views (rig.engine);
    rig.send (FakeXTouch::fader (0, 8192));
    ASSERT_TRUE (Rig::until ([&] { return rig.engine.getChannel (0)->trim < 0.5; }));
    test::drainMessageQueue();
    const int before = views.count;
    // A fader move on strip 0 and BANK right arrive in one datagram.
    rig.send ({ 0xE0, 0x00, 0x20, 0x90, bankRight, 0x7F }); // 4096, then BANK right
    ASSERT_TRUE (Rig::until ([&] { return rig.surface.getBank() == 4; }));
    test::drainMessageQueue();
    // Exactly one views notification follows, and it is for channel 0 at 4096, a trim of 0.0316.
    // Channel 4, which the strip shows after the bank change, keeps its trim of 1.0.
    EXPECT_EQ (views.count, before + 1);
    EXPECT_NEAR (rig.engine.getChannel (0)->trim, 0.03162722, 1e-7);
    EXPECT_EQ (rig.engine.getChannel (4)->trim, 1.0);
    // The strip now shows channel 5, and its fader goes there once the hand is gone.
    EXPECT_TRUE (rig.showsUntil ([] (const UnitView& v) { return v.faders[0] == 12287 && v.scribbles[0].upper == "Ch 5   "; }));
}

TEST (XTouchSurface, ALostUnitIsWaitedForAndGetsEverythingAgainOnItsReturn)
{
    Rig rig (8);
    // Trim 0 and a -90 dB master put fader 2 and the main fader at 0, so the test can see that
    // faders at the bottom are sent too.
    rig.engine.setChannelTrim (2, 0.0);
    rig.engine.setMasterVolumeDB (-90.0);
    rig.connect();

    const Bytes faderTwoDown { 0xE2, 0x00, 0x00 }, mainDown { 0xE8, 0x00, 0x00 };
    // Each of these is sent once at the first connect.
    EXPECT_EQ (rig.unit.countEqual (faderTwoDown), 1u);
    EXPECT_EQ (rig.unit.countEqual (mainDown), 1u);

    const juce::String waiting = "Waiting for an X-Touch on UDP port " + juce::String (rig.port) + "...";
    const juce::String connected = "Connected to 127.0.0.1";

    // The unit falls silent.
    rig.unit.keepAlive (0);
    ASSERT_TRUE (Rig::until ([&] { return rig.surface.getStatus() == XTouchSurface::statusWaiting; }, 9000));
    EXPECT_EQ (rig.surface.getStatusText(), waiting);

    // While it is gone only the keep-alives go out.
    rig.unit.clearLog();
    // The next keep-alive comes within 2.5 s. The 100 ms pump lets anything sent with it arrive
    // before the log is checked.
    ASSERT_TRUE (Rig::until ([&] { return rig.unit.count() >= 1; }, 2500));
    pump (100);
    for (const auto& d : rig.unit.received())
        EXPECT_TRUE (isHandshake (d.bytes)) << d.bytes.size() << " bytes";

    // It speaks again: everything is sent again, the faders at the bottom included.
    rig.unit.clearLog();
    rig.unit.keepAlive (1000);
    ASSERT_TRUE (Rig::until ([&] { return rig.surface.getStatus() == XTouchSurface::statusConnected; }));
    int scribbles = 0, leds = 0, displays = 0;
    const auto countBank = [&]
    {
        scribbles = leds = displays = 0;
        for (const auto& d : rig.unit.received())
        {
            scribbles += isScribble (d.bytes) ? 1 : 0;
            leds += d.bytes.size() == 3 && d.bytes[0] == 0x90 ? 1 : 0;
            displays += d.bytes.size() == 5 && d.bytes[0] == 0xB0 ? 1 : 0;
        }
        // Counting starts from clearLog, so these totals cover only what was sent after the unit
        // came back.
        return scribbles >= 8 && leds >= 32 && displays >= 1 && rig.unit.countEqual (mainDown) >= 1;
    };
    ASSERT_TRUE (Rig::until (countBank));
    // After 300 ms the messages are counted again. The exact totals show the whole bank was sent
    // once, not twice.
    pump (300); // nothing is sent twice
    countBank();
    EXPECT_EQ (scribbles, 8);
    EXPECT_EQ (leds, 32);
    EXPECT_EQ (displays, 1);
    EXPECT_EQ (rig.unit.countEqual (faderTwoDown), 1u);
    EXPECT_EQ (rig.unit.countEqual (mainDown), 1u);
    EXPECT_EQ (rig.unit.countEqual ({ 0xE0, 0x7F, 0x5F }), 1u);

    // The full text log is waiting, connected, waiting, connected.
    EXPECT_EQ (rig.statusTexts, texts ({ waiting, connected, waiting, connected }));
}

TEST (XTouchSurface, ATakenPortIsReportedAndLateEventsOfAStoppedLinkAreIgnored)
{
    Rig rig (8);
    const juce::String error = "UDP port " + juce::String (rig.port) + " is in use by another program (or blocked by the firewall)";

    {
        // holder keeps the port busy until the end of this block.
        test::UdpSocket holder;
        ASSERT_TRUE (holder.bindTo ("0.0.0.0", rig.port));
        rig.surface.enable();
        // The error is reported as soon as enable returns, and no timer is left running.
        EXPECT_EQ (rig.surface.getStatus(), XTouchSurface::statusError);
        EXPECT_EQ (rig.surface.getStatusText(), "Could not start: " + error);
        EXPECT_FALSE (rig.surface.isRunning());
        EXPECT_FALSE (rig.surface.isTimerRunning());
    }
    // While the port was busy, exactly one status text was logged.
    EXPECT_EQ (rig.statusTexts, texts ({ "Could not start: " + error }));

    // Enabled again once the port is free.
    rig.surface.enable();
    EXPECT_EQ (rig.surface.getStatus(), XTouchSurface::statusWaiting);
    EXPECT_TRUE (rig.surface.isRunning());

    // The unit answers, but the surface is switched off before the news reaches it.
    rig.unit.send (FakeXTouch::probe());
    ASSERT_TRUE (test::waitUntil ([&] { return rig.unit.count() >= 2; }, 3s));
    rig.surface.disable();
    pump (300);
    EXPECT_EQ (rig.surface.getStatus(), XTouchSurface::statusOff);
    EXPECT_EQ (rig.surface.getStatusText(), "Off");
    EXPECT_FALSE (rig.statusTexts.contains ("Connected to 127.0.0.1"));

    // The same, switched on again at once: the news of the old link is not taken for the new one.
    rig.surface.enable();
    rig.unit.clearLog();
    rig.unit.send (FakeXTouch::probe());
    ASSERT_TRUE (test::waitUntil ([&] { return rig.unit.count() >= 2; }, 3s));
    rig.surface.disable();
    rig.surface.enable();
    pump (300);
    EXPECT_EQ (rig.surface.getStatusText(), "Waiting for an X-Touch on UDP port " + juce::String (rig.port) + "...");
    EXPECT_FALSE (rig.statusTexts.contains ("Connected to 127.0.0.1"));
    rig.surface.disable();

    // Switched on and off many times: it always ends off with the port free.
    for (int i = 0; i < 50; ++i)
    {
        rig.surface.enable();
        if (i % 5 == 0)
            rig.unit.send (FakeXTouch::probe());
        if (i % 2 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        rig.surface.disable();
    }
    // However the rounds overlap, the surface ends Off and the port is free.
    pump (100);
    EXPECT_EQ (rig.surface.getStatusText(), "Off");
    EXPECT_FALSE (test::udpPortTaken (rig.port));
}

TEST (XTouchSurface, MeterLevelsToSegments)
{
    // 2.0 is capped at 8 segments. 0.5012 (just over -6 dB) gives 8, while 0.5 (just under) gives
    // 7. 0.1 (-20 dB) gives 5 and 0.01 (-40 dB) gives 2. 0.0041 lights one segment while 0.004
    // lights none, and 0, negative levels and NaN give 0.
    const struct
    {
        double level;
        int segments;
    } cases[] = {
        { 1.0, 8 }, { 2.0, 8 }, { 0.5012, 8 }, { 0.5, 7 }, { 0.1, 5 }, { 0.01, 2 }, { 0.0041, 1 },
        { 0.004, 0 }, { 0.0, 0 }, { -0.5, 0 }, { std::nan (""), 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (XTouchSurface::meterLevelToSegments (c.level), c.segments) << c.level;
}
