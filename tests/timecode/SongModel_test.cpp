// Song, cue and target records as a session stores them: what the lenient readers accept
// and reject, what the writers put out (valid JSON, fixed fallbacks for non-finite numbers,
// keys in a fixed order), and file names that could point outside the song folder.

#include <gtest/gtest.h>

#include "platform/UuidText.h"
#include "session/JsonText.h"
#include "timecode/SongModel.h"

#include <cmath>
#include <limits>

namespace talvor
{
namespace
{
// Cue and song ids are written in upper case so that uuidToString of a read id can be compared
// with this text directly.
const juce::String cueId = "0A1B2C3D-0000-4000-8000-00000000000C";
// The target test below also uses this id as a strip id, fed in lower case with braces, and
// expects uuidToString to give back exactly this form.
const juce::String songId = "0A1B2C3D-0000-4000-8000-00000000005A";

// parseJsonText returns an empty string on success and error text otherwise. A failed parse is
// recorded with the offending text, but the var is still returned, so the reader under test still
// runs on it.
juce::var parse (const juce::String& json)
{
    juce::var v;
    EXPECT_TRUE (parseJsonText (json, v).isEmpty()) << json;
    return v;
}

// Gives the property names in the order the object holds them, which is how the writer tests check
// key order. The value must hold an object, because getDynamicObject gives null for any other var.
juce::StringArray keysOf (const juce::var& v)
{
    juce::StringArray keys;
    for (const auto& p : v.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    return keys;
}

/** A cue object with the required members and extra members appended. */
juce::String cueJson (const juce::String& extra, const juce::String& root = "2")
{
    // The root is spliced in raw, so the caller decides its JSON type. For example, cueJson ("",
    // "2.0") gives a real 2.0, and cueJson ("", "\"2\"") gives the string "2". Extra members
    // follow confidence after a comma.
    return "{\"id\": \"" + cueId + "\", \"relativeTimeSeconds\": 12.5, \"root\": " + root + ", \"confidence\": 0.75"
         + (extra.isEmpty() ? juce::String() : ", " + extra) + "}";
}

// The members text must not be empty, or the object would end in a dangling comma after the id.
juce::String songJson (const juce::String& members)
{
    return "{\"id\": \"" + songId + "\", " + members + "}";
}
} // namespace

// Each readable case also checks the timing defaults of 40 and 120 ms, and that time, confidence
// and id come through unchanged.
TEST (SongModel, CueReaderScalesRootsAndDefaults)
{
    // The scale defaults to major and the root to 2, the value cueJson writes. This way a readable
    // case only names what differs.
    struct Case
    {
        const char* what;
        juce::String json;
        bool readable;
        ScaleType scale = ScaleType::major;
        int root = 2;
    };
    // The text scale wins over the older isMajor flag, and a null scale counts as absent. A
    // non-bool isMajor falls back to major. An unknown or wrongly typed scale, a fractional or
    // out-of-range root, or a missing required member rejects the whole cue.
    const Case cases[] = {
        { "scale text wins over isMajor", cueJson ("\"scale\": \"minor\", \"isMajor\": true"), true, ScaleType::minor },
        { "chromatic", cueJson ("\"scale\": \"chromatic\""), true, ScaleType::chromatic },
        { "older form, isMajor false", cueJson ("\"isMajor\": false"), true, ScaleType::minor },
        { "older form, isMajor true", cueJson ("\"isMajor\": true"), true, ScaleType::major },
        { "neither: major", cueJson (""), true, ScaleType::major },
        { "isMajor not a bool: major", cueJson ("\"isMajor\": 0"), true, ScaleType::major },
        { "null scale counts as none", cueJson ("\"scale\": null, \"isMajor\": false"), true, ScaleType::minor },
        { "unknown scale text", cueJson ("\"scale\": \"Minor\""), false },
        { "scale as a number", cueJson ("\"scale\": 1"), false },
        { "root as a whole real", cueJson ("", "2.0"), true, ScaleType::major, 2 },
        { "root kept as read", cueJson ("", "14"), true, ScaleType::major, 14 },
        { "root with a fraction", cueJson ("", "2.5"), false },
        { "root as text", cueJson ("", "\"2\""), false },
        { "root past the int range", cueJson ("", "4294967298"), false },
        { "no confidence", "{\"id\": \"" + cueId + "\", \"relativeTimeSeconds\": 1, \"root\": 0}", false },
        { "time as text", "{\"id\": \"" + cueId + "\", \"relativeTimeSeconds\": \"1\", \"root\": 0, \"confidence\": 1}", false },
        { "bad id", "{\"id\": \"nope\", \"relativeTimeSeconds\": 1, \"root\": 0, \"confidence\": 1}", false },
        { "not an object", "[1, 2]", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // ASSERT_EQ returns from the whole test, so the first case whose readability is wrong
        // stops every case after it.
        const auto cue = songCueFromVar (parse (c.json));
        ASSERT_EQ (cue.has_value(), c.readable);
        if (! cue)
            continue;
        EXPECT_EQ (cue->scale, c.scale);
        EXPECT_EQ (cue->root, c.root);
        EXPECT_EQ (cue->relativeTimeSeconds, 12.5);
        EXPECT_EQ (cue->confidence, 0.75);
        EXPECT_EQ (cue->speedMs, 40.0);
        EXPECT_EQ (cue->noteTransitionMs, 120.0);
        EXPECT_EQ (uuidToString (cue->id), cueId);
    }

    // When speedMs and noteTransitionMs are present, they replace the defaults. The value 300.5
    // shows that fractions are kept.
    const auto timed = songCueFromVar (parse (cueJson ("\"speedMs\": 25, \"noteTransitionMs\": 300.5")));
    ASSERT_TRUE (timed.has_value());
    EXPECT_EQ (timed->speedMs, 25.0);
    EXPECT_EQ (timed->noteTransitionMs, 300.5);
}

TEST (SongModel, SongReaderNeedsItsMembersAndPlainFileNames)
{
    // These are the members a song needs besides its id. The cases below either drop one of them
    // or add an optional member to them.
    const juce::String required = "\"displayName\": \"Verse\", \"wavFilename\": \"A.wav\", \"durationSeconds\": 180, \"cues\": []";
    struct Case
    {
        const char* what;
        juce::String members;
        bool readable;
    };
    // File names must be plain names inside the song folder. Parent steps, absolute paths, a
    // leading tilde, backslashes and subfolders all reject the song. An empty wav name is
    // accepted, and a non-string separatedVocalFilename is read as absent rather than rejected.
    const Case cases[] = {
        { "all required", required, true },
        { "no duration", "\"displayName\": \"V\", \"wavFilename\": \"A.wav\", \"cues\": []", false },
        { "cues not an array", "\"displayName\": \"V\", \"wavFilename\": \"A.wav\", \"durationSeconds\": 1, \"cues\": {}", false },
        { "name not a string", "\"displayName\": 3, \"wavFilename\": \"A.wav\", \"durationSeconds\": 1, \"cues\": []", false },
        { "empty file name names no file", "\"displayName\": \"V\", \"wavFilename\": \"\", \"durationSeconds\": 1, \"cues\": []", true },
        { "parent folder", "\"displayName\": \"V\", \"wavFilename\": \"../../.ssh/id_rsa\", \"durationSeconds\": 1, \"cues\": []", false },
        { "dot-dot alone", "\"displayName\": \"V\", \"wavFilename\": \"..\", \"durationSeconds\": 1, \"cues\": []", false },
        { "absolute", "\"displayName\": \"V\", \"wavFilename\": \"/etc/passwd\", \"durationSeconds\": 1, \"cues\": []", false },
        { "home folder", "\"displayName\": \"V\", \"wavFilename\": \"~/song.wav\", \"durationSeconds\": 1, \"cues\": []", false },
        { "backslash", "\"displayName\": \"V\", \"wavFilename\": \"C:\\\\x.wav\", \"durationSeconds\": 1, \"cues\": []", false },
        { "vocal in a folder", required + ", \"separatedVocalFilename\": \"sub/v.wav\"", false },
        { "vocal absolute", required + ", \"separatedVocalFilename\": \"/tmp/v.wav\"", false },
        { "vocal not a string: absent", required + ", \"separatedVocalFilename\": 5", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // songJson puts the fixed song id in front of each case's members.
        EXPECT_EQ (songSlotFromVar (parse (songJson (c.members))).has_value(), c.readable);
    }

    // Optional members: unknown source type, anchor of the wrong type, bad cues skipped.
    const auto song = songSlotFromVar (parse (songJson (
        "\"displayName\": \"Verse 2\", \"wavFilename\": \"B.wav\", \"durationSeconds\": 200.5, \"sourceType\": \"band\", "
        "\"anchorSeconds\": \"3600\", \"separatedVocalFilename\": \"" + songId + "-vocals.wav\", \"cues\": ["
        + cueJson ("\"scale\": \"minor\"") + ", " + cueJson ("\"scale\": \"dorian\"") + ", 7, " + cueJson ("") + "]")));
    // The unknown sourceType "band" falls back to mixedSong, and a string anchor is dropped. Of
    // the four cue entries, the "dorian" cue and the bare 7 are skipped. That leaves the minor cue
    // and the cue with no scale, which reads as major.
    ASSERT_TRUE (song.has_value());
    EXPECT_EQ (song->displayName, juce::String ("Verse 2"));
    EXPECT_EQ (song->sourceType, SongSourceType::mixedSong);
    EXPECT_FALSE (song->anchorSeconds.has_value());
    EXPECT_EQ (song->separatedVocalFilename, std::optional<juce::String> (songId + "-vocals.wav"));
    EXPECT_EQ (song->durationSeconds, 200.5);
    ASSERT_EQ (song->cues.size(), 2u);
    EXPECT_EQ (song->cues[0].scale, ScaleType::minor);
    EXPECT_EQ (song->cues[1].scale, ScaleType::major);

    // A known sourceType and a numeric anchor are both kept.
    const auto vocals = songSlotFromVar (parse (songJson (required + ", \"sourceType\": \"vocalsOnly\", \"anchorSeconds\": 3600")));
    ASSERT_TRUE (vocals.has_value());
    EXPECT_EQ (vocals->sourceType, SongSourceType::vocalsOnly);
    EXPECT_EQ (vocals->anchorSeconds, std::optional<double> (3600.0));
}

TEST (SongModel, WritersKeepKeyOrderAndReplaceNonFiniteNumbers)
{
    // The display name holds non-ASCII text and quotes, so the round trip below also covers
    // escaping.
    SongSlot song;
    song.displayName = juce::String::fromUTF8 ("Z\xc3\xbcrich \"live\"");
    song.wavFilename = "X.wav";
    song.sourceType = SongSourceType::musicOnly;
    song.durationSeconds = std::numeric_limits<double>::infinity();

    // Every numeric cue field gets a non-finite value. Negative infinity is included, so the
    // fallback cannot depend on the sign.
    SongCue cue;
    cue.relativeTimeSeconds = std::numeric_limits<double>::quiet_NaN();
    cue.root = -3;
    cue.scale = ScaleType::chromatic;
    cue.confidence = std::numeric_limits<double>::infinity();
    cue.speedMs = std::numeric_limits<double>::quiet_NaN();
    cue.noteTransitionMs = -std::numeric_limits<double>::infinity();
    song.cues.push_back (cue);

    auto v = songSlotToVar (song);
    // The optional separatedVocalFilename and anchorSeconds keys are left out while unset, and
    // durationSeconds comes after cues.
    EXPECT_EQ (keysOf (v), juce::StringArray ({ "id", "displayName", "wavFilename", "sourceType", "cues", "durationSeconds" }));
    EXPECT_EQ ((double) v["durationSeconds"], 0.0);

    const auto& c = v["cues"][0];
    EXPECT_EQ (keysOf (c), juce::StringArray ({ "id", "relativeTimeSeconds", "root", "scale", "confidence", "speedMs",
                                                "noteTransitionMs" }));
    // Time and confidence fall back to 0. The two timing fields fall back to 40 and 120, the same
    // defaults the reader uses when they are absent.
    EXPECT_EQ ((double) c["relativeTimeSeconds"], 0.0);
    EXPECT_EQ ((double) c["confidence"], 0.0);
    EXPECT_EQ ((double) c["speedMs"], 40.0);
    EXPECT_EQ ((double) c["noteTransitionMs"], 120.0);
    EXPECT_EQ (c["scale"].toString(), juce::String ("chromatic"));

    // Once set, the two optional keys appear between sourceType and cues. The NaN anchor is
    // written as 0, like the other non-finite numbers.
    song.separatedVocalFilename = "V.wav";
    song.anchorSeconds = std::numeric_limits<double>::quiet_NaN();
    v = songSlotToVar (song);
    EXPECT_EQ (keysOf (v), juce::StringArray ({ "id", "displayName", "wavFilename", "sourceType", "separatedVocalFilename",
                                                "anchorSeconds", "cues", "durationSeconds" }));
    EXPECT_EQ ((double) v["anchorSeconds"], 0.0);

    // The text reads back as the same song (ids in upper case, root as written).
    const auto text = jsonText (v, true);
    // The check ignores case, so any spelling of a non-finite number in the text would fail it.
    EXPECT_FALSE (text.containsIgnoreCase ("nan") || text.containsIgnoreCase ("inf")) << text;
    EXPECT_TRUE (text.contains (uuidToString (song.id))) << text;
    const auto back = songSlotFromVar (parse (text));
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->displayName, song.displayName);
    EXPECT_EQ (back->cues.at (0).root, -3);
    // Writing the song read back gives identical text. This means reading and writing are exact
    // inverses for this song, a negative root included.
    EXPECT_EQ (jsonText (songSlotToVar (*back), true), text);
}

// Why a song's analysis gave no cues is kept with the song: written last, only when there is
// one; read back only when whole, without ever costing the song itself.
TEST (SongModel, AnAnalysisProblemIsKeptWithTheSong)
{
    // The first field is noUsableSignal. true is written as the kind "noUsableSignal", and false
    // as "unreadable".
    SongSlot song;
    song.wavFilename = "X.wav";
    song.analysisProblem = SongAnalysisProblem { true, "the audio is silent throughout" };
    auto v = songSlotToVar (song);
    // analysisProblem is the last key, after durationSeconds, and holds just kind then reason.
    EXPECT_EQ (keysOf (v), juce::StringArray ({ "id", "displayName", "wavFilename", "sourceType", "cues", "durationSeconds",
                                                "analysisProblem" }));
    EXPECT_EQ (keysOf (v["analysisProblem"]), juce::StringArray ({ "kind", "reason" }));
    EXPECT_EQ (v["analysisProblem"]["kind"].toString(), "noUsableSignal");

    // The reason carries a multi-byte character and quotes. It must come back byte for byte, and
    // rewriting it must give the same text.
    song.analysisProblem = SongAnalysisProblem { false, juce::String::fromUTF8 ("the file is damaged: \xe2\x80\xa6 \"x\"") };
    const auto text = jsonText (songSlotToVar (song), true);
    EXPECT_TRUE (text.contains ("\"kind\": \"unreadable\"")) << text;
    const auto back = songSlotFromVar (parse (text));
    ASSERT_TRUE (back.has_value());
    ASSERT_TRUE (back->analysisProblem.has_value());
    EXPECT_FALSE (back->analysisProblem->noUsableSignal);
    EXPECT_EQ (back->analysisProblem->reason, song.analysisProblem->reason);
    EXPECT_EQ (jsonText (songSlotToVar (*back), true), text);

    // Without a reason there is nothing to keep (and nothing the reader would take).
    song.analysisProblem = SongAnalysisProblem { false, {} };
    // An empty reason writes no analysisProblem key at all.
    EXPECT_FALSE (keysOf (songSlotToVar (song)).contains ("analysisProblem"));

    // A duration of 0 is accepted, so every case here isolates the analysisProblem member.
    const juce::String required = "\"displayName\": \"V\", \"wavFilename\": \"A.wav\", \"durationSeconds\": 0, \"cues\": []";
    // An unknown or missing kind reads as unreadable (false). A missing, empty or non-string
    // reason, or a value that is not an object, yields no problem. In every case the song is still
    // read.
    const struct
    {
        const char* what;
        juce::String member;
        std::optional<bool> noUsableSignal; // empty: no problem read
    } cases[] = {
        { "none (an older file)", "", std::nullopt },
        { "no usable signal", ", \"analysisProblem\": {\"kind\": \"noUsableSignal\", \"reason\": \"r\"}", true },
        { "unreadable", ", \"analysisProblem\": {\"kind\": \"unreadable\", \"reason\": \"r\"}", false },
        { "a kind of a later version", ", \"analysisProblem\": {\"kind\": \"tooLoud\", \"reason\": \"r\"}", false },
        { "no kind", ", \"analysisProblem\": {\"reason\": \"r\"}", false },
        { "no reason", ", \"analysisProblem\": {\"kind\": \"unreadable\"}", std::nullopt },
        { "an empty reason", ", \"analysisProblem\": {\"kind\": \"unreadable\", \"reason\": \"\"}", std::nullopt },
        { "a reason that is no text", ", \"analysisProblem\": {\"kind\": \"unreadable\", \"reason\": 3}", std::nullopt },
        { "a text", ", \"analysisProblem\": \"silent\"", std::nullopt },
        { "null", ", \"analysisProblem\": null", std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto read = songSlotFromVar (parse (songJson (required + c.member)));
        ASSERT_TRUE (read.has_value()) << "the song itself is always read";
        ASSERT_EQ (read->analysisProblem.has_value(), c.noUsableSignal.has_value());
        if (c.noUsableSignal.has_value())
        {
            EXPECT_EQ (read->analysisProblem->noUsableSignal, *c.noUsableSignal);
            EXPECT_EQ (read->analysisProblem->reason, "r");
        }
    }
}

TEST (SongModel, CuesSortStablyByTime)
{
    SongSlot song;
    // Two cues share the time 10.0, to show that equal times keep the order they were added in.
    const double times[] = { 10.0, 5.0, 10.0, 0.0 };
    for (double t : times)
    {
        SongCue cue;
        cue.relativeTimeSeconds = t;
        song.cues.push_back (cue);
    }
    // The two cues at 10 are told apart by their ids, which are taken before sorting.
    const auto firstTen = song.cues[0].id, secondTen = song.cues[2].id;
    // After the sort, times ascend, and the first cue added at 10 stays ahead of the second one.
    song.sortCues();
    ASSERT_EQ (song.cues.size(), 4u);
    EXPECT_EQ (song.cues[0].relativeTimeSeconds, 0.0);
    EXPECT_EQ (song.cues[1].relativeTimeSeconds, 5.0);
    EXPECT_EQ (song.cues[2].id, firstTen);
    EXPECT_EQ (song.cues[3].id, secondTen);
}

TEST (SongModel, TargetObjects)
{
    // The strip id is given in lower case inside braces. The reader accepts that form, and
    // uuidToString gives back the plain upper-case text.
    const juce::String ids = "\"id\": \"" + cueId + "\", \"stripID\": \"{" + songId.toLowerCase() + "}\"";
    struct Case
    {
        const char* what;
        juce::String members;
        bool readable;
        // The slot defaults to 0, so rejected cases need not name one.
        int slot = 0;
    };
    // pluginSlot must be a whole number within int range, but it is not range-checked (7 is kept).
    // isEnabled must be a real bool, since 1 rejects the target, and the strip id is required.
    const Case cases[] = {
        { "complete", ids + ", \"pluginSlot\": 3, \"isEnabled\": true", true, 3 },
        { "slot as whole real, kept out of range", ids + ", \"pluginSlot\": 7.0, \"isEnabled\": false", true, 7 },
        { "isEnabled as 1", ids + ", \"pluginSlot\": 0, \"isEnabled\": 1", false },
        { "slot with a fraction", ids + ", \"pluginSlot\": 1.5, \"isEnabled\": true", false },
        { "slot past the int range", ids + ", \"pluginSlot\": 4294967298, \"isEnabled\": true", false },
        { "no strip", "\"id\": \"" + cueId + "\", \"pluginSlot\": 0, \"isEnabled\": true", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto target = autotuneTargetFromVar (parse ("{" + c.members + "}"));
        ASSERT_EQ (target.has_value(), c.readable);
        if (target)
        {
            EXPECT_EQ (target->pluginSlot, c.slot);
            EXPECT_EQ (uuidToString (target->stripID), songId);
        }
    }

    // Parameter identifiers are optional strings. The number 4 is dropped as absent, an empty
    // string counts as present, and an identifier that is not given stays absent.
    const auto target = autotuneTargetFromVar (parse ("{" + ids + ", \"pluginSlot\": 1, \"isEnabled\": true, "
                                                      "\"scaleParameterIdentifier\": \"12\", \"speedParameterIdentifier\": 4, "
                                                      "\"correctionEnabledParameterIdentifier\": \"\"}"));
    ASSERT_TRUE (target.has_value());
    EXPECT_FALSE (target->rootParameterIdentifier.has_value());
    EXPECT_EQ (target->scaleParameterIdentifier, std::optional<juce::String> ("12"));
    EXPECT_FALSE (target->speedParameterIdentifier.has_value());
    EXPECT_EQ (target->correctionEnabledParameterIdentifier, std::optional<juce::String> (""));

    const auto v = autotuneTargetToVar (*target);
    // The writer leaves out absent identifiers and keeps the fixed order of id, strip, slot,
    // enabled, then identifiers.
    EXPECT_EQ (keysOf (v), juce::StringArray ({ "id", "stripID", "pluginSlot", "isEnabled", "scaleParameterIdentifier",
                                                "correctionEnabledParameterIdentifier" }));
    EXPECT_EQ (v["stripID"].toString(), songId);
    // The slot is written as an int, not a double, so the text holds no decimal point.
    EXPECT_TRUE (v["pluginSlot"].isInt());
}
} // namespace talvor
