#pragma once

// A studio machine's plugin folder for the benchmarks: `count` VST3 bundles in vendor folders
// of 20 ("Vendor v/Plugin i.vst3", empty bundle folders), and the plugin list a finished scan
// leaves for them in the settings folder (one effect type per bundle, "Plugin i" by
// "Vendor v").

#include "plugins/PluginCatalog.h"

namespace talvor::bench
{
inline void installPluginBundles (const juce::File& vst3Folder, int count)
{
    juce::KnownPluginList list;
    for (int i = 0; i < count; ++i)
    {
        const auto maker = "Vendor " + juce::String (i / 20);
        const auto bundle = vst3Folder.getChildFile (maker).getChildFile ("Plugin " + juce::String (i) + ".vst3");
        bundle.createDirectory();
        juce::PluginDescription d;
        d.name = "Plugin " + juce::String (i);
        d.manufacturerName = maker;
        d.pluginFormatName = "VST3";
        d.category = "Fx";
        d.version = "1.0";
        d.fileOrIdentifier = bundle.getFullPathName();
        d.uniqueId = d.deprecatedUid = i + 1;
        d.numInputChannels = d.numOutputChannels = 2;
        list.addType (d);
    }
    list.createXml()->writeTo (PluginCatalog::getKnownListFile());
}
} // namespace talvor::bench
