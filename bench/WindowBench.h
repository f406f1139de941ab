#pragma once

// Shared by the benchmarks that build windows: the program's shared windows, moving meter
// levels, the message thread's CPU time, and their main, which runs them as an application
// would be run (so the framework installs its X error handlers; a display without a window
// manager lacks some properties) in a temporary HOME, since everything here writes into the
// per-user folder and must never touch the user's.

#include "TemporaryHome.h"
#include "engine/MeterSnapshot.h"
#include "ui/windows/SharedWindows.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <ctime>

namespace talvor::bench
{
/** The shared look-and-feel and windows, as the program has them. */
struct SharedUi
{
    SharedUi() { ui::ensureSharedWindows(); }
    ~SharedUi() { ui::destroySharedWindows(); }
};

/** Levels that move from frame to frame on every channel, with gain reductions, the master
    level and the load moving too. */
inline MeterSnapshot movingMeters (int frame, int channels)
{
    MeterSnapshot m;
    m.inputLevels.resize ((size_t) channels + 1);
    m.outputLeft.resize ((size_t) channels);
    m.outputRight.resize ((size_t) channels);
    m.gainReductionDB.resize ((size_t) channels);
    for (int c = 0; c < channels; ++c)
    {
        const float level = (float) ((frame * 7 + c * 13) % 100) / 100.0f;
        m.inputLevels[(size_t) c] = level;
        m.outputLeft[(size_t) c] = level;
        m.outputRight[(size_t) c] = level * 0.7f;
        m.gainReductionDB[(size_t) c] = (float) ((frame * 3 + c) % 30);
    }
    m.masterLevel = (float) (frame % 10) / 10.0f;
    m.load = (float) (frame % 12) / 12.0f;
    return m;
}

/** CPU time the calling thread has used, in ms. */
inline double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

inline juce::JUCEApplicationBase* noApplication() { return nullptr; }

inline int runWindowBenchmarks (int argc, char** argv)
{
    juce::JUCEApplicationBase::createInstance = &noApplication;
    return runBenchmarksInTemporaryHome (argc, argv);
}
} // namespace talvor::bench
