// A device its driver stops from a thread of its own (as JACK's shutdown thread does when the
// server goes away) is noticed, and is deleted only once that thread is done with it.

#include <gtest/gtest.h>

#include "engine/DriverStop.h"

#include <atomic>
#include <memory>
#include <pthread.h>
#include <thread>

using namespace talvor;

namespace
{
/** What happened to a device, kept apart from it so it can be read after its deletion. */
struct DeviceRecord
{
    std::atomic<bool> driverDone { false }, deleted { false }, deletedWhileDriverUsedIt { false };
    std::atomic<int> driverJoinResult { -1 }; // the driver's own join of a joinable thread
};

/** A device whose driver stops it from a thread of its own, tells the callback, and goes on
    using the device for a while before its thread ends (like the framework's JACK device). */
class DriverStoppedDevice : public juce::AudioIODevice
{
public:
    explicit DriverStoppedDevice (std::shared_ptr<DeviceRecord> r) : juce::AudioIODevice ("Test", "Test"), record (std::move (r)) {}

    ~DriverStoppedDevice() override
    {
        record->deletedWhileDriverUsedIt = ! record->driverDone.load();
        // Like JACK's client library when its client closes: the driver joins its own
        // joinable thread, which nobody else may have joined before.
        if (threadJoinable)
            record->driverJoinResult = pthread_join (thread, nullptr);
        record->deleted = true;
    }

    /** The driver's thread: joinable (the driver joins it when the device goes), or detached. */
    void stopFromDriverThread (juce::AudioIODeviceCallback* cb, bool joinable)
    {
        callback = cb;
        pthread_attr_t attributes;
        pthread_attr_init (&attributes);
        pthread_attr_setdetachstate (&attributes, joinable ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
        ASSERT_EQ (pthread_create (&thread, &attributes, &DriverStoppedDevice::driverThread, this), 0);
        threadJoinable = joinable;
        pthread_attr_destroy (&attributes);
    }

    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 64 }; }
    int getDefaultBufferSize() override { return 64; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override { closedByEngine = true; }
    bool isOpen() override { return open_.load(); }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 64; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    bool closedByEngine = false;

private:
    static void* driverThread (void* arg)
    {
        auto* self = static_cast<DriverStoppedDevice*> (arg);
        auto record = self->record; // the thread's own reference: it outlives the device
        self->callback->audioDeviceStopped();
        std::this_thread::sleep_for (std::chrono::milliseconds (150));
        self->open_ = false; // still using the device after the callback was told
        record->driverDone = true;
        return nullptr;
    }

    std::shared_ptr<DeviceRecord> record;
    juce::AudioIODeviceCallback* callback = nullptr;
    pthread_t thread {};
    bool threadJoinable = false;
    std::atomic<bool> open_ { true };
};

struct CountingCallback : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                           const juce::AudioIODeviceCallbackContext&) override {}
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override { ++stopped; }
    std::atomic<int> stopped { 0 };
};

bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}
} // namespace

TEST (DriverStop, ADeviceIsDeletedOnlyOnceItsDriverThreadIsDone)
{
    for (bool joinable : { true, false })
    {
        SCOPED_TRACE (joinable ? "joinable driver thread" : "detached driver thread");
        auto record = std::make_shared<DeviceRecord>();
        CountingCallback callback;
        auto watch = std::make_unique<DriverStopWatch> (callback);
        auto device = std::make_unique<DriverStoppedDevice> (record);
        auto* devicePointer = device.get();

        // A stop from this (the message) thread is the engine's own, not the driver's.
        watch->audioDeviceStopped();
        EXPECT_FALSE (watch->wasStoppedByDriver());

        devicePointer->stopFromDriverThread (watch.get(), joinable);
        ASSERT_TRUE (waitFor ([&] { return watch->wasStoppedByDriver(); }, 2000));
        EXPECT_EQ (callback.stopped.load(), 2) << "the callback hears of both stops";

        DevicesStoppedByDriver stopped;
        stopped.add (std::move (device), std::move (watch));
        EXPECT_TRUE (stopped.reap()) << "deleted while its driver thread was still inside it";
        EXPECT_FALSE (record->deleted.load());
        EXPECT_EQ (stopped.size(), 1);

        ASSERT_TRUE (waitFor ([&] { return ! stopped.reap(); }, 3000));
        EXPECT_TRUE (record->deleted.load());
        EXPECT_FALSE (record->deletedWhileDriverUsedIt.load());
        EXPECT_EQ (stopped.size(), 0);
        if (joinable)
            EXPECT_EQ (record->driverJoinResult.load(), 0) << "the driver's thread was joined by someone else first";
    }
}
