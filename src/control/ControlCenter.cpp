/*
 * Routes the mixer's remote control: MIDI learn and triggers, OSC learn, the console OSC link
 * settings and the SQ link, with most state kept in an Impl object that this class forwards to.
 * Learning is exclusive: each begin call first drops every learn through dropAllLearns and then
 * records a single target, a channel per strip kind, a snapshot, a group or a flag. Link setters
 * mostly return on an unchanged value and otherwise rebuild the link through
 * updateOSCConfiguration or updateSQConfiguration, announcing changes with sendChangeMessage. The
 * object is a session participant of the engine for its whole life, handing session reads and
 * writes to Impl.
 */
#include "control/ControlCenterImpl.h"

namespace talvor
{
// Sleeps in 1 ms steps until minimumMs has passed and then until the block counter has moved on by
// two, the audio stops, or timeoutMs is reached. Two increments rather than one mean at least one
// whole block began and ended after the call, whichever end of a block bumps the counter.
void waitForAudioBlocks (const std::atomic<uint64_t>& blockCounter, const std::function<bool()>& audioRunning,
                         double minimumMs, double timeoutMs)
{
    const double start = juce::Time::getMillisecondCounterHiRes();
    const uint64_t startBlock = blockCounter.load (std::memory_order_acquire);

    for (;;)
    {
        const double elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        const bool blocksPassed = blockCounter.load (std::memory_order_acquire) >= startBlock + 2;
        // A missing audioRunning check counts as stopped, so the wait then ends as soon as
        // minimumMs has passed.
        const bool stopped = audioRunning == nullptr || ! audioRunning();

        // minimumMs always holds: with minimumMs 50 and timeoutMs 20 the call still takes at least
        // 50 ms.
        if (elapsed >= minimumMs && (blocksPassed || stopped || elapsed >= timeoutMs))
            return;

        juce::Thread::sleep (1);
    }
}

// Splits on spaces, commas, semicolons, tabs, slashes and hyphens, so "1-4" is channels 1 and 4,
// not a range. The set sorts and drops duplicates: "3, 1/3 x 1200 0" gives {1, 3}, since "x" is
// not numeric, 1200 is above 999 and 0 is below 1.
std::vector<int> parseMuteGroup (const juce::String& text)
{
    juce::StringArray pieces;
    pieces.addTokens (text, " ,;\t/-", "");

    std::set<int> values;
    for (auto piece : pieces)
    {
        piece = piece.trim();
        // The four-character cap rejects long digit runs before getIntValue converts them; a
        // padded "0012" still reads as 12.
        if (piece.isEmpty() || ! piece.containsOnly ("0123456789") || piece.length() > 4)
            continue;
        const int value = piece.getIntValue();
        if (value >= 1 && value <= 999)
            values.insert (value);
    }
    return { values.begin(), values.end() };
}

// Joins with ", ", e.g. {1, 3} as "1, 3", which parseMuteGroup reads back to the same group.
juce::String formatMuteGroup (const std::vector<int>& group)
{
    juce::StringArray parts;
    for (int n : group)
        parts.add (juce::String (n));
    return parts.joinIntoString (", ");
}


//==============================================================================
ControlCenter::ControlCenter (Engine& e) : ControlCenter (e, nullptr)
{
}

// Impl is built before the object joins the engine's session participants, so a session read or
// write arriving at once finds it.
ControlCenter::ControlCenter (Engine& e, std::unique_ptr<MidiInputBackend> midiBackend) : engine (e)
{
    impl = std::make_unique<Impl> (*this, engine, std::move (midiBackend));
    engine.addSessionParticipant (this);
}

ControlCenter::~ControlCenter()
{
    // Leaving the participants before resetting Impl keeps the engine from reaching write or read
    // after Impl is gone.
    engine.removeSessionParticipant (this);
    impl.reset();
}

void ControlCenter::write (juce::DynamicObject& session)
{
    impl->write (session);
}

void ControlCenter::read (const juce::var& session, juce::StringArray& warnings)
{
    impl->read (session, warnings);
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
    // Reads and writes of this object's MIDI device both go through hub client slot 0.
    impl->hub.setClientDevice (0, std::move (identifier));
    sendChangeMessage();
}

std::optional<juce::String> ControlCenter::getMIDIDeviceIdentifier() const
{
    return impl->hub.getClientDevice (0);
}

void ControlCenter::beginStripMidiLearn (int channel, StripMidiTrigger kind)
{
    // An unknown kind or a channel Impl does not accept is ignored with no change message;
    // otherwise the channel is stored at the kind's index after every other learn is dropped.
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

// Announces through this object's change message, while the per-kind clear methods below announce
// through the engine's.
void ControlCenter::clearStripMidiTrigger (int channel, StripMidiTrigger kind)
{
    // The kind is not checked here; setStripMidiTrigger does nothing for a kind outside the six it
    // handles.
    setStripMidiTrigger (engine, channel, kind, std::nullopt);
    sendChangeMessage();
}

std::optional<int> ControlCenter::getStripLearnChannel (StripMidiTrigger kind) const
{
    // An invalid kind reads as not learning instead of indexing stripLearn out of range.
    return isValidKind (kind) ? impl->stripLearn[(size_t) kind] : std::nullopt;
}

// Maps each of the six strip kinds to its own engine setter; any other kind falls through with no
// change.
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

// Reads the matching trigger field of a channel's state; any other kind gives no trigger.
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

// Wrappers over the generic strip methods for the three kinds that have their own entry points.
void ControlCenter::beginBypassMidiLearn (int channel) { beginStripMidiLearn (channel, bypass); }
void ControlCenter::beginVocalRoleMidiLearn (int channel) { beginStripMidiLearn (channel, vocalRole); }
void ControlCenter::beginTalvorizeMidiLearn (int channel) { beginStripMidiLearn (channel, talvorize); }
void ControlCenter::cancelBypassMidiLearn() { cancelStripMidiLearn (bypass); }
void ControlCenter::cancelVocalRoleMidiLearn() { cancelStripMidiLearn (vocalRole); }
void ControlCenter::cancelTalvorizeMidiLearn() { cancelStripMidiLearn (talvorize); }

// Clears the engine field directly and announces through the engine rather than this object.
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
    // Learning needs a current snapshot inside the list; without one the call does nothing.
    if (! current.has_value() || *current < 0 || *current >= impl->numSnapshots())
        return;
    impl->dropAllLearns();
    // The snapshot's id is stored rather than its index, and getSnapshotLearnIndex turns it back
    // into an index through Impl.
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
// Clears on the engine without a change message from either object.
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

// Sends no change message, unlike the single cancel methods.
void ControlCenter::cancelAllLearns()
{
    impl->dropAllLearns();
}

//==============================================================================
// OSC learn

void ControlCenter::beginSnapshotOSCLearn (int snapshotIndex)
{
    // An index outside the snapshot list leaves every learn as it was.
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
    // Passes the channel straight to the engine, with no range check and no change message.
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
    // Moving to X32 turns mute polarity inversion on and moving to WING turns it off, while
    // re-selecting the same profile or choosing DiGiCo or custom keeps the user's setting.
    if (profile == (int) ConsoleProfile::x32 && previous != profile)
        d.oscMuteInvertPolarity = true;
    else if (profile == (int) ConsoleProfile::wing && previous != profile)
        d.oscMuteInvertPolarity = false;
    // The link is reconfigured on every call, even when the profile did not change.
    d.updateOSCConfiguration();
}

int ControlCenter::getOSCConsoleProfile() const { return impl->oscConsoleProfile; }

int ControlCenter::getDefaultOSCPort (int profile)
{
    return talvor::getDefaultOSCPort (toProfile (profile));
}

juce::String ControlCenter::getConsoleProfileDisplayName (int profile)
{
    // Values outside 0..3 give an empty name instead of being cast to a profile the switch does
    // not list.
    if (profile < 0 || profile > 3)
        return {};
    return talvor::getConsoleProfileDisplayName ((ConsoleProfile) profile);
}

void ControlCenter::setOSCHost (const juce::String& host) { impl->setOSCString (impl->oscHost, host); }

void ControlCenter::setOSCPort (int port)
{
    // Only a changed port rebuilds the link.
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
    // A polarity change is only announced; the link is not reconfigured.
    if (impl->oscMuteInvertPolarity == invert)
        return;
    impl->oscMuteInvertPolarity = invert;
    sendChangeMessage();
}

bool ControlCenter::isOSCMuteInvertPolarity() const { return impl->oscMuteInvertPolarity; }

void ControlCenter::setOSCSelectOneBased (bool oneBased)
{
    // Announces even when the value is unchanged.
    impl->oscSelectOneBased = oneBased;
    sendChangeMessage();
}

bool ControlCenter::isOSCSelectOneBased() const { return impl->oscSelectOneBased; }

OSCConnectionStatus ControlCenter::getOSCStatus() const { return impl->oscStatus; }

void ControlCenter::setOSCFaderFollowEnabled (bool enabled)
{
    impl->setOSCFlag (impl->oscFaderFollowEnabled, enabled);
    // Fader naming runs after the flag is set, whether or not its value changed.
    impl->nameConsoleFaders();
}

bool ControlCenter::isOSCFaderFollowEnabled() const { return impl->oscFaderFollowEnabled; }

void ControlCenter::setOSCFaderFeedbackEnabled (bool enabled)
{
    if (impl->oscFaderFeedbackEnabled == enabled)
        return;
    impl->oscFaderFeedbackEnabled = enabled;
    // Marks every remembered level invalid before naming the faders and sending feedback, so that
    // feedback does not rest on levels remembered from before the switch.
    for (auto& valid : impl->lastFaderLevelValid)
        valid = false;
    sendChangeMessage();
    impl->nameConsoleFaders();
    impl->sendFaderFeedback();
}

bool ControlCenter::isOSCFaderFeedbackEnabled() const { return impl->oscFaderFeedbackEnabled; }

void ControlCenter::setOSCNameConsoleFaders (bool enabled)
{
    if (impl->oscNameConsoleFaders == enabled)
        return;
    impl->oscNameConsoleFaders = enabled;
    // Forgets every address recorded as named before nameConsoleFaders runs with the new setting.
    for (auto& name : impl->namedFaderAddress)
        name.clear();
    sendChangeMessage();
    impl->nameConsoleFaders();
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
    // Both the custom address and its named record are cleared; getGroupFaderAddress then falls
    // back to the profile default.
    impl->groupFaderAddress[(size_t) group].clear();
    impl->namedFaderAddress[(size_t) group].clear();
    sendChangeMessage();
}

juce::String ControlCenter::getGroupFaderAddress (int group) const
{
    if (! isValidGroup (group))
        return {};
    const auto& stored = impl->groupFaderAddress[(size_t) group];
    // A stored custom address wins; otherwise the profile default applies, e.g. "/dca/14/fdr" for
    // the lead group on a WING and an empty address on X32.
    if (stored.isNotEmpty())
        return stored;
    return getDefaultGroupFaderAddress (toProfile (impl->oscConsoleProfile), group);
}

juce::String ControlCenter::getCustomGroupFaderAddress (int group) const
{
    // Only the user's address, empty when none is stored, never the profile default.
    return isValidGroup (group) ? impl->groupFaderAddress[(size_t) group] : juce::String();
}

void ControlCenter::setOSCChannelNamesEnabled (bool enabled)
{
    if (impl->oscChannelNamesEnabled == enabled)
        return;
    impl->oscChannelNamesEnabled = enabled;
    sendChangeMessage();
    // Never rebuilds a running link; starts one when none runs (names alone are a feature).
    if (enabled && impl->oscReceiver == nullptr)
        impl->updateOSCConfiguration();
    // Channel names are requested after any change, whether or not a link was started.
    impl->requestChannelNames();
}

void ControlCenter::setOSCChannelNameTemplate (const juce::String& text)
{
    if (impl->oscChannelNameTemplate == text)
        return;
    impl->oscChannelNameTemplate = text;
    sendChangeMessage();
    impl->requestChannelNames();
}

bool ControlCenter::isOSCChannelNamesEnabled() const { return impl->oscChannelNamesEnabled; }
juce::String ControlCenter::getOSCChannelNameTemplate() const { return impl->oscChannelNameTemplate; }

void ControlCenter::setOSCMuteGroups (const juce::StringArray& texts)
{
    std::vector<std::vector<int>> groups;
    for (const auto& text : texts)
    {
        auto group = parseMuteGroup (text);
        // Groups with fewer than two distinct channels are dropped: "1,2", "5" and "3 4" keep {1,
        // 2} and {3, 4}.
        if (group.size() >= 2)
            groups.push_back (std::move (group));
    }
    // An equal list returns before muteEcho is cleared or a change is announced.
    if (groups == impl->oscMuteGroups)
        return;
    impl->oscMuteGroups = std::move (groups);
    // muteEcho is emptied whenever the groups change, so nothing recorded under the old groups
    // carries over.
    impl->muteEcho.clear();
    sendChangeMessage();
}

juce::StringArray ControlCenter::getOSCMuteGroups() const
{
    juce::StringArray texts;
    // Texts come back normalised: a group entered as "2 1 1" reads back as "1, 2".
    for (const auto& group : impl->oscMuteGroups)
        texts.add (formatMuteGroup (group));
    return texts;
}

void ControlCenter::setOSCMuteGroupsEnabled (bool enabled)
{
    if (impl->oscMuteGroupsEnabled == enabled)
        return;
    impl->oscMuteGroupsEnabled = enabled;
    // muteEcho is emptied whenever the feature is switched on or off.
    impl->muteEcho.clear();
    sendChangeMessage();
    // Never rebuilds a running link; starts one when none runs (mute groups alone are a feature).
    if (enabled && impl->oscReceiver == nullptr)
        impl->updateOSCConfiguration();
}

bool ControlCenter::isOSCMuteGroupsEnabled() const { return impl->oscMuteGroupsEnabled; }

//==============================================================================
// SQ link

void ControlCenter::setSQHost (const juce::String& host)
{
    // Each SQ setter returns on an unchanged value and otherwise rebuilds the SQ link.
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
