#pragma once

// Helpers for the timecode tests of the control centre: an engine with a control centre on
// a scripted MIDI system, MTC messages as a timecode source sends them, songs written the way
// a session file holds them, and the hosted "tuning" fixture's parameters by name.

#include "control/ControlCenter.h"
#include "engine/Engine.h"
#include "engine/MessageLoop.h"
#include "platform/UuidText.h"
#include "session/JsonText.h"
#include "support/ScriptedMidiBackend.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace talvor::test
{
inline const juce::String mtcSource = "24-0";

/** MTC rate codes: 0 24 fps, 1 25 fps, 2 29.97 drop, 3 30 fps. */
inline juce::MidiMessage mtcFullFrame (int h, int m, int s, int f, int rateCode = 1, juce::uint8 deviceId = 0x7F)
{
    const juce::uint8 bytes[] = { 0xF0, 0x7F, deviceId, 0x01, 0x01, (juce::uint8) ((rateCode << 5) | h),
                                  (juce::uint8) m, (juce::uint8) s, (juce::uint8) f, 0xF7 };
    return juce::MidiMessage (bytes, (int) sizeof (bytes));
}

/** The eight quarter frames that spell one timecode, piece 0 first. */
inline std::vector<juce::MidiMessage> mtcQuarterFrames (int h, int m, int s, int f, int rateCode = 1)
{
    const int nibbles[] = { f & 15, f >> 4, s & 15, s >> 4, m & 15, m >> 4, h & 15, (h >> 4) | (rateCode << 1) };
    std::vector<juce::MidiMessage> messages;
    for (int piece = 0; piece < 8; ++piece)
        messages.push_back (juce::MidiMessage::quarterFrame (piece, nibbles[piece]));
    return messages;
}

/** A cue object as a session holds it. */
inline juce::var cueVar (double seconds, int root, const char* scale, double speedMs = 40.0, double transitionMs = 120.0)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", uuidToString (juce::Uuid()));
    o->setProperty ("relativeTimeSeconds", seconds);
    o->setProperty ("root", root);
    o->setProperty ("scale", scale);
    o->setProperty ("confidence", 0.5);
    o->setProperty ("speedMs", speedMs);
    o->setProperty ("noteTransitionMs", transitionMs);
    return juce::var (o);
}

/** A song object as a session holds it. */
inline juce::var songVar (const juce::Uuid& id, const juce::String& name, std::optional<double> anchor, double duration,
                          juce::Array<juce::var> cues, const juce::String& wav = "A.wav")
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", uuidToString (id));
    o->setProperty ("displayName", name);
    o->setProperty ("wavFilename", wav);
    o->setProperty ("sourceType", "vocalsOnly");
    if (anchor)
        o->setProperty ("anchorSeconds", *anchor);
    o->setProperty ("cues", cues);
    o->setProperty ("durationSeconds", duration);
    return juce::var (o);
}

/** A session top-level object holding only songs (and targets, when given). */
inline juce::var sessionWithSongs (juce::Array<juce::var> songs, juce::Array<juce::var> targets = {})
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("songSlots", songs);
    o->setProperty ("autotuneTargets", targets);
    return juce::var (o);
}

/** An engine with a control centre whose MIDI inputs are scripted: "24-0" is an MTC source. */
struct TimecodeRig
{
    explicit TimecodeRig (int channels = 2) : engine (channels)
    {
        midi.addDevice (mtcSource, "MTC Source");
        control = std::make_unique<ControlCenter> (engine, midi.createBackend());
    }

    ~TimecodeRig()
    {
        control.reset();
        drainMessageQueue();
    }

    /** Sends MIDI from the source's input thread and waits until it has been handled. */
    void send (const std::vector<juce::MidiMessage>& messages)
    {
        midi.send (mtcSource, messages);
        midi.waitUntilDelivered (5000);
        drainMessageQueue();
    }

    void read (const juce::var& session)
    {
        juce::StringArray warnings;
        control->read (session, warnings);
        drainMessageQueue();
    }

    ScriptedMidiSystem midi;
    Engine engine;
    std::unique_ptr<ControlCenter> control;
};

/** A parameter of a live plugin by its name, or null. */
inline juce::AudioProcessorParameter* parameterByName (juce::AudioProcessor* plugin, const juce::String& name)
{
    if (plugin != nullptr)
        for (auto* p : plugin->getParameters())
            if (p->getName (100) == name)
                return p;
    return nullptr;
}

/** What the plugin itself shows for its current value of a parameter. */
inline juce::String shownValue (juce::AudioProcessor* plugin, const juce::String& name)
{
    auto* p = parameterByName (plugin, name);
    return p != nullptr ? p->getText (p->getValue(), 100) : juce::String ("(missing)");
}

/** The tuning fixture's five shown values, "Root Scale Speed Transition Correction". */
inline juce::String tuningValues (juce::AudioProcessor* plugin)
{
    return shownValue (plugin, "Scale Root") + " " + shownValue (plugin, "Scale Type") + " "
         + shownValue (plugin, "Speed") + " " + shownValue (plugin, "Note Transition") + " "
         + shownValue (plugin, "Correction On/Off");
}
} // namespace talvor::test
