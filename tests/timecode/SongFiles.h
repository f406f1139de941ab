#pragma once

// Material for the song import tests: WAV files written at test time (music from
// KeyMaterial.h, or bytes with a hostile header), the fixture separator tool installed under
// the tool's name in the per-user folder, and a look at the processes it left behind.

#include "platform/UserFolders.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <set>
#include <string>
#include <vector>

namespace talvor::test
{
/** Writes 16-bit PCM (one vector per channel). */
inline bool writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double sampleRate,
                      int bits = 16)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
    if (out == nullptr || channels.empty())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (out.get(), sampleRate, (unsigned int) channels.size(), bits, {}, 0));
    if (writer == nullptr)
        return false;
    out.release(); // the writer owns the stream now

    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back (c.data());
    return writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) channels[0].size());
}

inline bool writeMonoWav (const juce::File& file, const std::vector<float>& samples, double sampleRate)
{
    return writeWav (file, { samples }, sampleRate);
}

/** What the framework's own reader gives for the file: mono (channels averaged), or nothing. */
inline std::optional<std::vector<float>> frameworkMono (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return std::nullopt;
    const int channels = (int) reader->numChannels, frames = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> buffer (channels, frames);
    reader->read (&buffer, 0, frames, 0, true, true);
    std::vector<float> mono ((size_t) frames, 0.0f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            mono[(size_t) i] += buffer.getSample (c, i);
    if (channels > 1)
        for (auto& s : mono)
            s *= 1.0f / (float) channels;
    return mono;
}

/** A canonical 44-byte WAV header (PCM) with the given fields, followed by the data bytes. */
inline juce::MemoryBlock wavBytes (int channels, uint32_t sampleRate, int bits, uint32_t dataBytesClaimed,
                                   const std::vector<uint8_t>& data)
{
    juce::MemoryOutputStream out;
    const int blockAlign = channels * bits / 8;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + dataBytesClaimed));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1); // PCM
    out.writeShort ((short) channels);
    out.writeInt ((int) sampleRate);
    out.writeInt ((int) (sampleRate * (uint32_t) blockAlign));
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt ((int) dataBytesClaimed);
    if (! data.empty())
        out.write (data.data(), data.size());
    return out.getMemoryBlock();
}

//==============================================================================
// Hand-made RIFF (WAV) and IFF (AIFF) files, chunk by chunk, sizes declared as given.

/** A chunk: id, size (the body's unless declared; little-endian for RIFF, big-endian for
    IFF), body, pad byte. */
inline juce::MemoryBlock chunkBytes (const char* id, const std::vector<uint8_t>& body, int64_t declared, bool bigEndian)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    const auto size = (int) (uint32_t) (declared >= 0 ? declared : (int64_t) body.size());
    bigEndian ? out.writeIntBigEndian (size) : out.writeInt (size);
    if (! body.empty())
        out.write (body.data(), body.size());
    if ((body.size() & 1) != 0)
        out.writeByte (0);
    return out.getMemoryBlock();
}

inline juce::MemoryBlock wavChunk (const char* id, const std::vector<uint8_t>& body, int64_t declared = -1)
{
    return chunkBytes (id, body, declared, false);
}

inline juce::MemoryBlock iffChunk (const char* id, const std::vector<uint8_t>& body, int64_t declared = -1)
{
    return chunkBytes (id, body, declared, true);
}

/** The body of a "fmt " chunk (format 1 PCM, 3 float). */
inline std::vector<uint8_t> wavFormat (int channels, uint32_t rate, int bits, int format = 1)
{
    juce::MemoryOutputStream out;
    const int blockAlign = channels * bits / 8;
    out.writeShort ((short) format);
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * (uint32_t) blockAlign));
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) bits);
    const auto* p = (const uint8_t*) out.getData();
    return { p, p + out.getDataSize() };
}

/** A whole file: head, size (of what follows unless declared), form type, the chunks. */
inline juce::MemoryBlock containerBytes (const char* head, const char* type, const std::vector<juce::MemoryBlock>& chunks,
                                         int64_t declared, bool bigEndian)
{
    std::vector<uint8_t> body (type, type + 4);
    for (const auto& c : chunks)
        body.insert (body.end(), (const uint8_t*) c.getData(), (const uint8_t*) c.getData() + c.getSize());
    auto bytes = chunkBytes (head, body, declared, bigEndian);
    bytes.setSize (8 + body.size()); // (no pad byte after the whole)
    return bytes;
}

/** "RIFF" (or another head), the size, "WAVE", the chunks. */
inline juce::MemoryBlock riffWave (const std::vector<juce::MemoryBlock>& chunks, int64_t declared = -1,
                                   const char* head = "RIFF")
{
    return containerBytes (head, "WAVE", chunks, declared, false);
}

/** "FORM", its size, "AIFF", the chunks. */
inline juce::MemoryBlock form (const std::vector<juce::MemoryBlock>& chunks)
{
    return containerBytes ("FORM", "AIFF", chunks, -1, true);
}

/** The samples (one vector per channel) encoded by the framework's own writer of a format. */
inline juce::MemoryBlock encodeAudio (juce::AudioFormat& format, const std::vector<std::vector<float>>& channels,
                                      double sampleRate, int bits = 16)
{
    juce::MemoryBlock bytes;
    auto* stream = new juce::MemoryOutputStream (bytes, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream, sampleRate, (unsigned int) channels.size(), bits, {}, 5));
    if (writer == nullptr)
    {
        delete stream;
        return {};
    }
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back (c.data());
    writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) channels[0].size());
    writer.reset(); // (finishes the file)
    return bytes;
}

/** The bytes from `from` on (length of them, or all) replaced by noise, the same each run. */
inline juce::MemoryBlock withNoiseFrom (const juce::MemoryBlock& bytes, size_t from, size_t length = 0)
{
    juce::MemoryBlock out (bytes);
    juce::Random random (4711);
    const auto end = length > 0 ? std::min (out.getSize(), from + length) : out.getSize();
    for (size_t i = from; i < end; ++i)
        out[i] = (char) random.nextInt (256);
    return out;
}

/** A FLAC file with only its STREAMINFO block (marked the last one), then noise in place of
    everything after it. */
inline juce::MemoryBlock flacStreamInfoThenNoise (const juce::MemoryBlock& flac)
{
    auto out = withNoiseFrom (flac, 4 + 4 + 34);
    out[4] = (char) (out[4] | 0x80);
    return out;
}

//==============================================================================
/** How a child process that ran part of a test ended. */
struct ChildOutcome
{
    bool finished = false; // false: still running at the time limit (then killed)
    int exitCode = -1;
    int signal = 0;        // the signal that ended it, 0 when it exited
    std::string output;    // what the work gave back
};

/** Runs work in a forked child whose address space may grow by at most extraMemory bytes
    beyond this process's, and waits for it to end, at most timeoutMs. work returns the exit
    code and may give text back. For work that might crash, hang or allocate without bound. */
inline ChildOutcome runInLimitedChild (const std::function<int (std::string&)>& work, uint64_t extraMemory, int timeoutMs)
{
    ChildOutcome outcome;
    int fds[2];
    if (::pipe (fds) != 0)
        return outcome;

    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::close (fds[0]);
        long pages = 0;
        if (auto* statm = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose (statm);
        }
        const rlimit limit { (rlim_t) pages * (rlim_t) ::sysconf (_SC_PAGESIZE) + extraMemory,
                             (rlim_t) pages * (rlim_t) ::sysconf (_SC_PAGESIZE) + extraMemory };
        ::setrlimit (RLIMIT_AS, &limit);
        std::string out;
        const int code = work (out);
        [[maybe_unused]] const auto written = ::write (fds[1], out.data(), out.size());
        ::_exit (code);
    }
    ::close (fds[1]);
    if (pid < 0)
    {
        ::close (fds[0]);
        return outcome;
    }

    // The child's text arrives before its end; then wait for the end itself.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    char buffer[4096];
    for (;;)
    {
        const double left = deadline - juce::Time::getMillisecondCounterHiRes();
        pollfd p { fds[0], POLLIN, 0 };
        if (left <= 0 || ::poll (&p, 1, (int) left) <= 0)
            break;
        const auto got = ::read (fds[0], buffer, sizeof (buffer));
        if (got <= 0)
            break;
        outcome.output.append (buffer, (size_t) got);
    }
    ::close (fds[0]);

    int status = 0;
    while (::waitpid (pid, &status, WNOHANG) == 0)
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            return outcome;
        }
        pollfd none {};
        ::poll (&none, 0, 5);
    }
    outcome.finished = true;
    outcome.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    outcome.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    return outcome;
}

//==============================================================================
/** The fixture tool installed as ~/.config/TALVOR/VocalSeparator/<name>[/<name>]; removed
    again (with everything beside it) when this goes. */
struct SeparatorInstall
{
    explicit SeparatorInstall (const juce::String& mode, int number = 0, bool inSubfolder = true,
                               const juce::String& name = "talvor-vocal-separator")
    {
        root = platform::userDataFolder().getChildFile ("VocalSeparator");
        root.deleteRecursively();
        folder = inSubfolder ? root.getChildFile (name) : root;
        folder.createDirectory();
        tool = folder.getChildFile (name);
        juce::File (TALVOR_SEPARATOR_FIXTURE).copyFileTo (tool);
        tool.setExecutePermission (true);
        setMode (mode, number);
    }

    ~SeparatorInstall() { root.deleteRecursively(); }

    void setMode (const juce::String& mode, int number = 0) const
    {
        folder.getChildFile ("fixture-mode").replaceWithText (mode + " " + juce::String (number));
    }

    /** While this file exists, the "ok" tool stays at 50%. */
    juce::File holdFile() const { return folder.getChildFile ("fixture-hold"); }

    /** What the tool writes instead of a copy of its input. */
    juce::File vocalFile() const { return folder.getChildFile ("fixture-vocal.wav"); }

    /** One entry per run: pid, input, output and the two environment values. */
    juce::StringArray runs() const
    {
        juce::StringArray lines;
        lines.addLines (folder.getChildFile ("fixture-runs.log").loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    /** The pid of the first run (the id of its process group), or 0. */
    int firstPid() const { return runs().isEmpty() ? 0 : runs()[0].upToFirstOccurrenceOf (" ", false, false).getIntValue(); }

    juce::File root, folder, tool;
};

/** The processes of a process group that still exist and are not zombies. */
inline std::vector<int> liveProcessesInGroup (int group)
{
    std::vector<int> live;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getFileName();
        if (! name.containsOnly ("0123456789"))
            continue;
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        // pid (comm) state ppid pgrp ...
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        if (fields.size() > 2 && fields[0] != "Z" && fields[2].getIntValue() == group)
            live.push_back (name.getIntValue());
    }
    return live;
}

/** Whether every process of a group has ended (or is a zombie) within the time. A killed
    process ends when it next runs, which on a loaded machine can take a moment. */
inline bool groupEnds (int group, int timeoutMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! liveProcessesInGroup (group).empty())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}

/** Whether this process has the file open. */
inline bool isOpenHere (const juce::File& file)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/fd", error))
    {
        const auto target = std::filesystem::read_symlink (entry.path(), error);
        if (! error && target.string() == file.getFullPathName().toStdString())
            return true;
    }
    return false;
}

/** The names of this process's threads. */
inline std::multiset<juce::String> threadNames()
{
    std::multiset<juce::String> names;
    for (const auto& entry :
         juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        names.insert (entry.getFile().getChildFile ("comm").loadFileAsString().trim());
    return names;
}
} // namespace talvor::test
