/*
 * Maps each console profile to its fixed OSC details with switches: WING and X32 get built-in
 * addresses, ports and names, while the listening profiles get the user's text, an empty string or
 * the custom id. The last two functions convert group levels between dB and console fader values,
 * with 0.75 as 0 dB on the position scale, and groupDBToFader undoes groupFaderToDB within the
 * clamped range.
 */
#include "control/ConsoleProfile.h"

#include <algorithm>

namespace talvor
{
int getDefaultOSCPort (ConsoleProfile profile)
{
    switch (profile)
    {
        case ConsoleProfile::wing: return 2223;
        case ConsoleProfile::x32:  return 10023;
        // DiGiCo, custom and any value outside the enum all share 8000.
        default:                   return 8000;
    }
}

juce::String getConsoleKeepAliveAddress (ConsoleProfile profile)
{
    switch (profile)
    {
        case ConsoleProfile::wing: return "/*s";
        case ConsoleProfile::x32:  return "/xremote";
        default:                   return {};
    }
}

juce::String getConsoleNameTemplate (ConsoleProfile profile, const juce::String& userTemplate)
{
    switch (profile)
    {
        case ConsoleProfile::wing: return "/ch/{ch}/name";
        case ConsoleProfile::x32:  return "/ch/{ch}/config/name";
        // DiGiCo and custom pass the user's template through unchanged, even when it is empty.
        default:                   return userTemplate;
    }
}

juce::String getConsoleMuteTemplate (ConsoleProfile profile, const juce::String& userTemplate)
{
    switch (profile)
    {
        case ConsoleProfile::wing: return "/ch/{ch}/mute";
        case ConsoleProfile::x32:  return "/ch/{ch}/mix/on";
        default:                   return userTemplate;
    }
}

juce::String getConsoleSelectAddress (ConsoleProfile profile, const juce::String& userAddress)
{
    switch (profile)
    {
        case ConsoleProfile::wing: return "/$ctl/$stat/selidx";
        case ConsoleProfile::x32:  return "/-stat/selidx";
        default:                   return userAddress;
    }
}

juce::String getDefaultGroupFaderAddress (ConsoleProfile profile, int group)
{
    // Only the WING has default group faders; every other profile gets an empty address for all
    // groups.
    if (profile != ConsoleProfile::wing)
        return {};

    switch (group)
    {
        case groupLead:       return "/dca/14/fdr";
        case groupBacking:    return "/dca/15/fdr";
        case groupCrowdBoost: return "/dca/16/fdr";
        default:              return {};
    }
}

juce::String getGroupFaderName (int group)
{
    switch (group)
    {
        case groupLead:       return "LEAD";
        case groupBacking:    return "BACKING";
        case groupCrowdBoost: return "CROWD BOOST";
        default:              return {};
    }
}

juce::String getFaderNameAddress (const juce::String& faderAddress)
{
    // For "/dca/14/fdr", dropping the four characters of "/fdr" and appending "/name" gives
    // "/dca/14/name".
    if (! faderAddress.endsWith ("/fdr"))
        return {};

    return faderAddress.dropLastCharacters (4) + "/name";
}

juce::String getConsoleProfileDisplayName (ConsoleProfile profile)
{
    switch (profile)
    {
        case ConsoleProfile::wing:   return "Behringer WING";
        case ConsoleProfile::x32:    return "Behringer X32 / Midas M32";
        case ConsoleProfile::digico: return "DiGiCo (Generic OSC)";
        case ConsoleProfile::custom: return "Custom / Other";
        default:                     return {};
    }
}

juce::String getConsoleProfileId (ConsoleProfile profile)
{
    switch (profile)
    {
        case ConsoleProfile::wing:   return "wing";
        case ConsoleProfile::x32:    return "x32";
        case ConsoleProfile::digico: return "digico";
        // Unknown values map to "custom", which parseConsoleProfileId reads back as
        // ConsoleProfile::custom.
        default:                     return "custom";
    }
}

ConsoleProfile parseConsoleProfileId (const juce::String& id)
{
    // Comparisons are exact and case-sensitive, so "WING" parses as custom.
    if (id == "wing")   return ConsoleProfile::wing;
    if (id == "x32")    return ConsoleProfile::x32;
    if (id == "digico") return ConsoleProfile::digico;
    return ConsoleProfile::custom;
}

bool profileTalksToConsole (ConsoleProfile profile)
{
    return profile == ConsoleProfile::wing || profile == ConsoleProfile::x32;
}

double groupFaderToDB (osc::FaderValue value, double minDB, double maxDB)
{
    if (value.isDB)
        return std::clamp (value.value, minDB, maxDB);

    const double p = std::clamp (value.value, 0.0, 1.0);

    // With minDB -60 and maxDB 10, p 0.875 gives 0.125 * 4 * 10 = 5 dB and p 1 gives 10 dB.
    if (p >= 0.75)
        return (p - 0.75) * 4.0 * maxDB;

    // Below 0.75 the level falls linearly from 0 dB to minDB: p 0.5 with minDB -60 gives -60 * (1
    // - 0.667) = -20 dB. A minDB of zero or above makes the whole lower range read as minDB.
    return minDB < 0.0 ? minDB * (1.0 - p / 0.75) : minDB;
}

osc::FaderValue groupDBToFader (double levelDB, double minDB, double maxDB, bool consoleSpeaksDB)
{
    // Clamping first keeps both branches inside [minDB, maxDB], so a returned position stays
    // within 0..1.
    const double level = std::clamp (levelDB, minDB, maxDB);

    if (consoleSpeaksDB)
        return { true, level };

    // The maxDB check avoids dividing by zero; a level clamped to a maxDB of zero is 0, which maps
    // to 0.75.
    if (level >= 0.0)
        return { false, maxDB > 0.0 ? 0.75 + 0.25 * level / maxDB : 0.75 };

    // Undoes the lower branch: -20 dB with minDB -60 gives 0.75 * (1 - 1/3) = 0.5.
    return { false, minDB < 0.0 ? 0.75 * (1.0 - level / minDB) : 0.75 };
}
} // namespace talvor
