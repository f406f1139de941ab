#pragma once

// LTC test material written by libltc's encoder (an implementation independent of ours):
// the audio and the labels of the frames it holds, in order.

#include "timecode/Timecode.h"

#include <ltc.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace talvor::test
{
struct LtcSignal
{
    std::vector<float> audio;
    std::vector<dsp::LTCTimecode> frames;   // labels in the order they were written
};

struct LtcSignalOptions
{
    dsp::FrameRate rate = dsp::FrameRate::fps25;
    double sampleRate = 48000.0;
    int numFrames = 250;
    int startHours = 10, startMinutes = 0, startSeconds = 0, startFrames = 0;
    double levelDb = -3.0;
    double speed = 1.0;                 // > 1 plays the signal faster (varispeed)
    bool colourEveryOtherFrame = false;
    std::function<void (LTCFrame&, int)> mutate;   // edits frame i before it is encoded
};

inline LTC_TV_STANDARD ltcStandardFor (dsp::FrameRate rate)
{
    switch (rate)
    {
        case dsp::FrameRate::fps24: return LTC_TV_FILM_24;
        case dsp::FrameRate::fps25: return LTC_TV_625_50;
        default:                    return LTC_TV_525_60;
    }
}

/** Renders opts.numFrames frames plus one trailing frame (a frame is only complete once the
    edge after its last bit arrives); the trailing frame is not listed in frames. */
inline LtcSignal renderLtc (const LtcSignalOptions& opts)
{
    LtcSignal out;
    // Encoding at a lower rate and playing at sampleRate makes the signal run faster.
    const double encodeRate = opts.sampleRate / opts.speed;
    const double fps = dsp::framesPerSecond (opts.rate);
    const auto standard = ltcStandardFor (opts.rate);

    LTCEncoder* encoder = ltc_encoder_create (encodeRate, fps, standard, LTC_BGF_DONT_TOUCH);
    ltc_encoder_set_volume (encoder, opts.levelDb);

    SMPTETimecode st {};
    st.hours = (unsigned char) opts.startHours;
    st.mins = (unsigned char) opts.startMinutes;
    st.secs = (unsigned char) opts.startSeconds;
    st.frame = (unsigned char) opts.startFrames;
    ltc_encoder_set_timecode (encoder, &st);

    std::vector<ltcsnd_sample_t> buffer (ltc_encoder_get_buffersize (encoder));

    for (int i = 0; i <= opts.numFrames; ++i)
    {
        LTCFrame frame {};
        ltc_encoder_get_frame (encoder, &frame);
        frame.dfbit = dsp::isDropFrame (opts.rate) ? 1 : 0;
        frame.col_frame = (opts.colourEveryOtherFrame && (i % 2) == 1) ? 1 : 0;
        LTCFrame unmutated = frame;
        if (opts.mutate)
            opts.mutate (frame, i);
        ltc_encoder_set_frame (encoder, &frame);

        if (i < opts.numFrames)
        {
            dsp::LTCTimecode t;
            t.hours = frame.hours_tens * 10 + frame.hours_units;
            t.minutes = frame.mins_tens * 10 + frame.mins_units;
            t.seconds = frame.secs_tens * 10 + frame.secs_units;
            t.frames = frame.frame_tens * 10 + frame.frame_units;
            t.rate = opts.rate;
            t.colourFrame = frame.col_frame != 0;
            out.frames.push_back (t);
        }

        ltc_encoder_encode_frame (encoder);
        const int n = ltc_encoder_copy_buffer (encoder, buffer.data());
        for (int s = 0; s < n; ++s)
            out.audio.push_back (((float) buffer[(size_t) s] - 128.0f) / 127.0f);
        ltc_encoder_set_frame (encoder, &unmutated);   // count on from the real label
        ltc_encoder_inc_timecode (encoder);
    }

    ltc_encoder_free (encoder);
    return out;
}

/** Adds white noise at a given signal-to-noise ratio against the signal's RMS. */
inline void addNoise (std::vector<float>& audio, double snrDb, unsigned seed)
{
    double sum = 0.0;
    for (float x : audio)
        sum += (double) x * x;
    const double rms = std::sqrt (sum / (double) std::max<size_t> (1, audio.size()));
    const double noiseRms = rms / std::pow (10.0, snrDb / 20.0);
    std::mt19937 rng (seed);
    std::normal_distribution<double> dist (0.0, noiseRms);
    for (float& x : audio)
        x = (float) (x + dist (rng));
}

/** White Gaussian noise at an RMS level in dBFS. */
inline std::vector<float> whiteNoise (size_t numSamples, double levelDb, unsigned seed)
{
    std::vector<float> audio (numSamples);
    std::mt19937 rng (seed);
    std::normal_distribution<double> dist (0.0, std::pow (10.0, levelDb / 20.0));
    for (float& x : audio)
        x = (float) dist (rng);
    return audio;
}

} // namespace talvor::test
