/*
 * Reads the list of built fixture plugins from a file in the build folder, anew on every lookup,
 * and copies a fixture's bundle into a plugin folder. A bundle is found by climbing three folders
 * up from its .so path.
 */
#include "support/FixturePlugins.h"

namespace talvor::test
{
namespace
{
/** name -> path of the plugin's .so, as written by tests/plugins/CMakeLists.txt. */
juce::StringPairArray readFixtureList()
{
    juce::StringPairArray list;
    // A missing or empty list file gives no lines, so every name is unknown.
    const juce::File file (juce::String (TALVOR_BINARY_DIR) + "/tests/plugins/fixtures.txt");
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    // Lines without "=" are skipped, and a name listed twice keeps its last path, as set replaces
    // the value.
    for (const auto& line : lines)
        if (line.containsChar ('='))
            list.set (line.upToFirstOccurrenceOf ("=", false, false).trim(),
                      line.fromFirstOccurrenceOf ("=", false, false).trim());
    return list;
}
} // namespace

juce::StringArray fixturePluginNames()
{
    return readFixtureList().getAllKeys();
}

juce::File fixturePluginBundle (const juce::String& name)
{
    const auto so = readFixtureList()[name];
    // An unknown name gives an empty path, hence a non-existent File.
    if (so.isEmpty())
        return {};
    // <bundle>.vst3/Contents/x86_64-linux/<name>.so
    return juce::File (so).getParentDirectory().getParentDirectory().getParentDirectory();
}

juce::File userVst3Folder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3");
}

juce::File installFixturePlugin (const juce::String& name, const juce::File& folder)
{
    const auto bundle = fixturePluginBundle (name);
    if (! bundle.isDirectory())
        return {};
    // A missing folder is created first; a failure here or in the copy returns an empty File.
    if (! folder.isDirectory() && ! folder.createDirectory())
        return {};
    // The copy keeps the bundle's own folder name, so "<folder>/X.vst3" for a bundle named X.vst3.
    const auto target = folder.getChildFile (bundle.getFileName());
    if (! bundle.copyDirectoryTo (target))
        return {};
    return target;
}
juce::File scanChildExecutable()
{
    return juce::File (juce::String (TALVOR_APP_PATH));
}
} // namespace talvor::test
