#pragma once

// Helpers for the insert-slot tests: fixture descriptions as the real VST3 format reports
// them, and waiting for an asynchronous load to settle.

#include "engine/Engine.h"
#include "engine/MessageLoop.h"
#include "plugins/LoadedPlugin.h"
#include "support/FixturePlugins.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace talvor::test
{
/** The description of a built fixture, read from its bundle by the VST3 format. */
inline juce::PluginDescription describeFixture (const juce::String& name)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, fixturePluginBundle (name).getFullPathName());
    return types.isEmpty() ? juce::PluginDescription() : *types[0];
}

/** Pumps the message loop until no slot of the engine is loading; true when it settled. */
inline bool waitForLoads (Engine& engine, int timeoutMs = 10000)
{
    return runMessageLoopUntil ([&engine]
    {
        for (int c = 0; c < engine.getNumChannels(); ++c)
            for (int s = 0; s < Engine::numPluginSlots; ++s)
                if (engine.getSlotLoadState (c, s) == Engine::slotLoading)
                    return false;
        return true;
    }, timeoutMs);
}

/** The processor name of a slot's live plugin, or empty. */
inline juce::String processorNameOf (const Engine& engine, int channel, int slot)
{
    auto* p = engine.findLoadedPlugin (channel, slot);
    return p != nullptr && p->processor != nullptr ? p->processor->getName() : juce::String();
}

/** A parameter of a live instance by its name, or null. */
inline juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& p, const juce::String& name)
{
    for (auto* parameter : p.getParameters())
        if (parameter->getName (100) == name)
            return parameter;
    return nullptr;
}
} // namespace talvor::test
