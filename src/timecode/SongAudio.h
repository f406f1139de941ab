#pragma once

// Reading a song's reference audio for key analysis: mono samples from a sound file, read
// only within what the file really holds.

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

namespace talvor
{
/** Mono samples (the channels averaged) and their sample rate. */
struct WavAudio
{
    std::vector<float> samples;
    double sampleRate = 0.0;
};

/** Limits on what is read: longer files and other rates count as unreadable. */
constexpr double maxSongAudioSeconds = 3600.0;
constexpr double minSongAudioRate = 8000.0;
constexpr double maxSongAudioRate = 768000.0;
constexpr int maxSongAudioChannels = 256;
/** Frames read at a time. */
constexpr int songAudioBlockFrames = 65536;

/** Reads a regular file through the framework's basic formats. Empty when no reader can be
    made, it has no channels (or more than 256) or no frames, its rate is outside 8 kHz to 768 kHz, it is longer
    than an hour, memory runs out, a block cannot be read, or shouldStop returns true between
    blocks. An uncompressed file's length is bounded by its size (a header that claims more
    is not believed). */
std::optional<WavAudio> readMonoAudio (const juce::File& file, const std::function<bool()>& shouldStop = {});

/** The file's length in seconds under the same rules; 0 when it cannot be read. */
double readAudioDurationSeconds (const juce::File& file);
} // namespace talvor
