#include "antifeedback/DenoiseDereverbStage.h"

#include <algorithm>
#include <cmath>

namespace talvor
{
namespace
{
constexpr double pi = 3.14159265358979323846;

inline double flushState (double v) noexcept
{
    return (std::isfinite (v) && std::abs (v) >= 1e-25) ? v : 0.0;
}
} // namespace

double DenoiseDereverbStage::bandCentreHz (int band) noexcept
{
    return 50.0 * std::pow (2.0, band / 3.0);
}

DenoiseDereverbStage::DenoiseDereverbStage (double rate)
    : sampleRate (rate > 0.0 ? rate : 48000.0)
{
    const double T = frameLength / sampleRate;
    auto c = [T] (double tau) { return 1.0 - std::exp (-T / tau); };

    cFastAttack = c (0.015);
    cFastRelease = c (0.08);
    cReverb = c (0.012);
    cFloorFall = (float) c (0.15);
    floorRiseDB = (float) (2.0 * T);
    floorRiseSlowDB = (float) (0.6 * T);
    cDenoiseLift = (float) c (0.004);
    cDenoiseCut = (float) c (0.12);
    cDereverbLift = (float) c (0.002);
    cDereverbCut = (float) c (0.02);
    cDecayUp = (float) c (1.0);
    cDecayDown = (float) c (4.0);
    warmupLimit = (int) (0.6 / T);
    cSlowAttack = c (0.4);
    cSlowRelease = c (0.05);

    historyLength = std::max (2, (int) std::round (0.04 / T) + 1);
    energyHistory.assign ((size_t) historyLength * numBands, 0.0f);

    int lowest = -1, highest = -1;
    for (int i = 0; i < numBands; ++i)
    {
        auto& b = bands[(size_t) i];
        b = Band {};
        const double fc = bandCentreHz (i);
        if (! (0.45 * sampleRate > fc))
            continue;

        b.active = true;
        const double w0 = 2.0 * pi * fc / sampleRate;
        const double alpha = std::sin (w0) / 8.6;
        const double a0 = 1.0 + alpha;
        b.bpB0 = alpha / a0;
        b.bpB2 = -alpha / a0;
        b.bpA1 = -2.0 * std::cos (w0) / a0;
        b.bpA2 = (1.0 - alpha) / a0;
        b.eqType = 1;
        b.eqCosW0 = std::cos (w0);
        b.eqAlpha = std::sin (w0) / 6.0;

        if (lowest < 0)
            lowest = i;
        highest = i;
        ++numActiveBands;
    }

    if (lowest >= 0 && lowest < highest)
    {
        auto makeShelf = [this] (int index, int type, double f)
        {
            auto& b = bands[(size_t) index];
            b.eqType = type;
            const double w = 2.0 * pi * f / sampleRate;
            b.eqCosW0 = std::cos (w);
            b.eqAlpha = std::sin (w) * 0.5 * std::sqrt (2.0);
            shelfFrequencyHz[(size_t) index] = f;
        };
        makeShelf (lowest, 0, std::min (0.42 * sampleRate, bandCentreHz (lowest) * 1.12));
        makeShelf (highest, 2, std::min (0.42 * sampleRate, bandCentreHz (highest) * 0.7936507936507936));
    }

    for (int j = 0; j < numBands; ++j)
    {
        if (! bands[(size_t) j].active)
            continue;
        const auto eq = makeBandEq (bands[(size_t) j], -10.0);
        for (int k = 0; k < numBands; ++k)
        {
            if (! bands[(size_t) k].active)
                continue;
            const double omega = 2.0 * pi * bandCentreHz (k) / sampleRate;
            eqInteraction[(size_t) k][(size_t) j] = (float) (magnitudeDB (eq, omega) / -10.0);
        }
    }
}

double DenoiseDereverbStage::magnitudeDB (const Coefficients& c, double omega) noexcept
{
    const double c1 = std::cos (omega), s1 = std::sin (omega);
    const double c2 = std::cos (2.0 * omega), s2 = std::sin (2.0 * omega);
    const double nr = c.b0 + c.b1 * c1 + c.b2 * c2;
    const double ni = -(c.b1 * s1 + c.b2 * s2);
    const double dr = 1.0 + c.a1 * c1 + c.a2 * c2;
    const double di = -(c.a1 * s1 + c.a2 * s2);
    return 10.0 * std::log10 ((nr * nr + ni * ni) / (dr * dr + di * di));
}

DenoiseDereverbStage::Coefficients DenoiseDereverbStage::makeBandEq (const Band& band, double gainDB) const noexcept
{
    const double A = std::pow (10.0, gainDB / 40.0);
    const double c = band.eqCosW0;
    const double alpha = band.eqAlpha;
    Coefficients r;

    if (band.eqType == 0)
    {
        const double sa = 2.0 * std::sqrt (A) * alpha;
        const double a0 = (A + 1) + (A - 1) * c + sa;
        r.b0 = A * ((A + 1) - (A - 1) * c + sa) / a0;
        r.b1 = 2 * A * ((A - 1) - (A + 1) * c) / a0;
        r.b2 = A * ((A + 1) - (A - 1) * c - sa) / a0;
        r.a1 = -2 * ((A - 1) + (A + 1) * c) / a0;
        r.a2 = ((A + 1) + (A - 1) * c - sa) / a0;
    }
    else if (band.eqType == 2)
    {
        const double sa = 2.0 * std::sqrt (A) * alpha;
        const double a0 = (A + 1) - (A - 1) * c + sa;
        r.b0 = A * ((A + 1) + (A - 1) * c + sa) / a0;
        r.b1 = -2 * A * ((A - 1) + (A + 1) * c) / a0;
        r.b2 = A * ((A + 1) + (A - 1) * c - sa) / a0;
        r.a1 = 2 * ((A - 1) - (A + 1) * c) / a0;
        r.a2 = ((A + 1) - (A - 1) * c - sa) / a0;
    }
    else
    {
        const double a0 = 1 + alpha / A;
        r.b0 = (1 + alpha * A) / a0;
        r.b1 = -2 * c / a0;
        r.b2 = (1 - alpha * A) / a0;
        r.a1 = -2 * c / a0;
        r.a2 = (1 - alpha / A) / a0;
    }
    return r;
}

void DenoiseDereverbStage::reset() noexcept
{
    for (auto& b : bands)
    {
        b.bpZ1 = b.bpZ2 = 0;
        b.z1 = b.z2 = 0;
        b.b0 = 1;
        b.b1 = b.b2 = b.a1 = b.a2 = 0;
        b.appliedGainDB = 0;
        b.eqGainDB = 0;
        b.fastEnergy = b.slowEnergy = 0;
        b.noiseFloorDB = 0;
        b.denoiseGainDB = 0;
        b.reverbEnergy = 0;
        b.dereverbGainDB = 0;
        b.decayRatio = 0.4f;
    }
    std::fill (energyHistory.begin(), energyHistory.end(), 0.0f);
    bandGainDB.fill (0.0f);
    historyWrite = 0;
    framePos = 0;
    warmupFrames = 0;
}

void DenoiseDereverbStage::process (float* samples, int count) noexcept
{
    if (! denoise && ! dereverb)
    {
        if (wasActive)
            reset();
        wasActive = false;
        return;
    }

    wasActive = true;
    int done = 0;
    while (done < count)
    {
        const int piece = std::min (frameLength - framePos, count - done);
        processFrame (samples + done, piece);
        framePos += piece;
        if (framePos >= frameLength)
            framePos = 0;
        done += piece;
    }
}

void DenoiseDereverbStage::processFrame (float* samples, int n) noexcept
{
    if (n < 1)
        return;

    const bool warmedUp = warmupFrames >= warmupLimit;
    const int oldIndex = (historyWrite + 1) % historyLength;
    const int bandsUsed = numActiveBands;   // active bands are 0 .. numActiveBands - 1

    // 1. Band energies of this piece. The 27 band-passes are independent, so they run side
    //    by side per sample (the same arithmetic per band as one band at a time).
    //    The loop always covers a fixed, even number of lanes (unused ones stay at zero) so
    //    that the compiler can run it on vector registers.
    constexpr int lanes = numBands + 1;
    alignas (16) double b0[lanes] {}, b2[lanes] {}, a1[lanes] {}, a2[lanes] {}, z1[lanes] {}, z2[lanes] {}, sum[lanes] {};
    for (int i = 0; i < bandsUsed; ++i)
    {
        const auto& b = bands[(std::size_t) i];
        b0[i] = b.bpB0; b2[i] = b.bpB2; a1[i] = b.bpA1; a2[i] = b.bpA2;
        z1[i] = b.bpZ1; z2[i] = b.bpZ2;
    }
    for (int s = 0; s < n; ++s)
    {
        const double x = samples[s];
        for (int i = 0; i < lanes; ++i)
        {
            const double y = b0[i] * x + z1[i];
            z1[i] = -a1[i] * y + z2[i];
            z2[i] = b2[i] * x - a2[i] * y;
            sum[i] += y * y;
        }
    }

    for (int i = 0; i < bandsUsed; ++i)
    {
        auto& b = bands[(std::size_t) i];
        b.bpZ1 = flushState (z1[i]);
        b.bpZ2 = flushState (z2[i]);
        double e = sum[i] / n;
        if (! std::isfinite (e))
            e = 0.0;

        // 2. Denoise target.
        float denoiseTarget = 0.0f;
        if (denoise)
        {
            b.fastEnergy += (e - b.fastEnergy) * (e > b.fastEnergy ? cFastAttack : cFastRelease);
            b.slowEnergy += (e - b.slowEnergy) * (e > b.slowEnergy ? cSlowAttack : cSlowRelease);
            const float levelDB = (float) std::max (-110.0, 10.0 * std::log10 (b.fastEnergy + 1e-30));
            const float floorCandidate = (float) std::max (-110.0, 10.0 * std::log10 (b.slowEnergy + 1e-30));

            if (warmedUp)
            {
                if (floorCandidate < b.noiseFloorDB)
                    b.noiseFloorDB += (floorCandidate - b.noiseFloorDB) * cFloorFall;
                else
                    b.noiseFloorDB += (floorCandidate - b.noiseFloorDB < 12.0f) ? floorRiseDB : floorRiseSlowDB;

                const float above = levelDB - b.noiseFloorDB;
                denoiseTarget = -14.0f * std::clamp ((14.0f - above) / 8.0f, 0.0f, 1.0f);
            }
            else
            {
                b.noiseFloorDB = floorCandidate;
            }
        }

        // 3. Smoothed denoise cut.
        b.denoiseGainDB += (denoiseTarget - b.denoiseGainDB) * (denoiseTarget > b.denoiseGainDB ? cDenoiseLift : cDenoiseCut);

        // 4. Dereverb target.
        float g = 0.0f;
        if (dereverb)
        {
            b.reverbEnergy += (e - b.reverbEnergy) * cReverb;
            float* history = energyHistory.data() + (std::size_t) i * (std::size_t) historyLength;
            const float old = history[oldIndex];
            history[historyWrite] = (float) b.reverbEnergy;

            if (old > 1e-12f && 10.0 * std::log10 ((double) old) > -75.0)
            {
                const float ratio = (float) (b.reverbEnergy / old);
                if (ratio > 0.08f && ratio < 0.85f)
                {
                    b.decayRatio += (ratio - b.decayRatio) * (ratio > b.decayRatio ? cDecayUp : cDecayDown);
                    b.decayRatio = std::clamp (b.decayRatio, 0.25f, 0.65f);
                }

                const float o = 1.3f * b.decayRatio;
                float t;
                if (ratio <= o)
                    t = 1.0f;
                else if (ratio >= 1.0f)
                    t = 0.35f;
                else
                    t = 1.0f - (ratio - o) * 0.65f / (1.0f - o);

                const float direct = 1.0f - b.decayRatio * t / std::max (1e-6f, ratio);
                g = direct <= 0.0631f ? -12.0f : std::max (-12.0f, 10.0f * std::log10 (direct));
            }
        }

        // 5. Smoothed dereverb cut.
        b.dereverbGainDB += (g - b.dereverbGainDB) * (g > b.dereverbGainDB ? cDereverbLift : cDereverbCut);

        // 6. Wanted total cut.
        bandGainDB[(std::size_t) i] = std::max (-22.0f, b.denoiseGainDB + b.dereverbGainDB);
    }

    if (framePos == 0)
    {
        historyWrite = (historyWrite + 1) % historyLength;
        if (warmupFrames < warmupLimit)
            ++warmupFrames;
    }

    solveEqGains();

    // 7. The equalisers in series, band 0 first. Which bands run and their coefficients are
    //    settled first; then each sample passes through the running bands in order, so the
    //    bands' recursions overlap instead of waiting on each other.
    int running[numBands];
    int runningCount = 0;
    for (int i = 0; i < bandsUsed; ++i)
    {
        auto& b = bands[(std::size_t) i];
        if (b.eqGainDB > -0.02f && b.appliedGainDB == 0.0f && b.z1 == 0.0 && b.z2 == 0.0)
            continue;

        if (b.eqGainDB != b.appliedGainDB)
        {
            const float gain = b.eqGainDB > -0.02f ? 0.0f : b.eqGainDB;
            const auto c = makeBandEq (b, gain);
            b.b0 = c.b0; b.b1 = c.b1; b.b2 = c.b2; b.a1 = c.a1; b.a2 = c.a2;
            b.appliedGainDB = gain;
        }

        const int k = runningCount++;
        running[k] = i;
        b0[k] = b.b0; sum[k] = b.b1; b2[k] = b.b2; a1[k] = b.a1; a2[k] = b.a2;
        z1[k] = b.z1; z2[k] = b.z2;
    }

    if (runningCount == 0)
        return;

    // Skewed schedule: at step t, running band k filters sample t - k, taking as input the
    // output band k - 1 made for that sample one step earlier. The bands within a step do
    // not depend on each other, so their recursions overlap; per band and sample the
    // arithmetic is the same as filtering the bands one after the other.
    const double* eqB1 = sum;
    double stageIn[lanes], stageOut[lanes];
    const int last = runningCount - 1;
    for (int t = 0; t < n + last; ++t)
    {
        const int lo = std::max (0, t - (n - 1)), hi = std::min (last, t);
        for (int k = hi; k >= std::max (lo, 1); --k)
            stageIn[k] = stageOut[k - 1];
        if (lo == 0)
            stageIn[0] = samples[t];
        for (int k = lo; k <= hi; ++k)
        {
            const double x = stageIn[k];
            const double y = b0[k] * x + z1[k];
            z1[k] = eqB1[k] * x - a1[k] * y + z2[k];
            z2[k] = b2[k] * x - a2[k] * y;
            stageOut[k] = y;
        }
        if (hi == last)
            samples[t - last] = (float) stageOut[last];
    }

    for (int k = 0; k < runningCount; ++k)
    {
        auto& b = bands[(std::size_t) running[k]];
        b.z1 = flushState (z1[k]);
        b.z2 = flushState (z2[k]);
    }
}

void DenoiseDereverbStage::solveEqGains() noexcept
{
    for (int sweep = 0; sweep < 3; ++sweep)
    {
        for (int i = 0; i < numBands; ++i)
        {
            auto& b = bands[(size_t) i];
            if (! b.active)
                continue;
            float sum = 0.0f;
            const int lo = std::max (0, i - 4), hi = std::min (numBands - 1, i + 4);
            for (int m = lo; m <= hi; ++m)
                if (m != i)
                    sum += eqInteraction[(size_t) i][(size_t) m] * bands[(size_t) m].eqGainDB;
            float d = eqInteraction[(size_t) i][(size_t) i];
            if (! (d > 0.1f))
                d = 1.0f;
            b.eqGainDB = std::min (0.0f, std::max (-22.0f, (bandGainDB[(size_t) i] - sum) / d));
        }
    }
}
} // namespace talvor
