// ltcdump: decodes the LTC in a sound file with TALVOR's decoder and with libltc's, prints
// every frame TALVOR reads and both counts.
//
// usage: ltcdump FILE [--rate fps24|fps25|fps29_97NonDrop|fps29_97Drop|fps30] [--quiet]

#include "timecode/LTCDecoder.h"
#include "WavMono.h"

#include <ltc.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace talvor;

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: ltcdump FILE [--rate NAME] [--quiet]\n");
        return 2;
    }
    // The rate stays fps25 unless a --rate name matches one of dsp::allFrameRates() exactly; an
    // unknown name, or --rate as the last argument, leaves it unchanged without a message.
    dsp::FrameRate rate = dsp::FrameRate::fps25;
    bool quiet = false;
    for (int i = 2; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--quiet") == 0)
            quiet = true;
        else if (std::strcmp (argv[i], "--rate") == 0 && i + 1 < argc)
        {
            const std::string name = argv[++i];
            for (auto r : dsp::allFrameRates())
                if (name == dsp::frameRateToString (r))
                    rate = r;
        }
    }

    // The path is resolved against the working directory.
    const auto audio = tools::readMono (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (! audio)
    {
        std::fprintf (stderr, "ltcdump: cannot read %s\n", argv[1]);
        return 1;
    }

    long ours = 0;
    // The callbacks capture position by reference and fire inside decoder.process, after it has
    // been set to the end of the current block. Each printed position is therefore the sample
    // index at the end of the 20 ms block the event fell in, not the exact sample.
    long long position = 0;
    dsp::LTCDecoder decoder (rate, audio->sampleRate);
    decoder.onFrame = [&] (const dsp::LTCTimecode& t)
    {
        ++ours;
        if (! quiet)
            std::printf ("%12lld  %s  %s%s\n", position, t.toString().c_str(), dsp::frameRateToString (t.rate),
                         t.colourFrame ? "  colour" : "");
    };
    // Lost-signal lines are printed even with --quiet.
    decoder.onSignalLost = [&] { std::printf ("%12lld  signal lost\n", position); };

    ::LTCDecoder* reference = ltc_decoder_create ((int) (audio->sampleRate / dsp::framesPerSecond (rate)), 32);
    LTCFrameExt frame;
    long theirs = 0;
    std::vector<float> block;
    // At 48000 Hz this is 960 samples per block. libltc was created above with 48000 / 25 = 1920
    // samples per frame at fps25.
    const size_t blockSize = (size_t) (audio->sampleRate * 0.02);   // 20 ms, as the runtime drains it
    for (size_t start = 0; start < audio->samples.size(); start += blockSize)
    {
        // The last block is shorter when the length is not a whole number of blocks.
        const size_t n = std::min (blockSize, audio->samples.size() - start);
        position = (long long) (start + n);
        decoder.process (audio->samples.data() + start, (int) n, audio->sampleRate);
        block.assign (audio->samples.begin() + (long) start, audio->samples.begin() + (long) (start + n));
        // Both decoders get the same n samples. libltc is given start as the position of the
        // block's first sample.
        ltc_decoder_write_float (reference, block.data(), n, (ltc_off_t) start);
        // Each block can complete more than one frame, so the queue is drained fully before the
        // next write.
        while (ltc_decoder_read (reference, &frame))
            ++theirs;
    }
    ltc_decoder_free (reference);

    std::printf ("%s: TALVOR read %ld frames, libltc %ld\n", argv[1], ours, theirs);
    return 0;
}
