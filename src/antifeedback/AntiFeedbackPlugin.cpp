/*
 * Builds the fixed description of the built-in Anti-Feedback plugin, recognises that description
 * by format name and identifier, and creates processor instances with their rate and block size
 * already set.
 */
#include "antifeedback/AntiFeedbackPlugin.h"

#include "antifeedback/AntiFeedbackProcessor.h"

namespace talvor
{
juce::PluginDescription makeAntiFeedbackDescription()
{
    juce::PluginDescription d;
    d.name = "Anti-Feedback";
    d.descriptiveName = "Automatic feedback suppressor";
    d.pluginFormatName = antiFeedbackFormatName;
    d.category = "Fx";
    d.manufacturerName = "Corvane";
    d.version = "1.0";
    d.fileOrIdentifier = antiFeedbackIdentifier;
    // Times are left default-constructed, so every call yields identical fields.
    d.lastFileModTime = juce::Time();
    d.lastInfoUpdateTime = juce::Time();
    // The deprecated and current unique id fields carry the same subtype code.
    d.deprecatedUid = antiFeedbackSubtypeCode;
    d.uniqueId = antiFeedbackSubtypeCode;
    d.isInstrument = false;
    // Mono in and out, matching the only bus layout the processor accepts.
    d.numInputChannels = 1;
    d.numOutputChannels = 1;
    d.hasSharedContainer = false;
    d.hasARAExtension = false;
    return d;
}

bool isAntiFeedbackDescription (const juce::PluginDescription& description)
{
    // Only format name and identifier decide; name, version and ids are not compared.
    return description.pluginFormatName == antiFeedbackFormatName
        && description.fileOrIdentifier == antiFeedbackIdentifier;
}

std::unique_ptr<juce::AudioPluginInstance> createAntiFeedbackInstance (double sampleRate, int blockSize)
{
    auto instance = std::make_unique<AntiFeedbackProcessor>();
    // Rate and block size are set ahead of the host's prepareToPlay, which is what builds the
    // core.
    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    return instance;
}
} // namespace talvor
