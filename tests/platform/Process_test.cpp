/*
 * Tests ChildProcess by starting /bin/sh with a script and checking what reaches the child and how
 * it ends: exit codes and signals, arguments passed without shell quoting, environment, captured
 * output including standard error, inherited descriptors, start failures, time-outs, ending the
 * child's process group and the destructor. Most tests run once for each way of starting a child
 * in bothWays. Output is read with readOutput in bounded polling loops, so a stuck child fails a
 * test rather than hanging it.
 */
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <string>

using talvor::platform::ChildProcess;
using talvor::platform::ExitStatus;

namespace
{
/** Both ways a child is started: spawned, or forked with a parent-death signal and a watcher
    (endWithThisProcess). The tests of what reaches the child run both. */
constexpr bool bothWays[] = { false, true };

// The "sh" after the script becomes $0, so extraArgs arrive as $1, $2 and on, which is what "$@"
// expands to.
std::unique_ptr<ChildProcess> startShell (const juce::String& script, bool capture = false,
                                          juce::StringArray extraArgs = {}, juce::StringPairArray env = {},
                                          bool endWithThisProcess = false)
{
    ChildProcess::Options options;
    options.endWithThisProcess = endWithThisProcess;
    options.arguments = { "/bin/sh", "-c", script, "sh" };
    options.arguments.addArray (extraArgs);
    options.captureOutput = capture;
    options.environment = env;
    return ChildProcess::start (options);
}

// Polls at most 500 times with a time-out of 20. Once a read is empty and the child has ended,
// reads with no wait drain what is still buffered, since output written just before the exit may
// be read only after isRunning turns false.
juce::MemoryBlock readAllBytes (ChildProcess& child)
{
    juce::MemoryBlock all;
    for (int i = 0; i < 500; ++i)
    {
        auto chunk = child.readOutput (20);
        if (chunk.isEmpty() && ! child.isRunning())
        {
            // drain what is left after the exit
            for (auto rest = child.readOutput (0); ! rest.isEmpty(); rest = child.readOutput (0))
                all.append (rest.getData(), rest.getSize());
            break;
        }
        all.append (chunk.getData(), chunk.getSize());
    }
    return all;
}

juce::String readAll (ChildProcess& child)
{
    const auto all = readAllBytes (child);
    return juce::String::fromUTF8 ((const char*) all.getData(), (int) all.getSize());
}

/** True while a process exists and is not a zombie. */
bool processIsAlive (pid_t pid)
{
    // An empty read means the process does not exist. The state letter follows the last ")"
    // because the command name in parentheses may itself hold ")" or spaces; "Z" is a zombie,
    // which has ended but is not yet reaped.
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    if (stat.isEmpty())
        return false;
    return stat.fromLastOccurrenceOf (")", false, false).trimStart()[0] != 'Z';
}
} // namespace

TEST (Process, ExitCodesAndSignalsAreTold)
{
    // code is compared only for an exit and signal only for a signal; shellCode is what a shell
    // reports, 128 plus the signal number for a signal, e.g. 128 + 11 = 139 for SIGSEGV on Linux.
    struct Case
    {
        const char* script;
        ExitStatus::Kind kind;
        int code, signal, shellCode;
        bool clean;
    };
    // "kill -X $$" makes the shell send the signal to itself, so it ends by that signal instead of
    // exiting.
    const Case cases[] = {
        { "exit 0", ExitStatus::Kind::exited, 0, 0, 0, true },
        { "exit 3", ExitStatus::Kind::exited, 3, 0, 3, false },
        { "kill -SEGV $$", ExitStatus::Kind::signalled, 0, SIGSEGV, 128 + SIGSEGV, false },
        { "kill -ABRT $$", ExitStatus::Kind::signalled, 0, SIGABRT, 128 + SIGABRT, false },
    };
    for (const bool endWith : bothWays)
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.script) + (endWith ? " (ends with this process)" : ""));
        auto child = startShell (c.script, false, {}, {}, endWith);
        ASSERT_NE (child, nullptr);
        ASSERT_TRUE (child->waitForExit (10000));
        const auto status = child->getExitStatus();
        EXPECT_EQ (status.kind, c.kind);
        EXPECT_EQ (status.kind == ExitStatus::Kind::exited ? status.code : status.signal,
                   status.kind == ExitStatus::Kind::exited ? c.code : c.signal);
        EXPECT_EQ (status.shellCode(), c.shellCode);
        EXPECT_EQ (status.isCleanExit(), c.clean);
    }
}

TEST (Process, ArgumentsReachTheChildUnchangedWithoutAShell)
{
    // Texts a shell would split, expand or strip: spaces, both quote marks, $ and ;, a line break,
    // an empty argument and non-ASCII UTF-8; each must arrive byte for byte.
    const juce::StringArray args { "with space", "quote \" and ' marks", "$HOME;rm -rf x", "line\nbreak", "",
                                   juce::String::fromUTF8 ("\xc3\xa4\xc3\xb6\xc3\xbc") };
    for (const bool endWith : bothWays)
    {
    SCOPED_TRACE (endWith ? "ends with this process" : "spawned");
    // printf prints each argument followed by a NUL byte.
    auto child = startShell ("printf '%s\\0' \"$@\"", true, args, {}, endWith);
    ASSERT_NE (child, nullptr);
    const auto output = readAllBytes (*child);
    ASSERT_TRUE (child->waitForExit (10000));
    EXPECT_TRUE (child->getExitStatus().isCleanExit());

    juce::StringArray received;
    std::string current;
    // Every argument was printed with one NUL after it, so splitting at each NUL gives the
    // arguments, the empty one included, and leaves nothing in current at the end.
    for (size_t i = 0; i < output.getSize(); ++i)
    {
        if (output[i] == 0)
        {
            received.add (juce::String::fromUTF8 (current.c_str()));
            current.clear();
        }
        else
            current += output[i];
    }
    EXPECT_EQ (received.joinIntoString ("|"), args.joinIntoString ("|"));
    // The joined form gives a readable message on failure; the array comparison also checks the
    // count.
    EXPECT_EQ (received, args);
    }
}

TEST (Process, EnvironmentAndOutputCapture)
{
    juce::StringPairArray env;
    env.set ("TALVOR_PROCESS_TEST", "value with space");
    for (const bool endWith : bothWays)
    {
        SCOPED_TRACE (endWith ? "ends with this process" : "spawned");
        // Standard input is /dev/null: the read ends at once.
        auto child = startShell ("read -r line; echo \"read $?\"; echo \"$TALVOR_PROCESS_TEST\"; echo err >&2", true, {}, env, endWith);
        ASSERT_NE (child, nullptr);
        const auto output = readAll (*child);
        // read's status 1 shows it met the end of input without data.
        EXPECT_TRUE (output.contains ("read 1\n")) << output;
        EXPECT_TRUE (output.contains ("value with space\n"));
        // The child wrote "err" to standard error, yet it is in the captured output, so both
        // streams are captured.
        EXPECT_TRUE (output.contains ("err\n"));
    }
}

TEST (Process, DescriptorsOfThisProcessDoNotReachTheChild)
{
    const int fd = ::open ("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    // 0 to 2 are already open, so the new descriptor is at least 3, one the child would see if it
    // were inherited.
    ASSERT_GE (fd, 3);
    for (const bool endWith : bothWays)
    {
        SCOPED_TRACE (endWith ? "ends with this process" : "spawned");
        // $$ is the shell's own pid, so ls lists the descriptors open in the shell.
        auto child = startShell ("ls /proc/$$/fd", true, {}, {}, endWith);
        ASSERT_NE (child, nullptr);
        const auto output = readAll (*child);

        juce::StringArray fds;
        fds.addTokens (output, "\n", "");
        fds.removeEmptyStrings();
        EXPECT_TRUE (fds.contains ("0") && fds.contains ("1") && fds.contains ("2")) << output;
        // ls itself opens one to read the folder; nothing else is there.
        EXPECT_LE (fds.size(), 4) << output;
        EXPECT_FALSE (fds.contains (juce::String (fd))) << output;
    }
    ::close (fd);
}

TEST (Process, MissingProgramIsAStartFailure)
{
    for (const bool endWith : bothWays)
    {
        SCOPED_TRACE (endWith ? "ends with this process" : "spawned");
        ChildProcess::Options options;
        options.endWithThisProcess = endWith;
        // One absolute path and one bare name: both a direct start and a PATH search must fail
        // with the system's "No such file" message in error.
        for (const juce::String program : { "/nonexistent/talvor-no-such-program", "talvor-no-such-program" })
        {
            options.arguments = { program, "x" };
            juce::String error;
            EXPECT_EQ (ChildProcess::start (options, &error), nullptr);
            EXPECT_TRUE (error.contains ("No such file")) << error;
        }

        // A bare name is looked up in PATH.
        options.arguments = { "sh", "-c", "exit 7" };
        auto child = ChildProcess::start (options);
        ASSERT_NE (child, nullptr);
        ASSERT_TRUE (child->waitForExit (10000));
        EXPECT_EQ (child->getExitStatus().shellCode(), 7);

        // With no arguments there is no program to run, and start returns null.
        options.arguments = {};
        juce::String error;
        EXPECT_EQ (ChildProcess::start (options, &error), nullptr);
    }
}

TEST (Process, WaitTimesOutAndTerminateEndsTheWholeGroup)
{
    // The shell starts a helper in its group, prints the helper's pid and waits.
    auto child = startShell ("sleep 60 & echo $!; wait", true);
    ASSERT_NE (child, nullptr);
    juce::String line;
    // Reads until a whole line has arrived, at most 200 reads, to learn the pid of the background
    // sleep.
    for (int i = 0; i < 200 && ! line.containsChar ('\n'); ++i)
    {
        auto chunk = child->readOutput (20);
        line += juce::String::fromUTF8 ((const char*) chunk.getData(), (int) chunk.getSize());
    }
    const auto helper = (pid_t) line.trim().getIntValue();
    ASSERT_GT (helper, 0);
    EXPECT_TRUE (processIsAlive (helper));

    const auto before = juce::Time::getMillisecondCounter();
    // The shell waits for a 60 s sleep, so a wait of 100 must time out and take at least 100 ms by
    // the millisecond counter.
    EXPECT_FALSE (child->waitForExit (100));
    EXPECT_GE (juce::Time::getMillisecondCounter() - before, 100u);
    EXPECT_TRUE (child->isRunning());

    // A grace of 0 leads straight to SIGKILL, as the status shows; once terminate returns the
    // child has ended and is no longer running. The helper in the same group is ended too, and the
    // loop below gives it up to about a second to disappear.
    child->terminate (0);
    EXPECT_FALSE (child->isRunning());
    EXPECT_EQ (child->getExitStatus().kind, ExitStatus::Kind::signalled);
    EXPECT_EQ (child->getExitStatus().signal, SIGKILL);
    EXPECT_FALSE (processIsAlive (child->getPid()));
    for (int i = 0; i < 100 && processIsAlive (helper); ++i)
        juce::Thread::sleep (10);
    EXPECT_FALSE (processIsAlive (helper));
}

TEST (Process, TerminateWithGraceLetsTheChildEndItself)
{
    // The trap turns SIGTERM into exit 7, so a status of exit code 7 shows terminate sent SIGTERM
    // first and the child ended itself within the grace of 5000 instead of being killed.
    auto child = startShell ("trap 'exit 7' TERM; while :; do sleep 0.05; done");
    ASSERT_NE (child, nullptr);
    juce::Thread::sleep (200); // let the trap be set
    child->terminate (5000);
    const auto status = child->getExitStatus();
    EXPECT_EQ (status.kind, ExitStatus::Kind::exited);
    EXPECT_EQ (status.code, 7);
}

TEST (Process, DestructorLeavesNoProcess)
{
    pid_t pid = -1;
    {
        auto child = startShell ("sleep 60");
        ASSERT_NE (child, nullptr);
        // The pid is kept to check after the unique_ptr is gone; since processIsAlive counts a
        // zombie as not alive, this shows the child has ended.
        pid = child->getPid();
        EXPECT_TRUE (processIsAlive (pid));
    }
    EXPECT_FALSE (processIsAlive (pid));
}
