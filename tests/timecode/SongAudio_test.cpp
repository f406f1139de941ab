// Reading a song's reference audio: channels averaged at the file's own rate (whatever the
// rate) across many blocks, files that the framework reads today read exactly so, and hostile or damaged files (lying headers and chunks, absurd rates and
// channel counts, non-numbers, non-audio, a pipe) refused with a reason before any framework
// reader sees them: quickly, and without a crash under a memory limit.

#include "timecode/SongAudio.h"
#include "timecode/KeyMaterial.h"
#include "timecode/SongFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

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
    if (bytes.isEmpty())
        file.create(); // (an empty block deletes the file)
    return file;
}

std::vector<float> tone (size_t frames, double rate, double hz, float gain)
{
    std::vector<float> samples (frames);
    for (size_t i = 0; i < frames; ++i)
        samples[i] = gain * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) i / rate);
    return samples;
}

juce::String keyName (const KeySegment& segment)
{
    return juce::String (SongKeyAnalyzer::rootName (segment.root)) + (segment.isMajor ? " major" : " minor");
}

bool containsChunk (const juce::File& file, const char* id)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* begin = (const char*) bytes.getData();
    const auto* end = begin + bytes.getSize();
    return std::search (begin, end, id, id + 4) != end;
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
    EXPECT_DOUBLE_EQ (audio->durationSeconds, frames / 22050.0);
    ASSERT_EQ (audio->samples.size(), frames);
    for (size_t i : { (size_t) 0, (size_t) 777, (size_t) 65535, (size_t) 65536, (size_t) 131072, frames - 1 })
        EXPECT_NEAR (audio->samples[i], (left[i] + right[i]) / 2.0f, 1e-4f) << i;
    EXPECT_NEAR (readAudioDurationSeconds (file), frames / 22050.0, 1e-12);

    // A stop asked for between blocks ends the read.
    int asked = 0;
    juce::String problem = "x";
    EXPECT_FALSE (readMonoAudio (file, [&asked] { return ++asked >= 2; }, &problem).has_value());
    EXPECT_GE (asked, 2);
    EXPECT_EQ (problem, juce::String()) << "a stop is no problem of the file";
}

// High rates are read at the file's own rate, sample for sample as the framework reads them.
TEST (SongAudio, HighRatesAreReadAtTheFilesOwnRate)
{
    const struct
    {
        double rate;
        size_t frames;
    } cases[] = { { 96000.0, 140001 }, { 192000.0, 262147 }, { 768000.0, 300001 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto left = tone (c.frames, c.rate, 440.0, 0.5f), right = tone (c.frames, c.rate, 1000.0, 0.25f);
        const auto file = home().getChildFile ("rate.wav");
        ASSERT_TRUE (writeWav (file, { left, right }, c.rate, 24));
        const auto reference = frameworkMono (file);
        ASSERT_TRUE (reference.has_value());

        const auto audio = readMonoAudio (file);
        ASSERT_TRUE (audio.has_value());
        EXPECT_EQ (audio->sampleRate, c.rate);
        EXPECT_DOUBLE_EQ (audio->durationSeconds, (double) c.frames / c.rate);
        EXPECT_EQ (audio->samples, *reference);
        EXPECT_DOUBLE_EQ (readAudioDurationSeconds (file), (double) c.frames / c.rate);
    }
}

// Files the framework reads today read exactly as it reads them: metadata chunks of every
// kind its reader knows, odd-sized chunks with their pad byte, bytes after the declared end,
// AIFF with markers, FLAC and Ogg Vorbis.
TEST (SongAudio, ValidFilesReadAsTheFrameworkReadsThem)
{
    const double rate = 44100.0;
    const auto left = tone (30011, rate, 330.0, 0.4f), right = tone (30011, rate, 550.0, 0.3f);
    const float* channels[] = { left.data(), right.data() };

    juce::StringPairArray metadata;
    metadata.set (juce::WavAudioFormat::bwavDescription, "Reference mix");
    metadata.set (juce::WavAudioFormat::bwavCodingHistory, "A=PCM,F=44100,W=16,M=stereo");
    metadata.set ("MidiUnityNote", "60");
    metadata.set ("NumSampleLoops", "1");
    metadata.set ("Loop0Start", "100");
    metadata.set ("Loop0End", "2000");
    metadata.set ("LowNote", "10");
    metadata.set ("HighNote", "100");
    metadata.set ("NumCuePoints", "2");
    metadata.set ("NumCueLabels", "2");
    for (int i = 0; i < 2; ++i)
    {
        metadata.set ("Cue" + juce::String (i) + "Identifier", juce::String (i + 1));
        metadata.set ("Cue" + juce::String (i) + "Offset", juce::String (1000 * (i + 1)));
        metadata.set ("CueLabel" + juce::String (i) + "Identifier", juce::String (i + 1));
        metadata.set ("CueLabel" + juce::String (i) + "Text", i == 0 ? "Verse" : "Chorus 2");
    }
    metadata.set ("IART", "The Band");

    struct Written
    {
        const char* name;
        std::unique_ptr<juce::AudioFormat> format;
        int bits;
        std::vector<const char*> chunks; // that the file must hold for the case to mean something
    };
    std::vector<Written> files;
    files.push_back ({ "meta.wav", std::make_unique<juce::WavAudioFormat>(), 16, { "bext", "smpl", "inst", "cue ", "adtl", "INFO" } });
    files.push_back ({ "markers.aiff", std::make_unique<juce::AiffAudioFormat>(), 24, { "MARK", "INST" } });
    files.push_back ({ "song.flac", std::make_unique<juce::FlacAudioFormat>(), 16, {} });
    files.push_back ({ "song.ogg", std::make_unique<juce::OggVorbisAudioFormat>(), 16, {} });

    for (auto& w : files)
    {
        SCOPED_TRACE (w.name);
        const auto file = home().getChildFile (w.name);
        {
            auto stream = file.createOutputStream();
            ASSERT_NE (stream, nullptr);
            std::unique_ptr<juce::AudioFormatWriter> writer (
                w.format->createWriterFor (stream.get(), rate, 2, w.bits, metadata, w.bits == 16 ? 5 : 0));
            ASSERT_NE (writer, nullptr);
            stream.release();
            ASSERT_TRUE (writer->writeFromFloatArrays (channels, 2, (int) left.size()));
        }
        for (const auto* id : w.chunks)
            ASSERT_TRUE (containsChunk (file, id)) << id;

        const auto reference = frameworkMono (file);
        ASSERT_TRUE (reference.has_value());
        juce::String problem;
        const auto audio = readMonoAudio (file, {}, &problem);
        ASSERT_TRUE (audio.has_value()) << problem;
        EXPECT_EQ (audio->samples, *reference);
        EXPECT_EQ (findAudioFileDamage (file), juce::String());
    }

    // A chunk the reader does not know, of odd size with its pad byte, before the data; and
    // bytes after the declared end.
    std::vector<uint8_t> pcm;
    for (int i = 0; i < 4000; ++i)
        pcm.push_back ((uint8_t) (i * 7));
    auto bytes = riffWave ({ wavChunk ("fmt ", wavFormat (1, 8000, 16)), wavChunk ("JUNK", std::vector<uint8_t> (7, 0x55)),
                             wavChunk ("data", pcm) });
    bytes.append ("trailing", 8);
    const auto odd = writeBytes ("odd.wav", bytes);
    const auto reference = frameworkMono (odd);
    ASSERT_TRUE (reference.has_value());
    const auto audio = readMonoAudio (odd);
    ASSERT_TRUE (audio.has_value());
    EXPECT_EQ (audio->samples, *reference);
    EXPECT_EQ (audio->samples.size(), 2000u);
}

// The limits of the import, on files whose structure is whole.
TEST (SongAudio, FilesOutsideTheLimitsAreRefused)
{
    std::vector<uint8_t> pcm16;
    for (int i = 0; i < 1000; ++i)
    {
        const int16_t v = (int16_t) (i * 16);
        pcm16.push_back ((uint8_t) (v & 0xFF));
        pcm16.push_back ((uint8_t) ((v >> 8) & 0xFF));
    }
    std::vector<uint8_t> nan (400, 0), inf (400, 0);
    const float notNumbers[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() };
    std::memcpy (nan.data() + 200, &notNumbers[0], 4);
    std::memcpy (inf.data() + 396, &notNumbers[1], 4);

    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        size_t samples; // 0: refused
        double rate;
        const char* problem;
    } cases[] = {
        { "rate 0", wavBytes (1, 0, 16, 2000, pcm16), 0, 0, "isn't audio in a format" },
        { "rate 10^9", wavBytes (1, 1000000000, 16, 2000, pcm16), 0, 0, "its sample rate of 1000000000 Hz is above 768 kHz" },
        // Any rate above 0 is read: a low one holds few samples.
        { "rate 1 Hz", wavBytes (1, 1, 16, 2000, pcm16), 1000, 1.0, "" },
        { "rate 4 kHz", wavBytes (1, 4000, 16, 2000, pcm16), 1000, 4000.0, "" },
        { "rate 7999 Hz", wavBytes (1, 7999, 16, 2000, pcm16), 1000, 7999.0, "" },
        { "rate 8 kHz", wavBytes (1, 8000, 16, 2000, pcm16), 1000, 8000.0, "" },
        { "rate 768 kHz", wavBytes (1, 768000, 16, 2000, pcm16), 1000, 768000.0, "" },
        { "rate above 768 kHz", wavBytes (1, 768001, 16, 2000, pcm16), 0, 0, "its sample rate of 768001 Hz is above 768 kHz" },
        // The channel count is a signed 16-bit field that the framework widens.
        { "channel count -1", wavBytes (-1, 8000, 16, 2000, pcm16), 0, 0, "channels" },
        { "no data", wavBytes (1, 8000, 16, 0, {}), 0, 0, "holds no audio" },
        { "NaN among floats", riffWave ({ wavChunk ("fmt ", wavFormat (1, 8000, 32, 3)), wavChunk ("data", nan) }), 0, 0,
          "not numbers (NaN or infinity)" },
        { "infinity in the last sample", riffWave ({ wavChunk ("fmt ", wavFormat (1, 8000, 32, 3)), wavChunk ("data", inf) }),
          0, 0, "not numbers (NaN or infinity)" },
        { "text", juce::MemoryBlock ("just some notes, not audio", 26), 0, 0, "isn't audio in a format" },
        { "empty", juce::MemoryBlock(), 0, 0, "the file is empty" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = writeBytes ("limits.wav", c.bytes);
        juce::String problem;
        const auto audio = readMonoAudio (file, {}, &problem);
        EXPECT_TRUE (problem.contains (c.problem)) << problem;
        if (c.samples == 0)
        {
            EXPECT_FALSE (audio.has_value());
            // A length needs no samples: non-numbers do not hide it.
            if (! problem.contains ("not numbers"))
            {
                EXPECT_EQ (readAudioDurationSeconds (file), 0.0);
            }
            continue;
        }
        ASSERT_TRUE (audio.has_value());
        EXPECT_EQ (audio->samples.size(), c.samples);
        EXPECT_EQ (audio->sampleRate, c.rate);
        EXPECT_DOUBLE_EQ (readAudioDurationSeconds (file), audio->durationSeconds);
    }
}

// Damaged and crafted structures are refused with a reason, in a child process whose memory
// is limited (a reader that allocated a chunk's declared size would fail there) and whose
// time is bounded (a reader that looped on a label would never end).
TEST (SongAudio, DamagedStructuresAreRefusedBeforeAnyReaderSeesThem)
{
    std::vector<uint8_t> data (9600);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (uint8_t) (i * 13);
    const auto fmt = wavChunk ("fmt ", wavFormat (1, 44100, 16));
    auto label = [] (uint32_t id, const char* text)
    {
        std::vector<uint8_t> body { (uint8_t) id, 0, 0, 0 };
        body.insert (body.end(), text, text + std::strlen (text) + 1);
        return wavChunk ("labl", body);
    };
    auto list = [] (const char* type, const std::vector<juce::MemoryBlock>& entries, int64_t declared = -1)
    {
        std::vector<uint8_t> body (type, type + 4);
        for (const auto& e : entries)
            body.insert (body.end(), (const uint8_t*) e.getData(), (const uint8_t*) e.getData() + e.getSize());
        return wavChunk ("LIST", body, declared);
    };
    std::vector<uint8_t> cuePoints { 2, 0, 0, 0 };
    for (uint8_t id = 1; id <= 2; ++id)
        for (const uint8_t b : std::vector<uint8_t> { id, 0, 0, 0, 0, 0, 0, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 })
            cuePoints.push_back (b);

    // An ordinary file with two cue labels, then the copy that an interrupted transfer leaves:
    // cut after the first label.
    const auto labels = list ("adtl", { label (1, "Verse"), label (2, "Chorus") });
    const auto whole = riffWave ({ fmt, wavChunk ("data", data), wavChunk ("cue ", cuePoints), labels });
    const auto firstLabelEnd = whole.getSize() - label (2, "Chorus").getSize();
    juce::MemoryBlock cut (whole.getData(), firstLabelEnd);
    // The same with its header made to fit what is left (as a repair tool might do).
    auto cutLabels = cut;
    const auto riffSize = (uint32_t) (cutLabels.getSize() - 8);
    cutLabels.copyFrom (&riffSize, 4, 4);

    std::vector<uint8_t> sixteen (16, 0);
    auto huge = [&] (const char* id) { return riffWave ({ fmt, wavChunk (id, sixteen, 0xFFFFFFF0) }); };

    std::vector<uint8_t> marks { 0, 100, 0, 1, 0, 0, 0, 0, 1, 'A' }; // 100 markers said, one there
    const auto aiffComm = iffChunk ("COMM", { 0, 1, 0, 0, 0, 10, 0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 });
    const auto aiffData = iffChunk ("SSND", std::vector<uint8_t> (28, 0));

    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        juce::int64 sparseSize; // the file is made this long (a hole) after the bytes, when set
        juce::String problem;
    } cases[] = {
        { "a copy cut after its first cue label", cut, 0,
          "its header declares " + juce::String ((int) whole.getSize()) + " bytes, only " + juce::String ((int) cut.getSize()) },
        { "the same with its header made to fit", cutLabels, 0,
          "\"LIST\" chunk declares " + juce::String ((int) labels.getSize() - 8) + " bytes" },
        { "a label that runs past its list", riffWave ({ fmt, list ("adtl", { wavChunk ("labl", sixteen, 0x40) }) }), 0,
          "\"labl\" entry declares 64 bytes, only 16" },
        { "a label too short for its id", riffWave ({ fmt, list ("adtl", { wavChunk ("labl", { 1, 0 }) }) }), 0,
          "\"labl\" chunk is too short" },
        { "\"smpl\" of 4 GiB in 60 bytes", huge ("smpl"), 0, "\"smpl\" chunk declares 4294967280 bytes, only 16" },
        { "\"bext\" of 4 GiB", huge ("bext"), 0, "\"bext\" chunk declares" },
        { "\"inst\" of 4 GiB", huge ("inst"), 0, "\"inst\" chunk declares" },
        { "\"cue \" of 4 GiB", huge ("cue "), 0, "\"cue \" chunk declares" },
        { "\"smpl\" of 4 GiB that is there (sparse)", huge ("smpl"), 36 + 8 + (juce::int64) 0xFFFFFFF0, "metadata" },
        { "a data chunk larger than the file", riffWave ({ fmt, wavChunk ("data", data, 0xFFFFFFFF) }), 0,
          "\"data\" chunk declares 4294967295 bytes, only 9600" },
        { "a header that declares more than the file", riffWave ({ fmt, wavChunk ("data", data) }, 1 << 30), 0,
          "its header declares" },
        { "a header cut inside", juce::MemoryBlock ("RIFF\x24\x00\x00\x00WAV", 11), 0, "header is incomplete" },
        { "a format chunk cut short", riffWave ({ wavChunk ("fmt ", { 1, 0, 1, 0 }, 16) }), 0, "\"fmt \" chunk declares 16" },
        { "a format chunk too short", riffWave ({ wavChunk ("fmt ", { 1, 0, 1, 0 }) }), 0, "\"fmt \" chunk is too short" },
        { "RF64 without its size table", riffWave ({ fmt, wavChunk ("data", data) }, -1, "RF64"), 0, "no size table" },
        { "AIFF markers beyond their chunk", form ({ aiffComm, iffChunk ("MARK", marks), aiffData }), 0,
          "\"MARK\" chunk lists more entries" },
        { "AIFF \"INST\" of 4 GiB", form ({ aiffComm, iffChunk ("INST", sixteen, 0xFFFFFFF0), aiffData }), 0,
          "\"INST\" chunk declares" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = writeBytes ("damaged.wav", c.bytes);
        if (c.sparseSize > 0)
        {
            ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) c.sparseSize), 0);
        }

        const auto outcome = runInLimitedChild ([&file] (std::string& out)
        {
            juce::String problem;
            const bool read = readMonoAudio (file, {}, &problem).has_value();
            const bool noLength = readAudioDurationSeconds (file) == 0.0;
            out = problem.toStdString();
            return read || ! noLength ? 1 : 0;
        }, 1536ull << 20, 20000);

        EXPECT_TRUE (outcome.finished) << "the read never ended";
        if (! outcome.finished)
            continue;
        EXPECT_EQ (outcome.signal, 0) << "the reader crashed";
        EXPECT_EQ (outcome.exitCode, 0) << "the file was read";
        EXPECT_TRUE (juce::String (outcome.output).contains (c.problem)) << outcome.output;
        EXPECT_EQ (juce::String (outcome.output), findAudioFileDamage (file));
    }

    // The whole copy reads.
    EXPECT_TRUE (readMonoAudio (writeBytes ("whole.wav", whole)).has_value());
}

namespace
{
/** Ten seconds of stereo music in D major, written by the framework's own writer. */
juce::MemoryBlock encodedSong (juce::AudioFormat& format)
{
    const double rate = 44100.0;
    const auto music = renderKeys ({ { 2, true, 10.0 } }, rate);
    std::vector<float> right (music);
    for (auto& s : right)
        s *= 0.5f;
    return encodeAudio (format, { music, right }, rate);
}

/** Where the audio frames of a FLAC file start: after its metadata blocks. */
size_t flacAudioStart (const juce::MemoryBlock& bytes)
{
    const auto* b = (const uint8_t*) bytes.getData();
    size_t pos = 4;
    for (;;)
    {
        const bool last = (b[pos] & 0x80) != 0;
        pos += 4 + (size_t) ((b[pos + 1] << 16) | (b[pos + 2] << 8) | b[pos + 3]);
        if (last)
            return pos;
    }
}
} // namespace

// Damaged audio is called damaged: a file whose reader fails, or delivers fewer samples than
// the file declares, is unreadable with a reason, never silent or whole; header fields out of
// range are named as the file holds them.
TEST (SongAudio, DamagedAudioIsCalledDamaged)
{
    juce::FlacAudioFormat flacFormat;
    juce::OggVorbisAudioFormat oggFormat;
    const auto flac = encodedSong (flacFormat), ogg = encodedSong (oggFormat);
    ASSERT_GT (flac.getSize(), 10000u);
    ASSERT_GT (ogg.getSize(), 10000u);
    const auto half = [] (const juce::MemoryBlock& b) { return juce::MemoryBlock (b.getData(), b.getSize() / 2); };
    const auto flacAudio = flacAudioStart (flac);
    // Inside the body of a page in the middle (its structure stays whole; its check fails).
    const auto* oggBytes = (const char*) ogg.getData();
    const std::string_view capture ("OggS");
    const auto oggPage = std::search (oggBytes + ogg.getSize() / 2, oggBytes + ogg.getSize(), capture.begin(), capture.end()) - oggBytes;
    const auto oggPageBody = (size_t) oggPage + 27 + (uint8_t) oggBytes[oggPage + 26] + 16;
    ASSERT_LT (oggPageBody + 64, ogg.getSize());

    const auto aiff = [] (std::vector<uint8_t> channels, std::vector<uint8_t> frames)
    {
        std::vector<uint8_t> comm (channels);
        comm.insert (comm.end(), frames.begin(), frames.end());
        for (const uint8_t b : { 0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 })
            comm.push_back (b);
        std::vector<uint8_t> sound (8, 0); // offset and block size
        for (int i = 0; i < 10; ++i)
            for (const uint8_t b : { (uint8_t) 0x10, (uint8_t) (i * 20) })
                sound.push_back (b); // ten 16-bit frames
        return form ({ iffChunk ("COMM", comm), iffChunk ("SSND", sound) });
    };
    std::vector<uint8_t> pcm16 (2000);
    for (size_t i = 0; i < pcm16.size(); ++i)
        pcm16[i] = (uint8_t) (i * 13);

    // Bytes after the page that ends an Ogg stream: padding, or an APEv2 tag (one item, the
    // header and the footer around it), as tagging programs append them.
    const auto followedBy = [] (const juce::MemoryBlock& bytes, const juce::MemoryBlock& tail)
    {
        juce::MemoryBlock out (bytes);
        out.append (tail.getData(), tail.getSize());
        return out;
    };
    const auto apeTag = []
    {
        juce::MemoryOutputStream item;
        item.writeInt (9);  // value length
        item.writeInt (0);  // flags: text
        item.write ("Title\0Verse Two", 15);
        const auto frame = [&item] (bool header)
        {
            juce::MemoryOutputStream out;
            out.write ("APETAGEX", 8);
            out.writeInt (2000);                               // version
            out.writeInt ((int) item.getDataSize() + 32);      // items and footer
            out.writeInt (1);                                  // items
            out.writeInt ((int) (0x80000000u | (header ? 0x20000000u : 0u))); // has a header; is it
            out.writeInt64 (0);                                // reserved
            return out.getMemoryBlock();
        };
        juce::MemoryBlock tag (frame (true));
        tag.append (item.getData(), item.getDataSize());
        const auto footer = frame (false);
        tag.append (footer.getData(), footer.getSize());
        return tag;
    }();

    enum Outcome { analysed, damaged };
    const struct
    {
        const char* name;
        const char* extension;
        juce::MemoryBlock bytes;
        Outcome outcome;
        juce::String problem; // the start of the reason (for damaged)
    } cases[] = {
        { "whole FLAC", "flac", flac, analysed, {} },
        { "FLAC: noise after its STREAMINFO block", "flac", flacStreamInfoThenNoise (flac), damaged,
          "the file is damaged: its audio can't be decoded from 0.00 s on (it declares 10.00 s)" },
        { "FLAC: its second half noise", "flac", withNoiseFrom (flac, flac.getSize() / 2), damaged,
          "the file is damaged: its audio can't be decoded from " },
        { "FLAC: 64 bytes of a frame changed", "flac", withNoiseFrom (flac, flacAudio + 20000, 64), damaged,
          "the file is damaged: its audio can't be decoded from " },
        { "FLAC: cut in half", "flac", half (flac), damaged, "the file is cut short or damaged: its audio ends at " },
        { "whole Ogg Vorbis", "ogg", ogg, analysed, {} },
        { "Ogg followed by 1 KB of zeros", "ogg", followedBy (ogg, juce::MemoryBlock (1024, true)), analysed, {} },
        { "Ogg followed by an APEv2 tag", "ogg", followedBy (ogg, apeTag), analysed, {} },
        { "Ogg: its second half noise", "ogg", withNoiseFrom (ogg, ogg.getSize() / 2), damaged,
          "the file is damaged: its Ogg pages end at byte " },
        { "Ogg: 64 bytes of a page changed", "ogg", withNoiseFrom (ogg, oggPageBody, 64), damaged,
          "the file is damaged: its audio has a gap at " },
        { "Ogg: cut in half", "ogg", half (ogg), damaged, "the file is cut short: its last Ogg page declares " },
        { "WAV declaring 65535 channels", "wav", wavBytes (65535, 44100, 16, 2000, pcm16), damaged,
          "the file declares 65535 channels (1 to 256 are read)" },
        { "AIFF declaring -1 channels", "aiff", aiff ({ 0xFF, 0xFF }, { 0, 0, 0, 10 }), damaged,
          "the file declares -1 channels (1 to 256 are read)" },
        { "AIFF declaring 0xFFFFFFFF frames", "aiff", aiff ({ 0, 1 }, { 0xFF, 0xFF, 0xFF, 0xFF }), damaged,
          "the file is cut short or damaged: its header declares 4294967295 frames, its sound data holds only 10" },
        { "AIFF declaring 100 frames, holding 10", "aiff", aiff ({ 0, 1 }, { 0, 0, 0, 100 }), damaged,
          "the file is cut short or damaged: its header declares 100 frames, its sound data holds only 10" },
        { "whole AIFF", "aiff", aiff ({ 0, 1 }, { 0, 0, 0, 10 }), analysed, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = writeBytes (juce::String ("damaged.") + c.extension, c.bytes);

        // In a child with bounded memory and time: noise must neither crash nor hang a reader.
        const auto outcome = runInLimitedChild ([&file] (std::string& out)
        {
            const auto analysis = analyseSongAudio (file);
            out = (analysis.segments.empty() ? "no segments" : "segments") + std::string (analysis.noUsableSignal ? " silent" : "")
                + "|" + juce::String (analysis.durationSeconds, 2).toStdString() + "|" + analysis.problem.toStdString();
            return 0;
        }, 1536ull << 20, 60000);
        ASSERT_TRUE (outcome.finished) << "the analysis never ended";
        ASSERT_EQ (outcome.signal, 0) << "the analysis crashed";
        const auto parts = juce::StringArray::fromTokens (juce::String (outcome.output), "|", "");
        ASSERT_EQ (parts.size(), 3) << outcome.output;

        if (c.outcome == analysed)
        {
            EXPECT_EQ (parts[0], "segments");
            if (juce::String (c.extension) != "aiff") // (ten frames)
            {
                EXPECT_EQ (parts[1], "10.00") << "the whole song";
            }
            EXPECT_EQ (parts[2], juce::String());
            EXPECT_EQ (findAudioFileDamage (file), juce::String());
            continue;
        }
        EXPECT_EQ (parts[0], "no segments") << "a damaged file is neither analysed nor silent";
        EXPECT_TRUE (parts[2].startsWith (c.problem)) << parts[2];
        EXPECT_EQ (parts[1], "0.00") << "no length for a file that cannot be read";
    }
}

TEST (SongAudio, FilesOfAnyLengthBelow2To31FramesAreReadAndPipesAreRefused)
{
    // Just over an hour of real 8 kHz 8-bit data (a sparse file: no time spent writing it),
    // read to its end.
    const auto sparseWav = [] (const char* name, uint32_t frames)
    {
        const auto file = writeBytes (name, wavBytes (1, 8000, 8, frames, {}));
        return ::truncate (file.getFullPathName().toRawUTF8(), 44 + (off_t) frames) == 0 ? file : juce::File();
    };
    const uint32_t hourAndASecond = 8000u * 3601u;
    const auto longFile = sparseWav ("long.wav", hourAndASecond);
    ASSERT_TRUE (longFile.existsAsFile());
    juce::String problem = "x";
    MonoAudioShape shape;
    int64_t samples = 0;
    ASSERT_TRUE (readMonoAudioBlocks (longFile, {}, &problem, [&] (const MonoAudioShape& s) { shape = s; },
                                      [&] (const float*, int count) { samples += count; }))
        << problem;
    EXPECT_EQ (problem, juce::String());
    EXPECT_EQ (shape.sampleRate, 8000.0);
    EXPECT_EQ (shape.samples, (int64_t) hourAndASecond);
    EXPECT_EQ (samples, (int64_t) hourAndASecond);
    EXPECT_EQ (shape.durationSeconds, 3601.0);
    EXPECT_EQ (readAudioDurationSeconds (longFile), 3601.0);
    longFile.deleteFile();

    // 2^31 frames are too many; one fewer is a length (of over 74 hours at 8 kHz).
    const auto tooLong = sparseWav ("too long.wav", 1u << 31);
    ASSERT_TRUE (tooLong.existsAsFile());
    EXPECT_FALSE (readMonoAudio (tooLong, {}, &problem).has_value());
    EXPECT_EQ (problem, "the audio is too long: it holds more than 2147483647 samples");
    EXPECT_EQ (readAudioDurationSeconds (tooLong), 0.0);
    tooLong.deleteFile();
    const auto longest = sparseWav ("longest.wav", (1u << 31) - 1);
    ASSERT_TRUE (longest.existsAsFile());
    EXPECT_EQ (readAudioDurationSeconds (longest), (double) ((1u << 31) - 1) / 8000.0);
    longest.deleteFile();

    // A pipe named like a WAV file is not opened (a read would wait for a writer for ever).
    const auto pipe = home().getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (readMonoAudio (pipe, {}, &problem).has_value());
    EXPECT_EQ (problem, "the file is not a regular file");
    EXPECT_EQ (readAudioDurationSeconds (pipe), 0.0);
    EXPECT_FALSE (readMonoAudio (home().getChildFile ("missing.wav"), {}, &problem).has_value());
    EXPECT_EQ (problem, "the file is missing");
}

// Audio with nothing to analyse (silence) gives no segments and says why; audio with a
// signal is analysed whatever its length: a song shorter than one window gives that window.
TEST (SongAudio, AudioWithoutAUsableSignalIsNotAnalysed)
{
    const double rate = 8000.0;
    auto quietTone = tone (8000 * 10, rate, 440.0, 2.0e-6f);
    auto silence = std::vector<float> (8000 * 10, 0.0f);
    auto fragment = tone (248, rate, 440.0, 0.5f); // 31 ms
    auto twoSeconds = tone (8000 * 2, rate, 440.0, 0.5f);
    auto almostTwo = tone (8000 * 2 - 1, rate, 440.0, 0.5f);
    auto cadence = renderKeys ({ { 4, true, 1.5 } }, rate); // 1.5 s: one E major chord, then its decay

    const struct
    {
        const char* name;
        std::vector<float> samples;
        const char* problem;
        const char* key; // of the one segment, when the case names one
    } cases[] = {
        { "silence", silence, "the audio is silent throughout", nullptr },
        { "31 ms", fragment, "", nullptr },
        { "just under two seconds", almostTwo, "", nullptr },
        { "a tone just above -120 dBFS", quietTone, "", nullptr },
        { "one step", twoSeconds, "", nullptr },
        { "an E major chord of 1.5 s", cadence, "", "E major" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = home().getChildFile ("signal.wav");
        ASSERT_TRUE (writeWav (file, { c.samples }, rate, 24));
        const auto analysis = analyseSongAudio (file);
        EXPECT_EQ (analysis.problem, juce::String (c.problem));
        EXPECT_EQ (analysis.noUsableSignal, juce::String (c.problem).isNotEmpty());
        EXPECT_EQ (analysis.segments.empty(), juce::String (c.problem).isNotEmpty());
        EXPECT_DOUBLE_EQ (analysis.durationSeconds, (double) c.samples.size() / rate);
        if (c.problem[0] == 0 && (double) c.samples.size() / rate < songAnalysisWindowSeconds)
        {
            // Shorter than a window: the one window there is, from the start.
            ASSERT_EQ (analysis.segments.size(), 1u);
            EXPECT_EQ (analysis.segments[0].startSeconds, 0.0);
        }
        if (c.key != nullptr)
        {
            ASSERT_EQ (analysis.segments.size(), 1u);
            EXPECT_EQ (keyName (analysis.segments[0]), c.key);
        }
    }
}

// A low rate is no risk to memory: an 8-bit mono file at 4 kHz is read and analysed (notes
// up to 2 kHz, all the analysis looks at, are still there).
TEST (SongAudio, LowRatesAreReadAndAnalysed)
{
    const double rate = 4000.0;
    const auto music = renderKeys ({ { 7, false, 16.0 }, { 2, true, 16.0 } }, rate); // G minor, then D major
    const auto file = home().getChildFile ("low.wav");
    ASSERT_TRUE (writeWav (file, { music }, rate, 8));

    juce::String problem;
    const auto audio = readMonoAudio (file, {}, &problem);
    ASSERT_TRUE (audio.has_value()) << problem;
    EXPECT_EQ (audio->sampleRate, rate);
    ASSERT_EQ (audio->samples.size(), music.size());
    for (size_t i = 0; i < music.size(); i += 997)
        ASSERT_NEAR (audio->samples[i], music[i], 1.0f / 64.0f) << i; // 8 bits

    const auto analysis = analyseSongAudio (file);
    EXPECT_EQ (analysis.problem, juce::String());
    EXPECT_DOUBLE_EQ (analysis.durationSeconds, 32.0);
    ASSERT_EQ (analysis.segments.size(), 2u);
    EXPECT_EQ (keyName (analysis.segments[0]), "G minor");
    EXPECT_EQ (keyName (analysis.segments[1]), "D major");
    EXPECT_EQ (analysis.segments[0].startSeconds, 0.0);
    EXPECT_NEAR (analysis.segments[1].startSeconds, 16.0, 6.0);
}
} // namespace talvor

namespace talvor
{
// The import analyses a song block by block as it reads it, holding no more than a block and
// a window: its segments are exactly (bit for bit) those of the key analysis over the whole
// audio read at once, whatever the length, start, rate, channel count and format.
TEST (SongAudio, AnalysisAsTheFileIsReadGivesExactlyTheSegmentsOfTheWholeAudio)
{
    const auto silenceThen = [] (double seconds, double rate, std::vector<float> music)
    {
        music.insert (music.begin(), (size_t) (seconds * rate), 0.0f);
        return music;
    };
    const auto channelsOf = [] (const std::vector<float>& music, int count)
    {
        std::vector<std::vector<float>> channels;
        for (int c = 0; c < count; ++c)
        {
            channels.push_back (music);
            for (auto& s : channels.back())
                s *= 1.0f - 0.1f * (float) c;
        }
        return channels;
    };
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    const struct
    {
        const char* name;
        double rate;
        int channels;
        std::vector<float> music;
        juce::AudioFormat* format = nullptr; // WAV (24-bit) unless given
    } cases[] = {
        { "short, mono", 16000.0, 1, renderKeys ({ { 4, true, 1.5 } }, 16000.0) },
        { "long, stereo (many blocks)", 22050.0, 2,
          renderKeys ({ { 0, true, 60 }, { 9, false, 40 }, { 7, true, 50 }, { 2, false, 30 } }, 22050.0) },
        { "silent start", 8000.0, 1, silenceThen (14.0, 8000.0, renderKeys ({ { 10, true, 20 } }, 8000.0)) },
        { "key change, six channels", 44100.0, 6, renderKeys ({ { 5, false, 16 }, { 0, true, 16 } }, 44100.0) },
        { "48 kHz", 48000.0, 2, renderKeys ({ { 3, true, 13.3 } }, 48000.0) },
        { "96 kHz", 96000.0, 2, renderKeys ({ { 8, false, 12.1 }, { 1, true, 10 } }, 96000.0) },
        { "192 kHz, mono", 192000.0, 1, renderKeys ({ { 6, true, 9.7 } }, 192000.0) },
        { "FLAC", 44100.0, 2, renderKeys ({ { 11, false, 14 }, { 4, true, 12 } }, 44100.0), &flac },
        { "Ogg Vorbis", 44100.0, 2, renderKeys ({ { 2, true, 12 }, { 9, true, 14 } }, 44100.0), &ogg },
    };
    const auto sameBits = [] (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = home().getChildFile ("whole").withFileExtension (c.format != nullptr ? c.format->getFileExtensions()[0]
                                                                                                : juce::String (".wav"));
        if (c.format != nullptr)
        {
            const auto bytes = encodeAudio (*c.format, channelsOf (c.music, c.channels), c.rate);
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        }
        else
        {
            ASSERT_TRUE (writeWav (file, channelsOf (c.music, c.channels), c.rate, 24));
        }

        // The whole audio as the framework reads it, at the file's own rate.
        const auto audio = frameworkMono (file);
        ASSERT_TRUE (audio.has_value());
        const auto whole = SongKeyAnalyzer::analyze (*audio, c.rate, songAnalysisWindowSeconds, songAnalysisHopSeconds,
                                                     songAnalysisMinSegmentSeconds, songAnalysisHistoryWindows,
                                                     songAnalysisCurrentKeyBonus, songAnalysisSilenceRatio, false);
        ASSERT_FALSE (whole.empty());

        const auto analysis = analyseSongAudio (file);
        EXPECT_EQ (analysis.problem, juce::String());
        EXPECT_EQ (analysis.durationSeconds, (double) audio->size() / c.rate);
        ASSERT_EQ (analysis.segments.size(), whole.size());
        for (size_t i = 0; i < whole.size(); ++i)
        {
            EXPECT_TRUE (sameBits (analysis.segments[i].startSeconds, whole[i].startSeconds)) << i;
            EXPECT_EQ (analysis.segments[i].root, whole[i].root) << i;
            EXPECT_EQ (analysis.segments[i].isMajor, whole[i].isMajor) << i;
            EXPECT_TRUE (sameBits (analysis.segments[i].score, whole[i].score)) << i;
        }
    }
}
} // namespace talvor
