#pragma once

// Driver types of the tests' own, for the rules that JACK and ALSA cannot show: a type with
// one list of devices (each both input and output) or separate lists, devices of 4 inputs
// and 2 outputs that cannot be opened, and devices that cannot be created. Each type counts
// its scans and the devices asked of it.

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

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

/** A driver type of one device, "Desk" (one list; 2 inputs, 2 outputs), that opens and plays:
    a started device calls its callback from a thread of its own with 64-frame blocks every
    2 ms, as long as the type delivers. Unplugged, the type lists nothing and a device of it
    says it is closed. Plugged in again, its devices deliver, or start and never call back,
    or (busy: another program has it) are listed but refuse to open. It counts its scans. */
class PlayingFixtureType : public juce::AudioIODeviceType
{
public:
    PlayingFixtureType() : juce::AudioIODeviceType ("Fixture Player") {}

    void unplug() { plugged = false; }
    void plugIn (bool deliver, bool busy = false)
    {
        delivers = deliver;
        refusesToOpen = busy;
        plugged = true;
    }

    void scanForDevices() override { ++scans; }
    juce::StringArray getDeviceNames (bool) const override { return plugged ? juce::StringArray { "Desk" } : juce::StringArray(); }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool) const override { return d != nullptr && plugged ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }

    juce::AudioIODevice* createDevice (const juce::String& out, const juce::String& in) override
    {
        if (! plugged || (out != "Desk" && in != "Desk"))
            return nullptr;
        return new Device (*this);
    }

    // How often its device list was looked at (any thread).
    std::atomic<int> scans { 0 };

private:
    class Device : public juce::AudioIODevice
    {
    public:
        explicit Device (PlayingFixtureType& t) : juce::AudioIODevice ("Desk", t.getTypeName()), type (t) {}
        ~Device() override { close(); }

        juce::StringArray getOutputChannelNames() override { return { "Out 1", "Out 2" }; }
        juce::StringArray getInputChannelNames() override { return { "In 1", "In 2" }; }
        juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
        juce::Array<int> getAvailableBufferSizes() override { return { 64 }; }
        int getDefaultBufferSize() override { return 64; }
        juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double, int) override
        {
            if (type.refusesToOpen)
                return "Device or resource busy";
            activeIns = ins;
            activeOuts = outs;
            opened = true;
            return {};
        }
        void close() override
        {
            stop();
            opened = false;
        }
        bool isOpen() override { return opened && type.plugged; }
        void start (juce::AudioIODeviceCallback* callback) override
        {
            if (! opened || callback == nullptr || player.joinable())
                return;
            current = callback;
            callback->audioDeviceAboutToStart (this);
            playing = true;
            player = std::thread ([this] { play(); });
        }
        void stop() override
        {
            if (! player.joinable())
                return;
            playing = false;
            player.join();
            std::exchange (current, nullptr)->audioDeviceStopped();
        }
        bool isPlaying() override { return player.joinable(); }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return 64; }
        double getCurrentSampleRate() override { return 48000.0; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return activeOuts; }
        juce::BigInteger getActiveInputChannels() const override { return activeIns; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

    private:
        void play()
        {
            std::vector<float> in0 (64), in1 (64), out0 (64), out1 (64);
            const float* ins[] { in0.data(), in1.data() };
            float* outs[] { out0.data(), out1.data() };
            while (playing)
            {
                if (type.delivers && type.plugged)
                    current->audioDeviceIOCallbackWithContext (ins, 2, outs, 2, 64, {});
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        }

        PlayingFixtureType& type;
        juce::BigInteger activeIns, activeOuts;
        bool opened = false;
        juce::AudioIODeviceCallback* current = nullptr; // set before the thread starts, cleared after it ends
        std::atomic<bool> playing { false };
        std::thread player;
    };

    std::atomic<bool> plugged { true }, delivers { true }, refusesToOpen { false };
};
} // namespace talvor::test
