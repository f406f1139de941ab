// Cost of the timecode decoder and of the song key analysis.

#include "timecode/LTCDecoder.h"
#include "timecode/SongKeyAnalyzer.h"
#include "../tests/timecode/KeyMaterial.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace talvor;

namespace
{
/** Ten seconds of 25 fps LTC at 48 kHz, biphase-mark coded as a clean square wave. */
std::vector<float> tenSecondsOfLtc()
{
    const double sr = 48000.0;
    const int cell = (int) (sr / (25.0 * 80.0));   // 24 samples a bit
    std::vector<float> out;
    float level = 0.5f;
    dsp::LTCTimecode t { 10, 0, 0, 0, dsp::FrameRate::fps25, false };
    for (int frame = 0; frame < 250; ++frame, t = t.advancedBy (1))
    {
        bool bits[80] = {};
        auto put = [&] (int first, int count, int value) { for (int i = 0; i < count; ++i) bits[first + i] = (value >> i) & 1; };
        put (0, 4, t.frames % 10);   put (8, 2, t.frames / 10);
        put (16, 4, t.seconds % 10); put (24, 3, t.seconds / 10);
        put (32, 4, t.minutes % 10); put (40, 3, t.minutes / 10);
        put (48, 4, t.hours % 10);   put (56, 2, t.hours / 10);
        const bool sync[16] = { 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1 };
        for (int i = 0; i < 16; ++i)
            bits[64 + i] = sync[i];
        for (bool bit : bits)
        {
            level = -level;   // every cell starts with an edge
            for (int i = 0; i < cell; ++i)
            {
                if (bit && i == cell / 2)
                    level = -level;
                out.push_back (level);
            }
        }
    }
    return out;
}
} // namespace

// One hour of 48 kHz LTC (172.8 M samples), fed in 20 ms blocks as the runtime does.
static void BM_LTCDecodeOneHour (benchmark::State& state)
{
    const auto chunk = tenSecondsOfLtc();
    const int block = 960;
    for (auto _ : state)
    {
        dsp::LTCDecoder decoder (dsp::FrameRate::fps25, 48000.0);
        long frames = 0;
        decoder.onFrame = [&] (const dsp::LTCTimecode&) { ++frames; };
        for (int rep = 0; rep < 360; ++rep)
            for (size_t start = 0; start < chunk.size(); start += block)
                decoder.process (chunk.data() + start, (int) std::min<size_t> (block, chunk.size() - start), 48000.0);
        benchmark::DoNotOptimize (frames);
        state.counters["frames"] = (double) frames;
    }
}
BENCHMARK (BM_LTCDecodeOneHour)->Unit (benchmark::kMillisecond)->Iterations (3);

// A four-minute song at 48 kHz, mono.
static void BM_SongKeyAnalysisFourMinutes (benchmark::State& state)
{
    std::vector<test::KeyPassage> passages;
    for (int i = 0; i < 6; ++i)
        passages.push_back ({ (i * 7) % 12, i % 2 == 0, 40.0 });
    const auto audio = test::renderKeys (passages, 48000.0);
    for (auto _ : state)
    {
        auto segments = SongKeyAnalyzer::analyze (audio, 48000.0);
        benchmark::DoNotOptimize (segments);
    }
}
BENCHMARK (BM_SongKeyAnalysisFourMinutes)->Unit (benchmark::kMillisecond)->Iterations (2);

BENCHMARK_MAIN();
