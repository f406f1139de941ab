// The engine's session costs on the message thread, for a large show: 48 channels with the
// built-in Anti-Feedback plugin's state in each of 5 insert slots and 100 snapshots that
// each hold the same plugin states (as stored snapshots do).
// BM_Autosave: Engine::autosave of a changed session. Counters: messageThreadMs (the capture
//   and hand-over; mean and worst), untilWrittenMs (until the writer thread has the text on
//   disk: JSON text, write, fsync, replace), MB of the file.
// BM_UndoPushes: 25 snapshot edits (each pushes the list onto the undo stack) on that list.
//   Counters: growth of the process's resident memory in MB, and of the live heap.
// BM_CaptureSession, BM_SessionText: the two halves of the autosave's work before the write.
// BM_ApplySession: Engine::applySession of that session (replaces the snapshot list).
// BM_OpenShow/slots, BM_RecallShow/slots: with 2000 plugin bundles installed and listed by a
//   finished scan, a 48-channel show with 20 snapshots whose 240 insert slots are empty
//   (slots 0) or name plugins that are not installed (slots 1: found neither by identifier
//   nor by name, as when a show comes from another machine). Engine::openSession of the
//   show's file, and Engine::recallSnapshot of its first two snapshots in turn; each
//   repetition times one, min/median/max of 3.
// Runs in a temporary HOME.

#include <benchmark/benchmark.h>

#include "InstalledBundles.h"
#include "TemporaryHome.h"
#include "antifeedback/AntiFeedbackProcessor.h"
#include "engine/Engine.h"
#include "plugins/PluginCatalog.h"
#include "session/SessionFiles.h"
#include "session/SessionFormat.h"
#include "session/SessionWriter.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <fstream>
#include <vector>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>

namespace
{
constexpr int numChannels = 48;
constexpr int numSlots = 5;
constexpr int numSnapshots = 100;

juce::MemoryBlock antiFeedbackState()
{
    talvor::AntiFeedbackProcessor processor;
    processor.prepareToPlay (48000.0, 128);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

talvor::SessionState makeSession()
{
    const auto preset = antiFeedbackState();
    talvor::SessionState s;

    for (int i = 0; i < numChannels; ++i)
    {
        talvor::SessionChannel c;
        c.name = "Vocal " + juce::String (i + 1);
        c.inputChannelIndex = i;
        c.outputRouting = { talvor::RoutingKind::mono, i, {}, {}, 0.0 };
        c.trim = 0.8;

        for (int j = 0; j < numSlots; ++j)
        {
            talvor::PluginSlotState slot;
            talvor::PluginReference ref;
            ref.name = "Anti-Feedback";
            ref.vst3Identifier = "Anti-Feedback-" + juce::String (j);
            ref.pluginManufacturer = "TALVOR";
            slot.pluginName = ref.name;
            slot.reference = ref;
            // Every slot its own bytes, as separate plugin instances give.
            slot.presetData = juce::MemoryBlock (preset.getData(), preset.getSize());
            slot.presetFormat = "vst3";
            c.pluginSlots.push_back (std::move (slot));
        }
        s.channels.push_back (std::move (c));
    }

    for (int k = 0; k < numSnapshots; ++k)
    {
        talvor::Snapshot snap;
        snap.name = "Song " + juce::String (k + 1);
        snap.channels = s.channels;
        snap.masterTargetDB = -20.0 + 0.1 * k;
        s.snapshots.push_back (std::move (snap));
    }
    return s;
}

const talvor::SessionState& session()
{
    static const auto s = makeSession();
    return s;
}

double residentMB()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / 1.0e6;
}

double heapMB()
{
    const auto info = mallinfo2();
    return (double) (info.uordblks + info.hblkhd) / 1.0e6;
}

struct Juce
{
    juce::ScopedJuceInitialiser_GUI init;
};

void BM_Autosave (benchmark::State& state)
{
    Juce juce;
    talvor::Engine engine (numChannels);
    engine.applySession (session());
    engine.autosave(); // the first one may keep a backup; measure the steady state
    engine.finishSessionWrites();

    double messageThreadMs = 0.0, worstMessageThreadMs = 0.0, writtenMs = 0.0;
    int n = 0;
    for (auto _ : state)
    {
        engine.setChannelName (0, "Vocal " + juce::String (++n)); // a change, so it is written

        const auto start = juce::Time::getMillisecondCounterHiRes();
        engine.autosave();
        const auto handedOver = juce::Time::getMillisecondCounterHiRes();
        engine.finishSessionWrites();
        const auto written = juce::Time::getMillisecondCounterHiRes();

        messageThreadMs += handedOver - start;
        worstMessageThreadMs = std::max (worstMessageThreadMs, handedOver - start);
        writtenMs += written - start;
    }

    state.counters["messageThreadMs"] = messageThreadMs / (double) state.iterations();
    state.counters["worstMessageThreadMs"] = worstMessageThreadMs;
    state.counters["untilWrittenMs"] = writtenMs / (double) state.iterations();
    state.counters["MB"] = (double) talvor::lastSessionFile().getSize() / 1.0e6;
}
BENCHMARK (BM_Autosave)->Unit (benchmark::kMillisecond)->Iterations (10);

void BM_UndoPushes (benchmark::State& state)
{
    Juce juce;
    double residentGrowth = 0.0, heapGrowth = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto engine = std::make_unique<talvor::Engine> (numChannels);
        engine->applySession (session());
        engine->setCurrentSnapshotIndex (0);
        malloc_trim (0);
        const auto resident0 = residentMB();
        const auto heap0 = heapMB();
        state.ResumeTiming();

        // 25 undoable edits, each on a different snapshot, as a user would make them.
        for (int i = 0; i < talvor::Engine::maxSnapshotUndoSteps; ++i)
        {
            engine->setCurrentSnapshotIndex (i * 3);
            engine->updateCurrentSnapshot();
        }

        state.PauseTiming();
        residentGrowth = residentMB() - resident0;
        heapGrowth = heapMB() - heap0;
        engine.reset();
        state.ResumeTiming();
    }

    state.counters["residentGrowthMB"] = residentGrowth;
    state.counters["heapGrowthMB"] = heapGrowth;
}
BENCHMARK (BM_UndoPushes)->Unit (benchmark::kMillisecond)->Iterations (3);

void BM_CaptureSession (benchmark::State& state)
{
    Juce juce;
    talvor::Engine engine (numChannels);
    engine.applySession (session());
    for (auto _ : state)
    {
        auto captured = engine.captureSession();
        benchmark::DoNotOptimize (captured.snapshots.data());
    }
}
BENCHMARK (BM_CaptureSession)->Unit (benchmark::kMillisecond)->Iterations (5);

void BM_SessionText (benchmark::State& state)
{
    Juce juce;
    talvor::Engine engine (numChannels);
    engine.applySession (session());
    const auto captured = engine.captureSession();
    for (auto _ : state)
    {
        auto text = talvor::sessionJsonUtf8 (captured, false);
        benchmark::DoNotOptimize (text.data());
    }
}
BENCHMARK (BM_SessionText)->Unit (benchmark::kMillisecond)->Iterations (5);

void BM_ApplySession (benchmark::State& state)
{
    Juce juce;
    talvor::Engine engine (numChannels);
    for (auto _ : state)
        engine.applySession (session());
}
BENCHMARK (BM_ApplySession)->Unit (benchmark::kMillisecond)->Iterations (5);
//==============================================================================
constexpr int installedBundles = 2000;

/** The show's file: 48 channels, 20 snapshots, every insert slot empty or naming a plugin
    that is not installed. */
juce::File showFile (bool missingPlugins)
{
    const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                          .getChildFile (missingPlugins ? "missing plugins.talvor" : "empty slots.talvor");
    if (file.existsAsFile())
        return file;

    talvor::SessionState s;
    for (int i = 0; i < numChannels; ++i)
    {
        talvor::SessionChannel c;
        c.name = "Vocal " + juce::String (i + 1);
        c.inputChannelIndex = i;
        c.outputRouting = { talvor::RoutingKind::mono, i, {}, {}, 0.0 };
        for (int j = 0; j < numSlots; ++j)
        {
            talvor::PluginSlotState slot;
            if (missingPlugins)
            {
                const auto k = juce::String (i * numSlots + j);
                talvor::PluginReference ref;
                ref.name = "Missing Plugin " + k;
                ref.vst3Identifier = "VST3-Missing Plugin " + k + "-1a2b3c4d-5e6f7a8b";
                ref.pluginManufacturer = "Elsewhere";
                slot.pluginName = ref.name;
                slot.reference = ref;
            }
            c.pluginSlots.push_back (std::move (slot));
        }
        s.channels.push_back (std::move (c));
    }
    for (int k = 0; k < 20; ++k)
    {
        talvor::Snapshot snap;
        snap.name = "Song " + juce::String (k + 1);
        snap.channels = s.channels;
        s.snapshots.push_back (std::move (snap));
    }
    talvor::saveSession (s, file);
    return file;
}

/** An engine whose catalog knows the installed bundles (installed once per run). */
std::unique_ptr<talvor::Engine> engineWithInstalledBundles()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto vst3 = home.getChildFile (".vst3");
    if (! vst3.isDirectory())
        talvor::bench::installPluginBundles (vst3, installedBundles);

    talvor::PluginCatalog::Options options;
    options.searchPath = juce::FileSearchPath (vst3.getFullPathName());
    options.pluginsFolder = home.getChildFile ("no Plugins folder");
    return std::make_unique<talvor::Engine> (numChannels, std::make_unique<talvor::PluginCatalog> (options));
}

double minimum (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); }
double maximum (const std::vector<double>& v) { return *std::max_element (v.begin(), v.end()); }

void BM_OpenShow (benchmark::State& state)
{
    Juce juce;
    const auto file = showFile (state.range (0) != 0);
    auto engine = engineWithInstalledBundles();
    for (auto _ : state)
        if (engine->openSession (file).isNotEmpty())
            state.SkipWithError ("the show did not open");
}
BENCHMARK (BM_OpenShow)
    ->Arg (0)
    ->Arg (1)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->Repetitions (3)
    ->ComputeStatistics ("min", minimum)
    ->ComputeStatistics ("max", maximum);

void BM_RecallShow (benchmark::State& state)
{
    Juce juce;
    const auto file = showFile (state.range (0) != 0);
    auto engine = engineWithInstalledBundles();
    if (engine->openSession (file).isNotEmpty())
    {
        state.SkipWithError ("the show did not open");
        return;
    }
    int k = 0;
    for (auto _ : state)
        engine->recallSnapshot (k++ % 2);
}
BENCHMARK (BM_RecallShow)
    ->Arg (0)
    ->Arg (1)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->Repetitions (3)
    ->ComputeStatistics ("min", minimum)
    ->ComputeStatistics ("max", maximum);
} // namespace

int main (int argc, char** argv)
{
    return talvor::bench::runBenchmarksInTemporaryHome (argc, argv);
}
