// Hand-over of parameter sets to a real second thread that reads them the way the audio
// callback does (count the block, acquire the set, use it for the whole block), while the
// message thread publishes thousands of sets and the retirer frees the replaced ones.
// Run it in a thread-sanitizer build as well: it must report no race and no use after free.

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "engine/RealtimeParams.h"
#include "engine/Retirer.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace talvor;

TEST (ParamsHandOver, AudioThreadNeverSeesAChangingOrFreedSet)
{
    constexpr int numSets = 10000;
    constexpr int numChannels = 48;

    Engine engine (numChannels); // builds the sets
    for (int c = 0; c < numChannels; ++c)
        engine.setChannelOutputMono (c, c % 16);

    std::atomic<uint64_t> blocks { 0 };   // incremented by the reader
    std::atomic<bool> running { true };
    Retirer retirer ([&] { return blocks.load(); }, [&] { return running.load(); });
    retirer.stopTimer(); // ticked by hand below, on this (the message) thread

    PublishedParams published;
    std::atomic<bool> stopReading { false };
    std::atomic<int> badBlocks { 0 };
    std::atomic<uint64_t> blocksWithSet { 0 };

    std::thread audio ([&] {
        while (! stopReading.load (std::memory_order_relaxed))
        {
            blocks.fetch_add (1);
            const auto* p = published.acquire();
            if (p == nullptr)
                continue;

            // Use the set for a whole "block": a sequence number at the start and the end, and
            // every field it promises, all consistent with that number.
            const double sequence = p->masterVolumeDB;
            bool ok = p->numChannels == numChannels
                      && (int) p->routes.size() == p->numChannels
                      && (int) p->slotProcessors.size() == 5 * p->numChannels
                      && (int) p->slotBypassed.size() == 5 * p->numChannels
                      && (int) p->automixChannels.size() == p->numChannels + 1
                      && p->automixChannels.back().isReference;

            double trimSum = 0.0;
            for (int c = 0; ok && c < p->numChannels; ++c)
            {
                trimSum += p->automixChannels[(size_t) c].trim;
                ok = p->routes[(size_t) c].monoOutput == c % 16;
            }
            for (auto output : p->usedOutputs)
                ok = ok && output >= 0 && output < 16;

            ok = ok && std::abs (trimSum - numChannels * p->automixChannels[0].trim) < 1e-9
                 && p->automixChannels[0].trim == std::fmod (sequence, 7.0) / 4.0
                 && p->masterVolumeDB == sequence;

            if (! ok)
                ++badBlocks;
            ++blocksWithSet;
        }
    });

    for (int i = 0; i < numSets; ++i)
    {
        auto next = engine.buildRealtimeParams();
        const double trim = std::fmod ((double) i, 7.0) / 4.0;
        for (int c = 0; c < numChannels; ++c)
            next->automixChannels[(size_t) c].trim = trim;
        next->masterVolumeDB = (double) i; // the set's sequence number

        published.publish (std::move (next), retirer);

        if (i % 16 == 0)
            retirer.timerCallback();
    }

    // Let the reader run through a few more blocks, then free what is left.
    const auto target = blocks.load() + 4;
    while (blocks.load() < target)
        std::this_thread::yield();

    stopReading = true;
    audio.join();

    EXPECT_EQ (badBlocks.load(), 0);
    EXPECT_GT (blocksWithSet.load(), 0u);

    retirer.timerCallback(); // the reader has moved on by more than two blocks since any retire
    EXPECT_EQ (retirer.getNumWaiting(), 0u);

    running = false;
    published.clear();
    EXPECT_EQ (published.acquire(), nullptr);
}
