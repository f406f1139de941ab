/*
 * Exercises session saving and reading on disk. A saved file must be strict JSON that Python
 * reads, reading it and saving again must give the same bytes, and every failed read must leave
 * the session as it was, with a message naming the cause. Writes go through the atomic writer,
 * which writes a temporary sibling, replaces the target, turns lone line feeds into CR LF and
 * leaves no temporary file behind. Further tests cover damaged numbers, NUL escapes, pipes and
 * devices in the file's place, the one-time backup of the last session, and recognising leftover
 * temporary files by name.
 */
#include <gtest/gtest.h>

#include "platform/Log.h"
#include "session/AtomicFile.h"
#include "session/PythonJsonCheck.h"
#include "session/SessionFiles.h"
#include "session/SessionFormat.h"
#include "support/FifoWatch.h"

#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace talvor;

namespace
{
// Every fixture file goes into one folder under the home directory; later tests list the folder's
// whole contents, so anything left in it shows up in their expectations.
juce::File testFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("files");
    folder.createDirectory();
    return folder;
}

// Writes raw bytes rather than text, so tests can place invalid UTF-8, byte-order marks or blank
// content in a file.
juce::File writeBytes (const juce::String& name, const std::string& bytes)
{
    auto file = testFolder().getChildFile (name);
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}

// Lists the names of the folder's direct children, files and directories alike, sorted so that
// joined lists compare the same on every run.
juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

// Reads the literal as UTF-8, so each multi-byte sequence becomes one character.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

/** A session full of awkward text and numbers. */
SessionState awkwardSession()
{
    // The three channels differ in routing kind, modes, mute, slot count and whether their plugin
    // reference has a component. The awkward name mixes multi-byte UTF-8, quotes, a backslash, a
    // slash and control characters.
    SessionState s;
    const auto awkward = utf8 ("Ch\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x8e\xa4 \"q\" \\ /") + "\x01\x07\x1f\t\r\n end";

    for (int i = 0; i < 3; ++i)
    {
        SessionChannel c;
        c.name = awkward + juce::String (i);
        c.inputChannelIndex = i;
        // Channel 0 routes mono; the other two route stereo with an 18-decimal pan, which the
        // writer rounds to 15 decimals.
        c.outputRouting = i == 0 ? OutputRouting { RoutingKind::mono, 7, {}, {}, 0.0 }
                                 : OutputRouting { RoutingKind::stereo, 0, 2, 3, -0.123456789012345678 };
        c.genderMode = (GenderMode) i;
        c.vocalRole = (VocalRole) (2 - i);
        c.muted = i == 1;
        c.trim = 0.1 * (i + 1) + 1e-17;
        c.channelMode = i == 2 ? ChannelMode::stereo : ChannelMode::mono;
        c.stereoInputLeftChannel = i == 2 ? std::optional<int32_t> (4) : std::nullopt;
        // Channel i gets 5 + i slots, so channel 2 has 7, a count the read-back checks.
        c.pluginSlots.resize (5 + (size_t) i);
        PluginReference ref;
        ref.name = utf8 ("D\xc3\xa9lay \"x\"");
        ref.vst3Identifier = "VST3-Delay-" + juce::String (i);
        ref.pluginManufacturer = "Maker\x07";
        ref.hasComponent = i == 1;
        ref.componentType = 0xfedcba98u;
        ref.componentSubType = 1;
        c.pluginSlots[1].pluginName = ref.name;
        c.pluginSlots[1].reference = ref;
        // Nine bytes: three bytes that include a NUL and 0xff, then six letters. The preset data
        // must survive as binary, not as text.
        c.pluginSlots[1].presetData = juce::MemoryBlock ("\x00\xff\x10preset", 9);
        c.pluginSlots[1].presetFormat = "vst3";
        c.pluginSlots[1].bypassed = true;
        s.channels.push_back (c);
    }

    s.masterTargetDB = -18.25;
    // Infinity cannot be written as JSON; it is saved as 0 and read back as 0.
    s.masterVolumeDB = std::numeric_limits<double>::infinity();
    s.bufferSize = 256;
    s.masterOutputRouting = { RoutingKind::stereo, 0, 6, 7 };
    s.leadGroupGainDB = 1.0 / 3.0;
    s.backingGroupGainDB = -1e-9;
    s.pluginSlotRecallSafe = { true, false, true, false, false, true };
    s.referenceNoiseGain = 0.5;
    s.duckerReleaseMs = 1234.5;
    s.automixMode = AutomixMode::musical;
    s.crowdBoostDBPerDoubling = 2.0;
    s.talvorizeMidiTriggers = { MidiTrigger { 1, 60 }, std::nullopt, MidiTrigger { 15, 127 } };
    s.muteMidiTriggers = { std::nullopt };
    s.talvorizeOSCTriggers = { awkward, std::nullopt };
    s.consoleChannelNumbers = { 1, std::nullopt, 48 };
    s.mainDeviceUID = "JACK|system|system";
    s.mainDeviceName = awkward;
    s.leadMode = LeadMode::single;
    s.leadModeMidiTrigger = MidiTrigger { 3, 4 };
    s.pluginEditorWindowMode = PluginEditorWindowMode::reuseWindowPerPlugin;
    s.delayCompensationEnabled = true;
    s.delayCompensationOutputLeftChannel = 2;
    s.delayCompensationMs = 12.5;

    for (int i = 0; i < 2; ++i)
    {
        Snapshot snap;
        snap.name = awkward;
        snap.channels = s.channels;
        snap.masterTargetDB = -30.0 + i;
        snap.midiTrigger = MidiTrigger { 0, i };
        if (i == 1)
            snap.oscTrigger = "/cue/" + awkward;
        s.snapshots.push_back (snap);
    }

    // The participantData members are written at the top level of the file, ahead of channels, as
    // the key list printed by the Python check shows.
    auto* participant = new juce::DynamicObject();
    participant->setProperty ("oscHost", awkward);
    participant->setProperty ("oscPort", 8000.0);
    participant->setProperty ("songSlots", juce::Array<juce::var> { juce::var (new juce::DynamicObject()) });
    s.participantData = juce::var (participant);
    return s;
}
} // namespace

TEST (SessionFiles, LastSessionFileLivesInThePerUserFolder)
{
    // The path is fixed relative to the home directory, and asking for it creates its folder.
    const auto file = lastSessionFile();
    EXPECT_EQ (file.getFullPathName(),
               juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName() + "/.config/TALVOR/LastSession.talvor");
    EXPECT_TRUE (file.getParentDirectory().isDirectory()) << "the folder is created on asking";
}

TEST (SessionFiles, ReadErrors)
{
    // The smallest content these tests read successfully; it is reused below behind a byte-order
    // mark.
    const std::string valid = "{\"channels\":[],\"masterTargetDB\":-20,\"bufferSize\":512,\"snapshots\":[]}";
    const juce::String prefix = "Couldn't read that settings file: ";

    // A null File, a missing path and a directory all give the bare not-found message without the
    // prefix. Text that parses but is not an object, including blank text, gets its own message;
    // text the parser rejects gets the parser's line:column error.
    const std::pair<juce::File, juce::String> cases[] = {
        { juce::File(), "File not found." },
        { testFolder().getChildFile ("missing.talvor"), "File not found." },
        { testFolder(), "File not found." },
        { writeBytes ("array.talvor", "[1]"), prefix + "The file is not an TALVOR session (expected a JSON object)." },
        { writeBytes ("empty.talvor", "  \r\n"), prefix + "The file is not an TALVOR session (expected a JSON object)." },
        { writeBytes ("number.talvor", "5"), prefix + "1:1: error: Expected '{' or '['" },
        { writeBytes ("object.talvor", "{}"), prefix + "The file is missing the required \"channels\" key." },
        { writeBytes ("broken.talvor", "{\"channels\":[}"), prefix + "1:14: error: Syntax error" },
        { writeBytes ("deep.talvor", std::string (100000, '[')), prefix + "1:257: error: Nesting deeper than 256 levels" },
    };

    // bufferSize starts at a value no file here holds, so any assignment made before a failure
    // would show.
    for (const auto& [file, expected] : cases)
    {
        SessionState s;
        s.bufferSize = 99;
        EXPECT_EQ (readSessionFile (file, s), expected) << file.getFullPathName();
        EXPECT_EQ (s.bufferSize, 99) << "a failed read leaves the session as it was";
    }

    // A file too large to be a session is refused before it is loaded (a sparse file costs
    // no disk space).
    const auto huge = testFolder().getChildFile ("huge.talvor");
    {
        // Seeking to maxSessionFileBytes and writing one byte makes the file exactly one byte over
        // the limit, while the skipped range stays unallocated.
        juce::FileOutputStream out (huge);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.setPosition (maxSessionFileBytes));
        out.writeByte ('}');
    }
    SessionState s;
    EXPECT_EQ (readSessionFile (huge, s), prefix + "The file is larger than 1024 MB.");
    huge.deleteFile();

    juce::MemoryBlock bytes;
    // readWholeFile's limit is inclusive: ten bytes read with a limit of 10, eleven are refused,
    // and an empty file reads as zero bytes without error.
    EXPECT_EQ (readWholeFile (writeBytes ("ten.bin", "0123456789"), bytes, 10), "");
    EXPECT_EQ (bytes.toString(), "0123456789");
    EXPECT_EQ (readWholeFile (writeBytes ("eleven.bin", "0123456789A"), bytes, 10), "The file is larger than 10 bytes.");
    const auto emptyFile = testFolder().getChildFile ("none.bin");
    ASSERT_TRUE (emptyFile.create());
    EXPECT_EQ (readWholeFile (emptyFile, bytes, 10), "");
    EXPECT_EQ (bytes.getSize(), 0u);

    // A pipe in the file's place does not hang the reader.
    const auto pipe = testFolder().getChildFile ("pipe.talvor");
    // Opening a FIFO for reading blocks until a writer appears, so the reader has to refuse the
    // path on its type before any open.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (readSessionFile (pipe, s), prefix + pipe.getFullPathName() + " is not a regular file");

    // A byte-order mark is fine; invalid UTF-8 must not crash and still reads.
    EXPECT_EQ (readSessionFile (writeBytes ("bom.talvor", "\xef\xbb\xbf" + valid), s), "");
    // The name holds byte sequences that are not valid UTF-8. The read must still succeed, and
    // saving the result must give a file that Python's strict UTF-8 reader accepts.
    const auto invalid = writeBytes ("invalid.talvor",
                                     "{\"channels\":[{\"name\":\"a\xff\xfe\xc3\x28\xe2\x82 b\xed\xa0\x80\"}],"
                                     "\"masterTargetDB\":-20,\"bufferSize\":512,\"snapshots\":[]}");
    ASSERT_EQ (readSessionFile (invalid, s), "");
    ASSERT_EQ (s.channels.size(), 1u);
    const auto resaved = testFolder().getChildFile ("invalid-resaved.talvor");
    ASSERT_EQ (saveSession (s, resaved), "");
    const auto python = test::pythonCanonicalJson (resaved);
    EXPECT_EQ (python.exitCode, 0) << python.output;
}

// Awkward text and numbers: Python's strict parser reads the saved file; reading it and saving
// again gives the same bytes; the values survive.
TEST (SessionFiles, SaveReadSaveIsAFixedPointThatPythonReads)
{
    const auto original = awkwardSession();
    const auto first = testFolder().getChildFile ("first.talvor");
    const auto second = testFolder().getChildFile ("second.talvor");

    ASSERT_EQ (saveSession (original, first), "");

    // The autosave's form: single-line, its length in characters for the log.
    const auto single = testFolder().getChildFile ("single.talvor");
    // The reported character count must equal the file's length, and its bytes must equal
    // sessionJsonUtf8's single-line output.
    const auto written = writeSessionFile (original, single, false);
    ASSERT_TRUE (written.file.wasWritten());
    const auto singleText = single.loadFileAsString();
    EXPECT_EQ (written.characters, (juce::int64) singleText.length());
    EXPECT_EQ (singleText.toStdString(), sessionJsonUtf8 (original, false));
    EXPECT_FALSE (singleText.containsChar ('\n'));
    SessionState read;
    // The multi-line save is read back and saved again; if the two files are byte-equal, reading
    // lost nothing the writer put out.
    ASSERT_EQ (readSessionFile (first, read), "");
    ASSERT_EQ (saveSession (read, second), "");

    juce::MemoryBlock a, b;
    ASSERT_TRUE (first.loadFileAsData (a));
    ASSERT_TRUE (second.loadFileAsData (b));
    EXPECT_TRUE (a == b) << "second save differs from the first";

    // The script asserts there is no BOM, every line feed belongs to a CR LF, no CR is doubled and
    // the listed integer fields carry no .0. It then prints values whose rounding and key order
    // the expectation fixes.
    const auto python = test::runPython (R"py(
import json, re, sys
raw = open(sys.argv[1], 'rb').read()
assert not raw.startswith(b'\xef\xbb\xbf'), 'BOM'
assert b'\n' not in raw.replace(b'\r\n', b''), 'lone LF'
assert b'\r\r' not in raw, 'CR CR'
assert not re.search(rb'"(bufferSize|channel|note|schemaVersion|componentType|inputChannelIndex)": -?[0-9]+\.0', raw)
v = json.load(open(sys.argv[1], encoding='utf-8'))
print(ascii(v['channels'][0]['name']))
print(v['oscPort'], list(v.keys())[:4], v['masterVolumeDB'], v['leadGroupGainDB'], v['backingGroupGainDB'])
print(v['channels'][1]['outputRouting'], v['channels'][1]['pluginSlots'][1]['component'])
)py",
                                         { first.getFullPathName() });
    ASSERT_EQ (python.exitCode, 0) << python.output;
    // Worked values: 1/3 comes out with 15 decimals, -1e-9 stays in exponent form, infinity reads
    // as 0.0, the pan is rounded to 15 decimals and 0xfedcba98 appears as the unsigned 4275878552.
    // The port, set as a real, stays 8000.0.
    EXPECT_EQ (python.output,
               "'Ch\\xe9 \\u65e5\\U0001f3a4 \"q\" \\\\ /\\x01\\x07\\x1f\\t\\r\\n end0'\n"
               "8000.0 ['oscHost', 'oscPort', 'songSlots', 'channels'] 0.0 0.333333333333333 -1e-09\n"
               "{'stereo': {'left': 2, 'right': 3, 'pan': -0.123456789012346}} "
               "{'componentType': 4275878552, 'componentSubType': 1, 'componentManufacturer': 0}\n");

    // Values as written (reals limited to 15 decimals, non-finite as 0).
    ASSERT_EQ (read.channels.size(), 3u);
    EXPECT_EQ (read.channels[0].name, original.channels[0].name);
    EXPECT_EQ (read.channels[2].pluginSlots.size(), 7u);
    EXPECT_EQ (read.channels[1].pluginSlots[1].presetData, original.channels[1].pluginSlots[1].presetData);
    EXPECT_EQ (read.channels[1].pluginSlots[1].reference->componentType, 0xfedcba98u);
    EXPECT_EQ (read.channels[2].stereoInputLeftChannel, std::optional<int32_t> (4));
    // The infinite master volume was written as 0, so it reads back as 0 and not as infinity.
    EXPECT_EQ (read.masterVolumeDB, 0.0);
    EXPECT_EQ (read.masterTargetDB, -18.25);
    EXPECT_EQ (read.pluginSlotRecallSafe, original.pluginSlotRecallSafe);
    EXPECT_EQ (read.talvorizeMidiTriggers, original.talvorizeMidiTriggers);
    EXPECT_EQ (read.talvorizeOSCTriggers, original.talvorizeOSCTriggers);
    EXPECT_EQ (read.consoleChannelNumbers, original.consoleChannelNumbers);
    EXPECT_EQ (read.mainDeviceName, original.mainDeviceName);
    EXPECT_EQ (read.leadModeMidiTrigger, original.leadModeMidiTrigger);
    // Fields the session never set must stay empty after reading.
    EXPECT_FALSE (read.tapDelayMidiTrigger.has_value());
    EXPECT_EQ (read.delayCompensationOutputLeftChannel, std::optional<int32_t> (2));
    EXPECT_FALSE (read.delayCompensationInputLeftChannel.has_value());
    // The ids of the original state and its snapshots must come back unchanged.
    EXPECT_EQ (read.projectID, original.projectID);
    ASSERT_EQ (read.snapshots.size(), 2u);
    EXPECT_EQ (read.snapshots[1].id, original.snapshots[1].id);
    EXPECT_EQ (read.snapshots[1].oscTrigger, original.snapshots[1].oscTrigger);
    EXPECT_EQ (read.snapshots[1].midiTrigger, original.snapshots[1].midiTrigger);
    EXPECT_EQ (read.snapshots[0].channels[1].outputRouting.right, std::optional<int32_t> (3));
}

namespace
{
/** A small session as TALVOR saves it: a channel named Vox, a snapshot named Verse with a
    MIDI trigger on channel 3, the master target at -20 dB. */
juce::String savedSessionText()
{
    // One channel with five empty slots and one snapshot holding a copy of it, written by
    // saveSession and returned as text so tests can edit it.
    SessionState s;
    SessionChannel vox;
    vox.name = "Vox";
    vox.pluginSlots.resize (5);
    s.channels.push_back (vox);
    Snapshot verse;
    verse.name = "Verse";
    verse.channels = s.channels;
    verse.midiTrigger = MidiTrigger { 3, 60 };
    s.snapshots.push_back (verse);

    const auto file = testFolder().getChildFile ("saved.talvor");
    EXPECT_EQ (saveSession (s, file), "");
    return file.loadFileAsString();
}

/** "line:column" of a character of text, both counted from 1. */
juce::String lineAndColumn (const juce::String& text, int index)
{
    const auto before = text.substring (0, index);
    const auto line = before.retainCharacters ("\n").length() + 1;
    const auto column = index - (before.lastIndexOfChar ('\n') + 1) + 1;
    return juce::String (line) + ":" + juce::String (column);
}
} // namespace

// A session cut short in a number, or holding a number that does not fit in 64 bits, is
// refused with a message that names the line (the framework's parser would read past the end
// of the text, or wrap the number silently); File > Open, a handed-over path and the last
// session at start all read through readSessionFile.
TEST (SessionFiles, DamagedNumbersAreRefusedNamingTheirLine)
{
    const juce::String prefix = "Couldn't read that settings file: ";
    const auto saved = savedSessionText();
    // The saved form writes the master target as the real -20.0; minus is the index of its sign.
    const auto target = saved.indexOf ("\"masterTargetDB\": -20.0");
    ASSERT_GT (target, 0) << saved;
    const auto minus = saved.indexOf (target, "-");

    // Cut short: after the minus sign, inside the number, in the single-line form too.
    SessionState single;
    single.masterTargetDB = -20.0;
    const auto singleText = juce::String (sessionJsonUtf8 (single, false));
    // The search starts at the key, so it finds the master target's minus and no earlier one.
    const auto singleMinus = singleText.indexOf (singleText.indexOf ("\"masterTargetDB\""), "-");

    struct Cut
    {
        juce::String text, expected;
    };
    // A cut right after the minus is reported at the minus itself, with or without trailing
    // whitespace. Cuts after "-2", "-20." and "-20.0" read as a number, so the error is the
    // missing separator at the end of the text. A letter after the minus is a syntax error
    // reported at the minus.
    const Cut cuts[] = {
        { saved.substring (0, minus + 1), lineAndColumn (saved, minus) + ": error: Unexpected EOF in number" },
        { saved.substring (0, minus + 1) + " \r\n", lineAndColumn (saved, minus) + ": error: Unexpected EOF in number" },
        { singleText.substring (0, singleMinus + 1), lineAndColumn (singleText, singleMinus) + ": error: Unexpected EOF in number" },
        { saved.substring (0, minus + 2), lineAndColumn (saved, minus + 2) + ": error: Expected ',' or '}'" },
        { saved.substring (0, minus + 4), lineAndColumn (saved, minus + 4) + ": error: Expected ',' or '}'" },
        { saved.substring (0, minus + 5), lineAndColumn (saved, minus + 5) + ": error: Expected ',' or '}'" },
        { saved.replace ("-20.0", "-x"), lineAndColumn (saved, minus) + ": error: Syntax error in number" },
    };

    for (const auto& cut : cuts)
    {
        SessionState s;
        s.bufferSize = 99;
        // Every case is written to the same file name, overwriting the previous one.
        const auto file = writeBytes ("cut.talvor", cut.text.toStdString());
        EXPECT_EQ (readSessionFile (file, s), prefix + cut.expected) << cut.text;
        EXPECT_EQ (s.bufferSize, 99) << "a failed read leaves the session as it was";
    }

    // Whole numbers beyond 64 bits: the snapshot trigger's channel, which the framework read
    // as a wrapped value before.
    const auto channel = saved.indexOf ("\"channel\": 3");
    ASSERT_GT (channel, 0) << saved;
    // Each value lies outside the 64-bit signed range: 2^63, a twenty-digit value, 2^64 + 1 and
    // -(2^63) - 1.
    for (const juce::String number : { "9223372036854775808", "99999999999999999999", "18446744073709551617", "-9223372036854775809" })
    {
        SessionState s;
        s.bufferSize = 99;
        const auto file = writeBytes ("big.talvor", saved.replace ("\"channel\": 3", "\"channel\": " + number).toStdString());
        // "\"channel\": " is 11 characters including its space, so channel + 11 is the number's
        // first digit, which is where the error points.
        const auto where = lineAndColumn (saved, channel + 11);
        EXPECT_EQ (readSessionFile (file, s),
                   prefix + where + ": error: The number " + number + " on line " + where.upToFirstOccurrenceOf (":", false, false)
                       + " is out of range: whole numbers must lie between -9223372036854775807 and 9223372036854775807");
        EXPECT_EQ (s.bufferSize, 99);
    }

    // The largest number that fits still reads (and is kept to its low 32 bits, as before).
    SessionState s;
    // 9223372036854775807 has all of its low 32 bits set, which as a signed 32-bit value is -1, so
    // the trigger channel is clamped to 0.
    ASSERT_EQ (readSessionFile (writeBytes ("largest.talvor", saved.replace ("\"channel\": 3", "\"channel\": 9223372036854775807").toStdString()), s), "");
    ASSERT_EQ (s.snapshots.size(), 1u);
    EXPECT_EQ (s.snapshots[0].midiTrigger, std::optional<MidiTrigger> (MidiTrigger { 0, 60 })) << "low 32 bits -1, clamped to channel 0";
}

// "\u0000" is valid JSON that a name cannot hold: the session is read with the name without
// it (the framework's parser took it for the end of the text and refused the whole session).
TEST (SessionFiles, NamesHoldingNulEscapesAreReadWithoutTheNul)
{
    const auto saved = savedSessionText();
    ASSERT_TRUE (saved.contains ("\"name\": \"Vox\"") && saved.contains ("\"name\": \"Verse\"")) << saved;

    // NULs are put inside and at the end of the channel name and at the start of the snapshot
    // name; the snapshot's copy of the channel keeps the plain name.
    const auto file = writeBytes ("nul.talvor", saved.replace ("\"name\": \"Vox\"", "\"name\": \"Vo\\u0000x\\u0000\"")
                                                    .replace ("\"name\": \"Verse\"", "\"name\": \"\\u0000Verse\"")
                                                    .toStdString());
    SessionState s;
    ASSERT_EQ (readSessionFile (file, s), "");
    ASSERT_EQ (s.channels.size(), 1u);
    EXPECT_EQ (s.channels[0].name, "Vox");
    ASSERT_EQ (s.snapshots.size(), 1u);
    EXPECT_EQ (s.snapshots[0].name, "Verse");
    EXPECT_EQ (s.snapshots[0].channels[0].name, "Vox");
    EXPECT_EQ (s.snapshots[0].midiTrigger, std::optional<MidiTrigger> (MidiTrigger { 3, 60 }));

    // Saved again, it is the session as it was before the escapes were put in.
    const auto resaved = testFolder().getChildFile ("resaved.talvor");
    ASSERT_EQ (saveSession (s, resaved), "");
    // Equality with the text before the edit shows the NULs were dropped and nothing else changed.
    EXPECT_EQ (resaved.loadFileAsString(), saved);
}

TEST (SessionFiles, SaveFailuresLeaveNothingBehind)
{
    // A directory in the target's place: the replace fails, the directory stays as it was.
    const auto folder = testFolder().getChildFile ("save-dir");
    folder.createDirectory();
    const auto target = folder.getChildFile ("Show.talvor");
    // A directory holding a file stands where the session should be saved.
    ASSERT_TRUE (target.createDirectory());
    ASSERT_TRUE (target.getChildFile ("inside").create());

    SessionState s;
    // The failed save must leave neither a temporary sibling nor a changed directory.
    EXPECT_EQ (saveSession (s, target), "Couldn't save to " + target.getFullPathName());
    EXPECT_EQ (filesIn (folder).joinIntoString (","), "Show.talvor");
    EXPECT_TRUE (target.getChildFile ("inside").existsAsFile());

    // A regular file as the folder: no temporary file can be made.
    const auto notAFolder = writeBytes ("plain", "x");
    const auto inside = notAFolder.getChildFile ("Show.talvor");
    EXPECT_EQ (saveSession (s, inside), "Couldn't save to " + inside.getFullPathName());

    // The writer tells the two apart, for the autosave's log.
    const auto replace = writeTextFileAtomically (target, juce::String ("{}"));
    EXPECT_EQ (replace.outcome, AtomicWriteResult::Outcome::replaceFailed);
    EXPECT_TRUE (replace.error.startsWith ("couldn't replace " + target.getFullPathName())) << replace.error;
    // The temporary file was made next to the target, named from its base name followed by _temp,
    // and was removed after the replace failed.
    EXPECT_EQ (replace.temporaryFile.getParentDirectory(), folder);
    EXPECT_TRUE (replace.temporaryFile.getFileName().startsWith ("Show_temp")) << replace.temporaryFile.getFileName();
    EXPECT_FALSE (replace.temporaryFile.exists());

    const auto create = writeTextFileAtomically (inside, juce::String ("{}"));
    EXPECT_EQ (create.outcome, AtomicWriteResult::Outcome::temporaryFileFailed);
    EXPECT_TRUE (create.error.startsWith ("couldn't write the temporary file ")) << create.error;

    // An existing file is replaced whole, with CR LF line ends and nothing else changed.
    const auto text = testFolder().getChildFile ("text.txt");
    // A lone LF becomes CR LF, an existing CR LF is kept, and the extra CR in CR CR LF stays, so
    // "a\nb\r\nc\r\r\n\n" is written as "a\r\nb\r\nc\r\r\n\r\n".
    ASSERT_TRUE (writeTextFileAtomically (text, std::string_view ("a\nb\r\nc\r\r\n\n")).wasWritten());
    // A shorter text written over the longer file leaves none of the old bytes behind.
    ASSERT_TRUE (writeTextFileAtomically (text, std::string_view ("\nx\n")).wasWritten());
    EXPECT_EQ (text.loadFileAsString(), "\r\nx\r\n");
    ASSERT_TRUE (writeTextFileAtomically (text, std::string_view ("a\nb\r\nc\r\r\n\n")).wasWritten());
    EXPECT_EQ (text.loadFileAsString(), "a\r\nb\r\nc\r\r\n\r\n");
    // The pieces join to "a\r\nb\n\n\r\n". The CR ending the first piece and the LF starting the
    // second make one CR LF, the empty piece changes nothing, and the two lone LFs each gain a CR.
    ASSERT_TRUE (writeTextFileAtomically (text, [] (const TextPieceWriter& write)
    {
        for (auto piece : { "a\r", "\nb", "\n", "", "\n\r", "\n" })
            write (piece);
    }).wasWritten());
    EXPECT_EQ (text.loadFileAsString(), "a\r\nb\r\n\r\n\r\n") << "the rule holds across pieces";
    // None of these writes leaves a _temp file in the folder.
    EXPECT_EQ (filesIn (testFolder()).joinIntoString (",").contains ("_temp"), false);
}

// A reader parsing the file in a loop while it is rewritten many times never sees a part of it.
TEST (SessionFiles, ConcurrentReaderNeverSeesAPartialFile)
{
    const auto target = testFolder().getChildFile ("LastSession.talvor");
    std::vector<std::string> versions;
    for (int i = 0; i < 4; ++i)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("channels", juce::Array<juce::var>());
        o->setProperty ("masterTargetDB", -20);
        o->setProperty ("bufferSize", 512);
        o->setProperty ("snapshots", juce::Array<juce::var>());
        o->setProperty ("version", i);
        juce::Array<juce::var> padding; // texts of a size a session holds, many of them
        // Even versions carry one 1000-character string and odd ones carry 201, and the end key
        // comes after the padding, so a reader that saw only part of a file would find no end key.
        for (int k = 0; k < 1 + 200 * (i % 2); ++k)
            padding.add (juce::String::repeatedString ("x", 1000));
        o->setProperty ("padding", padding);
        o->setProperty ("end", true);
        // Every version is written in the multi-line form.
        versions.push_back (jsonUtf8 (juce::var (o), true));
    }
    ASSERT_TRUE (writeTextFileAtomically (target, std::string_view (versions[0])).wasWritten());

    std::atomic<bool> done { false };
    std::atomic<int> reads { 0 }, bad { 0 };
    juce::String firstBad;

    // Counts any failed read, or any read where the end key cannot be found through
    // participantData; only the first failure's message is kept.
    std::thread reader ([&]
    {
        while (! done.load())
        {
            SessionState session;
            const auto readError = readSessionFile (target, session);
            if (readError.isNotEmpty() || ! (bool) session.participantData["end"])
            {
                if (bad++ == 0)
                    firstBad = readError;
            }
            ++reads;
        }
    });

    // Python's reader too, in its own process: it marks when it runs, then reads and parses
    // until told to stop.
    const auto ready = testFolder().getChildFile ("python.ready");
    const auto stop = testFolder().getChildFile ("python.stop");
    juce::ChildProcess python;
    // The loop makes at least two reads even if the stop file already exists, and it prints only
    // the failure count and whether it read more than once, so the expected output is fixed.
    ASSERT_TRUE (python.start (juce::StringArray { "python3", "-c", R"py(
import json, os, sys
target, ready, stop = sys.argv[1:4]
open(ready, 'w').close()
reads = bad = 0
while not os.path.exists(stop) or reads < 2:
    try:
        with open(target, encoding='utf-8') as f:
            v = json.load(f)
        if v.get('end') is not True:
            bad += 1
    except Exception as e:
        bad += 1
    reads += 1
print('bad', bad, 'reads', reads > 1)
)py", target.getFullPathName(), ready.getFullPathName(), stop.getFullPathName() }));

    // Waits up to 120 seconds, in 10 ms steps, for the marker file, so that the writes below
    // overlap Python's reads.
    for (int waited = 0; ! ready.exists() && waited < 120000; waited += 10)
        juce::Thread::sleep (10);
    ASSERT_TRUE (ready.exists()) << "python reader did not start";

    int failures = 0;
    // The 300 writes cycle through the four versions, and the last write, index 299, is version 3.
    for (int i = 0; i < 300; ++i)
        failures += writeTextFileAtomically (target, std::string_view (versions[(size_t) i % versions.size()])).wasWritten() ? 0 : 1;

    // Let the reader see the last version at least once.
    const auto readsBefore = reads.load();
    // Two more completed reads mean at least one read began after the last write had finished.
    while (reads.load() < readsBefore + 2)
        std::this_thread::yield();

    done = true;
    reader.join();

    // Creating the stop file ends Python's loop, and reading all of its output then waits for the
    // process to finish.
    ASSERT_TRUE (stop.create());
    const auto pythonOutput = python.readAllProcessOutput();
    EXPECT_EQ (pythonOutput, "bad 0 reads True\n");
    ready.deleteFile();
    stop.deleteFile();

    EXPECT_EQ (failures, 0);
    EXPECT_EQ (bad.load(), 0) << firstBad;
    EXPECT_GT (reads.load(), 2);
    // Only the target remains, so none of the 300 writes left a temporary file.
    EXPECT_EQ (filesIn (testFolder()).joinIntoString (","), "LastSession.talvor");
}

TEST (SessionFiles, BackUpLastSessionOnceBeforeTheFirstAutosave)
{
    // This test works on the real last-session path and its .bak sibling, not on the test folder.
    const auto last = lastSessionFile();
    const auto backup = last.getSiblingFile ("LastSession.talvor.bak");
    const auto logText = [] { return logFilePath().loadFileAsString(); };

    // No last session: nothing to keep, nothing logged, and nothing to do any more.
    bool pending = true;
    // With no last session the call succeeds and still clears pending, so later calls do nothing.
    EXPECT_EQ (backUpLastSessionOnce (pending), "");
    EXPECT_FALSE (pending);
    EXPECT_FALSE (backup.exists());

    // The previous show's file is kept, once, with one log line.
    ASSERT_TRUE (last.replaceWithText ("{\"previous\": \"show\"}"));
    // An older backup exists beforehand, to show that the call overwrites it.
    ASSERT_TRUE (backup.replaceWithText ("older backup"));
    pending = true;
    EXPECT_EQ (backUpLastSessionOnce (pending), "");
    EXPECT_FALSE (pending);
    EXPECT_EQ (backup.loadFileAsString(), "{\"previous\": \"show\"}");
    const auto line = "Kept the previous last session as " + backup.getFullPathName();
    EXPECT_EQ (juce::StringArray::fromLines (logText()).joinIntoString ("\n").indexOf (line) >= 0, true) << logText();

    // The autosave then writes; later calls (pending clear) keep the backup as it was.
    ASSERT_TRUE (last.replaceWithText ("{\"new\": 1}"));
    // pending is now false, so the new last session is not copied over the backup.
    EXPECT_EQ (backUpLastSessionOnce (pending), "");
    EXPECT_EQ (backup.loadFileAsString(), "{\"previous\": \"show\"}");

    // The backup line must appear in the log exactly once.
    int lines = 0;
    for (const auto& l : juce::StringArray::fromLines (logText()))
        lines += l.contains ("previous last session") ? 1 : 0;
    EXPECT_EQ (lines, 1);
    EXPECT_EQ (filesIn (last.getParentDirectory()).joinIntoString (",").contains ("_temp"), false);
}

TEST (SessionFiles, APipeOrDeviceInPlaceOfTheLastSessionIsNeverOpened)
{
    const auto last = lastSessionFile();
    const auto backup = lastSessionBackupFile();

    // A named pipe: reading, copying and keeping a backup all refuse it without opening it.
    {
        // The pipe stands in the last session's place; getOpensForReading is checked afterwards to
        // show that none of the three calls opened it.
        test::FifoWatch fifo (last.getFullPathName().toStdString());
        ASSERT_TRUE (fifo.wasCreated());

        SessionState session;
        EXPECT_EQ (readSessionFile (last, session),
                   "Couldn't read that settings file: " + last.getFullPathName() + " is not a regular file");

        const auto copy = copyFileAtomically (last, testFolder().getChildFile ("copy.talvor"));
        EXPECT_FALSE (copy.wasWritten());
        EXPECT_EQ (copy.error, last.getFullPathName() + " is not a regular file");

        bool pending = true;
        // The backup call gives the same not-a-regular-file message as the copy and makes no
        // backup.
        EXPECT_EQ (backUpLastSessionOnce (pending), last.getFullPathName() + " is not a regular file");
        EXPECT_FALSE (backup.exists());

        EXPECT_EQ (fifo.getOpensForReading(), 0) << "the pipe was opened for reading";
        last.deleteFile();
    }

    // A link to a device that never ends (reading it whole would never finish).
    ASSERT_EQ (::symlink ("/dev/zero", last.getFullPathName().toRawUTF8()), 0);
    // The link leads to a device rather than a regular file, so both calls refuse it and no backup
    // appears.
    SessionState session;
    EXPECT_TRUE (readSessionFile (last, session).endsWith (" is not a regular file"));
    bool pending = true;
    EXPECT_TRUE (backUpLastSessionOnce (pending).endsWith (" is not a regular file"));
    EXPECT_FALSE (backup.exists());

    // The copy to copy.talvor failed, so the test folder holds nothing, not even a temporary
    // sibling.
    EXPECT_EQ (filesIn (testFolder()).joinIntoString (","), "") << "no temporary file was left";
}

TEST (SessionFiles, TemporaryFilesOfInterruptedWritesAreRecognisedByName)
{
    // Each case gives a file name, the target it might belong to, and whether it counts as a
    // leftover temporary file of that target.
    struct Case
    {
        const char* name;
        const char* target;
        bool temporary;
    };
    // The cases accept the target's name without its last extension, then _temp, then 1 to 16 hex
    // digits, optionally followed by _N or (N), then the last extension, with a leading dot also
    // allowed. They reject a missing or non-hex number, 17 digits, another extension, another base
    // name and trailing text.
    const std::vector<Case> cases {
        { "LastSession_temp0123456789abcdef.talvor", "LastSession.talvor", true },     // this writer's
        { "LastSession.talvor_tempfedcba9876543210.bak", "LastSession.talvor.bak", true },
        { "TALVOR_temp1a2b3c.settings", "TALVOR.settings", true },                     // the framework's
        { ".PluginList_temp7f.xml", "PluginList.xml", true },                           // hidden
        { "PluginList_temp7f3_2.xml", "PluginList.xml", true },                         // name was taken
        { "PluginList_temp7f(3).xml", "PluginList.xml", true },
        { "LastSession.talvor", "LastSession.talvor", false },
        { "LastSession_temp.talvor", "LastSession.talvor", false },                     // no number
        { "LastSession_tempXYZ.talvor", "LastSession.talvor", false },
        { "LastSession_temp0123456789abcdef0.talvor", "LastSession.talvor", false },    // 17 digits
        { "LastSession_temp0123.json", "LastSession.talvor", false },                   // other extension
        { "Show_temp0123456789abcdef.talvor", "LastSession.talvor", false },            // a user's own file
        { "LastSession_temp01 copy.talvor", "LastSession.talvor", false },
    };
    // isTemporaryFileOf works on names alone, so none of these files has to exist on disk.
    for (const auto& c : cases)
        EXPECT_EQ (isTemporaryFileOf (c.name, c.target), c.temporary) << c.name;
}
