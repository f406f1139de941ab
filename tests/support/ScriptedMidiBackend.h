#pragma once

// A MIDI system for tests, where the machine has no MIDI devices: inputs can appear,
// vanish and be renamed at run time, and every open input delivers its messages from a
// std::thread of its own through MidiHub::deliver, the entry real MIDI uses.

#include "control/MidiHub.h"

#include <chrono>
#include <memory>
#include <vector>

namespace talvor::test
{
class ScriptedMidiSystem
{
public:
    ScriptedMidiSystem();
    ~ScriptedMidiSystem();

    /** A backend on this system for one hub. It may outlive the system object. */
    std::unique_ptr<MidiInputBackend> createBackend();

    /** Device changes; each tells every backend's hub (through the message thread) that
        the list changed. A device that vanishes goes silent: what was queued for it is
        dropped, and inputs opened before it vanished stay silent when it comes back. */
    void addDevice (const juce::String& identifier, const juce::String& name);
    void removeDevice (const juce::String& identifier);
    void renameDevice (const juce::String& identifier, const juce::String& newName);

    /** Makes opening this device fail (or work again). */
    void setOpenFails (const juce::String& identifier, bool fails);

    /** Queues messages for every open input of the device; each input delivers them in
        order from its own thread. */
    void send (const juce::String& identifier, const juce::MidiMessage& message);
    void send (const juce::String& identifier, const std::vector<juce::MidiMessage>& messages);

    /** A pause each input makes after every message it delivered (none by default). */
    void setDeliveryGap (std::chrono::microseconds gap);

    /** How often the device was opened so far. */
    int getOpenCount (const juce::String& identifier) const;
    /** How many inputs of the device are open now. */
    int getOpenInputCount (const juce::String& identifier) const;
    /** Messages handed to MidiHub::deliver so far, by all inputs. */
    long long getDeliveredCount() const;
    /** Messages queued in open inputs and not yet delivered. */
    long long getPendingCount() const;

    /** Waits until every open input has delivered what was queued (false on time-out). */
    bool waitUntilDelivered (int timeoutMs) const;

    struct State;

private:
    std::shared_ptr<State> state;
};
} // namespace talvor::test
