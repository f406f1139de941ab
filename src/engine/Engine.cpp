/*
 * Turns the engine's editable state (channels, routing, master and automix settings, device
 * choices) into calls that check and clamp each value, store it, and then tell both the audio side
 * and listeners. Most setters end in notifyChanged, which rebuilds a whole RealtimeParams snapshot
 * with buildRealtimeParams and publishes it (unless a batch is open), then sends a change message.
 * beginBatch and endBatch share batchDepth, so that a group of changes publishes once, when the
 * outermost batch ends. Setters for MIDI and OSC triggers only send a change message, because the
 * snapshot carries no triggers. Device setters stop a running engine, change the selection, and
 * start it again.
 */
#include "engine/Engine.h"

#include "plugins/LoadedPlugin.h"
#include "plugins/PluginCatalog.h"
#include "plugins/PluginWindowManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvor
{
namespace
{
// A device channel number is usable when it and the next one (the right side of a pair) are
// representable; anything negative or larger means "none" and never reaches the audio path.
constexpr int maxChannelNumber = std::numeric_limits<int>::max() - 1;

// The top value is one below INT_MAX, so that n + 1 (the right side of a pair) cannot overflow:
// INT_MAX - 1 passes and gives a right side of INT_MAX, while INT_MAX itself fails.
bool isUsableChannelNumber (int n) noexcept { return n >= 0 && n <= maxChannelNumber; }

// An empty value and an unusable number both come back empty, so a negative or too-large number is
// stored as "no channel".
std::optional<int> usableChannelNumber (std::optional<int> n) noexcept
{
    if (n.has_value() && isUsableChannelNumber (*n))
        return n;
    return std::nullopt;
}

// Gives the realtime side's encoding, where -1 means none: empty gives -1, -3 gives -1, 4 gives 4.
int orMinusOne (std::optional<int> n) noexcept
{
    const auto usable = usableChannelNumber (n);
    return usable.has_value() ? *usable : -1;
}

// Gives the left channel of the pair holding n: 5 gives 4, 4 gives 4, 0 gives 0.
int evenAtOrBelow (int n) noexcept { return n - (n % 2); } // n >= 0

// Any int cast into the enum outside 0..2 becomes neutral, so a stray value never reaches the
// automix.
GenderMode sanitised (GenderMode m) noexcept
{
    const auto v = (int) m;
    return v >= 0 && v <= 2 ? m : GenderMode::neutral;
}

VocalRole sanitised (VocalRole r) noexcept
{
    const auto v = (int) r;
    return v >= 0 && v <= 2 ? r : VocalRole::none;
}

// For these two-valued enums, every value but the named one falls back to the other, so an
// out-of-range value ends up as the default.
ChannelMode sanitised (ChannelMode m) noexcept
{
    return m == ChannelMode::stereo ? ChannelMode::stereo : ChannelMode::mono;
}

AutomixMode sanitised (AutomixMode m) noexcept
{
    return m == AutomixMode::musical ? AutomixMode::musical : AutomixMode::band;
}

LeadMode sanitised (LeadMode m) noexcept
{
    return m == LeadMode::single ? LeadMode::single : LeadMode::multiple;
}

PluginEditorWindowMode sanitised (PluginEditorWindowMode m) noexcept
{
    return m == PluginEditorWindowMode::reuseWindowPerPlugin ? PluginEditorWindowMode::reuseWindowPerPlugin
                                                             : PluginEditorWindowMode::separateWindows;
}

/** The output a channel's routing points at now: the mono output, the left of a pair, else 0. */
int currentOutput (const OutputRouting& routing) noexcept
{
    switch (routing.kind)
    {
        // An unusable mono channel gives 0 rather than -1, so a caller building a pair from the
        // result always gets a non-negative number.
        case RoutingKind::mono:   return isUsableChannelNumber (routing.channel) ? routing.channel : 0;
        case RoutingKind::stereo: return usableChannelNumber (routing.left).value_or (0);
        case RoutingKind::none:   break;
    }
    return 0;
}

int currentMasterOutput (const MasterOutputRouting& routing) noexcept
{
    // Kind none leaves n at 0, and a negative or too-large stored number also gives 0, so the
    // result is always a usable channel.
    int n = 0;
    if (routing.kind == RoutingKind::mono)
        n = routing.channel;
    else if (routing.kind == RoutingKind::stereo)
        n = routing.left;
    return isUsableChannelNumber (n) ? n : 0;
}

MasterOutputRouting noMasterOutput() noexcept
{
    // Every field gets a fixed value (right starts as 1, one above left), so the struct is fully
    // defined whichever kind a caller switches it to later.
    MasterOutputRouting routing;
    routing.kind = RoutingKind::none;
    routing.channel = 0;
    routing.left = 0;
    routing.right = 1;
    return routing;
}

void appendOnce (std::vector<int>& list, int value)
{
    // Negative values, the -1 that means none among them, are never listed, and a value already
    // present is skipped: two channels on output 3 list it once.
    if (value >= 0 && std::find (list.begin(), list.end(), value) == list.end())
        list.push_back (value);
}
} // namespace

const std::vector<int>& availableBufferSizes()
{
    // The only sizes setBufferSize accepts; any other request is ignored.
    static const std::vector<int> sizes { 32, 64, 96, 128, 192, 256, 512, 768, 1024, 2048 };
    return sizes;
}

void initDefaultChannel (Engine::ChannelState& channel, int index)
{
    // Resets every field to its default first, so nothing from an earlier channel at this index
    // survives. Names are 1-based: index 0 gives "Ch 1".
    channel = Engine::ChannelState {};
    channel.id = defaultChannelId (index);
    channel.name = "Ch " + juce::String (index + 1);
}

//==============================================================================
// Construction, destruction, timers and devices: EngineDevices.cpp

//==============================================================================
// Publishing

std::unique_ptr<RealtimeParams> Engine::buildRealtimeParams() const
{
    // Each call builds a new snapshot from the message-thread state alone, sized to the current
    // channel count; nothing from an earlier snapshot is reused.
    auto params = std::make_unique<RealtimeParams>();
    const int numChannels = getNumChannels();
    // Slots are flattened channel by channel: if slotsPerChannel were 4, channel 2 slot 1 would
    // sit at index 4 * 2 + 1 = 9.
    const auto numSlots = (size_t) (numChannels * RealtimeParams::slotsPerChannel);

    params->numChannels = numChannels;
    params->routes.assign ((size_t) numChannels, ChannelRoute {});
    params->slotProcessors.assign (numSlots, nullptr);
    params->slotBypassed.assign (numSlots, false);
    // One entry more than there are channels: the last one is the reference entry, filled after
    // the loop.
    params->automixChannels.assign ((size_t) numChannels + 1, AutomixChannel {});

    for (int c = 0; c < numChannels; ++c)
    {
        const auto& ch = channels[(size_t) c];
        auto& route = params->routes[(size_t) c];

        route.channelMode = ch.channelMode;
        // A stereo channel gets -1 here, so its mono input is ignored. The stereo left input is
        // copied whatever the mode.
        route.inputChannel = ch.channelMode == ChannelMode::stereo ? -1 : orMinusOne (ch.inputChannelIndex);
        route.stereoInputLeftChannel = orMinusOne (ch.stereoInputLeftChannel);
        route.outputKind = ch.outputRouting.kind;

        if (ch.outputRouting.kind == RoutingKind::mono)
        {
            // An unusable mono channel becomes -1, which appendOnce leaves out of usedOutputs.
            route.monoOutput = isUsableChannelNumber (ch.outputRouting.channel) ? ch.outputRouting.channel : -1;
            appendOnce (params->usedOutputs, route.monoOutput);
        }
        else if (ch.outputRouting.kind == RoutingKind::stereo)
        {
            route.leftOutput = orMinusOne (ch.outputRouting.left);
            route.rightOutput = orMinusOne (ch.outputRouting.right);
            // A non-finite pan falls back to centre (0). Any other pan is clamped to -1..1 before
            // panGains turns it into the two gains.
            const double pan = std::isfinite (ch.outputRouting.pan) ? juce::jlimit (-1.0, 1.0, ch.outputRouting.pan) : 0.0;
            panGains (pan, route.leftGain, route.rightGain);
            appendOnce (params->usedOutputs, route.leftOutput);
            appendOnce (params->usedOutputs, route.rightOutput);
        }

        for (int j = 0; j < RealtimeParams::slotsPerChannel; ++j)
        {
            const auto index = (size_t) (RealtimeParams::slotsPerChannel * c + j);
            params->slotProcessors[index] = findLiveSlotProcessor (c, j);
            // pluginSlots can be shorter than slotsPerChannel; slots with no entry keep the
            // bypassed = false they were given above.
            if ((int) ch.pluginSlots.size() > j)
                params->slotBypassed[index] = ch.pluginSlots[(size_t) j].bypassed;
        }

        auto& automix = params->automixChannels[(size_t) c];
        automix.genderMode = ch.genderMode;
        automix.muted = ch.muted;
        automix.trim = ch.trim;
        automix.bypassed = ch.bypassed;
        automix.vocalRole = ch.vocalRole;
        // Set explicitly, so that only the entry added after the loop is marked as the reference.
        automix.isReference = false;
    }

    auto& reference = params->automixChannels[(size_t) numChannels];
    // The reference entry starts from defaults, so it carries no channel's mute, trim or role.
    reference = AutomixChannel {};
    reference.isReference = true;

    params->masterOutputRouting = masterOutputRouting;
    if (masterOutputRouting.kind == RoutingKind::mono)
    {
        // Master outputs follow the same encoding: an unusable number becomes -1, and appendOnce
        // then leaves it out.
        appendOnce (params->masterOutputs, isUsableChannelNumber (masterOutputRouting.channel) ? masterOutputRouting.channel : -1);
    }
    else if (masterOutputRouting.kind == RoutingKind::stereo)
    {
        appendOnce (params->masterOutputs, isUsableChannelNumber (masterOutputRouting.left) ? masterOutputRouting.left : -1);
        appendOnce (params->masterOutputs, isUsableChannelNumber (masterOutputRouting.right) ? masterOutputRouting.right : -1);
    }

    params->masterTargetDB = masterTargetDB;
    params->masterVolumeDB = masterVolumeDB;
    params->leadGroupGainDB = leadGroupGainDB;
    params->backingGroupGainDB = backingGroupGainDB;
    params->crowdBoostDBPerDoubling = crowdBoostDBPerDoubling;
    params->duckerReleaseMs = duckerReleaseMs;
    params->automixMode = automixMode;
    params->automixMusicalNoiseFloorDB = automixMusicalNoiseFloorDB;
    params->automixMusicalGainFloorDB = automixMusicalGainFloorDB;
    params->referenceNoiseGain = referenceNoiseGain;

    params->delayCompensationEnabled = delayCompensationEnabled;
    params->delayCompensationInputLeftChannel = orMinusOne (delayCompensationInputLeftChannel);
    params->delayCompensationOutputLeftChannel = orMinusOne (delayCompensationOutputLeftChannel);
    params->delayCompensationMs = delayCompensationMs;

    return params;
}

void Engine::publish()
{
    // The whole snapshot is built again even when a single value changed.
    published.publish (buildRealtimeParams(), *retirer);
}

void Engine::publishUnlessBatch()
{
    // Inside a batch nothing is published here; endBatch publishes once, when the depth returns to
    // zero.
    if (! isInBatch())
        publish();
}

void Engine::notifyChanged()
{
    // Publishing comes first, so the audio side has the new state before listeners hear of the
    // change.
    publishUnlessBatch();
    sendChangeMessage();
}

void Engine::endBatch()
{
    // An endBatch with no batch open is ignored, so batchDepth never goes negative.
    if (batchDepth <= 0)
        return;

    // Only the outermost endBatch publishes: nested batches add up to one publish.
    if (--batchDepth == 0)
        publish();
}

void Engine::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Only the plugin catalog's broadcasts are passed on to this engine's listeners; other sources
    // are ignored.
    if (source != nullptr && source == pluginCatalog)
        sendChangeMessage();
}

//==============================================================================
// Channels

const Engine::ChannelState* Engine::getChannel (int index) const noexcept
{
    // The pointer points into channels and stays valid only until that vector is resized.
    if (! isValidChannel (index))
        return nullptr;
    return &channels[(size_t) index];
}

int Engine::findChannelIndex (const juce::Uuid& id) const noexcept
{
    // A linear search that returns the first match, or -1 when no channel has the id.
    for (size_t i = 0; i < channels.size(); ++i)
        if (channels[i].id == id)
            return (int) i;
    return -1;
}

void Engine::setChannelName (int index, const juce::String& name)
{
    if (! isValidChannel (index))
        return;
    channels[(size_t) index].name = name;
    notifyChanged();
}

void Engine::setChannelInput (int index, std::optional<int> input)
{
    if (! isValidChannel (index))
        return;
    // An unusable number is stored as no input.
    channels[(size_t) index].inputChannelIndex = usableChannelNumber (input);
    notifyChanged();
}

void Engine::setChannelGenderMode (int index, GenderMode mode)
{
    if (! isValidChannel (index))
        return;
    channels[(size_t) index].genderMode = sanitised (mode);
    notifyChanged();
}

void Engine::setChannelMuted (int index, bool muted)
{
    if (! isValidChannel (index))
        return;
    channels[(size_t) index].muted = muted;
    notifyChanged();
}

void Engine::setChannelBypassed (int index, bool bypassed)
{
    if (! isValidChannel (index))
        return;
    channels[(size_t) index].bypassed = bypassed;
    notifyChanged();
}

void Engine::setChannelTrim (int index, double trim)
{
    // A non-finite trim is ignored, leaving the old value. Any other value is clamped to 0..2: 3.5
    // becomes 2.0.
    if (! isValidChannel (index) || ! std::isfinite (trim))
        return;
    channels[(size_t) index].trim = juce::jlimit (0.0, 2.0, trim);
    notifyChanged();
}

void Engine::setChannelTrimImmediate (int index, double trim)
{
    if (! isValidChannel (index) || ! std::isfinite (trim))
        return;
    channels[(size_t) index].trim = juce::jlimit (0.0, 2.0, trim);
    // Publishes even inside a batch and sends no change message, so listeners do not hear of this
    // value.
    publish();
}

void Engine::setChannelVocalRole (int index, VocalRole role)
{
    if (! isValidChannel (index))
        return;

    role = sanitised (role);
    channels[(size_t) index].vocalRole = role;

    // In single lead mode, making a channel lead demotes every other lead to backing. Setting
    // backing or none leaves the other channels as they are.
    if (leadMode == LeadMode::single && role == VocalRole::lead)
        for (size_t i = 0; i < channels.size(); ++i)
            if ((int) i != index && channels[i].vocalRole == VocalRole::lead)
                channels[i].vocalRole = VocalRole::backing;

    notifyChanged();
}

void Engine::toggleChannelVocalRole (int index)
{
    if (! isValidChannel (index))
        return;
    // Any role but lead (backing or none) toggles to lead.
    setChannelVocalRole (index, channels[(size_t) index].vocalRole == VocalRole::lead ? VocalRole::backing
                                                                                      : VocalRole::lead);
}

void Engine::setChannelMode (int index, ChannelMode mode)
{
    if (! isValidChannel (index))
        return;

    mode = sanitised (mode);
    auto& ch = channels[(size_t) index];
    if (ch.channelMode == mode)
        return;

    // The batch keeps each plugin teardown and slot reset from publishing on its own. batchDepth
    // is then lowered by hand rather than through endBatch, so the closing notifyChanged (or the
    // one inside setChannelOutputStereo) publishes just once instead of twice.
    beginBatch();
    ch.channelMode = mode;

    // A plugin set up for one channel layout is never carried into the other.
    if (ch.pluginSlots.size() < (size_t) numPluginSlots)
        ch.pluginSlots.resize ((size_t) numPluginSlots);
    // The slots are grown to numPluginSlots first, so every slot index can be torn down and reset.
    for (int j = 0; j < numPluginSlots; ++j)
    {
        teardownLoadedPlugin (index, j);
        ch.pluginSlots[(size_t) j] = PluginSlotState {};
    }

    if (mode == ChannelMode::stereo)
    {
        const auto input = usableChannelNumber (ch.inputChannelIndex);
        // The pair is derived from the mono input: input 5 gives a left of 4. With no usable input
        // the pair starts at 0.
        ch.stereoInputLeftChannel = input.has_value() ? evenAtOrBelow (*input) : 0;
        --batchDepth;
        // Also marks the channel bypassed and publishes the whole mode change.
        setChannelOutputStereo (index, true);
    }
    else
    {
        --batchDepth;
        notifyChanged();
    }
}

void Engine::setChannelStereoInputLeft (int index, std::optional<int> left)
{
    if (! isValidChannel (index))
        return;
    auto& ch = channels[(size_t) index];
    // Only a stereo channel has a stereo input; the call is ignored otherwise.
    if (ch.channelMode != ChannelMode::stereo)
        return;
    ch.stereoInputLeftChannel = usableChannelNumber (left);
    notifyChanged();
}

void Engine::setChannelOutputMono (int index, std::optional<int> output)
{
    if (! isValidChannel (index))
        return;

    OutputRouting routing;
    output = usableChannelNumber (output);
    // An empty or unusable output gives kind none with channel 0.
    routing.kind = output.has_value() ? RoutingKind::mono : RoutingKind::none;
    routing.channel = output.value_or (0);
    channels[(size_t) index].outputRouting = routing;
    notifyChanged();
}

void Engine::setChannelOutputStereo (int index, bool stereo)
{
    if (! isValidChannel (index))
        return;

    auto& ch = channels[(size_t) index];
    // The new routing is derived from where the channel sends now: mono 5 becomes the pair 4/5, a
    // pair 6/7 becomes mono 6, and none becomes 0 (or the pair 0/1).
    const int output = currentOutput (ch.outputRouting);

    OutputRouting routing;
    if (stereo)
    {
        // currentOutput never returns a negative number, which evenAtOrBelow requires.
        const int left = evenAtOrBelow (output);
        routing.kind = RoutingKind::stereo;
        routing.channel = 0;
        routing.left = left;
        routing.right = left + 1;
        ch.bypassed = true; // a channel on a stereo pair plays outside the gain sharing
    }
    else
    {
        routing.kind = RoutingKind::mono;
        routing.channel = output;
    }

    ch.outputRouting = routing;
    notifyChanged();
}

void Engine::setChannelStereoOutputLeft (int index, std::optional<int> left)
{
    if (! isValidChannel (index))
        return;

    auto& routing = channels[(size_t) index].outputRouting;
    if (routing.kind != RoutingKind::stereo)
        return;

    left = usableChannelNumber (left);
    routing.left = left;
    // left + 1 cannot overflow because the left side is at most INT_MAX - 1. An unusable left
    // empties both sides but leaves the kind stereo.
    routing.right = left.has_value() ? std::optional<int> (*left + 1) : std::nullopt;
    notifyChanged();
}

void Engine::setChannelOutputPan (int index, double pan)
{
    if (! isValidChannel (index) || ! std::isfinite (pan))
        return;

    auto& routing = channels[(size_t) index].outputRouting;
    if (routing.kind != RoutingKind::stereo)
        return;

    // Pan is only stored for stereo routing; a mono or unrouted channel ignores it.
    routing.pan = juce::jlimit (-1.0, 1.0, pan);
    notifyChanged();
}

void Engine::clearAllOutputs()
{
    for (auto& ch : channels)
        ch.outputRouting = OutputRouting {};
    notifyChanged();
}

void Engine::resetRoutingOneToOne()
{
    // Without a main device there are no channel counts to map to, so nothing changes.
    if (! mainSelection.has_value())
        return;

    const int numInputs = mainSelection->numInputChannels;
    const int numOutputs = mainSelection->numOutputChannels;

    for (size_t i = 0; i < channels.size(); ++i)
    {
        auto& ch = channels[i];
        const int n = (int) i;
        // Channel i gets input i and mono output i where the device has them. On an 8-in/8-out
        // device, channels 8 to 15 get no input and an output of none.
        ch.inputChannelIndex = n < numInputs ? std::optional<int> (n) : std::nullopt;

        // A stereo channel sent to one mono output would fall silent, and the strip offers
        // no way back to a pair: it keeps its output.
        if (ch.channelMode == ChannelMode::stereo)
            continue;

        OutputRouting routing;
        if (n < numOutputs)
        {
            routing.kind = RoutingKind::mono;
            routing.channel = n;
        }
        ch.outputRouting = routing;
    }

    notifyChanged();
}

void Engine::setChannelConsoleNumber (int index, std::optional<int> number)
{
    if (! isValidChannel (index))
        return;

    // Console numbers stay unique among explicit numbers: any other channel holding this number
    // loses it. An empty number clears only this channel's.
    if (number.has_value())
        for (size_t i = 0; i < channels.size(); ++i)
            if ((int) i != index && channels[i].consoleChannelNumber == number)
                channels[i].consoleChannelNumber.reset();

    channels[(size_t) index].consoleChannelNumber = number;
    notifyChanged();
}

int Engine::getConsoleChannelNumber (int index) const noexcept
{
    if (isValidChannel (index) && channels[(size_t) index].consoleChannelNumber.has_value())
        return *channels[(size_t) index].consoleChannelNumber;
    // Falls back to the 1-based index. The check keeps index + 1 from overflowing at INT_MAX.
    return index < std::numeric_limits<int>::max() ? index + 1 : index;
}

std::vector<int> Engine::findChannelsByConsoleNumber (int number) const
{
    // Can find more than one channel: if channel 0 is set to 3 and channel 2 has no explicit
    // number, both report 3.
    std::vector<int> found;
    for (int i = 0; i < getNumChannels(); ++i)
        if (getConsoleChannelNumber (i) == number)
            found.push_back (i);
    return found;
}

void Engine::setChannelTalvorizeMidiTrigger (int index, std::optional<MidiTrigger> trigger)
{
    if (! isValidChannel (index))
        return;
    channels[(size_t) index].talvorizeMidiTrigger = trigger;
    // Triggers are not part of the realtime snapshot, so these setters only send a change message
    // and publish nothing.
    sendChangeMessage();
}

void Engine::setChannelVocalRoleMidiTrigger (int index, std::optional<MidiTrigger> trigger)
{
    if (! isValidChannel (index))
        return;
    channels[(size_t) index].vocalRoleMidiTrigger = trigger;
    sendChangeMessage();
}

void Engine::setChannelBypassMidiTrigger (int index, std::optional<MidiTrigger> trigger)
{
    if (! isValidChannel (index))
        return;
    channels[(size_t) index].bypassMidiTrigger = trigger;
    sendChangeMessage();
}

void Engine::setChannelMuteMidiTrigger (int index, std::optional<MidiTrigger> trigger)
{
    if (! isValidChannel (index))
        return;
    channels[(size_t) index].muteMidiTrigger = trigger;
    sendChangeMessage();
}

void Engine::setChannelMaleMidiTrigger (int index, std::optional<MidiTrigger> trigger)
{
    if (! isValidChannel (index))
        return;
    channels[(size_t) index].maleMidiTrigger = trigger;
    sendChangeMessage();
}

void Engine::setChannelFemaleMidiTrigger (int index, std::optional<MidiTrigger> trigger)
{
    if (! isValidChannel (index))
        return;
    channels[(size_t) index].femaleMidiTrigger = trigger;
    sendChangeMessage();
}

void Engine::setChannelTalvorizeOSCTrigger (int index, std::optional<juce::String> address)
{
    if (! isValidChannel (index))
        return;
    channels[(size_t) index].talvorizeOSCTrigger = std::move (address);
    sendChangeMessage();
}

//==============================================================================
// Master and automix parameters

void Engine::setMasterTargetDB (double dB)
{
    if (! std::isfinite (dB))
        return;
    // Clamped to -60..0 dB; a non-finite value is ignored.
    masterTargetDB = juce::jlimit (-60.0, 0.0, dB);
    notifyChanged();
}

void Engine::setMasterVolumeDB (double dB)
{
    if (! std::isfinite (dB))
        return;
    masterVolumeDB = juce::jlimit (-90.0, 10.0, dB);
    notifyChanged();
}

void Engine::setMasterVolumeImmediate (double dB)
{
    if (! std::isfinite (dB))
        return;
    // Like setChannelTrimImmediate, this publishes even inside a batch and tells no listener.
    masterVolumeDB = juce::jlimit (-90.0, 10.0, dB);
    publish();
}

void Engine::setLeadGroupGainDB (double dB)
{
    if (! std::isfinite (dB))
        return;
    // The range the faders and the console fader law produce; a larger value would reach the
    // automix as a huge or infinite gain.
    leadGroupGainDB = juce::jlimit (-24.0, 12.0, dB);
    notifyChanged();
}

void Engine::setBackingGroupGainDB (double dB)
{
    if (! std::isfinite (dB))
        return;
    backingGroupGainDB = juce::jlimit (-24.0, 12.0, dB);
    notifyChanged();
}

void Engine::setCrowdBoostDBPerDoubling (double dB)
{
    if (! std::isfinite (dB))
        return;
    // Negative values become 0, and there is no upper limit.
    crowdBoostDBPerDoubling = dB > 0.0 ? dB : 0.0;
    notifyChanged();
}

void Engine::setReferenceNoiseGain (double gain)
{
    if (! std::isfinite (gain))
        return;
    referenceNoiseGain = juce::jlimit (0.0, 2.0, gain);
    notifyChanged();
}

void Engine::setDuckerReleaseMs (double ms)
{
    if (! std::isfinite (ms))
        return;
    // Clamped to 1..10000 ms, so the release is never zero.
    duckerReleaseMs = juce::jlimit (1.0, 10000.0, ms);
    notifyChanged();
}

void Engine::setAutomixMode (AutomixMode mode)
{
    mode = sanitised (mode);
    if (mode == automixMode)
        return;
    automixMode = mode;
    notifyChanged();
}

void Engine::setAutomixMusicalNoiseFloorDB (double dB)
{
    if (! std::isfinite (dB))
        return;
    // Clamped first, then compared within 1e-9, so a value that clamps to the current floor
    // publishes nothing: asking for -75 when -70 is stored changes nothing.
    const auto value = juce::jlimit (-70.0, -20.0, dB);
    if (std::abs (value - automixMusicalNoiseFloorDB) < 1e-9)
        return;
    automixMusicalNoiseFloorDB = value;
    notifyChanged();
}

void Engine::setAutomixMusicalGainFloorDB (double dB)
{
    if (! std::isfinite (dB))
        return;
    const auto value = juce::jlimit (-60.0, -10.0, dB);
    if (std::abs (value - automixMusicalGainFloorDB) < 1e-9)
        return;
    automixMusicalGainFloorDB = value;
    notifyChanged();
}

void Engine::setLeadMode (LeadMode mode)
{
    mode = sanitised (mode);
    if (mode == leadMode)
        return;
    leadMode = mode; // existing Lead roles stay as they are
    notifyChanged();
}

void Engine::toggleLeadMode()
{
    setLeadMode (leadMode == LeadMode::multiple ? LeadMode::single : LeadMode::multiple);
}

void Engine::setLeadModeMidiTrigger (std::optional<MidiTrigger> trigger)
{
    leadModeMidiTrigger = trigger;
    sendChangeMessage();
}

void Engine::setTapDelayMidiTrigger (std::optional<MidiTrigger> trigger)
{
    tapDelayMidiTrigger = trigger;
    // Unlike the other trigger setters, this one goes through notifyChanged and so also publishes.
    notifyChanged();
}

void Engine::setPluginEditorWindowMode (PluginEditorWindowMode mode)
{
    mode = sanitised (mode);
    if (mode == pluginEditorWindowMode)
        return;
    pluginEditorWindowMode = mode;
    // Duplicate editor windows are closed as the mode switches, before listeners hear of it.
    if (mode == PluginEditorWindowMode::reuseWindowPerPlugin)
        closeDuplicateEditorWindows();
    notifyChanged();
}

void Engine::setBufferSize (int samples)
{
    const auto& sizes = availableBufferSizes();
    // Only a size from availableBufferSizes is accepted; any other is ignored.
    if (std::find (sizes.begin(), sizes.end(), samples) == sizes.end())
        return;

    const bool changed = samples != bufferSize;
    bufferSize = samples;
    sendChangeMessage();

    // The device is restarted only when the engine runs and the size differs. The change message
    // is sent even when the size stays the same.
    if (running && changed)
    {
        stop();
        start();
    }
}

bool Engine::isPluginSlotRecallSafe (int slot) const noexcept
{
    // The range check comes before indexing, so an out-of-range slot reads as not recall-safe.
    return slot >= 0 && slot < numPluginSlots && pluginSlotRecallSafe[(size_t) slot];
}

void Engine::setPluginSlotRecallSafe (int slot, bool recallSafe)
{
    if (slot < 0 || slot >= numPluginSlots)
        return;
    pluginSlotRecallSafe[(size_t) slot] = recallSafe;
    sendChangeMessage();
}

void Engine::setDelayCompensation (bool enabled, std::optional<int> inputLeft, std::optional<int> outputLeft, double ms)
{
    delayCompensationEnabled = enabled;
    delayCompensationInputLeftChannel = usableChannelNumber (inputLeft);
    delayCompensationOutputLeftChannel = usableChannelNumber (outputLeft);
    // A non-finite ms keeps the previous delay, while the flag and the channels are still applied.
    if (std::isfinite (ms))
        delayCompensationMs = juce::jlimit (0.0, 1000.0, ms);
    notifyChanged();
}

void Engine::setMasterOutputMono (std::optional<int> channel)
{
    channel = usableChannelNumber (channel);
    auto routing = noMasterOutput();
    if (channel.has_value())
    {
        routing.kind = RoutingKind::mono;
        routing.channel = *channel;
    }
    masterOutputRouting = routing;
    notifyChanged();
}

void Engine::setMasterOutputStereo (bool stereo)
{
    // Derived from the current master output: mono 3 becomes the pair 2/3, a pair 2/3 becomes mono
    // 2, and none becomes 0.
    const int output = currentMasterOutput (masterOutputRouting);
    auto routing = noMasterOutput();

    if (stereo)
    {
        routing.kind = RoutingKind::stereo;
        routing.left = evenAtOrBelow (output);
        routing.right = routing.left + 1;
    }
    else
    {
        routing.kind = RoutingKind::mono;
        routing.channel = output;
    }

    masterOutputRouting = routing;
    notifyChanged();
}

void Engine::setMasterOutputStereoLeft (int left)
{
    if (masterOutputRouting.kind != RoutingKind::stereo)
        return;

    // An unusable left turns the master routing off entirely (kind none), whereas a channel's
    // stereo routing would stay stereo with empty sides.
    if (isUsableChannelNumber (left))
    {
        masterOutputRouting.channel = 0;
        masterOutputRouting.left = left;
        masterOutputRouting.right = left + 1;
    }
    else
    {
        masterOutputRouting = noMasterOutput();
    }
    notifyChanged();
}

bool Engine::resetMasterOutputIfUnavailable()
{
    // The channel count comes from the master output device when one is chosen, else from the main
    // device. With neither it is 0, so any mono or stereo master routing is reset.
    int n = 0;
    if (masterOutputSelection.has_value())
        n = masterOutputSelection->numOutputChannels;
    else if (mainSelection.has_value())
        n = mainSelection->numOutputChannels;

    const auto fits = [n] (int channel) { return channel >= 0 && channel < n; };

    bool available = true;
    // Kind none always counts as available, so it is never reset.
    if (masterOutputRouting.kind == RoutingKind::mono)
        available = fits (masterOutputRouting.channel);
    else if (masterOutputRouting.kind == RoutingKind::stereo)
        available = fits (masterOutputRouting.left) && fits (masterOutputRouting.right);

    if (available)
        return false;

    masterOutputRouting = noMasterOutput();
    notifyChanged();
    return true;
}

juce::String Engine::defaultSnapshotName() const
{
    return "Snapshot " + juce::String ((int) snapshots.size() + 1);
}

//==============================================================================
// Devices

void Engine::setMainDevice (const DeviceSelection& selection)
{
    const bool wasRunning = running;
    // The engine is stopped before the selection changes and started again afterwards, so it never
    // runs on a device that is no longer selected.
    if (wasRunning)
        stop();

    mainSelection = selection;

    // Until a session has been applied, a channel with no input or no output gets its one-to-one
    // default where the device has that channel; channels already set are left alone.
    if (! sessionApplied)
    {
        for (size_t i = 0; i < channels.size(); ++i)
        {
            auto& ch = channels[i];
            const int n = (int) i;

            if (! ch.inputChannelIndex.has_value() && n < selection.numInputChannels)
                ch.inputChannelIndex = n;

            if (ch.outputRouting.kind == RoutingKind::none && n < selection.numOutputChannels)
            {
                ch.outputRouting = OutputRouting {};
                ch.outputRouting.kind = RoutingKind::mono;
                ch.outputRouting.channel = n;
            }
        }
        notifyChanged();
    }

    // Runs after the new selection is stored, so the master routing is checked against the new
    // device's output count.
    resetMasterOutputIfUnavailable();
    notifyChanged();

    if (wasRunning)
        start();
}

void Engine::setMasterOutputDevice (std::optional<DeviceSelection> selection)
{
    const bool wasRunning = running;
    if (wasRunning)
        stop();

    // The master routing is checked against the new selection while the engine is stopped.
    masterOutputSelection = std::move (selection);
    resetMasterOutputIfUnavailable();
    notifyChanged();

    if (wasRunning)
        start();
}

void Engine::setLTCCaptureDevice (std::optional<DeviceSelection> selection)
{
    const bool wasRunning = running;
    if (wasRunning)
        stop();

    ltcCaptureSelection = std::move (selection);
    notifyChanged();

    if (wasRunning)
        start();
}

//==============================================================================

//==============================================================================
void Engine::addSessionParticipant (SessionParticipant* participant)
{
    // Null and a participant already listed are ignored, so each participant appears at most once.
    if (participant != nullptr && std::find (participants.begin(), participants.end(), participant) == participants.end())
        participants.push_back (participant);
}

void Engine::removeSessionParticipant (SessionParticipant* participant)
{
    // A participant that is not listed is ignored.
    auto it = std::find (participants.begin(), participants.end(), participant);
    if (it != participants.end())
        participants.erase (it);
}
} // namespace talvor
