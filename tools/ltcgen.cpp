// ltcgen: writes LTC audio with libltc's encoder into a 24-bit mono WAV file, for tests that
// play timecode into TALVOR.
//
// usage: ltcgen OUT.wav [--rate fps24|fps25|fps29_97NonDrop|fps29_97Drop|fps30] [--sr 48000]
//               [--seconds 60] [--start HH:MM:SS:FF] [--level -3] [--speed 1.0]

#include "../tests/timecode/LtcSignal.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace talvor;

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: ltcgen OUT.wav [--rate NAME] [--sr HZ] [--seconds S] [--start HH:MM:SS:FF] "
                              "[--level DBFS] [--speed FACTOR]\n");
        return 2;
    }

    // Defaults for rate, sample rate, level, speed and start come from test::LtcSignalOptions.
    // Only the length defaults here, to 60 seconds.
    test::LtcSignalOptions o;
    double seconds = 60.0;
    // Options are read as key/value pairs, so a trailing key without a value is ignored.
    for (int i = 2; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--rate")
        {
            bool found = false;
            for (auto r : dsp::allFrameRates())
                if (value == dsp::frameRateToString (r))
                    o.rate = r, found = true;
            if (! found)
            {
                std::fprintf (stderr, "ltcgen: unknown rate %s\n", value.c_str());
                return 2;
            }
        }
        else if (key == "--sr")      o.sampleRate = std::stod (value);
        else if (key == "--seconds") seconds = std::stod (value);
        else if (key == "--level")   o.levelDb = std::stod (value);
        else if (key == "--speed")   o.speed = std::stod (value);
        else if (key == "--start")
        {
            // %*c accepts any single separator before the frames, so "01:00:00:00" and the
            // drop-frame style "01:00:00;00" both give four fields.
            if (std::sscanf (value.c_str(), "%d:%d:%d%*c%d", &o.startHours, &o.startMinutes, &o.startSeconds,
                             &o.startFrames) != 4)
            {
                std::fprintf (stderr, "ltcgen: bad start %s\n", value.c_str());
                return 2;
            }
        }
        else
        {
            std::fprintf (stderr, "ltcgen: unknown option %s\n", key.c_str());
            return 2;
        }
    }
    // The comparisons are negated so that NaN fails as well as zero or negative values.
    if (! (o.sampleRate > 0.0) || ! (seconds > 0.0) || ! (o.speed > 0.0))
    {
        std::fprintf (stderr, "ltcgen: sample rate, length and speed must be positive\n");
        return 2;
    }

    // The count scales with speed. For example, 60 s at 25 fps and speed 1.0 gives 1500 frames,
    // and at speed 2.0 gives 3000.
    o.numFrames = (int) (seconds * dsp::framesPerSecond (o.rate) * o.speed);
    const auto signal = test::renderLtc (o);

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    // A juce::FileOutputStream on an existing file writes from its end, so the old file is deleted
    // first to start the WAV from byte zero.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), o.sampleRate, 1, 24, {}, 0));
    if (writer == nullptr)
    {
        std::fprintf (stderr, "ltcgen: cannot write %s\n", argv[1]);
        return 1;
    }
    // writeFromFloatArrays takes one pointer per channel; there is one channel here.
    const float* channels[] = { signal.audio.data() };
    if (! writer->writeFromFloatArrays (channels, 1, (int) signal.audio.size()))
    {
        std::fprintf (stderr, "ltcgen: write failed for %s\n", argv[1]);
        return 1;
    }
    std::printf ("%s: %zu frames from %s to %s, %zu samples at %.0f Hz\n", argv[1], signal.frames.size(),
                 signal.frames.front().toString().c_str(), signal.frames.back().toString().c_str(),
                 signal.audio.size(), o.sampleRate);
    return 0;
}
