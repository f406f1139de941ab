#include "engine/DriverStop.h"

#include "platform/JackClientGate.h"
#include "platform/JackConnections.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace talvor
{
namespace
{
struct Held
{
    std::unique_ptr<juce::AudioIODevice> device;
    std::unique_ptr<DriverStopWatch> watch;
    std::optional<uint64_t> settledAs; // the settle count once its messages were in
};

struct State
{
    std::mutex lock;
    std::vector<Held> held;     // under lock
    int unsettled = 0;          // under lock: driver stops whose messages may still be queued
    uint64_t numSettled = 0;    // under lock: grows with each settled stop
    uint64_t openedAfter = 0;   // under lock: the latest settle count a client was opened after
};

State& state()
{
    // Never destroyed: driver threads may still run in the devices held while the process ends.
    static auto* const s = new State();
    return *s;
}

std::atomic<int>& liveWatches()
{
    static std::atomic<int> n { 0 };
    return n;
}

std::atomic<uint64_t>& callbacks()
{
    static std::atomic<uint64_t> n { 0 };
    return n;
}

/** Whether the watched devices still deliver: a device whose server just died may not have
    been told yet (JACK tells each client on its own thread, in its own time), and a client
    opened meanwhile could have libjack free it under an update it has still to queue. Waits
    a moment for a callback; a device silent for long (nothing connected) holds nothing up. */
bool watchedDevicesDeliver()
{
    for (int slice = 0; slice < 40; ++slice) // two seconds at most
    {
        if (liveWatches().load() == 0)
            return true;
        const auto before = callbacks().load (std::memory_order_relaxed);
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        if (callbacks().load (std::memory_order_relaxed) != before)
            return true;
    }
    return true;
}

/** A client of ours heard of a server loss while devices still run on it: no client opens. */
bool lossUnhandled()
{
    return platform::JackServerLoss::wasSeen() && liveWatches().load() > 0;
}

/** Taken by every JACK client open of this process (recursive: a start holds it throughout). */
std::recursive_mutex& openTurn()
{
    static std::recursive_mutex turn;
    return turn;
}

uint64_t settleOne()
{
    auto& s = state();
    const std::lock_guard<std::mutex> l (s.lock);
    --s.unsettled;
    return ++s.numSettled;
}

/** Runs settle on the message thread once everything queued there before now was delivered. */
template <typename Function>
void afterQueuedMessages (Function settle)
{
    if (! juce::MessageManager::callAsync (settle))
        settle(); // no message thread left: nothing can be queued either
}
} // namespace

int DriverStopWatch::numLive() noexcept
{
    return liveWatches().load();
}

uint64_t DriverStopWatch::numCallbacks() noexcept
{
    return callbacks().load (std::memory_order_relaxed);
}

void DriverStopWatch::countCallback() noexcept
{
    callbacks().fetch_add (1, std::memory_order_relaxed);
}

namespace
{
/** What a callback is told of as its device starts, when the device's own answers may not be
    read then (DriverStopWatch::useFormatReadBeforeOpening): the rate, buffer size and output
    channels read before the device opened. Nothing else of it is ever used. */
class FormatReadBeforeOpening final : public juce::AudioIODevice
{
public:
    FormatReadBeforeOpening (const juce::AudioIODevice& device, double rate, int size, int numOutputs)
        : juce::AudioIODevice (device.getName(), device.getTypeName()), sampleRate (rate), bufferSize (size)
    {
        for (int i = 1; i <= numOutputs; ++i)
            outputs.add ("out_" + juce::String (i));
    }

    juce::StringArray getOutputChannelNames() override { return outputs; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { bufferSize }; }
    int getDefaultBufferSize() override { return bufferSize; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    const double sampleRate;
    const int bufferSize;
    juce::StringArray outputs;
};

std::function<void (juce::AudioIODevice&)>& aboutToStartHook()
{
    static std::function<void (juce::AudioIODevice&)> hook;
    return hook;
}
} // namespace

void DriverStopWatch::setAboutToStartHookForTests (std::function<void (juce::AudioIODevice&)> hook)
{
    aboutToStartHook() = std::move (hook);
}

void DriverStopWatch::useFormatReadBeforeOpening (const juce::AudioIODevice& device, double sampleRate, int bufferSize,
                                                  int numOutputChannels)
{
    formatReadBeforeOpening = std::make_unique<FormatReadBeforeOpening> (device, sampleRate, bufferSize, numOutputChannels);
}

void DriverStopWatch::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    if (device != nullptr && aboutToStartHook())
        aboutToStartHook() (*device);
    inner.audioDeviceAboutToStart (formatReadBeforeOpening != nullptr ? formatReadBeforeOpening.get() : device);
    if (! live.exchange (true))
        ++liveWatches();
    started.store (true, std::memory_order_release);
}

void DriverStopWatch::audioDeviceStopped()
{
    const int previous = holdOffCancellation();
    noteStop();
    allowCancellation (previous);
}

void DriverStopWatch::noteStop()
{
    // The engine stops devices on the message thread; a stop from anywhere else is the
    // driver's own. It holds up JACK client opens first of all: libjack already takes the
    // server for gone, and a client opened now would have it free this device's client.
    const bool byDriver = ! juce::MessageManager::existsAndIsCurrentThread();
    if (byDriver && ! counted.exchange (true))
    {
        {
            auto& s = state();
            const std::lock_guard<std::mutex> l (s.lock);
            ++s.unsettled;
        }
        platform::JackServerLoss::noteSeen();
    }

    inner.audioDeviceStopped();
    if (live.exchange (false))
        --liveWatches();

    // Noted last: the message thread may act on it at once.
    if (byDriver)
        stoppedByDriver.store (true, std::memory_order_release);
}

void DriverStopWatch::closedByDriverUnheard()
{
    if (live.exchange (false))
        --liveWatches();
    if (! counted.exchange (true))
    {
        {
            auto& s = state();
            const std::lock_guard<std::mutex> l (s.lock);
            ++s.unsettled;
        }
        platform::JackServerLoss::noteSeen();
    }
    stoppedByDriver.store (true, std::memory_order_release);
}

DriverStopWatch::~DriverStopWatch()
{
    if (live.exchange (false))
        --liveWatches();
    if (counted.load() && ! handedOver)
        afterQueuedMessages ([] { settleOne(); });
}

//==============================================================================
void DevicesStoppedByDriver::keep (std::unique_ptr<juce::AudioIODevice> device, std::unique_ptr<DriverStopWatch> watch)
{
    watch->handOver();
    const bool noStopTold = watch->keptWithoutDriverStop();
    auto* const key = watch.get();
    {
        auto& s = state();
        const std::lock_guard<std::mutex> l (s.lock);
        s.held.push_back ({ std::move (device), std::move (watch), std::nullopt });
    }
    if (noStopTold)
        return; // never settled, so never reaped

    // A port-change update the device queued before its driver stopped it is delivered first.
    afterQueuedMessages ([key]
    {
        const auto count = settleOne();
        auto& s = state();
        const std::lock_guard<std::mutex> l (s.lock);
        for (auto& h : s.held)
            if (h.watch.get() == key)
                h.settledAs = count;
    });
}

std::optional<uint64_t> DevicesStoppedByDriver::waitUntilClientsMayOpen (const std::function<bool()>& giveUp,
                                                                         bool afterQueuedMessagesToo)
{
    auto& s = state();
    const auto pause = [] { std::this_thread::sleep_for (std::chrono::milliseconds (5)); };
    for (;;)
    {
        for (;;)
        {
            {
                const std::lock_guard<std::mutex> l (s.lock);
                if (s.unsettled == 0 && ! lossUnhandled())
                    break;
            }
            if (giveUp())
                return std::nullopt;
            pause();
        }

        if (afterQueuedMessagesToo)
        {
            // A device's port-change update queued by now is delivered before the client opens,
            // even when the driver has not told of the loss of its server yet.
            auto delivered = std::make_shared<std::atomic<bool>> (false);
            if (juce::MessageManager::callAsync ([delivered] { delivered->store (true); }))
                while (! delivered->load())
                {
                    if (giveUp())
                        return std::nullopt;
                    pause();
                }
        }

        watchedDevicesDeliver();
        const std::lock_guard<std::mutex> l (s.lock);
        if (s.unsettled == 0 && ! lossUnhandled())
            return s.numSettled;
    }
}

void DevicesStoppedByDriver::clientOpened (uint64_t ticket) noexcept
{
    auto& s = state();
    const std::lock_guard<std::mutex> l (s.lock);
    s.openedAfter = std::max (s.openedAfter, ticket);
}

void DevicesStoppedByDriver::reap()
{
    std::vector<Held> gone;
    {
        auto& s = state();
        const std::lock_guard<std::mutex> l (s.lock);
        for (auto it = s.held.begin(); it != s.held.end();)
        {
            if (it->settledAs.has_value() && *it->settledAs <= s.openedAfter)
            {
                gone.push_back (std::move (*it));
                it = s.held.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    // Already closed by its driver, which let go of its client: deleting makes no JACK call.
    for (auto& h : gone)
    {
        h.device.reset();
        h.watch.reset();
    }
}

bool DevicesStoppedByDriver::mayOpenClientsOnMessageThread() noexcept
{
    auto& s = state();
    const std::lock_guard<std::mutex> l (s.lock);
    return s.unsettled == 0 && ! lossUnhandled();
}

bool DevicesStoppedByDriver::openClient (const std::function<void()>& open)
{
    const std::lock_guard<std::recursive_mutex> turn (openTurn());
    uint64_t settled = 0;
    {
        auto& s = state();
        const std::lock_guard<std::mutex> l (s.lock);
        if (s.unsettled != 0 || lossUnhandled())
            return false;
        settled = s.numSettled;
    }

    platform::JackServerLoss::clientOpening();
    const auto unansweredBefore = platform::JackClientGate::numUnansweredOnThisThread();
    open();
    // libjack has let go of the clients whose server went away (those stopped before now),
    // unless it never got as far as opening: JACK did not answer (the open may still be on its
    // way, and the devices it would let go of stay kept until one is known to have opened).
    if (platform::JackClientGate::numUnansweredOnThisThread() == unansweredBefore)
        clientOpened (settled);
    return true;
}

DevicesStoppedByDriver::OpenTurn::OpenTurn()
{
    openTurn().lock();
}

DevicesStoppedByDriver::OpenTurn::~OpenTurn()
{
    openTurn().unlock();
}

int DevicesStoppedByDriver::numKept() noexcept
{
    auto& s = state();
    const std::lock_guard<std::mutex> l (s.lock);
    return (int) s.held.size();
}
} // namespace talvor
