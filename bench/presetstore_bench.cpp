// Cost of the plugin preset store with large plugin states: an index of 200 presets of 1 MB
// each (sample-based plugins), on the message thread. BM_PresetStoreSave: rewriting the
// whole index. BM_PresetStoreLoad: reading it (at every engine start).
// BM_PresetStoreSavePreset: what the user waits for when saving one more preset (its mirror
// file and the whole index). Counter: MB of index.

#include <benchmark/benchmark.h>

#include "plugins/PluginPresetStore.h"

#include <random>

namespace
{
constexpr int numPresets = 200;
constexpr size_t stateBytes = 1 << 20;

juce::MemoryBlock randomState()
{
    std::mt19937 random (7);
    juce::MemoryBlock state (stateBytes);
    for (size_t i = 0; i < stateBytes; ++i)
        static_cast<uint8_t*> (state.getData())[i] = (uint8_t) random();
    return state;
}

struct Fixture
{
    Fixture()
    {
        folder = juce::File::createTempFile ("presetstore_bench");
        folder.createDirectory();
        const auto index = folder.getChildFile ("PluginPresets.json");

        // The index is written here directly: saving 200 presets one by one would rewrite
        // a growing index 200 times.
        const auto data = juce::Base64::toBase64 (state.getData(), state.getSize());
        {
            juce::FileOutputStream out (index);
            out << "{\"entries\": [{\"identity\": {\"vst3Identifier\": \"VST3-Sampler-1234\", \"name\": \"Sampler\"}, \"presets\": [";
            for (int i = 0; i < numPresets; ++i)
                out << (i > 0 ? ", " : "") << "{\"id\": \"" << juce::Uuid().toDashedString().toUpperCase() << "\", \"name\": \"Kit "
                    << juce::String (i + 1) << "\", \"data\": \"" << data << "\"}";
            out << "]}]}";
        }

        store = std::make_unique<talvor::PluginPresetStore> (index, folder.getChildFile ("mirror"));
        reference.vst3Identifier = "VST3-Sampler-1234";
        reference.name = "Sampler";
    }

    ~Fixture() { folder.deleteRecursively(); }

    juce::MemoryBlock state = randomState();
    juce::File folder;
    std::unique_ptr<talvor::PluginPresetStore> store;
    talvor::PluginReference reference;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_PresetStoreSave (benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize (f.store->save());
    state.counters["indexMB"] = (double) f.store->getIndexFile().getSize() / 1.0e6;
}

void BM_PresetStoreLoad (benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state)
        f.store->load();
    state.counters["presets"] = (double) f.store->getPresets (f.reference).size();
}

void BM_PresetStoreSavePreset (benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize (f.store->savePreset ("One more", f.state, f.reference, "Sampler"));
    state.counters["indexMB"] = (double) f.store->getIndexFile().getSize() / 1.0e6;
}
} // namespace

BENCHMARK (BM_PresetStoreSave)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (BM_PresetStoreLoad)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_PresetStoreSavePreset)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_MAIN();
