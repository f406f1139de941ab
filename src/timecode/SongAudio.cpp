#include "timecode/SongAudio.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/stream_decoder.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <climits>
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

/** An AIFF or AIFC file, walked as the framework's AIFF reader walks it. Its header's frame
    count must fit its sound data (the reader would read short without a word). */
juce::String checkAiff (Bytes& bytes)
{
    const int64 formEnd = 8 + (int64) *bytes.u32 (4, true);
    if (formEnd > bytes.size)
        return "the file is cut short: its header declares " + juce::String (formEnd) + " bytes, only "
               + juce::String (bytes.size) + " are there";

    int64 declaredFrames = -1, soundBytes = -1, bytesPerFrame = 0; // -1: none seen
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

        if (idIs (id, "COMM"))
        {
            // Frames of the sample formats the reader knows (other compressions it refuses).
            char compression[4] = { 'N', 'O', 'N', 'E' };
            if (size >= 22)
                bytes.read (body + 18, compression, 4);
            const auto channels = (juce::int16) *bytes.u16 (body, true);
            const auto bits = (juce::int16) *bytes.u16 (body + 6, true);
            const bool plain = idIs (compression, "NONE") || idIs (compression, "twos") || idIs (compression, "sowt")
                            || idIs (compression, "fl32") || idIs (compression, "FL32");
            declaredFrames = -1;
            if (plain && channels > 0 && channels <= maxSongAudioChannels && bits > 0)
            {
                declaredFrames = (int64) *bytes.u32 (body + 2, true);
                bytesPerFrame = ((int64) channels * bits) >> 3;
            }
        }
        else if (idIs (id, "SSND"))
        {
            soundBytes = std::max<int64> (0, size - 8 - (int64) *bytes.u32 (body, true));
        }

        if (idIs (id, "MARK") || idIs (id, "COMT"))
            if (const auto damage = checkAiffTable (bytes, id, body, end); damage.isNotEmpty())
                return damage;

        if (idIs (id, "MARK") || idIs (id, "COMT") || idIs (id, "INST") || idIs (id, "cate"))
            metadata += size;
        if (metadata > maxSongMetadataBytes)
            return tooMuchMetadata();

        pos = end + (end & 1);
    }

    if (declaredFrames >= 0 && soundBytes >= 0 && bytesPerFrame > 0 && declaredFrames > soundBytes / bytesPerFrame)
        return "the file is cut short or damaged: its header declares " + juce::String (declaredFrames)
               + " frames, its sound data holds only " + juce::String (soundBytes / bytesPerFrame);
    return {};
}

/** An Ogg file: pages one after the other up to the page that ends the stream; whatever
    follows that page (padding, an APE or ID3 tag) is no audio and is left alone. The Vorbis
    library skips whatever is not a page without a word, so noise in place of the end of a
    song would read as a shorter song: pages that stop before the stream's end are damage. */
juce::String checkOgg (Bytes& bytes)
{
    constexpr unsigned char endOfStream = 0x04; // of a page's header type
    bool streamEnded = false;                   // the last page read ends its stream
    for (int64 pos = 0; pos < bytes.size;)
    {
        if (bytes.stopped())
            return {};

        const int64 left = bytes.size - pos;
        unsigned char header[27];
        const bool whole = left >= 27 && bytes.read (pos, header, 27);
        if (! whole || std::memcmp (header, "OggS", 4) != 0)
        {
            char tag[3] = {};
            if (pos > 0 && left == 128 && bytes.read (pos, tag, 3) && std::memcmp (tag, "TAG", 3) == 0)
                return {}; // an ID3 tag that some programs put at the end
            char head[4] = {};
            if (! whole && left >= 4 && bytes.read (pos, head, 4) && idIs (head, "OggS"))
                return "the file is cut short: its last Ogg page is cut off";
            if (streamEnded)
                return {};
            return "the file is damaged: its Ogg pages end at byte " + juce::String (pos) + ", " + juce::String (left)
                   + " bytes before the end of the file";
        }

        const int segments = header[26];
        unsigned char table[255];
        if (! bytes.read (pos + 27, table, segments))
            return "the file is cut short: its last Ogg page is cut off";
        int64 pageSize = 27 + segments;
        for (int i = 0; i < segments; ++i)
            pageSize += table[i];
        if (pageSize > left)
            return "the file is cut short: its last Ogg page declares " + juce::String (pageSize) + " bytes, only "
                   + juce::String (left) + " are left in the file";
        streamEnded = (header[5] & endOfStream) != 0;
        pos += pageSize;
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

/** Hundredths, cut rather than rounded: a point just short of another never reads as it. */
juce::String secondsText (double seconds)
{
    return juce::String (std::floor (seconds * 100.0) / 100.0, 2) + " s";
}

//==============================================================================
/** A reader of a compressed file that decodes it in order with the codec's own library and
    says why when it cannot deliver what the file declares: the framework's FLAC and Ogg
    Vorbis readers put silence in place of whatever they cannot decode and report success, so
    a damaged file would read as a silent or a shorter one. Reads follow each other from the
    start, as readMonoAudio's do. */
class CheckedDecoder : public juce::AudioFormatReader
{
public:
    CheckedDecoder (StoppableFileStream* in, const juce::String& name) : juce::AudioFormatReader (in, name), stream (*in) {}

    /** Why the file cannot be read (a clause); empty while it can, or after a stop. */
    juce::String damage;

    bool readSamples (int* const* dest, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override
    {
        if (damage.isNotEmpty() || startSampleInFile != delivered)
            return false;

        for (int done = 0; done < numSamples;)
        {
            if (pendingStart >= pendingCount)
            {
                pendingStart = pendingCount = 0;
                if (! decodeMore())
                    return false;
                continue;
            }
            const int n = std::min (numSamples - done, pendingCount - pendingStart);
            for (int c = 0; c < numDestChannels; ++c)
                if (dest[c] != nullptr)
                    std::memcpy (dest[c] + startOffsetInDestBuffer + done, pending[(size_t) c].data() + pendingStart,
                                 (size_t) n * sizeof (int));
            pendingStart += n;
            done += n;
            delivered += n;
        }
        return true;
    }

protected:
    /** Decodes the next piece of audio into `pending` (at least one frame); false at the end
        of the stream, on damage (`damage` then says why) or after a stop. */
    virtual bool decodeMore() = 0;

    bool stopped() const { return stream.stopped(); }

    /** Room for count frames in `pending`. */
    void makeRoom (int count)
    {
        pending.resize (numChannels);
        for (auto& channel : pending)
            if ((int) channel.size() < count)
                channel.resize ((size_t) count);
    }

    juce::String declaredText() const { return secondsText ((double) lengthInSamples / sampleRate); }

    /** The stream ended before the frames its header declares. */
    void setCutShort()
    {
        if (! stopped())
            damage = "the file is cut short or damaged: its audio ends at " + secondsText ((double) decoded / sampleRate)
                     + " of the " + declaredText() + " it declares";
    }

    /** The codec found what it cannot decode. */
    void setUndecodable()
    {
        if (! stopped())
            damage = "the file is damaged: its audio can't be decoded from " + secondsText ((double) decoded / sampleRate)
                     + " on (it declares " + declaredText() + ")";
    }

    StoppableFileStream& stream;
    std::vector<std::vector<int>> pending; // per channel, as the base class reads them
    int pendingStart = 0, pendingCount = 0;
    juce::int64 delivered = 0, decoded = 0;
};

/** FLAC through libFLAC: samples as the framework's reader gives them (left-aligned in 32
    bits), and any error the library reports while frames are still due makes the file
    damaged. */
class FlacSongReader final : public CheckedDecoder
{
public:
    explicit FlacSongReader (StoppableFileStream* in) : CheckedDecoder (in, "FLAC file")
    {
        lengthInSamples = 0;
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return;
        opened = FLAC__stream_decoder_init_stream (decoder, readBytes, seekBytes, tellBytes, lengthOfBytes, endOfBytes,
                                                   takeFrame, takeMetadata, takeError, this)
                     == FLAC__STREAM_DECODER_INIT_STATUS_OK
                 && FLAC__stream_decoder_process_until_end_of_metadata (decoder) && hasInfo;
        errorSeen = false; // (a damaged tag is no damage to the audio)
        noteGoodEnd();
        if (! opened || lengthInSamples > 0)
            return;

        // No length in the header (a stream encoded on the fly): counted by decoding it all, as
        // the framework's reader does. Noise after the last frame is no damage then, but an
        // error followed by more frames is a gap.
        counting = true;
        FLAC__stream_decoder_process_until_end_of_stream (decoder);
        counting = false;
        if (gapWhileCounting)
        {
            damage = "the file is damaged: its audio can't be decoded from "
                     + secondsText ((double) lengthInSamples / sampleRate) + " on";
            lengthInSamples = 0;
        }
        const auto counted = lengthInSamples;
        errorSeen = false;
        opened = FLAC__stream_decoder_reset (decoder) && FLAC__stream_decoder_process_until_end_of_metadata (decoder);
        lengthInSamples = counted; // (the header, read again, has none)
        errorSeen = false;
        noteGoodEnd();
    }

    ~FlacSongReader() override
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    bool isOpen() const { return opened; }

private:
    bool decodeMore() override
    {
        if (! opened)
        {
            setUndecodable();
            return false;
        }
        while (pendingCount == 0)
        {
            if (errorSeen)
            {
                failAfterError();
                return false;
            }
            if (frameMismatch)
            {
                if (! stopped())
                    damage = "the file is damaged: a frame at " + secondsText ((double) decoded / sampleRate)
                             + " doesn't match the file's channels or sample size";
                return false;
            }
            const auto state = FLAC__stream_decoder_get_state (decoder);
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM)
            {
                setCutShort();
                return false;
            }
            if (state > FLAC__STREAM_DECODER_END_OF_STREAM || ! FLAC__stream_decoder_process_single (decoder))
            {
                if (! frameMismatch)
                    setUndecodable();
                return false;
            }
        }
        if (errorSeen)
        {
            failAfterError(); // (a frame whose check failed is handed over as silence)
            return false;
        }
        noteGoodEnd();
        return true;
    }

    /** Notes where the audio decoded so far ends in the file. */
    void noteGoodEnd()
    {
        FLAC__uint64 position = 0;
        if (opened && FLAC__stream_decoder_get_decode_position (decoder, &position))
            goodEnd = (juce::int64) position;
    }

    /** Less than a frame left after the last whole one: the file was cut inside a frame.
        More: what follows cannot be decoded. */
    void failAfterError()
    {
        const auto left = input->getTotalLength() - goodEnd;
        auto largestFrame = (juce::int64) maxFrameBytes;
        if (largestFrame == 0)
            largestFrame = (juce::int64) maxBlockFrames * numChannels * ((bitsPerSample + 7) / 8) + 1024;
        if (left < largestFrame)
            setCutShort();
        else
            setUndecodable();
    }

    static FLAC__StreamDecoderReadStatus readBytes (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* self)
    {
        const auto& reader = *static_cast<FlacSongReader*> (self);
        const int got = *bytes > 0 ? reader.input->read (buffer, (int) std::min<size_t> (*bytes, INT_MAX)) : 0;
        *bytes = (size_t) std::max (0, got);
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__StreamDecoderSeekStatus seekBytes (const FLAC__StreamDecoder*, FLAC__uint64 position, void* self)
    {
        return static_cast<FlacSongReader*> (self)->input->setPosition ((juce::int64) position)
                   ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                   : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamDecoderTellStatus tellBytes (const FLAC__StreamDecoder*, FLAC__uint64* position, void* self)
    {
        *position = (FLAC__uint64) std::max<juce::int64> (0, static_cast<FlacSongReader*> (self)->input->getPosition());
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus lengthOfBytes (const FLAC__StreamDecoder*, FLAC__uint64* length, void* self)
    {
        *length = (FLAC__uint64) std::max<juce::int64> (0, static_cast<FlacSongReader*> (self)->input->getTotalLength());
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool endOfBytes (const FLAC__StreamDecoder*, void* self)
    {
        return static_cast<FlacSongReader*> (self)->input->isExhausted();
    }

    static void takeMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self)
    {
        auto& reader = *static_cast<FlacSongReader*> (self);
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        const auto& info = metadata->data.stream_info;
        reader.hasInfo = true;
        reader.sampleRate = info.sample_rate;
        reader.bitsPerSample = info.bits_per_sample;
        reader.numChannels = info.channels;
        reader.lengthInSamples = (juce::int64) std::min<FLAC__uint64> (info.total_samples, (FLAC__uint64) INT64_MAX);
        reader.maxFrameBytes = info.max_framesize;
        reader.maxBlockFrames = info.max_blocksize;
    }

    static FLAC__StreamDecoderWriteStatus takeFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                     const FLAC__int32* const buffer[], void* self)
    {
        auto& reader = *static_cast<FlacSongReader*> (self);
        const int count = (int) frame->header.blocksize;
        if (reader.counting)
        {
            reader.gapWhileCounting = reader.gapWhileCounting || reader.errorSeen;
            reader.lengthInSamples += count;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        if (frame->header.channels != reader.numChannels || frame->header.bits_per_sample != reader.bitsPerSample
            || reader.bitsPerSample < 1 || reader.bitsPerSample > 32)
        {
            reader.frameMismatch = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        reader.makeRoom (count);
        const int shift = 32 - (int) reader.bitsPerSample;
        for (unsigned int c = 0; c < reader.numChannels; ++c)
        {
            auto* out = reader.pending[c].data();
            for (int i = 0; i < count; ++i)
                out[i] = (int) ((juce::uint32) buffer[c][i] << shift);
        }
        reader.pendingCount = count;
        reader.decoded += count;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void takeError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self)
    {
        static_cast<FlacSongReader*> (self)->errorSeen = true;
    }

    FLAC__StreamDecoder* decoder = nullptr;
    juce::int64 goodEnd = 0;         // where the last whole frame ends in the file
    unsigned int maxFrameBytes = 0;  // from the stream information (0: not known)
    unsigned int maxBlockFrames = 0;
    bool opened = false, hasInfo = false, counting = false, gapWhileCounting = false;
    bool errorSeen = false, frameMismatch = false;
};

/** Ogg Vorbis through libvorbisfile: samples as the framework's reader gives them (floats),
    and a gap the library finds in the stream makes the file damaged. */
class VorbisSongReader final : public CheckedDecoder
{
public:
    explicit VorbisSongReader (StoppableFileStream* in) : CheckedDecoder (in, "Ogg-Vorbis file")
    {
        usesFloatingPointData = true;
        bitsPerSample = 16;
        lengthInSamples = 0;
        const ov_callbacks callbacks { readBytes, seekBytes, closeNothing, tellBytes };
        opened = ov_open_callbacks (input, &file, nullptr, 0, callbacks) == 0;
        if (! opened)
            return;
        if (const auto* info = ov_info (&file, -1))
        {
            numChannels = (unsigned int) std::max (0, info->channels);
            sampleRate = (double) info->rate;
        }
        lengthInSamples = std::max<juce::int64> (0, (juce::int64) ov_pcm_total (&file, -1));
    }

    ~VorbisSongReader() override
    {
        if (opened)
            ov_clear (&file);
    }

    bool isOpen() const { return opened; }

private:
    bool decodeMore() override
    {
        float** samples = nullptr;
        int link = 0;
        const long got = ov_read_float (&file, &samples, 4096, &link);
        if (got < 0)
        {
            if (! stopped())
                damage = "the file is damaged: its audio has a gap at " + secondsText ((double) decoded / sampleRate);
            return false;
        }
        if (got == 0)
        {
            setCutShort();
            return false;
        }
        const auto* info = ov_info (&file, link);
        if (info == nullptr || info->channels != (int) numChannels)
        {
            if (! stopped())
                damage = "the file is damaged: its channel count changes at " + secondsText ((double) decoded / sampleRate);
            return false;
        }

        makeRoom ((int) got);
        for (unsigned int c = 0; c < numChannels; ++c)
            std::memcpy (pending[c].data(), samples[c], (size_t) got * sizeof (float));
        pendingCount = (int) got;
        decoded += got;
        return true;
    }

    static size_t readBytes (void* dest, size_t size, size_t count, void* source)
    {
        if (size == 0)
            return 0;
        const auto got = static_cast<juce::InputStream*> (source)->read (dest, (int) std::min<size_t> (size * count, INT_MAX));
        return (size_t) std::max (0, got) / size;
    }

    static int seekBytes (void* source, ogg_int64_t offset, int whence)
    {
        auto* in = static_cast<juce::InputStream*> (source);
        if (whence == SEEK_CUR)
            offset += in->getPosition();
        else if (whence == SEEK_END)
            offset += in->getTotalLength();
        return in->setPosition (offset) ? 0 : -1;
    }

    static int closeNothing (void*) { return 0; } // the reader owns the stream

    static long tellBytes (void* source) { return (long) static_cast<juce::InputStream*> (source)->getPosition(); }

    OggVorbis_File file {};
    bool opened = false;
};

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
    if (container == Container::ogg)
        return checkOgg (bytes);
    if (container == Container::flac)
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

    // WAV and AIFF through the framework's readers (their files are walked above); FLAC and
    // Ogg Vorbis through readers that tell a damaged stream from a whole one.
    const auto container = containerOf (head);
    OpenedAudio opened;
    if (container == Container::wav || container == Container::aiff)
    {
        std::unique_ptr<juce::AudioFormat> format;
        if (container == Container::wav)
            format = std::make_unique<juce::WavAudioFormat>();
        else
            format = std::make_unique<juce::AiffAudioFormat>();
        opened.reader.reset (format->createReaderFor (stream.release(), true));
    }
    else if (container == Container::flac)
    {
        auto flac = std::make_unique<FlacSongReader> (stream.release());
        if (flac->isOpen())
            opened.reader = std::move (flac);
    }
    else if (container == Container::ogg)
    {
        auto ogg = std::make_unique<VorbisSongReader> (stream.release());
        if (ogg->isOpen())
            opened.reader = std::move (ogg);
    }
    auto* reader = opened.reader.get();
    if (shouldStop && shouldStop())
        return std::nullopt;
    if (reader == nullptr)
    {
        setProblem (problem, notAudio());
        return std::nullopt;
    }
    if (auto* decoder = dynamic_cast<CheckedDecoder*> (reader); decoder != nullptr && decoder->damage.isNotEmpty())
    {
        setProblem (problem, decoder->damage);
        return std::nullopt;
    }
    if (reader->numChannels == 0 || reader->numChannels > (unsigned int) maxSongAudioChannels)
    {
        // The framework's readers widen the header's 16-bit field with its sign: named as the
        // file holds it (unsigned in a WAV file, signed in an AIFF file).
        auto declared = juce::String (reader->numChannels);
        if (container == Container::wav)
            declared = juce::String ((juce::uint16) reader->numChannels);
        else if (container == Container::aiff)
            declared = juce::String ((juce::int16) reader->numChannels);
        setProblem (problem, "the file declares " + declared + " channels (1 to " + juce::String (maxSongAudioChannels)
                                 + " are read)");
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

    // (The AIFF reader takes the header's unsigned 32-bit frame count as signed.)
    juce::int64 frames = reader->lengthInSamples;
    if (container == Container::aiff && frames < 0)
        frames = (int64) (juce::uint32) frames;
    frames = std::max<int64> (0, frames);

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
    if (frames >= songAudioFrameLimit)
    {
        setProblem (problem, "the audio is too long: it holds more than " + juce::String (songAudioFrameLimit - 1)
                                 + " samples");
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

bool readMonoAudioBlocks (const juce::File& file, const std::function<bool()>& shouldStop, juce::String* problem,
                          const std::function<void (const MonoAudioShape&)>& begin,
                          const std::function<void (const float*, int)>& block)
{
    setProblem (problem, {});
    try
    {
        auto opened = openAudio (file, shouldStop, problem);
        if (! opened.has_value())
            return false;

        auto& reader = *opened->reader;
        const int channels = (int) reader.numChannels;
        const auto frames = opened->frames;
        const float scale = channels > 1 ? 1.0f / (float) channels : 1.0f;

        const int blockFrames = (int) juce::jlimit<int64> (1024, songAudioBlockFrames,
                                                           songAudioBlockBytes / ((int64) sizeof (float) * channels));

        MonoAudioShape shape;
        shape.sampleRate = reader.sampleRate;
        shape.samples = frames;
        shape.durationSeconds = (double) frames / reader.sampleRate;
        begin (shape);

        const int bufferFrames = (int) std::min<int64> (blockFrames, frames);
        juce::AudioBuffer<float> channelBlock (channels, bufferFrames);
        std::vector<float> mono ((size_t) bufferFrames);

        for (int64 start = 0; start < frames; start += blockFrames)
        {
            if (shouldStop && shouldStop())
            {
                setProblem (problem, {});
                return false;
            }

            const int count = (int) std::min<int64> (blockFrames, frames - start);
            if (! reader.read (&channelBlock, 0, count, start, true, true))
            {
                const auto* decoder = dynamic_cast<const CheckedDecoder*> (&reader);
                if (shouldStop && shouldStop())
                    setProblem (problem, {});
                else if (decoder != nullptr && decoder->damage.isNotEmpty())
                    setProblem (problem, decoder->damage);
                else
                    setProblem (problem, "the audio couldn't be read to its end");
                return false;
            }

            float* out = mono.data();
            std::fill (out, out + count, 0.0f);
            for (int c = 0; c < channels; ++c)
            {
                const float* in = channelBlock.getReadPointer (c);
                for (int i = 0; i < count; ++i)
                {
                    if (! std::isfinite (in[i]))
                    {
                        setProblem (problem, "the audio holds samples that are not numbers (NaN or infinity)");
                        return false;
                    }
                    out[i] += in[i];
                }
            }
            if (channels > 1)
                juce::FloatVectorOperations::multiply (out, scale, count);
            block (out, count);
        }
        return true;
    }
    catch (const std::bad_alloc&)
    {
        setProblem (problem, "there wasn't enough memory to read the audio");
        return false;
    }
}

std::optional<WavAudio> readMonoAudio (const juce::File& file, const std::function<bool()>& shouldStop,
                                       juce::String* problem)
{
    try
    {
        WavAudio audio;
        const auto read = readMonoAudioBlocks (file, shouldStop, problem, [&audio] (const MonoAudioShape& shape)
        {
            audio.sampleRate = shape.sampleRate;
            audio.durationSeconds = shape.durationSeconds;
            audio.samples.reserve ((size_t) shape.samples);
        },
        [&audio] (const float* samples, int count) { audio.samples.insert (audio.samples.end(), samples, samples + count); });
        if (read)
            return audio;
    }
    catch (const std::bad_alloc&)
    {
        setProblem (problem, "there wasn't enough memory to read the audio");
    }
    return std::nullopt;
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

SongAudioAnalysis analyseSongAudio (const juce::File& file, const std::function<bool()>& shouldStop)
{
    // The samples go to the key scan block by block as they are decoded: only a block and a
    // window of them are held, however long the song.
    SongAudioAnalysis result;
    std::optional<SongKeyScan> scan;
    double duration = 0.0;
    bool signal = false;
    const auto read = readMonoAudioBlocks (file, shouldStop, &result.problem, [&] (const MonoAudioShape& shape)
    {
        duration = shape.durationSeconds;
        scan.emplace (shape.sampleRate, shape.samples, songAnalysisWindowSeconds, songAnalysisHopSeconds,
                      songAnalysisMinSegmentSeconds, songAnalysisHistoryWindows, songAnalysisCurrentKeyBonus,
                      songAnalysisSilenceRatio, false);
    },
    [&] (const float* samples, int count)
    {
        for (int i = 0; i < count && ! signal; ++i)
            signal = std::abs (samples[i]) > songSilenceLevel;
        scan->add (samples, count);
    });
    if (! read)
        return result;

    result.durationSeconds = duration;
    if (! signal)
    {
        result.problem = "the audio is silent throughout";
        result.noUsableSignal = true;
        return result;
    }

    result.segments = scan->finish();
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
