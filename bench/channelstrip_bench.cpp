// The channel strips' costs on the message thread with 48 channels, every strip on the
// screen at once ("All 48" in a window as wide as the strip area). Needs a display (run
// under Xvfb: xvfb-run -a -s "-screen 0 1920x1080x24" bench/channelstrip_bench).
//
// BM_StripMeters48: one meter message with every strip's level and gain-reduction meters
//   moving: the 48 meter columns take new values and the window paints what changed at
//   once. Counter: ms per refresh (target below 5).
// BM_StripRefresh48: the 48 strips' refresh on an engine change message (every control
//   and the five slot views of each strip compared with the engine). Counter: ms.
// BM_StripsWhileRunning48: a 48-channel engine running on a private JACK server (dummy
//   backend, 256 frames) with the 48 strips on the screen and every meter moving at the
//   meter rate (15 messages a second) for 5 s. Counter: share of the message thread's
//   processor time in that wall time, in %.
// Runs in a temporary HOME.

#include <benchmark/benchmark.h>

#include "WindowBench.h"
#include "control/ControlCenter.h"
#include "engine/Engine.h"
#include "engine/MeterSnapshot.h"
#include "support/JackServer.h"
#include "ui/main/AppCommands.h"
#include "ui/main/ChannelStrip.h"
#include "ui/main/MixerBody.h"
#include "ui/main/MixerView.h"
#include "ui/windows/SharedWindows.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <ctime>
#include <memory>
#include <stdlib.h>
#include <unistd.h>

namespace
{
using namespace talvor;
using namespace talvor::bench;

constexpr int numChannels = 48;

struct NoApp : ui::AppCommands
{
    void newSession() override {}
    void changeChannelCount() override {}
};

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Levels that move every frame on every channel, and gain reductions that move with them. */
MeterSnapshot alternatingMeters (int frame)
{
    MeterSnapshot m;
    m.inputLevels.resize ((size_t) numChannels + 1);
    m.outputLeft.resize ((size_t) numChannels);
    m.outputRight.resize ((size_t) numChannels);
    m.gainReductionDB.resize ((size_t) numChannels);
    for (int c = 0; c < numChannels; ++c)
    {
        // Alternating between two levels 9 dB apart and reductions 6 dB apart: every meter
        // changes its lit count on every frame.
        const bool up = ((frame + c) % 2) == 0;
        m.inputLevels[(size_t) c] = up ? 0.5f : 0.18f;
        m.outputLeft[(size_t) c] = m.inputLevels[(size_t) c];
        m.outputRight[(size_t) c] = m.inputLevels[(size_t) c];
        m.gainReductionDB[(size_t) c] = up ? 3.0f : 9.0f;
    }
    m.masterLevel = 0.5f;
    m.load = 0.2f;
    return m;
}

/** The mixer view in a window wide enough to show all 48 strips. */
struct WideWindow
{
    explicit WideWindow (ui::MixerView& v) : view (v)
    {
        view.setLayoutMode (0);
        view.setBounds (0, 0, 16 + 152 * numChannels + 4, 926);
        view.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        view.setVisible (true);
        pump (300);
    }
    ~WideWindow() { view.removeFromDesktop(); }

    void paintNow()
    {
        if (auto* peer = view.getPeer())
            peer->performAnyPendingRepaintsNow();
    }

    ui::MixerView& view;
};

struct Rig
{
    Rig() : engine (numChannels), control (engine), view (engine, control, app) {}

    Engine engine;
    ControlCenter control;
    NoApp app;
    ui::MixerView view;
};

void BM_StripMeters48 (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    SharedUi shared;
    {
        Rig rig;
        WideWindow window (rig.view);
        int frame = 0;
        double total = 0.0;
        for (auto _ : state)
        {
            const auto meters = alternatingMeters (++frame);
            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            rig.view.getBody().updateMeters (meters);
            window.paintNow();
            total += juce::Time::getMillisecondCounterHiRes() - t0;
            state.PauseTiming();
            pump (5); // the X server takes the painted image before the next paint
            state.ResumeTiming();
        }
        state.counters["ms_per_refresh"] = total / (double) state.iterations();
    }
}
BENCHMARK (BM_StripMeters48)->Unit (benchmark::kMillisecond)->Iterations (300);

void BM_StripRefresh48 (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    SharedUi shared;
    {
        Rig rig;
        rig.view.setSize (1600, 926);
        rig.view.setLayoutMode (0);
        double total = 0.0;
        for (auto _ : state)
        {
            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            rig.view.getBody().refreshStrips();
            total += juce::Time::getMillisecondCounterHiRes() - t0;
        }
        state.counters["ms_per_refresh"] = total / (double) state.iterations();
    }
}
BENCHMARK (BM_StripRefresh48)->Unit (benchmark::kMillisecond)->Iterations (200);

//==============================================================================
struct MovingMeters : juce::Timer
{
    explicit MovingMeters (ui::MixerView& v) : view (v) { startTimerHz (15); }
    void timerCallback() override { view.getBody().updateMeters (alternatingMeters (++frame)); }
    ui::MixerView& view;
    int frame = 0;
};

void BM_StripsWhileRunning48 (benchmark::State& state)
{
    test::JackServer::Options options;
    options.periodFrames = 256;
    test::JackServer jack (options);
    if (! jack.start())
    {
        state.SkipWithError ("no JACK server");
        return;
    }
    juce::ScopedJuceInitialiser_GUI gui;
    SharedUi shared;
    {
        Rig rig;
        WideWindow window (rig.view);
        rig.engine.setBufferSize (256);
        if (auto device = rig.engine.probeDevice ("JACK", "system", "system"))
            rig.engine.setMainDevice (*device);
        rig.engine.start();
        if (! rig.engine.isRunning())
        {
            state.SkipWithError ("the engine did not start");
            return;
        }
        pump (500);

        for (auto _ : state)
        {
            MovingMeters feed (rig.view);
            const auto wall0 = juce::Time::getMillisecondCounterHiRes();
            const auto cpu0 = threadCpuMs();
            pump (5000);
            const auto cpu = threadCpuMs() - cpu0;
            const auto wall = juce::Time::getMillisecondCounterHiRes() - wall0;
            state.counters["busy_percent"] = 100.0 * cpu / wall;
        }
        rig.engine.stop();
    }
}
BENCHMARK (BM_StripsWhileRunning48)->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace

int main (int argc, char** argv)
{
    return talvor::bench::runWindowBenchmarks (argc, argv);
}
