// Snapshots of the mix: the list, its selection, undo, recall, and the recall of the insert
// plugins that a recall or an applied session brings with it.

#include "engine/Engine.h"

#include <algorithm>

namespace talvor
{
// A VST3 identifier on the target decides on its own. Without one, the component type, subtype and
// manufacturer are compared, but only when the live plugin also has no VST3 identifier and both
// sides carry component data. Every other case falls back to comparing names, for example an empty
// target identifier against a live plugin that has one.
bool isSamePlugin (const PluginReference& target, const PluginReference& live)
{
    if (target.vst3Identifier.isNotEmpty())
        return target.vst3Identifier == live.vst3Identifier;

    if (live.vst3Identifier.isEmpty() && target.hasComponent && live.hasComponent)
        return target.componentType == live.componentType
            && target.componentSubType == live.componentSubType
            && target.componentManufacturer == live.componentManufacturer;

    return target.name == live.name;
}

//==============================================================================
std::vector<SessionChannel> Engine::captureChannels() const
{
    std::vector<SessionChannel> result;
    result.reserve (channels.size());

    // Each channel is saved through captureSessionChannel, then its slot entries are overwritten
    // with the state of the live plugin where one can be read.
    for (size_t i = 0; i < channels.size(); ++i)
    {
        auto saved = captureSessionChannel (channels[i]);
        // The bound keeps j inside both the saved slot list and the fixed slot count.
        const auto numSlots = std::min ((int) saved.pluginSlots.size(), numPluginSlots);

        for (int j = 0; j < numSlots; ++j)
        {
            // A slot whose plugin is still loading or failed keeps its last saved state.
            if (auto state = getSlotPluginState ((int) i, j))
            {
                auto& slot = saved.pluginSlots[(size_t) j];
                slot.presetData = std::move (*state);
                // recallSlotPlugins pushes preset data back into a plugin only when it carries
                // this format tag.
                slot.presetFormat = "vst3";
            }
        }

        result.push_back (std::move (saved));
    }

    return result;
}

// Each record gets a fresh id. The name is left unset, and every caller fills it in.
Snapshot Engine::newSnapshotRecord() const
{
    Snapshot s;
    s.id = juce::Uuid();
    s.channels = captureChannels();
    s.masterTargetDB = masterTargetDB;
    s.leadGroupGainDB = leadGroupGainDB;
    s.backingGroupGainDB = backingGroupGainDB;
    s.crowdBoostDBPerDoubling = crowdBoostDBPerDoubling;
    return s;
}

bool Engine::hasValidSnapshotSelection() const noexcept
{
    // An index that is left over after the list shrank counts as no selection, rather than being
    // clamped.
    return currentSnapshotIndex.has_value() && *currentSnapshotIndex >= 0 && *currentSnapshotIndex < (int) snapshots.size();
}

void Engine::snapshotsReplaced()
{
    // snapshotShares runs parallel to snapshots. A null entry means that snapshot has no shared
    // copy yet, and shareSnapshots fills it in lazily.
    snapshotShares.assign (snapshots.size(), nullptr);
}

void Engine::snapshotChanged (int index)
{
    // A size mismatch means the list was replaced as a whole, so every share is dropped. Otherwise
    // only the edited entry is cleared, so the next share copies it afresh.
    if (snapshotShares.size() != snapshots.size())
        snapshotsReplaced();
    else if (index >= 0 && index < (int) snapshotShares.size())
        snapshotShares[(size_t) index].reset();
}

//==============================================================================
const std::vector<std::shared_ptr<const Snapshot>>& Engine::shareSnapshots()
{
    // Unchanged entries keep the same pointer across calls, so undo steps share memory with the
    // current list. Only edited or new snapshots are copied again.
    if (snapshotShares.size() != snapshots.size())
        snapshotsReplaced();

    for (size_t i = 0; i < snapshots.size(); ++i)
        if (snapshotShares[i] == nullptr)
            snapshotShares[i] = std::make_shared<const Snapshot> (snapshots[i]);

    return snapshotShares;
}

void Engine::pushSnapshotUndo()
{
    // Every structural edit calls this before it mutates the list. Past maxSnapshotUndoSteps the
    // oldest step is dropped first.
    snapshotUndoStack.push_back (shareSnapshots());
    while ((int) snapshotUndoStack.size() > maxSnapshotUndoSteps)
        snapshotUndoStack.erase (snapshotUndoStack.begin());
}

void Engine::undoSnapshotEdit()
{
    if (snapshotUndoStack.empty())
        return;

    auto restored = std::move (snapshotUndoStack.back());
    snapshotUndoStack.pop_back();

    snapshots.clear();
    snapshots.reserve (restored.size());
    for (const auto& s : restored)
        snapshots.push_back (*s);
    // The restored pointers already match the rebuilt list, so they become the share cache
    // directly without being copied again.
    snapshotShares = std::move (restored);

    // A selection past the end moves to the last snapshot. For example, a selection of 4 with 3
    // snapshots restored becomes 2.
    if (currentSnapshotIndex.has_value() && *currentSnapshotIndex >= (int) snapshots.size())
        currentSnapshotIndex = snapshots.empty() ? std::nullopt : std::optional<int> ((int) snapshots.size() - 1);

    sendChangeMessage();
}

void Engine::storeSnapshot (std::optional<juce::String> name)
{
    pushSnapshotUndo();

    const int count = (int) snapshots.size();
    // The new snapshot goes after the selection, or at the end when nothing is selected. For
    // example, with 3 snapshots and selection 1, p is 2; with no selection, p is 3 and the
    // snapshot is appended.
    const int p = hasValidSnapshotSelection() ? *currentSnapshotIndex + 1 : count;

    auto record = newSnapshotRecord();
    const auto trimmed = name.has_value() ? name->trim() : juce::String();
    // A name that is missing or only whitespace falls back to the default name.
    record.name = trimmed.isNotEmpty() ? trimmed : defaultSnapshotName();

    const int at = std::min (p, count);
    snapshots.insert (snapshots.begin() + at, std::move (record));
    // A null placeholder keeps the shares aligned with the list; the new entry is copied on the
    // next share.
    snapshotShares.insert (snapshotShares.begin() + at, nullptr);

    // p never exceeds the old count, so after the insert this always equals p.
    currentSnapshotIndex = std::min (p, (int) snapshots.size() - 1);
    sendChangeMessage();
}

void Engine::insertSnapshot()
{
    pushSnapshotUndo();

    // The new snapshot takes the selected position and pushes the selected one down, or goes to
    // the front when nothing is selected.
    const int a = hasValidSnapshotSelection() ? *currentSnapshotIndex : 0;
    auto record = newSnapshotRecord();
    record.name = defaultSnapshotName();

    const int at = std::min (a, (int) snapshots.size());
    snapshots.insert (snapshots.begin() + at, std::move (record));
    snapshotShares.insert (snapshotShares.begin() + at, nullptr);

    currentSnapshotIndex = at;
    sendChangeMessage();
}

void Engine::updateCurrentSnapshot()
{
    // Without a selection, an update becomes a store under the default name.
    if (! hasValidSnapshotSelection())
    {
        storeSnapshot();
        return;
    }

    pushSnapshotUndo();

    const int index = *currentSnapshotIndex;
    auto& s = snapshots[(size_t) index];
    // Only the captured mix is replaced. The name, id and triggers of the snapshot stay as they
    // were.
    s.channels = captureChannels();
    s.masterTargetDB = masterTargetDB;
    s.leadGroupGainDB = leadGroupGainDB;
    s.backingGroupGainDB = backingGroupGainDB;
    s.crowdBoostDBPerDoubling = crowdBoostDBPerDoubling;
    snapshotChanged (index);
    sendChangeMessage();
}

void Engine::duplicateCurrentSnapshot()
{
    if (! hasValidSnapshotSelection())
        return;

    pushSnapshotUndo();

    const int index = *currentSnapshotIndex;
    auto copy = snapshots[(size_t) index];
    // The copy gets its own id and has its triggers cleared, so it answers to no MIDI or OSC
    // trigger until one is set.
    copy.id = juce::Uuid();
    copy.name = copy.name + " copy";
    copy.midiTrigger.reset();
    copy.oscTrigger.reset();

    snapshots.insert (snapshots.begin() + index + 1, std::move (copy));
    snapshotShares.insert (snapshotShares.begin() + index + 1, nullptr);
    currentSnapshotIndex = index + 1;
    sendChangeMessage();
}

void Engine::deleteCurrentSnapshot()
{
    if (! hasValidSnapshotSelection())
        return;

    pushSnapshotUndo();

    const int index = *currentSnapshotIndex;
    snapshots.erase (snapshots.begin() + index);
    snapshotShares.erase (snapshotShares.begin() + index);

    // The selection stays at the same index, which now holds the following snapshot, or moves to
    // the new last one. For example, deleting index 2 of 3 selects 1.
    if (snapshots.empty())
        currentSnapshotIndex.reset();
    else
        currentSnapshotIndex = std::min (index, (int) snapshots.size() - 1);
    sendChangeMessage();
}

void Engine::renameSnapshot (int index, const juce::String& name)
{
    // Renames and trigger changes check the index, but they push no undo step.
    if (index < 0 || index >= (int) snapshots.size())
        return;
    snapshots[(size_t) index].name = name;
    snapshotChanged (index);
    sendChangeMessage();
}

void Engine::setSnapshotMidiTrigger (int index, std::optional<MidiTrigger> trigger)
{
    if (index < 0 || index >= (int) snapshots.size())
        return;
    snapshots[(size_t) index].midiTrigger = trigger;
    snapshotChanged (index);
    sendChangeMessage();
}

void Engine::setSnapshotOSCTrigger (int index, std::optional<juce::String> address)
{
    if (index < 0 || index >= (int) snapshots.size())
        return;
    snapshots[(size_t) index].oscTrigger = std::move (address);
    snapshotChanged (index);
    sendChangeMessage();
}

void Engine::setCurrentSnapshotIndex (std::optional<int> index)
{
    // An index that is out of range clears the selection instead of being clamped.
    if (index.has_value() && *index >= 0 && *index < (int) snapshots.size())
        currentSnapshotIndex = index;
    else
        currentSnapshotIndex.reset();
    sendChangeMessage();
}

void Engine::selectNextSnapshot()
{
    if (snapshots.empty())
        return;
    // With no selection, from is -1, so the first snapshot is chosen. Stepping stops at the last
    // snapshot and does not wrap.
    const int from = hasValidSnapshotSelection() ? *currentSnapshotIndex : -1;
    currentSnapshotIndex = std::min ((int) snapshots.size() - 1, from + 1);
    sendChangeMessage();
}

void Engine::selectPreviousSnapshot()
{
    if (snapshots.empty())
        return;
    // With no selection, from is 0, so the first snapshot is chosen. Stepping stops at index 0.
    const int from = hasValidSnapshotSelection() ? *currentSnapshotIndex : 0;
    currentSnapshotIndex = std::max (0, from - 1);
    sendChangeMessage();
}

//==============================================================================
void Engine::applySnapshot (const Snapshot& snapshot)
{
    // Every channel and master change below falls between beginBatch and endBatch.
    beginBatch();

    // Only channels present in both the snapshot and the engine are applied. Extra channels on
    // either side are left alone.
    const auto numApplied = std::min (snapshot.channels.size(), channels.size());
    for (size_t i = 0; i < numApplied; ++i)
    {
        auto& ch = channels[i];
        const auto previousMode = ch.channelMode;

        // A recall-safe position keeps its own saved slot state: it describes the plugin
        // that stays loaded there, and the next save pairs the two.
        std::array<std::optional<PluginSlotState>, numPluginSlots> kept;
        // The states of recall-safe slots are saved before applySessionChannel overwrites the slot
        // list, and they are put back right after it.
        for (int j = 0; j < numPluginSlots; ++j)
            if (pluginSlotRecallSafe[(size_t) j] && (size_t) j < ch.pluginSlots.size())
                kept[(size_t) j] = ch.pluginSlots[(size_t) j];

        applySessionChannel (snapshot.channels[i], ch);

        for (int j = 0; j < numPluginSlots; ++j)
            if (kept[(size_t) j].has_value())
                ch.pluginSlots[(size_t) j] = std::move (*kept[(size_t) j]);

        // After a mode change, the plugin in each slot that is not recall-safe is torn down.
        // recallSlotPlugins then loads the target afresh, because no live plugin remains to match.
        if (ch.channelMode != previousMode)
            for (int j = 0; j < numPluginSlots; ++j)
                if (! pluginSlotRecallSafe[(size_t) j])
                    teardownLoadedPlugin ((int) i, j);
    }

    setMasterTargetDB (snapshot.masterTargetDB);
    setLeadGroupGainDB (snapshot.leadGroupGainDB);
    setBackingGroupGainDB (snapshot.backingGroupGainDB);
    setCrowdBoostDBPerDoubling (snapshot.crowdBoostDBPerDoubling);

    // Passing true leaves recall-safe slots and their loaded plugins untouched.
    recallSlotPlugins (true);

    endBatch();
    sendChangeMessage();
}

void Engine::recallSnapshot (int index)
{
    if (index < 0 || index >= (int) snapshots.size())
        return;
    currentSnapshotIndex = index;
    // The snapshot is applied from a copy, not from a reference into the list.
    const auto snapshot = snapshots[(size_t) index]; // the apply may not change the list, but be safe
    applySnapshot (snapshot);
}

void Engine::recallCurrentSnapshot()
{
    if (hasValidSnapshotSelection())
        recallSnapshot (*currentSnapshotIndex);
}

// For each slot, the saved target is compared with the live plugin. A slot with no target is torn
// down. A matching plugin only receives the VST3 state. A different plugin is torn down and the
// target is loaded. Slots that fail to load are reported in lines that also become the status
// text.
juce::StringArray Engine::recallSlotPlugins (bool keepRecallSafe)
{
    juce::StringArray missing, skipped;

    for (size_t i = 0; i < channels.size(); ++i)
    {
        const int c = (int) i;
        const auto numSlots = std::min ((int) channels[i].pluginSlots.size(), numPluginSlots);

        for (int j = 0; j < numSlots; ++j)
        {
            if (keepRecallSafe && pluginSlotRecallSafe[(size_t) j])
                continue;

            // A teardown or a load may touch the channel's slots: read the target afresh.
            const auto target = channels[i].pluginSlots[(size_t) j];

            // When no plugin is live, control falls through to loading the target, if the slot has
            // one.
            if (const auto live = getLivePluginReference (c, j))
            {
                if (! target.reference.has_value())
                {
                    teardownLoadedPlugin (c, j);
                    continue;
                }

                if (isSamePlugin (*target.reference, *live))
                {
                    if (target.presetData && target.presetFormat == "vst3")
                        setLivePluginState (c, j, *target.presetData);
                    continue;
                }

                teardownLoadedPlugin (c, j);
            }

            if (! target.reference.has_value())
                continue;

            // A result of loading means the load is still in progress and is not reported. Every
            // other result adds an entry such as "Reverb" (Lead, slot 2) to the skipped or the
            // missing list, with slots counted from 1.
            const auto recall = startLoadingSlotPlugin (c, j, target);
            if (recall == SlotRecall::loading)
                continue;
            (recall == SlotRecall::skipped ? skipped : missing)
                .add ("\"" + target.pluginName.value_or ("?") + "\" (" + channels[i].name + ", slot " + juce::String (j + 1) + ")");
        }
    }

    juce::StringArray lines;
    if (! missing.isEmpty())
    {
        // The message switches to plural wording only when more than one plugin is missing.
        const bool several = missing.size() > 1;
        lines.add ("Couldn't find installed plugin" + juce::String (several ? "s " : " ")
                   + missing.joinIntoString (", ") + " -- " + (several ? "they" : "it")
                   + " may not be installed on this computer (VST3).");
    }
    if (! skipped.isEmpty())
        lines.add (skippedPluginsLine (skipped));
    if (! lines.isEmpty())
        setStatusText (lines.joinIntoString ("\n"));
    return lines;
}
} // namespace talvor
