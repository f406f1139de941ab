#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include "control/MidiInputBackend.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace talvor
{
/** Owner of the open MIDI inputs. Hands their messages to two clients on the message
    thread: client 0 is the note-trigger path, client 1 the MTC reader. Each client listens
    to one input (by identifier) or to all, and is enabled once for good; the hub keeps
    open exactly the inputs some enabled client wants, and reopens them 200 ms after the
    system's device list changed (a burst of changes gives one reopen).

    Everything but deliver() and handleIncomingMidiMessage() is message thread only. */
class MidiHub : public juce::Timer, public juce::MidiInputCallback
{
public:
    using InputDevice = MidiInputDevice;
    using MessageCallback = std::function<void (const juce::MidiMessage&)>;
    using DevicesChangedCallback = std::function<void()>;

    static constexpr int numClients = 2;
    static constexpr int reopenDelayMs = 200;

    /** A hub on the system's MIDI inputs. */
    MidiHub();
    /** A hub on the given inputs. */
    explicit MidiHub (std::unique_ptr<MidiInputBackend> backend);
    ~MidiHub() override;

    void setMessageCallback (int client, MessageCallback callback);
    void setDevicesChangedCallback (int client, DevicesChangedCallback callback);

    /** Enables the client (once; there is no way back) and opens what it wants. */
    void setClientEnabled (int client);
    bool isClientEnabled (int client) const;

    /** The input the client listens to; empty for every input. When the client is
        enabled, the inputs are brought in line at once. */
    void setClientDevice (int client, std::optional<juce::String> identifier);
    std::optional<juce::String> getClientDevice (int client) const;

    /** Opens the inputs the enabled clients want and closes the others; with reopenAll,
        every input is closed first. An input that cannot be opened is skipped. */
    void refreshInputs (bool reopenAll);

    /** Identifiers of the open inputs, in ascending order. */
    juce::StringArray getOpenInputs() const;

    /** The system's MIDI inputs, in its order; an input without a name is "MIDI Source". */
    static std::vector<InputDevice> getAvailableInputs();
    /** The inputs of this hub's backend, named as getAvailableInputs() names them. */
    std::vector<InputDevice> listInputs() const;

    /** Whether a message is worth the hop to the message thread: a note-on with a
        velocity above 0, an MTC quarter frame or a SysEx message. */
    static bool passesFilter (const juce::MidiMessage& message) noexcept;

    /** The entry for MIDI from any input thread: filters, then posts the message to the
        message thread, where it is offered to client 0 and then client 1. Calls still
        queued when the hub is destroyed do nothing. Takes no lock. */
    void deliver (const juce::String& sourceIdentifier, const juce::MidiMessage& message);

    // juce::MidiInputCallback (the framework's MIDI thread)
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

private:
    // juce::Timer: the delayed reopen after a device-list change.
    void timerCallback() override;
    void deviceListChanged();

    static void dispatch (const std::shared_ptr<MidiHub*>& hub, const juce::String& source,
                          const juce::MidiMessage& message);
    static std::vector<InputDevice> withDisplayNames (std::vector<InputDevice> devices);
    static bool isValidClient (int client) noexcept { return client >= 0 && client < numClients; }

    struct Client
    {
        MessageCallback onMessage;
        DevicesChangedCallback onDevicesChanged;
        std::optional<juce::String> device; // empty: every input
        bool enabled = false;
    };

    // Message thread only.
    std::array<Client, numClients> clients;
    std::unique_ptr<MidiInputBackend> backend;
    std::map<juce::String, std::unique_ptr<MidiInputBackend::OpenInput>> openInputs;
    double reopenDueMs = 0.0; // when the pending reopen is due (millisecond counter)

    // Points at this hub until destruction. The message thread owns it; input threads only
    // copy the weak pointer (written once, in the constructor) into the calls they post.
    std::shared_ptr<MidiHub*> alive;
    const std::weak_ptr<MidiHub*> aliveWeak;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiHub)
};
} // namespace talvor
