// A plugin that crashes or hangs while it loads, met by the real TALVOR executable: the run
// it takes down is the only one. The next start skips that plugin (its slot kept, marked
// failed, the status text saying why), and a quit asked for while the message thread hangs
// in the plugin still ends the program. A plugin picked live in the picker that crashes is
// named with its slot in the next start's status text. Needs a display (run under Xvfb).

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
#include "support/Desktop.h"
#include "ui/main/MainTestSupport.h"
#include "ui/main/MixerView.h"
#include "ui/windows/PluginPicker.h"

#include <algorithm>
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
    ASSERT_TRUE (waitUntil (120000, [&] { return showsMainWindow (app); })) << test::whereItStood (app);

    AppProcess secondLaunch;
    ASSERT_TRUE (secondLaunch.start());
    ASSERT_TRUE (secondLaunch.waitForExit (120000)) << "second launch; " << test::whereItStood (secondLaunch);
    ASSERT_TRUE (waitUntil (120000, [&] { return countLogLines (handedOver) > handOversBefore; })) << test::whereItStood (app);

    app.signal (SIGTERM);
    ASSERT_TRUE (app.waitForExit (120000)) << test::whereItStood (app);
    EXPECT_EQ (app.exitCode(), 0);
    EXPECT_EQ (lastLogText(), "Process shutting down");
}

/** The known-plugin list holds the fixture; the settings ask for a 2-channel mixer whose last
    session has the channels "Lead" and "Choir" and no plugin in any slot. */
juce::PluginDescription prepareEmptyLastSessionKnowing (const juce::String& fixture)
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
    saveSession (session, lastSessionFile());
    return description;
}

/** Where a person clicks, on the screen, to pick a plugin for an insert slot of a 2-channel
    mixer: the slot, in a main window whose client area is `mixerClient` (the view lies under
    the 24-px menu bar), and the plugin's row in the picker, relative to the picker's client
    area. Both laid out here at the same sizes, on an engine that reads the same plugin list;
    nothing here runs the message loop, so this engine never autosaves. */
struct PickPlaces
{
    juce::Point<int> slot;
    juce::Point<int> pluginRowInPicker;
};

std::optional<PickPlaces> pickPlaces (juce::Rectangle<int> mixerClient, int channel, int slot, const juce::String& plugin)
{
    test::MixerRig rig (2, mixerClient.getWidth(), mixerClient.getHeight() - 24);
    auto* slotView = test::findById (*rig.view, "strip." + juce::String (channel) + ".slot." + juce::String (slot));
    if (slotView == nullptr)
        return std::nullopt;

    ui::PluginPickerContent picker (rig.engine, channel, slot);
    auto* list = test::findById<juce::ListBox> (picker, "picker.list");
    const auto& rows = picker.getRows();
    const auto row = std::find_if (rows.begin(), rows.end(), [&] (const auto& r) { return ! r.isHeader && r.text == plugin; });
    if (list == nullptr || row == rows.end())
        return std::nullopt;
    const auto rowArea = list->getRowPosition ((int) (row - rows.begin()), true);

    return PickPlaces { mixerClient.getPosition() + juce::Point<int> (0, 24) + test::boundsIn (*rig.view, *slotView).getCentre(),
                        picker.getLocalArea (list, rowArea).getCentre() };
}

class PluginLoadFailureOnTheDesktop : public test::DesktopTest
{
};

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
        ASSERT_TRUE (app.waitForExit (120000)) << test::whereItStood (app);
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
        ASSERT_TRUE (waitUntil (120000, [&] { return logTexts().contains (loading); })) << test::whereItStood (app);

        // The message thread never comes back from the plugin: the quit ends the process
        // from the watchdog, which logs where it was stuck.
        app.signal (SIGTERM);
        ASSERT_TRUE (app.waitForExit (120000)) << "SIGTERM did not end the program; " << test::whereItStood (app);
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

TEST_F (PluginLoadFailureOnTheDesktop, APluginPickedLiveThatCrashesIsNamedWithItsSlotAtTheNextStart)
{
    const auto description = prepareEmptyLastSessionKnowing ("crashloaded");

    // The real program: Choir's second insert clicked, then the plugin's row in the picker;
    // its load takes the program down.
    {
        AppProcess app;
        ASSERT_TRUE (app.start());
        std::optional<test::XWindow> window;
        ASSERT_TRUE (waitUntil (120000, [&] { return (window = test::findXWindow ("TALVOR")).has_value() && window->bounds.getWidth() > 150; }))
            << test::whereItStood (app);
        ASSERT_TRUE ((window = test::waitForXWindow ("TALVOR", 60000)).has_value()) << test::whereItStood (app);
        const auto places = pickPlaces (window->bounds, 1, 1, "Test CrashLoaded");
        ASSERT_TRUE (places.has_value());
        test::screenshot ("live-pick-crash-1-mixer");

        test::clickAt (places->slot);
        const auto picker = test::waitForXWindow ("Insert 2", 60000);
        ASSERT_TRUE (picker.has_value()) << "the click at " << places->slot.toString() << " opened no picker; " << test::whereItStood (app);
        test::screenshot ("live-pick-crash-2-picker");
        test::clickAt (picker->bounds.getPosition() + places->pluginRowInPicker);

        ASSERT_TRUE (app.waitForExit (120000)) << "the load did not take the program down; " << test::whereItStood (app);
        EXPECT_EQ (app.exitCode(), -1) << "not ended by a signal";
        EXPECT_EQ (lastLogText(), "Loading plugin \"Test CrashLoaded\" into channel 2, insert 2 (" + description.fileOrIdentifier + ")");
        EXPECT_TRUE (PluginLoadMarker::getMarkerFile().existsAsFile());
    }

    // The next start says which plugin closed the program, and in which slot, as it says it
    // for a plugin of the restored session.
    TalvorApp app;
    auto* engine = app.getEngine();
    ASSERT_NE (engine, nullptr);
    ASSERT_TRUE (test::waitForLoads (*engine));
    const juce::String expected ("Skipped plugin \"Test CrashLoaded\" (Choir, slot 2) -- TALVOR closed unexpectedly "
                                 "while loading it last time. Pick it again to try once more.");
    EXPECT_EQ (engine->getStatusText(), expected);
    EXPECT_FALSE (PluginLoadMarker::getMarkerFile().exists());

    // As a person meets it: the line over the mixer.
    auto* window = app.getMainWindow();
    ASSERT_NE (window, nullptr);
    test::pump (200);
    auto* view = window->getMixerView();
    ASSERT_NE (view, nullptr);
    EXPECT_TRUE (view->isBannerVisible());
    EXPECT_EQ (view->getBannerText(), expected);
    test::writeGalleryPng (test::snapshotOf (*window->getContentComponent()), "mixer-live-pick-crash-named-at-next-start");
}
