// The main window: its menus by channel count and host, its keys, its bounds on a display
// and from one window to the next.

#include "ui/main/MainTestSupport.h"

#include "ui/main/ProgramWindow.h"
#include "ui/windows/HelpWindows.h"

#include <cstdio>

using namespace talvor;
using namespace talvor::test;

namespace
{
struct MenuItem
{
    int id;
    juce::String text, shortcut;
    bool enabled, ticked, separator;
};

// Copies each item of the menu, in the order the menu holds them, into a MenuItem so the tests can
// compare menus as plain values.
std::vector<MenuItem> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<MenuItem> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        items.push_back ({ item.itemID, item.text, item.shortcutKeyDescription, item.isEnabled, item.isTicked, item.isSeparator });
    }
    return items;
}

// Writes one line per item as "id text [shortcut] (disabled) (ticked)" and "--" for a separator,
// joined with newlines; a disabled item 6 "Undo" with shortcut Ctrl+Z becomes "6 Undo [Ctrl+Z]
// (disabled)", the form every expected menu string below is written in.
juce::String describe (const std::vector<MenuItem>& items)
{
    juce::StringArray lines;
    for (const auto& i : items)
    {
        if (i.separator)
        {
            lines.add ("--");
            continue;
        }
        juce::String line;
        line << i.id << " " << i.text;
        if (i.shortcut.isNotEmpty())
            line << " [" << i.shortcut << "]";
        if (! i.enabled)
            line << " (disabled)";
        if (i.ticked)
            line << " (ticked)";
        lines.add (line);
    }
    return lines.joinIntoString ("\n");
}

// Finds the menu's index from the window's menu bar names and builds that menu through the
// window's own getMenuForIndex, then renders it with describe.
juce::String menu (ui::MainWindow& w, const juce::String& name)
{
    const auto names = w.getMenuBarNames();
    return describe (itemsOf (w.getMenuForIndex (names.indexOf (name), name)));
}

// The primary display's user area: expected window sizes below are derived from it, so the tests
// hold on screens of any size.
juce::Rectangle<int> userArea()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
}

juce::Component* findFileChooser (const juce::String& title)
{
    return findWindow<juce::FileChooserDialogBox> (title);
}
} // namespace

// Each test starts from MainTest's SetUp, which forgets the saved bounds, so bounds left by one
// test do not carry into the next.
class MainWindowTest : public MainTest
{
};

TEST_F (MainWindowTest, MenusFollowTheChannelCountAndTheHost)
{
    // The expected texts contain the ellipsis character, so the literals are read explicitly as
    // UTF-8.
    const auto u = [] (const char* s) { return juce::String::fromUTF8 (s); };

    {
        // With 16 channels the View menu offers only "All 16"; the 24- and 48-channel blocks below
        // show which layout items appear as the count grows.
        MixerRig rig (16);
        auto window = showInMainWindow (rig);
        EXPECT_EQ (window->getMenuBarNames(), juce::StringArray ({ "File", "Edit", "View", "Window", "Help" }));
        EXPECT_EQ (menu (*window, "File"),
                   u ("1 New Session… [Ctrl+Shift+N]\n2 Open… [Ctrl+O]\n3 Save… [Ctrl+S]\n--\n"
                      "18 Save MIDI Template…\n19 Load MIDI Template…\n--\n4 Change Channel Count…\n--\n5 Exit [Alt+F4]"));
        EXPECT_EQ (menu (*window, "View"),
                   "12 All 16 (ticked)\n15 Program View\n--\n16 Plugin Windows: Separate (ticked)\n17 Plugin Windows: Reuse");
        EXPECT_EQ (menu (*window, "Window"),
                   u ("20 Minimize\n--\n21 Program\n22 Snapshots…\n23 Audio / MIDI Devices…\n24 Dude Zezu Rudu\n25 Talvorize"));
        EXPECT_EQ (menu (*window, "Help"), "26 TALVOR Help [F1]\n27 Send your comments to " + ui::MainWindow::getSupportMailAddress()
                                               + "\n--\n29 About TALVOR");

        // No text editor has the focus and nothing can be undone yet.
        EXPECT_EQ (menu (*window, "Edit"),
                   "6 Undo [Ctrl+Z] (disabled)\n--\n7 Cut [Ctrl+X] (disabled)\n8 Copy [Ctrl+C] (disabled)\n"
                   "9 Paste [Ctrl+V] (disabled)\n10 Select All [Ctrl+A] (disabled)\n--\n11 Undo Snapshot Edit (disabled)");
        // Storing a snapshot gives Undo Snapshot Edit something to undo, so item 11 loses its
        // "(disabled)".
        rig.engine.storeSnapshot();
        EXPECT_TRUE (menu (*window, "Edit").endsWith ("11 Undo Snapshot Edit"));

        // Choices made elsewhere tick their items.
        rig.engine.setPluginEditorWindowMode (PluginEditorWindowMode::reuseWindowPerPlugin);
        // With the plugin window mode, layout mode 3 and the program window set outside the menus,
        // the View items move their ticks off "All 16" and "Separate", and the Window menu ticks
        // Program too.
        window->getMixerView()->setLayoutMode (3);
        window->getMixerView()->toggleProgramWindow();
        EXPECT_EQ (menu (*window, "View"),
                   "12 All 16\n15 Program View (ticked)\n--\n16 Plugin Windows: Separate\n17 Plugin Windows: Reuse (ticked)");
        EXPECT_TRUE (menu (*window, "Window").contains ("21 Program (ticked)"));
    }
    {
        MixerRig rig (24);
        auto window = showInMainWindow (rig);
        // Only the text before the first separator is compared: with 24 channels item 13 "16 at a
        // Time" appears and starts ticked.
        EXPECT_EQ (menu (*window, "View").upToFirstOccurrenceOf ("--", false, false),
                   "12 All 24\n13 16 at a Time (ticked)\n15 Program View\n");
    }
    {
        MixerRig rig (48);
        auto window = showInMainWindow (rig);
        // With 48 channels item 14 "32 (2 Rows)" is added as well.
        EXPECT_EQ (menu (*window, "View").upToFirstOccurrenceOf ("--", false, false),
                   "12 All 48\n13 16 at a Time (ticked)\n14 32 (2 Rows)\n15 Program View\n");
        // The View items drive the mixer.
        window->menuItemSelected (14, 2);
        EXPECT_EQ (window->getMixerView()->layoutMode, 2);
        window->menuItemSelected (17, 2);
        EXPECT_EQ (rig.engine.getPluginEditorWindowMode(), PluginEditorWindowMode::reuseWindowPerPlugin);
    }
    {
        // The channel-count picker has only File and Help, and its File menu holds Exit alone.
        auto picker = ui::createChannelCountPickerWindow (ui::PickerMode::initial, nullptr);
        EXPECT_EQ (picker->getMenuBarNames(), juce::StringArray ({ "File", "Help" }));
        EXPECT_EQ (menu (*picker, "File"), "5 Exit [Alt+F4]");
        EXPECT_EQ (menu (*picker, "Help").upToFirstOccurrenceOf ("\n", false, false), "26 TALVOR Help [F1]");
    }
}

TEST_F (MainWindowTest, EditMenuWorksInTheFocusedTextEditor)
{
    usePrivateDisplay();
    MixerRig rig (2);
    auto window = showInMainWindow (rig);

    juce::TextEditor editor;
    editor.setBounds (100, 300, 200, 24);
    window->getMixerView()->addAndMakeVisible (editor);
    editor.setText ("channel one");
    pump (100);
    // Without the keyboard focus the Edit items stay disabled, so the test is skipped rather than
    // failed.
    if (! focus (editor))
        GTEST_SKIP() << "the window could not take the keyboard focus";

    // With the editor focused, Undo through Select All are enabled.
    EXPECT_TRUE (menu (*window, "Edit").startsWith ("6 Undo [Ctrl+Z]\n--\n7 Cut [Ctrl+X]\n8 Copy [Ctrl+C]\n9 Paste [Ctrl+V]\n10 Select All [Ctrl+A]"));
    EXPECT_EQ (window->getFocusedTextEditor(), &editor);

    // Select All then Cut empties the editor; Undo then puts the text back, so all three items act
    // on the focused editor.
    window->menuItemSelected (10, 1); // select all
    window->menuItemSelected (7, 1);  // cut
    EXPECT_EQ (editor.getText(), "");
    window->menuItemSelected (6, 1); // undo
    EXPECT_EQ (editor.getText(), "channel one");
    window->getMixerView()->removeChildComponent (&editor);
}

TEST_F (MainWindowTest, KeysReachTheMixerCommandsOnly)
{
    MixerRig rig (8);
    auto window = showInMainWindow (rig);
    auto& view = *window->getMixerView();
    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;
    const auto alt = juce::ModifierKeys::altModifier;

    // Keys that are not the window's: nothing opens.
    for (const auto& key : { juce::KeyPress ('n', ctrl, 'n'), juce::KeyPress ('s', ctrl | alt, 's'),
                             juce::KeyPress ('s', ctrl | shift, 'S'), juce::KeyPress ('o', 0, 'o'),
                             juce::KeyPress ('q', ctrl, 'q') })
    {
        // Each of these must be refused: Ctrl+N without Shift, Ctrl+Alt+S, Ctrl+Shift+S, a plain O
        // and Ctrl+Q.
        EXPECT_FALSE (window->keyPressed (key, window.get())) << key.getTextDescription();
    }
    // None of the refused keys may have opened a chooser or a sheet as a side effect.
    EXPECT_EQ (view.getFileChooser(), nullptr);
    EXPECT_EQ (ui::getNumOpenSheets(), 0);

    // Ctrl+Shift+N asks before a new session; the control character of Ctrl+N counts as N.
    EXPECT_TRUE (window->keyPressed (juce::KeyPress ('N', ctrl | shift, (juce::juce_wchar) 14), window.get()));
    // The new-session shortcut asks through an alert first; choosing Cancel must leave the
    // application's new-session count at 0.
    EXPECT_NE (findAlert ("Start a new session?"), nullptr);
    ASSERT_TRUE (clickAlertButton ("Start a new session?", "Cancel"));
    EXPECT_EQ (rig.app.newSessions, 0);

    // Ctrl+O and Ctrl+S open the choosers.
    EXPECT_TRUE (window->keyPressed (juce::KeyPress ('o', ctrl, 'o'), window.get()));
    // The message loop runs so the chooser can appear among the desktop's windows before it is
    // looked for.
    pump (100);
    EXPECT_NE (findFileChooser ("Open"), nullptr);
    EXPECT_TRUE (window->keyPressed (juce::KeyPress ('s', ctrl, 's'), window.get()));
    pump (100);
    // Only one chooser is open at a time: Ctrl+S closes the Open chooser it replaces.
    EXPECT_EQ (findFileChooser ("Open"), nullptr); // the new chooser replaced it
    EXPECT_NE (findFileChooser ("Save"), nullptr);

    // F1 shows help, also over the picker, which takes no other key.
    window.reset();
    auto picker = ui::createChannelCountPickerWindow (ui::PickerMode::initial, nullptr);
    // The picker takes neither Ctrl+S nor Ctrl+O, but F1 still opens the help window.
    EXPECT_FALSE (picker->keyPressed (juce::KeyPress ('s', ctrl, 's'), picker.get()));
    EXPECT_FALSE (picker->keyPressed (juce::KeyPress ('o', ctrl, 'o'), picker.get()));
    EXPECT_EQ (ui::getHelpWindow(), nullptr);
    EXPECT_TRUE (picker->keyPressed (juce::KeyPress (juce::KeyPress::F1Key), picker.get()));
    ASSERT_NE (ui::getHelpWindow(), nullptr);
    EXPECT_TRUE (ui::getHelpWindow()->isVisible());
}

TEST_F (MainWindowTest, BoundsCarryFromOneWindowToTheNextAndStayOnADisplay)
{
    const auto area = userArea();
    {
        auto first = ui::createChannelCountPickerWindow (ui::PickerMode::initial, nullptr);
        // With no saved bounds the first window is 1600 x 950, shrunk to the user area if needed
        // and centred on it; a 1920 x 1080 area at the origin gives (160, 65, 1600, 950).
        const auto expected = juce::Rectangle<int> (juce::jmin (1600, area.getWidth()), juce::jmin (950, area.getHeight()))
                                  .withCentre (area.getCentre());
        EXPECT_EQ (first->getBounds(), expected);
        // The content starts 24 px below the window's top and loses those 24 px of height.
        EXPECT_EQ (first->getContentComponent()->getBounds(), juce::Rectangle<int> (0, 24, expected.getWidth(), expected.getHeight() - 24));

        // Moving the window and closing it saves the bounds it had, which the next window then
        // opens with.
        first->setBounds (120, 90, 1200, 700);
    }
    EXPECT_EQ (ui::MainWindow::getSavedBounds(), juce::Rectangle<int> (120, 90, 1200, 700));
    {
        MixerRig rig (16);
        auto second = showInMainWindow (rig);
        EXPECT_EQ (second->getBounds(), juce::Rectangle<int> (120, 90, 1200, 700));
        ASSERT_NE (second->getConstrainer(), nullptr);
        EXPECT_EQ (second->getConstrainer()->getMinimumWidth(), 900);
        EXPECT_EQ (second->getConstrainer()->getMinimumHeight(), 560);
        EXPECT_TRUE (second->isResizable());
    }

    // Bounds saved on a display that is gone come back onto one that exists, whole.
    const juce::Rectangle<int> cases[] = {
        { area.getRight() + 500, 300, 1000, 700 },
        { -3000, -2000, 1000, 700 },
        { area.getX() + 10, area.getY() + 10, area.getWidth() + 400, area.getHeight() + 300 },
    };
    // The cases lie past the right edge, far up and to the left, and larger than the area; each
    // must come back inside the area with its width cut to the area's, so the third keeps area
    // width, not width + 400.
    for (const auto& saved : cases)
    {
        const auto placed = ui::MainWindow::constrainToDisplays (saved);
        EXPECT_TRUE (area.contains (placed)) << saved.toString() << " -> " << placed.toString();
        EXPECT_EQ (placed.getWidth(), juce::jmin (saved.getWidth(), area.getWidth()));
    }
    // One that fits is kept as it is.
    EXPECT_EQ (ui::MainWindow::constrainToDisplays ({ 50, 60, 1000, 700 }), juce::Rectangle<int> (50, 60, 1000, 700));
}

TEST_F (MainWindowTest, WindowMenuOpensTheWindows)
{
    MixerRig rig (8);
    auto window = showInMainWindow (rig);
    auto& view = *window->getMixerView();

    // The Window items are at top-level index 3 and the Help items at index 4.
    window->menuItemSelected (21, 3);
    ASSERT_NE (view.getProgramWindow(), nullptr);
    EXPECT_TRUE (view.getProgramWindow()->isVisible());
    EXPECT_EQ (view.getProgramWindow()->getName(), "Program");

    window->menuItemSelected (22, 3);
    EXPECT_NE (findWindow<juce::DialogWindow> ("Snapshots"), nullptr);
    window->menuItemSelected (23, 3);
    EXPECT_NE (findWindow<juce::DialogWindow> ("Audio / MIDI Devices"), nullptr);
    window->menuItemSelected (24, 3);
    ASSERT_NE (findWindow<juce::DocumentWindow> ("Dude Zezu Rudu"), nullptr);
    EXPECT_TRUE (findWindow<juce::DocumentWindow> ("Dude Zezu Rudu")->isVisible());
    window->menuItemSelected (25, 3);
    EXPECT_TRUE (findWindow<juce::DocumentWindow> ("Talvorize")->isVisible());
    window->menuItemSelected (26, 4);
    EXPECT_TRUE (findWindow<juce::DocumentWindow> ("TALVOR Help")->isVisible());
    window->menuItemSelected (29, 4);
    EXPECT_TRUE (findWindow<juce::DocumentWindow> ("About TALVOR")->isVisible());
    // Two of the windows opened above count as open sheets.
    EXPECT_EQ (ui::getNumOpenSheets(), 2);
}

TEST_F (MainWindowTest, FullScreenIsHandedOnWithTheBoundsFromBeforeIt)
{
    {
        auto first = ui::createChannelCountPickerWindow (ui::PickerMode::initial, nullptr);
        // These become the saved bounds when the first picker closes.
        first->setBounds (100, 80, 1000, 640);
    }
    {
        auto second = ui::createChannelCountPickerWindow (ui::PickerMode::initial, nullptr);
        // Going full screen must not overwrite the saved bounds with the screen's.
        second->setFullScreen (true);
        pump (50);
        ASSERT_TRUE (second->isFullScreen());
    }
    // Closed while full screen: the bounds from before stay, and full screen is handed on.
    EXPECT_TRUE (ui::MainWindow::getSavedFullScreen());
    EXPECT_EQ (ui::MainWindow::getSavedBounds(), juce::Rectangle<int> (100, 80, 1000, 640));

    // The next window opens full screen, and leaving full screen restores the bounds saved before
    // it.
    auto third = ui::createChannelCountPickerWindow (ui::PickerMode::newSession, nullptr);
    EXPECT_TRUE (third->isFullScreen());
    third->setFullScreen (false);
    pump (50);
    EXPECT_EQ (third->getBounds(), juce::Rectangle<int> (100, 80, 1000, 640));
}

TEST_F (MainWindowTest, TheWindowSystemGetsTheProgramsPictureAt256Pixels)
{
    auto window = ui::createChannelCountPickerWindow (ui::PickerMode::initial, nullptr);
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);
    // The native handle printed as a decimal number is the X window id that xprop's -id takes.
    const auto id = juce::String ((juce::int64) (juce::pointer_sized_int) peer->getNativeHandle());

    // What a window manager reads: width, height, then one ARGB value per pixel.
    juce::String text;
    // xprop prints the property as "_NET_WM_ICON=" followed by comma-separated numbers; the large
    // -len keeps a 256 x 256 icon from being cut short.
    if (auto* pipe = ::popen (("xprop -len 1000000 -id " + id + " -f _NET_WM_ICON 32c '=$0+' _NET_WM_ICON").toRawUTF8(), "r"))
    {
        char buffer[65536];
        size_t n = 0;
        while ((n = ::fread (buffer, 1, sizeof (buffer), pipe)) > 0)
            text += juce::String (buffer, n);
        ::pclose (pipe);
    }
    // The text after "=" is split on commas: the first two values are width and height, then come
    // the pixels.
    const auto values = juce::StringArray::fromTokens (text.fromFirstOccurrenceOf ("=", false, false), ",", "");
    ASSERT_GE (values.size(), 2) << text.substring (0, 200);
    const int width = values[0].getIntValue(), height = values[1].getIntValue();
    ASSERT_EQ (width, 256);
    ASSERT_EQ (height, 256);
    // Exactly one value per pixel after the two sizes, 2 + 65536 values, so the window carries a
    // single 256 x 256 icon.
    ASSERT_EQ (values.size(), 2 + width * height);

    // It is the program's picture: AppIcon.png made as small, pixel for pixel within the
    // differences of two ways of scaling.
    auto picture = juce::ImageFileFormat::loadFrom (juce::File (TALVOR_SOURCE_DIR "/src/ui/resources/AppIcon.png"));
    ASSERT_TRUE (picture.isValid());
    // The source is halved until it is no wider than the icon; a 1024-px picture becomes 512, then
    // 256.
    while (picture.getWidth() > width)
        picture = picture.rescaled (picture.getWidth() / 2, picture.getHeight() / 2, juce::Graphics::highResamplingQuality);

    double difference = 0.0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // Each value is read as a 32-bit ARGB colour so its channels can be compared with the
            // rescaled picture's.
            const auto sent = juce::Colour ((juce::uint32) values[2 + y * width + x].trim().getLargeIntValue()).getPixelARGB();
            const auto expected = picture.getPixelAt (x, y).getPixelARGB();
            difference += std::abs ((int) sent.getAlpha() - (int) expected.getAlpha()) + std::abs ((int) sent.getRed() - (int) expected.getRed())
                        + std::abs ((int) sent.getGreen() - (int) expected.getGreen()) + std::abs ((int) sent.getBlue() - (int) expected.getBlue());
        }
    // The sum covers 4 channels of 65536 pixels; the mean difference must stay under 2 out of 255.
    EXPECT_LT (difference / (4.0 * width * height), 2.0) << "mean difference per channel";
}

TEST (MainWindowSmallDisplay, FirstWindowTakesTheUserArea)
{
    // Without a fixture, the display is taken before anything opens one, then MainTest's steps are
    // repeated by hand.
    if (! usePrivateDisplay()) // a 1280 x 800 display of this test's own, before anything opens one
        GTEST_SKIP() << "needs a display of its own (run the test alone)";
    ignoreXErrors();
    ui::MainWindow::forgetSavedBounds();
    ui::ensureSharedWindows();
    {
        auto window = ui::createChannelCountPickerWindow (ui::PickerMode::initial, nullptr);
        const auto area = userArea();
        ASSERT_EQ (area.getWidth(), 1280);
        // The 1600-wide default is cut to the 1280 x 800 display and centred on its user area.
        EXPECT_EQ (window->getBounds(), area.withSizeKeepingCentre (1280, 800));
        writeGalleryPng (snapshotOf (*window), "main-window-picker-1280x800");
    }
    ui::destroySharedWindows();
}

//==============================================================================
// Under a window manager, as the program meets it: the manager frames each window with a
// title bar, and a window rebuilt for another channel count must not creep down by it.

class MainWindowOnTheDesktop : public DesktopTest
{
};

TEST_F (MainWindowOnTheDesktop, EveryRebuiltWindowTakesExactlyThePlaceOfTheOneBefore)
{
    // The first window of the run: its own area centred on the screen.
    std::optional<XWindow> shown;
    {
        auto picker = ui::createChannelCountPickerWindow (ui::PickerMode::initial, nullptr);
        // The bounds of the X window named "TALVOR" are compared with the window's own bounds, so
        // an offset added by the window manager's frame shows as a mismatch.
        shown = waitForXWindow ("TALVOR");
        ASSERT_TRUE (shown.has_value());
        const auto area = userArea();
        EXPECT_EQ (shown->bounds, juce::Rectangle<int> (1600, 950).withCentre (area.getCentre()));
        EXPECT_EQ (picker->getBounds(), shown->bounds);
    }

    // Two channel-count changes: each mixer window opens exactly where the last one was.
    for (int rebuild = 1; rebuild <= 2; ++rebuild)
    {
        SCOPED_TRACE ("rebuild " + juce::String (rebuild));
        // Each rebuilt window, first with 8 and then with 16 channels, must open exactly where the
        // previous one was shown, not one title bar lower.
        const auto before = shown->bounds;
        MixerRig rig (rebuild == 1 ? 8 : 16);
        auto window = showInMainWindow (rig);
        shown = waitForXWindow ("TALVOR");
        ASSERT_TRUE (shown.has_value());
        EXPECT_EQ (shown->bounds, before);
        EXPECT_EQ (window->getBounds(), before);
        screenshot ("main-window-after-rebuild-" + juce::String (rebuild));
    }
}
