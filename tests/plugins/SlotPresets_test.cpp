// Slot presets, factory programs and the maker's plugins with real hosted fixture plugins:
// a saved preset brings a plugin back to its settings, and never reaches another plugin; a
// failed index write is told to the user; program choice; recognising the maker's plugins
// and the parameter functions the tap tempo uses.

#include "plugins/SlotTestSupport.h"

#include "plugins/PluginParameters.h"
#include "plugins/PluginPresetStore.h"
#include "plugins/PluginState.h"

#include <gtest/gtest.h>

using namespace talvor;
using namespace talvor::test;

namespace
{
juce::AudioProcessorParameter* gainParameter (const Engine& engine, int channel, int slot)
{
    auto* instance = engine.getLoadedPlugin (channel, slot);
    return instance != nullptr ? parameterNamed (*instance, "Gain") : nullptr;
}

juce::MemoryBlock stateOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    return state;
}
} // namespace

TEST (SlotPresets, SavedPresetsComeBackOnlyToTheirPlugin)
{
    Engine engine (2);
    engine.loadPlugin (describeFixture ("gain"), 0, 0);
    engine.loadPlugin (describeFixture ("gain"), 1, 0);
    ASSERT_TRUE (waitForLoads (engine));

    gainParameter (engine, 0, 0)->setValueNotifyingHost (0.2f);
    engine.saveSlotPreset (0, 0, "Quiet");
    gainParameter (engine, 0, 0)->setValueNotifyingHost (0.8f);
    engine.saveSlotPreset (0, 0, "Loud");
    EXPECT_TRUE (engine.getStatusText().isEmpty());
    EXPECT_TRUE (PluginPresetStore::getDefaultMirrorFolder().getChildFile ("Test Gain - Quiet.talvorpreset").existsAsFile());

    // The same plugin on another channel lists them and takes them; its saved slot data
    // stays as it was (sessions capture the live state when they are saved).
    const auto presets = engine.listSavedPresets (1, 0);
    ASSERT_EQ (presets.size(), 2u);
    EXPECT_EQ (presets[0].name, "Quiet");
    EXPECT_EQ (presets[1].name, "Loud");
    const auto savedBefore = engine.getChannel (1)->pluginSlots[0].presetData;
    engine.applyPluginPreset (1, 0, presets[0]);
    EXPECT_NEAR (gainParameter (engine, 1, 0)->getValue(), 0.2f, 1.0e-4f);
    EXPECT_EQ (engine.getChannel (1)->pluginSlots[0].presetData, savedBefore);
    engine.applyPluginPreset (1, 0, presets[1]);
    EXPECT_NEAR (gainParameter (engine, 1, 0)->getValue(), 0.8f, 1.0e-4f);

    // A menu built for the gain, applied after the slot came to hold another plugin: nothing.
    engine.loadPlugin (describeFixture ("programs"), 1, 0);
    ASSERT_TRUE (waitForLoads (engine));
    auto& programs = *engine.getLoadedPlugin (1, 0);
    gainParameter (engine, 1, 0)->setValueNotifyingHost (0.6f);
    const auto programsState = stateOf (programs);
    engine.applyPluginPreset (1, 0, presets[0]);
    EXPECT_EQ (stateOf (programs), programsState);
    EXPECT_NEAR (gainParameter (engine, 1, 0)->getValue(), 0.6f, 1.0e-4f);

    // Nor does a preset that the store never held for the live plugin.
    PluginPreset stray;
    stray.name = "Quiet";
    stray.data = presets[0].data;
    engine.applyPluginPreset (0, 0, stray);
    EXPECT_NEAR (gainParameter (engine, 0, 0)->getValue(), 0.8f, 1.0e-4f);
    engine.applyPluginPreset (0, 3, presets[0]); // empty slot
    EXPECT_EQ (engine.getLoadedPlugin (0, 3), nullptr);

    // A slot record's state goes only to the plugin it names, in the plugin's own format.
    PluginSlotState record = engine.getChannel (0)->pluginSlots[0];
    record.presetData = presets[0].data;
    record.presetFormat = "fxp";
    engine.applySlotPreset (0, 0, record);
    EXPECT_NEAR (gainParameter (engine, 0, 0)->getValue(), 0.8f, 1.0e-4f);
    record.presetFormat = "vst3";
    engine.applySlotPreset (1, 0, record);
    EXPECT_EQ (stateOf (programs), programsState);
    engine.applySlotPreset (0, 0, record);
    EXPECT_NEAR (gainParameter (engine, 0, 0)->getValue(), 0.2f, 1.0e-4f);
}

// A state in the framework's XML wrapper is parsed by its VST3 host without a depth limit: a
// damaged or crafted one from a session or a preset file never reaches it.
TEST (SlotPresets, DeeplyNestedStatesNeverReachThePlugin)
{
    Engine engine (1);
    engine.loadPlugin (describeFixture ("gain"), 0, 0);
    ASSERT_TRUE (waitForLoads (engine));
    auto& gain = *engine.getLoadedPlugin (0, 0);
    gainParameter (engine, 0, 0)->setValueNotifyingHost (0.3f);
    const auto own = stateOf (gain);

    auto wrapped = [] (const juce::String& xml)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356); // the framework's marker of XML kept as binary
        out.writeInt ((int) xml.getNumBytesAsUTF8());
        out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
        return out.getMemoryBlock();
    };
    const auto deep = wrapped (juce::String::repeatedString ("<VST3PluginState>", 200000));

    EXPECT_TRUE (isPluginStateSafe (own.getData(), own.getSize()));
    EXPECT_TRUE (isPluginStateSafe ("{\"talvorAntiFeedback\":1}", 24)); // not the wrapper: the plugin's own business
    EXPECT_FALSE (isPluginStateSafe (deep.getData(), deep.getSize()));

    gainParameter (engine, 0, 0)->setValueNotifyingHost (0.7f);
    PluginSlotState record = engine.getChannel (0)->pluginSlots[0];
    record.presetFormat = "vst3";
    record.presetData = deep;
    engine.applySlotPreset (0, 0, record);
    EXPECT_NEAR (gainParameter (engine, 0, 0)->getValue(), 0.7f, 1.0e-4f);

    // The plugin's own state still goes in.
    record.presetData = own;
    engine.applySlotPreset (0, 0, record);
    EXPECT_NEAR (gainParameter (engine, 0, 0)->getValue(), 0.3f, 1.0e-4f);
}

TEST (SlotPresets, SavingOnAllChannelsAndListingForAFailedSlot)
{
    Engine engine (3);
    engine.setChannelMode (2, ChannelMode::stereo);
    engine.loadPlugin (describeFixture ("onetotwo"), 0, 3);
    engine.loadPlugin (describeFixture ("gain"), 1, 3);
    ASSERT_TRUE (waitForLoads (engine));

    engine.saveSlotPresetOnAllChannels (3, "Insert 4");
    EXPECT_EQ (engine.listSavedPresets (0, 3).size(), 1u);
    EXPECT_EQ (engine.listSavedPresets (1, 3).size(), 1u);
    EXPECT_EQ (engine.getPresetStore().getEntries().size(), 2u);

    // The 1-in-2-out plugin fails on a Stereo-mode channel; its presets are still listed.
    engine.loadPlugin (describeFixture ("onetotwo"), 2, 0);
    ASSERT_TRUE (waitForLoads (engine));
    ASSERT_EQ (engine.getSlotLoadState (2, 0), Engine::slotFailed);
    const auto listed = engine.listSavedPresets (2, 0);
    ASSERT_EQ (listed.size(), 1u);
    EXPECT_EQ (listed[0].name, "Insert 4");

    // Saving where nothing is live does nothing.
    engine.saveSlotPreset (2, 0, "nothing");
    engine.saveSlotPreset (2, 1, "nothing");
    EXPECT_EQ (engine.getPresetStore().getEntries().size(), 2u);
    EXPECT_TRUE (engine.listSavedPresets (2, 1).empty());
    EXPECT_TRUE (engine.listSavedPresets (7, 0).empty());
}

TEST (SlotPresets, AFailedIndexWriteIsToldToTheUser)
{
    Engine engine (1);
    engine.loadPlugin (describeFixture ("gain"), 0, 0);
    ASSERT_TRUE (waitForLoads (engine));

    const auto index = engine.getPresetStore().getIndexFile();
    index.deleteFile();
    ASSERT_TRUE (index.createDirectory());

    engine.saveSlotPreset (0, 0, "Lead");
    EXPECT_TRUE (engine.getStatusText().startsWith ("Couldn't save the preset list")) << engine.getStatusText();
    // Still there for this run.
    EXPECT_EQ (engine.listSavedPresets (0, 0).size(), 1u);
}

TEST (SlotPresets, FactoryPrograms)
{
    Engine engine (1);
    engine.loadPlugin (describeFixture ("programs"), 0, 0);
    engine.loadPlugin (describeFixture ("gain"), 0, 1);
    ASSERT_TRUE (waitForLoads (engine));

    EXPECT_EQ (engine.getFactoryPresetNames (0, 0), (std::vector<juce::String> { "Soft", "Medium", "Loud", "Preset 4" }));
    EXPECT_TRUE (engine.getFactoryPresetNames (0, 1).empty());
    EXPECT_TRUE (engine.getFactoryPresetNames (0, 2).empty());

    // What the slot plays: a block of ones through its processor (audio is not running).
    const auto playedGain = [&engine]
    {
        std::vector<double> block (256, 1.0);
        engine.findLoadedPlugin (0, 0)->processor->processMono (block.data(), (int) block.size());
        return block.back();
    };

    // Program 1 ("Medium") sets the gain to 0.5; program 3 to 2.
    EXPECT_NEAR (playedGain(), 1.0, 1.0e-6);
    engine.selectFactoryPreset (0, 0, 1);
    EXPECT_NEAR (playedGain(), 0.5, 1.0e-6);

    // Out of range, or built for another plugin: ignored.
    engine.selectFactoryPreset (0, 0, 4);
    engine.selectFactoryPreset (0, 0, -1);
    engine.selectFactoryPreset (0, 0, 3, engine.findLoadedPlugin (0, 1)->reference);
    EXPECT_NEAR (playedGain(), 0.5, 1.0e-6);
    engine.selectFactoryPreset (0, 0, 3, engine.findLoadedPlugin (0, 0)->reference);
    EXPECT_NEAR (playedGain(), 2.0, 1.0e-6);
}

TEST (MakersPlugins, RecognisedByTrimmedNamesIgnoringCase)
{
    const auto description = [] (const char* manufacturer, const char* name)
    {
        juce::PluginDescription d;
        d.manufacturerName = manufacturer;
        d.name = name;
        return d;
    };

    struct Case
    {
        juce::PluginDescription d;
        bool delay, drum;
    };
    const Case cases[] = {
        { describeFixture ("zeldelay"), true, false },
        { describeFixture ("zelkick"), false, true },
        { describeFixture ("zelsnare"), false, true },
        { description ("CORVANE", "  zel-DELAY \t"), true, false },
        { description (" corvane ", "ZEL-KICK"), false, true },
        { description ("Other", "Zel-delay"), false, false },
        { description ("Corvane", "Zel-delay 2"), false, false },
        { describeFixture ("gain"), false, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (isMakersDelayPlugin (c.d), c.delay) << c.d.manufacturerName << " / " << c.d.name;
        EXPECT_EQ (isTwoMicDrumPlugin (c.d), c.drum) << c.d.manufacturerName << " / " << c.d.name;
    }
}

TEST (MakersPlugins, DelayNormalisers)
{
    const std::pair<double, double> tempo[] = { { 35, 0 }, { 40, 0 }, { 170, 0.5 }, { 300, 1 }, { 320, 1 }, { 120, 80.0 / 260.0 } };
    for (auto [bpm, expected] : tempo)
        EXPECT_NEAR (normaliseDelayTempoBPM (bpm), expected, 1.0e-12) << bpm;

    const std::pair<double, double> time[] = { { 0, 0 }, { 1, 0 }, { 100, 0.3356 }, { 400, 0.5 }, { 500, 0.5330 },
                                               { 1000, 0.6501 }, { 2000, 0.7929 }, { 4500, 1 }, { 6000, 1 } };
    for (auto [ms, expected] : time)
        EXPECT_NEAR (normaliseDelayTimeMs (ms), expected, 5.0e-5) << ms;
}

TEST (MakersPlugins, HostedParametersAreFoundByTheirIdentifiers)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto delay = format.createInstanceFromDescription (describeFixture ("zeldelay"), 48000.0, 512, error);
    auto gain = format.createInstanceFromDescription (describeFixture ("gain"), 48000.0, 512, error);
    ASSERT_TRUE (delay != nullptr && gain != nullptr) << error;

    // A hosted VST3 reports numeric ids: the one a JUCE-built plugin derives from the name.
    for (const char* id : { "sync", "tempo", "time" })
    {
        auto* p = findParameterByID (*delay, id);
        ASSERT_NE (p, nullptr) << id;
        EXPECT_EQ (p->getName (100), id);
        EXPECT_EQ (dynamic_cast<juce::HostedAudioProcessorParameter*> (p)->getParameterID(),
                   juce::String ((uint32_t) juce::String (id).hashCode() & 0x7fffffffu));
    }
    EXPECT_EQ (findParameterByID (*delay, "gain"), nullptr);
    EXPECT_EQ (findParameterByID (*delay, "feedback"), nullptr);

    // Exact numeric ids match first; a name matches ignoring case.
    auto* tempo = findParameterByID (*delay, "tempo");
    EXPECT_EQ (findParameterByID (*delay, dynamic_cast<juce::HostedAudioProcessorParameter*> (tempo)->getParameterID()), tempo);
    EXPECT_EQ (findParameterByID (*gain, "GAIN"), parameterNamed (*gain, "Gain"));
}
