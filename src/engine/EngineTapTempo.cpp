// The delay tap tempo of the engine: the tapped interval goes into every loaded Zel-delay,
// as its tempo when it is synced, else as its delay time. Message thread only.

#include "engine/Engine.h"

#include "plugins/LoadedPlugin.h"
#include "plugins/PluginParameters.h"

namespace talvor
{
Engine::TapTempoResult Engine::tapDelayTempo()
{
    return tapDelayTempoAt (juce::Time::getMillisecondCounterHiRes() / 1000.0);
}

Engine::TapTempoResult Engine::tapDelayTempoAt (double now)
{
    // A tap more than 2.5 seconds after the previous one starts a new run. Only the last five taps
    // are kept.
    constexpr double newRunAfterSeconds = 2.5;
    constexpr size_t maxTaps = 5;

    if (! tapTimes.empty() && now - tapTimes.back() > newRunAfterSeconds)
        tapTimes.clear();

    tapTimes.push_back (now);
    if (tapTimes.size() > maxTaps)
        tapTimes.erase (tapTimes.begin(), tapTimes.end() - (std::ptrdiff_t) maxTaps);

    TapTempoResult result;
    if (tapTimes.size() < 2)
        return result;

    // The interval is the mean gap between the kept taps. For example, taps at 0, 0.5 and 1.0
    // seconds give (1.0 - 0) / 2 * 1000 = 500 ms.
    const double interval = (tapTimes.back() - tapTimes.front()) / (double) (tapTimes.size() - 1) * 1000.0;
    // The negated test also rejects NaN as well as zero.
    if (! (interval > 0.0))
        return result;

    result.intervalMs = interval;

    for (const auto& [key, plugin] : loadedPlugins)
    {
        if (plugin == nullptr || plugin->instance == nullptr || ! isMakersDelayPlugin (plugin->description))
            continue;

        auto& instance = *plugin->instance;
        auto* sync = findParameterByID (instance, "sync");
        // A sync value above 0.5 counts as on. The tempo is then 60000 / interval, so 500 ms
        // becomes 120 BPM.
        const bool synced = sync != nullptr && sync->getValue() > 0.5f;

        auto* target = findParameterByID (instance, synced ? "tempo" : "time");
        if (target == nullptr)
            continue;

        const double value = synced ? normaliseDelayTempoBPM (60000.0 / interval) : normaliseDelayTimeMs (interval);
        target->setValueNotifyingHost ((float) value);
        // count holds the number of delays that were actually set.
        ++result.count;
    }

    sendChangeMessage();
    return result;
}
} // namespace talvor
