// The reference channel's pink noise: the same sequence on every start, bounded, and pink
// (equal power per octave) across the speech band.

#include <gtest/gtest.h>

#include "engine/MeterSnapshot.h"
#include "engine/PinkNoise.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <vector>

using talvor::dsp::PinkNoise;

// The tolerance of 1e-15 is at the limit of double precision. Any change to the generator's
// arithmetic, filter or seed handling fails here, even one that keeps the noise sounding the same.
TEST (PinkNoise, SequenceFromTheFixedSeed)
{
    // The first values from the seed 0x9E3779B9, worked out independently of this code.
    const double expected[] { 0.05127080212007006, 0.06816173347807145, 0.1321690962272816, 0.033334348481787845,
                              0.08734480905846284, 0.10870336328753594, 0.12651426628821943, 0.11479822728333076 };
    PinkNoise pink;
    for (double e : expected)
        EXPECT_NEAR (pink.next(), e, 1e-15);

    // A second generator starts over.
    PinkNoise again;
    EXPECT_NEAR (again.next(), expected[0], 1e-15);
}

TEST (PinkNoise, BoundedAndEqualPowerPerOctave)
{
    // An order of 12 gives a 4096-point FFT with bins 48000 / 4096 ≈ 11.72 Hz wide. With 256
    // frames the test averages 1,048,576 samples.
    constexpr int order = 12, size = 1 << order, frames = 256;
    constexpr double sampleRate = 48000.0;

    PinkNoise pink;
    juce::dsp::FFT fft (order);
    std::vector<double> power (size / 2, 0.0);
    // The buffer holds 2 * size floats because JUCE's frequency-only transform works in place on
    // that length. It leaves the magnitudes in the first half.
    std::vector<float> data (2 * size);
    double sum = 0.0, sumSquares = 0.0;

    for (int f = 0; f < frames; ++f)
    {
        // The buffer is cleared for each frame because the previous transform overwrote it,
        // including the upper half.
        std::fill (data.begin(), data.end(), 0.0f);
        for (int k = 0; k < size; ++k)
        {
            const double v = pink.next();
            ASSERT_LE (std::abs (v), 1.0);
            sum += v;
            sumSquares += v * v;
            // A Hann window limits spectral leakage, so the strong low bins of pink noise do not
            // spill power into the higher octaves and flatten the comparison.
            const double window = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * k / size);
            data[(size_t) k] = (float) (v * window);
        }
        fft.performFrequencyOnlyForwardTransform (data.data());
        // Bin 0 (DC) is skipped. The squared magnitudes are summed over all frames, which averages
        // out the randomness of single frames.
        for (int b = 1; b < size / 2; ++b)
            power[(size_t) b] += (double) data[(size_t) b] * data[(size_t) b];
    }

    const double n = (double) size * frames;
    EXPECT_LT (std::abs (sum / n), 0.05) << "no large DC";
    EXPECT_GT (std::sqrt (sumSquares / n), 0.05) << "audible level at full gain";

    // Octaves from 125 Hz to 8 kHz carry the same power within 1.5 dB.
    const auto octaveDB = [&] (double low) {
        double p = 0.0;
        // The octave covers bins ceil(low*size/rate) up to, but not including,
        // (int)(2*low*size/rate). For 125 Hz that is ceil(10.67) = 11 through 20. Pink noise
        // halves its power per bin as the number of bins per octave doubles, so each octave's sum
        // should match.
        for (int b = (int) std::ceil (low * size / sampleRate); b < (int) (2.0 * low * size / sampleRate); ++b)
            p += power[(size_t) b];
        return 10.0 * std::log10 (p);
    };
    const double reference = octaveDB (125.0);
    for (double low = 250.0; low <= 8000.0; low *= 2.0)
        EXPECT_NEAR (octaveDB (low), reference, 1.5) << "octave from " << low << " Hz";
}

// The vectors deliberately have different lengths (9 inputs, 8 outputs). A clear that resized them
// to one common length would fail these comparisons.
TEST (MeterSnapshot, ClearDropsEveryLevelToZeroAndKeepsTheSizes)
{
    talvor::MeterSnapshot m;
    m.inputLevels.assign (9, 0.5f);
    m.outputLeft.assign (8, 0.25f);
    m.outputRight.assign (8, 0.25f);
    m.gainReductionDB.assign (8, 12.0f);
    m.masterLevel = 0.7f;
    m.load = 0.1f;

    m.clear();
    EXPECT_EQ (m.inputLevels, std::vector<float> (9, 0.0f));
    EXPECT_EQ (m.outputLeft, std::vector<float> (8, 0.0f));
    EXPECT_EQ (m.outputRight, std::vector<float> (8, 0.0f));
    EXPECT_EQ (m.gainReductionDB, std::vector<float> (8, 0.0f));
    EXPECT_EQ (m.masterLevel, 0.0f);
    EXPECT_EQ (m.load, 0.0f);
}
