// Cost of one parameter change on the message thread: rebuilding the whole parameter set
// for the largest engine (48 channels, 240 slots) and publishing it.

#include <benchmark/benchmark.h>

#include "engine/Engine.h"

namespace
{
void BM_BuildParams (benchmark::State& state)
{
    talvor::Engine engine ((int) state.range (0));
    for (int c = 0; c < engine.getNumChannels(); ++c)
        engine.setChannelOutputMono (c, c);

    for (auto _ : state)
        benchmark::DoNotOptimize (engine.buildRealtimeParams());
}

void BM_SetterWithPublish (benchmark::State& state)
{
    talvor::Engine engine ((int) state.range (0));
    int i = 0;
    for (auto _ : state)
    {
        engine.setChannelTrimImmediate (0, (i++ % 100) / 50.0);
        if (i % 64 == 0)
        {
            state.PauseTiming();
            engine.getRetirer().timerCallback(); // audio stopped: frees the replaced sets
            state.ResumeTiming();
        }
    }
}
} // namespace

BENCHMARK (BM_BuildParams)->Arg (8)->Arg (48);
BENCHMARK (BM_SetterWithPublish)->Arg (48);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
