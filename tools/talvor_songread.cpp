// talvor_songread FILE: runs the song import's reading and key analysis on a file, as an
// imported song's analysis thread does, and prints what it found: the key segments, or why
// there are none. For measuring its time and memory (e.g. under /usr/bin/time -v).

#include "timecode/SongAudio.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: talvor_songread FILE\n");
        return 2;
    }

    const auto analysis = talvor::analyseSongAudio (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    std::printf ("duration %.3f s\n", analysis.durationSeconds);
    if (analysis.problem.isNotEmpty())
    {
        std::printf ("%s: %s\n", analysis.noUsableSignal ? "no usable signal" : "unreadable",
                     analysis.problem.toRawUTF8());
        return 1;
    }
    for (const auto& s : analysis.segments)
        std::printf ("%.3f %s %s %.4f\n", s.startSeconds, talvor::SongKeyAnalyzer::rootName (s.root),
                     s.isMajor ? "major" : "minor", s.score);
    return 0;
}
