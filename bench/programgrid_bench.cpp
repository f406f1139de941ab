// The program grid's costs on the message thread with 48 channels. Needs a display for the
// fonts (run under Xvfb: xvfb-run -a -s "-screen 0 1920x1080x24" bench/programgrid_bench).
// The painting is done as a window does it, with the framework's software renderer, into an
// image clipped to what changed: the areas the grid and its children asked to repaint (a
// window on Xvfb skips paints while the server has not taken the previous one, which would
// leave most paints out of the figures).
//
// BM_GridRefresh48: one refresh of every cell, as on each engine or control-centre message
//   (re-read, lay out, repaint requested), without painting.
// BM_GridRefreshAndPaint48: the same, then the repaint it asked for painted (nothing has
//   changed in the engine). Counter: ms per refresh.
// BM_GridTypicalChange48: one channel's mute, role or trim changed through the engine (a
//   different channel each time, mono and stereo ones), the grid refreshed as on the
//   engine's change message, and the repaint that asked for painted. Counter: ms per change.
// BM_GridMeterUpdate48: one meter message with every level moving (mono and stereo cells),
//   then the repaint the meters asked for painted. Counter: ms per update.
// BM_GridResizeRebuild48: the grid resized between 1600 x 692 and 1920 x 1400, where every
//   cell's fader scale moves by more than 0.2 and its fader is rebuilt, and painted.
//   Counters: ms per resize, faders rebuilt per resize.
// BM_GridResizeKeep48: a resize by a few pixels that keeps every fader, for comparison.
// Runs in a temporary HOME.

#include <benchmark/benchmark.h>

#include "WindowBench.h"
#include "support/RepaintRecorder.h"
#include "control/ControlCenter.h"
#include "engine/Engine.h"
#include "engine/MeterSnapshot.h"
#include "ui/main/ProgramGrid.h"
#include "ui/windows/SharedWindows.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <stdlib.h>

namespace
{
using namespace talvor;
using namespace talvor::bench;

/** A 48-channel engine (every fourth channel stereo, some switches on) with its control
    centre and the grid, painted as a window paints it. */
struct Grid48
{
    Grid48() : engine (48), control (engine)
    {
        ui::ensureSharedWindows();
        for (int c = 0; c < 48; c += 4)
            engine.setChannelMode (c, ChannelMode::stereo);
        for (int c = 1; c < 48; c += 3)
        {
            engine.setChannelMuted (c, true);
            engine.setChannelVocalRole (c, VocalRole::lead);
        }
        grid = std::make_unique<ui::ProgramGridView> (engine, control);
        grid->setBounds (0, 0, 1600, 692);
        grid->setVisible (true); // as in a window: repaints reach the recorder
        repaints = &test::RepaintRecorder::attachTo (*grid);
        grid->refresh();
        paint (grid->getLocalBounds());
        repaints->take();
    }

    ~Grid48()
    {
        grid.reset();
        ui::destroySharedWindows();
    }

    /** Paints the grid clipped to a region, as a window's repaint of that region does. */
    void paint (const juce::RectangleList<int>& region)
    {
        if (canvas.getWidth() < grid->getWidth() || canvas.getHeight() < grid->getHeight())
            canvas = juce::Image (juce::Image::RGB, grid->getWidth(), grid->getHeight(), true);
        juce::Graphics g (canvas);
        g.reduceClipRegion (region);
        grid->paintEntireComponent (g, true);
    }

    /** Paints what the grid asked to repaint since the last paint. */
    void paintRepaints()
    {
        const auto region = repaints->take();
        if (! region.isEmpty())
            paint (region);
    }

    Engine engine;
    ControlCenter control;
    std::unique_ptr<ui::ProgramGridView> grid;
    test::RepaintRecorder* repaints = nullptr; // owned by the grid
    juce::Image canvas;
};

void BM_GridRefresh48 (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    {
        Grid48 s;
        for (auto _ : state)
            s.grid->refresh();
    }
}
BENCHMARK (BM_GridRefresh48)->Unit (benchmark::kMicrosecond);

void BM_GridRefreshAndPaint48 (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    {
        Grid48 s;
        for (auto _ : state)
        {
            s.grid->refresh();
            s.paintRepaints();
        }
        state.counters["ms_per_refresh"] = benchmark::Counter ((double) state.iterations() / 1000.0,
                                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
}
BENCHMARK (BM_GridRefreshAndPaint48)->Unit (benchmark::kMillisecond);

void BM_GridTypicalChange48 (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    {
        Grid48 s;
        int n = 0;
        for (auto _ : state)
        {
            // Channels 0, 7, 14, ... (every fourth one stereo), one kind of change after
            // the other, each undone when the channel comes round again.
            const int c = (n * 7) % 48;
            const auto* channel = s.engine.getChannel (c);
            switch (n % 3)
            {
                case 0: s.engine.setChannelMuted (c, ! channel->muted); break;
                case 1: s.engine.setChannelVocalRole (c, channel->vocalRole == VocalRole::lead ? VocalRole::backing : VocalRole::lead); break;
                default: s.engine.setChannelTrim (c, channel->trim > 1.0 ? 0.5 : 1.5); break;
            }
            ++n;
            s.grid->refresh();
            s.paintRepaints();
        }
        state.counters["ms_per_change"] = benchmark::Counter ((double) state.iterations() / 1000.0,
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
}
BENCHMARK (BM_GridTypicalChange48)->Unit (benchmark::kMillisecond);

void BM_GridMeterUpdate48 (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    {
        Grid48 s;
        std::vector<MeterSnapshot> frames;
        for (int f = 0; f < 16; ++f)
            frames.push_back (movingMeters (f, 48));
        size_t f = 0;
        for (auto _ : state)
        {
            s.grid->updateMeters (frames[f++ % frames.size()]);
            s.paintRepaints();
        }
        state.counters["ms_per_update"] = benchmark::Counter ((double) state.iterations() / 1000.0,
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
}
BENCHMARK (BM_GridMeterUpdate48)->Unit (benchmark::kMillisecond);

void resizeBetween (benchmark::State& state, juce::Rectangle<int> a, juce::Rectangle<int> b)
{
    juce::ScopedJuceInitialiser_GUI gui;
    {
        Grid48 s;
        bool toB = true;
        long long rebuilt = 0;
        for (auto _ : state)
        {
            std::vector<ui::VerticalFader*> before;
            for (int i = 0; i < s.grid->getNumCells(); ++i)
                before.push_back (s.grid->getCell (i).getTrimFader());
            s.grid->setBounds (toB ? b : a);
            toB = ! toB;
            s.paint (s.grid->getLocalBounds());
            s.repaints->take();
            state.PauseTiming();
            for (int i = 0; i < s.grid->getNumCells(); ++i)
                rebuilt += s.grid->getCell (i).getTrimFader() != before[(size_t) i] ? 1 : 0;
            state.ResumeTiming();
        }
        state.counters["ms_per_resize"] = benchmark::Counter ((double) state.iterations() / 1000.0,
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["faders_rebuilt_per_resize"] = (double) rebuilt / (double) state.iterations();
    }
}

void BM_GridResizeRebuild48 (benchmark::State& state)
{
    // 1600 x 692: cells about 95 px wide (fader scale 1); 1920 x 1400: cells wide enough
    // for a scale above 1.2 (the counter shows how many faders each resize rebuilt).
    resizeBetween (state, { 0, 0, 1600, 692 }, { 0, 0, 1920, 1400 });
}
BENCHMARK (BM_GridResizeRebuild48)->Unit (benchmark::kMillisecond);

void BM_GridResizeKeep48 (benchmark::State& state)
{
    resizeBetween (state, { 0, 0, 1600, 692 }, { 0, 0, 1596, 690 });
}
BENCHMARK (BM_GridResizeKeep48)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    return talvor::bench::runWindowBenchmarks (argc, argv);
}
