#pragma once

// The output side of the timecode follower: which cues are due at a timecode position, and
// how a cue's key, scale, speed and note transition reach the parameters of a tuning plugin.
// Plugins are reached only through the framework's parameter interface. Message thread only
// (a hosted plugin's text conversions take the message manager's lock).

#include <juce_audio_processors/juce_audio_processors.h>

#include "timecode/SongModel.h"

#include <map>
#include <optional>
#include <vector>

namespace talvor
{
/** One parameter of a plugin as a target lists it. */
struct TargetParameterInfo
{
    juce::String identifier;
    juce::String name; // up to 1024 characters
};

/** One step of a discrete parameter: its normalised value and the text the plugin shows. */
struct ParameterValueText
{
    float value = 0.0f;
    juce::String text;
};

//==============================================================================
// Selecting cues

/** The cues due at position t (seconds), in song order: for every song that spans t, the
    latest cue that has started, unless lastPushedCue already holds it for that song. The cues
    returned are recorded in lastPushedCue. Overlapping songs each give their cue. */
std::vector<SongCue> selectDueCues (const std::vector<SongSlot>& songs, double t,
                                    std::map<juce::Uuid, juce::Uuid>& lastPushedCue);

//==============================================================================
// Parameters of a plugin

/** The parameter's ID when the plugin gives one, else its index in the plugin's list. */
juce::String parameterIdentifier (const juce::AudioProcessorParameter& parameter);

/** The first parameter whose identifier is exactly the text; null for a null plugin. */
juce::AudioProcessorParameter* findParameterByIdentifier (juce::AudioProcessor* plugin, const juce::String& identifier);

/** Identifier and name of every parameter, in the plugin's order. */
std::vector<TargetParameterInfo> listTargetParameters (juce::AudioProcessor& plugin);

/** The steps of a discrete parameter with 2 to 4096 steps (value i / (n - 1) and its text);
    empty for any other parameter. */
std::vector<ParameterValueText> parameterValueTexts (const juce::AudioProcessorParameter& parameter);

/** The first number in a text ("-12.5 ms" gives -12.5, "Speed: 400" gives 400), or empty. */
std::optional<double> parseFirstNumber (const juce::String& text);

//==============================================================================
// Writing values (each sets the normalised value and notifies, as a host does)

/** The step reading "On" / "Off" (any case), else 1.0 / 0.0. */
void setParameterSwitch (juce::AudioProcessorParameter& parameter, bool on);
/** The step named after the pitch class of root (sharp or flat name, any case), else r / 11. */
void setParameterRoot (juce::AudioProcessorParameter& parameter, int root);
/** The step whose text contains "major", "minor" or "chromatic", else the scale's position. */
void setParameterScale (juce::AudioProcessorParameter& parameter, ScaleType scale);
/** x with one decimal, through the plugin's own text-to-value conversion, clamped to 0..1. */
void setParameterNumber (juce::AudioProcessorParameter& parameter, double x);

/** Correction on, then root, scale, speed and note transition: each only when the target
    has its identifier and the plugin has that parameter. */
void pushCueToPlugin (juce::AudioProcessor& plugin, const AutotuneTarget& target, const SongCue& cue);

/** Correction off, when the target names a correction parameter the plugin has. */
void switchCorrectionOff (juce::AudioProcessor& plugin, const AutotuneTarget& target);

//==============================================================================
// Binding a target to a plugin's parameters

/** Among the parameters, the one whose lower-case name contains any of the keywords, when
    exactly one does. */
std::optional<juce::String> uniqueParameterByKeywords (const std::vector<TargetParameterInfo>& parameters,
                                                       const juce::StringArray& keywords);

/** The parameter named exactly knownName (any case) when given and present, else the
    keyword match. */
std::optional<juce::String> findParameterByNameOrKeywords (const std::vector<TargetParameterInfo>& parameters,
                                                           const std::optional<juce::String>& knownName,
                                                           const juce::StringArray& keywords);

/** Finds the five identifiers of a target from its plugin's parameters and its label
    (channel name, " -- ", plugin name): a known tuning plugin named in the label gives
    parameter names, otherwise name keywords decide (never for the correction switch). All
    five identifiers are replaced. An empty parameter list leaves the target as it is. */
void detectTargetParameters (AutotuneTarget& target, const std::vector<TargetParameterInfo>& parameters,
                             const juce::String& label);

/** Note names by pitch class: "C", "C#", ... and "C", "Db", .... */
const juce::StringArray& sharpNoteNames();
const juce::StringArray& flatNoteNames();
} // namespace talvor
