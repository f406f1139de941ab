// The program's windows on a desktop with a window manager, met as a person meets them: a
// real pointer and real keys through the X server. Every window that opens at a size of its
// own lands at that size where it belongs, at its first opening and at every one after it
// (also under a window manager that stalls); what a closed window or menu uncovers is
// painted again; a tooltip goes when a dialog opens; a sheet or question opened from a sheet
// stays in front of it; Start/Stop keeps its place on the narrowest window. Pictures of the
// screen go to the build folder's desktop-gallery.

#include "ui/main/MainTestSupport.h"

#include <functional>
#include <typeinfo>

#include "plugins/PluginCatalog.h"
#include "support/StallingWindowManager.h"
#include "support/WindowEvents.h"
#include "ui/main/ChannelStrip.h"
#include "ui/main/PluginSlotView.h"
#include "ui/main/ProgramWindow.h"
#include "ui/windows/HelpWindows.h"
#include "ui/windows/PluginPicker.h"

using namespace talvor;
using namespace talvor::test;
using Toolbar = talvor::ui::MixerView::Toolbar;

namespace
{
juce::Point<int> centreOf (juce::Component& c)
{
    return c.getScreenBounds().getCentre();
}

/** Where the framework centres a window of that size on a point. */
juce::Rectangle<int> centredOn (juce::Point<int> centre, int width, int height)
{
    return { centre.x - width / 2, centre.y - height / 2, width, height };
}

juce::Rectangle<int> screenArea()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
}

juce::TooltipWindow* shownTooltip()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* tip = dynamic_cast<juce::TooltipWindow*> (desktop.getComponent (i)))
            if (tip->isVisible())
                return tip;
    return nullptr;
}

/** The program's windows as the framework has them, "(hidden)" after those not showing. */
juce::StringArray desktopWindowNames()
{
    juce::StringArray names;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* c = desktop.getComponent (i);
        names.add (c->getName() + " [" + typeid (*c).name() + "]" + (c->isShowing() ? "" : " (hidden)"));
    }
    return names;
}

/** The first button inside the component with that text, or null. */
juce::Button* findButton (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            return button;
        if (auto* found = findButton (*child, text))
            return found;
    }
    return nullptr;
}

/** The window with that title once it is shown and everything it asked the manager for has
    been carried out and answered; nothing if it does not show. */
std::optional<XWindow> settledXWindow (const StallingWindowManager& manager, const juce::String& title)
{
    if (! runMessageLoopUntil ([&] { return ! manager.isHolding() && findXWindow (title).has_value(); }, 10000))
        return std::nullopt;
    const int carriedOut = manager.getNumCarriedOut();
    runMessageLoopUntil ([&] { return manager.getNumCarriedOut() > carriedOut && ! manager.isHolding(); }, 500);
    drainMessageQueue();
    return findXWindow (title);
}

class WindowsOnTheDesktop : public DesktopTest
{
};
} // namespace

TEST_F (WindowsOnTheDesktop, EachOpensAtItsSizeAndPlaceEveryTime)
{
    MixerRig rig (4);
    auto window = showInMainWindow (rig);
    auto& view = *window->getMixerView();
    const auto main = waitForXWindow ("TALVOR");
    ASSERT_TRUE (main.has_value());
    const auto overMain = main->bounds.getCentre();
    const auto onScreen = screenArea().getCentre();

    struct Case
    {
        juce::String title;
        std::function<void()> open;
        juce::Point<int> centre;
        int width, height;
        juce::String closeKeys;
    };
    const Case cases[] = {
        // The very first is the first picker of the run.
        { "Insert 1", [&] { clickAt (centreOf (view.getBody().getStrip (0).getSlot (0))); }, overMain, 400, 460, "Escape" },
        { "Snapshots", [&] { clickAt (centreOf (view.getToolbar().getButton (Toolbar::snapshots))); }, overMain, 440, 730, "Escape" },
        { "Audio / MIDI Devices", [&] { clickAt (centreOf (view.getToolbar().getButton (Toolbar::devices))); }, overMain, 480, 620, "Escape" },
        { "Program", [&] { clickAt (centreOf (view.getHeader().getStatusBar().getProgramButton())); }, onScreen, 440, 940, "alt+F4" },
        { "Dude Zezu Rudu", [&] { clickAt (centreOf (view.getToolbar().getButton (Toolbar::timeCodeTune))); }, onScreen, 640, 760, "alt+F4" },
        { "TALVOR Help", [&] { clickAt (view.getHeader().getScreenPosition() + juce::Point<int> (30, 30)); pressKeys ("F1"); },
          onScreen, 660, 480, "alt+F4" },
    };

    for (int round = 1; round <= 3; ++round)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.title + ", opening " + juce::String (round));
            c.open();
            const auto shown = waitForXWindow (c.title);
            ASSERT_TRUE (shown.has_value());
            EXPECT_EQ (shown->bounds, centredOn (c.centre, c.width, c.height));
            if (round == 1)
                screenshot ("first-open-" + c.title.retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"));
            pressKeys (c.closeKeys);
            ASSERT_TRUE (waitForXWindowGone (c.title));
        }
}

TEST_F (WindowsOnTheDesktop, WhatAClosedWindowOrMenuUncoversIsPaintedAgain)
{
    MixerRig rig (4);
    auto window = showInMainWindow (rig);
    const auto main = waitForXWindow ("TALVOR");
    ASSERT_TRUE (main.has_value());
    const auto fileMenu = main->bounds.getTopLeft() + juce::Point<int> (20, 12);
    moveTo (fileMenu);

    // The main window as it looks once painted (the toolbar under the menu bar).
    juce::Image before;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        before = loadScreenshot (screenshot ("uncovered-before"));
        return before.isValid() && near (before.getPixelAt (main->bounds.getX() + 4, main->bounds.getY() + 40), ui::colours::panel, 4);
    }, 10000));

    struct Case
    {
        const char* name;
        std::function<void()> open;
        std::function<std::optional<juce::Rectangle<int>>()> covered; // by the window or menu, frame included
        std::function<void()> close;
    };
    const Case cases[] = {
        { "question", [] { pressKeys ("ctrl+shift+n"); },
          [] () -> std::optional<juce::Rectangle<int>>
          {
              if (auto w = waitForXWindow ("Start a new session?"))
                  return w->bounds.expanded (4, 30);
              return std::nullopt;
          },
          []
          {
              for (auto* b : alertButtons (*findAlert ("Start a new session?")))
                  if (b->getButtonText() == "Cancel")
                      clickAt (b->getScreenBounds().getCentre());
          } },
        { "menu", [&] { clickAt (fileMenu); },
          [&] () -> std::optional<juce::Rectangle<int>>
          {
              const juce::Rectangle<int> menu (main->bounds.getX(), main->bounds.getY() + 24, 320, 240);
              if (changedShare (before, loadScreenshot (screenshot ("uncovered-menu")), menu) > 0.2)
                  return menu;
              return std::nullopt;
          },
          [] { pressKeys ("Escape"); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.open();
        std::optional<juce::Rectangle<int>> covered;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return (covered = c.covered()).has_value(); }, 20000))
            << "never shown; windows of the program on the desktop: " << desktopWindowNames().joinIntoString (", ")
            << "; modal: " << juce::ModalComponentManager::getInstance()->getNumModalComponents();

        // Once it shows, the main window around it looks as before (no pictures of other
        // windows left on it).
        juce::Image open;
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            open = loadScreenshot (screenshot (juce::String ("uncovered-open-") + c.name));
            return changedShare (before, open, covered->reduced (40)) > 0.2;
        }, 20000)) << "never drawn";
        auto around = main->bounds.withTrimmedTop (24);
        if (covered->getY() < around.getCentreY())
            around = around.withTop (covered->getBottom());
        EXPECT_LT (changedShare (before, open, around), 0.01);

        // Once gone, the area shows the main window again, without the pointer moving on.
        c.close();
        double share = 1.0;
        EXPECT_TRUE (runMessageLoopUntil ([&]
        {
            share = changedShare (before, loadScreenshot (screenshot (juce::String ("uncovered-after-") + c.name)), *covered);
            return share < 0.01;
        }, 20000)) << share;
    }
}

TEST_F (WindowsOnTheDesktop, AMenuOpenedOnAWindowThatRestedStaysOpen)
{
    MixerRig rig (4);
    auto window = showInMainWindow (rig);
    const auto main = waitForXWindow ("TALVOR");
    ASSERT_TRUE (main.has_value());
    const auto isMenuOpen = [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; };

    // The window rests (nothing on it changes) until the framework has let go of its
    // picture; the press on File then has it paint anew as the menu opens.
    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        runMessageLoopUntil ([] { return false; }, 4000);
        clickAt (main->bounds.getTopLeft() + juce::Point<int> (20, 12));
        ASSERT_TRUE (runMessageLoopUntil (isMenuOpen, 20000)) << "the press on File opened no menu";

        // It stays open while a person reads it.
        runMessageLoopUntil ([&] { return ! isMenuOpen(); }, 3000);
        EXPECT_TRUE (isMenuOpen()) << "the menu closed by itself";
        screenshot ("menu-after-rest-" + juce::String (round));
        pressKeys ("Escape");
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! isMenuOpen(); }, 10000));
    }
}

TEST_F (WindowsOnTheDesktop, ATooltipGoesWhenADialogOpens)
{
    MixerRig rig (4);
    auto window = showInMainWindow (rig);
    auto& view = *window->getMixerView();
    ASSERT_TRUE (waitForXWindow ("TALVOR").has_value());

    // The pointer rests on "Clear Outputs" until its tip shows.
    auto& clearOutputs = view.getToolbar().getButton (Toolbar::clearOutputs);
    moveTo (centreOf (clearOutputs) + juce::Point<int> (3, 0));
    moveTo (centreOf (clearOutputs));
    // The tip needs the pointer to rest for a while, as the message loop sees it: on a busy
    // machine that loop comes round late.
    ASSERT_TRUE (runMessageLoopUntil ([] { return shownTooltip() != nullptr; }, 20000));

    // A key opens a question over the window: the tip is gone as the question shows.
    pressKeys ("ctrl+shift+n");
    ASSERT_TRUE (runMessageLoopUntil ([] { return findAlert ("Start a new session?") != nullptr; }, 20000));
    EXPECT_EQ (shownTooltip(), nullptr);
    ASSERT_TRUE (waitForXWindow ("Start a new session?").has_value());
    screenshot ("question-without-tooltip");
    EXPECT_EQ (shownTooltip(), nullptr);
    pressKeys ("Escape");
}

TEST_F (WindowsOnTheDesktop, StartStopKeepsItsWholeWidthOnTheNarrowestWindow)
{
    MixerRig rig (8);
    DeviceSelection device; // a device with a long name that cannot be opened here
    device.typeName = "ALSA";
    device.inputDeviceName = device.outputDeviceName = juce::String::repeatedString ("Very Long Interface ", 4);
    device.numInputChannels = device.numOutputChannels = 8;
    device.sampleRate = 48000.0;
    rig.engine.setMainDevice (device);
    auto window = showInMainWindow (rig);
    auto& view = *window->getMixerView();
    auto shown = waitForXWindow ("TALVOR");
    ASSERT_TRUE (shown.has_value());

    // Narrowed as far as it goes, by the window manager.
    runShell ("xdotool windowsize " + shown->id + " 900 " + juce::String (shown->bounds.getHeight()));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window->getWidth() == 900; }, 5000)) << window->getWidth();
    shown = waitForXWindow ("TALVOR");
    ASSERT_TRUE (shown.has_value());

    auto& toolbar = view.getToolbar();
    auto& engineButton = toolbar.getEngineButton();
    EXPECT_EQ (engineButton.getText(), "Start");
    EXPECT_EQ (engineButton.getWidth(), engineButton.getIdealWidth());
    EXPECT_LE (engineButton.getRight(), toolbar.getWidth() - 8);
    screenshot ("toolbar-at-900", shown->id);

    // A click on it reaches the engine, which says why this device does not start.
    rig.engine.setStatusText ({});
    clickAt (centreOf (engineButton));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return rig.engine.getStatusText().isNotEmpty(); }, 10000));
}

TEST_F (WindowsOnTheDesktop, TheWarningOfAQuestionFitsItsPlaceBesideTheText)
{
    MixerRig rig (4);
    auto window = showInMainWindow (rig);
    auto& view = *window->getMixerView();
    ASSERT_TRUE (waitForXWindow ("TALVOR").has_value());

    clickAt (centreOf (view.getToolbar().getButton (Toolbar::clearOutputs)));
    const auto question = waitForXWindow ("Clear every channel's output?");
    ASSERT_TRUE (question.has_value());
    // The triangle's ink: the warning colour over the box's background, with its mark cut out.
    const auto warning = ui::colours::panel.overlaidWith (juce::Colour (0x66ff2a00));
    juce::Rectangle<int> ink;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        const auto picture = loadScreenshot (screenshot ("question-clear-outputs", question->id));
        ink = {};
        for (int y = 0; y < picture.getHeight(); ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
                if (near (picture.getPixelAt (x, y), warning, 10))
                    ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });
        return ! ink.isEmpty();
    }, 5000)) << "the question is never drawn with its warning";
    // Whole, inside the 80-px column the box keeps for it, clear of the box's edges, and
    // beside the text (which starts 30 px down).
    EXPECT_GE (ink.getX(), 8) << ink.toString();
    EXPECT_LE (ink.getRight(), 80) << ink.toString();
    EXPECT_GE (ink.getY(), 30) << ink.toString();
    EXPECT_GE (ink.getWidth(), 40) << ink.toString();
    EXPECT_NEAR (ink.getCentreX(), 1 + 40, 2) << ink.toString();
    pressKeys ("Escape");
    EXPECT_TRUE (waitForXWindowGone ("Clear every channel's output?"));
}

namespace
{
/** An X window id as xprop or xdotool write it, in decimal. */
juce::String decimalId (const juce::String& id)
{
    const auto t = id.trim();
    return t.startsWithIgnoreCase ("0x") ? juce::String ((juce::int64) t.substring (2).getHexValue64()) : t;
}

juce::String titleOfXWindow (const juce::String& id)
{
    return id.trim().isEmpty() ? juce::String() : runShell ("xdotool getwindowname " + decimalId (id) + " 2>/dev/null").second;
}

/** The title of the window on top of the window manager's stack. */
juce::String topOfTheStack()
{
    const auto ids = runShell ("xprop -root _NET_CLIENT_LIST_STACKING").second.fromFirstOccurrenceOf ("#", false, false);
    return titleOfXWindow (ids.fromLastOccurrenceOf (",", false, false));
}

/** The title of the window the screen shows at a point, which a click there reaches (the
    window manager's frame there, or the program's window inside it). */
juce::String titleShownAt (juce::Point<int> p)
{
    moveTo (p);
    juce::String id;
    for (const auto& line : juce::StringArray::fromLines (runShell ("xdotool getmouselocation --shell").second))
        if (line.startsWith ("WINDOW="))
            id = line.fromFirstOccurrenceOf ("=", false, false);
    if (auto title = titleOfXWindow (id); title.isNotEmpty())
        return title;
    for (const auto& line : juce::StringArray::fromLines (runShell ("xwininfo -children -id " + id + " 2>/dev/null").second))
        if (line.trim().startsWith ("0x") && line.contains ("\""))
            return line.fromFirstOccurrenceOf ("\"", false, false).upToLastOccurrenceOf ("\"", false, false);
    return {};
}

/** Where windows stand as a person meets them: the top of the window manager's stack, the
    window shown at a point, the manager's active window and the one with the keyboard focus. */
struct Standing
{
    juce::String top, shownAtProbe, active, focused;

    bool isAll (const juce::String& title) const
    {
        return top == title && shownAtProbe == title && active == title && focused == title;
    }

    juce::String describe() const
    {
        return "on top of the stack: " + top.quoted() + ", shown at the probe: " + shownAtProbe.quoted()
             + ", active: " + active.quoted() + ", keyboard focus: " + focused.quoted();
    }
};

Standing standingAt (juce::Point<int> probe)
{
    Standing s;
    s.top = topOfTheStack();
    s.shownAtProbe = titleShownAt (probe);
    s.active = titleOfXWindow (runShell ("xdotool getactivewindow 2>/dev/null").second);
    s.focused = titleOfXWindow (runShell ("xdotool getwindowfocus 2>/dev/null").second);
    return s;
}

/** Nothing once the window with that title is in front, shown at the probe and holding the
    keyboard focus, and has stayed so for a moment (a program or manager that moves it away
    again has done so by then); else what was seen last. */
std::optional<Standing> notInFront (const juce::String& title, juce::Point<int> probe)
{
    Standing last;
    int heldFor = 0;
    runMessageLoopUntil ([&]
    {
        handleWindowEventsSentSoFar();
        last = standingAt (probe);
        heldFor = last.isAll (title) ? heldFor + 1 : 0;
        return heldFor >= 3;
    }, 10000);
    return heldFor >= 3 ? std::nullopt : std::optional<Standing> (last);
}

/** A point on a window's title bar (the top of its frame, as the window manager gives it). */
juce::Point<int> titleBarOf (const XWindow& w)
{
    const auto extents = runShell ("xprop -id " + w.id + " _NET_FRAME_EXTENTS").second.fromFirstOccurrenceOf ("=", false, false);
    const auto items = juce::StringArray::fromTokens (extents, ",", {});
    const int top = items.size() == 4 ? items[2].trim().getIntValue() : 20;
    return { w.bounds.getX() + 40, w.bounds.getY() - juce::jmax (4, top / 2) };
}

juce::String pictureName (const juce::String& title)
{
    return title.retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
}
} // namespace

// A sheet or question opened from a sheet comes in front of the sheet it was opened from,
// with the keyboard focus, and stays there whatever a person clicks that it blocks: the
// sheet below (the new one moved aside so that it shows), that sheet's title bar and the
// button that opened it, and the main window. The program's windows stay in front of
// another program's window all the while. Closed by Escape, it leaves the sheet below in
// front.
TEST_F (WindowsOnTheDesktop, ASheetOpenedFromASheetStaysInFrontOfItWhateverIsClicked)
{
    MixerRig rig (4);
    auto window = showInMainWindow (rig);
    auto& view = *window->getMixerView();
    const auto main = waitForXWindow ("TALVOR");
    ASSERT_TRUE (main.has_value());
    ASSERT_FALSE (PluginCatalog::getKnownListFile().existsAsFile()); // the picker offers "Choose What to Scan…"

    // Another program's window over the lower right of the main window.
    struct OtherProgram
    {
        juce::String pid;
        ~OtherProgram() { runShell ("kill " + pid); }
    } other { runShell ("xmessage -geometry 300x150+" + juce::String (main->bounds.getRight() - 340) + "+"
                        + juce::String (main->bounds.getBottom() - 260) + " 'another program' >/dev/null 2>&1 & echo $!").second };
    ASSERT_TRUE (other.pid.containsOnly ("0123456789") && other.pid.isNotEmpty());
    ASSERT_TRUE (waitForXWindow ("xmessage").has_value());

    struct Case
    {
        std::function<void()> openFirst;
        juce::String first, button, second;
    };
    const auto openPicker = [&] { clickAt (centreOf (view.getBody().getStrip (0).getSlot (0))); };
    const auto openSnapshots = [&] { clickAt (centreOf (view.getToolbar().getButton (Toolbar::snapshots))); };
    const Case cases[] = {
        { openPicker, "Insert 1", juce::String::fromUTF8 ("Choose\xe2\x80\xa6"), "Choose Plugins to Scan" },
        { openPicker, "Insert 1", juce::String::fromUTF8 ("Choose What to Scan\xe2\x80\xa6"), "Choose Plugins to Scan" },
        { openSnapshots, "Snapshots", "New", "New Snapshot" },
        { openSnapshots, "Snapshots", juce::String::fromUTF8 ("Copy\xe2\x80\xa6"), "Copy Insert 1 to 0 Channels?" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.first + " -> " + c.button + " -> " + c.second);
        c.openFirst();
        const auto first = waitForXWindow (c.first);
        ASSERT_TRUE (first.has_value());
        if (const auto seen = notInFront (c.first, first->bounds.getCentre()))
            ADD_FAILURE() << c.first << " is not in front once opened; " << seen->describe();

        auto* firstWindow = findWindow<juce::DialogWindow> (c.first);
        ASSERT_NE (firstWindow, nullptr);
        auto* button = findButton (*firstWindow, c.button);
        ASSERT_NE (button, nullptr);
        ASSERT_TRUE (button->isShowing() && button->isEnabled());
        const auto buttonCentre = centreOf (*button);
        clickAt (buttonCentre);
        auto second = waitForXWindow (c.second);
        ASSERT_TRUE (second.has_value());
        screenshot ("sheet-from-sheet-" + pictureName (c.second));
        if (const auto seen = notInFront (c.second, second->bounds.getCentre()))
            ADD_FAILURE() << c.second << " is not in front of " << c.first << " once opened; " << seen->describe();

        // Moved aside (by the window manager, as a drag of its title bar does), to the right
        // of the sheet below, so that all of that sheet shows.
        const auto asideX = first->bounds.getRight() + 30;
        runShell ("xdotool windowmove " + second->id + " " + juce::String (asideX) + " " + juce::String (second->bounds.getY()));
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            const auto w = findXWindow (c.second);
            return w.has_value() && std::abs (w->bounds.getX() - asideX) <= 10;
        }, 5000));
        second = waitForXWindowPlacedByTheManager (c.second);
        ASSERT_TRUE (second.has_value());

        const std::pair<juce::String, juce::Point<int>> clicks[] = {
            { "the title bar of " + c.first, titleBarOf (*first) },
            { c.button + " on " + c.first, buttonCentre },
            { "the main window", main->bounds.getTopLeft() + juce::Point<int> (30, main->bounds.getHeight() - 30) },
        };
        for (const auto& [what, where] : clicks)
        {
            ASSERT_FALSE (second->bounds.contains (where)) << what;
            clickAt (where);
            if (const auto seen = notInFront (c.second, second->bounds.getCentre()))
                ADD_FAILURE() << c.second << " is not in front after a click on " << what << "; " << seen->describe();
        }
        screenshot ("sheet-from-sheet-after-clicks-" + pictureName (c.second));

        pressKeys ("Escape");
        ASSERT_TRUE (waitForXWindowGone (c.second));
        if (const auto seen = notInFront (c.first, first->bounds.getCentre()))
            ADD_FAILURE() << c.first << " is not in front once " << c.second << " closed; " << seen->describe();
        pressKeys ("Escape");
        ASSERT_TRUE (waitForXWindowGone (c.first));
    }
}

//==============================================================================
// Under a window manager that stalls after a new window's first request (a busy manager on
// a loaded machine): the framework reads the window's geometry whenever the manager says it
// changed, and before a window has painted once it hands what it read back to the manager.

TEST (WindowsUnderAStallingWindowManager, ASheetLandsAtItsSizeWhateverTheManagerHandsBack)
{
    if (! usePrivateDisplay()) // a display of this test's own, before anything opens one
        GTEST_SKIP() << "needs a display of its own (run the test alone, as ctest runs it)";
    StallingWindowManager manager (400);
    ASSERT_TRUE (manager.start());
    ignoreXErrors();
    ui::MainWindow::forgetSavedBounds();
    ui::ensureSharedWindows();
    {
        MixerRig rig (2);
        for (int opening = 1; opening <= 3; ++opening)
        {
            SCOPED_TRACE ("opening " + juce::String (opening));
            ui::showPluginPicker (rig.engine, 0, 0, nullptr);
            auto* sheet = findWindow<juce::DialogWindow> ("Insert 1");
            ASSERT_NE (sheet, nullptr);
            // Everything the sheet asked for has been carried out and answered.
            ASSERT_TRUE (runMessageLoopUntil ([&] { return ! manager.isHolding(); }, 5000));
            const int carriedOut = manager.getNumCarriedOut();
            runMessageLoopUntil ([&] { return manager.getNumCarriedOut() > carriedOut && ! manager.isHolding(); }, 500);
            drainMessageQueue();

            const auto shown = findXWindow ("Insert 1");
            ASSERT_TRUE (shown.has_value());
            EXPECT_EQ (shown->bounds.getWidth(), 400);
            EXPECT_EQ (shown->bounds.getHeight(), 460);
            EXPECT_EQ (shown->bounds.getCentre(), screenArea().getCentre());
            EXPECT_EQ (sheet->getBounds(), shown->bounds);
            ui::closeAllSheets();
            ASSERT_TRUE (runMessageLoopUntil ([] { return ! findXWindow ("Insert 1").has_value(); }, 5000));
        }
    }
    ui::closeAllSheets();
    ui::destroySharedWindows();
}

namespace
{
/** Under a manager that carries out a new window's first size at once and then stalls: opens
    a dialog by a click on a toolbar button of the main window, three times; each time checks
    the dialog once everything it asked for has been answered, and closes it by a click on its
    Cancel button. find gives the dialog while the program has it. */
void openThreeTimesUnderAStallingManager (Toolbar::ButtonIndex opener, const juce::String& title,
                                          const std::function<juce::Component*()>& find,
                                          const std::function<void (juce::Component&, const XWindow& shown, const XWindow& main)>& check,
                                          const juce::String& picture)
{
    StallingWindowManager manager (1000, StallingWindowManager::StallFrom::firstResize);
    ASSERT_TRUE (manager.start());
    ignoreXErrors();
    ui::MainWindow::forgetSavedBounds();
    ui::ensureSharedWindows();
    {
        MixerRig rig (4);
        auto window = showInMainWindow (rig);
        const auto main = waitForXWindow ("TALVOR");
        ASSERT_TRUE (main.has_value());
        auto& button = window->getMixerView()->getToolbar().getButton (opener);
        for (int opening = 1; opening <= 3; ++opening)
        {
            SCOPED_TRACE ("opening " + juce::String (opening));
            clickAt (centreOf (button));
            ASSERT_TRUE (runMessageLoopUntil ([&] { return find() != nullptr; }, 10000));
            auto* dialog = find();
            const auto shown = settledXWindow (manager, title);
            ASSERT_TRUE (shown.has_value());
            screenshot (picture + "-" + juce::String (opening));
            check (*dialog, *shown, *main);
            auto* cancel = findButton (*dialog, "Cancel");
            ASSERT_NE (cancel, nullptr);
            EXPECT_TRUE (shown->bounds.contains (cancel->getScreenBounds()))
                << "window " << shown->bounds.toString() << ", Cancel " << cancel->getScreenBounds().toString();

            clickAt (centreOf (*cancel));
            EXPECT_TRUE (runMessageLoopUntil ([&] { return find() == nullptr; }, 5000))
                << "the click on Cancel was not acted on";
            ui::closeAllSheets();
            ASSERT_TRUE (runMessageLoopUntil ([&] { return ! findXWindow (title).has_value(); }, 5000));
        }
    }
    ui::closeAllSheets();
    ui::destroySharedWindows();
}
} // namespace

// A question box whose window manager carries out its first layout at once and then stalls
// (as a busy manager on a loaded machine did), opened by a click on the main window: the box
// takes in the manager's notice of that first, smaller size, and paints, before its later
// sizes are carried out. It still stands at its whole size with its buttons inside, and a
// click on Cancel closes it.
TEST (WindowsUnderAStallingWindowManager, AQuestionLandsAtItsWholeSizeAndACancelClickCloses)
{
    if (! usePrivateDisplay()) // a display of this test's own, before anything opens one
        GTEST_SKIP() << "needs a display of its own (run the test alone, as ctest runs it)";
    const juce::String title ("Clear every channel's output?");
    openThreeTimesUnderAStallingManager (
        Toolbar::clearOutputs, title, [&] { return findAlert (title); },
        [] (juce::Component&, const XWindow&, const XWindow&) {}, "question-under-stalling-manager");
}

// The file dialog (the framework's own, as the desktop here has none), opened by a click on
// Save under the same manager: it stands at its whole size, centred where the framework puts
// it, and a click on Cancel closes it.
TEST (WindowsUnderAStallingWindowManager, AFileDialogLandsAtItsWholeSizeAndPlaceAndACancelClickCloses)
{
    if (! usePrivateDisplay()) // a display of this test's own, before anything opens one
        GTEST_SKIP() << "needs a display of its own (run the test alone, as ctest runs it)";
    ASSERT_FALSE (juce::FileChooser::isPlatformDialogAvailable()) << "this test is about the framework's dialog";
    const juce::String title ("Save");
    openThreeTimesUnderAStallingManager (
        Toolbar::save, title, [&] { return findWindow<juce::FileChooserDialogBox> (title); },
        [] (juce::Component& dialog, const XWindow& shown, const XWindow& main)
        {
            // Where the framework centres it: over the window that was active, on the screen.
            const auto expected = centredOn (main.bounds.getCentre(), 600, 500).constrainedWithin (screenArea().reduced (12));
            EXPECT_EQ (shown.bounds, expected) << shown.bounds.toString() << " instead of " << expected.toString();
            EXPECT_EQ (dialog.getScreenBounds(), shown.bounds) << dialog.getScreenBounds().toString();
        },
        "file-dialog-under-stalling-manager");
}
