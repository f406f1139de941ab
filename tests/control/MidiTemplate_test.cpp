// MIDI template files on a real engine and control centre: the file as written (read back
// by Python's strict JSON reader), a round trip through a second session, the load rules
// and the refusals.

#include <gtest/gtest.h>

#include "control/ControlCenter.h"
#include "engine/Engine.h"
#include "session/PythonJsonCheck.h"
#include "support/ScriptedMidiBackend.h"


namespace talvor
{
namespace
{
using test::ScriptedMidiSystem;

// Every test file is written here; the first test's count of files relies on this folder holding
// nothing but the template it saves.
juce::File home()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

/** An engine with its control centre on a MIDI system without inputs. */
struct Rig
{
    // Members are built in declaration order, so midi exists before its backend is handed to
    // control, and engine exists before control takes it.
    explicit Rig (int channels) : engine (channels), control (engine, midi.createBackend()) {}

    ScriptedMidiSystem midi;
    Engine engine;
    ControlCenter control;
};

// Builds a trigger as MIDI channel then note; the load test expects values above 15 and 127 to be
// clamped to those limits.
MidiTrigger t (int channel, int note)
{
    return { channel, note };
}

// Reads the whole file, so two saves can be compared byte for byte.
juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData (m);
    return m;
}

// Overwrites any earlier file of that name with hand-written text, for inputs the saver itself
// never produces.
juce::File writeTemplate (const juce::String& name, const juce::String& text)
{
    auto f = home().getChildFile (name);
    f.replaceWithText (text);
    return f;
}
} // namespace

TEST (MidiTemplate, SavedFileHoldsEveryAssignmentInTheFileOrder)
{
    Rig rig (4);
    auto& e = rig.engine;
    // The quotes in the name check that the saved JSON escapes them.
    e.setChannelName (1, "Lead \"Vox\"");
    e.setChannelTalvorizeMidiTrigger (0, t (0, 60));
    e.setChannelMuteMidiTrigger (1, t (15, 127));
    e.setChannelFemaleMidiTrigger (3, t (2, 1));
    e.setTapDelayMidiTrigger (t (9, 40));
    e.storeSnapshot (juce::String ("Intro"));
    e.storeSnapshot (juce::String ("Verse"));
    // Index 1 is "Verse"; "Intro" has no trigger and so is left out of the saved snapshot list.
    e.setSnapshotMidiTrigger (1, t (1, 20));

    const auto file = home().getChildFile ("Show MIDI.talvormidi");
    // An empty string means the save succeeded.
    ASSERT_EQ (rig.control.saveMIDITemplate (file), "");

    const auto py = test::pythonCanonicalJson (file);
    ASSERT_EQ (py.exitCode, 0) << py.output;
    // A channel without any trigger still lists all six keys, each null, as channel 2 shows.
    const auto none = "\"talvorize\":null,\"vocalRole\":null,\"bypass\":null,\"mute\":null,\"male\":null,\"female\":null";
    EXPECT_EQ (py.output,
               juce::String ("{\"format\":\"talvor-midi-template\",\"version\":1,\"channels\":[")
                   + "{\"index\":0,\"name\":\"Ch 1\",\"talvorize\":{\"channel\":0,\"note\":60},\"vocalRole\":null,\"bypass\":null,\"mute\":null,\"male\":null,\"female\":null},"
                   + "{\"index\":1,\"name\":\"Lead \\\"Vox\\\"\",\"talvorize\":null,\"vocalRole\":null,\"bypass\":null,\"mute\":{\"channel\":15,\"note\":127},\"male\":null,\"female\":null},"
                   + "{\"index\":2,\"name\":\"Ch 3\"," + none + "},"
                   + "{\"index\":3,\"name\":\"Ch 4\",\"talvorize\":null,\"vocalRole\":null,\"bypass\":null,\"mute\":null,\"male\":null,\"female\":{\"channel\":2,\"note\":1}}],"
                   + "\"leadMode\":null,\"tapDelay\":{\"channel\":9,\"note\":40},"
                   + "\"snapshots\":[{\"name\":\"Verse\",\"midiTrigger\":{\"channel\":1,\"note\":20}}]}");

    // Multi-line with CR LF line ends, and nothing left beside it.
    const auto text = file.loadFileAsString();
    // A CR LF followed by two spaces before the first key shows an indented multi-line layout.
    EXPECT_TRUE (text.contains ("\r\n  \"format\""));
    // Once every CR LF is removed no LF is left, so every line end is CR LF.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    // Exactly one file: the save leaves no temporary or backup file beside the template.
    EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*").size(), 1);
}

TEST (MidiTemplate, RoundTripThroughAnotherSessionIsByteForByte)
{
    Rig a (8);
    // These set the trigger kinds the first test left unset, so the two tests together cover all
    // six channel triggers, lead mode, tap delay and a snapshot.
    a.engine.setChannelVocalRoleMidiTrigger (2, t (0, 36));
    a.engine.setChannelBypassMidiTrigger (7, t (3, 37));
    a.engine.setChannelMaleMidiTrigger (0, t (4, 38));
    a.engine.setLeadModeMidiTrigger (t (5, 39));
    a.engine.storeSnapshot (juce::String ("Song A"));
    a.engine.setSnapshotMidiTrigger (0, t (6, 41));
    const auto first = home().getChildFile ("a.talvormidi");
    ASSERT_EQ (a.control.saveMIDITemplate (first), "");

    Rig b (8);
    // Snapshot triggers are matched by name, so b needs a snapshot called "Song A" for the trigger
    // to land.
    b.engine.storeSnapshot (juce::String ("Song A"));
    ASSERT_EQ (b.control.loadMIDITemplate (first), "");
    // All eight channel entries count, even those whose triggers are all null.
    EXPECT_EQ (b.engine.getStatusText(), "Loaded MIDI template: 8 channel mapping(s), 1 snapshot trigger(s) matched.");
    const auto second = home().getChildFile ("b.talvormidi");
    ASSERT_EQ (b.control.saveMIDITemplate (second), "");
    // Identical bytes show that the load restored every saved value, nulls included.
    EXPECT_EQ (bytesOf (first), bytesOf (second));
}

TEST (MidiTemplate, LoadRules)
{
    Rig rig (8);
    auto& e = rig.engine;
    e.setChannelBypassMidiTrigger (0, t (0, 1));  // cleared by an entry with bypass null
    e.setChannelMuteMidiTrigger (5, t (0, 2));    // no entry names channel 5: kept
    e.setLeadModeMidiTrigger (t (0, 3));          // template has no leadMode: kept
    e.setTapDelayMidiTrigger (t (0, 4));          // template has tapDelay null: cleared
    e.storeSnapshot (juce::String ("Twin"));
    e.storeSnapshot (juce::String ("Twin"));
    e.storeSnapshot (juce::String ("Solo"));
    e.setSnapshotMidiTrigger (2, t (0, 5));       // named with midiTrigger null: cleared
    e.storeSnapshot (juce::String ("Kept"));
    e.setSnapshotMidiTrigger (3, t (0, 6));       // not named: kept

    juce::String entries;
    for (int i = 0; i < 16; ++i) // a 16-channel template without channel 5: only 0..7 exist here
        if (i != 5)
            entries << "{\"index\":" << i << ",\"mute\":{\"channel\":1,\"note\":" << (50 + i) << "}},";
    // Version 2 is still accepted. The entries with index 2.7, 1e20, "3" or -1, the entry with no
    // index, and the bare 7 and null are all ignored, so channel 2 keeps note 52. "twin" does not
    // match "Twin", "Nowhere" matches no snapshot, and the bare string "Kept" is skipped.
    const auto file = writeTemplate ("rules.talvormidi",
        "{\"format\":\"talvor-midi-template\",\"version\":2,\"channels\":[" + entries
        + "{\"index\":0,\"bypass\":null,\"talvorize\":{\"channel\":20,\"note\":300}},"
          "{\"index\":2.7,\"mute\":{\"channel\":1,\"note\":9}},{\"index\":1e20},{\"index\":\"3\"},{\"index\":-1},"
          "{\"mute\":{\"channel\":1,\"note\":9}},7,null],"
          "\"tapDelay\":null,"
          "\"snapshots\":[{\"name\":\"Twin\",\"midiTrigger\":{\"channel\":2,\"note\":70}},"
          "{\"name\":\"Solo\",\"midiTrigger\":null},{\"name\":\"twin\",\"midiTrigger\":{\"channel\":2,\"note\":71}},"
          "{\"name\":\"Nowhere\",\"midiTrigger\":{\"channel\":2,\"note\":72}},\"Kept\"]}");

    // Worked count: the loop's entries for the existing channels 0 to 7 less 5 make 7, and the
    // second entry for channel 0 makes 8; "Twin" and "Solo" make 2 snapshot matches, and "Solo"
    // counts although its trigger is null.
    ASSERT_EQ (rig.control.loadMIDITemplate (file), "");
    // Entries beyond channel 7 are not counted; the second entry for channel 0 counts again.
    EXPECT_EQ (e.getStatusText(), "Loaded MIDI template: 8 channel mapping(s), 2 snapshot trigger(s) matched.");

    // Channel 0 is skipped because its later entry cleared mute; for example channel 3 should hold
    // channel 1, note 53.
    for (int c = 1; c < 8; ++c)
    {
        if (c != 5)
        {
            EXPECT_EQ (e.getChannel (c)->muteMidiTrigger, std::optional<MidiTrigger> (t (1, 50 + c))) << c;
        }
    }
    // The later entry for channel 0 set all six again: bypass cleared, mute cleared (missing),
    // talvorize clamped into range.
    EXPECT_FALSE (e.getChannel (0)->bypassMidiTrigger.has_value());
    EXPECT_FALSE (e.getChannel (0)->muteMidiTrigger.has_value());
    // Clamped: channel 20 becomes 15 and note 300 becomes 127.
    EXPECT_EQ (e.getChannel (0)->talvorizeMidiTrigger, std::optional<MidiTrigger> (t (15, 127)));
    // A missing key leaves lead mode alone, while the explicit null for tapDelay cleared it.
    EXPECT_EQ (e.getLeadModeMidiTrigger(), std::optional<MidiTrigger> (t (0, 3)));
    EXPECT_FALSE (e.getTapDelayMidiTrigger().has_value());

    const auto& s = e.getSnapshots();
    EXPECT_EQ (s[0].midiTrigger, std::optional<MidiTrigger> (t (2, 70)));
    EXPECT_FALSE (s[1].midiTrigger.has_value()); // only the first "Twin"
    EXPECT_FALSE (s[2].midiTrigger.has_value());
    EXPECT_EQ (s[3].midiTrigger, std::optional<MidiTrigger> (t (0, 6)));

    // Channel 5 had no entry: its mute and its default name are untouched.
    EXPECT_EQ (e.getChannel (5)->muteMidiTrigger, std::optional<MidiTrigger> (t (0, 2)));
    EXPECT_EQ (e.getChannel (5)->name, "Ch 6");
}

TEST (MidiTemplate, RefusedFilesChangeNothingAndLeaveLearnsPending)
{
    Rig rig (4);
    rig.engine.setChannelMuteMidiTrigger (0, t (0, 10));
    // A pending learn that no refused file may end.
    rig.control.beginTapDelayMidiLearn();

    // A hundred thousand open brackets, expected to be refused with the same message as any other
    // bad file.
    const auto deep = juce::String::repeatedString ("[", 100000);
    const auto folder = home().getChildFile ("folder.talvormidi");
    folder.createDirectory();

    // In order: a missing file, a folder, an empty file, text that is not JSON, a format value in
    // other case (the match is case-sensitive), a top-level array, a session file with no format
    // key, and the deep nesting.
    const juce::File refused[] = {
        home().getChildFile ("missing.talvormidi"),
        folder,
        writeTemplate ("empty.talvormidi", ""),
        writeTemplate ("garbage.talvormidi", "this is no JSON"),
        writeTemplate ("case.talvormidi", "{\"format\":\"TALVOR-midi-template\",\"channels\":[{\"index\":0}]}"),
        writeTemplate ("array.talvormidi", "[{\"format\":\"talvor-midi-template\"}]"),
        writeTemplate ("session.talvor", "{\"channels\":[],\"masterTargetDB\":-20}"),
        writeTemplate ("deep.talvormidi", deep),
    };
    for (const auto& f : refused)
    {
        // Every cause gets the same message, and each refusal leaves the tap-delay learn running.
        EXPECT_EQ (rig.control.loadMIDITemplate (f), "That file isn't an TALVOR MIDI template.") << f.getFileName();
        EXPECT_TRUE (rig.control.isLearningTapDelayTrigger()) << f.getFileName();
    }
    EXPECT_EQ (rig.engine.getChannel (0)->muteMidiTrigger, std::optional<MidiTrigger> (t (0, 10)));
    // A refusal writes no status text.
    EXPECT_EQ (rig.engine.getStatusText(), "");

    // An accepted file, even one without any entry, ends every pending learn.
    rig.control.beginStripMidiLearn (2, ControlCenter::bypass);
    // A file holding only the format key is accepted, so channels and snapshots are both optional.
    ASSERT_EQ (rig.control.loadMIDITemplate (writeTemplate ("bare.talvormidi", "{\"format\":\"talvor-midi-template\"}")), "");
    // Both the strip learn and the tap-delay learn have ended.
    EXPECT_FALSE (rig.control.getStripLearnChannel (ControlCenter::bypass).has_value());
    EXPECT_FALSE (rig.control.isLearningTapDelayTrigger());
    EXPECT_EQ (rig.engine.getChannel (0)->muteMidiTrigger, std::optional<MidiTrigger> (t (0, 10)));
    EXPECT_EQ (rig.engine.getStatusText(), "Loaded MIDI template: 0 channel mapping(s), 0 snapshot trigger(s) matched.");
}

TEST (MidiTemplate, FailedSaveNamesThePathAndKeepsTheOldFile)
{
    Rig rig (2);
    // The parent folder does not exist, and the save fails rather than creating it.
    const auto missingFolder = home().getChildFile ("no such folder").getChildFile ("x.talvormidi");
    EXPECT_EQ (rig.control.saveMIDITemplate (missingFolder),
               "Couldn't save the MIDI template to " + missingFolder.getFullPathName());

    // A target that cannot be replaced (a folder of that name): it stays, and no temporary
    // file is left beside it.
    const auto parent = home().getChildFile ("shows");
    // A folder takes the target's name, so the file cannot replace it.
    ASSERT_TRUE (parent.getChildFile ("taken.talvormidi").createDirectory());
    const auto target = parent.getChildFile ("taken.talvormidi");
    EXPECT_EQ (rig.control.saveMIDITemplate (target), "Couldn't save the MIDI template to " + target.getFullPathName());
    EXPECT_TRUE (target.isDirectory());
    EXPECT_EQ (parent.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 1);
}
} // namespace talvor
