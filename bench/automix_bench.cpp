// Cost of one automix block: 48 microphones plus the reference, every channel active,
// against a minimal gain-sharing loop (level, share, smoothed gain, sum) as a yardstick.
// Counters: ns per block and ns per channel-sample.

#include <benchmark/benchmark.h>

#include "engine/Automix.h"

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

void BM_AutomixProcess (benchmark::State& state)
{
    const int n = (int) state.range (0);
    Inputs inputs (n);
    talvor::dsp::Automix mix (numChannels, sampleRate, sampleRate / n, -20.0);
    std::vector<talvor::AutomixChannel> channels ((size_t) numChannels);
    for (int i = 0; i < numChannels; ++i)
        channels[(size_t) i].genderMode = (talvor::GenderMode) (i % 3); // a mix of trigger filters
    channels.back().isReference = true;
    talvor::dsp::Automix::Settings settings;
    settings.crowdBoostDBPerDoubling = 3.0;
    settings.masterVolumeDB = -3.0;

    for (auto _ : state)
    {
        mix.setChannels (channels.data(), numChannels);
        mix.setSettings (settings);
        mix.process (inputs.pointers.data(), n, nullptr);
        benchmark::DoNotOptimize (mix.getMasterLevel());
    }
    setCounters (state, n);
}

/** The plainest gain sharing: block RMS, share of the total, one-pole smoothed gain,
    gain applied and summed. No filters, floors, groups, levelling or boost. */
void BM_PlainGainSharing (benchmark::State& state)
{
    const int n = (int) state.range (0);
    Inputs inputs (n);
    std::vector<double> level ((size_t) numChannels), gain ((size_t) numChannels, 1.0);
    std::vector<std::vector<double>> out ((size_t) numChannels, std::vector<double> ((size_t) n));
    std::vector<double> master ((size_t) n);
    const double c = std::exp (-(double) n / sampleRate / 0.015);

    for (auto _ : state)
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
    setCounters (state, n);
}
} // namespace

BENCHMARK (BM_AutomixProcess)->Arg (32)->Arg (64)->Arg (512);
BENCHMARK (BM_PlainGainSharing)->Arg (32)->Arg (64)->Arg (512);

BENCHMARK_MAIN();
