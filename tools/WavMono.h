/*
 * Opens the file through a JUCE AudioFormatManager with the basic formats registered, decodes
 * every channel into one buffer, then adds each channel divided by the channel count into one
 * vector, so a stereo sample pair (0.5, -0.5) becomes 0.0. An unreadable, empty, channel-less or
 * rate-less file, or a failed read, yields std::nullopt.
 */
#pragma once

// Reads a sound file into mono float samples (channels averaged), for the evaluation tools.

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>
#include <vector>

namespace talvor::tools
{
struct MonoAudio
{
    std::vector<float> samples;
    double sampleRate = 0.0;
};

inline std::optional<MonoAudio> readMono (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels == 0 || reader->sampleRate <= 0)
        return std::nullopt;

    const int channels = (int) reader->numChannels;
    // The 64-bit length is narrowed to int because AudioBuffer sizes are int.
    const auto length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> buffer (channels, length);
    if (! reader->read (&buffer, 0, length, 0, true, true))
        return std::nullopt;

    MonoAudio out;
    out.sampleRate = reader->sampleRate;
    out.samples.assign ((size_t) length, 0.0f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            out.samples[(size_t) i] += buffer.getSample (c, i) / (float) channels;
    return out;
}
} // namespace talvor::tools
