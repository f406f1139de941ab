// Tuning-plugin targets: the cues due at a timecode position pushed into the plugins in the
// engine's insert slots, correction switched off, targets added, bound and re-checked once
// their plugins have loaded.

#include "control/ControlCenterImpl.h"

#include <algorithm>

namespace talvor
{
namespace
{
/** The name a slot state gives its plugin; empty when the slot names none. */
juce::String slotPluginName (const PluginSlotState& slot)
{
    // The explicit plugin name wins over the reference's name; a slot with neither gives empty
    // text.
    if (slot.pluginName.has_value())
        return *slot.pluginName;
    if (slot.reference.has_value())
        return slot.reference->name;
    return {};
}

bool slotNamesPlugin (const PluginSlotState& slot)
{
    return slot.pluginName.has_value() || slot.reference.has_value();
}

// Every slot index taken from a target is checked against the engine's slot count before it is
// used.
bool isSlotIndex (int slot) noexcept { return slot >= 0 && slot < Engine::numPluginSlots; }

// Gives one key per strip and slot, so the same pair can be matched between existing targets and
// candidates whatever the channel's current position is.
juce::String candidateKey (const juce::Uuid& channelId, int slot)
{
    return uuidToString (channelId) + "-" + juce::String (slot);
}
} // namespace

//==============================================================================
// Cue selection and push

void ControlCenter::Impl::applyTimecodePosition (double seconds)
{
    // selectDueCues is handed the record of pushed cues; once that record is cleared, as on a stop
    // or a target's removal, cues already pushed become due again.
    for (const auto& cue : selectDueCues (songSlots, seconds, lastPushedCue))
        pushCueToTargets (cue);
}

void ControlCenter::Impl::pushCueToTargets (const SongCue& cue)
{
    // Disabled targets and targets whose plugin is not loaded are passed over without a push.
    for (const auto& target : autotuneTargets)
        if (target.isEnabled)
            if (auto* plugin = findTargetPlugin (target))
                pushCueToPlugin (*plugin, target, cue);
}

void ControlCenter::Impl::disableTargetCorrection()
{
    // Reaches the same targets as a push does: enabled ones whose plugin is loaded.
    for (const auto& target : autotuneTargets)
        if (target.isEnabled)
            if (auto* plugin = findTargetPlugin (target))
                switchCorrectionOff (*plugin, target);
}

juce::AudioPluginInstance* ControlCenter::Impl::findTargetPlugin (const AutotuneTarget& target) const
{
    // A negative index means the target's strip is no longer in the engine.
    const int channel = engine.findChannelIndex (target.stripID);
    // A slot read from a session is not range-checked there: never index with it unchecked.
    if (channel < 0 || ! isSlotIndex (target.pluginSlot))
        return nullptr;
    return engine.getLoadedPlugin (channel, target.pluginSlot);
}

//==============================================================================
// Binding

juce::String ControlCenter::Impl::targetLabel (const AutotuneTarget& target) const
{
    const int channel = engine.findChannelIndex (target.stripID);
    const auto* state = engine.getChannel (channel);
    // Empty whenever the strip is gone, the slot is outside the engine's count or the channel's
    // slot list, or the slot names no plugin; otherwise "Lead -- Tuner" for a strip named Lead and
    // a plugin named Tuner.
    if (state == nullptr || ! isSlotIndex (target.pluginSlot) || (size_t) target.pluginSlot >= state->pluginSlots.size())
        return {};
    const auto& slot = state->pluginSlots[(size_t) target.pluginSlot];
    if (! slotNamesPlugin (slot))
        return {};
    return state->name + " -- " + slotPluginName (slot);
}

std::vector<TargetParameterInfo> ControlCenter::Impl::getTargetParameters (const AutotuneTarget& target) const
{
    auto* plugin = findTargetPlugin (target);
    // An unloaded plugin gives an empty list.
    return plugin != nullptr ? listTargetParameters (*plugin) : std::vector<TargetParameterInfo>();
}

void ControlCenter::Impl::detectTargetParameters (AutotuneTarget& target)
{
    // The qualified name calls the free function; an unqualified call here would find this member
    // itself.
    talvor::detectTargetParameters (target, getTargetParameters (target), targetLabel (target));
}

AutotuneTarget* ControlCenter::Impl::findTarget (const juce::Uuid& id)
{
    for (auto& target : autotuneTargets)
        if (target.id == id)
            return &target;
    return nullptr;
}

void ControlCenter::Impl::resolvePendingTargets()
{
    // Each pending target leaves the set once its slot settles, whatever the outcome; only slots
    // still loading keep their entry.
    if (pendingTargets.empty())
        return;

    bool redetected = false;
    for (auto it = pendingTargets.begin(); it != pendingTargets.end();)
    {
        auto* target = findTarget (*it);
        const int channel = target != nullptr ? engine.findChannelIndex (target->stripID) : -1;
        if (target == nullptr || channel < 0)
        {
            // A target or strip that no longer exists has nothing to check.
            it = pendingTargets.erase (it);
            continue;
        }

        // An out-of-range slot is treated as empty, so it is dropped without asking the engine.
        const int state = isSlotIndex (target->pluginSlot) ? engine.getSlotLoadState (channel, target->pluginSlot)
                                                          : (int) Engine::slotEmpty;
        if (state == Engine::slotLoading)
        {
            ++it; // asked again at the next engine change
            continue;
        }

        if (state == Engine::slotLoaded)
        {
            if (auto* plugin = engine.getLoadedPlugin (channel, target->pluginSlot))
            {
                bool missing = false;
                // Kinds with no bound identifier are skipped; a single bound identifier the loaded
                // plugin lacks is enough to detect the target's parameters again.
                for (int k = 0; k < numTargetParameters; ++k)
                    if (const auto& identifier = target->identifier ((TargetParameter) k))
                        missing |= findParameterByIdentifier (plugin, *identifier) == nullptr;
                if (missing)
                {
                    detectTargetParameters (*target);
                    redetected = true;
                }
            }
        }
        it = pendingTargets.erase (it);
    }

    // One change notice covers every target re-detected in this pass.
    if (redetected)
        notifyChanged();
}

//==============================================================================
// Public operations

std::vector<TargetCandidate> ControlCenter::getTargetCandidates() const
{
    std::vector<TargetCandidate> candidates;
    for (int c = 0; c < engine.getNumChannels(); ++c)
    {
        const auto* state = engine.getChannel (c);
        // The slot loop stops at the engine's count or the channel's own slot list, whichever is
        // shorter.
        for (int s = 0; s < Engine::numPluginSlots && (size_t) s < state->pluginSlots.size(); ++s)
        {
            const auto& slot = state->pluginSlots[(size_t) s];
            if (slotNamesPlugin (slot))
                candidates.push_back ({ candidateKey (state->id, s), state->name + " -- " + slotPluginName (slot), c, s });
        }
    }
    return candidates;
}

void ControlCenter::addAutotuneTarget (int channel, int slot)
{
    const auto* state = engine.getChannel (channel);
    if (state == nullptr || ! isSlotIndex (slot))
        return;

    AutotuneTarget target;
    // Parameters are detected at once, from whatever plugin the slot holds at this moment.
    target.id = juce::Uuid();
    target.stripID = state->id;
    target.pluginSlot = slot;
    target.isEnabled = true;
    impl->detectTargetParameters (target);
    impl->autotuneTargets.push_back (std::move (target));
    sendChangeMessage();
}

void ControlCenter::addAutotuneTargetsByName (const juce::String& text)
{
    // Seeded with the pairs already targeted, so insert fails both for those and for a second
    // candidate with the same key: each strip and slot gets at most one target.
    std::set<juce::String> taken;
    for (const auto& target : impl->autotuneTargets)
        taken.insert (candidateKey (target.stripID, target.pluginSlot));

    // Case is ignored by lowering both sides: "tune" matches "Lead -- Tuner". Empty text matches
    // every candidate, and each added target sends its own change message.
    const auto wanted = text.toLowerCase();
    for (const auto& candidate : getTargetCandidates())
    {
        if (wanted.isNotEmpty() && ! candidate.label.toLowerCase().contains (wanted))
            continue;
        if (! taken.insert (candidate.key).second)
            continue;
        addAutotuneTarget (candidate.channel, candidate.slot);
    }
}

void ControlCenter::removeAutotuneTarget (const juce::Uuid& targetId)
{
    auto& targets = impl->autotuneTargets;
    const auto it = std::find_if (targets.begin(), targets.end(), [&] (const AutotuneTarget& t) { return t.id == targetId; });
    if (it == targets.end())
        return;

    // Clearing the pushed-cue record makes the next frame push the current cues to the remaining
    // targets.
    targets.erase (it);
    // The remaining targets get the current cues again with the next timecode frame.
    impl->lastPushedCue.clear();
    // Dropped from the pending set so it is not looked up after removal.
    impl->pendingTargets.erase (targetId);
    sendChangeMessage();
}

void ControlCenter::setTargetEnabled (const juce::Uuid& targetId, bool enabled)
{
    if (auto* target = impl->findTarget (targetId))
    {
        target->isEnabled = enabled;
        sendChangeMessage();
    }
}

void ControlCenter::setTargetParameter (const juce::Uuid& targetId, TargetParameter kind, std::optional<juce::String> identifier)
{
    auto* target = impl->findTarget (targetId);
    // The kind is range-checked because it may reach here as a cast integer.
    if (target == nullptr || (int) kind < 0 || (int) kind >= numTargetParameters)
        return;
    target->identifier (kind) = std::move (identifier);
    // The explicit choice leaves the pending set, so a later load cannot replace it by detecting
    // again.
    impl->pendingTargets.erase (targetId);
    sendChangeMessage();
}

std::vector<TargetParameterInfo> ControlCenter::getTargetParameters (const juce::Uuid& targetId) const
{
    if (auto* target = impl->findTarget (targetId))
        return impl->getTargetParameters (*target);
    return {};
}

std::optional<std::pair<double, double>> ControlCenter::getTargetParameterRange (TargetParameter kind) const
{
    // An out-of-range kind has no range.
    if ((int) kind < 0 || (int) kind >= numTargetParameters)
        return std::nullopt;

    for (const auto& target : impl->autotuneTargets)
    {
        const auto& identifier = target.identifier (kind);
        if (! target.isEnabled || ! identifier.has_value())
            continue;
        auto* parameter = findParameterByIdentifier (impl->findTargetPlugin (target), *identifier);
        if (parameter == nullptr)
            continue;

        // The range is read from the parameter's display text at the normalised ends 0 and 1:
        // texts "0 ms" and "400 ms" give (0, 400). The first enabled target whose bound parameter
        // yields two numbers with the high one above the low one decides; otherwise there is no
        // range.
        const auto low = parseFirstNumber (parameter->getText (0.0f, 1024));
        const auto high = parseFirstNumber (parameter->getText (1.0f, 1024));
        if (low.has_value() && high.has_value() && *high > *low)
            return std::make_pair (*low, *high);
    }
    return std::nullopt;
}

const std::vector<AutotuneTarget>& ControlCenter::getAutotuneTargets() const { return impl->autotuneTargets; }

// Null when no target has this id.
const AutotuneTarget* ControlCenter::findAutotuneTarget (const juce::Uuid& targetId) const
{
    return impl->findTarget (targetId);
}
} // namespace talvor
