#include "engine/Engine.h"

#include <algorithm>

namespace talvor
{
void initDefaultChannel (Engine::ChannelState& channel, int index)
{
    channel = Engine::ChannelState {};
    channel.id = defaultChannelId (index);
    channel.name = "Ch " + juce::String (index + 1);
}

Engine::Engine (int numChannels)
{
    channels.resize ((size_t) juce::jmax (0, numChannels));
    for (size_t i = 0; i < channels.size(); ++i)
        initDefaultChannel (channels[i], (int) i);
}

Engine::~Engine() = default;

const Engine::ChannelState* Engine::getChannel (int index) const noexcept
{
    if (index < 0 || index >= getNumChannels())
        return nullptr;
    return &channels[(size_t) index];
}

juce::String Engine::openSession (const juce::File&)
{
    // Reading and applying session files comes with the session file code.
    return "Opening session files is not available in this build.";
}

juce::StringArray Engine::applySession (const SessionState&)
{
    return {};
}

SessionState Engine::captureSession() const
{
    SessionState session;
    return session;
}

void Engine::autosave() {}

void Engine::stop() {}

void Engine::addSessionParticipant (SessionParticipant* participant)
{
    if (participant != nullptr && std::find (participants.begin(), participants.end(), participant) == participants.end())
        participants.push_back (participant);
}

void Engine::removeSessionParticipant (SessionParticipant* participant)
{
    auto it = std::find (participants.begin(), participants.end(), participant);
    if (it != participants.end())
        participants.erase (it);
}
} // namespace talvor
