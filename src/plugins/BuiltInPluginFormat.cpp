/*
 * Serves the plugins built into the program through the framework's plugin-format interface. Each
 * lookup matches against the list from getBuiltInPluginDescriptions, so nothing is scanned from
 * disk.
 */
#include "plugins/BuiltInPluginFormat.h"

namespace talvor
{
juce::Array<juce::PluginDescription> getBuiltInPluginDescriptions()
{
    return { makeAntiFeedbackDescription() };
}

bool isBuiltInPluginName (const juce::String& name)
{
    const auto trimmed = name.trim();
    // Names are compared trimmed and ignoring case, either bare or with one of two prefixes.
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
    // An unknown identifier is returned as its own name.
    return fileOrIdentifier;
}

bool BuiltInPluginFormat::doesPluginStillExist (const juce::PluginDescription& description)
{
    // A built-in exists as long as its identifier is still in the list.
    return fileMightContainThisPluginType (description.fileOrIdentifier);
}

void BuiltInPluginFormat::createPluginInstance (const juce::PluginDescription& description, double initialSampleRate,
                                                int initialBufferSize, PluginCreationCallback callback)
{
    if (isAntiFeedbackDescription (description))
    {
        // The callback runs before this returns, with an empty error string when the description
        // is recognised.
        callback (createAntiFeedbackInstance (initialSampleRate, initialBufferSize), {});
        return;
    }

    callback (nullptr, "Unknown built-in plugin " + description.name.quoted());
}
} // namespace talvor
