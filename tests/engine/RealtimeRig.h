/*
 * Drives a RealtimeState from the test thread instead of from an audio device. MinimalDevice
 * reports a fixed rate, buffer size and channel names, which is all audioDeviceAboutToStart needs
 * to prepare the state. RealtimeRig owns the parameter pointer and block counter the state reads.
 * For each block it fills the inputs from a scripted Source, prefills the outputs and calls the IO
 * callback once. Every set passed to publish stays owned by the rig until the rig is destroyed, so
 * the state never reads a freed set. The free helpers convert between gain and dB, measure RMS and
 * build test sines.
 */
#pragma once

// A real-time state driven block by block from the test thread: a minimal device to start it,
// parameter sets built by a real engine, scripted inputs and captured outputs.

#include "engine/Engine.h"
#include "engine/RealtimeState.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace talvor::test
{
/** Just enough of a device for audioDeviceAboutToStart: rate, buffer size and channel names. */
class MinimalDevice : public juce::AudioIODevice
{
public:
    // One name is made per channel, as "in 1", "in 2" and so on, so the device reports exactly ins
    // inputs and outs outputs.
    MinimalDevice (double rate, int block, int ins, int outs)
        : juce::AudioIODevice ("Test device", "Test"), sampleRate (rate), blockSize (block)
    {
        for (int i = 0; i < ins; ++i)
            inputNames.add ("in " + juce::String (i + 1));
        for (int i = 0; i < outs; ++i)
            outputNames.add ("out " + juce::String (i + 1));
    }

    juce::StringArray getOutputChannelNames() override { return outputNames; }
    juce::StringArray getInputChannelNames() override { return inputNames; }
    juce::Array<double> getAvailableSampleRates() override { return { sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { blockSize }; }
    int getDefaultBufferSize() override { return blockSize; }
    // An empty string is JUCE's way of reporting that an open succeeded; the device opens nothing.
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    // The active-channel masks are empty: the rig passes its own pointer arrays to the callback,
    // so these masks are never consulted for routing here.
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    double sampleRate;
    int blockSize;
    juce::StringArray inputNames, outputNames;
};

// Zero or negative gain maps to -999 instead of -inf. Tests can therefore compare a silent block
// with EXPECT_EQ against one fixed number.
inline double gainToDB (double g) { return g > 0.0 ? 20.0 * std::log10 (g) : -999.0; }
inline double dbToGain (double dB) { return std::pow (10.0, dB / 20.0); }

inline double rmsOf (const float* x, int n)
{
    double s = 0.0;
    for (int k = 0; k < n; ++k)
        s += (double) x[k] * (double) x[k];
    // For n of zero the result is 0 rather than a division by zero, and gainToDB turns that 0 into
    // -999.
    return n > 0 ? std::sqrt (s / n) : 0.0;
}

/** A real-time state with its own parameter pointer and block counter, fed from the test. */
struct RealtimeRig
{
    using Source = std::function<float (int channel, int64_t sample)>;

    // The member order matters: current and counter are declared before state, so they exist when
    // state is given their addresses. Each buffer holds maxBlockSize + 1 samples, so a test can
    // pass a block one sample longer than the callback accepts without overrunning.
    RealtimeRig (int channels, int ins, int outs, int block = 256, double rate = 48000.0)
        : device (rate, block, ins, outs),
          state (channels, &current, &counter),
          numIns (ins),
          numOuts (outs),
          inputs ((size_t) ins, std::vector<float> (RealtimeState::maxBlockSize + 1, 0.0f)),
          outputs ((size_t) outs, std::vector<float> (RealtimeState::maxBlockSize + 1, 0.0f))
    {
        for (auto& v : inputs)
            inputPointers.push_back (v.data());
        for (auto& v : outputs)
            outputPointers.push_back (v.data());
        // This runs last, once the buffers and pointer arrays exist, so the state starts with the
        // device's 48 kHz rate and its block size.
        state.audioDeviceAboutToStart (&device);
    }

    ~RealtimeRig()
    {
        // The state is stopped first, and only then is the pointer cleared, so the state is never
        // left holding a set the rig is about to drop.
        state.audioDeviceStopped();
        current.store (nullptr);
    }

    void publish (std::unique_ptr<RealtimeParams> p)
    {
        // The new set becomes visible before the previous one is moved aside. The previous one is
        // kept in old rather than freed, because the state may still hold a pointer taken from
        // current.
        current.store (p.get());
        if (params != nullptr)
            old.push_back (std::move (params));
        params = std::move (p);
    }

    void publish (const Engine& engine) { publish (engine.buildRealtimeParams()); }

    /** One block of n samples: inputs from the source (silence without one). */
    void block (int n)
    {
        // The loop stops at the buffer's length. A block longer than the buffer therefore fills
        // only what fits, and the rest keeps its earlier contents.
        for (int i = 0; i < numIns; ++i)
            for (int k = 0; k < n && k < (int) inputs[(size_t) i].size(); ++k)
                inputs[(size_t) i][(size_t) k] = source ? source (i, position + k) : 0.0f;
        for (auto& o : outputs)
            std::fill (o.begin(), o.end(), 0.5f); // the callback must overwrite
        state.audioDeviceIOCallbackWithContext (inputPointers.data(), numIns, outputPointers.data(), numOuts, n, {});
        position += n;
    }

    void run (int n, double seconds)
    {
        // The block count is rounded up. For example, 3 s at 48 kHz with n = 256 is 562.5, which
        // becomes 563 blocks.
        const int blocks = (int) std::ceil (seconds * device.getCurrentSampleRate() / n);
        for (int b = 0; b < blocks; ++b)
            block (n);
    }

    MeterSnapshot meters()
    {
        MeterSnapshot m;
        state.copyMeters (m);
        return m;
    }

    // This is the RMS of the first n samples of output o, in dB; an all-zero block reads -999.
    double outputDB (int o, int n) const { return gainToDB (rmsOf (outputs[(size_t) o].data(), n)); }

    MinimalDevice device;
    std::atomic<RealtimeParams*> current { nullptr };
    std::atomic<uint64_t> counter { 0 };
    RealtimeState state;
    int numIns, numOuts;
    std::vector<std::vector<float>> inputs, outputs;
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
    std::unique_ptr<RealtimeParams> params;
    std::vector<std::unique_ptr<RealtimeParams>> old;
    Source source;
    int64_t position = 0;
};

/** A sine of the given RMS level with a whole number of periods in 256 samples (750 Hz at 48 kHz). */
inline float sineAt (double rmsDB, int64_t k, double hz = 750.0, double rate = 48000.0)
{
    // The peak is sqrt(2) times the RMS gain. For example, -20 dB gives an RMS of 0.1 and a peak
    // of 0.1414. At 750 Hz and 48 kHz one period is 64 samples, so a block of 256 holds exactly
    // four periods and its RMS equals the target.
    return (float) (dbToGain (rmsDB) * std::sqrt (2.0) * std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) k / rate));
}
} // namespace talvor::test
