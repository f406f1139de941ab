#pragma once

// Driver types of the tests' own, for the rules that JACK and ALSA cannot show: a type with
// one list of devices (each both input and output) or separate lists, devices of 4 inputs
// and 2 outputs that cannot be opened, and devices that cannot be created. Each type counts
// its scans and the devices asked of it.

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>

namespace talvor::test
{
class FixtureDevice : public juce::AudioIODevice
{
public:
    FixtureDevice (const juce::String& name, const juce::String& type, int ins, int outs)
        : juce::AudioIODevice (name, type), numIns (ins), numOuts (outs)
    {
    }

    juce::StringArray getOutputChannelNames() override { return names ("Out", numOuts); }
    juce::StringArray getInputChannelNames() override { return names ("In", numIns); }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 64, 100, 128, 256, 4096 }; }
    int getDefaultBufferSize() override { return 256; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return "not here"; }
    void close() override {}
    bool isOpen() override { return false; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 256; }
    double getCurrentSampleRate() override { return 0.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    static juce::StringArray names (const juce::String& prefix, int n)
    {
        juce::StringArray s;
        for (int i = 0; i < n; ++i)
            s.add (prefix + " " + juce::String (i + 1));
        return s;
    }

    int numIns, numOuts;
};

/** Devices named "Broken ..." cannot be created. */
class FixtureType : public juce::AudioIODeviceType
{
public:
    FixtureType (const juce::String& name, bool separate, juce::StringArray ins, juce::StringArray outs)
        : juce::AudioIODeviceType (name), separateLists (separate), inputs (std::move (ins)), outputs (std::move (outs))
    {
    }

    void scanForDevices() override { ++scans; }
    juce::StringArray getDeviceNames (bool wantInputs) const override { return wantInputs ? inputs : outputs; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool asInput) const override
    {
        return d == nullptr ? -1 : (asInput ? inputs : outputs).indexOf (d->getName());
    }
    bool hasSeparateInputsAndOutputs() const override { return separateLists; }

    juce::AudioIODevice* createDevice (const juce::String& out, const juce::String& in) override
    {
        ++devicesMade;
        if (out.startsWith ("Broken") || in.startsWith ("Broken"))
            return nullptr;
        return new FixtureDevice (out.isNotEmpty() ? out : in, getTypeName(), in.isNotEmpty() ? 4 : 0, out.isNotEmpty() ? 2 : 0);
    }

    // How often it was scanned and asked for a device (any thread; one at a time).
    std::atomic<int> scans { 0 }, devicesMade { 0 };

private:
    bool separateLists;
    juce::StringArray inputs, outputs;
};
} // namespace talvor::test
