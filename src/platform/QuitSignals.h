#pragma once

#include <functional>

namespace talvor::platform
{
/** Routes SIGINT and SIGTERM to a normal quit request: the handler only writes to a pipe;
    a small thread turns each signal into onQuitRequested, called on that thread (post to
    the message thread from there). Replaces the framework's own SIGINT handler. */
void installQuitSignalHandlers (std::function<void()> onQuitRequested);

/** Restores the default signal actions and stops the thread. */
void removeQuitSignalHandlers();
} // namespace talvor::platform
