/*
 * Tests the session file reader and writer. JSON text is parsed into a juce::var tree, the tree is
 * read leniently into a SessionState, and the state is written back either as an ordered object
 * tree turned into text or streamed directly by a JsonWriter. The tests pin the reader's exact
 * error texts, the defaults and clamps applied to bad values, and the helper rules for ints,
 * bools, doubles and strings. They also cover routing forms, plugin references with Base64 preset
 * data, key order when participant data is present, a randomised damage run that must reach a
 * fixed point, and byte-for-byte agreement between the two writers. A Python script checks one
 * written file on its own, including its line endings.
 */
#include <gtest/gtest.h>

#include "session/PythonJsonCheck.h"
#include "session/SessionFormat.h"

#include <limits>
#include <random>

using namespace talvor;

namespace
{
// Records a non-fatal failure, tagged with the offending text, when parseJsonText returns an
// error, but still returns whatever the parser left in v, so one bad fixture does not stop the
// test.
juce::var parse (const juce::String& text)
{
    juce::var v;
    const auto error = parseJsonText (text, v);
    EXPECT_EQ (error, "") << text;
    return v;
}

// Every test file goes into one "session-format" folder under the system temp directory.
// createDirectory runs on each call so the folder exists before a write; the file itself is only
// named here, not created.
juce::File tempFile (const juce::String& name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("session-format");
    folder.createDirectory();
    return folder.getChildFile (name);
}

// Expects an empty error from sessionFromVar; on failure the test continues with a
// default-constructed state.
SessionState readOrFail (const juce::String& text)
{
    SessionState s;
    EXPECT_EQ (sessionFromVar (parse (text), s), "") << text;
    return s;
}
} // namespace

// A root that is not an object gives one text, and an object lacking a required key or holding
// null for it names that key. The cases also show the check order: channels, masterTargetDB,
// bufferSize, snapshots, with a present but mistyped value counting as present.
TEST (SessionFormat, ReaderErrorsHaveTheirExactTexts)
{
    const juce::String notObject = "The file is not an TALVOR session (expected a JSON object).";
    const auto missing = [] (const char* key) { return "The file is missing the required \"" + juce::String (key) + "\" key."; };

    const std::pair<juce::var, juce::String> cases[] = {
        { parse ("[1]"), notObject },
        { juce::var (5), notObject },
        { juce::var ("text"), notObject },
        { juce::var(), notObject },
        { parse ("{}"), missing ("channels") },
        { parse ("{\"channels\":null,\"masterTargetDB\":null,\"bufferSize\":null,\"snapshots\":null}"), missing ("channels") },
        { parse ("{\"channels\":5,\"bufferSize\":1,\"snapshots\":[]}"), missing ("masterTargetDB") },
        { parse ("{\"channels\":[],\"masterTargetDB\":\"x\",\"snapshots\":[]}"), missing ("bufferSize") },
        { parse ("{\"channels\":[],\"masterTargetDB\":0,\"bufferSize\":1,\"snapshots\":null}"), missing ("snapshots") },
    };

    for (const auto& [root, expected] : cases)
    {
        // The target gets non-default values and its projectID is captured first, so a read that
        // wrote anything before failing would show up as a changed field.
        SessionState target;
        target.masterVolumeDB = 7.5;
        target.channels.resize (3);
        const auto id = target.projectID;

        EXPECT_EQ (sessionFromVar (root, target), expected) << jsonText (root, false);
        EXPECT_EQ (target.masterVolumeDB, 7.5) << "a failed read leaves the target as it was";
        EXPECT_EQ (target.channels.size(), 3u);
        EXPECT_EQ (target.projectID, id);
    }

    // Present but of the wrong type is not missing: "channels": 5 loads with no channels.
    auto s = readOrFail ("{\"channels\":5,\"masterTargetDB\":\"loud\",\"bufferSize\":[],\"snapshots\":{}}");
    // With all four required keys present but of the wrong type, the read succeeds and each falls
    // back: no channels, masterTargetDB -20 and bufferSize 512.
    EXPECT_TRUE (s.channels.empty());
    EXPECT_EQ (s.masterTargetDB, -20.0);
    EXPECT_EQ (s.bufferSize, 512);
}

// A hand-edited file with wrong types and values out of range reads to the defaults and
// the clamps, and the file written from it holds exactly those values, in order.
TEST (SessionFormat, LenientFixtureReadsToDefaultsAndClampsAndWritesThemBack)
{
    // Channel 0 is an empty object, channel 1 holds out-of-range and mistyped values, and channel
    // 2 has a numeric name and string and bool flags. The root mixes element types inside arrays,
    // has MIDI values outside their ranges, and gives a braced lower-case projectID.
    const auto root = parse (
        "{\"channels\":[{},{\"trim\":3.5,\"outputRouting\":{\"stereo\":{\"pan\":2}},\"muted\":1,\"genderMode\":\"Male\","
        "\"vocalRole\":\"backing\",\"channelMode\":\"stereo\",\"inputChannelIndex\":4.0,\"pluginSlots\":[5,{},{},{},{},{}]},"
        "{\"name\":7,\"trim\":-1,\"muted\":\"yes\",\"bypassed\":true}],"
        "\"masterTargetDB\":-20,\"masterVolumeDB\":200,\"bufferSize\":256.0,\"snapshots\":[5,{}],"
        "\"pluginSlotRecallSafe\":[1,true],\"referenceNoiseGain\":9,\"delayCompensationMs\":-3,"
        "\"consoleChannelNumbers\":[3,null,2.0,4294967296,-2147483648],"
        "\"talvorizeMidiTriggers\":[{\"channel\":20,\"note\":-5},{\"channel\":1},7,{\"channel\":2.0,\"note\":60}],"
        "\"talvorizeOSCTriggers\":[\"/a\",1,null],\"muteMidiTriggers\":5,"
        "\"automixMode\":\"Musical\",\"leadMode\":\"single\",\"pluginEditorWindowMode\":\"reuseWindowPerPlugin\","
        "\"leadModeMidiTrigger\":{\"note\":3},\"tapDelayMidiTrigger\":{\"channel\":-4,\"note\":200},"
        "\"delayCompensationEnabled\":0,\"delayCompensationInputLeftChannel\":1e20,"
        "\"masterOutputRouting\":{\"stereo\":{}},\"schemaVersion\":7,"
        "\"projectID\":\"{abcdef01-2345-6789-abcd-ef0123456789}\"}");

    SessionState s;
    ASSERT_EQ (sessionFromVar (root, s), "");

    // An empty channel object takes its name from its position, trim 1.0, mono, no output routing,
    // and is padded to five plugin slots.
    ASSERT_EQ (s.channels.size(), 3u);
    const auto& c0 = s.channels[0];
    EXPECT_EQ (c0.name, "Ch 1");
    EXPECT_EQ (c0.trim, 1.0);
    EXPECT_FALSE (c0.muted);
    EXPECT_EQ (c0.channelMode, ChannelMode::mono);
    EXPECT_EQ (c0.outputRouting.kind, RoutingKind::none);
    ASSERT_EQ (c0.pluginSlots.size(), 5u);
    EXPECT_NE (c0.pluginSlots[0].id, c0.pluginSlots[1].id) << "each padded slot gets its own id";

    const auto& c1 = s.channels[1];
    EXPECT_EQ (c1.name, "Ch 2");
    // Trim is clamped to 0..2, so 3.5 gives 2.0 here and -1 gives 0.0 on channel 2. Pan 2 clamps
    // to 1.0, and an absent left side stays empty.
    EXPECT_EQ (c1.trim, 2.0);
    EXPECT_EQ (c1.outputRouting.kind, RoutingKind::stereo);
    EXPECT_FALSE (c1.outputRouting.left.has_value());
    EXPECT_EQ (c1.outputRouting.pan, 1.0);
    // The integer 1 reads as true, while the string "yes" on channel 2 leaves muted at false.
    EXPECT_TRUE (c1.muted);
    EXPECT_EQ (c1.genderMode, GenderMode::neutral) << "enumeration texts are case-sensitive";
    EXPECT_EQ (c1.vocalRole, VocalRole::backing);
    EXPECT_EQ (c1.channelMode, ChannelMode::stereo);
    // The whole real 4.0 is accepted as the integer 4.
    EXPECT_EQ (c1.inputChannelIndex, std::optional<int32_t> (4));
    EXPECT_EQ (c1.pluginSlots.size(), 6u) << "more than five slots are kept";

    const auto& c2 = s.channels[2];
    // A name that is not a string falls back to the positional name, here "Ch 3".
    EXPECT_EQ (c2.name, "Ch 3");
    EXPECT_EQ (c2.trim, 0.0);
    EXPECT_FALSE (c2.muted);
    EXPECT_TRUE (c2.bypassed);

    EXPECT_EQ (s.masterVolumeDB, 200.0) << "unclamped keys are taken as read";
    EXPECT_EQ (s.bufferSize, 256);
    // The non-object entry 5 is dropped rather than kept as a default snapshot, and {} reads with
    // the default name.
    ASSERT_EQ (s.snapshots.size(), 1u);
    EXPECT_EQ (s.snapshots[0].name, "Snapshot");
    // The list is padded to five with false. Only a JSON true counts in this array: the integer 1
    // reads as false, unlike optionalBoolProperty.
    EXPECT_EQ (s.pluginSlotRecallSafe, (std::vector<bool> { false, true, false, false, false }));
    // referenceNoiseGain 9 clamps down to 2.0, and delayCompensationMs -3 clamps up to 0.0.
    EXPECT_EQ (s.referenceNoiseGain, 2.0);
    EXPECT_EQ (s.delayCompensationMs, 0.0);
    // Array entries keep their positions and only values that are already 32-bit integers survive.
    // Null, the real 2.0 and 4294967296 become empty entries, while -2147483648, the smallest
    // 32-bit value, stays.
    EXPECT_EQ (s.consoleChannelNumbers,
               (std::vector<std::optional<int32_t>> { 3, std::nullopt, std::nullopt, std::nullopt, -2147483647 - 1 }));
    // Channel is clamped to 0..15 and note to 0..127 (20 becomes 15, -5 becomes 0). A trigger
    // without a note and a non-object entry become empty entries, and a whole real channel 2.0 is
    // accepted.
    EXPECT_EQ (s.talvorizeMidiTriggers,
               (std::vector<std::optional<MidiTrigger>> { MidiTrigger { 15, 0 }, std::nullopt, std::nullopt, MidiTrigger { 2, 60 } }));
    // Non-string entries become empty entries in place, so the list keeps its length of three.
    EXPECT_EQ (s.talvorizeOSCTriggers, (std::vector<std::optional<juce::String>> { juce::String ("/a"), std::nullopt, std::nullopt }));
    // A non-array value gives an empty list rather than an error.
    EXPECT_TRUE (s.muteMidiTriggers.empty());
    EXPECT_EQ (s.automixMode, AutomixMode::band);
    EXPECT_EQ (s.leadMode, LeadMode::single);
    EXPECT_EQ (s.pluginEditorWindowMode, PluginEditorWindowMode::reuseWindowPerPlugin);
    // A trigger lacking its channel is dropped whole instead of getting a default channel;
    // tapDelay shows the same clamps as above, -4 to 0 and 200 to 127.
    EXPECT_FALSE (s.leadModeMidiTrigger.has_value());
    EXPECT_EQ (s.tapDelayMidiTrigger, std::optional<MidiTrigger> (MidiTrigger { 0, 127 }));
    EXPECT_FALSE (s.delayCompensationEnabled);
    EXPECT_FALSE (s.delayCompensationInputLeftChannel.has_value()) << "a real beyond 32 bits is no integer";
    // A stereo master routing with neither side set falls back to the default routing.
    EXPECT_EQ (s.masterOutputRouting, MasterOutputRouting {});
    // The braces are removed and the hex digits are upper-cased in the string form.
    EXPECT_EQ (uuidToString (s.projectID), "ABCDEF01-2345-6789-ABCD-EF0123456789");
    EXPECT_EQ (s.participantData.getDynamicObject(), root.getDynamicObject()) << "participants read the root itself";

    // Written back: keys in order, schemaVersion 1 last, CR LF only, values as read.
    const auto file = tempFile ("lenient.talvor");
    // Passing nullptr as the line-feed argument leaves the text's own line endings alone, so the
    // CR LF check in the script tests jsonText rather than the file API.
    ASSERT_TRUE (file.replaceWithText (jsonText (sessionToVar (s), true), false, false, nullptr));
    // The script fails on any LF that is not part of a CR LF pair. It then prints the last key,
    // the schemaVersion value, the positions of channels and projectID, chosen values, and whether
    // every padded slot holds only id and bypassed with an upper-case id containing four hyphens.
    const auto python = test::runPython (R"py(
import json, sys
raw = open(sys.argv[1], 'rb').read()
assert b'\n' not in raw.replace(b'\r\n', b''), 'lone LF'
v = json.load(open(sys.argv[1], encoding='utf-8'))
keys = list(v.keys())
print(keys[-1], v['schemaVersion'], keys.index('channels'), keys.index('projectID'))
print(v['bufferSize'], v['channels'][1]['trim'], v['channels'][1]['outputRouting'], v['referenceNoiseGain'])
print(v['pluginSlotRecallSafe'], v['consoleChannelNumbers'], v['talvorizeMidiTriggers'])
print(len(v['snapshots']), v['snapshots'][0]['name'], [c['name'] for c in v['channels']], v['projectID'])
print(all(sorted(s.keys()) == ['bypassed', 'id'] for s in v['channels'][0]['pluginSlots']))
print(all(s['id'] == s['id'].upper() and s['id'].count('-') == 4 for s in v['channels'][0]['pluginSlots']))
)py",
                                         { file.getFullPathName() });
    ASSERT_EQ (python.exitCode, 0) << python.output;
    // Channels at index 0 shows that session keys found in the participant data, here the root
    // itself, are not repeated ahead of the session's own keys. bufferSize read from the real
    // 256.0 is written as the integer 256, and trim is written as a real.
    EXPECT_EQ (python.output,
               "schemaVersion 1 0 28\n"
               "256 2.0 {'stereo': {'pan': 1.0}} 2.0\n"
               "[False, True, False, False, False] [3, None, None, None, -2147483648] "
               "[{'channel': 15, 'note': 0}, None, None, {'channel': 2, 'note': 60}]\n"
               "1 Snapshot ['Ch 1', 'Ch 2', 'Ch 3'] ABCDEF01-2345-6789-ABCD-EF0123456789\n"
               "True\nTrue\n");
}

// Pins the lenient conversion helpers that the reader is built on. Each helper returns an empty
// optional both when the key is absent and when its value has a type it does not accept.
TEST (SessionFormat, ValueRules)
{
    const auto o = parse ("{\"i\":7,\"big\":4294967298,\"whole\":256.0,\"half\":256.5,\"huge\":1e20,\"text\":\"256\","
                          "\"t\":true,\"zero\":0,\"null\":null,\"real\":2.5,\"arr\":[1]}");

    EXPECT_EQ (optionalIntProperty (o, "i"), std::optional<int32_t> (7));
    EXPECT_EQ (optionalIntProperty (o, "big"), std::optional<int32_t> (2)) << "a 64-bit integer keeps its low 32 bits";
    EXPECT_EQ (optionalIntProperty (o, "whole"), std::optional<int32_t> (256));
    // "half" is fractional and 1e20 does not fit 32 bits, so both are refused. The text "256" is
    // not parsed, and true, null and arrays are not integers.
    for (auto key : { "half", "huge", "text", "t", "null", "arr", "absent" })
        EXPECT_FALSE (optionalIntProperty (o, key).has_value()) << key;

    EXPECT_EQ (optionalBoolProperty (o, "t"), std::optional<bool> (true));
    // An integer reads as a bool by comparing with zero, so 7 gives true and 0 gives false, while
    // the real 2.5 is refused.
    EXPECT_EQ (optionalBoolProperty (o, "i"), std::optional<bool> (true));
    EXPECT_EQ (optionalBoolProperty (o, "zero"), std::optional<bool> (false));
    for (auto key : { "real", "text", "null", "absent" })
        EXPECT_FALSE (optionalBoolProperty (o, key).has_value()) << key;

    EXPECT_EQ (optionalDoubleProperty (o, "real"), std::optional<double> (2.5));
    // An integer widens to a double; a bool, a string, null and an array do not.
    EXPECT_EQ (optionalDoubleProperty (o, "i"), std::optional<double> (7.0));
    for (auto key : { "text", "t", "null", "arr" })
        EXPECT_FALSE (optionalDoubleProperty (o, key).has_value()) << key;

    EXPECT_EQ (optionalStringProperty (o, "text"), std::optional<juce::String> ("256"));
    EXPECT_FALSE (optionalStringProperty (o, "i").has_value());

    // Zero counts as usable, so only absent or null values are treated as missing, and a
    // non-object value has no usable properties at all.
    EXPECT_TRUE (hasUsableProperty (o, "zero"));
    EXPECT_FALSE (hasUsableProperty (o, "null"));
    EXPECT_FALSE (hasUsableProperty (o, "absent"));
    EXPECT_FALSE (hasUsableProperty (juce::var (5), "i"));
}

// Channel routing is an object keyed by "none", "mono" or "stereo". A null mono is skipped in
// favour of stereo, and a mono object lacking its channel gives none. When mono has a channel it
// wins over stereo. Stereo is accepted with either side missing, and pan is clamped to -1..1.
TEST (SessionFormat, RoutingForms)
{
    struct Case { const char* json; RoutingKind kind; int channel; std::optional<int> left, right; double pan; };
    const Case channelCases[] = {
        { "{\"none\":{}}", RoutingKind::none, 0, {}, {}, 0.0 },
        { "{\"mono\":{\"channel\":3}}", RoutingKind::mono, 3, {}, {}, 0.0 },
        { "{\"mono\":{}}", RoutingKind::none, 0, {}, {}, 0.0 },
        { "{\"mono\":{\"channel\":2},\"stereo\":{\"left\":0,\"right\":1}}", RoutingKind::mono, 2, {}, {}, 0.0 },
        { "{\"stereo\":{}}", RoutingKind::stereo, 0, {}, {}, 0.0 },
        { "{\"stereo\":{\"left\":4,\"right\":5,\"pan\":-3}}", RoutingKind::stereo, 0, 4, 5, -1.0 },
        { "{\"stereo\":{\"right\":1,\"pan\":0.25}}", RoutingKind::stereo, 0, {}, 1, 0.25 },
        { "{\"mono\":null,\"stereo\":{\"left\":1}}", RoutingKind::stereo, 0, 1, {}, 0.0 },
        { "[1]", RoutingKind::none, 0, {}, {}, 0.0 },
    };

    for (const auto& c : channelCases)
    {
        // Each fixture is wrapped in an array and element 0 is taken, so objects, arrays and bare
        // scalars all go through the same parse call.
        const auto r = outputRoutingFromVar (parse (juce::String ("[") + c.json + "]")[0]);
        EXPECT_EQ (r.kind, c.kind) << c.json;
        EXPECT_EQ (r.channel, c.channel) << c.json;
        EXPECT_EQ (r.left, c.left) << c.json;
        EXPECT_EQ (r.right, c.right) << c.json;
        EXPECT_EQ (r.pan, c.pan) << c.json;
        // Writing the routing and reading it back must give an equal value, so a field the writer
        // drops fails here.
        EXPECT_EQ (outputRoutingFromVar (parse ("[" + jsonText (outputRoutingToVar (r), false) + "]")[0]), r) << c.json;
    }

    // Master routing is stricter. Mono needs an integer channel and stereo needs both sides;
    // otherwise the whole routing falls back to the default. In the fifth case the string channel
    // rejects the routing even though a complete stereo sits beside it.
    const std::pair<const char*, MasterOutputRouting> masterCases[] = {
        { "{\"mono\":{\"channel\":6}}", { RoutingKind::mono, 6, 0, 1 } },
        { "{\"stereo\":{\"left\":2,\"right\":3}}", { RoutingKind::stereo, 0, 2, 3 } },
        { "{\"stereo\":{\"left\":2}}", {} },
        { "{\"stereo\":{}}", {} },
        { "{\"mono\":{\"channel\":\"1\"},\"stereo\":{\"left\":2,\"right\":3}}", {} },
        { "7", {} },
    };

    for (const auto& [json, expected] : masterCases)
    {
        const auto r = masterOutputRoutingFromVar (parse (juce::String ("[") + json + "]")[0]);
        EXPECT_EQ (r, expected) << json;
        EXPECT_EQ (masterOutputRoutingFromVar (parse ("[" + jsonText (masterOutputRoutingToVar (r), false) + "]")[0]), r);
    }

    // The writer leaves out an empty side but keeps pan, and a kind outside the enumeration writes
    // an empty object.
    EXPECT_EQ (jsonText (outputRoutingToVar ({ RoutingKind::stereo, 0, 1, std::nullopt, 0.5 }), false),
               "{\"stereo\": {\"left\": 1, \"pan\": 0.5}}");
    EXPECT_EQ (jsonText (outputRoutingToVar ({ (RoutingKind) 9, 0, {}, {}, 0 }), false), "{}");
}

TEST (SessionFormat, PluginSlots)
{
    // A reference exists exactly when "component" (an object) or "vst3Identifier" is present.
    const auto codes = pluginSlotFromVar (parse (
        "{\"id\":\"bad\",\"pluginName\":\"Anti-Feedback\",\"component\":{\"componentType\":4294967295,"
        "\"componentSubType\":1416392006},\"pluginManufacturer\":\"TALVOR\",\"presetData\":\"AAEC/w==\","
        "\"presetFormat\":\"vst3\",\"bypassed\":1}"));
    ASSERT_TRUE (codes.reference.has_value());
    EXPECT_TRUE (codes.reference->hasComponent);
    EXPECT_EQ (codes.reference->componentType, 4294967295u);
    EXPECT_EQ (codes.reference->componentSubType, 1416392006u);
    EXPECT_EQ (codes.reference->componentManufacturer, 0u);
    EXPECT_EQ (codes.reference->name, "Anti-Feedback");
    EXPECT_EQ (codes.reference->pluginManufacturer, "TALVOR");
    ASSERT_TRUE (codes.presetData.has_value());
    EXPECT_EQ (*codes.presetData, juce::MemoryBlock ("\x00\x01\x02\xff", 4));
    EXPECT_TRUE (codes.bypassed);

    // On writing, componentType keeps its full unsigned value, and componentManufacturer is
    // written even though the input lacked it.
    const auto written = jsonText (pluginSlotToVar (codes), false);
    EXPECT_TRUE (written.contains ("\"componentType\": 4294967295,")) << written;
    EXPECT_TRUE (written.contains ("\"componentManufacturer\": 0}")) << written;
    EXPECT_TRUE (written.contains ("\"presetData\": \"AAEC/w==\"")) << written;

    // An array for component gives hasComponent false, yet vst3Identifier alone still creates the
    // reference.
    const auto identifier = pluginSlotFromVar (parse ("{\"vst3Identifier\":\"VST3-x\",\"component\":[1],\"presetData\":\"**\"}"));
    ASSERT_TRUE (identifier.reference.has_value());
    EXPECT_FALSE (identifier.reference->hasComponent);
    EXPECT_EQ (identifier.reference->vst3Identifier, "VST3-x");
    EXPECT_FALSE (identifier.presetData.has_value()) << "invalid Base64 gives no preset data";

    // With a null component and no identifier there is no reference. The writer then emits only
    // id, bypassed and pluginName; pluginManufacturer is not written.
    const auto empty = pluginSlotFromVar (parse ("{\"pluginName\":\"x\",\"pluginManufacturer\":\"y\",\"component\":null}"));
    EXPECT_FALSE (empty.reference.has_value());
    EXPECT_EQ (jsonText (pluginSlotToVar (empty), false),
               "{\"id\": \"" + uuidToString (empty.id) + "\", \"bypassed\": false, \"pluginName\": \"x\"}");

    // Standard Base64 with padding, the framework's Base64 text, for every tail length.
    juce::Random random (7);
    // Sizes 0 to 7 cover every remainder of division by three twice, so every padding length is
    // checked, and larger blocks follow. The fixed seed makes the bytes repeatable.
    for (size_t size : { 0, 1, 2, 3, 4, 5, 6, 7, 1000, 20481 })
    {
        PluginSlotState withPreset;
        juce::MemoryBlock preset (size);
        random.fillBitsRandomly (preset.getData(), preset.getSize());
        withPreset.presetData = preset;
        const auto v = pluginSlotToVar (withPreset);
        EXPECT_EQ (v["presetData"].toString(), juce::Base64::toBase64 (preset.getData(), preset.getSize())) << size;
        EXPECT_EQ (pluginSlotFromVar (v).presetData, withPreset.presetData) << size;
    }

    // Preset bytes of every value survive the text.
    PluginSlotState slot;
    juce::MemoryBlock bytes;
    // Each iteration appends one byte taken from i's storage. The trip goes through multi-line
    // text, and the slot's id must also come back unchanged.
    for (int i = 0; i < 1000; ++i)
        bytes.append (&i, 1);
    slot.presetData = bytes;
    const auto back = pluginSlotFromVar (parse (jsonText (pluginSlotToVar (slot), true)));
    EXPECT_EQ (back.id, slot.id);
    EXPECT_EQ (back.presetData, slot.presetData);
}

// Participant keys that are not session keys are written first, in insertion order. Its "channels"
// and "schemaVersion" are left out, the session's own keys follow, and schemaVersion 1 comes last
// whatever value the participant held.
TEST (SessionFormat, ParticipantKeysComeFirstAndSchemaVersionLast)
{
    SessionState s;
    auto* participant = new juce::DynamicObject();
    participant->setProperty ("schemaVersion", 9);
    participant->setProperty ("oscConsoleProfile", "wing");
    participant->setProperty ("channels", "not mine");
    participant->setProperty ("oscPort", 8000);
    s.participantData = juce::var (participant);
    s.channels.resize (1);

    const auto v = sessionToVar (s);
    const auto& props = v.getDynamicObject()->getProperties();
    ASSERT_EQ (props.size(), 2 + 36 - 8 + 1); // eight keys are written only when set
    EXPECT_EQ (props.getName (0).toString(), "oscConsoleProfile");
    EXPECT_EQ (props.getName (1).toString(), "oscPort");
    EXPECT_EQ (props.getName (2).toString(), "channels");
    EXPECT_TRUE (props.getValueAt (2).isArray()) << "the session's own channels, not the participant's";
    EXPECT_EQ (props.getName (props.size() - 1).toString(), "schemaVersion");
    EXPECT_EQ (props.getValueAt (props.size() - 1), juce::var (1));

    // The session keys in order.
    juce::StringArray sessionKeys;
    // Starting at 2 skips the two participant keys, and stopping before the last entry skips
    // schemaVersion.
    for (int i = 2; i < props.size() - 1; ++i)
        sessionKeys.add (props.getName (i).toString());
    // The expected order is the known key list without the eight optional keys that a default
    // state leaves unset: the seven in the loop plus delayCompensationOutputLeftChannel.
    auto expected = knownSessionKeys();
    for (auto optional : { "mainDeviceUID", "mainDeviceName", "masterOutputDeviceUID", "masterOutputDeviceName",
                           "leadModeMidiTrigger", "tapDelayMidiTrigger", "delayCompensationInputLeftChannel" })
        expected.removeString (optional);
    expected.removeString ("delayCompensationOutputLeftChannel");
    EXPECT_EQ (sessionKeys.joinIntoString (","), expected.joinIntoString (","));
    // Ties the count asserted above to the length of the known key list.
    EXPECT_EQ (knownSessionKeys().size(), 36);
}

// Damaged files (random bytes changed in a real session text) never crash the reader, and
// whatever reads writes out to a fixed point: reading that text and writing again gives
// the same bytes.
TEST (SessionFormat, DamagedFilesReadSafelyAndRewriteToAFixedPoint)
{
    // The base session reaches most writer paths: non-ASCII names, stereo routing, a component
    // reference with preset bytes, a snapshot carrying its own channels and trigger, lists with
    // empty entries, and one optional device key.
    SessionState s;
    for (int i = 0; i < 4; ++i)
    {
        SessionChannel c;
        c.name = juce::String (juce::CharPointer_UTF8 ("S\xc3\xa4nger ")) + juce::String (i);
        c.outputRouting = { RoutingKind::stereo, 0, i, i + 1, 0.3 };
        c.pluginSlots.resize (5);
        c.pluginSlots[0].reference = PluginReference { "VST3-id", "Comp", "Maker", 1, 2, 3, true };
        c.pluginSlots[0].presetData = juce::MemoryBlock ("state", 5);
        s.channels.push_back (c);
    }
    s.snapshots.push_back ({});
    s.snapshots[0].channels = s.channels;
    s.snapshots[0].midiTrigger = MidiTrigger { 2, 3 };
    s.talvorizeMidiTriggers = { MidiTrigger { 1, 2 }, std::nullopt };
    s.consoleChannelNumbers = { 5, std::nullopt };
    s.mainDeviceUID = "JACK|system|system";
    const auto original = jsonText (sessionToVar (s), true).toStdString();

    // The fixed seed makes the damage repeatable. Each round overwrites one to four random bytes
    // with characters from the replacements string, and sizeof minus one leaves out its
    // terminating null.
    std::mt19937 random (2024);
    const char replacements[] = "{}[]\",:0123456789.-e\\u'\xff\xc3\xa9 nulltrue";
    int readable = 0;

    for (int round = 0; round < 3000; ++round)
    {
        auto damaged = original;
        const int changes = 1 + (int) (random() % 4);
        for (int c = 0; c < changes; ++c)
            damaged[random() % damaged.size()] = replacements[random() % (sizeof (replacements) - 1)];

        juce::var root;
        SessionState read;
        // The damaged bytes may no longer be valid UTF-8, and they are decoded as they stand.
        const auto text = juce::String::fromUTF8 (damaged.data(), (int) damaged.size());
        // Rounds that fail to parse or to read are skipped; only texts the reader accepts go
        // through the fixed-point checks.
        if (parseJsonText (text, root).isNotEmpty() || sessionFromVar (root, read).isNotEmpty())
            continue;

        ++readable;
        // The first rewrite must survive a second read and write unchanged. The direct writer must
        // also match the tree's text in both layouts.
        const auto first = jsonText (sessionToVar (read), true);
        juce::var again;
        SessionState readAgain;
        ASSERT_EQ (parseJsonText (first, again), "") << damaged;
        ASSERT_EQ (sessionFromVar (again, readAgain), "") << damaged;
        ASSERT_EQ (jsonText (sessionToVar (readAgain), true), first) << damaged;
        ASSERT_EQ (sessionJsonUtf8 (read, true), first.toStdString()) << damaged;
        ASSERT_EQ (sessionJsonUtf8 (read, false), jsonUtf8 (sessionToVar (read), false)) << damaged;
    }

    // At least 300 of the 3000 rounds must be readable, so the checks above really run on varied
    // input.
    EXPECT_GT (readable, 300);
}

// Saving writes the text straight from the records; it must be the object tree's text, byte
// for byte, whatever the records hold.
TEST (SessionFormat, DirectWriterGivesTheObjectTreesText)
{
    // The records hold NaN, infinities, enumeration values cast out of range, quotes, backslashes
    // and control characters in names, empty strings and empty preset data. The direct writer must
    // still produce the same bytes as the tree for all of them.
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    SessionState s;
    SessionChannel odd;
    odd.name = juce::String (juce::CharPointer_UTF8 ("\xe2\x99\x82 \"x\"\\")) + "\x01\n";
    odd.genderMode = (GenderMode) 7;
    odd.vocalRole = (VocalRole) -1;
    odd.channelMode = (ChannelMode) 3;
    odd.trim = nan;
    odd.outputRouting = { (RoutingKind) 9, 1, 2, 3, inf };
    odd.pluginSlots.resize (2);
    odd.pluginSlots[0].reference = PluginReference { "", "", "", 0xffffffffu, 0, 7, true };
    odd.pluginSlots[0].presetData = juce::MemoryBlock();
    odd.pluginSlots[1].pluginName = juce::String();
    odd.pluginSlots[1].reference = PluginReference {};
    s.channels = { odd, SessionChannel {} };
    s.channels[1].outputRouting = { RoutingKind::stereo, 0, std::nullopt, 5, -inf };
    s.masterOutputRouting = { (RoutingKind) 5, 1, 2, 3 };
    s.automixMode = (AutomixMode) 4;
    s.leadMode = (LeadMode) 2;
    s.pluginEditorWindowMode = (PluginEditorWindowMode) -3;
    s.masterVolumeDB = -inf;
    s.duckerReleaseMs = 1e300;
    s.leadGroupGainDB = 1e-300;
    s.pluginSlotRecallSafe.clear();
    s.snapshots.resize (2);
    s.snapshots[1].channels = s.channels;
    s.snapshots[1].oscTrigger = juce::String();
    s.snapshots[1].crowdBoostDBPerDoubling = nan;
    s.talvorizeOSCTriggers = { std::nullopt, juce::String ("/x") };
    s.femaleMidiTriggers = { std::nullopt };
    s.masterOutputDeviceName = juce::String();
    s.delayCompensationInputLeftChannel = -5;
    s.tapDelayMidiTrigger = MidiTrigger { 99, -1 };

    // The participant data repeats session key names and adds a quoted non-ASCII key, an array
    // holding null, and an empty nested object.
    auto* participant = new juce::DynamicObject();
    participant->setProperty ("schemaVersion", 3);
    participant->setProperty ("channels", 1);
    participant->setProperty (juce::String (juce::CharPointer_UTF8 ("k\xc3\xa9y \"q\"")), juce::Array<juce::var> { 1.5, juce::var(), "t" });
    participant->setProperty ("nested", juce::var (new juce::DynamicObject()));
    s.participantData = juce::var (participant);

    for (const bool multiLine : { false, true })
    {
        EXPECT_EQ (sessionJsonUtf8 (s, multiLine), jsonUtf8 (sessionToVar (s), multiLine)) << multiLine;

        // Handed on in small pieces, the text is the same.
        std::string pieces;
        int count = 0;
        // With 7 as setSink's second argument the text arrives over more than 20 sink calls. Each
        // call returns true, finish must report success, and the joined pieces must equal the
        // tree's text.
        JsonWriter w (multiLine);
        w.setSink ([&] (const char* data, size_t size) { pieces.append (data, size); ++count; return true; }, 7);
        writeSessionJson (s, w);
        EXPECT_TRUE (w.finish());
        EXPECT_EQ (pieces, jsonUtf8 (sessionToVar (s), multiLine));
        EXPECT_GT (count, 20);
    }

    // A default state leaves the optional keys unset, and their omission must also match between
    // the two writers.
    const SessionState plain;
    EXPECT_EQ (sessionJsonUtf8 (plain, true), jsonUtf8 (sessionToVar (plain), true));
}
