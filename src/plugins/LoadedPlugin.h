#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugins/InsertSlotProcessor.h"
#include "session/SessionModel.h"

#include <memory>
#include <vector>

namespace talvor
{
/** One live plugin in one insert slot, owned by the engine (message thread).

    The audio thread sees only the processor, through the published parameter set. A record
    that leaves its slot is handed to the retirer, never deleted while audio may still run
    its processor. */
struct LoadedPlugin
{
    LoadedPlugin() = default;
    /** Deletes the processor, then releases and deletes the instance. */
    ~LoadedPlugin();

    PluginReference reference;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<InsertSlotProcessor> processor;
    int numInputs = 1;           // 0 when the plugin has no input bus
    int numOutputs = 1;
    double sampleRate = 48000.0; // the rate the instance is prepared at
    std::vector<juce::String> programNames;

    JUCE_DECLARE_NON_COPYABLE (LoadedPlugin)
};

/** The identity of a plugin as saved: identifier string, name, manufacturer; the built-in
    Anti-Feedback also carries its component codes. */
PluginReference makePluginReference (const juce::PluginDescription& description);

/** Whether two references denote the same plugin: equal VST3 identifiers when either has
    one; otherwise equal component codes on both. Names are never compared. */
bool isSamePluginIdentity (const PluginReference& a, const PluginReference& b) noexcept;

/** The maker's two-microphone drum plugins (Zel-kick, Zel-snare by Corvane): names trimmed
    and compared ignoring case. */
bool isTwoMicDrumPlugin (const juce::PluginDescription& description);

/** The maker's delay plugin (Zel-delay by Corvane), whose tempo the tap tempo sets: names
    trimmed and compared ignoring case. */
bool isMakersDelayPlugin (const juce::PluginDescription& description);
} // namespace talvor
