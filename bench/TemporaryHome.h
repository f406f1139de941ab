#pragma once

// The main of the benchmarks that write into the per-user folder (sessions, autosaves,
// settings): they run in a temporary HOME, never the user's, which is removed afterwards.

#include <juce_core/juce_core.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace talvor::bench
{
inline int runBenchmarksInTemporaryHome (int argc, char** argv)
{
    char folder[] = "/tmp/talvor-bench-home-XXXXXX";
    if (mkdtemp (folder) == nullptr)
        return 1;
    setenv ("HOME", folder, 1);

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    juce::File (folder).deleteRecursively();
    return 0;
}
} // namespace talvor::bench
