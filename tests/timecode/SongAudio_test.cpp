// Reading a song's reference audio: channels averaged at the file's own rate across many
// blocks, and hostile files (lying headers, absurd rates and channel counts, truncated
// data, non-audio, a pipe) read only within what they hold, or refused, quickly.

#include "timecode/SongAudio.h"
#include "timecode/SongFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace talvor
{
namespace
{
using namespace test;

juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

juce::File writeBytes (const juce::String& name, const juce::MemoryBlock& bytes)
{
    const auto file = home().getChildFile (name);
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}
} // namespace

TEST (SongAudio, ChannelsAreAveragedAtTheFilesRate)
{
    // Longer than one block of 65536 frames, with a last block of another length.
    const size_t frames = 150000;
    std::vector<float> left (frames), right (frames);
    for (size_t i = 0; i < frames; ++i)
    {
        left[i] = (float) ((double) (i % 1000) / 2000.0);
        right[i] = -0.25f;
    }
    const auto file = home().getChildFile ("stereo.wav");
    ASSERT_TRUE (writeWav (file, { left, right }, 22050.0));

    const auto audio = readMonoAudio (file);
    ASSERT_TRUE (audio.has_value());
    EXPECT_EQ (audio->sampleRate, 22050.0);
    ASSERT_EQ (audio->samples.size(), frames);
    for (size_t i : { (size_t) 0, (size_t) 777, (size_t) 65535, (size_t) 65536, (size_t) 131072, frames - 1 })
        EXPECT_NEAR (audio->samples[i], (left[i] + right[i]) / 2.0f, 1e-4f) << i;
    EXPECT_NEAR (readAudioDurationSeconds (file), frames / 22050.0, 1e-12);

    // A stop asked for between blocks ends the read.
    int asked = 0;
    EXPECT_FALSE (readMonoAudio (file, [&asked] { return ++asked == 2; }).has_value());
    EXPECT_EQ (asked, 2);
}

TEST (SongAudio, HostileFilesAreReadWithinTheirSizeOrRefused)
{
    const std::vector<uint8_t> sixFrames { 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0 };
    std::vector<uint8_t> pcm16;
    for (int i = 0; i < 1000; ++i)
    {
        const int16_t v = (int16_t) (i * 16);
        pcm16.push_back ((uint8_t) (v & 0xFF));
        pcm16.push_back ((uint8_t) ((v >> 8) & 0xFF));
    }

    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        size_t frames; // 0: refused
        double rate;
    } cases[] = {
        // 2^31 - 1 samples claimed by a 50-byte file: only its six frames are read.
        { "huge claim", wavBytes (1, 8000, 8, 0x7FFFFFFF, sixFrames), 6, 8000.0 },
        // A copy cut short: the frames that are there.
        { "truncated", wavBytes (1, 44100, 16, 200000, pcm16), 1000, 44100.0 },
        { "rate 0", wavBytes (1, 0, 16, 2000, pcm16), 0, 0 },
        { "rate 10^9", wavBytes (1, 1000000000, 16, 2000, pcm16), 0, 0 },
        { "rate just below 8 kHz", wavBytes (1, 7999, 16, 2000, pcm16), 0, 0 },
        { "rate 8 kHz", wavBytes (1, 8000, 16, 2000, pcm16), 1000, 8000.0 },
        { "rate 768 kHz", wavBytes (1, 768000, 16, 2000, pcm16), 1000, 768000.0 },
        { "rate above 768 kHz", wavBytes (1, 768001, 16, 2000, pcm16), 0, 0 },
        // The channel count is a signed 16-bit field that the framework widens.
        { "channel count -1", wavBytes (-1, 8000, 16, 2000, pcm16), 0, 0 },
        { "no data", wavBytes (1, 8000, 16, 0, {}), 0, 0 },
        { "header only, data missing", wavBytes (1, 8000, 16, 2000, {}), 0, 0 },
        { "text", juce::MemoryBlock ("just some notes, not audio", 26), 0, 0 },
        { "empty", juce::MemoryBlock(), 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = writeBytes ("hostile.wav", c.bytes);
        const auto audio = readMonoAudio (file);
        if (c.frames == 0)
        {
            EXPECT_FALSE (audio.has_value());
            EXPECT_EQ (readAudioDurationSeconds (file), 0.0);
            continue;
        }
        ASSERT_TRUE (audio.has_value());
        EXPECT_EQ (audio->samples.size(), c.frames);
        EXPECT_EQ (audio->sampleRate, c.rate);
        EXPECT_DOUBLE_EQ (readAudioDurationSeconds (file), (double) c.frames / c.rate);
    }

    // The data that is there is read as it is.
    const auto truncated = readMonoAudio (writeBytes ("t.wav", wavBytes (1, 44100, 16, 200000, pcm16)));
    ASSERT_TRUE (truncated.has_value());
    EXPECT_NEAR (truncated->samples[999], 999 * 16 / 32768.0f, 1e-6f);
}

TEST (SongAudio, LongFilesAndPipesAreRefused)
{
    // Just over an hour of real 8 kHz 8-bit data (a sparse file: no time spent writing it).
    const uint32_t frames = 8000u * 3601u;
    const auto longFile = writeBytes ("long.wav", wavBytes (1, 8000, 8, frames, {}));
    ASSERT_EQ (::truncate (longFile.getFullPathName().toRawUTF8(), 44 + (off_t) frames), 0);
    EXPECT_FALSE (readMonoAudio (longFile).has_value());
    EXPECT_EQ (readAudioDurationSeconds (longFile), 0.0);

    // A pipe named like a WAV file is not opened (a read would wait for a writer for ever).
    const auto pipe = home().getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (readMonoAudio (pipe).has_value());
    EXPECT_EQ (readAudioDurationSeconds (pipe), 0.0);
    EXPECT_FALSE (readMonoAudio (home().getChildFile ("missing.wav")).has_value());
}
} // namespace talvor
