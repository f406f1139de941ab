// Cost of the Anti-Feedback core at 48 kHz in 64-sample blocks: ns per sample for
// detection alone, with twelve notches, and with denoise and dereverb on; and the worst
// 64-sample block of 48 instances as a share of the block period.
// TALVOR_BENCH_LANES=baseline runs the two-lane kernels even where AVX is available.
// Instruction counts: run BM_48InstancesStaggered under callgrind with
// --toggle-collect='*processAllInstances*'; each iteration calls it once.

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "antifeedback/FeedbackSuppressor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

using talvor::AntiFeedbackFilter;
using talvor::FeedbackSuppressor;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 64;

/** Two seconds of noise with a few moving partials, like programme material. */
const std::vector<float>& programme()
{
    static const std::vector<float> signal = []
    {
        std::vector<float> s ((size_t) (2 * rate));
        std::mt19937 rng (5);
        std::normal_distribution<float> noise (0.0f, 0.03f);
        for (size_t n = 0; n < s.size(); ++n)
        {
            const double t = (double) n / rate;
            s[n] = noise (rng) + (float) (0.2 * std::sin (2 * M_PI * (220 + 30 * std::sin (2 * M_PI * 3 * t)) * t)
                                          + 0.1 * std::sin (2 * M_PI * 1320 * t));
        }
        return s;
    }();
    return signal;
}

enum class Load { detection, twelveNotches, everything };

std::unique_ptr<FeedbackSuppressor> makeCore (Load load, int phase = 0)
{
    auto core = std::make_unique<FeedbackSuppressor> (rate, phase);
    FeedbackSuppressor::Settings s;
    s.mode = (int) talvor::AntiFeedbackMode::setup;
    s.maxFixedFilters = 12;
    if (load == Load::everything)
        s.denoise = s.dereverb = true;
    core->applySettings (s);
    if (load != Load::detection)
    {
        AntiFeedbackFilter records[12];
        for (int i = 0; i < 12; ++i)
        {
            records[i].active = true;
            records[i].fixed = true;
            records[i].frequencyHz = 150.0 * std::pow (1.4, i);
            records[i].q = 20.0;
            records[i].targetDepthDB = 12.0;
        }
        core->restoreFilters (records, 12);
    }
    return core;
}

/** One second of programme, so that denoise and dereverb are past their warm-up and cut. */
void warmUp (FeedbackSuppressor& core)
{
    const auto& in = programme();
    std::vector<float> block (blockSize);
    for (size_t pos = 0; pos + blockSize <= in.size() / 2; pos += blockSize)
    {
        std::copy (in.begin() + (long) pos, in.begin() + (long) (pos + blockSize), block.begin());
        core.process (block.data(), blockSize);
    }
}

void perSample (benchmark::State& state, Load load)
{
    const bool realtime = talvor::bench::realtimePriority();
    juce::ScopedNoDenormals noDenormals;
    auto core = makeCore (load);
    warmUp (*core);
    const auto& in = programme();
    std::vector<float> block (blockSize);
    size_t pos = 0;
    for (auto _ : state)
    {
        if (pos + blockSize > in.size())
            pos = 0;
        std::copy (in.begin() + (long) pos, in.begin() + (long) (pos + blockSize), block.begin());
        core->process (block.data(), blockSize);
        benchmark::DoNotOptimize (block.data());
        pos += blockSize;
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
    // Seconds per sample (printed with an SI prefix: "40n" is 40 ns per sample).
    state.counters["time_per_sample"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    talvor::bench::reportConditions (state, realtime);
}

void BM_Detection (benchmark::State& s) { perSample (s, Load::detection); }
void BM_DetectionTwelveNotches (benchmark::State& s) { perSample (s, Load::twelveNotches); }
void BM_DetectionNotchesDenoiseDereverb (benchmark::State& s) { perSample (s, Load::everything); }

/** One 64-sample block through every instance, as the audio callback runs them. */
__attribute__ ((noinline)) void processAllInstances (std::vector<std::unique_ptr<FeedbackSuppressor>>& cores,
                                                     std::vector<std::vector<float>>& buffers, const float* input)
{
    for (size_t i = 0; i < cores.size(); ++i)
    {
        auto& b = buffers[i];
        std::copy (input, input + blockSize, b.begin());
        cores[i]->process (b.data(), blockSize);
    }
}

/** 48 instances, everything on, run block by block as the audio callback does, after one
    second of warm-up (so that denoise and dereverb cut).

    Reports, as a share of the 64-sample period (1.333 ms):
    - worst_block_share: for each of the 8 block positions within a hop, the median time of
      blocks at that position; the largest of those. Medians keep preemption by other work
      on a shared machine out of the figure; the position with the analysis frames shows.
    - p99_block_share: the 99th percentile over all blocks.
    - mean_block_share: the mean over all blocks.
    Aligned: every instance at analysis phase 0 (all analyse in the same block). Staggered:
    instance i at phase i mod 8, as the plugin hands them out. */
void worstBlock (benchmark::State& state, bool staggered)
{
    const bool realtime = talvor::bench::realtimePriority();
    juce::ScopedNoDenormals noDenormals;
    constexpr int instances = 48;
    constexpr int positions = 8;   // 64-sample blocks per 512-sample hop
    std::vector<std::unique_ptr<FeedbackSuppressor>> cores;
    std::vector<std::vector<float>> buffers (instances, std::vector<float> (blockSize));
    for (int i = 0; i < instances; ++i)
        cores.push_back (makeCore (Load::everything, staggered ? i % FeedbackSuppressor::numAnalysisPhases : 0));
    for (auto& core : cores)
        warmUp (*core);

    const auto& in = programme();
    const double periodNs = blockSize / rate * 1e9;
    std::vector<std::vector<double>> byPosition (positions);
    std::vector<double> all;
    all.reserve ((size_t) state.max_iterations);
    double totalNs = 0.0;
    long blocks = 0;
    size_t pos = 0;

    for (auto _ : state)
    {
        if (pos + blockSize > in.size())
            pos = 0;
        const auto start = std::chrono::steady_clock::now();
        processAllInstances (cores, buffers, in.data() + pos);
        const double ns = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (ns * 1e-9);
        byPosition[(size_t) (blocks % positions)].push_back (ns);
        all.push_back (ns);
        totalNs += ns;
        ++blocks;
        pos += blockSize;
    }

    double worstMedian = 0.0;
    for (auto& v : byPosition)
    {
        if (v.empty())
            continue;
        std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
        worstMedian = std::max (worstMedian, v[v.size() / 2]);
    }
    state.counters["worst_block_share"] = worstMedian / periodNs;
    std::nth_element (all.begin(), all.begin() + (long) (all.size() * 99 / 100), all.end());
    state.counters["p99_block_share"] = all[all.size() * 99 / 100] / periodNs;
    state.counters["mean_block_share"] = totalNs / (double) blocks / periodNs;
    talvor::bench::reportConditions (state, realtime);
}

void BM_48InstancesAligned (benchmark::State& s) { worstBlock (s, false); }
void BM_48InstancesStaggered (benchmark::State& s) { worstBlock (s, true); }
void BM_48InstancesStaggeredShort (benchmark::State& s) { worstBlock (s, true); } // for instruction counts
} // namespace

BENCHMARK (BM_Detection);
BENCHMARK (BM_DetectionTwelveNotches);
BENCHMARK (BM_DetectionNotchesDenoiseDereverb);
BENCHMARK (BM_48InstancesAligned)->UseManualTime()->Iterations (8 * 750);   // 8 s of audio
BENCHMARK (BM_48InstancesStaggered)->UseManualTime()->Iterations (8 * 750);
BENCHMARK (BM_48InstancesStaggeredShort)->UseManualTime()->Iterations (8 * 25);

BENCHMARK_MAIN();
