#pragma once

// The control centre's private state, shared by its source files (ControlCenter*.cpp).

#include "control/ControlCenter.h"
#include "control/ConsoleProfile.h"
#include "control/OSCReceiver.h"
#include "control/SQReceiver.h"
#include "engine/RawInputTap.h"
#include <array>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <utility>

namespace talvor
{
namespace controlcenter
{
constexpr int ltcTimerId = 1;
constexpr int mtcWatchTimerId = 2;
constexpr int timecodeDisplayTimerId = 3;
constexpr int timecodeDisplayPeriodMs = 33;

constexpr double tapLeaveFloorMs = 25.0;
constexpr double tapLeaveTimeoutMs = 1000.0;

constexpr int numGroups = 3;

inline bool isValidKind (int kind) noexcept { return kind >= 0 && kind < ControlCenter::numStripMidiTriggers; }
inline bool isValidGroup (int group) noexcept { return group >= 0 && group < numGroups; }

inline ConsoleProfile toProfile (int profile) noexcept
{
    return profile >= 0 && profile <= 3 ? (ConsoleProfile) profile : ConsoleProfile::custom;
}

/** The timecode reader's tap on the raw inputs. The audio thread only enters it while it
    is enabled; capture into its ring comes with the timecode reader. */
class LTCTap : public RawInputTap
{
public:
    void processInput (const float* const*, int, int numSamples, double) override
    {
        busy.store (true, std::memory_order_seq_cst);
        if (enabled.load (std::memory_order_seq_cst) && numSamples > 0)
        {
            // Samples of the selected channel go to the ring here.
        }
        busy.store (false, std::memory_order_release);
    }

    /** Message thread: stops capture and waits until the audio thread is out of the tap. */
    void disable()
    {
        enabled.store (false, std::memory_order_seq_cst);
        while (busy.load (std::memory_order_acquire))
            std::this_thread::yield();
    }

private:
    std::atomic<bool> enabled { false }; // written on the message thread
    std::atomic<bool> busy { false };    // written on the audio thread
};
} // namespace controlcenter

using namespace controlcenter;

//==============================================================================
struct ControlCenter::Impl : public juce::MultiTimer, public juce::ChangeListener
{
    /** The only thing another thread may hold to reach this object, by weak pointer.
        Its pointer is written and read on the message thread only. */
    struct Token
    {
        Impl* impl = nullptr;
    };

    /** Counts receiver messages waiting for the message thread; shared with the
        receivers' callbacks, so it outlives this object. */
    struct InFlight
    {
        std::atomic<int> count { 0 };
    };

    enum class Link
    {
        osc,
        sq
    };

    Impl (ControlCenter& o, Engine& e, std::unique_ptr<MidiInputBackend> midiBackend)
        : owner (o),
          engine (e),
          token (std::make_shared<Token>()),
          hub (midiBackend != nullptr ? std::move (midiBackend) : createSystemMidiBackend())
    {
        token->impl = this;

        hub.setMessageCallback (0, [this] (const juce::MidiMessage& m)
        {
            if (m.isNoteOn (false))
                handleMidiNote (m.getChannel() - 1, m.getNoteNumber());
        });
        hub.setMessageCallback (1, [this] (const juce::MidiMessage& m) { handleMTCMessage (m); });
        hub.setDevicesChangedCallback (0, [this] { owner.sendChangeMessage(); });
        hub.setDevicesChangedCallback (1, [this] { owner.sendChangeMessage(); });
        hub.setClientEnabled (0);

        engine.setRawInputTap (&ltcTap);

        previousRunningHook = std::exchange (engine.onRunningChanged, [this] (bool running)
        {
            if (previousRunningHook)
                previousRunningHook (running);
            handleRunningChanged (running);
        });

        engine.addChangeListener (this);
        startTimer (timecodeDisplayTimerId, timecodeDisplayPeriodMs);
    }

    ~Impl() override
    {
        stopTimer (ltcTimerId);
        stopTimer (mtcWatchTimerId);
        stopTimer (timecodeDisplayTimerId);

        // Song analyses are cancelled here once they exist.

        token->impl = nullptr;

        engine.removeChangeListener (this);
        engine.onRunningChanged = std::move (previousRunningHook);

        engine.setRawInputTap (nullptr);
        ltcTap.disable();
        if (engine.isRunning())
            waitForAudioBlocks (engine.getBlockCounter(), [this] { return engine.isRunning(); },
                                tapLeaveFloorMs, tapLeaveTimeoutMs);

        oscReceiver.reset();
        sqReceiver.reset();
    }

    //==============================================================================
    // Liveness: callbacks for receivers

    int& generationOf (Link link) noexcept { return link == Link::osc ? oscGeneration : sqGeneration; }

    /** A callback for a receiver thread: copies the payload and posts it to the message
        thread, where the handler runs only while this object lives and the link has not
        been rebuilt. With bounded set, payloads beyond the in-flight limit are dropped. */
    template <typename Payload>
    std::function<void (Payload)> makeReceiverCallback (Link link, void (Impl::*handler) (const Payload&), bool bounded)
    {
        std::weak_ptr<Token> weak = token;
        const int generation = generationOf (link);
        std::shared_ptr<InFlight> counter = bounded ? inFlight : nullptr;

        return [weak, generation, counter, link, handler] (Payload payload)
        {
            if (counter != nullptr && counter->count.fetch_add (1) >= maxReceiverMessagesInFlight)
            {
                counter->count.fetch_sub (1);
                return;
            }

            juce::MessageManager::callAsync ([weak, generation, counter, link, handler, p = std::move (payload)]
            {
                if (counter != nullptr)
                    counter->count.fetch_sub (1);

                const auto locked = weak.lock();
                if (locked == nullptr || locked->impl == nullptr)
                    return;
                Impl& self = *locked->impl;
                if (self.generationOf (link) != generation)
                    return;
                (self.*handler) (p);
            });
        };
    }

    OSCReceiverCallbacks makeOSCCallbacks()
    {
        return { makeReceiverCallback<OSCConnectionStatus> (Link::osc, &Impl::handleOSCStatus, false),
                 makeReceiverCallback<osc::Message> (Link::osc, &Impl::handleOSCMessage, true) };
    }

    //==============================================================================
    // Link rebuilds

    bool anyOSCFeatureOn() const noexcept
    {
        return oscMuteFollowEnabled || oscVocalRoleSwitchEnabled || oscLeadModeSwitchEnabled || oscSnapshotRecallEnabled
            || oscTalvorizeEnabled || oscTalvorizeFollowSelectEnabled || oscFaderFollowEnabled || oscChannelNamesEnabled
            || oscMuteGroupsEnabled;
    }

    // Console links (ControlCenterConsole.cpp).
    void updateOSCConfiguration();
    void updateSQConfiguration();

    void setOSCString (juce::String& member, const juce::String& value)
    {
        if (member == value)
            return;
        member = value;
        updateOSCConfiguration();
    }

    void setOSCFlag (bool& member, bool value)
    {
        if (member == value)
            return;
        member = value;
        updateOSCConfiguration();
    }

    //==============================================================================
    // Receiver handlers (message thread, current link only)

    void handleOSCStatus (const OSCConnectionStatus& status);
    void handleOSCMessage (const osc::Message& message);
    void handleSQStatus (const OSCConnectionStatus& status);
    void handleSQMute (const sq::MuteMessage& mute);

    // Writes to the console over the OSC link (ControlCenterConsole.cpp).
    bool canSendToConsole() const noexcept;
    void nameConsoleFaders();
    void sendFaderFeedback();
    void requestChannelNames();
    void propagateMuteGroup (int consoleChannel, bool muted);
    /** The console channel number as written in an address to the console. */
    juce::String formatConsoleChannel (int consoleChannel) const;
    juce::String effectiveGroupFaderAddress (int group) const;
    double getGroupLevel (int group) const;
    void setGroupLevel (int group, double dB);

    //==============================================================================
    // MIDI

    int numSnapshots() const noexcept { return (int) engine.getSnapshots().size(); }
    bool isChannel (int index) const noexcept { return index >= 0 && index < engine.getNumChannels(); }

    /** The index the armed snapshot has now, if it still exists. */
    std::optional<int> snapshotLearnIndex() const
    {
        if (! snapshotLearnId.has_value())
            return {};
        const auto& snapshots = engine.getSnapshots();
        for (size_t i = 0; i < snapshots.size(); ++i)
            if (snapshots[i].id == *snapshotLearnId)
                return (int) i;
        return {};
    }

    void handleMidiNote (int channel, int note)
    {
        const MidiTrigger binding { channel, note };

        // Learns first: the first one that can complete takes the note.
        if (const auto index = snapshotLearnIndex())
        {
            engine.setSnapshotMidiTrigger (*index, binding);
            snapshotLearnId.reset();
            owner.sendChangeMessage();
            return;
        }
        for (int kind = 0; kind < numStripMidiTriggers; ++kind)
        {
            const auto& learn = stripLearn[(size_t) kind];
            if (learn.has_value() && isChannel (*learn))
            {
                setStripMidiTrigger (engine, *learn, (StripMidiTrigger) kind, binding);
                stripLearn[(size_t) kind].reset();
                owner.sendChangeMessage();
                return;
            }
        }
        if (leadModeLearn)
        {
            engine.setLeadModeMidiTrigger (binding);
            leadModeLearn = false;
            owner.sendChangeMessage();
            return;
        }
        if (tapDelayLearn)
        {
            engine.setTapDelayMidiTrigger (binding);
            tapDelayLearn = false;
            owner.sendChangeMessage();
            return;
        }

        // Triggers: a snapshot recall ends the note.
        const auto& snapshots = engine.getSnapshots();
        for (size_t i = 0; i < snapshots.size(); ++i)
        {
            if (snapshots[i].midiTrigger == binding)
            {
                engine.recallSnapshot ((int) i);
                return;
            }
        }

        for (int kind = 0; kind < numStripMidiTriggers; ++kind)
        {
            for (int c = 0; c < engine.getNumChannels(); ++c)
            {
                const auto* state = engine.getChannel (c);
                if (state == nullptr || getStripMidiTrigger (*state, (StripMidiTrigger) kind) != binding)
                    continue;
                fireStripTrigger (c, (StripMidiTrigger) kind);
                break;
            }
        }

        if (engine.getLeadModeMidiTrigger() == binding)
            engine.setLeadMode (engine.getLeadMode() == LeadMode::single ? LeadMode::multiple : LeadMode::single);

        if (engine.getTapDelayMidiTrigger() == binding)
            engine.tapDelayTempo();
    }

    void fireStripTrigger (int c, StripMidiTrigger kind)
    {
        const auto& state = *engine.getChannel (c);
        switch (kind)
        {
            case talvorize: engine.toggleTalvorize (c); break;
            case vocalRole: engine.toggleChannelVocalRole (c); break;
            case bypass: engine.setChannelBypassed (c, ! state.bypassed); break;
            case mute: engine.setChannelMuted (c, ! state.muted); break;
            case male:
                engine.setChannelGenderMode (c, state.genderMode == GenderMode::male ? GenderMode::neutral : GenderMode::male);
                break;
            case female:
                engine.setChannelGenderMode (c, state.genderMode == GenderMode::female ? GenderMode::neutral : GenderMode::female);
                break;
        }
    }

    void handleMTCMessage (const juce::MidiMessage&)
    {
        // MTC reading comes with the timecode follower; it starts nothing before that.
    }

    /** Drops every pending MIDI, OSC and fader learn. */
    void dropAllLearns() noexcept
    {
        snapshotLearnId.reset();
        for (auto& learn : stripLearn)
            learn.reset();
        leadModeLearn = false;
        tapDelayLearn = false;
        snapshotOSCLearn.reset();
        talvorizeOSCLearn.reset();
        faderLearn.reset();
    }

    //==============================================================================
    // Engine and timers

    void handleRunningChanged (bool running)
    {
        // Timecode capture follows the audio here once the timecode follower exists.
        juce::ignoreUnused (running);
    }

    void timerCallback (int) override
    {
        // Timecode capture, the MTC watch and the timecode display come with the follower.
    }

    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        // Tuning-plugin targets are resolved here once they exist.
        sendFaderFeedback();
    }

    //==============================================================================
    ControlCenter& owner;
    Engine& engine;

    std::shared_ptr<Token> token;
    std::shared_ptr<InFlight> inFlight = std::make_shared<InFlight>();
    MidiHub hub;

    // Everything below: message thread only.

    // MIDI learn. The snapshot learn keeps the armed snapshot's id, so that inserting,
    // deleting or undoing meanwhile cannot move it to another snapshot.
    std::optional<juce::Uuid> snapshotLearnId;
    std::array<std::optional<int>, numStripMidiTriggers> stripLearn;
    bool leadModeLearn = false;
    bool tapDelayLearn = false;

    // OSC learn.
    std::optional<int> snapshotOSCLearn;
    std::optional<int> talvorizeOSCLearn;

    // Console OSC settings.
    int oscConsoleProfile = 0;
    juce::String oscHost;
    int oscPort = 0;
    bool oscMuteFollowEnabled = false;
    juce::String oscMuteAddressTemplate;
    bool oscMuteInvertPolarity = false;
    bool oscVocalRoleSwitchEnabled = false;
    juce::String oscVocalRoleSwitchAddressTemplate;
    bool oscLeadModeSwitchEnabled = false;
    juce::String oscLeadModeSwitchAddress;
    bool oscSnapshotRecallEnabled = false;
    bool oscTalvorizeEnabled = false;
    bool oscTalvorizeFollowSelectEnabled = false;
    juce::String oscSelectAddress;
    bool oscSelectOneBased = false;
    bool oscFaderFollowEnabled = false;
    bool oscFaderFeedbackEnabled = false;
    bool oscNameConsoleFaders = true;
    std::array<juce::String, numGroups> groupFaderAddress; // Lead, Backing, Crowd Boost

    // Group fader learn and feedback.
    std::optional<int> faderLearn;
    std::array<double, numGroups> lastFaderLevelDB {};
    std::array<bool, numGroups> lastFaderLevelValid {};
    std::array<bool, numGroups> consoleSpeaksDB { true, true, true };
    std::array<juce::String, numGroups> namedFaderAddress;

    // SQ link.
    juce::String sqHost;
    int sqPort = 0;
    bool sqMuteFollowEnabled = false;
    OSCConnectionStatus sqStatus;
    std::unique_ptr<sq::Receiver> sqReceiver;
    int sqGeneration = 0;

    // Names and mute groups.
    bool oscChannelNamesEnabled = false;
    juce::String oscChannelNameTemplate;
    bool oscMuteGroupsEnabled = false;
    std::vector<std::vector<int>> oscMuteGroups;
    std::map<int, bool> muteEcho; // console channel -> mute state last written to it

    // OSC link.
    OSCConnectionStatus oscStatus;
    std::unique_ptr<OSCReceiver> oscReceiver;
    int oscGeneration = 0;

    // Timecode.
    LTCTap ltcTap;
    std::function<void (bool)> previousRunningHook; // the engine's hook before ours
};
} // namespace talvor
