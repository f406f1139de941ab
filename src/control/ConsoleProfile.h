#pragma once

// Console profiles of the OSC link: ports, keep-alive, address templates, the group
// faders and the law that maps console fader values to group levels.

#include "control/OSC.h"

#include <juce_core/juce_core.h>

namespace talvor
{
/** Kept in sessions under its id text ("wing", "x32", "digico", "custom"). */
enum class ConsoleProfile : int
{
    wing = 0,   // Behringer WING: talks to the console
    x32 = 1,    // Behringer X32 / Midas M32: talks to the console
    digico = 2, // DiGiCo generic OSC: listens
    custom = 3  // any other OSC sender: listens
};

/** 2223, 10023, 8000, 8000. */
int getDefaultOSCPort (ConsoleProfile profile);

// The keep-alive address: "/*s" (WING), "/xremote" (X32), empty for the listening profiles.
juce::String getConsoleKeepAliveAddress (ConsoleProfile profile);

/** The channel-name, channel-mute and selected-channel addresses of a profile; DiGiCo and
    custom use the user's text. Templates hold "{ch}" for the console channel number. */
juce::String getConsoleNameTemplate (ConsoleProfile profile, const juce::String& userTemplate);
juce::String getConsoleMuteTemplate (ConsoleProfile profile, const juce::String& userTemplate);
juce::String getConsoleSelectAddress (ConsoleProfile profile, const juce::String& userAddress);

/** Groups: 0 Lead, 1 Backing, 2 Crowd Boost. */
constexpr int groupLead = 0;
constexpr int groupBacking = 1;
constexpr int groupCrowdBoost = 2;

/** The WING's default DCA fader addresses of the three groups; empty elsewhere. */
juce::String getDefaultGroupFaderAddress (ConsoleProfile profile, int group);

/** "LEAD", "BACKING", "CROWD BOOST"; empty for any other group. */
juce::String getGroupFaderName (int group);

/** The fader's address with its final "/fdr" replaced by "/name"; empty when it does not
    end in "/fdr". */
juce::String getFaderNameAddress (const juce::String& faderAddress);

/** "Behringer WING", ...; empty for a value outside the four profiles. */
juce::String getConsoleProfileDisplayName (ConsoleProfile profile);

/** "wing", "x32", "digico", "custom"; "custom" for a value outside the four profiles. */
juce::String getConsoleProfileId (ConsoleProfile profile);

/** Exact match of an id text; anything else is custom. */
ConsoleProfile parseConsoleProfileId (const juce::String& id);

/** True for WING and X32 / M32, which the program talks to; the others only listen. */
bool profileTalksToConsole (ConsoleProfile profile);

/** A console fader value (as osc::Message::getFaderValue gives it) as a group level in
    dB: a dB value is clamped to [minDB, maxDB]; a position p in 0..1 maps 0.75 to 0 dB,
    1 to maxDB and 0 to minDB (or to minDB throughout below 0.75 when minDB is not
    negative). */
double groupFaderToDB (osc::FaderValue value, double minDB, double maxDB);

/** The inverse: a group level as the value to send to a console, in dB when the console
    speaks dB, else as a position 0..1. */
osc::FaderValue groupDBToFader (double levelDB, double minDB, double maxDB, bool consoleSpeaksDB);
} // namespace talvor
