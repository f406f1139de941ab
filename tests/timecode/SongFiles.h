#pragma once

// Material for the song import tests: WAV files written at test time (music from
// KeyMaterial.h, or bytes with a hostile header), the fixture separator tool installed under
// the tool's name in the per-user folder, and a look at the processes it left behind.

#include "platform/UserFolders.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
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
