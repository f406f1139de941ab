/*
 * Ends the process when a quit request is not taken up in time. A thread waits under lock until
 * requested or stopping is set. After a request, it polls describeLoadInProgress at least every
 * 100 ms, and it stops waiting when quitTakenUp clears requested or the destructor sets stopping.
 * If the same non-empty load stays in progress for graceMs, or the whole wait reaches busyGraceMs,
 * it logs one line and calls _exit(1).
 */
#include "platform/QuitWatchdog.h"

#include "platform/Log.h"

#include <chrono>
#include <unistd.h>

namespace talvor::platform
{
// busyGraceMs is raised to at least grace: grace 5000 with busyGrace 3000 gives busyGraceMs 5000.
QuitWatchdog::QuitWatchdog (int grace, int busyGrace, std::function<juce::String()> describe)
    : graceMs (grace), busyGraceMs (juce::jmax (grace, busyGrace)), describeLoadInProgress (std::move (describe))
{
    thread = std::thread ([this] { run(); });
}

QuitWatchdog::~QuitWatchdog()
{
    {
        const std::lock_guard<std::mutex> sl (lock);
        // Set under the lock so the predicate in run() cannot miss it between its check and its
        // wait.
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void QuitWatchdog::quitRequested()
{
    {
        const std::lock_guard<std::mutex> sl (lock);
        requested = true;
    }
    wake.notify_all();
}

void QuitWatchdog::quitTakenUp()
{
    {
        const std::lock_guard<std::mutex> sl (lock);
        requested = false;
    }
    wake.notify_all();
}

void QuitWatchdog::run()
{
    std::unique_lock<std::mutex> sl (lock);
    for (;;)
    {
        wake.wait (sl, [this] { return requested || stopping; });
        if (stopping)
            return;

        // A plugin load that lasts graceMs ends the process (a load that hangs); other work
        // gets busyGraceMs, since it ends.
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        juce::String load, lastLoad;
        auto loadSince = start;
        int graceUsedMs = 0;
        bool takenUp = false, firstLook = true;
        for (;;)
        {
            // The lock is released while describeLoadInProgress runs, so that quitTakenUp and the
            // destructor are not blocked behind it.
            sl.unlock();
            load = describeLoadInProgress != nullptr ? describeLoadInProgress() : juce::String();
            sl.lock();
            const auto now = Clock::now();
            if (load != lastLoad)
            {
                lastLoad = load;
                // A load seen at the first look is timed from the request, a later one from when
                // it was seen. With graceMs 2000, a quit at t=0 with load A, then load B seen at
                // t=300, ends the process at t=2300 unless busyGraceMs comes first.
                loadSince = firstLook ? start : now; // a load under way when the quit came counts from then
            }
            firstLook = false;
            if (load.isNotEmpty() && now - loadSince >= std::chrono::milliseconds (graceMs))
            {
                graceUsedMs = graceMs;
                break;
            }
            if (now - start >= std::chrono::milliseconds (busyGraceMs))
            {
                graceUsedMs = busyGraceMs;
                break;
            }
            // The next look comes at most 100 ms later, and never after the load deadline or the
            // overall deadline. With now at 1950 ms, loadSince 0 and graceMs 2000, it comes at
            // 2000.
            auto next = now + std::chrono::milliseconds (100);
            if (load.isNotEmpty())
                next = std::min (next, loadSince + std::chrono::milliseconds (graceMs));
            next = std::min (next, start + std::chrono::milliseconds (busyGraceMs));
            // True only when the predicate holds; on a timeout the loop looks again and checks
            // both deadlines.
            if (wake.wait_until (sl, next, [this] { return ! requested || stopping; }))
            {
                takenUp = true; // taken up in time, or the watchdog goes
                break;
            }
        }
        // Back to the outer wait. If stopping was set, the check there returns; otherwise the
        // thread waits for the next request.
        if (takenUp)
            continue;

        // The lock is released before logging. _exit skips atexit handlers and static destructors,
        // so a stuck thread elsewhere cannot hold up the end. graceUsedMs 2500 is logged as "2.5".
        sl.unlock();
        logLine ("Quit request not taken up by the message thread within " + juce::String (graceUsedMs / 1000.0, 1)
                 + " s: it is stuck " + (load.isNotEmpty() ? load : juce::String ("outside any plugin load"))
                 + "; ending the process");
        ::_exit (1);
    }
}
} // namespace talvor::platform
