#include "plugins/ScanChild.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace talvor
{
int runPluginScanChild (const juce::String& formatName, const juce::String& fileOrIdentifier, const juce::File& resultFile)
{
    // Only the VST3 format: the built-in plugins are never scanned.
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    juce::XmlElement root ("TALVORSCAN");
    for (auto* format : formats.getFormats())
    {
        if (format->getName() != formatName)
            continue;

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, fileOrIdentifier);
        for (auto* description : found)
            root.addChildElement (description->createXml().release());
    }

    // XML declaration, lines wrapped at 60 columns, CR LF line ends.
    juce::XmlElement::TextFormat textFormat;
    textFormat.lineWrapLength = 60;
    textFormat.newLineChars = "\r\n";
    return root.writeTo (resultFile, textFormat) ? 0 : 1;
}
} // namespace talvor
