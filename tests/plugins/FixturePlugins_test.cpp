// The fixture plugins load in a real VST3 host and do what later tests rely on.

#include "support/FixturePlugins.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
// Loads a fixture bundle through the VST3 format at 48 kHz with 256-sample blocks. On failure it
// returns null, and error holds either the host's message or the number of types found.
std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& fixture, juce::String& error)
{
    const auto bundle = talvor::test::fixturePluginBundle (fixture);
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    // Each fixture bundle must hold exactly one type. Zero or several types are reported as
    // "types: N" rather than loading whichever type comes first.
    if (types.size() != 1)
    {
        error = "types: " + juce::String (types.size());
        return nullptr;
    }
    return format.createInstanceFromDescription (*types[0], 48000.0, 256, error);
}

// Returns the first parameter whose name, cut to 100 characters, equals the given name. Returns
// nullptr when none matches.
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* parameter : p.getParameters())
        if (parameter->getName (100) == name)
            return parameter;
    return nullptr;
}

// Fills every channel with the constant input and runs one 256-sample block. It returns sample 128
// of channel 0, a single mid-block value rather than a true peak. Preparing before and releasing
// after makes each call a full cycle, so it can follow a setBusesLayout change.
float peakAfterProcessing (juce::AudioPluginInstance& p, int channels, float input)
{
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (channels, 256);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), input, 256);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    p.releaseResources();
    return buffer.getSample (0, 128);
}
} // namespace

// A bundle counts as built when it has its Linux x86_64 binary folder.
TEST (FixturePlugins, EveryFixtureIsBuilt)
{
    const juce::StringArray expected { "gain", "onetotwo", "stereoonly", "noinput", "noeditor", "programs", "nan",
                                       "crashloaded", "hangloaded", "crashscan", "hangscan", "crashonexit", "zelkick", "zelsnare", "zeldelay" };
    for (const auto& name : expected)
        EXPECT_TRUE (talvor::test::fixturePluginBundle (name).getChildFile ("Contents/x86_64-linux").isDirectory()) << name;
}

TEST (FixturePlugins, GainAppliesItsParameterAndKeepsItInItsState)
{
    juce::String error;
    auto gain = load ("gain", error);
    ASSERT_NE (gain, nullptr) << error;
    EXPECT_EQ (gain->getName(), "Test Gain");
    EXPECT_TRUE (gain->hasEditor());

    auto* parameter = parameterNamed (*gain, "Gain");
    ASSERT_NE (parameter, nullptr);
    parameter->setValueNotifyingHost (0.25f); // 0..2 linear: 0.5
    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        ASSERT_TRUE (gain->setBusesLayout ({ { set }, { set } }));
        // With a constant input of 0.5 and a gain of 0.5, the output is 0.25. The ratio 0.5 gives
        // 20·log10(0.5) ≈ -6.02 dB, checked for both mono and stereo layouts.
        EXPECT_NEAR (juce::Decibels::gainToDecibels (peakAfterProcessing (*gain, channels, 0.5f) / 0.5f), -6.02, 0.05);
    }

    // The state is saved at 0.25 and the parameter is then moved to 1.0. Restoring the saved state
    // must bring the value back to 0.25.
    juce::MemoryBlock state;
    gain->getStateInformation (state);
    parameter->setValueNotifyingHost (1.0f);
    gain->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (parameter->getValue(), 0.25f, 1.0e-4f);
}

TEST (FixturePlugins, LayoutsProgramsParametersAndOutputs)
{
    juce::String error;

    auto oneToTwo = load ("onetotwo", error);
    ASSERT_NE (oneToTwo, nullptr) << error;
    EXPECT_EQ (oneToTwo->getMainBusNumInputChannels(), 1);
    EXPECT_EQ (oneToTwo->getMainBusNumOutputChannels(), 2);

    auto stereoOnly = load ("stereoonly", error);
    ASSERT_NE (stereoOnly, nullptr) << error;
    // A stereo-only plugin must refuse a mono-in, mono-out layout.
    EXPECT_FALSE (stereoOnly->setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));

    auto noInput = load ("noinput", error);
    ASSERT_NE (noInput, nullptr) << error;
    EXPECT_EQ (noInput->getTotalNumInputChannels(), 0);

    auto noEditor = load ("noeditor", error);
    ASSERT_NE (noEditor, nullptr) << error;
    EXPECT_FALSE (noEditor->hasEditor());

    auto programs = load ("programs", error);
    ASSERT_NE (programs, nullptr) << error;
    ASSERT_EQ (programs->getNumPrograms(), 4);
    EXPECT_EQ (programs->getProgramName (0), "Soft");
    EXPECT_EQ (programs->getProgramName (2), "Loud");

    auto nan = load ("nan", error);
    ASSERT_NE (nan, nullptr) << error;
    // The nan fixture must put NaN on its output.
    EXPECT_TRUE (std::isnan (peakAfterProcessing (*nan, 2, 0.5f)));

    auto delay = load ("zeldelay", error);
    ASSERT_NE (delay, nullptr) << error;
    EXPECT_EQ (delay->getName(), "Zel-delay");
    EXPECT_EQ (delay->getPluginDescription().manufacturerName, "Corvane");
    for (const auto* name : { "sync", "tempo", "time" })
        EXPECT_NE (parameterNamed (*delay, name), nullptr) << name;
    auto* time = parameterNamed (*delay, "time");
    ASSERT_NE (time, nullptr);
    EXPECT_NEAR (time->getValue(), 0.5f, 1.0e-3f); // 400 ms

    for (const auto* fixture : { "zelkick", "zelsnare" })
    {
        auto drum = load (fixture, error);
        ASSERT_NE (drum, nullptr) << error;
        EXPECT_EQ (drum->getPluginDescription().manufacturerName, "Corvane");
        // The drum fixtures take a stereo main input.
        EXPECT_EQ (drum->getMainBusNumInputChannels(), 2);
    }
}
