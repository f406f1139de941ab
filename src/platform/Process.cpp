#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace talvor::platform
{
int ExitStatus::shellCode() const noexcept
{
    switch (kind)
    {
        case Kind::exited: return code;
        case Kind::signalled: return 128 + signal;
        case Kind::running: break;
    }
    return -1;
}

juce::String ExitStatus::describe() const
{
    switch (kind)
    {
        case Kind::exited: return "exit code " + juce::String (code);
        case Kind::signalled:
        {
            const char* name = ::strsignal (signal);
            return "signal " + juce::String (signal) + (name != nullptr ? " (" + juce::String (name) + ")" : juce::String());
        }
        case Kind::running: break;
    }
    return "running";
}

namespace
{
std::vector<std::string> buildEnvironment (const juce::StringPairArray& extra)
{
    std::map<std::string, std::string> values;
    std::vector<std::string> order;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    {
        std::string entry (*e);
        const auto eq = entry.find ('=');
        const auto key = entry.substr (0, eq);
        if (values.find (key) == values.end())
            order.push_back (key);
        values[key] = entry;
    }
    for (int i = 0; i < extra.size(); ++i)
    {
        const std::string key = extra.getAllKeys()[i].toStdString();
        if (values.find (key) == values.end())
            order.push_back (key);
        values[key] = key + "=" + extra.getAllValues()[i].toStdString();
    }
    std::vector<std::string> result;
    result.reserve (order.size());
    for (const auto& key : order)
        result.push_back (values[key]);
    return result;
}

std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> result;
    result.reserve (strings.size() + 1);
    for (auto& s : strings)
        result.push_back (s.data());
    result.push_back (nullptr);
    return result;
}
} // namespace

std::unique_ptr<ChildProcess> ChildProcess::start (const Options& options, juce::String* errorText)
{
    auto fail = [errorText] (const juce::String& text) -> std::unique_ptr<ChildProcess>
    {
        if (errorText != nullptr)
            *errorText = text;
        return nullptr;
    };

    if (options.arguments.isEmpty() || options.arguments[0].isEmpty())
        return fail ("No program to start");

    std::vector<std::string> args;
    for (const auto& a : options.arguments)
        args.push_back (a.toStdString());
    auto argv = pointersTo (args);
    auto envStrings = buildEnvironment (options.environment);
    auto envp = pointersTo (envStrings);

    int pipeFds[2] = { -1, -1 };
    if (options.captureOutput && ::pipe2 (pipeFds, O_CLOEXEC) != 0)
        return fail ("Cannot create a pipe: " + juce::String (::strerror (errno)));

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawnattr_init (&attributes);

    ::posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.captureOutput)
    {
        ::posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], 1);
        ::posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], 2);
    }
    else
    {
        ::posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // Nothing of ours but 0..2 reaches the child, whatever flags our descriptors carry.
    ::posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    std::string workingDir;
    if (options.workingDirectory != juce::File())
    {
        workingDir = options.workingDirectory.getFullPathName().toStdString();
        ::posix_spawn_file_actions_addchdir_np (&actions, workingDir.c_str());
    }

    // Own process group (so the whole group can be ended), default signal handling and an
    // empty signal mask in the child whatever this process has set up.
    sigset_t defaults, emptyMask;
    sigfillset (&defaults);
    sigdelset (&defaults, SIGKILL);
    sigdelset (&defaults, SIGSTOP);
    sigemptyset (&emptyMask);
    ::posix_spawnattr_setpgroup (&attributes, 0);
    ::posix_spawnattr_setsigdefault (&attributes, &defaults);
    ::posix_spawnattr_setsigmask (&attributes, &emptyMask);
    ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t child = -1;
    const bool searchPath = ! options.arguments[0].containsChar ('/');
    const int rc = searchPath ? ::posix_spawnp (&child, argv[0], &actions, &attributes, argv.data(), envp.data())
                              : ::posix_spawn (&child, argv[0], &actions, &attributes, argv.data(), envp.data());

    ::posix_spawn_file_actions_destroy (&actions);
    ::posix_spawnattr_destroy (&attributes);
    if (pipeFds[1] >= 0)
        ::close (pipeFds[1]);

    if (rc != 0)
    {
        if (pipeFds[0] >= 0)
            ::close (pipeFds[0]);
        return fail ("Cannot start " + options.arguments[0].quoted() + ": " + juce::String (::strerror (rc)));
    }

    std::unique_ptr<ChildProcess> process (new ChildProcess());
    process->pid = child;
    process->outputFd = pipeFds[0];

    if (options.endWithThisProcess)
    {
        juce::String watcherError;
        if (! process->startWatcher (watcherError))
        {
            process->terminate (0); // a child that would outlive this process does not run
            return fail (watcherError);
        }
    }
    return process;
}

bool ChildProcess::startWatcher (juce::String& errorText)
{
    // The watcher reads a pipe whose other end only this process holds (close-on-exec, and
    // every child started here closes what it does not need): that end closes when this
    // process ends, however it ends, and the watcher then kills its own process group, which
    // is the child's. While the watcher is in the group, the group's id stays reserved, so
    // it reaches nothing else.
    int fds[2] = { -1, -1 };
    if (::pipe2 (fds, O_CLOEXEC) != 0)
    {
        errorText = "Cannot create a pipe: " + juce::String (::strerror (errno));
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawnattr_init (&attributes);
    ::posix_spawn_file_actions_adddup2 (&actions, fds[0], 0);
    ::posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    sigset_t defaults, emptyMask;
    sigfillset (&defaults);
    sigdelset (&defaults, SIGKILL);
    sigdelset (&defaults, SIGSTOP);
    sigemptyset (&emptyMask);
    ::posix_spawnattr_setpgroup (&attributes, pid);
    ::posix_spawnattr_setsigdefault (&attributes, &defaults);
    ::posix_spawnattr_setsigmask (&attributes, &emptyMask);
    ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // A fixed script without any outside text, in an empty environment.
    std::string shell = "/bin/sh", option = "-c", script = "read -r line; kill -s KILL 0";
    char* argv[] = { shell.data(), option.data(), script.data(), nullptr };
    char* envp[] = { nullptr };
    pid_t watcher = -1;
    const int rc = ::posix_spawn (&watcher, argv[0], &actions, &attributes, argv, envp);

    ::posix_spawn_file_actions_destroy (&actions);
    ::posix_spawnattr_destroy (&attributes);
    ::close (fds[0]);

    if (rc != 0)
    {
        ::close (fds[1]);
        errorText = "Cannot start the watcher " + juce::String (shell).quoted() + ": " + juce::String (::strerror (rc));
        return false;
    }

    watcherPid = watcher;
    watcherPipe = fds[1];
    return true;
}

void ChildProcess::endWatcher()
{
    if (watcherPid > 0)
    {
        ::kill (watcherPid, SIGKILL);
        int raw = 0;
        while (::waitpid (watcherPid, &raw, 0) < 0 && errno == EINTR)
        {
        }
        watcherPid = -1;
    }
    // Closed only now: the watcher would otherwise kill the group on its own.
    if (watcherPipe >= 0)
    {
        ::close (watcherPipe);
        watcherPipe = -1;
    }
}

ChildProcess::~ChildProcess()
{
    terminate (0);
    if (outputFd >= 0)
        ::close (outputFd);
}

void ChildProcess::reap (bool block)
{
    if (pid <= 0 || status.hasEnded())
        return;

    int raw = 0;
    pid_t r;
    do
        r = ::waitpid (pid, &raw, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);

    if (r == pid)
    {
        if (WIFEXITED (raw))
        {
            status.kind = ExitStatus::Kind::exited;
            status.code = WEXITSTATUS (raw);
        }
        else if (WIFSIGNALED (raw))
        {
            status.kind = ExitStatus::Kind::signalled;
            status.signal = WTERMSIG (raw);
        }
    }
    else if (r < 0 && errno == ECHILD)
    {
        // Reaped elsewhere (someone waited for every child): it has ended, how is unknown.
        status.kind = ExitStatus::Kind::signalled;
        status.signal = 0;
    }
}

bool ChildProcess::isRunning()
{
    reap (false);
    return pid > 0 && ! status.hasEnded();
}

bool ChildProcess::waitForExit (int timeoutMs)
{
    if (timeoutMs < 0)
    {
        reap (true);
        return status.hasEnded();
    }

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        if (! isRunning())
            return true;
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep (5);
    }
}

bool ChildProcess::hasEnded()
{
    if (pid <= 0 || status.hasEnded())
        return true;
    siginfo_t info {};
    return ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

void ChildProcess::signalGroup (int signal) const noexcept
{
    if (pid > 0)
        ::kill (-pid, signal);
}

ExitStatus ChildProcess::getExitStatus()
{
    reap (false);
    return status;
}

void ChildProcess::killGroup (int signal)
{
    if (pid <= 0)
        return;
    // The child leads its own group; helpers it started stay in that group.
    if (::kill (-pid, signal) != 0 && ! status.hasEnded())
        ::kill (pid, signal);
}

void ChildProcess::terminate (int graceMs)
{
    if (pid <= 0)
        return;

    if (! status.hasEnded())
    {
        // While the leader is alive or an unreaped zombie, its pid (the group id) stays
        // reserved, so the group kills below cannot reach a stranger.
        if (graceMs > 0)
        {
            killGroup (SIGTERM);
            const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) graceMs;
            while (! hasEnded() && juce::Time::getMillisecondCounter() < deadline)
                juce::Thread::sleep (5);
        }
        killGroup (SIGKILL);
        reap (true);
    }
    else if (watcherPid > 0)
    {
        // The leader has been reaped, but the unreaped watcher keeps the group's id reserved:
        // what the child left running in its group goes too.
        ::kill (-pid, SIGKILL);
    }
    // Otherwise a reaped leader's group id may belong to someone else by now.

    endWatcher();
}

juce::MemoryBlock ChildProcess::readOutput (int timeoutMs)
{
    juce::MemoryBlock result;
    if (outputFd < 0)
        return result;

    pollfd p { outputFd, POLLIN, 0 };
    int r;
    do
        r = ::poll (&p, 1, timeoutMs);
    while (r < 0 && errno == EINTR);
    if (r <= 0)
        return result;

    char buffer[4096];
    const auto n = ::read (outputFd, buffer, sizeof (buffer));
    if (n > 0)
        result.append (buffer, (size_t) n);
    else if (n == 0)
    {
        ::close (outputFd);
        outputFd = -1;
    }
    return result;
}
} // namespace talvor::platform
