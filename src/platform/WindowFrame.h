#pragma once

namespace talvor::platform
{
/** Asks the window manager for the frame it will put around a top-level X window that is
    not mapped yet, and waits up to timeoutMs for the answer, which the manager leaves on the
    window as its frame extents (where the framework reads a window's frame from).

    Without it, a window placed before it is mapped has its own position taken as that of
    its frame, and lands one title bar lower than asked. True when the frame is known now;
    false without an X display, without a window manager that answers such requests, or
    when no answer came in time. nativeWindow is the X window's id (the peer's native
    handle); the window must already exist on the X server. */
bool requestWindowFrameExtents (unsigned long nativeWindow, int timeoutMs = 250);
} // namespace talvor::platform
