// A plugin that crashes or hangs while it loads, met by the real TALVOR executable: the run
// it takes down is the only one. The next start skips that plugin (its slot kept, marked
// failed, the status text saying why), and a quit asked for while the message thread hangs
// in the plugin still ends the program. Needs a display (run under Xvfb).

#include <gtest/gtest.h>

#include "app/TalvorApp.h"
#include "engine/Engine.h"
#include "platform/Log.h"
#include "platform/UserFolders.h"
#include "plugins/PluginCatalog.h"
#include "plugins/PluginLoadMarker.h"
#include "plugins/SlotTestSupport.h"
#include "session/SessionFiles.h"
#include "support/AppLog.h"
#include "support/AppProcess.h"
#include "ui/main/MainTestSupport.h"

#include <csignal>

using namespace talvor;
using talvor::test::AppProcess;
using talvor::test::logTexts;
using talvor::test::waitUntil;

namespace
{
juce::String lastLogText()
{
    const auto texts = logTexts();
    return texts.isEmpty() ? juce::String() : texts[texts.size() - 1];
}

int countLogLines (const juce::String& text)
{
    int n = 0;
    for (const auto& t : logTexts())
        n += t == text ? 1 : 0;
    return n;
}

/** A 2-channel mixer whose last session holds the fixture in channel 1, insert 1, with
    some saved state, and whose plugin list knows the fixture. */
juce::PluginDescription prepareLastSessionWith (const juce::String& fixture)
{
    const auto description = test::describeFixture (fixture);
    {
        juce::KnownPluginList list;
        list.addType (description);
        list.createXml()->writeTo (PluginCatalog::getKnownListFile());
    }
    platform::ensureUserDataFolder().getChildFile ("TALVOR.settings")
        .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                          "  <VALUE name=\"talvorChannelCount\" val=\"2\"/>\n</PROPERTIES>\n");

    SessionState session;
    session.channels.resize (2);
    session.channels[0].name = "Lead";
    session.channels[1].name = "Choir";
    auto& slot = session.channels[0].pluginSlots.emplace_back();
    slot.pluginName = description.name;
    slot.reference = makePluginReference (description);
    slot.presetData = juce::MemoryBlock ("saved state", 11);
    slot.presetFormat = "opaque";
    saveSession (session, lastSessionFile());
    return description;
}

/** Whether the process shows its main window (made after the restore has asked for its
    plugin loads). */
bool showsMainWindow (const AppProcess& app)
{
    return test::shellOutput ("xdotool search --onlyvisible --pid " + juce::String (app.getPid())
                              + " --name '^TALVOR$' 2>/dev/null").isNotEmpty();
}

/** A start that comes up, is past the plugin loads of its restore (it takes a hand-over from
    a launch after its window showed: that message comes after the loads), and quits
    normally on SIGTERM. */
void startAndQuitNormally()
{
    const juce::String handedOver ("Another launch handed over to this instance: \"\"");
    const int handOversBefore = countLogLines (handedOver);
    AppProcess app;
    ASSERT_TRUE (app.start());
    ASSERT_TRUE (waitUntil (120000, [&] { return showsMainWindow (app); }));

    AppProcess secondLaunch;
    ASSERT_TRUE (secondLaunch.start());
    ASSERT_TRUE (secondLaunch.waitForExit (120000));
    ASSERT_TRUE (waitUntil (120000, [&] { return countLogLines (handedOver) > handOversBefore; }));

    app.signal (SIGTERM);
    ASSERT_TRUE (app.waitForExit (120000));
    EXPECT_EQ (app.exitCode(), 0);
    EXPECT_EQ (lastLogText(), "Process shutting down");
}

void expectSlotKeptInLastSession (const juce::PluginDescription& description)
{
    SessionState last;
    ASSERT_EQ (readSessionFile (lastSessionFile(), last), "");
    ASSERT_EQ (last.channels.size(), 2u);
    const auto& slot = last.channels[0].pluginSlots[0];
    EXPECT_EQ (slot.pluginName.value_or (""), description.name);
    ASSERT_TRUE (slot.reference.has_value());
    EXPECT_EQ (slot.reference->vst3Identifier, description.createIdentifierString());
    ASSERT_TRUE (slot.presetData.has_value());
    EXPECT_EQ (slot.presetData->toString(), "saved state");
}
} // namespace

TEST (PluginLoadFailure, APluginThatCrashesOnLoadTakesOneRunAndIsSkippedFromTheNextStartOn)
{
    const auto description = prepareLastSessionWith ("crashloaded");
    const auto loading = "Loading plugin \"Test CrashLoaded\" into channel 1, insert 1 (" + description.fileOrIdentifier + ")";

    // The run that loads it dies with it; the log's last line names the plugin.
    {
        AppProcess app;
        ASSERT_TRUE (app.start());
        ASSERT_TRUE (app.waitForExit (120000));
        EXPECT_EQ (app.exitCode(), -1) << "not ended by a signal";
        EXPECT_EQ (lastLogText(), loading);
        EXPECT_TRUE (PluginLoadMarker::getMarkerFile().existsAsFile());
    }

    // The next start comes up without loading it, and quits normally; the session still
    // holds the plugin with its state.
    startAndQuitNormally();
    EXPECT_TRUE (logTexts().contains ("The last run ended while loading plugin \"Test CrashLoaded\" into channel 1, insert 1 ("
                                      + description.fileOrIdentifier
                                      + "); sessions restored at start skip it until it has been loaded again"));
    EXPECT_EQ (countLogLines (loading), 1) << "loaded again";
    EXPECT_FALSE (PluginLoadMarker::getMarkerFile().exists());
    expectSlotKeptInLastSession (description);

    // And so does every later start: the mixer shows the slot failed, with its reason, and
    // the status text names the plugin.
    TalvorApp app;
    auto* engine = app.getEngine();
    ASSERT_NE (engine, nullptr);
    ASSERT_TRUE (test::waitForLoads (*engine));
    EXPECT_EQ (engine->getSlotLoadState (0, 0), Engine::slotFailed);
    EXPECT_EQ (engine->getSlotLoadError (0, 0), "TALVOR closed unexpectedly while loading it last time, so it was not "
                                                "loaded at this start. Pick it again to try once more.");
    EXPECT_EQ (engine->getStatusText(), "Skipped plugin \"Test CrashLoaded\" (Lead, slot 1) -- TALVOR closed unexpectedly "
                                        "while loading it last time. Pick it again to try once more.");
    EXPECT_EQ (engine->getChannel (0)->pluginSlots[0].pluginName.value_or (""), "Test CrashLoaded");

    // The slot as a person meets it: named, edged in red, the reason in its tooltip.
    auto* window = app.getMainWindow();
    ASSERT_NE (window, nullptr);
    auto* slotView = test::findById (*window, "strip.0.slot.0");
    ASSERT_NE (slotView, nullptr);
    auto* tooltip = dynamic_cast<juce::TooltipClient*> (slotView);
    ASSERT_NE (tooltip, nullptr);
    EXPECT_EQ (tooltip->getTooltip(), "Test CrashLoaded failed to load: TALVOR closed unexpectedly while loading it last "
                                      "time, so it was not loaded at this start. Pick it again to try once more.");
    test::writeGalleryPng (test::snapshotOf (*window->getContentComponent()), "mixer-plugin-skipped-after-crash");
}

TEST (PluginLoadFailure, SigtermEndsARunStuckInAHangingLoadAndTheNextStartSkipsThePlugin)
{
    const auto description = prepareLastSessionWith ("hangloaded");
    const auto loading = "Loading plugin \"Test HangLoaded\" into channel 1, insert 1 (" + description.fileOrIdentifier + ")";

    {
        AppProcess app;
        ASSERT_TRUE (app.start());
        ASSERT_TRUE (waitUntil (120000, [&] { return logTexts().contains (loading); }));

        // The message thread never comes back from the plugin: the quit ends the process
        // from the watchdog, which logs where it was stuck.
        app.signal (SIGTERM);
        ASSERT_TRUE (app.waitForExit (120000)) << "SIGTERM did not end the program";
        EXPECT_EQ (app.exitCode(), 1);
        EXPECT_EQ (lastLogText(), "Quit request not taken up by the message thread within 5.0 s: it is stuck loading plugin "
                                  "\"Test HangLoaded\" into channel 1, insert 1 (" + description.fileOrIdentifier
                                  + "); ending the process");
        EXPECT_FALSE (logTexts().contains ("Quit requested"));
    }

    startAndQuitNormally();
    EXPECT_EQ (countLogLines (loading), 1) << "loaded again";
    EXPECT_TRUE (PluginLoadMarker::wasInterrupted (description.createIdentifierString()));
    expectSlotKeptInLastSession (description);
}
