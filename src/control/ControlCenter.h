#pragma once

#include <juce_events/juce_events.h>

#include "control/MidiHub.h"
#include "control/OSC.h"
#include "control/OSCConnectionStatus.h"
#include "engine/Engine.h"
#include "session/SessionModel.h"
#include "timecode/CuePush.h"
#include "timecode/SongModel.h"
#include "timecode/Timecode.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace talvor
{
class MidiInputBackend;

/** The hub that ties MIDI triggers and learn, the console links and timecode to the
    engine. One per engine; registers itself with the engine as a session participant for
    as long as it lives. Everything here runs on the message thread. */
class ControlCenter : public juce::ChangeBroadcaster, public SessionParticipant
{
public:
    /** The six per-channel MIDI bindings, in the order the engine keeps them. */
    enum StripMidiTrigger : int
    {
        talvorize = 0,
        vocalRole = 1,
        bypass = 2,
        mute = 3,
        male = 4,
        female = 5
    };
    static constexpr int numStripMidiTriggers = 6;

    /** A control centre on the system's MIDI inputs. */
    explicit ControlCenter (Engine& engine);
    /** A control centre on the given MIDI inputs. */
    ControlCenter (Engine& engine, std::unique_ptr<MidiInputBackend> midiBackend);
    ~ControlCenter() override;

    void write (juce::DynamicObject& session) override;
    void read (const juce::var& session, juce::StringArray& warnings) override;
    /** The LTC capture device's UID that reading this session's part would look up. */
    static std::optional<juce::String> getLTCDeviceUID (const juce::var& session);

    /** Change messages about timecode, separate from the main change message. */
    juce::ChangeBroadcaster timecodeBroadcaster;

    void notifyChanged();

    //==============================================================================
    // MIDI input and MIDI learn

    std::vector<MidiHub::InputDevice> getMIDIInputDevices() const;
    /** The trigger input; empty for every input. */
    void setMIDIDeviceIdentifier (std::optional<juce::String> identifier);
    std::optional<juce::String> getMIDIDeviceIdentifier() const;

    void beginStripMidiLearn (int channel, StripMidiTrigger kind);
    void cancelStripMidiLearn (StripMidiTrigger kind);
    void clearStripMidiTrigger (int channel, StripMidiTrigger kind);
    std::optional<int> getStripLearnChannel (StripMidiTrigger kind) const;
    static void setStripMidiTrigger (Engine& engine, int channel, StripMidiTrigger kind, std::optional<MidiTrigger> trigger);
    static std::optional<MidiTrigger> getStripMidiTrigger (const Engine::ChannelState& channel, StripMidiTrigger kind);

    void beginBypassMidiLearn (int channel);
    void beginVocalRoleMidiLearn (int channel);
    void beginTalvorizeMidiLearn (int channel);
    void cancelBypassMidiLearn();
    void cancelVocalRoleMidiLearn();
    void cancelTalvorizeMidiLearn();
    void clearBypassMidiTrigger (int channel);
    void clearVocalRoleMidiTrigger (int channel);
    void clearTalvorizeMidiTrigger (int channel);
    std::optional<int> getBypassLearnChannel() const;
    std::optional<int> getVocalRoleLearnChannel() const;
    std::optional<int> getTalvorizeLearnChannel() const;

    /** Arms the learn for the engine's current snapshot. */
    void beginSnapshotMidiLearn();
    void cancelSnapshotMidiLearn();
    /** The index the armed snapshot has now; empty when none is armed or it is gone. */
    std::optional<int> getSnapshotLearnIndex() const;

    void beginLeadModeMidiLearn();
    void cancelLeadModeMidiLearn();
    bool isLearningLeadModeTrigger() const;
    void clearLeadModeMidiTrigger();

    void beginTapDelayMidiLearn();
    void cancelTapDelayMidiLearn();
    bool isLearningTapDelayTrigger() const;
    void clearTapDelayMidiTrigger();

    /** Drops every pending MIDI, OSC and fader learn; posts nothing. */
    void cancelAllLearns();

    //==============================================================================
    // MIDI template files (.talvormidi; ControlCenterTemplates.cpp)

    /** Writes every MIDI note assignment of the session to a template file; empty, or
        "Couldn't save the MIDI template to " and the full path. */
    juce::String saveMIDITemplate (const juce::File& file);
    /** Applies a template's assignments; empty (a summary then stands in the engine's
        status text), or "That file isn't an TALVOR MIDI template." with nothing changed. */
    juce::String loadMIDITemplate (const juce::File& file);

    //==============================================================================
    // OSC learn

    void beginSnapshotOSCLearn (int snapshotIndex);
    void cancelSnapshotOSCLearn();
    void clearSnapshotOSCTrigger (int snapshotIndex);
    void beginTalvorizeOSCLearn (int channel);
    void cancelTalvorizeOSCLearn();
    void clearTalvorizeOSCTrigger (int channel);
    std::optional<int> getTalvorizeOSCLearnChannel() const;
    std::optional<int> getSnapshotOSCLearnIndex() const;

    //==============================================================================
    // Console OSC settings

    void setOSCConsoleProfile (int profile);
    int getOSCConsoleProfile() const;
    static int getDefaultOSCPort (int profile);
    static juce::String getConsoleProfileDisplayName (int profile);

    void setOSCHost (const juce::String& host);
    void setOSCPort (int port);
    void setOSCMuteAddressTemplate (const juce::String& text);
    void setOSCVocalRoleSwitchAddressTemplate (const juce::String& text);
    void setOSCLeadModeSwitchAddress (const juce::String& text);
    void setOSCSelectAddress (const juce::String& text);
    juce::String getOSCHost() const;
    int getOSCPort() const;
    juce::String getOSCMuteAddressTemplate() const;
    juce::String getOSCVocalRoleSwitchAddressTemplate() const;
    juce::String getOSCLeadModeSwitchAddress() const;
    juce::String getOSCSelectAddress() const;

    void setOSCMuteFollowEnabled (bool enabled);
    void setOSCVocalRoleSwitchEnabled (bool enabled);
    void setOSCLeadModeSwitchEnabled (bool enabled);
    void setOSCSnapshotRecallEnabled (bool enabled);
    void setOSCTalvorizeEnabled (bool enabled);
    void setOSCTalvorizeFollowSelectEnabled (bool enabled);
    bool isOSCMuteFollowEnabled() const;
    bool isOSCVocalRoleSwitchEnabled() const;
    bool isOSCLeadModeSwitchEnabled() const;
    bool isOSCSnapshotRecallEnabled() const;
    bool isOSCTalvorizeEnabled() const;
    bool isOSCTalvorizeFollowSelectEnabled() const;

    void setOSCMuteInvertPolarity (bool invert);
    bool isOSCMuteInvertPolarity() const;
    /** Stores it and posts a change message, changed or not. */
    void setOSCSelectOneBased (bool oneBased);
    bool isOSCSelectOneBased() const;

    OSCConnectionStatus getOSCStatus() const;

    void setOSCFaderFollowEnabled (bool enabled);
    bool isOSCFaderFollowEnabled() const;
    void setOSCFaderFeedbackEnabled (bool enabled);
    bool isOSCFaderFeedbackEnabled() const;
    void setOSCNameConsoleFaders (bool enabled);
    bool isOSCNameConsoleFaders() const;

    /** Group fader learn and addresses; groups 0 Lead, 1 Backing, 2 Crowd Boost. */
    void beginFaderLearn (int group);
    void cancelFaderLearn();
    std::optional<int> getFaderLearnGroup() const;
    void clearGroupFaderAddress (int group);
    /** The stored address, or the profile's default when none is stored. */
    juce::String getGroupFaderAddress (int group) const;
    juce::String getCustomGroupFaderAddress (int group) const;
    /** The group's level range in dB: Lead and Backing -24 to +12, Crowd Boost 0 to +3. */
    static std::pair<double, double> getGroupFaderRange (int group);
    /** The engine level behind a group: the Lead or Backing group gain, or the Crowd Boost
        per doubling, in dB. */
    double getGroupLevel (int group) const;
    void setGroupLevel (int group, double dB);

    void setOSCChannelNamesEnabled (bool enabled);
    void setOSCChannelNameTemplate (const juce::String& text);
    bool isOSCChannelNamesEnabled() const;
    juce::String getOSCChannelNameTemplate() const;

    /** One text per group of console channel numbers. */
    void setOSCMuteGroups (const juce::StringArray& groups);
    juce::StringArray getOSCMuteGroups() const;
    void setOSCMuteGroupsEnabled (bool enabled);
    bool isOSCMuteGroupsEnabled() const;

    //==============================================================================
    // SQ console link

    void setSQHost (const juce::String& host);
    void setSQPort (int port);
    void setSQMuteFollowEnabled (bool enabled);
    juce::String getSQHost() const;
    int getSQPort() const;
    bool isSQMuteFollowEnabled() const;
    OSCConnectionStatus getSQStatus() const;

    //==============================================================================
    // Timecode following (ControlCenterTimecode.cpp)

    /** Follows timecode from the selected source (on), or stops following: correction off
        on every target, running false (off). Nothing when unchanged. */
    void setLTCEnabled (bool enabled);
    bool isLTCEnabled() const;
    void setTimecodeSource (TimecodeSource source);
    TimecodeSource getTimecodeSource() const;
    /** The audio input channel that carries LTC; empty for none. */
    void setLTCInputChannel (std::optional<int> channel);
    std::optional<int> getLTCInputChannel() const;
    void setLTCFrameRate (dsp::FrameRate rate);
    dsp::FrameRate getLTCFrameRate() const;
    /** The MTC input; empty for every input. */
    void setMTCDeviceIdentifier (std::optional<juce::String> identifier);
    std::optional<juce::String> getMTCDeviceIdentifier() const;
    std::vector<MidiHub::InputDevice> getMidiInputs() const;
    /** Timecode is arriving from the selected source. */
    bool isTimecodeRunning() const;
    /** The readout: "--:--:--:--" before any timecode, else the shown value, running on
        between refreshes while timecode arrives. */
    juce::String getTimecodeText() const;
    /** The shown timecode as a position in seconds; empty before any timecode is shown. */
    std::optional<double> getDisplayedTimecodeSeconds() const;

    //==============================================================================
    // Songs and cues (ControlCenterSongs.cpp). Found by id; an unknown id changes nothing
    // and posts nothing. Every change posts one change message. Returned references and
    // pointers stay valid until the next change of that list.

    /** Adds a song for the file and, in the background, copies the file into the project's
        song folder and analyses it (separating the vocal first for a mixed song). The name
        defaults to the file's name without its extension. Failures go to the engine's status
        text; a copy that fails takes the song away again and leaves no file behind. */
    void importSong (const juce::File& source, std::optional<juce::String> name, SongSourceType type);
    const std::vector<SongSlot>& getSongSlots() const;
    const SongSlot* findSongSlot (const juce::Uuid& songId) const;
    /** Removes the song, stops the copy of its file if that still runs and deletes its
        reference file from the project's song folder. A separation or analysis of the song
        runs on (a vocal it separates stays in the folder); its result finds no song. */
    void removeSongSlot (const juce::Uuid& songId);
    void setSongSlotName (const juce::Uuid& songId, const juce::String& name);
    /** The timecode position of the song's start; empty takes the song out of cue selection. */
    void setSongAnchor (const juce::Uuid& songId, std::optional<double> anchorSeconds);
    /** The first song that spans the shown timecode; empty before any timecode is shown. */
    std::optional<juce::Uuid> getCurrentSong() const;
    /** Progress 0..1 of a vocal separation for the song while one is pending or running. */
    std::optional<double> getSeparationProgress (const juce::Uuid& songId) const;
    /** Progress 0..1 of the copy of an imported file into the song folder while it runs. */
    std::optional<double> getSongCopyProgress (const juce::Uuid& songId) const;
    /** True while an import or analysis of the song runs (its copy, separation, reading or
        key analysis). */
    bool isSongAnalysing (const juce::Uuid& songId) const;

    /** Why a song has no analysis results (no duration) although nothing runs for it. */
    using SongAnalysisProblem = talvor::SongAnalysisProblem;
    /** Empty for a song that is analysed or being analysed (and for an unknown id). A reason
        that an analysis gave is kept with the song (and in the session). */
    std::optional<SongAnalysisProblem> getSongAnalysisProblem (const juce::Uuid& songId) const;

    void addSongCue (const juce::Uuid& songId, double seconds);
    void removeSongCue (const juce::Uuid& songId, const juce::Uuid& cueId);
    void setCueTime (const juce::Uuid& songId, const juce::Uuid& cueId, double seconds);
    void setCueKey (const juce::Uuid& songId, const juce::Uuid& cueId, int root, ScaleType scale);
    void setCueSpeed (const juce::Uuid& songId, const juce::Uuid& cueId, double ms);
    void setCueNoteTransition (const juce::Uuid& songId, const juce::Uuid& cueId, double ms);
    const SongCue* findCue (const juce::Uuid& songId, const juce::Uuid& cueId) const;

    //==============================================================================
    // Tuning-plugin targets (ControlCenterTargets.cpp)

    /** Every insert slot whose state names a plugin, channel by channel. */
    std::vector<TargetCandidate> getTargetCandidates() const;
    void addAutotuneTarget (int channel, int slot);
    /** Adds every candidate whose label contains the text (any case; empty: all) and that is
        not a target yet. */
    void addAutotuneTargetsByName (const juce::String& text);
    void removeAutotuneTarget (const juce::Uuid& targetId);
    void setTargetEnabled (const juce::Uuid& targetId, bool enabled);
    void setTargetParameter (const juce::Uuid& targetId, TargetParameter kind, std::optional<juce::String> identifier);
    std::vector<TargetParameterInfo> getTargetParameters (const juce::Uuid& targetId) const;
    /** The (low, high) numbers the first enabled target's parameter of that kind shows at its
        two ends, when both read as numbers and high > low. */
    std::optional<std::pair<double, double>> getTargetParameterRange (TargetParameter kind) const;
    const std::vector<AutotuneTarget>& getAutotuneTargets() const;
    const AutotuneTarget* findAutotuneTarget (const juce::Uuid& targetId) const;

    //==============================================================================
    /** The callbacks the OSC link hands to its receiver: callable from any thread, they
        reach this control centre only while it lives and the link has not been rebuilt
        since they were made. */
    struct OSCReceiverCallbacks
    {
        std::function<void (OSCConnectionStatus)> onStatus;
        std::function<void (osc::Message)> onMessage;
    };
    OSCReceiverCallbacks makeOSCReceiverCallbacks();

    /** Most receiver messages that may wait for the message thread at once; more are dropped. */
    static constexpr int maxReceiverMessagesInFlight = 1024;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
    Engine& engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlCenter)
};

/** Waits, on the message thread, until the audio thread can no longer be inside something
    it was given before: the block counter has advanced twice, or audio stopped, or
    timeoutMs passed; never less than minimumMs. */
void waitForAudioBlocks (const std::atomic<uint64_t>& blockCounter, const std::function<bool()>& audioRunning,
                         double minimumMs, double timeoutMs);

/** The console channel numbers in a mute-group text: 1 to 999, no duplicates, ascending. */
std::vector<int> parseMuteGroup (const juce::String& text);
/** The numbers joined with ", ". */
juce::String formatMuteGroup (const std::vector<int>& group);
} // namespace talvor
