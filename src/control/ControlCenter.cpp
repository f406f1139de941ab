#include "control/ControlCenter.h"

#include "control/ConsoleProfile.h"
#include "control/OSCReceiver.h"
#include "engine/RawInputTap.h"

#include <array>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <utility>

namespace talvor
{
namespace
{
constexpr int ltcTimerId = 1;
constexpr int mtcWatchTimerId = 2;
constexpr int timecodeDisplayTimerId = 3;
constexpr int timecodeDisplayPeriodMs = 33;

constexpr double tapLeaveFloorMs = 25.0;
constexpr double tapLeaveTimeoutMs = 1000.0;

constexpr int numGroups = 3;

bool isValidKind (int kind) noexcept { return kind >= 0 && kind < ControlCenter::numStripMidiTriggers; }
bool isValidGroup (int group) noexcept { return group >= 0 && group < numGroups; }

ConsoleProfile toProfile (int profile) noexcept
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
} // namespace

void waitForAudioBlocks (const std::atomic<uint64_t>& blockCounter, const std::function<bool()>& audioRunning,
                         double minimumMs, double timeoutMs)
{
    const double start = juce::Time::getMillisecondCounterHiRes();
    const uint64_t startBlock = blockCounter.load (std::memory_order_acquire);

    for (;;)
    {
        const double elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        const bool blocksPassed = blockCounter.load (std::memory_order_acquire) >= startBlock + 2;
        const bool stopped = audioRunning == nullptr || ! audioRunning();

        if (elapsed >= minimumMs && (blocksPassed || stopped || elapsed >= timeoutMs))
            return;

        juce::Thread::sleep (1);
    }
}

std::vector<int> parseMuteGroup (const juce::String& text)
{
    juce::StringArray pieces;
    pieces.addTokens (text, " ,;\t/-", "");

    std::set<int> values;
    for (auto piece : pieces)
    {
        piece = piece.trim();
        if (piece.isEmpty() || ! piece.containsOnly ("0123456789") || piece.length() > 4)
            continue;
        const int value = piece.getIntValue();
        if (value >= 1 && value <= 999)
            values.insert (value);
    }
    return { values.begin(), values.end() };
}

juce::String formatMuteGroup (const std::vector<int>& group)
{
    juce::StringArray parts;
    for (int n : group)
        parts.add (juce::String (n));
    return parts.joinIntoString (", ");
}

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
        // The SQ receiver is stopped here once the SQ link exists.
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

    void updateOSCConfiguration()
    {
        for (auto& name : namedFaderAddress)
            name.clear();
        oscReceiver.reset();
        ++oscGeneration;
        oscStatus = {};
        owner.sendChangeMessage();

        if (! anyOSCFeatureOn())
            return;
        // The receiver is created here with makeOSCCallbacks() once the console link is built.
    }

    void updateSQConfiguration()
    {
        ++sqGeneration;
        sqStatus = {};
        owner.sendChangeMessage();
        // The SQ receiver is created here once the SQ link is built.
    }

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

    void handleOSCStatus (const OSCConnectionStatus& status)
    {
        const bool entersUp = status.state == OSCConnectionStatus::up && oscStatus.state != OSCConnectionStatus::up;
        oscStatus = status;
        owner.sendChangeMessage();

        if (entersUp)
        {
            for (auto& name : namedFaderAddress)
                name.clear();
            for (auto& level : lastFaderLevelValid)
                level = false;
            // Fader names, fader feedback and the channel-name request go out here.
        }
    }

    void handleOSCMessage (const osc::Message& message)
    {
        const juce::String address = juce::String::fromUTF8 (message.address.c_str());

        if (snapshotOSCLearn.has_value() && *snapshotOSCLearn >= 0 && *snapshotOSCLearn < numSnapshots())
        {
            engine.setSnapshotOSCTrigger (*snapshotOSCLearn, address);
            snapshotOSCLearn.reset();
            owner.sendChangeMessage();
            return;
        }
        if (talvorizeOSCLearn.has_value() && isChannel (*talvorizeOSCLearn))
        {
            engine.setChannelTalvorizeOSCTrigger (*talvorizeOSCLearn, address);
            talvorizeOSCLearn.reset();
            owner.sendChangeMessage();
            return;
        }
        if (faderLearn.has_value() && isValidGroup (*faderLearn))
        {
            groupFaderAddress[(size_t) *faderLearn] = address;
            namedFaderAddress[(size_t) *faderLearn].clear();
            faderLearn.reset();
            owner.sendChangeMessage();
            return;
        }
        // Recall, Talvorize, select, mutes, names, vocal role, lead mode and faders follow
        // here with the console link.
    }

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
        // Tuning-plugin targets and console fader feedback follow engine changes here.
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

//==============================================================================
ControlCenter::ControlCenter (Engine& e) : ControlCenter (e, nullptr)
{
}

ControlCenter::ControlCenter (Engine& e, std::unique_ptr<MidiInputBackend> midiBackend) : engine (e)
{
    impl = std::make_unique<Impl> (*this, engine, std::move (midiBackend));
    engine.addSessionParticipant (this);
}

ControlCenter::~ControlCenter()
{
    engine.removeSessionParticipant (this);
    impl.reset();
}

void ControlCenter::write (juce::DynamicObject&)
{
    // The remote-control settings are written here once their session keys exist.
}

void ControlCenter::read (const juce::var&, juce::StringArray&)
{
}

void ControlCenter::notifyChanged()
{
    sendChangeMessage();
}

ControlCenter::OSCReceiverCallbacks ControlCenter::makeOSCReceiverCallbacks()
{
    return impl->makeOSCCallbacks();
}

//==============================================================================
// MIDI input and learn

std::vector<MidiHub::InputDevice> ControlCenter::getMIDIInputDevices() const
{
    return impl->hub.listInputs();
}

void ControlCenter::setMIDIDeviceIdentifier (std::optional<juce::String> identifier)
{
    impl->hub.setClientDevice (0, std::move (identifier));
    sendChangeMessage();
}

std::optional<juce::String> ControlCenter::getMIDIDeviceIdentifier() const
{
    return impl->hub.getClientDevice (0);
}

void ControlCenter::beginStripMidiLearn (int channel, StripMidiTrigger kind)
{
    if (! isValidKind (kind) || ! impl->isChannel (channel))
        return;
    impl->dropAllLearns();
    impl->stripLearn[(size_t) kind] = channel;
    sendChangeMessage();
}

void ControlCenter::cancelStripMidiLearn (StripMidiTrigger kind)
{
    if (! isValidKind (kind))
        return;
    impl->stripLearn[(size_t) kind].reset();
    sendChangeMessage();
}

void ControlCenter::clearStripMidiTrigger (int channel, StripMidiTrigger kind)
{
    setStripMidiTrigger (engine, channel, kind, std::nullopt);
    sendChangeMessage();
}

std::optional<int> ControlCenter::getStripLearnChannel (StripMidiTrigger kind) const
{
    return isValidKind (kind) ? impl->stripLearn[(size_t) kind] : std::nullopt;
}

void ControlCenter::setStripMidiTrigger (Engine& engine, int channel, StripMidiTrigger kind, std::optional<MidiTrigger> trigger)
{
    switch (kind)
    {
        case talvorize: engine.setChannelTalvorizeMidiTrigger (channel, trigger); break;
        case vocalRole: engine.setChannelVocalRoleMidiTrigger (channel, trigger); break;
        case bypass: engine.setChannelBypassMidiTrigger (channel, trigger); break;
        case mute: engine.setChannelMuteMidiTrigger (channel, trigger); break;
        case male: engine.setChannelMaleMidiTrigger (channel, trigger); break;
        case female: engine.setChannelFemaleMidiTrigger (channel, trigger); break;
        default: break;
    }
}

std::optional<MidiTrigger> ControlCenter::getStripMidiTrigger (const Engine::ChannelState& channel, StripMidiTrigger kind)
{
    switch (kind)
    {
        case talvorize: return channel.talvorizeMidiTrigger;
        case vocalRole: return channel.vocalRoleMidiTrigger;
        case bypass: return channel.bypassMidiTrigger;
        case mute: return channel.muteMidiTrigger;
        case male: return channel.maleMidiTrigger;
        case female: return channel.femaleMidiTrigger;
        default: return std::nullopt;
    }
}

void ControlCenter::beginBypassMidiLearn (int channel) { beginStripMidiLearn (channel, bypass); }
void ControlCenter::beginVocalRoleMidiLearn (int channel) { beginStripMidiLearn (channel, vocalRole); }
void ControlCenter::beginTalvorizeMidiLearn (int channel) { beginStripMidiLearn (channel, talvorize); }
void ControlCenter::cancelBypassMidiLearn() { cancelStripMidiLearn (bypass); }
void ControlCenter::cancelVocalRoleMidiLearn() { cancelStripMidiLearn (vocalRole); }
void ControlCenter::cancelTalvorizeMidiLearn() { cancelStripMidiLearn (talvorize); }

void ControlCenter::clearBypassMidiTrigger (int channel)
{
    engine.setChannelBypassMidiTrigger (channel, std::nullopt);
    engine.sendChangeMessage();
}

void ControlCenter::clearVocalRoleMidiTrigger (int channel)
{
    engine.setChannelVocalRoleMidiTrigger (channel, std::nullopt);
    engine.sendChangeMessage();
}

void ControlCenter::clearTalvorizeMidiTrigger (int channel)
{
    engine.setChannelTalvorizeMidiTrigger (channel, std::nullopt);
    engine.sendChangeMessage();
}

std::optional<int> ControlCenter::getBypassLearnChannel() const { return getStripLearnChannel (bypass); }
std::optional<int> ControlCenter::getVocalRoleLearnChannel() const { return getStripLearnChannel (vocalRole); }
std::optional<int> ControlCenter::getTalvorizeLearnChannel() const { return getStripLearnChannel (talvorize); }

void ControlCenter::beginSnapshotMidiLearn()
{
    const auto current = engine.getCurrentSnapshotIndex();
    if (! current.has_value() || *current < 0 || *current >= impl->numSnapshots())
        return;
    impl->dropAllLearns();
    impl->snapshotLearnId = engine.getSnapshots()[(size_t) *current].id;
    sendChangeMessage();
}

void ControlCenter::cancelSnapshotMidiLearn()
{
    impl->snapshotLearnId.reset();
    sendChangeMessage();
}

std::optional<int> ControlCenter::getSnapshotLearnIndex() const
{
    return impl->snapshotLearnIndex();
}

void ControlCenter::beginLeadModeMidiLearn()
{
    impl->dropAllLearns();
    impl->leadModeLearn = true;
    sendChangeMessage();
}

void ControlCenter::cancelLeadModeMidiLearn()
{
    impl->leadModeLearn = false;
    sendChangeMessage();
}

bool ControlCenter::isLearningLeadModeTrigger() const { return impl->leadModeLearn; }
void ControlCenter::clearLeadModeMidiTrigger() { engine.setLeadModeMidiTrigger (std::nullopt); }

void ControlCenter::beginTapDelayMidiLearn()
{
    impl->dropAllLearns();
    impl->tapDelayLearn = true;
    sendChangeMessage();
}

void ControlCenter::cancelTapDelayMidiLearn()
{
    impl->tapDelayLearn = false;
    sendChangeMessage();
}

bool ControlCenter::isLearningTapDelayTrigger() const { return impl->tapDelayLearn; }
void ControlCenter::clearTapDelayMidiTrigger() { engine.setTapDelayMidiTrigger (std::nullopt); }

void ControlCenter::cancelAllLearns()
{
    impl->dropAllLearns();
}

//==============================================================================
// OSC learn

void ControlCenter::beginSnapshotOSCLearn (int snapshotIndex)
{
    if (snapshotIndex < 0 || snapshotIndex >= impl->numSnapshots())
        return;
    impl->dropAllLearns();
    impl->snapshotOSCLearn = snapshotIndex;
    sendChangeMessage();
}

void ControlCenter::cancelSnapshotOSCLearn()
{
    impl->snapshotOSCLearn.reset();
    sendChangeMessage();
}

void ControlCenter::clearSnapshotOSCTrigger (int snapshotIndex)
{
    if (snapshotIndex < 0 || snapshotIndex >= impl->numSnapshots())
        return;
    engine.setSnapshotOSCTrigger (snapshotIndex, std::nullopt);
    engine.sendChangeMessage();
}

void ControlCenter::beginTalvorizeOSCLearn (int channel)
{
    if (! impl->isChannel (channel))
        return;
    impl->dropAllLearns();
    impl->talvorizeOSCLearn = channel;
    sendChangeMessage();
}

void ControlCenter::cancelTalvorizeOSCLearn()
{
    impl->talvorizeOSCLearn.reset();
    sendChangeMessage();
}

void ControlCenter::clearTalvorizeOSCTrigger (int channel)
{
    engine.setChannelTalvorizeOSCTrigger (channel, std::nullopt);
}

std::optional<int> ControlCenter::getTalvorizeOSCLearnChannel() const { return impl->talvorizeOSCLearn; }
std::optional<int> ControlCenter::getSnapshotOSCLearnIndex() const { return impl->snapshotOSCLearn; }

//==============================================================================
// Console OSC settings

void ControlCenter::setOSCConsoleProfile (int profile)
{
    auto& d = *impl;
    const int previous = d.oscConsoleProfile;
    d.oscConsoleProfile = profile;
    if (profile == (int) ConsoleProfile::x32 && previous != profile)
        d.oscMuteInvertPolarity = true;
    else if (profile == (int) ConsoleProfile::wing && previous != profile)
        d.oscMuteInvertPolarity = false;
    d.updateOSCConfiguration();
}

int ControlCenter::getOSCConsoleProfile() const { return impl->oscConsoleProfile; }

int ControlCenter::getDefaultOSCPort (int profile)
{
    return talvor::getDefaultOSCPort (toProfile (profile));
}

juce::String ControlCenter::getConsoleProfileDisplayName (int profile)
{
    if (profile < 0 || profile > 3)
        return {};
    return talvor::getConsoleProfileDisplayName ((ConsoleProfile) profile);
}

void ControlCenter::setOSCHost (const juce::String& host) { impl->setOSCString (impl->oscHost, host); }

void ControlCenter::setOSCPort (int port)
{
    if (impl->oscPort == port)
        return;
    impl->oscPort = port;
    impl->updateOSCConfiguration();
}

void ControlCenter::setOSCMuteAddressTemplate (const juce::String& t) { impl->setOSCString (impl->oscMuteAddressTemplate, t); }
void ControlCenter::setOSCVocalRoleSwitchAddressTemplate (const juce::String& t) { impl->setOSCString (impl->oscVocalRoleSwitchAddressTemplate, t); }
void ControlCenter::setOSCLeadModeSwitchAddress (const juce::String& t) { impl->setOSCString (impl->oscLeadModeSwitchAddress, t); }
void ControlCenter::setOSCSelectAddress (const juce::String& t) { impl->setOSCString (impl->oscSelectAddress, t); }
juce::String ControlCenter::getOSCHost() const { return impl->oscHost; }
int ControlCenter::getOSCPort() const { return impl->oscPort; }
juce::String ControlCenter::getOSCMuteAddressTemplate() const { return impl->oscMuteAddressTemplate; }
juce::String ControlCenter::getOSCVocalRoleSwitchAddressTemplate() const { return impl->oscVocalRoleSwitchAddressTemplate; }
juce::String ControlCenter::getOSCLeadModeSwitchAddress() const { return impl->oscLeadModeSwitchAddress; }
juce::String ControlCenter::getOSCSelectAddress() const { return impl->oscSelectAddress; }

void ControlCenter::setOSCMuteFollowEnabled (bool on) { impl->setOSCFlag (impl->oscMuteFollowEnabled, on); }
void ControlCenter::setOSCVocalRoleSwitchEnabled (bool on) { impl->setOSCFlag (impl->oscVocalRoleSwitchEnabled, on); }
void ControlCenter::setOSCLeadModeSwitchEnabled (bool on) { impl->setOSCFlag (impl->oscLeadModeSwitchEnabled, on); }
void ControlCenter::setOSCSnapshotRecallEnabled (bool on) { impl->setOSCFlag (impl->oscSnapshotRecallEnabled, on); }
void ControlCenter::setOSCTalvorizeEnabled (bool on) { impl->setOSCFlag (impl->oscTalvorizeEnabled, on); }
void ControlCenter::setOSCTalvorizeFollowSelectEnabled (bool on) { impl->setOSCFlag (impl->oscTalvorizeFollowSelectEnabled, on); }
bool ControlCenter::isOSCMuteFollowEnabled() const { return impl->oscMuteFollowEnabled; }
bool ControlCenter::isOSCVocalRoleSwitchEnabled() const { return impl->oscVocalRoleSwitchEnabled; }
bool ControlCenter::isOSCLeadModeSwitchEnabled() const { return impl->oscLeadModeSwitchEnabled; }
bool ControlCenter::isOSCSnapshotRecallEnabled() const { return impl->oscSnapshotRecallEnabled; }
bool ControlCenter::isOSCTalvorizeEnabled() const { return impl->oscTalvorizeEnabled; }
bool ControlCenter::isOSCTalvorizeFollowSelectEnabled() const { return impl->oscTalvorizeFollowSelectEnabled; }

void ControlCenter::setOSCMuteInvertPolarity (bool invert)
{
    if (impl->oscMuteInvertPolarity == invert)
        return;
    impl->oscMuteInvertPolarity = invert;
    sendChangeMessage();
}

bool ControlCenter::isOSCMuteInvertPolarity() const { return impl->oscMuteInvertPolarity; }

void ControlCenter::setOSCSelectOneBased (bool oneBased)
{
    impl->oscSelectOneBased = oneBased;
    sendChangeMessage();
}

bool ControlCenter::isOSCSelectOneBased() const { return impl->oscSelectOneBased; }

OSCConnectionStatus ControlCenter::getOSCStatus() const { return impl->oscStatus; }

void ControlCenter::setOSCFaderFollowEnabled (bool enabled)
{
    impl->setOSCFlag (impl->oscFaderFollowEnabled, enabled);
    // The console faders are named here once the console link is built.
}

bool ControlCenter::isOSCFaderFollowEnabled() const { return impl->oscFaderFollowEnabled; }

void ControlCenter::setOSCFaderFeedbackEnabled (bool enabled)
{
    if (impl->oscFaderFeedbackEnabled == enabled)
        return;
    impl->oscFaderFeedbackEnabled = enabled;
    for (auto& valid : impl->lastFaderLevelValid)
        valid = false;
    sendChangeMessage();
    // Fader names and fader feedback go out here once the console link is built.
}

bool ControlCenter::isOSCFaderFeedbackEnabled() const { return impl->oscFaderFeedbackEnabled; }

void ControlCenter::setOSCNameConsoleFaders (bool enabled)
{
    if (impl->oscNameConsoleFaders == enabled)
        return;
    impl->oscNameConsoleFaders = enabled;
    for (auto& name : impl->namedFaderAddress)
        name.clear();
    sendChangeMessage();
}

bool ControlCenter::isOSCNameConsoleFaders() const { return impl->oscNameConsoleFaders; }

void ControlCenter::beginFaderLearn (int group)
{
    if (! isValidGroup (group))
        return;
    impl->dropAllLearns();
    impl->faderLearn = group;
    sendChangeMessage();
}

void ControlCenter::cancelFaderLearn()
{
    impl->faderLearn.reset();
    sendChangeMessage();
}

std::optional<int> ControlCenter::getFaderLearnGroup() const { return impl->faderLearn; }

void ControlCenter::clearGroupFaderAddress (int group)
{
    if (! isValidGroup (group))
        return;
    impl->groupFaderAddress[(size_t) group].clear();
    impl->namedFaderAddress[(size_t) group].clear();
    sendChangeMessage();
}

juce::String ControlCenter::getGroupFaderAddress (int group) const
{
    if (! isValidGroup (group))
        return {};
    const auto& stored = impl->groupFaderAddress[(size_t) group];
    if (stored.isNotEmpty())
        return stored;
    return getDefaultGroupFaderAddress (toProfile (impl->oscConsoleProfile), group);
}

juce::String ControlCenter::getCustomGroupFaderAddress (int group) const
{
    return isValidGroup (group) ? impl->groupFaderAddress[(size_t) group] : juce::String();
}

void ControlCenter::setOSCChannelNamesEnabled (bool enabled)
{
    if (impl->oscChannelNamesEnabled == enabled)
        return;
    impl->oscChannelNamesEnabled = enabled;
    sendChangeMessage();
    // The console is asked for its channel names here once the console link is built.
}

void ControlCenter::setOSCChannelNameTemplate (const juce::String& text)
{
    if (impl->oscChannelNameTemplate == text)
        return;
    impl->oscChannelNameTemplate = text;
    sendChangeMessage();
}

bool ControlCenter::isOSCChannelNamesEnabled() const { return impl->oscChannelNamesEnabled; }
juce::String ControlCenter::getOSCChannelNameTemplate() const { return impl->oscChannelNameTemplate; }

void ControlCenter::setOSCMuteGroups (const juce::StringArray& texts)
{
    std::vector<std::vector<int>> groups;
    for (const auto& text : texts)
    {
        auto group = parseMuteGroup (text);
        if (group.size() >= 2)
            groups.push_back (std::move (group));
    }
    if (groups == impl->oscMuteGroups)
        return;
    impl->oscMuteGroups = std::move (groups);
    impl->muteEcho.clear();
    sendChangeMessage();
}

juce::StringArray ControlCenter::getOSCMuteGroups() const
{
    juce::StringArray texts;
    for (const auto& group : impl->oscMuteGroups)
        texts.add (formatMuteGroup (group));
    return texts;
}

void ControlCenter::setOSCMuteGroupsEnabled (bool enabled)
{
    if (impl->oscMuteGroupsEnabled == enabled)
        return;
    impl->oscMuteGroupsEnabled = enabled;
    impl->muteEcho.clear();
    sendChangeMessage();
}

bool ControlCenter::isOSCMuteGroupsEnabled() const { return impl->oscMuteGroupsEnabled; }

//==============================================================================
// SQ link

void ControlCenter::setSQHost (const juce::String& host)
{
    if (impl->sqHost == host)
        return;
    impl->sqHost = host;
    impl->updateSQConfiguration();
}

void ControlCenter::setSQPort (int port)
{
    if (impl->sqPort == port)
        return;
    impl->sqPort = port;
    impl->updateSQConfiguration();
}

void ControlCenter::setSQMuteFollowEnabled (bool enabled)
{
    if (impl->sqMuteFollowEnabled == enabled)
        return;
    impl->sqMuteFollowEnabled = enabled;
    impl->updateSQConfiguration();
}

juce::String ControlCenter::getSQHost() const { return impl->sqHost; }
int ControlCenter::getSQPort() const { return impl->sqPort; }
bool ControlCenter::isSQMuteFollowEnabled() const { return impl->sqMuteFollowEnabled; }
OSCConnectionStatus ControlCenter::getSQStatus() const { return impl->sqStatus; }
} // namespace talvor
