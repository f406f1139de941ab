#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace talvor::test
{
/** A plugin made inside a test or benchmark: one input bus (none when inputs is 0) and one
    output bus, mono or stereo, no editor, one program, no state. Subclasses give the name
    and processBlock. Header-only, so benchmarks can use it too. */
class InProcessPlugin : public juce::AudioPluginInstance
{
public:
    InProcessPlugin (const juce::String& pluginName, int inputs, int outputs)
        : juce::AudioPluginInstance (buses (inputs, outputs)), name (pluginName)
    {
    }

    static BusesProperties buses (int inputs, int outputs)
    {
        const auto set = [] (int n) { return n == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(); };
        BusesProperties b;
        if (inputs > 0)
            b = b.withInput ("In", set (inputs), true);
        return b.withOutput ("Out", set (outputs), true);
    }

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = name;
        d.pluginFormatName = "Test";
    }
    const juce::String getName() const override { return name; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioPluginInstance::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    juce::String name;
};
} // namespace talvor::test
