#pragma once

// Shared by the audio benchmarks:
// - TALVOR_BENCH_LANES=baseline runs the two-lane vector kernels even where AVX is
//   available (to measure what a processor without AVX gets);
// - realtimePriority() puts the calling thread on real-time (SCHED_FIFO) priority when the
//   process may, as an audio thread runs, so that the figures see less of the machine's
//   other load. Each benchmark reports whether it got it ("realtime" 1 or 0) and whether
//   the AVX kernels ran ("avx").

#include "platform/VectorLanes.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>

namespace talvor::bench
{
inline bool chooseLanes()
{
    const char* lanes = std::getenv ("TALVOR_BENCH_LANES");
    const bool baseline = lanes != nullptr && std::strcmp (lanes, "baseline") == 0;
    if (baseline)
        simd::limitLevel (simd::Level::baseline);
    return baseline;
}

inline const bool baselineLanesOnly = chooseLanes();

/** True when the calling thread now runs at SCHED_FIFO priority. */
inline bool realtimePriority()
{
    sched_param p {};
    p.sched_priority = 70;
    return pthread_setschedparam (pthread_self(), SCHED_FIFO, &p) == 0;
}

inline void reportConditions (benchmark::State& state, bool realtime)
{
    state.counters["realtime"] = realtime ? 1.0 : 0.0;
    state.counters["avx"] = simd::activeLevel() == simd::Level::avx ? 1.0 : 0.0;
}
} // namespace talvor::bench
