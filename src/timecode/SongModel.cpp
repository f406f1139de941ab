/*
 * Converts songs, their key-change cues and tuning-plugin targets to and from juce::var objects
 * for the session's JSON. It also holds the small helpers these records need: enum-to-text
 * mappings, a cue order, a time-span test and a file-name check. Writers build one DynamicObject
 * per record and nest cue objects in the song's "cues" array. Readers demand the required keys,
 * fill optional ones with defaults and return an empty optional instead of throwing. The value
 * readers from VarConversion decide what counts as a number, string or bool, so a required key of
 * the wrong type rejects the whole record.
 */
#include "timecode/SongModel.h"

#include "platform/UuidText.h"
#include "timecode/VarConversion.h"

#include <algorithm>

namespace talvor
{
bool cueTimeLess (const SongCue& a, const SongCue& b) noexcept
{
    return a.relativeTimeSeconds < b.relativeTimeSeconds;
}

void SongSlot::sortCues()
{
    // A stable sort is needed because cueTimeLess has no tie-breaker, so cues with equal times
    // would otherwise be free to swap.
    std::stable_sort (cues.begin(), cues.end(), cueTimeLess);
}

bool SongSlot::spans (double t) const noexcept
{
    // The range is half-open: with anchor 10 and duration 5, t = 10 and t = 14.9 are inside and t
    // = 15 is not, so a song ending where the next begins does not overlap it. A zero or negative
    // duration means it never spans.
    return anchorSeconds.has_value() && durationSeconds > 0.0 && *anchorSeconds <= t && t < *anchorSeconds + durationSeconds;
}

std::optional<juce::String>& AutotuneTarget::identifier (TargetParameter kind) noexcept
{
    // A kind outside the enumeration falls out of the switch and, like correctionEnabled, selects
    // the correction-enabled identifier.
    switch (kind)
    {
        case TargetParameter::root: return rootParameterIdentifier;
        case TargetParameter::scale: return scaleParameterIdentifier;
        case TargetParameter::speed: return speedParameterIdentifier;
        case TargetParameter::noteTransition: return noteTransitionParameterIdentifier;
        case TargetParameter::correctionEnabled: break;
    }
    return correctionEnabledParameterIdentifier;
}

const std::optional<juce::String>& AutotuneTarget::identifier (TargetParameter kind) const noexcept
{
    // Shares the one switch with the non-const overload; the reference it gets names one of this
    // object's members and is handed out as const.
    return const_cast<AutotuneTarget*> (this)->identifier (kind);
}

bool AutotuneTarget::hasAnyIdentifier() const noexcept
{
    // Relies on TargetParameter values running 0..numTargetParameters-1, so each of the five
    // identifiers is checked.
    for (int k = 0; k < numTargetParameters; ++k)
        if (identifier ((TargetParameter) k).has_value())
            return true;
    return false;
}

//==============================================================================
juce::String songSourceTypeName (SongSourceType type)
{
    switch (type)
    {
        case SongSourceType::vocalsOnly: return "vocalsOnly";
        case SongSourceType::musicOnly: return "musicOnly";
        case SongSourceType::mixedSong: break;
    }
    return "mixedSong";
}

std::optional<SongSourceType> songSourceTypeFromString (const juce::String& text)
{
    // Matching is exact and case-sensitive; any other text, such as "MixedSong", gives an empty
    // optional for the caller to handle.
    if (text == "mixedSong") return SongSourceType::mixedSong;
    if (text == "vocalsOnly") return SongSourceType::vocalsOnly;
    if (text == "musicOnly") return SongSourceType::musicOnly;
    return std::nullopt;
}

juce::String scaleTypeName (ScaleType scale)
{
    switch (scale)
    {
        case ScaleType::minor: return "minor";
        case ScaleType::chromatic: return "chromatic";
        case ScaleType::major: break;
    }
    return "major";
}

std::optional<ScaleType> scaleTypeFromString (const juce::String& text)
{
    if (text == "major") return ScaleType::major;
    if (text == "minor") return ScaleType::minor;
    if (text == "chromatic") return ScaleType::chromatic;
    return std::nullopt;
}

juce::String timecodeSourceName (TimecodeSource source)
{
    // Any value other than midiMTC names "audioLTC", including values outside the enumeration.
    return source == TimecodeSource::midiMTC ? "midiMTC" : "audioLTC";
}

bool isBareMediaFileName (const juce::String& name)
{
    // An empty name is accepted because it refers to no file at all.
    if (name.isEmpty())
        return true;
    // "song.wav" passes, while "../song.wav", "a\b.wav", "~x.wav" and any name JUCE treats as
    // absolute fail.
    return ! name.containsAnyOf ("/\\") && name != "." && name != ".." && ! name.startsWithChar ('~')
        && ! juce::File::isAbsolutePath (name);
}

//==============================================================================
namespace
{
const juce::var& property (const juce::var& object, const char* key)
{
    // Callers check that the var holds a DynamicObject before using these helpers; a missing key
    // yields a void var, which the value readers turn into an empty optional.
    return object.getDynamicObject()->getProperty (juce::Identifier (key));
}

bool hasProperty (const juce::var& object, const char* key)
{
    return object.getDynamicObject()->hasProperty (juce::Identifier (key));
}
} // namespace

juce::var songCueToVar (const SongCue& cue)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", uuidToString (cue.id));
    // Non-finite numbers are written as fixed values so the JSON stays valid; speed and note
    // transition fall back to 40 and 120, the same defaults the reader uses for missing keys. root
    // is written as is, with no reduction to 0..11.
    o->setProperty ("relativeTimeSeconds", finiteOr (cue.relativeTimeSeconds, 0.0));
    o->setProperty ("root", cue.root);
    o->setProperty ("scale", scaleTypeName (cue.scale));
    o->setProperty ("confidence", finiteOr (cue.confidence, 0.0));
    o->setProperty ("speedMs", finiteOr (cue.speedMs, 40.0));
    o->setProperty ("noteTransitionMs", finiteOr (cue.noteTransitionMs, 120.0));
    return juce::var (o);
}

std::optional<SongCue> songCueFromVar (const juce::var& v)
{
    if (v.getDynamicObject() == nullptr)
        return std::nullopt;

    const auto id = uuidFromVar (property (v, "id"));
    const auto time = optionalDoubleFromVar (property (v, "relativeTimeSeconds"));
    const auto root = optionalIntFromVar (property (v, "root"));
    const auto confidence = optionalDoubleFromVar (property (v, "confidence"));
    // id, time, root and confidence are required; a missing one or one of the wrong type, such as
    // a root stored as the string "3", rejects the whole cue.
    if (! id || ! time || ! root || ! confidence)
        return std::nullopt;

    SongCue cue;
    cue.id = *id;
    cue.relativeTimeSeconds = *time;
    cue.root = *root;
    cue.confidence = *confidence;

    const auto& scale = property (v, "scale");
    // A "scale" of "Minor" fails the case-sensitive match and, being present and not void, rejects
    // the cue in the next branch instead of falling back to isMajor.
    if (const auto text = optionalStringFromVar (scale); text && scaleTypeFromString (*text))
    {
        cue.scale = *scaleTypeFromString (*text);
    }
    else if (hasProperty (v, "scale") && ! scale.isVoid())
    {
        return std::nullopt; // a scale that is there but not one of the three
    }
    else
    {
        // The older form: "isMajor" false is minor; anything else major.
        const auto isMajor = optionalBoolFromVar (property (v, "isMajor"));
        cue.scale = isMajor.has_value() && ! *isMajor ? ScaleType::minor : ScaleType::major;
    }

    // Missing or non-numeric speed and transition values take the defaults, so cues stored without
    // these keys still load.
    cue.speedMs = optionalDoubleFromVar (property (v, "speedMs")).value_or (40.0);
    cue.noteTransitionMs = optionalDoubleFromVar (property (v, "noteTransitionMs")).value_or (120.0);
    return cue;
}

juce::var songSlotToVar (const SongSlot& song)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", uuidToString (song.id));
    o->setProperty ("displayName", song.displayName);
    o->setProperty ("wavFilename", song.wavFilename);
    o->setProperty ("sourceType", songSourceTypeName (song.sourceType));
    // Optional fields are left out when unset, and the reader maps an absent key back to an empty
    // optional.
    if (song.separatedVocalFilename.has_value())
        o->setProperty ("separatedVocalFilename", *song.separatedVocalFilename);
    if (song.anchorSeconds.has_value())
        o->setProperty ("anchorSeconds", finiteOr (*song.anchorSeconds, 0.0));

    juce::Array<juce::var> cues;
    cues.ensureStorageAllocated ((int) song.cues.size());
    for (const auto& cue : song.cues)
        cues.add (songCueToVar (cue));
    // Cues are written in their vector order; nothing here sorts them.
    o->setProperty ("cues", cues);

    o->setProperty ("durationSeconds", finiteOr (song.durationSeconds, 0.0));

    // A problem with an empty reason is dropped on write, matching the reader, which keeps only a
    // non-empty reason.
    if (song.analysisProblem.has_value() && song.analysisProblem->reason.isNotEmpty()) // (as the reader keeps it)
    {
        auto* problem = new juce::DynamicObject();
        problem->setProperty ("kind", song.analysisProblem->noUsableSignal ? "noUsableSignal" : "unreadable");
        problem->setProperty ("reason", song.analysisProblem->reason);
        o->setProperty ("analysisProblem", juce::var (problem));
    }
    return juce::var (o);
}

std::optional<SongSlot> songSlotFromVar (const juce::var& v)
{
    if (v.getDynamicObject() == nullptr)
        return std::nullopt;

    const auto id = uuidFromVar (property (v, "id"));
    const auto name = optionalStringFromVar (property (v, "displayName"));
    const auto wav = optionalStringFromVar (property (v, "wavFilename"));
    const auto duration = optionalDoubleFromVar (property (v, "durationSeconds"));
    const auto* cues = property (v, "cues").getArray();
    // All four scalars and an array under "cues" are required; an empty array is accepted and
    // gives a song with no cues.
    if (! id || ! name || ! wav || ! duration || cues == nullptr)
        return std::nullopt;

    // The file names decide which files are read and deleted later: a name that could
    // point outside the song folder makes the whole song unreadable.
    const auto vocal = optionalStringFromVar (property (v, "separatedVocalFilename"));
    // The names are checked before anything is built, so one bad name rejects the whole song
    // rather than just clearing that name.
    if (! isBareMediaFileName (*wav) || (vocal.has_value() && ! isBareMediaFileName (*vocal)))
        return std::nullopt;

    SongSlot song;
    song.id = *id;
    song.displayName = *name;
    song.wavFilename = *wav;
    if (const auto type = optionalStringFromVar (property (v, "sourceType")))
        song.sourceType = songSourceTypeFromString (*type).value_or (SongSourceType::mixedSong);
    song.separatedVocalFilename = vocal;
    // A missing or non-numeric anchor leaves the song unanchored, so spans() is false for it.
    song.anchorSeconds = optionalDoubleFromVar (property (v, "anchorSeconds"));
    song.durationSeconds = *duration;

    // Written by later versions only: anything that is not a whole problem is left out.
    if (const auto& problem = property (v, "analysisProblem"); problem.getDynamicObject() != nullptr)
    {
        const auto reason = optionalStringFromVar (property (problem, "reason"));
        // A missing or non-string kind is an empty optional and compares unequal to the text, so
        // the problem reads as unreadable.
        if (reason.has_value() && reason->isNotEmpty())
            song.analysisProblem = SongAnalysisProblem { optionalStringFromVar (property (problem, "kind")) == juce::String ("noUsableSignal"),
                                                         *reason };
    }

    // The reserve uses the array size even though unreadable cues are skipped next, so the vector
    // may end up shorter than reserved.
    song.cues.reserve ((size_t) cues->size());
    for (const auto& element : *cues)
        if (auto cue = songCueFromVar (element))
            song.cues.push_back (std::move (*cue));
    return song;
}

juce::var autotuneTargetToVar (const AutotuneTarget& target)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", uuidToString (target.id));
    o->setProperty ("stripID", uuidToString (target.stripID));
    o->setProperty ("pluginSlot", target.pluginSlot);
    o->setProperty ("isEnabled", target.isEnabled);

    // The keys are in TargetParameter order so that keys[k] labels identifier(k); reordering one
    // without the other would store identifiers under the wrong names.
    static const char* const keys[] = { "rootParameterIdentifier", "scaleParameterIdentifier", "speedParameterIdentifier",
                                        "noteTransitionParameterIdentifier", "correctionEnabledParameterIdentifier" };
    for (int k = 0; k < numTargetParameters; ++k)
        if (const auto& identifier = target.identifier ((TargetParameter) k))
            o->setProperty (keys[k], *identifier);
    return juce::var (o);
}

std::optional<AutotuneTarget> autotuneTargetFromVar (const juce::var& v)
{
    if (v.getDynamicObject() == nullptr)
        return std::nullopt;

    const auto id = uuidFromVar (property (v, "id"));
    const auto strip = uuidFromVar (property (v, "stripID"));
    const auto slot = optionalIntFromVar (property (v, "pluginSlot"));
    const auto enabled = optionalBoolFromVar (property (v, "isEnabled"));
    // pluginSlot must pass optionalIntFromVar, so 2.0 is accepted while 2.5 or "2" rejects the
    // target; its range is not checked here.
    if (! id || ! strip || ! slot || ! enabled)
        return std::nullopt;

    AutotuneTarget target;
    target.id = *id;
    target.stripID = *strip;
    target.pluginSlot = *slot;
    target.isEnabled = *enabled;
    // Each identifier is optional on its own: a missing key or a non-string value leaves that
    // identifier unset without rejecting the target.
    target.rootParameterIdentifier = optionalStringFromVar (property (v, "rootParameterIdentifier"));
    target.scaleParameterIdentifier = optionalStringFromVar (property (v, "scaleParameterIdentifier"));
    target.speedParameterIdentifier = optionalStringFromVar (property (v, "speedParameterIdentifier"));
    target.noteTransitionParameterIdentifier = optionalStringFromVar (property (v, "noteTransitionParameterIdentifier"));
    target.correctionEnabledParameterIdentifier = optionalStringFromVar (property (v, "correctionEnabledParameterIdentifier"));
    return target;
}

} // namespace talvor
