// TALVOR as a person uses it: the real program on a display of its own with a window
// manager (openbox) and a private JACK server, driven by real key presses and clicks
// (xdotool). A count is picked, Start plays a tone fed into TALVOR:in_1 out of
// TALVOR:out_1, and Save, Stop, New Session, Open, another channel count and Quit work from
// the keys, the toolbar and the menus; the log, the saved files and the window geometry are
// checked, and a screenshot of every step goes into the build folder's desktop-gallery.

#include <gtest/gtest.h>

#include "platform/UserFolders.h"
#include "session/PythonJsonCheck.h"
#include "session/SessionFiles.h"
#include "support/AppLog.h"
#include "support/AppProcess.h"
#include "support/Desktop.h"
#include "support/JackServer.h"
#include "support/JackTestClient.h"
#include "support/MixerToolbar.h"
#include "ui/kit/Icons.h"
#include "ui/kit/TalvorLookAndFeel.h"
#include "ui/main/StatusBar.h"
#include "ui/windows/ChannelCountPicker.h"

using namespace talvor;
using namespace talvor::test;

namespace
{
/** Makes the window with that title the active one (the keyboard focus goes to it). */
void focusMainWindow (const juce::String& title = "TALVOR");

juce::File logFile() { return platform::userDataFolder().getChildFile ("TALVOR.log"); }

bool logHas (const juce::String& text)
{
    return logFile().loadFileAsString().contains (text);
}

int logCount (const juce::String& text)
{
    const auto log = logFile().loadFileAsString();
    int n = 0;
    for (int at = log.indexOf (text); at >= 0; at = log.indexOf (at + 1, text))
        ++n;
    return n;
}

bool waitFor (int timeoutMs, const std::function<bool()>& done)
{
    return waitUntil (timeoutMs, done);
}

struct Geometry
{
    int x = 0, y = 0, w = 0, h = 0;
};

/** The client area of the largest visible window with that exact title. */
std::optional<Geometry> windowGeometry (const juce::String& title)
{
    if (const auto w = findXWindow (title))
        return Geometry { w->bounds.getX(), w->bounds.getY(), w->bounds.getWidth(), w->bounds.getHeight() };
    return std::nullopt;
}

/** The window with that title once it stands where the program put it (clicks into it go by
    that place); nothing if it does not show. */
std::optional<Geometry> waitForWindow (const juce::String& title, int timeoutMs = 15000)
{
    // Small windows of the same name come and go while the program starts.
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    if (! waitFor (timeoutMs, [&] { const auto g = windowGeometry (title); return g.has_value() && g->w > 150; }))
        return std::nullopt;
    if (const auto w = waitForXWindow (title, juce::jmax (0, (int) (end - juce::Time::getMillisecondCounterHiRes()))))
        return Geometry { w->bounds.getX(), w->bounds.getY(), w->bounds.getWidth(), w->bounds.getHeight() };
    return std::nullopt;
}

/** The window with that title once its client area is `place`, else as last seen when the
    bound runs out. A new window shows where the window manager first puts it and moves to its
    place once the manager has told it its frame, which a loaded machine can hold back. */
std::optional<Geometry> waitForWindowAt (const juce::String& title, juce::Rectangle<int> place, int timeoutMs = 30000)
{
    std::optional<Geometry> g;
    waitFor (timeoutMs, [&]
    {
        g = windowGeometry (title);
        return g.has_value() && juce::Rectangle<int> (g->x, g->y, g->w, g->h) == place;
    });
    return g;
}

/** Waits until no window with that title has the given X id any more (the old main window
    of a rebuild goes while the new one takes its title and place). */
bool waitForWindowReplaced (const juce::String& title, const juce::String& oldId, int timeoutMs = 30000)
{
    return waitFor (timeoutMs, [&]
    {
        const auto w = findXWindow (title);
        return w.has_value() && w->id != oldId;
    });
}

bool windowGone (const juce::String& title)
{
    return ! windowGeometry (title).has_value();
}

void click (int x, int y)
{
    runShell ("xdotool mousemove --sync " + juce::String (x) + " " + juce::String (y) + " click 1");
}

void key (const juce::String& keys)
{
    runShell ("xdotool key --delay 40 " + keys);
}

void type (const juce::String& text)
{
    runShell ("xdotool type --delay 4 '" + text + "'");
}

/** Types a path into the file-name field of the program's file dialog and confirms it. */
void typeFileName (const Geometry& dialog, const juce::String& path)
{
    click (dialog.x + dialog.w / 2, dialog.y + dialog.h - 64);
    key ("ctrl+a");
    type (path);
    key ("Return"); // the dialog goes to the folder and keeps the name
    juce::Thread::sleep (300);
    key ("Return"); // and takes it
}

void focusMainWindow (const juce::String& title)
{
    if (const auto w = findXWindow (title))
        runShell ("xdotool windowactivate --sync " + w->id + " 2>/dev/null");
    juce::Thread::sleep (150);
}

/** Runs an action until a condition holds: a click or key can be lost while the window
    manager hands the focus around. */
bool attempt (const std::function<void()>& action, const std::function<bool()>& done, int tries = 3, int waitMs = 5000)
{
    for (int i = 0; i < tries; ++i)
    {
        action();
        if (waitFor (waitMs, done))
            return true;
    }
    return false;
}

juce::Colour pixelAt (const juce::File& png, int x, int y)
{
    auto image = juce::ImageFileFormat::loadFrom (png);
    return image.isValid() ? image.getPixelAt (x, y) : juce::Colour();
}

/** Where the picker shows a tile in a main window of that client size (the picker lies
    under the 24-px menu bar). */
juce::Point<int> tileCentre (const Geometry& g, int count)
{
    ui::ChannelCountPicker picker (ui::PickerMode::initial, nullptr);
    picker.setSize (g.w, g.h - 24);
    return picker.getTile (count)->getBounds().getCentre().translated (g.x, g.y + 24);
}

juce::var readJson (const juce::File& f)
{
    return juce::JSON::parse (f.loadFileAsString());
}
} // namespace

TEST (MainWindowFlow, PickStartSaveNewSessionOpenResizeAndQuit)
{
    // The program's faces measure the layout this test clicks into.
    juce::LookAndFeel::setDefaultLookAndFeel (&ui::getLookAndFeel());
    struct ReleaseLookAndFeel
    {
        ~ReleaseLookAndFeel() { ui::releaseLookAndFeel(); }
    } releaseLookAndFeel;

    // A display of the test's own with a window manager.
    ASSERT_TRUE (usePrivateDesktop()) << "needs a desktop of its own (run the test alone, as ctest runs it)";

    JackServer::Options options;
    options.sampleRate = 48000;
    options.periodFrames = 512;
    JackServer server (options);
    ASSERT_TRUE (server.start());

    AppProcess app;
    ASSERT_TRUE (app.start());

    // 1. The picker in a 1600 x 950 window, centred.
    auto g = waitForWindowAt ("TALVOR", juce::Rectangle<int> (1600, 950).withCentre ({ 960, 540 }));
    ASSERT_TRUE (g.has_value());
    EXPECT_EQ (g->w, 1600);
    EXPECT_EQ (g->h, 950);
    // Centred: its own area, not its frame.
    EXPECT_EQ (g->x + g->w / 2, 960);
    EXPECT_EQ (g->y + g->h / 2, 540);
    ASSERT_TRUE (waitFor (5000, [] { return logHas ("Process start: "); }));
    juce::Thread::sleep (500);
    screenshot ("1-picker");
    EXPECT_FALSE (logHas ("Creating engine"));


    // 2. Pick 8 channels: the mixer on the private JACK server's "system".
    const auto eight = tileCentre (*g, 8);
    ASSERT_TRUE (attempt ([&] { click (eight.x, eight.y); }, [] { return logHas ("Creating engine with 8 channels"); }));
    ASSERT_TRUE (waitFor (60000, [] { return logHas ("No audio device chosen yet: using JACK system"); })) << whereItStood (app);
    EXPECT_TRUE (platform::userDataFolder().getChildFile ("TALVOR.settings").loadFileAsString().contains ("val=\"8\""));
    juce::Thread::sleep (300);
    g = waitForWindow ("TALVOR");
    ASSERT_TRUE (g.has_value());
    screenshot ("2-mixer");

    // 3. Start from the toolbar; a tone into TALVOR:in_1 comes back out of TALVOR:out_1.
    const auto start = toolbarButton ({ g->x, g->y }, toolbarLabels ("system", 8, false), startStopButtonIndex);
    ASSERT_TRUE (attempt ([&] { focusMainWindow(); click (start.getCentreX(), start.getCentreY()); },
                          [] { return logHas ("Engine started: system"); }, 2, 30000)) // a second click would stop it
        << logFile().loadFileAsString();

    std::vector<JackTestClient::Output> tone (1);
    tone[0].sineAmplitude = 0.1;
    JackTestClient feeder ("feeder", tone, 1);
    ASSERT_TRUE (feeder.open());
    ASSERT_TRUE (server.connect ("feeder:out_1", "TALVOR:in_1"));
    ASSERT_TRUE (server.connect ("TALVOR:out_1", "feeder:in_1"));
    // Judged on the last half second recorded once the tone is back, which a loaded machine
    // can hold back.
    const double toneRms = 0.1 / std::sqrt (2.0);
    const auto level = [&] { return 20.0 * std::log10 (std::max (feeder.rmsOfLast (0, 24000), 1e-9) / toneRms); };
    waitFor (30000, [&] { return std::abs (level()) <= 1.5; });
    EXPECT_NEAR (level(), 0.0, 1.5) << "TALVOR:out_1 against the tone";

    // The status bar: audio dot lit (its centre, from the header's right end).
    const auto running = screenshot ("3-running");
    const int barX = g->x + g->w - 16 - 669;
    const int barY = g->y + 24 + 41 + 8;
    EXPECT_EQ (pixelAt (running, barX + 340 + 5, barY + 5 + 12 + 4 + 5).toDisplayString (false), juce::String ("1CC68A"));

    // 4. Ctrl+S: the save dialog, a name without extension, written as show.talvor.
    const auto show = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("show.talvor");
    ASSERT_TRUE (attempt ([] { focusMainWindow(); key ("ctrl+s"); }, [] { return windowGeometry ("Save").has_value(); }));
    const auto saveDialog = waitForWindow ("Save");
    ASSERT_TRUE (saveDialog.has_value());
    juce::Thread::sleep (300);
    screenshot ("4-save-dialog");
    typeFileName (*saveDialog, show.getParentDirectory().getChildFile ("show").getFullPathName());
    ASSERT_TRUE (waitFor (10000, [&] { return show.existsAsFile(); }));
    EXPECT_EQ (pythonCanonicalJson (show).exitCode, 0);
    const auto saved = readJson (show);
    EXPECT_EQ (saved["channels"].size(), 8);
    EXPECT_EQ (saved["mainDeviceUID"].toString(), "JACK|system|system");
    const auto projectID = saved["projectID"].toString();

    // 5. Stop from the toolbar.
    const auto stop = toolbarButton ({ g->x, g->y }, toolbarLabels ("system", 8, true), startStopButtonIndex);
    ASSERT_TRUE (attempt ([&] { focusMainWindow(); click (stop.getCentreX(), stop.getCentreY()); },
                          [] { return logHas ("Engine stopped by the app"); }, 2, 30000));

    // 6. Ctrl+Shift+N and Return: the picker for a new session, where the window was.
    const auto mainBeforeNewSession = findXWindow ("TALVOR");
    ASSERT_TRUE (mainBeforeNewSession.has_value());
    ASSERT_TRUE (attempt ([] { focusMainWindow(); key ("ctrl+shift+n"); },
                          [] { return windowGeometry ("Start a new session?").has_value(); }));
    screenshot ("5-new-session-question");
    ASSERT_TRUE (attempt ([] { focusMainWindow ("Start a new session?"); key ("Return"); },
                          [] { return windowGone ("Start a new session?"); }));
    ASSERT_TRUE (waitForWindowReplaced ("TALVOR", mainBeforeNewSession->id));
    const auto pickerAgain = waitForWindowAt ("TALVOR", { g->x, g->y, g->w, g->h });
    ASSERT_TRUE (pickerAgain.has_value());
    EXPECT_EQ (pickerAgain->w, g->w);
    EXPECT_EQ (pickerAgain->h, g->h);
    EXPECT_EQ (pickerAgain->x, g->x);
    EXPECT_EQ (pickerAgain->y, g->y);
    screenshot ("6-new-session-picker");
    const auto sixteen = tileCentre (*pickerAgain, 16);
    ASSERT_TRUE (attempt ([&] { click (sixteen.x, sixteen.y); }, [] { return logHas ("Creating engine with 16 channels"); }));
    ASSERT_TRUE (waitFor (60000, [] { return logCount ("No audio device chosen yet") == 2; })) << whereItStood (app); // the mixer stands
    juce::Thread::sleep (300);

    // 7. Ctrl+O: the show opens into the 16-channel session.
    ASSERT_TRUE (attempt ([] { focusMainWindow(); key ("ctrl+o"); }, [] { return windowGeometry ("Open").has_value(); }));
    const auto openDialog = waitForWindow ("Open");
    ASSERT_TRUE (openDialog.has_value());
    juce::Thread::sleep (300);
    typeFileName (*openDialog, show.getFullPathName());
    ASSERT_TRUE (waitFor (10000, [] { return windowGone ("Open"); }));
    juce::Thread::sleep (300);
    screenshot ("7-opened");

    // 8. File > Change Channel Count... by the menu bar and the keys of its menu, then 24.
    const auto mainBeforeCountChange = findXWindow ("TALVOR");
    ASSERT_TRUE (mainBeforeCountChange.has_value());
    ASSERT_TRUE (attempt ([]
    {
        focusMainWindow();
        const auto w = windowGeometry ("TALVOR");
        click (w->x + 20, w->y + 12);
        if (! waitForXWindow ("menu", 15000).has_value())
            return; // the click was lost: tried again
        screenshot ("8-file-menu");
        key ("Down Down Down Down Down Down Return");
    }, [] { return windowGeometry ("Change channel count?").has_value(); }));
    ASSERT_TRUE (attempt ([] { focusMainWindow ("Change channel count?"); key ("Return"); },
                          [] { return windowGone ("Change channel count?"); }));
    ASSERT_TRUE (waitForWindowReplaced ("TALVOR", mainBeforeCountChange->id));
    const auto picker24 = waitForWindowAt ("TALVOR", { g->x, g->y, g->w, g->h });
    ASSERT_TRUE (picker24.has_value());
    // The second rebuild still lands exactly where the first window was.
    EXPECT_EQ (juce::Rectangle<int> (picker24->x, picker24->y, picker24->w, picker24->h),
               juce::Rectangle<int> (g->x, g->y, g->w, g->h));
    const auto twentyFour = tileCentre (*picker24, 24);
    ASSERT_TRUE (attempt ([&] { click (twentyFour.x, twentyFour.y); }, [] { return logHas ("Creating engine with 24 channels"); }));
    // The kept session names its device: nothing is chosen for it this time.
    juce::Thread::sleep (1500);
    EXPECT_EQ (logCount ("No audio device chosen yet"), 2);
    screenshot ("9-twenty-four");

    // 9. Alt+F4: the normal quit, the autosave holding the opened show's identity.
    ASSERT_TRUE (attempt ([] { focusMainWindow(); key ("alt+F4"); }, [&] { return ! app.isRunning() || app.waitForExit (1); }, 3, 8000));
    ASSERT_TRUE (app.waitForExit (5000));
    EXPECT_EQ (app.exitCode(), 0);
    EXPECT_TRUE (logHas ("Quit requested"));
    EXPECT_TRUE (logHas ("Process shutting down"));
    const auto last = readJson (lastSessionFile());
    EXPECT_EQ (last["channels"].size(), 24);
    EXPECT_EQ (last["projectID"].toString(), projectID);
}
