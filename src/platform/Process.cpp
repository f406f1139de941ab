#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

/** The program that a bare name stands for: the first executable file of that name in the
    folders of PATH (the child's PATH when one is given). Empty when there is none. */
std::string findInPath (const std::string& name, const juce::StringPairArray& extra)
{
    const auto given = extra.getAllKeys().contains ("PATH");
    const char* path = given ? nullptr : ::getenv ("PATH");
    const std::string folders = given ? extra["PATH"].toStdString() : (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    size_t from = 0;
    for (;;)
    {
        const auto to = folders.find (':', from);
        auto folder = folders.substr (from, to == std::string::npos ? std::string::npos : to - from);
        if (folder.empty())
            folder = ".";
        const auto candidate = folder + "/" + name;
        struct stat info {};
        if (::stat (candidate.c_str(), &info) == 0 && S_ISREG (info.st_mode) && ::access (candidate.c_str(), X_OK) == 0)
            return candidate;
        if (to == std::string::npos)
            return {};
        from = to + 1;
    }
}

/** Makes fd into target in a forked child: a copy without close-on-exec, or the descriptor
    itself with close-on-exec cleared when it already is target. */
bool placeDescriptor (int fd, int target) noexcept
{
    if (fd == target)
        return ::fcntl (fd, F_SETFD, 0) == 0;
    return ::dup2 (fd, target) == target;
}

/** Closes every descriptor from first up to and including last, in a forked child. */
void closeDescriptors (unsigned first, unsigned last) noexcept
{
    if (first > last)
        return;
    if (::close_range (first, last, 0) == 0)
        return;
    rlimit limit {};
    const auto end = ::getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                   ? (unsigned) std::min<rlim_t> (limit.rlim_cur, 1u << 20) : 65536u;
    for (auto fd = first; fd <= last && fd < end; ++fd)
        ::close ((int) fd);
}
} // namespace

pid_t ChildProcess::forkWithParentDeathSignal (const char* program, char* const argv[], char* const envp[],
                                               const char* workingDirectory, int outputFd, juce::String& errorText)
{
    // The child reports a failure before its exec through this pipe; an exec that works
    // closes the child's end (close-on-exec), so reading finds the end with nothing in it.
    int report[2] = { -1, -1 };
    if (::pipe2 (report, O_CLOEXEC) != 0)
    {
        errorText = "Cannot create a pipe: " + juce::String (::strerror (errno));
        return -1;
    }

    // No handler of this process runs in the child: every signal is blocked until the child
    // has set them all back to their defaults.
    sigset_t all, before;
    sigfillset (&all);
    ::pthread_sigmask (SIG_SETMASK, &all, &before);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();

    if (child == 0)
    {
        // Only calls that are safe between fork and exec from here on.
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s)
            if (s != SIGKILL && s != SIGSTOP)
                ::sigaction (s, &defaultAction, nullptr);

        int failure = 0;
        if (::setpgid (0, 0) != 0 || ::prctl (PR_SET_PDEATHSIG, SIGKILL) != 0)
            failure = errno;
        else if (::getppid() != parent)
            ::_exit (127); // this process ended before the signal was set: nothing to run for

        if (failure == 0)
        {
            const int in = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
            const int out = outputFd >= 0 ? outputFd : ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
            if (in < 0 || out < 0 || ! placeDescriptor (in, 0) || ! placeDescriptor (out, 1) || ! placeDescriptor (out, 2))
                failure = errno;
        }
        if (failure == 0)
        {
            // Nothing of this process but 0..2 (and the report, closed by the exec) reaches the tool.
            closeDescriptors (3, (unsigned) report[1] - 1);
            closeDescriptors ((unsigned) report[1] + 1, ~0u);
            if (workingDirectory != nullptr && ::chdir (workingDirectory) != 0)
                failure = errno;
        }
        if (failure == 0)
        {
            sigset_t none;
            sigemptyset (&none);
            ::sigprocmask (SIG_SETMASK, &none, nullptr);
            ::execve (program, argv, envp);
            failure = errno;
        }
        [[maybe_unused]] const auto written = ::write (report[1], &failure, sizeof (failure));
        ::_exit (127);
    }

    const int forkError = errno;
    ::pthread_sigmask (SIG_SETMASK, &before, nullptr);
    ::close (report[1]);

    if (child < 0)
    {
        ::close (report[0]);
        errorText = "Cannot start " + juce::String (program).quoted() + ": " + juce::String (::strerror (forkError));
        return -1;
    }

    int failure = 0;
    ssize_t got;
    do
        got = ::read (report[0], &failure, sizeof (failure));
    while (got < 0 && errno == EINTR);
    ::close (report[0]);

    if (got == (ssize_t) sizeof (failure))
    {
        int raw = 0;
        while (::waitpid (child, &raw, 0) < 0 && errno == EINTR)
        {
        }
        errorText = "Cannot start " + juce::String (program).quoted() + ": " + juce::String (::strerror (failure));
        return -1;
    }
    return child;
}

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

    std::string workingDir;
    if (options.workingDirectory != juce::File())
        workingDir = options.workingDirectory.getFullPathName().toStdString();
    const bool searchPath = ! options.arguments[0].containsChar ('/');

    if (options.endWithThisProcess)
    {
        // Started by hand (a spawn cannot set a parent-death signal): see
        // forkWithParentDeathSignal.
        const auto program = searchPath ? findInPath (args[0], options.environment) : args[0];
        juce::String error;
        pid_t child = -1;
        if (program.empty())
            error = "Cannot start " + options.arguments[0].quoted() + ": " + juce::String (::strerror (ENOENT));
        else
            child = forkWithParentDeathSignal (program.c_str(), argv.data(), envp.data(),
                                               workingDir.empty() ? nullptr : workingDir.c_str(), pipeFds[1], error);
        if (pipeFds[1] >= 0)
            ::close (pipeFds[1]);
        if (child < 0)
        {
            if (pipeFds[0] >= 0)
                ::close (pipeFds[0]);
            return fail (error);
        }

        std::unique_ptr<ChildProcess> process (new ChildProcess());
        process->pid = child;
        process->outputFd = pipeFds[0];
        juce::String watcherError;
        if (! process->startWatcher (watcherError))
        {
            process->terminate (0); // a child whose helpers would outlive this process does not run
            return fail (watcherError);
        }
        return process;
    }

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

    if (! workingDir.empty())
        ::posix_spawn_file_actions_addchdir_np (&actions, workingDir.c_str());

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
    return process;
}

bool ChildProcess::startWatcher (juce::String& errorText)
{
    // The child itself ends through its parent-death signal; what it started (its helpers
    // do not inherit that signal) ends through the watcher. The watcher reads a pipe whose other end only this process holds (close-on-exec, and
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
