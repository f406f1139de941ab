#pragma once

#include <juce_events/juce_events.h>

namespace talvor::platform
{
/** Hands the framework every window event that the X library has already taken off the
    connection, within a few milliseconds.

    The framework reads the display's events only when its connection has something new to
    read; but each call that waits for the server's answer (the pointer position the tooltip
    window asks for, the wait when a window is destroyed, ...) also takes every event that
    has arrived meanwhile into the library's queue, where the framework does not see it
    until some later event arrives. A window closed over another one then leaves its picture
    there, and a size given by the window manager is not taken, until the pointer moves.
    While queued events wait, this has the framework's reader of the connection take them
    and hand them on.

    One per process, started by the first window placed with addToDesktopAtItsBounds (or
    by ensureRunning), deleted at shutdown with the framework's other such objects. Message
    thread only. */
class DesktopEventPump : private juce::Timer, public juce::DeletedAtShutdown
{
public:
    static void ensureRunning();
    ~DesktopEventPump() override;

private:
    DesktopEventPump();
    void timerCallback() override;

    static DesktopEventPump* instance;

    JUCE_DECLARE_NON_COPYABLE (DesktopEventPump)
};
} // namespace talvor::platform
