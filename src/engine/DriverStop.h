#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <pthread.h>

namespace talvor
{
/** Stands between a device and its callback and notices when the device is stopped from a
    thread other than the message thread: its driver stopped it on its own. The framework's
    JACK device does so from JACK's shutdown thread when the server goes away, and that
    thread goes on using the device for a moment after the callback has been told.

    It also keeps the driver's threads from being cancelled inside the callback. JACK's
    library ends a client's threads by cancelling them asynchronously (a client it lets go of,
    one whose server went away among them), wherever they are: a cancel that lands inside C++
    code ends the whole process (std::terminate). While the callback runs a cancel is held
    off; it takes effect as the callback returns, from where the thread unwinds cleanly. */
class DriverStopWatch final : public juce::AudioIODeviceCallback
{
public:
    explicit DriverStopWatch (juce::AudioIODeviceCallback& callback) : inner (callback) {}
    /** A watch that saw its driver stop the device and was not kept settles that stop. */
    ~DriverStopWatch() override;

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override
    {
        const int previous = holdOffCancellation();
        inner.audioDeviceIOCallbackWithContext (inputs, numInputs, outputs, numOutputs, numSamples, context);
        countCallback();
        allowCancellation (previous);
    }
    void audioDeviceError (const juce::String& message) override
    {
        const int previous = holdOffCancellation();
        inner.audioDeviceError (message);
        allowCancellation (previous);
    }
    void audioDeviceStopped() override;

    /** Any thread: whether the driver stopped the device from a thread of its own. */
    bool wasStoppedByDriver() const noexcept { return stoppedByDriver.load (std::memory_order_acquire); }

    /** Whether the device started with this watch as its callback. A device whose driver
        closed it before (a JACK server that went away while the device opened) starts
        nothing: then the engine tells the watch so (closedByDriverUnheard). */
    bool hasStarted() const noexcept { return started.load (std::memory_order_acquire); }

    /** Message thread: whether the device plays to this watch: it started, and no stop has
        reached the watch since. */
    bool isLive() const noexcept { return live.load (std::memory_order_acquire); }

    /** Message thread: the device's driver closed it without this watch hearing of it: before
        the device started (then it never starts), or while it started, before the watch had
        become its callback (then a later stop reaches nobody). The framework's JACK device is
        closed so when its server goes away during those moments: JACK's shutdown thread
        clears and closes it and tells no callback. Counts as a stop by the driver. */
    void closedByDriverUnheard();

    /** Message thread, before the device starts: the device's rate, buffer size and number of
        output channels as the engine read them before it opened the device. The callback is
        then told of a stand-in that answers these, not of the device: a JACK device's own
        answers read its client, which JACK's shutdown thread clears without a lock at any
        moment once the device is open (and its server's rate and period do not change while
        the server runs). */
    void useFormatReadBeforeOpening (const juce::AudioIODevice& device, double sampleRate, int bufferSize,
                                     int numOutputChannels);

    /** Tests only: runs on the thread that starts a watched device, as the device is about to
        start, before the callback hears of it (empty: nothing, the default). Message thread. */
    static void setAboutToStartHookForTests (std::function<void (juce::AudioIODevice&)> hook);

    /** Any thread: how many watched devices have started and not stopped since. */
    static int numLive() noexcept;

    /** Any thread: audio callbacks of every watched device so far. */
    static uint64_t numCallbacks() noexcept;

    /** Message thread: the device is kept, which settles the stop once its messages are in. */
    void handOver() noexcept { handedOver = true; }

    /** Message thread, as the device is kept: true when its driver has told of no stop, and
        from now on one it tells is not counted either (nothing would settle it). */
    bool keptWithoutDriverStop() noexcept { return ! counted.exchange (true); }

private:
    static void countCallback() noexcept; // the audio thread: one relaxed increment

    // Any thread, the audio thread included (neither locks nor waits). The second call is where
    // a cancel held off takes effect: it may not return, and never sits in a destructor (a
    // thread unwinding out of a destructor ends the process too).
    static int holdOffCancellation() noexcept
    {
        int previous = PTHREAD_CANCEL_ENABLE;
        ::pthread_setcancelstate (PTHREAD_CANCEL_DISABLE, &previous);
        return previous;
    }
    static void allowCancellation (int previous) { ::pthread_setcancelstate (previous, nullptr); }

    void noteStop();

    juce::AudioIODeviceCallback& inner;
    std::unique_ptr<juce::AudioIODevice> formatReadBeforeOpening; // set before the start, then only read
    std::atomic<bool> counted { false };         // the driver's thread: the stop was told to DevicesStoppedByDriver
    std::atomic<bool> stoppedByDriver { false }; // set last by the driver's thread
    std::atomic<bool> started { false };         // set by the thread that starts the device
    std::atomic<bool> live { false };            // started and not stopped: counted in numLive()
    bool handedOver = false;                     // message thread
};

/** Devices that their driver stopped from its own thread (JACK devices whose server went away),
    held here instead of being deleted at once, and the rule that JACK clients of this process
    are opened by.

    Such a device can still have more than one of the driver's threads inside it: libjack
    runs a dead client's shutdown callback on the thread that noticed the loss and may run it
    on a second one at the same time, and the client's process thread may still be in the
    device's audio callback. Those threads are stopped by the library itself, when this
    process next opens a JACK client: that open frees every client whose server went away.
    The device may also still have a port-change update queued for the message thread, which
    asks the library about the dead client's ports: after that open (and while no other
    client is open, or during it) the library no longer holds what the update reads.

    So, once a driver stopped a device: no JACK client is opened through waitUntilClientsMayOpen()
    until every message the message thread had queued when the engine took the device has been
    delivered (the update among them); and the device is deleted, on the message thread, only
    once a client was opened after that (reap()). Process-wide: devices outlive the engine that
    used them, and a device still held when the process ends is let go without being deleted. */
namespace DevicesStoppedByDriver
{
    /** Message thread: takes a device whose watch saw its driver stop it. A device whose
        driver has told of no stop (a JACK device whose server's loss was heard by another
        client of ours: its own notice may still be on its way, or never come) is held, never
        deleted, until the process ends: nothing tells when its driver lets go of it. */
    void keep (std::unique_ptr<juce::AudioIODevice> device, std::unique_ptr<DriverStopWatch> watch);

    /** Any thread but the message thread, before opening a JACK client: waits until a client
        may be opened (also while a client of ours was told of a server loss and watched
        devices still run: the engine opens those again first) and, with afterQueuedMessagesToo, until every message queued on the
        message thread by now has been delivered too (never while the message thread waits
        for the caller), or until giveUp() says true. Returns a ticket for clientOpened(), or
        nothing when it gave up. The opens that follow still go through openClient(), which
        checks the rule again as each client opens. */
    std::optional<uint64_t> waitUntilClientsMayOpen (const std::function<bool()>& giveUp, bool afterQueuedMessagesToo);
    /** After the client opened with the ticket was opened (or failed to open). */
    void clientOpened (uint64_t ticket) noexcept;

    /** Message thread: deletes the devices the library has let go of (see above). */
    void reap();

    /** How many devices are held now. */
    int numKept() noexcept;

    /** Whether no driver stop is waiting for the messages queued before it, and no client of
        ours was told of a server loss while watched devices still run (platform::JackServerLoss):
        only then may the message thread itself open a JACK client (it cannot wait for its own
        queue, and libjack would close the running devices' clients). Any thread. */
    bool mayOpenClientsOnMessageThread() noexcept;

    /** Any thread: opens a JACK client of this process by calling open(), provided clients may
        open (mayOpenClientsOnMessageThread) at that very moment. Every JACK client of this
        process opens through here, one at a time: the rule is checked under the lock the opens
        take turns by, so a thread that waited for it (waitUntilClientsMayOpen) or checked it a
        while ago cannot open a client after a loss came in meanwhile. Returns false, calling
        nothing, when clients may not open now. The library's open itself waits no longer than
        platform::JackClientGate allows; one that JACK did not answer in time opened nothing
        that lets go of the devices held here. */
    bool openClient (const std::function<void()>& open);

    /** Message thread: holds the turn of the JACK client opens (see openClient) for a sequence
        that must not have another thread open a client in its midst, such as a start: its
        devices' clients open, connect and start, and a device closed by its driver in the
        meantime is only known at the end. The opens inside still go through openClient. */
    class OpenTurn
    {
    public:
        OpenTurn();
        ~OpenTurn();
        OpenTurn (const OpenTurn&) = delete;
        OpenTurn& operator= (const OpenTurn&) = delete;
    };
} // namespace DevicesStoppedByDriver
} // namespace talvor
