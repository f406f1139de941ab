/*
 * Drives a tuning plugin from song cues. selectDueCues picks, per song that spans the time, the
 * latest started cue not already pushed. detectTargetParameters binds each target kind to a
 * parameter identifier, using a known plugin's exact names or else a single keyword match.
 * pushCueToPlugin finds those parameters again by identifier and sets each one. A discrete
 * parameter gets the step whose text matches; otherwise a normalised value is computed.
 */
#include "timecode/CuePush.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace talvor
{
namespace
{
// Upper bound on the characters asked of a plugin for a parameter name or value text.
constexpr int maxTextLength = 1024;

/** The tuning plugins known by name: the text their label contains and the names of their
    root, scale, speed, note-transition and correction parameters. */
struct KnownTuningPlugin
{
    const char* matchText;
    std::array<const char*, numTargetParameters> parameterNames;
};

// A row matches when the lowercased label contains its matchText, so the text must be lowercase.
// The names are read using the TargetParameter value as an index, so they must follow that
// enumeration's order.
const KnownTuningPlugin knownTuningPlugins[] = {
    { "waves tune", { "Scale Root", "Scale Type", "Speed", "Note Transition", "Correction On/Off" } },
};

/** Name keywords per kind when no known plugin applies; none for the correction switch. */
juce::StringArray keywordsFor (TargetParameter kind)
{
    // Keywords are lowercase because they are compared against lowercased names. The correction
    // switch gets none, so only a known plugin's exact name can bind it.
    switch (kind)
    {
        case TargetParameter::root: return { "key", "root" };
        case TargetParameter::scale: return { "scale", "mode" };
        case TargetParameter::speed: return { "speed" };
        case TargetParameter::noteTransition: return { "transition" };
        case TargetParameter::correctionEnabled: break;
    }
    return {};
}

void writeValue (juce::AudioProcessorParameter& parameter, float value)
{
    // Normalised values outside 0 to 1 are clamped before the host is notified.
    parameter.setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, value));
}

bool isDiscreteWithSteps (const juce::AudioProcessorParameter& parameter)
{
    // At least two steps avoids dividing by zero at n - 1 in parameterValueTexts; the upper bound
    // caps the size of the step list.
    const int steps = parameter.getNumSteps();
    return parameter.isDiscrete() && steps >= 2 && steps <= 4096;
}
} // namespace

//==============================================================================
std::vector<SongCue> selectDueCues (const std::vector<SongSlot>& songs, double t,
                                    std::map<juce::Uuid, juce::Uuid>& lastPushedCue)
{
    // For each song spanning t, cues are walked from last to first and the first whose start is
    // reached is the current one. Example: anchor 100 with cues at 0, 30 and 60 at t = 140 gives
    // the cue at 30. It is reported only when it differs from the one last recorded for that song,
    // so a cue is pushed once while it stays current.
    std::vector<SongCue> due;
    for (const auto& song : songs)
    {
        if (! song.spans (t))
            continue;

        const double anchor = *song.anchorSeconds;
        for (auto it = song.cues.rbegin(); it != song.cues.rend(); ++it)
        {
            if (t < anchor + it->relativeTimeSeconds)
                continue;

            auto found = lastPushedCue.find (song.id);
            if (found == lastPushedCue.end() || found->second != it->id)
            {
                lastPushedCue[song.id] = it->id;
                due.push_back (*it);
            }
            break;
        }
    }
    return due;
}

//==============================================================================
juce::String parameterIdentifier (const juce::AudioProcessorParameter& parameter)
{
    // A hosted parameter's string ID is preferred; otherwise the index as text is used, which only
    // stays valid while parameter order does.
    if (auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter))
    {
        const auto id = hosted->getParameterID();
        if (id.isNotEmpty())
            return id;
    }
    return juce::String (parameter.getParameterIndex());
}

juce::AudioProcessorParameter* findParameterByIdentifier (juce::AudioProcessor* plugin, const juce::String& identifier)
{
    // A null plugin or an unmatched identifier both give null; the first parameter with that
    // identifier wins.
    if (plugin == nullptr)
        return nullptr;
    for (auto* parameter : plugin->getParameters())
        if (parameterIdentifier (*parameter) == identifier)
            return parameter;
    return nullptr;
}

std::vector<TargetParameterInfo> listTargetParameters (juce::AudioProcessor& plugin)
{
    std::vector<TargetParameterInfo> list;
    const auto& parameters = plugin.getParameters();
    list.reserve ((size_t) parameters.size());
    for (auto* parameter : parameters)
        list.push_back ({ parameterIdentifier (*parameter), parameter->getName (maxTextLength) });
    return list;
}

std::vector<ParameterValueText> parameterValueTexts (const juce::AudioProcessorParameter& parameter)
{
    if (! isDiscreteWithSteps (parameter))
        return {};

    // Step i has value i / (n - 1): 5 steps give 0, 0.25, 0.5, 0.75 and 1. Its text comes from
    // getAllValueStrings when that list is long enough, else from getText.
    const int n = parameter.getNumSteps();
    const auto strings = parameter.getAllValueStrings();
    std::vector<ParameterValueText> steps;
    steps.reserve ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const float value = (float) i / (float) (n - 1);
        steps.push_back ({ value, i < strings.size() ? strings[i] : parameter.getText (value, maxTextLength) });
    }
    return steps;
}

std::optional<double> parseFirstNumber (const juce::String& text)
{
    const auto s = text.toStdString();
    const auto isDigit = [&s] (size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };

    // The number starts at a sign followed by a digit or point, a digit, or a point followed by a
    // digit. For example, "Speed -12.5 ms" starts at the minus sign.
    size_t start = s.size();
    for (size_t i = 0; i < s.size(); ++i)
    {
        const char c = s[i];
        if ((c == '+' || c == '-') && (isDigit (i + 1) || (i + 1 < s.size() && s[i + 1] == '.')))
        {
            start = i;
            break;
        }
        if (isDigit (i) || (c == '.' && isDigit (i + 1)))
        {
            start = i;
            break;
        }
    }
    if (start == s.size())
        return std::nullopt;

    std::string piece;
    size_t i = start;
    if (s[i] == '+' || s[i] == '-')
        piece += s[i++];
    bool sawPoint = false, sawDigit = false;
    // A second point ends the number, so "v1.2.3" gives 1.2. A start like "+." with no digits
    // gives nothing, even if digits appear later.
    for (; i < s.size(); ++i)
    {
        if (isDigit (i))
        {
            piece += s[i];
            sawDigit = true;
        }
        else if (s[i] == '.' && ! sawPoint)
        {
            piece += s[i];
            sawPoint = true;
        }
        else
        {
            break;
        }
    }
    if (! sawDigit)
        return std::nullopt; // a sign and a point without digits

    try
    {
        size_t used = 0;
        // Only digits, one point and a leading sign reach stod. A very long digit string can be
        // out of range, and that throw is caught below.
        const double value = std::stod (piece, &used);
        if (used != piece.size() || ! std::isfinite (value))
            return std::nullopt;
        return value;
    }
    catch (...)
    {
        return std::nullopt; // out of range
    }
}

//==============================================================================
void setParameterSwitch (juce::AudioProcessorParameter& parameter, bool on)
{
    // Looks for a step whose trimmed text reads On or Off in any case; without one, writes 1 or 0.
    const juce::String wanted = on ? "On" : "Off";
    for (const auto& step : parameterValueTexts (parameter))
    {
        if (step.text.trim().equalsIgnoreCase (wanted))
        {
            writeValue (parameter, step.value);
            return;
        }
    }
    writeValue (parameter, on ? 1.0f : 0.0f);
}

void setParameterRoot (juce::AudioProcessorParameter& parameter, int root)
{
    // Wraps any root into 0 to 11: -1 gives 11 and 13 gives 1. Either spelling, such as C# or Db,
    // matches a step.
    const int r = ((root % 12) + 12) % 12;
    const auto& sharp = sharpNoteNames()[r];
    const auto& flat = flatNoteNames()[r];
    for (const auto& step : parameterValueTexts (parameter))
    {
        const auto text = step.text.trim();
        if (text.equalsIgnoreCase (sharp) || text.equalsIgnoreCase (flat))
        {
            writeValue (parameter, step.value);
            return;
        }
    }
    // Without a matching text, the pitch class is spread over 0 to 1: 6 gives about 0.545 and 11
    // gives 1.
    writeValue (parameter, (float) r / 11.0f);
}

void setParameterScale (juce::AudioProcessorParameter& parameter, ScaleType scale)
{
    // Any scale other than major or minor is treated as chromatic; a step matches when its
    // lowercased text contains the keyword.
    const char* keyword = scale == ScaleType::major ? "major" : scale == ScaleType::minor ? "minor" : "chromatic";
    for (const auto& step : parameterValueTexts (parameter))
    {
        if (step.text.toLowerCase().contains (keyword))
        {
            writeValue (parameter, step.value);
            return;
        }
    }

    // The fallback index 0, 1 or 2 is spread over the steps. With 5 steps, minor gives 0.25; a
    // continuous parameter gets 0, 0.5 or 1.
    const float d = scale == ScaleType::major ? 0.0f : scale == ScaleType::minor ? 1.0f : 2.0f;
    if (isDiscreteWithSteps (parameter))
        writeValue (parameter, d / (float) (parameter.getNumSteps() - 1));
    else
        writeValue (parameter, d * 0.5f);
}

void setParameterNumber (juce::AudioProcessorParameter& parameter, double x)
{
    // The number is formatted with one decimal, so 20 becomes "20.0", and the plugin's own text
    // parser turns it into a normalised value, which is then clamped.
    writeValue (parameter, parameter.getValueForText (juce::String (x, 1)));
}

void pushCueToPlugin (juce::AudioProcessor& plugin, const AutotuneTarget& target, const SongCue& cue)
{
    // A plugin with no parameters gets nothing written.
    if (plugin.getParameters().isEmpty())
        return;

    const auto find = [&] (TargetParameter kind) -> juce::AudioProcessorParameter*
    {
        const auto& identifier = target.identifier (kind);
        return identifier.has_value() ? findParameterByIdentifier (&plugin, *identifier) : nullptr;
    };

    // Correction is switched on first, then root, scale, speed and transition are set. A kind with
    // no identifier, or whose parameter is not found, is skipped.
    if (auto* p = find (TargetParameter::correctionEnabled))
        setParameterSwitch (*p, true);
    if (auto* p = find (TargetParameter::root))
        setParameterRoot (*p, cue.root);
    if (auto* p = find (TargetParameter::scale))
        setParameterScale (*p, cue.scale);
    if (auto* p = find (TargetParameter::speed))
        setParameterNumber (*p, cue.speedMs);
    if (auto* p = find (TargetParameter::noteTransition))
        setParameterNumber (*p, cue.noteTransitionMs);
}

void switchCorrectionOff (juce::AudioProcessor& plugin, const AutotuneTarget& target)
{
    if (! target.correctionEnabledParameterIdentifier.has_value())
        return;
    if (auto* p = findParameterByIdentifier (&plugin, *target.correctionEnabledParameterIdentifier))
        setParameterSwitch (*p, false);
}

//==============================================================================
std::optional<juce::String> uniqueParameterByKeywords (const std::vector<TargetParameterInfo>& parameters,
                                                       const juce::StringArray& keywords)
{
    if (keywords.isEmpty())
        return std::nullopt;

    std::optional<juce::String> found;
    for (const auto& parameter : parameters)
    {
        const auto name = parameter.name.toLowerCase();
        // A name matches when it contains any keyword. A second match returns nothing, so "Key"
        // and "Root Key" both matching "key" leave the kind unbound.
        const bool matches = std::any_of (keywords.begin(), keywords.end(),
                                          [&name] (const juce::String& k) { return name.contains (k); });
        if (! matches)
            continue;
        if (found.has_value())
            return std::nullopt; // more than one: no binding
        found = parameter.identifier;
    }
    return found;
}

std::optional<juce::String> findParameterByNameOrKeywords (const std::vector<TargetParameterInfo>& parameters,
                                                           const std::optional<juce::String>& knownName,
                                                           const juce::StringArray& keywords)
{
    // A case-insensitive exact name wins, taking the first such parameter; keywords are tried only
    // when no name matches.
    if (knownName.has_value())
        for (const auto& parameter : parameters)
            if (parameter.name.equalsIgnoreCase (*knownName))
                return parameter.identifier;
    return uniqueParameterByKeywords (parameters, keywords);
}

void detectTargetParameters (AutotuneTarget& target, const std::vector<TargetParameterInfo>& parameters,
                             const juce::String& label)
{
    // Otherwise every kind is overwritten, including with nothing when no parameter is found.
    if (parameters.empty())
        return; // plugin not loaded: keep what the target has

    const auto lowerLabel = label.toLowerCase();
    const KnownTuningPlugin* known = nullptr;
    for (const auto& row : knownTuningPlugins)
    {
        // The first matching row wins.
        if (lowerLabel.contains (row.matchText))
        {
            known = &row;
            break;
        }
    }

    for (int k = 0; k < numTargetParameters; ++k)
    {
        const auto kind = (TargetParameter) k;
        std::optional<juce::String> knownName;
        if (known != nullptr)
            knownName = juce::String (known->parameterNames[(size_t) k]);

        target.identifier (kind) = kind == TargetParameter::correctionEnabled
                                       ? findParameterByNameOrKeywords (parameters, knownName, {})
                                       : findParameterByNameOrKeywords (parameters, knownName, keywordsFor (kind));
    }
}

const juce::StringArray& sharpNoteNames()
{
    // Indexed by pitch class, with 0 as C; both lists have 12 entries, matching the wrap in
    // setParameterRoot.
    static const juce::StringArray names { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return names;
}

const juce::StringArray& flatNoteNames()
{
    static const juce::StringArray names { "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };
    return names;
}
} // namespace talvor
