// The plugin picker and the scan settings window over a catalog of many installed bundles
// (500 as in a large studio, and 2000): time to show the picker, time per keystroke in its
// search field, the picker's refresh on a change message of the catalog, and the scan
// settings window's refresh (run on every 100 ms tick of a scan; each one lists the plugin
// files on disk again). The bundles sit in a temporary VST3 folder (vendor folders of 20
// bundles) with a plugin list naming one plugin per bundle, as a finished scan leaves it.
// Run under a display (xvfb-run), like the windows.

#include "InstalledBundles.h"
#include "engine/Engine.h"
#include "plugins/PluginCatalog.h"
#include "ui/kit/TalvorLookAndFeel.h"
#include "ui/windows/PluginPicker.h"
#include "ui/windows/ScanSettings.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <map>
#include <vector>

namespace
{
struct Fixture
{
    juce::File root;
    std::unique_ptr<talvor::Engine> engine;

    explicit Fixture (int bundles)
    {
        root = juce::File::createTempFile ("talvor-picker-bench");
        root.createDirectory();
        ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        const auto vst3 = root.getChildFile (".vst3");
        talvor::bench::installPluginBundles (vst3, bundles);

        talvor::PluginCatalog::Options options;
        options.searchPath = juce::FileSearchPath (vst3.getFullPathName());
        options.pluginsFolder = root.getChildFile ("Plugins");
        engine = std::make_unique<talvor::Engine> (2, std::make_unique<talvor::PluginCatalog> (options));
    }

    ~Fixture()
    {
        engine.reset();
        root.deleteRecursively();
    }
};

// Made on first use, destroyed at the end of main (before the framework shuts down).
std::map<int, std::unique_ptr<Fixture>> fixtures;

Fixture& fixture (int bundles)
{
    auto& f = fixtures[bundles];
    if (f == nullptr)
        f = std::make_unique<Fixture> (bundles);
    return *f;
}

/** Paints a component as its window would (the whole of it). */
void paintWhole (juce::Component& c)
{
    benchmark::DoNotOptimize (c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f));
}

void showPicker (benchmark::State& state)
{
    auto& f = fixture ((int) state.range (0));
    for (auto _ : state)
    {
        talvor::ui::PluginPickerContent picker (*f.engine, 0, 0);
        paintWhole (picker);
    }
    talvor::ui::PluginPickerContent picker (*f.engine, 0, 0);
    state.counters["rows"] = (double) picker.getRows().size();
}
BENCHMARK (showPicker)->Arg (500)->Arg (2000)->Unit (benchmark::kMillisecond);

void keystroke (benchmark::State& state)
{
    auto& f = fixture ((int) state.range (0));
    talvor::ui::PluginPickerContent picker (*f.engine, 0, 0);
    auto* search = dynamic_cast<juce::TextEditor*> (picker.findChildWithID ("picker.search"));
    auto* list = picker.findChildWithID ("picker.list");

    // Typing "plugin 12" and deleting it again, one character per keystroke: each one runs
    // the search field's change callback (the rows built again) and repaints the list.
    // Counters: the time of one key, min / median / max over all the keys typed.
    const juce::String word = "plugin 12";
    juce::StringArray texts;
    for (int i = 1; i <= word.length(); ++i)
        texts.add (word.substring (0, i));
    for (int i = word.length() - 1; i >= 0; --i)
        texts.add (word.substring (0, i));

    std::vector<double> keyMs;
    int k = 0;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        search->setText (texts[k++ % texts.size()], false);
        search->onTextChange();
        paintWhole (*list);
        keyMs.push_back (juce::Time::getMillisecondCounterHiRes() - start);
    }
    std::sort (keyMs.begin(), keyMs.end());
    state.counters["key_ms_min"] = keyMs.front();
    state.counters["key_ms_median"] = keyMs[keyMs.size() / 2];
    state.counters["key_ms_max"] = keyMs.back();
}
BENCHMARK (keystroke)->Arg (500)->Arg (2000)->Unit (benchmark::kMillisecond);

void pickerCatalogChange (benchmark::State& state)
{
    auto& f = fixture ((int) state.range (0));
    talvor::ui::PluginPickerContent picker (*f.engine, 0, 0);
    auto* list = picker.findChildWithID ("picker.list");
    for (auto _ : state)
    {
        picker.changeListenerCallback (&f.engine->getPluginCatalog());
        paintWhole (*list);
    }
}
BENCHMARK (pickerCatalogChange)->Arg (500)->Arg (2000)->Unit (benchmark::kMillisecond);

void scanSettingsRefresh (benchmark::State& state)
{
    auto& f = fixture ((int) state.range (0));
    talvor::ui::ScanSettingsContent window (f.engine->getPluginCatalog());
    auto* list = window.findChildWithID ("scan.list");
    for (auto _ : state)
    {
        window.updateSummary();
        paintWhole (*list);
    }
    state.counters["files"] = (double) window.getStatuses().size();
}
BENCHMARK (scanSettingsRefresh)->Arg (500)->Arg (2000)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    {
        juce::ScopedJuceInitialiser_GUI juce;
        juce::LookAndFeel::setDefaultLookAndFeel (&talvor::ui::getLookAndFeel());
        benchmark::Initialize (&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        fixtures.clear();
        talvor::ui::releaseLookAndFeel();
    }
    return 0;
}
