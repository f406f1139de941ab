#include "engine/DriverStop.h"

#include <mutex>
#include <utility>
#include <vector>

namespace talvor
{
void DriverStopWatch::audioDeviceStopped()
{
    inner.audioDeviceStopped();

    // The engine stops devices on the message thread; a stop from anywhere else is the
    // driver's own. Noted last: the message thread may act on it at once.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        stoppedByDriver.store (true, std::memory_order_release);
}

//==============================================================================
namespace
{
struct Kept
{
    std::mutex lock;
    std::vector<std::pair<std::unique_ptr<juce::AudioIODevice>, std::unique_ptr<DriverStopWatch>>> devices; // under lock
};

Kept& kept()
{
    // Never destroyed: driver threads may still run in these devices while the process ends.
    static auto* const all = new Kept();
    return *all;
}
} // namespace

void DevicesStoppedByDriver::keep (std::unique_ptr<juce::AudioIODevice> device, std::unique_ptr<DriverStopWatch> watch)
{
    auto& k = kept();
    const std::lock_guard<std::mutex> l (k.lock);
    k.devices.emplace_back (std::move (device), std::move (watch));
}

int DevicesStoppedByDriver::numKept() noexcept
{
    auto& k = kept();
    const std::lock_guard<std::mutex> l (k.lock);
    return (int) k.devices.size();
}
} // namespace talvor
