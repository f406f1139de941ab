#include "support/AppProcess.h"

#include "support/JackServer.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (errorFile.empty())
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (rc != 0)
        pid = -1;
    return rc == 0;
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
