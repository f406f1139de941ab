#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace talvor
{
/** Format name of the program's own plugins, as the Anti-Feedback description carries it. */
inline constexpr const char* antiFeedbackFormatName = "Built-in";
/** File-or-identifier of the built-in Anti-Feedback plugin. */
inline constexpr const char* antiFeedbackIdentifier = "talvor:anti-feedback";

/** Four-character codes by which saved plugin references know the built-in Anti-Feedback
    ('aufx', 'AFbk', 'Tlvr', each packed big-endian). */
inline constexpr int antiFeedbackTypeCode = 0x61756678;         // 'aufx'
inline constexpr int antiFeedbackSubtypeCode = 0x4146626b;      // 'AFbk'
inline constexpr int antiFeedbackManufacturerCode = 0x546c7672; // 'Tlvr'

/** The fixed description of the built-in Anti-Feedback plugin: what the catalog offers,
    what saved sessions refer to and what the processor reports about itself. */
juce::PluginDescription makeAntiFeedbackDescription();

/** True when the description names the built-in Anti-Feedback: format "Built-in" and
    identifier "talvor:anti-feedback", both compared exactly. */
bool isAntiFeedbackDescription (const juce::PluginDescription& description);

/** Creates a new Anti-Feedback instance with its rate and block size set (the framework's
    rate-and-buffer-size details). Message thread. */
std::unique_ptr<juce::AudioPluginInstance> createAntiFeedbackInstance (double sampleRate, int blockSize);
} // namespace talvor
