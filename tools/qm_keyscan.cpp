// qm_keyscan FILE: the QM key detector (libqm-dsp) on a sound file, as a second opinion for
// TALVOR's key analysis. Prints one "time-seconds root(0-11) major|minor" line per change
// of the detected key.

#include "WavMono.h"

#include <dsp/keydetection/GetKeyMode.h>

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: qm_keyscan FILE\n");
        return 2;
    }
    const auto audio = talvor::tools::readMono (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (! audio)
    {
        std::fprintf (stderr, "qm_keyscan: cannot read %s\n", argv[1]);
        return 1;
    }

    // The detector's usual settings: 440 Hz tuning, 10-frame chroma and median averages.
    GetKeyMode detector ((int) audio->sampleRate, 440.0f, 10, 10);
    const size_t block = detector.getBlockSize();
    const size_t hop = detector.getHopSize();
    std::vector<double> frame (block);

    int lastKey = -1;
    for (size_t start = 0; start < audio->samples.size(); start += hop)
    {
        for (size_t i = 0; i < block; ++i)
            frame[i] = start + i < audio->samples.size() ? audio->samples[start + i] : 0.0;
        const int key = detector.process (frame.data());
        if (key != lastKey && key > 0)
        {
            const bool minor = detector.isModeMinor (key);
            const int tonic = (minor ? key - 12 : key) - 1;   // 1 = C
            std::printf ("%.3f %d %s\n", (double) start / audio->sampleRate, tonic, minor ? "minor" : "major");
            lastKey = key;
        }
    }
    return 0;
}
