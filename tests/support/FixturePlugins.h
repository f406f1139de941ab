#pragma once

#include <juce_core/juce_core.h>

namespace talvor::test
{
/** The fixture plugins built from tests/plugins, by name: "gain" (Test Gain), "onetotwo",
    "stereoonly", "noinput", "noeditor", "programs", "nan", "crashloaded", "hangloaded",
    "crashscan", "hangscan", "crashonexit" (crashes
    when unloaded, after a scan has written its result), "zelkick", "zelsnare", "zeldelay", "nooutput" (an input bus and no output bus),
    "tuning" ("Waves Tune Fixture": Scale Root, Scale Type, Speed and Note Transition in ms,
    Correction On/Off).
    Editors are 400 x 200, except stereoonly (300 x 250) and programs (500 x 100). */
juce::StringArray fixturePluginNames();

/** The built bundle (a *.vst3 folder) of a fixture; a non-existent File for an unknown
    name or a fixture that was not built. */
juce::File fixturePluginBundle (const juce::String& name);

/** The user's VST3 folder, ~/.vst3 (HOME is a fresh folder in every test process). */
juce::File userVst3Folder();

/** Copies a fixture's bundle into a folder (~/.vst3 by default), creating it when
    missing; returns the copied bundle, or a non-existent File on failure. */
juce::File installFixturePlugin (const juce::String& name, const juce::File& folder = userVst3Folder());
/** The scan-child program the tests start: the TALVOR executable itself, which runs
    runPluginScanChild for a "--talvor-scan" command line. */
juce::File scanChildExecutable();

/** A scan child time limit for scans that meet "hangscan" (it never returns). The limit holds
    for every plugin of the scan, and scan children run niced: on a loaded machine a fixture
    that loads fine can take many seconds to scan. */
constexpr int hangingScanLimitMs = 30000;
} // namespace talvor::test
