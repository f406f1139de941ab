// The lane helpers that replace library calls in the vector kernels: their logarithm and
// power must agree with the C library to within a couple of units in the last place over
// the ranges the kernels use, on both the two-lane and the four-lane vectors.

#include <gtest/gtest.h>

#include "platform/VectorLanes.h"

#include <cmath>
#include <random>

namespace simd = talvor::simd;

// Four-lane values only pass between functions inlined into the AVX function below.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{
double unitsApart (double a, double b)
{
    if (a == b)
        return 0.0;
    return std::abs (a - b) / (std::nextafter (std::abs (b), HUGE_VAL) - std::abs (b));
}

double worstLog10 (const std::vector<double>& xs)
{
    double worst = 0.0;
    for (size_t i = 0; i + 1 < xs.size(); i += 2)
    {
        const auto r = simd::log10OfPositive (simd::Lanes2 { xs[i], xs[i + 1] });
        worst = std::max ({ worst, unitsApart (r[0], std::log10 (xs[i])), unitsApart (r[1], std::log10 (xs[i + 1])) });
    }
    return worst;
}

/** The four-lane loop, inlined into the AVX entry point below (clang lets an AVX function
    pass wide vectors only to functions compiled for AVX, so the lane calls live here). */
TALVOR_LANES_INLINE double worstLog10FourLanes (const std::vector<double>& xs)
{
    double worst = 0.0;
    for (size_t i = 0; i + 3 < xs.size(); i += 4)
    {
        const auto r = simd::log10OfPositive (simd::load<simd::Lanes4> (xs.data() + i));
        for (int j = 0; j < 4; ++j)
            worst = std::max (worst, unitsApart (r[j], std::log10 (xs[i + (size_t) j])));
    }
    return worst;
}

TALVOR_TARGET_AVX double worstLog10Avx (const std::vector<double>& xs)
{
    return worstLog10FourLanes (xs);
}
} // namespace

TEST (VectorLanes, Log10AndExp10AgreeWithTheLibrary)
{
    std::mt19937_64 random (7);
    // Energies from far below audibility up to very loud, and ratios near 1.
    std::uniform_real_distribution<double> exponent (-31.0, 12.0);
    std::vector<double> xs;
    for (int i = 0; i < 200000; ++i)
        xs.push_back (std::pow (10.0, exponent (random)));
    for (double x : { 1.0, 0.5, 2.0, 0.0631, 1e-30, 1.4142135623730951, 1.4142135623730954 })
        for (int k = 0; k < 4; ++k)
            xs.push_back (x);

    EXPECT_LE (worstLog10 (xs), 2.0);
    if (simd::processorHasAvx())
    {
        EXPECT_LE (worstLog10Avx (xs), 2.0);
    }

    // 10^(g / 40) for equaliser gains g from -22 dB to 0 dB, and a wider range.
    double worst = 0.0;
    for (int i = 0; i <= 100000; ++i)
    {
        const double y = -22.0 / 40.0 * i / 100000.0, z = -30.0 + 60.0 * i / 100000.0;
        const auto r = simd::exp10Of (simd::Lanes2 { y, z });
        worst = std::max ({ worst, unitsApart (r[0], std::pow (10.0, y)), unitsApart (r[1], std::pow (10.0, z)) });
    }
    EXPECT_LE (worst, 2.0);
    EXPECT_EQ (simd::exp10Of (simd::Lanes2 { 0.0, 0.0 })[0], 1.0); // 0 dB is exactly unity
}

TEST (VectorLanes, BaselineCanBeForcedAndRestored)
{
    simd::limitLevel (simd::Level::baseline);
    EXPECT_EQ (simd::activeLevel(), simd::Level::baseline);
    simd::limitLevel (simd::Level::avx);
    EXPECT_EQ (simd::activeLevel(), simd::processorHasAvx() ? simd::Level::avx : simd::Level::baseline);
}
