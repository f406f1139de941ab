// The Talvorize window on a real engine and display: opened and closed by a strip's toggle,
// its channel's name, trim fader and meter column (mono and stereo layouts), a channel
// change, the states without a channel, the channel's fixture-plugin editors docked beside
// it and moving with it when the page is dragged. Pictures of each state go to the build
// folder.

#include "ui/main/MainTestSupport.h"

#include "plugins/PluginWindowManager.h"
#include "plugins/SlotTestSupport.h"
#include "ui/main/TalvorizeWindow.h"

using namespace talvor;
using namespace talvor::test;
namespace colours = talvor::ui::colours;

namespace
{
juce::String dash()
{
    return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94"));
}

/** The window's bounds as the windowing system has them. */
juce::Rectangle<int> nativeBounds (juce::Component& window)
{
    auto* peer = window.getPeer();
    return peer != nullptr ? peer->getBounds() : juce::Rectangle<int>();
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        pump (20);
    }
    return true;
}

/** A number after a label in xwininfo's report ("  Width: 190"). */
int xwininfoValue (const juce::String& report, const juce::String& label)
{
    return report.fromFirstOccurrenceOf (label, false, false).trimStart().getIntValue();
}

class TalvorizeWindowTest : public MainTest
{
};
} // namespace

TEST_F (TalvorizeWindowTest, OpensOnAChannelWithItsTrimAndMetersAndFollowsAChannelChange)
{
    MixerRig rig (4);
    auto& window = rig.view->getTalvorizeWindow();
    auto& content = window.getContent();
    rig.engine.setChannelName (1, "Lead Vox");
    rig.engine.setChannelTrim (1, 1.5);
    rig.engine.setChannelName (2, "Keys");
    rig.engine.setChannelOutputStereo (2, true);
    rig.settle();
    EXPECT_FALSE (window.isVisible());

    // A strip's "Talvorize!" button: the window opens at the user area's corner + (40, 60).
    rig.engine.toggleTalvorize (1);
    rig.settle();
    ASSERT_TRUE (window.isVisible());
    EXPECT_EQ (window.getName(), "Talvorize");
    EXPECT_EQ (content.getBounds().getWidth(), 190);
    EXPECT_EQ (content.getHeight(), 560);
    EXPECT_TRUE (window.isAlwaysOnTop());
    const auto userArea = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_EQ (window.getScreenPosition(), userArea.getTopLeft() + juce::Point<int> (40, 60));

    EXPECT_EQ (content.name.getText(), "Lead Vox");
    EXPECT_EQ (content.fader.getValue(), 1.5);
    EXPECT_FALSE (content.message.isVisible());
    // A mono column: 54 wide at x 13, "TRIM" and the fader at x 81.
    EXPECT_FALSE (content.meters.isStereo());
    EXPECT_EQ (content.meters.getBounds(), juce::Rectangle<int> (13, 232, 54, 172));
    EXPECT_EQ (content.trimLabel.getBounds(), juce::Rectangle<int> (81, 91, 96, 16));
    EXPECT_EQ (content.fader.getBounds(), juce::Rectangle<int> (81, 102, 96, 446));
    EXPECT_EQ (content.name.getBounds(), juce::Rectangle<int> (14, 43, 162, 36));
    writeGalleryPng (snapshotOf (content), "talvorize-mono");

    // The big fader drives the channel's trim; the unity mark snaps.
    auto& fader = content.fader;
    const juce::Point<float> atHalf (48.0f, fader.yForValue (0.5));
    fader.mouseDown (mouseAt (fader, atHalf, atHalf));
    fader.mouseUp (mouseAt (fader, atHalf, atHalf));
    EXPECT_NEAR (rig.engine.getChannel (1)->trim, 0.5, 0.01);
    const juce::Point<float> nearUnity (48.0f, fader.yForValue (1.0) + 3.0f);
    fader.mouseDown (mouseAt (fader, nearUnity, nearUnity));
    fader.mouseUp (mouseAt (fader, nearUnity, nearUnity));
    EXPECT_EQ (rig.engine.getChannel (1)->trim, 1.0);

    // A trim change from elsewhere reaches the fader.
    rig.engine.setChannelTrim (1, 0.25);
    rig.settle();
    EXPECT_EQ (fader.getValue(), 0.25);

    // Meter levels show, and go when another channel is shown: a stereo one, whose
    // narrower column moves "TRIM" and the fader to x 80.
    content.meters.setLevels (0.5f, 6.0f, 0.5f, 0.5f);
    EXPECT_GT (content.meters.mono.getLitSegments(), 0);
    rig.engine.toggleTalvorize (2);
    rig.settle();
    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (content.name.getText(), "Keys");
    EXPECT_TRUE (content.meters.isStereo());
    EXPECT_EQ (content.meters.mono.getLitSegments(), 0);
    EXPECT_EQ (content.meters.gainReduction.getLitSegments(), 0);
    EXPECT_EQ (content.meters.getBounds(), juce::Rectangle<int> (14, 232, 52, 172));
    EXPECT_EQ (content.trimLabel.getX(), 80);
    EXPECT_EQ (content.fader.getX(), 80);
    EXPECT_EQ (content.fader.getValue(), 1.0);
    writeGalleryPng (snapshotOf (content), "talvorize-stereo");

    // A rename shows at once; the same channel's button again hides the window, a third
    // press shows it where it was.
    rig.engine.setChannelName (2, "Keys and a much longer name than fits");
    rig.settle();
    EXPECT_EQ (content.name.getText(), "Keys and a much longer name than fits");
    writeGalleryPng (snapshotOf (content), "talvorize-long-name");
    window.setTopLeftPosition (300, 200);
    rig.engine.toggleTalvorize (2);
    rig.settle();
    EXPECT_FALSE (window.isVisible());
    EXPECT_EQ (rig.engine.getTalvorizeChannel(), std::optional<int> (2));
    rig.engine.toggleTalvorize (2);
    rig.settle();
    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (window.getScreenPosition(), juce::Point<int> (300, 200));

    // While hidden, changes and meter messages leave the page as it was.
    window.closeButtonPressed();
    rig.engine.setChannelName (2, "Renamed while hidden");
    rig.settle();
    EXPECT_EQ (content.name.getText(), "Keys and a much longer name than fits");
}

TEST_F (TalvorizeWindowTest, WithoutAChannelItShowsTheDashAndTheMessageOnly)
{
    MixerRig rig (2);
    auto& window = rig.view->getTalvorizeWindow();
    auto& content = window.getContent();

    rig.view->showTalvorize(); // the Window menu with no Talvorize channel yet
    rig.settle();
    ASSERT_TRUE (window.isVisible());
    EXPECT_EQ (content.name.getText(), dash());
    EXPECT_TRUE (content.message.isVisible());
    EXPECT_EQ (content.message.getText(), "No channel selected.");
    EXPECT_FALSE (content.meters.isVisible());
    EXPECT_FALSE (content.fader.isVisible());
    EXPECT_FALSE (content.trimLabel.isVisible());

    // The fader does nothing without a channel.
    content.fader.onChange (0.5);
    EXPECT_EQ (rig.engine.getChannel (0)->trim, 1.0);

    auto image = snapshotOf (content);
    writeGalleryPng (image, "talvorize-no-channel");
    // The wordmark is drawn at the top left, nothing where the meters would be.
    EXPECT_GT (inkCount (image, colours::background, { 14, 12, 80, 19 }), 20);
    EXPECT_EQ (inkCount (image, colours::background, { 0, 232, 190, 172 }), 0);
}

TEST_F (TalvorizeWindowTest, DocksTheChannelsEditorsWhichMoveWhenThePageIsDragged)
{
    MixerRig rig (3);
    rig.engine.loadPlugin (describeFixture ("gain"), 1, 0);     // 400 x 200 editor
    rig.engine.loadPlugin (describeFixture ("programs"), 1, 2); // 500 x 100 editor
    rig.engine.loadPlugin (describeFixture ("gain"), 2, 0);
    ASSERT_TRUE (waitForLoads (rig.engine));
    auto& manager = rig.engine.getPluginWindowManager();
    auto& window = rig.view->getTalvorizeWindow();

    rig.engine.toggleTalvorize (1);
    rig.settle();
    ASSERT_TRUE (window.isVisible());
    ASSERT_EQ (manager.getNumDocked(), 2);
    auto* gainEditor = manager.getWindow (rig.engine.findLoadedPlugin (1, 0));
    auto* programsEditor = manager.getWindow (rig.engine.findLoadedPlugin (1, 2));
    ASSERT_TRUE (gainEditor != nullptr && programsEditor != nullptr);
    const auto anchor = nativeBounds (window);
    EXPECT_GE (nativeBounds (*gainEditor).getX(), anchor.getRight());
    EXPECT_GE (nativeBounds (*programsEditor).getX(), anchor.getRight());
    EXPECT_EQ (nativeBounds (*gainEditor).getWidth(), 400);
    EXPECT_EQ (nativeBounds (*gainEditor).getHeight(), 200);

    // The window moves (a drag, or the window manager): the docked editors keep their place beside it.
    const auto windowBefore = window.getScreenPosition();
    const auto editorBefore = nativeBounds (*gainEditor).getPosition();
    window.setTopLeftPosition (windowBefore + juce::Point<int> (100, 50));
    pump (100);
    EXPECT_EQ (nativeBounds (*gainEditor).getPosition(), editorBefore + juce::Point<int> (100, 50));

    // A press on the name text reaches the page, which drags the window.
    auto& content = window.getContent();
    const juce::Point<int> onName (95, 60);
    ASSERT_TRUE (content.name.getBounds().contains (onName));
    EXPECT_EQ (content.getComponentAt (onName), &content);
    EXPECT_EQ (content.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));

    // Another channel: the old editors go, the new channel's dock.
    rig.engine.toggleTalvorize (2);
    rig.settle();
    EXPECT_EQ (manager.getNumDocked(), 1);
    EXPECT_NE (manager.getWindow (rig.engine.findLoadedPlugin (2, 0)), nullptr);

    // The close button hides the window and closes the docked editors; the channel stays.
    window.closeButtonPressed();
    rig.settle();
    EXPECT_FALSE (window.isVisible());
    EXPECT_EQ (manager.getNumDocked(), 0);
    EXPECT_EQ (rig.engine.getTalvorizeChannel(), std::optional<int> (2));
}

TEST (TalvorizeWindowUnderWindowManager, StaysOnTopAndADragMovesItWithItsEditors)
{
    if (! usePrivateDesktop()) // a display of this test's own with a window manager, before anything opens one
        GTEST_SKIP() << "needs a desktop of its own (run alone, as ctest runs it)";

    // The framework opens the display now, with the manager's atoms in place (as a
    // program started on a desktop finds them).
    ignoreXErrors();
    ui::MainWindow::forgetSavedBounds();
    ui::ensureSharedWindows();
    struct SharedWindowsGo
    {
        ~SharedWindowsGo()
        {
            ui::closeAllSheets();
            ui::destroySharedWindows();
        }
    } sharedWindowsGo;

    MixerRig rig (3);
    rig.engine.loadPlugin (describeFixture ("gain"), 1, 0); // a 400 x 200 editor
    ASSERT_TRUE (waitForLoads (rig.engine));
    auto& manager = rig.engine.getPluginWindowManager();
    auto& window = rig.view->getTalvorizeWindow();

    rig.engine.toggleTalvorize (1);
    juce::String id;
    ASSERT_TRUE (pumpUntil ([&] { id = runShell ("xdotool search --onlyvisible --name '^Talvorize$'").second; return id.isNotEmpty(); }, 5000));
    const auto shown = waitForXWindow ("Talvorize");
    ASSERT_TRUE (shown.has_value());

    // 190 x 560 at the work area's corner + (40, 60) (its own area, inside the frame),
    // kept above other windows by the window manager.
    id = shown->id;
    EXPECT_TRUE (pumpUntil ([&] { return runShell ("xprop -id " + id + " _NET_WM_STATE").second.contains ("_NET_WM_STATE_ABOVE"); }, 3000))
        << runShell ("xprop -id " + id + " _NET_WM_STATE").second;
    const auto info = runShell ("xwininfo -id " + id).second;
    EXPECT_EQ (xwininfoValue (info, "Width:"), 190) << info;
    EXPECT_EQ (xwininfoValue (info, "Height:"), 560) << info;
    EXPECT_EQ (xwininfoValue (info, "Absolute upper-left X:"), 40) << info;
    EXPECT_EQ (xwininfoValue (info, "Absolute upper-left Y:"), 60) << info;
    ASSERT_EQ (manager.getNumDocked(), 1);
    auto* editor = manager.getWindow (rig.engine.findLoadedPlugin (1, 0));
    ASSERT_NE (editor, nullptr);
    writeGalleryPng (snapshotOf (window.getContent()), "talvorize-under-openbox");

    // A real drag on the channel's name by (100, 50), from where the window and the docked
    // editor stand once the window manager has placed them (the editor's frame where the
    // editor was asked to be).
    ASSERT_TRUE (waitForXWindowPlacedByTheManager (editor->getName()).has_value()) << editor->getName();
    const auto windowBefore = window.getScreenPosition();
    const auto editorBefore = editor->getScreenPosition();
    const auto name = window.getContent().name.getScreenBounds().getCentre();
    const auto x = juce::String (name.x), y = juce::String (name.y);
    runShell ("xdotool mousemove --sync " + x + " " + y + " mousedown 1");
    pump (100);
    runShell ("xdotool mousemove --sync " + juce::String (name.x + 50) + " " + juce::String (name.y + 25));
    pump (100);
    runShell ("xdotool mousemove --sync " + juce::String (name.x + 100) + " " + juce::String (name.y + 50));
    pump (100);
    runShell ("xdotool mouseup 1");
    ASSERT_TRUE (pumpUntil ([&] { return window.getScreenPosition() == windowBefore + juce::Point<int> (100, 50); }, 3000))
        << window.getScreenPosition().toString() << " from " << windowBefore.toString();
    EXPECT_TRUE (pumpUntil ([&] { return editor->getScreenPosition() == editorBefore + juce::Point<int> (100, 50); }, 3000))
        << editor->getScreenPosition().toString() << " from " << editorBefore.toString();

    // The same channel's button again takes it off the screen.
    rig.engine.toggleTalvorize (1);
    EXPECT_TRUE (pumpUntil ([] { return runShell ("xdotool search --onlyvisible --name '^Talvorize$'").second.isEmpty(); }, 3000));
    EXPECT_EQ (manager.getNumDocked(), 0);
}
