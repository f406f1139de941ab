#include "engine/DriverStop.h"

namespace talvor
{
void DriverStopWatch::audioDeviceStopped()
{
    inner.audioDeviceStopped();

    // The engine stops devices on the message thread; a stop from anywhere else is the
    // driver's own. Noted last: the message thread may act on it at once.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        driverThread = platform::noteCurrentThread();
        stoppedByDriver.store (true, std::memory_order_release);
    }
}

//==============================================================================
DevicesStoppedByDriver::~DevicesStoppedByDriver()
{
    for (int i = 0; i < 100 && reap(); ++i)
        juce::Thread::sleep (10);

    for (auto& w : waiting)
    {
        (void) w.device.release();
        (void) w.watch.release();
    }
}

void DevicesStoppedByDriver::add (std::unique_ptr<juce::AudioIODevice> device, std::unique_ptr<DriverStopWatch> watch)
{
    waiting.push_back ({ std::move (device), std::move (watch) });
}

bool DevicesStoppedByDriver::reap()
{
    for (auto it = waiting.begin(); it != waiting.end();)
    {
        if (it->watch == nullptr || platform::hasThreadEnded (it->watch->getDriverThread()))
        {
            // The driver closed it already; closing again only settles the framework's side.
            if (it->device != nullptr)
                it->device->close();
            it = waiting.erase (it);
        }
        else
        {
            ++it;
        }
    }
    return ! waiting.empty();
}
} // namespace talvor
