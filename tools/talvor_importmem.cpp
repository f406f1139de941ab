// talvor_importmem COUNT [MINUTES [CHANNELS [together|one-by-one [RATE]]]]: imports COUNT songs
// of MINUTES (default 60) of 16-bit audio at RATE Hz (default 48000) with CHANNELS channels
// (default 1) through the control centre, as the Add Slot page does, waits until every one has been analysed, and
// prints the peak resident memory of the process (VmHWM) with the time it took. "together"
// (the default) imports them all at once; "one-by-one" imports the next song only once the
// one before has been analysed. For measuring what several long imports at once cost.
//
// Runs in a temporary HOME of its own (removed afterwards); the song files are written
// there in blocks, so that writing them adds nothing to the peak.

#include "control/ControlCenter.h"
#include "engine/Engine.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace
{
/** A field of /proc/self/status in kB ("VmHWM", "VmRSS"), or -1. */
long statusKilobytes (const char* field)
{
    std::ifstream in ("/proc/self/status");
    std::string line;
    const std::string key = std::string (field) + ":";
    while (std::getline (in, line))
        if (line.rfind (key, 0) == 0)
            return std::atol (line.c_str() + key.size());
    return -1;
}

void putLE (std::ofstream& out, juce::uint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put ((char) ((value >> (8 * i)) & 0xFF));
}

/** A 16-bit WAV of the given length: a C major triad that moves to A minor halfway, the
    same in every channel. */
bool writeSong (const juce::File& file, double minutes, double rate, int channels)
{
    const auto frames = (juce::uint32) (minutes * 60.0 * rate);
    const auto frameBytes = (juce::uint32) channels * 2;
    if ((double) frames * frameBytes + 36.0 > 4294967295.0)
        return false; // (more than a WAV file's sizes can say)
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out.write ("RIFF", 4);
    putLE (out, 36 + frames * frameBytes, 4);
    out.write ("WAVEfmt ", 8);
    putLE (out, 16, 4);
    putLE (out, 1, 2);
    putLE (out, (juce::uint32) channels, 2);
    putLE (out, (juce::uint32) rate, 4);
    putLE (out, (juce::uint32) rate * frameBytes, 4);
    putLE (out, frameBytes, 2);
    putLE (out, 16, 2);
    out.write ("data", 4);
    putLE (out, frames * frameBytes, 4);

    const double first[] = { 261.63, 329.63, 392.00 }, second[] = { 220.00, 261.63, 329.63 };
    constexpr juce::uint32 blockFrames = 65536;
    std::vector<juce::int16> block (blockFrames * (size_t) channels);
    for (juce::uint32 start = 0; start < frames; start += blockFrames)
    {
        const auto count = std::min<juce::uint32> (blockFrames, frames - start);
        for (juce::uint32 i = 0; i < count; ++i)
        {
            const auto n = start + i;
            const double* chord = n < frames / 2 ? first : second;
            const double t = n / rate;
            double v = 0.0;
            for (int k = 0; k < 3; ++k)
                v += std::sin (2.0 * juce::MathConstants<double>::pi * chord[k] * t);
            for (int c = 0; c < channels; ++c)
                block[(size_t) i * (size_t) channels + (size_t) c] = (juce::int16) std::lround (v / 3.0 * 12000.0);
        }
        out.write (reinterpret_cast<const char*> (block.data()), (std::streamsize) count * frameBytes);
    }
    return (bool) out;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string order = argc > 4 ? argv[4] : "together";
    const double rate = argc > 5 ? std::atof (argv[5]) : 48000.0;
    if (argc < 2 || argc > 6 || std::atoi (argv[1]) < 1 || (argc > 3 && std::atoi (argv[3]) < 1)
        || (order != "together" && order != "one-by-one") || ! (rate >= 1.0 && rate <= 768000.0))
    {
        std::fprintf (stderr, "usage: talvor_importmem COUNT [MINUTES [CHANNELS [together|one-by-one [RATE]]]]\n");
        return 2;
    }
    const int count = std::atoi (argv[1]);
    const double minutes = argc > 2 ? std::atof (argv[2]) : 60.0;
    const int channels = argc > 3 ? std::atoi (argv[3]) : 1;
    const bool together = order == "together";

    char folder[] = "/tmp/talvor-importmem-XXXXXX";
    if (::mkdtemp (folder) == nullptr)
        return 1;
    ::setenv ("HOME", folder, 1);
    ::unsetenv ("XDG_CONFIG_HOME");

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        const auto songs = juce::File (folder).getChildFile ("songs");
        songs.createDirectory();

        juce::Array<juce::File> files;
        for (int i = 0; i < count; ++i)
        {
            files.add (songs.getChildFile ("song " + juce::String (i + 1) + ".wav"));
            if (! writeSong (files.getLast(), minutes, rate, channels))
            {
                std::fprintf (stderr, "couldn't write %s\n", files.getLast().getFullPathName().toRawUTF8());
                return 1;
            }
        }

        {
            talvor::Engine engine (2);
            talvor::ControlCenter control (engine);
            const long before = statusKilobytes ("VmHWM");
            const auto started = juce::Time::getMillisecondCounterHiRes();

            // Done once no song is analysing any more.
            const auto busy = [&]
            {
                for (const auto& song : control.getSongSlots())
                    if (control.isSongAnalysing (song.id))
                        return true;
                return false;
            };
            const auto waitForAll = [&]
            {
                while (busy())
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
            };

            for (const auto& file : files)
            {
                control.importSong (file, std::nullopt, talvor::SongSourceType::vocalsOnly);
                if (! together)
                    waitForAll();
            }
            waitForAll();
            const double seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

            std::printf ("%d song(s) of %.1f min at %.0f Hz, %d channel(s), imported %s in %.1f s\n", count, minutes,
                         rate, channels, together ? "at once" : "one after another", seconds);
            for (const auto& song : control.getSongSlots())
            {
                std::printf ("  %s: %.1f s, %d cue(s)", song.displayName.toRawUTF8(), song.durationSeconds, (int) song.cues.size());
                if (const auto problem = control.getSongAnalysisProblem (song.id))
                {
                    std::printf (" -- %s", problem->reason.toRawUTF8());
                    result = 1;
                }
                std::printf ("\n");
            }
            std::printf ("peak resident memory: %.1f MB before the imports, %.1f MB in all\n", before / 1024.0,
                         statusKilobytes ("VmHWM") / 1024.0);
        }
    }
    juce::File (folder).deleteRecursively();
    return result;
}
