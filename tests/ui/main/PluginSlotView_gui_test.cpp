// The insert slot views of the strips with fixture VST3 plugins in a real engine: loading
// with its spinner, a failed load and a slot from an older session, the context menu by
// state and what its items do (editor, bypass, factory programs, saved presets only for the
// plugin the menu was built for, remove), the armed clipboard's copy and paste clicks, and
// mouse clicks as a user makes them.

#include "ui/main/MainTestSupport.h"

#include "plugins/PluginCatalog.h"
#include "plugins/PluginPresetStore.h"
#include "plugins/PluginWindowManager.h"
#include "plugins/SlotTestSupport.h"
#include "ui/main/ChannelStrip.h"

#include <atomic>
#include <thread>

using namespace talvor;
using namespace talvor::test;
namespace colours = talvor::ui::colours;

namespace
{
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

juce::StringArray list (std::initializer_list<juce::String> items)
{
    juce::StringArray a;
    for (const auto& item : items)
        a.add (item);
    return a;
}

/** One menu entry as the user sees it: "---" for a separator, "#" + text for a section
    header, "(text)" for a disabled item. */
struct Entry
{
    juce::String label;
    juce::Colour colour;
    std::function<void()> action;
    std::vector<Entry> sub;
};

std::vector<Entry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<Entry> entries;
    juce::PopupMenu::MenuItemIterator it (menu);
    while (it.next())
    {
        const auto& item = it.getItem();
        Entry e;
        e.label = item.isSeparator ? juce::String ("---")
                : item.isSectionHeader ? "#" + item.text
                : item.isEnabled ? item.text
                                 : "(" + item.text + ")";
        e.colour = item.colour;
        e.action = item.action;
        if (item.subMenu != nullptr)
            e.sub = entriesOf (*item.subMenu);
        entries.push_back (std::move (e));
    }
    return entries;
}

juce::StringArray labelsOf (const std::vector<Entry>& entries)
{
    juce::StringArray labels;
    for (const auto& e : entries)
        labels.add (e.label);
    return labels;
}

const Entry* find (const std::vector<Entry>& entries, const juce::String& label)
{
    for (const auto& e : entries)
        if (e.label == label)
            return &e;
    return nullptr;
}

/** A release of the given button at a point of the view, after a press there. */
void release (juce::Component& c, juce::Point<float> at, juce::ModifierKeys::Flags button, juce::Point<float> pressedAt)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys (button), 1.0f,
                              0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, pressedAt, now, 1, at != pressedAt);
    c.mouseUp (e);
}

void leftClick (juce::Component& c) { release (c, { 60.0f, 12.0f }, juce::ModifierKeys::leftButtonModifier, { 60.0f, 12.0f }); }

/** The slot view as the strip shows it. */
juce::Image pictureOf (MixerRig& rig, ui::PluginSlotView& slot)
{
    return rig.body().createComponentSnapshot (rig.body().getLocalArea (&slot, slot.getLocalBounds()), true, 1.0f);
}

/** Tells the catalog (read when an engine is made) that these fixtures are installed, so
    a paste finds its plugin. */
void installInCatalog (std::initializer_list<const char*> fixtures)
{
    juce::KnownPluginList list;
    for (auto* name : fixtures)
        list.addType (describeFixture (name));
    ASSERT_TRUE (list.createXml()->writeTo (PluginCatalog::getKnownListFile()));
}

float gainOf (Engine& engine, int channel, int slot)
{
    auto* p = engine.getLoadedPlugin (channel, slot);
    auto* gain = p != nullptr ? parameterNamed (*p, "Gain") : nullptr;
    return gain != nullptr ? gain->getValue() : -1.0f;
}

void setGain (Engine& engine, int channel, int slot, float normalised)
{
    if (auto* p = engine.getLoadedPlugin (channel, slot))
        if (auto* gain = parameterNamed (*p, "Gain"))
            gain->setValueNotifyingHost (normalised);
}

class PluginSlotViewTest : public MainTest
{
};
} // namespace

TEST_F (PluginSlotViewTest, LoadingSpinsThenShowsTheNameAndFailuresSayWhy)
{
    MixerRig rig (2);
    auto& strip = rig.body().getStrip (0);
    auto& empty = strip.getSlot (0);
    EXPECT_FALSE (empty.hasPlugin());
    EXPECT_EQ (empty.getTooltip(), "Empty VST3 insert slot 1" + utf8 (" \xe2\x80\x94 click to pick an installed plugin."));
    EXPECT_TRUE (entriesOf (empty.buildMenu()).empty());
    writeGalleryPng (pictureOf (rig, empty), "slot-empty");

    // Loading: the spinner turns (one step is another picture), then the name shows.
    rig.engine.loadPlugin (describeFixture ("gain"), 0, 0);
    ASSERT_EQ (rig.engine.getSlotLoadState (0, 0), Engine::slotLoading);
    empty.refresh();
    EXPECT_TRUE (empty.isSpinning());
    const auto before = pictureOf (rig, empty);
    empty.timerCallback();
    empty.timerCallback();
    const auto after = pictureOf (rig, empty);
    EXPECT_FALSE (sameImage (before, after));
    EXPECT_GT (inkCount (after, colours::background, { 4, 4, 12, 16 }), 4); // the arc at the left
    writeGalleryPng (before, "slot-loading");
    ASSERT_TRUE (waitForLoads (rig.engine));
    rig.settle();
    EXPECT_EQ (empty.getLoadState(), Engine::slotLoaded);
    EXPECT_FALSE (empty.isSpinning());
    EXPECT_EQ (empty.getPluginName(), "Test Gain");
    EXPECT_EQ (empty.getTooltip(), "Test Gain" + utf8 (" \xe2\x80\x94 click to open its editor. Right-click for more options."));
    const auto loaded = pictureOf (rig, empty);
    EXPECT_EQ (inkCount (loaded, colours::background, { 4, 4, 12, 16 }), 0); // no spinner
    EXPECT_GT (inkCount (loaded, colours::background, { 30, 4, 60, 16 }), 20); // the centred name
    writeGalleryPng (loaded, "slot-loaded");

    // A bundle that is not there: red outline, the reason in the tooltip, a click opens the
    // picker again.
    auto broken = describeFixture ("gain");
    broken.name = "Broken";
    broken.fileOrIdentifier = "/nonexistent/Broken.vst3";
    rig.engine.loadPlugin (broken, 0, 1);
    ASSERT_TRUE (waitForLoads (rig.engine));
    rig.settle();
    auto& failed = strip.getSlot (1);
    ASSERT_EQ (failed.getLoadState(), Engine::slotFailed);
    EXPECT_TRUE (rig.engine.getSlotLoadError (0, 1).isNotEmpty());
    EXPECT_EQ (failed.getTooltip(), "Broken failed to load: " + rig.engine.getSlotLoadError (0, 1));
    const auto red = pictureOf (rig, failed).getPixelAt (60, 0);
    EXPECT_GT (red.getRed(), 180) << hex (red);
    EXPECT_LT (red.getGreen(), 110) << hex (red);
    writeGalleryPng (pictureOf (rig, failed), "slot-failed");
    leftClick (failed);
    EXPECT_NE (findWindow ("Insert 2"), nullptr);
    ui::closeAllSheets();

    // A slot from an older session names a plugin without its identity: orange outline.
    auto session = rig.engine.captureSession();
    session.channels[1].pluginSlots[2].pluginName = juce::String ("Old Reverb");
    rig.engine.applySession (session);
    rig.settle();
    auto& old = rig.body().getStrip (1).getSlot (2);
    EXPECT_TRUE (old.isUnlinked());
    EXPECT_EQ (old.getTooltip(), "Old Reverb" + utf8 (" \xe2\x80\x94 from an older session, not linked to an installed plugin. Click to pick one."));
    const auto orange = pictureOf (rig, old).getPixelAt (60, 0);
    EXPECT_GT (orange.getRed(), 180) << hex (orange);
    EXPECT_GT (orange.getGreen(), 90) << hex (orange);
    EXPECT_LT (orange.getBlue(), 80) << hex (orange);
    writeGalleryPng (pictureOf (rig, old), "slot-unlinked");
    leftClick (old);
    EXPECT_NE (findWindow ("Insert 3"), nullptr);
}

TEST_F (PluginSlotViewTest, TheMenuOffersWhatTheSlotsStateAllows)
{
    MixerRig rig (2);
    rig.engine.loadPlugin (describeFixture ("programs"), 0, 0);
    auto broken = describeFixture ("gain");
    broken.fileOrIdentifier = "/nonexistent/Broken.vst3";
    rig.engine.loadPlugin (broken, 0, 2);
    ASSERT_TRUE (waitForLoads (rig.engine));
    rig.engine.loadPlugin (describeFixture ("gain"), 0, 1); // still loading below
    rig.body().getStrip (0).refresh();
    auto& strip = rig.body().getStrip (0);

    const auto loaded = entriesOf (strip.getSlot (0).buildMenu());
    EXPECT_EQ (labelsOf (loaded), list ({ "Open Editor", utf8 ("Change Plugin\xe2\x80\xa6"), "Bypass", "---",
                                                       "Load Preset", utf8 ("Save Preset\xe2\x80\xa6"), "Remove" }));
    EXPECT_EQ (labelsOf (find (loaded, "Load Preset")->sub),
               juce::StringArray ({ "#Factory", "Soft", "Medium", "Loud", "Preset 4", "---", "#Saved", "(No saved presets)" }));
    EXPECT_EQ (find (loaded, "Remove")->colour, colours::red);

    for (int slot : { 1, 2 }) // loading, failed: no editor, no presets
    {
        SCOPED_TRACE (slot);
        EXPECT_EQ (labelsOf (entriesOf (strip.getSlot (slot).buildMenu())),
                   list ({ utf8 ("Change Plugin\xe2\x80\xa6"), "Bypass", "Remove" }));
    }
    ASSERT_TRUE (waitForLoads (rig.engine));
}

TEST_F (PluginSlotViewTest, MenuItemsActOnTheSlotTheyWereBuiltFor)
{
    MixerRig rig (2);
    rig.engine.loadPlugin (describeFixture ("programs"), 0, 0);
    ASSERT_TRUE (waitForLoads (rig.engine));
    rig.settle();
    auto& slot = rig.body().getStrip (0).getSlot (0);

    // A factory program.
    find (find (entriesOf (slot.buildMenu()), "Load Preset")->sub, "Loud")->action();
    EXPECT_EQ (rig.engine.getLoadedPlugin (0, 0)->getCurrentProgram(), 2);

    // Save Preset…: the prompt, a trimmed name.
    setGain (rig.engine, 0, 0, 0.3f);
    find (entriesOf (slot.buildMenu()), utf8 ("Save Preset\xe2\x80\xa6"))->action();
    auto* prompt = findAlert ("Save Preset");
    ASSERT_NE (prompt, nullptr);
    EXPECT_EQ (alertMessage (*prompt), "Saves Test Programs's current settings so you can recall them later on any insert slot that loads the same plugin.");
    EXPECT_EQ (prompt->getTextEditor ("field")->getText(), "Test Programs");
    EXPECT_EQ (alertButtonTexts (*prompt), juce::StringArray ({ "Save", "Cancel" }));
    prompt->getTextEditor ("field")->setText ("  Warm  ");
    ASSERT_TRUE (clickAlertButton ("Save Preset", "Save"));
    const auto saved = rig.engine.listSavedPresets (0, 0);
    ASSERT_EQ (saved.size(), 1u);
    EXPECT_EQ (saved[0].name, "Warm");

    // A blank name saves nothing.
    find (entriesOf (slot.buildMenu()), utf8 ("Save Preset\xe2\x80\xa6"))->action();
    findAlert ("Save Preset")->getTextEditor ("field")->setText ("   ");
    ASSERT_TRUE (clickAlertButton ("Save Preset", "Save"));
    EXPECT_EQ (rig.engine.listSavedPresets (0, 0).size(), 1u);

    // Loading the saved preset brings its settings back, and waits while the plugin is
    // processing (its callback lock is held).
    setGain (rig.engine, 0, 0, 0.9f);
    const auto menu = entriesOf (slot.buildMenu());
    const auto* warm = find (find (menu, "Load Preset")->sub, "Warm");
    ASSERT_NE (warm, nullptr);
    std::atomic<bool> locked { false }, released { false };
    std::thread audio ([&]
    {
        const juce::ScopedLock hold (rig.engine.getLoadedPlugin (0, 0)->getCallbackLock());
        locked = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        released = true;
    });
    while (! locked)
        std::this_thread::yield();
    warm->action();
    EXPECT_TRUE (released.load());
    audio.join();
    EXPECT_NEAR (gainOf (rig.engine, 0, 0), 0.3f, 0.01f);

    // The same item after another plugin took the slot: nothing reaches the new plugin.
    rig.engine.loadPlugin (describeFixture ("gain"), 0, 0);
    ASSERT_TRUE (waitForLoads (rig.engine));
    setGain (rig.engine, 0, 0, 0.7f);
    warm->action();
    EXPECT_NEAR (gainOf (rig.engine, 0, 0), 0.7f, 0.01f);

    // Bypass, seen at half strength; the menu then offers Un-bypass.
    rig.settle();
    const auto unbypassed = pictureOf (rig, slot);
    find (entriesOf (slot.buildMenu()), "Bypass")->action();
    rig.settle();
    EXPECT_TRUE (rig.engine.getChannel (0)->pluginSlots[0].bypassed);
    EXPECT_TRUE (slot.isBypassed());
    const auto bypassed = pictureOf (rig, slot);
    EXPECT_FALSE (sameImage (unbypassed, bypassed));
    writeGalleryPng (bypassed, "slot-bypassed");
    find (entriesOf (slot.buildMenu()), "Un-bypass")->action();
    EXPECT_FALSE (rig.engine.getChannel (0)->pluginSlots[0].bypassed);

    // Open Editor.
    find (entriesOf (slot.buildMenu()), "Open Editor")->action();
    EXPECT_NE (rig.engine.getPluginWindowManager().getWindow (rig.engine.findLoadedPlugin (0, 0)), nullptr);

    // Remove: "+" again, and a saved session has no plugin there.
    find (entriesOf (slot.buildMenu()), "Remove")->action();
    rig.settle();
    EXPECT_FALSE (slot.hasPlugin());
    EXPECT_EQ (rig.engine.getLoadedPlugin (0, 0), nullptr);
    EXPECT_EQ (rig.engine.getPluginWindowManager().getNumWindows(), 0);
    const auto session = rig.engine.captureSession();
    EXPECT_FALSE (session.channels[0].pluginSlots[0].pluginName.has_value());
    EXPECT_FALSE (session.channels[0].pluginSlots[0].reference.has_value());
}

TEST_F (PluginSlotViewTest, ArmedClipboardCopiesOnceAndPastesIntoEverySlotClicked)
{
    installInCatalog ({ "gain" });
    MixerRig rig (2);
    rig.engine.loadPlugin (describeFixture ("gain"), 0, 0);
    ASSERT_TRUE (waitForLoads (rig.engine));
    setGain (rig.engine, 0, 0, 0.25f);
    rig.settle();
    auto& source = rig.body().getStrip (0).getSlot (0);
    auto& target1 = rig.body().getStrip (1).getSlot (0);
    auto& target2 = rig.body().getStrip (1).getSlot (3);

    // Copy armed: only slots with a plugin are targets; an empty one copies nothing.
    rig.engine.toggleClipboardCopyMode();
    rig.settle();
    EXPECT_TRUE (source.isClipboardTarget());
    EXPECT_FALSE (target1.isClipboardTarget());
    EXPECT_EQ (source.getTooltip(), "Click to copy \"Test Gain\" (and its current settings).");
    EXPECT_EQ (target1.getTooltip(), "Empty -- pick a slot with a plugin loaded to copy from.");
    const auto yellow = pictureOf (rig, source).getPixelAt (60, 0);
    EXPECT_GT (yellow.getRed(), 180) << hex (yellow);
    EXPECT_GT (yellow.getGreen(), 160) << hex (yellow);
    writeGalleryPng (pictureOf (rig, source), "slot-copy-target");
    leftClick (target1);
    rig.settle();
    EXPECT_EQ (rig.engine.getStatusText(), "That insert slot is empty -- nothing to copy.");
    EXPECT_EQ (rig.engine.getClipboardMode(), Engine::clipboardOff);
    EXPECT_FALSE (rig.engine.getPluginClipboard().has_value());

    rig.engine.toggleClipboardCopyMode();
    leftClick (source);
    rig.settle();
    EXPECT_EQ (rig.engine.getClipboardMode(), Engine::clipboardOff);
    ASSERT_TRUE (rig.engine.getPluginClipboard().has_value());
    EXPECT_EQ (rig.engine.getPluginWindowManager().getNumWindows(), 0); // the click copied, no editor

    // Paste armed: every slot is a target, every click pastes, and it stays armed.
    rig.engine.toggleClipboardPasteMode();
    rig.settle();
    EXPECT_TRUE (target1.isClipboardTarget());
    EXPECT_EQ (target1.getTooltip(), "Click to paste Test Gain here, replacing whatever's in this slot.");
    leftClick (target1);
    leftClick (target2);
    ASSERT_TRUE (waitForLoads (rig.engine));
    rig.settle();
    EXPECT_EQ (rig.engine.getClipboardMode(), Engine::clipboardPaste);
    EXPECT_EQ (target1.getPluginName(), "Test Gain");
    EXPECT_EQ (target2.getPluginName(), "Test Gain");
    EXPECT_NEAR (gainOf (rig.engine, 1, 0), 0.25f, 0.01f);
    EXPECT_NEAR (gainOf (rig.engine, 1, 3), 0.25f, 0.01f);
}

TEST_F (PluginSlotViewTest, MouseClicksOpenTheEditorTheMenuOrNothing)
{
    MixerRig rig (2);
    TestWindow window (*rig.view, 1600, 926); // a menu opens beside a slot on the screen
    rig.engine.loadPlugin (describeFixture ("gain"), 0, 0);
    ASSERT_TRUE (waitForLoads (rig.engine));
    rig.settle();
    auto& slot = rig.body().getStrip (0).getSlot (0);
    auto& manager = rig.engine.getPluginWindowManager();

    // A press that moved, or a release outside the slot, does nothing.
    release (slot, { 60.0f, 12.0f }, juce::ModifierKeys::leftButtonModifier, { 20.0f, 12.0f });
    release (slot, { 60.0f, 40.0f }, juce::ModifierKeys::leftButtonModifier, { 60.0f, 12.0f });
    EXPECT_EQ (manager.getNumWindows(), 0);

    leftClick (slot);
    EXPECT_EQ (manager.getNumWindows(), 1);

    // A right click on a slot with a plugin opens its menu; on an empty slot nothing.
    release (rig.body().getStrip (0).getSlot (1), { 60.0f, 12.0f }, juce::ModifierKeys::rightButtonModifier, { 60.0f, 12.0f });
    pump (50);
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    release (slot, { 60.0f, 12.0f }, juce::ModifierKeys::rightButtonModifier, { 60.0f, 12.0f });
    // The menu opens asynchronously; on a loaded machine that can take more than a few pumps.
    EXPECT_TRUE (test::runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; },
                                            5000));
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
}
