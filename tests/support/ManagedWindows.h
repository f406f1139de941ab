#pragma once

// What the window manager of the test's display has done with a window, asked of the X server
// on a connection of its own (the framework's is left alone).

#include <cstdint>

namespace talvor::test
{
/** Whether the window manager has taken the window on: framed it and given it its state (a
    window the program places itself, such as a menu, is never taken on; then true, as it is
    when no window manager that follows the desktop conventions runs on the display). False
    when the window is gone. */
bool isTakenOnByTheWindowManager (std::uint64_t window);

/** Asks the window manager for something it answers (the frame it would give a window of the
    test's own) and waits up to timeoutMs for the answer. The manager handles what it is asked
    in order, so once it has answered, everything a program asked of it before (a new window's
    place, given as the window shows) has been carried out. True once answered, and when no
    manager that answers such requests runs; false when no answer came in time. */
bool windowManagerHasCaughtUp (int timeoutMs);
} // namespace talvor::test
