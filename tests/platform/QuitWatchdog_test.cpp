#include "platform/QuitWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using talvor::platform::QuitWatchdog;

namespace
{
/** Each case runs in a child process, since the watchdog ends its process. The message
    thread is played by the child's main thread: it is busy (in a load or not) for busyMs after
    the quit is requested, then takes the quit up and the child exits with 0. */
struct Case
{
    const char* what;
    int graceMs, busyGraceMs;
    const char* load;     // what the busy message thread is in; empty for the program's own work
    int loadStartsAfterMs; // the load begins this long after the quit request
    int busyMs;
    int exitCode;
};

[[noreturn]] void play (const Case& c)
{
    std::atomic<bool> inLoad { false };
    QuitWatchdog watchdog (c.graceMs, c.busyGraceMs, [&] { return inLoad ? juce::String (c.load) : juce::String(); });
    watchdog.quitRequested();
    std::this_thread::sleep_for (std::chrono::milliseconds (c.loadStartsAfterMs));
    inLoad = juce::String (c.load).isNotEmpty();
    std::this_thread::sleep_for (std::chrono::milliseconds (c.busyMs - c.loadStartsAfterMs));
    watchdog.quitTakenUp();
    std::_Exit (0);
}
} // namespace

TEST (QuitWatchdogDeathTest, AHangingLoadEndsTheProcessAfterTheGraceOtherWorkIsWaitedForLonger)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const Case cases[] = {
        // The program's own work past the grace (a slow start-up) is waited for.
        { "busy beyond the grace", 200, 60000, "", 0, 1500, 0 },
        // A load that hangs from before the request ends the process after the grace.
        { "hanging load", 200, 60000, "loading plugin \"H\"", 0, 60000, 1 },
        // A load that begins later and hangs ends it once it has lasted the grace.
        { "later hanging load", 200, 60000, "loading plugin \"L\"", 800, 60000, 1 },
        // Work that never ends ends the process after the longer grace.
        { "stuck outside a load", 200, 1000, "", 0, 60000, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EXIT (play (c), ::testing::ExitedWithCode (c.exitCode), "");
    }
}
