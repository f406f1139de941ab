// The retirer frees an object only after its delay and, while audio runs, after the audio
// callback has started two more blocks. Driven by injected block-counter and running sources
// on the real message loop.

#include <gtest/gtest.h>

#include "MessageLoop.h"
#include "engine/Retirer.h"

#include <atomic>
#include <memory>
#include <vector>

using namespace talvor;
using talvor::test::runMessageLoopUntil;

namespace
{
struct Sources
{
    std::atomic<uint64_t> blocks { 0 };
    std::atomic<bool> running { false };

    std::unique_ptr<Retirer> makeRetirer()
    {
        return std::make_unique<Retirer> ([this] { return blocks.load(); }, [this] { return running.load(); });
    }
};

/** An object whose destruction is recorded. */
struct Tracked
{
    Tracked (std::vector<int>& log, int id) : deletions (log), number (id) {}
    ~Tracked() { deletions.push_back (number); }
    std::vector<int>& deletions;
    int number;
};

Retirer::Deleter deleterOf (Tracked* t)
{
    return [t] { delete t; };
}

bool contains (const std::vector<int>& v, int x) { return std::find (v.begin(), v.end(), x) != v.end(); }
} // namespace

TEST (Retirer, FrozenBlockCounterKeepsObjectAliveUntilTwoBlocksStart)
{
    Sources sources;
    sources.running = true;
    sources.blocks = 1000;
    auto retirer = sources.makeRetirer();
    std::vector<int> deleted;

    retirer->retire (deleterOf (new Tracked (deleted, 1)), 0);

    // A stalled device: a second of real ticks, and the object is still there.
    EXPECT_FALSE (runMessageLoopUntil ([&] { return ! deleted.empty(); }, 1000));
    EXPECT_EQ (retirer->getNumWaiting(), 1u);

    // One block is not enough.
    ++sources.blocks;
    EXPECT_FALSE (runMessageLoopUntil ([&] { return ! deleted.empty(); }, 200));

    // The second block frees it at the next tick.
    ++sources.blocks;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! deleted.empty(); }, 1000));
    const auto waited = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_LT (waited, 150.0) << "freed at the first tick after the second block (ticks every 50 ms)";
    EXPECT_EQ (retirer->getNumWaiting(), 0u);
}

TEST (Retirer, WithAudioStoppedOnlyTheDeadlineCounts)
{
    Sources sources;
    auto retirer = sources.makeRetirer();
    std::vector<int> deleted;

    const auto retiredAt = juce::Time::getMillisecondCounterHiRes();
    retirer->retire (deleterOf (new Tracked (deleted, 1)), 300);

    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! deleted.empty(); }, 2000));
    const auto freedAfter = juce::Time::getMillisecondCounterHiRes() - retiredAt;
    EXPECT_GE (freedAfter, 300.0);
    EXPECT_LT (freedAfter, 450.0);
}

TEST (Retirer, DueItemsGoInRetirementOrderAndAreNotHeldUpByLaterOnes)
{
    Sources sources;
    auto retirer = sources.makeRetirer();
    retirer->stopTimer(); // ticks are driven by hand here
    std::vector<int> deleted;

    retirer->retire (deleterOf (new Tracked (deleted, 1)), 0);
    retirer->retire (deleterOf (new Tracked (deleted, 2)), 60000);
    retirer->retire (deleterOf (new Tracked (deleted, 3)), 0);
    retirer->retire (deleterOf (new Tracked (deleted, 4)), 0);

    retirer->timerCallback();
    EXPECT_EQ (deleted, (std::vector<int> { 1, 3, 4 }));
    EXPECT_EQ (retirer->getNumWaiting(), 1u);

    // While audio runs, an item waits for its own two blocks, counted from when it was retired.
    sources.running = true;
    sources.blocks = 10;
    retirer->retire (deleterOf (new Tracked (deleted, 5)), 0);
    sources.blocks = 11;
    retirer->retire (deleterOf (new Tracked (deleted, 6)), 0);
    sources.blocks = 12;
    retirer->timerCallback();
    EXPECT_TRUE (contains (deleted, 5));
    EXPECT_FALSE (contains (deleted, 6));
    sources.blocks = 13;
    retirer->timerCallback();
    EXPECT_TRUE (contains (deleted, 6));
    EXPECT_FALSE (contains (deleted, 2));

    // A deleter may retire something else; it waits for a later tick.
    retirer->retire ([&] { retirer->retire (deleterOf (new Tracked (deleted, 8)), 0); deleted.push_back (7); }, 0);
    sources.blocks = 20;
    retirer->timerCallback();
    EXPECT_TRUE (contains (deleted, 7));
    EXPECT_FALSE (contains (deleted, 8));
    sources.blocks = 30;
    retirer->timerCallback();
    EXPECT_TRUE (contains (deleted, 8));

    // Teardown: everything still waiting runs at once, in order.
    retirer->retire (deleterOf (new Tracked (deleted, 9)), 60000);
    retirer->runAllNow();
    EXPECT_EQ (retirer->getNumWaiting(), 0u);
    EXPECT_EQ (deleted.back(), 9);
    EXPECT_EQ (deleted[deleted.size() - 2], 2);
}

TEST (Retirer, DestructionDropsItemsWithoutRunningTheirDeleters)
{
    Sources sources;
    int runs = 0;
    {
        auto retirer = sources.makeRetirer();
        retirer->retire ([&runs] { ++runs; }, 60000);
    }
    EXPECT_EQ (runs, 0);
}
