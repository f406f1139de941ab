#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include "engine/Automix.h"
#include "engine/Engine.h"
#include "engine/MeterSnapshot.h"
#include "engine/PinkNoise.h"
#include "engine/RawInputTap.h"
#include "engine/RealtimeParams.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace talvor
{
class MasterOutputBridge;

/** The audio callback of the main device.

    Once per block it takes the current parameter set, gathers the inputs, runs the mono and
    stereo insert slots, lets the automix share gain and level the master, sums channels and
    master onto the outputs, runs the delay-compensation passthrough, feeds a separate master
    device, plays and records the latency-test burst, measures the load and publishes meters.
    After each valid block the raw inputs go to the tap, if one is set.

    Everything is sized in audioDeviceAboutToStart for the largest block (4096 samples); the
    callback never allocates, locks (one try on the meter lock, one on each plugin's callback
    lock), logs or waits. */
class RealtimeState : public juce::AudioIODeviceCallback
{
public:
    static constexpr int maxBlockSize = 4096;
    static constexpr double referenceScale = 0.48;
    static constexpr float latencyDetectionThreshold = 0.12f;

    using ErrorFunction = std::function<void (const juce::String&)>;

    /** currentSet and blockCounter belong to the engine and must outlive this object. */
    RealtimeState (int numChannels, std::atomic<RealtimeParams*>* currentSet,
                   std::atomic<uint64_t>* blockCounter, ErrorFunction errorFunction = {});
    ~RealtimeState() override;

    /** Message thread, before the device starts. */
    void setErrorFunction (ErrorFunction f) { errorFunction = std::move (f); }

    //==============================================================================
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                           float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& message) override;

    //==============================================================================
    /** Message thread: waits for the meter lock and copies the meters. */
    void copyMeters (MeterSnapshot& out);
    /** Message thread: zeroes the levels, output meters, gain reduction and master level;
        the load is kept. */
    void clearMeters();
    /** The lock that guards the meters (the message thread may wait on it). */
    juce::SpinLock& getMeterLock() noexcept { return meterLock; }

    /** Message thread: atomic exchanges; each returns the previous pointer. */
    MasterOutputBridge* setBridge (MasterOutputBridge* b) noexcept { return bridge.exchange (b); }
    RawInputTap* setTap (RawInputTap* t) noexcept { return tap.exchange (t); }
    MasterOutputBridge* getBridge() const noexcept { return bridge.load(); }
    RawInputTap* getTap() const noexcept { return tap.load(); }

    int getNumChannels() const noexcept { return numChannels; }
    double getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }
    int getBlockSize() const noexcept { return blockSize.load (std::memory_order_relaxed); }
    bool isReady() const noexcept { return ready.load(); }

    //==============================================================================
    // Latency test (the engine arms it, polls it and takes the capture on the message thread).

    enum LatencyTestState { latencyIdle = 0, latencyRunning = 1, latencyCaptured = 2 };

    /** False when the device is not ready or a test is running. Otherwise asks for a new run
        on these channels; the audio thread starts it at its next block (the test counts as
        running from now on). */
    bool armLatencyTest (int outputChannel, int inputChannel);
    /** False until the capture is complete. Then samples = the offset from the burst start
        to the first captured sample of magnitude 0.12 or more (-1 when none), started =
        whether the burst start was recorded, earliestReturn = the offset from the burst start
        of the first sample that can carry the burst back (the length of the block that began
        playing it: that block's input was recorded before its output), and the test goes
        back to idle. */
    bool takeLatencyCapture (int& samples, bool& started, int& earliestReturn);
    /** Idle, running (also while a run waits for its first block) or captured. */
    int getLatencyTestState() const noexcept;
    /** Message thread: back to idle; a running capture is abandoned (the audio thread lets
        go of it at its next block, and a new run may be armed at once). */
    void cancelLatencyTest() noexcept;
    int getLatencyBurstLength() const noexcept { return (int) burst.size(); }

private:
    void processBlock (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int n) noexcept;
    void processDelayCompensation (const RealtimeParams& p, const float* const* inputs, int numInputs, int n) noexcept;
    void markOutput (int channel, int outs) noexcept;

    ErrorFunction errorFunction;                        // message thread (called by the device's thread)
    const int numChannels;
    std::atomic<RealtimeParams*>* const currentSet;     // engine-owned; read once per block
    std::atomic<uint64_t>* const blockCounter;          // engine-owned; incremented by every callback
    std::atomic<MasterOutputBridge*> bridge { nullptr }; // set by the message thread, read by the audio thread
    std::atomic<RawInputTap*> tap { nullptr };           // set by the message thread, read by the audio thread

    // Written while no callback runs (device start), read by all threads.
    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<int> blockSize { 512 };
    std::atomic<bool> ready { false };

    // Audio thread from here on (sized at device start while no callback runs).
    std::unique_ptr<dsp::Automix> automix;
    dsp::PinkNoise pink;

    std::vector<double> storage;        // every double buffer below, 4096 each, 32-byte aligned
    std::vector<double*> channelBuffers; // numChannels + 1: mono channels, then the reference
    std::unique_ptr<bool[]> active;      // numChannels + 1
    std::vector<double> inputLevels;     // numChannels + 1
    std::vector<double*> stereoLeft, stereoRight; // numChannels each
    std::vector<double*> outputBuffers;  // one per device output, at least one
    std::vector<char> outputMarks;
    std::vector<int> markedOutputs;      // capacity reserved for every output
    std::vector<double> outputMeterLeft, outputMeterRight, gainReductionDB; // numChannels

    std::vector<float> delayLeft, delayRight;
    int delayLength = 0;
    int delayWritePosition = 0;
    bool primed = false;

    // Latency test. The state hands everything over: the message thread publishes a run's
    // channels with the arming state; the audio thread takes them up, owns the members below
    // while running (and while a cancel waits for its next block) and hands the capture over
    // with the captured state, after its last use of them; the message thread reads the
    // capture only then and gives it back with the idle state.
    enum : int { latencyArming = 3, latencyCancelling = 4 }; // internal states
    std::atomic<int> latencyState { latencyIdle };
    std::atomic<int> latencyRequestedOutput { -1 }, latencyRequestedInput { -1 };
    int latencyOutputChannel = -1;
    int latencyInputChannel = -1;
    std::vector<float> burst;
    std::vector<float> capture;
    int burstPosition = 0;
    int capturePosition = 0;
    int burstStartIndex = -1;
    int burstEarliestReturn = -1; // capture position after the block that began the burst

    // Guarded by meterLock (the audio thread only tries it once per block).
    juce::SpinLock meterLock;
    std::vector<float> meterInputLevels;
    std::vector<float> meterOutputLeft, meterOutputRight;
    std::vector<float> meterGainReductionDB;
    float meterMasterLevel = 0.0f;
    float meterLoad = 0.0f;

    float smoothedLoad = 0.0f; // audio thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RealtimeState)
};

/** The callback of the optional LTC capture device: outputs silence and hands the device's
    inputs to the tap after each block. */
class Engine::LTCForwarder : public juce::AudioIODeviceCallback
{
public:
    LTCForwarder() = default;

    /** Message thread: atomic exchange; returns the previous tap. */
    RawInputTap* setTap (RawInputTap* t) noexcept { return tap.exchange (t); }
    RawInputTap* getTap() const noexcept { return tap.load(); }
    double getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }
    /** Blocks started so far (counted at the start of every callback). */
    uint64_t getBlockCount() const noexcept { return blocks.load (std::memory_order_acquire); }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                           float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceStopped() override {}
    void audioDeviceError (const juce::String&) override {}

private:
    std::atomic<RawInputTap*> tap { nullptr };    // set by the message thread, read by the LTC device thread
    std::atomic<double> sampleRate { 48000.0 };   // written at device start
    std::atomic<uint64_t> blocks { 0 };           // incremented by the LTC device thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LTCForwarder)
};
} // namespace talvor
