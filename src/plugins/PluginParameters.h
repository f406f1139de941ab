#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace talvor
{
/** A plugin's parameter by its identifier: the first parameter whose identifier is exactly
    the text; else, since a hosted VST3 reports its numeric parameter id as decimal text, the
    one whose id is what a JUCE-built plugin derives from that identifier (the text's hash
    with the top bit cleared); else the first whose name equals the text ignoring case.
    Null when none matches. Message thread. */
juce::AudioProcessorParameter* findParameterByID (juce::AudioProcessor& processor, const juce::String& parameterID);

/** A delay tempo in BPM as the Zel-delay's "tempo" value: 0 below 40 BPM, else
    (min (bpm, 300) - 40) / 260. */
double normaliseDelayTempoBPM (double bpm);

/** A delay time in ms as the Zel-delay's "time" value: the time clamped to 1..4500 ms on a
    skewed scale whose middle, 0.5, is 400 ms. */
double normaliseDelayTimeMs (double milliseconds);
} // namespace talvor
