// The mixer view's costs on the message thread with 48 channels. Needs a display (run under
// Xvfb: xvfb-run -a -s "-screen 0 1920x1080x24" bench/mixerview_bench).
//
// BM_BuildMixerView48: a 48-channel mixer view made and destroyed (with the device scan it
//   starts). Counter: ms per view.
// BM_RefreshAll48: one refresh of everything on an engine or control-centre message (toolbar,
//   banner, header with the status bar, strips, body) in "All 48".
// BM_MeterRefresh48: one meter message with every level moving, in "All 48" in a window on the
//   screen: the strips' meters, the master and reference meters and the load meter take new
//   values, and the window paints what changed at once. Counter: ms per refresh.
// BM_FullRepaint48: for scale, the whole window painted again. Counter: ms per repaint.
// BM_StatusBarUpdate: the status bar's refresh alone (it lists the system's MIDI inputs).
// BM_MessageThreadWhileRunning: a 48-channel engine running on a private JACK server (dummy
//   backend, 256 frames) behind the mixer view in a window, its meters moving at the meter
//   rate (15 messages a second) for 5 s. Counter: share of the message thread's processor
//   time in that wall time, in %.
// BM_StartToWindow48: the TALVOR program started with a 48-channel last session until its
//   main window is on the screen (xdotool waits for it). Counter: ms.
// Runs in a temporary HOME.

#include <benchmark/benchmark.h>

#include "WindowBench.h"
#include "control/ControlCenter.h"
#include "support/JackServer.h"
#include "engine/Engine.h"
#include "engine/MeterSnapshot.h"
#include "session/SessionFiles.h"
#include "ui/main/AppCommands.h"
#include "ui/main/MixerBody.h"
#include "ui/main/MixerHeader.h"
#include "ui/main/MixerView.h"
#include "ui/main/StatusBar.h"
#include "ui/windows/SharedWindows.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <csignal>
#include <ctime>
#include <memory>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace talvor;
using namespace talvor::bench;

struct NoApp : ui::AppCommands
{
    void newSession() override {}
    void changeChannelCount() override {}
};

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** A window on the screen holding the view, as the main window holds it. */
struct OnScreen
{
    explicit OnScreen (juce::Component& c) : content (c)
    {
        content.setBounds (0, 0, 1600, 926);
        content.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        content.setVisible (true);
        pump (200);
    }
    ~OnScreen() { content.removeFromDesktop(); }

    void paintNow()
    {
        if (auto* peer = content.getPeer())
            peer->performAnyPendingRepaintsNow();
    }

    juce::Component& content;
};

void BM_BuildMixerView48 (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    SharedUi shared;
    {
        Engine engine (48);
        ControlCenter control (engine);
        NoApp app;
        double total = 0.0;
        for (auto _ : state)
        {
            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            auto view = std::make_unique<ui::MixerView> (engine, control, app);
            view->setSize (1600, 926);
            total += juce::Time::getMillisecondCounterHiRes() - t0;
            view.reset();
        }
        state.counters["ms_per_view"] = total / (double) state.iterations();
    }
}
BENCHMARK (BM_BuildMixerView48)->Unit (benchmark::kMillisecond)->Iterations (5);

void BM_RefreshAll48 (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    SharedUi shared;
    {
        Engine engine (48);
        ControlCenter control (engine);
        NoApp app;
        ui::MixerView view (engine, control, app);
        view.setSize (1600, 926);
        view.setLayoutMode (0);
        for (auto _ : state)
            view.refreshAll();
    }
}
BENCHMARK (BM_RefreshAll48)->Unit (benchmark::kMillisecond);

void BM_MeterRefresh48 (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    SharedUi shared;
    {
        Engine engine (48);
        ControlCenter control (engine);
        NoApp app;
        ui::MixerView view (engine, control, app);
        view.setLayoutMode (0);
        OnScreen window (view);
        int frame = 0;
        double total = 0.0;
        for (auto _ : state)
        {
            const auto meters = movingMeters (++frame, 48);
            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            view.getBody().updateMeters (meters);
            view.getHeader().getStatusBar().updateLoadMeter (meters);
            window.paintNow();
            total += juce::Time::getMillisecondCounterHiRes() - t0;
            state.PauseTiming();
            pump (5); // the X server takes the painted image before the next paint
            state.ResumeTiming();
        }
        state.counters["ms_per_refresh"] = total / (double) state.iterations();
    }
}
BENCHMARK (BM_MeterRefresh48)->Unit (benchmark::kMillisecond)->Iterations (300);

// For scale: the whole window painted again (what a refresh would cost if it repainted
// everything).
void BM_FullRepaint48 (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    SharedUi shared;
    {
        Engine engine (48);
        ControlCenter control (engine);
        NoApp app;
        ui::MixerView view (engine, control, app);
        view.setLayoutMode (0);
        OnScreen window (view);
        double total = 0.0;
        for (auto _ : state)
        {
            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            view.repaint();
            window.paintNow();
            total += juce::Time::getMillisecondCounterHiRes() - t0;
            state.PauseTiming();
            pump (5);
            state.ResumeTiming();
        }
        state.counters["ms_per_repaint"] = total / (double) state.iterations();
    }
}
BENCHMARK (BM_FullRepaint48)->Unit (benchmark::kMillisecond)->Iterations (100);

void BM_StatusBarUpdate (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    SharedUi shared;
    {
        Engine engine (8);
        ControlCenter control (engine);
        ui::StatusBar bar (engine, control);
        for (auto _ : state)
            bar.update (false);
    }
}
BENCHMARK (BM_StatusBarUpdate)->Unit (benchmark::kMicrosecond);

//==============================================================================
/** Feeds moving levels to the view at the meter rate, as a live show would. */
struct MovingMeters : juce::Timer
{
    explicit MovingMeters (ui::MixerView& v) : view (v) { startTimerHz (15); }
    void timerCallback() override
    {
        const auto meters = movingMeters (++frame, 48);
        view.getBody().updateMeters (meters);
        view.getHeader().getStatusBar().updateLoadMeter (meters);
    }
    ui::MixerView& view;
    int frame = 0;
};

void BM_MessageThreadWhileRunning (benchmark::State& state)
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
        Engine engine (48);
        ControlCenter control (engine);
        NoApp app;
        ui::MixerView view (engine, control, app);
        view.setLayoutMode (0);
        OnScreen window (view);
        engine.setBufferSize (256);
        if (auto device = engine.probeDevice ("JACK", "system", "system"))
            engine.setMainDevice (*device);
        engine.start();
        if (! engine.isRunning())
        {
            state.SkipWithError ("the engine did not start");
            return;
        }
        pump (500);

        for (auto _ : state)
        {
            MovingMeters feed (view);
            const auto wall0 = juce::Time::getMillisecondCounterHiRes();
            const auto cpu0 = threadCpuMs();
            pump (5000);
            const auto cpu = threadCpuMs() - cpu0;
            const auto wall = juce::Time::getMillisecondCounterHiRes() - wall0;
            state.counters["busy_percent"] = 100.0 * cpu / wall;
        }
        engine.stop();
    }
}
BENCHMARK (BM_MessageThreadWhileRunning)->Unit (benchmark::kMillisecond)->Iterations (1);

//==============================================================================
juce::File talvorExecutable()
{
    // bench/mixerview_bench -> src/TALVOR_artefacts/<config>/TALVOR
    const auto build = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
    for (const auto& f : build.getChildFile ("src/TALVOR_artefacts").findChildFiles (juce::File::findFiles, true, "TALVOR"))
        return f;
    return {};
}

void BM_StartToWindow48 (benchmark::State& state)
{
    const auto app = talvorExecutable();
    if (! app.existsAsFile())
    {
        state.SkipWithError ("TALVOR is not built");
        return;
    }
    {
        juce::ScopedJuceInitialiser_GUI gui;
        Engine engine (48);
        for (int c = 0; c < 48; ++c)
            engine.setChannelName (c, "Vocal " + juce::String (c + 1));
        for (int i = 0; i < 20; ++i)
            engine.storeSnapshot();
        engine.saveSession (lastSessionFile());
    }
    auto settings = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config/TALVOR/TALVOR.settings");
    settings.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                              "  <VALUE name=\"talvorChannelCount\" val=\"48\"/>\n</PROPERTIES>\n");

    double total = 0.0;
    for (auto _ : state)
    {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        const pid_t pid = fork();
        if (pid == 0)
        {
            execl (app.getFullPathName().toRawUTF8(), "TALVOR", (char*) nullptr);
            _exit (127);
        }
        const int found = std::system ("xdotool search --sync --onlyvisible --name '^TALVOR$' >/dev/null 2>&1");
        total += juce::Time::getMillisecondCounterHiRes() - t0;
        kill (pid, SIGTERM);
        waitpid (pid, nullptr, 0);
        if (found != 0)
        {
            state.SkipWithError ("no window");
            return;
        }
    }
    state.counters["ms_to_window"] = total / (double) state.iterations();
}
BENCHMARK (BM_StartToWindow48)->Unit (benchmark::kMillisecond)->Iterations (3);
} // namespace

int main (int argc, char** argv)
{
    return talvor::bench::runWindowBenchmarks (argc, argv);
}
