#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace talvor::test
{
/** The built TALVOR executable started as a separate process with the test's HOME and
    display, and with a JACK metadata database of its own (see giveOwnJackMetadata), so that
    killing it, or its crash, in the middle of a JACK client open holds up no JACK client of
    the test or of any other. Killed (whole process) when still running at destruction; JACK's
    shared files that it was making then, left broken, are removed. */
class AppProcess
{
public:
    /** stderrFile: where the process's standard error goes (nowhere when empty). program: the
        executable started instead of TALVOR (a window manager, or a launcher such as prlimit
        that runs TALVOR named among the arguments). */
    explicit AppProcess (std::vector<std::string> arguments = {}, std::string stderrFile = {},
                         std::string program = TALVOR_APP_PATH);
    ~AppProcess();

    AppProcess (const AppProcess&) = delete;
    AppProcess& operator= (const AppProcess&) = delete;

    /** Before start(): the program uses the test's JACK metadata database instead of one of
        its own, for a test that looks at what it does there. */
    void shareJackMetadata() noexcept { ownJackMetadata = false; }

    /** Starts the program; false when no process could be made. A program that cannot be run
        ends at once with exit code 127. */
    bool start();
    /** Sends a signal to the process. */
    void signal (int sig);
    /** Waits up to timeoutMs for the process to end; true when it ended. */
    bool waitForExit (int timeoutMs);
    /** Exit code when it exited normally, -1 when killed by a signal or still running. */
    int exitCode() const noexcept { return code; }
    /** Whether it still runs, or how it ended, in words ("still running (pid 123)",
        "ended with exit code 1", "ended by signal 9"). Looks without waiting. */
    std::string describeState();
    bool isRunning() const noexcept { return pid > 0 && ! exited; }
    pid_t getPid() const noexcept { return pid; }

private:
    std::vector<std::string> args;
    std::string errorFile, executable;
    pid_t pid = -1;
    bool exited = false;
    int code = -1, endSignal = 0;
    bool ownJackMetadata = true;
};

/** Polls until predicate() holds or timeoutMs passes, pumping nothing. */
bool waitUntil (int timeoutMs, const std::function<bool()>& predicate);
} // namespace talvor::test
