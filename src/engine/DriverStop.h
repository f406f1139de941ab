#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>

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

private:
    juce::AudioIODeviceCallback& inner;
    std::atomic<bool> stoppedByDriver { false }; // set last by the driver's thread
};

/** Where a device that its driver stopped from its own thread goes instead of being deleted.

    Such a driver can have more than one thread inside the device, and none that can be
    waited for: libjack runs a dead client's shutdown callback on the thread that noticed the
    loss and may run it on a second one at the same time, and the client's process thread
    may still be in the device's audio callback. Once the server is gone the client's
    handle is the library's to free, so nothing here can ask it when its threads are done.
    The device and its watch are therefore kept, never deleted, for the rest of the process:
    a small leak of one device (and its watch) per lost server, taken on purpose over
    deleting an object that a driver thread still runs in. The device is already stopped
    and closed by its driver; nothing calls the watch's callback again (the device let go
    of it before the watch saw the stop). */
namespace DevicesStoppedByDriver
{
    /** Message thread. */
    void keep (std::unique_ptr<juce::AudioIODevice> device, std::unique_ptr<DriverStopWatch> watch);
    /** How many devices this process keeps so far. */
    int numKept() noexcept;
} // namespace DevicesStoppedByDriver
} // namespace talvor
