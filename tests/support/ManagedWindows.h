#pragma once

// What the window manager of the test's display has done with a window, asked of the X server
// on a connection of its own (the framework's is left alone).

#include <cstdint>
#include <optional>
#include <utility>

namespace talvor::test
{
/** Whether the window manager has taken the window on: framed it and given it its state (a
    window the program places itself, such as a menu, is never taken on; then true, as it is
    when no window manager that follows the desktop conventions runs on the display). False
    when the window is gone. */
bool isTakenOnByTheWindowManager (std::uint64_t window);

/** The position the program last asked for the window's own area, as its size hints hold it
    (the framework writes them with every place it gives a window); nothing when the hints
    name no position (the framework leaves it out of a resizable window's hints once the
    window manager has moved it) or the window is gone. */
std::optional<std::pair<int, int>> askedPosition (std::uint64_t window);

/** The id of the process that made the window, as the window names it (_NET_WM_PID); 0 when
    it names none. */
long windowProcess (std::uint64_t window);

/** Asks the window manager for something it answers (the frame it would give a window of the
    test's own) and waits up to timeoutMs for the answer. The manager handles what it is asked
    in order, so once it has answered, everything a program asked of it before (a new window's
    place, given as the window shows) has been carried out. True once answered, and when no
    manager that answers such requests runs; false when no answer came in time. */
bool windowManagerHasCaughtUp (int timeoutMs);
} // namespace talvor::test
