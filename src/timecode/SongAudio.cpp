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
using int64 = juce::int64;

/** The most chunk headers and list entries a file may hold (each is a step of the readers'
    walk through it). */
constexpr int maxSongChunkEntries = 100000;

/** A file's stream that ends (reads nothing more, and says it is exhausted) once a stop is
    asked: whatever walks the file, the framework's readers and the codec libraries
    included, comes to an end at its next read. */
class StoppableFileStream : public juce::InputStream
{
public:
    StoppableFileStream (const juce::File& file, std::function<bool()> stop) : in (file), shouldStop (std::move (stop)) {}

    bool openedOk() const { return in.openedOk(); }
    bool stopped() const { return shouldStop && shouldStop(); }

    juce::int64 getTotalLength() override { return in.getTotalLength(); }
    bool isExhausted() override { return stopped() || in.isExhausted(); }
    int read (void* dest, int count) override { return stopped() ? 0 : in.read (dest, count); }
    juce::int64 getPosition() override { return in.getPosition(); }
    bool setPosition (juce::int64 position) override { return in.setPosition (position); }

private:
    juce::FileInputStream in;
    std::function<bool()> shouldStop;
};

juce::String tooManyChunks()
{
    return "the file is damaged: it holds more than " + juce::String (maxSongChunkEntries) + " chunks";
}

/** A file's bytes read at given positions; a read past the end fails. */
class Bytes
{
public:
    Bytes (StoppableFileStream& s, int64 total) : in (s), size (total) {}

    bool stopped() const { return in.stopped(); }

    /** Counts one more chunk or entry; false once there are too many. */
    bool countEntry() { return ++entries <= maxSongChunkEntries; }

    bool read (int64 at, void* dest, int count)
    {
        if (at < 0 || at + count > size || ! in.setPosition (at))
            return false;
        return in.read (dest, count) == count;
    }

    std::optional<juce::uint32> u32 (int64 at, bool bigEndian)
    {
        unsigned char b[4];
        if (! read (at, b, 4))
            return std::nullopt;
        return bigEndian ? juce::ByteOrder::bigEndianInt (b) : juce::ByteOrder::littleEndianInt (b);
    }

    std::optional<juce::uint16> u16 (int64 at, bool bigEndian)
    {
        unsigned char b[2];
        if (! read (at, b, 2))
            return std::nullopt;
        return bigEndian ? juce::ByteOrder::bigEndianShort (b) : juce::ByteOrder::littleEndianShort (b);
    }

    std::optional<int64> i64 (int64 at)
    {
        unsigned char b[8];
        if (! read (at, b, 8))
            return std::nullopt;
        return (int64) juce::ByteOrder::littleEndianInt64 (b);
    }

    struct ChunkHeader
    {
        char id[4];
        int64 size;
    };

    /** The chunk header at pos, as a reader's walk takes it: it reads the next eight bytes
        even where they cross a declared end, and nothing more with fewer than eight left in
        the file. Empty where the walk ends there (or a stop was asked, or there are too many
        chunks: then `damage` says so). */
    std::optional<ChunkHeader> header (int64 pos, bool bigEndian, juce::String& damage)
    {
        if (size - pos < 8 || stopped())
            return std::nullopt;
        if (! countEntry())
        {
            damage = tooManyChunks();
            return std::nullopt;
        }
        ChunkHeader h;
        read (pos, h.id, 4);
        h.size = (int64) *u32 (pos + 4, bigEndian);
        return h;
    }

    StoppableFileStream& in;
    const int64 size;
    int entries = 0;
};


/** The four characters of a chunk id, for messages (non-printable bytes as "?"). */
juce::String chunkLabel (const char id[4])
{
    juce::String s;
    for (int i = 0; i < 4; ++i)
        s << ((id[i] >= 32 && id[i] < 127) ? juce::String::charToString ((juce::juce_wchar) id[i]) : juce::String ("?"));
    return "\"" + s + "\"";
}

bool idIs (const char id[4], const char* name) { return std::memcmp (id, name, 4) == 0; }

juce::String cutShort (const char id[4], int64 declared, int64 left)
{
    return "the file is cut short or damaged: its " + chunkLabel (id) + " chunk declares " + juce::String (declared)
           + " bytes, only " + juce::String (std::max<int64> (0, left)) + " are left in the file";
}

juce::String tooShort (const char id[4], int64 size)
{
    return "the file is damaged: its " + chunkLabel (id) + " chunk is too short (" + juce::String (size) + " bytes)";
}

juce::String tooMuchMetadata()
{
    return "the file holds more than " + juce::String (maxSongMetadataBytes / 1024)
           + " KB of metadata, more than any song file needs";
}

/** The entries of a WAV "adtl" label list: each whole and inside the list, as the WAV
    reader walks them (it loops for ever on an entry that runs past the end of the file). */
juce::String checkLabelList (Bytes& bytes, int64 start, int64 end)
{
    for (int64 at = start; at < end;)
    {
        char id[4];
        const auto size = bytes.u32 (at + 4, false);
        if (! bytes.countEntry())
            return tooManyChunks();
        if (at + 8 > end || ! bytes.read (at, id, 4) || ! size.has_value())
            return "the file is damaged: an entry of its label list is cut off";
        const int64 body = at + 8;
        if ((int64) *size > end - body)
            return "the file is damaged: its " + chunkLabel (id) + " entry declares " + juce::String (*size)
                   + " bytes, only " + juce::String (end - body) + " are left in its list";
        if ((idIs (id, "labl") || idIs (id, "note")) && *size < 4)
            return tooShort (id, *size);
        if (idIs (id, "ltxt") && *size < 20)
            return tooShort (id, *size);
        at = body + (int64) *size + (int64) (*size & 1);
    }
    return {};
}

/** A RIFF or RF64 WAVE file, walked as the framework's WAV reader walks it. */
juce::String checkWav (Bytes& bytes, bool rf64)
{
    int64 pos = 12, riffEnd = 0, rf64DataSize = 0;
    if (rf64)
    {
        char id[4];
        const auto size = bytes.u32 (16, false);
        if (! bytes.read (12, id, 4) || ! size.has_value())
            return "the file's header is incomplete";
        if (! idIs (id, "ds64"))
            return "the file is damaged: its RF64 header has no size table";
        if (*size < 28)
            return tooShort (id, *size);
        if (20 + (int64) *size > bytes.size)
            return cutShort (id, *size, bytes.size - 20);
        const auto riffSize = *bytes.i64 (20);
        if (riffSize < 4 || riffSize > bytes.size - 8)
            return "the file is cut short or damaged: its size table declares " + juce::String (riffSize)
                   + " bytes after the header, only " + juce::String (bytes.size - 8) + " are there";
        riffEnd = 8 + riffSize;
        rf64DataSize = *bytes.i64 (28);
        pos = 20 + (int64) *size + (int64) (*size & 1);
    }
    else
    {
        riffEnd = 8 + (int64) *bytes.u32 (4, false);
    }

    if (riffEnd > bytes.size)
        return "the file is cut short: its header declares " + juce::String (riffEnd) + " bytes, only "
               + juce::String (bytes.size) + " are there";

    int64 metadata = 0;
    while (pos < riffEnd)
    {
        juce::String damage;
        const auto header = bytes.header (pos, false, damage);
        if (! header.has_value())
            return damage;

        const auto& id = header->id;
        const int64 body = pos + 8;
        int64 size = header->size;
        if (rf64 && idIs (id, "data") && rf64DataSize > 0)
            size = rf64DataSize;

        if (size > bytes.size - body)
            return cutShort (id, size, bytes.size - body);

        if (idIs (id, "fmt ") && size < 16)
            return tooShort (id, size);

        if (idIs (id, "bext") || idIs (id, "smpl") || idIs (id, "inst") || idIs (id, "INST") || idIs (id, "cue ")
            || idIs (id, "axml") || idIs (id, "iXML") || idIs (id, "Trkn"))
        {
            metadata += size;
        }
        else if (idIs (id, "LIST"))
        {
            char type[4];
            if (size < 4 || ! bytes.read (body, type, 4))
                return tooShort (id, size);
            if (idIs (type, "adtl"))
                if (const auto damage = checkLabelList (bytes, body + 4, body + size + (size & 1)); damage.isNotEmpty())
                    return damage;
            if (idIs (type, "adtl") || idIs (type, "info") || idIs (type, "INFO"))
                metadata += size;
        }
        else if (size == 0 && ! idIs (id, "fmt ") && ! idIs (id, "data") && ! idIs (id, "acid"))
        {
            break; // an empty chunk of a kind the reader doesn't know ends its walk
        }

        if (metadata > maxSongMetadataBytes)
            return tooMuchMetadata();
        pos = body + size + (size & 1);
    }
    return {};
}

/** The entries of an AIFF marker ("MARK") or comment ("COMT") table inside their chunk (the
    reader reads as many entries as the count says, wherever they end). */
juce::String checkAiffTable (Bytes& bytes, const char id[4], int64 body, int64 end)
{
    const bool markers = idIs (id, "MARK");
    const auto count = bytes.u16 (body, true);
    if (! count.has_value() || body + 2 > end)
        return tooShort (id, end - body);

    int64 at = body + 2;
    for (int i = 0; i < (int) *count; ++i)
    {
        if (! bytes.countEntry())
            return tooManyChunks();
        int64 entryEnd = 0;
        if (markers)
        {
            unsigned char length = 0;
            if (! bytes.read (at + 6, &length, 1))
                return cutShort (id, end - body, bytes.size - body);
            entryEnd = at + 7 + length + ((length & 1) == 0 ? 1 : 0);
        }
        else
        {
            const auto length = bytes.u16 (at + 6, true);
            if (! length.has_value())
                return cutShort (id, end - body, bytes.size - body);
            entryEnd = at + 8 + *length + (*length & 1);
        }
        if (entryEnd > end)
            return "the file is damaged: its " + chunkLabel (id) + " chunk lists more entries than it holds";
        at = entryEnd;
    }
    return {};
}

/** An AIFF or AIFC file, walked as the framework's AIFF reader walks it. */
juce::String checkAiff (Bytes& bytes)
{
    const int64 formEnd = 8 + (int64) *bytes.u32 (4, true);
    if (formEnd > bytes.size)
        return "the file is cut short: its header declares " + juce::String (formEnd) + " bytes, only "
               + juce::String (bytes.size) + " are there";

    int64 metadata = 0;
    for (int64 pos = 12; pos < formEnd;)
    {
        juce::String damage;
        const auto header = bytes.header (pos, true, damage);
        if (! header.has_value())
            return damage;

        const auto& id = header->id;
        const int64 size = header->size;
        const int64 body = pos + 8, end = body + size;
        if (end > bytes.size)
            return cutShort (id, size, bytes.size - body);

        if ((idIs (id, "COMM") && size < 18) || (idIs (id, "SSND") && size < 8) || (idIs (id, "cate") && size < 4))
            return tooShort (id, size);

        if (idIs (id, "MARK") || idIs (id, "COMT"))
            if (const auto damage = checkAiffTable (bytes, id, body, end); damage.isNotEmpty())
                return damage;

        if (idIs (id, "MARK") || idIs (id, "COMT") || idIs (id, "INST") || idIs (id, "cate"))
            metadata += size;
        if (metadata > maxSongMetadataBytes)
            return tooMuchMetadata();

        pos = end + (end & 1);
    }
    return {};
}

bool isRegularFile (const juce::File& file, int64* size = nullptr)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;
    if (size != nullptr)
        *size = (int64) info.st_size;
    return true;
}

void setProblem (juce::String* problem, const juce::String& text)
{
    if (problem != nullptr)
        *problem = text;
}

struct OpenedAudio
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    int64 frames = 0; // what the file can really hold
};

/** Where the sample data of a WAV file starts: the contents of its "data" chunk. */
std::optional<int64> wavDataOffset (const juce::File& file)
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
        if (! in.setPosition (in.getPosition() + (int64) size + (int64) (size & 1)))
            return std::nullopt;
    }
    return std::nullopt;
}

juce::String rateText (double rate)
{
    if (std::isfinite (rate) && rate == std::floor (rate) && std::abs (rate) < 1.0e15)
        return juce::String ((juce::int64) rate) + " Hz";
    return juce::String (rate, 2) + " Hz";
}

/** A file's first bytes, and what they say it is. */
enum class Container
{
    unknown,
    wav,
    aiff,
    flac,
    ogg
};

Container containerOf (const char head[4])
{
    if (idIs (head, "RIFF") || idIs (head, "RF64"))
        return Container::wav;
    if (idIs (head, "FORM"))
        return Container::aiff;
    if (idIs (head, "fLaC") || std::memcmp (head, "ID3", 3) == 0)
        return Container::flac;
    if (idIs (head, "OggS"))
        return Container::ogg;
    return Container::unknown;
}

juce::String notAudio() { return "the file isn't audio in a format TALVOR reads (WAV, AIFF, FLAC or Ogg Vorbis)"; }

/** Why the stream may not be handed to a reader (see findAudioFileDamage); empty when it
    may, or when a stop was asked. */
juce::String findDamage (StoppableFileStream& stream, int64 size)
{
    Bytes bytes (stream, size);
    char head[4] = {}, form[4] = {};
    if (! bytes.read (0, head, 4))
        return size == 0 ? juce::String ("the file is empty") : notAudio();

    const auto container = containerOf (head);
    if (container == Container::unknown)
        return notAudio();
    if (container == Container::flac || container == Container::ogg)
        return {};
    if (! bytes.read (8, form, 4))
        return "the file's header is incomplete";

    if (container == Container::aiff)
        return (idIs (form, "AIFF") || idIs (form, "AIFC")) ? checkAiff (bytes) : notAudio();
    return idIs (form, "WAVE") ? checkWav (bytes, idIs (head, "RF64")) : notAudio();
}

/** Opens the file and checks it against the limits; frames bounded by the file's size. Only
    the reader of the file's own format ever sees it, through a stream that ends on a stop. */
std::optional<OpenedAudio> openAudio (const juce::File& file, const std::function<bool()>& shouldStop,
                                      juce::String* problem)
{
    // Only regular files: opening a FIFO or a device would block or never end.
    int64 fileSize = 0;
    if (! isRegularFile (file, &fileSize))
    {
        setProblem (problem, file.exists() ? "the file is not a regular file" : "the file is missing");
        return std::nullopt;
    }

    auto stream = std::make_unique<StoppableFileStream> (file, shouldStop);
    if (! stream->openedOk())
    {
        setProblem (problem, "the file couldn't be opened");
        return std::nullopt;
    }
    const auto damage = findDamage (*stream, fileSize);
    if (stream->stopped())
        return std::nullopt; // (a stopped stream reads as cut short: no reason to give)
    if (damage.isNotEmpty())
    {
        setProblem (problem, damage);
        return std::nullopt;
    }

    char head[4] = {};
    stream->setPosition (0);
    stream->read (head, 4);
    stream->setPosition (0);
    if (stream->stopped())
        return std::nullopt;

    std::unique_ptr<juce::AudioFormat> format;
    switch (containerOf (head))
    {
        case Container::wav:  format = std::make_unique<juce::WavAudioFormat>(); break;
        case Container::aiff: format = std::make_unique<juce::AiffAudioFormat>(); break;
        case Container::flac: format = std::make_unique<juce::FlacAudioFormat>(); break;
        case Container::ogg:  format = std::make_unique<juce::OggVorbisAudioFormat>(); break;
        case Container::unknown: break;
    }

    OpenedAudio opened;
    if (format != nullptr)
        opened.reader.reset (format->createReaderFor (stream.release(), true));
    auto* reader = opened.reader.get();
    if (shouldStop && shouldStop())
        return std::nullopt;
    if (reader == nullptr)
    {
        setProblem (problem, notAudio());
        return std::nullopt;
    }
    if (reader->numChannels == 0 || reader->numChannels > (unsigned int) maxSongAudioChannels)
    {
        setProblem (problem, "the file declares " + juce::String (reader->numChannels) + " channels (1 to "
                                 + juce::String (maxSongAudioChannels) + " are read)");
        return std::nullopt;
    }

    const double rate = reader->sampleRate;
    if (! (rate > 0.0) || ! std::isfinite (rate))
    {
        setProblem (problem, "the file declares no usable sample rate (" + rateText (rate) + ")");
        return std::nullopt;
    }
    if (rate > maxSongAudioRate)
    {
        setProblem (problem, "its sample rate of " + rateText (rate) + " is above 768 kHz");
        return std::nullopt;
    }

    juce::int64 frames = std::max<int64> (0, reader->lengthInSamples);

    // An uncompressed file cannot hold more frames than its bytes allow, whatever its header
    // says (the framework's readers would pad the rest with zeros).
    const auto formatName = reader->getFormatName();
    if (formatName == "WAV file" || formatName == "AIFF file")
    {
        const auto bitsPerFrame = (int64) reader->numChannels * (int64) reader->bitsPerSample;
        const auto bytesPerFrame = std::max<int64> (1, bitsPerFrame / 8);
        int64 dataBytes = fileSize;
        if (formatName == "WAV file")
            if (const auto offset = wavDataOffset (file))
                dataBytes = std::max<int64> (0, dataBytes - *offset);
        frames = std::min (frames, dataBytes / bytesPerFrame);
    }

    if (frames <= 0)
    {
        setProblem (problem, "the file holds no audio");
        return std::nullopt;
    }
    if (frames >= ((int64) 1 << 31) || (double) frames / rate > maxSongAudioSeconds)
    {
        setProblem (problem, "the audio is longer than an hour");
        return std::nullopt;
    }

    opened.frames = frames;
    return opened;
}
} // namespace

//==============================================================================
juce::String findAudioFileDamage (const juce::File& file)
{
    int64 size = 0;
    if (! isRegularFile (file, &size))
        return file.exists() ? "the file is not a regular file" : "the file is missing";

    StoppableFileStream stream (file, {});
    if (! stream.openedOk())
        return "the file couldn't be opened";
    return findDamage (stream, size);
}

std::optional<WavAudio> readMonoAudio (const juce::File& file, const std::function<bool()>& shouldStop,
                                       juce::String* problem)
{
    setProblem (problem, {});
    try
    {
        auto opened = openAudio (file, shouldStop, problem);
        if (! opened.has_value())
            return std::nullopt;

        auto& reader = *opened->reader;
        const int channels = (int) reader.numChannels;
        const auto frames = opened->frames;
        const float scale = channels > 1 ? 1.0f / (float) channels : 1.0f;

        // Above the analysis rate, each group of `factor` frames becomes one sample (their
        // mean, which also keeps the rates a group folds down out of the notes analysed).
        const int factor = std::max (1, (int) std::ceil (reader.sampleRate / maxSongAnalysisRate - 1.0e-9));
        int blockFrames = (int) juce::jlimit<int64> (1024, songAudioBlockFrames,
                                                     songAudioBlockBytes / ((int64) sizeof (float) * channels));
        blockFrames -= blockFrames % factor; // groups never straddle blocks

        WavAudio audio;
        audio.sampleRate = reader.sampleRate / factor;
        audio.durationSeconds = (double) frames / reader.sampleRate;
        audio.samples.assign ((size_t) ((frames + factor - 1) / factor), 0.0f);

        juce::AudioBuffer<float> block (channels, (int) std::min<int64> (blockFrames, frames));
        std::vector<float> mono (factor > 1 ? (size_t) block.getNumSamples() : 0);

        for (int64 start = 0; start < frames; start += blockFrames)
        {
            if (shouldStop && shouldStop())
            {
                setProblem (problem, {});
                return std::nullopt;
            }

            const int count = (int) std::min<int64> (blockFrames, frames - start);
            if (! reader.read (&block, 0, count, start, true, true))
            {
                setProblem (problem, "the audio couldn't be read to its end");
                return std::nullopt;
            }

            float* out = factor > 1 ? mono.data() : audio.samples.data() + start;
            if (factor > 1)
                std::fill (out, out + count, 0.0f);
            for (int c = 0; c < channels; ++c)
            {
                const float* in = block.getReadPointer (c);
                for (int i = 0; i < count; ++i)
                {
                    if (! std::isfinite (in[i]))
                    {
                        setProblem (problem, "the audio holds samples that are not numbers (NaN or infinity)");
                        return std::nullopt;
                    }
                    out[i] += in[i];
                }
            }
            if (channels > 1)
                juce::FloatVectorOperations::multiply (out, scale, count);

            if (factor > 1)
            {
                float* kept = audio.samples.data() + start / factor;
                for (int g = 0; g < count; g += factor)
                {
                    const int n = std::min (factor, count - g);
                    double sum = 0.0;
                    for (int i = 0; i < n; ++i)
                        sum += out[g + i];
                    *kept++ = (float) (sum / n);
                }
            }
        }
        return audio;
    }
    catch (const std::bad_alloc&)
    {
        setProblem (problem, "there wasn't enough memory to read the audio");
        return std::nullopt;
    }
}

double readAudioDurationSeconds (const juce::File& file, const std::function<bool()>& shouldStop)
{
    try
    {
        if (const auto opened = openAudio (file, shouldStop, nullptr))
            return (double) opened->frames / opened->reader->sampleRate;
    }
    catch (const std::bad_alloc&)
    {
    }
    return 0.0;
}

juce::String findNoUsableSignal (const WavAudio& audio)
{
    for (const float s : audio.samples)
        if (std::abs (s) > songSilenceLevel)
            return {};
    return "the audio is silent throughout";
}

SongAudioAnalysis analyseSongAudio (const juce::File& file, const std::function<bool()>& shouldStop)
{
    SongAudioAnalysis result;
    const auto audio = readMonoAudio (file, shouldStop, &result.problem);
    if (! audio.has_value())
        return result;

    result.durationSeconds = audio->durationSeconds;
    result.problem = findNoUsableSignal (*audio);
    if (result.problem.isNotEmpty())
    {
        result.noUsableSignal = true;
        return result;
    }

    result.segments = SongKeyAnalyzer::analyze (audio->samples, audio->sampleRate, songAnalysisWindowSeconds,
                                                songAnalysisHopSeconds, songAnalysisMinSegmentSeconds,
                                                songAnalysisHistoryWindows, songAnalysisCurrentKeyBonus,
                                                songAnalysisSilenceRatio, false, shouldStop);
    if (shouldStop && shouldStop())
        result.segments.clear();
    return result;
}

juce::String sentenceFromClause (const juce::String& clause)
{
    if (clause.isEmpty())
        return {};
    return clause.substring (0, 1).toUpperCase() + clause.substring (1) + ".";
}
} // namespace talvor
