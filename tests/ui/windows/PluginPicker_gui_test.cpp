// The plugin picker on a real engine: real VST3 bundles (the project's fixtures in the test's
// own ~/.vst3 and Debian's zam-plugins) scanned by real TALVOR scan children, the picker shown
// in its sheet and driven by mouse and keyboard input through its window, and the slot's load
// checked through the engine. Pictures of its states go to the build folder.

#include "ui/windows/PickerTestSupport.h"

#include "plugins/LoadedPlugin.h"
#include "plugins/SlotTestSupport.h"
#include "ui/windows/PluginPicker.h"
#include "ui/windows/ScanSettings.h"

using namespace talvor;
using talvor::test::SheetTest;

namespace
{
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

/** The rows as text: "# Group" for a header, the plugin name for a plugin. */
juce::StringArray rowTexts (const ui::PluginPickerContent& picker)
{
    juce::StringArray texts;
    for (const auto& row : picker.getRows())
        texts.add (row.isHeader ? "# " + row.text : row.text);
    return texts;
}

juce::StringArray headersOf (const ui::PluginPickerContent& picker)
{
    juce::StringArray headers;
    for (const auto& row : picker.getRows())
        if (row.isHeader)
            headers.add (row.text);
    return headers;
}

/** The plugin names under one header, in row order. */
juce::StringArray groupOf (const ui::PluginPickerContent& picker, const juce::String& header)
{
    juce::StringArray names;
    bool inGroup = false;
    for (const auto& row : picker.getRows())
    {
        if (row.isHeader)
            inGroup = row.text == header;
        else if (inGroup)
            names.add (row.text);
    }
    return names;
}

int rowNamed (const ui::PluginPickerContent& picker, const juce::String& name)
{
    const auto& rows = picker.getRows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (! rows[i].isHeader && rows[i].text == name)
            return (int) i;
    return -1;
}

/** The picker shown in its sheet. */
struct OpenPicker
{
    juce::Component::SafePointer<juce::DialogWindow> sheet;
    ui::PluginPickerContent* content = nullptr;

    template <typename T = juce::Component>
    T& child (const juce::String& id)
    {
        auto* c = talvor::test::findById<T> (*content, id);
        if (c == nullptr)
            ADD_FAILURE() << "no child " << id;
        return *c;
    }
    juce::ListBox& list() { return child<juce::ListBox> ("picker.list"); }
    bool isOpen() const { return sheet != nullptr; }
};

OpenPicker openPicker (Engine& engine, int channel, int slot)
{
    ui::showPluginPicker (engine, channel, slot, nullptr);
    OpenPicker p;
    p.sheet = talvor::test::topSheet();
    if (p.sheet != nullptr)
        p.content = dynamic_cast<ui::PluginPickerContent*> (p.sheet->getContentComponent());
    talvor::test::runMessageLoopUntil ([&p] { return p.sheet != nullptr && p.sheet->isShowing(); }, 5000);
    return p;
}

/** A known plugin list as a finished scan would have written it. */
void writeKnownList (const juce::Array<juce::PluginDescription>& types)
{
    juce::KnownPluginList list;
    for (const auto& t : types)
        list.addType (t);
    auto xml = list.createXml();
    ASSERT_NE (xml, nullptr);
    ASSERT_TRUE (xml->writeTo (PluginCatalog::getKnownListFile()));
}

juce::PluginDescription vst3Type (const juce::String& maker, const juce::String& name)
{
    juce::PluginDescription d;
    d.name = name;
    d.manufacturerName = maker;
    d.pluginFormatName = "VST3";
    d.category = "Fx";
    d.version = "2.1";
    d.fileOrIdentifier = home().getChildFile (".vst3").getChildFile (maker + " " + name + ".vst3").getFullPathName();
    d.uniqueId = d.deprecatedUid = (int) juce::DefaultHashFunctions::generateHash (maker + "/" + name, 1 << 30);
    d.numInputChannels = d.numOutputChannels = 2;
    return d;
}
} // namespace

//==============================================================================
TEST_F (SheetTest, FreshHomeOffersAScanThenListsEveryPluginGroupedAndSorted)
{
    for (const auto* name : { "gain", "stereoonly", "zelkick", "zelsnare" })
        ASSERT_TRUE (test::installFixturePlugin (name).isDirectory()) << name;
    const juce::File system ("/usr/lib/vst3");
    ASSERT_TRUE (system.getChildFile ("ZamComp.vst3").isDirectory()) << "zam-plugins must be installed";

    engine = test::makeEngine (2, test::catalogOptions ({ test::userVst3Folder().getFullPathName(), system.getFullPathName() }, &children));
    auto& catalog = engine->getPluginCatalog();
    const auto files = catalog.listPluginFiles();
    ASSERT_EQ (files.size(), 21);

    auto picker = openPicker (*engine, 0, 2);
    ASSERT_TRUE (picker.isOpen());
    EXPECT_EQ (picker.sheet->getName(), "Insert 3");
    EXPECT_EQ (picker.content->getBounds().getWidth(), 400);
    EXPECT_EQ (picker.content->getBounds().getHeight(), 460);
    EXPECT_EQ (picker.child<ui::Text> ("picker.title").getText(), "Insert 3");

    // No scan has run: only the built-in plugin, and the offer to scan.
    EXPECT_TEXTS (rowTexts (*picker.content), { "# Corvane", "Anti-Feedback" });
    auto& empty = picker.child<ui::Paragraph> ("picker.empty");
    auto& scanButton = picker.child<juce::Button> ("picker.scan");
    auto& chooseWhat = picker.child<juce::Button> ("picker.chooseWhat");
    auto& progress = picker.child ("picker.progress");
    auto& status = picker.child<ui::Text> ("picker.status");
    EXPECT_TRUE (empty.isVisible());
    EXPECT_EQ (empty.getText(), "No VST3 plugin scan has been run yet. Scan your VST3 folders now to list your installed plugins.");
    EXPECT_TRUE (scanButton.isVisible() && chooseWhat.isVisible());
    EXPECT_EQ (chooseWhat.getButtonText(), utf8 ("Choose What to Scan\xe2\x80\xa6"));
    EXPECT_FALSE (progress.isVisible() || status.isVisible());
    test::writePng (test::snapshotOf (*picker.content), "plugin-picker-no-scan.png");

    // "Scan for Plugins": a real scan starts, the picker follows it.
    test::click (scanButton, scanButton.getLocalBounds().getCentre());
    ASSERT_TRUE (catalog.isScanning());
    EXPECT_TRUE (progress.isVisible() && status.isVisible());
    EXPECT_TRUE (status.getText().startsWith (utf8 ("Scanning plugins\xe2\x80\xa6 ")));
    EXPECT_FALSE (picker.child ("picker.rescan").isEnabled());
    EXPECT_FALSE (picker.child ("picker.choose").isEnabled());
    EXPECT_EQ (empty.getText(), utf8 ("Scanning your VST3 folders\xe2\x80\xa6"));
    EXPECT_FALSE (scanButton.isVisible() || chooseWhat.isVisible());
    test::writePng (test::snapshotOf (*picker.content), "plugin-picker-scanning.png");

    // While it runs, the status names the file in hand.
    juce::StringArray named;
    test::runMessageLoopUntil ([&]
    {
        const auto file = catalog.getCurrentFile();
        if (file.isNotEmpty() && status.getText().endsWith (ui::pluginFileName (file)))
            named.addIfNotAlreadyThere (status.getText());
        return ! catalog.isScanning();
    }, 300000);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! progress.isVisible(); }, 5000));
    EXPECT_GE (named.size(), 2) << named.joinIntoString (" | ");
    EXPECT_EQ (children.count(), files.size()); // every file in a child of its own

    // The maker's group first, then the others ignoring case; names ignoring case inside.
    EXPECT_TEXTS (headersOf (*picker.content), { "Corvane", "Damien Zammit", "TALVOR Fixtures" });
    EXPECT_TEXTS (groupOf (*picker.content, "Corvane"), { "Anti-Feedback", "Zel-kick", "Zel-snare" });
    EXPECT_TEXTS (groupOf (*picker.content, "TALVOR Fixtures"), { "Test Gain", "Test StereoOnly" });
    EXPECT_TEXTS (groupOf (*picker.content, "Damien Zammit"),
                  { "ZamAutoSat", "ZaMaximX2", "ZamComp", "ZamCompX2", "ZamDelay", "ZamDynamicEQ", "ZamEQ2", "ZamGate",
                    "ZamGateX2", "ZamGEQ31", "ZamGrains", "ZamHeadX2", "ZamPhono", "ZamTube", "ZaMultiComp", "ZaMultiCompX2",
                    "ZamVerb" });
    EXPECT_FALSE (empty.isVisible() || scanButton.isVisible());
    EXPECT_TRUE (picker.child ("picker.rescan").isEnabled() && picker.child ("picker.choose").isEnabled());
    test::writePng (test::snapshotOf (*picker.content), "plugin-picker-list.png");

    // A zam plugin from the list goes into the slot the picker was opened for.
    const int row = rowNamed (*picker.content, "ZamComp");
    ASSERT_GE (row, 0);
    test::clickRow (picker.list(), row);
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return ! picker.isOpen(); }, 5000));
    ASSERT_TRUE (test::waitForLoads (*engine));
    EXPECT_EQ (engine->getSlotLoadState (0, 2), Engine::slotLoaded) << engine->getSlotLoadError (0, 2);
    ASSERT_NE (engine->getLoadedPlugin (0, 2), nullptr);
    EXPECT_EQ (engine->getLoadedPlugin (0, 2)->getName(), "ZamComp");
    EXPECT_EQ (engine->getChannel (0)->pluginSlots[2].pluginName.value_or (juce::String()), "ZamComp");
}

//==============================================================================
TEST_F (SheetTest, SearchNarrowsAsTypedAndKeysLoadTheFirstMatch)
{
    for (const auto* name : { "gain", "stereoonly", "zelkick", "zelsnare" })
        ASSERT_TRUE (test::installFixturePlugin (name).isDirectory()) << name;
    engine = test::makeEngine (2, test::catalogOptions ({ test::userVst3Folder().getFullPathName() }));
    engine->getPluginCatalog().startScan (scanNewAndChanged);
    ASSERT_TRUE (test::waitForScanEnd (engine->getPluginCatalog()));

    auto picker = openPicker (*engine, 0, 0);
    ASSERT_TRUE (picker.isOpen());
    auto& search = picker.child<juce::TextEditor> ("picker.search");
    ASSERT_TRUE (test::focus (search));
    auto& empty = picker.child<ui::Paragraph> ("picker.empty");

    // Each key narrows the list at once (names or manufacturers containing the text).
    struct Step
    {
        juce::juce_wchar key;
        juce::StringArray rows;
    };
    const Step steps[] = {
        { 's', { "# Corvane", "Zel-snare", "# TALVOR Fixtures", "Test Gain", "Test StereoOnly" } },
        { 't', { "# TALVOR Fixtures", "Test Gain", "Test StereoOnly" } },
        { 'e', { "# TALVOR Fixtures", "Test StereoOnly" } },
        { 'x', {} },
    };
    for (const auto& step : steps)
    {
        test::typeKey (search, juce::KeyPress (0, {}, step.key));
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return rowTexts (*picker.content) == step.rows; }, 2000))
            << "after '" << search.getText() << "': " << rowTexts (*picker.content).joinIntoString (", ");
    }
    EXPECT_TRUE (empty.isVisible());
    EXPECT_EQ (empty.getText(), "No plugins match your search.");
    test::writePng (test::snapshotOf (*picker.content), "plugin-picker-no-match.png");

    // Return with nothing listed does nothing.
    test::typeKey (search, juce::KeyPress (juce::KeyPress::returnKey));
    test::pump (100);
    EXPECT_TRUE (picker.isOpen());
    EXPECT_EQ (engine->getSlotLoadState (0, 0), Engine::slotEmpty);

    test::typeKey (search, juce::KeyPress (juce::KeyPress::backspaceKey));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! empty.isVisible(); }, 2000));
    EXPECT_TEXTS (rowTexts (*picker.content), { "# TALVOR Fixtures", "Test StereoOnly" });
    test::writePng (test::snapshotOf (*picker.content), "plugin-picker-search.png");

    // Return loads the first match. A stereo-only plugin is offered on a mono channel and
    // loads there with its two inputs and outputs.
    test::typeKey (search, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return ! picker.isOpen(); }, 5000));
    ASSERT_TRUE (test::waitForLoads (*engine));
    EXPECT_EQ (engine->getSlotLoadState (0, 0), Engine::slotLoaded) << engine->getSlotLoadError (0, 0);
    EXPECT_TRUE (test::processorNameOf (*engine, 0, 0).endsWith ("Test StereoOnly (2->2)")) << test::processorNameOf (*engine, 0, 0);

    // Escape closes the picker and loads nothing.
    auto second = openPicker (*engine, 0, 4);
    ASSERT_TRUE (second.isOpen());
    auto& search2 = second.child<juce::TextEditor> ("picker.search");
    ASSERT_TRUE (test::focus (search2));
    test::typeText (search2, "gain");
    test::typeKey (search2, juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return ! second.isOpen(); }, 5000));
    test::pump (100);
    EXPECT_EQ (engine->getSlotLoadState (0, 4), Engine::slotEmpty);
    EXPECT_FALSE (engine->getChannel (0)->pluginSlots[4].pluginName.has_value());
}

//==============================================================================
TEST_F (SheetTest, TwoMicrophoneDrumPluginNeedsAStereoChannel)
{
    for (const auto* name : { "gain", "zelkick" })
        ASSERT_TRUE (test::installFixturePlugin (name).isDirectory()) << name;
    engine = test::makeEngine (2, test::catalogOptions ({ test::userVst3Folder().getFullPathName() }));
    engine->setChannelMode (1, ChannelMode::stereo);
    engine->getPluginCatalog().startScan (scanNewAndChanged);
    ASSERT_TRUE (test::waitForScanEnd (engine->getPluginCatalog()));

    // Mono channel: greyed, marked, explained, and a click does nothing.
    {
        auto picker = openPicker (*engine, 0, 1);
        ASSERT_TRUE (picker.isOpen());
        const int kick = rowNamed (*picker.content, "Zel-kick");
        const int gain = rowNamed (*picker.content, "Test Gain");
        const int builtIn = rowNamed (*picker.content, "Anti-Feedback");
        ASSERT_TRUE (kick >= 0 && gain >= 0 && builtIn >= 0);
        EXPECT_EQ (picker.content->getTooltipForRow (kick),
                   "Zel-kick combines two microphones, so it needs a 2ch strip: input 1 = inside/top mic, input 2 = outside/bottom mic.");
        EXPECT_EQ (picker.content->getTooltipForRow (gain), "Test Gain 1.0.0 (VST3)");
        EXPECT_EQ (picker.content->getTooltipForRow (builtIn), "Anti-Feedback 1.0 (Built-in)");
        EXPECT_EQ (picker.content->getTooltipForRow (0), juce::String()); // a header
        EXPECT_EQ (picker.content->getTooltipForRow (99), juce::String());

        // As drawn: the kick's name is grey with "needs 2ch" at the right; the gain's name is white.
        auto& list = picker.list();
        const auto image = test::snapshotOf (*picker.content);
        const auto rowArea = [&] (int row) { return list.getRowPosition (row, true) + list.getPosition(); };
        const auto kickRow = rowArea (kick), gainRow = rowArea (gain);
        const auto nameArea = [] (juce::Rectangle<int> row) { return row.withWidth (120); };
        const auto markArea = [] (juce::Rectangle<int> row) { return row.withTrimmedLeft (row.getWidth() - 80); };
        EXPECT_LT (test::brightest (image, nameArea (kickRow)), 200);  // grey, never white
        EXPECT_GT (test::brightest (image, nameArea (kickRow)), 120);
        EXPECT_GT (test::inkCount (image, ui::colours::panel, markArea (kickRow)), 20);
        EXPECT_LT (test::brightest (image, markArea (kickRow)), 200);
        EXPECT_GT (test::brightest (image, nameArea (gainRow)), 230);  // white
        EXPECT_EQ (test::inkCount (image, ui::colours::panel, markArea (gainRow)), 0);
        test::writePng (image, "plugin-picker-needs-2ch.png");

        test::clickRow (list, kick);
        test::pump (200);
        EXPECT_TRUE (picker.isOpen());
        EXPECT_EQ (engine->getSlotLoadState (0, 1), Engine::slotEmpty);
        test::clickRow (list, 0); // a header: nothing either
        EXPECT_TRUE (picker.isOpen());

        // Return skips the check; the engine refuses the plugin and says why on the slot.
        auto& search = picker.child<juce::TextEditor> ("picker.search");
        ASSERT_TRUE (test::focus (search));
        test::typeText (search, "zel-k");
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return rowTexts (*picker.content) == juce::StringArray ({ "# Corvane", "Zel-kick" }); }, 2000));
        test::typeKey (search, juce::KeyPress (juce::KeyPress::returnKey));
        EXPECT_TRUE (test::runMessageLoopUntil ([&] { return ! picker.isOpen(); }, 5000));
        ASSERT_TRUE (test::waitForLoads (*engine));
        EXPECT_EQ (engine->getSlotLoadState (0, 1), Engine::slotFailed);
        EXPECT_TRUE (engine->getSlotLoadError (0, 1).startsWith ("Zel-kick needs a 2ch strip")) << engine->getSlotLoadError (0, 1);
    }

    // Stereo channel: an ordinary row that loads.
    auto picker = openPicker (*engine, 1, 3);
    ASSERT_TRUE (picker.isOpen());
    const int kick = rowNamed (*picker.content, "Zel-kick");
    ASSERT_GE (kick, 0);
    EXPECT_FALSE (picker.content->needsTwoChannelStrip (picker.content->getRows()[(size_t) kick]));
    EXPECT_EQ (picker.content->getTooltipForRow (kick), "Zel-kick 1.0.0 (VST3)");
    test::writePng (test::snapshotOf (*picker.content), "plugin-picker-stereo-channel.png");
    test::clickRow (picker.list(), kick);
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return ! picker.isOpen(); }, 5000));
    ASSERT_TRUE (test::waitForLoads (*engine));
    EXPECT_EQ (engine->getSlotLoadState (1, 3), Engine::slotLoaded) << engine->getSlotLoadError (1, 3);
}

//==============================================================================
TEST_F (SheetTest, GroupsPutTheMakerFirstAndSortEverythingElseIgnoringCase)
{
    // A plugin list as a scan of these plugins would have left it.
    writeKnownList ({ vst3Type ("Zeta", "PRO-Q"), vst3Type ("Zeta", "delay"), vst3Type ("alpha", "Beta"),
                      vst3Type ("alpha", "alpha"), vst3Type ("Corvane", "Zel-delay"), vst3Type ("", "Nameless"),
                      vst3Type ("Acme", "Comp"), vst3Type ("ACME", "Bass"), vst3Type ("Producer Audio", "Tape") });
    engine = test::makeEngine (1, test::catalogOptions ({ test::userVst3Folder().getFullPathName() }));

    auto picker = openPicker (*engine, 0, 0);
    ASSERT_TRUE (picker.isOpen());
    // Acme and ACME are one group, shown as spelled by its first plugin in catalog order.
    EXPECT_TEXTS (rowTexts (*picker.content),
                  { "# Corvane", "Anti-Feedback", "Zel-delay", "# Unknown", "Nameless", "# ACME", "Bass", "Comp", "# alpha",
                    "alpha", "Beta", "# Producer Audio", "Tape", "# Zeta", "delay", "PRO-Q" });
    EXPECT_FALSE (picker.child ("picker.empty").isVisible());

    // The search text is trimmed and matches names and manufacturers ignoring case.
    auto& search = picker.child<juce::TextEditor> ("picker.search");
    ASSERT_TRUE (test::focus (search));
    test::typeText (search, " Pro ");
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return rowTexts (*picker.content)
                                                       == juce::StringArray ({ "# Producer Audio", "Tape", "# Zeta", "PRO-Q" }); }, 2000))
        << rowTexts (*picker.content).joinIntoString (", ");

    // Rows out of step with the list are ignored.
    picker.content->listBoxItemClicked (-1, test::mouseAt (*picker.content, {}, {}));
    picker.content->listBoxItemClicked (50, test::mouseAt (*picker.content, {}, {}));
    picker.content->insertPlugin (50);
    EXPECT_EQ (picker.content->getTooltipForRow (-3), juce::String());
    test::pump (100);
    EXPECT_TRUE (picker.isOpen());
    EXPECT_EQ (engine->getSlotLoadState (0, 0), Engine::slotEmpty);

    // A change in the catalog during a search rebuilds the filtered rows: unticking the
    // file of PRO-Q drops it.
    engine->getPluginCatalog().setFileTicked (vst3Type ("Zeta", "PRO-Q").fileOrIdentifier, false);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return rowTexts (*picker.content)
                                                       == juce::StringArray ({ "# Producer Audio", "Tape" }); }, 2000))
        << rowTexts (*picker.content).joinIntoString (", ");
}

//==============================================================================
TEST_F (SheetTest, ScanThatFoundNothingSaysSoAndRescanFindsWhatWasInstalledSince)
{
    writeKnownList ({}); // a scan ran and found nothing
    engine = test::makeEngine (1, test::catalogOptions ({ test::userVst3Folder().getFullPathName() }));

    auto picker = openPicker (*engine, 0, 4);
    ASSERT_TRUE (picker.isOpen());
    EXPECT_EQ (picker.sheet->getName(), "Insert 5");
    auto& empty = picker.child<ui::Paragraph> ("picker.empty");
    EXPECT_TEXTS (rowTexts (*picker.content), { "# Corvane", "Anti-Feedback" });
    EXPECT_TRUE (empty.isVisible());
    EXPECT_EQ (empty.getText(), "No installed VST3 plugins found (Effect types).");
    EXPECT_FALSE (picker.child ("picker.scan").isVisible() || picker.child ("picker.chooseWhat").isVisible());
    test::writePng (test::snapshotOf (*picker.content), "plugin-picker-nothing-found.png");

    // A search that finds the built-in plugin hides the text; one that finds nothing shows
    // the scan's answer again, not a search miss.
    auto& search = picker.child<juce::TextEditor> ("picker.search");
    ASSERT_TRUE (test::focus (search));
    test::typeText (search, "anti");
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! empty.isVisible(); }, 2000));
    test::typeText (search, "x");
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return empty.isVisible(); }, 2000))
        << "'" << search.getText() << "': " << rowTexts (*picker.content).joinIntoString (", ");
    EXPECT_TRUE (picker.content->getRows().empty());
    EXPECT_EQ (empty.getText(), "No installed VST3 plugins found (Effect types).");

    // A plugin installed since: "Rescan Plugins" finds it, and it joins the list.
    ASSERT_TRUE (test::installFixturePlugin ("gain").isDirectory());
    test::typeKey (search, juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
    test::typeKey (search, juce::KeyPress (juce::KeyPress::backspaceKey));
    auto& rescan = picker.child<juce::Button> ("picker.rescan");
    test::click (rescan, rescan.getLocalBounds().getCentre());
    EXPECT_TRUE (picker.child ("picker.progress").isVisible());
    EXPECT_FALSE (rescan.isEnabled());
    ASSERT_TRUE (test::waitForScanEnd (engine->getPluginCatalog()));
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return ! picker.child ("picker.progress").isVisible(); }, 5000));
    EXPECT_TEXTS (rowTexts (*picker.content), { "# Corvane", "Anti-Feedback", "# TALVOR Fixtures", "Test Gain" });
    EXPECT_FALSE (empty.isVisible());
    EXPECT_TRUE (rescan.isEnabled());

    // "Cancel" closes the sheet.
    auto& cancel = picker.child<juce::Button> ("picker.cancel");
    test::click (cancel, cancel.getLocalBounds().getCentre());
    EXPECT_TRUE (test::runMessageLoopUntil ([&] { return ! picker.isOpen(); }, 5000));
}
