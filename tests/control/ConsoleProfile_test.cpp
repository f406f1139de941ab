// Console profiles: ids, names, ports, address templates and the group fader law.

#include "control/ConsoleProfile.h"

#include <gtest/gtest.h>

using namespace talvor;

// Each row pairs one profile with what every lookup should give for it. The two out-of-range
// values, 7 and -1, are expected to answer like custom with an empty display name, so a cast from
// a stored number never yields a talking profile.
TEST (ConsoleProfile, LookupsPerProfile)
{
    // Fields follow the lookups in order. The template fields hold the text expected back when the
    // user's own value is passed as the fallback.
    const struct
    {
        ConsoleProfile profile;
        const char *id, *displayName;
        int port;
        const char *keepAlive, *nameTemplate, *muteTemplate, *selectAddress;
        bool talks;
    } cases[] = {
        { ConsoleProfile::wing, "wing", "Behringer WING", 2223, "/*s", "/ch/{ch}/name", "/ch/{ch}/mute", "/$ctl/$stat/selidx", true },
        { ConsoleProfile::x32, "x32", "Behringer X32 / Midas M32", 10023, "/xremote", "/ch/{ch}/config/name", "/ch/{ch}/mix/on", "/-stat/selidx", true },
        { ConsoleProfile::digico, "digico", "DiGiCo (Generic OSC)", 8000, "", "user name", "user mute", "user select", false },
        { ConsoleProfile::custom, "custom", "Custom / Other", 8000, "", "user name", "user mute", "user select", false },
        { static_cast<ConsoleProfile> (7), "custom", "", 8000, "", "user name", "user mute", "user select", false },
        { static_cast<ConsoleProfile> (-1), "custom", "", 8000, "", "user name", "user mute", "user select", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        EXPECT_EQ (getConsoleProfileId (c.profile), c.id);
        EXPECT_EQ (getConsoleProfileDisplayName (c.profile), c.displayName);
        EXPECT_EQ (getDefaultOSCPort (c.profile), c.port);
        EXPECT_EQ (getConsoleKeepAliveAddress (c.profile), c.keepAlive);
        // The user's text goes in as the fallback. WING and X32 ignore it and return their own
        // address, while digico, custom and the out-of-range values hand it back unchanged.
        EXPECT_EQ (getConsoleNameTemplate (c.profile, "user name"), c.nameTemplate);
        EXPECT_EQ (getConsoleMuteTemplate (c.profile, "user mute"), c.muteTemplate);
        EXPECT_EQ (getConsoleSelectAddress (c.profile, "user select"), c.selectAddress);
        // Only WING and X32 are expected to talk to a console. These are the rows that also have a
        // keep-alive address.
        EXPECT_EQ (profileTalksToConsole (c.profile), c.talks);
    }

    // Parsing is exact and case-sensitive. Only the three lowercase ids map to their profiles.
    EXPECT_EQ (parseConsoleProfileId ("wing"), ConsoleProfile::wing);
    EXPECT_EQ (parseConsoleProfileId ("x32"), ConsoleProfile::x32);
    EXPECT_EQ (parseConsoleProfileId ("digico"), ConsoleProfile::digico);
    // Any other text maps to custom, including "custom" itself, upper case, a padding space, the
    // alias m32 and the empty string.
    for (const char* other : { "custom", "WING", " x32", "m32", "", "digico " })
        EXPECT_EQ (parseConsoleProfileId (other), ConsoleProfile::custom) << other;
}

// Default group fader addresses exist only for WING, where groups 0, 1 and 2 land on DCAs 14, 15
// and 16. Group 3 and every other profile give an empty address.
TEST (ConsoleProfile, GroupFaderAddressesAndNames)
{
    EXPECT_EQ (getDefaultGroupFaderAddress (ConsoleProfile::wing, groupLead), "/dca/14/fdr");
    EXPECT_EQ (getDefaultGroupFaderAddress (ConsoleProfile::wing, groupBacking), "/dca/15/fdr");
    EXPECT_EQ (getDefaultGroupFaderAddress (ConsoleProfile::wing, groupCrowdBoost), "/dca/16/fdr");
    EXPECT_EQ (getDefaultGroupFaderAddress (ConsoleProfile::wing, 3), "");
    for (auto p : { ConsoleProfile::x32, ConsoleProfile::digico, ConsoleProfile::custom })
        for (int g = 0; g < 3; ++g)
            EXPECT_EQ (getDefaultGroupFaderAddress (p, g), "");

    EXPECT_EQ (getGroupFaderName (groupLead), "LEAD");
    EXPECT_EQ (getGroupFaderName (groupBacking), "BACKING");
    EXPECT_EQ (getGroupFaderName (groupCrowdBoost), "CROWD BOOST");
    EXPECT_EQ (getGroupFaderName (3), "");

    // The name address is the fader address with its final "/fdr" swapped for "/name". Only the
    // last segment counts, so "/fdr/fdr" becomes "/fdr/name", while "/fader", a trailing slash or
    // empty text give no name address.
    EXPECT_EQ (getFaderNameAddress ("/dca/14/fdr"), "/dca/14/name");
    EXPECT_EQ (getFaderNameAddress ("/fdr/fdr"), "/fdr/name");
    EXPECT_EQ (getFaderNameAddress ("/dca/14/fader"), "");
    EXPECT_EQ (getFaderNameAddress ("/dca/14/fdr/"), "");
    EXPECT_EQ (getFaderNameAddress (""), "");
}

// The group fader law has two straight segments. Positions 0 to 0.75 run from min to 0 dB, and
// positions 0.75 to 1 run from 0 dB to max. For example, with -24..+12 dB, position 0.5 gives -24
// + 0.5 × 32 = -8 dB.
TEST (ConsoleProfile, FaderLaw)
{
    // Each row is a fader value (a 0..1 position, or dB when isDB is set) and the dB level it
    // should map to within the group's min..max range.
    const struct
    {
        double min, max;
        osc::FaderValue in;
        // The Crowd Boost rows show the lower segment collapsing when min is 0. Every position up
        // to 0.75 reads 0 dB, and 0.9 gives (0.9 - 0.75) / 0.25 × 3 = 1.8 dB.
        double dB;
    } toDB[] = {
        // Lead and Backing: -24..+12 dB
        { -24, 12, { false, 0.0 }, -24 },   { -24, 12, { false, 0.375 }, -12 }, { -24, 12, { false, 0.5 }, -8 },
        { -24, 12, { false, 0.75 }, 0 },    { -24, 12, { false, 0.875 }, 6 },   { -24, 12, { false, 1.0 }, 12 },
        { -24, 12, { false, -0.5 }, -24 },  { -24, 12, { false, 1.5 }, 12 },
        { -24, 12, { true, -40 }, -24 },    { -24, 12, { true, 3.5 }, 3.5 },    { -24, 12, { true, 20 }, 12 },
        // Crowd Boost: 0..+3 dB
        { 0, 3, { false, 0.0 }, 0 },        { 0, 3, { false, 0.375 }, 0 },      { 0, 3, { false, 0.75 }, 0 },
        { 0, 3, { false, 0.875 }, 1.5 },    { 0, 3, { false, 0.9 }, 1.8 },      { 0, 3, { false, 1.0 }, 3 },
        { 0, 3, { true, -40 }, 0 },
    };

    for (const auto& c : toDB)
    {
        // The trace names the kind of value and the range, because many rows share the same input
        // number.
        SCOPED_TRACE (juce::String (c.in.isDB ? "dB " : "pos ") + juce::String (c.in.value) + " in " + juce::String (c.min) + ".." + juce::String (c.max));
        // Out-of-range input is clamped. Positions below 0 or above 1 pin to min or max, and dB
        // values are clamped to min..max: -40 dB gives -24, and 20 dB gives 12.
        EXPECT_NEAR (groupFaderToDB (c.in, c.min, c.max), c.dB, 1e-9);
    }

    // Each row is a level, a range, whether the console speaks dB, and the fader value expected
    // back.
    const struct
    {
        double level, min, max;
        bool speaksDB;
        // A console that speaks dB gets the level clamped to min..max, for example 9 dB in 0..3
        // gives 3. Otherwise the level becomes a position, with -5 dB in 0..3 clamping to 0 dB and
        // so to 0.75. A max of 0 still puts 0 dB at 0.75.
        osc::FaderValue out;
    } toFader[] = {
        { 12, -24, 12, false, { false, 1.0 } },  { 12, -24, 12, true, { true, 12 } },
        { 0, -24, 12, false, { false, 0.75 } },  { -12, -24, 12, false, { false, 0.375 } },
        { -24, -24, 12, false, { false, 0.0 } }, { -60, -24, 12, false, { false, 0.0 } },
        { -60, -24, 12, true, { true, -24 } },   { 6, -24, 12, false, { false, 0.875 } },
        { 1.5, 0, 3, false, { false, 0.875 } },  { -5, 0, 3, false, { false, 0.75 } },
        { 9, 0, 3, true, { true, 3 } },          { 0, -24, 0, false, { false, 0.75 } },
    };

    for (const auto& c : toFader)
    {
        SCOPED_TRACE (juce::String (c.level) + " dB in " + juce::String (c.min) + ".." + juce::String (c.max));
        const auto v = groupDBToFader (c.level, c.min, c.max, c.speaksDB);
        EXPECT_EQ (v.isDB, c.out.isDB);
        EXPECT_NEAR (v.value, c.out.value, 1e-9);
    }

    // Position and level map back onto each other over the whole travel.
    for (int i = 0; i <= 100; ++i)
    {
        // Every hundredth of the travel goes to dB and back. This checks the two segments meet at
        // 0.75 without a jump or a gap.
        const double p = i / 100.0;
        const auto back = groupDBToFader (groupFaderToDB ({ false, p }, -24, 12), -24, 12, false);
        EXPECT_NEAR (back.value, p, 1e-9);
    }
}
