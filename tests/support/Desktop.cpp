#include "support/Desktop.h"

#include "engine/MessageLoop.h"
#include "support/ManagedWindows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace talvor::test
{
namespace
{
/** Starts a program of the test's own that ends with the test process (its parent). The
    display server writes its display number to the descriptor given as displayFd. */
pid_t spawnUntilExit (std::vector<std::string> args, int displayFd = -1)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        if (displayFd >= 0)
            dup2 (displayFd, 3);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        execvp (argv[0], argv.data());
        _exit (127);
    }
    return pid;
}

bool waitWithoutLoop (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::Thread::sleep (20);
    }
    return true;
}

bool startDisplay (int width, int height)
{
    if (::testing::UnitTest::GetInstance()->test_to_run_count() != 1)
        return false;

    int fds[2];
    if (pipe (fds) != 0)
        return false;
    const auto screen = std::to_string (width) + "x" + std::to_string (height) + "x24";
    // -noreset: an X server resets itself whenever its last client has gone, and a client that
    // connects meanwhile is dropped ("Failed to open the display"). On a display of a test's
    // own that happens often: its first clients come one at a time (each look at the root
    // window while the window manager starts, a TALVOR that ends before the next one starts).
    const pid_t server = spawnUntilExit ({ "Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset" },
                                         fds[1]);
    close (fds[1]);
    std::string number;
    char c = 0;
    while (server > 0 && read (fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close (fds[0]);
    if (number.empty())
        return false;
    setenv ("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

bool startDesktop (int width, int height)
{
    if (! useOwnDisplay (width, height))
        return false;

    // The manager has taken the screen once it announces itself and its theme.
    const pid_t manager = spawnUntilExit ({ "openbox", "--sm-disable" });
    if (manager <= 0)
        return false;
    bool ended = false;
    return waitWithoutLoop ([&]
    {
        if (::waitpid (manager, nullptr, WNOHANG) == manager)
            return ended = true;
        return runShell ("xprop -root _NET_SUPPORTING_WM_CHECK").second.contains ("window id")
            && runShell ("xprop -root _OB_THEME").second.contains ("=");
    }, 60000) && ! ended;
}

juce::Point<int> lastPointer { -1, -1 };
} // namespace

bool startNewDisplay (int width, int height)
{
    return startDisplay (width, height);
}

bool useOwnDisplay (int width, int height)
{
    // The first call's size holds for the process.
    static const bool inUse = startDisplay (width, height);
    return inUse;
}

bool usePrivateDesktop (int width, int height)
{
    static const bool inUse = startDesktop (width, height);
    return inUse;
}

std::pair<int, juce::String> runShell (const juce::String& command)
{
    juce::String out;
    FILE* p = popen (command.toRawUTF8(), "r");
    if (p == nullptr)
        return { -1, {} };
    char buffer[512];
    while (fgets (buffer, sizeof (buffer), p) != nullptr)
        out << buffer;
    const int status = pclose (p);
    return { WIFEXITED (status) ? WEXITSTATUS (status) : -1, out.trim() };
}

std::optional<XWindow> findXWindow (const juce::String& title)
{
    juce::String pattern;
    for (auto ch : title)
    {
        if (juce::String ("?.*+()[]{}|^$\\").containsChar (ch))
            pattern << "\\";
        if (ch == '\'')
            pattern << "'\\''"; // out of the shell's quotes and back
        else
            pattern << ch;
    }
    const auto [rc, ids] = runShell ("xdotool search --onlyvisible --name '^" + pattern + "$' 2>/dev/null");
    if (rc != 0 || ids.isEmpty())
        return std::nullopt;

    std::optional<XWindow> largest;
    for (const auto& id : juce::StringArray::fromLines (ids))
    {
        const auto [rc2, info] = runShell ("xwininfo -id " + id + " 2>/dev/null");
        if (rc2 != 0 || ! info.contains ("IsViewable"))
            continue;
        int x = 0, y = 0, w = 0, h = 0;
        for (auto line : juce::StringArray::fromLines (info))
        {
            line = line.trim();
            const auto value = line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue();
            if (line.startsWith ("Absolute upper-left X:")) x = value;
            if (line.startsWith ("Absolute upper-left Y:")) y = value;
            if (line.startsWith ("Width:")) w = value;
            if (line.startsWith ("Height:")) h = value;
        }
        if (! largest.has_value() || w * h > largest->bounds.getWidth() * largest->bounds.getHeight())
            largest = XWindow { id, { x, y, w, h } };
    }
    return largest;
}

namespace
{
/** The window of this process that the framework shows in that X window, or null. */
juce::Component* componentShownIn (const juce::String& id)
{
    const auto handle = (juce::pointer_sized_uint) id.getLargeIntValue();
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i))
            if (auto* peer = c->getPeer(); peer != nullptr && (juce::pointer_sized_uint) peer->getNativeHandle() == handle)
                return c;
    return nullptr;
}

/** Whether the X window is one of the framework's: one this process shows, or one of a TALVOR
    that the test started. The framework names the place of a window's own area in its size
    hints and makes up for the window manager's frame itself; other programs name the place
    of the frame there. */
bool isFrameworkWindow (const juce::String& id)
{
    if (componentShownIn (id) != nullptr)
        return true;
    const auto pid = windowProcess ((std::uint64_t) id.getLargeIntValue());
    return pid > 0 && juce::File ("/proc/" + juce::String (pid) + "/exe").getLinkedTarget() == juce::File (TALVOR_APP_PATH);
}

std::optional<XWindow> waitForPlacedXWindow (const juce::String& title, int timeoutMs, bool whereTheProgramAsked)
{
    std::optional<XWindow> placed;
    runMessageLoopUntil ([&]
    {
        const auto seen = findXWindow (title);
        const auto window = seen.has_value() ? (std::uint64_t) seen->id.getLargeIntValue() : 0;
        if (! seen.has_value() || ! isTakenOnByTheWindowManager (window))
            return false;
        // The place the program last asked for (a window the manager moved on its own, as a
        // person's drag moves it, stands elsewhere).
        if (whereTheProgramAsked && isFrameworkWindow (seen->id))
            if (const auto asked = askedPosition (window); asked.has_value() && seen->bounds.getPosition() != juce::Point<int> (asked->first, asked->second))
                return false;
        // Everything asked of the manager before it took the window on has been carried out
        // once the manager answers what is asked of it now.
        if (! windowManagerHasCaughtUp (1000))
            return false;
        const auto now = findXWindow (title);
        if (! now.has_value() || now->id != seen->id || now->bounds != seen->bounds)
            return false;
        // A window of this process: the framework knows where it stands (clicks and the
        // component's screen bounds go by that).
        if (auto* c = componentShownIn (now->id); c != nullptr && c->getScreenBounds() != now->bounds)
            return false;
        placed = now;
        return true;
    }, timeoutMs);
    return placed;
}
} // namespace

std::optional<XWindow> waitForXWindow (const juce::String& title, int timeoutMs)
{
    // A window manager such as openbox first frames a new window where the window's own area
    // was asked to be (the window shows a frame's width and a title bar lower), and carries
    // out the program's move of the window into its place moments later, or later still on
    // a loaded machine: a window that holds still for two looks can still be on its way.
    return waitForPlacedXWindow (title, timeoutMs, true);
}

std::optional<XWindow> waitForXWindowPlacedByTheManager (const juce::String& title, int timeoutMs)
{
    return waitForPlacedXWindow (title, timeoutMs, false);
}

bool waitForXWindowGone (const juce::String& title, int timeoutMs)
{
    return runMessageLoopUntil ([&] { return ! findXWindow (title).has_value(); }, timeoutMs);
}

void moveTo (juce::Point<int> p)
{
    // A synchronous move to where the pointer already is would wait for a motion that never comes.
    if (p == lastPointer)
        return;
    runShell ("xdotool mousemove --sync " + juce::String (p.x) + " " + juce::String (p.y));
    lastPointer = p;
}

void clickAt (juce::Point<int> p, int button)
{
    moveTo (p);
    runShell ("xdotool click " + juce::String (button));
}

void pressKeys (const juce::String& keys)
{
    runShell ("xdotool key --delay 40 " + keys);
}

juce::File screenshot (const juce::String& name, const juce::String& windowId)
{
    auto folder = juce::File (TALVOR_BINARY_DIR).getChildFile ("desktop-gallery");
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    // Bounded: import waits for good on a window that went away before it looked.
    runShell ("timeout -k 5 60 import -window " + (windowId.isEmpty() ? juce::String ("root") : windowId) + " '" + file.getFullPathName() + "'");
    return file;
}

juce::Image loadScreenshot (const juce::File& png)
{
    return juce::ImageFileFormat::loadFrom (png);
}

double changedShare (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    const auto differs = [] (juce::Colour p, juce::Colour q)
    {
        return std::abs ((int) p.getRed() - (int) q.getRed()) > 8 || std::abs ((int) p.getGreen() - (int) q.getGreen()) > 8
            || std::abs ((int) p.getBlue() - (int) q.getBlue()) > 8;
    };
    int changed = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (differs (a.getPixelAt (x, y), b.getPixelAt (x, y)))
                ++changed;
    return (double) changed / juce::jmax (1, area.getWidth() * area.getHeight());
}
} // namespace talvor::test
