#pragma once

// The songs of a show with their key-change cues, the tuning plugins that receive the keys,
// and the JSON form in which a session stores them. Value types, edited on the message thread.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace talvor
{
/** Where show timecode comes from. */
enum class TimecodeSource : int32_t
{
    audioLTC = 0, // LTC on an audio input channel
    midiMTC = 1   // MIDI Time Code
};

/** What a song's reference file holds. */
enum class SongSourceType : int32_t
{
    mixedSong = 0,
    vocalsOnly = 1,
    musicOnly = 2
};

enum class ScaleType : int32_t
{
    major = 0,
    minor = 1,
    chromatic = 2
};

/** Selects one of a target's five parameter identifiers. Not stored. */
enum class TargetParameter : int32_t
{
    root = 0,
    scale = 1,
    speed = 2,
    noteTransition = 3,
    correctionEnabled = 4
};
constexpr int numTargetParameters = 5;

/** A key change inside a song. */
struct SongCue
{
    juce::Uuid id;
    double relativeTimeSeconds = 0.0; // from the song's start
    int root = 0;                     // pitch class, 0 = C (kept as read, not reduced)
    ScaleType scale = ScaleType::major;
    double confidence = 1.0;          // analysis score; 1.0 once a user has set the cue
    double speedMs = 40.0;
    double noteTransitionMs = 120.0;
};

/** True when a starts before b: the order of a song's cues. */
bool cueTimeLess (const SongCue& a, const SongCue& b) noexcept;

/** Why a song's analysis gave no cues. */
struct SongAnalysisProblem
{
    bool noUsableSignal = false; // the audio was read, but holds nothing to analyse
    juce::String reason;         // a clause, such as "the audio is silent throughout"
};

/** One song of the show. */
struct SongSlot
{
    juce::Uuid id;
    juce::String displayName;
    juce::String wavFilename;                        // inside the project's song folder
    SongSourceType sourceType = SongSourceType::mixedSong;
    std::optional<juce::String> separatedVocalFilename; // inside the same folder
    std::optional<double> anchorSeconds;             // timecode position of the song's start
    std::vector<SongCue> cues;                       // sorted by time
    double durationSeconds = 0.0;                    // 0 until analysed: takes no part in selection
    std::optional<SongAnalysisProblem> analysisProblem; // why its last analysis gave no cues

    /** Stable sort of the cues by time (equal times keep their order). */
    void sortCues();

    /** Whether the song takes part in selection at position t (seconds): it has an anchor,
        a duration above 0 and anchor <= t < anchor + duration. */
    bool spans (double t) const noexcept;
};

/** A tuning plugin in an insert slot that receives cues. */
struct AutotuneTarget
{
    juce::Uuid id;
    juce::Uuid stripID;   // the engine channel whose slot holds the plugin
    int pluginSlot = 0;   // 0..4 when made here; a session may hold anything, so check before use
    bool isEnabled = true;
    std::optional<juce::String> rootParameterIdentifier;
    std::optional<juce::String> scaleParameterIdentifier;
    std::optional<juce::String> speedParameterIdentifier;
    std::optional<juce::String> noteTransitionParameterIdentifier;
    std::optional<juce::String> correctionEnabledParameterIdentifier;

    /** The identifier of one kind (in TargetParameter order). */
    std::optional<juce::String>& identifier (TargetParameter kind) noexcept;
    const std::optional<juce::String>& identifier (TargetParameter kind) const noexcept;
    bool hasAnyIdentifier() const noexcept;
};

/** A loaded plugin that can become a target. */
struct TargetCandidate
{
    juce::String key;   // the channel id as dashed upper-case text, "-", the slot 0..4
    juce::String label; // the channel's name, " -- ", the plugin's name
    int channel = 0;
    int slot = 0;
};

//==============================================================================
// JSON texts

juce::String songSourceTypeName (SongSourceType type);           // "mixedSong" for other values
std::optional<SongSourceType> songSourceTypeFromString (const juce::String& text);
juce::String scaleTypeName (ScaleType scale);                    // "major" for other values
std::optional<ScaleType> scaleTypeFromString (const juce::String& text);
juce::String timecodeSourceName (TimecodeSource source);         // "audioLTC" for other values

/** Whether a file name read from a session may be used inside the song folder: a plain name
    with no folder part (no "/" or "\"), not "." or "..", and not something the framework
    reads as a path of its own (a leading "~"). Empty is allowed: it names no file. */
bool isBareMediaFileName (const juce::String& name);

//==============================================================================
// JSON records. Readers never throw: an unreadable record is an empty optional. Writers
// put non-finite numbers in as fixed fallbacks, so the text is always valid JSON.

juce::var songCueToVar (const SongCue& cue);
std::optional<SongCue> songCueFromVar (const juce::var& v);

/** Keys: id, displayName, wavFilename, sourceType, [separatedVocalFilename], [anchorSeconds],
    cues, durationSeconds, [analysisProblem: an object with kind ("noUsableSignal" or
    "unreadable") and reason, when the song has one with a reason]. */
juce::var songSlotToVar (const SongSlot& song);
/** Needs id, displayName, wavFilename, durationSeconds and a cues array; the file names must
    be bare names (isBareMediaFileName). Unreadable cues are skipped; cues stay in file order.
    An analysis problem is kept only when it is an object with a reason that is a non-empty
    text; a kind other than "noUsableSignal" reads as unreadable. */
std::optional<SongSlot> songSlotFromVar (const juce::var& v);

/** Keys: id, stripID, pluginSlot, isEnabled, then the identifiers that are set. */
juce::var autotuneTargetToVar (const AutotuneTarget& target);
/** Needs id and stripID (ids), pluginSlot (an integer) and isEnabled (a bool); pluginSlot is
    not range-checked. An identifier that is not a string stays unset. */
std::optional<AutotuneTarget> autotuneTargetFromVar (const juce::var& v);

} // namespace talvor
