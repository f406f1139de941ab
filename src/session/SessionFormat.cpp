/*
 * Maps a SessionState to and from the JSON session format along two write paths that must stay in
 * step. sessionToVar builds a juce::var tree for jsonUtf8 to print. writeSessionJson streams the
 * same keys, in the same order and with the same number types, straight into a JsonWriter, so a
 * large session needs no tree. sessionFromBytes parses text and sessionFromVar reads the tree
 * back, filling defaults and clamping ranges field by field; it changes the caller's state only
 * once every required key is present. Keys the format does not know are kept in participantData
 * and written back first, so they survive a read followed by a write.
 */
#include "session/SessionFormat.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvor
{
// Returned by sessionFromVar when the parsed root is not an object, e.g. a file that holds a bare
// array or number.
const char* const notASessionError = "The file is not an TALVOR session (expected a JSON object).";

namespace
{
/** Every key name, made once (an Identifier costs a string-pool look-up). */
struct Keys
{
    // Session keys, in file order.
    juce::Identifier channels { "channels" }, masterTargetDB { "masterTargetDB" }, masterVolumeDB { "masterVolumeDB" },
        bufferSize { "bufferSize" }, snapshots { "snapshots" }, masterOutputRouting { "masterOutputRouting" },
        leadGroupGainDB { "leadGroupGainDB" }, backingGroupGainDB { "backingGroupGainDB" },
        pluginSlotRecallSafe { "pluginSlotRecallSafe" }, referenceNoiseGain { "referenceNoiseGain" },
        duckerReleaseMs { "duckerReleaseMs" }, automixMode { "automixMode" },
        automixMusicalNoiseFloorDB { "automixMusicalNoiseFloorDB" }, automixMusicalGainFloorDB { "automixMusicalGainFloorDB" },
        crowdBoostDBPerDoubling { "crowdBoostDBPerDoubling" }, talvorizeMidiTriggers { "talvorizeMidiTriggers" },
        vocalRoleMidiTriggers { "vocalRoleMidiTriggers" }, bypassMidiTriggers { "bypassMidiTriggers" },
        muteMidiTriggers { "muteMidiTriggers" }, maleMidiTriggers { "maleMidiTriggers" },
        femaleMidiTriggers { "femaleMidiTriggers" }, talvorizeOSCTriggers { "talvorizeOSCTriggers" },
        consoleChannelNumbers { "consoleChannelNumbers" }, mainDeviceUID { "mainDeviceUID" },
        mainDeviceName { "mainDeviceName" }, masterOutputDeviceUID { "masterOutputDeviceUID" },
        masterOutputDeviceName { "masterOutputDeviceName" }, leadMode { "leadMode" },
        leadModeMidiTrigger { "leadModeMidiTrigger" }, tapDelayMidiTrigger { "tapDelayMidiTrigger" },
        pluginEditorWindowMode { "pluginEditorWindowMode" }, delayCompensationEnabled { "delayCompensationEnabled" },
        delayCompensationInputLeftChannel { "delayCompensationInputLeftChannel" },
        delayCompensationOutputLeftChannel { "delayCompensationOutputLeftChannel" },
        delayCompensationMs { "delayCompensationMs" }, projectID { "projectID" }, schemaVersion { "schemaVersion" };

    // Channel, routing, slot, snapshot and trigger keys.
    juce::Identifier name { "name" }, inputChannelIndex { "inputChannelIndex" }, outputRouting { "outputRouting" },
        genderMode { "genderMode" }, muted { "muted" }, bypassed { "bypassed" }, trim { "trim" },
        vocalRole { "vocalRole" }, pluginSlots { "pluginSlots" }, channelMode { "channelMode" },
        stereoInputLeftChannel { "stereoInputLeftChannel" }, none { "none" }, mono { "mono" }, stereo { "stereo" },
        channel { "channel" }, left { "left" }, right { "right" }, pan { "pan" }, id { "id" },
        pluginName { "pluginName" }, component { "component" }, componentType { "componentType" },
        componentSubType { "componentSubType" }, componentManufacturer { "componentManufacturer" },
        vst3Identifier { "vst3Identifier" }, pluginManufacturer { "pluginManufacturer" },
        presetData { "presetData" }, presetFormat { "presetFormat" }, midiTrigger { "midiTrigger" },
        oscTrigger { "oscTrigger" }, note { "note" };
};

// Built on the first call and shared by every caller after that; C++ initialises such a static
// only once, even when several threads reach it together.
const Keys& keys()
{
    static const Keys k;
    return k;
}

// Floor for each channel's plugin slot list and for the pluginSlotRecallSafe flags on reading.
// Shorter lists are padded to this many entries, and longer ones are kept whole.
constexpr int minimumSlots = 5;

double finiteOrZero (double value) noexcept
{
    return std::isfinite (value) ? value : 0.0;
}

juce::var newObject()
{
    return juce::var (new juce::DynamicObject());
}

// object must hold a DynamicObject, as every newObject value does. Setting a name that is already
// present replaces its value.
void set (juce::var& object, const juce::Identifier& key, const juce::var& value)
{
    object.getDynamicObject()->setProperty (key, value);
}

void setReal (juce::var& object, const juce::Identifier& key, double value)
{
    set (object, key, finiteOrZero (value));
}

// Gives a void var both when object is not an object and when the key is absent, so the optional
// readers below treat the two cases the same way: as missing.
juce::var property (const juce::var& object, const juce::Identifier& key)
{
    if (auto* o = object.getDynamicObject())
        return o->getProperty (key);
    return {};
}

// Accepts any number that names a 32-bit integer. An int64 keeps only its low 32 bits, which is
// how component codes stored as unsigned values read back: 4294967295 becomes -1 here and
// 4294967295 again after pluginSlotFromVar casts it to uint32_t.
std::optional<int32_t> intFromValue (const juce::var& v)
{
    if (v.isInt())
        return (int32_t) static_cast<int> (v);

    if (v.isInt64())
        return (int32_t) (uint32_t) (uint64_t) static_cast<juce::int64> (v);

    if (v.isDouble())
    {
        // A real outside the 32-bit range has no integer to give (converting it would be
        // undefined), so it counts as missing.
        const auto d = static_cast<double> (v);
        // Whole reals within range count: 3.0 gives 3, while 3.5, 1e10 and NaN give nothing.
        if (std::isfinite (d) && d == std::floor (d) && d >= -2147483648.0 && d <= 2147483647.0)
            return (int32_t) d;
    }

    return std::nullopt;
}

// Stricter than intFromValue. A real is never accepted, and an int64 must fit instead of wrapping,
// so 4294967296 gives nothing; intListFromVar uses this check for consoleChannelNumbers.
std::optional<int32_t> jsonIntegerFitting32Bits (const juce::var& v)
{
    if (v.isInt())
        return (int32_t) static_cast<int> (v);

    if (v.isInt64())
    {
        const auto i = static_cast<juce::int64> (v);
        if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max())
            return (int32_t) i;
    }

    return std::nullopt;
}

// An unset value becomes a void var, which the writer prints as null, so each list keeps its
// positions.
juce::var optionalIntToVar (const std::optional<int32_t>& value)
{
    return value ? juce::var ((int) *value) : juce::var();
}

// A non-array gives an empty list. Each element's index is passed on, so a channel without a name
// is named after its position.
std::vector<SessionChannel> channelsFromVar (const juce::var& value)
{
    std::vector<SessionChannel> result;

    if (auto* array = value.getArray())
    {
        result.reserve ((size_t) array->size());
        for (int i = 0; i < array->size(); ++i)
            result.push_back (sessionChannelFromVar (array->getReference (i), i));
    }

    return result;
}

juce::var channelsToVar (const std::vector<SessionChannel>& channels)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated ((int) channels.size());
    for (const auto& channel : channels)
        array.add (sessionChannelToVar (channel));
    return array;
}

/** Standard Base64 with "=" padding, the same text as juce::Base64::toBase64, written
    straight into the string's buffer (plugin states make up most of a session file). */
juce::String base64Text (const juce::MemoryBlock& data)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* in = static_cast<const uint8_t*> (data.getData());
    const auto size = data.getSize();

    juce::String result;
    // (size + 2) / 3 * 4 characters plus the terminating zero. For example, 5 bytes need 8 + 1:
    // one full group of four characters and one padded group.
    result.preallocateBytes ((size + 2) / 3 * 4 + 1);
    // Bytes are written straight into the String's storage; every Base64 character is a single
    // ASCII byte.
    auto* out = result.getCharPointer().getAddress();

    size_t i = 0;
    // Each full 3-byte group becomes four 6-bit indices into alphabet.
    for (; i + 3 <= size; i += 3)
    {
        const uint32_t v = ((uint32_t) in[i] << 16) | ((uint32_t) in[i + 1] << 8) | in[i + 2];
        *out++ = alphabet[(v >> 18) & 63];
        *out++ = alphabet[(v >> 12) & 63];
        *out++ = alphabet[(v >> 6) & 63];
        *out++ = alphabet[v & 63];
    }

    // One leftover byte gives two characters and "==", two give three characters and "=". The
    // missing low bits are filled with zero.
    if (const auto rest = size - i; rest > 0)
    {
        const uint32_t v = ((uint32_t) in[i] << 16) | (rest > 1 ? (uint32_t) in[i + 1] << 8 : 0u);
        *out++ = alphabet[(v >> 18) & 63];
        *out++ = alphabet[(v >> 12) & 63];
        *out++ = rest > 1 ? alphabet[(v >> 6) & 63] : '=';
        *out++ = '=';
    }

    *out = 0;
    return result;
}

// Value 1 maps to name1, and every other value, out-of-range ones included, maps to name0. The
// readers in sessionFromVar and sessionChannelFromVar match only the exact second name, so any
// other text reads back as the first.
template <typename Enum>
juce::String enumName (Enum value, const char* name0, const char* name1)
{
    return value == Enum (1) ? name1 : name0;
}
} // namespace

//==============================================================================
juce::String channelModeName (ChannelMode mode)   { return enumName (mode, "mono", "stereo"); }
juce::String automixModeName (AutomixMode mode)   { return enumName (mode, "band", "musical"); }
juce::String leadModeName (LeadMode mode)         { return enumName (mode, "multiple", "single"); }
juce::String pluginEditorWindowModeName (PluginEditorWindowMode mode)
{
    return enumName (mode, "separateWindows", "reuseWindowPerPlugin");
}

// The session keys written from SessionState fields, schemaVersion aside. The writers copy a
// participantData key only when it is not listed here, so a key added to the format must be listed
// too, or its value read from a file would be written a second time.
const juce::StringArray& knownSessionKeys()
{
    static const juce::StringArray names {
        "channels", "masterTargetDB", "masterVolumeDB", "bufferSize", "snapshots", "masterOutputRouting",
        "leadGroupGainDB", "backingGroupGainDB", "pluginSlotRecallSafe", "referenceNoiseGain", "duckerReleaseMs",
        "automixMode", "automixMusicalNoiseFloorDB", "automixMusicalGainFloorDB", "crowdBoostDBPerDoubling",
        "talvorizeMidiTriggers", "vocalRoleMidiTriggers", "bypassMidiTriggers", "muteMidiTriggers",
        "maleMidiTriggers", "femaleMidiTriggers", "talvorizeOSCTriggers", "consoleChannelNumbers",
        "mainDeviceUID", "mainDeviceName", "masterOutputDeviceUID", "masterOutputDeviceName", "leadMode",
        "leadModeMidiTrigger", "tapDelayMidiTrigger", "pluginEditorWindowMode", "delayCompensationEnabled",
        "delayCompensationInputLeftChannel", "delayCompensationOutputLeftChannel", "delayCompensationMs",
        "projectID"
    };
    return names;
}

//==============================================================================
bool hasUsableProperty (const juce::var& object, const juce::Identifier& key)
{
    auto* o = object.getDynamicObject();
    if (o == nullptr)
        return false;

    const auto* value = o->getProperties().getVarPointer (key);
    return value != nullptr && ! value->isVoid() && ! value->isUndefined();
}

// Only a string counts. A number or bool under the key gives nothing, so callers fall back to
// their default.
std::optional<juce::String> optionalStringProperty (const juce::var& object, const juce::Identifier& key)
{
    const auto v = property (object, key);
    if (v.isString())
        return v.toString();
    return std::nullopt;
}

// Integers also count as booleans, non-zero being true; reals and strings give nothing.
std::optional<bool> optionalBoolProperty (const juce::var& object, const juce::Identifier& key)
{
    const auto v = property (object, key);
    if (v.isBool())
        return static_cast<bool> (v);
    if (v.isInt())
        return static_cast<int> (v) != 0;
    if (v.isInt64())
        return static_cast<juce::int64> (v) != 0;
    return std::nullopt;
}

std::optional<int32_t> optionalIntProperty (const juce::var& object, const juce::Identifier& key)
{
    return intFromValue (property (object, key));
}

// Integers are converted, and a non-finite real counts as missing, so it never reaches the session
// state.
std::optional<double> optionalDoubleProperty (const juce::var& object, const juce::Identifier& key)
{
    const auto v = property (object, key);
    if (v.isInt())
        return (double) static_cast<int> (v);
    if (v.isInt64())
        return (double) static_cast<juce::int64> (v);
    if (v.isDouble() && std::isfinite (static_cast<double> (v)))
        return static_cast<double> (v);
    return std::nullopt;
}

//==============================================================================
juce::var midiTriggerToVar (const MidiTrigger& trigger)
{
    const auto& k = keys();
    auto v = newObject();
    set (v, k.channel, (int) trigger.channel);
    set (v, k.note, (int) trigger.note);
    return v;
}

// Both fields must be integers (see intFromValue), or there is no trigger at all. The values are
// clamped to MIDI ranges: channel 20 becomes 15 and note -3 becomes 0.
std::optional<MidiTrigger> midiTriggerFromVar (const juce::var& value)
{
    const auto& k = keys();
    const auto channel = optionalIntProperty (value, k.channel);
    const auto note = optionalIntProperty (value, k.note);

    if (! channel || ! note)
        return std::nullopt;

    return MidiTrigger { std::clamp (*channel, 0, 15), std::clamp (*note, 0, 127) };
}

// A routing is an object with exactly one key naming its kind, e.g. {"mono": {"channel": 3}}. A
// stereo routing leaves out a side that is unset and always writes pan.
juce::var outputRoutingToVar (const OutputRouting& routing)
{
    const auto& k = keys();
    auto v = newObject();

    switch (routing.kind)
    {
        case RoutingKind::none:
            set (v, k.none, newObject());
            break;

        case RoutingKind::mono:
        {
            auto inner = newObject();
            set (inner, k.channel, (int) routing.channel);
            set (v, k.mono, inner);
            break;
        }

        case RoutingKind::stereo:
        {
            auto inner = newObject();
            if (routing.left)
                set (inner, k.left, (int) *routing.left);
            if (routing.right)
                set (inner, k.right, (int) *routing.right);
            setReal (inner, k.pan, routing.pan);
            set (v, k.stereo, inner);
            break;
        }

        default:
            break; // a kind outside the table: an empty object, read back as none
    }

    return v;
}

OutputRouting outputRoutingFromVar (const juce::var& value)
{
    const auto& k = keys();
    OutputRouting routing;

    // mono is checked before stereo, so an object holding both reads as mono. A mono entry without
    // an integer channel returns the routing as constructed and does not fall through to stereo.
    if (hasUsableProperty (value, k.mono))
    {
        if (const auto channel = optionalIntProperty (property (value, k.mono), k.channel))
        {
            routing.kind = RoutingKind::mono;
            routing.channel = *channel;
        }
        return routing;
    }

    // A stereo entry is accepted even with either side missing. pan is clamped to -1..1 and is 0
    // when absent.
    if (hasUsableProperty (value, k.stereo))
    {
        const auto inner = property (value, k.stereo);
        routing.kind = RoutingKind::stereo;
        routing.left = optionalIntProperty (inner, k.left);
        routing.right = optionalIntProperty (inner, k.right);
        routing.pan = std::clamp (optionalDoubleProperty (inner, k.pan).value_or (0.0), -1.0, 1.0);
    }

    return routing;
}

// Unlike a channel routing, the master's stereo form always writes both sides and has no pan.
juce::var masterOutputRoutingToVar (const MasterOutputRouting& routing)
{
    const auto& k = keys();
    auto v = newObject();

    switch (routing.kind)
    {
        case RoutingKind::none:
            set (v, k.none, newObject());
            break;

        case RoutingKind::mono:
        {
            auto inner = newObject();
            set (inner, k.channel, (int) routing.channel);
            set (v, k.mono, inner);
            break;
        }

        case RoutingKind::stereo:
        {
            auto inner = newObject();
            set (inner, k.left, (int) routing.left);
            set (inner, k.right, (int) routing.right);
            set (v, k.stereo, inner);
            break;
        }

        default:
            break;
    }

    return v;
}

MasterOutputRouting masterOutputRoutingFromVar (const juce::var& value)
{
    const auto& k = keys();
    MasterOutputRouting routing;

    if (hasUsableProperty (value, k.mono))
    {
        if (const auto channel = optionalIntProperty (property (value, k.mono), k.channel))
        {
            routing.kind = RoutingKind::mono;
            routing.channel = *channel;
        }
        return routing;
    }

    if (hasUsableProperty (value, k.stereo))
    {
        const auto inner = property (value, k.stereo);
        const auto left = optionalIntProperty (inner, k.left);
        const auto right = optionalIntProperty (inner, k.right);

        // Both sides are required; a stereo entry that lacks either one reads as the routing as
        // constructed.
        if (left && right)
        {
            routing.kind = RoutingKind::stereo;
            routing.left = *left;
            routing.right = *right;
        }
    }

    return routing;
}

//==============================================================================
juce::var pluginSlotToVar (const PluginSlotState& slot)
{
    const auto& k = keys();
    auto v = newObject();
    set (v, k.id, uuidToString (slot.id));
    set (v, k.bypassed, slot.bypassed);

    if (slot.pluginName)
        set (v, k.pluginName, *slot.pluginName);

    if (slot.reference)
    {
        const auto& ref = *slot.reference;

        if (ref.hasComponent)
        {
            auto component = newObject();
            // Component codes are stored as int64, so unsigned values above 2147483647 stay
            // positive in the text; intFromValue wraps them back when reading.
            set (component, k.componentType, (juce::int64) ref.componentType);
            set (component, k.componentSubType, (juce::int64) ref.componentSubType);
            set (component, k.componentManufacturer, (juce::int64) ref.componentManufacturer);
            set (v, k.component, component);
        }

        if (ref.vst3Identifier.isNotEmpty())
            set (v, k.vst3Identifier, ref.vst3Identifier);

        if (ref.pluginManufacturer.isNotEmpty())
            set (v, k.pluginManufacturer, ref.pluginManufacturer);
    }

    // The state is stored as Base64 text. base64Text gives the same text as
    // juce::Base64::toBase64, which convertFromBase64 reads back.
    if (slot.presetData)
        set (v, k.presetData, base64Text (*slot.presetData));

    if (slot.presetFormat.isNotEmpty())
        set (v, k.presetFormat, slot.presetFormat);

    return v;
}

// Each field falls back on its own: a missing or unparsable id keeps the slot's constructed id,
// and bypassed defaults to false.
PluginSlotState pluginSlotFromVar (const juce::var& value)
{
    const auto& k = keys();
    PluginSlotState slot;

    if (const auto id = uuidFromVar (property (value, k.id)))
        slot.id = *id;

    slot.bypassed = optionalBoolProperty (value, k.bypassed).value_or (false);
    slot.pluginName = optionalStringProperty (value, k.pluginName);

    const auto component = property (value, k.component);
    // A reference is made when there is a component object or a usable vst3Identifier. Its name is
    // copied from the slot's pluginName, so the two are equal after a read.
    const bool hasComponent = component.getDynamicObject() != nullptr;

    if (hasComponent || hasUsableProperty (value, k.vst3Identifier))
    {
        PluginReference ref;
        ref.vst3Identifier = optionalStringProperty (value, k.vst3Identifier).value_or (juce::String());
        ref.name = slot.pluginName.value_or (juce::String());
        ref.pluginManufacturer = optionalStringProperty (value, k.pluginManufacturer).value_or (juce::String());

        if (hasComponent)
        {
            ref.hasComponent = true;
            // A missing code becomes 0; a negative int32 from intFromValue turns back into the
            // unsigned value that was written.
            ref.componentType = (uint32_t) optionalIntProperty (component, k.componentType).value_or (0);
            ref.componentSubType = (uint32_t) optionalIntProperty (component, k.componentSubType).value_or (0);
            ref.componentManufacturer = (uint32_t) optionalIntProperty (component, k.componentManufacturer).value_or (0);
        }

        slot.reference = std::move (ref);
    }

    if (const auto text = optionalStringProperty (value, k.presetData))
    {
        // Pre-sized to about three bytes per four characters, plus a little. Text that is not
        // valid Base64 leaves presetData unset, and the read does not fail.
        juce::MemoryOutputStream decoded ((size_t) text->getNumBytesAsUTF8() * 3 / 4 + 4);
        if (juce::Base64::convertFromBase64 (decoded, *text))
            slot.presetData = decoded.getMemoryBlock();
    }

    slot.presetFormat = optionalStringProperty (value, k.presetFormat).value_or (juce::String());
    return slot;
}

//==============================================================================
juce::var sessionChannelToVar (const SessionChannel& channel)
{
    const auto& k = keys();
    auto v = newObject();
    set (v, k.name, channel.name);
    if (channel.inputChannelIndex)
        set (v, k.inputChannelIndex, (int) *channel.inputChannelIndex);
    set (v, k.outputRouting, outputRoutingToVar (channel.outputRouting));
    // Gender and vocal role are stored by name; reading passes the name back through
    // parseGenderMode and parseVocalRole.
    set (v, k.genderMode, genderModeName ((int) channel.genderMode));
    set (v, k.muted, channel.muted);
    set (v, k.bypassed, channel.bypassed);
    setReal (v, k.trim, channel.trim);
    set (v, k.vocalRole, vocalRoleName ((int) channel.vocalRole));

    juce::Array<juce::var> slots;
    slots.ensureStorageAllocated ((int) channel.pluginSlots.size());
    for (const auto& slot : channel.pluginSlots)
        slots.add (pluginSlotToVar (slot));
    set (v, k.pluginSlots, slots);

    set (v, k.channelMode, channelModeName (channel.channelMode));
    if (channel.stereoInputLeftChannel)
        set (v, k.stereoInputLeftChannel, (int) *channel.stereoInputLeftChannel);
    return v;
}

// index is the channel's position and is used only for the default name: index 0 gives "Ch 1".
SessionChannel sessionChannelFromVar (const juce::var& value, int index)
{
    const auto& k = keys();
    SessionChannel channel;
    channel.name = optionalStringProperty (value, k.name).value_or ("Ch " + juce::String (index + 1));
    channel.inputChannelIndex = optionalIntProperty (value, k.inputChannelIndex);

    // Without a usable outputRouting, the channel keeps its constructed routing.
    if (hasUsableProperty (value, k.outputRouting))
        channel.outputRouting = outputRoutingFromVar (property (value, k.outputRouting));

    // A missing or non-string genderMode is parsed as the text "neutral"; a missing vocalRole
    // below is parsed as "none".
    channel.genderMode = (GenderMode) parseGenderMode (optionalStringProperty (value, k.genderMode).value_or ("neutral"), 0);
    channel.muted = optionalBoolProperty (value, k.muted).value_or (false);
    channel.bypassed = optionalBoolProperty (value, k.bypassed).value_or (false);
    // Trim is clamped to 0..2 and is 1.0 when missing or not a number.
    channel.trim = std::clamp (optionalDoubleProperty (value, k.trim).value_or (1.0), 0.0, 2.0);
    channel.vocalRole = (VocalRole) parseVocalRole (optionalStringProperty (value, k.vocalRole).value_or ("none"), 0);

    if (auto* slots = property (value, k.pluginSlots).getArray())
    {
        // Room is reserved for the padding below as well.
        channel.pluginSlots.reserve ((size_t) std::max (slots->size(), minimumSlots));
        for (const auto& slot : *slots)
            channel.pluginSlots.push_back (pluginSlotFromVar (slot));
    }

    // Pads with default slots: a channel with 2 slots in the file gets 5, while one with 8 keeps
    // all 8.
    while (channel.pluginSlots.size() < (size_t) minimumSlots)
        channel.pluginSlots.emplace_back();

    // Only the exact text "stereo" selects stereo; anything else, including a missing value, is
    // mono.
    channel.channelMode = optionalStringProperty (value, k.channelMode).value_or ("") == "stereo" ? ChannelMode::stereo
                                                                                                 : ChannelMode::mono;
    channel.stereoInputLeftChannel = optionalIntProperty (value, k.stereoInputLeftChannel);
    return channel;
}

//==============================================================================
juce::var snapshotToVar (const Snapshot& snapshot)
{
    // Keys are set in the order writeSnapshot writes them; the MIDI and OSC triggers appear only
    // when set.
    const auto& k = keys();
    auto v = newObject();
    set (v, k.id, uuidToString (snapshot.id));
    set (v, k.name, snapshot.name);
    set (v, k.channels, channelsToVar (snapshot.channels));
    setReal (v, k.masterTargetDB, snapshot.masterTargetDB);
    setReal (v, k.leadGroupGainDB, snapshot.leadGroupGainDB);
    setReal (v, k.backingGroupGainDB, snapshot.backingGroupGainDB);
    setReal (v, k.crowdBoostDBPerDoubling, snapshot.crowdBoostDBPerDoubling);
    if (snapshot.midiTrigger)
        set (v, k.midiTrigger, midiTriggerToVar (*snapshot.midiTrigger));
    if (snapshot.oscTrigger)
        set (v, k.oscTrigger, *snapshot.oscTrigger);
    return v;
}

std::optional<Snapshot> snapshotFromVar (const juce::var& value)
{
    // A non-object element gives nothing, and sessionFromVar leaves it out of the session's
    // snapshot list.
    if (value.getDynamicObject() == nullptr)
        return std::nullopt;

    const auto& k = keys();
    Snapshot snapshot;

    if (const auto id = uuidFromVar (property (value, k.id)))
        snapshot.id = *id;

    // Defaults: name "Snapshot", master target -20 dB, and 0 for the group gains and crowd boost.
    // A missing channels key reads as no channels.
    snapshot.name = optionalStringProperty (value, k.name).value_or ("Snapshot");
    snapshot.channels = channelsFromVar (property (value, k.channels));
    snapshot.masterTargetDB = optionalDoubleProperty (value, k.masterTargetDB).value_or (-20.0);
    snapshot.leadGroupGainDB = optionalDoubleProperty (value, k.leadGroupGainDB).value_or (0.0);
    snapshot.backingGroupGainDB = optionalDoubleProperty (value, k.backingGroupGainDB).value_or (0.0);
    snapshot.crowdBoostDBPerDoubling = optionalDoubleProperty (value, k.crowdBoostDBPerDoubling).value_or (0.0);

    if (hasUsableProperty (value, k.midiTrigger))
        snapshot.midiTrigger = midiTriggerFromVar (property (value, k.midiTrigger));

    snapshot.oscTrigger = optionalStringProperty (value, k.oscTrigger);
    return snapshot;
}

//==============================================================================
juce::var midiTriggerListToVar (const std::vector<std::optional<MidiTrigger>>& list)
{
    // An unset entry becomes a void var (null in the text), so the list keeps its length and each
    // trigger keeps its position.
    juce::Array<juce::var> array;
    for (const auto& entry : list)
        array.add (entry ? midiTriggerToVar (*entry) : juce::var());
    return array;
}

std::vector<std::optional<MidiTrigger>> midiTriggerListFromVar (const juce::var& value)
{
    std::vector<std::optional<MidiTrigger>> list;
    if (auto* array = value.getArray())
        for (const auto& element : *array)
            list.push_back (element.getDynamicObject() != nullptr ? midiTriggerFromVar (element) : std::nullopt);
    return list;
}

juce::var stringListToVar (const std::vector<std::optional<juce::String>>& list)
{
    juce::Array<juce::var> array;
    for (const auto& entry : list)
        array.add (entry ? juce::var (*entry) : juce::var());
    return array;
}

std::vector<std::optional<juce::String>> stringListFromVar (const juce::var& value)
{
    std::vector<std::optional<juce::String>> list;
    if (auto* array = value.getArray())
        for (const auto& element : *array)
            list.push_back (element.isString() ? std::optional<juce::String> (element.toString()) : std::nullopt);
    return list;
}

juce::var intListToVar (const std::vector<std::optional<int32_t>>& list)
{
    juce::Array<juce::var> array;
    for (const auto& entry : list)
        array.add (optionalIntToVar (entry));
    return array;
}

std::vector<std::optional<int32_t>> intListFromVar (const juce::var& value)
{
    std::vector<std::optional<int32_t>> list;
    if (auto* array = value.getArray())
        for (const auto& element : *array)
            list.push_back (jsonIntegerFitting32Bits (element));
    return list;
}

//==============================================================================
juce::var sessionToVar (const SessionState& s)
{
    // Participant keys come first, in their own order, then every known key in the order
    // writeSessionJson uses. That is why jsonUtf8 of this tree and sessionJsonUtf8 give the same
    // text.
    const auto& k = keys();
    auto v = newObject();

    if (auto* participants = s.participantData.getDynamicObject())
    {
        const auto& known = knownSessionKeys();
        const auto& properties = participants->getProperties();

        for (int i = 0; i < properties.size(); ++i)
        {
            const auto name = properties.getName (i);

            // "schemaVersion" of a file read earlier is not a participant's key either: it
            // is written once, last.
            if (name != k.schemaVersion && ! known.contains (name.toString()))
                set (v, name, properties.getValueAt (i));
        }
    }

    set (v, k.channels, channelsToVar (s.channels));
    setReal (v, k.masterTargetDB, s.masterTargetDB);
    setReal (v, k.masterVolumeDB, s.masterVolumeDB);
    set (v, k.bufferSize, (int) s.bufferSize);

    juce::Array<juce::var> snapshots;
    snapshots.ensureStorageAllocated ((int) s.snapshots.size());
    for (const auto& snapshot : s.snapshots)
        snapshots.add (snapshotToVar (snapshot));
    set (v, k.snapshots, snapshots);

    set (v, k.masterOutputRouting, masterOutputRoutingToVar (s.masterOutputRouting));
    setReal (v, k.leadGroupGainDB, s.leadGroupGainDB);
    setReal (v, k.backingGroupGainDB, s.backingGroupGainDB);

    // One bool per slot position; reading pads the list back to minimumSlots.
    juce::Array<juce::var> recallSafe;
    for (const bool flag : s.pluginSlotRecallSafe)
        recallSafe.add (flag);
    set (v, k.pluginSlotRecallSafe, recallSafe);

    setReal (v, k.referenceNoiseGain, s.referenceNoiseGain);
    setReal (v, k.duckerReleaseMs, s.duckerReleaseMs);
    set (v, k.automixMode, automixModeName (s.automixMode));
    setReal (v, k.automixMusicalNoiseFloorDB, s.automixMusicalNoiseFloorDB);
    setReal (v, k.automixMusicalGainFloorDB, s.automixMusicalGainFloorDB);
    setReal (v, k.crowdBoostDBPerDoubling, s.crowdBoostDBPerDoubling);
    set (v, k.talvorizeMidiTriggers, midiTriggerListToVar (s.talvorizeMidiTriggers));
    set (v, k.vocalRoleMidiTriggers, midiTriggerListToVar (s.vocalRoleMidiTriggers));
    set (v, k.bypassMidiTriggers, midiTriggerListToVar (s.bypassMidiTriggers));
    set (v, k.muteMidiTriggers, midiTriggerListToVar (s.muteMidiTriggers));
    set (v, k.maleMidiTriggers, midiTriggerListToVar (s.maleMidiTriggers));
    set (v, k.femaleMidiTriggers, midiTriggerListToVar (s.femaleMidiTriggers));
    set (v, k.talvorizeOSCTriggers, stringListToVar (s.talvorizeOSCTriggers));
    // Entries are ints or null; reading accepts only JSON integers that fit in 32 bits.
    set (v, k.consoleChannelNumbers, intListToVar (s.consoleChannelNumbers));

    // Device IDs and names are left out when unset. They read back as unset when missing or not
    // strings.
    if (s.mainDeviceUID)
        set (v, k.mainDeviceUID, *s.mainDeviceUID);
    if (s.mainDeviceName)
        set (v, k.mainDeviceName, *s.mainDeviceName);
    if (s.masterOutputDeviceUID)
        set (v, k.masterOutputDeviceUID, *s.masterOutputDeviceUID);
    if (s.masterOutputDeviceName)
        set (v, k.masterOutputDeviceName, *s.masterOutputDeviceName);

    set (v, k.leadMode, leadModeName (s.leadMode));
    if (s.leadModeMidiTrigger)
        set (v, k.leadModeMidiTrigger, midiTriggerToVar (*s.leadModeMidiTrigger));
    if (s.tapDelayMidiTrigger)
        set (v, k.tapDelayMidiTrigger, midiTriggerToVar (*s.tapDelayMidiTrigger));
    set (v, k.pluginEditorWindowMode, pluginEditorWindowModeName (s.pluginEditorWindowMode));
    set (v, k.delayCompensationEnabled, s.delayCompensationEnabled);
    if (s.delayCompensationInputLeftChannel)
        set (v, k.delayCompensationInputLeftChannel, (int) *s.delayCompensationInputLeftChannel);
    if (s.delayCompensationOutputLeftChannel)
        set (v, k.delayCompensationOutputLeftChannel, (int) *s.delayCompensationOutputLeftChannel);
    setReal (v, k.delayCompensationMs, s.delayCompensationMs);
    // projectID is always written; reading keeps the constructed id when uuidFromVar cannot parse
    // the text.
    set (v, k.projectID, uuidToString (s.projectID));
    // sessionFromVar never reads this value. It stays only inside participantData, which both
    // writers skip for this key.
    set (v, k.schemaVersion, 1);
    return v;
}

//==============================================================================
// The same text as jsonUtf8 (sessionToVar (session)), written straight from the records:
// a large session (plugin states in every snapshot) then needs no tree of objects first.
namespace
{
// finiteOrZero here matches setReal on the tree side, so both paths write the same number.
void writeRealKey (JsonWriter& w, const char* name, double value)
{
    w.key (name);
    w.real (finiteOrZero (value));
}

// Same key order and integer type as midiTriggerToVar, so both paths print identical text.
void writeMidiTrigger (JsonWriter& w, const MidiTrigger& trigger)
{
    w.beginObject();
    w.key ("channel");
    w.integer (trigger.channel);
    w.key ("note");
    w.integer (trigger.note);
    w.endObject();
}

// Mirrors outputRoutingToVar key for key. A kind outside the switch leaves an empty object {},
// which outputRoutingFromVar reads as the constructed routing.
void writeOutputRouting (JsonWriter& w, const OutputRouting& routing)
{
    w.beginObject();

    switch (routing.kind)
    {
        case RoutingKind::none:
            w.key ("none");
            w.beginObject();
            w.endObject();
            break;

        case RoutingKind::mono:
            w.key ("mono");
            w.beginObject();
            w.key ("channel");
            w.integer (routing.channel);
            w.endObject();
            break;

        case RoutingKind::stereo:
            w.key ("stereo");
            w.beginObject();
            if (routing.left)
            {
                w.key ("left");
                w.integer (*routing.left);
            }
            if (routing.right)
            {
                w.key ("right");
                w.integer (*routing.right);
            }
            // pan is always written, even when both sides are unset, as in outputRoutingToVar.
            writeRealKey (w, "pan", routing.pan);
            w.endObject();
            break;

        default:
            break;
    }

    w.endObject();
}

void writeMasterOutputRouting (JsonWriter& w, const MasterOutputRouting& routing)
{
    w.beginObject();

    switch (routing.kind)
    {
        case RoutingKind::none:
            w.key ("none");
            w.beginObject();
            w.endObject();
            break;

        case RoutingKind::mono:
            w.key ("mono");
            w.beginObject();
            w.key ("channel");
            w.integer (routing.channel);
            w.endObject();
            break;

        case RoutingKind::stereo:
            w.key ("stereo");
            w.beginObject();
            w.key ("left");
            w.integer (routing.left);
            w.key ("right");
            w.integer (routing.right);
            w.endObject();
            break;

        default:
            break;
    }

    w.endObject();
}

// Key order and optional keys follow pluginSlotToVar exactly; changing one without the other makes
// a saved file differ from jsonText of the same session.
void writePluginSlot (JsonWriter& w, const PluginSlotState& slot)
{
    w.beginObject();
    w.key ("id");
    w.string (uuidToString (slot.id));
    w.key ("bypassed");
    w.boolean (slot.bypassed);

    if (slot.pluginName)
    {
        w.key ("pluginName");
        w.string (*slot.pluginName);
    }

    if (slot.reference)
    {
        const auto& ref = *slot.reference;

        if (ref.hasComponent)
        {
            w.key ("component");
            w.beginObject();
            w.key ("componentType");
            // The uint32 codes widen to int64 here, the same numbers pluginSlotToVar stores as
            // int64.
            w.integer (ref.componentType);
            w.key ("componentSubType");
            w.integer (ref.componentSubType);
            w.key ("componentManufacturer");
            w.integer (ref.componentManufacturer);
            w.endObject();
        }

        if (ref.vst3Identifier.isNotEmpty())
        {
            w.key ("vst3Identifier");
            w.string (ref.vst3Identifier);
        }

        if (ref.pluginManufacturer.isNotEmpty())
        {
            w.key ("pluginManufacturer");
            w.string (ref.pluginManufacturer);
        }
    }

    if (slot.presetData)
    {
        w.key ("presetData");
        // string() offers the text to the sink right after appending it, so with a sink each large
        // state can leave out before the next one is added.
        w.string (base64Text (*slot.presetData));
    }

    if (slot.presetFormat.isNotEmpty())
    {
        w.key ("presetFormat");
        w.string (slot.presetFormat);
    }

    w.endObject();
}

// Mirrors sessionChannelToVar key for key, including which keys are left out when unset.
void writeChannel (JsonWriter& w, const SessionChannel& channel)
{
    w.beginObject();
    w.key ("name");
    w.string (channel.name);
    if (channel.inputChannelIndex)
    {
        w.key ("inputChannelIndex");
        w.integer (*channel.inputChannelIndex);
    }
    w.key ("outputRouting");
    writeOutputRouting (w, channel.outputRouting);
    w.key ("genderMode");
    w.string (genderModeName ((int) channel.genderMode));
    w.key ("muted");
    w.boolean (channel.muted);
    w.key ("bypassed");
    w.boolean (channel.bypassed);
    writeRealKey (w, "trim", channel.trim);
    w.key ("vocalRole");
    w.string (vocalRoleName ((int) channel.vocalRole));
    w.key ("pluginSlots");
    w.beginArray();
    for (const auto& slot : channel.pluginSlots)
        writePluginSlot (w, slot);
    w.endArray();
    w.key ("channelMode");
    w.string (channelModeName (channel.channelMode));
    if (channel.stereoInputLeftChannel)
    {
        w.key ("stereoInputLeftChannel");
        w.integer (*channel.stereoInputLeftChannel);
    }
    w.endObject();
}

void writeChannels (JsonWriter& w, const std::vector<SessionChannel>& channels)
{
    w.beginArray();
    for (const auto& channel : channels)
        writeChannel (w, channel);
    w.endArray();
}

void writeSnapshot (JsonWriter& w, const Snapshot& snapshot)
{
    w.beginObject();
    w.key ("id");
    w.string (uuidToString (snapshot.id));
    w.key ("name");
    w.string (snapshot.name);
    w.key ("channels");
    writeChannels (w, snapshot.channels);
    writeRealKey (w, "masterTargetDB", snapshot.masterTargetDB);
    writeRealKey (w, "leadGroupGainDB", snapshot.leadGroupGainDB);
    writeRealKey (w, "backingGroupGainDB", snapshot.backingGroupGainDB);
    writeRealKey (w, "crowdBoostDBPerDoubling", snapshot.crowdBoostDBPerDoubling);
    if (snapshot.midiTrigger)
    {
        w.key ("midiTrigger");
        writeMidiTrigger (w, *snapshot.midiTrigger);
    }
    if (snapshot.oscTrigger)
    {
        w.key ("oscTrigger");
        w.string (*snapshot.oscTrigger);
    }
    w.endObject();
}

// Unset entries are written as null so positions survive, as in midiTriggerListToVar.
void writeTriggerList (JsonWriter& w, const char* name, const std::vector<std::optional<MidiTrigger>>& list)
{
    w.key (name);
    w.beginArray();
    for (const auto& entry : list)
    {
        if (entry)
            writeMidiTrigger (w, *entry);
        else
            w.null();
    }
    w.endArray();
}

void writeOptionalStringKey (JsonWriter& w, const char* name, const std::optional<juce::String>& value)
{
    if (value)
    {
        w.key (name);
        w.string (*value);
    }
}

void writeOptionalIntKey (JsonWriter& w, const char* name, const std::optional<int32_t>& value)
{
    if (value)
    {
        w.key (name);
        w.integer (*value);
    }
}
} // namespace

// Writes exactly what jsonUtf8 (sessionToVar (s)) would, without building the tree: participant
// keys first, then every known key, then schemaVersion last. A key added to the format must be
// added here, to sessionToVar, to knownSessionKeys, to Keys and to sessionFromVar.
void writeSessionJson (const SessionState& s, JsonWriter& w)
{
    w.beginObject();

    if (auto* participants = s.participantData.getDynamicObject())
    {
        const auto& known = knownSessionKeys();
        const auto& properties = participants->getProperties();

        for (int i = 0; i < properties.size(); ++i)
        {
            const auto name = properties.getName (i);
            if (name != keys().schemaVersion && ! known.contains (name.toString()))
            {
                // Participant keys come from a file, so they go through the overload of key() that
                // escapes.
                w.key (name.toString());
                w.value (properties.getValueAt (i));
            }
        }
    }

    w.key ("channels");
    writeChannels (w, s.channels);
    writeRealKey (w, "masterTargetDB", s.masterTargetDB);
    writeRealKey (w, "masterVolumeDB", s.masterVolumeDB);
    w.key ("bufferSize");
    // bufferSize is written as an integer, matching the (int) that sessionToVar stores.
    w.integer (s.bufferSize);
    w.key ("snapshots");
    w.beginArray();
    for (const auto& snapshot : s.snapshots)
        writeSnapshot (w, snapshot);
    w.endArray();
    w.key ("masterOutputRouting");
    writeMasterOutputRouting (w, s.masterOutputRouting);
    writeRealKey (w, "leadGroupGainDB", s.leadGroupGainDB);
    writeRealKey (w, "backingGroupGainDB", s.backingGroupGainDB);
    w.key ("pluginSlotRecallSafe");
    w.beginArray();
    for (const bool flag : s.pluginSlotRecallSafe)
        w.boolean (flag);
    w.endArray();
    writeRealKey (w, "referenceNoiseGain", s.referenceNoiseGain);
    writeRealKey (w, "duckerReleaseMs", s.duckerReleaseMs);
    w.key ("automixMode");
    w.string (automixModeName (s.automixMode));
    writeRealKey (w, "automixMusicalNoiseFloorDB", s.automixMusicalNoiseFloorDB);
    writeRealKey (w, "automixMusicalGainFloorDB", s.automixMusicalGainFloorDB);
    writeRealKey (w, "crowdBoostDBPerDoubling", s.crowdBoostDBPerDoubling);
    writeTriggerList (w, "talvorizeMidiTriggers", s.talvorizeMidiTriggers);
    writeTriggerList (w, "vocalRoleMidiTriggers", s.vocalRoleMidiTriggers);
    writeTriggerList (w, "bypassMidiTriggers", s.bypassMidiTriggers);
    writeTriggerList (w, "muteMidiTriggers", s.muteMidiTriggers);
    writeTriggerList (w, "maleMidiTriggers", s.maleMidiTriggers);
    writeTriggerList (w, "femaleMidiTriggers", s.femaleMidiTriggers);
    w.key ("talvorizeOSCTriggers");
    w.beginArray();
    for (const auto& entry : s.talvorizeOSCTriggers)
    {
        if (entry)
            w.string (*entry);
        else
            w.null();
    }
    w.endArray();
    w.key ("consoleChannelNumbers");
    w.beginArray();
    for (const auto& entry : s.consoleChannelNumbers)
    {
        if (entry)
            w.integer (*entry);
        else
            w.null();
    }
    w.endArray();
    writeOptionalStringKey (w, "mainDeviceUID", s.mainDeviceUID);
    writeOptionalStringKey (w, "mainDeviceName", s.mainDeviceName);
    writeOptionalStringKey (w, "masterOutputDeviceUID", s.masterOutputDeviceUID);
    writeOptionalStringKey (w, "masterOutputDeviceName", s.masterOutputDeviceName);
    w.key ("leadMode");
    w.string (leadModeName (s.leadMode));
    if (s.leadModeMidiTrigger)
    {
        w.key ("leadModeMidiTrigger");
        writeMidiTrigger (w, *s.leadModeMidiTrigger);
    }
    if (s.tapDelayMidiTrigger)
    {
        w.key ("tapDelayMidiTrigger");
        writeMidiTrigger (w, *s.tapDelayMidiTrigger);
    }
    w.key ("pluginEditorWindowMode");
    w.string (pluginEditorWindowModeName (s.pluginEditorWindowMode));
    w.key ("delayCompensationEnabled");
    w.boolean (s.delayCompensationEnabled);
    writeOptionalIntKey (w, "delayCompensationInputLeftChannel", s.delayCompensationInputLeftChannel);
    writeOptionalIntKey (w, "delayCompensationOutputLeftChannel", s.delayCompensationOutputLeftChannel);
    writeRealKey (w, "delayCompensationMs", s.delayCompensationMs);
    w.key ("projectID");
    w.string (uuidToString (s.projectID));
    w.key ("schemaVersion");
    // Matches sessionToVar, which stores schemaVersion as an int.
    w.integer (1);
    w.endObject();
}

// No sink is set, so the whole text is kept in w.out and moved out.
std::string sessionJsonUtf8 (const SessionState& session, bool multiLine)
{
    JsonWriter w (multiLine);
    writeSessionJson (session, w);
    return std::move (w.out);
}

// Works on a local SessionState and moves it into session only at the end, so any error leaves
// session untouched.
juce::String sessionFromVar (const juce::var& root, SessionState& session)
{
    if (root.getDynamicObject() == nullptr)
        return notASessionError;

    const auto& k = keys();

    // Checked in this order, and the first missing key is named: a file without "snapshots" gives
    // The file is missing the required "snapshots" key.
    for (const auto* key : { &k.channels, &k.masterTargetDB, &k.bufferSize, &k.snapshots })
        if (! hasUsableProperty (root, *key))
            return "The file is missing the required \"" + key->toString() + "\" key.";

    SessionState s;
    s.channels = channelsFromVar (property (root, k.channels));
    // These keys are present, but a value of the wrong type still falls back: "bufferSize": "x"
    // reads as 512, and a non-numeric masterTargetDB as -20.
    s.masterTargetDB = optionalDoubleProperty (root, k.masterTargetDB).value_or (-20.0);
    s.masterVolumeDB = optionalDoubleProperty (root, k.masterVolumeDB).value_or (0.0);
    s.bufferSize = optionalIntProperty (root, k.bufferSize).value_or (512);

    // Snapshot elements that are not objects are dropped, so the ones after them move up in the
    // list.
    if (auto* snapshots = property (root, k.snapshots).getArray())
    {
        s.snapshots.reserve ((size_t) snapshots->size());
        for (const auto& element : *snapshots)
            if (auto snapshot = snapshotFromVar (element))
                s.snapshots.push_back (std::move (*snapshot));
    }

    if (hasUsableProperty (root, k.masterOutputRouting))
        s.masterOutputRouting = masterOutputRoutingFromVar (property (root, k.masterOutputRouting));

    s.leadGroupGainDB = optionalDoubleProperty (root, k.leadGroupGainDB).value_or (0.0);
    s.backingGroupGainDB = optionalDoubleProperty (root, k.backingGroupGainDB).value_or (0.0);

    // Non-bool flags read as false. A missing or non-array value keeps the constructed list, which
    // is then padded to minimumSlots like a short one.
    if (auto* flags = property (root, k.pluginSlotRecallSafe).getArray())
    {
        s.pluginSlotRecallSafe.clear();
        for (const auto& flag : *flags)
            s.pluginSlotRecallSafe.push_back (flag.isBool() && static_cast<bool> (flag));
    }
    if (s.pluginSlotRecallSafe.size() < (size_t) minimumSlots)
        s.pluginSlotRecallSafe.resize ((size_t) minimumSlots, false);

    // Clamped to 0..2; delayCompensationMs below is clamped to 0..1000. The other reals are taken
    // as they are once they are finite.
    s.referenceNoiseGain = std::clamp (optionalDoubleProperty (root, k.referenceNoiseGain).value_or (0.0), 0.0, 2.0);
    s.duckerReleaseMs = optionalDoubleProperty (root, k.duckerReleaseMs).value_or (400.0);
    // Enum texts must match exactly as enumName writes them; an unknown text reads as the value of
    // the first name.
    s.automixMode = optionalStringProperty (root, k.automixMode).value_or ("") == "musical" ? AutomixMode::musical
                                                                                            : AutomixMode::band;
    s.automixMusicalNoiseFloorDB = optionalDoubleProperty (root, k.automixMusicalNoiseFloorDB).value_or (-45.0);
    s.automixMusicalGainFloorDB = optionalDoubleProperty (root, k.automixMusicalGainFloorDB).value_or (-40.0);
    s.crowdBoostDBPerDoubling = optionalDoubleProperty (root, k.crowdBoostDBPerDoubling).value_or (0.0);
    s.talvorizeMidiTriggers = midiTriggerListFromVar (property (root, k.talvorizeMidiTriggers));
    s.vocalRoleMidiTriggers = midiTriggerListFromVar (property (root, k.vocalRoleMidiTriggers));
    s.bypassMidiTriggers = midiTriggerListFromVar (property (root, k.bypassMidiTriggers));
    s.muteMidiTriggers = midiTriggerListFromVar (property (root, k.muteMidiTriggers));
    s.maleMidiTriggers = midiTriggerListFromVar (property (root, k.maleMidiTriggers));
    s.femaleMidiTriggers = midiTriggerListFromVar (property (root, k.femaleMidiTriggers));
    s.talvorizeOSCTriggers = stringListFromVar (property (root, k.talvorizeOSCTriggers));
    s.consoleChannelNumbers = intListFromVar (property (root, k.consoleChannelNumbers));
    s.mainDeviceUID = optionalStringProperty (root, k.mainDeviceUID);
    s.mainDeviceName = optionalStringProperty (root, k.mainDeviceName);
    s.masterOutputDeviceUID = optionalStringProperty (root, k.masterOutputDeviceUID);
    s.masterOutputDeviceName = optionalStringProperty (root, k.masterOutputDeviceName);
    s.leadMode = optionalStringProperty (root, k.leadMode).value_or ("") == "single" ? LeadMode::single : LeadMode::multiple;

    // A trigger is set only when a usable key holds a complete trigger; an incomplete one reads as
    // no trigger.
    if (hasUsableProperty (root, k.leadModeMidiTrigger))
        s.leadModeMidiTrigger = midiTriggerFromVar (property (root, k.leadModeMidiTrigger));
    if (hasUsableProperty (root, k.tapDelayMidiTrigger))
        s.tapDelayMidiTrigger = midiTriggerFromVar (property (root, k.tapDelayMidiTrigger));

    s.pluginEditorWindowMode = optionalStringProperty (root, k.pluginEditorWindowMode).value_or ("") == "reuseWindowPerPlugin"
                                   ? PluginEditorWindowMode::reuseWindowPerPlugin
                                   : PluginEditorWindowMode::separateWindows;
    s.delayCompensationEnabled = optionalBoolProperty (root, k.delayCompensationEnabled).value_or (false);
    s.delayCompensationInputLeftChannel = optionalIntProperty (root, k.delayCompensationInputLeftChannel);
    s.delayCompensationOutputLeftChannel = optionalIntProperty (root, k.delayCompensationOutputLeftChannel);
    s.delayCompensationMs = std::clamp (optionalDoubleProperty (root, k.delayCompensationMs).value_or (0.0), 0.0, 1000.0);

    if (const auto id = uuidFromVar (property (root, k.projectID)))
        s.projectID = *id;

    // The whole root, known keys included, is kept. The writers skip the known keys and
    // schemaVersion, so only unknown keys are written back out.
    s.participantData = root;
    session = std::move (s);
    return {};
}

// size is cast to int, so it must stay below 2 GiB.
juce::String sessionFromBytes (const void* data, size_t size, SessionState& session)
{
    // UTF-8 (a byte-order mark is skipped), or UTF-16 with its mark.
    const auto text = juce::String::createStringFromData (data, (int) size);

    // Plugin states (Base64) are the only texts of a session that may be of any length.
    juce::var root;
    if (const auto error = parseJsonText (text, root, { "presetData" }); error.isNotEmpty())
        return error;

    return sessionFromVar (root, session);
}
} // namespace talvor
