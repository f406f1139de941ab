// The Program window on a real engine behind a mixer view: shown and hidden as a real X
// window by the mixer view's toggle with the header following, the plugin clipboard
// panel (Copy and Paste modes, "On clipboard: …" moving the snapshots panel down, a paste
// reaching another slot with the copied settings on fixture plugins), its placement on a
// screen shorter than the window, and pictures of its states.

#include "ui/main/MainTestSupport.h"

#include "control/OSCPeers.h"
#include "plugins/PluginCatalog.h"
#include "plugins/SlotTestSupport.h"
#include "ui/main/ChannelStrip.h"
#include "ui/main/PluginSlotView.h"
#include "ui/main/ProgramWindow.h"
#include "ui/main/SnapshotsPanel.h"

using namespace talvor;
using namespace talvor::test;

namespace
{
/** Tells the catalog (read when an engine is made) that these fixtures are installed, so
    a paste finds its plugin. */
void installInCatalog (std::initializer_list<const char*> fixtures)
{
    juce::KnownPluginList list;
    for (auto* name : fixtures)
        list.addType (describeFixture (name));
    ASSERT_TRUE (list.createXml()->writeTo (PluginCatalog::getKnownListFile()));
}

juce::AudioProcessorParameter* gainOf (Engine& engine, int channel, int slot)
{
    auto* p = engine.getLoadedPlugin (channel, slot);
    return p != nullptr ? parameterNamed (*p, "Gain") : nullptr;
}

/** A left click on a slot view as the mouse makes it (press and release in place). */
void leftClick (juce::Component& c)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> at { 60.0f, 12.0f };
    const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), at,
                              juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                              &c, &c, now, at, now, 1, false);
    c.mouseDown (e);
    c.mouseUp (e);
}

/** The X server's map state of a window ("IsViewable", "IsUnMapped"), read by xwininfo. */
std::string mapState (juce::Component& window)
{
    const auto id = "0x" + juce::String::toHexString ((juce::pointer_sized_int) window.getWindowHandle());
    const auto out = captureOutput ({ "xwininfo", "-id", id.toStdString() });
    const std::string text (out.begin(), out.end());
    const auto at = text.find ("Map State: ");
    if (at == std::string::npos)
        return {};
    const auto end = text.find ('\n', at);
    return text.substr (at + 11, end - at - 11);
}

class ProgramWindowTest : public MainTest
{
protected:
    void SetUp() override
    {
        usePrivateDisplay(); // a 1280 x 800 screen, shorter than the window
        MainTest::SetUp();
    }
};
} // namespace

TEST_F (ProgramWindowTest, MixerViewTogglesARealWindowAndTheHeaderFollows)
{
    MixerRig rig (4);
    auto& view = *rig.view;
    auto& programButton = rig.statusBar().getProgramButton();

    view.toggleProgramWindow();
    auto* window = view.getProgramWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Program");
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_TRUE (window->isResizable());
    ASSERT_NE (window->getConstrainer(), nullptr);
    EXPECT_EQ (window->getConstrainer()->getMinimumWidth(), 300);
    EXPECT_EQ (window->getConstrainer()->getMinimumHeight(), 300);
    EXPECT_EQ (window->getConstrainer()->getMaximumWidth(), 4000);
    EXPECT_EQ (window->getContentComponent()->getWidth(), 440);
    EXPECT_TRUE (programButton.isArmed());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return mapState (*window) == "IsViewable"; }, 5000)) << mapState (*window);

    // The window fits in the screen's user area, whatever the screen.
    const auto userArea = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_TRUE (userArea.contains (window->getBounds())) << window->getBounds().toString() << " in " << userArea.toString();
    if (userArea.getHeight() >= 940)
    {
        EXPECT_EQ (window->getHeight(), 940);
    }
    else
    {
        EXPECT_EQ (window->getHeight(), userArea.getHeight()); // the test's own 800 px screen
        EXPECT_EQ (window->getY(), userArea.getY());
    }

    view.toggleProgramWindow();
    EXPECT_FALSE (window->isVisible());
    EXPECT_FALSE (programButton.isArmed());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return mapState (*window) != "IsViewable"; }, 5000));

    // Shown again: the same window and content; its close button and the panel's Done hide it.
    auto* content = window->getContentComponent();
    view.toggleProgramWindow();
    EXPECT_EQ (view.getProgramWindow(), window);
    EXPECT_EQ (window->getContentComponent(), content);
    EXPECT_TRUE (programButton.isArmed());
    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    EXPECT_FALSE (programButton.isArmed());
    view.toggleProgramWindow();
    window->getSnapshotsPanel().getDoneButton().triggerClick();
    pump (50);
    EXPECT_FALSE (window->isVisible());
    EXPECT_FALSE (programButton.isArmed());
    EXPECT_NE (view.getProgramWindow(), nullptr);
}

TEST_F (ProgramWindowTest, PlacementKeepsTheWindowOnShorterScreens)
{
    struct Case
    {
        juce::Rectangle<int> userArea;
        juce::Rectangle<int> expected;
    };
    const std::vector<Case> cases {
        { { 0, 0, 1920, 1080 }, { 740, 70, 440, 940 } },   // fits: centred as it is
        { { 0, 0, 1366, 768 }, { 463, 0, 440, 768 } },     // a laptop: the height is cut to the area
        { { 100, 30, 1280, 770 }, { 520, 30, 440, 770 } }, // a task bar above: stays below it
        { { 0, 0, 250, 200 }, { 0, 0, 250, 200 } },        // smaller than the limits: the area
    };
    for (const auto& c : cases)
        EXPECT_EQ (ui::ProgramWindow::placeInUserArea (c.userArea, 440, 940), c.expected) << c.userArea.toString();
}

TEST_F (ProgramWindowTest, ClipboardPanelShowsTheClipboardAndPastesReachTheSlot)
{
    installInCatalog ({ "gain" });
    MixerRig rig (3);
    rig.engine.loadPlugin (describeFixture ("gain"), 0, 0);
    ASSERT_TRUE (waitForLoads (rig.engine));
    gainOf (rig.engine, 0, 0)->setValueNotifyingHost (0.25f);
    rig.view->toggleProgramWindow();
    rig.settle();
    auto& window = *rig.view->getProgramWindow();
    auto& copy = window.getCopyButton();
    auto& paste = window.getPasteButton();
    auto& panel = window.getSnapshotsPanel();
    auto& content = *window.getContentComponent();
    window.setSize (440, 940); // the whole content in the pictures, whatever the screen

    // Empty clipboard: Paste greyed, no clipboard line, the fixed layout.
    EXPECT_FALSE (paste.isEnabled());
    EXPECT_FALSE (window.getClipboardText().isVisible());
    EXPECT_EQ (copy.getBounds(), juce::Rectangle<int> (20, 42, 196, 35));
    EXPECT_EQ (paste.getBounds(), juce::Rectangle<int> (224, 42, 196, 35));
    EXPECT_EQ (window.getClipboardHelp().getY(), 85);
    const int helpBottom = window.getClipboardHelp().getBottom();
    EXPECT_GE (helpBottom, 85 + 20); // the paragraph wraps onto a second line
    EXPECT_EQ (window.getDivider().getBounds(), juce::Rectangle<int> (0, helpBottom + 24, 440, 1));
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, helpBottom + 29, 440, 730));
    const int panelY = panel.getY();
    writeGalleryPng (snapshotOf (content), "program-window-empty");

    // Copy lights, twice goes back to off.
    copy.triggerClick();
    rig.settle();
    EXPECT_EQ (rig.engine.getClipboardMode(), Engine::clipboardCopy);
    EXPECT_TRUE (copy.isLit());
    writeGalleryPng (snapshotOf (content), "program-window-copy-armed");
    copy.triggerClick();
    rig.settle();
    EXPECT_EQ (rig.engine.getClipboardMode(), Engine::clipboardOff);
    EXPECT_FALSE (copy.isLit());

    // Copy, then a click on the loaded slot: the line shows the plugin, everything below moves down 24.
    copy.triggerClick();
    rig.settle();
    leftClick (rig.body().getStrip (0).getSlot (0));
    rig.settle();
    EXPECT_EQ (rig.engine.getClipboardMode(), Engine::clipboardOff);
    EXPECT_FALSE (copy.isLit());
    EXPECT_TRUE (window.getClipboardText().isVisible());
    EXPECT_EQ (window.getClipboardText().getText(), "On clipboard: Test Gain");
    EXPECT_EQ (window.getClipboardText().getBounds(), juce::Rectangle<int> (20, 85, 400, 16));
    EXPECT_EQ (window.getClipboardHelp().getY(), 109);
    EXPECT_EQ (panel.getY(), panelY + 24);
    EXPECT_TRUE (paste.isEnabled());

    // Paste stays armed and reaches the clicked slots with the copied settings.
    paste.triggerClick();
    rig.settle();
    EXPECT_EQ (rig.engine.getClipboardMode(), Engine::clipboardPaste);
    EXPECT_TRUE (paste.isLit());
    writeGalleryPng (snapshotOf (content), "program-window-paste-armed");
    leftClick (rig.body().getStrip (2).getSlot (1));
    ASSERT_TRUE (waitForLoads (rig.engine));
    rig.settle();
    ASSERT_NE (gainOf (rig.engine, 2, 1), nullptr);
    EXPECT_NEAR (gainOf (rig.engine, 2, 1)->getValue(), 0.25f, 0.01f);
    EXPECT_EQ (rig.engine.getClipboardMode(), Engine::clipboardPaste);
    paste.triggerClick();
    rig.settle();
    EXPECT_FALSE (paste.isLit());

    // A window smaller than the content clips it at the same positions.
    window.setSize (320, 400);
    rig.settle();
    EXPECT_EQ (copy.getBounds(), juce::Rectangle<int> (20, 42, 196, 35));
    EXPECT_EQ (panel.getBounds().getWidth(), 440);
}
