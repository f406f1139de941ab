// The control centre's keys in session files, through the engine's own open, save and
// autosave: a hand-written file with every key comes back byte for byte, a session without
// them restores the defaults, hostile values read safely, a session ends every pending learn,
// and restored tuning-plugin targets wait for their plugins to load.

#include <gtest/gtest.h>

#include "control/ConsolePeers.h"
#include "control/TimecodeRig.h"
#include "plugins/PluginCatalog.h"
#include "plugins/SlotTestSupport.h"
#include "session/SessionFiles.h"
#include "session/SessionFormat.h"
#include "session/SessionModel.h"

namespace talvor
{
namespace
{
using namespace test;

// Fixed ids keep the hand-written session text the same on every run, so the saved file can be
// compared with it text for text.
const juce::String songA = "6F1C2A00-1111-4222-8333-444455556666";
const juce::String songB = "0000ABCD-0000-4000-8000-0000000000B2";
const juce::String cue1 = "C0000000-0000-4000-8000-000000000001";
const juce::String cue2 = "C0000000-0000-4000-8000-000000000002";
const juce::String targetA = "7A000000-0000-4000-8000-00000000000A";
const juce::String targetB = "7A000000-0000-4000-8000-00000000000B";
// foreignStrip is used as a strip id that none of these sessions' channels are built from.
const juce::String foreignStrip = "5D000000-0000-4000-8000-000000000099";

/** Every key of the control centre, in the order and layout TALVOR writes them; then the
    four keys a session must have. */
juce::String handWrittenSession()
{
    // Target A is tied to the strip id of channel 0, so it refers to a channel the rig has.
    const auto strip = uuidToString (defaultChannelId (0));
    // The layout, key order and escapes must match what a save writes, because the first test
    // compares the saved text with this string. The four required keys come last, so everything
    // before "channels" belongs to the control centre.
    return R"({
  "oscConsoleProfile": "x32",
  "oscHost": "127.0.0.1",
  "oscPort": 39021,
  "oscMuteFollowEnabled": true,
  "oscMuteAddressTemplate": "/ch/{ch}/mix/on",
  "oscMuteInvertPolarity": true,
  "oscVocalRoleSwitchEnabled": true,
  "oscVocalRoleSwitchAddressTemplate": "/ch/{ch}/role",
  "oscLeadModeSwitchEnabled": true,
  "oscLeadModeSwitchAddress": "/lead/mode",
  "oscSnapshotRecallEnabled": true,
  "oscTalvorizeEnabled": true,
  "oscTalvorizeFollowSelectEnabled": true,
  "oscSelectAddress": "/-stat/selidx",
  "oscSelectOneBased": true,
  "oscFaderFollowEnabled": true,
  "oscFaderFeedbackEnabled": true,
  "oscNameConsoleFaders": false,
  "oscLeadFaderAddress": "/dca/1/fader",
  "oscBackingFaderAddress": "/dca/2/fader",
  "oscCrowdBoostFaderAddress": "/dca/3/fader",
  "oscChannelNamesEnabled": true,
  "oscChannelNameTemplate": "/ch/{ch}/config/name",
  "sqHost": "127.0.0.1",
  "sqPort": 39022,
  "sqMuteFollowEnabled": true,
  "oscMuteGroupsEnabled": true,
  "oscMuteGroups": [
    "1, 2, 5",
    "7, 8"
  ],
  "selectedMIDIDeviceIdentifier": "20-0",
  "selectedMIDIDeviceName": "Foot pedal",
  "selectedMTCDeviceIdentifier": "24-0",
  "selectedMTCDeviceName": "MTC Source",
  "songSlots": [
    {
      "id": ")" + songA + R"(",
      "displayName": "Opener \"live\" \u00e9",
      "wavFilename": ")" + cue1 + R"(.wav",
      "sourceType": "mixedSong",
      "separatedVocalFilename": ")" + songA + R"(-vocals.wav",
      "anchorSeconds": 3600.0,
      "cues": [
        {
          "id": ")" + cue1 + R"(",
          "relativeTimeSeconds": 0.0,
          "root": 9,
          "scale": "minor",
          "confidence": 0.8125,
          "speedMs": 40.0,
          "noteTransitionMs": 120.0
        },
        {
          "id": ")" + cue2 + R"(",
          "relativeTimeSeconds": 61.25,
          "root": 14,
          "scale": "chromatic",
          "confidence": 1.0,
          "speedMs": 12.5,
          "noteTransitionMs": 0.0
        }
      ],
      "durationSeconds": 245.5
    },
    {
      "id": ")" + songB + R"(",
      "displayName": "",
      "wavFilename": "",
      "sourceType": "musicOnly",
      "cues": [],
      "durationSeconds": 0.0
    }
  ],
  "autotuneTargets": [
    {
      "id": ")" + targetA + R"(",
      "stripID": ")" + strip + R"(",
      "pluginSlot": 2,
      "isEnabled": false,
      "rootParameterIdentifier": "101",
      "scaleParameterIdentifier": "102",
      "speedParameterIdentifier": "103",
      "noteTransitionParameterIdentifier": "104",
      "correctionEnabledParameterIdentifier": "105"
    },
    {
      "id": ")" + targetB + R"(",
      "stripID": ")" + foreignStrip + R"(",
      "pluginSlot": 7,
      "isEnabled": true
    }
  ],
  "ltcEnabled": true,
  "ltcInputChannelIndex": 3,
  "ltcFrameRate": {
    "fps29_97Drop": {}
  },
  "ltcSourceType": "audioLTC",
  "channels": [],
  "masterTargetDB": -20.0,
  "bufferSize": 512,
  "snapshots": []
})";
}

/** The text before the engine's own keys, with line ends made plain. */
juce::String controlCentrePart (const juce::String& fileText)
{
    // CR-LF pairs are made plain so the comparison does not depend on the platform's line ends.
    // Cutting at the first "channels" keeps only the control centre's keys.
    const auto text = fileText.replace ("\r\n", "\n");
    return text.upToFirstOccurrenceOf ("\"channels\"", false, false);
}

// A parse failure is recorded as a test failure naming the file, and the empty var is still
// returned. Callers indexing into it then read void values instead of stopping.
juce::var readJsonFile (const juce::File& file)
{
    juce::var v;
    EXPECT_TRUE (parseJsonText (file.loadFileAsString(), v).isEmpty()) << file.getFullPathName();
    return v;
}

// The file is returned even when writing fails; that failure is only recorded by the check.
juce::File writeSession (const juce::String& name, const juce::String& text)
{
    auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (name);
    EXPECT_TRUE (file.replaceWithText (text));
    return file;
}

// Control-centre keys are placed first, followed by the four keys a session must have. For
// example, an empty argument gives {"channels": [], "masterTargetDB": -20, "bufferSize": 512,
// "snapshots": []}.
juce::String minimalSession (const juce::String& controlCentreKeys)
{
    return "{" + controlCentreKeys + (controlCentreKeys.isEmpty() ? "" : ", ")
         + "\"channels\": [], \"masterTargetDB\": -20, \"bufferSize\": 512, \"snapshots\": []}";
}

// The MIDI device "20-0", named "Foot pedal", is registered so a saved MIDI selection can be
// found. The hostile session relies on its name to find it when the saved id is unknown.
struct SessionRig : TimecodeRig
{
    SessionRig() { midi.addDevice ("20-0", "Foot pedal"); }
};
} // namespace

TEST (ControlCenterSession, EveryKeyComesBackByteForByteFromSaveAndAutosave)
{
    SessionRig rig;
    auto& cc = *rig.control;
    const auto hand = writeSession ("hand.talvor", handWrittenSession());
    // An empty string from openSession means the session opened.
    ASSERT_EQ (rig.engine.openSession (hand), juce::String());
    // Posted work is run first, so the status text reflects the whole open.
    drainMessageQueue();
    EXPECT_TRUE (rig.engine.getStatusText().isEmpty()) << rig.engine.getStatusText();

    // What was read, as the windows see it.
    EXPECT_EQ (cc.getOSCConsoleProfile(), 1);
    EXPECT_EQ (cc.getOSCPort(), 39021);
    EXPECT_FALSE (cc.isOSCNameConsoleFaders());
    EXPECT_EQ (cc.getCustomGroupFaderAddress (2), juce::String ("/dca/3/fader"));
    EXPECT_EQ (cc.getOSCMuteGroups(), juce::StringArray ({ "1, 2, 5", "7, 8" }));
    EXPECT_EQ (cc.getMIDIDeviceIdentifier(), std::optional<juce::String> ("20-0"));
    EXPECT_EQ (cc.getMTCDeviceIdentifier(), std::optional<juce::String> ("24-0"));
    EXPECT_TRUE (cc.isLTCEnabled());
    EXPECT_EQ (cc.getLTCInputChannel(), std::optional<int> (3));
    EXPECT_EQ (cc.getLTCFrameRate(), dsp::FrameRate::fps29_97Drop);
    ASSERT_EQ (cc.getSongSlots().size(), 2u);
    // The JSON escapes for the quote and the é are read back as the plain characters.
    EXPECT_EQ (cc.getSongSlots()[0].displayName, juce::String::fromUTF8 ("Opener \"live\" \xc3\xa9"));
    EXPECT_EQ (cc.getSongSlots()[0].cues[1].root, 14);
    ASSERT_EQ (cc.getAutotuneTargets().size(), 2u);
    EXPECT_EQ (cc.getAutotuneTargets()[1].pluginSlot, 7);

    // Saved again: the control centre's part of the file is the hand-written text.
    const auto saved = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("saved.talvor");
    ASSERT_EQ (rig.engine.saveSession (saved), juce::String());
    const auto expected = controlCentrePart (handWrittenSession().replace ("\\u00e9", juce::String::fromUTF8 ("\xc3\xa9")));
    EXPECT_EQ (controlCentrePart (saved.loadFileAsString()), expected);

    // The autosave holds the same keys on one line.
    rig.engine.autosave();
    rig.engine.finishSessionWrites(); // the file is written on the session writer
    // Rebuilds the hand file's control-centre keys as one object by leaving out every key the
    // engine's own session format knows.
    auto* keys = new juce::DynamicObject();
    const auto handVar = readJsonFile (hand);
    for (const auto& p : handVar.getDynamicObject()->getProperties())
        if (! knownSessionKeys().contains (p.name.toString()))
            keys->setProperty (p.name, p.value);
    const auto oneLine = jsonText (juce::var (keys), false);
    // The compact text's closing brace is dropped and ", " added, because in the autosave the
    // engine's own keys follow the control centre's keys on the same line.
    EXPECT_EQ (controlCentrePart (lastSessionFile().loadFileAsString()), oneLine.dropLastCharacters (1) + ", ");
}

TEST (ControlCenterSession, MissingAndHostileValuesTakeDefaultsAndLearnsEnd)
{
    SessionRig rig;
    auto& cc = *rig.control;
    auto& engine = rig.engine;

    // A show in progress: every setting away from its default, and a learn pending.
    cc.setOSCConsoleProfile (1);
    cc.setOSCMuteFollowEnabled (true);
    cc.setOSCNameConsoleFaders (false);
    cc.setMIDIDeviceIdentifier (juce::String ("20-0"));
    cc.setMTCDeviceIdentifier (juce::String ("24-0"));
    cc.setTimecodeSource (TimecodeSource::midiMTC);
    cc.setLTCFrameRate (dsp::FrameRate::fps30);
    cc.setLTCInputChannel (2);
    cc.setLTCEnabled (true);
    engine.setChannelName (0, "Lead");
    DeviceSelection capture;
    capture.typeName = "JACK";
    capture.inputDeviceName = "timecode in";
    engine.setLTCCaptureDevice (capture);
    // A pending fader learn for group 1, which the open is expected to end.
    cc.beginFaderLearn (1);

    // A session from before these keys existed.
    ASSERT_EQ (engine.openSession (writeSession ("old.talvor", minimalSession (""))), juce::String());
    EXPECT_FALSE (cc.getFaderLearnGroup().has_value());
    EXPECT_EQ (cc.getOSCConsoleProfile(), 0);
    EXPECT_FALSE (cc.isOSCMuteFollowEnabled());
    EXPECT_TRUE (cc.isOSCNameConsoleFaders());
    EXPECT_FALSE (cc.getMIDIDeviceIdentifier().has_value());
    EXPECT_FALSE (cc.getMTCDeviceIdentifier().has_value());
    EXPECT_FALSE (cc.isLTCEnabled());
    EXPECT_EQ (cc.getTimecodeSource(), TimecodeSource::audioLTC);
    EXPECT_EQ (cc.getLTCFrameRate(), dsp::FrameRate::fps25);
    EXPECT_FALSE (cc.getLTCInputChannel().has_value());
    EXPECT_FALSE (engine.getLTCCaptureDeviceSelection().has_value());
    EXPECT_TRUE (engine.getStatusText().isEmpty()) << engine.getStatusText();

    // A profile that is there but none of the three names is custom, a null one included.
    const struct
    {
        const char* value;
        int profile;
    } profiles[] = { { "null", 3 }, { "7", 3 }, { "\"digico\"", 2 } };
    for (const auto& p : profiles)
    {
        // The profile is set to x32 before each open, so a value left unread would show as 1.
        cc.setOSCConsoleProfile (1);
        ASSERT_EQ (engine.openSession (writeSession ("profile.talvor", minimalSession ("\"oscConsoleProfile\": " + juce::String (p.value)))),
                   juce::String());
        EXPECT_EQ (cc.getOSCConsoleProfile(), p.profile) << p.value;
    }

    // Every learn ends with a session.
    cc.setMTCDeviceIdentifier (juce::String ("24-0"));
    // Each entry begins one kind of learn. After opening a session, all five learn states are
    // checked to be off, not just the one that was begun.
    for (const auto& arm : std::vector<std::function<void()>> {
             [&] { cc.beginBypassMidiLearn (1); }, [&] { cc.beginLeadModeMidiLearn(); }, [&] { cc.beginTapDelayMidiLearn(); },
             [&] { cc.beginTalvorizeOSCLearn (0); }, [&] { cc.beginFaderLearn (2); } })
    {
        arm();
        ASSERT_EQ (engine.openSession (writeSession ("old.talvor", minimalSession (""))), juce::String());
        EXPECT_FALSE (cc.getBypassLearnChannel().has_value());
        EXPECT_FALSE (cc.isLearningLeadModeTrigger());
        EXPECT_FALSE (cc.isLearningTapDelayTrigger());
        EXPECT_FALSE (cc.getTalvorizeOSCLearnChannel().has_value());
        EXPECT_FALSE (cc.getFaderLearnGroup().has_value());
    }

    // Hostile values: wrong types, huge numbers, paths out of the song folder.
    const auto song = [] (const juce::String& wav, const juce::String& extra = {})
    {
        return "{\"id\": \"" + uuidToString (juce::Uuid()) + "\", \"displayName\": \"S\", \"wavFilename\": \"" + wav
             + "\", \"durationSeconds\": 10, \"cues\": []" + extra + "}";
    };
    const auto target = [] (const juce::String& members)
    {
        // Builds an autotune target on the foreign strip with the given members.
        return "{\"id\": \"" + uuidToString (juce::Uuid()) + "\", \"stripID\": \"" + foreignStrip + "\", " + members + "}";
    };
    // The MTC device is set just before the open, so it can be checked as kept when the session
    // names a device that is not found.
    cc.setMTCDeviceIdentifier (juce::String ("24-0"));
    // Each key has the wrong type, an overflowing value or an odd path. Of the five song slots,
    // only B.wav is expected to survive, and of the four targets only the one with slot -3. Two
    // frame-rate keys at once are expected to fall back to 25 fps.
    const auto hostile = minimalSession (
        "\"oscConsoleProfile\": \"X32\", \"oscHost\": 5, \"oscPort\": 8000.5, \"sqHost\": 5, \"sqPort\": 1e20, "
        "\"oscSelectAddress\": {\"a\": 1}, \"oscLeadFaderAddress\": [1], \"oscChannelNameTemplate\": true, "
        "\"oscNameConsoleFaders\": 0, \"oscMuteFollowEnabled\": 1, "
        "\"oscMuteGroups\": [\"1;2;1\", \"3\", 4, \"5-6-999-1000\", {}], "
        "\"selectedMIDIDeviceIdentifier\": \"99-0\", \"selectedMIDIDeviceName\": \"Foot pedal\", "
        "\"selectedMTCDeviceIdentifier\": \"77-0\", \"selectedMTCDeviceName\": \"Gone\", "
        "\"songSlots\": [" + song ("../../../etc/passwd") + ", " + song ("/etc/passwd") + ", "
        + song ("A.wav", ", \"separatedVocalFilename\": \"..\"") + ", " + song ("B.wav", ", \"anchorSeconds\": 1e999") + ", 17], "
        "\"autotuneTargets\": [" + target ("\"pluginSlot\": 0, \"isEnabled\": 1") + ", "
        + target ("\"pluginSlot\": 4294967298, \"isEnabled\": true") + ", \"x\", "
        + "{\"id\": \"" + uuidToString (juce::Uuid()) + "\", \"stripID\": \"" + uuidToString (defaultChannelId (0))
        + "\", \"pluginSlot\": -3, \"isEnabled\": true, \"rootParameterIdentifier\": 12, \"scaleParameterIdentifier\": \"1\"}], "
        "\"ltcEnabled\": 1, \"ltcInputChannelIndex\": 1e300, \"ltcFrameRate\": {\"fps30\": {}, \"fps24\": {}}, "
        "\"ltcSourceType\": 1, \"ltcInputDeviceUID\": \"JACK|nothing here|\", \"ltcInputDeviceName\": 3");
    // The hostile session still opens without an error; the problems are reported in the status
    // text instead.
    ASSERT_EQ (engine.openSession (writeSession ("hostile.talvor", hostile)), juce::String());
    drainMessageQueue();

    EXPECT_EQ (cc.getOSCConsoleProfile(), 3) << "a profile in other letters is custom";
    EXPECT_EQ (cc.getOSCHost(), juce::String());
    EXPECT_EQ (cc.getOSCPort(), 0);
    // A number given for sqHost reads as its text, while the same number for oscHost gives an
    // empty host.
    EXPECT_EQ (cc.getSQHost(), juce::String ("5"));
    EXPECT_EQ (cc.getSQPort(), 0);
    EXPECT_EQ (cc.getOSCSelectAddress(), juce::String());
    EXPECT_EQ (cc.getCustomGroupFaderAddress (0), juce::String());
    // A boolean given as a template reads as "1".
    EXPECT_EQ (cc.getOSCChannelNameTemplate(), juce::String ("1"));
    EXPECT_TRUE (cc.isOSCNameConsoleFaders());
    // Booleans given as numbers are not taken, so these settings stay at their defaults.
    EXPECT_FALSE (cc.isOSCMuteFollowEnabled());
    // Mute groups are cleaned up: "1;2;1" becomes "1, 2" without the duplicate, and from
    // "5-6-999-1000" the 1000 is left out. The single "3", the number and the object are dropped.
    EXPECT_EQ (cc.getOSCMuteGroups(), juce::StringArray ({ "1, 2", "5, 6, 999" }));
    // The saved id "99-0" matches no device, so the selection is resolved by the saved name "Foot
    // pedal".
    EXPECT_EQ (cc.getMIDIDeviceIdentifier(), std::optional<juce::String> ("20-0")) << "found by its name";
    EXPECT_EQ (cc.getMTCDeviceIdentifier(), std::optional<juce::String> ("24-0")) << "kept";
    ASSERT_EQ (cc.getSongSlots().size(), 1u);
    EXPECT_EQ (cc.getSongSlots()[0].wavFilename, juce::String ("B.wav"));
    ASSERT_EQ (cc.getAutotuneTargets().size(), 1u);
    EXPECT_EQ (cc.getAutotuneTargets()[0].pluginSlot, -3);
    // A number given as a parameter identifier is dropped, while the string "1" is kept.
    EXPECT_FALSE (cc.getAutotuneTargets()[0].rootParameterIdentifier.has_value());
    EXPECT_FALSE (cc.isLTCEnabled());
    EXPECT_FALSE (cc.getLTCInputChannel().has_value());
    EXPECT_EQ (cc.getLTCFrameRate(), dsp::FrameRate::fps25);
    EXPECT_EQ (cc.getTimecodeSource(), TimecodeSource::audioLTC);

    // The open leaves three status lines, one each for the missing LTC capture device, the missing
    // MTC device and the four skipped song slots.
    const auto status = juce::StringArray::fromLines (engine.getStatusText());
    EXPECT_EQ (status, juce::StringArray ({
        "Couldn't find LTC capture device \"JACK|nothing here|\" from this session -- it may not be connected. Pick one "
        "manually on the Dude Zezu Rudu page.",
        "Couldn't find the MTC MIDI device from this session -- it may not be connected. Pick one manually on the Dude "
        "Zezu Rudu page, or leave it on All Sources.",
        "Skipped 4 song slot(s) that couldn't be read from this session." }));

    // A slot outside 0..4 on a real channel is kept but never used to reach a slot: the
    // check of restored targets, the cue push and correction switching pass it by.
    EXPECT_EQ (cc.getAutotuneTargets()[0].scaleParameterIdentifier, std::optional<juce::String> ("1"));
    // Timecode following is switched on with MTC as the source so the full-frame message goes
    // through the timecode path while the slot -3 target exists. Both settings are then put back.
    cc.setTimecodeSource (TimecodeSource::midiMTC);
    cc.setLTCEnabled (true);
    rig.send ({ mtcFullFrame (0, 0, 1, 0) });
    cc.setLTCEnabled (false);
    cc.setTimecodeSource (TimecodeSource::audioLTC);

    // Saved, the song's infinite anchor becomes 0.
    const auto saved = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("again.talvor");
    // Saving writes the sanitised values, so the anchor, the out-of-range slot and the zero SQ
    // port are read from the new file.
    ASSERT_EQ (engine.saveSession (saved), juce::String());
    const auto again = readJsonFile (saved);
    EXPECT_EQ ((double) again["songSlots"][0]["anchorSeconds"], 0.0);
    EXPECT_EQ ((int) again["autotuneTargets"][0]["pluginSlot"], -3);
    EXPECT_EQ (again["sqPort"], juce::var (0));

    // The frame rate may also stand as a plain name.
    ASSERT_EQ (engine.openSession (writeSession ("rate.talvor", minimalSession ("\"ltcFrameRate\": \"fps30\""))), juce::String());
    EXPECT_EQ (cc.getLTCFrameRate(), dsp::FrameRate::fps30);
}

// The tuning fixture is written to the known plugin list so the engine's catalog can load it for
// the session's slots.
TEST (ControlCenterSession, RestoredTargetsWaitForTheirPluginsAndRebindOnlyWhatIsGone)
{
    const auto tuning = describeFixture ("tuning");
    {
        juce::KnownPluginList list;
        list.addType (tuning);
        ASSERT_TRUE (list.createXml()->writeTo (PluginCatalog::getKnownListFile()));
    }

    // The identifiers the plugin really has.
    std::map<juce::String, juce::String> ids;
    {
        juce::String error;
        juce::VST3PluginFormat format;
        auto instance = format.createInstanceFromDescription (tuning, 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
        for (const auto& p : listTargetParameters (*instance))
            ids[p.name] = p.identifier;
    }
    ASSERT_TRUE (ids.count ("Scale Root") && ids.count ("Speed") && ids.count ("Scale Type"));

    SessionRig rig;
    auto& cc = *rig.control;
    // Each channel gets one plugin slot holding the fixture, identified by its VST3 identifier
    // string.
    const auto slot = "{\"id\": \"" + uuidToString (juce::Uuid()) + "\", \"bypassed\": false, \"pluginName\": \"Waves Tune Fixture\", "
                    "\"vst3Identifier\": \"" + tuning.createIdentifierString() + "\"}";
    const auto channel = [&] (const char* name) { return juce::String ("{\"name\": \"") + name + "\", \"pluginSlots\": [" + slot + "]}"; };
    // Every target uses slot 0 and names only its root and speed parameters.
    const auto target = [&] (const juce::String& id, int ch, const juce::String& root, const juce::String& speed)
    {
        return "{\"id\": \"" + id + "\", \"stripID\": \"" + uuidToString (defaultChannelId (ch)) + "\", \"pluginSlot\": 0, "
               "\"isEnabled\": true, \"rootParameterIdentifier\": \"" + root + "\", \"speedParameterIdentifier\": \"" + speed + "\"}";
    };
    // Target A lost its speed parameter; target B's (unusual) choice all resolves.
    const auto session = "{\"autotuneTargets\": [" + target (targetA, 0, ids["Scale Root"], "999999") + ", "
                       + target (targetB, 1, ids["Scale Type"], ids["Speed"]) + "], "
                       + "\"channels\": [" + channel ("Lead") + ", " + channel ("Vox") + "], "
                       + "\"masterTargetDB\": -20, \"bufferSize\": 512, \"snapshots\": []}";

    // The session's check of its targets runs while their plugins are still loading; they
    // are looked at again once the loads have completed.
    ASSERT_EQ (rig.engine.openSession (writeSession ("targets.talvor", session)), juce::String());
    // Right after the open, the slot is still loading, so the target check cannot see the plugin's
    // parameters yet.
    EXPECT_EQ (rig.engine.getSlotLoadState (0, 0), Engine::slotLoading);
    const auto a = [&] { return *cc.findAutotuneTarget (*uuidFromVar (targetA)); };
    const auto b = [&] { return *cc.findAutotuneTarget (*uuidFromVar (targetB)); };
    // Before the load completes, target A still holds the saved speed id.
    EXPECT_EQ (a().speedParameterIdentifier, std::optional<juce::String> ("999999"));

    ASSERT_TRUE (waitForLoads (rig.engine));
    // After the loads finish, the message loop runs until target A's speed id has changed. That
    // change shows the second check has happened.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return a().speedParameterIdentifier != std::optional<juce::String> ("999999"); }, 5000));
    // Target A, having lost one id, is rebound from the plugin's parameters. This fills its speed
    // id and also the scale and correction ids the session never gave it.
    EXPECT_EQ (a().speedParameterIdentifier, std::optional<juce::String> (ids["Speed"]));
    EXPECT_EQ (a().scaleParameterIdentifier, std::optional<juce::String> (ids["Scale Type"]));
    EXPECT_EQ (a().correctionEnabledParameterIdentifier, std::optional<juce::String> (ids["Correction On/Off"]));
    EXPECT_EQ (b().rootParameterIdentifier, std::optional<juce::String> (ids["Scale Type"]));
    // Target B resolved in full, so nothing is added: its root stays Scale Type and its scale
    // stays empty.
    EXPECT_FALSE (b().scaleParameterIdentifier.has_value());
}
TEST (ControlCenterSession, SqMuteFollowSavedOnConnectsOnceTheSessionIsOpen)
{
    // The fake SQ listens on a free loopback port, and that port is written into the session.
    FakeSQ console;
    ASSERT_TRUE (console.isListening());
    SessionRig rig;
    const auto session = minimalSession ("\"sqHost\": \"127.0.0.1\", \"sqPort\": " + juce::String (console.port())
                                         + ", \"sqMuteFollowEnabled\": true");
    ASSERT_EQ (rig.engine.openSession (writeSession ("sq.talvor", session)), juce::String());
    // Opening the session alone should make the program connect within five seconds.
    EXPECT_TRUE (console.accept (std::chrono::milliseconds (5000))) << "connected without touching the SQ settings";
    // The status reaching up is polled through the message loop, because the status is updated
    // there.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return rig.control->getSQStatus().state == OSCConnectionStatus::up; }, 5000));
}
} // namespace talvor
