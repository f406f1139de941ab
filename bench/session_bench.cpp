// Cost of writing a large session: 48 channels, 5 insert slots per channel each holding a
// 20 KiB plugin state, and 100 snapshots. Argument 0: the snapshots keep their slots
// without plugin states; argument 1: every snapshot slot holds its 20 KiB state too (the
// worst case, about 660 MB of text).
// BM_SessionTree: sessionToVar and the JSON text of the object tree. BM_SessionText: the same
// text written straight from the records (what saving uses). BM_SaveSession: saveSession,
// the direct text plus the atomic write (temporary file, fsync, rename). BM_ReadSession:
// readSessionFile of the saved file (the checks before parsing, the framework's parser and
// the reader). Counter: MB of text.

#include <benchmark/benchmark.h>

#include "session/AtomicFile.h"
#include "session/SessionFiles.h"
#include "session/SessionFormat.h"

#include <random>

namespace
{
// Each channel carries 5 × 20 KiB = 102,400 bytes of plugin state, so the 48 channels hold
// 4,915,200 bytes. With argument 1, each of the 100 snapshots repeats that, adding 491,520,000
// more bytes.
constexpr int numChannels = 48;
constexpr int numSlots = 5;
constexpr int numSnapshots = 100;
constexpr size_t presetBytes = 20 * 1024;

talvor::SessionState makeSession (bool snapshotPresets)
{
    // The fixed seed makes every run build the same plugin bytes, so the timings compare like with
    // like.
    std::mt19937 random (42);
    talvor::SessionState s;

    for (int i = 0; i < numChannels; ++i)
    {
        talvor::SessionChannel c;
        c.name = "Vocal " + juce::String (i + 1);
        c.inputChannelIndex = i;
        c.outputRouting = { talvor::RoutingKind::stereo, 0, 0, 1, 0.25 };
        c.trim = 0.8;

        for (int j = 0; j < numSlots; ++j)
        {
            talvor::PluginSlotState slot;
            talvor::PluginReference ref;
            ref.name = "Anti-Feedback";
            ref.vst3Identifier = "Built-in-Anti-Feedback-" + juce::String (j);
            ref.pluginManufacturer = "TALVOR";
            slot.pluginName = ref.name;
            slot.reference = ref;

            juce::MemoryBlock state (presetBytes);
            auto* bytes = static_cast<uint8_t*> (state.getData());
            // Each byte keeps the low 8 bits of one 32-bit generator draw, so building a 20 KiB
            // state draws 20,480 times.
            for (size_t b = 0; b < presetBytes; ++b)
                bytes[b] = (uint8_t) random();
            slot.presetData = std::move (state);
            slot.presetFormat = "vst3";
            c.pluginSlots.push_back (std::move (slot));
        }

        s.channels.push_back (std::move (c));
        s.talvorizeMidiTriggers.push_back (talvor::MidiTrigger { 0, i });
        s.consoleChannelNumbers.push_back (i + 1);
    }

    for (int k = 0; k < numSnapshots; ++k)
    {
        talvor::Snapshot snap;
        snap.name = "Song " + juce::String (k + 1);
        // The snapshot copies the channels with their preset blocks; with argument 0 the loop
        // below then resets those blocks, leaving the slots' names and references.
        snap.channels = s.channels;
        if (! snapshotPresets)
            for (auto& c : snap.channels)
                for (auto& slot : c.pluginSlots)
                    slot.presetData.reset();
        // The targets run from -20.0 dB for the first snapshot to -10.1 dB for the hundredth (k =
        // 99).
        snap.masterTargetDB = -20.0 + 0.1 * k;
        s.snapshots.push_back (std::move (snap));
    }

    return s;
}

// The function-local statics are built once, on first use, and shared by every benchmark with the
// same argument. The session with snapshot states is built only when a benchmark asks for argument
// 1, so runs with argument 0 never pay for it.
const talvor::SessionState& session (bool snapshotPresets)
{
    static const auto without = makeSession (false);
    if (! snapshotPresets)
        return without;
    static const auto with = makeSession (true);
    return with;
}

void BM_SessionTree (benchmark::State& state)
{
    const auto& s = session (state.range (0) != 0);
    size_t bytes = 0;

    for (auto _ : state)
    {
        const auto text = talvor::jsonUtf8 (talvor::sessionToVar (s), false);
        // The size is kept from the last iteration only; every iteration writes the same session,
        // so each gives the same size.
        bytes = text.size();
        // Using the text's data keeps the compiler from dropping the serialisation as unused.
        benchmark::DoNotOptimize (text.data());
    }

    state.counters["MB"] = (double) bytes / 1.0e6;
}

void BM_SessionText (benchmark::State& state)
{
    const auto& s = session (state.range (0) != 0);
    size_t bytes = 0;

    for (auto _ : state)
    {
        const auto text = talvor::sessionJsonUtf8 (s, false);
        bytes = text.size();
        benchmark::DoNotOptimize (text.data());
    }

    state.counters["MB"] = (double) bytes / 1.0e6;
}

void BM_SaveSession (benchmark::State& state)
{
    const auto& s = session (state.range (0) != 0);
    // Every iteration saves to the same path, so from the second on the save replaces an existing
    // file.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("talvor-session-bench");
    folder.createDirectory();
    const auto file = folder.getChildFile ("Bench.talvor");

    for (auto _ : state)
    {
        const auto error = talvor::saveSession (s, file);
        if (error.isNotEmpty())
            state.SkipWithError (error.toRawUTF8());
    }

    // The size is read after the loop, so it is the file the last save left.
    state.counters["MB"] = (double) file.getSize() / 1.0e6;
    folder.deleteRecursively();
}
void BM_ReadSession (benchmark::State& state)
{
    const auto& s = session (state.range (0) != 0);
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("talvor-session-read-bench");
    folder.createDirectory();
    const auto file = folder.getChildFile ("Bench.talvor");
    // The file is saved once before the loop, so the timed iterations cover reading and parsing
    // only.
    if (const auto error = talvor::saveSession (s, file); error.isNotEmpty())
        state.SkipWithError (error.toRawUTF8());

    for (auto _ : state)
    {
        // A fresh state for each read keeps records from piling up across iterations.
        talvor::SessionState read;
        const auto error = talvor::readSessionFile (file, read);
        if (error.isNotEmpty())
            state.SkipWithError (error.toRawUTF8());
        benchmark::DoNotOptimize (read.channels.data());
    }

    state.counters["MB"] = (double) file.getSize() / 1.0e6;
    folder.deleteRecursively();
}
} // namespace

// The iteration counts are fixed and small because a single pass over this much text is slow.
// Argument 1 runs once per benchmark, and reading is timed for argument 0 only.
BENCHMARK (BM_SessionTree)->Arg (0)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_SessionText)->Arg (0)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_SaveSession)->Arg (0)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_ReadSession)->Arg (0)->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (BM_SessionTree)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_SessionText)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_SaveSession)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (1);

BENCHMARK_MAIN();
