// The control centre's console links end to end: a real engine and control centre, the
// real OSC and SQ receivers, and fake consoles on loopback that answer from their own
// ports, record what the program sends, and send what a console sends.

#include "control/ConsolePeers.h"
#include "control/ControlCenter.h"
#include "engine/Engine.h"
#include "support/ScriptedMidiBackend.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <random>

namespace talvor
{
namespace
{
using namespace std::chrono_literals;
using test::F;
using test::Fa;
using test::I;
using test::oscPacket;
using test::S;
using test::T;

// Profile indices as passed to setOSCConsoleProfile. Rig::connect treats wing and x32 as talking
// profiles, which are given the fake console's host and port. It treats digico and custom as
// listening profiles, which are given a free local port that the fake console sends to.
constexpr int wing = 0, x32 = 1, digico = 2, custom = 3;

// Polls done and runs the message thread between polls, so results that the receivers post to the
// message thread get handled. done is checked before the deadline, so a condition that is already
// true returns true even when timeoutMs is 0. It returns false only once the deadline has passed
// with done still false.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        // Each pass runs the dispatch loop for only 2 ms, so a condition that becomes true is seen
        // within a few milliseconds. Without this call, nothing posted to the message thread would
        // run and the condition could never change.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    return true;
}

// Runs the message thread for a fixed time with no condition to stop early. It is used where a
// check has to show that nothing happens within that window, such as no echo or no stray write.
void pumpFor (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

/** An engine and its control centre, with the focus window as the mixer view installs
    it and a log of what it did ("open 2", "close 2"). Channel 7's Talvorize trigger
    "/marker" is the marker: once the marker has been handled, every datagram sent
    before it has been handled too (datagrams from one socket are delivered in order). */
struct Rig
{
    // The marker is channel index 7, so every Rig needs at least 8 channels. The default count is
    // 8, and the tests also use 12 and 16.
    static constexpr int markerChannel = 7;

    explicit Rig (int channels = 8) : engine (channels)
    {
        // The control centre is built in the body rather than the initializer list, but it still
        // relies on midi and engine being constructed first. Their declaration order (midi,
        // engine, control) guarantees that. Members are destroyed in reverse order, so control
        // goes before engine and midi.
        control = std::make_unique<ControlCenter> (engine, midi.createBackend());
        // These three callbacks stand in for the mixer view's focus window. visible is what the
        // engine sees as the window state, and each open or close appends "open N" or "close N" to
        // log, with N being the Talvorize channel, or -1 when there is none.
        engine.isTalvorizeWindowVisible = [this] { return visible; };
        engine.closeTalvorizeWindow = [this]
        {
            visible = false;
            log.push_back ("close " + std::to_string (engine.getTalvorizeChannel().value_or (-1)));
        };
        // Returns nullptr because no real window exists; only the log entry and the visible flag
        // record that a show happened.
        engine.showTalvorizeWindow = [this]() -> juce::TopLevelWindow*
        {
            visible = true;
            log.push_back ("open " + std::to_string (engine.getTalvorizeChannel().value_or (-1)));
            return nullptr;
        };
        // The marker trigger only acts while Talvorize over OSC is enabled. The table-driven loop
        // turns that on for every row. Each handled marker toggles channel 7's window and so adds
        // one log entry ending in " 7".
        engine.setChannelTalvorizeOSCTrigger (markerChannel, juce::String ("/marker"));
    }

    ControlCenter& cc() { return *control; }

    /** Brings the link up with the profile chosen before: a talking profile to the fake
        console, a listening one on a free port that the fake console sends to. */
    void connect()
    {
        // connect reads the profile that is already set, so setOSCConsoleProfile has to be called
        // before connect, as the row loop does.
        const int profile = cc().getOSCConsoleProfile();
        talks = profile == wing || profile == x32;
        if (talks)
        {
            cc().setOSCHost ("127.0.0.1");
            cc().setOSCPort (console.port());
        }
        else
        {
            // A listening profile gets a port that was free a moment ago. listenPort is remembered
            // so that send can target it.
            listenPort = test::freeUdpPort();
            cc().setOSCPort (listenPort);
        }
        // A talking link counts as ready only when the fake console also reports knowsProgram.
        // send then uses port 0 for talking profiles, and that path is only used once this wait
        // has succeeded.
        ASSERT_TRUE (pumpUntil ([&] { return cc().getOSCStatus().state == OSCConnectionStatus::up && (! talks || console.knowsProgram()); }))
            << "status " << cc().getOSCStatus().state << " " << cc().getOSCStatus().message;
    }

    // Talking profiles send with port 0 and listening ones with listenPort. Tests that bring a
    // link up by hand must set talks themselves, as the mute-group case does.
    void send (const std::vector<uint8_t>& packet) { ASSERT_TRUE (console.send (packet, talks ? 0 : listenPort)); }

    /** Sends the marker and waits until it has been handled. */
    void settle()
    {
        // Counting before sending means settle works however many markers earlier rows or steps
        // have already produced. Each call needs exactly one more entry ending in " 7".
        const auto before = markerEntries();
        send (oscPacket ("/marker"));
        ASSERT_TRUE (pumpUntil ([&] { return markerEntries() > before; })) << "the marker never arrived";
    }

    size_t markerEntries() const
    {
        const auto mark = " " + std::to_string (markerChannel);
        // Counts log entries that end in a space followed by the marker channel. The size check
        // keeps a bare " 7" from matching. Example: "open 7" and "close 7" count, but "open 17"
        // does not, because its last two characters are "17".
        return (size_t) std::count_if (log.begin(), log.end(), [&] (auto& e) { return e.size() > mark.size() && e.substr (e.size() - mark.size()) == mark; });
    }

    /** What the focus window did, apart from the marker. */
    std::vector<std::string> focus() const
    {
        std::vector<std::string> out;
        // Drops an entry only if its last character is the marker digit and the one before it is a
        // space, which is the same test as markerEntries. Every entry starts with "open " or
        // "close ", so e.size() is at least 2 and e[e.size() - 2] is in range. Example: "open 17"
        // is kept.
        for (auto& e : log)
            if (e.back() - '0' != markerChannel || e[e.size() - 2] != ' ')
                out.push_back (e);
        return out;
    }

    /** Runs the message thread until the console has received the text. */
    bool consoleGot (const std::string& text, std::chrono::milliseconds timeout)
    {
        // Looks for a line in the console's "address type value" text form, for example
        // "/ch/4/mute i 1". The chrono timeout is converted to whole milliseconds for pumpUntil.
        return pumpUntil ([&] { return console.count (text) > 0; }, (int) timeout.count());
    }

    // Dereferences getChannel without a check, so index must be a valid channel of this engine.
    const Engine::ChannelState& ch (int index) const { return *engine.getChannel (index); }

    std::vector<int> bypassedChannels() const
    {
        std::vector<int> out;
        for (int c = 0; c < engine.getNumChannels(); ++c)
            if (ch (c).bypassed)
                out.push_back (c);
        return out;
    }

    test::ScriptedMidiSystem midi;
    Engine engine;
    std::unique_ptr<ControlCenter> control;
    test::FakeConsole console;
    // Set by connect; stays false until connect runs or a test sets it by hand.
    bool talks = false;
    // Stays 0 unless connect chooses a listening port or a test assigns one.
    int listenPort = 0;
    bool visible = false;
    std::vector<std::string> log;
};

/** Stores snapshots "S1" to "Sn" in list order, channel 0 bypassed in the even ones,
    and selects the first. */
void storeSnapshots (Engine& engine, int n)
{
    // Each snapshot records the engine state at the time it is stored. With i % 2 == 0, S1 and S3
    // have channel 0 not bypassed and S2 has it bypassed.
    for (int i = 1; i <= n; ++i)
    {
        engine.setChannelBypassed (0, i % 2 == 0);
        engine.storeSnapshot ("S" + juce::String (i));
    }
    // The rows address snapshots by index, for example index 1 meaning S2. This assertion makes
    // sure storing appended them in order.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (engine.getSnapshots()[(size_t) i].name, "S" + juce::String (i + 1));
    // Selects S1 and clears channel 0's bypass, so that a later recall of S2 shows up as channel 0
    // becoming bypassed.
    engine.setCurrentSnapshotIndex (0);
    engine.setChannelBypassed (0, false);
}

using Channels = std::vector<int>;
using Focus = std::vector<std::string>;

// Table-driven test. Each row names a case, picks a profile, prepares the rig, sends datagrams
// from the fake console, and checks the engine once the marker shows they were all handled.
TEST (ConsoleLink, ConsoleMessagesAgainstTheEngineState)
{
    // setup runs before the link comes up and check runs after settle. packets are sent in order
    // from one socket, which is what lets the marker vouch for them.
    struct Row
    {
        const char* what;
        int profile;
        std::function<void (Rig&)> setup;
        std::vector<std::vector<uint8_t>> packets;
        std::function<void (Rig&)> check;
    };

    const std::vector<Row> rows {
        // Mute follow: console mutes switch Bypass (never Mute), by console number.
        { "WING: /ch/3/mute 1 bypasses every channel with console number 3", wing,
          [] (Rig& r)
          {
              r.cc().setOSCMuteFollowEnabled (true);
              // Mute follow matches by console number rather than position, so giving channel 5
              // the number 3 makes it switch together with channel 2.
              r.engine.setChannelConsoleNumber (5, 3); // channel 2 keeps its default number 3
          },
          { oscPacket ("/ch/3/mute", { I (1) }) },
          [] (Rig& r)
          {
              EXPECT_EQ (r.bypassedChannels(), (Channels { 2, 5 }));
              // Mute follow switches Bypass only; the engine's own mute stays untouched.
              EXPECT_FALSE (r.ch (2).muted);
          } },
        { "WING: /ch/3/mute 0 clears it; T and F are truth values too", wing,
          [] (Rig& r)
          {
              r.cc().setOSCMuteFollowEnabled (true);
              // Channel 2 starts bypassed, so /ch/3/mute 0 is seen to clear it. /ch/4/mute carries
              // a string before T, and T still bypasses channel 3, so the truth value is found
              // past a non-truth argument. F(0.0) on /ch/5 is false and leaves channel 4 alone.
              // The result is { 3 }.
              r.engine.setChannelBypassed (2, true);
          },
          { oscPacket ("/ch/3/mute", { I (0) }), oscPacket ("/ch/4/mute", { S ("x"), T() }), oscPacket ("/ch/5/mute", { F (0.0f) }) },
          [] (Rig& r) { EXPECT_EQ (r.bypassedChannels(), (Channels { 3 })); } },
        { "X32 (invert on by itself): /ch/3/mix/on 1 clears, 0 sets; /ch/05/... is channel 5", x32,
          [] (Rig& r)
          {
              r.cc().setOSCMuteFollowEnabled (true);
              // No invert setter is called; choosing the x32 profile turns invert on by itself, as
              // the check on isOSCMuteInvertPolarity confirms. /ch/3/mix/on 1 means "on", so it
              // clears channel 2's bypass. /ch/05/mix/on 0 bypasses channel 4, and the leading
              // zero is accepted.
              r.engine.setChannelBypassed (2, true);
          },
          { oscPacket ("/ch/3/mix/on", { I (1) }), oscPacket ("/ch/05/mix/on", { I (0) }) },
          [] (Rig& r)
          {
              EXPECT_TRUE (r.cc().isOSCMuteInvertPolarity());
              EXPECT_EQ (r.bypassedChannels(), (Channels { 4 }));
          } },
        { "channel numbers outside 1..9999 are never cut down to another channel", wing,
          [] (Rig& r)
          {
              r.cc().setOSCMuteFollowEnabled (true);
              // A console number of 10000 gives a target that a wrongly accepted number could
              // reach. 4294967299 is 2^32 + 3 and -4294967293 is -2^32 + 3, so both would become 3
              // if cut to 32 bits. A bare /ch/3/mute has no value at all. None of these may bypass
              // anything.
              r.engine.setChannelConsoleNumber (6, 10000);
          },
          { oscPacket ("/ch/4294967299/mute", { I (1) }), oscPacket ("/ch/-4294967293/mute", { I (1) }),
            oscPacket ("/ch/0/mute", { I (1) }), oscPacket ("/ch/10000/mute", { I (1) }),
            oscPacket ("/ch/99999999999999999999/mute", { I (1) }), oscPacket ("/ch/3/mute") },
          [] (Rig& r) { EXPECT_EQ (r.bypassedChannels(), Channels {}); } },
        { "mute follow off: console mutes do nothing", wing,
          [] (Rig& r) { r.cc().setOSCVocalRoleSwitchEnabled (true); },
          { oscPacket ("/ch/3/mute", { I (1) }) },
          [] (Rig& r) { EXPECT_EQ (r.bypassedChannels(), Channels {}); } },
        { "custom: the user's mute template", custom,
          [] (Rig& r)
          {
              r.cc().setOSCMuteFollowEnabled (true);
              // With the custom profile only the user's template is matched. /input/2/mute
              // bypasses channel 1, and the WING-style /ch/3/mute does nothing.
              r.cc().setOSCMuteAddressTemplate ("/input/{ch}/mute");
          },
          { oscPacket ("/input/2/mute", { I (1) }), oscPacket ("/ch/3/mute", { I (1) }) },
          [] (Rig& r) { EXPECT_EQ (r.bypassedChannels(), (Channels { 1 })); } },

        // Channel names: the number is a position.
        { "WING names: trimmed, blank ignored, beyond the channel count ignored", wing,
          [] (Rig& r)
          {
              // Names are set beforehand so that the rejected messages can be seen to leave them.
              // A blank name on position 2 keeps "Keep", and an integer argument on position 3
              // keeps "Keep too".
              r.cc().setOSCChannelNamesEnabled (true);
              r.engine.setChannelName (1, "Keep");
              r.engine.setChannelName (2, "Keep too");
          },
          { oscPacket ("/ch/5/name", { S ("  Lead Vox ") }), oscPacket ("/ch/2/name", { S ("   ") }),
            oscPacket ("/ch/9/name", { S ("Nine") }), oscPacket ("/ch/3/name", { I (4) }),
            oscPacket ("/ch/4/name", { S ("Caf\xc3\xa9") }) },
          [] (Rig& r)
          {
              // For names the number is a position: /ch/5 is index 4, and the surrounding spaces
              // are trimmed.
              EXPECT_EQ (r.ch (4).name, juce::String ("Lead Vox"));
              EXPECT_EQ (r.ch (1).name, juce::String ("Keep"));
              EXPECT_EQ (r.ch (2).name, juce::String ("Keep too"));
              // The message carries raw UTF-8 bytes. The expected value is decoded with
              // CharPointer_UTF8, so the test checks that the name was decoded as UTF-8 and not
              // taken byte by byte.
              EXPECT_EQ (r.ch (3).name, juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9")));
              // With 8 channels, /ch/9/name has no channel, and this loop confirms it landed
              // nowhere.
              for (int c = 0; c < 8; ++c)
                  EXPECT_NE (r.ch (c).name, juce::String ("Nine"));
          } },
        { "X32 names, with or without the leading zero", x32,
          [] (Rig& r) { r.cc().setOSCChannelNamesEnabled (true); },
          { oscPacket ("/ch/01/config/name", { S ("Kick") }), oscPacket ("/ch/7/config/name", { S ("Gtr") }),
            oscPacket ("/ch/2/name", { S ("WING form") }) },
          [] (Rig& r)
          {
              // The X32 profile takes /ch/NN/config/name with or without a leading zero. The WING
              // form /ch/2/name is not matched, so channel 1 keeps its old name.
              EXPECT_EQ (r.ch (0).name, juce::String ("Kick"));
              EXPECT_EQ (r.ch (6).name, juce::String ("Gtr"));
              EXPECT_NE (r.ch (1).name, juce::String ("WING form"));
          } },

        // Group faders.
        { "WING default DCA faders: positions and dB values, clamped to each range", wing,
          [] (Rig& r)
          {
              // Group 14 is Lead, 15 is Backing and 16 is Crowd Boost. Backing starts at -5 so
              // that the 0.75 position is seen to move it to 0 dB.
              r.cc().setOSCFaderFollowEnabled (true);
              r.engine.setBackingGroupGainDB (-5.0);
          },
          { oscPacket ("/dca/15/fdr", { F (0.75f) }), oscPacket ("/dca/14/fdr", { F (0.5f) }),
            oscPacket ("/dca/16/fdr", { F (0.9f) }) },
          [] (Rig& r)
          {
              // The worked positions: 0.75 gives Backing 0 dB, 0.5 gives Lead -8 dB, and 0.9 gives
              // Crowd Boost 1.8 dB per doubling.
              EXPECT_DOUBLE_EQ (r.engine.getBackingGroupGainDB(), 0.0);
              EXPECT_NEAR (r.engine.getLeadGroupGainDB(), -8.0, 1e-5);
              EXPECT_NEAR (r.engine.getCrowdBoostDBPerDoubling(), 1.8, 1e-5);
          } },
        { "dB values: one outside 0..1, or the last of two", wing,
          [] (Rig& r) { r.cc().setOSCFaderFollowEnabled (true); },
          { oscPacket ("/dca/14/fdr", { F (-40.0f) }), oscPacket ("/dca/16/fdr", { F (-40.0f) }),
            oscPacket ("/dca/15/fdr", { F (0.5f), F (-10.0f) }) },
          [] (Rig& r)
          {
              // A single value outside 0..1 is read as dB and clamped to the group's range: -40 on
              // Lead becomes -24, and -40 on Crowd Boost becomes 0. With two arguments the last
              // one is used as dB, so Backing gets -10.
              EXPECT_DOUBLE_EQ (r.engine.getLeadGroupGainDB(), -24.0);
              EXPECT_DOUBLE_EQ (r.engine.getCrowdBoostDBPerDoubling(), 0.0);
              EXPECT_DOUBLE_EQ (r.engine.getBackingGroupGainDB(), -10.0);
          } },
        { "WING faders 1.0, 0.0 and a Crowd Boost below 0.75", wing,
          [] (Rig& r)
          {
              r.cc().setOSCFaderFollowEnabled (true);
              // Crowd Boost starts at 2 so that position 0.5 is seen to bring it down to 0. Any
              // position below 0.75 gives 0 for this group.
              r.engine.setCrowdBoostDBPerDoubling (2.0);
          },
          { oscPacket ("/dca/14/fdr", { F (1.0f) }), oscPacket ("/dca/15/fdr", { F (0.0f) }), oscPacket ("/dca/16/fdr", { F (0.5f) }) },
          [] (Rig& r)
          {
              // The ends of the range: position 1.0 gives Lead +12 dB and position 0.0 gives
              // Backing -24 dB.
              EXPECT_DOUBLE_EQ (r.engine.getLeadGroupGainDB(), 12.0);
              EXPECT_DOUBLE_EQ (r.engine.getBackingGroupGainDB(), -24.0);
              EXPECT_DOUBLE_EQ (r.engine.getCrowdBoostDBPerDoubling(), 0.0);
          } },
        { "X32 has no default fader addresses; a stored one works, a string or NaN does nothing", x32,
          [] (Rig& r)
          {
              r.cc().setOSCFaderFollowEnabled (true);
              // A pending learn for group 0 (Lead) takes the first message, the argument-less
              // /dca/1/fader, as its address and sets no level. After that, /dca/14/fdr is ignored
              // because X32 has no default. A string value and NaN are ignored too. Only 0.875
              // moves Lead, to +6 dB.
              r.cc().beginFaderLearn (0);
          },
          { oscPacket ("/dca/1/fader"), oscPacket ("/dca/14/fdr", { F (1.0f) }), oscPacket ("/dca/1/fader", { S ("-6") }),
            oscPacket ("/dca/1/fader", { F (std::numeric_limits<float>::quiet_NaN()) }), oscPacket ("/dca/1/fader", { F (0.875f) }) },
          [] (Rig& r)
          {
              EXPECT_EQ (r.cc().getGroupFaderAddress (0), juce::String ("/dca/1/fader"));
              EXPECT_EQ (r.cc().getGroupFaderAddress (1), juce::String());
              EXPECT_DOUBLE_EQ (r.engine.getLeadGroupGainDB(), 6.0);
              // Backing has no address on X32, so it stays at its starting 0 dB.
              EXPECT_DOUBLE_EQ (r.engine.getBackingGroupGainDB(), 0.0);
          } },

        // Vocal roles and the lead mode.
        { "vocal role switch by console number: true Lead, false Backing", digico,
          [] (Rig& r)
          {
              r.cc().setOSCVocalRoleSwitchEnabled (true);
              // Roles are matched by console number through the template. T and a non-zero integer
              // mean Lead, and 0 means Backing. A message with no argument, or with only a string,
              // leaves the role at none.
              r.cc().setOSCVocalRoleSwitchAddressTemplate ("/role/{ch}");
          },
          { oscPacket ("/role/1", { T() }), oscPacket ("/role/2", { I (0) }), oscPacket ("/role/3"), oscPacket ("/role/4", { S ("1") }) },
          [] (Rig& r)
          {
              EXPECT_EQ (r.ch (0).vocalRole, VocalRole::lead);
              EXPECT_EQ (r.ch (1).vocalRole, VocalRole::backing);
              EXPECT_EQ (r.ch (2).vocalRole, VocalRole::none);
              EXPECT_EQ (r.ch (3).vocalRole, VocalRole::none);
          } },
        { "lead mode switch: true single, false multiple; in single mode a new Lead moves the others", custom,
          [] (Rig& r)
          {
              r.cc().setOSCLeadModeSwitchEnabled (true);
              r.cc().setOSCLeadModeSwitchAddress ("/leadmode");
              r.cc().setOSCVocalRoleSwitchEnabled (true);
              // /leadmode 1 selects single mode. After that, making console channel 2 Lead turns
              // the earlier Lead, channel 0, into Backing.
              r.cc().setOSCVocalRoleSwitchAddressTemplate ("/role/{ch}");
          },
          { oscPacket ("/leadmode", { I (1) }), oscPacket ("/role/1", { I (1) }), oscPacket ("/role/2", { I (1) }) },
          [] (Rig& r)
          {
              EXPECT_EQ (r.engine.getLeadMode(), LeadMode::single);
              EXPECT_EQ (r.ch (0).vocalRole, VocalRole::backing);
              EXPECT_EQ (r.ch (1).vocalRole, VocalRole::lead);
          } },
        { "lead mode back to multiple", custom,
          [] (Rig& r)
          {
              r.cc().setOSCLeadModeSwitchEnabled (true);
              r.cc().setOSCLeadModeSwitchAddress ("/leadmode");
              // Starts in single mode. Fa, a false value, switches to multiple. The uppercase
              // /LEADMODE does not match the address, otherwise its T would switch back to single.
              r.engine.setLeadMode (LeadMode::single);
          },
          { oscPacket ("/leadmode", { Fa() }), oscPacket ("/LEADMODE", { T() }) },
          [] (Rig& r) { EXPECT_EQ (r.engine.getLeadMode(), LeadMode::multiple); } },

        // Snapshots and the Talvorize window.
        { "snapshot recall: the first snapshot with the address becomes current and is applied", custom,
          [] (Rig& r)
          {
              r.cc().setOSCSnapshotRecallEnabled (true);
              storeSnapshots (r.engine, 3);
              r.engine.setSnapshotOSCTrigger (1, juce::String ("/scene/b"));
              // Snapshots at index 1 and 2 share an address, and recall picks the first in list
              // order. That is index 1, S2, the one with channel 0 bypassed.
              r.engine.setSnapshotOSCTrigger (2, juce::String ("/scene/b"));
          },
          { oscPacket ("/scene/b") },
          [] (Rig& r)
          {
              EXPECT_EQ (r.engine.getCurrentSnapshotIndex(), 1);
              // Checks that recall also applies the snapshot, not only that it moves the current
              // index.
              EXPECT_TRUE (r.ch (0).bypassed) << "snapshot S2 is applied";
          } },
        { "snapshot recall off: nothing", custom,
          [] (Rig& r)
          {
              // Mute follow keeps a link running while snapshot recall is off, so /scene/b does
              // arrive and is shown to recall nothing.
              r.cc().setOSCMuteFollowEnabled (true);
              storeSnapshots (r.engine, 2);
              r.engine.setSnapshotOSCTrigger (1, juce::String ("/scene/b"));
          },
          { oscPacket ("/scene/b") },
          [] (Rig& r) { EXPECT_EQ (r.engine.getCurrentSnapshotIndex(), 0); } },
        { "Talvorize trigger: no argument toggles, 0 does nothing, T toggles back", custom,
          [] (Rig& r) { r.engine.setChannelTalvorizeOSCTrigger (2, juce::String ("/tv/2")); },
          { oscPacket ("/tv/2"), oscPacket ("/tv/2", { I (0) }), oscPacket ("/tv/2", { T() }) },
          [] (Rig& r) { EXPECT_EQ (r.focus(), (Focus { "open 2", "close 2" })); } },
        { "WING select follow, zero-based: 0 opens console channel 1 (every channel with it)", wing,
          [] (Rig& r)
          {
              r.cc().setOSCTalvorizeFollowSelectEnabled (true);
              // WING select is zero-based: 0 is console channel 1. Giving channel 4 that number as
              // well makes both channels open, in index order.
              r.engine.setChannelConsoleNumber (4, 1);
          },
          { oscPacket ("/$ctl/$stat/selidx", { I (0) }) },
          [] (Rig& r) { EXPECT_EQ (r.focus(), (Focus { "open 0", "open 4" })); } },
        { "X32 select: float 2.6 is console channel 4; 1000000 and the int limit open nothing", x32,
          [] (Rig& r) { r.cc().setOSCTalvorizeFollowSelectEnabled (true); },
          { oscPacket ("/-stat/selidx", { F (2.6f) }), oscPacket ("/-stat/selidx", { F (1000000.0f) }),
            oscPacket ("/-stat/selidx", { I (2147483647) }), oscPacket ("/-stat/selidx", { I (-1) }),
            oscPacket ("/$ctl/$stat/selidx", { I (1) }) },
          [] (Rig& r) { EXPECT_EQ (r.focus(), (Focus { "open 3" })); } },
        { "DiGiCo select, one-based, on the user's address", digico,
          [] (Rig& r)
          {
              r.cc().setOSCTalvorizeFollowSelectEnabled (true);
              r.cc().setOSCSelectAddress ("/sel");
              // One-based select: 2 is console channel 2, which is index 1. 0 has no channel in
              // one-based counting and opens nothing.
              r.cc().setOSCSelectOneBased (true);
          },
          { oscPacket ("/sel", { I (2) }), oscPacket ("/sel", { I (0) }) },
          [] (Rig& r) { EXPECT_EQ (r.focus(), (Focus { "open 1" })); } },

        // Learns come first and take the message alone.
        { "a pending Talvorize learn takes a snapshot's address and recalls nothing", custom,
          [] (Rig& r)
          {
              r.cc().setOSCSnapshotRecallEnabled (true);
              storeSnapshots (r.engine, 2);
              r.engine.setSnapshotOSCTrigger (1, juce::String ("/scene/b"));
              // The pending Talvorize learn for channel 2 sees an address that is also a snapshot
              // trigger. The learn takes it alone: the channel gets the trigger, no snapshot is
              // recalled, no window opens, and the learn ends.
              r.cc().beginTalvorizeOSCLearn (2);
          },
          { oscPacket ("/scene/b") },
          [] (Rig& r)
          {
              EXPECT_EQ (r.ch (2).talvorizeOSCTrigger, juce::String ("/scene/b"));
              EXPECT_EQ (r.engine.getCurrentSnapshotIndex(), 0);
              EXPECT_FALSE (r.ch (0).bypassed);
              EXPECT_FALSE (r.cc().getTalvorizeOSCLearnChannel().has_value());
              EXPECT_EQ (r.focus(), Focus {});
          } },
        { "a pending snapshot learn binds the address and toggles nothing", wing,
          [] (Rig& r)
          {
              r.cc().setOSCMuteFollowEnabled (true);
              storeSnapshots (r.engine, 2);
              r.engine.setChannelTalvorizeOSCTrigger (3, juce::String ("/ch/2/mute"));
              // /ch/2/mute is both a mute-follow address and channel 3's Talvorize trigger. The
              // pending snapshot learn for index 1 takes it, so neither bypass nor focus reacts.
              r.cc().beginSnapshotOSCLearn (1);
          },
          { oscPacket ("/ch/2/mute", { I (1) }) },
          [] (Rig& r)
          {
              EXPECT_EQ (r.engine.getSnapshots()[1].oscTrigger, juce::String ("/ch/2/mute"));
              EXPECT_EQ (r.bypassedChannels(), Channels {});
              EXPECT_EQ (r.focus(), Focus {});
              EXPECT_FALSE (r.cc().getSnapshotOSCLearnIndex().has_value());
          } },
        { "a fader learn takes the address and sets no level; the next message does", custom,
          [] (Rig& r)
          {
              r.cc().setOSCFaderFollowEnabled (true);
              // The learn for group 1 (Backing) takes the first /my/fader without applying its
              // 0.5. The second message then sets Backing to -8 dB.
              r.cc().beginFaderLearn (1);
          },
          { oscPacket ("/my/fader", { F (0.5f) }), oscPacket ("/my/fader", { F (0.5f) }) },
          [] (Rig& r)
          {
              EXPECT_EQ (r.cc().getCustomGroupFaderAddress (1), juce::String ("/my/fader"));
              EXPECT_NEAR (r.engine.getBackingGroupGainDB(), -8.0, 1e-5);
              EXPECT_FALSE (r.cc().getFaderLearnGroup().has_value());
          } },
        { "a learn whose snapshot is gone takes nothing and stays pending", wing,
          [] (Rig& r)
          {
              r.cc().setOSCMuteFollowEnabled (true);
              storeSnapshots (r.engine, 3);
              r.cc().beginSnapshotOSCLearn (2);
              r.engine.setCurrentSnapshotIndex (2);
              // Snapshot S3 is deleted while a learn waits for index 2. The message then does
              // nothing for the learn and goes to mute follow, bypassing channel 1, and the learn
              // index stays at 2.
              r.engine.deleteCurrentSnapshot();
          },
          { oscPacket ("/ch/2/mute", { I (1) }) },
          [] (Rig& r)
          {
              EXPECT_EQ (r.bypassedChannels(), (Channels { 1 }));
              EXPECT_EQ (r.cc().getSnapshotOSCLearnIndex(), 2);
          } },

        // One message, several features.
        { "one mute message does mute follow and the mute group", wing,
          [] (Rig& r)
          {
              r.cc().setOSCMuteFollowEnabled (true);
              r.cc().setOSCMuteGroupsEnabled (true);
              // Mute groups act alongside mute follow. /ch/1/mute bypasses channel 0 and also
              // makes the program write the same mute to the other member, 4, on the console.
              r.cc().setOSCMuteGroups ({ "1, 4" });
          },
          { oscPacket ("/ch/1/mute", { I (1) }) },
          [] (Rig& r)
          {
              EXPECT_EQ (r.bypassedChannels(), (Channels { 0 }));
              EXPECT_TRUE (r.consoleGot ("/ch/4/mute i 1", 2s));
          } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // A fresh Rig for each row keeps engine and control-centre state from one row out of the
        // next.
        Rig rig;
        // The profile is set before setup because some setups depend on what the profile brings,
        // such as X32's invert. It also comes before connect, which reads the profile.
        rig.cc().setOSCConsoleProfile (row.profile);
        // Without this the marker trigger would not act and settle would time out.
        rig.cc().setOSCTalvorizeEnabled (true); // the marker
        row.setup (rig);
        rig.connect();
        for (const auto& packet : row.packets)
            rig.send (packet);
        // settle goes through the same console socket as the row's packets, so once it returns,
        // check sees the effect of every packet.
        rig.settle();
        row.check (rig);
    }
}

// Uses the external oscsend tool. Each run sends from a port of its own, so the listening receiver
// must accept datagrams from any source port and not only from the first sender.
TEST (ConsoleLink, ListeningProfileTakesShowControlSendersFromAnyPort)
{
    // liblo's oscsend: each run comes from a fresh port.
    Rig rig;
    rig.cc().setOSCConsoleProfile (custom);
    rig.cc().setOSCTalvorizeEnabled (true);
    rig.cc().setOSCMuteFollowEnabled (true);
    rig.cc().setOSCMuteAddressTemplate ("/ch/{ch}/mute");
    rig.cc().setOSCChannelNamesEnabled (true);
    // The templates are set explicitly, so the custom profile reads the WING-style addresses.
    rig.cc().setOSCChannelNameTemplate ("/ch/{ch}/name");
    rig.connect();

    const auto port = std::to_string (rig.listenPort);
    ASSERT_TRUE (test::runCommand ({ "oscsend", "127.0.0.1", port, "/ch/3/mute", "i", "1" }));
    ASSERT_TRUE (test::runCommand ({ "oscsend", "127.0.0.1", port, "/ch/5/name", "s", "  Lead Vox " }));
    // 2^32 + 3 must not act as channel 3, which is why only channel 2 ends up bypassed.
    ASSERT_TRUE (test::runCommand ({ "oscsend", "127.0.0.1", port, "/ch/4294967299/mute", "i", "1" }));
    ASSERT_TRUE (test::runCommand ({ "oscsend", "127.0.0.1", port, "/marker" }));
    // The marker is sent last, and the checks wait until it has been handled.
    ASSERT_TRUE (pumpUntil ([&] { return rig.markerEntries() > 0; }));

    EXPECT_EQ (rig.bypassedChannels(), (Channels { 2 }));
    EXPECT_EQ (rig.ch (4).name, juce::String ("Lead Vox"));
}

TEST (ConsoleLink, LinkExistsOnlyWhenAFeatureAndWhatTheProfileNeedsAreThere)
{
    {
        // WING with an empty host: no receiver. DiGiCo with an empty host: it listens.
        Rig rig;
        // No profile is set here, and the comment above calls this case WING. A host of only
        // spaces counts as empty, so no receiver is started: the status is off and no thread named
        // "TALVOR OSC" exists.
        rig.cc().setOSCMuteFollowEnabled (true);
        rig.cc().setOSCHost ("   ");
        pumpFor (100);
        EXPECT_EQ (rig.cc().getOSCStatus().state, OSCConnectionStatus::off);
        EXPECT_EQ (test::countThreadsNamed ("TALVOR OSC"), 0);

        // A listening profile needs no host, so switching to DiGiCo with a port starts exactly one
        // receiver thread, with the same blank host.
        rig.cc().setOSCConsoleProfile (digico);
        rig.cc().setOSCPort (test::freeUdpPort());
        EXPECT_TRUE (pumpUntil ([&] { return rig.cc().getOSCStatus().state == OSCConnectionStatus::up; }));
        EXPECT_EQ (test::countThreadsNamed ("TALVOR OSC"), 1);

        // Every feature off: the rebuild leaves no receiver.
        rig.cc().setOSCMuteFollowEnabled (false);
        // The status is already off right after the setter returns, before any message is run.
        // Pumping does not bring a receiver back.
        EXPECT_EQ (rig.cc().getOSCStatus().state, OSCConnectionStatus::off);
        pumpFor (100);
        EXPECT_EQ (rig.cc().getOSCStatus().state, OSCConnectionStatus::off);
        // The receiver thread may take a moment to end, so its disappearance is awaited and not
        // expected at once.
        EXPECT_TRUE (test::waitUntil ([] { return test::countThreadsNamed ("TALVOR OSC") == 0; }, 2s));
    }
    {
        // The receiver's errors are shown: a port another program holds, a bad port.
        test::UdpSocket holder;
        // Binding to port 0 lets the system choose a free port, and holder keeps it occupied for
        // the receiver to fail on.
        ASSERT_TRUE (holder.bindTo ("0.0.0.0", 0));
        Rig rig;
        rig.cc().setOSCConsoleProfile (custom);
        rig.cc().setOSCPort (holder.localPort());
        rig.cc().setOSCSnapshotRecallEnabled (true);
        EXPECT_TRUE (pumpUntil ([&] { return rig.cc().getOSCStatus().state == OSCConnectionStatus::error; }));
        EXPECT_EQ (rig.cc().getOSCStatus().message,
                   "Couldn't listen on UDP port " + juce::String (holder.localPort()) + " -- is another app already using it?");
        // 70000 is above the highest UDP port, 65535, and gets its own message.
        rig.cc().setOSCPort (70000);
        EXPECT_TRUE (pumpUntil ([&] { return rig.cc().getOSCStatus().state == OSCConnectionStatus::error; }));
        EXPECT_EQ (rig.cc().getOSCStatus().message, juce::String ("Invalid OSC port 70000."));
    }
    {
        // Channel names alone start a link (a listening one here) ...
        Rig rig;
        rig.cc().setOSCConsoleProfile (custom);
        rig.cc().setOSCChannelNameTemplate ("/name/{ch}");
        rig.listenPort = test::freeUdpPort();
        rig.cc().setOSCPort (rig.listenPort);
        // The template and port are set first. No thread exists yet, which shows that settings
        // without an enabled feature start nothing.
        EXPECT_EQ (test::countThreadsNamed ("TALVOR OSC"), 0);
        rig.cc().setOSCChannelNamesEnabled (true);
        ASSERT_TRUE (pumpUntil ([&] { return rig.cc().getOSCStatus().state == OSCConnectionStatus::up; }));
        rig.send (oscPacket ("/name/2", { S ("Bass") }));
        ASSERT_TRUE (pumpUntil ([&] { return rig.ch (1).name == "Bass"; }));

        // ... and switching them, or mute groups, never rebuilds a running link.
        rig.cc().setOSCMuteGroupsEnabled (true);
        // Enabling mute groups and switching names off and on again leaves the status up, and the
        // next name still arrives through the same link.
        rig.cc().setOSCChannelNamesEnabled (false);
        rig.cc().setOSCChannelNamesEnabled (true);
        EXPECT_EQ (rig.cc().getOSCStatus().state, OSCConnectionStatus::up);
        rig.send (oscPacket ("/name/3", { S ("Keys") }));
        EXPECT_TRUE (pumpUntil ([&] { return rig.ch (2).name == "Keys"; }));
    }
    {
        // Mute groups alone start a link to the console.
        Rig rig;
        // No profile is set, so this is a talking link that needs the console's host and port.
        // Mute groups alone are enough to start it.
        rig.cc().setOSCHost ("127.0.0.1");
        rig.cc().setOSCPort (rig.console.port());
        rig.cc().setOSCMuteGroups ({ "2 6" });
        rig.cc().setOSCMuteGroupsEnabled (true);
        ASSERT_TRUE (pumpUntil ([&] { return rig.cc().getOSCStatus().state == OSCConnectionStatus::up && rig.console.knowsProgram(); }));
        // connect was not used, so talks is set here for send to go to the console's known program
        // address.
        rig.talks = true;
        rig.send (oscPacket ("/ch/6/mute", { I (1) }));
        EXPECT_TRUE (rig.consoleGot ("/ch/2/mute i 1", 2s));
    }
}

TEST (ConsoleLink, WingComesUpWithNamesLevelsAndNameRequestsAndNeverEchoes)
{
    Rig rig;
    // The three levels chosen show up in the first burst. A Crowd Boost of 5 lies beyond the
    // console fader and is sent as 3.
    rig.engine.setLeadGroupGainDB (-3.0);
    rig.engine.setBackingGroupGainDB (-6.0);
    rig.engine.setCrowdBoostDBPerDoubling (5.0); // beyond the console fader's range
    rig.cc().setOSCTalvorizeEnabled (true);
    rig.cc().setOSCFaderFollowEnabled (true);
    rig.cc().setOSCFaderFeedbackEnabled (true);
    rig.cc().setOSCChannelNamesEnabled (true);
    rig.connect();

    const std::vector<std::string> burst {
        "/*s",
        "/dca/14/name s LEAD", "/dca/15/name s BACKING", "/dca/16/name s CROWD BOOST",
        "/dca/14/fdr f -3.000000", "/dca/15/fdr f -6.000000", "/dca/16/fdr f 3.000000",
        "/ch/1/name", "/ch/2/name", "/ch/3/name", "/ch/4/name", "/ch/5/name", "/ch/6/name", "/ch/7/name", "/ch/8/name",
    };
    // Waits for at least the burst's size and then compares the whole list, so a missing or
    // reordered line fails.
    ASSERT_TRUE (pumpUntil ([&] { return rig.console.received().size() >= burst.size(); }));
    std::vector<std::string> received;
    for (auto& d : rig.console.received())
        received.push_back (d.text);
    EXPECT_EQ (received, burst);
    // Cleared so that the following checks see only what is sent from here on.
    rig.console.clear();

    // The console moves the Backing fader (as a position): nothing goes back.
    rig.send (oscPacket ("/dca/15/fdr", { F (0.75f) }));
    rig.settle();
    // The console spoke a position, 0.75, which gives Backing 0 dB. The 200 ms window then shows
    // that this change is not written back.
    EXPECT_DOUBLE_EQ (rig.engine.getBackingGroupGainDB(), 0.0);
    pumpFor (200);
    EXPECT_EQ (rig.console.texts(), std::vector<std::string> {});

    // The Lead level moves in the program: below 0.05 dB nothing, then exactly one write.
    rig.engine.setLeadGroupGainDB (-3.04);
    pumpFor (200);
    EXPECT_EQ (rig.console.texts(), std::vector<std::string> {});
    rig.engine.setLeadGroupGainDB (-3.06);
    ASSERT_TRUE (rig.consoleGot ("/dca/14/fdr f -3.060000", 2s));

    // Backing now goes back as a position, since the console spoke positions.
    rig.engine.setBackingGroupGainDB (-8.0);
    // Backing is now written as a position because the console last sent one: -8 dB goes out as
    // 0.5.
    ASSERT_TRUE (rig.consoleGot ("/dca/15/fdr f 0.500000", 2s));
    pumpFor (200);
    // Since the clear, exactly the two writes above were sent, with no duplicate or echo.
    EXPECT_EQ (rig.console.texts(), (std::vector<std::string> { "/dca/14/fdr f -3.060000", "/dca/15/fdr f 0.500000" }));

    // A console that confirms every write (sends it straight back): one write per move.
    rig.console.setEcho (true);
    rig.console.clear();
    for (double level : { -10.0, -10.3, -11.7 })
    {
        rig.engine.setLeadGroupGainDB (level);
        pumpFor (150);
    }
    pumpFor (300);
    EXPECT_EQ (rig.console.texts(), (std::vector<std::string> { "/dca/14/fdr f -10.000000", "/dca/14/fdr f -10.300000", "/dca/14/fdr f -11.700000" }));
    EXPECT_NEAR (rig.engine.getLeadGroupGainDB(), -11.7, 1e-5);

    // A learned fader address is named at once; one that does not end in /fdr never is.
    rig.console.setEcho (false);
    rig.console.clear();
    rig.cc().beginFaderLearn (2);
    rig.send (oscPacket ("/dca/9/fdr", { F (0.8f) }));
    // Learning /dca/9/fdr for group 2 (Crowd Boost) makes the program name that fader at once.
    ASSERT_TRUE (rig.consoleGot ("/dca/9/name s CROWD BOOST", 2s));
    rig.cc().beginFaderLearn (1);
    // An address that does not end in /fdr is stored for group 1 (Backing) but never named. The
    // final check shows no name for it.
    rig.send (oscPacket ("/bus/3/level"));
    rig.settle();
    EXPECT_EQ (rig.cc().getGroupFaderAddress (1), juce::String ("/bus/3/level"));

    // Naming off and on again names the faders once more; feedback off sends nothing.
    pumpFor (200);
    rig.console.clear();
    rig.cc().setOSCNameConsoleFaders (false);
    rig.cc().setOSCNameConsoleFaders (true);
    rig.cc().setOSCFaderFeedbackEnabled (false);
    rig.engine.setLeadGroupGainDB (0.0);
    pumpFor (200);
    // Renaming covers the addresses that end in /fdr: Lead's default /dca/14 and the learned
    // /dca/9. Backing's /bus/3/level is left out. The Lead move to 0 dB sends nothing because
    // feedback is off.
    EXPECT_EQ (rig.console.texts(), (std::vector<std::string> { "/dca/14/name s LEAD", "/dca/9/name s CROWD BOOST" }));
}

TEST (ConsoleLink, MuteGroupsWriteTheOtherMembersOnceAndTakeTheEchoBack)
{
    {
        // WING, groups {1, 13} and {1, 3}.
        Rig rig (16);
        rig.cc().setOSCTalvorizeEnabled (true);
        rig.cc().setOSCMuteGroupsEnabled (true);
        rig.cc().setOSCMuteGroups ({ "13 1", "1-3", "7" });
        // The groups as stored: "13 1" becomes "1, 13" and "1-3" becomes "1, 3", while "7", a
        // group with a single member, is dropped.
        EXPECT_EQ (rig.cc().getOSCMuteGroups(), juce::StringArray ({ "1, 13", "1, 3" }));
        rig.connect();

        rig.send (oscPacket ("/ch/1/mute", { I (1) }));
        rig.settle();
        ASSERT_TRUE (rig.consoleGot ("/ch/3/mute i 1", 2s));
        // Channel 1 is in both groups, so both other members are written, in group order.
        EXPECT_EQ (rig.console.texts(), (std::vector<std::string> { "/ch/13/mute i 1", "/ch/3/mute i 1" }));

        // The console reports what was written: taken as the echo, nothing more is sent.
        rig.console.clear();
        // The console reports the values the program just wrote. They are taken as the echo and
        // cause no further writes.
        rig.send (oscPacket ("/ch/13/mute", { I (1) }));
        rig.send (oscPacket ("/ch/3/mute", { I (1) }));
        rig.settle();
        pumpFor (300);
        EXPECT_EQ (rig.console.texts(), std::vector<std::string> {});

        // A real change on a member goes to the others.
        rig.send (oscPacket ("/ch/13/mute", { I (0) }));
        ASSERT_TRUE (rig.consoleGot ("/ch/1/mute i 0", 2s));

        // The console never confirms that write: nothing is repeated on its own, and the
        // next genuine report of channel 1 still goes through.
        rig.console.clear();
        pumpFor (300);
        EXPECT_EQ (rig.console.texts(), std::vector<std::string> {});
        // The write to channel 1 was never confirmed, but that pending state must not swallow this
        // real report. It goes to both of channel 1's partners again.
        rig.send (oscPacket ("/ch/1/mute", { I (1) }));
        rig.settle();
        pumpFor (300);
        EXPECT_EQ (rig.console.texts(), (std::vector<std::string> { "/ch/13/mute i 1", "/ch/3/mute i 1" }));
    }
    {
        // X32 with invert: 0 means muted; channels below 10 are written with two digits.
        Rig rig (16);
        rig.cc().setOSCConsoleProfile (x32);
        rig.cc().setOSCTalvorizeEnabled (true);
        rig.cc().setOSCMuteGroupsEnabled (true);
        rig.cc().setOSCMuteGroups ({ "1, 13", "2, 5" });
        rig.connect();

        // With invert, 0 means muted. The mute on 1 is written to 13 as 0. Channel 2's "on" is
        // written to 5 as "/ch/05". Each echo that follows is absorbed.
        rig.send (oscPacket ("/ch/01/mix/on", { I (0) }));
        rig.send (oscPacket ("/ch/13/mix/on", { I (0) })); // the echo
        rig.send (oscPacket ("/ch/2/mix/on", { I (1) }));
        rig.send (oscPacket ("/ch/05/mix/on", { I (1) })); // the echo
        rig.settle();
        pumpFor (300);
        EXPECT_EQ (rig.console.texts(), (std::vector<std::string> { "/ch/13/mix/on i 0", "/ch/05/mix/on i 1" }));
        // Mute groups do not need mute follow: only console writes happen and nothing is bypassed.
        EXPECT_EQ (rig.bypassedChannels(), Channels {}) << "mute follow is off";
    }
    {
        // X32 asks for channel names with two-digit numbers below 10.
        Rig rig (12);
        rig.cc().setOSCConsoleProfile (x32);
        rig.cc().setOSCChannelNamesEnabled (true);
        rig.connect();
        // Waiting for the last request, then checking the full list, proves that all 12 were sent
        // in order with two digits below 10.
        ASSERT_TRUE (rig.consoleGot ("/ch/12/config/name", 2s));
        EXPECT_EQ (rig.console.texts(), (std::vector<std::string> { "/ch/01/config/name", "/ch/02/config/name", "/ch/03/config/name",
                                                                    "/ch/04/config/name", "/ch/05/config/name", "/ch/06/config/name",
                                                                    "/ch/07/config/name", "/ch/08/config/name", "/ch/09/config/name",
                                                                    "/ch/10/config/name", "/ch/11/config/name", "/ch/12/config/name" }));
    }
}

//==============================================================================
// SQ

struct SQRig : Rig
{
    /** Mute follow on to the fake SQ, connected. */
    void connectSQ (test::FakeSQ& sq)
    {
        // The SQ link is a connection that the fake SQ accepts. Enabling mute follow with host and
        // port set starts it, and the status is then awaited.
        cc().setSQHost ("127.0.0.1");
        cc().setSQPort (sq.port());
        cc().setSQMuteFollowEnabled (true);
        ASSERT_TRUE (sq.accept (5s));
        ASSERT_TRUE (pumpUntil ([&] { return cc().getSQStatus().state == OSCConnectionStatus::up; }));
    }
};

// Builds one NRPN as Control Change messages with running status: controller 0x63 (NRPN MSB) 0,
// 0x62 (NRPN LSB) the input, 0x06 (data entry MSB) 0, and 0x26 (data entry LSB) 1 for muted or 0
// for unmuted. status 0xb0 is Control Change on MIDI channel 1.
std::vector<uint8_t> sqMute (int input, bool muted, uint8_t status = 0xb0)
{
    return { status, 0x63, 0x00, 0x62, (uint8_t) input, 0x06, 0x00, 0x26, (uint8_t) (muted ? 1 : 0) };
}

TEST (ConsoleLink, SQMutesSwitchBypassAndGarbageChangesNothing)
{
    test::FakeSQ sq;
    SQRig rig;
    // Input 0 stands for console number 1. Giving channel 4 that number too makes one mute bypass
    // both 0 and 4.
    rig.engine.setChannelConsoleNumber (4, 1); // with channel 0's default number 1
    rig.connectSQ (sq);

    ASSERT_TRUE (sq.send (sqMute (0, true)));
    ASSERT_TRUE (pumpUntil ([&] { return rig.bypassedChannels() == Channels { 0, 4 }; }));
    EXPECT_FALSE (rig.ch (0).muted);
    // Status 0xb3 is Control Change on another MIDI channel, and it is accepted as well.
    ASSERT_TRUE (sq.send (sqMute (0, false, 0xb3)));
    ASSERT_TRUE (pumpUntil ([&] { return rig.bypassedChannels().empty(); }));

    // Garbage: random bytes with no Control Change status, and partial NRPNs on every MIDI
    // channel, in reads of every size. Then one real mute: only it counts.
    std::mt19937 random (7);
    std::vector<uint8_t> garbage { 0x90 };
    for (int i = 0; i < 20000; ++i)
    {
        auto b = (uint8_t) random();
        // Any byte with a Control Change status nibble is moved down by 0x20, into Note On range.
        // Example: 0xb5 becomes 0x95, so the random part never holds a Control Change status.
        if ((b & 0xf0) == 0xb0)
            b = (uint8_t) (b - 0x20);
        garbage.push_back (b);
    }
    for (uint8_t midiChannel = 0; midiChannel < 16; ++midiChannel)
    {
        const uint8_t status = (uint8_t) (0xb0 | midiChannel);
        const std::vector<uint8_t> partials[] = {
            { status, 0x63, 0x00, 0x62, 0x02, 0x06, 0x00 }, // no data low byte
            { status, 0x62, 0x04 },                         // another input, still no data
            { status, 0x26 },                               // cut before a value ...
            { 0xf6, 0x01 },                                 // ... which a tune request interrupts
            { status, 0x63, 0x00, 0x62 },                   // cut after a controller
            { 0x90, 0x26, 0x01 },                           // controller-like bytes of a note
        };
        for (auto& p : partials)
            garbage.insert (garbage.end(), p.begin(), p.end());
    }
    for (size_t at = 0; at < garbage.size();)
    {
        // Chunks of 1 to 700 bytes cut messages at arbitrary points, so the parser must keep its
        // state across reads.
        const size_t n = std::min (garbage.size() - at, (size_t) (1 + random() % 700));
        ASSERT_TRUE (sq.send (std::vector<uint8_t> (garbage.begin() + (long) at, garbage.begin() + (long) (at + n))));
        at += n;
    }
    // A full mute for input 6 on a MIDI channel of its own completes only that input.
    ASSERT_TRUE (sq.send ({ 0xb0, 0x63, 0x00, 0x62, 0x06, 0x06, 0x00, 0x26, 0x01 }));
    ASSERT_TRUE (pumpUntil ([&] { return rig.ch (6).bypassed; }));
    // The extra pump gives any wrongly completed partial message time to appear before the bypass
    // list is checked.
    pumpFor (100);
    EXPECT_EQ (rig.bypassedChannels(), (Channels { 6 }));
    for (int c = 0; c < 8; ++c)
        EXPECT_FALSE (rig.ch (c).muted);
    // The garbage must not bring the link down.
    EXPECT_EQ (rig.cc().getSQStatus().state, OSCConnectionStatus::up);
}

TEST (ConsoleLink, SQStatusTextsAndReportsOfAReplacedLink)
{
    {
        // A host of spaces makes no link.
        SQRig rig;
        // A host of only spaces counts as no host: the status stays off and no SQ thread is
        // started.
        rig.cc().setSQHost ("   ");
        rig.cc().setSQMuteFollowEnabled (true);
        pumpFor (100);
        EXPECT_EQ (rig.cc().getSQStatus().state, OSCConnectionStatus::off);
        EXPECT_EQ (test::countThreadsNamed ("TALVOR SQ MIDI"), 0);
    }
    {
        // The console goes and comes back: the texts in order, then connected again.
        test::FakeSQ sq;
        SQRig rig;
        std::vector<OSCConnectionStatus> seen;
        // Records each distinct status the control centre broadcasts, leaving out repeats of the
        // one just seen.
        struct Watcher : juce::ChangeListener
        {
            std::function<void()> onChange;
            void changeListenerCallback (juce::ChangeBroadcaster*) override { onChange(); }
        } watcher;
        watcher.onChange = [&]
        {
            const auto s = rig.cc().getSQStatus();
            if (seen.empty() || seen.back() != s)
                seen.push_back (s);
        };
        rig.cc().addChangeListener (&watcher);
        rig.connectSQ (sq);
        // The connection is dropped, and refusing new ones makes the retry fail with the "reach"
        // message. Up to 8 s are allowed for that retry.
        sq.dropConnection();
        sq.stopListening();
        const auto reach = "Couldn't reach the SQ at 127.0.0.1:" + juce::String (sq.port())
                         + " -- check the IP, and that the console's MIDI-over-TCP is enabled.";
        ASSERT_TRUE (pumpUntil ([&] { return rig.cc().getSQStatus().message == reach; }, 8000));
        // Once the SQ listens again, the program's retry is accepted and the link comes back up.
        ASSERT_TRUE (sq.comeBack());
        ASSERT_TRUE (sq.accept (6s));
        ASSERT_TRUE (pumpUntil ([&] { return rig.cc().getSQStatus().state == OSCConnectionStatus::up; }));
        rig.cc().removeChangeListener (&watcher);

        // Change messages coalesce, so a short state may be skipped; the errors may not.
        std::vector<juce::String> errors;
        for (auto& s : seen)
            if (s.state == OSCConnectionStatus::error)
                errors.push_back (s.message);
        // Both error texts must appear, in this order: first the closed connection, then the
        // failed reach.
        EXPECT_EQ (errors, (std::vector<juce::String> { "The SQ closed the connection.", reach }));
        EXPECT_EQ (seen.back().state, OSCConnectionStatus::up);
        // A mute after reconnecting still switches bypass, so the new connection is actually used.
        ASSERT_TRUE (sq.send (sqMute (2, true)));
        EXPECT_TRUE (pumpUntil ([&] { return rig.ch (2).bypassed; }));
    }
    {
        // Reports already on their way from a replaced receiver, or from one switched off,
        // are dropped.
        for (int how = 0; how < 2; ++how)
        {
            test::FakeSQ sq;
            SQRig rig;
            rig.connectSQ (sq);
            test::FakeSQ gone;
            // A port that was just freed and is no longer listened on, so connecting to it is
            // refused.
            const int refusedPort = gone.port();
            gone.stopListening();
            std::atomic<bool> stop { false };
            // Floods channel 1 mutes every 100 µs until told to stop or a send fails, so reports
            // are in flight when the receiver is replaced or switched off.
            std::thread flood ([&]
            {
                while (! stop && sq.send (sqMute (1, true)))
                    std::this_thread::sleep_for (100us);
            });
            ASSERT_TRUE (pumpUntil ([&] { return rig.ch (1).bypassed; }));
            // Cleared just before the change. Any bypass seen afterwards can only come from a
            // report that was queued by the old receiver.
            rig.engine.setChannelBypassed (1, false);
            if (how == 0)
                rig.cc().setSQPort (refusedPort);
            else
                rig.cc().setSQMuteFollowEnabled (false);
            pumpFor (300);
            stop = true;
            flood.join();
            // A short final pump runs anything still posted before the check.
            pumpFor (50);
            EXPECT_FALSE (rig.ch (1).bypassed) << (how == 0 ? "port changed" : "follow off");
        }
    }
}

//==============================================================================

TEST (ConsoleLink, RebuiltHundredsOfTimesWhileMessagesFlow)
{
    // Captures log output so the end of the test can confirm that no thread was killed by force.
    test::CapturingLogger logger;
    test::FakeConsole wingConsole;
    test::FakeSQ sq;
    // Two listening ports let the loop move the receiver between them while the sender keeps
    // hitting both.
    const int listenPorts[] = { test::freeUdpPort(), test::freeUdpPort() };
    test::FakeSQ gone;
    const int refusedSQPort = gone.port();
    gone.stopListening();

    SQRig rig;
    rig.cc().setOSCMuteFollowEnabled (true);
    rig.cc().setOSCChannelNamesEnabled (true);
    rig.cc().setOSCMuteAddressTemplate ("/ch/{ch}/mute");
    rig.cc().setOSCChannelNameTemplate ("/ch/{ch}/name");
    rig.cc().setOSCFaderFollowEnabled (true);
    rig.cc().setOSCFaderFeedbackEnabled (true);
    rig.cc().setOSCMuteGroupsEnabled (true);
    rig.cc().setOSCMuteGroups ({ "1 2" });
    rig.cc().setSQHost ("127.0.0.1");
    rig.cc().setSQPort (sq.port());
    // Many features are enabled so that every profile in the loop has work to do and keeps a link
    // up where its host and port allow.
    rig.cc().setSQMuteFollowEnabled (true);

    // Senders: a show-control sender on both listening ports, the WING answering the
    // program wherever it is, and the SQ serving every connection it is offered.
    std::atomic<bool> stop { false };
    // One socket sends mutes and names to both listening ports, and the fake WING sends mutes and
    // Lead fader positions cycling from 0 to 0.99. All of this goes on throughout the rebuilds.
    std::thread oscSender ([&]
    {
        test::UdpSocket sender;
        for (int i = 0; ! stop; ++i)
        {
            const auto mute = oscPacket ("/ch/" + std::to_string (1 + i % 8) + "/mute", { I (i % 2) });
            const auto name = oscPacket ("/ch/" + std::to_string (1 + i % 8) + "/name", { S ("N" + std::to_string (i % 5)) });
            for (int port : listenPorts)
            {
                sender.sendTo (port, mute);
                sender.sendTo (port, name);
            }
            wingConsole.send (mute);
            wingConsole.send (oscPacket ("/dca/14/fdr", { F ((float) (i % 100) / 100.0f) }));
            std::this_thread::sleep_for (200us);
        }
    });
    // Accepts each new SQ connection and streams mutes until a send fails, which happens when the
    // program drops the connection for a rebuild. It then goes back to accepting. i carries over
    // between connections.
    std::thread sqServer ([&]
    {
        for (int i = 0; ! stop;)
        {
            if (! sq.accept (20ms))
                continue;
            while (! stop && sq.send (sqMute (i % 8, i % 2 == 0)))
            {
                ++i;
                std::this_thread::sleep_for (300us);
            }
        }
    });

    int linksUp = 0;
    for (int i = 0; i < 300; ++i)
    {
        switch (i % 6)
        {
            case 0: rig.cc().setOSCConsoleProfile (custom); rig.cc().setOSCPort (listenPorts[0]); break;
            case 1: rig.cc().setOSCPort (listenPorts[1]); break;
            case 2: rig.cc().setOSCConsoleProfile (wing); rig.cc().setOSCHost ("127.0.0.1"); rig.cc().setOSCPort (wingConsole.port()); break;
            case 3: rig.cc().setOSCHost ("localhost"); break;
            case 4: rig.cc().setOSCConsoleProfile (digico); rig.cc().setOSCPort (listenPorts[0]); break;
            default: rig.cc().setOSCHost ({}); rig.cc().setOSCConsoleProfile (x32); break; // no host: no link
        }
        // The SQ port alternates between the live fake and the refused port, and the host
        // alternates between forms with and without a leading space.
        rig.cc().setSQPort (i % 2 == 0 ? sq.port() : refusedSQPort);
        rig.cc().setSQHost (i % 3 == 0 ? "127.0.0.1" : " 127.0.0.1");

        // Let the message thread run the posted messages in between; now and then until
        // the new link is up.
        if (i % 10 == 0)
            linksUp += pumpUntil ([&] { return rig.cc().getOSCStatus().state >= OSCConnectionStatus::up; }, 2000) ? 1 : 0;
        else
            pumpFor (1 + i % 4);
    }

    // Both sender threads capture the rig and sockets by reference, so they are stopped and joined
    // before anything else changes.
    stop = true;
    oscSender.join();
    sqServer.join();

    // The last link still works.
    rig.cc().setOSCConsoleProfile (custom);
    rig.cc().setOSCPort (listenPorts[0]);
    rig.listenPort = listenPorts[0];
    // Turns on Talvorize, which the loop never enabled, while the link is brought back to
    // listenPorts[0].
    rig.cc().setOSCTalvorizeEnabled (true);
    ASSERT_TRUE (pumpUntil ([&] { return rig.cc().getOSCStatus().state == OSCConnectionStatus::up; }));
    rig.send (oscPacket ("/ch/8/name", { S ("Still here") }));
    EXPECT_TRUE (pumpUntil ([&] { return rig.ch (7).name == "Still here"; }));

    // Everything off: no thread is left, none was killed.
    rig.cc().setOSCMuteFollowEnabled (false);
    rig.cc().setOSCChannelNamesEnabled (false);
    rig.cc().setOSCFaderFollowEnabled (false);
    rig.cc().setOSCMuteGroupsEnabled (false);
    rig.cc().setOSCTalvorizeEnabled (false);
    rig.cc().setSQMuteFollowEnabled (false);
    pumpFor (100);
    EXPECT_EQ (rig.cc().getOSCStatus().state, OSCConnectionStatus::off);
    EXPECT_EQ (rig.cc().getSQStatus().state, OSCConnectionStatus::off);
    // Receiver threads end on their own within 2 s, and the log shows that none had to be killed
    // by force.
    EXPECT_TRUE (test::waitUntil ([] { return test::countThreadsNamed ("TALVOR OSC") == 0 && test::countThreadsNamed ("TALVOR SQ MIDI") == 0; }, 2s));
    EXPECT_FALSE (logger.contains ("killing thread by force"));
    EXPECT_GE (linksUp, 20);
    // How long one rebuild takes is measured by the console link benchmark (BM_LinkRebuild).
}
} // namespace
} // namespace talvor
