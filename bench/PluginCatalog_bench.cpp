// The catalog's folder walk and the lookups built on it, with 500 plugin bundles in a
// temporary VST3 folder (25 vendor folders of 20 bundles, and a link loop).

#include "plugins/PluginCatalog.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
struct Fixture
{
    juce::TemporaryFile home { juce::File(), juce::TemporaryFile::useHiddenFile };
    juce::File vst3;
    std::unique_ptr<talvor::PluginCatalog> catalog;

    Fixture()
    {
        const auto root = home.getFile();
        root.createDirectory();
        ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        vst3 = root.getChildFile (".vst3");
        for (int v = 0; v < 25; ++v)
            for (int p = 0; p < 20; ++p)
                vst3.getChildFile ("Vendor " + juce::String (v) + "/Plugin " + juce::String (p) + ".vst3").createDirectory();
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

Fixture& fixture()
{
    static juce::ScopedJuceInitialiser_GUI juce;
    static Fixture f;
    return f;
}

void listPluginFiles (benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize (f.catalog->listPluginFiles());
    state.counters["files"] = (double) f.catalog->listPluginFiles().size();
}
BENCHMARK (listPluginFiles)->Unit (benchmark::kMillisecond);

void getFileStatuses (benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize (f.catalog->getFileStatuses());
}
BENCHMARK (getFileStatuses)->Unit (benchmark::kMillisecond);

void getAvailablePlugins (benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize (f.catalog->getAvailablePlugins());
}
BENCHMARK (getAvailablePlugins)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
