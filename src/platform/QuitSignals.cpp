/*
 * Turns SIGINT and SIGTERM into calls of a callback on a thread of its own. The handler only
 * writes a byte of 1 to a pipe; the thread reads the pipe, calls onQuit for each nonzero byte, and
 * leaves on a zero byte or a closed pipe. Install and removal both run under the watcher's lock,
 * and neither does anything twice: install returns when the thread already runs, removal when none
 * does.
 */
#include "platform/QuitSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace talvor::platform
{
namespace
{
int signalPipe[2] { -1, -1 };

struct Watcher
{
    std::mutex lock;
    std::thread thread;
    std::function<void()> onQuit;
};

Watcher& watcher()
{
    // Lives as long as the process: a thread still running when exit() is called from
    // elsewhere (a lost display connection) must not be destroyed while joinable.
    static Watcher* w = new Watcher();
    return *w;
}

// Only write() is called here, which may be used in a signal handler; errno is saved and restored
// so the interrupted code does not see it changed.
extern "C" void onQuitSignal (int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write (signalPipe[1], &byte, 1);
    errno = saved;
}
} // namespace

void installQuitSignalHandlers (std::function<void()> onQuitRequested)
{
    auto& w = watcher();
    const std::lock_guard<std::mutex> sl (w.lock);
    if (w.thread.joinable())
        return;

    // Close-on-exec keeps children from inheriting the pipe. The write end is made non-blocking so
    // a full pipe makes the handler drop its byte rather than hang; the bytes already waiting
    // still reach the thread.
    if (::pipe2 (signalPipe, O_CLOEXEC) != 0)
        return;
    ::fcntl (signalPipe[1], F_SETFL, O_NONBLOCK);

    w.onQuit = std::move (onQuitRequested);
    w.thread = std::thread ([] {
        for (;;)
        {
            char byte = 0;
            const auto n = ::read (signalPipe[0], &byte, 1);
            if (n < 0 && errno == EINTR)
                continue;
            // A zero byte is the stop byte that removeQuitSignalHandlers writes.
            if (n <= 0 || byte == 0)
                return; // closed, or asked to stop
            if (auto& cb = watcher().onQuit)
                cb();
        }
    });

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);
    // SA_RESTART lets system calls that the signal interrupts elsewhere resume instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction (SIGINT, &action, nullptr);
    ::sigaction (SIGTERM, &action, nullptr);
}

void removeQuitSignalHandlers()
{
    auto& w = watcher();
    const std::lock_guard<std::mutex> sl (w.lock);
    if (! w.thread.joinable())
        return;

    ::signal (SIGINT, SIG_DFL);
    ::signal (SIGTERM, SIG_DFL);

    // The default actions are restored first, so no handler can write to the pipe once it is
    // closed below.
    const char stop = 0;
    [[maybe_unused]] auto n = ::write (signalPipe[1], &stop, 1);
    w.thread.join();
    ::close (signalPipe[0]);
    ::close (signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
    w.onQuit = nullptr;
}
} // namespace talvor::platform
