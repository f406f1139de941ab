// The delay tap tempo into real hosted Zel-delay instances: a synced delay takes the tapped
// tempo, an unsynced one the tapped time, as the plugin itself shows them; the average of
// the last five taps, a new run after a pause, and what a tap does without any Zel-delay.

#include "plugins/SlotTestSupport.h"

#include "plugins/PluginParameters.h"

#include <gtest/gtest.h>

using namespace talvor;
using namespace talvor::test;

namespace
{
struct DelayRig
{
    DelayRig()
    {
        engine.loadPlugin (describeFixture ("zeldelay"), 0, 0); // unsynced
        engine.loadPlugin (describeFixture ("zeldelay"), 1, 2); // synced
        engine.loadPlugin (describeFixture ("gain"), 1, 0);
        loaded = waitForLoads (engine) && unsynced() != nullptr && synced() != nullptr;
        if (loaded)
            parameterNamed (*synced(), "sync")->setValueNotifyingHost (1.0f);
    }

    juce::AudioPluginInstance* unsynced() const { return engine.getLoadedPlugin (0, 0); }
    juce::AudioPluginInstance* synced() const { return engine.getLoadedPlugin (1, 2); }

    /** What the plugin shows for its parameter, as a number. */
    static double shown (juce::AudioPluginInstance* p, const char* name)
    {
        return parameterNamed (*p, name)->getCurrentValueAsText().getDoubleValue();
    }
    static float value (juce::AudioPluginInstance* p, const char* name) { return parameterNamed (*p, name)->getValue(); }

    Engine engine { 2 };
    bool loaded = false;
};
} // namespace

TEST (TapTempo, TapsSetTheTempoOrTimeOfEveryZelDelay)
{
    DelayRig rig;
    ASSERT_TRUE (rig.loaded);
    auto& engine = rig.engine;
    const float tempoBefore = DelayRig::value (rig.unsynced(), "tempo");
    const float timeBefore = DelayRig::value (rig.synced(), "time");

    // The first tap of a run gives nothing and posts nothing.
    drainMessageQueue();
    ChangeCounter changes (engine);
    auto first = engine.tapDelayTempoAt (100.0);
    drainMessageQueue();
    EXPECT_FALSE (first.intervalMs.has_value());
    EXPECT_EQ (first.count, 0);
    EXPECT_EQ (changes.count, 0);

    // Taps half a second apart: 120 BPM, 500 ms.
    Engine::TapTempoResult result;
    for (double t : { 100.5, 101.0, 101.5 })
        result = engine.tapDelayTempoAt (t);
    drainMessageQueue();
    EXPECT_GE (changes.count, 1);
    ASSERT_TRUE (result.intervalMs.has_value());
    EXPECT_NEAR (*result.intervalMs, 500.0, 1.0e-9);
    EXPECT_EQ (result.count, 2);

    EXPECT_NEAR (DelayRig::value (rig.synced(), "tempo"), 80.0f / 260.0f, 1.0e-4f);
    EXPECT_NEAR (DelayRig::shown (rig.synced(), "tempo"), 120.0, 0.05);
    EXPECT_NEAR (DelayRig::value (rig.unsynced(), "time"), 0.5330f, 1.0e-4f);
    EXPECT_NEAR (DelayRig::shown (rig.unsynced(), "time"), 500.0, 0.5);
    // Each takes only the parameter its sync calls for.
    EXPECT_EQ (DelayRig::value (rig.unsynced(), "tempo"), tempoBefore);
    EXPECT_EQ (DelayRig::value (rig.synced(), "time"), timeBefore);
}

TEST (TapTempo, RunsAveragingAndLimits)
{
    DelayRig rig;
    ASSERT_TRUE (rig.loaded);

    struct Case
    {
        const char* what;
        std::vector<double> taps; // seconds; each case starts well after the last one
        std::optional<double> intervalMs;
        float syncedTempo, unsyncedTime; // < 0: not checked
    };
    const Case cases[] = {
        { "seven taps: only the last five count", { 0, 0.5, 1, 1.5, 2, 2.5, 3 }, 500.0, 80.0f / 260.0f, 0.5330f },
        { "uneven taps are averaged", { 0, 0.2, 1.0 }, 500.0, 80.0f / 260.0f, 0.5330f },
        { "the five kept taps, not the first ones", { 0, 1, 2, 2.4, 2.8, 3.2, 3.6 }, 400.0, 110.0f / 260.0f, 0.5f },
        { "taps 3 s apart never give an interval", { 0, 3, 6, 9 }, std::nullopt, -1.0f, -1.0f },
        { "a pause starts a new run", { 0, 0.3, 2.9, 3.4 }, 500.0, -1.0f, -1.0f },
        { "30 BPM is below the tempo range; 2000 ms", { 0, 2 }, 2000.0, 0.0f, 0.7929f },
        { "400 BPM is above it; 150 ms", { 0, 0.15 }, 150.0, 1.0f, -1.0f },
        { "400 ms", { 0, 0.4 }, 400.0, -1.0f, 0.5f },
    };

    double base = 1000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Engine::TapTempoResult result;
        for (double t : c.taps)
            result = rig.engine.tapDelayTempoAt (base + t);
        base += 100.0;

        EXPECT_EQ (result.intervalMs.has_value(), c.intervalMs.has_value());
        if (result.intervalMs.has_value() && c.intervalMs.has_value())
        {
            EXPECT_NEAR (*result.intervalMs, *c.intervalMs, 1.0e-6);
            EXPECT_EQ (result.count, 2);
        }
        EXPECT_LE (rig.engine.getTapTimes().size(), 5u);
        if (c.syncedTempo >= 0.0f)
        {
            EXPECT_NEAR (DelayRig::value (rig.synced(), "tempo"), c.syncedTempo, 1.0e-4f);
        }
        if (c.unsyncedTime >= 0.0f)
        {
            EXPECT_NEAR (DelayRig::value (rig.unsynced(), "time"), c.unsyncedTime, 1.0e-4f);
        }
    }
}

TEST (TapTempo, WithoutAZelDelayTheIntervalIsStillGiven)
{
    Engine engine (1);
    engine.loadPlugin (describeFixture ("gain"), 0, 0);
    ASSERT_TRUE (waitForLoads (engine));

    engine.tapDelayTempoAt (10.0);
    const auto result = engine.tapDelayTempoAt (10.25);
    ASSERT_TRUE (result.intervalMs.has_value());
    EXPECT_NEAR (*result.intervalMs, 250.0, 1.0e-9);
    EXPECT_EQ (result.count, 0);
}

TEST (TapTempo, TheClockIsTheHighResolutionCounterInSeconds)
{
    DelayRig rig;
    ASSERT_TRUE (rig.loaded);

    rig.engine.tapDelayTempo();
    juce::Thread::sleep (300);
    const auto result = rig.engine.tapDelayTempo();
    ASSERT_TRUE (result.intervalMs.has_value());
    EXPECT_GE (*result.intervalMs, 299.0);
    EXPECT_LT (*result.intervalMs, 600.0); // a loaded machine may oversleep
    EXPECT_EQ (result.count, 2);
    EXPECT_NEAR (DelayRig::value (rig.synced(), "tempo"), normaliseDelayTempoBPM (60000.0 / *result.intervalMs), 1.0e-4);
}
