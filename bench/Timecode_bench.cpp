// Costs of following timecode.
//
// BM_LtcTapBlock/64: the audio thread's share: one 64-frame block of eight inputs through
//   the LTC tap into its ring (ns per block; allocations must stay 0).
// BM_TimecodeTick: the message thread's 20 ms tick while a cue stays current: 960 samples of
//   25 fps LTC out of the ring and through the decoder (a frame every second tick), and cue
//   selection over 50 songs of 20 cues for every decoded frame.
// BM_CuePush: what a tick adds when a cue becomes due: selection finds it and its values are
//   pushed into 48 hosted instances of the tuning fixture plugin (built with the tests).
// A tick in which a cue becomes due costs the sum of the two.

#include <benchmark/benchmark.h>

#include "../tests/timecode/LtcSignal.h"

#include "control/LTCTap.h"
#include "timecode/CuePush.h"
#include "timecode/LTCDecoder.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <vector>

namespace
{
std::atomic<bool> counting { false };
std::atomic<int64_t> allocations { 0 };

using namespace talvor;

void BM_LtcTapBlock (benchmark::State& state)
{
    const int n = (int) state.range (0);
    LTCTap tap;
    tap.setChannel (3);
    tap.enable (48000.0);

    std::vector<std::vector<float>> channels (8, std::vector<float> ((size_t) n, 0.25f));
    std::vector<const float*> inputs;
    for (auto& c : channels)
        inputs.push_back (c.data());
    std::vector<float> pulled (96000);

    allocations = 0;
    int64_t blocks = 0;
    for (auto _ : state)
    {
        counting = true;
        tap.processInput (inputs.data(), 8, n, 48000.0);
        counting = false;
        if (++blocks % 1000 == 0)
        {
            state.PauseTiming();
            tap.pull (pulled); // the message thread's share, outside the figure
            state.ResumeTiming();
        }
    }
    state.counters["allocations"] = (double) allocations.load();
}

/** The bundle of a fixture plugin built with the tests, from the build's fixture list. */
juce::File fixtureBundle (const juce::String& name)
{
    const auto list = juce::File (TALVOR_BINARY_DIR "/tests/plugins/fixtures.txt");
    for (const auto& line : juce::StringArray::fromLines (list.loadFileAsString()))
        if (line.startsWith (name + "="))
            return juce::File (line.fromFirstOccurrenceOf ("=", false, false)).getParentDirectory().getParentDirectory().getParentDirectory();
    return {};
}

/** 50 songs of 20 cues, anchored one after another from 01:00:00, 4 minutes each, and 48
    hosted tuning plugins with their five parameters bound. */
struct Show
{
    Show()
    {
        songs.resize (50);
        for (size_t i = 0; i < songs.size(); ++i)
        {
            songs[i].anchorSeconds = 3600.0 + 240.0 * (double) i;
            songs[i].durationSeconds = 240.0;
            for (int c = 0; c < 20; ++c)
            {
                SongCue cue;
                cue.relativeTimeSeconds = 12.0 * c;
                cue.root = c % 12;
                cue.scale = c % 2 == 0 ? ScaleType::major : ScaleType::minor;
                songs[i].cues.push_back (cue);
            }
        }

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, fixtureBundle ("tuning").getFullPathName());
        if (types.isEmpty())
            return;
        for (int i = 0; i < 48; ++i)
        {
            juce::String error;
            plugins.push_back (format.createInstanceFromDescription (*types[0], 48000.0, 64, error));
            if (plugins.back() == nullptr)
                return;
            AutotuneTarget target;
            detectTargetParameters (target, listTargetParameters (*plugins.back()), "Ch -- Waves Tune Fixture");
            targets.push_back (target);
        }
    }

    bool ok() const { return targets.size() == 48; }

    /** What the follower does for each decoded frame. */
    int64_t frame (double seconds)
    {
        int64_t pushes = 0;
        for (const auto& cue : selectDueCues (songs, seconds, lastPushedCue))
            for (size_t t = 0; t < targets.size(); ++t, ++pushes)
                pushCueToPlugin (*plugins[t], targets[t], cue);
        return pushes;
    }

    std::vector<SongSlot> songs;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    std::vector<AutotuneTarget> targets;
    std::map<juce::Uuid, juce::Uuid> lastPushedCue;
};

void BM_TimecodeTick (benchmark::State& state)
{
    Show show;
    if (! show.ok())
    {
        state.SkipWithError ("the tuning fixture plugin is not built (build talvor_fixture_plugins)");
        return;
    }

    // 25 s of LTC inside song 30, played over and over.
    test::LtcSignalOptions options;
    options.startHours = 2;
    options.startMinutes = 0;
    options.startSeconds = 30;
    options.numFrames = 25 * 25;
    const auto ltc = test::renderLtc (options).audio;

    LTCTap tap;
    tap.setChannel (0);
    tap.enable (48000.0);
    dsp::LTCDecoder decoder (dsp::FrameRate::fps25, 48000.0);
    std::vector<float> pullBuffer;
    int64_t frames = 0, pushes = 0;
    decoder.onFrame = [&] (const dsp::LTCTimecode& tc)
    {
        ++frames;
        pushes += show.frame (tc.toSeconds());
    };

    size_t position = 0;
    const float* input[1] {};
    for (auto _ : state)
    {
        state.PauseTiming();
        // What the audio thread put into the ring during the last 20 ms.
        for (int done = 0; done < 960; done += 64)
        {
            if (position + 64 > ltc.size())
                position = 0;
            input[0] = ltc.data() + position;
            tap.processInput (input, 1, 64, 48000.0);
            position += 64;
        }
        state.ResumeTiming();

        const int n = tap.pull (pullBuffer);
        decoder.process (pullBuffer.data(), n, 48000.0);
    }
    state.counters["frames_per_tick"] = (double) frames / (double) state.iterations();
    state.counters["pushes_per_tick"] = (double) pushes / (double) state.iterations();
}

void BM_CuePush (benchmark::State& state)
{
    Show show;
    if (! show.ok())
    {
        state.SkipWithError ("the tuning fixture plugin is not built (build talvor_fixture_plugins)");
        return;
    }

    int64_t pushes = 0, i = 0;
    for (auto _ : state)
    {
        show.lastPushedCue.clear();
        pushes += show.frame (3600.0 + 240.0 * 30 + 12.0 * (double) (i++ % 20) + 1.0);
    }
    state.counters["targets_per_push"] = (double) pushes / (double) state.iterations();
}
} // namespace

BENCHMARK (BM_LtcTapBlock)->Arg (64);
BENCHMARK (BM_TimecodeTick)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_CuePush)->Unit (benchmark::kMicrosecond);

#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

__attribute__ ((noinline)) void* operator new (std::size_t size)
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

__attribute__ ((noinline)) void operator delete (void* p) noexcept { std::free (p); }
__attribute__ ((noinline)) void operator delete (void* p, std::size_t) noexcept { std::free (p); }

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
