#pragma once

// Reading a song's reference audio for key analysis: mono samples from a sound file, read
// only within what the file really holds. A WAV or AIFF file's chunk structure is walked
// here first; the framework's readers only ever see files whose every chunk fits inside
// them and whose metadata stays small (they trust the sizes they read: a label that runs
// past the end of the file makes the WAV reader loop for ever, and a metadata chunk is
// allocated at its declared size, up to 4 GiB). FLAC and Ogg Vorbis are decoded here with
// their codec libraries, so that a damaged stream is called damaged: the framework's readers
// would give silence in place of what they cannot decode.

#include "timecode/SongKeyAnalyzer.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

namespace talvor
{
/** Mono samples (the channels averaged) at the file's own sample rate. */
struct WavAudio
{
    std::vector<float> samples;
    double sampleRate = 0.0;
    double durationSeconds = 0.0; // samples / sampleRate
};

/** Limits on what is read; outside them a file counts as unreadable. A file of any length
    below 2^31 frames and any rate above 0 is read at its own rate (the import analyses it as
    it is read, holding one analysis window, so length costs no memory). The rate is bounded
    because the analysis holds a window of 6 s at it: a file declaring an absurd rate would
    make that window the whole song (8 GB of samples for a 2 GB file of 8-bit frames). The
    channel count is bounded because the framework's WAV and AIFF readers loop for ever on a
    frame of more than 5760 bytes. */
constexpr juce::int64 songAudioFrameLimit = (juce::int64) 1 << 31; // frames at or above are refused
constexpr double maxSongAudioRate = 768000.0;
constexpr int maxSongAudioChannels = 256;
/** Frames read at a time (fewer with many channels: a block holds at most 4 MiB). */
constexpr int songAudioBlockFrames = 65536;
constexpr int songAudioBlockBytes = 4 << 20;
/** The most metadata (chunks the framework's readers copy into memory) a file may hold. */
constexpr juce::int64 maxSongMetadataBytes = 1 << 20;

/** The analysis that the song import runs, and what it needs of the audio: some sample
    above the silence level (-120 dBFS). Audio of any length is analysed: shorter than a
    window, it is one window. */
constexpr double songAnalysisWindowSeconds = 6.0;
constexpr double songAnalysisHopSeconds = 2.0;
constexpr double songAnalysisMinSegmentSeconds = 8.0;
constexpr int songAnalysisHistoryWindows = 4;
constexpr double songAnalysisCurrentKeyBonus = 0.15;
constexpr double songAnalysisSilenceRatio = 0.08;
constexpr float songSilenceLevel = 1.0e-6f;

/** Why a file may not be handed to a reader (a clause such as "the file is cut short:
    ..."), or empty when it may. Its first bytes must name a WAV (RIFF or RF64), AIFF, FLAC or
    Ogg file. WAV and AIFF files have their chunk structure checked: the header whole, every
    chunk (and every entry of a label list or marker table) inside the file, at most 100000
    of them, metadata at most `maxSongMetadataBytes`, and an AIFF file's frame count within
    its sound data. An Ogg file must be pages up to the page that ends its stream (anything
    may follow that page).
    FLAC is left to its library, which reads only what is there and keeps only the stream
    information and one block of audio; its damage shows while it is decoded. */
juce::String findAudioFileDamage (const juce::File& file);

/** Reads a regular file, whole, at its own rate: WAV and AIFF through the framework's
    readers, FLAC and Ogg Vorbis through their libraries. Empty when its structure is damaged
    (above), no reader can be made, it has no channels (or more than 256) or no frames, its
    rate is not above 0 or is above 768 kHz, it holds 2^31 frames or more, memory runs out, a
    block cannot be read (a compressed stream that cannot be decoded, or ends before the
    frames it declares, is damaged), a sample is not a finite number, or shouldStop returns
    true (it is asked between blocks, and by every read of the file, so that a reader busy
    with the file's header stops too); `problem`, when given, then says why (a clause, empty
    after a stop). An uncompressed file's length is bounded by its size. */
std::optional<WavAudio> readMonoAudio (const juce::File& file, const std::function<bool()>& shouldStop = {},
                                       juce::String* problem = nullptr);

/** What a read learns of a file before its first block: its sample rate, how many mono
    samples there will be (one a frame), and the file's length in seconds. */
struct MonoAudioShape
{
    double sampleRate = 0.0;
    juce::int64 samples = 0;
    double durationSeconds = 0.0;
};

/** readMonoAudio without holding the audio: the same samples, handed over in order as they
    are read. `begin` is called once the file has been opened and checked, then `block` with
    each block of samples (at most `songAudioBlockFrames`). False when the read fails, under
    the same rules (`problem` then says why); blocks already handed over before a later one
    failed are then no song's audio. */
bool readMonoAudioBlocks (const juce::File& file, const std::function<bool()>& shouldStop, juce::String* problem,
                          const std::function<void (const MonoAudioShape&)>& begin,
                          const std::function<void (const float*, int)>& block);

/** The file's length in seconds under the same rules; 0 when it cannot be read. */
double readAudioDurationSeconds (const juce::File& file, const std::function<bool()>& shouldStop = {});

/** One song's key analysis as the import runs it: the audio read, checked for a usable
    signal (a sample above `songSilenceLevel`) and analysed, block by block as it is read, so
    that only a block and one analysis window of it are held at a time. */
struct SongAudioAnalysis
{
    std::vector<KeySegment> segments; // empty unless the analysis ran to its end
    double durationSeconds = 0.0;     // of the file, once it could be read
    juce::String problem;             // why there are no segments (a clause); empty after a stop
    bool noUsableSignal = false;      // the audio was read, but holds nothing to analyse
};

SongAudioAnalysis analyseSongAudio (const juce::File& file, const std::function<bool()>& shouldStop = {});

/** "The file ..." from "the file ...", with a full stop. */
juce::String sentenceFromClause (const juce::String& clause);
} // namespace talvor
