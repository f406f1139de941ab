#pragma once

// A desktop of the test process's own, met as a person meets it: an X server with a window
// manager (openbox), so windows get frames, placement and the keyboard focus as on a user's
// screen, and the X server's own pointer and keyboard driven by xdotool. Pictures of the
// screen or of one window go into the build folder.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <utility>

namespace talvor::test
{
/** Moves this test process onto an X server of its own (width x height), without a window
    manager, so that no window of a test running beside it takes the keyboard focus from this
    test's windows (a text field that loses the focus commits or closes). Works when the
    process runs this one test (as ctest runs each test) and is called before anything opens
    the display; false otherwise (the display stays as it was). The server ends with the
    process. */
bool useOwnDisplay (int width = 1920, int height = 1080);

/** Starts another X server (width x height) without a window manager and makes it this
    process's display, also when useOwnDisplay has given it one already. Works when the process
    runs this one test and is called before anything opens the display; false otherwise. The
    server ends with the process. */
bool startNewDisplay (int width, int height);

/** Moves this test process onto an X server of its own (width x height) with openbox
    running on it. Works when the process runs this one test (as ctest runs each test) and
    is called before anything opens the display; false otherwise (the caller skips). The
    server and the window manager end with the process. */
bool usePrivateDesktop (int width = 1920, int height = 1080);

/** Runs a command line; its exit code and standard output (trimmed). */
std::pair<int, juce::String> runShell (const juce::String& command);

/** A top-level window as the X server has it: its id and its client area on the screen. */
struct XWindow
{
    juce::String id;
    juce::Rectangle<int> bounds;
};

/** The largest viewable window with exactly that title (the framework names a window's
    native window after it), or nothing. */
std::optional<XWindow> findXWindow (const juce::String& title);

/** Waits, running the message loop, until a window with that title is viewable and stands
    where the program put it: the window manager (when one runs) has taken it on, with its
    frame, and has carried out everything asked of it before; a window of the program (of this
    process, or of a TALVOR the test started) stands where the program last asked for it;
    and a window of this process is where the framework has it (the component's own screen
    bounds). Nothing if that does not happen within the time. */
std::optional<XWindow> waitForXWindow (const juce::String& title, int timeoutMs = 8000);

/** As waitForXWindow, for a window that stands where the window manager put it on its own:
    one the manager moved since the program placed it (as a person's drag of its title bar
    moves it), or one whose place the program gives without making up for the manager's frame
    (a plugin's editor window, whose frame then stands at that place). */
std::optional<XWindow> waitForXWindowPlacedByTheManager (const juce::String& title, int timeoutMs = 8000);

/** True once no viewable window has that title (within the time). */
bool waitForXWindowGone (const juce::String& title, int timeoutMs = 5000);

/** The pointer of the X server: moved to a point of the screen and clicked there
    (button 1 left, 3 right, 4 and 5 the wheel up and down). */
void clickAt (juce::Point<int> screenPoint, int button = 1);
void moveTo (juce::Point<int> screenPoint);

/** Key presses through the X server, as xdotool names them ("Return", "ctrl+s"). They go to
    the window that has the focus. */
void pressKeys (const juce::String& keys);

/** Picture of the whole screen, or of one window by its id, as a PNG in the build folder's
    "desktop-gallery". */
juce::File screenshot (const juce::String& name, const juce::String& windowId = {});
juce::Image loadScreenshot (const juce::File& png);

/** The share (0 to 1) of the pixels of an area that differ between two pictures. */
double changedShare (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area);
} // namespace talvor::test
