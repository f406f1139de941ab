#pragma once

#include <juce_core/juce_core.h>

#include "session/JsonText.h"
#include "session/SessionModel.h"

#include <optional>
#include <string>
#include <vector>

namespace talvor
{
/** The session file's JSON form. Reading is lenient: only a root that is not an object and
    a missing required key are errors; any other missing, null or mistyped value takes its
    default silently. All of it runs on the message thread (the converters themselves keep no
    state and may run on any thread). */

/** The root not an object. */
extern const char* const notASessionError;

/** The 36 session keys in file order, built once. */
const juce::StringArray& knownSessionKeys();

/** A new object holding the session: participant keys first, the 36 session keys, then
    "schemaVersion": 1. */
juce::var sessionToVar (const SessionState& session);

/** The session's JSON text as UTF-8 bytes: the same text as jsonUtf8 (sessionToVar (session),
    multiLine), written without building the object tree first (saving and the autosave use
    it; a session with plugin states in every snapshot makes hundreds of MB of text). */
std::string sessionJsonUtf8 (const SessionState& session, bool multiLine);

/** Writes the same text into w (which may hand it on to a file as it goes). */
void writeSessionJson (const SessionState& session, JsonWriter& w);

/** Reads a session from the root value. Returns an empty text on success (the target is then
    replaced entirely, its participantData holding the root itself), else one of the two
    reader errors, and the target is left as it was. */
juce::String sessionFromVar (const juce::var& root, SessionState& session);

/** Reads a session from the bytes of a session file, as readSessionFile does once it has
    loaded them: decoded as UTF-8 (a byte-order mark is skipped) or as UTF-16 with its mark,
    parsed with parseJsonText and read with sessionFromVar. Returns an empty text on success,
    else the parser's or the reader's message (readSessionFile puts its prefix before it); the
    target is changed only on success. */
juce::String sessionFromBytes (const void* data, size_t size, SessionState& session);

// Record converters.
juce::var sessionChannelToVar (const SessionChannel& channel);
SessionChannel sessionChannelFromVar (const juce::var& value, int index);
juce::var pluginSlotToVar (const PluginSlotState& slot);
PluginSlotState pluginSlotFromVar (const juce::var& value);
juce::var snapshotToVar (const Snapshot& snapshot);
std::optional<Snapshot> snapshotFromVar (const juce::var& value);
juce::var outputRoutingToVar (const OutputRouting& routing);
OutputRouting outputRoutingFromVar (const juce::var& value);
juce::var masterOutputRoutingToVar (const MasterOutputRouting& routing);
MasterOutputRouting masterOutputRoutingFromVar (const juce::var& value);
juce::var midiTriggerToVar (const MidiTrigger& trigger);
std::optional<MidiTrigger> midiTriggerFromVar (const juce::var& value);

// List converters for the per-channel lists (an empty entry is written as null).
juce::var midiTriggerListToVar (const std::vector<std::optional<MidiTrigger>>& list);
std::vector<std::optional<MidiTrigger>> midiTriggerListFromVar (const juce::var& value);
juce::var stringListToVar (const std::vector<std::optional<juce::String>>& list);
std::vector<std::optional<juce::String>> stringListFromVar (const juce::var& value);
juce::var intListToVar (const std::vector<std::optional<int32_t>>& list);
std::vector<std::optional<int32_t>> intListFromVar (const juce::var& value);

// Value rules shared by every reader of session-type JSON.
/** The object has the key and its value is neither null nor undefined. */
bool hasUsableProperty (const juce::var& object, const juce::Identifier& key);
/** A JSON string. */
std::optional<juce::String> optionalStringProperty (const juce::var& object, const juce::Identifier& key);
/** A JSON boolean as it is, or a JSON integer (true when not zero). */
std::optional<bool> optionalBoolProperty (const juce::var& object, const juce::Identifier& key);
/** A JSON integer (a 64-bit one keeps its low 32 bits), or a finite real without a fraction
    that fits in 32 bits. */
std::optional<int32_t> optionalIntProperty (const juce::var& object, const juce::Identifier& key);
/** A finite JSON integer or real number. */
std::optional<double> optionalDoubleProperty (const juce::var& object, const juce::Identifier& key);

// Enumeration texts (exact, case-sensitive; an unknown text gives value 0).
juce::String channelModeName (ChannelMode mode);
juce::String automixModeName (AutomixMode mode);
juce::String leadModeName (LeadMode mode);
juce::String pluginEditorWindowModeName (PluginEditorWindowMode mode);
} // namespace talvor
