#pragma once

#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace talvor
{
/** Deferred deletion of objects the audio thread may still be reading.

    The message thread hands over a deleter instead of deleting an object; the retirer runs it
    on the message thread once the object's delay has passed and, while audio runs, the audio
    callback has started at least two more blocks than it had when the object was retired.

    The epoch source (the audio block counter) and the running source (whether audio runs) are
    injected, so the owner decides where they come from. Everything here runs on the message
    thread; only the epoch source may read a value the audio thread writes. */
class Retirer : public juce::Timer
{
public:
    using EpochSource = std::function<uint64_t()>;
    using RunningSource = std::function<bool()>;
    using Deleter = std::function<void()>;

    static constexpr int tickIntervalMs = 50;

    Retirer (EpochSource epochSource, RunningSource runningSource);

    /** Stops the timer and drops any items left without running their deleters. */
    ~Retirer() override;

    /** Queues a deleter; it runs no earlier than delayMs from now, and while audio runs not
        before the block counter has moved on by two. Message thread only. */
    void retire (Deleter deleter, int delayMs);

    /** Runs the deleters that are due, in the order they were retired. */
    void timerCallback() override;

    /** Runs every waiting deleter at once, in retirement order, whatever its deadline and
        epoch. For the owner's teardown, after audio has stopped. */
    void runAllNow();

    /** Number of items still waiting. */
    size_t getNumWaiting() const noexcept { return items.size(); }

private:
    struct Item
    {
        uint64_t epoch = 0;
        double deadlineMs = 0.0;
        Deleter deleter;
    };

    std::vector<Item> items; // message thread
    EpochSource epochSource;
    RunningSource runningSource;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Retirer)
};
} // namespace talvor
