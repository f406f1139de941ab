#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace talvor
{
/** Carries the master bus from the main device's callback to a second device's callback.

    A lock-free single-producer, single-consumer FIFO of floats sits between the two; the
    consumer resamples by a ratio within 1 +- 0.05 % that keeps the FIFO near its target fill,
    so the two devices' clocks may drift apart without clicks. Silence while prefilling; an
    underrun goes back to prefilling.

    push() runs on the main audio thread, the device callback on the master device's thread;
    neither allocates, locks or waits. */
class MasterOutputBridge : public juce::AudioIODeviceCallback
{
public:
    static constexpr int inputScratchSize = 16448;
    static constexpr int initialOutputScratchSize = 8192;
    static constexpr double maxDeviation = 0.0005;

    /** mainBlockSize: the main device's buffer size. */
    explicit MasterOutputBridge (int mainBlockSize);
    ~MasterOutputBridge() override = default;

    /** Main audio thread: stores the output channels and queues n samples (what does not
        fit is dropped). */
    void push (const double* master, int n, int first, int second) noexcept;

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                           float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceStopped() override {}
    void audioDeviceError (const juce::String&) override {}

    /** Starts the consumer side for a master device with this buffer size (what
        audioDeviceAboutToStart does with the device's size). */
    void prepare (int masterBlockSize);

    int getCapacity() const noexcept { return capacity; }
    int getTargetFill() const noexcept { return targetFill; }
    /** Samples waiting in the FIFO (either thread; a snapshot). */
    int getNumHeld() const noexcept;

    // Consumer-side observations, for monitoring and tests (read on the consumer thread or
    // after it has stopped).
    bool isStarted() const noexcept { return started; }
    double getSpeedRatio() const noexcept { return speedRatio; }
    double getFillAverage() const noexcept { return fillAverage; }
    int getNumPending() const noexcept { return pending; }
    int64_t getUnderrunCount() const noexcept { return underruns.load(); }

private:
    const int capacity;
    std::atomic<int> readStart { 0 };   // moved by the consumer only
    std::atomic<int> writeEnd { 0 };    // moved by the producer only
    std::vector<float> fifo;

    std::atomic<int> firstOutput { -1 };  // written by the producer, read by the consumer
    std::atomic<int> secondOutput { -1 };

    // Consumer thread from here on.
    double speedRatio = 1.0;
    juce::LagrangeInterpolator interpolator;
    std::vector<float> inputScratch;
    int pending = 0;
    std::vector<float> outputScratch;
    int targetFill;
    double fillAverage = -1.0;
    bool started = false;
    const int mainBlockSize;
    std::atomic<int64_t> underruns { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasterOutputBridge)
};
} // namespace talvor
