#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

namespace talvor
{
/** The audio-thread side of one hosted plugin in one insert slot.

    Converts a channel's double-precision block to the plugin's float buffers with a tiny
    alternating offset against denormals, runs the plugin only when its callback lock can be
    taken without waiting (a busy or suspended plugin passes the block dry), converts back and
    turns non-finite output into silence. It is also the plugin's play head: the position is
    the number of samples handed to the slot so far, processed or skipped.

    Created and destroyed on the message thread; processMono/processStereo run on the audio
    thread and never allocate, lock or wait. */
class InsertSlotProcessor : public juce::AudioPlayHead
{
public:
    static constexpr int maxBlockSize = 4096;

    /** plugin is not owned and must outlive this processor. */
    InsertSlotProcessor (juce::AudioPluginInstance* plugin, int numInputs, int numOutputs,
                         double sampleRate, juce::String name);
    ~InsertSlotProcessor() override;

    /** A mono channel's block: the same signal on every plugin input, the plugin's outputs
        averaged back. n outside 1..4096 leaves the buffer as it is. */
    void processMono (double* buffer, int n) noexcept;

    /** A stereo channel's block; only for a two-in, two-out slot. */
    void processStereo (double* left, double* right, int n) noexcept;

    juce::Optional<PositionInfo> getPosition() const override;

    juce::AudioPluginInstance* getPlugin() const noexcept { return plugin; }
    int getNumInputs() const noexcept { return numInputs; }
    int getNumOutputs() const noexcept { return numOutputs; }
    double getSampleRate() const noexcept { return sampleRate; }
    const juce::String& getName() const noexcept { return name; }
    int64_t getProcessedSamples() const noexcept { return processedSamples.load(); }

private:
    bool processBlock (int n) noexcept;
    /** The offset sign after n more samples (it flips once per sample). */
    void advanceOffset (int n) noexcept;

    juce::AudioPluginInstance* plugin;
    const int numInputs;
    const int numOutputs;
    const double sampleRate;
    const juce::String name;

    juce::AudioBuffer<float> scratch; // audio thread; sized once for the largest block
    juce::AudioBuffer<float> view;    // audio thread; the first n samples of the scratch
    juce::MidiBuffer midi;            // audio thread; handed to the plugin empty
    float offsetSign = 1.0f;          // audio thread
    std::atomic<int64_t> processedSamples { 0 }; // written by the audio thread, read by the plugin and others

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InsertSlotProcessor)
};
} // namespace talvor
