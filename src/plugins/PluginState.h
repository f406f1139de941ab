#pragma once

// Plugin states from outside (sessions, presets, the clipboard) on their way into a plugin.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>

namespace talvor
{
/** Whether state bytes may be handed to a plugin instance. A state in the framework's own
    XML wrapper (what its VST3 host writes and reads back) must nest no deeper than
    platform::maxXmlNestingDepth: the host parses it without a depth limit, on the message
    thread. Other bytes are the plugin's own business and go to it as they are. */
bool isPluginStateSafe (const void* data, size_t size);

/** setStateInformation after that check. False, with nothing handed over, when refused. */
bool setPluginState (juce::AudioProcessor& instance, const void* data, size_t size);
inline bool setPluginState (juce::AudioProcessor& instance, const juce::MemoryBlock& state)
{
    return setPluginState (instance, state.getData(), state.getSize());
}
} // namespace talvor
