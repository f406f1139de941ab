// The scan settings window on a real engine's catalog: real bundles in the test's own
// folders scanned by real TALVOR scan children, ticks changed by clicks through the window,
// the choices file and the plugin picker checked afterwards. Pictures of its states go to
// the build folder.

#include "ui/windows/PickerTestSupport.h"

#include "ui/windows/PluginPicker.h"
#include "ui/windows/ScanSettings.h"

using namespace talvor;
using talvor::test::SheetTest;

namespace
{
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

struct OpenScanSettings
{
    juce::Component::SafePointer<juce::DialogWindow> sheet;
    ui::ScanSettingsContent* content = nullptr;

    template <typename T = juce::Component>
    T& child (const juce::String& id)
    {
        auto* c = talvor::test::findById<T> (*content, id);
        if (c == nullptr)
            ADD_FAILURE() << "no child " << id;
        return *c;
    }
    juce::ListBox& list() { return child<juce::ListBox> ("scan.list"); }
    juce::String summary() { return child<ui::Text> ("scan.summary").getText(); }
    bool isOpen() const { return sheet != nullptr; }
    void press (const juce::String& id)
    {
        auto& b = child<juce::Button> (id);
        talvor::test::click (b, b.getLocalBounds().getCentre());
    }
};

OpenScanSettings topScanSettings()
{
    OpenScanSettings s;
    s.sheet = talvor::test::topSheet();
    if (s.sheet != nullptr)
        s.content = dynamic_cast<ui::ScanSettingsContent*> (s.sheet->getContentComponent());
    talvor::test::runMessageLoopUntil ([&s] { return s.sheet != nullptr && s.sheet->isShowing(); }, 5000);
    return s;
}

int rowOf (const ui::ScanSettingsContent& content, const juce::File& file)
{
    const auto& statuses = content.getStatuses();
    for (size_t i = 0; i < statuses.size(); ++i)
        if (statuses[i].file == file.getFullPathName())
            return (int) i;
    return -1;
}

bool pickerLists (const ui::PluginPickerContent& picker, const juce::String& name)
{
    for (const auto& row : picker.getRows())
        if (! row.isHeader && row.text == name)
            return true;
    return false;
}

/** The state text of a row as drawn, and the window picture it was taken from. */
struct StateColumn
{
    juce::Image image;
    juce::Rectangle<int> area;

    int inkPixels() const { return talvor::test::inkCount (image, ui::colours::panel, area); }
    int brightest() const { return talvor::test::brightest (image, area); }
    int near (juce::Colour c) const { return talvor::test::pixelsNear (image, c, area, 12); }
};

StateColumn stateColumn (ui::ScanSettingsContent& content, int row)
{
    auto& list = *talvor::test::findById<juce::ListBox> (content, "scan.list");
    list.scrollToEnsureRowIsOnscreen (row);
    const auto area = list.getRowPosition (row, true) + list.getPosition();
    return { talvor::test::snapshotOf (content), area.withTrimmedLeft (area.getWidth() - 150).withHeight (22) };
}
} // namespace

//==============================================================================
TEST_F (SheetTest, UntickingAFileHidesItsPluginsAndARescanPassesItBy)
{
    const auto gain = test::installFixturePlugin ("gain");
    const auto stereo = test::installFixturePlugin ("stereoonly");
    ASSERT_TRUE (gain.isDirectory() && stereo.isDirectory());
    engine = test::makeEngine (1, test::catalogOptions ({ test::userVst3Folder().getFullPathName() }, &children));
    auto& catalog = engine->getPluginCatalog();

    // Opened from the picker's empty state, as a user on a fresh machine would.
    ui::showPluginPicker (*engine, 0, 0, nullptr);
    auto* pickerSheet = test::topSheet();
    ASSERT_NE (pickerSheet, nullptr);
    auto* picker = dynamic_cast<ui::PluginPickerContent*> (pickerSheet->getContentComponent());
    ASSERT_NE (picker, nullptr);
    auto& chooseWhat = *test::findById<juce::Button> (*picker, "picker.chooseWhat");
    test::runMessageLoopUntil ([&] { return chooseWhat.isShowing(); }, 5000);
    test::click (chooseWhat, chooseWhat.getLocalBounds().getCentre());
    auto scan = topScanSettings();
    ASSERT_TRUE (scan.isOpen() && scan.content != nullptr);
    EXPECT_EQ (scan.sheet->getName(), "Choose Plugins to Scan");
    EXPECT_EQ (scan.content->getWidth(), 560);
    EXPECT_EQ (scan.content->getHeight(), 560);

    EXPECT_EQ (scan.summary(), "2 of 2 files ticked, 0 plugins, 2 not scanned yet");
    EXPECT_EQ (scan.content->getTooltipForRow (rowOf (*scan.content, gain)), gain.getFullPathName());
    const auto notScanned = stateColumn (*scan.content, 0); // "not scanned yet" in grey
    EXPECT_GT (notScanned.inkPixels(), 40);
    EXPECT_LT (notScanned.brightest(), 200);
    test::writePng (test::snapshotOf (*scan.content), "scan-settings-not-scanned.png");

    scan.press ("scan.scanTicked");
    EXPECT_TRUE (scan.summary().startsWith (utf8 ("Scanning\xe2\x80\xa6 "))) << scan.summary();
    ASSERT_TRUE (test::waitForScanEnd (catalog));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return scan.summary() == "2 of 2 files ticked, 2 plugins"; }, 5000)) << scan.summary();
    EXPECT_EQ (children.take().size(), 2);
    EXPECT_TRUE (pickerLists (*picker, "Test Gain") && pickerLists (*picker, "Test StereoOnly"));
    EXPECT_GT (stateColumn (*scan.content, rowOf (*scan.content, gain)).brightest(), 230); // "1 plugin" in white
    const auto knownListAfterScan = PluginCatalog::getKnownListFile().loadFileAsString();

    // Untick Test Gain's file: saved under its lower-cased path, gone from the picker at once.
    test::clickRow (scan.list(), rowOf (*scan.content, gain));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return scan.summary() == "1 of 2 files ticked, 1 plugins"; }, 5000)) << scan.summary();
    const auto choices = juce::JSON::parse (PluginCatalog::getScanSettingsFile())["choices"];
    ASSERT_TRUE (choices.getDynamicObject() != nullptr);
    EXPECT_EQ (choices.getDynamicObject()->getProperties().size(), 1);
    EXPECT_TRUE (choices.hasProperty (juce::Identifier (gain.getFullPathName().toLowerCase())));
    EXPECT_FALSE ((bool) choices[juce::Identifier (gain.getFullPathName().toLowerCase())]);
    EXPECT_FALSE (scan.content->getStatuses()[(size_t) rowOf (*scan.content, gain)].ticked);
    EXPECT_FALSE (pickerLists (*picker, "Test Gain"));
    EXPECT_TRUE (pickerLists (*picker, "Test StereoOnly"));
    test::writePng (test::snapshotOf (*scan.content), "scan-settings-unticked.png");

    // A full rescan passes the unticked file by; its plugin stays hidden.
    scan.press ("scan.rescanAll");
    ASSERT_TRUE (test::waitForScanEnd (catalog));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return scan.summary() == "1 of 2 files ticked, 1 plugins"; }, 5000)) << scan.summary();
    EXPECT_TEXTS (children.take(), stereo.getFullPathName());
    EXPECT_FALSE (pickerLists (*picker, "Test Gain"));

    // Reset to Defaults: at once, no question; the tick comes back and with it the plugin,
    // from the scan results kept all along (the plugin list file is not touched).
    const auto knownListBeforeReset = PluginCatalog::getKnownListFile().loadFileAsString();
    scan.press ("scan.reset");
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getModalComponent (0), scan.sheet.getComponent()); // no question asked
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return scan.summary() == "2 of 2 files ticked, 2 plugins"; }, 5000)) << scan.summary();
    EXPECT_TRUE (scan.content->getStatuses()[(size_t) rowOf (*scan.content, gain)].ticked);
    EXPECT_EQ (juce::JSON::parse (PluginCatalog::getScanSettingsFile())["choices"].getDynamicObject()->getProperties().size(), 0);
    EXPECT_EQ (PluginCatalog::getKnownListFile().loadFileAsString(), knownListBeforeReset);
    EXPECT_TRUE (knownListBeforeReset.contains ("Test Gain") && knownListAfterScan.contains ("Test Gain"));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return pickerLists (*picker, "Test Gain"); }, 2000));
    EXPECT_EQ (children.count(), 0);

    // "Done" closes only the scan settings; the picker is back on top.
    scan.press ("scan.done");
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return ! scan.isOpen(); }, 5000));
    EXPECT_EQ (test::topSheet(), pickerSheet);
}

//==============================================================================
TEST_F (SheetTest, CrashingHangingAndEmptyFilesShowTheirScanState)
{
    const auto gain = test::installFixturePlugin ("gain");
    const auto crasher = test::installFixturePlugin ("crashscan");
    const auto hanger = test::installFixturePlugin ("hangscan");
    const auto folder = test::userVst3Folder();
    const auto empty = folder.getChildFile ("Empty Bundle.vst3");
    const auto olderShell = folder.getChildFile ("WaveShell1-VST3 14.12_x64.vst3");
    const auto newerShell = folder.getChildFile ("WaveShell1-VST3 15.5_x64.vst3");
    for (const auto& f : { empty, olderShell, newerShell })
        ASSERT_TRUE (f.createDirectory());
    ASSERT_TRUE (gain.isDirectory() && crasher.isDirectory() && hanger.isDirectory());

    engine = test::makeEngine (1, test::catalogOptions ({ folder.getFullPathName() }, nullptr, test::hangingScanLimitMs));
    auto& catalog = engine->getPluginCatalog();
    ui::showScanSettings (catalog, nullptr);
    auto scan = topScanSettings();
    ASSERT_TRUE (scan.isOpen() && scan.content != nullptr);

    // The older WaveShell of the family is off by default and says why.
    const int older = rowOf (*scan.content, olderShell);
    ASSERT_GE (older, 0);
    EXPECT_FALSE (scan.content->getStatuses()[(size_t) older].ticked);
    EXPECT_TRUE (scan.content->getStatuses()[(size_t) older].olderWavesVersion);
    EXPECT_EQ (scan.summary(), "5 of 6 files ticked, 0 plugins, 5 not scanned yet");

    scan.press ("scan.rescanAll");
    ASSERT_TRUE (catalog.isScanning());
    for (const auto* id : { "scan.scanTicked", "scan.rescanAll", "scan.reset" })
        EXPECT_FALSE (scan.child (id).isEnabled()) << id;
    EXPECT_TRUE (scan.child ("scan.done").isEnabled());

    // While the scan runs: the file in hand and the percentage; clicks on rows change nothing.
    const auto choicesBefore = PluginCatalog::getScanSettingsFile().loadFileAsString();
    test::clickRow (scan.list(), rowOf (*scan.content, gain));
    EXPECT_EQ (PluginCatalog::getScanSettingsFile().loadFileAsString(), choicesBefore);
    EXPECT_TRUE (scan.content->getStatuses()[(size_t) rowOf (*scan.content, gain)].ticked);
    bool sawFileAndPercent = false;
    test::runMessageLoopUntil ([&]
    {
        const auto s = scan.summary();
        const auto file = ui::pluginFileName (catalog.getCurrentFile());
        if (file.isNotEmpty() && s.startsWith (utf8 ("Scanning\xe2\x80\xa6 ") + file + "  (") && s.endsWith ("%)"))
        {
            if (! sawFileAndPercent)
                test::writePng (test::snapshotOf (*scan.content), "scan-settings-scanning.png");
            sawFileAndPercent = true;
        }
        return ! catalog.isScanning();
    }, 300000);
    EXPECT_TRUE (sawFileAndPercent);

    // The last tick after the scan shows the final state.
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! scan.summary().startsWith (utf8 ("Scanning")); }, 5000));
    EXPECT_EQ (scan.summary(), "5 of 6 files ticked, 1 plugins");
    for (const auto* id : { "scan.scanTicked", "scan.rescanAll", "scan.reset" })
        EXPECT_TRUE (scan.child (id).isEnabled()) << id;

    struct Expected
    {
        juce::File file;
        bool failed, scanned;
        int plugins;
    };
    for (const auto& e : { Expected { crasher, true, true, 0 }, Expected { hanger, true, true, 0 }, Expected { gain, false, true, 1 },
                           Expected { empty, false, true, 0 }, Expected { newerShell, false, true, 0 },
                           Expected { olderShell, false, false, 0 } })
    {
        SCOPED_TRACE (e.file.getFileName());
        const int row = rowOf (*scan.content, e.file);
        ASSERT_GE (row, 0);
        const auto& s = scan.content->getStatuses()[(size_t) row];
        EXPECT_EQ (s.failed, e.failed);
        EXPECT_EQ (s.scanned, e.scanned);
        EXPECT_EQ (s.pluginCount, e.plugins);
        // "failed to scan" in orange-red, every other state without it.
        const int orangeRed = stateColumn (*scan.content, row).near (juce::Colour (0xffff4500));
        if (e.failed)
            EXPECT_GT (orangeRed, 10);
        else
            EXPECT_EQ (orangeRed, 0);
    }
    test::writePng (test::snapshotOf (*scan.content), "scan-settings-failed.png");

    // A file installed since shows as not scanned once anything refreshes the window; Reset
    // to Defaults ticks the ticked-by-default files and leaves the older WaveShell off.
    ASSERT_TRUE (test::installFixturePlugin ("stereoonly").isDirectory());
    test::clickRow (scan.list(), older);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return scan.summary() == "7 of 7 files ticked, 1 plugins, 2 not scanned yet"; }, 5000))
        << scan.summary();
    scan.press ("scan.reset");
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return scan.summary() == "6 of 7 files ticked, 1 plugins, 1 not scanned yet"; }, 5000))
        << scan.summary();
    EXPECT_FALSE (scan.content->getStatuses()[(size_t) rowOf (*scan.content, olderShell)].ticked);
    EXPECT_EQ (catalog.getFailedFiles().size(), 2); // the reset keeps the scan results
}

//==============================================================================
TEST_F (SheetTest, ProgressMovesThroughFiveHundredBundlesWhileTheWindowsStayResponsive)
{
    // 500 bundles that hold no plugin: cheap to make, and each still takes a real child.
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("many");
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE (folder.getChildFile ("Vendor " + juce::String (i / 20)).getChildFile ("Bundle " + juce::String (i) + ".vst3").createDirectory());
    engine = test::makeEngine (1, test::catalogOptions ({ folder.getFullPathName() }, &children));
    auto& catalog = engine->getPluginCatalog();

    ui::showPluginPicker (*engine, 0, 0, nullptr);
    auto* pickerSheet = test::topSheet();
    ASSERT_NE (pickerSheet, nullptr);
    auto* picker = dynamic_cast<ui::PluginPickerContent*> (pickerSheet->getContentComponent());
    ASSERT_NE (picker, nullptr);
    auto& choose = *test::findById<juce::Button> (*picker, "picker.choose");
    test::runMessageLoopUntil ([&] { return choose.isShowing(); }, 5000);
    test::click (choose, choose.getLocalBounds().getCentre());
    auto scan = topScanSettings();
    ASSERT_TRUE (scan.isOpen());
    EXPECT_EQ (scan.list().getModel()->getNumRows(), 500);
    EXPECT_EQ (scan.summary(), "500 of 500 files ticked, 0 plugins, 500 not scanned yet");

    // The summaries the window shows, noted by the loop below and also as each change
    // message of the catalog arrives: a busy message thread can deliver several messages in
    // a row before the loop looks again.
    juce::StringArray summaries;
    juce::Array<int> percents;
    const auto noteSummary = [&]
    {
        const auto s = scan.summary();
        if (s.endsWith ("%)") && summaries.addIfNotAlreadyThere (s))
            percents.add (s.fromLastOccurrenceOf ("(", false, false).getIntValue());
    };
    struct ChangeWatch : juce::ChangeListener
    {
        ChangeWatch (juce::ChangeBroadcaster& b, std::function<void()> f) : broadcaster (b), onChange (std::move (f)) { b.addChangeListener (this); }
        ~ChangeWatch() override { broadcaster.removeChangeListener (this); }
        void changeListenerCallback (juce::ChangeBroadcaster*) override { onChange(); }
        juce::ChangeBroadcaster& broadcaster;
        std::function<void()> onChange;
    };
    auto watch = std::make_unique<ChangeWatch> (catalog, noteSummary);

    scan.press ("scan.scanTicked");
    ASSERT_TRUE (catalog.isScanning());

    // Follow the scan for a stretch, posting a message every 20 ms and noting how long each
    // waits for the message thread.
    auto worstWaitMs = std::make_shared<double> (0.0);
    double nextPost = 0.0;
    test::runMessageLoopUntil ([&]
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (now >= nextPost)
        {
            nextPost = now + 20.0;
            juce::MessageManager::callAsync ([worstWaitMs, now]
            {
                *worstWaitMs = std::max (*worstWaitMs, juce::Time::getMillisecondCounterHiRes() - now);
            });
        }
        noteSummary();
        return catalog.getProgress() >= 0.02f;
    }, 300000); // (scan children run niced: on a loaded machine ten of them can take minutes)
    watch.reset();
    ASSERT_GE (catalog.getProgress(), 0.02f) << "the scan did not get through 10 files";
    ASSERT_TRUE (catalog.isScanning());
    test::writePng (test::snapshotOf (*scan.content), "scan-settings-500-scanning.png");

    // The summary named one file after another with a rising percentage.
    EXPECT_GE (summaries.size(), 5) << summaries.joinIntoString (" | ");
    EXPECT_TRUE (std::is_sorted (percents.begin(), percents.end()));
    EXPECT_GE (percents.getLast(), 1);
    EXPECT_GE (children.count(), 10);
    EXPECT_LT (*worstWaitMs, 1000.0) << "the message thread stalled";

    // The user can leave the scan settings and search in the picker while the scan goes on;
    // the picker shows the progress at the bottom.
    scan.press ("scan.done");
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! scan.isOpen(); }, 5000));
    EXPECT_TRUE (catalog.isScanning());
    auto& search = *test::findById<juce::TextEditor> (*picker, "picker.search");
    ASSERT_TRUE (test::focus (search));
    test::typeText (search, "anti");
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return picker->getRows().size() == 2; }, 2000));
    auto& status = *test::findById<ui::Text> (*picker, "picker.status");
    EXPECT_TRUE (status.isVisible());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return status.getText().contains ("Bundle "); }, 5000)) << status.getText();
    EXPECT_GE (picker->getProgress(), 0.019);
    test::writePng (test::snapshotOf (*picker), "plugin-picker-500-scanning.png");
}

//==============================================================================
TEST_F (SheetTest, BundlesInstalledOrRemovedWhileTheWindowIsOpenShowAtItsNextRefresh)
{
    const auto hanger = test::installFixturePlugin ("hangscan");
    ASSERT_TRUE (hanger.isDirectory());
    engine = test::makeEngine (1, test::catalogOptions ({ test::userVst3Folder().getFullPathName() }, &children));
    auto& catalog = engine->getPluginCatalog();

    // A plugin installed after the picker was opened is listed when the window opens from it.
    ui::showPluginPicker (*engine, 0, 0, nullptr);
    auto* pickerSheet = test::topSheet();
    ASSERT_NE (pickerSheet, nullptr);
    auto& choose = *test::findById<juce::Button> (*pickerSheet->getContentComponent(), "picker.choose");
    test::runMessageLoopUntil ([&] { return choose.isShowing(); }, 5000);
    const auto gain = test::installFixturePlugin ("gain");
    ASSERT_TRUE (gain.isDirectory());
    test::click (choose, choose.getLocalBounds().getCentre());
    auto scan = topScanSettings();
    ASSERT_TRUE (scan.isOpen() && scan.content != nullptr);
    EXPECT_GE (rowOf (*scan.content, gain), 0);
    EXPECT_EQ (scan.summary(), "2 of 2 files ticked, 0 plugins, 2 not scanned yet");

    // A scan that stays on the hanging plugin: the window refreshes every 100 ms meanwhile.
    scan.press ("scan.scanTicked");
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return scan.summary().contains ("Test HangScan.vst3"); }, 300000)) << scan.summary();

    // Installed now: listed at the next refresh, not scanned yet.
    const auto stereo = test::installFixturePlugin ("stereoonly");
    ASSERT_TRUE (stereo.isDirectory());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return rowOf (*scan.content, stereo) >= 0; }, 5000));
    const auto& row = scan.content->getStatuses()[(size_t) rowOf (*scan.content, stereo)];
    EXPECT_TRUE (row.ticked && ! row.scanned);
    EXPECT_EQ (scan.list().getModel()->getNumRows(), 3);
    test::writePng (test::snapshotOf (*scan.content), "scan-settings-installed-while-open.png");

    // Removed: gone at the next refresh.
    ASSERT_TRUE (stereo.deleteRecursively());
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return rowOf (*scan.content, stereo) < 0; }, 5000));
    EXPECT_EQ (scan.list().getModel()->getNumRows(), 2);
    EXPECT_TRUE (catalog.isScanning());
}
