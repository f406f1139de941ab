#pragma once

// Signal helpers shared by the Anti-Feedback tests.

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace talvor::test
{
constexpr double testPi = 3.14159265358979323846;

inline double dbToGain (double db) { return std::pow (10.0, db / 20.0); }
inline double gainToDb (double g) { return 20.0 * std::log10 (std::max (g, 1e-30)); }

/** A sine at the given level in dBFS (peak). */
inline std::vector<float> makeSine (double hz, double levelDB, int samples, double rate, double phase = 0.0)
{
    std::vector<float> out ((size_t) samples);
    const double a = dbToGain (levelDB);
    for (int n = 0; n < samples; ++n)
        out[(size_t) n] = (float) (a * std::sin (2.0 * testPi * hz * n / rate + phase));
    return out;
}

inline void addInto (std::vector<float>& dst, const std::vector<float>& src)
{
    for (size_t i = 0; i < dst.size() && i < src.size(); ++i)
        dst[i] += src[i];
}

/** White noise with the given RMS level in dBFS, from a fixed seed. */
inline std::vector<float> makeNoise (double rmsDB, int samples, uint32_t seed = 1)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> dist (0.0, dbToGain (rmsDB));
    std::vector<float> out ((size_t) samples);
    for (auto& s : out)
        s = (float) dist (rng);
    return out;
}

inline double rmsDB (const float* x, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / std::max (1, n) + 1e-30);
}

/** Level in dBFS of the sine component at hz (peak amplitude), by a direct DFT. */
inline double toneLevelDB (const float* x, int n, double hz, double rate)
{
    std::complex<double> acc (0.0, 0.0);
    for (int i = 0; i < n; ++i)
        acc += (double) x[i] * std::polar (1.0, -2.0 * testPi * hz * i / rate);
    return gainToDb (2.0 * std::abs (acc) / n);
}
} // namespace talvor::test
