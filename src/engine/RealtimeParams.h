#pragma once

#include "engine/AutomixChannel.h"
#include "platform/MixerTypes.h"
#include "session/SessionModel.h"

#include <atomic>
#include <memory>
#include <vector>

namespace talvor
{
class InsertSlotProcessor;
class Retirer;

/** One channel's routing, reduced to what the audio callback needs. Channel numbers are
    -1 where unset or not used by the channel's mode and kind. */
struct ChannelRoute
{
    int inputChannel = -1;            // mono-mode input; -1 in stereo mode or without input
    ChannelMode channelMode = ChannelMode::mono;
    int stereoInputLeftChannel = -1;  // stereo-mode left input; the right input is the next one
    RoutingKind outputKind = RoutingKind::none;
    int monoOutput = -1;              // kind mono
    int leftOutput = -1;              // kind stereo
    int rightOutput = -1;
    double leftGain = 0.0;            // constant-power pan factors, kind stereo only
    double rightGain = 0.0;
};

/** Everything the audio path needs for a block. Built on the message thread, never changed
    once published; the audio thread reads it through one atomic pointer. */
struct RealtimeParams
{
    static constexpr int slotsPerChannel = 5;

    int numChannels = 0;
    std::vector<ChannelRoute> routes;                   // numChannels
    MasterOutputRouting masterOutputRouting;
    std::vector<int> usedOutputs;                       // each output a channel writes, once
    std::vector<int> masterOutputs;                     // master bus outputs, once each
    std::vector<InsertSlotProcessor*> slotProcessors;   // 5 x numChannels, index 5c + slot
    std::vector<bool> slotBypassed;                     // same index
    std::vector<AutomixChannel> automixChannels;        // numChannels + 1, the last is the reference

    double masterTargetDB = -20.0;
    double masterVolumeDB = 0.0;
    double leadGroupGainDB = 0.0;
    double backingGroupGainDB = 0.0;
    double crowdBoostDBPerDoubling = 0.0;
    double duckerReleaseMs = 400.0;
    AutomixMode automixMode = AutomixMode::band;
    double automixMusicalNoiseFloorDB = -45.0;
    double automixMusicalGainFloorDB = -40.0;
    double referenceNoiseGain = 0.0;

    bool delayCompensationEnabled = false;
    int delayCompensationInputLeftChannel = -1;
    int delayCompensationOutputLeftChannel = -1;
    double delayCompensationMs = 0.0;
};

/** Constant-power pan: pan -1 gives (1, 0), 0 gives (0.7071, 0.7071), +1 gives (0, 1). */
void panGains (double pan, double& leftGain, double& rightGain) noexcept;

/** The hand-over of parameter sets from the message thread to the audio thread.

    publish() makes a new set current with a release store and hands the replaced one to the
    retirer; the audio callback loads the current set once per block with an acquire load and
    uses it for the whole block. */
class PublishedParams
{
public:
    PublishedParams() = default;
    ~PublishedParams();

    /** Message thread: makes next current and retires the set it replaces (no extra delay). */
    void publish (std::unique_ptr<RealtimeParams> next, Retirer& retirer);

    /** Audio thread: the set for this block, or null. */
    const RealtimeParams* acquire() const noexcept { return current.load (std::memory_order_acquire); }

    /** The pointer the audio callback reads (its address is handed to the real-time state). */
    std::atomic<RealtimeParams*>& pointer() noexcept { return current; }

    /** Message thread: the set owned now (the current one). */
    const RealtimeParams* getOwned() const noexcept { return owned.get(); }

    /** Message thread, after audio has stopped: clears the pointer and deletes the owned set. */
    void clear() noexcept;

private:
    std::atomic<RealtimeParams*> current { nullptr }; // written by the message thread, read by the audio thread
    std::unique_ptr<RealtimeParams> owned;            // message thread

    JUCE_DECLARE_NON_COPYABLE (PublishedParams)
};
} // namespace talvor
