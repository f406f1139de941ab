#pragma once

#include <juce_events/juce_events.h>

#include "engine/EngineTypes.h"
#include "session/SessionModel.h"

#include <optional>
#include <vector>

namespace talvor
{
/** The mixer's model: channels, mixer parameters, audio devices and the audio path.
    Lives on the message thread; every change goes through its operations. */
class Engine : public juce::ChangeBroadcaster
{
public:
    /** One channel of the engine. */
    struct ChannelState
    {
        juce::Uuid id;
        juce::String name;
        std::optional<int> inputChannelIndex;
        OutputRouting outputRouting;
        ChannelMode channelMode = ChannelMode::mono;
        std::optional<int> stereoInputLeftChannel;
        GenderMode genderMode = GenderMode::neutral;
        bool muted = false;
        bool bypassed = false;
        double trim = 1.0;
        VocalRole vocalRole = VocalRole::none;
        std::vector<PluginSlotState> pluginSlots = std::vector<PluginSlotState> (5);
        std::optional<MidiTrigger> talvorizeMidiTrigger;
        std::optional<MidiTrigger> vocalRoleMidiTrigger;
        std::optional<MidiTrigger> bypassMidiTrigger;
        std::optional<MidiTrigger> muteMidiTrigger;
        std::optional<MidiTrigger> maleMidiTrigger;
        std::optional<MidiTrigger> femaleMidiTrigger;
        std::optional<juce::String> talvorizeOSCTrigger;
        std::optional<int> consoleChannelNumber;
    };

    explicit Engine (int numChannels);
    ~Engine() override;

    int getNumChannels() const noexcept { return (int) channels.size(); }
    const ChannelState* getChannel (int index) const noexcept;

    // Sessions: reading, applying, capturing, autosave.
    juce::String openSession (const juce::File& file);
    juce::StringArray applySession (const SessionState& session);
    SessionState captureSession() const;
    void autosave();

    // Audio.
    void stop();

    // Objects that keep their own keys in the session file.
    void addSessionParticipant (SessionParticipant* participant);
    void removeSessionParticipant (SessionParticipant* participant);
    const std::vector<SessionParticipant*>& getSessionParticipants() const noexcept { return participants; }

private:
    std::vector<ChannelState> channels;            // message thread
    std::vector<SessionParticipant*> participants; // message thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Engine)
};

/** Fills channel i with its defaults: the fixed id of defaultChannelId(i) and the name "Ch i+1". */
void initDefaultChannel (Engine::ChannelState& channel, int index);
} // namespace talvor
