// The catalog's folder walk and the lookups built on it, with 500 and 2000 plugin bundles
// in a temporary VST3 folder (vendor folders of 20 bundles, and a link loop). Each of them
// lists the plugin files on disk again.

#include "plugins/PluginCatalog.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <map>
#include <memory>

namespace
{
struct Fixture
{
    // Here the temporary file only supplies a unique hidden path. The fixture creates the
    // directory itself and deletes it recursively.
    juce::TemporaryFile home { juce::File(), juce::TemporaryFile::useHiddenFile };
    juce::File vst3;
    std::unique_ptr<talvor::PluginCatalog> catalog;

    explicit Fixture (int bundles)
    {
        const auto root = home.getFile();
        root.createDirectory();
        ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        vst3 = root.getChildFile (".vst3");
        // bundles / 20 vendor folders of 20 bundles each: 500 gives 25 and 2000 gives 100. A
        // remainder below 20 would be dropped.
        for (int v = 0; v < bundles / 20; ++v)
            for (int p = 0; p < 20; ++p)
                vst3.getChildFile ("Vendor " + juce::String (v) + "/Plugin " + juce::String (p) + ".vst3").createDirectory();
        // A link inside Vendor 0 that points back at the .vst3 folder, so the walk meets a cycle.
        vst3.createSymbolicLink (vst3.getChildFile ("Vendor 0/loop"), false);

        talvor::PluginCatalog::Options options;
        options.searchPath = juce::FileSearchPath (vst3.getFullPathName());
        options.pluginsFolder = root.getChildFile ("Plugins");
        catalog = std::make_unique<talvor::PluginCatalog> (options);
    }

    ~Fixture()
    {
        catalog.reset();
        home.getFile().deleteRecursively();
    }
};

// One fixture per bundle count is kept across benchmarks. The static initialiser is built before
// the map, so the fixtures are destroyed before the framework shuts down.
Fixture& fixture (int bundles)
{
    static juce::ScopedJuceInitialiser_GUI juce;
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    auto& f = fixtures[bundles];
    if (f == nullptr)
        f = std::make_unique<Fixture> (bundles);
    return *f;
}

void listPluginFiles (benchmark::State& state)
{
    auto& f = fixture ((int) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (f.catalog->listPluginFiles());
    // Taken from one extra call after the timed loop, so it adds nothing to the timings.
    state.counters["files"] = (double) f.catalog->listPluginFiles().size();
}
BENCHMARK (listPluginFiles)->Arg (500)->Arg (2000)->Unit (benchmark::kMillisecond);

void getFileStatuses (benchmark::State& state)
{
    auto& f = fixture ((int) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (f.catalog->getFileStatuses());
}
BENCHMARK (getFileStatuses)->Arg (500)->Arg (2000)->Unit (benchmark::kMillisecond);

void getAvailablePlugins (benchmark::State& state)
{
    auto& f = fixture ((int) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (f.catalog->getAvailablePlugins());
}
BENCHMARK (getAvailablePlugins)->Arg (500)->Arg (2000)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
