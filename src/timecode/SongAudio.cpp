#include "timecode/SongAudio.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <new>
#include <sys/stat.h>

namespace talvor
{
namespace
{
struct OpenedAudio
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 frames = 0; // what the file can really hold
};

/** Where the sample data of a WAV file starts: the contents of its "data" chunk. */
std::optional<juce::int64> wavDataOffset (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return std::nullopt;

    char riff[4], wave[4];
    if (in.read (riff, 4) != 4)
        return std::nullopt;
    in.readInt();
    if (in.read (wave, 4) != 4 || std::memcmp (wave, "WAVE", 4) != 0
        || (std::memcmp (riff, "RIFF", 4) != 0 && std::memcmp (riff, "RF64", 4) != 0))
        return std::nullopt;

    while (! in.isExhausted())
    {
        char id[4];
        if (in.read (id, 4) != 4)
            return std::nullopt;
        const auto size = (juce::uint32) in.readInt();
        if (std::memcmp (id, "data", 4) == 0)
            return in.getPosition();
        if (! in.setPosition (in.getPosition() + (juce::int64) size + (juce::int64) (size & 1)))
            return std::nullopt;
    }
    return std::nullopt;
}

/** Opens the file and checks it against the limits; frames bounded by the file's size. */
std::optional<OpenedAudio> openAudio (const juce::File& file)
{
    // Only regular files: opening a FIFO or a device would block or never end.
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return std::nullopt;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    OpenedAudio opened;
    opened.reader.reset (formats.createReaderFor (file));
    auto* reader = opened.reader.get();
    if (reader == nullptr || reader->numChannels == 0 || reader->numChannels > (unsigned int) maxSongAudioChannels
        || reader->lengthInSamples <= 0)
        return std::nullopt;

    const double rate = reader->sampleRate;
    if (! std::isfinite (rate) || rate < minSongAudioRate || rate > maxSongAudioRate)
        return std::nullopt;

    juce::int64 frames = reader->lengthInSamples;

    // An uncompressed file cannot hold more frames than its bytes allow, whatever its header
    // says (the framework's readers would pad the rest with zeros).
    const auto format = reader->getFormatName();
    if (format == "WAV file" || format == "AIFF file")
    {
        const auto bitsPerFrame = (juce::int64) reader->numChannels * (juce::int64) reader->bitsPerSample;
        const auto bytesPerFrame = std::max<juce::int64> (1, bitsPerFrame / 8);
        juce::int64 dataBytes = (juce::int64) info.st_size;
        if (format == "WAV file")
            if (const auto offset = wavDataOffset (file))
                dataBytes = std::max<juce::int64> (0, dataBytes - *offset);
        frames = std::min (frames, dataBytes / bytesPerFrame);
    }

    if (frames <= 0 || frames >= ((juce::int64) 1 << 31) || (double) frames / rate > maxSongAudioSeconds)
        return std::nullopt;

    opened.frames = frames;
    return opened;
}
} // namespace

std::optional<WavAudio> readMonoAudio (const juce::File& file, const std::function<bool()>& shouldStop)
{
    try
    {
        auto opened = openAudio (file);
        if (! opened.has_value())
            return std::nullopt;

        auto& reader = *opened->reader;
        const int channels = (int) reader.numChannels;
        const auto frames = opened->frames;
        const float scale = channels > 1 ? 1.0f / (float) channels : 1.0f;

        WavAudio audio;
        audio.sampleRate = reader.sampleRate;
        audio.samples.assign ((size_t) frames, 0.0f);

        juce::AudioBuffer<float> block (channels, (int) std::min<juce::int64> (songAudioBlockFrames, frames));
        for (juce::int64 start = 0; start < frames; start += songAudioBlockFrames)
        {
            if (shouldStop && shouldStop())
                return std::nullopt;

            const int count = (int) std::min<juce::int64> (songAudioBlockFrames, frames - start);
            if (! reader.read (&block, 0, count, start, true, true))
                return std::nullopt;

            float* out = audio.samples.data() + start;
            for (int c = 0; c < channels; ++c)
            {
                const float* in = block.getReadPointer (c);
                for (int i = 0; i < count; ++i)
                    out[i] += in[i];
            }
            if (channels > 1)
                juce::FloatVectorOperations::multiply (out, scale, count);
        }
        return audio;
    }
    catch (const std::bad_alloc&)
    {
        return std::nullopt;
    }
}

double readAudioDurationSeconds (const juce::File& file)
{
    try
    {
        if (const auto opened = openAudio (file))
            return (double) opened->frames / opened->reader->sampleRate;
    }
    catch (const std::bad_alloc&)
    {
    }
    return 0.0;
}
} // namespace talvor
