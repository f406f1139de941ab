// What the device supervision costs the message thread while audio runs, on a real JACK
// server (dummy backend, 8 in / 8 out, 64 frames) started by the benchmark itself.
// BM_PresenceCheck: one Engine::checkDevicePresence() while running (what a device-list
//   change notification runs). Counter: ms on the message thread per check.
// BM_MessageThreadWhileRunning: 12 s of a running engine with its supervision timers, the
//   message loop serving a 5 ms timer meanwhile. Counters: the longest time the loop did not
//   answer (worstGapMs; 5 ms is perfect, a loaded machine adds its own delays), how many gaps
//   exceeded 50 ms, and the message thread's CPU time per second of running.
// Runs in a temporary HOME.

#include <benchmark/benchmark.h>

#include "TemporaryHome.h"
#include "engine/Engine.h"
#include "support/JackServer.h"

#include <juce_events/juce_events.h>

#include <stdlib.h>
#include <time.h>

namespace
{
using talvor::test::JackServer;

struct Juce
{
    juce::ScopedJuceInitialiser_GUI init;
};

talvor::DeviceSelection jackSystem()
{
    talvor::DeviceSelection s;
    s.typeName = "JACK";
    s.inputDeviceName = "system";
    s.outputDeviceName = "system";
    return s;
}

void pump (double ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

/** A running engine on its own server. */
struct RunningEngine
{
    RunningEngine()
    {
        if (! server.start())
            return;
        engine = std::make_unique<talvor::Engine> (8);
        engine->setBufferSize (64);
        engine->setMainDevice (jackSystem());
        engine->start();
        pump (500);
    }

    ~RunningEngine()
    {
        engine.reset();
        server.stop();
    }

    bool isRunning() const { return engine != nullptr && engine->isRunning(); }

    JackServer server;
    std::unique_ptr<talvor::Engine> engine;
};

void BM_PresenceCheck (benchmark::State& state)
{
    Juce juce;
    RunningEngine running;
    if (! running.isRunning())
    {
        state.SkipWithError ("the engine did not start on the JACK server");
        return;
    }

    double totalMs = 0.0;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        running.engine->checkDevicePresence();
        totalMs += juce::Time::getMillisecondCounterHiRes() - start;

        state.PauseTiming();
        pump (200); // lets a result that comes back later arrive
        state.ResumeTiming();
    }

    state.counters["ms"] = totalMs / (double) state.iterations();
    if (! running.engine->isRunning())
        state.SkipWithError ("the engine stopped during the checks");
}
BENCHMARK (BM_PresenceCheck)->Unit (benchmark::kMillisecond)->Iterations (10);

void BM_MessageThreadWhileRunning (benchmark::State& state)
{
    Juce juce;
    RunningEngine running;
    if (! running.isRunning())
    {
        state.SkipWithError ("the engine did not start on the JACK server");
        return;
    }

    struct Probe : juce::Timer
    {
        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (last > 0.0)
            {
                worst = std::max (worst, now - last);
                if (now - last > 50.0)
                    ++longGaps;
            }
            last = now;
        }
        double last = 0.0, worst = 0.0;
        int longGaps = 0;
    };

    const auto threadCpuMs = []
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
    };

    for (auto _ : state)
    {
        Probe probe;
        probe.startTimer (5);
        const auto cpu0 = threadCpuMs();
        pump (12000.0);
        const auto cpu = threadCpuMs() - cpu0;
        probe.stopTimer();
        state.counters["worstGapMs"] = probe.worst;
        state.counters["gapsOver50ms"] = probe.longGaps;
        state.counters["messageThreadCpuMsPerS"] = cpu / 12.0;
    }

    if (! running.engine->isRunning())
        state.SkipWithError ("the engine stopped while it was watched");
}
BENCHMARK (BM_MessageThreadWhileRunning)->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace

int main (int argc, char** argv)
{
    return talvor::bench::runBenchmarksInTemporaryHome (argc, argv);
}
