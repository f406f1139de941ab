#include "platform/QuitWatchdog.h"

#include "platform/Log.h"

#include <chrono>
#include <unistd.h>

namespace talvor::platform
{
QuitWatchdog::QuitWatchdog (int grace, std::function<juce::String()> describe)
    : graceMs (grace), describeBusyWork (std::move (describe))
{
    thread = std::thread ([this] { run(); });
}

QuitWatchdog::~QuitWatchdog()
{
    {
        const std::lock_guard<std::mutex> sl (lock);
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

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (graceMs);
        if (wake.wait_until (sl, deadline, [this] { return ! requested || stopping; }))
            continue; // taken up in time, or the watchdog goes

        sl.unlock();
        const auto busy = describeBusyWork != nullptr ? describeBusyWork() : juce::String();
        logLine ("Quit request not taken up by the message thread within " + juce::String (graceMs / 1000.0, 1)
                 + " s: it is stuck" + (busy.isNotEmpty() ? " " + busy : juce::String())
                 + "; ending the process");
        ::_exit (1);
    }
}
} // namespace talvor::platform
