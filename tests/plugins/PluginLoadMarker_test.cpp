// The record of plugin loads in progress that outlives a crash, and what the next start
// does with a load that never returned: the session restore skips that plugin, keeping
// its slot, until the plugin has loaded again.

#include "plugins/SlotTestSupport.h"

#include "plugins/PluginCatalog.h"
#include "plugins/PluginLoadMarker.h"
#include "support/AppLog.h"

#include <gtest/gtest.h>

using namespace talvor;
using namespace talvor::test;

namespace
{
PluginLoadRecord recordOf (const juce::PluginDescription& d, int channel, int slot)
{
    return { channel, slot, d.name, d.fileOrIdentifier, d.createIdentifierString() };
}

PluginSlotState slotWith (const juce::PluginDescription& d, const juce::String& state)
{
    PluginSlotState slot;
    slot.pluginName = d.name;
    slot.reference = makePluginReference (d);
    slot.presetData = juce::MemoryBlock (state.toRawUTF8(), state.getNumBytesAsUTF8());
    slot.presetFormat = "opaque";
    return slot;
}
} // namespace

TEST (PluginLoadMarker, EachLoadIsOnTheMarkerFromBeforeItsCreationUntilItReturns)
{
    const auto marker = PluginLoadMarker::getMarkerFile();
    const auto gain = describeFixture ("gain");
    const auto programs = describeFixture ("programs");
    {
        const PluginLoadMarker::Scope first (recordOf (gain, 0, 1));
        EXPECT_EQ (logTexts().strings.getLast(), "Loading plugin \"Test Gain\" into channel 1, insert 2 (" + gain.fileOrIdentifier + ")");
        {
            const PluginLoadMarker::Scope second (recordOf (programs, 3, 4));
            EXPECT_TRUE (marker.loadFileAsString().contains (gain.createIdentifierString()));
            EXPECT_TRUE (marker.loadFileAsString().contains (programs.createIdentifierString()));
            EXPECT_EQ (PluginLoadMarker::describeLoadsInProgress(),
                       "loading plugin \"Test Gain\" into channel 1, insert 2 (" + gain.fileOrIdentifier + "); loading plugin "
                       "\"Test Programs\" into channel 4, insert 5 (" + programs.fileOrIdentifier + ")");
        }
        EXPECT_FALSE (marker.loadFileAsString().contains (programs.createIdentifierString()));
        EXPECT_TRUE (marker.loadFileAsString().contains (gain.createIdentifierString()));
    }
    EXPECT_FALSE (marker.exists());
    EXPECT_TRUE (PluginLoadMarker::describeLoadsInProgress().isEmpty());

    // The engine's loads go through it: logged, and no marker once they returned, whether
    // the plugin was installed or refused.
    Engine engine (2);
    engine.loadPlugin (gain, 1, 0);
    engine.loadPlugin (describeFixture ("nooutput"), 0, 3);
    ASSERT_TRUE (waitForLoads (engine));
    EXPECT_EQ (engine.getSlotLoadState (1, 0), Engine::slotLoaded);
    EXPECT_EQ (engine.getSlotLoadState (0, 3), Engine::slotFailed);
    EXPECT_TRUE (logTexts().contains ("Loading plugin \"Test Gain\" into channel 2, insert 1 (" + gain.fileOrIdentifier + ")"));
    EXPECT_FALSE (marker.exists());
}

TEST (PluginLoadMarker, AnInterruptedLoadIsSkippedByTheRestoreUntilThePluginLoadsAgain)
{
    const auto gain = describeFixture ("gain");
    const auto programs = describeFixture ("programs");
    {
        juce::KnownPluginList list;
        list.addType (gain);
        list.addType (programs);
        ASSERT_TRUE (list.createXml()->writeTo (PluginCatalog::getKnownListFile()));
    }

    // A run that died inside a load of Test Gain left its marker behind.
    const auto marker = PluginLoadMarker::getMarkerFile();
    juce::String leftOver;
    {
        const PluginLoadMarker::Scope load (recordOf (gain, 0, 0));
        leftOver = marker.loadFileAsString();
    }
    ASSERT_TRUE (marker.replaceWithText (leftOver));

    const auto taken = PluginLoadMarker::takeOverInterruptedLoads();
    ASSERT_EQ (taken.size(), 1u);
    EXPECT_EQ (taken[0].describe(), recordOf (gain, 0, 0).describe());
    EXPECT_FALSE (marker.exists());
    EXPECT_TRUE (PluginLoadMarker::wasInterrupted (gain.createIdentifierString()));
    EXPECT_FALSE (PluginLoadMarker::wasInterrupted (programs.createIdentifierString()));
    EXPECT_TRUE (logTexts().contains ("The last run ended while loading plugin " + taken[0].describe()
                                      + "; sessions restored at start skip it until it has been loaded again"));
    EXPECT_TRUE (PluginLoadMarker::takeOverInterruptedLoads().empty()); // nothing left over twice

    SessionState session;
    for (const char* name : { "Lead", "Choir" })
    {
        SessionChannel c;
        c.name = name;
        c.pluginSlots.resize (Engine::numPluginSlots);
        session.channels.push_back (c);
    }
    session.channels[0].pluginSlots[0] = slotWith (gain, "kept state one");
    session.channels[1].pluginSlots[2] = slotWith (gain, "kept state two");
    session.channels[1].pluginSlots[0] = slotWith (programs, "");

    // The restore skips the plugin wherever it sits; the slots show why and keep what
    // they hold; other plugins load.
    {
        Engine engine (2);
        engine.setSkippingInterruptedPlugins (true);
        engine.applySession (session);
        engine.setSkippingInterruptedPlugins (false);
        ASSERT_TRUE (waitForLoads (engine));

        const juce::String reason = "TALVOR closed unexpectedly while loading it last time, so it was not loaded at this "
                                    "start. Pick it again to try once more.";
        for (const auto& [channel, slot] : { std::pair (0, 0), std::pair (1, 2) })
        {
            SCOPED_TRACE (Engine::slotKey (channel, slot));
            EXPECT_EQ (engine.getSlotLoadState (channel, slot), Engine::slotFailed);
            EXPECT_EQ (engine.getSlotLoadError (channel, slot), reason);
            EXPECT_EQ (engine.getLoadedPlugin (channel, slot), nullptr);
        }
        EXPECT_EQ (engine.getSlotLoadState (1, 0), Engine::slotLoaded);
        EXPECT_EQ (engine.getStatusText(), "Skipped plugins \"Test Gain\" (Lead, slot 1), \"Test Gain\" (Choir, slot 3) -- TALVOR "
                                           "closed unexpectedly while loading them last time. Pick them again to try once more.");

        const auto captured = engine.captureSession();
        EXPECT_EQ (captured.channels[0].pluginSlots[0].reference->vst3Identifier, gain.createIdentifierString());
        EXPECT_TRUE (captured.channels[0].pluginSlots[0].presetData == session.channels[0].pluginSlots[0].presetData);
        EXPECT_TRUE (captured.channels[1].pluginSlots[2].presetData == session.channels[1].pluginSlots[2].presetData);
    }

    // The same session opened later loads it; installed, it is no longer skipped.
    {
        Engine engine (2);
        engine.applySession (session);
        ASSERT_TRUE (waitForLoads (engine));
        EXPECT_EQ (engine.getSlotLoadState (0, 0), Engine::slotLoaded);
        EXPECT_TRUE (engine.getStatusText().isEmpty());
    }
    EXPECT_FALSE (PluginLoadMarker::wasInterrupted (gain.createIdentifierString()));
    EXPECT_FALSE (PluginLoadMarker::getInterruptedListFile().exists());

    Engine restored (2);
    restored.setSkippingInterruptedPlugins (true);
    restored.applySession (session);
    ASSERT_TRUE (waitForLoads (restored));
    EXPECT_EQ (restored.getSlotLoadState (0, 0), Engine::slotLoaded);
    EXPECT_EQ (restored.getSlotLoadState (1, 2), Engine::slotLoaded);
}

TEST (PluginLoadMarker, TheLoadsThatEndedTheLastRunJoinTheStatusLineOfTheSkippedPluginsOnce)
{
    const auto gain = describeFixture ("gain");
    const auto programs = describeFixture ("programs");
    {
        juce::KnownPluginList list;
        list.addType (gain);
        list.addType (programs);
        ASSERT_TRUE (list.createXml()->writeTo (PluginCatalog::getKnownListFile()));
    }

    // The last run died loading Test Gain into the restored session's first slot, and a run
    // before it died loading Test Programs, picked live into Choir's fourth insert.
    const auto marker = PluginLoadMarker::getMarkerFile();
    juce::String leftOver;
    {
        const PluginLoadMarker::Scope restored (recordOf (gain, 0, 0));
        const PluginLoadMarker::Scope picked (recordOf (programs, 1, 3));
        leftOver = marker.loadFileAsString();
    }
    ASSERT_TRUE (marker.replaceWithText (leftOver));
    const auto taken = PluginLoadMarker::takeOverInterruptedLoads();
    ASSERT_EQ (taken.size(), 2u);

    SessionState session;
    for (const char* name : { "Lead", "Choir" })
    {
        SessionChannel c;
        c.name = name;
        c.pluginSlots.resize (Engine::numPluginSlots);
        session.channels.push_back (c);
    }
    session.channels[0].pluginSlots[0] = slotWith (gain, "kept");

    const juce::String tail = " -- TALVOR closed unexpectedly while loading them last time. Pick them again to try once more.";
    {
        // The restore names the slot it skipped; the live pick joins that line; the restore's
        // own load is not named twice.
        Engine engine (2);
        engine.setSkippingInterruptedPlugins (true);
        engine.applySession (session);
        engine.setSkippingInterruptedPlugins (false);
        ASSERT_TRUE (waitForLoads (engine));
        engine.reportLoadsThatEndedLastRun (taken);
        EXPECT_EQ (engine.getStatusText(), "Skipped plugins \"Test Gain\" (Lead, slot 1), \"Test Programs\" (Choir, slot 4)" + tail);
        EXPECT_EQ (engine.getSlotLoadState (1, 3), Engine::slotEmpty) << "a slot the session never held stays as it was";

        // Told again (nothing new), the text stays as it is.
        engine.reportLoadsThatEndedLastRun (taken);
        EXPECT_EQ (engine.getStatusText(), "Skipped plugins \"Test Gain\" (Lead, slot 1), \"Test Programs\" (Choir, slot 4)" + tail);
    }
    {
        // Without a restore that skipped anything: a line of its own after what the status
        // already says; a channel this engine lacks is named by its number.
        Engine engine (2);
        engine.setStatusText ("Couldn't find audio device \"Desk\"");
        engine.reportLoadsThatEndedLastRun ({ recordOf (programs, 1, 3), recordOf (gain, 5, 0) });
        EXPECT_EQ (engine.getStatusText(), "Couldn't find audio device \"Desk\"\nSkipped plugins \"Test Programs\" (Ch 2, slot 4), "
                                           "\"Test Gain\" (channel 6, slot 1)" + tail);

        Engine quiet (2);
        quiet.reportLoadsThatEndedLastRun ({});
        EXPECT_TRUE (quiet.getStatusText().isEmpty());
    }
}
