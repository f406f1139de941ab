// The vocal separator client against a real child process: the fixture tool installed under
// the tool's name, in each of its behaviours. Progress as the tool prints it, every failure
// with the text a user sees, cancel before and during a run (helpers included), and tools
// that crash, flood their output or leave helpers holding it.

#include "timecode/VocalSeparator.h"
#include "timecode/SongFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace talvor
{
namespace
{
using namespace test;
using vocalsep::SeparationFailure;
using Kind = SeparationFailure::Kind;

struct Run
{
    std::optional<SeparationFailure> failure;
    std::vector<double> progress;
};

Run separate (const juce::File& input, const juce::File& output,
              std::shared_ptr<vocalsep::CancelHandle> handle = std::make_shared<vocalsep::CancelHandle>())
{
    Run run;
    run.failure = vocalsep::separateVocals (input.getFullPathName(), output,
                                            [&run] (double v) { run.progress.push_back (v); }, handle);
    return run;
}

juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

/** A small input file for the tool (its content does not matter to the tool). */
juce::File someInput()
{
    auto file = home().getChildFile ("My Songs").getChildFile ("verse 2.wav");
    writeMonoWav (file, std::vector<float> (4000, 0.25f), 8000.0);
    return file;
}

bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}
} // namespace

TEST (VocalSeparator, ProgressInALine)
{
    const struct
    {
        const char* line;
        std::optional<int> percent;
    } cases[] = {
        { "Separating:  42%|####      | 12/28", 42 },
        { "100%|##########|", 100 },
        { "1234%|", 234 },           // the match starts inside the number
        { "7%| then 80%|", 7 },      // the first one counts
        { "at 50% done | 3/4", {} }, // "%" must be directly followed by "|"
        { "50 %|", {} },
        { "%|", {} },
        { "no progress here", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vocalsep::parseProgressPercent (c.line), c.percent) << c.line;
}

TEST (VocalSeparator, OutputCollectorLinesAndLimits)
{
    std::vector<double> progress;
    vocalsep::OutputCollector collector ([&progress] (double v) { progress.push_back (v); });
    auto add = [&collector] (const std::string& s) { collector.addChunk (s.data(), s.size()); };

    // A bar redrawn in place: lines ended by carriage returns only, split across chunks.
    add (" 10%|#\r");
    add (" 2");
    add ("0%|##\r 1234%|\n");
    add ("\xff\xfe 90%|\n"); // not UTF-8: dropped whole
    add ("caf\xc3\xa9 60%|"); // no line end yet
    EXPECT_EQ (progress, (std::vector<double> { 0.1, 0.2, 1.0 }));
    add ("\n");
    EXPECT_EQ (progress, (std::vector<double> { 0.1, 0.2, 1.0, 0.6 }));
    EXPECT_EQ (collector.getOutput(), juce::String::fromUTF8 (" 10%|#\r 20%|##\r 1234%|\ncaf\xc3\xa9 60%|\n"));

    // Only the end of a long output is kept, starting at a whole character.
    vocalsep::OutputCollector chatty ({});
    const std::string line = "\xc3\xa9t\xc3\xa9 chatter\n";
    for (int i = 0; i < 20000; ++i)
        chatty.addChunk (line.data(), line.size());
    chatty.addChunk ("LAST\n", 5);
    const auto kept = chatty.getOutput();
    EXPECT_LE (kept.getNumBytesAsUTF8(), vocalsep::outputLimitBytes);
    EXPECT_GT (kept.getNumBytesAsUTF8(), vocalsep::outputLimitBytes - 16);
    EXPECT_TRUE (kept.endsWith ("chatter\nLAST\n"));
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (kept.toRawUTF8(), (int) kept.getNumBytesAsUTF8()));

    // A line that never ends is cut, but its first progress value still counts.
    std::vector<double> longLine;
    vocalsep::OutputCollector endless ([&longLine] (double v) { longLine.push_back (v); });
    endless.addChunk (" 33%|", 5);
    const std::string filler (4096, 'x');
    for (int i = 0; i < 100; ++i)
        endless.addChunk (filler.data(), filler.size());
    endless.addChunk ("\n", 1);
    EXPECT_EQ (longLine, (std::vector<double> { 0.33 }));
}

TEST (VocalSeparator, FindsTheToolByNameAndFolder)
{
    const auto root = platform::userDataFolder().getChildFile ("VocalSeparator");
    EXPECT_EQ (vocalsep::findSeparatorTool(), juce::File());
    ASSERT_TRUE (root.createDirectory());

    // Neither a file without the execute bit nor a folder is a tool.
    ASSERT_TRUE (root.getChildFile ("talvor_vocal_separator").replaceWithText ("#!/bin/sh\n"));
    ASSERT_TRUE (root.getChildFile ("talvor-vocal-separator").createDirectory());
    EXPECT_EQ (vocalsep::findSeparatorTool(), juce::File());

    // Found in the subfolder named after it...
    const auto nested = root.getChildFile ("talvor-vocal-separator").getChildFile ("talvor-vocal-separator");
    ASSERT_TRUE (juce::File (TALVOR_SEPARATOR_FIXTURE).copyFileTo (nested));
    ASSERT_TRUE (nested.setExecutePermission (true));
    EXPECT_EQ (vocalsep::findSeparatorTool(), nested);

    // ...but the first name comes first.
    const auto plain = root.getChildFile ("talvor_vocal_separator");
    ASSERT_TRUE (plain.setExecutePermission (true));
    EXPECT_EQ (vocalsep::findSeparatorTool(), plain);
    root.deleteRecursively();
}

TEST (VocalSeparator, RunsTheToolWithItsContract)
{
    SeparatorInstall tool ("ok");
    const auto input = someInput();
    const auto output = home().getChildFile ("out dir").getChildFile ("vocal s.wav");
    output.getParentDirectory().createDirectory();
    const char* ownBefore = std::getenv ("PYTHONUNBUFFERED");

    const auto run = separate (input, output);
    EXPECT_FALSE (run.failure.has_value()) << vocalsep::describe (*run.failure);
    EXPECT_TRUE (output.existsAsFile());
    juce::MemoryBlock in, out;
    input.loadFileAsData (in);
    output.loadFileAsData (out);
    EXPECT_EQ (in, out);

    // Every bar, from both streams, in order.
    EXPECT_EQ (run.progress, (std::vector<double> { 0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0 }));

    // Paths with spaces arrive as single arguments; the variables reach the tool only.
    ASSERT_EQ (tool.runs().size(), 1);
    EXPECT_TRUE (tool.runs()[0].endsWith (" " + input.getFullPathName() + " " + output.getFullPathName() + " 1 utf-8"))
        << tool.runs()[0];
    EXPECT_EQ (std::getenv ("PYTHONUNBUFFERED"), ownBefore);
}

TEST (VocalSeparator, EveryFailureIsToldInWords)
{
    const auto input = someInput();
    const auto output = home().getChildFile ("vocals.wav");
    const struct
    {
        const char* mode;
        Kind kind;
        const char* text;
    } cases[] = {
        { "fail", Kind::exitCode, "Vocal separation failed: Separator error: model weights not found" },
        { "exit3", Kind::exitCode, "Vocal separation failed (exit code 3)." },
        // A crash counts as a failure even though part of the output was written.
        { "crash", Kind::exitCode, "Vocal separation failed (ended by signal 11)." },
        { "no-output", Kind::noOutputFile, "Vocal separation finished but produced no output file." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode);
        output.deleteFile();
        SeparatorInstall tool (c.mode);
        const auto run = separate (input, output);
        ASSERT_TRUE (run.failure.has_value());
        EXPECT_EQ (run.failure->kind, c.kind);
        EXPECT_EQ (vocalsep::describe (*run.failure), c.text);
    }

    {
        SCOPED_TRACE ("not installed");
        const auto run = separate (input, output);
        ASSERT_TRUE (run.failure.has_value());
        EXPECT_EQ (run.failure->kind, Kind::notAvailable);
        EXPECT_EQ (vocalsep::describe (*run.failure),
                   "Vocal separation isn't available in this build (the separator tool isn't installed -- put an "
                   "executable talvor_vocal_separator next to TALVOR or in ~/.config/TALVOR/VocalSeparator).");
    }
    {
        SCOPED_TRACE ("cannot be started");
        SeparatorInstall tool ("ok");
        ASSERT_TRUE (tool.tool.replaceWithText ("#!/no/such/interpreter\n"));
        ASSERT_TRUE (tool.tool.setExecutePermission (true));
        const auto run = separate (input, output);
        ASSERT_TRUE (run.failure.has_value());
        EXPECT_EQ (run.failure->kind, Kind::launchFailed);
        EXPECT_EQ (vocalsep::describe (*run.failure), "Couldn't start the vocal separator: the process couldn't be launched ("
                                                          + tool.tool.getFullPathName() + ").");
    }
    {
        // 100 MB of output: kept to its end, and the text shows only the last of it.
        SCOPED_TRACE ("flood");
        SeparatorInstall tool ("flood");
        const auto run = separate (input, output);
        ASSERT_TRUE (run.failure.has_value());
        EXPECT_EQ (run.failure->kind, Kind::exitCode);
        EXPECT_EQ (run.failure->exitCode, 1);
        EXPECT_LE (run.failure->output.getNumBytesAsUTF8(), vocalsep::outputLimitBytes);
        EXPECT_TRUE (run.failure->output.endsWith ("chatter\nLAST LINE\n"));
        const auto text = vocalsep::describe (*run.failure);
        EXPECT_TRUE (text.startsWith (juce::String::fromUTF8 ("Vocal separation failed: \xe2\x80\xa6"))) << text.substring (0, 40);
        EXPECT_TRUE (text.endsWith ("chatter\nLAST LINE"));
        EXPECT_EQ (text.length(), juce::String ("Vocal separation failed: ").length() + 1 + vocalsep::describedOutputCharacters);
        EXPECT_FALSE (run.progress.empty());
    }
}

TEST (VocalSeparator, CancelBeforeTheStartRunsNothing)
{
    SeparatorInstall tool ("ok");
    auto handle = std::make_shared<vocalsep::CancelHandle>();
    handle->cancel();
    EXPECT_TRUE (handle->isCancelled());

    const auto output = home().getChildFile ("vocals.wav");
    const auto run = separate (someInput(), output, handle);
    ASSERT_TRUE (run.failure.has_value());
    EXPECT_EQ (run.failure->kind, Kind::cancelled);
    EXPECT_EQ (vocalsep::describe (*run.failure), "Vocal separation was cancelled.");
    EXPECT_TRUE (tool.runs().isEmpty());
    EXPECT_FALSE (output.exists());
}

// A tool that hangs, alone or with a helper that holds its output: cancel ends the run at
// once and leaves no process of the tool's group.
TEST (VocalSeparator, CancelEndsTheToolAndItsHelpers)
{
    const auto input = someInput();
    for (const char* mode : { "hang", "helper-hang" })
    {
        SCOPED_TRACE (mode);
        SeparatorInstall tool (mode);
        auto handle = std::make_shared<vocalsep::CancelHandle>();
        std::atomic<bool> sawProgress { false };
        std::optional<SeparationFailure> failure;
        std::thread analysis ([&]
        {
            failure = vocalsep::separateVocals (input.getFullPathName(), home().getChildFile ("v.wav"),
                                                [&] (double) { sawProgress = true; }, handle);
        });

        ASSERT_TRUE (waitFor ([&] { return sawProgress.load() && tool.firstPid() > 0; }, 5000));
        const int group = tool.firstPid();
        EXPECT_FALSE (liveProcessesInGroup (group).empty());

        const auto start = juce::Time::getMillisecondCounterHiRes();
        handle->cancel();
        analysis.join();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);

        ASSERT_TRUE (failure.has_value());
        EXPECT_EQ (failure->kind, Kind::cancelled);
        EXPECT_TRUE (groupEnds (group));
    }
}

// A tool that ends while a helper it started keeps the output open: the run ends with the
// tool, and the helper is ended with it.
TEST (VocalSeparator, HelpersHoldingTheOutputDoNotKeepAFinishedRunWaiting)
{
    SeparatorInstall tool ("helper-exit");
    const auto output = home().getChildFile ("vocals.wav");
    const auto run = separate (someInput(), output);
    EXPECT_FALSE (run.failure.has_value()) << vocalsep::describe (*run.failure);
    EXPECT_TRUE (output.existsAsFile());
    ASSERT_GT (tool.firstPid(), 0);
    EXPECT_TRUE (groupEnds (tool.firstPid()));
}

// The tool ends with the program that started it, however that program ends: killed, the
// program takes the tool and the helpers it started with it at once, and the vocal the tool
// was about to write never appears. (The program here is a copy of this test process that
// runs the separation on a thread of its own, as the analysis does.)
TEST (VocalSeparator, TheToolEndsWhenTheProgramThatStartedItIsKilled)
{
    const auto input = someInput();
    for (const char* mode : { "ok", "helper-hang" })
    {
        SCOPED_TRACE (mode);
        SeparatorInstall tool (mode);
        // "ok" stays at 50 % while this file is there, and writes the vocal once it is gone.
        ASSERT_TRUE (tool.holdFile().replaceWithText ("hold"));
        const auto output = home().getChildFile ("vocals.wav");
        const auto running = home().getChildFile ("separating");
        output.deleteFile();
        running.deleteFile();

        const pid_t program = ::fork();
        ASSERT_GE (program, 0);
        if (program == 0)
        {
            std::thread analysis ([&]
            {
                vocalsep::separateVocals (input.getFullPathName(), output,
                                          [&] (double) { running.create(); },
                                          std::make_shared<vocalsep::CancelHandle>());
            });
            for (;;)
                ::pause();
        }
        struct Reaper
        {
            pid_t pid;
            ~Reaper()
            {
                if (pid <= 0)
                    return;
                ::kill (pid, SIGKILL);
                int status = 0;
                ::waitpid (pid, &status, 0);
            }
        } reaper { program };

        // The tool is running and its progress is being read.
        ASSERT_TRUE (waitFor ([&] { return running.existsAsFile() && tool.firstPid() > 0; }, 10000));
        const int group = tool.firstPid();
        ASSERT_FALSE (liveProcessesInGroup (group).empty());

        ::kill (program, SIGKILL);
        int status = 0;
        ASSERT_EQ (::waitpid (program, &status, 0), program);
        reaper.pid = -1;

        const auto killedAt = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE (groupEnds (group)) << "left running: " << liveProcessesInGroup (group).size() << " process(es)";
        std::cout << "[ separator gone " << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - killedAt)
                  << " ms after the kill ]" << std::endl;

        // Let go, a tool still running would write its vocal now.
        tool.holdFile().deleteFile();
        EXPECT_FALSE (waitFor ([&] { return output.exists(); }, 1000)) << "the vocal appeared after the program had gone";
        if (! liveProcessesInGroup (group).empty())
            ::kill (-group, SIGKILL); // what a failed run left (the group's id is still in use)
    }
}
} // namespace talvor
