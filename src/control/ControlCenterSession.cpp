// The control centre's keys in a session file: console links, MIDI inputs, timecode, songs
// and tuning-plugin targets, written in a fixed order and read leniently (a missing or
// mistyped value takes its default; missing devices and unreadable songs become warnings).

#include "control/ControlCenterImpl.h"

#include "timecode/VarConversion.h"

#include <algorithm>

namespace talvor
{
namespace
{
const char* const profileNames[] = { "wing", "x32", "digico", "custom" };

/** A key counts as present when the object has it, whatever its value (null included). */
bool isPresent (const juce::var& root, const char* key)
{
    auto* object = root.getDynamicObject();
    return object != nullptr && object->hasProperty (key);
}

juce::var get (const juce::var& root, const char* key)
{
    auto* object = root.getDynamicObject();
    return object != nullptr ? object->getProperty (key) : juce::var();
}

bool boolOr (const juce::var& root, const char* key, bool fallback)
{
    return optionalBoolFromVar (get (root, key)).value_or (fallback);
}

juce::String stringOnly (const juce::var& root, const char* key)
{
    return optionalStringFromVar (get (root, key)).value_or (juce::String());
}

/** The text form of a scalar (a string as it is, a number or bool as the framework writes
    it); empty for anything else. An object or array has no text form worth keeping. */
juce::String textForm (const juce::var& v)
{
    if (v.isString() || v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
        return v.toString();
    return {};
}

juce::String textOf (const juce::var& root, const char* key)
{
    return textForm (get (root, key));
}

/** The frame rate of "ltcFrameRate": {"name": {}} (exactly one member) or "name". */
dsp::FrameRate frameRateFromVar (const juce::var& v)
{
    juce::String name;
    if (auto* object = v.getDynamicObject())
    {
        const auto& properties = object->getProperties();
        if (properties.size() == 1)
            name = properties.getName (0).toString();
    }
    else if (v.isString())
    {
        name = v.toString();
    }

    for (auto rate : dsp::allFrameRates())
        if (name == dsp::frameRateToString (rate))
            return rate;
    return dsp::FrameRate::fps25;
}

juce::var frameRateToVar (dsp::FrameRate rate)
{
    auto* object = new juce::DynamicObject();
    object->setProperty (dsp::frameRateToString (rate), juce::var (new juce::DynamicObject()));
    return juce::var (object);
}
} // namespace

//==============================================================================
void ControlCenter::Impl::write (juce::DynamicObject& root)
{
    root.setProperty ("oscConsoleProfile", profileNames[(int) toProfile (oscConsoleProfile)]);
    root.setProperty ("oscHost", oscHost);
    root.setProperty ("oscPort", oscPort);
    root.setProperty ("oscMuteFollowEnabled", oscMuteFollowEnabled);
    root.setProperty ("oscMuteAddressTemplate", oscMuteAddressTemplate);
    root.setProperty ("oscMuteInvertPolarity", oscMuteInvertPolarity);
    root.setProperty ("oscVocalRoleSwitchEnabled", oscVocalRoleSwitchEnabled);
    root.setProperty ("oscVocalRoleSwitchAddressTemplate", oscVocalRoleSwitchAddressTemplate);
    root.setProperty ("oscLeadModeSwitchEnabled", oscLeadModeSwitchEnabled);
    root.setProperty ("oscLeadModeSwitchAddress", oscLeadModeSwitchAddress);
    root.setProperty ("oscSnapshotRecallEnabled", oscSnapshotRecallEnabled);
    root.setProperty ("oscTalvorizeEnabled", oscTalvorizeEnabled);
    root.setProperty ("oscTalvorizeFollowSelectEnabled", oscTalvorizeFollowSelectEnabled);
    root.setProperty ("oscSelectAddress", oscSelectAddress);
    root.setProperty ("oscSelectOneBased", oscSelectOneBased);
    root.setProperty ("oscFaderFollowEnabled", oscFaderFollowEnabled);
    root.setProperty ("oscFaderFeedbackEnabled", oscFaderFeedbackEnabled);
    root.setProperty ("oscNameConsoleFaders", oscNameConsoleFaders);
    root.setProperty ("oscLeadFaderAddress", groupFaderAddress[0]);
    root.setProperty ("oscBackingFaderAddress", groupFaderAddress[1]);
    root.setProperty ("oscCrowdBoostFaderAddress", groupFaderAddress[2]);
    root.setProperty ("oscChannelNamesEnabled", oscChannelNamesEnabled);
    root.setProperty ("oscChannelNameTemplate", oscChannelNameTemplate);
    root.setProperty ("sqHost", sqHost);
    root.setProperty ("sqPort", sqPort);
    root.setProperty ("sqMuteFollowEnabled", sqMuteFollowEnabled);
    root.setProperty ("oscMuteGroupsEnabled", oscMuteGroupsEnabled);

    juce::Array<juce::var> groups;
    for (const auto& group : oscMuteGroups)
        groups.add (formatMuteGroup (group));
    root.setProperty ("oscMuteGroups", groups);

    // The MIDI inputs: the identifier when one is chosen, its name only while it is connected.
    const auto inputs = hub.listInputs();
    const auto writeDevice = [&] (int client, const char* identifierKey, const char* nameKey)
    {
        const auto identifier = hub.getClientDevice (client);
        if (! identifier.has_value())
            return;
        root.setProperty (identifierKey, *identifier);
        for (const auto& input : inputs)
        {
            if (input.identifier == *identifier)
            {
                root.setProperty (nameKey, input.name);
                break;
            }
        }
    };
    writeDevice (0, "selectedMIDIDeviceIdentifier", "selectedMIDIDeviceName");
    writeDevice (1, "selectedMTCDeviceIdentifier", "selectedMTCDeviceName");

    juce::Array<juce::var> songs;
    songs.ensureStorageAllocated ((int) songSlots.size());
    for (const auto& song : songSlots)
        songs.add (songSlotToVar (song));
    root.setProperty ("songSlots", songs);

    juce::Array<juce::var> targets;
    for (const auto& target : autotuneTargets)
        targets.add (autotuneTargetToVar (target));
    root.setProperty ("autotuneTargets", targets);

    root.setProperty ("ltcEnabled", timecodeEnabled);
    if (ltcInputChannel.has_value())
        root.setProperty ("ltcInputChannelIndex", *ltcInputChannel);
    root.setProperty ("ltcFrameRate", frameRateToVar (ltcFrameRate));
    root.setProperty ("ltcSourceType", timecodeSourceName (timecodeSource));

    if (const auto& device = engine.getLTCCaptureDeviceSelection())
    {
        root.setProperty ("ltcInputDeviceUID", device->getUID());
        root.setProperty ("ltcInputDeviceName", device->getDisplayName());
    }
}

//==============================================================================
std::optional<juce::String> ControlCenter::getLTCDeviceUID (const juce::var& session)
{
    const auto uid = get (session, "ltcInputDeviceUID");
    if (uid.isString())
        return uid.toString();
    return std::nullopt;
}

void ControlCenter::Impl::read (const juce::var& root, juce::StringArray& warnings)
{
    // 1. Console links and mute groups.
    if (! isPresent (root, "oscConsoleProfile"))
    {
        oscConsoleProfile = (int) ConsoleProfile::wing;
    }
    else
    {
        const auto text = stringOnly (root, "oscConsoleProfile");
        oscConsoleProfile = (int) ConsoleProfile::custom;
        for (int p = 0; p < 3; ++p)
            if (text == profileNames[p])
                oscConsoleProfile = p;
    }
    oscHost = stringOnly (root, "oscHost");
    oscPort = optionalIntFromVar (get (root, "oscPort")).value_or (0);
    oscMuteFollowEnabled = boolOr (root, "oscMuteFollowEnabled", false);
    oscMuteAddressTemplate = stringOnly (root, "oscMuteAddressTemplate");
    oscMuteInvertPolarity = boolOr (root, "oscMuteInvertPolarity", false);
    oscVocalRoleSwitchEnabled = boolOr (root, "oscVocalRoleSwitchEnabled", false);
    oscVocalRoleSwitchAddressTemplate = stringOnly (root, "oscVocalRoleSwitchAddressTemplate");
    oscLeadModeSwitchEnabled = boolOr (root, "oscLeadModeSwitchEnabled", false);
    oscLeadModeSwitchAddress = stringOnly (root, "oscLeadModeSwitchAddress");
    oscSnapshotRecallEnabled = boolOr (root, "oscSnapshotRecallEnabled", false);
    oscTalvorizeEnabled = boolOr (root, "oscTalvorizeEnabled", false);
    oscTalvorizeFollowSelectEnabled = boolOr (root, "oscTalvorizeFollowSelectEnabled", false);
    oscSelectAddress = textOf (root, "oscSelectAddress");
    oscSelectOneBased = boolOr (root, "oscSelectOneBased", false);
    oscFaderFollowEnabled = boolOr (root, "oscFaderFollowEnabled", false);
    oscFaderFeedbackEnabled = boolOr (root, "oscFaderFeedbackEnabled", false);
    oscNameConsoleFaders = boolOr (root, "oscNameConsoleFaders", true);
    groupFaderAddress[0] = textOf (root, "oscLeadFaderAddress");
    groupFaderAddress[1] = textOf (root, "oscBackingFaderAddress");
    groupFaderAddress[2] = textOf (root, "oscCrowdBoostFaderAddress");
    oscChannelNamesEnabled = boolOr (root, "oscChannelNamesEnabled", false);
    oscChannelNameTemplate = textOf (root, "oscChannelNameTemplate");
    sqHost = textOf (root, "sqHost");
    // An integer by the same safe rule as every other integer key (no undefined conversion).
    sqPort = optionalIntFromVar (get (root, "sqPort")).value_or (0);
    sqMuteFollowEnabled = boolOr (root, "sqMuteFollowEnabled", false);
    oscMuteGroupsEnabled = boolOr (root, "oscMuteGroupsEnabled", false);

    oscMuteGroups.clear();
    if (const auto* groups = get (root, "oscMuteGroups").getArray())
    {
        for (const auto& element : *groups)
        {
            auto group = parseMuteGroup (textForm (element));
            if (group.size() >= 2)
                oscMuteGroups.push_back (std::move (group));
        }
    }
    muteEcho.clear();

    // 2. and 3. No learn survives a session; the links start again from the new settings.
    dropAllLearns();
    updateOSCConfiguration();
    updateSQConfiguration();

    // 4. The LTC capture device.
    if (const auto ltcUID = getLTCDeviceUID (root))
    {
        if (auto found = engine.findDeviceByUID (*ltcUID))
        {
            engine.setLTCCaptureDevice (std::move (found));
        }
        else
        {
            const auto name = optionalStringFromVar (get (root, "ltcInputDeviceName")).value_or (*ltcUID);
            warnings.add ("Couldn't find LTC capture device \"" + name
                          + "\" from this session -- it may not be connected. Pick one manually on the Dude Zezu Rudu page.");
        }
    }
    else if (engine.getLTCCaptureDeviceSelection().has_value())
    {
        engine.setLTCCaptureDevice (std::nullopt);
    }

    // 5. The MIDI inputs of the note triggers and of MTC.
    const auto inputs = hub.listInputs();
    const auto readDevice = [&] (int client, const char* identifierKey, const char* nameKey, const char* warning)
    {
        const auto identifier = optionalStringFromVar (get (root, identifierKey));
        if (! identifier.has_value())
        {
            hub.setClientDevice (client, std::nullopt);
            return;
        }
        for (const auto& input : inputs)
        {
            if (input.identifier == *identifier)
            {
                hub.setClientDevice (client, input.identifier);
                return;
            }
        }
        if (const auto name = optionalStringFromVar (get (root, nameKey)))
        {
            for (const auto& input : inputs)
            {
                if (input.name == *name)
                {
                    hub.setClientDevice (client, input.identifier);
                    return;
                }
            }
        }
        warnings.add (warning);
    };
    readDevice (0, "selectedMIDIDeviceIdentifier", "selectedMIDIDeviceName",
                "Couldn't find the MIDI device from this session -- it may not be connected. Pick one manually in "
                "Settings, or leave it on All Sources.");
    readDevice (1, "selectedMTCDeviceIdentifier", "selectedMTCDeviceName",
                "Couldn't find the MTC MIDI device from this session -- it may not be connected. Pick one manually on "
                "the Dude Zezu Rudu page, or leave it on All Sources.");
    mtcAssembler.reset();

    // 6. Songs. A copy still being made is stopped and removes what it wrote (it would land
    // in the old project's song folder, named by no song). Separations and analyses past
    // their copy run on: their result lands on a song of the same id read here, or finds
    // none and is dropped. Their progress stays shown (a song of that id is still being
    // separated); that of the stopped copies goes.
    stopSongCopies();
    copyProgress.clear();
    for (auto it = separationProgress.begin(); it != separationProgress.end();)
    {
        const auto songId = it->first;
        const bool runsOn = std::any_of (analysisJobs.begin(), analysisJobs.end(),
                                         [&] (const AnalysisJobEntry& job) { return job.songId == songId; });
        it = runsOn ? std::next (it) : separationProgress.erase (it);
    }
    songSlots.clear();
    int skipped = 0;
    if (const auto* songs = get (root, "songSlots").getArray())
    {
        songSlots.reserve ((size_t) songs->size());
        for (const auto& element : *songs)
        {
            if (auto song = songSlotFromVar (element))
            {
                song->sortCues();
                songSlots.push_back (std::move (*song));
            }
            else
            {
                ++skipped;
            }
        }
    }
    if (skipped > 0)
        warnings.add ("Skipped " + juce::String (skipped) + " song slot(s) that couldn't be read from this session.");

    // 7. Targets; those that name parameters wait for their plugin to load.
    autotuneTargets.clear();
    pendingTargets.clear();
    if (const auto* targets = get (root, "autotuneTargets").getArray())
    {
        for (const auto& element : *targets)
        {
            if (auto target = autotuneTargetFromVar (element))
            {
                if (target->hasAnyIdentifier())
                    pendingTargets.insert (target->id);
                autotuneTargets.push_back (std::move (*target));
            }
        }
    }
    lastPushedCue.clear();

    // 8. to 11. Timecode settings, through the operations the windows use.
    owner.setLTCInputChannel (optionalIntFromVar (get (root, "ltcInputChannelIndex")));
    owner.setLTCFrameRate (frameRateFromVar (get (root, "ltcFrameRate")));
    owner.setTimecodeSource (stringOnly (root, "ltcSourceType") == "midiMTC" ? TimecodeSource::midiMTC
                                                                              : TimecodeSource::audioLTC);
    owner.setLTCEnabled (boolOr (root, "ltcEnabled", false));

    // 12. Targets whose plugins are still loading are looked at again later.
    std::weak_ptr<Token> weak = token;
    juce::MessageManager::callAsync ([weak]
    {
        if (auto locked = weak.lock())
            if (locked->impl != nullptr)
                locked->impl->resolvePendingTargets();
    });
}
} // namespace talvor
