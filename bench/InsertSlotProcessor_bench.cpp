// Cost of an insert slot around a plugin that does nothing: conversion in and out, the
// denormal offset, the try-lock and the play head. Also counts heap allocations made while
// the slot processes (must be 0).

#include <benchmark/benchmark.h>

#include "../tests/support/InProcessPlugin.h"

#include "plugins/InsertSlotProcessor.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
// Set only around the timed loop and the self-check in main. The malloc and realloc below read it
// relaxed, so an allocation on any thread while it is true is counted.
std::atomic<bool> counting { false };
std::atomic<int64_t> allocations { 0 };

// Touches the play head's position and channel 0's read pointer, so the slot's play-head and
// buffer hand-off are exercised and cannot be optimised away. The audio itself is left unchanged.
class NullPlugin : public talvor::test::InProcessPlugin
{
public:
    NullPlugin (int inputs, int outputs) : talvor::test::InProcessPlugin ("Null", inputs, outputs) {}

    void processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer&) override
    {
        if (auto* head = getPlayHead())
            benchmark::DoNotOptimize (head->getPosition());
        benchmark::DoNotOptimize (b.getReadPointer (0));
    }
    using juce::AudioPluginInstance::processBlock;
};

// The plugin and slot are built once before timing. Each iteration then runs processMono in place
// on the same n samples, which start at 0.1. Only allocations made inside the timed loop reach the
// counter.
void monoSlot (benchmark::State& state, int inputs, int outputs)
{
    const int n = (int) state.range (0);
    NullPlugin plugin (inputs, outputs);
    talvor::InsertSlotProcessor slot (&plugin, inputs, outputs, 48000.0, "bench");
    std::vector<double> buffer ((size_t) n, 0.1);

    allocations = 0;
    counting = true;
    for (auto _ : state)
    {
        slot.processMono (buffer.data(), n);
        benchmark::ClobberMemory();
    }
    counting = false;

    state.counters["allocations"] = (double) allocations.load();
    // kIsRate divides the sample count by elapsed time, and kInvert turns that into time per
    // sample. For example, n = 512 over 1000 iterations in 0.01 s gives 512000 / 0.01 = 5.12e7
    // samples/s, shown as about 19.5 ns per sample.
    state.counters["ns_per_sample"] = benchmark::Counter ((double) n * (double) state.iterations(),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MonoSlot1In1Out (benchmark::State& state) { monoSlot (state, 1, 1); }
void BM_MonoSlot1In2Out (benchmark::State& state) { monoSlot (state, 1, 2); }

void BM_StereoSlot (benchmark::State& state)
{
    const int n = (int) state.range (0);
    NullPlugin plugin (2, 2);
    talvor::InsertSlotProcessor slot (&plugin, 2, 2, 48000.0, "bench");
    // The two channels start at opposite values, so a swapped or merged channel would show in the
    // data.
    std::vector<double> left ((size_t) n, 0.1), right ((size_t) n, -0.1);

    allocations = 0;
    counting = true;
    for (auto _ : state)
    {
        slot.processStereo (left.data(), right.data(), n);
        benchmark::ClobberMemory();
    }
    counting = false;
    state.counters["allocations"] = (double) allocations.load();
}
} // namespace

// Every heap allocation goes through malloc (operator new included); count them while the
// slot processes.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);

// Replaces the C library's malloc for the whole program and forwards to glibc's internal entry
// point. free is not wrapped, because only allocations are counted.
extern "C" void* malloc (std::size_t size)
{
    if (counting.load (std::memory_order_relaxed))
        ++allocations;
    return __libc_malloc (size);
}

// Every call counts, including a shrink or one that returns the same block.
extern "C" void* realloc (void* p, std::size_t size)
{
    if (counting.load (std::memory_order_relaxed))
        ++allocations;
    return __libc_realloc (p, size);
}

BENCHMARK (BM_MonoSlot1In1Out)->Arg (32)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (BM_MonoSlot1In2Out)->Arg (64)->Arg (512);
BENCHMARK (BM_StereoSlot)->Arg (64)->Arg (512);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    // The counter must see an allocation, or its zeros mean nothing.
    allocations = 0;
    counting = true;
    // The unique_ptr and the vector's storage both come from operator new. If that path does not
    // reach the malloc above, the count stays 0 and the run stops with exit code 1.
    benchmark::DoNotOptimize (std::make_unique<std::vector<double>> (100).get());
    counting = false;
    if (allocations.load() == 0)
    {
        std::fprintf (stderr, "allocation counter does not work in this build\n");
        return 1;
    }

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
