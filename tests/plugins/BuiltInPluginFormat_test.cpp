/*
 * Tests the built-in plugin format from the outside: the fixed description of its one plugin, how
 * typed plugin names are matched, and the format's refusal to scan while it still resolves its own
 * identifier. It also covers instance creation, both synchronous and asynchronous. Descriptions
 * that name no built-in plugin must yield a null instance and an error quoting the description's
 * name. The format holds no state between calls, so each test builds its own.
 */
#include "plugins/BuiltInPluginFormat.h"

#include <gtest/gtest.h>

using namespace talvor;

TEST (BuiltInPluginFormat, DescriptionOfTheAntiFeedback)
{
    const auto d = makeAntiFeedbackDescription();
    EXPECT_EQ (d.name, "Anti-Feedback");
    EXPECT_EQ (d.descriptiveName, "Automatic feedback suppressor");
    EXPECT_EQ (d.pluginFormatName, "Built-in");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_EQ (d.manufacturerName, "Corvane");
    EXPECT_EQ (d.version, "1.0");
    EXPECT_EQ (d.fileOrIdentifier, "talvor:anti-feedback");
    EXPECT_EQ (d.lastFileModTime, juce::Time());
    EXPECT_EQ (d.lastInfoUpdateTime, juce::Time());
    EXPECT_EQ (d.uniqueId, 0x4146626b); // "AFbk", big-endian
    EXPECT_EQ (d.deprecatedUid, d.uniqueId);
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 1);
    EXPECT_EQ (d.numOutputChannels, 1);
    EXPECT_FALSE (d.hasSharedContainer);
    EXPECT_FALSE (d.hasARAExtension);

    // Pins fourCharCode's result for one code to a fixed integer, so any change in how it packs
    // the four characters fails here.
    EXPECT_EQ (fourCharCode ("aufx"), 1635083896);
    // Exactly one built-in description is listed, so adding a plugin means changing this count.
    EXPECT_EQ (getBuiltInPluginDescriptions().size(), 1);

    // The identifier string sessions store: format, name, a hash of the identifier, the id.
    const auto id = d.createIdentifierString();
    // createIdentifierString is library code, so only its ends are pinned: format and name joined
    // by hyphens in front, the unique id in lower-case hex at the back; the hash between them is
    // left unchecked.
    EXPECT_TRUE (id.startsWith ("Built-in-Anti-Feedback-")) << id;
    EXPECT_TRUE (id.endsWith ("-4146626b")) << id;
}

TEST (BuiltInPluginFormat, RecognisesItsNames)
{
    // Matching ignores surrounding whitespace and letter case and allows one of two prefixes, but
    // only when followed by ": " with a space; another prefix, another separator, a missing
    // hyphen, extra trailing text or an empty name are all refused.
    const std::pair<const char*, bool> cases[] = {
        { "Anti-Feedback", true },         { "  anti-feedback\t", true },
        { "Corvane: Anti-Feedback", true }, { "CORVANE: ANTI-FEEDBACK ", true },
        { "TALVOR: Anti-Feedback", true },  { "talvor: anti-feedback", true },
        { "Corvane:Anti-Feedback", false }, { "Corvane - Anti-Feedback", false },
        { "Anti Feedback", false },         { "Other: Anti-Feedback", false },
        { "", false },                      { "Anti-Feedback 2", false },
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ (isBuiltInPluginName (name), expected) << '"' << name << '"';
}

TEST (BuiltInPluginFormat, ListsOnlyItsIdentifierAndIsNeverScanned)
{
    BuiltInPluginFormat format;
    EXPECT_EQ (format.getName(), "Built-in");
    // The format never scans, yet claims scanning is trivial, and a search over any path returns
    // nothing.
    EXPECT_FALSE (format.canScanForPlugins());
    EXPECT_TRUE (format.isTrivialToScan());
    EXPECT_EQ (format.getDefaultLocationsToSearch().getNumPaths(), 0);
    EXPECT_TRUE (format.searchPathsForPlugins (juce::FileSearchPath ("/usr/lib/vst3"), true, false).isEmpty());

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, "talvor:anti-feedback");
    ASSERT_EQ (found.size(), 1);
    EXPECT_TRUE (found[0]->isDuplicateOf (makeAntiFeedbackDescription()));
    found.clear();
    // Identifier lookup is exact: a letter-case variant finds nothing, unlike name matching above.
    format.findAllTypesForFile (found, "TALVOR:anti-feedback");
    EXPECT_EQ (found.size(), 0);

    EXPECT_TRUE (format.fileMightContainThisPluginType ("talvor:anti-feedback"));
    // Unlike name matching, the identifier check does not trim a trailing space.
    EXPECT_FALSE (format.fileMightContainThisPluginType ("talvor:anti-feedback "));
    EXPECT_EQ (format.getNameOfPluginFromIdentifier ("talvor:anti-feedback"), "Anti-Feedback");
    // An unknown identifier is returned unchanged as its own name.
    EXPECT_EQ (format.getNameOfPluginFromIdentifier ("talvor:other"), "talvor:other");
    EXPECT_TRUE (format.doesPluginStillExist (makeAntiFeedbackDescription()));
    EXPECT_FALSE (format.pluginNeedsRescanning (makeAntiFeedbackDescription()));
}

TEST (BuiltInPluginFormat, RefusesDescriptionsThatNameNoBuiltInPlugin)
{
    BuiltInPluginFormat format;
    struct Case
    {
        const char* what;
        juce::String formatName, identifier, name;
    };
    const Case cases[] = {
        { "other identifier", "Built-in", "talvor:other", "Other" },
        { "other format name", "VST3", "talvor:anti-feedback", "Anti-Feedback" },
        { "identifier in other letter case", "Built-in", "Talvor:Anti-Feedback", "Anti-Feedback" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto d = makeAntiFeedbackDescription();
        d.pluginFormatName = c.formatName;
        d.fileOrIdentifier = c.identifier;
        d.name = c.name;
        juce::String error;
        auto instance = format.createInstanceFromDescription (d, 48000.0, 256, error);
        EXPECT_EQ (instance, nullptr);
        // The error quotes the description's name, not its identifier, so the third case still
        // reports the known plugin name.
        EXPECT_EQ (error, "Unknown built-in plugin \"" + c.name + "\"");
    }
}

TEST (BuiltInPluginFormat, AsynchronousCreationReportsTheErrorOnTheMessageThread)
{
    BuiltInPluginFormat format;
    auto d = makeAntiFeedbackDescription();
    d.fileOrIdentifier = "talvor:unknown";
    d.name = "Mystery";

    bool called = false;
    juce::String error;
    format.createPluginInstanceAsync (d, 48000.0, 128, [&] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& e)
    {
        called = true;
        error = e;
        EXPECT_EQ (instance, nullptr);
        // The error is known at once, yet the callback must still arrive on the message thread.
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
    });
    // Drives the message loop for at most 100 slices of 10 ms, about one second, stopping early
    // once the callback has run.
    for (int i = 0; i < 100 && ! called; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_TRUE (called);
    EXPECT_EQ (error, "Unknown built-in plugin \"Mystery\"");
}

TEST (BuiltInPluginFormat, CreatesTheAntiFeedbackProcessor)
{
    BuiltInPluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (makeAntiFeedbackDescription(), 48000.0, 256, error);
    ASSERT_NE (instance, nullptr) << error;
    EXPECT_TRUE (error.isEmpty());
    EXPECT_EQ (instance->getName(), "Anti-Feedback");
    EXPECT_EQ (instance->getTotalNumInputChannels(), 1);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 1);
    EXPECT_EQ (instance->getSampleRate(), 48000.0);
    // Pins the processor's parameter count at eight, so adding or removing a parameter fails here.
    EXPECT_EQ (instance->getParameters().size(), 8);
}
