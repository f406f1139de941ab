#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include "platform/Threads.h"

#include <atomic>
#include <memory>
#include <vector>

namespace talvor
{
/** Stands between a device and its callback and notices when the device is stopped from a
    thread other than the message thread: its driver stopped it on its own. The framework's
    JACK device does so from JACK's shutdown thread when the server goes away, and that
    thread goes on using the device for a moment after the callback has been told. */
class DriverStopWatch final : public juce::AudioIODeviceCallback
{
public:
    explicit DriverStopWatch (juce::AudioIODeviceCallback& callback) : inner (callback) {}

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override { inner.audioDeviceAboutToStart (device); }
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override
    {
        inner.audioDeviceIOCallbackWithContext (inputs, numInputs, outputs, numOutputs, numSamples, context);
    }
    void audioDeviceError (const juce::String& message) override { inner.audioDeviceError (message); }
    void audioDeviceStopped() override;

    /** Any thread: whether the driver stopped the device from a thread of its own. */
    bool wasStoppedByDriver() const noexcept { return stoppedByDriver.load (std::memory_order_acquire); }
    /** The thread that stopped it; only once wasStoppedByDriver() is true. */
    platform::ForeignThread& getDriverThread() noexcept { return driverThread; }

private:
    juce::AudioIODeviceCallback& inner;
    platform::ForeignThread driverThread;        // written by the driver's thread before the flag
    std::atomic<bool> stoppedByDriver { false }; // set last by the driver's thread
};

/** Devices that their driver stopped from its own thread, kept until that thread has ended
    and only then closed and deleted, on the message thread. */
class DevicesStoppedByDriver
{
public:
    DevicesStoppedByDriver() = default;
    /** Gives each remaining thread a moment to end; a device whose thread still runs after
        that is let go without being deleted (never deleted under its driver). */
    ~DevicesStoppedByDriver();

    void add (std::unique_ptr<juce::AudioIODevice> device, std::unique_ptr<DriverStopWatch> watch);
    /** Closes and deletes each device whose driver thread has ended. True while some wait. */
    bool reap();
    int size() const noexcept { return (int) waiting.size(); }

private:
    struct Waiting
    {
        std::unique_ptr<juce::AudioIODevice> device;
        std::unique_ptr<DriverStopWatch> watch;
    };
    std::vector<Waiting> waiting; // message thread

    JUCE_DECLARE_NON_COPYABLE (DevicesStoppedByDriver)
};
} // namespace talvor
