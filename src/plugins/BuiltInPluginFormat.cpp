#include "plugins/BuiltInPluginFormat.h"

namespace talvor
{
juce::PluginDescription makeAntiFeedbackDescription()
{
    juce::PluginDescription d;
    d.name = "Anti-Feedback";
    d.descriptiveName = "Automatic feedback suppressor";
    d.pluginFormatName = builtInFormatName;
    d.category = "Fx";
    d.manufacturerName = "Corvane";
    d.version = "1.0";
    d.fileOrIdentifier = antiFeedbackIdentifier;
    d.lastFileModTime = juce::Time();
    d.lastInfoUpdateTime = juce::Time();
    d.deprecatedUid = fourCharCode ("AFbk");
    d.uniqueId = fourCharCode ("AFbk");
    d.isInstrument = false;
    d.numInputChannels = 1;
    d.numOutputChannels = 1;
    d.hasSharedContainer = false;
    d.hasARAExtension = false;
    return d;
}

juce::Array<juce::PluginDescription> getBuiltInPluginDescriptions()
{
    return { makeAntiFeedbackDescription() };
}

bool isBuiltInPluginName (const juce::String& name)
{
    const auto trimmed = name.trim();
    return trimmed.equalsIgnoreCase ("Anti-Feedback")
        || trimmed.equalsIgnoreCase ("Corvane: Anti-Feedback")
        || trimmed.equalsIgnoreCase ("TALVOR: Anti-Feedback");
}

void BuiltInPluginFormat::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                                               const juce::String& fileOrIdentifier)
{
    for (const auto& d : getBuiltInPluginDescriptions())
        if (d.fileOrIdentifier == fileOrIdentifier)
            results.add (new juce::PluginDescription (d));
}

bool BuiltInPluginFormat::fileMightContainThisPluginType (const juce::String& fileOrIdentifier)
{
    for (const auto& d : getBuiltInPluginDescriptions())
        if (d.fileOrIdentifier == fileOrIdentifier)
            return true;
    return false;
}

juce::String BuiltInPluginFormat::getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier)
{
    for (const auto& d : getBuiltInPluginDescriptions())
        if (d.fileOrIdentifier == fileOrIdentifier)
            return d.name;
    return fileOrIdentifier;
}

bool BuiltInPluginFormat::doesPluginStillExist (const juce::PluginDescription& description)
{
    return fileMightContainThisPluginType (description.fileOrIdentifier);
}

void BuiltInPluginFormat::createPluginInstance (const juce::PluginDescription& description, double initialSampleRate,
                                                int initialBufferSize, PluginCreationCallback callback)
{
    if (description.pluginFormatName == builtInFormatName && description.fileOrIdentifier == antiFeedbackIdentifier)
    {
        if (auto instance = createAntiFeedbackInstance())
        {
            instance->setRateAndBufferSizeDetails (initialSampleRate, initialBufferSize);
            callback (std::move (instance), {});
        }
        else
        {
            callback (nullptr, "The built-in Anti-Feedback plugin is not part of this build");
        }
        return;
    }

    callback (nullptr, "Unknown built-in plugin " + description.name.quoted());
}
} // namespace talvor
