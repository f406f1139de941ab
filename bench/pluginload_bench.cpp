// What the crash-proof record of plugin loads costs the message thread.
// BM_LoadMarker: one load's share of it: the log line naming the load, the marker written and
//   flushed to disk, and removed when the load returns (no plugin is created).
// BM_RestoreBuiltInLoads: a restored 48-channel session with the built-in Anti-Feedback in
//   all 5 insert slots, from the apply until all 240 plugins are installed (each load marked).
// Runs in a temporary HOME (the marker and the log go to its per-user folder).

#include <benchmark/benchmark.h>

#include "TemporaryHome.h"
#include "antifeedback/AntiFeedbackPlugin.h"
#include "engine/Engine.h"
#include "plugins/LoadedPlugin.h"
#include "plugins/PluginLoadMarker.h"

#include <juce_events/juce_events.h>

namespace
{
constexpr int numChannels = 48;

struct Juce
{
    juce::ScopedJuceInitialiser_GUI init;
};

void BM_LoadMarker (benchmark::State& state)
{
    const auto description = talvor::makeAntiFeedbackDescription();
    const talvor::PluginLoadRecord record { 3, 2, description.name, description.fileOrIdentifier,
                                            description.createIdentifierString() };
    for (auto _ : state)
    {
        const talvor::PluginLoadMarker::Scope load (record);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_LoadMarker)->Unit (benchmark::kMillisecond)->Iterations (200);

talvor::SessionState builtInSession()
{
    const auto reference = talvor::makePluginReference (talvor::makeAntiFeedbackDescription());
    talvor::SessionState session;
    for (int i = 0; i < numChannels; ++i)
    {
        talvor::SessionChannel channel;
        channel.name = "Vocal " + juce::String (i + 1);
        for (int j = 0; j < talvor::Engine::numPluginSlots; ++j)
        {
            auto& slot = channel.pluginSlots.emplace_back();
            slot.pluginName = reference.name;
            slot.reference = reference;
        }
        session.channels.push_back (std::move (channel));
    }
    return session;
}

bool allLoaded (const talvor::Engine& engine)
{
    return (int) engine.getLoadedPlugins().size() == numChannels * talvor::Engine::numPluginSlots;
}

void BM_RestoreBuiltInLoads (benchmark::State& state)
{
    Juce juce;
    const auto session = builtInSession();
    for (auto _ : state)
    {
        talvor::Engine engine (numChannels);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        engine.applySession (session);
        while (! allLoaded (engine) && juce::Time::getMillisecondCounterHiRes() - start < 120000.0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        if (! allLoaded (engine))
            state.SkipWithError ("the plugins did not load");
        state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);
    }
}
BENCHMARK (BM_RestoreBuiltInLoads)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (3);
} // namespace

int main (int argc, char** argv)
{
    return talvor::bench::runBenchmarksInTemporaryHome (argc, argv);
}
