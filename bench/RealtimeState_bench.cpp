// The whole main audio callback: 48 mono channels, each routed to its own output, the master
// on output 49, no plugins, at 48 kHz. Reports the mean and 99.9th percentile time per block
// as a percentage of the block period, and the allocations made by the callback.
// TALVOR_BENCH_LANES=baseline runs the two-lane kernels even where AVX is available.

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "engine/Engine.h"
#include "engine/RealtimeState.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
// Thread-local, so only allocations on the thread running the timed callback are counted. Any
// other thread keeps its own untouched copy.
thread_local bool countAllocations = false;
thread_local long allocations = 0;
} // namespace

#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Replaces the global operator new, so every new-expression in the program passes through the
// counter. A zero-size request becomes 1 byte, so a non-null, distinct pointer can still be
// returned.
__attribute__ ((noinline)) void* operator new (std::size_t size)
{
    if (countAllocations)
        ++allocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Pairs with the malloc above; the sized form ignores its size.
__attribute__ ((noinline)) void operator delete (void* p) noexcept { std::free (p); }
__attribute__ ((noinline)) void operator delete (void* p, std::size_t) noexcept { std::free (p); }

namespace
{
using namespace talvor;

// Reports fixed figures only: 48 kHz, one buffer size and named channels. open and start do
// nothing and no callback ever comes from it, so the benchmark drives rt by hand.
class BenchDevice : public juce::AudioIODevice
{
public:
    BenchDevice (int block, int ins, int outs) : juce::AudioIODevice ("Bench", "Bench"), blockSize (block)
    {
        for (int i = 0; i < ins; ++i)
            inputNames.add ("in " + juce::String (i + 1));
        for (int i = 0; i < outs; ++i)
            outputNames.add ("out " + juce::String (i + 1));
    }
    juce::StringArray getOutputChannelNames() override { return outputNames; }
    juce::StringArray getInputChannelNames() override { return inputNames; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    int blockSize;
    juce::StringArray inputNames, outputNames;
};

void wholeCallback (benchmark::State& state)
{
    // Asked for before anything else, so the settling and timed blocks all run at whichever
    // priority was granted.
    const bool realtime = talvor::bench::realtimePriority();
    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr int channels = 48;
    const int n = (int) state.range (0);
    // The duration of one block: for example, 64 / 48000 = 1.333 ms.
    const double period = n / 48000.0;

    Engine engine (channels);
    for (int c = 0; c < channels; ++c)
    {
        engine.setChannelInput (c, c);
        engine.setChannelOutputMono (c, c);
    }
    engine.setMasterOutputMono (channels);
    engine.setReferenceNoiseGain (0.1);
    auto params = engine.buildRealtimeParams();

    // rt reads the parameter set through this atomic, while params keeps the set alive until the
    // function ends. current and counter are declared before rt, so both outlive it.
    std::atomic<RealtimeParams*> current { params.get() };
    std::atomic<uint64_t> counter { 0 };
    RealtimeState rt (channels, &current, &counter);
    BenchDevice device (n, channels, channels + 1);
    rt.audioDeviceAboutToStart (&device);

    // Speech-like activity: a few loud channels, the rest quiet, all different.
    std::vector<std::vector<float>> in ((size_t) channels, std::vector<float> ((size_t) n));
    std::vector<std::vector<float>> out ((size_t) channels + 1, std::vector<float> ((size_t) n));
    std::vector<const float*> inPtrs;
    std::vector<float*> outPtrs;
    for (auto& v : in)
        inPtrs.push_back (v.data());
    for (auto& v : out)
        outPtrs.push_back (v.data());
    int64_t t = 0;
    const auto fill = [&]
    {
        for (int c = 0; c < channels; ++c)
        {
            // Every 8th channel is loud and the rest quiet. Each channel runs at its own frequency
            // of 0.01 × (c + 1) rad/sample, and t carries the phase across blocks.
            const double amp = c % 8 == 0 ? 0.1 : 0.001;
            for (int k = 0; k < n; ++k)
                in[(size_t) c][(size_t) k] = (float) (amp * std::sin (0.01 * (c + 1) * (double) (t + k)));
        }
        t += n;
    };

    // At n = 64, the 2000 settling blocks are 128000 samples, about 2.67 s of audio.
    for (int b = 0; b < 2000; ++b) // settle
    {
        fill();
        rt.audioDeviceIOCallbackWithContext (inPtrs.data(), channels, outPtrs.data(), channels + 1, n, {});
    }

    std::vector<double> seconds;
    // With the capacity check below, push_back never reallocates. Once 2^20 blocks are stored,
    // later blocks still run but are left out of the statistics.
    seconds.reserve (1 << 20);
    long allocated = 0;
    for (auto _ : state)
    {
        // Filling the inputs stays out of the framework's time, while the steady_clock pair below
        // times the callback alone.
        state.PauseTiming();
        fill();
        state.ResumeTiming();
        countAllocations = true;
        const auto start = std::chrono::steady_clock::now();
        rt.audioDeviceIOCallbackWithContext (inPtrs.data(), channels, outPtrs.data(), channels + 1, n, {});
        const auto end = std::chrono::steady_clock::now();
        countAllocations = false;
        // Summed per block and reset, so each block's count starts at zero.
        allocated += allocations;
        allocations = 0;
        if (seconds.size() < seconds.capacity())
            seconds.push_back (std::chrono::duration<double> (end - start).count());
    }

    std::sort (seconds.begin(), seconds.end());
    double mean = 0.0;
    for (double s : seconds)
        mean += s;
    mean /= (double) std::max<size_t> (1, seconds.size());
    // The index is floor(size × 0.999), clamped to the last element. For example, 100000 blocks
    // give index 99900.
    const double p999 = seconds.empty() ? 0.0 : seconds[std::min (seconds.size() - 1, (size_t) ((double) seconds.size() * 0.999))];

    state.counters["mean_us"] = mean * 1.0e6;
    state.counters["p99.9_us"] = p999 * 1.0e6;
    // For example, a 20 µs mean at n = 64 gives 20e-6 / 1.333e-3 × 100 = 1.5 %.
    state.counters["mean_pct"] = mean / period * 100.0;
    state.counters["p99.9_pct"] = p999 / period * 100.0;
    state.counters["allocations"] = (double) allocated;
    state.counters["blocks"] = (double) seconds.size();
    talvor::bench::reportConditions (state, realtime);

    // The device is stopped before current is cleared, so rt is not left holding the set while it
    // is released.
    rt.audioDeviceStopped();
    current.store (nullptr);
}
} // namespace

// Each block size runs for at least 3 s.
BENCHMARK (wholeCallback)->Arg (32)->Arg (64)->Arg (512)->MinTime (3.0)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
