#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "antifeedback/AntiFeedbackPlugin.h"

#include <memory>

namespace talvor
{
/** The plugin format name of the built-in plugins. */
inline constexpr const char* builtInFormatName = antiFeedbackFormatName;

/** Packs a four-character code big-endian: fourCharCode ("aufx") == 0x61756678. */
constexpr int fourCharCode (const char (&code)[5]) noexcept
{
    return (int) (((unsigned) (unsigned char) code[0] << 24) | ((unsigned) (unsigned char) code[1] << 16)
                  | ((unsigned) (unsigned char) code[2] << 8) | (unsigned) (unsigned char) code[3]);
}

/** Every built-in description: the Anti-Feedback alone. */
juce::Array<juce::PluginDescription> getBuiltInPluginDescriptions();

/** True for "Anti-Feedback", "Corvane: Anti-Feedback" or "TALVOR: Anti-Feedback", ignoring
    case and surrounding white space. */
bool isBuiltInPluginName (const juce::String& name);

/** The plugin format of TALVOR's own plugins ("Built-in"). It lists the built-in
    descriptions and creates their instances; it has no files and is never scanned. */
class BuiltInPluginFormat : public juce::AudioPluginFormat
{
public:
    BuiltInPluginFormat() = default;
    ~BuiltInPluginFormat() override = default;

    juce::String getName() const override { return builtInFormatName; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results, const juce::String& fileOrIdentifier) override;
    bool fileMightContainThisPluginType (const juce::String& fileOrIdentifier) override;
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override;
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override;
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

protected:
    void createPluginInstance (const juce::PluginDescription&, double initialSampleRate, int initialBufferSize,
                               PluginCreationCallback) override;

private:
    JUCE_DECLARE_NON_COPYABLE (BuiltInPluginFormat)
};
} // namespace talvor
