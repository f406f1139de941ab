// The master hand-off to a second device: prefill, routing to the master device's outputs,
// a stalled consumer, an underrun, and two real threads whose clocks differ by 100 ppm.

#include <gtest/gtest.h>

#include "engine/MasterOutputBridge.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace talvor;

namespace
{
struct Consumer
{
    explicit Consumer (int outs, int block = 256) : n (block), buffers ((size_t) outs, std::vector<float> ((size_t) block))
    {
        for (auto& b : buffers)
            pointers.push_back (b.data());
    }

    void pull (MasterOutputBridge& bridge)
    {
        for (auto& b : buffers)
            std::fill (b.begin(), b.end(), 0.5f);
        bridge.audioDeviceIOCallbackWithContext (nullptr, 0, pointers.data(), (int) pointers.size(), n, {});
    }

    /** RMS of output o over the last block. */
    double rms (int o) const
    {
        double s = 0.0;
        for (float x : buffers[(size_t) o])
            s += (double) x * x;
        return std::sqrt (s / n);
    }

    int n;
    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
};

std::vector<double> constant (int n, double v) { return std::vector<double> ((size_t) n, v); }
} // namespace

TEST (MasterOutputBridge, SilentUntilPrefilledThenOnTheChosenOutputs)
{
    MasterOutputBridge bridge (256);
    bridge.prepare (128); // the master device's block: the target is 2 x 256
    EXPECT_EQ (bridge.getTargetFill(), 512);
    EXPECT_EQ (bridge.getCapacity(), 16384);

    Consumer out (3, 128);
    const auto block = constant (256, 0.5);
    out.pull (bridge);
    EXPECT_EQ (out.rms (0) + out.rms (1) + out.rms (2), 0.0);

    bridge.push (block.data(), 256, 1, -1); // mono master on output 1
    out.pull (bridge);
    EXPECT_EQ (out.rms (1), 0.0);
    EXPECT_FALSE (bridge.isStarted());

    // The target alone is not enough: play starts half a main block above it.
    bridge.push (block.data(), 256, 1, -1);
    out.pull (bridge);
    EXPECT_EQ (out.rms (1), 0.0);
    EXPECT_FALSE (bridge.isStarted());

    bridge.push (block.data(), 256, 1, -1);
    out.pull (bridge);
    out.pull (bridge); // past the interpolator's start-up
    EXPECT_TRUE (bridge.isStarted());
    EXPECT_NEAR (out.rms (1), 0.5, 1.0e-6);
    EXPECT_EQ (out.rms (0), 0.0);
    EXPECT_EQ (out.rms (2), 0.0);

    // A stereo master: the same signal on both sides; left = right is written once.
    for (auto [first, second] : { std::pair { 0, 2 }, std::pair { 2, 2 }, std::pair { 0, 5 } })
    {
        bridge.push (block.data(), 256, first, second);
        out.pull (bridge);
        for (int o = 0; o < 3; ++o)
            EXPECT_NEAR (out.rms (o), (o == first || o == second) ? 0.5 : 0.0, 1.0e-6) << first << "/" << second << " output " << o;
    }
}

TEST (MasterOutputBridge, StalledConsumerIsCutBackAndAStoppedProducerUnderrunsIntoANewPrefill)
{
    MasterOutputBridge bridge (256);
    bridge.prepare (256);
    Consumer out (1);
    const auto block = constant (256, 0.25);

    for (int b = 0; b < 3; ++b)
        bridge.push (block.data(), 256, 0, -1);
    out.pull (bridge);
    EXPECT_TRUE (bridge.isStarted());

    // The consumer stalls while the producer goes on: more than four target fills pile up.
    for (int b = 0; b < 12; ++b)
        bridge.push (block.data(), 256, 0, -1);
    EXPECT_GT (bridge.getNumHeld(), 4 * bridge.getTargetFill());
    out.pull (bridge);
    EXPECT_LE (bridge.getNumHeld() + bridge.getNumPending(), bridge.getTargetFill());
    EXPECT_NEAR (out.rms (0), 0.25, 1.0e-6);
    EXPECT_EQ (bridge.getUnderrunCount(), 0);

    // A full FIFO drops what does not fit.
    for (int b = 0; b < 80; ++b)
        bridge.push (block.data(), 256, 0, -1);
    EXPECT_EQ (bridge.getNumHeld(), bridge.getCapacity() - 1);
    out.pull (bridge);

    // The producer stops: the FIFO drains, then silence and a new prefill.
    for (int b = 0; b < 4; ++b)
        out.pull (bridge);
    EXPECT_EQ (bridge.getUnderrunCount(), 1);
    EXPECT_FALSE (bridge.isStarted());
    EXPECT_EQ (out.rms (0), 0.0);

    bridge.push (block.data(), 256, 0, -1);
    out.pull (bridge);
    EXPECT_EQ (out.rms (0), 0.0);
    for (int b = 0; b < 3; ++b)
        bridge.push (block.data(), 256, 0, -1);
    out.pull (bridge);
    out.pull (bridge);
    EXPECT_TRUE (bridge.isStarted());
    EXPECT_NEAR (out.rms (0), 0.25, 1.0e-6);
}

TEST (MasterOutputBridge, TwoThreadsWithClocksHundredPpmApartNeverUnderrun)
{
    // A producer at 48000 Hz and a consumer at 48000 x (1 +- 100 ppm), 256-sample blocks, on
    // two real threads. They are paced from one virtual clock: each thread runs its next
    // block once the other thread has no earlier block left to run (blocks due at the same
    // moment run at once on both threads), so 60 s of audio pass in well under a second.
    for (double ppm : { 100.0, -100.0 })
    {
        SCOPED_TRACE (ppm);
        constexpr int n = 256;
        constexpr double seconds = 60.0;
        const double producerRate = 48000.0, consumerRate = 48000.0 * (1.0 + ppm * 1.0e-6);
        const int producerBlocks = (int) (seconds * producerRate / n);
        const int consumerBlocks = (int) (seconds * consumerRate / n) - 4;
        const double slack = 0.0;

        MasterOutputBridge bridge (n);
        bridge.prepare (n);

        std::atomic<int> produced { 0 }, consumed { 0 };
        const auto producerTime = [&] (int k) { return k * n / producerRate; };
        const auto consumerTime = [&] (int m) { return m * n / consumerRate; };

        std::thread producer ([&]
        {
            std::vector<double> block ((size_t) n);
            int64_t t = 0;
            for (int k = 0; k < producerBlocks; ++k)
            {
                while (producerTime (k) > consumerTime (consumed.load()) + slack && consumed.load() < consumerBlocks)
                    std::this_thread::yield();
                for (int i = 0; i < n; ++i, ++t)
                    block[(size_t) i] = 0.5 * std::sin (2.0 * 3.141592653589793 * 440.0 * (double) t / producerRate);
                bridge.push (block.data(), n, 0, 1);
                produced.store (k + 1);
            }
        });

        double minRatio = 2.0, maxRatio = 0.0, minFill = 1.0e9, maxFill = -1.0e9;
        int64_t underrunsAfterPrefill = -1;
        std::thread consumer ([&]
        {
            Consumer out (2, n);
            for (int m = 0; m < consumerBlocks; ++m)
            {
                while (consumerTime (m) > producerTime (produced.load()) + slack && produced.load() < producerBlocks)
                    std::this_thread::yield();
                out.pull (bridge);
                consumed.store (m + 1);
                if (bridge.isStarted() && underrunsAfterPrefill < 0)
                    underrunsAfterPrefill = bridge.getUnderrunCount();
                if (underrunsAfterPrefill >= 0)
                {
                    minRatio = std::min (minRatio, bridge.getSpeedRatio());
                    maxRatio = std::max (maxRatio, bridge.getSpeedRatio());
                    minFill = std::min (minFill, bridge.getFillAverage());
                    maxFill = std::max (maxFill, bridge.getFillAverage());
                }
            }
        });
        producer.join();
        consumer.join();

        const double target = bridge.getTargetFill();
        ASSERT_EQ (underrunsAfterPrefill, 0);
        EXPECT_EQ (bridge.getUnderrunCount(), 0);
        EXPECT_GE (minRatio, 1.0 - 0.0005);
        EXPECT_LE (maxRatio, 1.0 + 0.0005);
        // The FIFO fills and drains in whole blocks of 256 (half the target), so its average
        // stays within one block of the target.
        EXPECT_GE (minFill, target - n);
        EXPECT_LE (maxFill, target + n);
        // The ratio has moved to follow the clocks (the consumer faster: below 1).
        EXPECT_LT (ppm > 0 ? minRatio : 2.0 - maxRatio, 1.0 - 0.00005);
    }
}
