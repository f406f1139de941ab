// The plugin picker met as a person meets it: a mixer in its main window on a desktop of the
// test's own with a window manager (openbox), the picker opened by a real click on an insert
// slot and typed into with real keys through the X server (xdotool). Pictures of the screen
// go to the build folder's desktop-gallery.

#include "ui/main/MainTestSupport.h"

#include "engine/MessageLoop.h"
#include "plugins/LoadedPlugin.h"
#include "plugins/PluginCatalog.h"
#include "plugins/SlotTestSupport.h"
#include "support/WindowEvents.h"
#include "ui/main/ChannelStrip.h"
#include "ui/main/PluginSlotView.h"
#include "ui/windows/PluginPicker.h"

using namespace talvor;
using namespace talvor::test;

namespace
{
/** The rows as text: "# Group" for a header, the plugin name for a plugin. */
juce::StringArray rowTexts (const ui::PluginPickerContent& picker)
{
    juce::StringArray texts;
    for (const auto& row : picker.getRows())
        texts.add (row.isHeader ? "# " + row.text : row.text);
    return texts;
}

/** A plugin type as a scan records it, for a bundle that need not exist. */
juce::PluginDescription vst3Type (const juce::String& maker, const juce::String& name)
{
    juce::PluginDescription d;
    d.name = name;
    d.manufacturerName = maker;
    d.pluginFormatName = "VST3";
    d.category = "Fx";
    d.version = "1.0";
    d.fileOrIdentifier = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                             .getChildFile (".vst3").getChildFile (name + ".vst3").getFullPathName();
    d.uniqueId = d.deprecatedUid = (int) juce::DefaultHashFunctions::generateHash (maker + "/" + name, 1 << 30);
    d.numInputChannels = d.numOutputChannels = 2;
    return d;
}

/** The picker that is open now (the topmost sheet's content), or null. */
ui::PluginPickerContent* openPicker()
{
    auto* manager = juce::ModalComponentManager::getInstance();
    for (int i = 0; i < manager->getNumModalComponents(); ++i)
        if (auto* sheet = dynamic_cast<juce::DialogWindow*> (manager->getModalComponent (i)))
            return dynamic_cast<ui::PluginPickerContent*> (sheet->getContentComponent());
    return nullptr;
}

class PluginPickerOnTheDesktop : public DesktopTest
{
};
} // namespace

TEST_F (PluginPickerOnTheDesktop, TypingGoesIntoTheSearchEveryTimeThePickerOpens)
{
    // A finished scan's list: the real gain fixture and two plugins of another maker.
    const auto gain = describeFixture ("gain");
    ASSERT_EQ (gain.name, "Test Gain");
    {
        juce::KnownPluginList list;
        for (const auto& type : { gain, vst3Type ("Acme", "Compressor"), vst3Type ("Acme", "Reverb") })
            list.addType (type);
        ASSERT_TRUE (list.createXml()->writeTo (PluginCatalog::getKnownListFile()));
    }

    MixerRig rig (2);
    auto window = showInMainWindow (rig);
    auto& slot = window->getMixerView()->getBody().getStrip (0).getSlot (0);
    ASSERT_TRUE (waitForXWindow ("TALVOR").has_value());

    // Opened and closed by Escape twice, then a third time typed into and taken by Return.
    for (int opening = 1; opening <= 3; ++opening)
    {
        SCOPED_TRACE ("opening " + juce::String (opening));
        clickAt (slot.getScreenBounds().getCentre());
        const auto shown = waitForXWindow ("Insert 1");
        ASSERT_TRUE (shown.has_value());
        ASSERT_TRUE (handleWindowEventsSentSoFar());
        auto* picker = openPicker();
        ASSERT_NE (picker, nullptr);
        EXPECT_EQ (rowTexts (*picker).size(), 7) << rowTexts (*picker).joinIntoString (", ");

        runShell ("xdotool type --delay 40 'gain'");
        const juce::StringArray filtered { "# TALVOR Fixtures", "Test Gain" };
        EXPECT_TRUE (runMessageLoopUntil ([&] { return rowTexts (*picker) == filtered; }, 10000))
            << rowTexts (*picker).joinIntoString (", ");
        if (auto* peer = picker->getPeer())
            peer->performAnyPendingRepaintsNow();
        handleWindowEventsSentSoFar();
        screenshot ("plugin-picker-typed-" + juce::String (opening), shown->id);

        pressKeys (opening < 3 ? "Escape" : "Return");
        ASSERT_TRUE (waitForXWindowGone ("Insert 1"));
    }

    // Return took the one plugin left in the list.
    ASSERT_TRUE (waitForLoads (rig.engine));
    EXPECT_EQ (rig.engine.getSlotLoadState (0, 0), Engine::slotLoaded) << rig.engine.getSlotLoadError (0, 0);
    ASSERT_NE (rig.engine.getLoadedPlugin (0, 0), nullptr);
    EXPECT_EQ (rig.engine.getLoadedPlugin (0, 0)->getName(), "Test Gain");
}

TEST_F (PluginPickerOnTheDesktop, EveryKeyTypedListsThePluginsOfTheFilesInstalledAtThatMoment)
{
    // A finished scan's list: a compressor of one maker, and two plugins in a WaveShell that
    // is the only one of its family (so it is ticked). Their bundles are installed.
    const auto vst3 = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3");
    const auto shell = vst3.getChildFile ("WaveShell1-VST3 14.0_x64.vst3");
    const auto newerShell = vst3.getChildFile ("WaveShell1-VST3 15.0_x64.vst3");
    {
        juce::KnownPluginList list;
        auto compressor = vst3Type ("Acme", "Compressor");
        list.addType (compressor);
        for (const auto& name : { "Shell Comp", "Shell Verb" })
        {
            auto type = vst3Type ("Waves", name);
            type.fileOrIdentifier = shell.getFullPathName();
            list.addType (type);
        }
        ASSERT_TRUE (list.createXml()->writeTo (PluginCatalog::getKnownListFile()));
        ASSERT_TRUE (juce::File (compressor.fileOrIdentifier).createDirectory() && shell.createDirectory());
    }

    MixerRig rig (2);
    auto window = showInMainWindow (rig);
    auto& slot = window->getMixerView()->getBody().getStrip (0).getSlot (0);
    ASSERT_TRUE (waitForXWindow ("TALVOR").has_value());
    clickAt (slot.getScreenBounds().getCentre());
    const auto shown = waitForXWindow ("Insert 1");
    ASSERT_TRUE (shown.has_value());
    ASSERT_TRUE (handleWindowEventsSentSoFar());
    auto* picker = openPicker();
    ASSERT_NE (picker, nullptr);

    const auto typed = [&] (const juce::String& keys, const juce::StringArray& expected)
    {
        runShell ("xdotool type --delay 40 '" + keys + "'");
        return runMessageLoopUntil ([&] { return rowTexts (*picker) == expected; }, 10000);
    };
    const juce::StringArray both { "# Acme", "Compressor", "# Waves", "Shell Comp" };
    const juce::StringArray acmeOnly { "# Acme", "Compressor" };

    EXPECT_TRUE (typed ("com", both)) << rowTexts (*picker).joinIntoString (", ");

    // A newer version of the shell installed while the picker is open: the older shell is off
    // by default from then on, and the next key lists its plugins no more.
    ASSERT_TRUE (newerShell.createDirectory());
    EXPECT_TRUE (typed ("p", acmeOnly)) << rowTexts (*picker).joinIntoString (", ");
    if (auto* peer = picker->getPeer())
        peer->performAnyPendingRepaintsNow();
    handleWindowEventsSentSoFar();
    screenshot ("plugin-picker-newer-shell-installed", shown->id);

    // Removed again: the next key lists them again.
    ASSERT_TRUE (newerShell.deleteRecursively());
    pressKeys ("BackSpace");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return rowTexts (*picker) == both; }, 10000))
        << rowTexts (*picker).joinIntoString (", ");

    pressKeys ("Escape");
    EXPECT_TRUE (waitForXWindowGone ("Insert 1"));
}
