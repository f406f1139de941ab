// What the program asks of the drivers while it starts, found ahead on the engine's scanner
// thread: every type's lists, the probes of the devices a session names and of the first
// device when it names none, each device probed once; and the rule of the first device, on
// driver types of the test's own.

#include <gtest/gtest.h>

#include "engine/DeviceScanner.h"
#include "support/FixtureDevices.h"

using namespace talvor;
using talvor::test::FixtureType;

namespace
{
// Formats a probe result as "UID inputs/outputs @rate", or "none" when the optional is empty; the
// expectations below compare against these strings.
juce::String describe (const std::optional<DeviceSelection>& s)
{
    if (! s.has_value())
        return "none";
    return s->getUID() + " " + juce::String (s->numInputChannels) + "/" + juce::String (s->numOutputChannels) + " @"
         + juce::String (s->sampleRate);
}

// Builds one type's entry for a DeviceLists from its name, its input names and its output names,
// in that order.
DeviceLists::Type listed (const juce::String& type, juce::StringArray inputs, juce::StringArray outputs)
{
    return { type, std::move (inputs), std::move (outputs) };
}
} // namespace

TEST (DeviceDiscovery, ScansEachTypeOnceAndProbesEachDeviceTheStartAsksForOnce)
{
    // The raw pointers stay usable only while `types` lives, since the OwnedArray takes ownership
    // of both types on add.
    auto* desk = new FixtureType ("Fixture Desk", false, { "Desk A", "Desk B", "Broken Desk" }, { "Desk A", "Desk B", "Broken Desk" });
    auto* jack = new FixtureType ("JACK", true, { "mic", "system" }, { "player", "system" });
    juce::OwnedArray<juce::AudioIODeviceType> types;
    types.add (desk);
    types.add (jack);

    DeviceDiscovery::Request request;
    // A UID is "type|input|output": here one device that probes, one not in the lists, one listed
    // that fails, one that is also the first device, and one with no separators.
    request.uids = { "Fixture Desk|Desk B|Desk B",
                     "Fixture Desk|Gone|Gone",               // not listed: no device, nothing probed
                     "Fixture Desk|Broken Desk|Broken Desk", // listed, but the type cannot make it
                     "JACK|system|system",                   // and the first device too
                     "not a device" };
    request.firstDevice = true;
    // Scans every type's lists, then probes the devices the request asks for.
    const auto found = DeviceDiscovery::run (types, request);

    // Each type is scanned once, although several UIDs name the desk type.
    EXPECT_EQ (desk->scans.load(), 1);
    EXPECT_EQ (jack->scans.load(), 1);
    ASSERT_EQ (found.lists.types.size(), 2u);
    EXPECT_EQ (found.lists.getNames ("JACK", true), juce::StringArray ({ "mic", "system" }));
    EXPECT_EQ (found.lists.getNames ("JACK", false), juce::StringArray ({ "player", "system" }));
    EXPECT_TRUE (found.lists.getNames ("ASIO", false).isEmpty());

    // Tells apart a device never probed ("not probed") from one probed without a result ("none"
    // through describe).
    const auto probeOf = [&found] (const juce::String& type, const juce::String& in, const juce::String& out) -> juce::String
    {
        const auto* probe = found.findProbe (type, in, out);
        return probe == nullptr ? juce::String ("not probed") : describe (probe->result);
    };
    // A device's own rate of 0 takes 48000, which it offers; the counts are those of the
    // sides named.
    EXPECT_EQ (probeOf ("Fixture Desk", "Desk B", "Desk B"), "Fixture Desk|Desk B|Desk B 4/2 @48000");
    EXPECT_EQ (probeOf ("Fixture Desk", "Gone", "Gone"), "not probed");
    EXPECT_EQ (probeOf ("Fixture Desk", "Broken Desk", "Broken Desk"), "none");
    EXPECT_EQ (probeOf ("JACK", "system", "system"), "JACK|system|system 4/2 @48000");
    // Three probes: Desk B, Broken Desk and JACK system; the missing and malformed UIDs add none,
    // and the first device reuses the JACK probe.
    EXPECT_EQ (found.probes.size(), 3u);
    EXPECT_EQ (jack->devicesMade.load(), 1) << "the session's device and the first device are one probe";
    // Desk B and Broken Desk each reach the desk type once.
    EXPECT_EQ (desk->devicesMade.load(), 2);
}

TEST (DeviceDiscovery, TheFirstDeviceIsJacksSystemElseTheFirstThatProbes)
{
    struct Case
    {
        const char* what;
        std::vector<DeviceLists::Type> types;
        const char* expected;
    };
    // Each case lists the types in scan order and the UID the rule should pick, or "none".
    const Case cases[] {
        { "JACK first, its \"system\" before other outputs, the input of the same name",
          { listed ("ALSA", { "hw:0" }, { "hw:0" }), listed ("JACK", { "mic", "system" }, { "player", "system" }) },
          "JACK|system|system" },
        { "without \"system\" the first output; without an input of its name the first input",
          { listed ("JACK", { "mic" }, { "player", "daw" }) },
          "JACK|mic|player" },
        { "a type without outputs is passed over",
          { listed ("JACK", { "mic" }, {}), listed ("ALSA", { "hw:1" }, { "hw:0", "hw:1" }) },
          "ALSA|hw:1|hw:0" },
        { "a choice that does not probe is passed over",
          { listed ("JACK", {}, { "Broken out" }), listed ("Other", { "Broken in" }, { "Desk" }) },
          "none" },
        { "without inputs the input side stays empty",
          { listed ("Other", {}, { "Speakers" }) },
          "Other||Speakers" },
    };

    for (const auto& c : cases)
    {
        DeviceLists lists;
        lists.types = c.types;
        juce::StringArray asked;
        // The probe records every triple it is asked for, so a failure message shows the order of
        // choices tried.
        const auto chosen = chooseFirstDevice (lists, [&asked] (const juce::String& type, const juce::String& in, const juce::String& out)
        {
            asked.add (type + "|" + in + "|" + out);
            std::optional<DeviceSelection> s;
            // Any side whose name starts with "Broken" fails; every other choice probes as 1 in, 2
            // out at 48000. In the fourth case JACK's only output and Other's only input are
            // broken, so nothing is chosen.
            if (! in.startsWith ("Broken") && ! out.startsWith ("Broken"))
                s = DeviceSelection { type, in, out, 1, 2, 48000.0 };
            return s;
        });
        EXPECT_EQ (chosen.has_value() ? chosen->getUID() : juce::String ("none"), c.expected)
            << c.what << "; probed " << asked.joinIntoString (", ");
    }
}

TEST (DeviceDiscovery, AUidNamesADeviceOnlyWhenTheListsHoldItsNames)
{
    DeviceLists lists;
    lists.types = { listed ("JACK", { "system" }, { "system", "player" }) };
    // The probe always succeeds, so every "none" below comes from checking the UID against the
    // lists.
    const auto probe = [] (const juce::String& type, const juce::String& in, const juce::String& out)
    { return std::optional<DeviceSelection> (DeviceSelection { type, in, out, 2, 2, 44100.0 }); };

    EXPECT_EQ (describe (findDeviceByUID (lists, "JACK|system|system", probe)), "JACK|system|system 2/2 @44100");
    // An empty input side is accepted when the output is listed.
    EXPECT_EQ (describe (findDeviceByUID (lists, "JACK||player", probe)), "JACK||player 2/2 @44100");
    // "player" is listed only as an output, so it cannot be the input side.
    EXPECT_EQ (describe (findDeviceByUID (lists, "JACK|player|player", probe)), "none"); // player has no input
    EXPECT_EQ (describe (findDeviceByUID (lists, "ALSA|system|system", probe)), "none");
    // A UID must have exactly three fields: two or four give no device.
    EXPECT_EQ (describe (findDeviceByUID (lists, "JACK|system", probe)), "none");
    EXPECT_EQ (describe (findDeviceByUID (lists, "JACK|system|system|x", probe)), "none");
}
