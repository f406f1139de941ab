// talvor_keyscan [--verbose] FILE: prints the key segments TALVOR finds in a sound file,
// one "start-seconds root(0-11) major|minor score" line each.

#include "timecode/SongKeyAnalyzer.h"
#include "WavMono.h"

#include <cstdio>
#include <cstring>

int main (int argc, char** argv)
{
    bool verbose = false;
    const char* path = nullptr;
    // Each argument other than --verbose is taken as the path, so if several are given, the last
    // one wins.
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--verbose") == 0)
            verbose = true;
        else
            path = argv[i];
    }
    if (path == nullptr)
    {
        std::fprintf (stderr, "usage: talvor_keyscan [--verbose] FILE\n");
        // Exit code 2 marks a usage error, while 1 marks a file that could not be read.
        return 2;
    }

    // A relative path is resolved against the current working directory.
    const auto audio = talvor::tools::readMono (juce::File::getCurrentWorkingDirectory().getChildFile (path));
    if (! audio)
    {
        std::fprintf (stderr, "talvor_keyscan: cannot read %s\n", path);
        return 1;
    }

    // Prints one line per segment, with the start time to three decimals and the score to four.
    for (const auto& s : talvor::SongKeyAnalyzer::analyze (audio->samples, audio->sampleRate, 6.0, 2.0, 8.0, 4, 0.15,
                                                           0.08, verbose))
        std::printf ("%.3f %d %s %.4f\n", s.startSeconds, s.root, s.isMajor ? "major" : "minor", s.score);
    return 0;
}
