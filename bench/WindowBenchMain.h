#pragma once

// The main of the benchmarks that build windows: run them as an application would be run
// (so the framework installs its X error handlers; a display without a window manager lacks
// some properties), in a temporary HOME, since everything here writes into the per-user
// folder and must never touch the user's.

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace talvor::bench
{
inline juce::JUCEApplicationBase* noApplication() { return nullptr; }

inline int runWindowBenchmarks (int argc, char** argv)
{
    juce::JUCEApplicationBase::createInstance = &noApplication;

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
