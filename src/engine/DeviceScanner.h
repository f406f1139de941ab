#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include "engine/DeviceSelection.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace talvor
{
/** Scans a device type for devices. JACK scans through a temporary client of its own; on a
    busy machine opening that client can fail once, which shows as a type with no device at
    all: then the scan is tried once more. 100 to 400 ms for JACK on a loaded machine. */
void scanDeviceType (juce::AudioIODeviceType& type);

/** The device names of every device type, as one scan found them. */
struct DeviceLists
{
    struct Type
    {
        juce::String name;
        juce::StringArray inputs, outputs;
    };
    std::vector<Type> types;

    /** The rule of Engine::isDeviceSelectionAvailable against these lists: no selection is
        present; otherwise its type must be listed, with its non-empty input and output
        names among that type's names. */
    bool contains (const std::optional<DeviceSelection>& selection) const;
};

/** Rescans the device lists on a thread of its own, with device type objects of its own (the
    message thread's are never touched), so that a scan never holds up the message thread.
    Message thread for everything but the callback. */
class DeviceScanner
{
public:
    using Done = std::function<void (DeviceLists)>;

    /** Takes the device types it scans with (made like the engine's own, and used only here). */
    explicit DeviceScanner (juce::OwnedArray<juce::AudioIODeviceType> types);
    /** Stops the thread; a scan still running is waited for a while and otherwise left to
        finish on its own (its result is dropped). */
    ~DeviceScanner();

    /** Asks for a scan; done gets the lists on the scanner's thread. A request made while an
        earlier one has not started replaces it; one made while a scan runs waits for it. */
    void requestScan (Done done);

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (DeviceScanner)
};
} // namespace talvor
