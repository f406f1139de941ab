// The life cycle of the plugins in the insert slots: load requests, the asynchronous creation
// of instances, the bus layout, installation into the published parameter set, teardown
// through the retirer and re-preparation at a new device rate. Message thread only.

#include "engine/Engine.h"

#include "platform/Log.h"
#include "plugins/LoadedPlugin.h"
#include "plugins/PluginCatalog.h"
#include "plugins/PluginLoadMarker.h"
#include "plugins/PluginState.h"
#include "plugins/PluginWindowManager.h"

#include <algorithm>
#include <cmath>

namespace talvor
{
namespace
{
// Every instance is created and prepared with this block size, and the silent warm-up block in
// installLoadedPlugin is clamped to it as well.
constexpr int pluginBlockSize = InsertSlotProcessor::maxBlockSize;
// The delay handed to the retirer with each removed plugin's deletion, so that the deletion runs
// after the call to retire and not inside it.
constexpr int teardownDelayMs = 200;

// Only a count of exactly 1 gives mono; any other count, including 0 or 3, gives stereo. The
// layout candidates only ever pass 1 or 2.
juce::AudioChannelSet channelSetFor (int numChannels)
{
    return numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}

/** Tries one (inputs, outputs) layout on bus 0 with every further bus disabled. */
bool tryLayout (juce::AudioPluginInstance& instance, int numIns, int numOuts, bool& noOutputBus)
{
    // A bus layout may only change while the instance is unprepared, so each attempt releases it
    // first. installLoadedPlugin prepares it again once a layout is accepted.
    instance.releaseResources();
    auto layout = instance.getBusesLayout();

    // With no output bus, no candidate can succeed. The flag tells the caller to stop trying
    // instead of running the remaining layouts.
    if (layout.outputBuses.isEmpty())
    {
        noOutputBus = true;
        return false;
    }

    // Only bus 0 on each side carries audio; any extra input or output buses are disabled, so the
    // plugin sees just the requested main pair.
    for (int i = 0; i < layout.inputBuses.size(); ++i)
        layout.inputBuses.getReference (i) = i == 0 ? channelSetFor (numIns) : juce::AudioChannelSet::disabled();
    for (int i = 0; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = i == 0 ? channelSetFor (numOuts) : juce::AudioChannelSet::disabled();

    return instance.setBusesLayout (layout);
}

// Besides being shown in the slot, this exact text marks a slot the restore skipped:
// reportLoadsThatEndedLastRun finds those slots by comparing their load error with this string.
const char* const interruptedLoadError = "TALVOR closed unexpectedly while loading it last time, so it was not "
                                        "loaded at this start. Pick it again to try once more.";

// Builds the record the load marker keeps while a load runs. Its identifier is the same
// createIdentifierString value later passed to loadSucceeded and wasInterrupted.
PluginLoadRecord loadRecordOf (const juce::PluginDescription& description, int channel, int slot)
{
    PluginLoadRecord record;
    record.channel = channel;
    record.slot = slot;
    record.pluginName = description.name;
    record.file = description.fileOrIdentifier;
    record.identifier = description.createIdentifierString();
    return record;
}
} // namespace

//==============================================================================
juce::String Engine::slotKey (int channel, int slot)
{
    // The key of every per-slot map (loaded plugins, tickets, states, errors, kept slots). For
    // example, channel 3, slot 1 gives "3:1"; the colon keeps "1:12" and "11:2" apart.
    return juce::String (channel) + ":" + juce::String (slot);
}

double Engine::pluginSampleRate() const
{
    // The current device rate. It is read once when a load is queued and read again when the
    // instance is installed.
    return getSampleRate();
}

LoadedPlugin* Engine::findLoadedPlugin (int channel, int slot) const
{
    // Null when the slot has no installed plugin, including while a load is still in flight.
    const auto it = loadedPlugins.find (slotKey (channel, slot));
    return it != loadedPlugins.end() ? it->second.get() : nullptr;
}

juce::AudioPluginInstance* Engine::getLoadedPlugin (int channel, int slot) const
{
    auto* p = findLoadedPlugin (channel, slot);
    return p != nullptr ? p->instance.get() : nullptr;
}

// The same lookup as findLoadedPlugin, but it returns the processor that the audio path runs
// rather than the plugin instance.
InsertSlotProcessor* Engine::findLiveSlotProcessor (int channel, int slot) const noexcept
{
    const auto it = loadedPlugins.find (slotKey (channel, slot));
    return it != loadedPlugins.end() ? it->second->processor.get() : nullptr;
}

int Engine::getSlotLoadState (int channel, int slot) const
{
    const auto it = slotLoadStates.find (slotKey (channel, slot));
    // A slot with no entry reads as slotEmpty; teardownLoadedPlugin erases the entry, so a
    // torn-down slot reads as empty.
    return it != slotLoadStates.end() ? it->second : slotEmpty;
}

juce::String Engine::getSlotLoadError (int channel, int slot) const
{
    const auto it = slotLoadErrors.find (slotKey (channel, slot));
    return it != slotLoadErrors.end() ? it->second : juce::String();
}

// Tries three lookups in order and takes the first match: the VST3 identifier through the catalog,
// then the built-in component codes, and only then the plain name.
std::optional<juce::PluginDescription> Engine::findInstalledPlugin (const PluginReference& reference) const
{
    if (reference.vst3Identifier.isNotEmpty())
        if (auto d = catalog->findByReferenceString (reference))
            return d;

    if (reference.hasComponent)
        if (auto d = PluginCatalog::findBuiltInByCodes ((int) reference.componentType, (int) reference.componentSubType,
                                                        (int) reference.componentManufacturer))
            return d;

    return catalog->findByName (reference.name);
}

//==============================================================================
// Loading

void Engine::loadPlugin (const juce::PluginDescription& description, int channel, int slot,
                         std::optional<juce::MemoryBlock> presetData, juce::String presetFormat)
{
    // loadPlugin is the checked entry point. replaceSlotPlugin and rewriteSlotForLoad index
    // channels and slots without checking them.
    if (! isValidChannel (channel) || slot < 0 || slot >= numPluginSlots)
        return;
    replaceSlotPlugin (description, channel, slot, std::move (presetData), std::move (presetFormat));
}

void Engine::replaceSlotPlugin (const juce::PluginDescription& description, int channel, int slot,
                                std::optional<juce::MemoryBlock> presetData, juce::String presetFormat)
{
    // Teardown comes first because it issues a new ticket, so any creation still in flight for
    // this slot is ignored when it arrives. The slot is rewritten and announced before the async
    // creation, so a session captured while the plugin loads already names the new plugin.
    teardownLoadedPlugin (channel, slot);
    rewriteSlotForLoad (description, channel, slot, presetData, presetFormat);
    notifyChanged();
    instantiate (description, channel, slot, std::move (presetData), std::move (presetFormat));
}

void Engine::rewriteSlotForLoad (const juce::PluginDescription& description, int channel, int slot,
                                 const std::optional<juce::MemoryBlock>& presetData, const juce::String& presetFormat)
{
    // The channel is not checked here; callers validate it. A short slot list is padded to
    // numPluginSlots before indexing.
    auto& slots = channels[(size_t) channel].pluginSlots;
    if (slots.size() < (size_t) numPluginSlots)
        slots.resize ((size_t) numPluginSlots);
    auto& saved = slots[(size_t) slot];

    auto reference = makePluginReference (description);
    // makePluginReference works from the description alone, so component codes already stored for
    // the slot are carried over. This lets findInstalledPlugin's component-code lookup keep
    // working after a reload.
    if (saved.reference.has_value() && saved.reference->hasComponent)
    {
        reference.componentType = saved.reference->componentType;
        reference.componentSubType = saved.reference->componentSubType;
        reference.componentManufacturer = saved.reference->componentManufacturer;
        reference.hasComponent = true;
    }

    saved.pluginName = description.name;
    saved.reference = reference;
    // Without preset data, both the data and its format are cleared. The bypass flag is reset, so
    // a newly picked plugin always starts active.
    saved.presetData = presetData.has_value() ? SharedPresetData (*presetData) : SharedPresetData();
    saved.presetFormat = presetData.has_value() ? presetFormat : juce::String();
    saved.bypassed = false;
}

void Engine::reloadSlotKeepingCurrent (const juce::PluginDescription& description, int channel, int slot,
                                       std::optional<juce::MemoryBlock> presetData)
{
    // Fixed to "vst3" because installLoadedPlugin applies preset data only when the format is
    // "vst3".
    const juce::String format = "vst3";

    const auto key = slotKey (channel, slot);
    PendingLoad load;
    load.description = description;
    load.channel = channel;
    load.slot = slot;
    load.presetData = std::move (presetData);
    load.presetFormat = format;
    // The current plugin and the saved slot stay untouched until the new instance accepts a bus
    // layout. If the load fails, failLoad restores the slot's previous state and error.
    load.keepsSlotUntilInstalled = true;

    // The state to return to on failure comes from one of three cases: an installed plugin
    // (loaded), a reload already in flight (its kept state), or whatever the slot shows now.
    if (findLoadedPlugin (channel, slot) != nullptr)
    {
        load.previousLoadState = slotLoaded;
    }
    else if (getSlotLoadState (channel, slot) == slotLoading)
    {
        // A reload that kept the slot is still in flight: this one keeps the same. A plain
        // load in flight has already rewritten the slot: there is nothing to keep.
        const auto kept = keptSlots.find (key);
        const auto ticket = slotLoadTickets.find (key);
        // The kept entry belongs to the in-flight load only if its ticket matches the slot's
        // current ticket. Otherwise the slot has already been rewritten, and a plain loadPlugin
        // replaces it.
        if (kept == keptSlots.end() || ticket == slotLoadTickets.end() || kept->second.ticket != ticket->second)
        {
            loadPlugin (description, channel, slot, std::move (load.presetData), format);
            return;
        }
        // The state from before the first reload is inherited. If two reloads follow each other
        // and the second fails, the slot returns to what it showed before either reload, not to
        // "loading".
        load.previousLoadState = kept->second.loadState;
        load.previousLoadError = kept->second.loadError;
    }
    else
    {
        load.previousLoadState = getSlotLoadState (channel, slot);
        load.previousLoadError = getSlotLoadError (channel, slot);
    }

    // Every path that creates an instance goes through startInstantiation, which gives the load
    // its ticket.
    startInstantiation (std::move (load));
}

void Engine::instantiate (const juce::PluginDescription& description, int channel, int slot,
                          std::optional<juce::MemoryBlock> presetData, juce::String presetFormat)
{
    PendingLoad load;
    load.description = description;
    load.channel = channel;
    load.slot = slot;
    load.presetData = std::move (presetData);
    load.presetFormat = std::move (presetFormat);
    startInstantiation (std::move (load));
}

void Engine::startInstantiation (PendingLoad load)
{
    const auto key = slotKey (load.channel, load.slot);
    // The ticket identifies this load. A later load or a teardown overwrites slotLoadTickets for
    // the key, and the stale callback then returns without installing anything.
    load.ticket = nextLoadTicket++;

    slotLoadTickets[key] = load.ticket;
    slotLoadStates[key] = slotLoading;
    slotLoadErrors.erase (key);
    // Only a reload that keeps the slot records the previous state, tagged with its ticket. A
    // plain load drops any older kept entry.
    if (load.keepsSlotUntilInstalled)
        keptSlots[key] = { load.ticket, load.previousLoadState, load.previousLoadError };
    else
        keptSlots.erase (key);
    // Sent so the slot shows "loading" before creation starts.
    sendChangeMessage();

    // The rate used for creation is captured now. installLoadedPlugin reads the rate again when it
    // prepares the instance.
    const double rate = pluginSampleRate();
    // The callback holds only a weak reference to the token. Once the token is gone, dead, or has
    // no engine, the queued creation does nothing.
    std::weak_ptr<SlotLoadToken> weakToken = slotLoadToken;
    // The load is held in a shared_ptr so the lambda stays copyable, which std::function in
    // callAsync requires.
    auto shared = std::make_shared<PendingLoad> (std::move (load));

    // The creation runs from the message queue, so the caller's own work (and any later
    // request for the same slot) comes first. Creation and installation then run in one go,
    // inside the load marker: a plugin that takes the process down on the way is known at
    // the next start.
    juce::MessageManager::callAsync ([weakToken, shared, rate]
    {
        const auto token = weakToken.lock();
        if (token == nullptr || ! token->alive || token->engine == nullptr)
            return;

        // The marker scope spans both creation and installation, because handleInstantiated runs
        // inside it.
        const PluginLoadMarker::Scope marker (loadRecordOf (shared->description, shared->channel, shared->slot));
        juce::String error;
        auto instance = token->engine->catalog->getFormatManager().createPluginInstance (shared->description, rate,
                                                                                         pluginBlockSize, error);
        // Checked again after creation. If the engine went away meanwhile, the new instance is
        // destroyed with its unique_ptr when the lambda returns.
        if (! token->alive || token->engine == nullptr)
            return; // the instance goes with this scope
        token->engine->handleInstantiated (std::move (instance), error, *shared);
    });
}

void Engine::handleInstantiated (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error,
                                 const PendingLoad& load)
{
    const auto key = slotKey (load.channel, load.slot);
    const auto ticket = slotLoadTickets.find (key);
    // A superseded load returns here, and its instance is destroyed with the parameter.
    if (ticket == slotLoadTickets.end() || ticket->second != load.ticket)
        return; // superseded by a later load or a teardown

    // A null instance means creation failed; the format manager's error text is passed on to both
    // the slot and the status.
    if (instance == nullptr)
    {
        failLoad (load, error, "Failed to load " + load.description.name + ": " + error + ".");
        return;
    }

    installLoadedPlugin (std::move (instance), load);
}

void Engine::failSlotLoad (const juce::String& key, const juce::String& loadError, const juce::String& status)
{
    // Marks the slot failed with its own error text, separate from the status line.
    slotLoadStates[key] = slotFailed;
    slotLoadErrors[key] = loadError;
    setStatusText (status);
    sendChangeMessage();
}

void Engine::failLoad (const PendingLoad& load, const juce::String& loadError, const juce::String& status)
{
    const auto key = slotKey (load.channel, load.slot);
    // A plain load has already rewritten the slot, so the failure is shown in the slot. A kept
    // reload instead puts back what the slot had before.
    if (! load.keepsSlotUntilInstalled)
    {
        failSlotLoad (key, loadError, status);
        return;
    }
    // The kept entry is dropped first; the previous state and error restored below come from the
    // load itself.
    keptSlots.erase (key);

    // The slot never changed: it shows what it showed before, and only the status says why.
    if (load.previousLoadState == slotEmpty)
        slotLoadStates.erase (key);
    else
        slotLoadStates[key] = load.previousLoadState;
    if (load.previousLoadError.isEmpty())
        slotLoadErrors.erase (key);
    else
        slotLoadErrors[key] = load.previousLoadError;
    setStatusText (status);
    sendChangeMessage();
}

void Engine::installLoadedPlugin (std::unique_ptr<juce::AudioPluginInstance> instance, const PendingLoad& load)
{
    const auto key = slotKey (load.channel, load.slot);
    const auto ticket = slotLoadTickets.find (key);
    if (! isValidChannel (load.channel) || ticket == slotLoadTickets.end() || ticket->second != load.ticket)
        return;

    const double rate = pluginSampleRate();
    const auto& name = load.description.name;
    // A Stereo-mode channel accepts only a true 2-in/2-out layout.
    const bool stereoChannel = channels[(size_t) load.channel].channelMode == ChannelMode::stereo;

    std::vector<std::pair<int, int>> candidates;
    if (stereoChannel)
    {
        candidates = { { 2, 2 } };
    }
    else
    {
        // A two-mic drum plugin is refused on a mono channel before any layout is tried.
        if (isTwoMicDrumPlugin (load.description))
        {
            const auto text = name + " needs a 2ch strip: turn on 2ch and pick the two mics as its input pair "
                                     "(input 1 = inside/top mic, input 2 = outside/bottom mic).";
            failLoad (load, text, "Couldn't load " + text);
            return;
        }
        // Layouts are tried in this order and the first accepted one wins. For example, a plugin
        // that only takes stereo in and out fails 1/1 and is installed as 2/2.
        candidates = { { 1, 1 }, { 2, 2 }, { 1, 2 }, { 2, 1 } };
    }

    std::optional<std::pair<int, int>> chosen;
    bool noOutputBus = false;
    for (const auto& c : candidates)
    {
        if (tryLayout (*instance, c.first, c.second, noOutputBus))
        {
            chosen = c;
            break;
        }
        // The flag is set only when the plugin has no output bus at all, which no later candidate
        // can change.
        if (noOutputBus)
            break;
    }

    // When no layout fits, the load fails and the instance is destroyed when this method returns.
    if (! chosen.has_value())
    {
        if (stereoChannel)
            failLoad (load,
                      "This channel is in Stereo mode and needs a plugin with true stereo input and output; " + name
                          + " doesn't support that format.",
                      "Couldn't load " + name + ": this is a Stereo-mode channel and the plugin doesn't accept a true "
                                                "stereo (2 in / 2 out) audio format.");
        else
            failLoad (load,
                      "Couldn't configure an audio format this plugin accepts (tried mono, stereo, mono-in/stereo-out, "
                      "and stereo-in/mono-out).",
                      "Couldn't load " + name + ": it didn't accept a mono, stereo, or mono/stereo-mixed audio format.");
        return;
    }

    // Teardown erases the slot's state and issues a new ticket. So after it, this load's ticket
    // and the loading state are put back before the slot is rewritten for the new plugin.
    if (load.keepsSlotUntilInstalled)
    {
        // The new plugin can go in: only now does the slot's current plugin make way.
        keptSlots.erase (key);
        teardownLoadedPlugin (load.channel, load.slot);
        slotLoadTickets[key] = load.ticket;
        slotLoadStates[key] = slotLoading;
        rewriteSlotForLoad (load.description, load.channel, load.slot, load.presetData, load.presetFormat);
    }

    // A plugin with no input bus is given 0 inputs. The processor still receives at least one
    // input channel through the jmax below.
    const bool hasInputBus = instance->getBusCount (true) > 0;
    const int numIns = hasInputBus ? chosen->first : 0;
    const int numOuts = chosen->second;

    // Preparation happens only after the layout is settled, at the rate read at install time.
    instance->setRateAndBufferSizeDetails (rate, pluginBlockSize);
    instance->prepareToPlay (rate, pluginBlockSize);

    auto loaded = std::make_unique<LoadedPlugin>();
    loaded->reference = makePluginReference (load.description);
    // The saved slot was rewritten with the new reference already. Its component codes are copied
    // into the live reference, so both carry the same codes.
    const auto& saved = channels[(size_t) load.channel].pluginSlots;
    const PluginSlotState* savedSlot = (size_t) load.slot < saved.size() ? &saved[(size_t) load.slot] : nullptr;
    if (savedSlot != nullptr && savedSlot->reference.has_value() && savedSlot->reference->hasComponent)
    {
        loaded->reference.componentType = savedSlot->reference->componentType;
        loaded->reference.componentSubType = savedSlot->reference->componentSubType;
        loaded->reference.componentManufacturer = savedSlot->reference->componentManufacturer;
        loaded->reference.hasComponent = true;
    }
    loaded->description = load.description;
    loaded->numInputs = numIns;
    loaded->numOutputs = numOuts;
    loaded->sampleRate = rate;

    // Programs are listed only when there are at least two. A blank name becomes a 1-based "Preset
    // n"; for example, an empty name at index 0 becomes "Preset 1".
    const int numPrograms = instance->getNumPrograms();
    if (numPrograms >= 2)
    {
        // A plugin that claims an absurd number of programs is listed up to a sane bound.
        const int listed = juce::jmin (numPrograms, 4096);
        for (int i = 0; i < listed; ++i)
        {
            auto programName = instance->getProgramName (i).trim();
            loaded->programNames.push_back (programName.isNotEmpty() ? programName : "Preset " + juce::String (i + 1));
        }
    }

    // For example, channel index 0, slot index 2, running a 1-in/1-out plugin, gives "Ch1 slot3:
    // Name (1->1)".
    const auto processorName = "Ch" + juce::String (load.channel + 1) + " slot" + juce::String (load.slot + 1) + ": " + name
                               + " (" + juce::String (numIns) + "->" + juce::String (numOuts) + ")";
    // The processor is built around the instance's raw pointer before the instance is moved into
    // the same LoadedPlugin.
    loaded->processor = std::make_unique<InsertSlotProcessor> (instance.get(), juce::jmax (numIns, 1), numOuts, rate,
                                                               processorName);
    loaded->instance = std::move (instance);

    // Stored settings are applied only for the "vst3" format. Damaged data is logged and the load
    // goes on with the plugin's defaults.
    if (load.presetData.has_value() && load.presetFormat == "vst3" && ! setPluginState (*loaded->instance, *load.presetData))
        logLine ("Stored settings of \"" + name + "\" (channel " + juce::String (load.channel + 1) + ", insert "
                 + juce::String (load.slot + 1) + ") not applied: the data is damaged; the plugin starts with its defaults");

    // One silent block on this thread, so the first real block carries no first-call costs.
    {
        // The warm-up length is the engine's buffer size clamped to 1..pluginBlockSize; for
        // example, a buffer size of 0 gives a single sample.
        const int n = juce::jlimit (1, pluginBlockSize, bufferSize);
        // Both buffers are zeroed; on a mono channel the right buffer is simply not used.
        std::vector<double> left ((size_t) n, 0.0), right ((size_t) n, 0.0);
        if (stereoChannel)
            loaded->processor->processStereo (left.data(), right.data(), n);
        else
            loaded->processor->processMono (left.data(), n);
    }

    // The identifier and manufacturer of the live instance are written into the saved reference,
    // so the next findInstalledPlugin can match by identifier.
    auto& savedState = channels[(size_t) load.channel].pluginSlots[(size_t) load.slot];
    if (savedState.reference.has_value())
    {
        savedState.reference->vst3Identifier = loaded->reference.vst3Identifier;
        savedState.reference->pluginManufacturer = loaded->reference.pluginManufacturer;
    }

    // Only here does the plugin become findable: the slot reads as loaded, and the marker is told
    // this identifier loaded.
    loadedPlugins[key] = std::move (loaded);
    slotLoadStates[key] = slotLoaded;
    slotLoadErrors.erase (key);
    PluginLoadMarker::loadSucceeded (load.description.createIdentifierString());
    notifyChanged();
}

//==============================================================================
// Teardown

void Engine::teardownLoadedPlugin (int channel, int slot)
{
    const auto key = slotKey (channel, slot);
    // A new ticket is issued even when no plugin is installed, so any load still in flight for the
    // slot is dropped when it arrives.
    slotLoadTickets[key] = nextLoadTicket++;

    const auto it = loadedPlugins.find (key);
    if (it != loadedPlugins.end())
    {
        // The plugin leaves the map first, so the publish below no longer includes its processor.
        std::unique_ptr<LoadedPlugin> plugin = std::move (it->second);
        loadedPlugins.erase (it);

        // The audio thread must stop naming the processor before it may go, batch or not.
        publish();

        if (windowManager != nullptr)
            windowManager->closeWindow (plugin.get());

        // The raw pointer moves into the retirer's task, which owns the deletion from here on.
        auto* raw = plugin.release();
        retirer->retire ([raw] { delete raw; }, teardownDelayMs);
    }

    // Without these entries the slot reads as empty with no error.
    slotLoadStates.erase (key);
    slotLoadErrors.erase (key);
}

void Engine::clearSlot (int channel, int slot)
{
    if (! isValidChannel (channel) || slot < 0 || slot >= numPluginSlots)
        return;

    // Unlike a load, clearing also resets the saved slot to a default PluginSlotState, so a later
    // capture holds no plugin there.
    teardownLoadedPlugin (channel, slot);

    auto& slots = channels[(size_t) channel].pluginSlots;
    if (slots.size() < (size_t) numPluginSlots)
        slots.resize ((size_t) numPluginSlots);
    slots[(size_t) slot] = PluginSlotState {};
    notifyChanged();
}

void Engine::setSlotBypassed (int channel, int slot, bool bypassed)
{
    if (! isValidChannel (channel) || slot < 0 || slot >= numPluginSlots)
        return;

    auto& slots = channels[(size_t) channel].pluginSlots;
    if (slots.size() < (size_t) numPluginSlots)
        slots.resize ((size_t) numPluginSlots);
    // Only the saved slot's flag changes; the loaded plugin stays in place.
    slots[(size_t) slot].bypassed = bypassed;
    notifyChanged();
}

//==============================================================================
// Re-preparation at a new device rate (audio is stopped)

void Engine::reprepareLoadedPlugins (double sampleRate)
{
    // The negated test also rejects NaN, as well as zero and negative rates.
    if (! (sampleRate > 0.0))
        return;

    for (auto& [key, plugin] : loadedPlugins)
    {
        // Plugins already within 0.5 Hz of the new rate are skipped; for example, 48000 against
        // 48000.2 is left alone.
        if (plugin == nullptr || plugin->instance == nullptr || std::abs (plugin->sampleRate - sampleRate) < 0.5)
            continue;

        auto& instance = *plugin->instance;
        juce::MemoryBlock state;
        // State is captured before release and restored after preparation. An empty state is not
        // written back.
        instance.getStateInformation (state);

        instance.releaseResources();
        instance.setRateAndBufferSizeDetails (sampleRate, pluginBlockSize);
        instance.prepareToPlay (sampleRate, pluginBlockSize);

        if (state.getSize() > 0)
            instance.setStateInformation (state.getData(), (int) state.getSize());

        // A new processor is built with the old one's input and output counts and name. Assigning
        // it destroys the old processor, which relies on audio being stopped.
        const auto& old = *plugin->processor;
        auto replacement = std::make_unique<InsertSlotProcessor> (&instance, old.getNumInputs(), old.getNumOutputs(),
                                                                  sampleRate, old.getName());
        plugin->processor = std::move (replacement);
        plugin->sampleRate = sampleRate;
    }
}

//==============================================================================
// What sessions and snapshots ask of the live plugins

std::optional<PluginReference> Engine::getLivePluginReference (int channel, int slot) const
{
    if (auto* p = findLoadedPlugin (channel, slot))
        return p->reference;
    return std::nullopt;
}

// Returns nullopt for an empty slot, for an empty state, or when the capture throws. Per the log
// text, callers then keep the settings they stored before.
std::optional<juce::MemoryBlock> Engine::getSlotPluginState (int channel, int slot) const
{
    auto* p = findLoadedPlugin (channel, slot);
    if (p == nullptr || p->instance == nullptr)
        return std::nullopt;

    try
    {
        juce::MemoryBlock state;
        p->instance->getStateInformation (state);
        if (state.getSize() == 0)
            return std::nullopt;
        return state;
    }
    catch (...)
    {
        logLine ("Plugin state capture failed for \"" + p->description.name + "\" (channel " + juce::String (channel + 1)
                 + ", insert " + juce::String (slot + 1) + ") -- keeping the previously stored settings");
        return std::nullopt;
    }
}

void Engine::setLivePluginState (int channel, int slot, const juce::MemoryBlock& state)
{
    // Does nothing when the slot has no loaded plugin; damaged data is only logged.
    if (auto* instance = getLoadedPlugin (channel, slot))
        if (! setPluginState (*instance, state))
            logLine ("Plugin settings for channel " + juce::String (channel + 1) + ", insert " + juce::String (slot + 1)
                     + " not applied: the data is damaged");
}

// Returns notInstalled when there is no reference or no installed match, skipped for a plugin
// whose last load was interrupted, and loading otherwise.
Engine::SlotRecall Engine::startLoadingSlotPlugin (int channel, int slot, const PluginSlotState& target)
{
    if (! target.reference.has_value())
        return SlotRecall::notInstalled;

    const auto description = findInstalledPlugin (*target.reference);
    if (! description.has_value())
        return SlotRecall::notInstalled;

    // The skip applies only while skipInterruptedPlugins is set, and only to identifiers the
    // marker reports as interrupted.
    if (skipInterruptedPlugins && PluginLoadMarker::wasInterrupted (description->createIdentifierString()))
    {
        // As a load that failed at once: any load still in flight for the slot is dropped.
        const auto key = slotKey (channel, slot);
        // The exact interruptedLoadError text stored here is what reportLoadsThatEndedLastRun
        // later uses to find the skipped slots.
        slotLoadTickets[key] = nextLoadTicket++;
        keptSlots.erase (key);
        slotLoadStates[key] = slotFailed;
        slotLoadErrors[key] = interruptedLoadError;
        return SlotRecall::skipped;
    }

    std::optional<juce::MemoryBlock> data;
    // The shared preset data is copied into a MemoryBlock for the load.
    if (target.presetData)
        data = *target.presetData;
    instantiate (*description, channel, slot, std::move (data), target.presetFormat);
    return SlotRecall::loading;
}

juce::String Engine::skippedPluginsLine (const juce::StringArray& entries)
{
    // Singular and plural wording follow the count: with one entry the line reads "Skipped plugin
    // ..." and "loading it", with more it reads "Skipped plugins ..." and "them".
    const bool several = entries.size() > 1;
    return "Skipped plugin" + juce::String (several ? "s " : " ") + entries.joinIntoString (", ")
         + " -- TALVOR closed unexpectedly while loading " + (several ? "them" : "it")
         + " last time. Pick " + (several ? "them" : "it") + " again to try once more.";
}

void Engine::reportLoadsThatEndedLastRun (const std::vector<PluginLoadRecord>& loads)
{
    // Uses the channel's name when the index is valid, otherwise a 1-based "channel n".
    const auto entryOf = [this] (const juce::String& pluginName, int channel, int slot)
    {
        const auto channelName = isValidChannel (channel) ? channels[(size_t) channel].name
                                                          : "channel " + juce::String (channel + 1);
        return "\"" + pluginName + "\" (" + channelName + ", slot " + juce::String (slot + 1) + ")";
    };

    // The slots the restore skipped, in the order its status line names them.
    juce::StringArray shown;
    juce::StringArray shownLoads; // slot key and identifier
    // Collects the slots that failed with the interrupted text, plus "key identifier" pairs used
    // to match them against the marker's records.
    for (size_t i = 0; i < channels.size(); ++i)
    {
        const int c = (int) i;
        const auto numSlots = std::min ((int) channels[i].pluginSlots.size(), numPluginSlots);
        for (int j = 0; j < numSlots; ++j)
        {
            if (getSlotLoadState (c, j) != slotFailed || getSlotLoadError (c, j) != interruptedLoadError)
                continue;
            const auto& target = channels[i].pluginSlots[(size_t) j];
            shown.add (entryOf (target.pluginName.value_or ("?"), c, j));
            if (target.reference.has_value())
                if (const auto description = findInstalledPlugin (*target.reference))
                    shownLoads.add (slotKey (c, j) + " " + description->createIdentifierString());
        }
    }

    // A load that was not the restore's (a plugin picked live) is named as well.
    auto entries = shown;
    // A marker record whose key and identifier match no skipped slot is a live pick, and it is
    // added. Duplicate entries are dropped.
    for (const auto& load : loads)
        if (! shownLoads.contains (slotKey (load.channel, load.slot) + " " + load.identifier))
            entries.addIfNotAlreadyThere (entryOf (load.pluginName, load.channel, load.slot));
    // When nothing beyond the restore's own line would be named, the status is left as it is.
    if (entries.size() == shown.size())
        return;

    // If the combined line is already present, nothing changes. Otherwise it replaces the
    // restore's own line in place, or is appended when that line is absent.
    auto lines = juce::StringArray::fromLines (statusText);
    lines.removeEmptyStrings();
    if (lines.contains (skippedPluginsLine (entries)))
        return; // said already
    const int restoreLine = shown.isEmpty() ? -1 : lines.indexOf (skippedPluginsLine (shown));
    if (restoreLine >= 0)
        lines.set (restoreLine, skippedPluginsLine (entries));
    else
        lines.add (skippedPluginsLine (entries));
    setStatusText (lines.joinIntoString ("\n"));
}

// With no focused channel, -1 is passed to closeDuplicateWindows.
void Engine::closeDuplicateEditorWindows()
{
    // The focus window's channel keeps its window.
    if (windowManager != nullptr)
        windowManager->closeDuplicateWindows (talvorizeChannel.value_or (-1));
}
} // namespace talvor
