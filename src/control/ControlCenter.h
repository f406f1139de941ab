#pragma once

#include <juce_events/juce_events.h>

#include "session/SessionModel.h"

namespace talvor
{
class Engine;

/** The hub of MIDI triggers and learn, console integration and timecode. Registers itself
    with the engine as a session participant for as long as it lives. */
class ControlCenter : public juce::ChangeBroadcaster, public SessionParticipant
{
public:
    explicit ControlCenter (Engine& engine);
    ~ControlCenter() override;

    void write (juce::DynamicObject& session) override;
    void read (const juce::var& session, juce::StringArray& warnings) override;

    /** Change messages about timecode, separate from the main change message. */
    juce::ChangeBroadcaster timecodeBroadcaster;

private:
    Engine& engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlCenter)
};
} // namespace talvor
