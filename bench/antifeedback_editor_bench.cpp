// Cost of the Anti-Feedback editor's repaint, painted into images with the software
// renderer (an upper bound of what the screen repaint costs).
//
// BM_EditorFrame/spectrum: one 50 ms tick of an open editor with twelve notches set while
//   its plugin processes programme material between frames (the spectrum moves and the
//   notches' depths are published): the spectrum view repainted at 752 x 280, and every
//   second tick the poll of the settings and filter records.
// BM_EditorFrame/whole: the whole editor painted at 780 x 520 (after a change of mode or
//   of the filter list, when every child repaints).
// BM_EditorsWith48Instances/editors:8: eight open editors ticking at 20 Hz (as their
//   timers do) while an audio thread runs 48 instances in real time in 64-sample blocks at
//   48 kHz; the time is the editors' work per tick. Counters: the audio thread's worst
//   block as a share of the 1.333 ms period, its mean block time, and how many block
//   publishes per second it skipped because an editor held the display lock (it never
//   waits for it). editors:0 is the same audio run with no editor open, for comparison.

#include <benchmark/benchmark.h>

#include "antifeedback/AntiFeedbackProcessor.h"
#include "ui/editors/AntiFeedbackEditor.h"
#include "ui/kit/TalvorLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using talvor::AntiFeedbackFilter;
using talvor::AntiFeedbackProcessor;
using talvor::FeedbackSuppressor;
using talvor::ui::AntiFeedbackEditor;

namespace
{
constexpr double rate = 48000.0;

/** Four seconds of noise with a few moving partials, like programme material. */
const std::vector<float>& programme()
{
    static const std::vector<float> signal = []
    {
        std::vector<float> s ((size_t) (4 * rate));
        std::mt19937 rng (5);
        std::normal_distribution<float> noise (0.0f, 0.03f);
        for (size_t n = 0; n < s.size(); ++n)
        {
            const double t = (double) n / rate;
            s[n] = noise (rng) + (float) (0.2 * std::sin (2 * M_PI * (220 + 30 * std::sin (2 * M_PI * 3 * t)) * t)
                                          + 0.1 * std::sin (2 * M_PI * (1320 + 200 * std::sin (2 * M_PI * 0.5 * t)) * t));
        }
        return s;
    }();
    return signal;
}

/** A prepared instance with twelve fixed notches set. */
std::unique_ptr<AntiFeedbackProcessor> makeInstance (int blockSize)
{
    auto p = std::make_unique<AntiFeedbackProcessor>();
    p->prepareToPlay (rate, blockSize);
    std::vector<AntiFeedbackFilter> notches;
    for (int i = 0; i < 12; ++i)
        notches.push_back ({ true, true, 150.0 * std::pow (1.4, i), 20.0, 0.0, 6.0 + 3.0 * (i % 4) });
    p->queueFilterRestore (notches);
    return p;
}

/** Feeds an instance the next block of the programme. */
struct Feeder
{
    explicit Feeder (int size, size_t start = 0) : buffer (1, size), position (start) {}

    void next (juce::AudioProcessor& p)
    {
        const auto& in = programme();
        const int n = buffer.getNumSamples();
        if (position + (size_t) n > in.size())
            position = 0;
        buffer.copyFrom (0, 0, in.data() + position, n);
        position += (size_t) n;
        p.processBlock (buffer, midi);
    }

    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    size_t position;
};

/** One open editor: made by the plugin's createEditor, as the host makes it. */
struct OpenEditor
{
    explicit OpenEditor (AntiFeedbackProcessor& p)
        : editor (dynamic_cast<AntiFeedbackEditor*> (p.createEditorIfNeeded())),
          spectrumImage (juce::Image::ARGB, 752, 280, true)
    {
    }

    /** What one 50 ms tick repaints: the spectrum view, and the poll every second tick. */
    void tick()
    {
        juce::Graphics g (spectrumImage);
        editor->getSpectrumView().paintEntireComponent (g, false);
        if (++ticks % 2 == 0)
            editor->refresh (false);
    }

    std::unique_ptr<AntiFeedbackEditor> editor;
    juce::Image spectrumImage;
    int ticks = 0;
};

struct Gui
{
    Gui()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&talvor::ui::getLookAndFeel());
        talvor::ui::installAntiFeedbackEditor();
    }
    ~Gui()
    {
        AntiFeedbackProcessor::setEditorFactory (nullptr);
        talvor::ui::releaseLookAndFeel();
    }
    juce::ScopedJuceInitialiser_GUI juce;
};

void BM_EditorFrame (benchmark::State& state)
{
    Gui gui;
    const bool whole = state.range (0) != 0;
    {
        auto p = makeInstance (512);
        Feeder feeder (512);
        for (int i = 0; i < 100; ++i)   // the notches fade in; the spectrum fills
            feeder.next (*p);
        OpenEditor open (*p);
        juce::Image editorImage (juce::Image::ARGB, 780, 520, true);
        for (auto _ : state)
        {
            state.PauseTiming();
            for (int i = 0; i < 5; ++i)   // about 50 ms of audio between ticks at 512 samples
                feeder.next (*p);
            state.ResumeTiming();
            if (whole)
            {
                juce::Graphics g (editorImage);
                open.editor->paintEntireComponent (g, false);
            }
            else
            {
                open.tick();
            }
            benchmark::ClobberMemory();
        }
        state.counters["notches"] = (double) AntiFeedbackEditor::activeFilters (p->getFilterSnapshot()).size();
    }
}

void BM_EditorsWith48Instances (benchmark::State& state)
{
    Gui gui;
    constexpr int blockSize = 64;
    constexpr int instances = 48;
    const auto period = std::chrono::duration<double> (blockSize / rate);
    {
        std::vector<std::unique_ptr<AntiFeedbackProcessor>> plugins;
        std::vector<Feeder> feeders;
        for (int i = 0; i < instances; ++i)
        {
            plugins.push_back (makeInstance (blockSize));
            feeders.emplace_back (blockSize, (size_t) i * 4801);
        }
        std::vector<std::unique_ptr<OpenEditor>> editors;
        for (int i = 0; i < (int) state.range (0); ++i)
            editors.push_back (std::make_unique<OpenEditor> (*plugins[(size_t) i * 6]));

        std::atomic<bool> stop { false };
        std::atomic<long> blocks { 0 };
        std::atomic<double> worstSeconds { 0.0 }, totalSeconds { 0.0 };
        std::thread audio ([&]
        {
            juce::ScopedNoDenormals noDenormals;
            using clock = std::chrono::steady_clock;
            auto deadline = clock::now();
            double worst = 0.0, total = 0.0;
            long count = 0;
            while (! stop)
            {
                const auto start = clock::now();
                for (int i = 0; i < instances; ++i)
                    feeders[(size_t) i].next (*plugins[(size_t) i]);
                const double took = std::chrono::duration<double> (clock::now() - start).count();
                worst = std::max (worst, took);
                total += took;
                ++count;
                deadline += std::chrono::duration_cast<clock::duration> (period);
                std::this_thread::sleep_until (deadline);
            }
            blocks = count;
            worstSeconds = worst;
            totalSeconds = total;
        });

        juce::uint32 skippedBefore = 0;
        for (auto& p : plugins)
            skippedBefore += p->getSkippedPublishCount();
        const auto started = std::chrono::steady_clock::now();

        for (auto _ : state)
        {
            const auto tickStart = std::chrono::steady_clock::now();
            for (auto& e : editors)
                e->tick();
            benchmark::ClobberMemory();
            const auto work = std::chrono::steady_clock::now() - tickStart;
            state.SetIterationTime (std::chrono::duration<double> (work).count());
            std::this_thread::sleep_until (tickStart + std::chrono::milliseconds (50));
        }

        stop = true;
        audio.join();
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        juce::uint32 skipped = 0;
        for (auto& p : plugins)
            skipped += p->getSkippedPublishCount();
        state.counters["worstBlockShare"] = worstSeconds.load() / period.count();
        state.counters["meanBlockUs"] = blocks > 0 ? 1e6 * totalSeconds.load() / (double) blocks.load() : 0.0;
        state.counters["skippedPerSecond"] = (double) (skipped - skippedBefore) / seconds;
        state.counters["audioBlocks"] = (double) blocks.load();
        editors.clear();
    }
}
} // namespace

BENCHMARK (BM_EditorFrame)->ArgName ("whole")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorsWith48Instances)->ArgName ("editors")->Arg (8)->Arg (0)->Iterations (60)->UseManualTime()->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
