// A device its driver stops from a thread of its own (as JACK's shutdown thread does when the
// server goes away) is noticed; no client opens until the messages queued before the stop are
// in, and the device is deleted only once a client opened after that has returned.

#include <gtest/gtest.h>

#include "engine/DriverStop.h"
#include "engine/MessageLoop.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <thread>

using namespace talvor;

namespace
{
/** What happened to a device, kept apart from it so it can be read after its deletion. */
struct DeviceRecord
{
    std::atomic<int> driverThreadsInside { 0 };
    std::atomic<bool> deleted { false }, deletedWhileDriverUsedIt { false };
};

/** A device with two driver threads, like a JACK client whose server went away: one stops
    the device, tells the callback and ends; the other (the process thread) is still inside
    the device until it is let go. */
class DriverStoppedDevice : public juce::AudioIODevice
{
public:
    explicit DriverStoppedDevice (std::shared_ptr<DeviceRecord> r) : juce::AudioIODevice ("Test", "Test"), record (std::move (r)) {}

    ~DriverStoppedDevice() override
    {
        record->deletedWhileDriverUsedIt = record->driverThreadsInside.load() > 0;
        record->deleted = true;
    }

    void stopFromDriverThreads (juce::AudioIODeviceCallback* callback)
    {
        record->driverThreadsInside = 2;
        stopper = std::thread ([callback, r = record]
        {
            callback->audioDeviceStopped();
            r->driverThreadsInside--;
        });
        process = std::thread ([this, r = record]
        {
            while (! letProcessGo.load())
                std::this_thread::yield();
            open_ = false; // still in the device after the stop was told
            r->driverThreadsInside--;
        });
        stopper.detach();
        process.detach();
    }
    void letTheProcessThreadGo() { letProcessGo = true; }

    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 64 }; }
    int getDefaultBufferSize() override { return 64; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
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

private:
    std::shared_ptr<DeviceRecord> record;
    std::thread stopper, process;
    std::atomic<bool> letProcessGo { false }, open_ { true };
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

/** A thread that opens "JACK clients" the way the device scanner does: it waits at the rule
    first, and notes whether a message queued before the driver's stop had been delivered by
    the time it was let through. */
struct Opener
{
    explicit Opener (const std::atomic<bool>* earlierMessageDelivered = nullptr, bool afterQueuedMessagesToo = false)
        : earlier (earlierMessageDelivered)
    {
        thread = std::thread ([this, afterQueuedMessagesToo]
        {
            const auto t = DevicesStoppedByDriver::waitUntilClientsMayOpen ([this] { return quit.load(); }, afterQueuedMessagesToo);
            earlierDeliveredWhenLetThrough = earlier != nullptr && earlier->load();
            if (t.has_value())
                ticket = *t;
            through = t.has_value();
        });
    }
    ~Opener()
    {
        quit = true;
        thread.join();
    }

    const std::atomic<bool>* earlier;
    std::atomic<bool> quit { false }, through { false }, earlierDeliveredWhenLetThrough { false };
    uint64_t ticket = 0; // written before through
    std::thread thread;
};
} // namespace

TEST (DriverStop, ADeviceItsDriverStoppedIsDeletedOnlyOnceTheDriverHasLetGoOfIt)
{
    auto record = std::make_shared<DeviceRecord>();
    CountingCallback callback;
    auto watch = std::make_unique<DriverStopWatch> (callback);
    auto device = std::make_unique<DriverStoppedDevice> (record);
    auto* devicePointer = device.get();

    // A stop from this (the message) thread is the engine's own, not the driver's.
    watch->audioDeviceStopped();
    EXPECT_FALSE (watch->wasStoppedByDriver());
    Opener before; // nothing holds it back
    ASSERT_TRUE (waitFor ([&] { return before.through.load(); }, 2000));

    // The device queued a message for this thread before its driver stopped it.
    std::atomic<bool> earlierMessageDelivered { false };
    juce::MessageManager::callAsync ([&] { earlierMessageDelivered = true; });

    devicePointer->stopFromDriverThreads (watch.get());
    ASSERT_TRUE (waitFor ([&] { return watch->wasStoppedByDriver(); }, 2000));
    EXPECT_EQ (callback.stopped.load(), 2) << "the callback hears of both stops";
    ASSERT_TRUE (waitFor ([&] { return record->driverThreadsInside.load() == 1; }, 2000));

    const int keptBefore = DevicesStoppedByDriver::numKept();
    DevicesStoppedByDriver::keep (std::move (device), std::move (watch));
    EXPECT_EQ (DevicesStoppedByDriver::numKept(), keptBefore + 1);

    // No client opens until the message queued before the stop has been delivered.
    Opener opener (&earlierMessageDelivered);
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_FALSE (opener.through.load());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return opener.through.load(); }, 5000));
    EXPECT_TRUE (opener.earlierDeliveredWhenLetThrough.load());

    // Kept until a client opened after that has returned (the driver then stopped its threads).
    DevicesStoppedByDriver::reap();
    EXPECT_FALSE (record->deleted.load());
    DevicesStoppedByDriver::clientOpened (before.ticket);
    DevicesStoppedByDriver::reap();
    EXPECT_FALSE (record->deleted.load()) << "a client opened before the stop settled does not count";

    devicePointer->letTheProcessThreadGo();
    ASSERT_TRUE (waitFor ([&] { return record->driverThreadsInside.load() == 0; }, 2000));
    DevicesStoppedByDriver::clientOpened (opener.ticket);
    DevicesStoppedByDriver::reap();
    EXPECT_TRUE (record->deleted.load());
    EXPECT_FALSE (record->deletedWhileDriverUsedIt.load());
    EXPECT_EQ (DevicesStoppedByDriver::numKept(), keptBefore);
}

TEST (DriverStop, AWatchDroppedAfterItsDriverStoppedTheDeviceHoldsClientsBackOnlyUntilEarlierMessagesAreIn)
{
    auto record = std::make_shared<DeviceRecord>();
    CountingCallback callback;
    auto watch = std::make_unique<DriverStopWatch> (callback);
    DriverStoppedDevice device (record);
    std::atomic<bool> earlierMessageDelivered { false };
    juce::MessageManager::callAsync ([&] { earlierMessageDelivered = true; });

    device.stopFromDriverThreads (watch.get());
    ASSERT_TRUE (waitFor ([&] { return watch->wasStoppedByDriver() && record->driverThreadsInside.load() == 1; }, 2000));
    device.letTheProcessThreadGo();
    ASSERT_TRUE (waitFor ([&] { return record->driverThreadsInside.load() == 0; }, 2000));
    watch.reset();

    Opener opener (&earlierMessageDelivered);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return opener.through.load(); }, 5000));
    EXPECT_TRUE (opener.earlierDeliveredWhenLetThrough.load());
}

TEST (DriverStop, AScanOpensNoClientBeforeTheMessagesQueuedWhenItStartedAreDelivered)
{
    // Even before any driver told of a lost server, a port-change update a device queued may
    // be waiting: the scanner's clients open only after it.
    std::atomic<bool> earlierMessageDelivered { false };
    juce::MessageManager::callAsync ([&] { earlierMessageDelivered = true; });

    Opener opener (&earlierMessageDelivered, true);
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_FALSE (opener.through.load());
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return opener.through.load(); }, 5000));
    EXPECT_TRUE (opener.earlierDeliveredWhenLetThrough.load());
}

namespace
{
/** An audio callback that works through one long block: its work sits in a function that
    may not throw, as the engine's block processing does. */
struct LongBlockCallback : juce::AudioIODeviceCallback
{
    [[gnu::noinline]] static void work (std::atomic<bool>& entered, const std::atomic<bool>& release, std::atomic<bool>& finished) noexcept
    {
        entered = true;
        double x = 1.0;
        while (! release.load())
            x = std::sqrt (x + 1.0);
        finished = x > 0.0;
    }

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        work (entered, release, finished);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    std::atomic<bool> entered { false }, release { false }, finished { false };
};

struct DriverThread
{
    DriverStopWatch* watch;
    std::atomic<bool> running { true };
};

/** Runs blocks through the watch as JACK's library runs a client's process thread: a thread
    that may be cancelled asynchronously, anywhere. */
void* runDriverThread (void* arg)
{
    auto& thread = *static_cast<DriverThread*> (arg);
    ::pthread_setcanceltype (PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    const juce::AudioIODeviceCallbackContext context {};
    while (thread.running.load())
        thread.watch->audioDeviceIOCallbackWithContext (nullptr, 0, nullptr, 0, 64, context);
    return nullptr;
}
} // namespace

TEST (DriverStop, ADriverThreadCancelledInsideTheCallbackEndsOnceTheBlockIsDoneAndTheProgramGoesOn)
{
    // In a child process: without the hold a cancel inside the block ends the process.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            LongBlockCallback callback;
            DriverStopWatch watch (callback);
            DriverThread driver { &watch };
            pthread_t thread {};
            if (::pthread_create (&thread, nullptr, &runDriverThread, &driver) != 0)
                std::_Exit (2);
            while (! callback.entered.load())
                std::this_thread::yield();

            // The library lets go of its client while the block runs.
            ::pthread_cancel (thread);
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            callback.release = true;
            ::pthread_join (thread, nullptr);
            std::_Exit (callback.finished.load() ? 0 : 3); // the block was done before the thread ended
        },
        ::testing::ExitedWithCode (0), "");
}
