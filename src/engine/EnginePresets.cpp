// What the slot views and the Program window do with a slot's live plugin: saved presets,
// factory programs and the editor window. A preset or program goes only to the plugin it
// was meant for. Message thread only.

#include "engine/Engine.h"

#include "platform/Log.h"

#include "plugins/LoadedPlugin.h"
#include "plugins/PluginPresetStore.h"
#include "plugins/PluginState.h"
#include "plugins/PluginWindowManager.h"

namespace talvor
{
// Gives up silently when no plugin is loaded in the slot. If the plugin has no state yet, it only
// shows a hint and returns without notifying listeners. Once a save is attempted, listeners are
// notified whether or not the store reported an error.
void Engine::saveSlotPreset (int channel, int slot, const juce::String& presetName)
{
    auto* plugin = findLoadedPlugin (channel, slot);
    if (plugin == nullptr)
        return;

    const auto state = getSlotPluginState (channel, slot);
    if (! state.has_value())
    {
        setStatusText (plugin->description.name + " has no state to save yet -- change a setting on it first.");
        return;
    }

    if (const auto error = presetStore->savePreset (presetName, *state, plugin->reference, plugin->description.name);
        error.isNotEmpty())
        setStatusText (error);

    sendChangeMessage();
}

// Channels with no loaded plugin at this slot are skipped. Each failing channel overwrites the
// status text, so only the last error stays visible.
void Engine::saveSlotPresetOnAllChannels (int slot, const juce::String& presetName)
{
    for (int c = 0; c < getNumChannels(); ++c)
        saveSlotPreset (c, slot, presetName);
}

std::vector<PluginPreset> Engine::listSavedPresets (int channel, int slot) const
{
    // A loaded plugin's own reference takes priority over the slot's stored reference.
    if (auto* plugin = findLoadedPlugin (channel, slot))
        return presetStore->getPresets (plugin->reference);

    // When nothing is loaded, presets are still listed from the slot's stored reference, for
    // example for a plugin that failed to load. The range check comes before indexing.
    if (! isValidChannel (channel) || slot < 0 || slot >= numPluginSlots)
        return {};

    const auto& slots = channels[(size_t) channel].pluginSlots;
    if ((size_t) slot < slots.size() && slots[(size_t) slot].reference.has_value())
        return presetStore->getPresets (*slots[(size_t) slot].reference);

    return {};
}

// An empty builtFor skips the identity check. A non-empty one that names a different plugin drops
// the request.
void Engine::applyPluginPreset (int channel, int slot, const PluginPreset& preset, std::optional<PluginReference> builtFor)
{
    auto* plugin = findLoadedPlugin (channel, slot);
    if (plugin == nullptr || plugin->instance == nullptr)
        return;
    if (builtFor.has_value() && ! isSamePluginIdentity (*builtFor, plugin->reference))
        return;

    // Only a preset saved for the plugin that is live now: the slot may have changed since
    // the caller listed the presets.
    for (const auto& saved : presetStore->getPresets (plugin->reference))
    {
        // Matches by id and applies the stored copy's data, not the caller's preset.data.
        if (saved.id == preset.id)
        {
            // The audio thread only tries this lock and skips the plugin while it is held.
            const juce::ScopedLock processing (plugin->instance->getCallbackLock());
            // A failed restore only logs. The loop still returns, so no other preset with the same
            // id is tried.
            if (! setPluginState (*plugin->instance, saved.data))
                logLine ("Preset \"" + saved.name + "\" not applied: its data is damaged");
            return;
        }
    }
}

void Engine::applySlotPreset (int channel, int slot, const PluginSlotState& state)
{
    // Only VST3 preset data with a known plugin reference is restored here. Any other format is
    // ignored.
    if (! state.presetData || state.presetFormat != "vst3" || ! state.reference.has_value())
        return;

    auto* plugin = findLoadedPlugin (channel, slot);
    if (plugin == nullptr || plugin->instance == nullptr || ! isSamePlugin (*state.reference, plugin->reference))
        return;

    if (! setPluginState (*plugin->instance, *state.presetData))
        logLine ("Plugin settings for channel " + juce::String (channel + 1) + ", insert " + juce::String (slot + 1)
                 + " not applied: the data is damaged");
}

std::vector<juce::String> Engine::getFactoryPresetNames (int channel, int slot) const
{
    // Returns the names the loaded plugin lists; an empty slot yields an empty list.
    if (auto* plugin = findLoadedPlugin (channel, slot))
        return plugin->programNames;
    return {};
}

void Engine::selectFactoryPreset (int channel, int slot, int index, std::optional<PluginReference> builtFor)
{
    auto* plugin = findLoadedPlugin (channel, slot);
    if (plugin == nullptr || plugin->instance == nullptr)
        return;
    // With three program names, only indices 0 to 2 pass this check; anything else is ignored
    // without notifying listeners.
    if (index < 0 || index >= (int) plugin->programNames.size())
        return;
    if (builtFor.has_value() && ! isSamePluginIdentity (*builtFor, plugin->reference))
        return;

    plugin->instance->setCurrentProgram (index);
    sendChangeMessage();
}

void Engine::openPluginEditor (int channel, int slot, std::function<void (juce::DocumentWindow*)> callback)
{
    auto* plugin = findLoadedPlugin (channel, slot);
    juce::DocumentWindow* window = nullptr;

    if (plugin != nullptr)
    {
        window = windowManager->openEditorWindow (plugin, channel);
        // The hint is shown only when the plugin reports no editor. Other reasons for a null
        // window stay silent.
        if (window == nullptr && plugin->instance != nullptr && ! plugin->instance->hasEditor())
            setStatusText (plugin->description.name + " doesn't have a custom editor UI.");
    }

    // The callback always runs, with null when there is no plugin or no window was opened.
    if (callback)
        callback (window);
}
} // namespace talvor
