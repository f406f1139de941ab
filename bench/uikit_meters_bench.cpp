// Cost of the mixer's meter refresh in the widget library: 48 channel meter columns (a
// full row of strips) take new levels and are painted again, as at every meter message
// (at most every 66.67 ms).
//
// BM_MeterColumns48/changing: every level moves, so every column repaints; the time
//   includes painting all 48 columns into an image with the software renderer (an upper
//   bound of what the screen repaint costs).
// BM_MeterColumns48/steady: the levels stay within their segments: only the setters run
//   and nothing needs painting.

#include <benchmark/benchmark.h>

#include "ui/kit/Meters.h"
#include "ui/kit/TalvorLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace
{
struct Row : juce::Component
{
    Row()
    {
        for (int i = 0; i < 48; ++i)
        {
            columns.push_back (std::make_unique<talvor::ui::ChannelMeterColumn>());
            addAndMakeVisible (*columns.back());
            columns.back()->setBounds (16 + 10 + 152 * i, 0, 120, 172);
            columns.back()->setStereo (i % 4 == 3);
        }
        setSize (16 + 152 * 48, 172);
    }
    void paint (juce::Graphics& g) override { g.fillAll (talvor::ui::colours::background); }

    std::vector<std::unique_ptr<talvor::ui::ChannelMeterColumn>> columns;
};

void BM_MeterColumns48 (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::LookAndFeel::setDefaultLookAndFeel (&talvor::ui::getLookAndFeel());
    const bool changing = state.range (0) != 0;
    {
        Row row;
        juce::Image image (juce::Image::ARGB, row.getWidth(), row.getHeight(), true);
        int frame = 0;
        for (auto _ : state)
        {
            ++frame;
            for (size_t i = 0; i < row.columns.size(); ++i)
            {
                // Changing: a level sweeping the scale; steady: the same segment every time.
                const float level = changing ? (float) ((frame * 7 + (int) i * 3) % 100) / 100.0f : 0.5f;
                row.columns[i]->setLevels (level, changing ? level * 20.0f : 3.0f, level, level * 0.5f);
            }
            if (changing)
            {
                juce::Graphics g (image);
                row.paintEntireComponent (g, false);
            }
            benchmark::ClobberMemory();
        }
        state.counters["columns"] = (double) row.columns.size();
    }
    talvor::ui::releaseLookAndFeel();
}
} // namespace

BENCHMARK (BM_MeterColumns48)->ArgName ("changing")->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
