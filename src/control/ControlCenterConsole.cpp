// The control centre's console links: the OSC link to a WING, X32 / M32, DiGiCo or any
// OSC sender (what its messages do, and what goes back to the console), and the SQ link
// whose mute reports switch channel bypass. Message thread only.

#include "control/ControlCenterImpl.h"

#include <cmath>
#include <limits>

namespace talvor
{
namespace
{
// Console channel numbers taken from a message are used only within this range, before
// any look-up: a larger number could not be a console channel, and must never be cut
// down to one.
constexpr int64_t maxConsoleChannel = 9999;

// A group's level is sent back to the console only when it differs from the last level sent or
// received by at least this much. For example, last 3.00 dB and now 3.04 dB sends nothing, while
// 3.06 dB sends.
constexpr double feedbackDeadbandDB = 0.05;

// Gives back an empty result for a missing number, zero, a negative number or anything above
// maxConsoleChannel. The range check comes before the cast to int, so a huge 64-bit value can
// never wrap into a valid channel.
std::optional<int> consoleChannelFrom (std::optional<int64_t> number)
{
    if (! number.has_value() || *number < 1 || *number > maxConsoleChannel)
        return {};
    return (int) *number;
}

// An empty template never matches. A matched number goes through the same range check as every
// other console channel number.
std::optional<int> matchConsoleChannel (const std::string& address, const juce::String& channelTemplate)
{
    if (channelTemplate.isEmpty())
        return {};
    return consoleChannelFrom (osc::matchChannelTemplate (address, channelTemplate.toStdString()));
}

struct GroupRange
{
    double minDB, maxDB;
};

// Crowd Boost gets 0 to +3 dB. Every other group number, including one that is not a valid group,
// gets -24 to +12 dB.
GroupRange groupRange (int group)
{
    return group == groupCrowdBoost ? GroupRange { 0.0, 3.0 } : GroupRange { -24.0, 12.0 };
}
} // namespace

//==============================================================================
// Link rebuilds

void ControlCenter::Impl::updateOSCConfiguration()
{
    // Forgetting the named faders makes the next link that comes up write the fader names again.
    for (auto& name : namedFaderAddress)
        name.clear();
    oscReceiver.reset(); // returns promptly: the thread is woken and never killed
    // The old receiver is gone before the generation changes. Per the header's rule, callbacks
    // made for the old link then no longer reach this control centre.
    ++oscGeneration;
    // The status is cleared and announced even when no new receiver is built, so the shown state
    // never stays "up" for a link that no longer exists.
    oscStatus = {};
    owner.sendChangeMessage();

    if (! anyOSCFeatureOn())
        return;

    const auto profile = toProfile (oscConsoleProfile);
    const auto host = oscHost.trim();

    // Profiles that write to a console need a host, so an empty or whitespace-only host leaves the
    // link off.
    if (profileTalksToConsole (profile) && host.isEmpty())
        return;

    // A port of zero or below falls back to the profile's default port.
    const int port = oscPort > 0 ? oscPort : talvor::getDefaultOSCPort (profile);
    auto callbacks = makeOSCCallbacks();
    oscReceiver = std::make_unique<OSCReceiver> (profile, host, port, std::move (callbacks.onStatus), std::move (callbacks.onMessage));
    oscReceiver->startThread (juce::Thread::Priority::normal);
}

void ControlCenter::Impl::updateSQConfiguration()
{
    // The SQ link rebuilds the same way as the OSC link: the old receiver goes, the generation
    // advances, the status is cleared and a change is posted.
    sqReceiver.reset(); // returns promptly: the thread is woken and never killed
    ++sqGeneration;
    sqStatus = {};
    owner.sendChangeMessage();

    // The SQ link exists only while mute follow is on and a non-blank host is set.
    if (! sqMuteFollowEnabled || sqHost.trim().isEmpty())
        return;

    sqReceiver = std::make_unique<sq::Receiver> (sqHost, sqPort,
                                                 makeReceiverCallback<OSCConnectionStatus> (Link::sq, &Impl::handleSQStatus, false),
                                                 makeReceiverCallback<sq::MuteMessage> (Link::sq, &Impl::handleSQMute, true));
    sqReceiver->startThread (juce::Thread::Priority::normal);
}

//==============================================================================
// OSC link

void ControlCenter::Impl::handleOSCStatus (const OSCConnectionStatus& status)
{
    // Only the step into "up" counts, so a repeated "up" report does not send the full set to the
    // console again.
    const bool entersUp = status.state == OSCConnectionStatus::up && oscStatus.state != OSCConnectionStatus::up;
    oscStatus = status;
    owner.sendChangeMessage();

    if (! entersUp)
        return;

    // Entering "up" forgets which faders were named and every last fader level. Because no level
    // is valid, the deadband cannot hold any fader back, and the console gets its names, every
    // fader level and the channel-name queries.
    for (auto& name : namedFaderAddress)
        name.clear();
    for (auto& valid : lastFaderLevelValid)
        valid = false;

    nameConsoleFaders();
    sendFaderFeedback();
    requestChannelNames();
}

// At most one pending learn takes the message, checked in the order snapshot, Talvorize, fader. A
// learn whose index is out of range does not take the message and stays pending, and the message
// then gets the normal handling below.
void ControlCenter::Impl::handleOSCMessage (const osc::Message& message)
{
    // The juce::String form is compared with stored triggers and addresses. The raw std::string is
    // what the channel templates are matched against.
    const juce::String address = juce::String::fromUTF8 (message.address.c_str(), (int) message.address.size());
    const auto& rawAddress = message.address;

    // A pending learn takes the message, and nothing else happens.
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
        // The learned address replaces any stored one. Clearing its named entry makes
        // nameConsoleFaders write the name to the new fader at once.
        groupFaderAddress[(size_t) *faderLearn] = address;
        namedFaderAddress[(size_t) *faderLearn].clear();
        faderLearn.reset();
        owner.sendChangeMessage();
        nameConsoleFaders();
        return;
    }

    const auto profile = toProfile (oscConsoleProfile);
    // This is empty when the first argument cannot be read as a bool. The steps that need an
    // on/off value then do nothing.
    const auto truth = message.getFirstBool();
    const auto muteTemplate = getConsoleMuteTemplate (profile, oscMuteAddressTemplate);

    // Every step below runs, each on its own.

    if (oscSnapshotRecallEnabled)
    {
        const auto& snapshots = engine.getSnapshots();
        // Only the first snapshot whose trigger matches is recalled.
        for (size_t i = 0; i < snapshots.size(); ++i)
        {
            if (snapshots[i].oscTrigger == address)
            {
                engine.recallSnapshot ((int) i);
                break;
            }
        }
    }

    // A false argument does not toggle, but true or no bool argument does. A button that sends 1
    // on press and 0 on release therefore toggles once. Only the first matching channel toggles.
    if (oscTalvorizeEnabled && truth != std::optional<bool> (false))
    {
        for (int c = 0; c < engine.getNumChannels(); ++c)
        {
            if (engine.getChannel (c)->talvorizeOSCTrigger == address)
            {
                engine.toggleTalvorize (c);
                break;
            }
        }
    }

    if (oscTalvorizeFollowSelectEnabled)
    {
        const auto selectAddress = getConsoleSelectAddress (profile, oscSelectAddress);
        if (selectAddress.isNotEmpty() && selectAddress == address)
        {
            if (const auto number = message.getFirstInt())
            {
                // With one-based select numbers the number is used as it is. Otherwise 1 is added,
                // so zero-based 0 becomes console channel 1. The 64-bit sum cannot overflow for
                // any int.
                const int64_t console = (int64_t) *number + (oscSelectOneBased ? 0 : 1);
                if (const auto channel = consoleChannelFrom (console))
                    for (int c : engine.findChannelsByConsoleNumber (*channel))
                        engine.openTalvorize (c);
            }
        }
    }

    // The mute that spreads to the group is the bool argument, flipped when inverted polarity is
    // on.
    if (oscMuteGroupsEnabled && ! oscMuteGroups.empty() && truth.has_value())
        if (const auto channel = matchConsoleChannel (rawAddress, muteTemplate))
            propagateMuteGroup (*channel, *truth != oscMuteInvertPolarity);

    if (oscChannelNamesEnabled)
    {
        const auto nameTemplate = getConsoleNameTemplate (profile, oscChannelNameTemplate);
        // The matched number is a one-based console channel that maps to engine channel n - 1. It
        // is used only when it is within the engine's channel count.
        if (const auto n = matchConsoleChannel (rawAddress, nameTemplate); n.has_value() && *n <= engine.getNumChannels())
        {
            if (const auto text = message.getFirstString())
            {
                const auto name = juce::String::fromUTF8 (text->c_str(), (int) text->size()).trim();
                // Blank names and names equal to the current one are ignored, so a repeated reply
                // changes nothing.
                if (name.isNotEmpty() && name != engine.getChannel (*n - 1)->name)
                    engine.setChannelName (*n - 1, name);
            }
        }
    }

    if (oscFaderFollowEnabled)
    {
        // Every group whose effective address equals the message address follows it, so two groups
        // sharing an address both move.
        for (int group = 0; group < numGroups; ++group)
        {
            const auto faderAddress = effectiveGroupFaderAddress (group);
            if (faderAddress.isEmpty() || faderAddress != address)
                continue;

            const auto value = message.getFaderValue();
            if (! value.has_value())
                continue;

            const auto range = groupRange (group);
            // For example, on the Crowd Boost group the value is converted within 0 to +3 dB.
            const double dB = groupFaderToDB (*value, range.minDB, range.maxDB);

            // Remembered before the engine changes, so that the feedback that follows the
            // engine's change message does not send this level back.
            consoleSpeaksDB[(size_t) group] = value->isDB;
            lastFaderLevelDB[(size_t) group] = dB;
            lastFaderLevelValid[(size_t) group] = true;

            // The engine is changed only when the level really differs.
            if (getGroupLevel (group) != dB)
                setGroupLevel (group, dB);
        }
    }

    if (oscMuteFollowEnabled && truth.has_value())
    {
        if (const auto channel = matchConsoleChannel (rawAddress, muteTemplate))
        {
            // For example, true with inverted polarity off means bypassed, and true with it on
            // means not bypassed.
            const bool bypassed = *truth != oscMuteInvertPolarity;
            for (int c : engine.findChannelsByConsoleNumber (*channel))
                if (engine.getChannel (c)->bypassed != bypassed) // a console repeating itself publishes nothing
                    engine.setChannelBypassed (c, bypassed);
        }
    }

    // True sets lead and false sets backing, on every engine channel mapped to that console
    // channel.
    if (oscVocalRoleSwitchEnabled && truth.has_value())
        if (const auto channel = matchConsoleChannel (rawAddress, oscVocalRoleSwitchAddressTemplate))
            for (int c : engine.findChannelsByConsoleNumber (*channel))
                engine.setChannelVocalRole (c, *truth ? VocalRole::lead : VocalRole::backing);

    // True selects single lead mode and false selects multiple. The address has to match exactly,
    // and an empty address never matches.
    if (oscLeadModeSwitchEnabled && truth.has_value() && oscLeadModeSwitchAddress.isNotEmpty()
        && oscLeadModeSwitchAddress == address)
        engine.setLeadMode (*truth ? LeadMode::single : LeadMode::multiple);
}

//==============================================================================
// Writes to the console

bool ControlCenter::Impl::canSendToConsole() const noexcept
{
    // Writes start once the link's "up" has reached the message thread, which sends the
    // first full set; before that an engine change would only send levels twice.
    return oscReceiver != nullptr && oscReceiver->canSend() && oscStatus.state == OSCConnectionStatus::up;
}

// For example, channel 7 becomes "07" on an X32 / M32 and "7" on the other profiles. Channel 10 is
// "10" everywhere.
juce::String ControlCenter::Impl::formatConsoleChannel (int consoleChannel) const
{
    // An X32 / M32 addresses channels 1 to 9 with two digits.
    if (toProfile (oscConsoleProfile) == ConsoleProfile::x32 && consoleChannel >= 0 && consoleChannel < 10)
        return juce::String (consoleChannel).paddedLeft ('0', 2);
    return juce::String (consoleChannel);
}

// An invalid group gives an empty address, which every caller skips. A stored address overrides
// the profile's default.
juce::String ControlCenter::Impl::effectiveGroupFaderAddress (int group) const
{
    if (! isValidGroup (group))
        return {};
    const auto& stored = groupFaderAddress[(size_t) group];
    return stored.isNotEmpty() ? stored : getDefaultGroupFaderAddress (toProfile (oscConsoleProfile), group);
}

// An unknown group reads as 0 dB.
double ControlCenter::Impl::getGroupLevel (int group) const
{
    switch (group)
    {
        case groupLead: return engine.getLeadGroupGainDB();
        case groupBacking: return engine.getBackingGroupGainDB();
        case groupCrowdBoost: return engine.getCrowdBoostDBPerDoubling();
        default: return 0.0;
    }
}

// An unknown group changes nothing.
void ControlCenter::Impl::setGroupLevel (int group, double dB)
{
    switch (group)
    {
        case groupLead: engine.setLeadGroupGainDB (dB); break;
        case groupBacking: engine.setBackingGroupGainDB (dB); break;
        case groupCrowdBoost: engine.setCrowdBoostDBPerDoubling (dB); break;
        default: break;
    }
}

// Names are written only when fader follow, feedback and naming are all on and the console can be
// written to.
void ControlCenter::Impl::nameConsoleFaders()
{
    if (! oscFaderFollowEnabled || ! oscFaderFeedbackEnabled || ! oscNameConsoleFaders || ! canSendToConsole())
        return;

    for (int group = 0; group < numGroups; ++group)
    {
        const auto faderAddress = effectiveGroupFaderAddress (group);
        auto& named = namedFaderAddress[(size_t) group];

        // A fader that already has its name is skipped, and so is any address that does not end in
        // "/fdr".
        if (faderAddress.isEmpty() || faderAddress == named || ! faderAddress.endsWith ("/fdr"))
            continue;

        oscReceiver->send (osc::makeStringMessage (getFaderNameAddress (faderAddress).toStdString(),
                                                   getGroupFaderName (group).toStdString()));
        // Remembering the named address stops further names being sent until the address changes
        // or the link enters "up" again.
        named = faderAddress;
    }
}

void ControlCenter::Impl::sendFaderFeedback()
{
    if (! oscFaderFollowEnabled || ! oscFaderFeedbackEnabled || ! canSendToConsole())
        return;

    for (int group = 0; group < numGroups; ++group)
    {
        const auto faderAddress = effectiveGroupFaderAddress (group);
        if (faderAddress.isEmpty())
            continue;

        const double level = getGroupLevel (group);
        const auto g = (size_t) group;

        // The deadband also holds back levels that just arrived from the console, because
        // handleOSCMessage stores them as the last level before it changes the engine.
        if (lastFaderLevelValid[g] && std::abs (level - lastFaderLevelDB[g]) < feedbackDeadbandDB)
            continue;

        const auto range = groupRange (group);
        // The value goes back in the form the console last used for this group, as recorded in
        // consoleSpeaksDB.
        const auto value = groupDBToFader (level, range.minDB, range.maxDB, consoleSpeaksDB[g]);
        oscReceiver->send (osc::makeFloatMessage (faderAddress.toStdString(), (float) value.value));

        lastFaderLevelDB[g] = level;
        lastFaderLevelValid[g] = true;
    }
}

// Sends one query per engine channel, for console channels 1 up to the engine's channel count. The
// replies come back through handleOSCMessage's channel-name step.
void ControlCenter::Impl::requestChannelNames()
{
    if (! oscChannelNamesEnabled || ! canSendToConsole())
        return;

    const auto nameTemplate = getConsoleNameTemplate (toProfile (oscConsoleProfile), oscChannelNameTemplate);
    // Without a "{ch}" placeholder every query would go to the same address, so nothing is sent.
    if (nameTemplate.isEmpty() || ! nameTemplate.contains ("{ch}"))
        return;

    for (int n = 1; n <= engine.getNumChannels(); ++n)
        oscReceiver->send (osc::makeQueryMessage (nameTemplate.replace ("{ch}", formatConsoleChannel (n)).toStdString()));
}

// Mirrors a console mute onto the other members of every mute group that contains the channel.
void ControlCenter::Impl::propagateMuteGroup (int consoleChannel, bool muted)
{
    if (! oscMuteGroupsEnabled || ! canSendToConsole())
        return;

    const auto muteTemplate = getConsoleMuteTemplate (toProfile (oscConsoleProfile), oscMuteAddressTemplate);
    if (muteTemplate.isEmpty() || ! muteTemplate.contains ("{ch}"))
        return;

    // The console reporting a mute that was just written to it.
    if (const auto echo = muteEcho.find (consoleChannel); echo != muteEcho.end())
    {
        const bool written = echo->second;
        muteEcho.erase (echo);
        if (written == muted)
            return;
    }

    // This is the mute flipped when inverted polarity is on, sent as 1 or 0.
    const int consoleValue = muted != oscMuteInvertPolarity ? 1 : 0;

    // A channel in several groups reaches the members of each one, so a member shared by two
    // groups is written twice.
    for (const auto& group : oscMuteGroups)
    {
        if (std::find (group.begin(), group.end(), consoleChannel) == group.end())
            continue;

        for (int member : group)
        {
            if (member == consoleChannel)
                continue;

            // The echo entry is recorded before the write, so the console's report of this mute is
            // recognised.
            muteEcho[member] = muted;
            oscReceiver->send (osc::makeIntMessage (muteTemplate.replace ("{ch}", formatConsoleChannel (member)).toStdString(),
                                                    consoleValue));
        }
    }
}

//==============================================================================
// SQ link

void ControlCenter::Impl::handleSQStatus (const OSCConnectionStatus& status)
{
    sqStatus = status;
    owner.sendChangeMessage();
}

// Reports arrive only while SQ mute follow is on, but the flag is checked again here.
void ControlCenter::Impl::handleSQMute (const sq::MuteMessage& mute)
{
    if (! sqMuteFollowEnabled)
        return;

    // The SQ channel number is zero-based, so 0 becomes console channel 1. The 64-bit sum then
    // passes the usual range check.
    if (const auto channel = consoleChannelFrom ((int64_t) mute.channel + 1))
        for (int c : engine.findChannelsByConsoleNumber (*channel))
            if (engine.getChannel (c)->bypassed != mute.muted) // a repeated report publishes nothing
                engine.setChannelBypassed (c, mute.muted);
}

//==============================================================================
// Public operations of the console links

std::pair<double, double> ControlCenter::getGroupFaderRange (int group)
{
    // Exposes the same ranges that fader follow and feedback use for conversion.
    const auto range = groupRange (group);
    return { range.minDB, range.maxDB };
}

double ControlCenter::getGroupLevel (int group) const
{
    return impl->getGroupLevel (group);
}

void ControlCenter::setGroupLevel (int group, double dB)
{
    impl->setGroupLevel (group, dB);
}
} // namespace talvor
