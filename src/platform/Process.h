#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <sys/types.h>

namespace talvor::platform
{
/** How a child process ended. */
struct ExitStatus
{
    enum class Kind
    {
        running,   // not ended yet (or not waited for)
        exited,    // ended by exit(): code holds the exit code
        signalled  // killed by a signal (a crash, or a kill): signal holds the number
    };

    Kind kind = Kind::running;
    int code = 0;
    int signal = 0;

    bool hasEnded() const noexcept { return kind != Kind::running; }
    /** True only for a normal exit with code 0. */
    bool isCleanExit() const noexcept { return kind == Kind::exited && code == 0; }
    /** A single number in shell style: the exit code, or 128 + signal for a killed child,
        -1 while running. */
    int shellCode() const noexcept;
    /** "exit code 3", "signal 11 (Segmentation fault)" or "running". */
    juce::String describe() const;
};

/** A child process started from an argument vector (no shell is involved), in a process
    group of its own, with standard input from /dev/null and no descriptor of this process
    but those asked for. Used by one thread at a time; the destructor ends the whole group
    if it still runs and reaps the child, so no zombie and no orphaned helper is left. */
class ChildProcess
{
public:
    struct Options
    {
        /** argv: the program (a path; a bare name is looked up in PATH) then its arguments. */
        juce::StringArray arguments;
        /** Extra environment variables (set or replaced), on top of this process's. */
        juce::StringPairArray environment;
        /** Working folder of the child; this process's when not set. */
        juce::File workingDirectory;
        /** When true, the child's standard output and error go to one pipe that
            readOutput() drains; otherwise both go to /dev/null. */
        bool captureOutput = false;
        /** When true, the child and its process group end when this process ends, however
            it ends (killed too): the child gets SIGKILL as its parent-death signal, set
            before its exec, and a watcher (/bin/sh) joins the group and kills the whole
            group (the child's own helpers with it) once the end of this process closes a
            pipe that only this process holds. The watcher goes with the group when
            terminate() or the destructor end it. The parent-death signal also comes when
            the thread that started the child ends: start it from the thread that waits
            for it. */
        bool endWithThisProcess = false;
    };

    ~ChildProcess();

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    /** Starts the child. Returns null when it could not be started (missing or
        non-executable program, no processes left); errorText then says why. */
    static std::unique_ptr<ChildProcess> start (const Options& options, juce::String* errorText = nullptr);

    pid_t getPid() const noexcept { return pid; }

    /** True until the child has ended (and has been reaped). */
    bool isRunning();

    /** True once the child has ended, without reaping it: until getExitStatus(), isRunning(),
        waitForExit() or terminate() reaps it, its process id (the group's id) stays reserved,
        so signalGroup() can still reach only its own helpers. */
    bool hasEnded();

    /** True once the captured output has reached its end (every writer closed it), or when
        the output is not captured. */
    bool outputHasEnded() const noexcept { return outputFd < 0; }

    /** Sends a signal to the child's process group (its watcher included). The one call
        that another thread may make while the owner reads or waits, as long as the child has
        not been reaped yet:
        the caller makes sure of that (the owner lets go of the child under a lock that the
        caller holds too, before it reaps). */
    void signalGroup (int signal) const noexcept;

    /** Waits up to timeoutMs (negative: for ever) for the child to end. True when it ended. */
    bool waitForExit (int timeoutMs);

    /** How the child ended; Kind::running while it runs. */
    ExitStatus getExitStatus();

    /** Ends the child and everything it started in its process group: SIGTERM to the group,
        up to graceMs for the child to end, then SIGKILL to the group; the child is reaped
        before this returns. With graceMs 0 the group is killed at once. */
    void terminate (int graceMs = 0);

    /** Reads what the child wrote so far to its standard output and error (when captured),
        waiting up to timeoutMs for something to arrive. Empty when nothing came, at the end
        of the output, or without capture. Bytes, not text: the caller decodes. Read
        regularly: a child that fills the pipe waits until it is drained. */
    juce::MemoryBlock readOutput (int timeoutMs);

private:
    ChildProcess() = default;
    void reap (bool block);
    void killGroup (int signal);
    /** fork and exec of program in a process group of its own, with the parent-death
        signal SIGKILL, standard input from /dev/null, output to outputFd (or /dev/null when
        it is -1) and no other descriptor of this process. The child's id, or -1 with
        errorText set. */
    static pid_t forkWithParentDeathSignal (const char* program, char* const argv[], char* const envp[],
                                            const char* workingDirectory, int outputFd, juce::String& errorText);
    /** Starts the watcher of endWithThisProcess in the child's group; false when it could
        not be started. */
    bool startWatcher (juce::String& errorText);
    /** Kills and reaps the watcher, then lets go of its pipe. */
    void endWatcher();

    pid_t pid = -1;
    int outputFd = -1;
    ExitStatus status;
    pid_t watcherPid = -1; // the watcher of endWithThisProcess, until it is reaped
    int watcherPipe = -1;  // the end of its pipe that only this process holds
};
} // namespace talvor::platform
