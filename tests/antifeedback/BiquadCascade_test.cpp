// The cascade runs its stages side by side; it must give exactly what filtering the
// stages one after the other gives, for any number of stages and any piece length, with
// the state carried from piece to piece, on the baseline and (where present) AVX kernels.

#include <gtest/gtest.h>

#include "antifeedback/BiquadCascade.h"
#include "platform/VectorLanes.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using talvor::BiquadCascade;
namespace simd = talvor::simd;

namespace
{
/** A peaking cut or boost, as the notches and the denoise equalisers use. */
BiquadCascade::Stage peaking (double hz, double q, double gainDB, double rate)
{
    // Peaking-EQ coefficients from the well-known audio EQ cookbook, divided by a0 so a stage
    // needs only five of them. A is the square root of the linear gain (gainDB / 40), and for a
    // peaking stage a1 equals b1.
    const double A = std::pow (10.0, gainDB / 40.0), w0 = 2.0 * 3.14159265358979323846 * hz / rate;
    const double alpha = std::sin (w0) / (2.0 * q), a0 = 1.0 + alpha / A;
    BiquadCascade::Stage s;
    s.b0 = (1.0 + alpha * A) / a0;
    s.b1 = -2.0 * std::cos (w0) / a0;
    s.b2 = (1.0 - alpha * A) / a0;
    s.a1 = s.b1;
    s.a2 = (1.0 - alpha / A) / a0;
    return s;
}

/** The plain serial cascade, with the same flushing after each piece. */
void referenceProcess (std::vector<BiquadCascade::Stage>& stages, float* samples, int n)
{
    // Transposed direct form II in double precision, running each sample through every stage in
    // turn. The result is rounded to float once, after the last stage.
    for (int i = 0; i < n; ++i)
    {
        double x = samples[i];
        for (auto& s : stages)
        {
            const double y = s.b0 * x + s.z1;
            s.z1 = s.b1 * x - s.a1 * y + s.z2;
            s.z2 = s.b2 * x - s.a2 * y;
            x = y;
        }
        samples[i] = (float) x;
    }
    // After the piece, any state that is non-finite or smaller in magnitude than 1e-25 is set to
    // zero, so the reference can match the cascade bit for bit.
    for (auto& s : stages)
        for (double* z : { &s.z1, &s.z2 })
            if (! std::isfinite (*z) || std::abs (*z) < 1e-25)
                *z = 0.0;
}

// The baseline kernel is always tested; the AVX kernel is added only when the processor supports
// it.
std::vector<simd::Level> levelsToTest()
{
    std::vector<simd::Level> levels { simd::Level::baseline };
    if (simd::processorHasAvx())
        levels.push_back (simd::Level::avx);
    return levels;
}

// Caps the kernel level for one scope and resets the cap to AVX on exit, so later tests are not
// held at baseline.
struct LevelGuard
{
    explicit LevelGuard (simd::Level l) { simd::limitLevel (l); }
    ~LevelGuard() { simd::limitLevel (simd::Level::avx); }
};
} // namespace

TEST (BiquadCascade, EqualsTheSerialCascadeForEveryStageCountAndLength)
{
    // Piece lengths fall on both sides of 8, 32 and 64 and include long runs. They are processed
    // one after another, so the state carries across every boundary.
    const int lengths[] = { 1, 2, 3, 7, 8, 9, 27, 28, 29, 31, 32, 33, 63, 64, 100, 1000, 4096, 5, 64 };
    for (const auto level : levelsToTest())
    {
        LevelGuard guard (level);
        for (int count = 1; count <= BiquadCascade::maxStages; ++count)
        {
            // Seeding by stage count gives each count its own repeatable set of filters.
            std::mt19937 random ((uint32_t) count);
            std::uniform_real_distribution<double> unit (0.0, 1.0);
            std::normal_distribution<float> noise (0.0f, 0.3f);

            BiquadCascade cascade;
            std::vector<BiquadCascade::Stage> reference;
            for (int k = 0; k < count; ++k)
            {
                // Centres run from 50 Hz to 50 × 400 = 20 kHz on a log scale, with Q from 1 to 21
                // and cuts from 0 to 24 dB.
                const auto s = peaking (50.0 * std::pow (400.0, unit (random)), 1.0 + 20.0 * unit (random),
                                        -24.0 * unit (random), 48000.0);
                cascade.add (s);
                reference.push_back (s);
            }

            long long position = 0;
            for (int n : lengths)
            {
                std::vector<float> in ((size_t) n);
                for (auto& x : in)
                    x = noise (random);
                auto out = in, expected = in;
                cascade.process (out.data(), n);
                referenceProcess (reference, expected.data(), n);
                // The comparison is exact float equality, not a tolerance, and it is followed by
                // exact checks of each stage's two state values.
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (out[(size_t) i], expected[(size_t) i])
                        << (level == simd::Level::avx ? "avx" : "baseline") << ", " << count << " stages, sample "
                        << position + i << " (piece of " << n << ")";
                for (int k = 0; k < count; ++k)
                {
                    ASSERT_EQ (cascade.getStage (k).z1, reference[(size_t) k].z1) << count << " stages, stage " << k;
                    ASSERT_EQ (cascade.getStage (k).z2, reference[(size_t) k].z2) << count << " stages, stage " << k;
                }
                position += n;
            }
        }
    }
}

// An infinity at sample 10 and a NaN at sample 11 poison every stage. After the piece all states
// must be zero, and a following piece of 0.1 must come out finite.
TEST (BiquadCascade, NonFiniteInputIsFlushedAfterThePiece)
{
    for (const auto level : levelsToTest())
    {
        LevelGuard guard (level);
        BiquadCascade cascade;
        for (int k = 0; k < 12; ++k)
            cascade.add (peaking (200.0 * (k + 1), 10.0, -12.0, 48000.0));

        std::vector<float> piece (64, 0.1f);
        piece[10] = std::numeric_limits<float>::infinity();
        piece[11] = std::numeric_limits<float>::quiet_NaN();
        cascade.process (piece.data(), 64);
        for (int k = 0; k < cascade.size(); ++k)
        {
            EXPECT_EQ (cascade.getStage (k).z1, 0.0);
            EXPECT_EQ (cascade.getStage (k).z2, 0.0);
        }

        std::vector<float> next (64, 0.1f);
        cascade.process (next.data(), 64);
        for (float x : next)
            ASSERT_TRUE (std::isfinite (x));
    }
}
