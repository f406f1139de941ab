#include "engine/DeviceScanner.h"

#include <chrono>

namespace talvor
{
void scanDeviceType (juce::AudioIODeviceType& type)
{
    type.scanForDevices();
    if (type.getTypeName() == "JACK" && type.getDeviceNames (true).isEmpty() && type.getDeviceNames (false).isEmpty())
    {
        juce::Thread::sleep (20);
        type.scanForDevices();
    }
}

bool DeviceLists::contains (const std::optional<DeviceSelection>& selection) const
{
    if (! selection.has_value())
        return true;

    for (const auto& type : types)
    {
        if (type.name != selection->typeName)
            continue;
        if (selection->inputDeviceName.isNotEmpty() && ! type.inputs.contains (selection->inputDeviceName))
            return false;
        if (selection->outputDeviceName.isNotEmpty() && ! type.outputs.contains (selection->outputDeviceName))
            return false;
        return true;
    }
    return false;
}

//==============================================================================
struct DeviceScanner::Shared
{
    juce::OwnedArray<juce::AudioIODeviceType> types; // the scanner thread's only

    std::mutex lock;
    std::condition_variable changed;
    Done pending;         // guarded by lock
    bool quitting = false; // guarded by lock
    bool finished = false; // guarded by lock: the thread has left its loop

    void run()
    {
        for (;;)
        {
            Done done;
            {
                std::unique_lock<std::mutex> l (lock);
                changed.wait (l, [this] { return quitting || pending != nullptr; });
                if (quitting)
                    break;
                done = std::move (pending);
                pending = nullptr;
            }

            DeviceLists lists;
            for (auto* type : types)
            {
                scanDeviceType (*type);
                lists.types.push_back ({ type->getTypeName(), type->getDeviceNames (true), type->getDeviceNames (false) });
            }

            {
                const std::lock_guard<std::mutex> l (lock);
                if (quitting)
                    break;
            }
            done (std::move (lists));
        }

        const std::lock_guard<std::mutex> l (lock);
        finished = true;
        changed.notify_all();
    }
};

DeviceScanner::DeviceScanner (juce::OwnedArray<juce::AudioIODeviceType> types)
    : shared (std::make_shared<Shared>())
{
    shared->types.swapWith (types);
    thread = std::thread ([s = shared] { s->run(); });
}

DeviceScanner::~DeviceScanner()
{
    bool finished = false;
    {
        std::unique_lock<std::mutex> l (shared->lock);
        shared->quitting = true;
        shared->pending = nullptr;
        shared->changed.notify_all();
        // A scan of a server that hangs must not hold the engine's end for good.
        finished = shared->changed.wait_for (l, std::chrono::seconds (3), [this] { return shared->finished; });
    }

    if (finished)
        thread.join();
    else
        thread.detach(); // it holds what it uses and ends when its scan returns
}

void DeviceScanner::requestScan (Done done)
{
    {
        const std::lock_guard<std::mutex> l (shared->lock);
        shared->pending = std::move (done);
    }
    shared->changed.notify_all();
}
} // namespace talvor
