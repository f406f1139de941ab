#include "support/AppProcess.h"

#include "support/JackServer.h"
#include "support/OwnJackMetadata.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace talvor::test
{
AppProcess::AppProcess (std::vector<std::string> arguments, std::string stderrFile, std::string program)
    : args (std::move (arguments)), errorFile (std::move (stderrFile)), executable (std::move (program))
{
}

AppProcess::~AppProcess()
{
    if (isRunning())
    {
        ::kill (pid, SIGKILL);
        int status = 0;
        ::waitpid (pid, &status, 0);
        // Killed while it opened a JACK client, it may have left JACK's shared database half
        // made, which would hold every later JACK client on the machine.
        removeBrokenJackMetadata();
    }
}

bool AppProcess::start()
{
    std::vector<std::string> all { executable };
    all.insert (all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    // Everything the child needs is made before the fork: between fork and exec it makes
    // only async-signal-safe calls.
    const char* const errorPath = errorFile.empty() ? "/dev/null" : errorFile.c_str();
    const int errorFlags = errorFile.empty() ? O_WRONLY : O_WRONLY | O_CREAT | O_TRUNC;
    const bool ownDatabase = ownJackMetadata;

    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        // A database of its own unless the test looks at the one it shares (see
        // shareJackMetadata); where that cannot be had, the program shares it.
        if (ownDatabase)
            giveOwnJackMetadata();
        const int out = ::open ("/dev/null", O_WRONLY);
        const int err = ::open (errorPath, errorFlags, 0644);
        if (out < 0 || err < 0 || ::dup2 (out, STDOUT_FILENO) < 0 || ::dup2 (err, STDERR_FILENO) < 0)
            ::_exit (127);
        ::execve (argv[0], argv.data(), environ);
        ::_exit (127);
    }

    // A program that could not be run ends at once with 127, as it did when it was spawned.
    pid = child;
    return true;
}

void AppProcess::signal (int sig)
{
    if (isRunning())
        ::kill (pid, sig);
}

bool AppProcess::waitForExit (int timeoutMs)
{
    if (pid <= 0)
        return false;
    if (exited)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        int status = 0;
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            exited = true;
            code = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
            endSignal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
            // Ended other than by a normal quit (killed, crashed, cut short by its watchdog)
            // while it opened a JACK client, it may have left JACK's shared database half made.
            if (code != 0)
                removeBrokenJackMetadata();
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

std::string AppProcess::describeState()
{
    if (pid <= 0)
        return "never started";
    if (! waitForExit (0))
        return "still running (pid " + std::to_string (pid) + ")";
    return endSignal != 0 ? "ended by signal " + std::to_string (endSignal) : "ended with exit code " + std::to_string (code);
}

bool waitUntil (int timeoutMs, const std::function<bool()>& predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! predicate())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return true;
}
} // namespace talvor::test
