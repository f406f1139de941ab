// The engine's side of sessions: applying a session to the engine and capturing it back,
// finding saved devices, session files and the autosave.

#include "engine/Engine.h"

#include "platform/Log.h"
#include "session/SessionFiles.h"
#include "session/SessionFormat.h"
#include "session/SessionWriter.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace talvor
{
namespace
{
template <typename T>
std::optional<T> entryOrNone (const std::vector<std::optional<T>>& list, size_t index)
{
    return index < list.size() ? list[index] : std::nullopt;
}

juce::String deviceWarning (const char* what, const std::optional<juce::String>& name, const juce::String& uid)
{
    const auto shown = name.has_value() ? *name : uid;
    return juce::String (what) + " \"" + shown
         + "\" from this session -- it may not be connected. Pick one manually in Audio/MIDI Devices.";
}

/** Says that a session has more channels than the engine took, and how to load them all. */
juce::String channelsNotLoadedWarning (size_t sessionChannels, size_t engineChannels)
{
    const auto notLoaded = juce::String ((int) (sessionChannels - engineChannels));
    auto text = "Only " + juce::String ((int) engineChannels) + " of this session's " + juce::String ((int) sessionChannels)
              + " channels were loaded -- the settings of the other " + notLoaded
              + " channel(s) are not in the mixer, and saving now would leave them out. ";

    const auto& counts = availableChannelCounts();
    const auto fits = std::find_if (counts.begin(), counts.end(), [&] (int n) { return (size_t) n >= sessionChannels; });
    if (fits == counts.end())
        return text + "TALVOR mixes at most " + juce::String (counts.back()) + " channels.";
    return text + "Change the channel count to " + juce::String (*fits) + " and open the file again to load them all.";
}
} // namespace

//==============================================================================
void applySessionChannel (const SessionChannel& saved, Engine::ChannelState& channel)
{
    channel.name = saved.name;
    channel.inputChannelIndex = saved.inputChannelIndex;
    channel.outputRouting = saved.outputRouting;
    channel.genderMode = saved.genderMode;
    channel.muted = saved.muted;
    channel.bypassed = saved.bypassed;
    // The trim's range is the setter's; anything else never reaches the audio path.
    if (std::isfinite (saved.trim))
        channel.trim = juce::jlimit (0.0, 2.0, saved.trim);
    channel.vocalRole = saved.vocalRole;
    channel.pluginSlots = saved.pluginSlots;
    while (channel.pluginSlots.size() < (size_t) Engine::numPluginSlots)
        channel.pluginSlots.emplace_back(); // each with a new random id
    channel.channelMode = saved.channelMode;
    channel.stereoInputLeftChannel = saved.stereoInputLeftChannel;
}

SessionChannel captureSessionChannel (const Engine::ChannelState& channel)
{
    SessionChannel saved;
    saved.name = channel.name;
    saved.inputChannelIndex = channel.inputChannelIndex;
    saved.outputRouting = channel.outputRouting;
    saved.genderMode = channel.genderMode;
    saved.muted = channel.muted;
    saved.bypassed = channel.bypassed;
    saved.trim = channel.trim;
    saved.vocalRole = channel.vocalRole;
    saved.pluginSlots = channel.pluginSlots;
    saved.channelMode = channel.channelMode;
    saved.stereoInputLeftChannel = channel.stereoInputLeftChannel;
    return saved;
}

//==============================================================================
void Engine::applySession (const SessionState& session)
{
    const bool wasRunning = running;
    if (wasRunning)
        stop();

    sessionApplied = true;
    beginBatch();

    juce::StringArray warnings;
    if (session.channels.size() > channels.size())
        warnings.add (channelsNotLoadedWarning (session.channels.size(), channels.size()));

    const auto numConverted = std::min (session.channels.size(), channels.size());
    for (size_t i = 0; i < numConverted; ++i)
        applySessionChannel (session.channels[i], channels[i]);

    // Master and automix values go through the setters, so a hand-edited file gets the same
    // ranges as the controls (a masterVolumeDB of 200 never reaches the PA). The setters only
    // store inside the batch; the batch publishes once at its end.
    setMasterTargetDB (session.masterTargetDB);
    setMasterVolumeDB (session.masterVolumeDB);
    setBufferSize (session.bufferSize); // keeps the engine's size unless the saved one is allowed

    snapshots = session.snapshots;
    currentSnapshotIndex.reset();
    snapshotUndoStack.clear();
    snapshotsReplaced();

    masterOutputRouting = session.masterOutputRouting;
    setLeadGroupGainDB (session.leadGroupGainDB);
    setBackingGroupGainDB (session.backingGroupGainDB);
    for (int j = 0; j < numPluginSlots; ++j)
        pluginSlotRecallSafe[(size_t) j] = (size_t) j < session.pluginSlotRecallSafe.size() && session.pluginSlotRecallSafe[(size_t) j];
    setReferenceNoiseGain (session.referenceNoiseGain);
    setDuckerReleaseMs (session.duckerReleaseMs);
    setAutomixMode (session.automixMode);
    setAutomixMusicalNoiseFloorDB (session.automixMusicalNoiseFloorDB);
    setAutomixMusicalGainFloorDB (session.automixMusicalGainFloorDB);
    setCrowdBoostDBPerDoubling (session.crowdBoostDBPerDoubling);

    for (size_t j = 0; j < channels.size(); ++j)
    {
        auto& ch = channels[j];
        ch.talvorizeMidiTrigger = entryOrNone (session.talvorizeMidiTriggers, j);
        ch.vocalRoleMidiTrigger = entryOrNone (session.vocalRoleMidiTriggers, j);
        ch.bypassMidiTrigger = entryOrNone (session.bypassMidiTriggers, j);
        ch.muteMidiTrigger = entryOrNone (session.muteMidiTriggers, j);
        ch.maleMidiTrigger = entryOrNone (session.maleMidiTriggers, j);
        ch.femaleMidiTrigger = entryOrNone (session.femaleMidiTriggers, j);
        ch.talvorizeOSCTrigger = entryOrNone (session.talvorizeOSCTriggers, j);
        ch.consoleChannelNumber = entryOrNone (session.consoleChannelNumbers, j);
    }

    leadMode = session.leadMode == LeadMode::single ? LeadMode::single : LeadMode::multiple;
    leadModeMidiTrigger = session.leadModeMidiTrigger;
    tapDelayMidiTrigger = session.tapDelayMidiTrigger;

    rescanDevices();
    if (const auto jack = jackNotAnsweringLine(); jack.isNotEmpty())
        warnings.add (jack); // the devices it names may be JACK's

    if (session.mainDeviceUID.has_value())
    {
        if (auto found = findDeviceByUID (*session.mainDeviceUID))
        {
            mainSelection = std::move (found); // no patching: the session has its own routing
            resetMasterOutputIfUnavailable();
        }
        else
        {
            warnings.add (deviceWarning ("Couldn't find audio device", session.mainDeviceName, *session.mainDeviceUID));
        }
    }

    if (session.masterOutputDeviceUID.has_value())
    {
        if (auto found = findDeviceByUID (*session.masterOutputDeviceUID))
        {
            masterOutputSelection = std::move (found);
            resetMasterOutputIfUnavailable();
        }
        else
        {
            warnings.add (deviceWarning ("Couldn't find master output device", session.masterOutputDeviceName,
                                         *session.masterOutputDeviceUID));
        }
    }
    else
    {
        masterOutputSelection.reset(); // the master plays on the main device
    }

    setPluginEditorWindowMode (session.pluginEditorWindowMode);
    setDelayCompensation (session.delayCompensationEnabled, session.delayCompensationInputLeftChannel,
                          session.delayCompensationOutputLeftChannel, session.delayCompensationMs);
    projectID = session.projectID;

    for (auto* participant : participants)
        participant->read (session.participantData, warnings);

    // Only a message set by this recall is taken over, never an older status text.
    warnings.addArray (recallSlotPlugins (false));

    const auto applyWarnings = warnings.joinIntoString ("\n");
    statusText = applyWarnings;

    endBatch();
    sendChangeMessage();

    if (wasRunning)
    {
        start();
        const auto startText = statusText;
        statusText = applyWarnings;
        if (startText.isNotEmpty() && startText != applyWarnings)
            statusText += (applyWarnings.isNotEmpty() ? "\n" : "") + startText;
        sendChangeMessage();
    }
}

SessionState Engine::captureSession() const
{
    auto session = captureSessionWithoutSnapshots();
    session.snapshots = snapshots;
    return session;
}

SessionState Engine::captureSessionWithoutSnapshots() const
{
    SessionState session;

    session.channels = captureChannels();
    session.masterTargetDB = masterTargetDB;
    session.masterVolumeDB = masterVolumeDB;
    session.bufferSize = bufferSize;
    session.masterOutputRouting = masterOutputRouting;
    session.leadGroupGainDB = leadGroupGainDB;
    session.backingGroupGainDB = backingGroupGainDB;
    session.pluginSlotRecallSafe.assign (pluginSlotRecallSafe.begin(), pluginSlotRecallSafe.end());
    session.referenceNoiseGain = referenceNoiseGain;
    session.duckerReleaseMs = duckerReleaseMs;
    session.automixMode = automixMode;
    session.automixMusicalNoiseFloorDB = automixMusicalNoiseFloorDB;
    session.automixMusicalGainFloorDB = automixMusicalGainFloorDB;
    session.crowdBoostDBPerDoubling = crowdBoostDBPerDoubling;

    for (const auto& ch : channels)
    {
        session.talvorizeMidiTriggers.push_back (ch.talvorizeMidiTrigger);
        session.vocalRoleMidiTriggers.push_back (ch.vocalRoleMidiTrigger);
        session.bypassMidiTriggers.push_back (ch.bypassMidiTrigger);
        session.muteMidiTriggers.push_back (ch.muteMidiTrigger);
        session.maleMidiTriggers.push_back (ch.maleMidiTrigger);
        session.femaleMidiTriggers.push_back (ch.femaleMidiTrigger);
        session.talvorizeOSCTriggers.push_back (ch.talvorizeOSCTrigger);
        session.consoleChannelNumbers.push_back (ch.consoleChannelNumber);
    }

    if (mainSelection.has_value())
    {
        session.mainDeviceUID = mainSelection->getUID();
        session.mainDeviceName = mainSelection->getDisplayName();
    }
    if (masterOutputSelection.has_value())
    {
        session.masterOutputDeviceUID = masterOutputSelection->getUID();
        session.masterOutputDeviceName = masterOutputSelection->getDisplayName();
    }

    session.leadMode = leadMode;
    session.leadModeMidiTrigger = leadModeMidiTrigger;
    session.tapDelayMidiTrigger = tapDelayMidiTrigger;
    session.pluginEditorWindowMode = pluginEditorWindowMode;
    session.delayCompensationEnabled = delayCompensationEnabled;
    session.delayCompensationInputLeftChannel = delayCompensationInputLeftChannel;
    session.delayCompensationOutputLeftChannel = delayCompensationOutputLeftChannel;
    session.delayCompensationMs = delayCompensationMs;
    session.projectID = projectID;

    auto* object = new juce::DynamicObject();
    session.participantData = juce::var (object);
    for (auto* participant : participants)
        participant->write (*object);

    return session;
}

juce::var Engine::sessionAsVar() const
{
    return sessionToVar (captureSession());
}

//==============================================================================
std::optional<DeviceSelection> Engine::findDeviceByUID (const juce::String& uid) const
{
    return talvor::findDeviceByUID (knownDevices, uid, [this] (const juce::String& type, const juce::String& in, const juce::String& out)
                                    { return probeDevice (type, in, out); });
}

//==============================================================================
juce::String Engine::openSession (const juce::File& file)
{
    SessionState session;
    const auto error = readSessionFile (file, session);
    if (error.isNotEmpty())
        return error;

    applySession (session);
    return {};
}

juce::String Engine::saveSession (const juce::File& file) const
{
    // Through the writer, after any autosave still being written, so files are written one
    // at a time and in order.
    if (! sessionWriter->save (captureForWriting (captureSession()), file).file.wasWritten())
        return "Couldn't save to " + file.getFullPathName();
    return {};
}

bool Engine::restoreLastSession()
{
    return restoreLastSession (readLastSession());
}

Engine::LastSession Engine::readLastSession()
{
    LastSession last;
    last.error = readSessionFile (lastSessionFile(), last.session);
    return last;
}

bool Engine::restoreLastSession (const LastSession& last)
{
    if (last.error.isNotEmpty())
    {
        // No file is a first start. Anything else is said, so that a mixer that comes up
        // empty tells why (the file is kept as a backup before the first autosave).
        if (lastSessionFile().exists())
        {
            logLine ("Last session not restored: " + last.error);
            setStatusText ("The last session couldn't be restored -- " + last.error);
        }
        return false;
    }

    if (last.session.channels.size() > channels.size())
    {
        const auto count = juce::String ((int) last.session.channels.size());
        logLine ("Last session not restored: it has " + count + " channels, this engine " + juce::String ((int) channels.size()));

        // Not applied, but not lost either: the autosave is about to replace the file, so
        // the show is kept under a name of its own, and the status says where.
        const auto said = "The last session wasn't restored: it has " + count + " channels and this mixer has "
                        + juce::String ((int) channels.size()) + ".";
        const auto kept = keepLastSessionCopy ((int) last.session.channels.size());
        if (kept.error.isEmpty())
        {
            logLine ("Kept the last session (" + count + " channels) as " + kept.file.getFullPathName());
            setStatusText (said + " It is kept as " + kept.file.getFullPathName() + " -- to get it back, change the channel count to "
                           + count + " and open that file.");
        }
        else
        {
            logLine ("Couldn't keep the last session (" + count + " channels) as a copy: " + kept.error);
            setStatusText (said + " No copy of it could be kept (" + kept.error + ") -- the first autosave keeps it as "
                           + lastSessionBackupFile().getFullPathName() + " until TALVOR starts without its last session "
                           "again; to get it back, change the channel count to " + count + " and open that file.");
        }
        return false;
    }

    applySession (last.session);
    lastSessionBackupPending = false;
    return true;
}

void Engine::autosave()
{
    SessionWriter::Autosave job;
    job.target = lastSessionFile();
    // An engine that did not restore the last session keeps a copy of it before it first
    // replaces it.
    job.keepPreviousFirst = std::exchange (lastSessionBackupPending, false);

    // Only the capture runs here; the text, the write and the replace are the writer's.
    // The snapshot list goes over as the shared copies that the undo history keeps as well:
    // only snapshots changed since they were last shared are copied here.
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    try
    {
        job.session = captureForWriting (captureSessionWithoutSnapshots());
        job.snapshots = shareSnapshots();
    }
    catch (const std::exception& e)
    {
        job.captureFailure = "AUTOSAVE FAILED with an exception: " + juce::String (e.what()) + " -- the timer keeps running";
        job.captureError = e.what();
    }
    catch (...)
    {
        job.captureFailure = "AUTOSAVE FAILED with an unknown exception -- the timer keeps running";
        job.captureError = "an unknown exception";
    }
    job.captureMs = juce::Time::getMillisecondCounterHiRes() - startMs;

    sessionWriter->queueAutosave (std::move (job));
}

void Engine::finishSessionWrites()
{
    sessionWriter->finish();
}

juce::String Engine::getAutosaveProblem() const
{
    return sessionWriter->getAutosaveProblem();
}

void Engine::showAutosaveOutcome()
{
    const auto problem = sessionWriter->getAutosaveProblem();
    const auto line = problem.isEmpty() ? juce::String()
                                        : "Autosave failed: " + problem + " -- your latest changes aren't saved and would be "
                                          "missing after a restart. This message goes away when an autosave succeeds again.";

    // Every failed autosave puts the line back (after a dismissal or another message took
    // its place); the rest of the status text stays as it is.
    auto lines = juce::StringArray::fromLines (statusText);
    const bool shown = autosaveStatusLine.isNotEmpty() && lines.contains (autosaveStatusLine);
    if (! shown && line.isEmpty())
    {
        autosaveStatusLine.clear();
        return;
    }
    if (shown && line == autosaveStatusLine)
        return;

    if (shown)
        lines.removeString (autosaveStatusLine);
    if (line.isNotEmpty())
        lines.insert (0, line);
    autosaveStatusLine = line;
    setStatusText (lines.joinIntoString ("\n"));
}
} // namespace talvor
