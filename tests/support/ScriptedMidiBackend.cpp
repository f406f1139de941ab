/*
 * Simulates a MIDI system for tests. A shared State holds the scripted device list, the open
 * inputs and the hubs' list-changed subscribers behind one mutex. ScriptedMidiSystem changes that
 * state from the test thread. Each ScriptedBackend reads it to list and open devices, and each
 * opened device becomes a ScriptedInput whose own thread drains a queue into MidiHub::deliver.
 * Backends and inputs hold State by shared_ptr, so they may outlive the system object. Device
 * changes post list-changed callbacks through the message thread, and an incarnation number keeps
 * inputs opened before a device vanished silent after it returns.
 */
#include "support/ScriptedMidiBackend.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace talvor::test
{
namespace
{
/** The list-changed callback of one backend; message thread only. */
struct ListChangedSubscriber
{
    // Set through setListChangedCallback. While it is empty, a posted notification does nothing.
    std::function<void()> callback;
};

class ScriptedInput;
} // namespace

struct ScriptedMidiSystem::State
{
    struct Device
    {
        juce::String identifier, name;
        bool present = false;
        bool openFails = false;
        // For example, a device added, removed and added again has incarnation 2; an input opened
        // while it was 1 keeps 1, so send skips it.
        int incarnation = 0; // grows each time the device (re)appears
        // Counts successful openInput calls and is never lowered when an input closes;
        // getOpenInputCount gives the number open now.
        int openCount = 0;
    };

    // All guarded by lock; touched from the test thread and the input threads.
    mutable std::mutex lock;
    std::vector<Device> devices; // in the order the system lists them
    // Each ScriptedInput is added by openInput and erases itself under lock at the start of its
    // destructor, so send and getPendingCount stop reaching it before it is torn down.
    std::vector<ScriptedInput*> openInputs;
    // Weak, so a backend destroyed before its posted callback runs is skipped rather than kept
    // alive.
    std::vector<std::weak_ptr<ListChangedSubscriber>> subscribers;

    // Atomic rather than guarded by lock: input threads bump delivered and read gapMicroseconds
    // after every message without taking the state lock.
    std::atomic<long long> delivered { 0 };
    std::atomic<int> gapMicroseconds { 0 };

    // Linear search by identifier; the caller must hold lock. The pointer is only good until
    // devices grows, since push_back may reallocate.
    Device* find (const juce::String& identifier)
    {
        for (auto& d : devices)
            if (d.identifier == identifier)
                return &d;
        return nullptr;
    }

    /** Tells every hub, on the message thread, that the list changed. Call without lock. */
    void notifyListChanged()
    {
        // Copied under lock and posted outside it. lock is not recursive, so a caller that already
        // holds it would deadlock here.
        std::vector<std::weak_ptr<ListChangedSubscriber>> copy;
        {
            std::lock_guard<std::mutex> guard (lock);
            copy = subscribers;
        }
        for (auto& weak : copy)
            juce::MessageManager::callAsync ([weak]
            {
                // The backend may be gone by the time the message thread runs this; lock() then
                // yields null and nothing is called.
                if (auto subscriber = weak.lock())
                    if (subscriber->callback)
                        subscriber->callback();
            });
    }
};

namespace
{
/** One open input: a thread that hands its queue to the hub, message by message. */
class ScriptedInput final : public MidiInputBackend::OpenInput
{
public:
    const juce::String identifier;
    const int incarnation;

    ScriptedInput (std::shared_ptr<ScriptedMidiSystem::State> s, juce::String id, int incarnationOpened, MidiHub& h)
        : identifier (std::move (id)), incarnation (incarnationOpened), state (std::move (s)), hub (h)
    {
        // Started in the constructor body, after every member, the queue and its mutex included,
        // has been built.
        thread = std::thread ([this] { run(); });
    }

    ~ScriptedInput() override
    {
        {
            std::lock_guard<std::mutex> guard (state->lock);
            auto& list = state->openInputs;
            // Leaves openInputs first, so no send can enqueue to this input while it stops.
            list.erase (std::remove (list.begin(), list.end(), this), list.end());
        }
        {
            std::lock_guard<std::mutex> guard (queueLock);
            stopping = true;
            // Undelivered messages are dropped; a message already inside hub.deliver finishes
            // before join returns.
            queue.clear();
        }
        queueChanged.notify_all();
        thread.join(); // from here on nothing more is delivered from this input
    }

    // Called with state->lock held.
    void enqueue (const std::vector<juce::MidiMessage>& messages)
    {
        {
            // Lock order is state->lock, then queueLock. run never takes state->lock and only
            // touches its atomics, so the two locks never wait on each other in a cycle.
            std::lock_guard<std::mutex> guard (queueLock);
            queue.insert (queue.end(), messages.begin(), messages.end());
        }
        queueChanged.notify_all();
    }

    // Used by removeDevice. A message run has already popped is still delivered.
    void dropQueued()
    {
        std::lock_guard<std::mutex> guard (queueLock);
        queue.clear();
    }

    /** Queued or being delivered. */
    size_t pending() const
    {
        std::lock_guard<std::mutex> guard (queueLock);
        // A message popped but still in hub.deliver or in the gap counts as one, so two queued
        // plus one busy gives 3, and waitUntilDelivered cannot return in mid-delivery.
        return queue.size() + (busy ? 1u : 0u);
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> guard (queueLock);
        for (;;)
        {
            // stopping is checked before the queue, so the thread ends even when messages remain.
            queueChanged.wait (guard, [this] { return stopping || ! queue.empty(); });
            if (stopping)
                return;

            auto message = std::move (queue.front());
            queue.pop_front();
            busy = true;
            // Unlocked while delivering and pausing, so enqueue, dropQueued and pending are not
            // held up by the hub or the gap.
            guard.unlock();

            hub.deliver (identifier, message);

            if (const int gap = state->gapMicroseconds.load(); gap > 0)
                std::this_thread::sleep_for (std::chrono::microseconds (gap));

            guard.lock();
            busy = false;
            // Counted only after the delivery and its gap, under queueLock, together with clearing
            // busy.
            ++state->delivered;
        }
    }

    // Shared ownership keeps State alive while this input's thread runs, even after the system
    // object is destroyed.
    std::shared_ptr<ScriptedMidiSystem::State> state;
    MidiHub& hub;

    mutable std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<juce::MidiMessage> queue; // guarded by queueLock
    bool stopping = false;               // guarded by queueLock
    bool busy = false;                   // guarded by queueLock
    std::thread thread;
};

class ScriptedBackend final : public MidiInputBackend
{
public:
    explicit ScriptedBackend (std::shared_ptr<ScriptedMidiSystem::State> s)
        : state (std::move (s)), subscriber (std::make_shared<ListChangedSubscriber>())
    {
        std::lock_guard<std::mutex> guard (state->lock);
        // Registered as a weak pointer; the backend's own shared_ptr keeps the subscriber alive
        // until the backend is destroyed.
        state->subscribers.push_back (subscriber);
    }

    ~ScriptedBackend() override
    {
        std::lock_guard<std::mutex> guard (state->lock);
        auto& list = state->subscribers;
        // weak.lock() equals subscriber only for this backend's entry, since subscriber is still
        // alive here; expired entries of other backends stay in the list.
        list.erase (std::remove_if (list.begin(), list.end(),
                                    [this] (const auto& weak) { return weak.lock() == subscriber; }),
                    list.end());
    }

    std::vector<MidiInputDevice> listInputs() override
    {
        std::lock_guard<std::mutex> guard (state->lock);
        std::vector<MidiInputDevice> result;
        // Present devices only, in the order they were first added; a device removed and added
        // again keeps its old place.
        for (const auto& d : state->devices)
            if (d.present)
                result.push_back ({ d.identifier, d.name });
        return result;
    }

    std::unique_ptr<OpenInput> openInput (const juce::String& identifier, MidiHub& hub) override
    {
        std::lock_guard<std::mutex> guard (state->lock);
        auto* device = state->find (identifier);
        // nullptr is the failure the hub sees, whether the identifier is unknown, the device
        // absent or opening set to fail.
        if (device == nullptr || ! device->present || device->openFails)
            return nullptr;

        ++device->openCount;
        auto input = std::make_unique<ScriptedInput> (state, identifier, device->incarnation, hub);
        // Registered during the same hold of lock, so a send made right after openInput returns
        // already reaches this input.
        state->openInputs.push_back (input.get());
        return input;
    }

    void setListChangedCallback (std::function<void()> callback) override
    {
        // Set on the message thread, where the posted callbacks read it, so no lock is taken.
        subscriber->callback = std::move (callback);
    }

private:
    std::shared_ptr<ScriptedMidiSystem::State> state;
    std::shared_ptr<ListChangedSubscriber> subscriber; // message thread only
};
} // namespace

ScriptedMidiSystem::ScriptedMidiSystem() : state (std::make_shared<State>())
{
}

ScriptedMidiSystem::~ScriptedMidiSystem() = default;

std::unique_ptr<MidiInputBackend> ScriptedMidiSystem::createBackend()
{
    return std::make_unique<ScriptedBackend> (state);
}

void ScriptedMidiSystem::addDevice (const juce::String& identifier, const juce::String& name)
{
    {
        std::lock_guard<std::mutex> guard (state->lock);
        auto* device = state->find (identifier);
        if (device == nullptr)
        {
            // New identifiers go to the end with incarnation 0, which becomes 1 below.
            state->devices.push_back ({});
            device = &state->devices.back();
            device->identifier = identifier;
        }
        device->name = name;
        // Adding a device that is already present only renames it; its incarnation is unchanged,
        // so its open inputs keep receiving.
        if (! device->present)
        {
            device->present = true;
            ++device->incarnation;
        }
    }
    state->notifyListChanged();
}

void ScriptedMidiSystem::removeDevice (const juce::String& identifier)
{
    {
        std::lock_guard<std::mutex> guard (state->lock);
        auto* device = state->find (identifier);
        // Unknown or already absent: nothing changes and no notification is posted.
        if (device == nullptr || ! device->present)
            return;
        device->present = false;
        // The device's inputs lose their queues but stay open and in openInputs; their older
        // incarnation keeps them silent if it is added again.
        for (auto* input : state->openInputs)
            if (input->identifier == identifier)
                input->dropQueued();
    }
    state->notifyListChanged();
}

void ScriptedMidiSystem::renameDevice (const juce::String& identifier, const juce::String& newName)
{
    {
        std::lock_guard<std::mutex> guard (state->lock);
        auto* device = state->find (identifier);
        if (device == nullptr)
            return;
        // Renames absent devices too, and notifies in either case.
        device->name = newName;
    }
    state->notifyListChanged();
}

void ScriptedMidiSystem::setOpenFails (const juce::String& identifier, bool fails)
{
    std::lock_guard<std::mutex> guard (state->lock);
    // Unknown identifiers are ignored. Inputs that are already open are not affected.
    if (auto* device = state->find (identifier))
        device->openFails = fails;
}

void ScriptedMidiSystem::setDeliveryGap (std::chrono::microseconds gap)
{
    // Stored as int microseconds; each input thread reads it after every message.
    state->gapMicroseconds = (int) gap.count();
}

void ScriptedMidiSystem::send (const juce::String& identifier, const juce::MidiMessage& message)
{
    send (identifier, std::vector<juce::MidiMessage> { message });
}

void ScriptedMidiSystem::send (const juce::String& identifier, const std::vector<juce::MidiMessage>& messages)
{
    std::lock_guard<std::mutex> guard (state->lock);
    auto* device = state->find (identifier);
    if (device == nullptr || ! device->present)
        return;

    // Every matching input gets the whole list, so with two open inputs of one device each message
    // is delivered twice in all.
    for (auto* input : state->openInputs)
        if (input->identifier == identifier && input->incarnation == device->incarnation)
            input->enqueue (messages);
}

int ScriptedMidiSystem::getOpenCount (const juce::String& identifier) const
{
    std::lock_guard<std::mutex> guard (state->lock);
    auto* device = state->find (identifier);
    return device != nullptr ? device->openCount : 0;
}

int ScriptedMidiSystem::getOpenInputCount (const juce::String& identifier) const
{
    std::lock_guard<std::mutex> guard (state->lock);
    // Counts every open input of the identifier, whatever its incarnation.
    return (int) std::count_if (state->openInputs.begin(), state->openInputs.end(),
                                [&] (const ScriptedInput* input) { return input->identifier == identifier; });
}

long long ScriptedMidiSystem::getDeliveredCount() const
{
    return state->delivered.load();
}

long long ScriptedMidiSystem::getPendingCount() const
{
    std::lock_guard<std::mutex> guard (state->lock);
    long long total = 0;
    // Each pending call takes that input's queueLock inside state->lock, the same order enqueue
    // uses.
    for (auto* input : state->openInputs)
        total += (long long) input->pending();
    return total;
}

// Polls every millisecond. A timeoutMs of 0 still checks once before it returns false.
bool ScriptedMidiSystem::waitUntilDelivered (int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        if (getPendingCount() == 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}
} // namespace talvor::test
