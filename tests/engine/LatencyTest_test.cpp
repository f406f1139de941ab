// The loopback latency test, run block by block through the real callback with a simulated
// cable from an output back to an input, polled as the engine's 50 ms timer does.

#include <gtest/gtest.h>

#include "engine/LatencyTest.h"
#include "engine/RealtimeRig.h"
#include "plugins/InsertSlotProcessor.h"
#include "support/InProcessPlugin.h"

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

using namespace talvor;
using namespace talvor::test;

namespace
{
/** A real-time state whose output `from` comes back on input `to` after `loopDelay` samples. */
struct LoopRig
{
    LoopRig (int loopDelay, int from, int to, int block)
        : rig (2, 2, 2, block), delay (loopDelay), n (block)
    {
        Engine engine (2);
        rig.publish (engine);
        rig.source = [this, to] (int ch, int64_t t) -> float
        {
            if (ch != to)
                return 0.0f;
            const auto tone = (float) (toneAmplitude * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) t / 48000.0));
            if (delay < 0 || t - delay < 0 || t - delay >= (int64_t) history.size())
                return tone;
            return history[(size_t) (t - delay)] + tone;
        };
        outputIndex = from;
    }

    void block()
    {
        rig.block (n);
        for (int k = 0; k < n; ++k)
            history.push_back (rig.outputs[(size_t) outputIndex][(size_t) k]);
    }

    /** Runs blocks and polls every 50 ms of audio until the test has finished (or 3 s). */
    LatencyTest::PollResult runUntilFinished (LatencyTest& test)
    {
        const int blocksPerPoll = (int) std::ceil (0.05 * 48000.0 / n);
        for (int polls = 0; polls < 60; ++polls)
        {
            for (int b = 0; b < blocksPerPoll; ++b)
                block();
            const auto r = test.poll (&rig.state);
            if (r != LatencyTest::PollResult::waiting)
                return r;
        }
        return LatencyTest::PollResult::waiting;
    }

    RealtimeRig rig;
    int delay;
    int n;
    int outputIndex = 0;
    std::vector<float> history;
    double toneAmplitude = 0.0; // a steady 1 kHz tone that is on the input whatever comes back
};
} // namespace

TEST (LatencyTest, MeasuresTheLoopDelayPlusTheBurstRise)
{
    // A loop of one period at 64 and at 512 frames: each result is the period plus the
    // 31 samples the windowed burst takes to reach 0.12; the two differ by 9.33 ms.
    double results[2] = {};
    int i = 0;
    for (int period : { 64, 512 })
    {
        SCOPED_TRACE (period);
        LoopRig loop (period, 1, 0, period);
        LatencyTest test;
        ASSERT_EQ (test.start (&loop.rig.state, true, 1, 0), LatencyTest::StartResult::started);
        EXPECT_EQ (test.getStatus().state, LatencyTestStatus::running);
        EXPECT_EQ (test.getStatus().sampleRate, 48000.0);

        ASSERT_EQ (loop.runUntilFinished (test), LatencyTest::PollResult::finished);
        EXPECT_EQ (test.getStatus().state, LatencyTestStatus::measured);
        EXPECT_TRUE (test.getStatus().message.isEmpty());
        EXPECT_NEAR (test.getStatus().latencyMs, (period + 31) / 48.0, 1.0e-9);
        EXPECT_EQ (loop.rig.state.getLatencyTestState(), RealtimeState::latencyIdle);
        results[i++] = test.getStatus().latencyMs;
    }
    EXPECT_NEAR (results[1] - results[0], 9.33, 0.01);
}

TEST (LatencyTest, BurstIsAFiveMillisecondToneOnTopOfTheOutput)
{
    LoopRig loop (-1, 1, 0, 64);
    LatencyTest test;
    ASSERT_EQ (test.start (&loop.rig.state, true, 1, 0), LatencyTest::StartResult::started);
    for (int b = 0; b < 8; ++b)
        loop.block();
    ASSERT_EQ (loop.rig.state.getLatencyBurstLength(), 240);
    float peak = 0.0f;
    for (size_t k = 0; k < loop.history.size(); ++k)
    {
        peak = std::max (peak, std::abs (loop.history[k]));
        if (k >= 240)
        {
            ASSERT_EQ (loop.history[k], 0.0f) << k;
        }
    }
    EXPECT_NEAR (peak, 0.8f, 0.01f);
    EXPECT_EQ (gainToDB (rmsOf (loop.rig.outputs[0].data(), 64)), -999.0); // only the chosen output
}

TEST (LatencyTest, NoLoopGivesTheNoSignalMessageAfterTwoSeconds)
{
    for (int input : { 0, 7 }) // silent, and beyond the device's inputs
    {
        SCOPED_TRACE (input);
        LoopRig loop (-1, 1, 0, 64);
        LatencyTest test;
        ASSERT_EQ (test.start (&loop.rig.state, true, 1, input), LatencyTest::StartResult::started);
        const int64_t before = loop.rig.position;
        ASSERT_EQ (loop.runUntilFinished (test), LatencyTest::PollResult::finished);
        EXPECT_GE (loop.rig.position - before, 96000);
        EXPECT_EQ (test.getStatus().state, LatencyTestStatus::failed);
        EXPECT_EQ (test.getStatus().latencyMs, 0.0);
        EXPECT_EQ (test.getStatus().message,
                   "No signal detected back on the input channel within 2 seconds. Check the loopback cable/patch, "
                   "make sure that input isn't muted or gained all the way down, and that you picked the right "
                   "output/input channel pair, then try again.");
    }
}

TEST (LatencyTest, AnInputThatAlreadyCarriesSignalIsAFailureNotARoundTrip)
{
    // A tone that reaches the threshold in input recorded before the burst went out: with or
    // without a loop, at small and large periods, that is not a measurement. A tone below
    // the threshold leaves a loop measurable.
    struct Case
    {
        double tone;
        int loopDelay; // -1: nothing comes back
        int block;
        bool measured;
    };
    for (const auto& c : { Case { 0.3, -1, 64, false }, Case { 0.3, -1, 512, false }, Case { 0.3, 64, 64, false },
                           Case { 0.13, 512, 512, false }, Case { 0.03, 64, 64, true } })
    {
        SCOPED_TRACE ("tone " + std::to_string (c.tone) + ", loop " + std::to_string (c.loopDelay) + ", block "
                      + std::to_string (c.block));
        LoopRig loop (c.loopDelay, 1, 0, c.block);
        loop.toneAmplitude = c.tone;
        for (int b = 0; b < 4; ++b)
            loop.block();
        LatencyTest test;
        ASSERT_EQ (test.start (&loop.rig.state, true, 1, 0), LatencyTest::StartResult::started);
        ASSERT_EQ (loop.runUntilFinished (test), LatencyTest::PollResult::finished);
        if (c.measured)
        {
            EXPECT_EQ (test.getStatus().state, LatencyTestStatus::measured) << test.getStatus().message;
            EXPECT_NEAR (test.getStatus().latencyMs, (c.loopDelay + 31) / 48.0, 0.1);
        }
        else
        {
            EXPECT_EQ (test.getStatus().state, LatencyTestStatus::failed);
            EXPECT_EQ (test.getStatus().latencyMs, 0.0);
            EXPECT_EQ (test.getStatus().message,
                       "Signal was already on the input before the tone could return, so nothing was measured. "
                       "Quiet it or patch a clean loopback.");
        }
    }
}

TEST (LatencyTest, StartRequestsThatCannotRun)
{
    LoopRig loop (64, 1, 0, 64);
    LatencyTest test;

    EXPECT_EQ (test.start (&loop.rig.state, false, 1, 0), LatencyTest::StartResult::failed);
    EXPECT_EQ (test.getStatus().message, "Start the audio engine first -- the loopback test needs live audio I/O running.");
    EXPECT_EQ (test.start (nullptr, true, 1, 0), LatencyTest::StartResult::failed);
    EXPECT_EQ (test.getStatus().state, LatencyTestStatus::failed);

    EXPECT_EQ (test.start (&loop.rig.state, true, -1, 0), LatencyTest::StartResult::failed);
    EXPECT_EQ (test.getStatus().message, "Pick a valid output and input channel first.");
    EXPECT_EQ (test.start (&loop.rig.state, true, 0, -1), LatencyTest::StartResult::failed);

    // Not ready: nothing changes.
    loop.rig.state.audioDeviceStopped();
    EXPECT_EQ (test.start (&loop.rig.state, true, 1, 0), LatencyTest::StartResult::notReady);
    EXPECT_EQ (test.getStatus().state, LatencyTestStatus::failed);
    loop.rig.state.audioDeviceAboutToStart (&loop.rig.device);

    // A second start while a test runs changes nothing; the first goes on to its result.
    ASSERT_EQ (test.start (&loop.rig.state, true, 1, 0), LatencyTest::StartResult::started);
    for (int b = 0; b < 10; ++b)
        loop.block();
    EXPECT_EQ (test.start (&loop.rig.state, true, 0, 1), LatencyTest::StartResult::ignored);
    EXPECT_EQ (test.getStatus().state, LatencyTestStatus::running);
    ASSERT_EQ (loop.runUntilFinished (test), LatencyTest::PollResult::finished);
    EXPECT_NEAR (test.getStatus().latencyMs, (64 + 31) / 48.0, 1.0e-9);

    // Without a real-time state the poll just stops.
    EXPECT_EQ (test.poll (nullptr), LatencyTest::PollResult::stop);
}

TEST (LatencyTest, CancelAndDeviceRestartReturnToIdle)
{
    LoopRig loop (64, 1, 0, 64);
    LatencyTest test;
    ASSERT_EQ (test.start (&loop.rig.state, true, 1, 0), LatencyTest::StartResult::started);
    loop.block();
    test.cancel (&loop.rig.state);
    EXPECT_EQ (test.getStatus().state, LatencyTestStatus::idle);
    EXPECT_EQ (loop.rig.state.getLatencyTestState(), RealtimeState::latencyIdle);
    for (int b = 0; b < 10; ++b)
        loop.block();
    EXPECT_EQ (test.poll (&loop.rig.state), LatencyTest::PollResult::waiting);

    ASSERT_EQ (test.start (&loop.rig.state, true, 1, 0), LatencyTest::StartResult::started);
    loop.rig.state.audioDeviceAboutToStart (&loop.rig.device); // a restarted device
    EXPECT_EQ (loop.rig.state.getLatencyTestState(), RealtimeState::latencyIdle);
}

namespace
{
/** An insert plugin that, when told to, holds the audio thread inside the next block (after
    the latency test's capture side, before its burst side) until released. */
class HoldingPlugin : public test::InProcessPlugin
{
public:
    HoldingPlugin() : test::InProcessPlugin ("Hold", 1, 1) {}

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override
    {
        if (! holdNext.exchange (false))
            return;
        held = true;
        const auto end = juce::Time::getMillisecondCounterHiRes() + 5000.0;
        while (! released.load() && juce::Time::getMillisecondCounterHiRes() < end)
            std::this_thread::yield();
    }
    using juce::AudioPluginInstance::processBlock;

    std::atomic<bool> holdNext { false }, held { false }, released { false };
};
} // namespace

TEST (LatencyTest, ARunStartedWhileABlockIsUnderWayMeasuresTheTrueRoundTrip)
{
    // Output 1 comes back on input 0 after one 64-frame period; output 0 goes nowhere.
    LoopRig loop (64, 1, 0, 64);
    HoldingPlugin plugin;
    InsertSlotProcessor slot (&plugin, 1, 1, 48000.0, "Hold");
    Engine engine (2);
    engine.setChannelInput (0, 0);
    auto params = engine.buildRealtimeParams();
    params->slotProcessors[0] = &slot; // channel 1, first slot
    loop.rig.publish (std::move (params));

    // A first run on the unpatched output, its burst under way.
    LatencyTest test;
    ASSERT_EQ (test.start (&loop.rig.state, true, 0, 0), LatencyTest::StartResult::started);
    loop.block();
    loop.block();

    // The user cancels and starts again, on the patched output, while the audio thread is in
    // the middle of a block.
    plugin.holdNext = true;
    std::thread audio ([&] { loop.block(); });
    while (! plugin.held.load())
        std::this_thread::yield();
    test.cancel (&loop.rig.state);
    EXPECT_EQ (test.start (&loop.rig.state, true, 1, 0), LatencyTest::StartResult::started);
    plugin.released = true;
    audio.join();

    // The new run plays its whole burst from its own first block: one period plus the rise.
    ASSERT_EQ (loop.runUntilFinished (test), LatencyTest::PollResult::finished);
    EXPECT_EQ (test.getStatus().state, LatencyTestStatus::measured) << test.getStatus().message;
    EXPECT_NEAR (test.getStatus().latencyMs, (64 + 31) / 48.0, 1.0e-9);
}
