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
    watchdog's own thread waits for quitTakenUp: graceMs while the message thread is inside a
    plugin load (as describeLoadInProgress says), or busyGraceMs while it is not, since then it
    is doing the program's own work (a start-up on a loaded machine) that ends. When the quit
    is not taken up in time, it logs one line (that the message thread was stuck, and in what)
    and ends the process with exit code 1 at once. It writes nothing else: the last autosave
    stands. */
class QuitWatchdog
{
public:
    /** describeLoadInProgress: called on the watchdog's thread; the plugin load the message
        thread is in ("loading plugin ..."), or empty when it is in none. It must not wait for
        that thread. busyGraceMs is at least graceMs. */
    QuitWatchdog (int graceMs, int busyGraceMs, std::function<juce::String()> describeLoadInProgress);
    ~QuitWatchdog();

    /** A quit was asked for: starts the wait unless one is running. Any thread. */
    void quitRequested();
    /** The message thread has begun the quit: a running wait ends. Any thread. */
    void quitTakenUp();

private:
    void run();

    const int graceMs, busyGraceMs;
    const std::function<juce::String()> describeLoadInProgress;

    std::mutex lock;
    std::condition_variable wake;
    bool requested = false; // guarded by lock
    bool stopping = false;  // guarded by lock
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (QuitWatchdog)
};
} // namespace talvor::platform
