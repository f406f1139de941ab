// Applying sessions to the engine and capturing them back, session files through the engine,
// the autosave on real files (failure, recovery, the backup of an unrestored last session).

#include <gtest/gtest.h>

#include "MessageLoop.h"
#include "platform/Log.h"
#include "engine/Engine.h"
#include "session/SessionFiles.h"
#include "session/SessionFormat.h"
#include "timecode/SongModel.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <sys/resource.h>

using namespace talvor;

namespace
{
// Every test that writes a session file puts it in a "sessions" folder under the user's home
// directory; the folder is created on each call, so whichever test runs first finds it there.
juce::File testFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("sessions");
    folder.createDirectory();
    return folder;
}

// Builds a slot for a VST3 plugin with a fixed manufacturer. A null state leaves presetData and
// presetFormat unset, which is how the missing-plugin tests make slots without a saved state.
PluginSlotState pluginSlot (const juce::String& name, const juce::String& identifier, const char* state)
{
    PluginSlotState slot;
    PluginReference ref;
    ref.name = name;
    ref.vst3Identifier = identifier;
    ref.pluginManufacturer = "Maker";
    slot.pluginName = name;
    slot.reference = ref;
    if (state != nullptr)
    {
        // strlen leaves out the terminating zero, so the preset bytes are exactly the characters
        // of the text.
        slot.presetData = juce::MemoryBlock (state, strlen (state));
        slot.presetFormat = "vst3";
    }
    return slot;
}

/** A session that sets every kind of value away from its default. */
SessionState fullSession (int numChannels)
{
    // Channel i's values depend on i and on numChannels, so channels differ from one another and a
    // swapped or shifted channel shows in a comparison. Every per-channel trigger list gets one
    // entry per channel, which keeps the lists aligned with the channels by index.
    SessionState s;
    for (int i = 0; i < numChannels; ++i)
    {
        SessionChannel c;
        c.name = "Vox " + juce::String (i + 1);
        // Inputs run in reverse: with 8 channels, channel 0 reads input 7 and channel 7 reads
        // input 0. An apply that fell back to a 1:1 patch would therefore show.
        c.inputChannelIndex = numChannels - 1 - i;
        // Routing cycles in threes. Channels with i % 3 == 2 get no assignment and keep the
        // default routing, so the default is written as well.
        if (i % 3 == 0)
            c.outputRouting = OutputRouting { RoutingKind::mono, i, {}, {}, 0.0 };
        else if (i % 3 == 1)
            c.outputRouting = OutputRouting { RoutingKind::stereo, 0, 2, 3, -0.25 };
        // Both casts cycle through the first three enumerators. The role is offset by one, so
        // channel 0 has gender 0 and role 1.
        c.genderMode = (GenderMode) (i % 3);
        c.vocalRole = (VocalRole) ((i + 1) % 3);
        c.muted = i % 2 == 0;
        c.bypassed = i % 4 == 1;
        // Channel 0 gets 0.5 and each later channel 0.1 more, so channel 7 gets 1.2 and channel 15
        // gets 2.0. Channels from 16 on exceed the 2.0 an apply clamps to, so only sessions of up
        // to 16 channels keep their trims exactly.
        c.trim = 0.5 + 0.1 * i;
        c.channelMode = i == 1 ? ChannelMode::stereo : ChannelMode::mono;
        c.stereoInputLeftChannel = i == 1 ? std::optional<int32_t> (2) : std::nullopt;
        // Five slots per channel, one for each entry of pluginSlotRecallSafe below. Only slot i %
        // 5 holds a plugin, and that plugin is marked bypassed.
        c.pluginSlots.resize (5);
        c.pluginSlots[(size_t) (i % 5)] = pluginSlot ("Comp", "VST3-Comp", "comp state");
        c.pluginSlots[(size_t) (i % 5)].bypassed = true;
        s.channels.push_back (c);

        // The MIDI trigger lists differ by their first field, so one list can't stand in for
        // another. Vocal role triggers exist only on even channels, so both present and absent
        // optional entries are written.
        s.talvorizeMidiTriggers.push_back (MidiTrigger { 0, 10 + i });
        s.vocalRoleMidiTriggers.push_back (i % 2 == 0 ? std::optional<MidiTrigger> (MidiTrigger { 1, i }) : std::nullopt);
        s.bypassMidiTriggers.push_back (MidiTrigger { 2, i });
        s.muteMidiTriggers.push_back (MidiTrigger { 3, i });
        s.maleMidiTriggers.push_back (MidiTrigger { 4, i });
        s.femaleMidiTriggers.push_back (MidiTrigger { 5, i });
        s.talvorizeOSCTriggers.push_back ("/talvorize/" + juce::String (i));
        // Console numbers are i + 20, which is why channel 7 of a 16-channel session applied to an
        // 8-channel engine reads 27.
        s.consoleChannelNumbers.push_back (i + 20);
    }

    s.masterTargetDB = -18.5;
    s.masterVolumeDB = -3.25;
    // 128 has to be a buffer size the engine offers; a size it doesn't offer leaves the engine's
    // own size in place, as the clamp test shows.
    s.bufferSize = 128;
    s.masterOutputRouting = MasterOutputRouting { RoutingKind::stereo, 0, 4, 5 };
    s.leadGroupGainDB = 3.0;
    s.backingGroupGainDB = -6.0;
    s.pluginSlotRecallSafe = { false, true, false, false, true };
    s.referenceNoiseGain = 0.7;
    s.duckerReleaseMs = 850.0;
    s.automixMode = AutomixMode::musical;
    s.automixMusicalNoiseFloorDB = -50.0;
    s.automixMusicalGainFloorDB = -30.0;
    s.crowdBoostDBPerDoubling = 1.5;
    s.leadMode = LeadMode::single;
    s.leadModeMidiTrigger = MidiTrigger { 9, 100 };
    s.tapDelayMidiTrigger = MidiTrigger { 9, 101 };
    s.pluginEditorWindowMode = PluginEditorWindowMode::reuseWindowPerPlugin;
    s.delayCompensationEnabled = true;
    s.delayCompensationInputLeftChannel = 6;
    s.delayCompensationOutputLeftChannel = 2;
    s.delayCompensationMs = 12.5;
    // A fixed project id keeps every file written from this session byte-identical from run to
    // run.
    s.projectID = juce::Uuid ("0123456789abcdef0123456789abcdef");

    // Three snapshots copy the channels and change only channel 0's trim (0.25, 0.5, 0.75) and the
    // master values (target -10, -11, -12). Only the second snapshot gets MIDI and OSC triggers.
    for (int k = 0; k < 3; ++k)
    {
        Snapshot snap;
        snap.name = "Song " + juce::String (k + 1);
        snap.channels = s.channels;
        // fullSession (0) has no channels, and this guard keeps it from indexing an empty list.
        if (! snap.channels.empty())
            snap.channels[0].trim = 0.25 * (k + 1);
        snap.masterTargetDB = -10.0 - k;
        snap.leadGroupGainDB = k;
        snap.backingGroupGainDB = -k;
        snap.crowdBoostDBPerDoubling = 0.5 * k;
        if (k == 1)
        {
            snap.midiTrigger = MidiTrigger { 0, 60 };
            snap.oscTrigger = juce::String ("/snap/2");
        }
        s.snapshots.push_back (snap);
    }
    return s;
}

// Reads a whole file. A failed read is reported as a non-fatal expectation that names the path,
// and the empty block it returns then fails the comparison that uses it.
juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock m;
    EXPECT_TRUE (f.loadFileAsData (m)) << f.getFullPathName();
    return m;
}

// Counts matching lines rather than occurrences: a line that holds the text twice counts once. The
// log is read from disk again on every call.
int countLogLines (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (logFilePath().loadFileAsString());
    int n = 0;
    for (const auto& line : lines)
        if (line.contains (text))
            ++n;
    return n;
}

/** An autosave, waited for: the capture here, the write on the session writer's thread. */
void autosaveNow (Engine& e)
{
    // The capture runs on this thread. finishSessionWrites then waits for the writer's thread, so
    // the file is on disk before any assertion reads it; without the wait a test could read the
    // previous file.
    e.autosave();
    e.finishSessionWrites();
}

// Splits the status text at newlines, because the engine joins several warnings into one text with
// one line per warning.
juce::StringArray statusLines (const Engine& e)
{
    juce::StringArray lines;
    lines.addTokens (e.getStatusText(), "\n", {});
    return lines;
}
} // namespace

TEST (EngineSession, RoundTripThroughTwoFreshEnginesGivesIdenticalFiles)
{
    // The fixture is written by the session library directly, not by an engine, so the first
    // engine starts from a file that no engine has touched.
    const auto fixture = testFolder().getChildFile ("fixture.talvor");
    const auto original = fullSession (8);
    ASSERT_TRUE (saveSession (original, fixture).isEmpty());

    const auto first = testFolder().getChildFile ("first.talvor");
    const auto second = testFolder().getChildFile ("second.talvor");
    {
        // Each engine lives in its own block, so the first is gone before the second opens its
        // file, and the second can only know what the file carried.
        Engine a (8);
        ASSERT_TRUE (a.openSession (fixture).isEmpty());
        ASSERT_TRUE (a.saveSession (first).isEmpty());
    }
    {
        Engine b (8);
        ASSERT_TRUE (b.openSession (first).isEmpty());
        ASSERT_TRUE (b.saveSession (second).isEmpty());
    }

    // Equal bytes show that a second engine adds or drops nothing the first one didn't.
    EXPECT_EQ (bytesOf (first), bytesOf (second));

    // The files carry the session, not an engine's defaults: everything but what the engine
    // cannot know (no device was saved) is exactly the fixture.
    SessionState read;
    ASSERT_TRUE (readSessionFile (second, read).isEmpty());
    // The read-back participant data is reset to an empty var before the comparison, since the
    // fixture set none; the comparison then covers only the fields the engine owns.
    read.participantData = juce::var();
    EXPECT_EQ (sessionJsonUtf8 (read, true), sessionJsonUtf8 (original, true));
}

namespace
{
/** A participant that keeps keys of every JSON kind, as the control centre will. */
struct KeysParticipant : SessionParticipant
{
    // Writes one value of every JSON kind: an int, a double, a string with a quote and a backslash
    // that need escaping, a null, a bool, and 2^40 (1099511627776), which doesn't fit in 32 bits.
    // A nested object holds an empty array. The golden bytes therefore pin escaping and number
    // formatting.
    void write (juce::DynamicObject& session) override
    {
        juce::Array<juce::var> list { 1, 2.5, juce::String ("quote \" and \\ slash"), juce::var(), true, (juce::int64) 1 << 40 };
        session.setProperty ("remoteList", list);
        auto* inner = new juce::DynamicObject();
        inner->setProperty ("host", "127.0.0.1");
        inner->setProperty ("port", 10023);
        inner->setProperty ("gain", -3.125);
        inner->setProperty ("empty", juce::Array<juce::var>());
        session.setProperty ("remoteObject", juce::var (inner));
    }
    // Reading is a no-op, because these tests compare only what gets written.
    void read (const juce::var&, juce::StringArray&) override {}
};

/** fullSession with fixed ids, UTF-8 names and binary plugin states. */
SessionState goldenSession()
{
    // Starting from the 4-channel full session, fixed ids replace the random ones, so the output
    // can be compared with checked-in bytes.
    auto s = fullSession (4);
    int n = 0;
    // Ids count up from 1, padded to 32 hex digits. The 20 channel slots take ids 1 to 20. Then
    // each snapshot takes one id followed by 20 for its slots: snapshot 0 gets 21 and its slots 22
    // to 41, snapshot 1 gets 42, and snapshot 2 gets 63 with slots 64 to 83.
    const auto nextId = [&n]
    {
        juce::String hex = juce::String::toHexString (++n).paddedLeft ('0', 32);
        return juce::Uuid (hex);
    };
    // A 256-byte block built one byte per loop pass. It puts the Base64 of a binary plugin state
    // into the golden bytes.
    juce::MemoryBlock binary;
    for (int b = 0; b < 256; ++b)
        binary.append (&b, 1);

    const auto fix = [&] (std::vector<SessionChannel>& channels)
    {
        for (auto& c : channels)
            for (auto& slot : c.pluginSlots)
            {
                slot.id = nextId();
                // Only slots that already hold a state get the binary block; empty slots stay
                // without one, so both forms appear in the file.
                if (slot.presetData.has_value())
                    slot.presetData = binary;
            }
    };
    // A name built from UTF-8 escape bytes, so characters outside ASCII are written and compared
    // byte for byte.
    s.channels[0].name = juce::String (juce::CharPointer_UTF8 ("Vox \xe2\x99\x82 \xc2\xablead\xc2\xbb"));
    // CR, LF and tab inside a name must come out as JSON escapes.
    s.channels[1].name = "Line\r\nbreak\ttab";
    fix (s.channels);
    for (auto& snap : s.snapshots)
    {
        snap.id = nextId();
        fix (snap.channels);
    }
    return s;
}

// Checked-in fixtures are read from the source tree named by TALVOR_SOURCE_DIR, not from where the
// tests run.
juce::File fixtureFile (const char* name)
{
    return juce::File (TALVOR_SOURCE_DIR).getChildFile ("tests/engine/fixtures").getChildFile (name);
}
} // namespace

TEST (EngineSession, AutosaveAndSaveWriteTheBytesTheyAlwaysWrote)
{
    // The two files were written by the engine's first session writer (single-line autosave,
    // multi-line save); every later writer must give the same bytes for the same session.
    Engine e (4);
    KeysParticipant participant;
    // The participant adds its keys to both the save and the autosave, so both golden files cover
    // data that isn't the engine's.
    e.addSessionParticipant (&participant);
    e.applySession (goldenSession());

    const auto saved = testFolder().getChildFile ("golden.talvor");
    ASSERT_TRUE (e.saveSession (saved).isEmpty());
    // The autosave writes lastSessionFile in the single-line layout; the save above used the
    // multi-line one.
    autosaveNow (e);

    EXPECT_EQ (bytesOf (lastSessionFile()), bytesOf (fixtureFile ("autosave.talvor")));
    EXPECT_EQ (bytesOf (saved), bytesOf (fixtureFile ("saved.talvor")));
    // The participant is declared after the engine and is destroyed first, so it is removed before
    // that happens.
    e.removeSessionParticipant (&participant);
}

TEST (EngineSession, CaptureThenApplyToTheSameEngineChangesNothing)
{
    Engine e (8);
    e.applySession (fullSession (8));
    e.setChannelName (3, "Changed");
    e.setMasterVolumeDB (-7.0);
    // Storing a snapshot gives the engine a current snapshot and an undo depth, so the test can
    // show that an apply clears both.
    e.storeSnapshot (juce::String ("Mine"));
    ASSERT_TRUE (e.getCurrentSnapshotIndex().has_value());
    ASSERT_GT (e.getSnapshotUndoDepth(), 0);

    const auto before = e.captureSession();
    // Collects every channel's id in order, to check that applying a session keeps the ids the
    // channels already had.
    const auto channelIds = [&e] { std::vector<juce::Uuid> ids; for (int i = 0; i < e.getNumChannels(); ++i) ids.push_back (e.getChannel (i)->id); return ids; };
    const auto idsBefore = channelIds();

    e.applySession (before);

    // Re-applying a capture must give back the same capture. Comparing JSON covers every field the
    // session format writes.
    EXPECT_EQ (sessionJsonUtf8 (e.captureSession(), true), sessionJsonUtf8 (before, true));
    EXPECT_EQ (channelIds(), idsBefore) << "an apply never changes a channel's id";
    EXPECT_FALSE (e.getCurrentSnapshotIndex().has_value());
    EXPECT_EQ (e.getSnapshotUndoDepth(), 0);
    EXPECT_TRUE (e.isSessionApplied());
}

TEST (EngineSession, ApplyClampsValuesToTheSettersRanges)
{
    const auto file = testFolder().getChildFile ("wild.talvor");
    // Every value lies outside its setter's range except trim 1.5 and referenceNoiseGain 1.5,
    // which must pass unchanged. bufferSize 100 is a size the engine doesn't offer.
    file.replaceWithText (R"({"channels":[{"trim":1.5}],"masterTargetDB":50,"masterVolumeDB":200,"bufferSize":100,
        "snapshots":[],"leadGroupGainDB":100,"backingGroupGainDB":-500,"duckerReleaseMs":0,
        "automixMusicalNoiseFloorDB":-200,"automixMusicalGainFloorDB":0,"crowdBoostDBPerDoubling":-3,
        "referenceNoiseGain":1.5,"delayCompensationMs":2000})");

    Engine e (4);
    const int bufferBefore = e.getBufferSize();
    ASSERT_TRUE (e.openSession (file).isEmpty());

    struct Case { const char* what; double engine; double published; double expected; };
    // Each value is checked twice, through the engine's getter and in the parameters it published,
    // so a clamp that reached only one of them fails.
    const auto& p = *e.getCurrentParams();
    const std::vector<Case> cases {
        { "masterVolumeDB 200", e.getMasterVolumeDB(), p.masterVolumeDB, 10.0 },
        { "masterTargetDB 50", e.getMasterTargetDB(), p.masterTargetDB, 0.0 },
        { "leadGroupGainDB 100", e.getLeadGroupGainDB(), p.leadGroupGainDB, 12.0 },
        { "backingGroupGainDB -500", e.getBackingGroupGainDB(), p.backingGroupGainDB, -24.0 },
        { "duckerReleaseMs 0", e.getDuckerReleaseMs(), p.duckerReleaseMs, 1.0 },
        { "noise floor -200", e.getAutomixMusicalNoiseFloorDB(), p.automixMusicalNoiseFloorDB, -70.0 },
        { "gain floor 0", e.getAutomixMusicalGainFloorDB(), p.automixMusicalGainFloorDB, -10.0 },
        { "crowd boost -3", e.getCrowdBoostDBPerDoubling(), p.crowdBoostDBPerDoubling, 0.0 },
        { "reference noise 1.5 (in range)", e.getReferenceNoiseGain(), p.referenceNoiseGain, 1.5 },
        { "delay compensation 2000", e.getDelayCompensationMs(), p.delayCompensationMs, 1000.0 },
        { "trim 1.5 (in range)", e.getChannel (0)->trim, p.automixChannels[0].trim, 1.5 },
    };
    for (const auto& c : cases)
    {
        EXPECT_DOUBLE_EQ (c.engine, c.expected) << c.what;
        EXPECT_DOUBLE_EQ (c.published, c.expected) << c.what << " (published)";
    }
    EXPECT_EQ (e.getBufferSize(), bufferBefore) << "a size that is not offered keeps the engine's";

    // A SessionState made in code (not read from a file) is clamped the same way.
    SessionState s;
    // A session made in code goes through the same clamps: 1e9 dB becomes 10, and a trim of 40
    // becomes 2.0, the upper end, while 1.5 above stays as given.
    s.masterVolumeDB = 1e9;
    SessionChannel c;
    c.trim = 40.0;
    s.channels.push_back (c);
    e.applySession (s);
    EXPECT_DOUBLE_EQ (e.getMasterVolumeDB(), 10.0);
    EXPECT_DOUBLE_EQ (e.getChannel (0)->trim, 2.0);
}

TEST (EngineSession, ApplyConvertsCommonChannelsAndSetsBindingsOfAll)
{
    // A 16-channel session on an 8-channel engine: channels 0-7 converted, the rest ignored.
    Engine small (8);
    // Only session channels 0 to 7 reach the engine. Channel 7 takes "Vox 8" and console number 27
    // from session channel 7.
    small.applySession (fullSession (16));
    EXPECT_EQ (small.getNumChannels(), 8);
    EXPECT_EQ (small.getChannel (7)->name, "Vox 8");
    EXPECT_EQ (small.getChannel (7)->consoleChannelNumber, 27);

    // An 8-channel session on a 16-channel engine: 8-15 keep their settings, lose bindings.
    Engine big (16);
    // Channel 12 lies outside the 8-channel session. Its name must survive the apply, while its
    // MIDI, console and OSC bindings must be cleared.
    big.setChannelName (12, "Kept");
    big.setChannelTalvorizeMidiTrigger (12, MidiTrigger { 1, 1 });
    big.setChannelConsoleNumber (12, 5);
    big.setChannelTalvorizeOSCTrigger (12, juce::String ("/x"));
    big.applySession (fullSession (8));
    EXPECT_EQ (big.getChannel (3)->name, "Vox 4");
    EXPECT_EQ (big.getChannel (3)->pluginSlots.size(), 5u);
    EXPECT_EQ (big.getChannel (12)->name, "Kept");
    EXPECT_FALSE (big.getChannel (12)->talvorizeMidiTrigger.has_value());
    EXPECT_FALSE (big.getChannel (12)->consoleChannelNumber.has_value());
    EXPECT_FALSE (big.getChannel (12)->talvorizeOSCTrigger.has_value());

    // A default session (a new session) keeps every channel's settings, clears the bindings,
    // resets the master values, empties the snapshots, clears the separate master device.
    DeviceSelection master;
    master.typeName = "JACK";
    master.outputDeviceName = "system";
    master.numOutputChannels = 8;
    // A separate master device is set first, so the default session below has something to clear.
    big.setMasterOutputDevice (master);
    ASSERT_TRUE (big.getMasterOutputDeviceSelection().has_value());
    big.applySession (SessionState {});
    EXPECT_EQ (big.getChannel (3)->name, "Vox 4");
    EXPECT_FALSE (big.getChannel (3)->talvorizeMidiTrigger.has_value());
    // -20 dB is the default master target.
    EXPECT_DOUBLE_EQ (big.getMasterTargetDB(), -20.0);
    EXPECT_TRUE (big.getSnapshots().empty());
    EXPECT_FALSE (big.getMasterOutputDeviceSelection().has_value());
    // The channels kept from the 8-channel apply still hold their "Comp" slots. That plugin isn't
    // installed here, so even a default session leaves the plural plugin warning.
    EXPECT_TRUE (big.getStatusText().startsWith ("Couldn't find installed plugins")) << "the kept channels keep their slots";

    // Once a session was applied, choosing a main device no longer patches free channels.
    DeviceSelection main;
    main.typeName = "JACK";
    main.inputDeviceName = main.outputDeviceName = "system";
    main.numInputChannels = main.numOutputChannels = 16;
    // Channel 12 never got an input from the session. A 16-input device would have patched it 1:1
    // before any session was applied; after one, it stays unpatched.
    big.setMainDevice (main);
    EXPECT_FALSE (big.getChannel (12)->inputChannelIndex.has_value());
}

TEST (EngineSession, MissingDevicesAndPluginGiveThreeWarningLinesInOrder)
{
    Engine e (4);
    // The old plugin warning must be replaced by the apply, not kept, since the expected text has
    // exactly three lines.
    e.setStatusText ("Couldn't find installed plugin \"Old\" (Ch 1, slot 1) -- it may not be installed on this computer (VST3).");

    // Zero channels: master values and three snapshots without channels, with the channels set by
    // hand below.
    auto s = fullSession (0);
    SessionChannel c;
    c.name = "Vox 2";
    c.pluginSlots.resize (5);
    c.pluginSlots[1] = pluginSlot ("Comp", "VST3-Comp-not-here", nullptr);
    s.channels = { SessionChannel {}, c };
    s.channels[0].name = "Lead";
    // A three-piece UID whose names no JACK device lists. The warning uses mainDeviceName, "Stage
    // Box", rather than the UID.
    s.mainDeviceUID = juce::String ("JACK|nope|nope");
    s.mainDeviceName = juce::String ("Stage Box");
    // The master output has no name in the session, so its warning quotes the UID itself.
    s.masterOutputDeviceUID = juce::String ("ALSA||gone");

    ASSERT_FALSE (e.isRunning());
    e.applySession (s);

    const auto lines = statusLines (e);
    // The order is main device, then master device, then plugins. The plugin line names the
    // channel by its name and counts slots from one, so slot index 1 reads "slot 2".
    ASSERT_EQ (lines.size(), 3) << e.getStatusText();
    EXPECT_EQ (lines[0], "Couldn't find audio device \"Stage Box\" from this session -- it may not be connected. "
                         "Pick one manually in Audio/MIDI Devices.");
    EXPECT_EQ (lines[1], "Couldn't find master output device \"ALSA||gone\" from this session -- it may not be "
                         "connected. Pick one manually in Audio/MIDI Devices.");
    EXPECT_EQ (lines[2], "Couldn't find installed plugin \"Comp\" (Vox 2, slot 2) -- it may not be installed on this computer (VST3).");
    EXPECT_FALSE (e.getMainDeviceSelection().has_value());

    // Two missing plugins, one without a name: one line that lists both.
    s.mainDeviceUID.reset();
    s.masterOutputDeviceUID.reset();
    s.channels[0].pluginSlots.resize (5);
    s.channels[0].pluginSlots[4] = pluginSlot ("", "VST3-Nameless", nullptr);
    s.channels[0].pluginSlots[4].pluginName.reset();
    e.applySession (s);
    EXPECT_EQ (e.getStatusText(), "Couldn't find installed plugins \"?\" (Lead, slot 5), \"Comp\" (Vox 2, slot 2) -- "
                                  "they may not be installed on this computer (VST3).");

    // A clean session afterwards leaves no plugin warning behind.
    SessionState clean;
    clean.channels.resize (2);
    // A session without missing plugins or devices leaves the status text empty, the line from
    // before included.
    e.applySession (clean);
    EXPECT_EQ (e.getStatusText(), "");
}

TEST (EngineSession, ASessionWithMoreChannelsThanTheEngineSaysWhatWasNotLoaded)
{
    // Opened from a file: the first channels are taken, and the first warning says how many
    // were left out and which channel count loads them all (the missing plugin comes after).
    const auto file = testFolder().getChildFile ("big show.talvor");
    // 48 channels go to a 16-channel engine. The warning counts the 32 channels left out and
    // suggests 48, the count that loads them all.
    ASSERT_EQ (saveSession (fullSession (48), file), "");
    Engine e (16);
    ASSERT_EQ (e.openSession (file), "");
    EXPECT_EQ (e.getChannel (15)->name, "Vox 16");
    const auto lines = statusLines (e);
    ASSERT_EQ (lines.size(), 2) << e.getStatusText();
    EXPECT_EQ (lines[0], "Only 16 of this session's 48 channels were loaded -- the settings of the other 32 channel(s) are "
                         "not in the mixer, and saving now would leave them out. Change the channel count to 48 and open "
                         "the file again to load them all.");
    EXPECT_TRUE (lines[1].startsWith ("Couldn't find installed plugin")) << lines[1];

    // The suggested count is not always the session's: 20 channels suggests 24. Above 48, the text
    // states the maximum instead. A session that fits, or one that is smaller, gives no warning.
    const struct
    {
        int sessionChannels, engineChannels;
        juce::String warning; // empty for none
    } cases[] = {
        { 20, 16, "Only 16 of this session's 20 channels were loaded -- the settings of the other 4 channel(s) are not in the "
                  "mixer, and saving now would leave them out. Change the channel count to 24 and open the file again to "
                  "load them all." },
        { 50, 48, "Only 48 of this session's 50 channels were loaded -- the settings of the other 2 channel(s) are not in the "
                  "mixer, and saving now would leave them out. TALVOR mixes at most 48 channels." },
        { 16, 16, {} },
        { 2, 16, {} },
    };
    for (const auto& c : cases)
    {
        Engine engine (c.engineChannels);
        auto session = fullSession (c.sessionChannels);
        // Slots and snapshots are cleared so the channel-count warning, or nothing, is the whole
        // status text.
        for (auto& channel : session.channels)
            channel.pluginSlots.clear(); // nothing else to warn about
        session.snapshots.clear();
        engine.applySession (session);
        EXPECT_EQ (engine.getStatusText(), c.warning) << c.sessionChannels << " into " << c.engineChannels;
    }
}

TEST (EngineSession, FindDeviceByUIDNeedsThreePiecesAndListedNames)
{
    Engine e (2);
    // Each UID either lacks exactly three '|'-separated pieces or names devices that no type lists
    // on this machine, so none of them resolves.
    for (const char* uid : { "", "JACK", "JACK|system", "JACK|system|system|x", "JACK|system|system", "ALSA||hw:0", "|||" })
        EXPECT_FALSE (e.findDeviceByUID (uid).has_value()) << uid;
}

TEST (EngineSession, OpenSessionErrorLeavesTheEngineUntouched)
{
    Engine e (2);
    e.setChannelName (0, "Before");
    const auto broken = testFolder().getChildFile ("broken.talvor");
    // "[1]" is valid JSON but not an object, so the file is refused with the format's own reason.
    broken.replaceWithText ("[1]");
    EXPECT_EQ (e.openSession (broken), "Couldn't read that settings file: The file is not an TALVOR session (expected a JSON object).");
    EXPECT_EQ (e.openSession (testFolder().getChildFile ("missing.talvor")), "File not found.");
    // Neither a broken nor a missing file changes a channel or marks a session as applied.
    EXPECT_EQ (e.getChannel (0)->name, "Before");
    EXPECT_FALSE (e.isSessionApplied());
}

TEST (EngineSession, SaveReportsItsFailureToTheCaller)
{
    // Save goes through the session writer and still answers the caller with the outcome.
    Engine e (2);
    // A plain file stands where the target's folder should be, so no file beneath it can be
    // created.
    const auto notAFolder = testFolder().getChildFile ("plain");
    ASSERT_TRUE (notAFolder.replaceWithText ("x"));
    const auto target = notAFolder.getChildFile ("Show.talvor");
    EXPECT_EQ (e.saveSession (target), "Couldn't save to " + target.getFullPathName());
    // The failed save leaves the file in the way untouched.
    EXPECT_EQ (notAFolder.loadFileAsString(), "x");

    // The same engine saves normally afterwards, and its two channels read back.
    const auto writable = testFolder().getChildFile ("Show.talvor");
    EXPECT_EQ (e.saveSession (writable), "");
    SessionState read;
    EXPECT_EQ (readSessionFile (writable, read), "");
    EXPECT_EQ (read.channels.size(), 2u);
}

TEST (EngineSession, AutosaveLogsOneLineForARunOfFailuresAndRecovers)
{
    Engine e (4);
    e.setChannelName (0, "Autosaved");
    const auto target = lastSessionFile();

    autosaveNow (e);
    ASSERT_TRUE (target.existsAsFile());
    const auto text = target.loadFileAsString();
    // The trailing newline is trimmed first, so a single-line file holds no newline at all.
    EXPECT_FALSE (text.trimEnd().containsChar ('\n')) << "single-line layout";
    SessionState read;
    ASSERT_TRUE (readSessionFile (target, read).isEmpty());
    EXPECT_EQ (read.channels[0].name, "Autosaved");

    // A folder in the file's place: the replace fails, three times in a row.
    ASSERT_TRUE (target.deleteFile());
    ASSERT_TRUE (target.createDirectory());
    // Three failures in a row give one log line; the run is reported once, not once per autosave.
    for (int i = 0; i < 3; ++i)
        autosaveNow (e);

    const auto failLine = "AUTOSAVE FAILED: couldn't replace " + target.getFullPathName() + " -- is it locked or read-only?";
    EXPECT_EQ (countLogLines (failLine), 1) << logFilePath().loadFileAsString();
    EXPECT_EQ (countLogLines ("AUTOSAVE FAILED"), 1);
    EXPECT_EQ (countLogLines ("Autosave recovered"), 0);

    // With the folder gone, the first autosave after a change succeeds and logs the recovery once;
    // the second adds nothing.
    ASSERT_TRUE (target.deleteRecursively());
    e.setChannelName (0, "After");
    autosaveNow (e);
    autosaveNow (e);
    EXPECT_EQ (countLogLines ("Autosave recovered"), 1);
    ASSERT_TRUE (readSessionFile (target, read).isEmpty());
    EXPECT_EQ (read.channels[0].name, "After");

    // No temporary file is left in the folder.
    EXPECT_EQ (target.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*_temp*").size(), 0);
}

namespace
{
/** Files this process writes cannot grow past a size while the object lives: a write past it
    fails with EFBIG, as a full disk makes it fail (without privileges, unlike a read-only
    folder, which does not stop root). */
struct FileSizeLimit
{
    // SIGXFSZ is ignored so that passing the limit makes the write fail with EFBIG instead of
    // ending the process. Only the soft limit is lowered, and the previous limits are saved first
    // so the destructor can put them back.
    explicit FileSizeLimit (rlim_t bytes)
    {
        std::signal (SIGXFSZ, SIG_IGN); // the write fails instead of ending the process
        ::getrlimit (RLIMIT_FSIZE, &previous);
        auto limited = previous;
        limited.rlim_cur = bytes;
        EXPECT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);
    }
    ~FileSizeLimit() { ::setrlimit (RLIMIT_FSIZE, &previous); }
    rlimit previous {};
};
} // namespace

TEST (EngineSession, AutosaveFailuresStayInTheStatusTextUntilOneSucceeds)
{
    const auto target = lastSessionFile();
    const auto folder = target.getParentDirectory();
    // A sibling name where the per-user folder can be parked while a file takes its place, and
    // from which it is moved back afterwards.
    const auto parked = folder.getSiblingFile ("TALVOR parked");
    std::unique_ptr<FileSizeLimit> limit;

    const struct
    {
        const char* what;
        std::function<void()> breakIt, mendIt;
        juce::String problem;
    } cases[] = {
        { "a full disk", [&] { limit = std::make_unique<FileSizeLimit> (1024); }, [&] { limit.reset(); },
          "couldn't write a new copy of " + target.getFullPathName() + " (File too large)" },
        { "a folder in the file's place", [&] { ASSERT_TRUE (target.deleteFile() && target.createDirectory()); },
          [&] { target.deleteRecursively(); }, "couldn't replace " + target.getFullPathName() + " (Is a directory)" },
        { "a file in the per-user folder's place",
          [&] { ASSERT_TRUE (folder.moveFileTo (parked) && folder.replaceWithText ("x")); },
          [&] { ASSERT_TRUE (folder.deleteFile() && parked.moveFileTo (folder)); },
          "couldn't write a new copy of " + target.getFullPathName() + " (Not a directory)" },
    };

    // The counter runs across all cases, so every autosave follows a rename and the session is
    // never unchanged.
    int take = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Engine e (4);
        const auto changeAndAutosave = [&]
        {
            e.setChannelName (0, "Take " + juce::String (++take)); // an unchanged session is not written again
            autosaveNow (e);
            test::drainMessageQueue(); // the outcome reaches the status text on the message thread
        };
        changeAndAutosave();
        ASSERT_TRUE (target.existsAsFile());

        // A second warning shows where the autosave's line goes, which is first, and that it
        // leaves the others alone.
        e.setStatusText ("Some other warning.");
        c.breakIt();
        const auto line = "Autosave failed: " + c.problem + " -- your latest changes aren't saved and would be missing "
                                                            "after a restart. This message goes away when an autosave "
                                                            "succeeds again.";
        // Two failures in a row keep one copy of the line, still in first place.
        for (int i = 0; i < 2; ++i)
        {
            changeAndAutosave();
            EXPECT_EQ (e.getAutosaveProblem(), c.problem);
            EXPECT_EQ (e.getStatusText(), line + "\nSome other warning.") << "once, first";
        }

        // Dismissed, it comes back with the next autosave that fails.
        e.setStatusText ({});
        changeAndAutosave();
        EXPECT_EQ (e.getStatusText(), line);

        // Once the cause is mended, the next successful autosave clears the problem and removes
        // only its own line, keeping a warning added after it.
        c.mendIt();
        e.setStatusText (e.getStatusText() + "\nA later warning.");
        changeAndAutosave();
        EXPECT_EQ (e.getAutosaveProblem(), "");
        EXPECT_EQ (e.getStatusText(), "A later warning.") << "only the autosave's line goes";
        // No temporary file is left behind after any of the three kinds of failure.
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*_temp*").size(), 0);
    }
}

TEST (EngineSession, LastSessionIsBackedUpOnceOnlyWhenTheEngineDidNotRestoreIt)
{
    const auto last = lastSessionFile();
    const auto backup = lastSessionBackupFile();
    const auto backupLine = "Kept the previous last session";

    struct Case
    {
        const char* what;
        int sessionChannels; // channels of the saved last session
        int engineChannels;
        bool restore;        // the app restores the last session at start-up
        bool expectBackup;
    };
    const std::vector<Case> cases {
        { "restored", 4, 4, true, false },
        { "more channels than the engine", 8, 4, true, true },
        { "a new session instead", 4, 4, false, true },
    };

    for (const auto& c : cases)
    {
        // Each case starts without a backup and with an empty log, so counts and existence belong
        // to that case alone.
        backup.deleteFile();
        logFilePath().deleteFile();
        ASSERT_TRUE (saveSession (fullSession (c.sessionChannels), last).isEmpty());
        const auto previous = bytesOf (last);

        Engine e (c.engineChannels);
        // restoreLastSession is called only in the cases that restore. An 8-channel last session
        // on a 4-channel engine isn't restored, so it is backed up.
        const bool restored = c.restore && e.restoreLastSession();
        EXPECT_EQ (restored, c.restore && c.sessionChannels <= c.engineChannels) << c.what;

        // The first autosave is the one that would replace the last session, so that is when an
        // unrestored one is copied to the backup, byte for byte.
        autosaveNow (e);
        EXPECT_EQ (backup.existsAsFile(), c.expectBackup) << c.what;
        EXPECT_EQ (countLogLines (backupLine), c.expectBackup ? 1 : 0) << c.what;
        if (c.expectBackup)
        {
            EXPECT_EQ (bytesOf (backup), previous) << c.what;
        }

        // Later autosaves keep the backup as it was.
        e.setChannelName (0, "Later");
        autosaveNow (e);
        autosaveNow (e);
        EXPECT_EQ (countLogLines (backupLine), c.expectBackup ? 1 : 0) << c.what;
        if (c.expectBackup)
        {
            EXPECT_EQ (bytesOf (backup), previous) << c.what;
        }
    }
}

TEST (EngineSession, EveryKindOfSnapshotEditReachesTheAutosave)
{
    // The autosave hands the writer shared copies of unchanged snapshots: an edit that kept
    // an old copy shared would write the snapshot as it was.
    Engine e (2);
    e.applySession (fullSession (2));
    autosaveNow (e);

    // Wraps a list of snapshots in an otherwise default session with a fixed project id, so two
    // texts differ only in their snapshots.
    const auto snapshotsText = [] (const std::vector<Snapshot>& list)
    {
        SessionState s;
        s.snapshots = list;
        s.projectID = juce::Uuid ("00000000000000000000000000000001");
        return sessionJsonUtf8 (s, true);
    };

    struct Step
    {
        const char* what;
        std::function<void()> edit;
    };
    // The steps run in order on the three snapshots of fullSession (2): insert and duplicate add
    // snapshots, the undo reverses the delete, and the last apply replaces the list with a single
    // snapshot.
    const std::vector<Step> steps {
        { "rename", [&] { e.renameSnapshot (0, "Renamed"); } },
        { "MIDI trigger", [&] { e.setSnapshotMidiTrigger (1, MidiTrigger { 3, 64 }); } },
        { "OSC trigger", [&] { e.setSnapshotOSCTrigger (2, juce::String ("/cue/9")); } },
        { "store", [&] { e.setChannelTrim (0, 1.75); e.storeSnapshot (juce::String ("Stored")); } },
        { "insert", [&] { e.setCurrentSnapshotIndex (1); e.insertSnapshot(); } },
        { "update", [&] { e.setChannelName (1, "Updated"); e.setCurrentSnapshotIndex (2); e.updateCurrentSnapshot(); } },
        { "duplicate", [&] { e.duplicateCurrentSnapshot(); } },
        { "delete", [&] { e.setCurrentSnapshotIndex (0); e.deleteCurrentSnapshot(); } },
        { "undo", [&] { e.undoSnapshotEdit(); } },
        { "apply", [&] { auto other = fullSession (2); other.snapshots.resize (1); other.snapshots[0].name = "Only"; e.applySession (other); } },
    };

    for (const auto& step : steps)
    {
        // After each edit the file must show exactly the engine's snapshots; if an edit kept a
        // shared copy, the file would show the snapshot as it was.
        step.edit();
        autosaveNow (e);
        SessionState read;
        ASSERT_EQ (readSessionFile (lastSessionFile(), read), "") << step.what;
        EXPECT_EQ (snapshotsText (read.snapshots), snapshotsText (e.getSnapshots())) << step.what;
    }
}

TEST (EngineSession, ALastSessionThatIsNotRestoredSaysWhy)
{
    const auto last = lastSessionFile();
    struct Case
    {
        const char* what;
        std::function<void()> prepare;
        juce::String logged;   // the log line, empty for none
        juce::String status;   // the engine's status text afterwards
    };
    const Case cases[] = {
        { "no last session (a first start)", [&] { last.deleteFile(); }, {}, {} },
        { "damaged", [&] { last.replaceWithText ("{\"channels\": [tru"); },
          "Last session not restored: Couldn't read that settings file: ",
          "The last session couldn't be restored -- Couldn't read that settings file: " },
        { "not a session", [&] { last.replaceWithText ("[1, 2]"); },
          "Last session not restored: Couldn't read that settings file: The file is not an TALVOR session",
          "The last session couldn't be restored -- Couldn't read that settings file: The file is not an TALVOR session" },
        { "more channels than the engine", [&] { ASSERT_TRUE (saveSession (fullSession (8), last).isEmpty()); },
          "Last session not restored: it has 8 channels, this engine 4",
          "The last session wasn't restored: it has 8 channels and this mixer has 4. It is kept as " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        logFilePath().deleteFile();
        c.prepare();
        Engine e (4);
        EXPECT_FALSE (e.restoreLastSession());
        // A case that is refused gives exactly one "not restored" line, and its reason must appear
        // in that line.
        EXPECT_EQ (countLogLines ("Last session not restored"), c.logged.isEmpty() ? 0 : 1);
        if (c.logged.isNotEmpty())
        {
            EXPECT_EQ (countLogLines (c.logged), 1) << logFilePath().loadFileAsString();
        }
        // The status text must start with the expected prefix, and must be empty exactly when the
        // expected text is empty.
        EXPECT_TRUE (e.getStatusText().startsWith (c.status)) << e.getStatusText();
        EXPECT_EQ (e.getStatusText().isEmpty(), c.status.isEmpty());
    }
}

// A session that brings a text far longer than any real one (a song's reason for having no
// analysis of 2,000,000 characters, a channel name of 100 MB) is refused with its key and its
// line and column, before anything of it reaches the show, which stays as it was. Plugin
// states (binary data) are not texts: a large one still reads.
TEST (EngineSession, TextsFarLongerThanAnyRealOneAreRefusedNamingTheirKeyAndPlace)
{
    Engine e (2);
    e.setChannelName (0, "Lead");
    const juce::String prefix = "Couldn't read that settings file: ";

    /** "line:column" of a character of the text, and its line alone. */
    const auto placeOf = [] (const std::string& text, size_t index)
    {
        const auto before = text.substr (0, index);
        const auto line = (int) std::count (before.begin(), before.end(), '\n') + 1;
        const auto lineStart = before.rfind ('\n');
        const auto column = (int) (index - (lineStart == std::string::npos ? 0 : lineStart + 1)) + 1;
        return std::make_pair (juce::String (line) + ":" + juce::String (column), juce::String (line));
    };

    // A song whose reason is 2,000,000 characters.
    SongSlot song;
    song.displayName = "Encore";
    song.wavFilename = "A.wav";
    // A reason of 2,000,000 characters, far above the 65536-character limit the reader enforces.
    song.analysisProblem = SongAnalysisProblem { false, juce::String::repeatedString ("x", 2000000) };
    SessionState withSong = fullSession (2);
    // The song reaches the file through participant data, the way song slots are stored.
    auto* participant = new juce::DynamicObject();
    participant->setProperty ("songSlots", juce::Array<juce::var> { songSlotToVar (song) });
    withSong.participantData = juce::var (participant);
    const auto songFile = testFolder().getChildFile ("long reason.talvor");
    ASSERT_EQ (saveSession (withSong, songFile), "");
    const auto songText = songFile.loadFileAsString().toStdString();

    // A channel name of 100 MB.
    SessionState named = fullSession (2);
    const auto nameFile = testFolder().getChildFile ("long name.talvor");
    ASSERT_EQ (saveSession (named, nameFile), "");
    auto nameText = nameFile.loadFileAsString().toStdString();
    const std::string shortName = "\"name\": \"Vox 2\"";
    const auto nameAt = nameText.find (shortName);
    ASSERT_NE (nameAt, std::string::npos);
    // The name is lengthened in the saved text, not in the session, by replacing "Vox 2" with 100
    // << 20 (104857600) characters.
    nameText.replace (nameAt, shortName.size(), "\"name\": \"" + std::string ((size_t) 100 << 20, 'n') + "\"");
    ASSERT_TRUE (nameFile.replaceWithData (nameText.data(), nameText.size()));

    struct Case
    {
        juce::File file;
        // A reference is enough here: songText and nameText outlive the loop.
        const std::string& text;
        std::string key;
    };
    const Case cases[] = { { songFile, songText, "reason" }, { nameFile, nameText, "name" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        // Searching for the key followed by 100 characters of the long value skips the short
        // values of the same key.
        const auto value = c.text.find ("\"" + c.key + "\": \"" + std::string (100, c.key == "name" ? 'n' : 'x'));
        ASSERT_NE (value, std::string::npos);
        // The offset moves past the opening quote, the key, the closing quote, the colon and the
        // space: key length + 4, which lands on the quote that opens the text. That quote is the
        // place the error names.
        const auto [place, line] = placeOf (c.text, value + c.key.size() + 4);
        const auto expected = prefix + place + ": error: The text of \"" + juce::String (c.key) + "\" on line " + line
                            + " is longer than 65536 characters";

        SessionState read;
        // bufferSize 99 is a marker: a refused read must leave it as it was.
        read.bufferSize = 99;
        EXPECT_EQ (readSessionFile (c.file, read), expected);
        EXPECT_EQ (read.bufferSize, 99) << "a refused file leaves the session as it was";

        EXPECT_EQ (e.openSession (c.file), expected);
        EXPECT_EQ (e.getChannel (0)->name, "Lead") << "the show stays as it was";
        EXPECT_EQ (e.getNumChannels(), 2);
    }

    // A plugin state of 4 MB (5.6 million characters of Base64) reads back whole.
    SessionState withState = fullSession (2);
    // 4 << 20 bytes is 4194304. As Base64 that is far above the text limit, yet a plugin state is
    // binary, so it must read back whole.
    juce::MemoryBlock state ((size_t) 4 << 20);
    for (size_t i = 0; i < state.getSize(); ++i)
        state[i] = (char) (i * 131 + (i >> 10));
    withState.channels[0].pluginSlots[0].presetData = state;
    const auto stateFile = testFolder().getChildFile ("large state.talvor");
    ASSERT_EQ (saveSession (withState, stateFile), "");
    SessionState read;
    ASSERT_EQ (readSessionFile (stateFile, read), "");
    ASSERT_TRUE (read.channels[0].pluginSlots[0].presetData.has_value());
    EXPECT_EQ (*read.channels[0].pluginSlots[0].presetData, state);
}

// A last session with more channels than the engine is kept under a name of its own beside
// it, which the autosave never replaces; the same show is kept once, another one beside it.
TEST (EngineSession, ALastSessionWithMoreChannelsIsKeptWhereNoAutosaveReplacesIt)
{
    const auto last = lastSessionFile();
    const auto kept = last.getSiblingFile ("LastSession 8 channels.talvor");
    auto show = fullSession (8);
    ASSERT_EQ (saveSession (show, last), "");
    const auto bytes = bytesOf (last);

    // The same show on two starts: the second finds it already kept and copies it once only. After
    // the second start, the autosave replaces the last session with the engine's own 4 channels.
    for (int start = 0; start < 2; ++start)
    {
        Engine e (4);
        EXPECT_FALSE (e.restoreLastSession());
        EXPECT_EQ (e.getStatusText(), "The last session wasn't restored: it has 8 channels and this mixer has 4. It is kept as "
                                          + kept.getFullPathName() + " -- to get it back, change the channel count to 8 and open that file.");
        EXPECT_EQ (bytesOf (kept), bytes);
        if (start == 1)
        {
            autosaveNow (e);
            SessionState read;
            ASSERT_EQ (readSessionFile (last, read), "");
            EXPECT_EQ (read.channels.size(), 4u) << "the autosave has replaced the last session";
        }
    }
    // The kept copy still holds the 8-channel show after the autosave replaced the last session.
    EXPECT_EQ (bytesOf (kept), bytes) << "the kept show is as it was";
    EXPECT_FALSE (last.getSiblingFile ("LastSession 8 channels (2).talvor").exists()) << "the same show is kept once";

    // Another 8-channel show later: kept beside the first.
    show.channels[0].name = "Another";
    ASSERT_EQ (saveSession (show, last), "");
    Engine e (4);
    EXPECT_FALSE (e.restoreLastSession());
    const auto second = last.getSiblingFile ("LastSession 8 channels (2).talvor");
    EXPECT_TRUE (e.getStatusText().contains (second.getFullPathName())) << e.getStatusText();
    EXPECT_EQ (bytesOf (second), bytesOf (last));
    EXPECT_EQ (bytesOf (kept), bytes);
}

TEST (EngineSession, AutosaveTimerWritesTheLastSession)
{
    Engine e (2);
    e.setChannelName (1, "Timer");
    // No autosave is called here; the message loop runs up to 8 seconds until the engine's timer
    // has written the file.
    ASSERT_TRUE (test::runMessageLoopUntil ([] { return lastSessionFile().existsAsFile(); }, 8000));
    SessionState read;
    ASSERT_TRUE (readSessionFile (lastSessionFile(), read).isEmpty());
    EXPECT_EQ (read.channels[1].name, "Timer");
}

namespace
{
/** A participant whose write can be made slow or throw, to reach the autosave's other paths. */
struct AwkwardParticipant : SessionParticipant
{
    std::function<void()> onWrite;
    // The key is set before the hook runs, so a slow hook delays a write that still has content
    // and a throwing hook interrupts the capture partway.
    void write (juce::DynamicObject& session) override
    {
        session.setProperty ("awkwardKey", 1);
        if (onWrite)
            onWrite();
    }
    void read (const juce::var&, juce::StringArray&) override {}
};
} // namespace

TEST (EngineSession, AutosaveExceptionsAreLoggedOnceAndLeaveTheFileAlone)
{
    Engine e (2);
    AwkwardParticipant participant;
    e.addSessionParticipant (&participant);
    // A good file first, so the test can show that failed captures never touch it.
    autosaveNow (e);
    const auto good = bytesOf (lastSessionFile());

    // A standard exception followed by a non-standard one is still one run of failures, so one
    // line. The problem text comes from the last failure.
    participant.onWrite = [] { throw std::runtime_error ("boom"); };
    autosaveNow (e);
    participant.onWrite = [] { throw 42; };
    autosaveNow (e);
    EXPECT_EQ (countLogLines ("AUTOSAVE FAILED with an exception: boom -- the timer keeps running"), 1);
    EXPECT_EQ (countLogLines ("AUTOSAVE FAILED"), 1) << "one line for the run of failures";
    EXPECT_EQ (bytesOf (lastSessionFile()), good);
    EXPECT_EQ (e.getAutosaveProblem(), "couldn't capture the session for " + lastSessionFile().getFullPathName()
                                           + " (an unknown exception)");

    // A clean write ends the run and logs the recovery once.
    participant.onWrite = nullptr;
    autosaveNow (e);
    EXPECT_EQ (countLogLines ("Autosave recovered"), 1);

    // A new run after the recovery logs its own line, in the form for an unknown exception.
    participant.onWrite = [] { throw 42; };
    autosaveNow (e);
    EXPECT_EQ (countLogLines ("AUTOSAVE FAILED with an unknown exception -- the timer keeps running"), 1);
    e.removeSessionParticipant (&participant);
}

TEST (EngineSession, SlowAutosaveLogsItsTimeAndSize)
{
    Engine e (2);
    AwkwardParticipant participant;
    e.addSessionParticipant (&participant);

    // A slower autosave that still stays below 250 ms logs nothing. What it took is only
    // known afterwards (a loaded machine can stretch it past the limit), so the absence of
    // the line is asserted only when the whole call, seen from outside, stayed below it.
    participant.onWrite = [] { juce::Thread::sleep (120); };
    const auto before = juce::Time::getMillisecondCounterHiRes();
    autosaveNow (e);
    const auto outsideMs = juce::Time::getMillisecondCounterHiRes() - before;
    if (outsideMs < 250.0)
        EXPECT_EQ (countLogLines ("Autosave took"), 0) << "below 250 ms nothing is logged";
    else
        std::printf ("the 120 ms autosave took %.1f ms on this machine: not judged\n", outsideMs);

    // 300 ms is above the 250 ms limit, so this autosave must log its time. The rename makes the
    // session new, so it is written.
    participant.onWrite = [] { juce::Thread::sleep (300); };
    e.setChannelName (0, "Changed"); // an unchanged session would not be written again
    autosaveNow (e);

    // At one byte per character, the file size in bytes divided by 1024 with integer division
    // gives the kB the log line reports.
    const auto size = lastSessionFile().getSize(); // single line of ASCII: one byte per character
    juce::StringArray lines;
    lines.addLines (logFilePath().loadFileAsString());
    juce::String timing;
    // Only the last timing line counts, since that one belongs to the 300 ms autosave.
    for (const auto& line : lines)
        if (line.contains ("Autosave took "))
            timing = line.fromFirstOccurrenceOf ("Autosave took ", true, false);

    // Takes the number between "took " and " ms". It must be at least 300, and have no more than
    // six digits.
    const auto ms = timing.fromFirstOccurrenceOf ("took ", false, false).upToFirstOccurrenceOf (" ms", false, false);
    EXPECT_GE (ms.getDoubleValue(), 300.0) << timing;
    EXPECT_LE (ms.retainCharacters ("0123456789").length(), 6) << "six significant digits: " << timing;
    EXPECT_TRUE (timing.endsWith (" ms (" + juce::String (size / 1024) + " kB)")) << timing;
    e.removeSessionParticipant (&participant);
}
