// Loading real plugins into insert slots: layouts and their texts, supersession by tickets,
// teardown through the retirer, preset data, program names, re-preparation at a new rate,
// and the live-plugin side of snapshot recall.

#include "plugins/SlotTestSupport.h"

#include "antifeedback/AntiFeedbackPlugin.h"
#include "plugins/PluginCatalog.h"
#include "session/SessionFiles.h"
#include "support/FolderOpens.h"

#include <gtest/gtest.h>

using namespace talvor;
using namespace talvor::test;

namespace
{
// One load attempt for the layout test: the fixture to load, whether channel 0 is switched to
// Stereo mode first, and the exact processor name the load must produce.
struct LayoutCase
{
    const char* fixture;
    bool stereoChannel;
    const char* expectedProcessorName; // empty: the load fails
};

// The anti-feedback plugin gets its description from makeAntiFeedbackDescription; every other name
// is looked up with describeFixture. The text is wrapped in juce::String so that == compares
// characters rather than pointers.
juce::PluginDescription describe (const juce::String& fixture)
{
    return juce::String (fixture) == "antifeedback" ? makeAntiFeedbackDescription() : describeFixture (fixture);
}
} // namespace

TEST (SlotLoading, LayoutsChosenInOrderAndNamedInTheProcessor)
{
    // Names read "Ch<channel+1> slot<slot+1>: <plugin> (<ins>-><outs>)". On a mono channel gain
    // gets 1->1, onetotwo 1->2, stereoonly 2->2 and noinput 0->2. On a Stereo-mode channel gain
    // gets 2->2 instead.
    const LayoutCase cases[] = {
        { "gain", false, "Ch1 slot1: Test Gain (1->1)" },
        { "onetotwo", false, "Ch1 slot1: Test OneToTwo (1->2)" },
        { "stereoonly", false, "Ch1 slot1: Test StereoOnly (2->2)" },
        { "noinput", false, "Ch1 slot1: Test NoInput (0->2)" },
        { "antifeedback", false, "Ch1 slot1: Anti-Feedback (1->1)" },
        { "gain", true, "Ch1 slot1: Test Gain (2->2)" },
        { "zelkick", true, "Ch1 slot1: Zel-kick (2->2)" },
    };

    for (const auto& c : cases)
    {
        // A new two-channel engine for each case, so no slot or channel mode carries over from the
        // case before.
        Engine engine (2);
        if (c.stereoChannel)
            engine.setChannelMode (0, ChannelMode::stereo);

        const auto description = describe (c.fixture);
        ASSERT_TRUE (description.name.isNotEmpty()) << c.fixture;
        engine.loadPlugin (description, 0, 0);
        // loadPlugin returns before the plugin exists, so the slot reads slotLoading until
        // waitForLoads sees the load finish.
        EXPECT_EQ (engine.getSlotLoadState (0, 0), Engine::slotLoading);
        ASSERT_TRUE (waitForLoads (engine)) << c.fixture;

        SCOPED_TRACE (c.fixture);
        EXPECT_EQ (engine.getSlotLoadState (0, 0), Engine::slotLoaded);
        EXPECT_EQ (processorNameOf (engine, 0, 0), juce::String (c.expectedProcessorName));
        EXPECT_TRUE (engine.getSlotLoadError (0, 0).isEmpty());

        // The published set carries the processor to the audio thread.
        auto* loaded = engine.findLoadedPlugin (0, 0);
        ASSERT_NE (loaded, nullptr);
        ASSERT_NE (engine.getCurrentParams(), nullptr);
        // slotProcessors is indexed channel*5 + slot, so index 0 is channel 0, slot 0. The loaded
        // entry owns both the processor the audio thread calls and the hosted instance.
        EXPECT_EQ (engine.getCurrentParams()->slotProcessors[0], loaded->processor.get());
        EXPECT_EQ (engine.getLoadedPlugin (0, 0), loaded->instance.get());
        // The engine prepares plugins at 48000 Hz here. The re-prepare test then moves them to
        // another rate.
        EXPECT_DOUBLE_EQ (loaded->sampleRate, 48000.0);

        // The saved slot names the plugin.
        const auto& saved = engine.getChannel (0)->pluginSlots[0];
        // pluginName is optional; value_or("") turns a missing name into a failed comparison
        // rather than an exception.
        EXPECT_EQ (saved.pluginName.value_or (""), description.name);
        ASSERT_TRUE (saved.reference.has_value());
        EXPECT_EQ (saved.reference->vst3Identifier, description.createIdentifierString());
    }
}

TEST (SlotLoading, RefusedLayoutsGiveTheirTexts)
{
    // The mono-channel text lists the four layouts tried, in the order they are tried.
    const juce::String monoError = "Couldn't configure an audio format this plugin accepts (tried mono, stereo, "
                                   "mono-in/stereo-out, and stereo-in/mono-out).";
    struct Case
    {
        const char* fixture;
        bool stereoChannel;
        juce::String error, status;
    };
    const auto stereoError = [] (const juce::String& name)
    {
        return "This channel is in Stereo mode and needs a plugin with true stereo input and output; " + name
               + " doesn't support that format.";
    };
    const auto stereoStatus = [] (const juce::String& name)
    {
        return "Couldn't load " + name + ": this is a Stereo-mode channel and the plugin doesn't accept a true stereo "
                                         "(2 in / 2 out) audio format.";
    };
    const juce::String kick = "Zel-kick needs a 2ch strip: turn on 2ch and pick the two mics as its input pair "
                              "(input 1 = inside/top mic, input 2 = outside/bottom mic).";

    // Each refusal has two texts: the slot's own error, and the status line the user sees.
    // Zel-kick's status reuses its slot error after "Couldn't load ".
    const Case cases[] = {
        { "nooutput", false, monoError,
          "Couldn't load Test NoOutput: it didn't accept a mono, stereo, or mono/stereo-mixed audio format." },
        { "nooutput", true, stereoError ("Test NoOutput"), stereoStatus ("Test NoOutput") },
        { "onetotwo", true, stereoError ("Test OneToTwo"), stereoStatus ("Test OneToTwo") },
        { "antifeedback", true, stereoError ("Anti-Feedback"), stereoStatus ("Anti-Feedback") },
        { "zelkick", false, kick, "Couldn't load " + kick },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fixture) + (c.stereoChannel ? " on stereo" : " on mono"));
        Engine engine (2);
        if (c.stereoChannel)
            engine.setChannelMode (1, ChannelMode::stereo);

        // Channel 1, slot 3: a slot other than the first, so the flat index has to be computed.
        engine.loadPlugin (describe (c.fixture), 1, 3);
        ASSERT_TRUE (waitForLoads (engine));

        EXPECT_EQ (engine.getSlotLoadState (1, 3), Engine::slotFailed);
        EXPECT_EQ (engine.getSlotLoadError (1, 3), c.error);
        EXPECT_EQ (engine.getStatusText(), c.status);
        EXPECT_EQ (engine.findLoadedPlugin (1, 3), nullptr);
        // With five slots per channel, channel 1's slots start at index 5, so 5 + 3 is this slot.
        EXPECT_EQ (engine.getCurrentParams()->slotProcessors[5 + 3], nullptr);
        // The saved slot stays, so the plugin is tried again when the session is reopened.
        EXPECT_TRUE (engine.getChannel (1)->pluginSlots[3].reference.has_value());
    }
}

TEST (SlotLoading, CreationFailureIsReportedTwice)
{
    Engine engine (1);
    auto description = describeFixture ("gain");
    // A path that does not exist, so creating the instance fails rather than configuring its
    // layout.
    description.fileOrIdentifier = "/nonexistent/Missing.vst3";
    description.name = "Missing";
    engine.loadPlugin (description, 0, 2);
    ASSERT_TRUE (waitForLoads (engine));

    EXPECT_EQ (engine.getSlotLoadState (0, 2), Engine::slotFailed);
    const auto error = engine.getSlotLoadError (0, 2);
    EXPECT_TRUE (error.isNotEmpty());
    // The status text wraps the slot error: "Failed to load Missing: " + error + ".".
    EXPECT_EQ (engine.getStatusText(), "Failed to load Missing: " + error + ".");
}

TEST (SlotLoading, ALaterRequestSupersedesAPendingOne)
{
    Engine engine (2);
    const auto gain = describeFixture ("gain");
    const auto programs = describeFixture ("programs");

    // A then B before A completes: only B comes up, and nothing of A is ever torn down.
    engine.loadPlugin (gain, 0, 0);
    // A second request for the same slot, made before the first one completes.
    engine.loadPlugin (programs, 0, 0);
    // A working plugin superseded by one that fails: the slot ends failed and empty, so the
    // first one cannot have been installed behind the second one's back.
    engine.loadPlugin (gain, 0, 1);
    // nooutput is refused on a mono channel (see the previous test), so the later, failing request
    // has to win over the working gain load.
    engine.loadPlugin (describeFixture ("nooutput"), 0, 1);
    // Load then clear before completion: the slot ends empty.
    engine.loadPlugin (gain, 1, 4);
    // The clear arrives while the gain load for (1, 4) is still pending.
    engine.clearSlot (1, 4);
    ASSERT_TRUE (waitForLoads (engine));
    // Runs what has been posted to the message thread, so any late completion of a superseded load
    // has had its chance to act before the checks.
    drainMessageQueue();

    ASSERT_NE (engine.findLoadedPlugin (0, 0), nullptr);
    EXPECT_EQ (engine.findLoadedPlugin (0, 0)->description.name, "Test Programs");
    EXPECT_EQ (engine.getChannel (0)->pluginSlots[0].pluginName.value_or (""), "Test Programs");
    // One plugin in total: Test Programs at (0, 0). Neither superseded gain load left an entry
    // behind.
    EXPECT_EQ (engine.getLoadedPlugins().size(), 1u);

    EXPECT_EQ (engine.findLoadedPlugin (0, 1), nullptr);
    EXPECT_EQ (engine.getSlotLoadState (0, 1), Engine::slotFailed);
    // Index 1 is channel 0, slot 1.
    EXPECT_EQ (engine.getCurrentParams()->slotProcessors[1], nullptr);

    EXPECT_EQ (engine.getSlotLoadState (1, 4), Engine::slotEmpty);
    EXPECT_EQ (engine.findLoadedPlugin (1, 4), nullptr);
    EXPECT_FALSE (engine.getChannel (1)->pluginSlots[4].reference.has_value());

    // A superseded load never installs: every published set names B's processor or none.
    EXPECT_EQ (engine.getCurrentParams()->slotProcessors[0], engine.findLoadedPlugin (0, 0)->processor.get());
}

TEST (SlotLoading, TeardownUnpublishesAtOnceAndRetiresLater)
{
    Engine engine (1);
    engine.loadPlugin (describeFixture ("gain"), 0, 1);
    ASSERT_TRUE (waitForLoads (engine));
    ASSERT_NE (engine.findLoadedPlugin (0, 1), nullptr);
    drainMessageQueue();
    // Waits until the retirer is empty, so the count checked after the clear belongs to this
    // teardown alone.
    runMessageLoopUntil ([&] { return engine.getRetirer().getNumWaiting() == 0; }, 1000);

    // Inside a batch, too: the audio thread must stop naming the processor before it may go.
    engine.beginBatch();
    // Taken before the clear, so that the delay before retirement can be measured from it.
    const auto before = juce::Time::getMillisecondCounterHiRes();
    engine.clearSlot (0, 1);
    EXPECT_EQ (engine.getCurrentParams()->slotProcessors[1], nullptr);
    EXPECT_EQ (engine.findLoadedPlugin (0, 1), nullptr);
    EXPECT_EQ (engine.getSlotLoadState (0, 1), Engine::slotEmpty);
    EXPECT_FALSE (engine.getChannel (0)->pluginSlots[1].reference.has_value());
    engine.endBatch();

    // After the batch the cleared plugin waits in the retirer rather than being destroyed.
    EXPECT_GE (engine.getRetirer().getNumWaiting(), 1u);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.getRetirer().getNumWaiting() == 0; }, 2000));
    // At least 200 ms pass between the clear and retirement, so the audio thread has stopped using
    // the old set before the plugin goes.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - before, 200.0);
}

TEST (SlotLoading, PresetDataAndProgramNames)
{
    Engine engine (1);

    // The gain fixture's state with its gain at 0.5.
    juce::MemoryBlock state;
    {
        juce::String error;
        juce::VST3PluginFormat format;
        auto instance = format.createInstanceFromDescription (describeFixture ("gain"), 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
        // setValueNotifyingHost takes a normalised value: 0.25 of the 0..2 range is a gain of 0.5.
        parameterNamed (*instance, "Gain")->setValueNotifyingHost (0.25f); // 0..2 range
        instance->getStateInformation (state);
    }

    // The same bytes go to two slots, one labelled "vst3" and one "fxp".
    engine.loadPlugin (describeFixture ("gain"), 0, 0, state, "vst3");
    engine.loadPlugin (describeFixture ("gain"), 0, 1, state, "fxp");
    engine.loadPlugin (describeFixture ("programs"), 0, 2);
    ASSERT_TRUE (waitForLoads (engine));

    EXPECT_NEAR (parameterNamed (*engine.getLoadedPlugin (0, 0), "Gain")->getValue(), 0.25f, 1.0e-4f);
    // The "fxp" slot reads 0.5 rather than the 0.25 stored in the bytes.
    EXPECT_NEAR (parameterNamed (*engine.getLoadedPlugin (0, 1), "Gain")->getValue(), 0.5f, 1.0e-4f);
    EXPECT_EQ (engine.getChannel (0)->pluginSlots[0].presetFormat, "vst3");
    // With no state passed, the slot's preset format is left empty.
    EXPECT_EQ (engine.getChannel (0)->pluginSlots[2].presetFormat, "");

    // A single program lists nothing; a blank name is numbered from 1.
    EXPECT_TRUE (engine.findLoadedPlugin (0, 0)->programNames.empty());
    // The fourth program has a blank name, so it is listed as "Preset 4".
    const std::vector<juce::String> expected { "Soft", "Medium", "Loud", "Preset 4" };
    EXPECT_EQ (engine.findLoadedPlugin (0, 2)->programNames, expected);
}

TEST (SlotLoading, ReprepareAtANewRateKeepsTheState)
{
    Engine engine (1);
    engine.loadPlugin (describeFixture ("gain"), 0, 0);
    engine.loadPlugin (makeAntiFeedbackDescription(), 0, 1);
    ASSERT_TRUE (waitForLoads (engine));

    auto* gain = engine.findLoadedPlugin (0, 0);
    auto* af = engine.findLoadedPlugin (0, 1);
    // A non-default value, set before re-preparing, to show that the state survives the new rate.
    parameterNamed (*gain->instance, "Gain")->setValueNotifyingHost (0.3f);
    const auto name = gain->processor->getName();

    // Less than half a hertz apart: nothing is prepared again.
    auto* before = gain->processor.get();
    // 48000.3 is 0.3 Hz from 48000, which is under half a hertz, so the processor pointer stays
    // the same.
    engine.reprepareLoadedPlugins (48000.3);
    EXPECT_EQ (gain->processor.get(), before);

    // The loaded entries stay where they are, so gain and af remain valid while their processors
    // are rebuilt at 44100 Hz.
    engine.reprepareLoadedPlugins (44100.0);
    for (auto* p : { gain, af })
    {
        EXPECT_DOUBLE_EQ (p->sampleRate, 44100.0);
        EXPECT_DOUBLE_EQ (p->processor->getSampleRate(), 44100.0);
        EXPECT_DOUBLE_EQ (p->instance->getSampleRate(), 44100.0);
    }
    EXPECT_EQ (gain->processor->getName(), name);
    // Still one input, because channel 0 is mono.
    EXPECT_EQ (gain->processor->getNumInputs(), 1);
    EXPECT_NEAR (parameterNamed (*gain->instance, "Gain")->getValue(), 0.3f, 1.0e-4f);

    // The engine publishes after the start; the new processors then reach the audio thread.
    engine.setChannelName (0, "after start");
    // Publishing the change puts the rebuilt processor into the slot's index.
    EXPECT_EQ (engine.getCurrentParams()->slotProcessors[0], gain->processor.get());
}

TEST (SlotLoading, OutOfRangeRequestsDoNothing)
{
    Engine engine (2);
    const auto gain = describeFixture ("gain");
    // With two channels, channels -1 and 2 are out of range. Slots -1 and 5 are out of range too,
    // so the valid slots are 0 to 4.
    for (auto [c, s] : { std::pair { -1, 0 }, { 2, 0 }, { 0, -1 }, { 0, 5 } })
    {
        engine.loadPlugin (gain, c, s);
        engine.clearSlot (c, s);
        EXPECT_EQ (engine.getSlotLoadState (c, s), Engine::slotEmpty);
        EXPECT_EQ (engine.getLoadedPlugin (c, s), nullptr);
        EXPECT_TRUE (engine.getSlotLoadError (c, s).isEmpty());
    }
    EXPECT_TRUE (waitForLoads (engine));
    EXPECT_TRUE (engine.getLoadedPlugins().empty());
    // slotKey formats "channel:slot" with no range check: channel 11 does not exist in this
    // engine.
    EXPECT_EQ (Engine::slotKey (11, 4), "11:4");
}

TEST (SlotLoading, FindInstalledPluginAndSnapshotRecall)
{
    // The catalog reads its list of installed plugins from its file.
    {
        juce::KnownPluginList list;
        list.addType (describeFixture ("gain"));
        list.addType (describeFixture ("programs"));
        // Written before the engine is built, so its catalog lists gain and programs.
        ASSERT_TRUE (list.createXml()->writeTo (PluginCatalog::getKnownListFile()));
    }

    Engine engine (2);
    const auto gain = describeFixture ("gain");

    PluginReference byIdentifier;
    byIdentifier.vst3Identifier = gain.createIdentifierString();
    // Found by an exact identifier match.
    EXPECT_EQ (engine.findInstalledPlugin (byIdentifier).value_or (juce::PluginDescription()).name, "Test Gain");

    // The identifier and name no longer match, yet the lookup still finds anti-feedback from the
    // other fields that makePluginReference fills.
    auto byCodes = makePluginReference (makeAntiFeedbackDescription());
    byCodes.vst3Identifier = "no longer valid";
    byCodes.name = "renamed";
    EXPECT_TRUE (isAntiFeedbackDescription (engine.findInstalledPlugin (byCodes).value_or (juce::PluginDescription())));

    PluginReference byName;
    // A stale identifier, and a name that differs only in case: found by the name, ignoring case.
    byName.vst3Identifier = "VST3-Test Programs-old";
    byName.name = "test programs";
    EXPECT_EQ (engine.findInstalledPlugin (byName).value_or (juce::PluginDescription()).name, "Test Programs");

    PluginReference missing;
    missing.name = "Nothing Like It";
    // No identifier and an unknown name: no match, so an empty optional.
    EXPECT_FALSE (engine.findInstalledPlugin (missing).has_value());

    // A snapshot recall brings the stored plugin back with its state, and empties the slot
    // where the snapshot had none.
    engine.loadPlugin (gain, 0, 0);
    ASSERT_TRUE (waitForLoads (engine));
    parameterNamed (*engine.getLoadedPlugin (0, 0), "Gain")->setValueNotifyingHost (0.2f);
    // The snapshot holds slot (0, 0) with Gain at 0.2, and channel 1, slot 0 empty.
    engine.storeSnapshot ("with gain");

    engine.clearSlot (0, 0);
    // Loaded after the snapshot was stored, so the recall has to empty this slot.
    engine.loadPlugin (describeFixture ("programs"), 1, 0);
    ASSERT_TRUE (waitForLoads (engine));

    // The recall starts its loads asynchronously, just as loadPlugin does.
    engine.recallSnapshot (0);
    ASSERT_TRUE (waitForLoads (engine));
    ASSERT_NE (engine.getLoadedPlugin (0, 0), nullptr);
    EXPECT_NEAR (parameterNamed (*engine.getLoadedPlugin (0, 0), "Gain")->getValue(), 0.2f, 1.0e-4f);
    EXPECT_EQ (engine.getLoadedPlugin (1, 0), nullptr);
    EXPECT_TRUE (engine.getStatusText().isEmpty());
}

TEST (SlotLoading, OpeningAndRecallingAShowWhosePluginsMovedOrAreMissingReadsNoPluginFolder)
{
    // Installed: the gain fixture, as a finished scan lists it. The show comes from another
    // machine: its first slot names the gain plugin under an identifier of that machine (so
    // it is found by its name), its second a plugin that is not installed here.
    const auto vst3 = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3");
    // The folder must exist so that FolderOpens can watch it.
    ASSERT_TRUE (vst3.createDirectory());
    {
        juce::KnownPluginList list;
        list.addType (describeFixture ("gain"));
        ASSERT_TRUE (list.createXml()->writeTo (PluginCatalog::getKnownListFile()));
    }
    SessionState show;
    {
        Engine source (1);
        auto slots = source.captureSession().channels[0].pluginSlots;
        PluginReference moved;
        moved.name = "Test Gain";
        // An identifier no installed plugin carries, so the slot can only be resolved by the name
        // "Test Gain".
        moved.vst3Identifier = "VST3-Test Gain-0badc0de-0badc0de";
        slots[0].pluginName = moved.name;
        slots[0].reference = moved;
        PluginReference missing;
        missing.name = "Nothing Like It";
        missing.vst3Identifier = "VST3-Nothing Like It-12345678-12345678";
        slots[1].pluginName = missing.name;
        slots[1].reference = missing;
        show = source.captureSession();
        show.channels[0].pluginSlots = slots;
        show.channels[0].name = "Lead";
        Snapshot snapshot;
        snapshot.name = "Song";
        snapshot.channels = show.channels;
        show.snapshots.push_back (snapshot);
    }
    const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("show.talvor");
    // saveSession returns an empty string on success.
    ASSERT_TRUE (saveSession (show, file).isEmpty());

    Engine engine (1); // its catalog searches the user's VST3 folder among others
    // Counts reads of the VST3 folder. take() is checked after the open and again after the
    // recall, and both times it must be 0.
    FolderOpens reads (vst3);
    ASSERT_TRUE (reads.isWatching());
    // "slot 2" is slot index 1 counted from one, and "Lead" is the channel name set above.
    const juce::String missingLine = "Couldn't find installed plugin \"Nothing Like It\" (Lead, slot 2) -- it may not be installed on this computer (VST3).";

    ASSERT_TRUE (engine.openSession (file).isEmpty());
    // The open resolves both slots from the catalog file alone, without reading the plugin folder.
    EXPECT_EQ (reads.take(), 0);
    ASSERT_TRUE (waitForLoads (engine));
    EXPECT_EQ (engine.getSlotLoadState (0, 0), Engine::slotLoaded) << engine.getSlotLoadError (0, 0);
    EXPECT_EQ (engine.getStatusText(), missingLine);

    // Emptied first, so the recall has to load the plugin again.
    engine.clearSlot (0, 0);
    engine.recallSnapshot (0);
    EXPECT_EQ (reads.take(), 0);
    ASSERT_TRUE (waitForLoads (engine));
    EXPECT_EQ (engine.getSlotLoadState (0, 0), Engine::slotLoaded) << engine.getSlotLoadError (0, 0);
    EXPECT_EQ (engine.getStatusText(), missingLine);
}

TEST (SlotLoading, ACompletionAfterTheEngineIsGoneIsDropped)
{
    {
        // The engine is destroyed at the end of this scope while both loads are still pending.
        Engine engine (1);
        engine.loadPlugin (describeFixture ("gain"), 0, 0);
        engine.loadPlugin (makeAntiFeedbackDescription(), 0, 1);
        EXPECT_EQ (engine.getSlotLoadState (0, 0), Engine::slotLoading);
    }
    // The creations were queued before the engine went; they run now and find no engine.
    drainMessageQueue();
    drainMessageQueue();

    // A new engine shows that no orphaned completion put a plugin into it.
    Engine next (1);
    EXPECT_TRUE (next.getLoadedPlugins().empty());
    EXPECT_EQ (next.getSlotLoadState (0, 0), Engine::slotEmpty);
}
