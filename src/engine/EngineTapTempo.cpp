// The delay tap tempo of the engine.

#include "engine/Engine.h"

namespace talvor
{
Engine::TapTempoResult Engine::tapDelayTempo()
{
    constexpr double newRunAfterSeconds = 2.5;
    constexpr size_t maxTaps = 5;

    const double now = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    if (! tapTimes.empty() && now - tapTimes.back() > newRunAfterSeconds)
        tapTimes.clear();

    tapTimes.push_back (now);
    if (tapTimes.size() > maxTaps)
        tapTimes.erase (tapTimes.begin(), tapTimes.end() - (std::ptrdiff_t) maxTaps);

    TapTempoResult result;
    if (tapTimes.size() < 2)
        return result;

    const double interval = (tapTimes.back() - tapTimes.front()) / (double) (tapTimes.size() - 1) * 1000.0;
    if (! (interval > 0.0))
        return result;

    result.intervalMs = interval;
    // The loaded delay plugins take the tempo here once insert plugins are loaded by the engine.
    sendChangeMessage();
    return result;
}
} // namespace talvor
