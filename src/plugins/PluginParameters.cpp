/*
 * Looks up a plugin's parameters and maps delay settings in milliseconds and BPM onto the 0..1
 * values that parameters take. The lookup runs three passes in a fixed order: exact identifier,
 * derived numeric id, then name. The first pass that matches wins.
 */
#include "plugins/PluginParameters.h"

#include <algorithm>
#include <cmath>

namespace talvor
{
juce::AudioProcessorParameter* findParameterByID (juce::AudioProcessor& processor, const juce::String& parameterID)
{
    const auto& parameters = processor.getParameters();

    for (auto* p : parameters)
        if (auto* withID = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (withID->getParameterID() == parameterID)
                return p;

    // The VST3 id a JUCE-built plugin gives the parameter with that identifier.
    const auto derived = juce::String ((uint32_t) parameterID.hashCode() & 0x7fffffffu);
    // The derived id is tried only when the processor is a hosted plugin instance.
    if (dynamic_cast<juce::AudioPluginInstance*> (&processor) != nullptr)
        for (auto* p : parameters)
            if (auto* withID = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                if (withID->getParameterID() == derived)
                    return p;

    for (auto* p : parameters)
        if (p->getName (1024).equalsIgnoreCase (parameterID))
            return p;

    return nullptr;
}

double normaliseDelayTempoBPM (double bpm)
{
    // The condition is written as a negated comparison, so NaN also gives 0; for example, 170 BPM
    // gives (170 - 40) / 260 = 0.5.
    if (! (bpm >= 40.0))
        return 0.0;
    return (std::min (bpm, 300.0) - 40.0) / 260.0;
}

double normaliseDelayTimeMs (double milliseconds)
{
    static const double skew = std::log (0.5) / std::log (399.0 / 4499.0);
    // NaN is treated as 1 ms and so gives 0, while 4500 ms and above give exactly 1.
    const double t = std::isnan (milliseconds) ? 1.0 : juce::jlimit (1.0, 4500.0, milliseconds);
    return std::pow ((t - 1.0) / 4499.0, skew);
}
} // namespace talvor
