// The plugin clipboard with real hosted fixture plugins: a pasted plugin comes up with the
// copied state bytes; a paste that the target channel cannot take leaves the slot as it
// was; the click modes; a clipboard plugin that is no longer installed; and the copy of
// channel 1's insert to the channels that hold the same plugin.

#include "plugins/SlotTestSupport.h"

#include "plugins/PluginCatalog.h"

#include <gtest/gtest.h>

using namespace talvor;
using namespace talvor::test;

namespace
{
/** Tells the catalog (read when an engine is made) that these fixtures are installed. */
void installInCatalog (std::initializer_list<const char*> fixtures)
{
    juce::KnownPluginList list;
    for (auto* name : fixtures)
        list.addType (describeFixture (name));
    ASSERT_TRUE (list.createXml()->writeTo (PluginCatalog::getKnownListFile()));
}

juce::MemoryBlock stateOf (juce::AudioPluginInstance* instance)
{
    juce::MemoryBlock state;
    if (instance != nullptr)
        instance->getStateInformation (state);
    return state;
}

float gainOf (const Engine& engine, int channel, int slot)
{
    auto* instance = engine.getLoadedPlugin (channel, slot);
    auto* gain = instance != nullptr ? parameterNamed (*instance, "Gain") : nullptr;
    return gain != nullptr ? gain->getValue() : -1.0f;
}

void setGain (Engine& engine, int channel, int slot, float value)
{
    parameterNamed (*engine.getLoadedPlugin (channel, slot), "Gain")->setValueNotifyingHost (value);
}
} // namespace

TEST (PluginClipboard, PasteBringsTheCopiedPluginWithItsStateBytes)
{
    installInCatalog ({ "gain", "programs" });
    Engine engine (3);
    engine.loadPlugin (describeFixture ("gain"), 0, 0);
    engine.loadPlugin (describeFixture ("programs"), 2, 4);
    ASSERT_TRUE (waitForLoads (engine));
    setGain (engine, 0, 0, 0.3f);
    const auto sourceState = stateOf (engine.getLoadedPlugin (0, 0));

    engine.copySlotToClipboard (0, 0);
    ASSERT_TRUE (engine.getPluginClipboard().has_value());
    EXPECT_EQ (engine.getPluginClipboard()->pluginName, "Test Gain");
    EXPECT_EQ (engine.getPluginClipboard()->reference.vst3Identifier, describeFixture ("gain").createIdentifierString());
    EXPECT_EQ (engine.getPluginClipboard()->state.value_or (juce::MemoryBlock()), sourceState);

    // Into an empty slot, and over another plugin: the replaced one keeps playing until the
    // pasted one is installed.
    auto* replaced = engine.findLoadedPlugin (2, 4);
    engine.pasteClipboardToSlot (1, 2);
    engine.pasteClipboardToSlot (2, 4);
    EXPECT_EQ (engine.getSlotLoadState (2, 4), Engine::slotLoading);
    EXPECT_EQ (engine.findLoadedPlugin (2, 4), replaced);
    ASSERT_TRUE (waitForLoads (engine));

    for (auto [c, s] : { std::pair { 1, 2 }, { 2, 4 } })
    {
        SCOPED_TRACE (Engine::slotKey (c, s));
        EXPECT_EQ (engine.getSlotLoadState (c, s), Engine::slotLoaded);
        ASSERT_NE (engine.findLoadedPlugin (c, s), nullptr);
        EXPECT_EQ (engine.findLoadedPlugin (c, s)->description.name, "Test Gain");
        EXPECT_EQ (stateOf (engine.getLoadedPlugin (c, s)), sourceState);
        EXPECT_NEAR (gainOf (engine, c, s), 0.3f, 1.0e-4f);

        const auto& saved = engine.getChannel (c)->pluginSlots[(size_t) s];
        EXPECT_EQ (saved.pluginName.value_or (""), "Test Gain");
        EXPECT_EQ (saved.presetFormat, "vst3");
        ASSERT_TRUE (saved.presetData);
        EXPECT_EQ (*saved.presetData, sourceState);
        EXPECT_EQ (engine.getCurrentParams()->slotProcessors[(size_t) (c * Engine::numPluginSlots + s)],
                   engine.findLoadedPlugin (c, s)->processor.get());
    }
    // Copying is reading: the source is untouched.
    EXPECT_NEAR (gainOf (engine, 0, 0), 0.3f, 1.0e-4f);
}

TEST (PluginClipboard, APasteTheChannelCannotTakeLeavesTheSlotAsItWas)
{
    installInCatalog ({ "gain", "onetotwo", "zelkick" });
    Engine engine (3);
    engine.setChannelMode (1, ChannelMode::stereo);
    engine.setChannelMode (2, ChannelMode::stereo);
    engine.loadPlugin (describeFixture ("onetotwo"), 0, 0);
    engine.loadPlugin (describeFixture ("gain"), 1, 0);
    engine.loadPlugin (describeFixture ("zelkick"), 2, 0);
    ASSERT_TRUE (waitForLoads (engine));
    setGain (engine, 1, 0, 0.7f);

    struct Case
    {
        const char* what;
        int source, targetChannel, targetSlot;
        juce::String status;
    };
    const juce::String kick = "Zel-kick needs a 2ch strip: turn on 2ch and pick the two mics as its input pair "
                              "(input 1 = inside/top mic, input 2 = outside/bottom mic).";
    const Case cases[] = {
        { "1-in-2-out over a plugin on a Stereo-mode channel", 0, 1, 0,
          "Couldn't load Test OneToTwo: this is a Stereo-mode channel and the plugin doesn't accept a true stereo "
          "(2 in / 2 out) audio format." },
        { "a two-mic drum plugin into an empty slot of a mono channel", 2, 0, 3, "Couldn't load " + kick },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        engine.setStatusText ({});
        const auto savedBefore = engine.getChannel (c.targetChannel)->pluginSlots[(size_t) c.targetSlot];
        const auto stateBefore = engine.getSlotLoadState (c.targetChannel, c.targetSlot);
        auto* liveBefore = engine.findLoadedPlugin (c.targetChannel, c.targetSlot);

        engine.copySlotToClipboard (c.source, 0);
        // Twice, as a quick double click does: the second supersedes the first.
        engine.pasteClipboardToSlot (c.targetChannel, c.targetSlot);
        engine.pasteClipboardToSlot (c.targetChannel, c.targetSlot);
        ASSERT_TRUE (waitForLoads (engine));
        drainMessageQueue();

        EXPECT_EQ (engine.getStatusText(), c.status);
        EXPECT_EQ (engine.getSlotLoadState (c.targetChannel, c.targetSlot), stateBefore);
        EXPECT_TRUE (engine.getSlotLoadError (c.targetChannel, c.targetSlot).isEmpty());
        EXPECT_EQ (engine.findLoadedPlugin (c.targetChannel, c.targetSlot), liveBefore);

        const auto& savedAfter = engine.getChannel (c.targetChannel)->pluginSlots[(size_t) c.targetSlot];
        EXPECT_EQ (savedAfter.pluginName, savedBefore.pluginName);
        EXPECT_EQ (savedAfter.reference.has_value(), savedBefore.reference.has_value());
        EXPECT_EQ (savedAfter.presetData, savedBefore.presetData);
        EXPECT_EQ (savedAfter.bypassed, savedBefore.bypassed);
    }

    // The stereo channel's plugin kept its settings and is still what the audio thread runs.
    EXPECT_NEAR (gainOf (engine, 1, 0), 0.7f, 1.0e-4f);
    EXPECT_EQ (engine.getCurrentParams()->slotProcessors[Engine::numPluginSlots], engine.findLoadedPlugin (1, 0)->processor.get());
}

TEST (PluginClipboard, ClickModes)
{
    installInCatalog ({ "gain" });
    Engine engine (3);
    engine.loadPlugin (describeFixture ("gain"), 0, 0);
    ASSERT_TRUE (waitForLoads (engine));

    // Nothing armed: the view handles the click itself. Paste cannot be armed before a copy.
    EXPECT_FALSE (engine.handleClipboardSlotClick (0, 0));
    engine.toggleClipboardPasteMode();
    EXPECT_EQ (engine.getClipboardMode(), Engine::clipboardOff);

    // Copy armed, click on an empty slot: only the status text changes, and the mode ends.
    engine.toggleClipboardCopyMode();
    EXPECT_EQ (engine.getClipboardMode(), Engine::clipboardCopy);
    EXPECT_TRUE (engine.handleClipboardSlotClick (1, 1));
    EXPECT_EQ (engine.getStatusText(), "That insert slot is empty -- nothing to copy.");
    EXPECT_EQ (engine.getClipboardMode(), Engine::clipboardOff);
    EXPECT_FALSE (engine.getPluginClipboard().has_value());

    // Copy armed, click on a loaded slot: copied, mode off.
    engine.toggleClipboardCopyMode();
    EXPECT_TRUE (engine.handleClipboardSlotClick (0, 0));
    EXPECT_EQ (engine.getClipboardMode(), Engine::clipboardOff);
    ASSERT_TRUE (engine.getPluginClipboard().has_value());

    // Arming one mode disarms the other; arming the armed one switches it off.
    engine.toggleClipboardPasteMode();
    EXPECT_EQ (engine.getClipboardMode(), Engine::clipboardPaste);
    engine.toggleClipboardCopyMode();
    EXPECT_EQ (engine.getClipboardMode(), Engine::clipboardCopy);
    engine.toggleClipboardCopyMode();
    EXPECT_EQ (engine.getClipboardMode(), Engine::clipboardOff);

    // Paste armed: every click pastes and the mode stays.
    engine.toggleClipboardPasteMode();
    EXPECT_TRUE (engine.handleClipboardSlotClick (1, 3));
    EXPECT_TRUE (engine.handleClipboardSlotClick (2, 4));
    EXPECT_EQ (engine.getClipboardMode(), Engine::clipboardPaste);
    ASSERT_TRUE (waitForLoads (engine));
    EXPECT_NE (engine.findLoadedPlugin (1, 3), nullptr);
    EXPECT_NE (engine.findLoadedPlugin (2, 4), nullptr);
    engine.toggleClipboardPasteMode();
    EXPECT_EQ (engine.getClipboardMode(), Engine::clipboardOff);
}

TEST (PluginClipboard, AClipboardPluginNoLongerInstalledIsReportedAndNothingReloads)
{
    // The catalog knows nothing: the plugin was loaded from its description, then went away.
    Engine engine (2);
    engine.loadPlugin (describeFixture ("gain"), 0, 0);
    engine.loadPlugin (describeFixture ("programs"), 1, 0);
    ASSERT_TRUE (waitForLoads (engine));
    auto* before = engine.findLoadedPlugin (1, 0);

    engine.copySlotToClipboard (0, 0);
    engine.pasteClipboardToSlot (1, 0);
    engine.pasteClipboardToSlot (1, 1);

    EXPECT_EQ (engine.getStatusText(), "Couldn't find installed plugin \"Test Gain\".");
    EXPECT_EQ (engine.getSlotLoadState (1, 0), Engine::slotLoaded);
    EXPECT_EQ (engine.findLoadedPlugin (1, 0), before);
    EXPECT_EQ (engine.getSlotLoadState (1, 1), Engine::slotEmpty);
    EXPECT_FALSE (engine.getChannel (1)->pluginSlots[1].reference.has_value());
}

TEST (PluginClipboard, Channel1InsertCopiedToTheChannelsWithTheSamePlugin)
{
    installInCatalog ({ "gain", "programs" });
    Engine engine (12);
    const auto gain = describeFixture ("gain");

    // Inputs on every channel but index 5; index 6 is a Stereo-mode channel with only a pair.
    for (int c = 0; c < 12; ++c)
        if (c != 5 && c != 6)
            engine.setChannelInput (c, c);
    engine.setChannelMode (6, ChannelMode::stereo);
    engine.setChannelInput (6, std::nullopt);
    engine.setChannelStereoInputLeft (6, 6);

    // Slot 1: the gain on channels 1-7 (index 0-6), another plugin on index 7, nothing later.
    for (int c = 0; c <= 6; ++c)
        engine.loadPlugin (gain, c, 1);
    engine.loadPlugin (describeFixture ("programs"), 7, 1);
    ASSERT_TRUE (waitForLoads (engine));
    setGain (engine, 0, 1, 0.3f);
    setGain (engine, 5, 1, 0.9f);
    auto* other = engine.findLoadedPlugin (7, 1);
    auto* noInput = engine.findLoadedPlugin (5, 1);

    EXPECT_EQ (engine.countMatchingInsertsOnOtherChannels (1), 5);
    EXPECT_EQ (engine.countMatchingInsertsOnOtherChannels (0), 0);

    engine.copyChannel1InsertToMatchingChannels (1);
    std::vector<int> reloading;
    for (int c = 0; c < 12; ++c)
        if (engine.getSlotLoadState (c, 1) == Engine::slotLoading)
            reloading.push_back (c);
    EXPECT_EQ (reloading, (std::vector<int> { 1, 2, 3, 4, 6 }));
    ASSERT_TRUE (waitForLoads (engine));

    for (int c : { 1, 2, 3, 4, 6 })
    {
        SCOPED_TRACE (c);
        EXPECT_EQ (engine.getSlotLoadState (c, 1), Engine::slotLoaded);
        EXPECT_NEAR (gainOf (engine, c, 1), 0.3f, 1.0e-4f);
    }
    EXPECT_EQ (engine.findLoadedPlugin (5, 1), noInput);
    EXPECT_NEAR (gainOf (engine, 5, 1), 0.9f, 1.0e-4f);
    EXPECT_EQ (engine.findLoadedPlugin (7, 1), other);
    EXPECT_EQ (engine.getLoadedPlugin (8, 1), nullptr);

    // An empty slot on channel 1: nothing to copy, nothing to count.
    engine.copyChannel1InsertToMatchingChannels (2);
    EXPECT_EQ (engine.getStatusText(), "Channel 1 has nothing loaded in Insert 3 -- nothing to copy.");
    EXPECT_EQ (engine.countMatchingInsertsOnOtherChannels (2), 0);
    Engine single (1);
    EXPECT_EQ (single.countMatchingInsertsOnOtherChannels (1), 0);
}
