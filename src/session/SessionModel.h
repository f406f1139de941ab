#pragma once

#include <juce_core/juce_core.h>

#include "platform/MixerTypes.h"
#include "platform/UuidText.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace talvor
{
/** The kind of an OutputRouting or MasterOutputRouting. */
enum class RoutingKind : int32_t { none = 0, mono = 1, stereo = 2 };

/** A MIDI channel (0-based) and note that fire an action. Always held as an optional. */
struct MidiTrigger
{
    int32_t channel = 0;
    int32_t note = 0;

    bool operator== (const MidiTrigger& o) const noexcept { return channel == o.channel && note == o.note; }
    bool operator!= (const MidiTrigger& o) const noexcept { return ! (*this == o); }
};

/** Where one channel's signal goes. */
struct OutputRouting
{
    RoutingKind kind = RoutingKind::none;
    int32_t channel = 0;             // mono output (0-based)
    std::optional<int32_t> left;     // stereo pair
    std::optional<int32_t> right;
    double pan = 0.0;                // -1 left .. +1 right, stereo only

    bool operator== (const OutputRouting& o) const noexcept
    {
        return kind == o.kind && channel == o.channel && left == o.left && right == o.right && pan == o.pan;
    }
    bool operator!= (const OutputRouting& o) const noexcept { return ! (*this == o); }
};

/** Where the master bus goes; the stereo pair is never partly set. */
struct MasterOutputRouting
{
    RoutingKind kind = RoutingKind::none;
    int32_t channel = 0;
    int32_t left = 0;
    int32_t right = 1;

    bool operator== (const MasterOutputRouting& o) const noexcept
    {
        return kind == o.kind && channel == o.channel && left == o.left && right == o.right;
    }
    bool operator!= (const MasterOutputRouting& o) const noexcept { return ! (*this == o); }
};

/** The identity of an installed plugin, enough to find it again in the catalog. */
struct PluginReference
{
    juce::String vst3Identifier;
    juce::String name;
    juce::String pluginManufacturer;
    uint32_t componentType = 0;
    uint32_t componentSubType = 0;
    uint32_t componentManufacturer = 0;
    bool hasComponent = false;
};

/** A plugin's saved state bytes, or none. Copies share one immutable block (an undo history
    of the snapshot list holds many copies of every slot); assigning new bytes replaces the
    block and never changes what other copies see. Reads like an optional MemoryBlock. */
class SharedPresetData
{
public:
    SharedPresetData() = default;
    SharedPresetData (std::nullopt_t) noexcept {}
    SharedPresetData (const juce::MemoryBlock& bytes) : block (std::make_shared<const juce::MemoryBlock> (bytes)) {}
    SharedPresetData (juce::MemoryBlock&& bytes) : block (std::make_shared<const juce::MemoryBlock> (std::move (bytes))) {}

    bool has_value() const noexcept { return block != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    void reset() noexcept { block.reset(); }

    /** The bytes; only when has_value(). */
    const juce::MemoryBlock& operator*() const noexcept { return *block; }
    const juce::MemoryBlock* operator->() const noexcept { return block.get(); }

    /** True when both hold the same block (a cheap test that the bytes are equal). */
    bool sharesBytesWith (const SharedPresetData& o) const noexcept { return block == o.block; }

    bool operator== (const SharedPresetData& o) const
    {
        if (block == o.block)
            return true;
        return block != nullptr && o.block != nullptr && *block == *o.block;
    }
    bool operator!= (const SharedPresetData& o) const { return ! (*this == o); }

private:
    std::shared_ptr<const juce::MemoryBlock> block;
};

/** One insert slot of a channel as saved. */
struct PluginSlotState
{
    juce::Uuid id;                                  // a new random id by default
    std::optional<juce::String> pluginName;
    std::optional<PluginReference> reference;       // empty: the slot is empty
    SharedPresetData presetData;                    // shared between copies
    juce::String presetFormat;                      // "vst3" for a plugin's own state
    bool bypassed = false;
};

/** One channel as saved, in a session and in every snapshot. */
struct SessionChannel
{
    juce::String name;
    std::optional<int32_t> inputChannelIndex;
    OutputRouting outputRouting;
    GenderMode genderMode = GenderMode::neutral;
    bool muted = false;
    bool bypassed = false;
    double trim = 1.0;
    VocalRole vocalRole = VocalRole::none;
    std::vector<PluginSlotState> pluginSlots;
    ChannelMode channelMode = ChannelMode::mono;
    std::optional<int32_t> stereoInputLeftChannel;
};

/** One stored mix state. */
struct Snapshot
{
    juce::Uuid id;
    juce::String name;
    std::vector<SessionChannel> channels;
    double masterTargetDB = -20.0;
    double leadGroupGainDB = 0.0;
    double backingGroupGainDB = 0.0;
    double crowdBoostDBPerDoubling = 0.0;
    std::optional<MidiTrigger> midiTrigger;
    std::optional<juce::String> oscTrigger;
};

/** A whole session, in the order of the session file's keys. */
struct SessionState
{
    std::vector<SessionChannel> channels;
    double masterTargetDB = -20.0;
    double masterVolumeDB = 0.0;
    int32_t bufferSize = 512;
    std::vector<Snapshot> snapshots;
    MasterOutputRouting masterOutputRouting;
    double leadGroupGainDB = 0.0;
    double backingGroupGainDB = 0.0;
    std::vector<bool> pluginSlotRecallSafe = std::vector<bool> (5, false);
    double referenceNoiseGain = 0.0;
    double duckerReleaseMs = 400.0;
    AutomixMode automixMode = AutomixMode::band;
    double automixMusicalNoiseFloorDB = -45.0;
    double automixMusicalGainFloorDB = -40.0;
    double crowdBoostDBPerDoubling = 0.0;
    std::vector<std::optional<MidiTrigger>> talvorizeMidiTriggers;
    std::vector<std::optional<MidiTrigger>> vocalRoleMidiTriggers;
    std::vector<std::optional<MidiTrigger>> bypassMidiTriggers;
    std::vector<std::optional<MidiTrigger>> muteMidiTriggers;
    std::vector<std::optional<MidiTrigger>> maleMidiTriggers;
    std::vector<std::optional<MidiTrigger>> femaleMidiTriggers;
    std::vector<std::optional<juce::String>> talvorizeOSCTriggers;
    std::vector<std::optional<int32_t>> consoleChannelNumbers;
    std::optional<juce::String> mainDeviceUID;
    std::optional<juce::String> mainDeviceName;
    std::optional<juce::String> masterOutputDeviceUID;
    std::optional<juce::String> masterOutputDeviceName;
    LeadMode leadMode = LeadMode::multiple;
    std::optional<MidiTrigger> leadModeMidiTrigger;
    std::optional<MidiTrigger> tapDelayMidiTrigger;
    PluginEditorWindowMode pluginEditorWindowMode = PluginEditorWindowMode::separateWindows;
    bool delayCompensationEnabled = false;
    std::optional<int32_t> delayCompensationInputLeftChannel;
    std::optional<int32_t> delayCompensationOutputLeftChannel;
    double delayCompensationMs = 0.0;
    juce::Uuid projectID;
    juce::var participantData;   // shared by reference between copies
};

/** An object that keeps its own keys in the session file (the control centre). */
class SessionParticipant
{
public:
    virtual ~SessionParticipant() = default;
    /** Adds this participant's keys to the top-level object being saved. */
    virtual void write (juce::DynamicObject& session) = 0;
    /** Takes this participant's keys from a loaded session's top-level object. */
    virtual void read (const juce::var& session, juce::StringArray& warnings) = 0;
};

/** The channel counts an engine and a session may have: 2, 4, 8, 12, 16, 24, 32, 48. */
const std::vector<int>& availableChannelCounts();

/** True when count is one of availableChannelCounts(). */
bool isAvailableChannelCount (int count);

/** The fixed id of engine channel i: "TALVORCHANLT" followed by i as 32-bit big-endian. */
juce::Uuid defaultChannelId (int index);
} // namespace talvor
