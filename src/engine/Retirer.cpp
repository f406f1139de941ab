/*
 * Queues each deleter with the block counter's value and a deadline taken at retirement; a 50 ms
 * timer then splits the queue into items still waiting and items due, keeping retirement order in
 * both, and runs the due ones. runAllNow empties the queue whatever the conditions.
 */
#include "engine/Retirer.h"

#include <utility>

namespace talvor
{
Retirer::Retirer (EpochSource epoch, RunningSource isRunning)
    : epochSource (std::move (epoch)), runningSource (std::move (isRunning))
{
    startTimer (tickIntervalMs);
}

Retirer::~Retirer()
{
    stopTimer();
    items.clear(); // deleters are destroyed, not run
}

void Retirer::retire (Deleter deleter, int delayMs)
{
    if (deleter == nullptr)
        return;

    Item item;
    item.epoch = epochSource != nullptr ? epochSource() : 0;
    item.deadlineMs = juce::Time::getMillisecondCounterHiRes() + (double) delayMs;
    item.deleter = std::move (deleter);
    items.push_back (std::move (item));
}

void Retirer::timerCallback()
{
    if (items.empty())
        return;

    const auto now = juce::Time::getMillisecondCounterHiRes();
    const uint64_t e = epochSource != nullptr ? epochSource() : 0;
    const bool running = runningSource != nullptr && runningSource();

    std::vector<Item> staying;
    std::vector<Item> due;
    staying.reserve (items.size());

    for (auto& item : items)
    {
        const bool beforeDeadline = now < item.deadlineMs;
        // An item retired at epoch 10 waits until the counter reads 12; when audio is not running,
        // only the deadline counts.
        const bool blocksPending = running && e < item.epoch + 2;

        if (beforeDeadline || blocksPending)
            staying.push_back (std::move (item));
        else
            due.push_back (std::move (item));
    }

    // The list is settled before any deleter runs, so a deleter may retire something itself.
    items = std::move (staying);

    for (auto& item : due)
        item.deleter();
}

void Retirer::runAllNow()
{
    auto all = std::move (items);
    // The moved-from list is reset, so a deleter that retires something queues it for a later tick
    // instead of this loop.
    items.clear();

    for (auto& item : all)
        item.deleter();
}
} // namespace talvor
