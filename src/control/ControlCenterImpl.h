#pragma once

// The control centre's private state, shared by its source files (ControlCenter*.cpp).

#include "control/ControlCenter.h"
#include "control/ConsoleProfile.h"
#include "control/LTCTap.h"
#include "control/OSCReceiver.h"
#include "control/SQReceiver.h"
#include "timecode/LTCDecoder.h"
#include "timecode/MTCAssembler.h"
#include "timecode/VocalSeparator.h"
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

constexpr int ltcPullPeriodMs = 20;
constexpr int mtcWatchPeriodMs = 500;
constexpr double mtcTimeoutMs = 3000.0;
constexpr double ltcNoSamplesTimeoutMs = 3000.0;
constexpr double timecodeRefreshIntervalMs = 66.66666666666667;
constexpr double readoutFreewheelSeconds = 0.2;
constexpr double tapLeaveTimeoutMs = 1000.0;

constexpr int numGroups = 3;

inline bool isValidKind (int kind) noexcept { return kind >= 0 && kind < ControlCenter::numStripMidiTriggers; }
inline bool isValidGroup (int group) noexcept { return group >= 0 && group < numGroups; }

inline ConsoleProfile toProfile (int profile) noexcept
{
    return profile >= 0 && profile <= 3 ? (ConsoleProfile) profile : ConsoleProfile::custom;
}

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

        // Song copies and separated vocals cut short by a kill, a crash or a power cut in an
        // earlier run; nothing this process is still writing is taken.
        removeUnfinishedSongFiles();

        hub.setMessageCallback (0, [this] (const juce::MidiMessage& m)
        {
            if (m.isNoteOn (false))
                handleMidiNote (m.getChannel() - 1, m.getNoteNumber());
        });
        hub.setMessageCallback (1, [this] (const juce::MidiMessage& m) { handleMTCMessage (m); });
        hub.setDevicesChangedCallback (0, [this] { owner.sendChangeMessage(); });
        hub.setDevicesChangedCallback (1, [this] { owner.sendChangeMessage(); });
        hub.setClientEnabled (0);

        engine.setRawInputTap (ltcTap.get());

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

        cancelSongAnalyses();

        token->impl = nullptr;

        engine.removeChangeListener (this);
        engine.onRunningChanged = std::move (previousRunningHook);

        releaseLtcTap();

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

    void handleMTCMessage (const juce::MidiMessage& message); // ControlCenterTimecode.cpp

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

    // Timecode capture follows the audio, and the timers: ControlCenterTimecode.cpp.
    void handleRunningChanged (bool running);
    void timerCallback (int timerId) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        resolvePendingTargets();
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

    // Timecode following, songs and targets. Message thread only, except that the audio
    // thread calls into ltcTap (see LTCTap).
    void notifyChanged() { owner.sendChangeMessage(); }

    // ControlCenterTimecode.cpp
    void startTimecode();
    void ltcEnable (double sampleRate);
    /** A decoder with an empty bit history, its frames and loss going to the follower. */
    void newLtcDecoder (double sampleRate);
    void stopLtcCapture();
    void stopMtc();
    void setTimecodeRunning (bool running);
    void onTimecode (const dsp::LTCTimecode& timecode, TimecodeSource source);
    void onTimecodeLost (TimecodeSource source);
    /** Following stopped, was lost or changed source: running false, the pushed cues
        forgotten (so the current cues go out again on resume), correction off. */
    void timecodeStopped();
    void checkMtcTimeout();
    void pullLtc();
    void refreshTimecodeDisplay();
    std::optional<double> getLtcSampleRate() const;
    /** Takes the tap from the engine and deletes it once no audio callback can call it. */
    void releaseLtcTap();
    static double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    // ControlCenterTargets.cpp
    void applyTimecodePosition (double seconds);
    void pushCueToTargets (const SongCue& cue);
    void disableTargetCorrection();
    juce::AudioPluginInstance* findTargetPlugin (const AutotuneTarget& target) const;
    juce::String targetLabel (const AutotuneTarget& target) const;
    void detectTargetParameters (AutotuneTarget& target);
    std::vector<TargetParameterInfo> getTargetParameters (const AutotuneTarget& target) const;
    void resolvePendingTargets();
    AutotuneTarget* findTarget (const juce::Uuid& id);

    // ControlCenterSongs.cpp
    SongSlot* findSong (const juce::Uuid& id);
    SongCue* findSongCue (const juce::Uuid& songId, const juce::Uuid& cueId);
    /** The project's song folder: SongMedia/<project id> in the per-user folder. */
    juce::File songMediaFolder() const;

    // ControlCenterImport.cpp

    /** The copy of a new import, which is cancelled on its own: a session read or the
        song's removal stops the copy, and nothing after it. */
    struct SongCopy
    {
        vocalsep::CancelHandle handle;
        /** Set under the handle's lock once the copy stands under the song's file name: after
            a cancel it tells for good whether the copy was cut short. */
        std::atomic<bool> placed { false };
    };

    /** What one analysis thread owns: copies of everything it needs, nothing of this object. */
    struct SongAnalysisJob
    {
        std::weak_ptr<Token> token;
        std::shared_ptr<vocalsep::CancelHandle> handle; // the separation and the analysis
        std::shared_ptr<SongCopy> copy;                 // present with copySource
        juce::Uuid songId;
        std::optional<juce::File> copySource;    // a new import: copied to importedFile first
        juce::File importedFile;
        SongSourceType sourceType = SongSourceType::mixedSong;
        std::optional<juce::File> existingVocal; // a vocal separated before, when it still exists
        bool mediaFolderUsable = false;
        juce::File vocalOutput;                  // where a new separation writes the vocal
        juce::String vocalFileName;              // its name, stored in the song on success
    };

    /** What an analysis thread hands back to the message thread. */
    struct SongAnalysisResult
    {
        juce::Uuid songId;
        std::optional<std::vector<SongCue>> cues; // none when nothing could be analysed
        double durationSeconds = 0.0;
        std::optional<juce::String> separatedVocalFilename;
        juce::String errorText; // a separation that failed or could not run
        juce::String problem;   // why there are no cues (a clause)
        bool noUsableSignal = false;
        bool copyFailed = false; // the imported file could not be copied: the song goes again
        juce::String copySourceName;
    };

    /** A running analysis: its cancel handles and its thread, which this object joins once
        the result has arrived (or, when its copy was cut short by a session read or the
        control centre goes, at once). */
    struct AnalysisJobEntry
    {
        juce::Uuid songId;
        std::shared_ptr<vocalsep::CancelHandle> handle;
        std::shared_ptr<SongCopy> copy; // null when the job copies nothing
        std::thread thread;

        /** Cancels the job's copy if it is still being made; true when it was (the thread
            then removes what it wrote and ends). A job past its copy runs on. */
        bool stopCopy();
    };

    /** With copyFrom, the thread first copies that file to wav (a new import). */
    void analyzeSongSlot (const juce::Uuid& songId, const juce::File& wav, SongSourceType type,
                          std::optional<juce::File> copyFrom = {});
    /** The thread's work: the copy of a new import, separation when asked, reading, key
        analysis. */
    static SongAnalysisResult runSongAnalysis (const SongAnalysisJob& job);
    void finishSongAnalysis (const SongAnalysisResult& result, const vocalsep::CancelHandle* handle);
    /** The status text of an imported file that could not be copied into the song folder. */
    juce::String copyFailureText (const juce::String& sourceName) const;
    /** Cancels every analysis and waits for their threads to end (each notices a cancel
        within a block of its work); what they still post is dropped. Only the destructor
        calls it. */
    void cancelSongAnalyses();
    /** Stops the copies still being made (a session read): waits for their threads, which
        remove what they wrote, and forgets those jobs, so what they still post is dropped.
        Analyses and separations past their copy run on. */
    void stopSongCopies();
    /** Removes, from every project's song folder, the temporary files of song copies and
        separated vocals that nothing in this process is writing: what an import or a
        separation cut short by a kill, a crash or a power cut left. Logs each file removed. */
    static void removeUnfinishedSongFiles();

    // ControlCenterSession.cpp
    void write (juce::DynamicObject& session);
    void read (const juce::var& session, juce::StringArray& warnings);

    bool timecodeEnabled = false;
    TimecodeSource timecodeSource = TimecodeSource::audioLTC;
    std::optional<int> ltcInputChannel;
    dsp::FrameRate ltcFrameRate = dsp::FrameRate::fps25;
    std::unique_ptr<LTCTap> ltcTap = std::make_unique<LTCTap>();
    std::unique_ptr<dsp::LTCDecoder> ltcDecoder; // present while LTC capture runs
    double ltcSampleRate = 48000.0;              // the rate LTC capture was armed with
    std::vector<float> ltcPullBuffer;            // grows to the most samples pulled at once
    double ltcLastSamplesMs = 0.0;               // when samples last came out of the ring

    dsp::MTCAssembler mtcAssembler;
    bool mtcStarted = false;
    std::optional<double> lastMtcMs;
    bool mtcStale = false;

    std::optional<dsp::LTCTimecode> displayedTimecode; // shown by the readout
    std::optional<dsp::LTCTimecode> pendingTimecode;   // newest value not shown yet
    double displayedAtMs = 0.0;
    double lastRefreshMs = 0.0;
    bool timecodeRunning = false;

    std::vector<SongSlot> songSlots;
    std::vector<AutotuneTarget> autotuneTargets;
    std::map<juce::Uuid, juce::Uuid> lastPushedCue; // song id -> cue last pushed for it
    std::map<juce::Uuid, double> separationProgress; // song id -> 0..1 while its job's separation is due or runs
    std::map<juce::Uuid, double> copyProgress;       // song id -> 0..1 while its imported file is copied
    std::vector<AnalysisJobEntry> analysisJobs;      // one per running song analysis
    std::set<juce::Uuid> pendingTargets;            // restored targets whose plugin may still load

    std::function<void (bool)> previousRunningHook; // the engine's hook before ours
};
} // namespace talvor
