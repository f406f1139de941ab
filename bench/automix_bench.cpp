// Cost of one automix block: 48 microphones plus the reference, every channel active,
// against a minimal gain-sharing loop (level, share, smoothed gain, sum) as a yardstick.
// Counters: ns per block and ns per channel-sample; the ratio benchmark runs both, block
// by block in turn, in one run, and reports automix time / plain-loop time.
// TALVOR_BENCH_LANES=baseline runs the two-lane kernels even where AVX is available.

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "engine/Automix.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr int numChannels = 49; // 48 microphones and the reference
constexpr double sampleRate = 48000.0;

struct Inputs
{
    explicit Inputs (int n)
        : data ((size_t) numChannels, std::vector<double> ((size_t) n))
    {
        std::mt19937 random (1234);
        std::normal_distribution<double> noise (0.0, 1.0);
        for (int i = 0; i < numChannels; ++i)
        {
            const double level = std::pow (10.0, (i == 0 ? -20.0 : -60.0) / 20.0);
            for (auto& x : data[(size_t) i])
                x = level * noise (random);
            pointers.push_back (data[(size_t) i].data());
        }
    }
    std::vector<std::vector<double>> data;
    std::vector<const double*> pointers;
};

void setCounters (benchmark::State& state, int n)
{
    state.counters["ns_per_block"] = benchmark::Counter ((double) state.iterations() * 1.0e-9,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_per_channel_sample"] = benchmark::Counter ((double) state.iterations() * n * numChannels * 1.0e-9,
                                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** The automix as the audio callback runs it: settings taken, then one block. */
struct AutomixRun
{
    explicit AutomixRun (int blockSize)
        : n (blockSize), inputs (blockSize), mix (numChannels, sampleRate, sampleRate / blockSize, -20.0),
          channels ((size_t) numChannels)
    {
        for (int i = 0; i < numChannels; ++i)
            channels[(size_t) i].genderMode = (talvor::GenderMode) (i % 3); // a mix of trigger filters
        channels.back().isReference = true;
        settings.crowdBoostDBPerDoubling = 3.0;
        settings.masterVolumeDB = -3.0;
    }

    __attribute__ ((noinline)) void block()
    {
        mix.setChannels (channels.data(), numChannels);
        mix.setSettings (settings);
        mix.process (inputs.pointers.data(), n, nullptr);
        benchmark::DoNotOptimize (mix.getMasterLevel());
    }

    int n;
    Inputs inputs;
    talvor::dsp::Automix mix;
    std::vector<talvor::AutomixChannel> channels;
    talvor::dsp::Automix::Settings settings;
};

/** The plainest gain sharing: block RMS, share of the total, one-pole smoothed gain,
    gain applied and summed. No filters, floors, groups, levelling or boost. */
struct PlainRun
{
    explicit PlainRun (int blockSize)
        : n (blockSize), inputs (blockSize), level ((size_t) numChannels), gain ((size_t) numChannels, 1.0),
          out ((size_t) numChannels, std::vector<double> ((size_t) blockSize)), master ((size_t) blockSize),
          c (std::exp (-(double) blockSize / sampleRate / 0.015))
    {
    }

    __attribute__ ((noinline)) void block()
    {
        double total = 0.0;
        for (int i = 0; i < numChannels; ++i)
        {
            const double* x = inputs.pointers[(size_t) i];
            double sum = 0.0;
            for (int k = 0; k < n; ++k)
                sum += x[k] * x[k];
            level[(size_t) i] = std::sqrt (sum / n);
            total += level[(size_t) i];
        }
        std::fill (master.begin(), master.end(), 0.0);
        for (int i = 0; i < numChannels; ++i)
        {
            const double share = total > 1.0e-12 ? level[(size_t) i] / total : 1.0 / numChannels;
            gain[(size_t) i] = c * gain[(size_t) i] + (1.0 - c) * share * numChannels;
            const double g = gain[(size_t) i];
            const double* x = inputs.pointers[(size_t) i];
            double* o = out[(size_t) i].data();
            for (int k = 0; k < n; ++k)
            {
                o[k] = g * x[k];
                master[(size_t) k] += o[k];
            }
        }
        benchmark::DoNotOptimize (master.data());
        benchmark::ClobberMemory();
    }

    int n;
    Inputs inputs;
    std::vector<double> level, gain;
    std::vector<std::vector<double>> out;
    std::vector<double> master;
    double c;
};

void BM_AutomixProcess (benchmark::State& state)
{
    AutomixRun run ((int) state.range (0));
    for (auto _ : state)
        run.block();
    setCounters (state, run.n);
}

void BM_PlainGainSharing (benchmark::State& state)
{
    PlainRun run ((int) state.range (0));
    for (auto _ : state)
        run.block();
    setCounters (state, run.n);
}

/** Both in one run, a block of each in turn, so that both see the same machine load.
    ratio: median automix block / median plain block (ratio_of_means beside it).
    For instruction counts run it under callgrind with --toggle-collect='*AutomixRun::block*'
    and then '*PlainRun::block*': both are called once per iteration. */
void BM_AutomixToPlainRatio (benchmark::State& state)
{
    const bool realtime = talvor::bench::realtimePriority();
    const int n = (int) state.range (0);
    AutomixRun automix (n);
    PlainRun plain (n);
    std::vector<double> a, p;
    a.reserve (1 << 20);
    p.reserve (1 << 20);
    using clock = std::chrono::steady_clock;

    for (auto _ : state)
    {
        const auto t0 = clock::now();
        automix.block();
        const auto t1 = clock::now();
        plain.block();
        const auto t2 = clock::now();
        if (a.size() < a.capacity())
        {
            a.push_back (std::chrono::duration<double> (t1 - t0).count());
            p.push_back (std::chrono::duration<double> (t2 - t1).count());
        }
    }

    double sumA = 0.0, sumP = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        sumA += a[i];
        sumP += p[i];
    }
    auto median = [] (std::vector<double>& v)
    {
        std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    const double medianA = median (a), medianP = median (p);
    state.counters["automix_ns"] = medianA * 1.0e9;
    state.counters["plain_ns"] = medianP * 1.0e9;
    state.counters["ratio"] = medianA / medianP;
    state.counters["ratio_of_means"] = sumA / sumP;
    talvor::bench::reportConditions (state, realtime);
}
} // namespace

BENCHMARK (BM_AutomixProcess)->Arg (32)->Arg (64)->Arg (512);
BENCHMARK (BM_PlainGainSharing)->Arg (32)->Arg (64)->Arg (512);
BENCHMARK (BM_AutomixToPlainRatio)->Arg (32)->Arg (64)->Arg (512)->MinTime (1.0);

BENCHMARK_MAIN();
