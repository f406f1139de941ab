// The LTC tap's ring between an audio thread and the message thread: what arrives, what is
// dropped when the ring is full or the channel is not delivered, no allocation on the audio
// side, and disabling while a real audio-like thread keeps calling it.

#include <gtest/gtest.h>

#include "control/LTCTap.h"
#include "support/AllocationCounter.h"

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

namespace talvor
{
namespace
{
/** Blocks of a counting signal on channel 1 of two channels (channel 0 silent). */
struct Blocks
{
    explicit Blocks (int blockSize) : silence ((size_t) blockSize, 0.0f), signal ((size_t) blockSize) {}

    const float* const* next()
    {
        for (auto& x : signal)
            x = (float) counter++;
        pointers[0] = silence.data();
        pointers[1] = signal.data();
        return pointers;
    }

    std::vector<float> silence, signal;
    const float* pointers[2] {};
    int counter = 0;
};
} // namespace

TEST (LTCTap, CopiesTheChosenChannelInOrderAndDropsWhatDoesNotFit)
{
    LTCTap tap;
    Blocks blocks (64);
    std::vector<float> pulled;

    // Disabled: nothing is taken.
    tap.setChannel (1);
    tap.processInput (blocks.next(), 2, 64, 48000.0);
    EXPECT_EQ (tap.pull (pulled), 0);
    EXPECT_EQ (tap.getSampleRate(), 0.0);

    // A ring of 2 x 100 samples holds 199.
    tap.enable (100.0);
    EXPECT_EQ (tap.getMaxAvailable(), 199);
    blocks.counter = 0;
    for (int i = 0; i < 4; ++i)
        tap.processInput (blocks.next(), 2, 64, 44100.0);
    EXPECT_EQ (tap.getSampleRate(), 44100.0);
    ASSERT_EQ (tap.pull (pulled), 199); // 256 offered: the newest 57 were dropped
    for (int i = 0; i < 199; ++i)
        ASSERT_EQ (pulled[(size_t) i], (float) i);

    // Reading makes room; the ring wraps around and keeps the order.
    for (int round = 0; round < 5; ++round)
    {
        const int start = blocks.counter;
        tap.processInput (blocks.next(), 2, 64, 44100.0);
        tap.processInput (blocks.next(), 2, 64, 44100.0);
        ASSERT_EQ (tap.pull (pulled), 128);
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (pulled[(size_t) i], (float) (start + i));
    }

    // A channel the block does not have, a null channel, no channel: nothing.
    const float* withNull[2] = { blocks.silence.data(), nullptr };
    tap.processInput (withNull, 2, 64, 44100.0);
    tap.processInput (blocks.next(), 1, 64, 44100.0);
    tap.setChannel (-1);
    tap.processInput (blocks.next(), 2, 64, 44100.0);
    tap.setChannel (5);
    tap.processInput (blocks.next(), 2, 64, 44100.0);
    EXPECT_EQ (tap.pull (pulled), 0);

    // Re-arming starts an empty ring.
    tap.setChannel (1);
    tap.processInput (blocks.next(), 2, 10, 44100.0);
    tap.enable (48000.0);
    EXPECT_EQ (tap.getMaxAvailable(), 95999);
    EXPECT_EQ (tap.pull (pulled), 0);

    tap.disable();
    tap.processInput (blocks.next(), 2, 64, 44100.0);
    EXPECT_EQ (tap.pull (pulled), 0);
    EXPECT_EQ (tap.getMaxAvailable(), 0);
}

TEST (LTCTap, AudioSideNeverAllocates)
{
    if (! test::AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocations are not counted in this build";

    LTCTap tap;
    tap.setChannel (1);
    tap.enable (48000.0);
    Blocks blocks (64);
    std::vector<float> pulled (96000);

    long allocations = 0;
    std::thread audio ([&]
    {
        test::AllocationCounter::startThread();
        for (int i = 0; i < 4000; ++i) // past a full ring and through wraps
        {
            tap.processInput (blocks.next(), 2, 64, 48000.0);
            if (i % 500 == 0)
                tap.pull (pulled); // same thread here only to keep the ring cycling
        }
        allocations = test::AllocationCounter::stopThread();
    });
    audio.join();
    EXPECT_EQ (allocations, 0);
}

TEST (LTCTap, DisableAndReenableWhileAnAudioThreadRuns)
{
    LTCTap tap;
    tap.setChannel (0);
    std::atomic<bool> stop { false };
    std::atomic<long> calls { 0 };

    std::thread audio ([&]
    {
        std::vector<float> block (256);
        std::iota (block.begin(), block.end(), 0.0f);
        const float* inputs[1] = { block.data() };
        while (! stop.load())
        {
            tap.processInput (inputs, 1, 256, 48000.0);
            calls.fetch_add (1);
        }
    });

    // The message thread arms, drains and frees the ring over and over; under the memory and
    // thread checkers a ring freed under the audio thread shows.
    while (calls.load() == 0)
        std::this_thread::yield();
    std::vector<float> pulled;
    long received = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    for (int i = 0; i < 300 || (received == 0 && std::chrono::steady_clock::now() < end); ++i)
    {
        tap.enable (i % 2 == 0 ? 2000.0 : 3000.0);
        for (int k = 0; k < 3; ++k)
        {
            const int n = tap.pull (pulled);
            for (int j = 0; j < n; ++j)
                ASSERT_GE (pulled[(size_t) j], 0.0f);
            received += n;
            std::this_thread::yield();
        }
        tap.disable();
    }
    stop.store (true);
    audio.join();
    EXPECT_GT (calls.load(), 0);
    EXPECT_GT (received, 0);
}
} // namespace talvor
