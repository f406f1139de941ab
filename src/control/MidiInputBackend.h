#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

namespace talvor
{
class MidiHub;

/** One MIDI input as the system lists it: its identifier and its name. */
struct MidiInputDevice
{
    juce::String identifier;
    juce::String name;

    bool operator== (const MidiInputDevice& other) const
    {
        return identifier == other.identifier && name == other.name;
    }
    bool operator!= (const MidiInputDevice& other) const { return ! operator== (other); }
};

/** Where the hub's MIDI inputs come from: the system's list of inputs, a way to open one,
    and word when the list changes. Used by the hub on the message thread only. */
class MidiInputBackend
{
public:
    /** An open, started input. It delivers every message it receives through
        MidiHub::deliver, from a thread of its own. Once its destructor has returned,
        nothing more is delivered from it. */
    class OpenInput
    {
    public:
        virtual ~OpenInput() = default;
    };

    virtual ~MidiInputBackend() = default;

    /** The inputs the system lists now, in its order, with their names as given. */
    virtual std::vector<MidiInputDevice> listInputs() = 0;

    /** Opens and starts the input with this identifier, delivering to the hub; null when
        it cannot be opened. */
    virtual std::unique_ptr<OpenInput> openInput (const juce::String& identifier, MidiHub& hub) = 0;

    /** The function to call on the message thread whenever the list of inputs may have
        changed; an empty function ends the notifications. */
    virtual void setListChangedCallback (std::function<void()> callback) = 0;
};

/** The system's MIDI inputs through the framework (ALSA sequencer ports). The framework
    has no device-list notification here, so the list is polled about once a second on the
    message thread and compared. Without /dev/snd/seq there are no inputs, and the
    framework is not asked (it would print an error on every call). */
std::unique_ptr<MidiInputBackend> createSystemMidiBackend();
} // namespace talvor
