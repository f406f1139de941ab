#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace talvor::platform
{
/** Ends the process when a quit request is not taken up in time. A quit asked for by a
    signal is carried out by the message thread; when that thread is stuck (a plugin that
    hangs while it loads), nothing else would ever end the process. After quitRequested, the
    watchdog's own thread waits graceMs for quitTakenUp; when it does not come, it logs one
    line (that the message thread was stuck, and in what, as describeBusyWork says) and ends
    the process with exit code 1 at once. It writes nothing else: the last autosave stands. */
class QuitWatchdog
{
public:
    /** describeBusyWork: called on the watchdog's thread; what the message thread may be
        busy with ("loading plugin ..."), or empty. It must not wait for that thread. */
    QuitWatchdog (int graceMs, std::function<juce::String()> describeBusyWork);
    ~QuitWatchdog();

    /** A quit was asked for: starts the wait unless one is running. Any thread. */
    void quitRequested();
    /** The message thread has begun the quit: a running wait ends. Any thread. */
    void quitTakenUp();

private:
    void run();

    const int graceMs;
    const std::function<juce::String()> describeBusyWork;

    std::mutex lock;
    std::condition_variable wake;
    bool requested = false; // guarded by lock
    bool stopping = false;  // guarded by lock
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (QuitWatchdog)
};
} // namespace talvor::platform
