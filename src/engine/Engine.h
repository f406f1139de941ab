#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include "engine/DeviceScanner.h"
#include "engine/DeviceSelection.h"
#include "platform/MixerTypes.h"
#include "engine/LatencyTest.h"
#include "engine/MeterSnapshot.h"
#include "engine/RealtimeParams.h"
#include "engine/Retirer.h"
#include "session/SessionModel.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace juce
{
class DocumentWindow;
class TopLevelWindow;
}

namespace talvor
{
class MasterOutputBridge;
class RawInputTap;
class RealtimeState;
// Insert-slot plugins (plugins/LoadedPlugin.h, plugins/PluginCatalog.h, plugins/PluginWindowManager.h).
struct LoadedPlugin;
struct PluginLoadRecord;
class PluginCatalog;
class PluginWindowManager;
class SessionWriter;
class DriverStopWatch;
namespace platform
{
class JackConnectionKeeper;
}
// The preset store (plugins/PluginPresetStore.h).
struct PluginPreset;
class PluginPresetStore;

/** The engine's one-entry plugin clipboard: what the last successful copy took from a slot. */
struct PluginClipboard
{
    PluginReference reference;              // the copied plugin's identity
    juce::String pluginName;                // its name, for messages
    std::optional<juce::MemoryBlock> state; // its state at copy time; empty when it gave none
};

/** The audio buffer sizes the engine accepts: 32, 64, 96, 128, 192, 256, 512, 768, 1024, 2048. */
const std::vector<int>& availableBufferSizes();

/** The mixer's model: channels, mixer parameters, audio devices and the audio path.

    Lives on the message thread; every change goes through its operations. A setter checks its
    index, clamps and stores the value, publishes a new parameter set for the audio thread
    (unless a batch is open) and posts one coalesced change message. */
class Engine : public juce::ChangeBroadcaster,
               public juce::MultiTimer,
               public juce::ChangeListener
{
public:
    /** One channel of the engine. */
    struct ChannelState
    {
        juce::Uuid id;
        juce::String name;
        std::optional<int> inputChannelIndex;
        OutputRouting outputRouting;
        ChannelMode channelMode = ChannelMode::mono;
        std::optional<int> stereoInputLeftChannel;
        GenderMode genderMode = GenderMode::neutral;
        bool muted = false;
        bool bypassed = false;
        double trim = 1.0;
        VocalRole vocalRole = VocalRole::none;
        std::vector<PluginSlotState> pluginSlots = std::vector<PluginSlotState> (5);
        std::optional<MidiTrigger> talvorizeMidiTrigger;
        std::optional<MidiTrigger> vocalRoleMidiTrigger;
        std::optional<MidiTrigger> bypassMidiTrigger;
        std::optional<MidiTrigger> muteMidiTrigger;
        std::optional<MidiTrigger> maleMidiTrigger;
        std::optional<MidiTrigger> femaleMidiTrigger;
        std::optional<juce::String> talvorizeOSCTrigger;
        std::optional<int> consoleChannelNumber;
    };

    static constexpr int numPluginSlots = 5;

    /** The LTC capture device's callback (defined in engine/RealtimeState.h). */
    class LTCForwarder;

    explicit Engine (int numChannels);
    /** With the plugin catalog to use instead of one with the default folders and scan
        child (tests point it at their own folders); null makes the default one. */
    Engine (int numChannels, std::unique_ptr<PluginCatalog> pluginCatalogToUse);
    /** The program's start: what the start asks of the drivers (the device lists, the devices
        the session about to be applied names, the first device when it names none) is found on
        the scanner's thread from here on, while the rest is built; the device queries take its
        answers (waiting for them when they need them) instead of asking the drivers on this
        thread, until endStartupDevices(). */
    Engine (int numChannels, const DeviceDiscovery::Request& startupDevices);
    ~Engine() override;

    //==============================================================================
    // Channels

    int getNumChannels() const noexcept { return (int) channels.size(); }
    const ChannelState* getChannel (int index) const noexcept;
    int findChannelIndex (const juce::Uuid& id) const noexcept;

    void setChannelName (int index, const juce::String& name);
    void setChannelInput (int index, std::optional<int> input);
    void setChannelGenderMode (int index, GenderMode mode);
    void setChannelMuted (int index, bool muted);
    void setChannelBypassed (int index, bool bypassed);
    void setChannelTrim (int index, double trim);
    /** For controls that move continuously: publishes even inside a batch, posts no message. */
    void setChannelTrimImmediate (int index, double trim);
    void setChannelVocalRole (int index, VocalRole role);
    void toggleChannelVocalRole (int index);
    void setChannelMode (int index, ChannelMode mode);
    void setChannelStereoInputLeft (int index, std::optional<int> left);
    void setChannelOutputMono (int index, std::optional<int> output);
    void setChannelOutputStereo (int index, bool stereo);
    void setChannelStereoOutputLeft (int index, std::optional<int> left);
    void setChannelOutputPan (int index, double pan);
    /** Every channel's output becomes none (pan centred); inputs and modes stay. */
    void clearAllOutputs();
    /** With a main device: channel i gets input i and mono output i where the device has
        them, else none; stereo channels keep their output. */
    void resetRoutingOneToOne();
    void setChannelConsoleNumber (int index, std::optional<int> number);
    int getConsoleChannelNumber (int index) const noexcept;
    std::vector<int> findChannelsByConsoleNumber (int number) const;

    void setChannelTalvorizeMidiTrigger (int index, std::optional<MidiTrigger> trigger);
    void setChannelVocalRoleMidiTrigger (int index, std::optional<MidiTrigger> trigger);
    void setChannelBypassMidiTrigger (int index, std::optional<MidiTrigger> trigger);
    void setChannelMuteMidiTrigger (int index, std::optional<MidiTrigger> trigger);
    void setChannelMaleMidiTrigger (int index, std::optional<MidiTrigger> trigger);
    void setChannelFemaleMidiTrigger (int index, std::optional<MidiTrigger> trigger);
    void setChannelTalvorizeOSCTrigger (int index, std::optional<juce::String> address);

    //==============================================================================
    // Tap tempo

    struct TapTempoResult
    {
        std::optional<double> intervalMs; // the average tap interval, from the second tap of a run on
        int count = 0;                    // delay plugins whose tempo or time was set
    };
    /** One tap of the delay tempo: a pause of more than 2.5 s starts a new run, and the
        average interval of the last five taps is the result. */
    TapTempoResult tapDelayTempo();
    /** The same for a tap at a given time in seconds on the high-resolution counter's scale
        (tapDelayTempo passes the counter's time now). */
    TapTempoResult tapDelayTempoAt (double seconds);
    /** The recent tap times in seconds, oldest first (at most five). */
    const std::vector<double>& getTapTimes() const noexcept { return tapTimes; }

    //==============================================================================
    // Master and automix parameters

    double getMasterTargetDB() const noexcept { return masterTargetDB; }
    double getMasterVolumeDB() const noexcept { return masterVolumeDB; }
    const std::optional<MidiTrigger>& getTapDelayMidiTrigger() const noexcept { return tapDelayMidiTrigger; }
    double getLeadGroupGainDB() const noexcept { return leadGroupGainDB; }
    double getBackingGroupGainDB() const noexcept { return backingGroupGainDB; }
    double getCrowdBoostDBPerDoubling() const noexcept { return crowdBoostDBPerDoubling; }
    double getReferenceNoiseGain() const noexcept { return referenceNoiseGain; }
    double getDuckerReleaseMs() const noexcept { return duckerReleaseMs; }
    AutomixMode getAutomixMode() const noexcept { return automixMode; }
    double getAutomixMusicalNoiseFloorDB() const noexcept { return automixMusicalNoiseFloorDB; }
    double getAutomixMusicalGainFloorDB() const noexcept { return automixMusicalGainFloorDB; }
    LeadMode getLeadMode() const noexcept { return leadMode; }
    const std::optional<MidiTrigger>& getLeadModeMidiTrigger() const noexcept { return leadModeMidiTrigger; }
    PluginEditorWindowMode getPluginEditorWindowMode() const noexcept { return pluginEditorWindowMode; }
    const MasterOutputRouting& getMasterOutputRouting() const noexcept { return masterOutputRouting; }
    int getBufferSize() const noexcept { return bufferSize; }
    bool isPluginSlotRecallSafe (int slot) const noexcept;
    bool isDelayCompensationEnabled() const noexcept { return delayCompensationEnabled; }
    std::optional<int> getDelayCompensationInputLeftChannel() const noexcept { return delayCompensationInputLeftChannel; }
    std::optional<int> getDelayCompensationOutputLeftChannel() const noexcept { return delayCompensationOutputLeftChannel; }
    double getDelayCompensationMs() const noexcept { return delayCompensationMs; }
    const juce::Uuid& getProjectID() const noexcept { return projectID; }
    bool isSessionApplied() const noexcept { return sessionApplied; }

    void setMasterTargetDB (double dB);
    void setMasterVolumeDB (double dB);
    /** For controls that move continuously: publishes even inside a batch, posts no message. */
    void setMasterVolumeImmediate (double dB);
    void setLeadGroupGainDB (double dB);
    void setBackingGroupGainDB (double dB);
    void setCrowdBoostDBPerDoubling (double dB);
    void setReferenceNoiseGain (double gain);
    void setDuckerReleaseMs (double ms);
    void setAutomixMode (AutomixMode mode);
    void setAutomixMusicalNoiseFloorDB (double dB);
    void setAutomixMusicalGainFloorDB (double dB);
    void setLeadMode (LeadMode mode);
    void toggleLeadMode();
    void setLeadModeMidiTrigger (std::optional<MidiTrigger> trigger);
    void setTapDelayMidiTrigger (std::optional<MidiTrigger> trigger);
    void setPluginEditorWindowMode (PluginEditorWindowMode mode);
    void setBufferSize (int samples);
    void setPluginSlotRecallSafe (int slot, bool recallSafe);
    void setDelayCompensation (bool enabled, std::optional<int> inputLeft, std::optional<int> outputLeft, double ms);

    void setMasterOutputMono (std::optional<int> channel);
    void setMasterOutputStereo (bool stereo);
    void setMasterOutputStereoLeft (int left);
    /** Sets the master routing to none when it does not fit the master device's outputs
        (else the main device's, else none at all); true when it did. */
    bool resetMasterOutputIfUnavailable();

    /** "Snapshot " followed by the number of stored snapshots + 1. */
    juce::String defaultSnapshotName() const;
    const std::vector<Snapshot>& getSnapshots() const noexcept { return snapshots; }

    //==============================================================================
    // Change publishing

    /** Publishes unless a batch is open, then posts the change message. */
    void notifyChanged();

    /** Opens a batch: setters store and notify but do not publish until the batch closes.
        Batches nest. */
    void beginBatch() noexcept { ++batchDepth; }
    /** Closes a batch; the outermost close publishes once. */
    void endBatch();
    bool isInBatch() const noexcept { return batchDepth > 0; }

    /** Builds a complete parameter set from the current state. */
    std::unique_ptr<RealtimeParams> buildRealtimeParams() const;

    /** The set the audio thread uses now (message thread view). */
    const RealtimeParams* getCurrentParams() const noexcept { return published.getOwned(); }
    /** The pointer the audio callback loads once per block. */
    std::atomic<RealtimeParams*>& getCurrentParamsPointer() noexcept { return published.pointer(); }
    /** The audio block counter, incremented by the audio callback at the start of every block. */
    std::atomic<uint64_t>& getBlockCounter() noexcept { return blockCounter; }
    Retirer& getRetirer() noexcept { return *retirer; }

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    //==============================================================================
    // Devices

    const std::optional<DeviceSelection>& getMainDeviceSelection() const noexcept { return mainSelection; }
    const std::optional<DeviceSelection>& getMasterOutputDeviceSelection() const noexcept { return masterOutputSelection; }
    const std::optional<DeviceSelection>& getLTCCaptureDeviceSelection() const noexcept { return ltcCaptureSelection; }

    /** Chooses the main device; patches channels that have no input or output yet (unless a
        session was applied) and resets a master routing that no longer fits. */
    void setMainDevice (const DeviceSelection& selection);
    void setMasterOutputDevice (std::optional<DeviceSelection> selection);
    void setLTCCaptureDevice (std::optional<DeviceSelection> selection);

    // Audio.
    void start();
    void stop();
    bool isRunning() const noexcept { return running; }

    // Objects that keep their own keys in the session file.
    void addSessionParticipant (SessionParticipant* participant);
    void removeSessionParticipant (SessionParticipant* participant);
    const std::vector<SessionParticipant*>& getSessionParticipants() const noexcept { return participants; }

    //==============================================================================
    // Sessions: applying, capturing, session files and the autosave (EngineSession.cpp)

    /** Fills the engine from a session: channels, master and automix values (clamped to the
        setters' ranges), snapshots, bindings, devices, participants' keys, plugins. Stops a
        running engine for the time of the apply and starts it again. The warnings become the
        status text; the first of them says so when the session has more channels than the
        engine (only the engine's count of them is taken). */
    void applySession (const SessionState& session);
    /** The engine's session; the engine is not changed. */
    SessionState captureSession() const;
    /** captureSession() in its JSON form. */
    juce::var sessionAsVar() const;
    /** The device a saved UID (type|input|output) names, when this machine has it. */
    std::optional<DeviceSelection> findDeviceByUID (const juce::String& uid) const;

    /** Reads a session file and applies it; the read error, or empty (the apply's warnings
        are in the status text). */
    juce::String openSession (const juce::File& file);
    /** Saves the session to a file; empty, or "Couldn't save to " and the full path. */
    juce::String saveSession (const juce::File& file) const;
    /** Applies LastSession.talvor when it reads and has no more channels than the engine;
        true when it did. An engine that did not restore it keeps a backup of that file
        before its first autosave; one with more channels is also kept as a copy of its own
        that no autosave replaces, and the status text says where. */
    bool restoreLastSession();
    /** LastSession.talvor as read, with the read error (empty when it read). */
    struct LastSession
    {
        SessionState session;
        juce::String error;
    };
    static LastSession readLastSession();
    /** restoreLastSession() with the file already read. */
    bool restoreLastSession (const LastSession& last);
    /** Captures the session and hands it to the session writer, which writes it to
        LastSession.talvor on its own thread (nothing when it has not changed since the last
        autosave); failures are logged once per run of failures. Never throws. Called every
        5000 ms and on quit. */
    void autosave();
    /** Waits until the session writer has written everything handed to it (the quit does
        this after its autosave). */
    void finishSessionWrites();
    /** Where and why the latest autosave failed; empty while autosaves succeed. While it is
        not empty the status text says so in its first line, until an autosave succeeds. */
    juce::String getAutosaveProblem() const;
    /** The writer of this engine's session files. */
    SessionWriter& getSessionWriter() noexcept { return *sessionWriter; }

    /** The text under the mixer that tells the user what went wrong (empty when nothing). */
    const juce::String& getStatusText() const noexcept { return statusText; }
    void setStatusText (const juce::String& text);

    //==============================================================================
    // Snapshots and undo (EngineSnapshots.cpp)

    static constexpr int maxSnapshotUndoSteps = 25;

    /** The current channels as saved, with the live plugins' states. */
    std::vector<SessionChannel> captureChannels() const;
    void storeSnapshot (std::optional<juce::String> name = std::nullopt);
    void insertSnapshot();
    void updateCurrentSnapshot();
    void duplicateCurrentSnapshot();
    void deleteCurrentSnapshot();
    void renameSnapshot (int index, const juce::String& name);
    void setSnapshotMidiTrigger (int index, std::optional<MidiTrigger> trigger);
    void setSnapshotOSCTrigger (int index, std::optional<juce::String> address);
    void setCurrentSnapshotIndex (std::optional<int> index);
    std::optional<int> getCurrentSnapshotIndex() const noexcept { return currentSnapshotIndex; }
    void selectNextSnapshot();
    void selectPreviousSnapshot();
    void pushSnapshotUndo();
    void undoSnapshotEdit();
    int getSnapshotUndoDepth() const noexcept { return (int) snapshotUndoStack.size(); }
    void applySnapshot (const Snapshot& snapshot);
    void recallSnapshot (int index);
    void recallCurrentSnapshot();
    /** Brings the live plugins in line with the channels' saved slots; with keepRecallSafe
        the recall-safe positions are left alone. When plugins are missing or skipped, sets
        the status text to the lines it returns (empty otherwise); neither publishes nor
        posts a change message itself. */
    juce::StringArray recallSlotPlugins (bool keepRecallSafe);

    //==============================================================================
    // Lifecycle, devices, meters, latency test and the focus window (EngineDevices.cpp)

    /** Carries device errors from a device's own thread to the engine; the engine holds it by
        shared pointer and hands out weak ones. alive is cleared first thing in destruction. */
    struct DeviceErrorRelay
    {
        std::atomic<bool> alive { true };
        Engine* engine = nullptr;
    };

    /** Runs the presence check when any device type's list changes. */
    class DeviceListWatcher;

    /** Posts when fresh meters are there (at most every 66.67 ms while running, and once when
        the devices close). Separate from the engine's own change messages. */
    juce::ChangeBroadcaster meterBroadcaster;

    /** Installed by the mixer view: shows the focus window (creating it on first use) and
        returns it; whether it is visible; closes it as its close button does. */
    std::function<juce::TopLevelWindow*()> showTalvorizeWindow;
    std::function<bool()> isTalvorizeWindowVisible;
    std::function<void()> closeTalvorizeWindow;

    /** Called with true after every successful start and with false when running devices
        close. A component that installs its own keeps the previous one, calls it first and
        puts it back when it goes. */
    std::function<void (bool)> onRunningChanged;

    enum TimerIds
    {
        meterTimerId = 1,
        autosaveTimerId = 2,
        reconnectTimerId = 3,
        latencyTimerId = 4,
        presenceTimerId = 5
    };
    static constexpr int meterIntervalMs = 33;
    static constexpr double meterNotifyIntervalMs = 1000.0 / 15.0;
    static constexpr int autosaveIntervalMs = 5000;
    static constexpr int reconnectIntervalMs = 1000;
    static constexpr int latencyPollIntervalMs = 50;
    static constexpr double stallThresholdMs = 2000.0;

    void timerCallback (int timerId) override;

    // Device lists and queries (message thread; nothing here opens a device).
    void rescanDevices();
    const std::vector<DeviceSelection>& getAvailableDevices() const noexcept { return availableDevices; }
    juce::StringArray getDeviceTypeNames() const;
    /** Adds a device type after the framework's ones (a virtual device, or a test's own type)
        and rescans. The engine owns it. */
    void addDeviceType (std::unique_ptr<juce::AudioIODeviceType> type);
    juce::AudioIODeviceType* findDeviceType (const DeviceSelection& selection) const;
    juce::AudioIODeviceType* findDeviceType (const juce::String& typeName) const;
    juce::StringArray getDeviceNames (const DeviceSelection& selection, bool inputs) const;
    juce::StringArray getDeviceNames (const juce::String& typeName, bool inputs) const;
    /** Creates the device without opening it and reads its channel counts and rate. */
    std::optional<DeviceSelection> probeDevice (const DeviceSelection& selection) const;
    std::optional<DeviceSelection> probeDevice (const juce::String& typeName, const juce::String& inputName,
                                                const juce::String& outputName) const;
    std::vector<int> getSupportedBufferSizes() const;
    double getSampleRate() const;
    double getBufferLatencyMs() const noexcept;
    int64_t getRingBufferMemoryBytes() const noexcept;
    bool isDeviceSelectionAvailable (const std::optional<DeviceSelection>& selection) const;
    /** The device an engine without one takes: the first of chooseFirstDevice() on the device
        lists as last scanned. */
    std::optional<DeviceSelection> findFirstDevice() const;
    /** The start is over: the device queries ask the drivers again. */
    void endStartupDevices();

    void setRawInputTap (RawInputTap* tap);
    RawInputTap* getRawInputTap() const noexcept { return rawInputTap; }
    /** Blocks the LTC capture device's callback has started; 0 while it does not run. With
        the main block counter, tells when a tap that was taken away can no longer be called. */
    uint64_t getLTCCaptureBlockCount() const noexcept;

    /** Stops and closes every device and drops the audio callbacks; the meters fall to zero. */
    void closeDevices();
    /** A device went away (or reported an error): close everything and wait for it to return. */
    void reportDeviceLost (const juce::String& description);
    /** From every meter tick: reports once when the block counter stops for 2 s. */
    void checkForStall (double nowMs);
    /** The check run when a device list changes, and by the presence poll now and then:
        asks for a rescan of the device lists on the scanner's thread; when the lists come
        back (on the message thread) and a running device is missing, it is lost. */
    void checkDevicePresence();
    bool isDeviceLost() const noexcept { return deviceLost; }
    bool isStallReported() const noexcept { return stallReported; }

    /** The main device while running (null otherwise). */
    juce::AudioIODevice* getMainDevice() const noexcept { return mainDevice.get(); }
    juce::AudioIODevice* getMasterOutputDevice() const noexcept { return masterOutputDevice.get(); }
    juce::AudioIODevice* getLTCCaptureDevice() const noexcept { return ltcCaptureDevice.get(); }
    RealtimeState* getRealtimeState() const noexcept { return realtimeState.get(); }
    MasterOutputBridge* getMasterOutputBridge() const noexcept { return masterOutputBridge.get(); }

    const MeterSnapshot& getMeterSnapshot() const noexcept { return meterSnapshot; }
    float getSmoothedReferenceLevel() const noexcept { return smoothedReferenceLevel; }

    // Latency test.
    void startLatencyTest (int outputChannel, int inputChannel);
    void cancelLatencyTest();
    void pollLatencyTest();
    const LatencyTestStatus& getLatencyTestStatus() const noexcept { return latencyTest.getStatus(); }

    // The focus window.
    void openTalvorize (int channel);
    void toggleTalvorize (int channel);
    void closeDockedEditors();
    void talvorizeWindowMoved();
    std::optional<int> getTalvorizeChannel() const noexcept { return talvorizeChannel; }

    //==============================================================================
    // Insert-slot plugins: loading, teardown and the live plugins (EngineSlots.cpp)

    /** Load states of a slot, as getSlotLoadState answers them. */
    enum SlotLoadState : int { slotEmpty = 0, slotLoading = 1, slotLoaded = 2, slotFailed = 3 };

    /** The key of the per-slot maps: channel index, ":", slot index (both 0-based). */
    static juce::String slotKey (int channel, int slot);

    /** Loads a plugin into a slot, replacing what is there; the instance is created
        asynchronously. Nothing happens for a channel or slot out of range. */
    void loadPlugin (const juce::PluginDescription& description, int channel, int slot,
                     std::optional<juce::MemoryBlock> presetData = std::nullopt,
                     juce::String presetFormat = {});
    /** Tears the slot's plugin down and empties its saved state. */
    void clearSlot (int channel, int slot);
    /** Stores a slot's bypass; the plugin stays loaded and prepared. */
    void setSlotBypassed (int channel, int slot, bool bypassed);
    /** Prepares every live plugin again at a new device rate, keeping its state. Called by
        the engine start after the device is open and before the new real-time state is
        made; audio must be stopped. */
    void reprepareLoadedPlugins (double sampleRate);

    juce::AudioPluginInstance* getLoadedPlugin (int channel, int slot) const;
    /** The live plugin record of a slot, or null. */
    LoadedPlugin* findLoadedPlugin (int channel, int slot) const;
    /** The live plugins by slot key. */
    const std::map<juce::String, std::unique_ptr<LoadedPlugin>>& getLoadedPlugins() const noexcept { return loadedPlugins; }
    int getSlotLoadState (int channel, int slot) const;
    juce::String getSlotLoadError (int channel, int slot) const;
    /** The installed plugin a saved reference names: by identifier, the built-in codes, then name. */
    std::optional<juce::PluginDescription> findInstalledPlugin (const PluginReference& reference) const;
    /** While set, applying a session does not load the plugins whose load took an earlier
        run of the program down (PluginLoadMarker): their slots show as failed with the
        reason, keep their saved state, and the status text names them. Set by the
        application for the sessions it restores when it builds the mixer. */
    void setSkippingInterruptedPlugins (bool skip) noexcept { skipInterruptedPlugins = skip; }
    /** At start, after the restore: the plugin loads that took the last run down (a plugin
        picked live as well as one the restore met) join the status line of the plugins the
        restore skipped, each named with its slot once. */
    void reportLoadsThatEndedLastRun (const std::vector<PluginLoadRecord>& loads);
    /** The status line for skipped plugins, given their entries ("\"Name\" (channel, slot n)"). */
    static juce::String skippedPluginsLine (const juce::StringArray& entries);

    /** For an audio callback that the caller runs on a device of its own instead of the
        engine's start (test rigs and tools): while set, the engine counts as running, so
        the retirer waits for the callback's blocks before it deletes what that callback
        may still read. */
    void setExternallyDrivenAudio (bool isRunning) noexcept { running = isRunning; }

    PluginCatalog& getPluginCatalog() noexcept { return *catalog; }
    PluginWindowManager& getPluginWindowManager() noexcept { return *windowManager; }
    PluginPresetStore& getPresetStore() noexcept { return *presetStore; }

    //==============================================================================
    // Plugin clipboard and the copy of channel 1's inserts (EngineClipboard.cpp)

    /** What a click on an insert slot does while a clipboard mode is armed. */
    enum ClipboardMode : int
    {
        clipboardOff = 0,
        clipboardCopy = 1, // the next clicked slot is copied, then the mode returns to off
        clipboardPaste = 2 // every clicked slot receives the clipboard until switched off
    };

    ClipboardMode getClipboardMode() const noexcept { return clipboardMode; }
    /** Empty until the first successful copy. */
    const std::optional<PluginClipboard>& getPluginClipboard() const noexcept { return pluginClipboard; }

    /** Copies the slot's live plugin (reference, name, current state) to the clipboard; an
        empty slot only sets the status text. */
    void copySlotToClipboard (int channel, int slot);
    /** Reloads the slot with the clipboard's plugin and state. The slot's current plugin
        stays until the new one is installed; when the new one cannot be installed there
        (not found, not created, or no layout the channel can take) only the status text
        says why and the slot stays as it was. */
    void pasteClipboardToSlot (int channel, int slot);
    /** A click on a slot: copies or pastes while a mode is armed (true: the click was
        used); false while the mode is off. */
    bool handleClipboardSlotClick (int channel, int slot);
    void toggleClipboardCopyMode();
    /** Does nothing while the clipboard is empty. */
    void toggleClipboardPasteMode();
    /** The channels from index 1 on that have an input and hold a live plugin equal to
        channel 1's in that slot; 0 when channel 1's slot has no live plugin. */
    int countMatchingInsertsOnOtherChannels (int slot) const;
    /** Reloads every slot that countMatchingInsertsOnOtherChannels counts with channel 1's
        plugin and its current state. */
    void copyChannel1InsertToMatchingChannels (int slot);

    //==============================================================================
    // Slot presets, factory programs and editors (EnginePresets.cpp)

    /** Saves the live plugin's state as a named preset of its plugin. */
    void saveSlotPreset (int channel, int slot, const juce::String& presetName);
    /** saveSlotPreset for that slot on every channel in order. */
    void saveSlotPresetOnAllChannels (int slot, const juce::String& presetName);
    /** The saved presets of the slot's plugin: the live one, else the one its saved state
        names (a plugin that is loading or failed). */
    std::vector<PluginPreset> listSavedPresets (int channel, int slot) const;
    /** Gives a saved preset's data to the slot's live plugin, only when the preset is one
        saved for that very plugin (a menu built before the slot changed applies nothing) and,
        with builtFor given, only when the live plugin is that plugin. The state goes in under
        the plugin's callback lock, so no audio block runs through it half-restored. The
        slot's saved preset data is not touched. */
    void applyPluginPreset (int channel, int slot, const PluginPreset& preset,
                            std::optional<PluginReference> builtFor = std::nullopt);
    /** Gives a slot record's saved state ("vst3" format) to the live plugin, only when the
        record names that plugin. */
    void applySlotPreset (int channel, int slot, const PluginSlotState& state);
    /** The live plugin's program names (empty for no live plugin). */
    std::vector<juce::String> getFactoryPresetNames (int channel, int slot) const;
    /** Sets the live plugin's current program when the index is one of its programs; with
        builtFor given, only when the live plugin is that plugin. */
    void selectFactoryPreset (int channel, int slot, int index, std::optional<PluginReference> builtFor = std::nullopt);
    /** Opens (or shows again) the slot plugin's editor window and hands it to the callback
        (null when there is none; the callback may be empty). */
    void openPluginEditor (int channel, int slot, std::function<void (juce::DocumentWindow*)> callback = {});

private:
    bool isValidChannel (int index) const noexcept { return index >= 0 && index < getNumChannels(); }
    void publish();
    /** Publishes unless a batch is open. */
    void publishUnlessBatch();

    // Plugin and editor-window hooks; filled in by the insert-slot and editor-window code.
    void teardownLoadedPlugin (int channel, int slot);
    InsertSlotProcessor* findLiveSlotProcessor (int channel, int slot) const noexcept;
    void closeDuplicateEditorWindows();

    // Everything below belongs to the message thread unless it says otherwise.
    std::vector<ChannelState> channels;

    double masterTargetDB = -20.0;
    double masterVolumeDB = 0.0;
    std::optional<MidiTrigger> tapDelayMidiTrigger;
    double leadGroupGainDB = 0.0;
    double backingGroupGainDB = 0.0;
    double crowdBoostDBPerDoubling = 0.0;
    double referenceNoiseGain = 0.0;
    double duckerReleaseMs = 400.0;
    AutomixMode automixMode = AutomixMode::band;
    double automixMusicalNoiseFloorDB = -45.0;
    double automixMusicalGainFloorDB = -40.0;
    LeadMode leadMode = LeadMode::multiple;
    std::optional<MidiTrigger> leadModeMidiTrigger;
    PluginEditorWindowMode pluginEditorWindowMode = PluginEditorWindowMode::separateWindows;
    MasterOutputRouting masterOutputRouting;
    int bufferSize = 512;
    std::array<bool, numPluginSlots> pluginSlotRecallSafe {};
    bool delayCompensationEnabled = false;
    std::optional<int> delayCompensationInputLeftChannel;
    std::optional<int> delayCompensationOutputLeftChannel;
    double delayCompensationMs = 0.0;

    // Every change of the list or of one snapshot goes through snapshotsReplaced or
    // snapshotChanged: the undo history and the autosave share the unchanged snapshots.
    std::vector<Snapshot> snapshots;

    juce::Uuid projectID;
    bool sessionApplied = false;
    int batchDepth = 0;

    std::optional<DeviceSelection> mainSelection;
    std::optional<DeviceSelection> masterOutputSelection;
    std::optional<DeviceSelection> ltcCaptureSelection;
    bool running = false;

    std::atomic<uint64_t> blockCounter { 0 }; // incremented by the audio thread, read by the retirer
    PublishedParams published;                // written here, read by the audio thread
    std::unique_ptr<Retirer> retirer;
    juce::ChangeBroadcaster* pluginCatalog = nullptr; // the catalog whose changes are re-posted

    std::vector<SessionParticipant*> participants;

    std::vector<double> tapTimes; // recent delay tap times in seconds, oldest first

    //==============================================================================
    // Sessions and snapshots (message thread)
    juce::String statusText;
    std::unique_ptr<SessionWriter> sessionWriter; // finishes its writes when the engine goes
    bool lastSessionBackupPending = true; // cleared by restoreLastSession or the first autosave
    std::optional<int> currentSnapshotIndex;
    /** Whole copies of the snapshot list taken before each undoable edit, oldest first. A copy
        holds its snapshots by shared pointer: snapshots that did not change between pushes
        are shared by the copies (and their preset bytes by everything). */
    std::vector<std::vector<std::shared_ptr<const Snapshot>>> snapshotUndoStack;
    /** For each entry of snapshots: a shared copy equal to it, or null once it changed since
        the last push. Kept the same size as snapshots. */
    std::vector<std::shared_ptr<const Snapshot>> snapshotShares;

    void snapshotsReplaced();
    void snapshotChanged (int index);
    /** Shared copies equal to the snapshots, made for those changed since they were shared. */
    const std::vector<std::shared_ptr<const Snapshot>>& shareSnapshots();
    SessionState captureSessionWithoutSnapshots() const;
    Snapshot newSnapshotRecord() const;
    /** Brings the status text in line with the latest autosave: its failure as the first
        line, taken out again once an autosave succeeds. */
    void showAutosaveOutcome();
    juce::String autosaveStatusLine; // the line showAutosaveOutcome last put in the status text
    /** Reaches the engine from the session writer's thread: the calls it posts to the message
        thread hold this by weak pointer and do nothing once the engine is gone. */
    std::shared_ptr<Engine*> autosaveOutcomeTarget;
    bool hasValidSnapshotSelection() const noexcept;

    // Hooks of the insert-slot code; until plugins load into slots there is no live plugin,
    // no installed plugin is found and capture keeps the saved slot states.
    std::optional<PluginReference> getLivePluginReference (int channel, int slot) const;
    std::optional<juce::MemoryBlock> getSlotPluginState (int channel, int slot) const;
    void setLivePluginState (int channel, int slot, const juce::MemoryBlock& state);
    enum class SlotRecall { loading, notInstalled, skipped };
    /** Looks the plugin up among the installed ones and starts loading it with the saved
        state; notInstalled when it is not installed; skipped (the slot marked failed) when
        it is one of the interrupted loads while those are skipped. */
    SlotRecall startLoadingSlotPlugin (int channel, int slot, const PluginSlotState& target);

    //==============================================================================
    // Lifecycle and devices (message thread unless noted)
    struct OpenResult
    {
        std::unique_ptr<juce::AudioIODevice> device;
        juce::String error, warning;
        int numInputsOpened = 0, numOutputsOpened = 0;
        // The device's rate and buffer size once open (a JACK device's are read before it
        // opens: from then on JACK's shutdown thread may clear its client at any moment).
        double sampleRate = 0.0;
        int bufferSize = 0;

        juce::BigInteger inputs, outputs; // to open
        double rateToOpen = 0.0;
        bool isJack = false;
        bool clientsMayNotOpen = false; // a JACK device that may not be made now (DevicesStoppedByDriver)
    };
    /** Opening one device, in two steps: makeDevice creates it from a type that has scanned
        (for JACK: its client, with no callback yet); openMadeDevice opens it (for JACK:
        activates and connects it). A start opens every JACK client it needs before it opens
        any device: a client opened in this process after its server went away has libjack
        free every client of the process, and a device already connected may still have a
        port update queued that reads its client, one already made would be closed again. */
    OpenResult makeDevice (const DeviceSelection& selection, bool wantInputs, bool wantOutputs) const;
    void openMadeDevice (OpenResult& made, const DeviceSelection& selection, const juce::String& label) const;
    void meterTick();
    void reconnectTick();
    void presenceTick();
    void disarmStallWatch() noexcept { stallArmed = false; stallReported = false; }

    bool stallArmed = false;
    bool stallReported = false;
    uint64_t stallLastCount = 0;
    double stallLastChangeMs = 0.0;

    std::unique_ptr<juce::AudioDeviceManager> deviceManager; // only to make the device types
    // The device types, made by the device manager. Kept here rather than in the manager,
    // whose list scans every type for devices the first time it is asked for.
    juce::OwnedArray<juce::AudioIODeviceType> deviceTypes;
    std::vector<DeviceSelection> availableDevices;
    // The device names as last scanned, per type (message thread; scans of the types on this
    // thread update them, so they are mutable for the const queries that scan).
    mutable DeviceLists knownDevices;
    /** Scans one of the engine's own types and records its names. */
    void scanType (juce::AudioIODeviceType& type) const;
    /** The line that says JACK does not answer (platform::JackClientGate), while it does not
        and the engine has a JACK type; else empty. */
    juce::String jackNotAnsweringLine() const;
    /** Puts that line into the status text while JACK does not answer, and takes it out again
        once JACK answers. */
    void showWhetherJackAnswers();

    // The start's discovery, handed over by the scanner's thread (see the start's constructor).
    struct StartupDiscovery
    {
        std::mutex lock;
        std::condition_variable arrived;
        std::optional<DeviceDiscovery> found; // guarded by lock
    };
    // Null outside the start; dropped by a query when the drivers did not answer in time.
    mutable std::shared_ptr<StartupDiscovery> startupDiscovery;
    /** The start's discovery once it is there (waited for); null outside the start, or when
        the drivers did not answer in time (the queries then ask them on this thread). */
    const DeviceDiscovery* awaitStartupDiscovery() const;
    Engine (int numChannels, std::unique_ptr<PluginCatalog> pluginCatalogToUse, const DeviceDiscovery::Request* startupDevices);
    std::unique_ptr<juce::AudioIODevice> mainDevice, masterOutputDevice, ltcCaptureDevice;
    // Each open device's callback, watched for the driver stopping the device on its own.
    std::unique_ptr<DriverStopWatch> mainWatch, masterOutputWatch, ltcCaptureWatch;
    std::unique_ptr<RealtimeState> realtimeState;
    std::unique_ptr<MasterOutputBridge> masterOutputBridge;
    std::unique_ptr<LTCForwarder> ltcForwarder;
    RawInputTap* rawInputTap = nullptr; // not owned
    bool deviceLost = false;

    std::shared_ptr<DeviceErrorRelay> deviceErrorRelay;
    std::unique_ptr<DeviceListWatcher> deviceListWatcher;

    MeterSnapshot meterSnapshot;
    float smoothedReferenceLevel = 0.0f;
    double lastMeterNotificationMs = 0.0;

    std::optional<int> talvorizeChannel;
    LatencyTest latencyTest;

    // Presence poll: JUCE's ALSA and JACK devices never report a loss, so while running the
    // engine looks every second whether its devices are still open, and now and then has the
    // device lists rescanned on the scanner's thread; while a device is lost, the reconnect
    // asks the scanner too. Results come back on the message thread and count only for the
    // device epoch they were asked in (it moves on with every start and every close).
    int presenceTicks = 0;
    static constexpr int presenceIntervalMs = 1000;
    static constexpr int presenceRescanEveryTicks = 4;
    std::unique_ptr<DeviceScanner> deviceScanner;
    uint64_t deviceEpoch = 0;
    bool deviceScanInFlight = false, deviceScanWanted = false;
    juce::String suspectedLost; // a JACK device a scan missed: reported at the next tick

    // A start leaves its JACK connections to be made again once audio flows: by then the
    // port updates its devices queued are delivered and the server is known to be there.
    bool jackRestorePending = false;
    uint64_t jackRestoreFromCount = 0;
    double jackRestoreRetryAtMs = 0.0; // when the keeper's client may next be opened for it
    void restoreJackConnectionsOnceAudioFlows();

    // An automatic reconnect whose JACK main device opened but never delivers a block has
    // failed (libjack can leave a client on a server that came back without a cycle): it is
    // closed and tried again. A main device of another driver that stays silent is a stall.
    bool startedByReconnect = false;
    double reconnectStartedMs = 0.0;
    uint64_t reconnectStartCount = 0;
    static constexpr double reconnectDeliveryLimitMs = 2000.0;
    bool reconnectOpenFailed = false; // a reconnect's start failed and was logged (once)
    juce::String startFailedTypeName; // message thread: driver type of the device whose open failed the last start, or empty
    bool reconnectDeliveryFailed = false; // a reconnect delivered no audio and was logged (once)
    void startAfterReconnect();
    /** The device-lost state: logs "DEVICE LOST", sets the waiting status text and starts the
        reconnect (the devices are closed already). */
    void waitForLostDevice (const juce::String& description);

    // Blocks counted at the last meter tick, and when the running device scan was asked for.
    uint64_t lastTickBlockCount = 0, scanRequestBlockCount = 0;
    double lastDeliveryMs = 0.0; // when the meter tick last saw blocks arrive
    static constexpr double silentAfterLossMs = 250.0;
    bool renewJackClientsIfOneLostItsServer();
    /** Closes and opens the devices again, in a message of its own. */
    void renewJackClients();
    std::shared_ptr<int> renewalOnItsWay; // message thread: set while that message is queued
    bool checkReconnectDelivers (double nowMs);

    void requestDeviceScan();
    void deviceListsScanned (const DeviceLists& lists, uint64_t epoch);

    // JACK drops the connections of a client that closes: the keeper notes those of our
    // ports while they are open and makes them again when they open.
    std::unique_ptr<platform::JackConnectionKeeper> jackConnections;
    /** The JACK clients the chosen devices play through. */
    juce::StringArray getJackDeviceClients() const;
    /** The server shows a connection of our ports made or removed: noted at once, so that one
        the person changed just before the server died comes back as they left it. */
    void jackConnectionsChanged();

    //==============================================================================
    // Insert-slot plugins (message thread)

    /** Reaches the engine from a plugin creation that completes later; cleared when the
        engine goes. Completions hold it by weak pointer. */
    struct SlotLoadToken
    {
        bool alive = true;
        Engine* engine = nullptr;
    };

    struct PendingLoad
    {
        juce::PluginDescription description;
        int channel = 0;
        int slot = 0;
        std::optional<juce::MemoryBlock> presetData;
        juce::String presetFormat;
        uint64_t ticket = 0;
        // A reload that keeps the slot as it is until the new plugin is installed (clipboard
        // paste, copy of channel 1's insert): on any failure the slot goes back to this.
        bool keepsSlotUntilInstalled = false;
        int previousLoadState = 0;
        juce::String previousLoadError;
    };

    void replaceSlotPlugin (const juce::PluginDescription& description, int channel, int slot,
                            std::optional<juce::MemoryBlock> presetData, juce::String presetFormat);
    /** Rewrites the slot's saved state for a plugin about to be loaded there. */
    void rewriteSlotForLoad (const juce::PluginDescription& description, int channel, int slot,
                             const std::optional<juce::MemoryBlock>& presetData, const juce::String& presetFormat);
    /** Loads a plugin into a slot whose current plugin (or emptiness, or failure) stays until
        the new one is installed; a slot that is still loading is reloaded plainly. */
    void reloadSlotKeepingCurrent (const juce::PluginDescription& description, int channel, int slot,
                                   std::optional<juce::MemoryBlock> presetData);
    void startInstantiation (PendingLoad load);
    /** A load failed: a kept slot goes back to what it was and only the status text tells;
        otherwise the slot is marked failed with its load error. */
    void failLoad (const PendingLoad& load, const juce::String& loadError, const juce::String& status);
    void instantiate (const juce::PluginDescription& description, int channel, int slot,
                      std::optional<juce::MemoryBlock> presetData, juce::String presetFormat);
    void handleInstantiated (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error,
                             const PendingLoad& load);
    void installLoadedPlugin (std::unique_ptr<juce::AudioPluginInstance> instance, const PendingLoad& load);
    void failSlotLoad (const juce::String& key, const juce::String& loadError, const juce::String& status);
    /** The rate plugins are prepared at: the chosen main device's, else 48000. */
    double pluginSampleRate() const;

    std::map<juce::String, std::unique_ptr<LoadedPlugin>> loadedPlugins;
    std::map<juce::String, int> slotLoadStates;
    std::map<juce::String, juce::String> slotLoadErrors;
    std::map<juce::String, uint64_t> slotLoadTickets;
    /** For a slot whose current load keeps the slot until installed: that load's ticket and
        what the slot goes back to if it fails (a later reload of the slot inherits it). */
    struct KeptSlot
    {
        uint64_t ticket = 0;
        int loadState = 0;
        juce::String loadError;
    };
    std::map<juce::String, KeptSlot> keptSlots;
    uint64_t nextLoadTicket = 1;
    bool skipInterruptedPlugins = false;
    std::shared_ptr<SlotLoadToken> slotLoadToken;
    std::unique_ptr<PluginCatalog> catalog;
    class WindowHost;                                   // the window manager's view of the engine
    std::unique_ptr<WindowHost> windowHost;
    std::unique_ptr<PluginWindowManager> windowManager; // destroyed before the live plugins
    std::unique_ptr<PluginPresetStore> presetStore;

    std::optional<PluginClipboard> pluginClipboard;
    ClipboardMode clipboardMode = clipboardOff;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Engine)
};

/** The hint added to a device's open error: only for the "ASIO" type (a control-panel hint
    for a start that never delivered, else the single-client hint unless the device is
    plainly absent); empty for every other type. */
juce::String openErrorHint (const juce::String& typeName, const juce::String& error);

/** Fills channel i with its defaults: the fixed id of defaultChannelId(i) and the name "Ch i+1". */
void initDefaultChannel (Engine::ChannelState& channel, int index);

/** Copies a saved channel into an engine channel: everything but its id, MIDI and OSC
    bindings and console number; the slot list is filled up to five slots. */
void applySessionChannel (const SessionChannel& saved, Engine::ChannelState& channel);
/** The saved form of an engine channel (slot list copied as it is). */
SessionChannel captureSessionChannel (const Engine::ChannelState& channel);
/** Whether a saved slot's plugin reference names the live plugin's reference. */
bool isSamePlugin (const PluginReference& target, const PluginReference& live);
} // namespace talvor
