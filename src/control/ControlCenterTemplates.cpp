// MIDI template files: every MIDI note assignment of a session (the six per-channel
// triggers, the lead-mode and tap-delay notes, and the snapshot triggers matched by name),
// without the mix, so that a foot controller taught once can serve another session.

#include "control/ControlCenter.h"
#include "session/AtomicFile.h"
#include "session/JsonText.h"
#include "session/SessionFormat.h"

namespace talvor
{
namespace
{
const char* const templateFormat = "talvor-midi-template";
const char* const notATemplateError = "That file isn't an TALVOR MIDI template.";

/** Larger files are refused unread; a template of 48 channels is a few kilobytes. */
constexpr juce::int64 maxTemplateFileBytes = (juce::int64) 64 << 20;

/** The file keys of the six per-channel triggers, in the order the control centre numbers
    them (StripMidiTrigger). */
const char* const channelTriggerKeys[ControlCenter::numStripMidiTriggers] = {
    "talvorize", "vocalRole", "bypass", "mute", "male", "female"
};

juce::var triggerToVar (const std::optional<MidiTrigger>& trigger)
{
    return trigger.has_value() ? midiTriggerToVar (*trigger) : juce::var();
}

juce::var newObject()
{
    return juce::var (new juce::DynamicObject());
}

void set (juce::var& object, const char* key, const juce::var& value)
{
    object.getDynamicObject()->setProperty (key, value);
}

/** The elements of an array member; a missing member or one that is no array is empty. */
const juce::Array<juce::var>* arrayMember (const juce::var& root, const char* key)
{
    return root.getProperty (key, {}).getArray();
}
} // namespace

juce::String ControlCenter::saveMIDITemplate (const juce::File& file)
{
    auto root = newObject();
    set (root, "format", templateFormat);
    set (root, "version", 1);

    juce::Array<juce::var> channelEntries;
    for (int c = 0; c < engine.getNumChannels(); ++c)
    {
        const auto& channel = *engine.getChannel (c);
        auto entry = newObject();
        set (entry, "index", c);
        set (entry, "name", channel.name);
        for (int kind = 0; kind < numStripMidiTriggers; ++kind)
            set (entry, channelTriggerKeys[kind], triggerToVar (getStripMidiTrigger (channel, (StripMidiTrigger) kind)));
        channelEntries.add (entry);
    }
    set (root, "channels", channelEntries);
    set (root, "leadMode", triggerToVar (engine.getLeadModeMidiTrigger()));
    set (root, "tapDelay", triggerToVar (engine.getTapDelayMidiTrigger()));

    juce::Array<juce::var> snapshotEntries;
    for (const auto& snapshot : engine.getSnapshots())
    {
        if (! snapshot.midiTrigger.has_value())
            continue;
        auto entry = newObject();
        set (entry, "name", snapshot.name);
        set (entry, "midiTrigger", midiTriggerToVar (*snapshot.midiTrigger));
        snapshotEntries.add (entry);
    }
    set (root, "snapshots", snapshotEntries);

    if (! writeTextFileAtomically (file, jsonText (root, true)).wasWritten())
        return "Couldn't save the MIDI template to " + file.getFullPathName();
    return {};
}

juce::String ControlCenter::loadMIDITemplate (const juce::File& file)
{
    // A missing, unreadable or oversized file reads as empty text, which is no template.
    juce::MemoryBlock bytes;
    juce::String text;
    if (readWholeFile (file, bytes, maxTemplateFileBytes).isEmpty())
        text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());

    juce::var root;
    if (text.isEmpty() || parseJsonText (text, root).isNotEmpty() || ! root.isObject()
        || root.getProperty ("format", {}).toString() != templateFormat)
        return notATemplateError;

    cancelAllLearns();

    int channelMappings = 0;
    if (const auto* entries = arrayMember (root, "channels"))
    {
        for (const auto& entry : *entries)
        {
            if (! entry.isObject())
                continue;
            // A whole number within the channels; 2.7, 1e20 and texts name no channel.
            const auto index = optionalIntProperty (entry, "index");
            if (! index.has_value() || *index < 0 || *index >= engine.getNumChannels())
                continue;
            for (int kind = 0; kind < numStripMidiTriggers; ++kind)
                setStripMidiTrigger (engine, *index, (StripMidiTrigger) kind,
                                     midiTriggerFromVar (entry.getProperty (channelTriggerKeys[kind], {})));
            ++channelMappings;
        }
    }

    const auto* rootObject = root.getDynamicObject();
    if (rootObject->hasProperty ("leadMode"))
        engine.setLeadModeMidiTrigger (midiTriggerFromVar (root.getProperty ("leadMode", {})));
    if (rootObject->hasProperty ("tapDelay"))
        engine.setTapDelayMidiTrigger (midiTriggerFromVar (root.getProperty ("tapDelay", {})));

    int snapshotTriggers = 0;
    if (const auto* entries = arrayMember (root, "snapshots"))
    {
        for (const auto& entry : *entries)
        {
            if (! entry.isObject())
                continue;
            const auto name = entry.getProperty ("name", {}).toString();
            const auto& snapshots = engine.getSnapshots();
            for (size_t i = 0; i < snapshots.size(); ++i)
            {
                if (snapshots[i].name != name)
                    continue;
                engine.setSnapshotMidiTrigger ((int) i, midiTriggerFromVar (entry.getProperty ("midiTrigger", {})));
                ++snapshotTriggers;
                break;
            }
        }
    }

    engine.setStatusText ("Loaded MIDI template: " + juce::String (channelMappings) + " channel mapping(s), "
                          + juce::String (snapshotTriggers) + " snapshot trigger(s) matched.");
    notifyChanged();
    return {};
}
} // namespace talvor
