#include "antifeedback/DenoiseDereverbStage.h"

#include "platform/VectorLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Four-lane values only pass between functions inlined into the AVX entry points.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace talvor
{
namespace
{
constexpr double pi = 3.14159265358979323846;
using Lanes = DenoiseDereverbStage::Lanes;
using simd::laneCount;

/** What one frame's band analysis needs besides the lane arrays. */
struct FrameContext
{
    const double* x = nullptr;   // the piece, as doubles
    int n = 0;
    int bandsUsed = 0;           // active bands: lanes 0 .. bandsUsed - 1
    bool denoise = false, dereverb = false, warmedUp = false;
    const float* historyOld = nullptr;   // row of about 40 ms ago
    float* historyNow = nullptr;         // row written this frame
    double cFastAttack = 0, cFastRelease = 0, cSlowAttack = 0, cSlowRelease = 0, cReverb = 0;
    float cFloorFall = 0, floorRiseDB = 0, floorRiseSlowDB = 0;
    float cDenoiseLift = 0, cDenoiseCut = 0, cDereverbLift = 0, cDereverbCut = 0;
    float cDecayUp = 0, cDecayDown = 0;
};

/** U vectors of analysis band-passes over the piece: per lane
    y = b0 x + z1; z1 = (-a1) y + z2; z2 = b2 x - a2 y; sum += y y.
    b2 is exactly -b0, so b2 x is the product b0 x negated, and z2 = -(b0 x + a2 y): the
    recursion keeps w2 = -z2 and forms b0 x once, with the same roundings:
    t = b0 x; y = t + z1; z1 = (-a1) y - w2; w2 = t + a2 y. */
template <typename V, int U>
TALVOR_LANES_INLINE void bandPassGroup (Lanes& b, int first, const double* x, int n, double* sums) noexcept
{
    constexpr int L = laneCount<V>;
    V Z1[U], W2[U], SUM[U];
#pragma GCC unroll 8
    for (int u = 0; u < U; ++u)
    {
        Z1[u] = simd::load<V> (b.bpZ1 + first + u * L);
        W2[u] = -simd::load<V> (b.bpZ2 + first + u * L);
        SUM[u] = V {};
    }
    for (int s = 0; s < n; ++s)
    {
        const V X = simd::fill<V> (x[s]);
#pragma GCC unroll 8
        for (int u = 0; u < U; ++u)
        {
            const int at = first + u * L;
            const V t = simd::load<V> (b.bpB0 + at) * X;
            const V y = t + Z1[u];
            Z1[u] = simd::load<V> (b.bpNegA1 + at) * y - W2[u];
            W2[u] = t + simd::load<V> (b.bpA2 + at) * y;
            SUM[u] += y * y;
        }
    }
#pragma GCC unroll 8
    for (int u = 0; u < U; ++u)
    {
        simd::store (b.bpZ1 + first + u * L, Z1[u]);
        simd::store (b.bpZ2 + first + u * L, -W2[u]);
        simd::store (sums + first + u * L, SUM[u]);
    }
}

/** Most band-pass vectors run together over a piece (more spill their state out of the
    registers). */
constexpr int bandPassGroupMost = 4;

/** 0 for a value that is not finite or below 1e-25 in magnitude, else the value. */
template <typename V>
TALVOR_LANES_INLINE V flushLanes (V z) noexcept
{
    using M = typename simd::LaneTraits<V>::Mask;
    const V magnitude = (V) ((M) z & 0x7fffffffffffffffLL);
    return simd::select ((magnitude >= 1e-25) & (magnitude <= std::numeric_limits<double>::max()), z, V {});
}

/** What one band vector's follow-up carries from its first part to its logarithms and on
    to its last part. */
struct FollowCarry
{
    alignas (32) double fastArg[DenoiseDereverbStage::laneSlots];   // fast energy + 1e-30
    alignas (32) double slowArg[DenoiseDereverbStage::laneSlots];   // slow energy + 1e-30
    alignas (32) double directArg[DenoiseDereverbStage::laneSlots]; // direct share, widened
    alignas (32) double level[DenoiseDereverbStage::laneSlots];     // 10 log10 (fastArg)
    alignas (32) double candidate[DenoiseDereverbStage::laneSlots]; // 10 log10 (slowArg)
    alignas (32) double logDirect[DenoiseDereverbStage::laneSlots]; // log10 (directArg)
    alignas (32) float direct[DenoiseDereverbStage::laneSlots];
    alignas (32) int valid[DenoiseDereverbStage::laneSlots];        // dereverb judged (all bits) or not (0)
};

/** Which lanes of the vector at band index at are bands in use, in double and float lanes. */
template <typename V>
struct UsedLanes
{
    using F = simd::FloatsOf<V>;
    TALVOR_LANES_INLINE UsedLanes (int at, int bandsUsed) noexcept
    {
        V laneIndex {};
        F laneIndexF {};
        for (int j = 0; j < laneCount<V>; ++j)
        {
            laneIndex[j] = (double) (at + j);
            laneIndexF[j] = (float) (at + j);
        }
        used = laneIndex < (double) bandsUsed;
        usedF = laneIndexF < simd::splat<F> ((float) bandsUsed);
    }
    decltype (V {} < V {}) used;
    decltype (F {} < F {}) usedF;
};

/** Envelopes, floors and cuts of the bands from their energies, every lane doing the
    per-band arithmetic of the plain loop in the same widths (doubles for energies, floats
    for levels in dB). Lanes at or past bandsUsed keep their values; whole says that the
    vector has none. The clamps are the processor's max and min, which give what the
    comparisons of the plain code give.

    The work of a band vector is one long chain of dependent steps around its logarithms:
    it is done in three parts, each run over all band vectors before the next (the
    logarithms of every vector between them), so that the vectors' chains overlap. The
    values passed between the parts are stored in their own widths: the arithmetic is that
    of doing one vector's parts back to back.

    First part: energy of the piece (the band-pass state flushed), the envelopes, and the
    dereverb judgement up to the direct share. */
template <typename V, bool whole>
TALVOR_LANES_INLINE void followEnvelopes (Lanes& b, const FrameContext& f, int at, const double* sums,
                                          FollowCarry& carry) noexcept
{
    using F = simd::FloatsOf<V>;
    const UsedLanes<V> lanes (at, f.bandsUsed);
    // The new value of the lanes in use, the old one of the others.
    auto keepUsed = [&lanes] (V now, V old) { return whole ? now : simd::select (lanes.used, now, old); };
    auto keepUsedF = [&lanes] (F now, F old) { return whole ? now : simd::select (lanes.usedF, now, old); };

    simd::store (b.bpZ1 + at, flushLanes (simd::load<V> (b.bpZ1 + at)));
    simd::store (b.bpZ2 + at, flushLanes (simd::load<V> (b.bpZ2 + at)));
    V e = simd::load<V> (sums + at) / (double) f.n;
    e = simd::select ((e - e) == 0.0, e, V {}); // a non-finite energy counts as 0

    if (f.denoise)
    {
        V fast = simd::load<V> (b.fastEnergy + at);
        fast += (e - fast) * simd::select (e > fast, simd::broadcast<V> (f.cFastAttack), simd::broadcast<V> (f.cFastRelease));
        V slow = simd::load<V> (b.slowEnergy + at);
        slow += (e - slow) * simd::select (e > slow, simd::broadcast<V> (f.cSlowAttack), simd::broadcast<V> (f.cSlowRelease));
        simd::store (b.fastEnergy + at, keepUsed (fast, simd::load<V> (b.fastEnergy + at)));
        simd::store (b.slowEnergy + at, keepUsed (slow, simd::load<V> (b.slowEnergy + at)));
        simd::store (carry.fastArg + at, fast + 1e-30);
        simd::store (carry.slowArg + at, slow + 1e-30);
    }

    if (f.dereverb)
    {
        V reverb = simd::load<V> (b.reverbEnergy + at);
        reverb += (e - reverb) * f.cReverb;
        simd::store (b.reverbEnergy + at, keepUsed (reverb, simd::load<V> (b.reverbEnergy + at)));
        const F old = simd::loadFloats<F> (f.historyOld + at);
        const F oldNow = simd::loadFloats<F> (f.historyNow + at);
        simd::storeFloats (f.historyNow + at, keepUsedF (simd::convert<F> (reverb), oldNow));

        // 10 log10 (old) > -75 dB, as a comparison with 10^-7.5 (the same for every float).
        const V oldD = simd::convert<V> (old);
        using IntF = decltype (old < old);
        const IntF valid = (old > 1e-12f) & simd::convert<IntF> (oldD > 3.162277660168379e-08);

        const F ratio = simd::convert<F> (reverb / oldD);
        F decay = simd::loadFloats<F> (b.decayRatio + at);
        F moved = decay + (ratio - decay) * simd::select (ratio > decay, simd::splat<F> (f.cDecayUp), simd::splat<F> (f.cDecayDown));
        // moved < 0.25 ? 0.25 : (0.65 < moved ? 0.65 : moved)
        moved = simd::maxLanes (simd::splat<F> (0.25f), simd::minLanes (simd::splat<F> (0.65f), moved));
        const IntF decaying = valid & (ratio > 0.08f) & (ratio < 0.85f);
        decay = simd::select (decaying, moved, decay);
        simd::storeFloats (b.decayRatio + at, keepUsedF (decay, simd::loadFloats<F> (b.decayRatio + at)));

        const F o = 1.3f * decay;
        const F between = 1.0f - (ratio - o) * 0.65f / (1.0f - o);
        const F t = simd::select (ratio <= o, simd::splat<F> (1.0f), simd::select (ratio >= 1.0f, simd::splat<F> (0.35f), between));
        const F direct = 1.0f - decay * t / simd::maxLanes (ratio, simd::splat<F> (1e-6f));
        simd::storeFloats (carry.direct + at, direct);
        simd::store (carry.directArg + at, simd::convert<V> (direct));
        std::memcpy (carry.valid + at, &valid, sizeof (valid));
    }
}

/** Second part: the logarithms of a band vector. */
template <typename V>
TALVOR_LANES_INLINE void followLogarithms (const FrameContext& f, int at, FollowCarry& carry) noexcept
{
    if (f.denoise)
    {
        simd::store (carry.level + at, 10.0 * simd::log10OfPositive (simd::load<V> (carry.fastArg + at)));
        simd::store (carry.candidate + at, 10.0 * simd::log10OfPositive (simd::load<V> (carry.slowArg + at)));
    }
    if (f.dereverb)
        // The logarithm is taken in double precision and rounded, as a float logarithm gives.
        simd::store (carry.logDirect + at, simd::log10OfPositive (simd::load<V> (carry.directArg + at)));
}

/** Last part: floors, denoise and dereverb targets, the smoothed cuts and the wanted total
    cut. */
template <typename V, bool whole>
TALVOR_LANES_INLINE void followCuts (Lanes& b, const FrameContext& f, int at, const FollowCarry& carry) noexcept
{
    using F = simd::FloatsOf<V>;
    const UsedLanes<V> lanes (at, f.bandsUsed);
    auto keepUsedF = [&lanes] (F now, F old) { return whole ? now : simd::select (lanes.usedF, now, old); };

    // Denoise target.
    F denoiseTarget {};
    if (f.denoise)
    {
        const F levelDB = simd::convert<F> (simd::maxLanes (simd::load<V> (carry.level + at), simd::broadcast<V> (-110.0)));
        const F floorCandidate = simd::convert<F> (simd::maxLanes (simd::load<V> (carry.candidate + at), simd::broadcast<V> (-110.0)));

        F floorDB = simd::loadFloats<F> (b.noiseFloorDB + at);
        const F oldFloor = floorDB;
        if (f.warmedUp)
        {
            const F difference = floorCandidate - floorDB;
            const F fallen = floorDB + difference * f.cFloorFall;
            const F risen = floorDB + simd::select (difference < 12.0f, simd::splat<F> (f.floorRiseDB), simd::splat<F> (f.floorRiseSlowDB));
            floorDB = simd::select (floorCandidate < floorDB, fallen, risen);

            const F above = levelDB - floorDB;
            const F q = (14.0f - above) / 8.0f;
            // q < 0 ? 0 : (1 < q ? 1 : q)
            denoiseTarget = -14.0f * simd::maxLanes (simd::splat<F> (0.0f), simd::minLanes (simd::splat<F> (1.0f), q));
        }
        else
        {
            floorDB = floorCandidate;
        }
        simd::storeFloats (b.noiseFloorDB + at, keepUsedF (floorDB, oldFloor));
    }

    // Smoothed denoise cut.
    F denoiseGain = simd::loadFloats<F> (b.denoiseGainDB + at);
    const F oldDenoiseGain = denoiseGain;
    denoiseGain += (denoiseTarget - denoiseGain)
                 * simd::select (denoiseTarget > denoiseGain, simd::splat<F> (f.cDenoiseLift), simd::splat<F> (f.cDenoiseCut));
    simd::storeFloats (b.denoiseGainDB + at, keepUsedF (denoiseGain, oldDenoiseGain));

    // Dereverb target.
    F g {};
    if (f.dereverb)
    {
        const F direct = simd::loadFloats<F> (carry.direct + at);
        decltype (direct < direct) valid;
        std::memcpy (&valid, carry.valid + at, sizeof (valid));
        const F logDirect = 10.0f * simd::convert<F> (simd::load<V> (carry.logDirect + at));
        const F cut = simd::select (direct <= 0.0631f, simd::splat<F> (-12.0f), simd::maxLanes (logDirect, simd::splat<F> (-12.0f)));
        g = simd::select (valid, cut, F {});
    }

    // Smoothed dereverb cut and the wanted total cut.
    F dereverbGain = simd::loadFloats<F> (b.dereverbGainDB + at);
    const F oldDereverbGain = dereverbGain;
    dereverbGain += (g - dereverbGain) * simd::select (g > dereverbGain, simd::splat<F> (f.cDereverbLift), simd::splat<F> (f.cDereverbCut));
    simd::storeFloats (b.dereverbGainDB + at, keepUsedF (dereverbGain, oldDereverbGain));
    const F total = denoiseGain + dereverbGain;
    const F wanted = simd::maxLanes (total, simd::splat<F> (-22.0f));
    simd::storeFloats (b.bandGainDB + at, keepUsedF (wanted, simd::loadFloats<F> (b.bandGainDB + at)));
}

/** The band analysis of one frame: energies, envelopes, floors and wanted cuts. */
template <typename V>
TALVOR_LANES_INLINE void analyseBands (Lanes& b, const FrameContext& f) noexcept
{
    constexpr int L = laneCount<V>;
    alignas (32) double sums[DenoiseDereverbStage::laneSlots];
    const int vectors = (f.bandsUsed + L - 1) / L;
    // The band-passes run in groups of vectors over the piece, as few groups as the group
    // size allows, shared evenly: a group's recursions wait on themselves each sample, and
    // a small last group (two of fourteen vectors) would leave the processor waiting.
    const int groups = (vectors + bandPassGroupMost - 1) / bandPassGroupMost;
    for (int g = 0, v = 0; g < groups; ++g)
    {
        const int group = (vectors - v + (groups - g) - 1) / (groups - g);
        switch (group)
        {
            case 4: bandPassGroup<V, 4> (b, v * L, f.x, f.n, sums); break;
            case 3: bandPassGroup<V, 3> (b, v * L, f.x, f.n, sums); break;
            case 2: bandPassGroup<V, 2> (b, v * L, f.x, f.n, sums); break;
            default: bandPassGroup<V, 1> (b, v * L, f.x, f.n, sums); break;
        }
        v += group;
    }

    FollowCarry carry;
    const int wholeVectors = f.bandsUsed / L;
    for (int v = 0; v < wholeVectors; ++v)
        followEnvelopes<V, true> (b, f, v * L, sums, carry);
    if (wholeVectors < vectors)
        followEnvelopes<V, false> (b, f, wholeVectors * L, sums, carry);
    for (int v = 0; v < vectors; ++v)
        followLogarithms<V> (f, v * L, carry);
    for (int v = 0; v < wholeVectors; ++v)
        followCuts<V, true> (b, f, v * L, carry);
    if (wholeVectors < vectors)
        followCuts<V, false> (b, f, wholeVectors * L, carry);
}

/** Peaking-equaliser coefficients of every used lane at its gain to apply
    (g = 0 when the solved gain is above -0.02 dB, else the solved gain), and A = 10^(g/40)
    for the shelves, which are designed one by one. */
template <typename V>
TALVOR_LANES_INLINE void designPeaking (const Lanes& b, int bandsUsed, double* A, double* c0, double* c1, double* c2,
                                        double* c4) noexcept
{
    using F = simd::FloatsOf<V>;
    constexpr int L = laneCount<V>;
    for (int at = 0; at < bandsUsed; at += L)
    {
        const F solved = simd::loadFloats<F> (b.eqGainDB + at);
        const F gain = simd::select (solved > -0.02f, F {}, solved);
        const V a = simd::exp10Of (simd::convert<V> (gain) / 40.0);
        const V alpha = simd::load<V> (b.eqAlpha + at);
        const V a0 = 1.0 + alpha / a;
        simd::store (A + at, a);
        simd::store (c0 + at, (1.0 + alpha * a) / a0);
        simd::store (c1 + at, -2.0 * simd::load<V> (b.eqCosW0 + at) / a0);
        simd::store (c2 + at, (1.0 - alpha * a) / a0);
        simd::store (c4 + at, (1.0 - alpha / a) / a0);
    }
}

void analyseBandsBaseline (Lanes& b, const FrameContext& f) noexcept { analyseBands<simd::Lanes2> (b, f); }

void designPeakingBaseline (const Lanes& b, int bandsUsed, double* A, double* c0, double* c1, double* c2, double* c4) noexcept
{
    designPeaking<simd::Lanes2> (b, bandsUsed, A, c0, c1, c2, c4);
}

#if TALVOR_SIMD_HAS_AVX
TALVOR_TARGET_AVX void analyseBandsAvx (Lanes& b, const FrameContext& f) noexcept { analyseBands<simd::Lanes4> (b, f); }

TALVOR_TARGET_AVX void designPeakingAvx (const Lanes& b, int bandsUsed, double* A, double* c0, double* c1, double* c2,
                                         double* c4) noexcept
{
    designPeaking<simd::Lanes4> (b, bandsUsed, A, c0, c1, c2, c4);
}
#endif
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
    energyHistory.assign ((size_t) historyLength * laneSlots, 0.0f);

    for (int i = 0; i < laneSlots; ++i)
    {
        lanes.b0[i] = 1.0;
        lanes.decayRatio[i] = 0.4f;
    }

    int lowest = -1, highest = -1;
    for (int i = 0; i < numBands; ++i)
    {
        eqType[(size_t) i] = 1;
        const double fc = bandCentreHz (i);
        if (! (0.45 * sampleRate > fc))
            continue;

        active[(size_t) i] = true;
        const double w0 = 2.0 * pi * fc / sampleRate;
        const double alpha = std::sin (w0) / 8.6;
        const double a0 = 1.0 + alpha;
        lanes.bpB0[i] = alpha / a0;
        lanes.bpB2[i] = -alpha / a0;
        lanes.bpNegA1[i] = -(-2.0 * std::cos (w0) / a0);
        lanes.bpA2[i] = (1.0 - alpha) / a0;
        lanes.eqCosW0[i] = std::cos (w0);
        lanes.eqAlpha[i] = std::sin (w0) / 6.0;

        if (lowest < 0)
            lowest = i;
        highest = i;
        ++numActiveBands;
    }

    if (lowest >= 0 && lowest < highest)
    {
        auto makeShelf = [this] (int index, int type, double f)
        {
            eqType[(size_t) index] = type;
            const double w = 2.0 * pi * f / sampleRate;
            lanes.eqCosW0[index] = std::cos (w);
            lanes.eqAlpha[index] = std::sin (w) * 0.5 * std::sqrt (2.0);
            shelfFrequencyHz[(size_t) index] = f;
        };
        makeShelf (lowest, 0, std::min (0.42 * sampleRate, bandCentreHz (lowest) * 1.12));
        makeShelf (highest, 2, std::min (0.42 * sampleRate, bandCentreHz (highest) * 0.7936507936507936));
    }

    for (int j = 0; j < numBands; ++j)
    {
        if (! active[(size_t) j])
            continue;
        const auto eq = makeBandEq (getBand (j), -10.0);
        for (int k = 0; k < numBands; ++k)
        {
            if (! active[(size_t) k])
                continue;
            const double omega = 2.0 * pi * bandCentreHz (k) / sampleRate;
            eqInteraction[(size_t) k][(size_t) j] = (float) (magnitudeDB (eq, omega) / -10.0);
        }
    }
    for (int i = 0; i < numBands; ++i)
    {
        const float d = eqInteraction[(size_t) i][(size_t) i];
        interactionDiagonal[(size_t) i] = d > 0.1f ? d : 1.0f;
        for (int k = -solveReach; k <= solveReach; ++k)
            if (k != 0 && i + k >= 0 && i + k < numBands)
                solveRows[(size_t) i][(size_t) (k + solveReach)] = eqInteraction[(size_t) i][(size_t) (i + k)];
    }
    for (int step = 0; step < numActiveBands + 2 * solveLag; ++step)
    {
        auto& schedule = solveSchedule[(size_t) step];
        for (int sweep = 0; sweep < 4; ++sweep)
        {
            const int band = step - sweep * solveLag;
            const bool onBand = sweep < 3 && band >= 0 && band < numActiveBands;
            schedule.divisor[sweep] = onBand ? interactionDiagonal[(size_t) band] : 1.0f;
            schedule.divides = schedule.divides || schedule.divisor[sweep] != 1.0f;
            for (int k = 0; k < 2 * solveReach; ++k)
                schedule.rows[k][sweep] = onBand ? solveRows[(size_t) band][(size_t) (k < solveReach ? k : k + 1)] : 0.0f;
        }
    }
}

DenoiseDereverbStage::Band DenoiseDereverbStage::getBand (int i) const noexcept
{
    Band b;
    if (i < 0 || i >= numBands)
        return b;
    const auto& l = lanes;
    b.active = active[(size_t) i];
    b.eqType = eqType[(size_t) i];
    b.bpB0 = l.bpB0[i];
    b.bpB2 = l.bpB2[i];
    b.bpA1 = -l.bpNegA1[i];
    b.bpA2 = l.bpA2[i];
    b.bpZ1 = l.bpZ1[i];
    b.bpZ2 = l.bpZ2[i];
    b.eqCosW0 = l.eqCosW0[i];
    b.eqAlpha = l.eqAlpha[i];
    b.b0 = l.b0[i];
    b.b1 = l.b1[i];
    b.b2 = l.b2[i];
    b.a1 = l.a1[i];
    b.a2 = l.a2[i];
    b.z1 = l.z1[i];
    b.z2 = l.z2[i];
    b.appliedGainDB = l.appliedGainDB[i];
    b.eqGainDB = l.eqGainDB[i];
    b.fastEnergy = l.fastEnergy[i];
    b.slowEnergy = l.slowEnergy[i];
    b.noiseFloorDB = l.noiseFloorDB[i];
    b.denoiseGainDB = l.denoiseGainDB[i];
    b.reverbEnergy = l.reverbEnergy[i];
    b.decayRatio = l.decayRatio[i];
    b.dereverbGainDB = l.dereverbGainDB[i];
    return b;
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
    return designEq (band.eqType, std::pow (10.0, gainDB / 40.0), band.eqCosW0, band.eqAlpha);
}

DenoiseDereverbStage::Coefficients DenoiseDereverbStage::designEq (int type, double A, double c, double alpha) noexcept
{
    Coefficients r;
    if (type == 0)
    {
        const double sa = 2.0 * std::sqrt (A) * alpha;
        const double a0 = (A + 1) + (A - 1) * c + sa;
        r.b0 = A * ((A + 1) - (A - 1) * c + sa) / a0;
        r.b1 = 2 * A * ((A - 1) - (A + 1) * c) / a0;
        r.b2 = A * ((A + 1) - (A - 1) * c - sa) / a0;
        r.a1 = -2 * ((A - 1) + (A + 1) * c) / a0;
        r.a2 = ((A + 1) + (A - 1) * c - sa) / a0;
    }
    else if (type == 2)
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
    auto& l = lanes;
    for (int i = 0; i < laneSlots; ++i)
    {
        l.bpZ1[i] = l.bpZ2[i] = 0;
        l.z1[i] = l.z2[i] = 0;
        l.b0[i] = 1;
        l.b1[i] = l.b2[i] = l.a1[i] = l.a2[i] = 0;
        l.appliedGainDB[i] = 0;
        l.eqGainDB[i] = 0;
        l.fastEnergy[i] = l.slowEnergy[i] = 0;
        l.noiseFloorDB[i] = 0;
        l.denoiseGainDB[i] = 0;
        l.reverbEnergy[i] = 0;
        l.dereverbGainDB[i] = 0;
        l.decayRatio[i] = 0.4f;
        l.bandGainDB[i] = 0;
    }
    std::fill (energyHistory.begin(), energyHistory.end(), 0.0f);
    solveSettled = false;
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

    double x[frameLength];
    for (int s = 0; s < n; ++s)
        x[s] = samples[s];

    FrameContext f;
    f.x = x;
    f.n = n;
    f.bandsUsed = numActiveBands; // active bands are 0 .. numActiveBands - 1
    f.denoise = denoise;
    f.dereverb = dereverb;
    f.warmedUp = warmupFrames >= warmupLimit;
    f.historyOld = energyHistory.data() + (size_t) ((historyWrite + 1) % historyLength) * laneSlots;
    f.historyNow = energyHistory.data() + (size_t) historyWrite * laneSlots;
    // The row of about 40 ms ago was last touched that long ago: it is fetched while the
    // band-passes run, rather than waited for when the dereverb reads it.
    if (dereverb)
    {
        __builtin_prefetch (f.historyOld);
        __builtin_prefetch (f.historyOld + laneSlots / 2);
        __builtin_prefetch (f.historyOld + laneSlots - 1);
    }
    f.cFastAttack = cFastAttack;
    f.cFastRelease = cFastRelease;
    f.cSlowAttack = cSlowAttack;
    f.cSlowRelease = cSlowRelease;
    f.cReverb = cReverb;
    f.cFloorFall = cFloorFall;
    f.floorRiseDB = floorRiseDB;
    f.floorRiseSlowDB = floorRiseSlowDB;
    f.cDenoiseLift = cDenoiseLift;
    f.cDenoiseCut = cDenoiseCut;
    f.cDereverbLift = cDereverbLift;
    f.cDereverbCut = cDereverbCut;
    f.cDecayUp = cDecayUp;
    f.cDecayDown = cDecayDown;

    // 1. to 6. Band energies, denoise and dereverb targets, smoothed cuts: all bands side by side.
#if TALVOR_SIMD_HAS_AVX
    if (simd::activeLevel() == simd::Level::avx)
        analyseBandsAvx (lanes, f);
    else
#endif
        analyseBandsBaseline (lanes, f);

    if (framePos == 0)
    {
        historyWrite = (historyWrite + 1) % historyLength;
        if (warmupFrames < warmupLimit)
            ++warmupFrames;
    }

    solveEqGains();
    equalise (samples, n);
}

void DenoiseDereverbStage::solveEqGains() noexcept
{
    const int bandsUsed = numActiveBands; // active bands are 0 .. numActiveBands - 1
    float* gains = lanes.eqGainDB;
    const float* wanted = lanes.bandGainDB;

    // The solve is a function of the wanted cuts and the gains it starts from. When the
    // last solve left its gains as they were and the wanted cuts have not moved since,
    // another one gives the same gains again: it is not run.
    const size_t wantedBytes = sizeof (float) * (size_t) bandsUsed;
    if (solveSettled && std::memcmp (wanted, lastWanted.data(), wantedBytes) == 0)
        return;

    // Three Gauss-Seidel sweeps over the active bands, each band using the gains of its
    // lower neighbours from the same sweep and of its upper neighbours from the sweep
    // before. A band reads neighbours up to four bands away, so sweep j + 1 can update
    // band i as soon as sweep j has passed band i + 4: the three sweeps run five bands
    // apart, side by side in the lanes of one vector (lane j: sweep j, on band step - 5 j),
    // with the same values and the same arithmetic as sweeping one after the other.
    //
    // What a lane reads, at step s: its lower neighbours are the gains its own sweep gave
    // in the last four steps (the vectors of new gains 4, 3, 2 and 1 steps ago, lane for
    // lane). Its upper neighbours are the gains the sweep before gave in those steps (the
    // same vectors moved up a lane); sweep 0 reads the gains the solve starts from, which
    // enter lane 0 as each vector is moved up. Bands beyond the active ones read as zeros,
    // as do the gains of lanes on no band. (The idle last lane holds values that reach no
    // other lane.)
    using F = simd::Floats4;
    constexpr int lag = solveLag;
    constexpr int steps = numBands + 2 * lag;
    float start[steps + lag] {};     // the gains the solve starts from, then zeros
    std::memcpy (start, gains, sizeof (float) * numBands);
    float wantedAt[2 * lag + steps] {};   // wanted cut of band i at 2 lag + i, zeros around
    std::memcpy (wantedAt + 2 * lag, wanted, sizeof (float) * (size_t) bandsUsed);
    float g[numBands];
    std::memcpy (g, gains, sizeof (float) * numBands);

    auto row = [] (const float* p) { return simd::loadFloats<F> (p); };
    // (x, v[0], v[1], v[2]): the lanes of v moved up by one, x entering lane 0.
    auto up = [] (F v, float x)
    {
#if defined(__clang__)
        return __builtin_shufflevector (v, F { x, 0.0f, 0.0f, 0.0f }, 4, 0, 1, 2);
#else
        using Indices = int __attribute__ ((vector_size (16)));
        return __builtin_shuffle (v, F { x, 0.0f, 0.0f, 0.0f }, Indices { 4, 0, 1, 2 });
#endif
    };
    const F floor = simd::splat<F> (-22.0f), zero {};
    F ago1 {}, ago2 {}, ago3 {}, ago4 {};   // the new gains 1 to 4 steps ago
    // The same moved up, the starting gain of band step + 1 (4 steps ago) to step + 4 entered.
    F up4 = up (zero, start[1]), up3 = up (zero, start[2]), up2 = up (zero, start[3]), up1 = up (zero, start[4]);
    for (int step = 0; step < bandsUsed + 2 * lag; ++step)
    {
        const auto& at = solveSchedule[(size_t) step];
        const F want { wantedAt[step + 2 * lag], wantedAt[step + lag], wantedAt[step], 0.0f };
        // The products are summed from the lowest neighbour up.
        F sum {};
        sum += row (at.rows[0]) * ago4;
        sum += row (at.rows[1]) * ago3;
        sum += row (at.rows[2]) * ago2;
        sum += row (at.rows[3]) * ago1;
        sum += row (at.rows[4]) * up4;
        sum += row (at.rows[5]) * up3;
        sum += row (at.rows[6]) * up2;
        sum += row (at.rows[7]) * up1;
        F v = want - sum;
        // The divisor is exactly 1 for every peaking band (only the shelves differ), and a
        // division by 1 changes nothing: it is left out of those steps' chain.
        if (at.divides)
            v = v / row (at.divisor);
        v = simd::minLanes (simd::maxLanes (v, floor), zero);
        ago4 = ago3;
        ago3 = ago2;
        ago2 = ago1;
        ago1 = v;
        up4 = up3;
        up3 = up2;
        up2 = up1;
        up1 = up (v, start[step + lag]);
        if (step >= 2 * lag)
            g[step - 2 * lag] = v[2];
    }

    solveSettled = std::memcmp (gains, g, sizeof (float) * numBands) == 0;
    std::memcpy (gains, g, sizeof (float) * numBands);
    std::memcpy (lastWanted.data(), wanted, wantedBytes);
}

void DenoiseDereverbStage::equalise (float* samples, int n) noexcept
{
    // 7. The equalisers in series, band 0 first: which bands run and their coefficients are
    //    settled first (the designs side by side), then the running bands filter the piece
    //    as one cascade.
    const int bandsUsed = numActiveBands;
    auto& l = lanes;

    // A band is designed anew when the gain it is to apply (0 for a solved gain above
    // -0.02 dB) differs from the one it has: designing it for the same gain again would
    // give the same coefficients.
    auto gainToApply = [&l] (int i) { return l.eqGainDB[i] > -0.02f ? 0.0f : l.eqGainDB[i]; };
    bool anyDesign = false;
    for (int i = 0; i < bandsUsed; ++i)
        anyDesign = anyDesign || gainToApply (i) != l.appliedGainDB[i];

    alignas (32) double A[laneSlots], c0[laneSlots], c1[laneSlots], c2[laneSlots], c4[laneSlots];
    if (anyDesign)
    {
#if TALVOR_SIMD_HAS_AVX
        if (simd::activeLevel() == simd::Level::avx)
            designPeakingAvx (l, bandsUsed, A, c0, c1, c2, c4);
        else
#endif
            designPeakingBaseline (l, bandsUsed, A, c0, c1, c2, c4);
    }

    int running[numBands];
    int runningCount = 0;
    cascade.clear();
    for (int i = 0; i < bandsUsed; ++i)
    {
        if (l.eqGainDB[i] > -0.02f && l.appliedGainDB[i] == 0.0f && l.z1[i] == 0.0 && l.z2[i] == 0.0)
            continue;

        const float gain = gainToApply (i);
        Coefficients c { l.b0[i], l.b1[i], l.b2[i], l.a1[i], l.a2[i] };
        if (gain != l.appliedGainDB[i])
        {
            if (eqType[(size_t) i] == 1)
            {
                c.b0 = c0[i];
                c.b1 = c1[i];
                c.b2 = c2[i];
                c.a1 = c1[i];
                c.a2 = c4[i];
            }
            else
            {
                c = designEq (eqType[(size_t) i], A[i], l.eqCosW0[i], l.eqAlpha[i]);
            }
            l.b0[i] = c.b0;
            l.b1[i] = c.b1;
            l.b2[i] = c.b2;
            l.a1[i] = c.a1;
            l.a2[i] = c.a2;
            l.appliedGainDB[i] = gain;
        }

        // The stage takes the coefficients as they are held here, not read back from the
        // lane arrays just written (a read that would wait for those writes).
        running[runningCount++] = i;
        cascade.add ({ c.b0, c.b1, c.b2, c.a1, c.a2, l.z1[i], l.z2[i] });
    }

    if (runningCount == 0)
        return;

    cascade.process (samples, n);
    for (int k = 0; k < runningCount; ++k)
    {
        l.z1[running[k]] = cascade.getStage (k).z1;
        l.z2[running[k]] = cascade.getStage (k).z2;
    }
}
} // namespace talvor
