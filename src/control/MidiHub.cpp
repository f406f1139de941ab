/*
 * Keeps one open input for each identifier that some enabled client wants, and moves their
 * messages from input threads to the message thread. deliver filters on the input thread and posts
 * a call holding a weak pointer to the shared MidiHub* cell; dispatch then offers the message to
 * the clients in index order. The backend's list-changed callback starts a debounce timer, whose
 * callback reopens every input and then calls each client's devices-changed callback. The
 * destructor nulls the shared cell, so posted calls and loops interrupted by a callback can tell
 * the hub is gone.
 */
#include "control/MidiHub.h"

#include <cmath>
#include <set>

namespace talvor
{
MidiHub::MidiHub() : MidiHub (createSystemMidiBackend())
{
}

MidiHub::MidiHub (std::unique_ptr<MidiInputBackend> b)
    : backend (std::move (b)),
      alive (std::make_shared<MidiHub*> (this)),
      aliveWeak (alive)
{
    jassert (backend != nullptr);
    // Capturing this holds only while the backend lives; the destructor clears this callback
    // before it releases the backend.
    backend->setListChangedCallback ([this] { deviceListChanged(); });
}

MidiHub::~MidiHub()
{
    // Stopped first so no reopen or devices-changed notification runs during teardown.
    stopTimer();

    // Once the inputs are gone no input thread reaches this hub any more.
    openInputs.clear();

    // Calls still queued for the message thread find the hub gone.
    *alive = nullptr;
    // Nulling the cell before releasing it matters for a dispatch that has already locked the weak
    // pointer: it still holds the cell and would otherwise see a dangling hub. Once the last owner
    // is gone, later lock() calls fail.
    alive.reset();

    backend->setListChangedCallback ({});
    backend.reset();
}

void MidiHub::setMessageCallback (int client, MessageCallback callback)
{
    if (isValidClient (client))
        clients[(size_t) client].onMessage = std::move (callback);
}

void MidiHub::setDevicesChangedCallback (int client, DevicesChangedCallback callback)
{
    if (isValidClient (client))
        clients[(size_t) client].onDevicesChanged = std::move (callback);
}

void MidiHub::setClientEnabled (int client)
{
    if (! isValidClient (client) || clients[(size_t) client].enabled)
        return;

    clients[(size_t) client].enabled = true;
    // Without reopenAll, inputs that are already open stay open and only missing ones are opened.
    refreshInputs (false);
}

bool MidiHub::isClientEnabled (int client) const
{
    return isValidClient (client) && clients[(size_t) client].enabled;
}

void MidiHub::setClientDevice (int client, std::optional<juce::String> identifier)
{
    if (! isValidClient (client))
        return;

    auto& c = clients[(size_t) client];
    c.device = std::move (identifier);

    if (c.enabled)
        refreshInputs (false);
}

std::optional<juce::String> MidiHub::getClientDevice (int client) const
{
    if (! isValidClient (client))
        return {};
    return clients[(size_t) client].device;
}

void MidiHub::refreshInputs (bool reopenAll)
{
    const auto available = backend->listInputs();

    std::set<juce::String> wanted;
    for (const auto& client : clients)
    {
        if (! client.enabled)
            continue;

        // An unset device and an empty identifier both mean every input. For example, one client
        // wanting "A" and one wanting all, with A and B listed, gives {A, B}; the set stores A
        // once.
        const bool everyInput = ! client.device.has_value() || client.device->isEmpty();
        for (const auto& device : available)
            if (everyInput || device.identifier == *client.device)
                wanted.insert (device.identifier);
    }

    // Closing everything here makes the loop below open each wanted input anew, even when its
    // identifier is unchanged.
    if (reopenAll)
        openInputs.clear();

    // Closes inputs that no enabled client wants; erase returns the next iterator, so the loop
    // does not advance again.
    for (auto it = openInputs.begin(); it != openInputs.end();)
    {
        if (wanted.count (it->first) == 0)
            it = openInputs.erase (it);
        else
            ++it;
    }

    for (const auto& identifier : wanted)
    {
        if (openInputs.count (identifier) != 0)
            continue;

        // An input that fails to open stays out of the map, so the next refresh tries it again.
        if (auto input = backend->openInput (identifier, *this))
            openInputs.emplace (identifier, std::move (input));
    }
}

juce::StringArray MidiHub::getOpenInputs() const
{
    juce::StringArray result;
    for (const auto& entry : openInputs)
        result.add (entry.first);
    return result;
}

std::vector<MidiHub::InputDevice> MidiHub::withDisplayNames (std::vector<InputDevice> devices)
{
    for (auto& device : devices)
        if (device.name.isEmpty())
            device.name = "MIDI Source";
    return devices;
}

std::vector<MidiHub::InputDevice> MidiHub::getAvailableInputs()
{
    // Builds its own temporary system backend, so it works without any hub.
    return withDisplayNames (createSystemMidiBackend()->listInputs());
}

std::vector<MidiHub::InputDevice> MidiHub::listInputs() const
{
    return withDisplayNames (backend->listInputs());
}

bool MidiHub::passesFilter (const juce::MidiMessage& message) noexcept
{
    const int size = message.getRawDataSize();
    if (size <= 0)
        return false;

    const auto* data = message.getRawData();
    const auto status = data[0];

    // Note-on is status 0x9n on any channel. A velocity of 0 means note-off by MIDI convention, so
    // it is dropped, as is a note-on shorter than three bytes.
    if ((status & 0xf0) == 0x90)
        return size >= 3 && data[2] != 0;

    // Besides note-on, only quarter frame (0xF1) and SysEx (0xF0) pass; note-off, controllers and
    // every other status are dropped.
    return status == 0xf1 || status == 0xf0;
}

void MidiHub::deliver (const juce::String& sourceIdentifier, const juce::MidiMessage& message)
{
    if (! passesFilter (message))
        return;

    // Source and message are captured by value because the caller's references end with this call.
    // The weak pointer lets the queued call find out whether the hub still exists.
    juce::MessageManager::callAsync ([token = aliveWeak, source = sourceIdentifier, message]
    {
        if (auto hub = token.lock())
            dispatch (hub, source, message);
    });
}

void MidiHub::handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message)
{
    if (source != nullptr)
        deliver (source->getIdentifier(), message);
}

void MidiHub::dispatch (const std::shared_ptr<MidiHub*>& hub, const juce::String& source,
                        const juce::MidiMessage& message)
{
    for (int index = 0; index < numClients; ++index)
    {
        // Read again for each client: a callback may have destroyed the hub.
        auto* self = *hub;
        if (self == nullptr)
            return;

        const auto& client = self->clients[(size_t) index];
        // Clients that are disabled or have no callback are skipped.
        if (! client.enabled || ! client.onMessage)
            continue;
        // A client with a non-empty device only hears messages from that identifier.
        if (client.device.has_value() && client.device->isNotEmpty() && *client.device != source)
            continue;

        // Calling a copy keeps the function object alive even if the callback replaces its own
        // entry in clients.
        auto callback = client.onMessage; // the callback may replace itself
        callback (message);
    }
}

void MidiHub::deviceListChanged()
{
    // Each change moves the reopen out again, so a burst gives one reopen. The framework's
    // timer can fire a first period early (it counts from its own last wake-up), so the
    // due time is kept here and an early call just waits for the rest.
    reopenDueMs = juce::Time::getMillisecondCounterHiRes() + reopenDelayMs;
    startTimer (reopenDelayMs);
}

void MidiHub::timerCallback()
{
    const double remainingMs = reopenDueMs - juce::Time::getMillisecondCounterHiRes();
    // Covers an early fire: if the reopen is due at 1200 ms and the timer fires at 1150 ms, it
    // restarts for 50 ms. Rounding up with a floor of 1 ms means a remainder such as 0.3 ms still
    // waits 1 ms rather than 0.
    if (remainingMs > 0.0)
    {
        startTimer (juce::jmax (1, (int) std::ceil (remainingMs)));
        return;
    }

    stopTimer();
    refreshInputs (true);

    // A local copy of the weak pointer is needed because the member aliveWeak dies with the hub if
    // a callback destroys it.
    const std::weak_ptr<MidiHub*> token = aliveWeak;
    for (int index = 0; index < numClients; ++index)
    {
        // Locked again on each pass because the previous client's callback may have destroyed the
        // hub.
        const auto hub = token.lock();
        if (hub == nullptr || *hub == nullptr)
            return;

        auto callback = (*hub)->clients[(size_t) index].onDevicesChanged;
        if (callback)
            callback();
    }
}
} // namespace talvor
