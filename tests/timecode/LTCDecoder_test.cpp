// LTC decoder against audio written by libltc's encoder, at every frame rate and sample rate,
// with level, polarity, offset, noise and speed changes; and libltc's decoder on the same audio.

#include "timecode/LTCDecoder.h"
#include "timecode/LtcSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

using namespace talvor;
using dsp::FrameRate;
using dsp::LTCTimecode;
using test::LtcSignalOptions;
using test::renderLtc;

namespace
{
/** Feeds audio through our decoder in blocks of the given size. */
std::vector<LTCTimecode> decodeFrames (const std::vector<float>& audio, FrameRate rate, double sampleRate,
                                       int blockSize = 960)
{
    std::vector<LTCTimecode> frames;
    dsp::LTCDecoder decoder (rate, sampleRate);
    decoder.onFrame = [&] (const LTCTimecode& t) { frames.push_back (t); };
    for (size_t start = 0; start < audio.size(); start += (size_t) blockSize)
        decoder.process (audio.data() + start, (int) std::min<size_t> ((size_t) blockSize, audio.size() - start),
                         sampleRate);
    return frames;
}

struct Score
{
    int correct = 0;    // decoded frames that match a written frame, in order
    int wrong = 0;      // decoded frames that match nothing written (or arrive out of order)
    int firstMatched = -1;
};

Score score (const std::vector<LTCTimecode>& written, const std::vector<LTCTimecode>& decoded)
{
    Score s;
    size_t next = 0;
    for (const auto& d : decoded)
    {
        auto it = std::find (written.begin() + (std::ptrdiff_t) next, written.end(), d);
        if (it == written.end())
        {
            ++s.wrong;
            continue;
        }
        if (s.firstMatched < 0)
            s.firstMatched = (int) (it - written.begin());
        ++s.correct;
        next = (size_t) (it - written.begin()) + 1;
    }
    return s;
}

/** libltc's own decoder on the same float audio: number of frames it reads. */
int libltcDecodeCount (const std::vector<float>& audio, double sampleRate, FrameRate rate)
{
    ::LTCDecoder* d = ltc_decoder_create ((int) (sampleRate / dsp::framesPerSecond (rate)), 32);
    LTCFrameExt frame;
    int count = 0;
    std::vector<float> block;
    for (size_t start = 0; start < audio.size(); start += 1024)
    {
        const size_t n = std::min<size_t> (1024, audio.size() - start);
        block.assign (audio.begin() + (std::ptrdiff_t) start, audio.begin() + (std::ptrdiff_t) (start + n));
        ltc_decoder_write_float (d, block.data(), n, (ltc_off_t) start);
        while (ltc_decoder_read (d, &frame))
            ++count;
    }
    ltc_decoder_free (d);
    return count;
}

const double sampleRates[] = { 44100.0, 48000.0, 96000.0 };
} // namespace

// Clean signal at -3 dBFS, 60 s at every rate and sample rate: every frame written is read,
// values, drop-frame label and colour flag exact.
TEST (LTCDecoder, ReadsEveryFrameAtEveryRateAndSampleRate)
{
    for (auto rate : dsp::allFrameRates())
    {
        for (double sr : sampleRates)
        {
            LtcSignalOptions o;
            o.rate = rate;
            o.sampleRate = sr;
            o.numFrames = (int) std::lround (60.0 * dsp::framesPerSecond (rate));
            o.startHours = 9;
            o.startMinutes = 59;
            o.startSeconds = 30;   // crosses an hour and (at drop frame) a skipped minute label
            o.colourEveryOtherFrame = true;
            const auto signal = renderLtc (o);

            const auto decoded = decodeFrames (signal.audio, rate, sr);
            const auto s = score (signal.frames, decoded);
            std::cout << "[ LTC ] " << dsp::frameRateToString (rate) << " @ " << sr << " Hz: " << s.correct << " / "
                      << signal.frames.size() << " frames decoded, " << s.wrong << " wrong, libltc "
                      << libltcDecodeCount (signal.audio, sr, rate) << "\n";

            EXPECT_EQ (s.wrong, 0) << dsp::frameRateToString (rate) << " " << sr;
            EXPECT_LE (s.firstMatched, 1) << dsp::frameRateToString (rate) << " " << sr;
            EXPECT_GE (s.correct, (int) signal.frames.size() - 1) << dsp::frameRateToString (rate) << " " << sr;
            if (! decoded.empty())
            {
                EXPECT_EQ (decoded.back(), signal.frames.back());
            }
        }
    }
}

// Degraded signals at 25 and 29.97 drop-frame: low level, inverted, DC offset, 20 dB SNR
// noise, +-10 % speed. At least 99 % read and nothing wrong; never worse than libltc.
TEST (LTCDecoder, DegradedSignals)
{
    struct Condition
    {
        const char* name;
        double levelDb, speed, dcFraction, snrDb;
        bool invert;
    };
    const Condition conditions[] = {
        { "-30 dBFS", -30.0, 1.0, 0.0, 0.0, false },
        { "inverted", -3.0, 1.0, 0.0, 0.0, true },
        { "DC offset 10 %", -3.0, 1.0, 0.1, 0.0, false },
        { "20 dB SNR noise", -3.0, 1.0, 0.0, 20.0, false },
        { "-30 dBFS, 20 dB SNR noise", -30.0, 1.0, 0.0, 20.0, false },
        { "varispeed +10 %", -3.0, 1.1, 0.0, 0.0, false },
        { "varispeed -10 %", -3.0, 0.9, 0.0, 0.0, false },
    };

    for (auto rate : { FrameRate::fps25, FrameRate::fps29_97Drop })
    {
        for (double sr : { 44100.0, 96000.0 })
        {
            for (const auto& c : conditions)
            {
                LtcSignalOptions o;
                o.rate = rate;
                o.sampleRate = sr;
                o.numFrames = 600;
                o.levelDb = c.levelDb;
                o.speed = c.speed;
                auto signal = renderLtc (o);

                const double amplitude = std::pow (10.0, c.levelDb / 20.0);
                for (float& x : signal.audio)
                    x = (float) ((c.invert ? -x : x) + c.dcFraction * amplitude);
                if (c.snrDb > 0.0)
                    test::addNoise (signal.audio, c.snrDb, 1234u);

                const auto s = score (signal.frames, decodeFrames (signal.audio, rate, sr));
                const int reference = libltcDecodeCount (signal.audio, sr, rate);
                std::cout << "[ LTC ] " << dsp::frameRateToString (rate) << " @ " << sr << " Hz, " << c.name << ": "
                          << s.correct << " / " << signal.frames.size() << ", " << s.wrong << " wrong, libltc "
                          << reference << "\n";

                EXPECT_EQ (s.wrong, 0) << c.name;
                EXPECT_GE (s.correct, (int) std::ceil (0.99 * (double) signal.frames.size())) << c.name;
                EXPECT_GE (s.correct, std::min (reference, (int) signal.frames.size()) - 1) << c.name;
            }
        }
    }
}

// Tape running backwards: the sync word arrives reversed and nothing is read.
TEST (LTCDecoder, ReversedPlayGivesNoFrames)
{
    for (auto rate : dsp::allFrameRates())
    {
        LtcSignalOptions o;
        o.rate = rate;
        o.numFrames = 300;
        auto signal = renderLtc (o);
        ASSERT_GE (decodeFrames (signal.audio, rate, 48000.0).size(), 299u);
        std::reverse (signal.audio.begin(), signal.audio.end());
        EXPECT_TRUE (decodeFrames (signal.audio, rate, 48000.0).empty()) << dsp::frameRateToString (rate);
    }
}

// Only noise on the input: how many "valid" frames does the decoder make up? The decoder
// only looks at signs, so the level of the noise does not matter; two seeds, two levels.
TEST (LTCDecoder, FalseFramesOnNoise)
{
    const double sr = 48000.0;
    const double minutes = 10.0;
    size_t total = 0;
    int runs = 0;
    for (auto [level, seed] : { std::pair { -60.0, 99u }, std::pair { -20.0, 7u } })
    {
        const auto noise = test::whiteNoise ((size_t) (sr * 60.0 * minutes), level, seed);
        for (auto rate : { FrameRate::fps25, FrameRate::fps30 })
        {
            const auto frames = decodeFrames (noise, rate, sr, 960);
            std::cout << "[ LTC ] white noise " << level << " dBFS, " << dsp::frameRateToString (rate) << ": "
                      << frames.size() << " false frames in " << minutes << " min\n";
            total += frames.size();
            ++runs;
        }
    }
    const double perMinute = (double) total / (minutes * runs);
    std::cout << "[ LTC ] white noise: " << perMinute << " false frames per minute\n";
    EXPECT_LE (perMinute, 1.0);

    // Noise low-passed into the band where LTC edges live (one-pole filters at 1 and 4 kHz),
    // like music or hiss picked up by an unconnected input.
    for (double cutoff : { 1000.0, 4000.0 })
    {
        auto noise = test::whiteNoise ((size_t) (sr * 60.0 * minutes), -20.0, 5u);
        const double a = std::exp (-2.0 * 3.14159265358979323846 * cutoff / sr);
        double y = 0.0;
        for (float& x : noise)
            x = (float) (y = (1.0 - a) * x + a * y);
        const auto frames = decodeFrames (noise, FrameRate::fps25, sr, 960);
        std::cout << "[ LTC ] noise low-passed at " << cutoff << " Hz, fps25: " << frames.size()
                  << " false frames in " << minutes << " min\n";
        EXPECT_LE ((double) frames.size() / minutes, 1.0);
    }
}

TEST (LTCDecoder, SignalLossIsReportedOnceAndRearmedByAFrame)
{
    const double sr = 48000.0;
    dsp::LTCDecoder decoder (FrameRate::fps25, sr);
    std::vector<int64_t> lostAt;
    int frames = 0;
    int64_t position = 0;
    decoder.onSignalLost = [&] { lostAt.push_back (position); };
    decoder.onFrame = [&] (const LTCTimecode&) { ++frames; };

    auto feed = [&] (const std::vector<float>& audio)
    {
        // One sample per call so the report can be placed exactly.
        for (float x : audio)
        {
            ++position;
            decoder.process (&x, 1, sr);
        }
    };

    feed (std::vector<float> ((size_t) (sr * 7), 0.0f));
    ASSERT_EQ (lostAt.size(), 1u);
    EXPECT_EQ (lostAt[0], (int64_t) (3 * sr) + 1);

    LtcSignalOptions o;
    o.numFrames = 25;
    const auto signal = renderLtc (o);
    const int64_t signalStart = position;
    feed (signal.audio);
    EXPECT_GE (frames, 24);
    EXPECT_EQ (lostAt.size(), 1u);

    const int64_t signalEnd = position;
    feed (std::vector<float> ((size_t) (sr * 4), 0.0f));
    ASSERT_EQ (lostAt.size(), 2u);
    // Three seconds after the last frame; the trailing frame completes on the first edge
    // after the signal.
    EXPECT_GT (lostAt[1], signalStart + (int64_t) (3 * sr));
    EXPECT_LE (lostAt[1], signalEnd + (int64_t) (3 * sr) + 2);

    // NaN samples count as negative and a long NaN stretch is just another silence.
    std::vector<float> nans ((size_t) sr, std::numeric_limits<float>::quiet_NaN());
    feed (nans);
    EXPECT_EQ (lostAt.size(), 2u);
}

// Frame labels are checked against the decoder's rate; at either 29.97 rate the drop-frame
// bit chooses the label. Frames with impossible fields are discarded.
TEST (LTCDecoder, ValidationAndLabelling)
{
    const double sr = 48000.0;

    // A 30 fps signal: frames 25..29 exceed a 25 fps decoder's labels.
    LtcSignalOptions o30;
    o30.rate = FrameRate::fps30;
    o30.numFrames = 120;
    const auto s30 = renderLtc (o30);
    const auto at25 = decodeFrames (s30.audio, FrameRate::fps25, sr);
    EXPECT_FALSE (at25.empty());
    for (const auto& t : at25)
    {
        EXPECT_LT (t.frames, 25);
        EXPECT_EQ (t.rate, FrameRate::fps25);
    }
    const auto at30 = decodeFrames (s30.audio, FrameRate::fps30, sr);
    EXPECT_GE ((int) at30.size(), 119);
    EXPECT_TRUE (std::any_of (at30.begin(), at30.end(), [] (const LTCTimecode& t) { return t.frames == 25; }));

    // Drop-frame bit: a drop-frame signal read by a decoder set to 29.97 non-drop and back.
    for (auto [written, decoderRate] : { std::pair { FrameRate::fps29_97Drop, FrameRate::fps29_97NonDrop },
                                         std::pair { FrameRate::fps29_97NonDrop, FrameRate::fps29_97Drop } })
    {
        LtcSignalOptions o;
        o.rate = written;
        o.numFrames = 60;
        const auto s = renderLtc (o);
        const auto decoded = decodeFrames (s.audio, decoderRate, sr);
        EXPECT_EQ (score (s.frames, decoded).correct, (int) s.frames.size()) << dsp::frameRateToString (written);
    }

    // At 30 fps the drop-frame bit is ignored: the label stays fps30.
    LtcSignalOptions df30;
    df30.rate = FrameRate::fps30;
    df30.numFrames = 40;
    df30.mutate = [] (LTCFrame& f, int) { f.dfbit = 1; };
    for (const auto& t : decodeFrames (renderLtc (df30).audio, FrameRate::fps30, sr))
        EXPECT_EQ (t.rate, FrameRate::fps30);

    // Out-of-range fields in every third frame: those are dropped, the rest read.
    struct Bad { const char* name; std::function<void (LTCFrame&)> apply; };
    const Bad bads[] = {
        { "hours 24", [] (LTCFrame& f) { f.hours_tens = 2; f.hours_units = 4; } },
        { "hour units 10", [] (LTCFrame& f) { f.hours_units = 10; } },
        { "minutes 60", [] (LTCFrame& f) { f.mins_tens = 6; f.mins_units = 0; } },
        { "seconds tens 7", [] (LTCFrame& f) { f.secs_tens = 7; } },
        { "frame units 12", [] (LTCFrame& f) { f.frame_units = 12; } },
        { "frames 25 at 25 fps", [] (LTCFrame& f) { f.frame_tens = 2; f.frame_units = 5; } },
    };
    for (const auto& bad : bads)
    {
        LtcSignalOptions o;
        o.numFrames = 60;
        o.mutate = [&] (LTCFrame& f, int i) { if (i % 3 == 1) bad.apply (f); };
        const auto s = renderLtc (o);
        const auto decoded = decodeFrames (s.audio, FrameRate::fps25, sr);
        EXPECT_EQ ((int) decoded.size(), 40) << bad.name;
        EXPECT_EQ (score (s.frames, decoded).wrong, 0) << bad.name;
        for (const auto& t : decoded)
            EXPECT_LE (t.hours, 23) << bad.name;
    }
}

TEST (LTCDecoder, RestartsOnSampleRateChangeAndIgnoresBadRates)
{
    const double sr = 48000.0;
    LtcSignalOptions o;
    o.numFrames = 50;
    const auto s = renderLtc (o);
    const size_t frameLength = (size_t) (sr / 25.0);

    dsp::LTCDecoder decoder (FrameRate::fps25, sr);
    std::vector<LTCTimecode> got;
    decoder.onFrame = [&] (const LTCTimecode& t) { got.push_back (t); };

    // Half of frame 10 with the real rate, then the rest claimed at 44.1 kHz: the half
    // frame is thrown away with the bits, later frames are read again.
    const size_t split = 10 * frameLength + frameLength / 2;
    decoder.process (s.audio.data(), (int) split, sr);
    EXPECT_EQ (got.size(), 10u);
    decoder.process (s.audio.data() + split, (int) (s.audio.size() - split), 44100.0);
    EXPECT_EQ (score (s.frames, got).wrong, 0);
    EXPECT_TRUE (std::none_of (got.begin(), got.end(), [&] (const LTCTimecode& t) { return t == s.frames[10]; }));
    EXPECT_GE (got.size(), 45u);

    // A block whose rate is NaN, zero or negative is dropped: no restart, no loss report.
    dsp::LTCDecoder d2 (FrameRate::fps25, sr);
    std::vector<LTCTimecode> got2;
    int lost = 0;
    d2.onFrame = [&] (const LTCTimecode& t) { got2.push_back (t); };
    d2.onSignalLost = [&] { ++lost; };
    const std::vector<float> silence ((size_t) sr * 4, 0.0f);
    for (double bad : { std::numeric_limits<double>::quiet_NaN(), 0.0, -48000.0,
                        std::numeric_limits<double>::infinity() })
        d2.process (silence.data(), (int) silence.size(), bad);
    EXPECT_EQ (lost, 0);
    d2.process (s.audio.data(), (int) s.audio.size(), sr);
    EXPECT_GE (got2.size(), 49u);

    // A decoder built with a NaN rate starts once it gets a real one.
    dsp::LTCDecoder d3 (FrameRate::fps25, std::numeric_limits<double>::quiet_NaN());
    int got3 = 0;
    d3.onFrame = [&] (const LTCTimecode&) { ++got3; };
    d3.process (s.audio.data(), (int) s.audio.size(), sr);
    EXPECT_GE (got3, 49);
}

TEST (LTCDecoder, SingleSampleGlitchesLoseOnlyTheirFrame)
{
    const double sr = 48000.0;
    LtcSignalOptions o;
    o.numFrames = 100;
    auto s = renderLtc (o);
    const size_t frameLength = (size_t) (sr / 25.0);

    // A one-sample sign flip in the middle of a bit cell of every tenth frame.
    int glitched = 0;
    for (size_t f = 5; f < 100; f += 10)
    {
        const size_t at = f * frameLength + 30 * (frameLength / 80) + 5;
        s.audio[at] = -s.audio[at];
        ++glitched;
    }
    const auto decoded = decodeFrames (s.audio, FrameRate::fps25, sr);
    const auto sc = score (s.frames, decoded);
    EXPECT_EQ (sc.wrong, 0);
    EXPECT_GE (sc.correct, 100 - glitched);
}

// The owner changes the rate of a running decoder: frames keep coming, labelled with the new
// rate, and the half-bit estimate keeps following the signal.
TEST (LTCDecoder, RateChangeWhileRunning)
{
    const double sr = 48000.0;
    LtcSignalOptions o;
    o.numFrames = 100;
    const auto s = renderLtc (o);
    dsp::LTCDecoder decoder (FrameRate::fps25, sr);
    std::vector<LTCTimecode> got;
    decoder.onFrame = [&] (const LTCTimecode& t) { got.push_back (t); };

    const size_t half = s.audio.size() / 2;
    decoder.process (s.audio.data(), (int) half, sr);
    const size_t before = got.size();
    const double estimate = decoder.getHalfBitPeriod();
    EXPECT_NEAR (estimate, 12.0, 0.5);

    decoder.rate = FrameRate::fps30;
    EXPECT_EQ (decoder.getHalfBitPeriod(), estimate);
    decoder.process (s.audio.data() + half, (int) (s.audio.size() - half), sr);
    ASSERT_GT (got.size(), before + 45);
    EXPECT_EQ (got[before].rate, FrameRate::fps30);
    EXPECT_EQ (got[before].frames, (got[before - 1].frames + 1) % 25);
    EXPECT_NEAR (decoder.getHalfBitPeriod(), 12.0, 0.5);
}

// Half a day of silence at 48 kHz (more samples than an int counts): the counter since the
// last crossing stays at its cap instead of running over, and a signal afterwards decodes.
TEST (LTCDecoder, HoursOfSilenceDoNotOverflowTheCrossingCounter)
{
    const double sr = 48000.0;
    dsp::LTCDecoder decoder (FrameRate::fps25, sr);
    int frames = 0;
    decoder.onFrame = [&] (const LTCTimecode&) { ++frames; };

    const std::vector<float> silence ((size_t) 1 << 20, 0.0f);
    const int64_t total = (int64_t) std::numeric_limits<int>::max() + (int64_t) silence.size();
    for (int64_t fed = 0; fed < total; fed += (int64_t) silence.size())
        decoder.process (silence.data(), (int) silence.size(), sr);
    EXPECT_EQ (decoder.getSamplesSinceCrossing(), dsp::LTCDecoder::maxSamplesSinceCrossing);

    LtcSignalOptions o;
    o.numFrames = 25;
    const auto signal = renderLtc (o);
    decoder.process (signal.audio.data(), (int) signal.audio.size(), sr);
    EXPECT_GE (frames, 24);
}
