#include "engine/Automix.h"

#include "platform/VectorLanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace talvor
{
namespace dsp
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double bandNoiseFloor = 1.0e-6;
constexpr double bandGainFloorDB = -26.0;
constexpr double detectorAttackMs = 15.0;
constexpr double detectorReleaseMs = 400.0;

inline double dbToGain (double dB) noexcept { return std::pow (10.0, dB / 20.0); }

inline double rms (const double* x, int n) noexcept
{
    double sum = 0.0;
    for (int k = 0; k < n; ++k)
        sum += x[k] * x[k];
    return std::sqrt (sum / (double) n);
}

inline double exponentialCoefficient (double blockTime, double seconds) noexcept
{
    return std::exp (-blockTime / seconds);
}
} // namespace

//==============================================================================
Automix::VoiceFilter::VoiceFilter (double sr)
    : shelfGain (std::pow (10.0, -0.8)),
      lowCoefficient (1.0 - std::exp (-twoPi * 180.0 / sr)),
      highCoefficient (1.0 - std::exp (-twoPi * 3500.0 / sr))
{
}

void Automix::VoiceFilter::process (int filterMode, const double* x, double* out, int n) noexcept
{
    mode = filterMode;
    if (mode == 1)
    {
        double s = lowState;
        for (int k = 0; k < n; ++k)
        {
            const double lp = s + lowCoefficient * (x[k] - s);
            s = lp;
            out[k] = (x[k] - lp) + lp * shelfGain;
        }
        lowState = s;
    }
    else if (mode == 2)
    {
        double s = highState;
        for (int k = 0; k < n; ++k)
        {
            const double lp = s + highCoefficient * (x[k] - s);
            s = lp;
            out[k] = (x[k] - lp) * shelfGain + lp;
        }
        highState = s;
    }
    else
    {
        std::memcpy (out, x, sizeof (double) * (size_t) n);
    }
}

double Automix::VoiceFilter::weightedRms (int filterMode, const double* x, int n) noexcept
{
    mode = filterMode;
    double sum = 0.0;
    if (mode == 1)
    {
        double s = lowState;
        for (int k = 0; k < n; ++k)
        {
            const double lp = s + lowCoefficient * (x[k] - s);
            s = lp;
            const double w = (x[k] - lp) + lp * shelfGain;
            sum += w * w;
        }
        lowState = s;
    }
    else if (mode == 2)
    {
        double s = highState;
        for (int k = 0; k < n; ++k)
        {
            const double lp = s + highCoefficient * (x[k] - s);
            s = lp;
            const double w = (x[k] - lp) * shelfGain + lp;
            sum += w * w;
        }
        highState = s;
    }
    else
    {
        for (int k = 0; k < n; ++k)
            sum += x[k] * x[k];
    }
    return std::sqrt (sum / (double) n);
}

//==============================================================================
Automix::LevelDetector::LevelDetector (int channelCount, double blockTimeSeconds, double attack, double release,
                                       double linearNoiseFloor, double linearGainFloor)
    : numChannels (std::max (1, channelCount)),
      blockTime (blockTimeSeconds),
      attackMs (attack),
      attackCoefficient (coefficientFor (blockTimeSeconds, attack)),
      releaseMs (release),
      releaseCoefficient (coefficientFor (blockTimeSeconds, release)),
      noiseFloor (linearNoiseFloor),
      gainFloor (linearGainFloor),
      envelopes ((size_t) numChannels, 0.0),
      gains ((size_t) numChannels, 1.0 / (double) numChannels),
      excess ((size_t) numChannels, 0.0),
      shares ((size_t) numChannels, 0.0),
      targets ((size_t) numChannels, 0.0)
{
}

double Automix::LevelDetector::coefficientFor (double blockTimeSeconds, double ms) noexcept
{
    return ms > 0.0 ? std::exp (-blockTimeSeconds / (ms / 1000.0)) : 0.0;
}

void Automix::LevelDetector::setReleaseMs (double ms) noexcept
{
    if (ms == releaseMs)
        return;
    releaseMs = ms;
    releaseCoefficient = coefficientFor (blockTime, ms);
}

void Automix::LevelDetector::setBlockTime (double seconds) noexcept
{
    blockTime = seconds;
    attackCoefficient = coefficientFor (blockTime, attackMs);
    releaseCoefficient = coefficientFor (blockTime, releaseMs);
}

void Automix::LevelDetector::repairNonFinite() noexcept
{
    if (allFinite && std::isfinite (effectiveChannelCount))
        return;
    for (int i = 0; i < numChannels; ++i)
    {
        if (! std::isfinite (envelopes[(size_t) i]))
            envelopes[(size_t) i] = 0.0;
        if (! std::isfinite (gains[(size_t) i]))
            gains[(size_t) i] = 1.0 / (double) numChannels;
    }
    if (! std::isfinite (effectiveChannelCount))
        effectiveChannelCount = 1.0;
}


//==============================================================================
// Vector kernels. Each lane is one channel and does exactly the scalar arithmetic of that
// channel: the trigger filter and the sum of squares of VoiceFilter::weightedRms, and the
// gain and master sum of the plain loop (channels added in channel order). Channels are
// processed several at a time so that their recursions overlap.
// Four-lane values only pass between functions inlined into the AVX entry points.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{
using simd::laneCount;

/** Sums of squares of the weighted detection copies of U vectors of channels.
    lane: lp = s + c (x - s); s = lp; w = (x - lp) d + lp l; sum += w w, where (d, l) is
    (1, shelf) for the male filter and (shelf, 1) for the female one: the products with
    1 are exact, so each lane repeats its filter's own formula. A group whose lanes are all
    male (or all female) leaves out the product with 1 (Form 1 and 2); padding lanes, all
    zeros, give zeros in every form. */
template <typename V, int U, int Form>
TALVOR_LANES_INLINE void filteredGroup (const double* const* in, const double* c, const double* d, const double* l,
                                        double* s, double* sums, int n) noexcept
{
    constexpr int L = laneCount<V>;
    V C[U], D[U], LP[U], S[U], SUM[U];
    #pragma GCC unroll 4
    for (int u = 0; u < U; ++u)
    {
        C[u] = simd::load<V> (c + u * L);
        D[u] = simd::load<V> (d + u * L);
        LP[u] = simd::load<V> (l + u * L);
        S[u] = simd::load<V> (s + u * L);
        SUM[u] = V {};
    }
    for (int k = 0; k < n; ++k)
    {
        #pragma GCC unroll 4
        for (int u = 0; u < U; ++u)
        {
            const V x = simd::gather<V> (in + u * L, k);
            const V lp = S[u] + C[u] * (x - S[u]);
            S[u] = lp;
            const V w = Form == 1 ? (x - lp) + lp * LP[u]
                      : Form == 2 ? (x - lp) * D[u] + lp
                                  : (x - lp) * D[u] + lp * LP[u];
            SUM[u] += w * w;
        }
    }
    #pragma GCC unroll 4
    for (int u = 0; u < U; ++u)
    {
        simd::store (s + u * L, S[u]);
        simd::store (sums + u * L, SUM[u]);
    }
}

template <typename V, int U>
TALVOR_LANES_INLINE void filteredGroupOf (int form, const double* const* in, const double* c, const double* d,
                                          const double* l, double* s, double* sums, int n) noexcept
{
    switch (form)
    {
        case 1: filteredGroup<V, U, 1> (in, c, d, l, s, sums, n); break;
        case 2: filteredGroup<V, U, 2> (in, c, d, l, s, sums, n); break;
        default: filteredGroup<V, U, 0> (in, c, d, l, s, sums, n); break;
    }
}

/** Sums of squares of U vectors of unweighted channels. */
template <typename V, int U>
TALVOR_LANES_INLINE void plainGroup (const double* const* in, double* sums, int n) noexcept
{
    constexpr int L = laneCount<V>;
    V SUM[U];
    #pragma GCC unroll 4
    for (int u = 0; u < U; ++u)
        SUM[u] = V {};
    for (int k = 0; k < n; ++k)
    {
        #pragma GCC unroll 4
        for (int u = 0; u < U; ++u)
        {
            const V x = simd::gather<V> (in + u * L, k);
            SUM[u] += x * x;
        }
    }
    #pragma GCC unroll 4
    for (int u = 0; u < U; ++u)
        simd::store (sums + u * L, SUM[u]);
}

/** Up to four vectors of lanes at a time; count is a multiple of the lane count. For the
    filtered lanes, the first males lanes are male filters and the rest female or padding. */
template <typename V>
TALVOR_LANES_INLINE void sumSquares (const double* const* in, const double* c, const double* d, const double* l,
                                     double* s, double* sums, int count, int males, int n, bool filtered) noexcept
{
    constexpr int L = laneCount<V>;
    for (int first = 0; first < count;)
    {
        int vectors = std::min (4, (count - first) / L);
        if (filtered && first < males && first + vectors * L > males && males % L == 0)
            vectors = (males - first) / L; // the group ends where the female lanes start
        const auto* i = in + first;
        auto* out = sums + first;
        if (filtered)
        {
            const double *cc = c + first, *dd = d + first, *ll = l + first;
            double* ss = s + first;
            const int form = first + vectors * L <= males ? 1 : first >= males ? 2 : 0;
            switch (vectors)
            {
                case 4: filteredGroupOf<V, 4> (form, i, cc, dd, ll, ss, out, n); break;
                case 3: filteredGroupOf<V, 3> (form, i, cc, dd, ll, ss, out, n); break;
                case 2: filteredGroupOf<V, 2> (form, i, cc, dd, ll, ss, out, n); break;
                default: filteredGroupOf<V, 1> (form, i, cc, dd, ll, ss, out, n); break;
            }
        }
        else
        {
            switch (vectors)
            {
                case 4: plainGroup<V, 4> (i, out, n); break;
                case 3: plainGroup<V, 3> (i, out, n); break;
                case 2: plainGroup<V, 2> (i, out, n); break;
                default: plainGroup<V, 1> (i, out, n); break;
            }
        }
        first += vectors * L;
    }
}

/** C channels with their gains into their outputs and onto the master bus, in channel
    order: out = g x; master = master + out (the first pass starts from 0). The channel
    pointers are copied into locals first: the stores through them could otherwise alias
    the pointer tables, and each sample would read the tables again. */
template <typename V, int C, bool First>
TALVOR_LANES_INLINE void mixGroup (const double* const* in, double* const* out, const double* g, double* master,
                                   int n) noexcept
{
    constexpr int L = laneCount<V>;
    V G[C];
    const double* x[C];
    double* o[C];
    #pragma GCC unroll 4
    for (int j = 0; j < C; ++j)
    {
        G[j] = simd::broadcast<V> (g[j]);
        x[j] = in[j];
        o[j] = out[j];
    }
    int k = 0;
    for (; k + L <= n; k += L)
    {
        V m = First ? V {} : simd::load<V> (master + k);
        #pragma GCC unroll 4
        for (int j = 0; j < C; ++j)
        {
            const V y = G[j] * simd::load<V> (x[j] + k);
            simd::store (o[j] + k, y);
            m = m + y;
        }
        simd::store (master + k, m);
    }
    for (; k < n; ++k)
    {
        double m = First ? 0.0 : master[k];
        #pragma GCC unroll 4
        for (int j = 0; j < C; ++j)
        {
            const double y = g[j] * x[j][k];
            o[j][k] = y;
            m = m + y;
        }
        master[k] = m;
    }
}

template <typename V, bool First>
TALVOR_LANES_INLINE void mixGroupOf (int group, const double* const* in, double* const* out, const double* g,
                                     double* master, int n) noexcept
{
    switch (group)
    {
        case 4: mixGroup<V, 4, First> (in, out, g, master, n); break;
        case 3: mixGroup<V, 3, First> (in, out, g, master, n); break;
        case 2: mixGroup<V, 2, First> (in, out, g, master, n); break;
        default: mixGroup<V, 1, First> (in, out, g, master, n); break;
    }
}

template <typename V>
TALVOR_LANES_INLINE void mixAll (const double* const* in, double* const* out, const double* g, double* master,
                                 int count, int n) noexcept
{
    if (count == 0)
    {
        std::fill (master, master + n, 0.0);
        return;
    }
    int first = std::min (4, count);
    mixGroupOf<V, true> (first, in, out, g, master, n);
    while (first < count)
    {
        const int group = std::min (4, count - first);
        mixGroupOf<V, false> (group, in + first, out + first, g + first, master, n);
        first += group;
    }
}

/** out = g x for one channel that is not summed (the reference). */
template <typename V>
TALVOR_LANES_INLINE void scaleInto (const double* in, double* out, double g, int n) noexcept
{
    constexpr int L = laneCount<V>;
    const V G = simd::broadcast<V> (g);
    int k = 0;
    for (; k + L <= n; k += L)
        simd::store (out + k, G * simd::load<V> (in + k));
    for (; k < n; ++k)
        out[k] = g * in[k];
}

/** First detector pass, channel by channel as the scalar loop: c = attack when the level
    is above the envelope, else release; env = c env + (1 - c) level;
    excess = max (env - floor, 1e-12). */
template <typename V>
TALVOR_LANES_INLINE void followEnvelopes (const double* levels, double* env, double* excess, double cA, double cR,
                                          double floor, int count) noexcept
{
    constexpr int L = laneCount<V>;
    const V CA = simd::broadcast<V> (cA), CR = simd::broadcast<V> (cR), one = simd::broadcast<V> (1.0);
    const V F = simd::broadcast<V> (floor), tiny = simd::broadcast<V> (1.0e-12);
    int i = 0;
    for (; i + L <= count; i += L)
    {
        const V level = simd::load<V> (levels + i);
        V e = simd::load<V> (env + i);
        const V c = simd::select (level > e, CA, CR);
        e = c * e + (one - c) * level;
        simd::store (env + i, e);
        const V x = e - F;
        simd::store (excess + i, simd::select (x < tiny, tiny, x));
    }
    for (; i < count; ++i)
    {
        const double c = levels[i] > env[i] ? cA : cR;
        env[i] = c * env[i] + (1.0 - c) * levels[i];
        excess[i] = std::max (env[i] - floor, 1.0e-12);
    }
}

/** Last detector pass: target = max (gain floor, share x effective count); c = attack when
    the target is above the gain, else release; gain = c gain + (1 - c) target. Returns
    whether every envelope and gain is finite. */
template <typename V>
TALVOR_LANES_INLINE bool followGains (const double* shares, double* targets, double* gains, const double* env,
                                      double effective, double gainFloor, double cA, double cR, int count) noexcept
{
    constexpr int L = laneCount<V>;
    const V CA = simd::broadcast<V> (cA), CR = simd::broadcast<V> (cR), one = simd::broadcast<V> (1.0);
    const V E = simd::broadcast<V> (effective), GF = simd::broadcast<V> (gainFloor);
    V check {}; // x - x is 0 for a finite x, NaN otherwise
    int i = 0;
    for (; i + L <= count; i += L)
    {
        const V x = simd::load<V> (shares + i) * E;
        const V t = simd::select (GF < x, x, GF);
        simd::store (targets + i, t);
        V g = simd::load<V> (gains + i);
        const V c = simd::select (t > g, CA, CR);
        g = c * g + (one - c) * t;
        simd::store (gains + i, g);
        const V e = simd::load<V> (env + i);
        check += (g - g) + (e - e);
    }
    double scalarCheck = 0.0;
    for (int j = 0; j < L; ++j)
        scalarCheck += check[j];
    for (; i < count; ++i)
    {
        targets[i] = std::max (gainFloor, shares[i] * effective);
        const double c = targets[i] > gains[i] ? cA : cR;
        gains[i] = c * gains[i] + (1.0 - c) * targets[i];
        scalarCheck += (gains[i] - gains[i]) + (env[i] - env[i]);
    }
    return scalarCheck == 0.0;
}

/** shares = excess / sum, lane by lane; returns the sum of the squared shares, added in
    channel order (the divisions of later lanes overlap the additions). */
template <typename V>
TALVOR_LANES_INLINE double divideAll (const double* excess, double* shares, double sum, int count) noexcept
{
    constexpr int L = laneCount<V>;
    const V S = simd::broadcast<V> (sum);
    double squares = 0.0;
    int i = 0;
    for (; i + L <= count; i += L)
    {
        const V q = simd::load<V> (excess + i) / S;
        simd::store (shares + i, q);
        const V qq = q * q;
        for (int j = 0; j < L; ++j)
            squares += qq[j];
    }
    for (; i < count; ++i)
    {
        shares[i] = excess[i] / sum;
        squares += shares[i] * shares[i];
    }
    return squares;
}

void followEnvelopesBaseline (const double* levels, double* env, double* excess, double cA, double cR, double floor,
                              int count) noexcept
{
    followEnvelopes<simd::Lanes2> (levels, env, excess, cA, cR, floor, count);
}

bool followGainsBaseline (const double* shares, double* targets, double* gains, const double* env, double effective,
                          double gainFloor, double cA, double cR, int count) noexcept
{
    return followGains<simd::Lanes2> (shares, targets, gains, env, effective, gainFloor, cA, cR, count);
}

double divideAllBaseline (const double* excess, double* shares, double sum, int count) noexcept
{
    return divideAll<simd::Lanes2> (excess, shares, sum, count);
}

#if TALVOR_SIMD_HAS_AVX
TALVOR_TARGET_AVX void followEnvelopesAvx (const double* levels, double* env, double* excess, double cA, double cR,
                                           double floor, int count) noexcept
{
    followEnvelopes<simd::Lanes4> (levels, env, excess, cA, cR, floor, count);
}

TALVOR_TARGET_AVX bool followGainsAvx (const double* shares, double* targets, double* gains, const double* env,
                                       double effective, double gainFloor, double cA, double cR, int count) noexcept
{
    return followGains<simd::Lanes4> (shares, targets, gains, env, effective, gainFloor, cA, cR, count);
}

TALVOR_TARGET_AVX double divideAllAvx (const double* excess, double* shares, double sum, int count) noexcept
{
    return divideAll<simd::Lanes4> (excess, shares, sum, count);
}
#endif

// The levels, sqrt (sum / n) lane by lane, are taken in the entry points themselves: the
// square root is an instruction of the entry point's own instruction set. For a block
// length that is a power of two, sum x (1 / n) is exactly sum / n (both are the exact
// value scaled by a power of two, rounded once), without the divider's wait.
TALVOR_LANES_INLINE bool isPowerOfTwo (int n) noexcept { return n > 0 && (n & (n - 1)) == 0; }

void levelsBaseline (const double* const* in, const double* c, const double* d, const double* l, double* s,
                     double* levels, int count, int males, int n, bool filtered) noexcept
{
    using V = simd::Lanes2;
    sumSquares<V> (in, c, d, l, s, levels, count, males, n, filtered);
    if (isPowerOfTwo (n))
    {
        const auto scale = simd::broadcast<V> (1.0 / (double) n);
        for (int j = 0; j < count; j += simd::laneCount<V>)
            simd::store (levels + j, simd::squareRoot (simd::load<V> (levels + j) * scale));
    }
    else
    {
        for (int j = 0; j < count; j += simd::laneCount<V>)
            simd::store (levels + j, simd::squareRoot (simd::load<V> (levels + j) / simd::broadcast<V> ((double) n)));
    }
}

void mixBaseline (const double* const* in, double* const* out, const double* g, double* master, int count, int n) noexcept
{
    mixAll<simd::Lanes2> (in, out, g, master, count, n);
}

void scaleBaseline (const double* in, double* out, double g, int n) noexcept
{
    scaleInto<simd::Lanes2> (in, out, g, n);
}

#if TALVOR_SIMD_HAS_AVX
TALVOR_TARGET_AVX void levelsAvx (const double* const* in, const double* c, const double* d, const double* l,
                                  double* s, double* levels, int count, int males, int n, bool filtered) noexcept
{
    using V = simd::Lanes4;
    sumSquares<V> (in, c, d, l, s, levels, count, males, n, filtered);
    // Written with the AVX intrinsics themselves: clang lets a function compiled for AVX pass
    // wide vectors only to functions compiled for AVX, which the lane helpers are not.
    if (isPowerOfTwo (n))
    {
        const auto scale = _mm256_set1_pd (1.0 / (double) n);
        for (int j = 0; j < count; j += simd::laneCount<V>)
            _mm256_storeu_pd (levels + j, _mm256_sqrt_pd (_mm256_mul_pd (_mm256_loadu_pd (levels + j), scale)));
    }
    else
    {
        const auto samples = _mm256_set1_pd ((double) n);
        for (int j = 0; j < count; j += simd::laneCount<V>)
            _mm256_storeu_pd (levels + j, _mm256_sqrt_pd (_mm256_div_pd (_mm256_loadu_pd (levels + j), samples)));
    }
}

TALVOR_TARGET_AVX void mixAvx (const double* const* in, double* const* out, const double* g, double* master, int count,
                               int n) noexcept
{
    mixAll<simd::Lanes4> (in, out, g, master, count, n);
}

TALVOR_TARGET_AVX void scaleAvx (const double* in, double* out, double g, int n) noexcept
{
    scaleInto<simd::Lanes4> (in, out, g, n);
}
#endif

/** Block RMS of the detection copy of every lane; count is a multiple of four. */
void levelsOfLanes (const double* const* in, const double* c, const double* d, const double* l, double* s,
                    double* levels, int count, int males, int n, bool filtered) noexcept
{
#if TALVOR_SIMD_HAS_AVX
    if (simd::activeLevel() == simd::Level::avx)
        return levelsAvx (in, c, d, l, s, levels, count, males, n, filtered);
#endif
    levelsBaseline (in, c, d, l, s, levels, count, males, n, filtered);
}

void mixIntoMaster (const double* const* in, double* const* out, const double* g, double* master, int count, int n) noexcept
{
#if TALVOR_SIMD_HAS_AVX
    if (simd::activeLevel() == simd::Level::avx)
        return mixAvx (in, out, g, master, count, n);
#endif
    mixBaseline (in, out, g, master, count, n);
}

void scaleChannel (const double* in, double* out, double g, int n) noexcept
{
#if TALVOR_SIMD_HAS_AVX
    if (simd::activeLevel() == simd::Level::avx)
        return scaleAvx (in, out, g, n);
#endif
    scaleBaseline (in, out, g, n);
}
} // namespace

//==============================================================================
const std::vector<double>& Automix::LevelDetector::process (const double* levels) noexcept
{
    const int n = numChannels;
    const double cA = attackCoefficient, cR = releaseCoefficient;
#if TALVOR_SIMD_HAS_AVX
    const bool avx = simd::activeLevel() == simd::Level::avx;
#endif

    // Envelopes and excess side by side; the sums in channel order.
#if TALVOR_SIMD_HAS_AVX
    if (avx)
        followEnvelopesAvx (levels, envelopes.data(), excess.data(), cA, cR, noiseFloor, n);
    else
#endif
        followEnvelopesBaseline (levels, envelopes.data(), excess.data(), cA, cR, noiseFloor, n);

    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += excess[(size_t) i];

    double squares = 0.0;
    if (sum <= 1.0e-12)
    {
        std::fill (shares.begin(), shares.end(), 1.0 / (double) n);
        for (int i = 0; i < n; ++i)
            squares += shares[(size_t) i] * shares[(size_t) i];
    }
#if TALVOR_SIMD_HAS_AVX
    else if (avx)
        squares = divideAllAvx (excess.data(), shares.data(), sum, n);
#endif
    else
        squares = divideAllBaseline (excess.data(), shares.data(), sum, n);
    effectiveChannelCount = squares > 1.0e-12 ? 1.0 / squares : (double) n;

#if TALVOR_SIMD_HAS_AVX
    if (avx)
        allFinite = followGainsAvx (shares.data(), targets.data(), gains.data(), envelopes.data(), effectiveChannelCount,
                                    gainFloor, cA, cR, n);
    else
#endif
        allFinite = followGainsBaseline (shares.data(), targets.data(), gains.data(), envelopes.data(),
                                         effectiveChannelCount, gainFloor, cA, cR, n);
    return gains;
}

//==============================================================================
Automix::Automix (int channelCount, double sr, double blocksPerSecond, double initialTargetDB)
    : numChannels (std::max (1, channelCount)),
      sampleRate (sr > 0.0 ? sr : 48000.0),
      channels ((size_t) numChannels),
      targetDB (initialTargetDB),
      target (dbToGain (initialTargetDB)),
      musicalNoiseFloor (dbToGain (musicalNoiseFloorDB)),
      musicalGainFloor (dbToGain (musicalGainFloorDB)),
      bandGainFloor (dbToGain (bandGainFloorDB)),
      voiceFilters ((size_t) numChannels, VoiceFilter (sampleRate)),
      detector (numChannels, 1.0 / (blocksPerSecond > 0.0 ? blocksPerSecond : sampleRate / 512.0),
                detectorAttackMs, detectorReleaseMs, bandNoiseFloor, bandGainFloor),
      blockTime (1.0 / (blocksPerSecond > 0.0 ? blocksPerSecond : sampleRate / 512.0)),
      levels ((size_t) numChannels, 0.0)
{
    setBlockTime (blockTime);

    // One slab for all channel outputs, the master bus and the scratch, each at its full
    // capacity and 32-byte aligned, so no block length ever needs a reallocation. The
    // buffers lie one cache line more than a whole number of pages apart: at a distance
    // of whole pages, the same sample of every buffer has the same low address bits, and
    // the processor holds a load back behind each store to another buffer's sample as if
    // they could be the same.
    const size_t stride = (size_t) maxBlockSize + 8;
    const size_t buffers = (size_t) numChannels + 2;
    storage.assign (buffers * stride + 4, 0.0);
    auto* base = storage.data();
    while ((reinterpret_cast<std::uintptr_t> (base) & 31u) != 0)
        ++base;

    channelOutputs.resize ((size_t) numChannels);
    for (size_t i = 0; i < (size_t) numChannels; ++i)
        channelOutputs[i] = base + i * stride;
    masterBus = base + (size_t) numChannels * stride;
    scratch = masterBus + stride;

    filteredLanes.resize (numChannels);
    femaleChannels.assign ((size_t) numChannels, 0);
    laidOutInputs.assign ((size_t) numChannels, nullptr);
    laidOutModes.assign ((size_t) numChannels, 0);
    plainLanes.resize (numChannels);
    mixLanes.resize (numChannels);
}

void Automix::Lanes::resize (int channelCount)
{
    // Room for every channel plus the padding up to a whole number of four-lane vectors.
    const auto size = (size_t) ((channelCount + 3) / 4 * 4);
    inputs.assign (size, nullptr);
    outputs.assign (size, nullptr);
    coefficients.assign (size, 0.0);
    differenceGains.assign (size, 0.0);
    lowpassGains.assign (size, 0.0);
    states.assign (size, 0.0);
    values.assign (size, 0.0);
    channels.assign (size, -1);
    count = 0;
}

void Automix::setBlockTime (double seconds) noexcept
{
    blockTime = seconds;
    levellerFallCoefficient = exponentialCoefficient (blockTime, 0.030);
    levellerRiseCoefficient = exponentialCoefficient (blockTime, 0.5);
    boostRiseCoefficient = exponentialCoefficient (blockTime, 0.25);
    boostFallCoefficient = exponentialCoefficient (blockTime, 0.8);
    detector.setBlockTime (blockTime);
}

void Automix::setBlockSize (int n) noexcept
{
    n = std::clamp (n, 0, maxBlockSize);
    if (n == blockSize)
        return;

    blockSize = n;
    for (auto* buffer : channelOutputs)
        std::fill (buffer, buffer + n, 0.0);
    std::fill (masterBus, masterBus + n, 0.0);
    std::fill (scratch, scratch + n, 0.0);

    // The time constants follow the actual block length, whatever the device reported.
    if (n > 0)
        setBlockTime ((double) n / sampleRate);
}

void Automix::setChannels (const AutomixChannel* source, int count) noexcept
{
    if (source == nullptr)
        return;
    const int m = std::min (count, numChannels);
    for (int i = 0; i < m; ++i)
        channels[(size_t) i] = source[i];
}

void Automix::setSettings (const Settings& s) noexcept
{
    if (s.masterTargetDB != targetDB)
    {
        targetDB = s.masterTargetDB;
        target = dbToGain (targetDB);
    }
    if (s.masterVolumeDB != masterVolumeDB)
    {
        masterVolumeDB = s.masterVolumeDB;
        volumeGoal = masterVolumeDB <= -90.0 ? 0.0 : dbToGain (std::min (masterVolumeDB, 24.0));
    }
    if (s.leadGroupGainDB != leadGroupGainDB)
    {
        leadGroupGainDB = s.leadGroupGainDB;
        leadGain = dbToGain (leadGroupGainDB);
    }
    if (s.backingGroupGainDB != backingGroupGainDB)
    {
        backingGroupGainDB = s.backingGroupGainDB;
        backingGain = dbToGain (backingGroupGainDB);
    }
    crowdBoostDBPerDoubling = s.crowdBoostDBPerDoubling;
    detector.setReleaseMs (s.duckerReleaseMs);

    automixMode = s.automixMode;
    if (automixMode == 1)
    {
        if (s.automixMusicalNoiseFloorDB != musicalNoiseFloorDB)
        {
            musicalNoiseFloorDB = s.automixMusicalNoiseFloorDB;
            musicalNoiseFloor = dbToGain (musicalNoiseFloorDB);
        }
        if (s.automixMusicalGainFloorDB != musicalGainFloorDB)
        {
            musicalGainFloorDB = s.automixMusicalGainFloorDB;
            musicalGainFloor = dbToGain (musicalGainFloorDB);
        }
        detector.setFloors (musicalNoiseFloor, musicalGainFloor);
    }
    else
    {
        detector.setFloors (bandNoiseFloor, bandGainFloor);
    }
}

double Automix::crowdBoostGoal (double open) noexcept
{
    const double boostDB = crowdBoostDBPerDoubling == 0.0
                               ? 0.0
                               : std::clamp (crowdBoostDBPerDoubling * std::log2 (std::max (1.0, open)), 0.0, 12.0);
    if (boostDB == 0.0)
        return 1.0;
    // The same boost (often the 12 dB ceiling) gives the same power: kept from the last block.
    if (boostDB != lastBoostDB)
    {
        lastBoostDB = boostDB;
        lastBoostGoal = dbToGain (boostDB);
    }
    return lastBoostGoal;
}

void Automix::setReference (int index) noexcept
{
    if (index >= 0 && index < numChannels)
        channels[(size_t) index].isReference = true;
}

void Automix::layOutLanes (const double* const* channelBuffers, const bool* active) noexcept
{
    // The filtered channels become lanes, the male filters first and then the female ones,
    // and the unweighted channels lanes of their own; each set padded to whole vectors
    // with silent lanes.
    auto& f = filteredLanes;
    auto& p = plainLanes;
    int* const filtered = f.channels.data();
    int* const plain = p.channels.data();
    int* const females = femaleChannels.data();
    int males = 0, femaleCount = 0, plainCount = 0;
    for (int i = 0; i < numChannels; ++i)
    {
        const double* in = (active == nullptr || active[i]) ? channelBuffers[i] : nullptr;
        const int mode = (int) channels[(size_t) i].genderMode;
        laidOutInputs[(size_t) i] = in;
        laidOutModes[(size_t) i] = mode;
        if (in == nullptr)
            continue; // inactive: level 0, filter state left alone

        voiceFilters[(size_t) i].mode = mode;
        if (mode == 1)
            filtered[males++] = i;
        else if (mode == 2)
            females[femaleCount++] = i;
        else
            plain[plainCount++] = i;
    }
    std::copy (females, females + femaleCount, filtered + males);
    f.count = males + femaleCount;
    p.count = plainCount;
    laidOutMales = males;
    lanesLaidOut = true;

    for (int j = 0; j < f.count; ++j)
    {
        const int i = filtered[j];
        const auto& filter = voiceFilters[(size_t) i];
        const bool male = j < males;
        f.inputs[(size_t) j] = channelBuffers[i];
        f.coefficients[(size_t) j] = male ? filter.lowCoefficient : filter.highCoefficient;
        f.differenceGains[(size_t) j] = male ? 1.0 : filter.shelfGain;
        f.lowpassGains[(size_t) j] = male ? filter.shelfGain : 1.0;
        f.states[(size_t) j] = male ? filter.lowState : filter.highState;
    }
    for (int j = 0; j < p.count; ++j)
        p.inputs[(size_t) j] = channelBuffers[plain[j]];

    for (auto* lanes : { &f, &p })
    {
        const int used = lanes->count;
        const int padded = (used + 3) / 4 * 4;
        for (auto j = (size_t) used; j < (size_t) padded; ++j)
        {
            lanes->inputs[j] = scratch; // zeros
            lanes->channels[j] = -1;
            lanes->coefficients[j] = lanes->differenceGains[j] = lanes->lowpassGains[j] = lanes->states[j] = 0.0;
        }
    }
}

void Automix::detectLevels (const double* const* channelBuffers, int n, const bool* active) noexcept
{
    // Detection levels, through each channel's trigger filter, in the lanes laid out for them.
    auto& f = filteredLanes;
    auto& p = plainLanes;
    double* const level = levels.data();

    // The lanes stay as they were laid out while every channel keeps its buffer, its
    // activity and its trigger filter: the filter states then stay in the lanes too.
    const double** const laidOutInput = laidOutInputs.data();
    int* const laidOutMode = laidOutModes.data();
    bool unchanged = lanesLaidOut;
    for (int i = 0; i < numChannels; ++i)
    {
        level[i] = 0.0;
        const double* in = (active == nullptr || active[i]) ? channelBuffers[i] : nullptr;
        unchanged &= (in == laidOutInput[i]) & ((int) channels[(size_t) i].genderMode == laidOutMode[i]);
    }
    if (! unchanged)
        layOutLanes (channelBuffers, active);
    const int males = laidOutMales;

    for (auto* lanes : { &f, &p })
    {
        const bool isFiltered = lanes == &f;
        const int used = lanes->count;
        const int padded = (used + 3) / 4 * 4;
        levelsOfLanes (lanes->inputs.data(), lanes->coefficients.data(), lanes->differenceGains.data(),
                       lanes->lowpassGains.data(), lanes->states.data(), lanes->values.data(), padded,
                       isFiltered ? males : 0, n, isFiltered);

        const int* const laneChannels = lanes->channels.data();
        const double* const values = lanes->values.data();
        const double* const states = lanes->states.data();
        for (int j = 0; j < used; ++j)
        {
            const int i = laneChannels[j];
            const auto& ch = channels[(size_t) i];
            if (isFiltered)
            {
                auto& filter = voiceFilters[(size_t) i];
                (j < males ? filter.lowState : filter.highState) = states[j];
            }
            const double value = values[j];
            // A non-finite block (a broken input) counts as silence for the detector.
            level[i] = (ch.muted || ch.bypassed || ! std::isfinite (value)) ? 0.0 : value;
        }
    }
}

void Automix::mixChannels (const double* const* channelBuffers, int n, const bool* active) noexcept
{
    // Gains, outputs and the master sum: the summed channels in channel order, the
    // reference scaled on its own, inactive channels silent.
    const double* const gains = detector.getGains().data();
    const AutomixChannel* const settings = channels.data();
    double* const* const outputs = channelOutputs.data();
    auto& m = mixLanes;
    const double** const inputs = m.inputs.data();
    double** const summedOutputs = m.outputs.data();
    double* const summedGains = m.values.data();
    int count = 0;
    for (int i = 0; i < numChannels; ++i)
    {
        const auto& ch = settings[i];
        const double* in = channelBuffers[i];
        double* out = outputs[i];

        if (! ((active == nullptr || active[i]) && in != nullptr))
        {
            std::fill (out, out + n, 0.0);
            continue;
        }

        const double group = ch.vocalRole == VocalRole::lead ? leadGain
                           : ch.vocalRole == VocalRole::backing ? backingGain
                                                                : 1.0;
        const double g = ch.muted ? 0.0
                       : ch.bypassed ? group * ch.trim
                                     : gains[i] * ch.trim * group;
        if (ch.isReference)
        {
            scaleChannel (in, out, g, n);
            continue;
        }
        inputs[count] = in;
        summedOutputs[count] = out;
        summedGains[count] = g;
        ++count;
    }
    m.count = count;
    mixIntoMaster (inputs, summedOutputs, summedGains, masterBus, count, n);
}

void Automix::process (const double* const* channelBuffers, int n, const bool* active) noexcept
{
    if (n < 1 || n > maxBlockSize || channelBuffers == nullptr)
        return;

    setBlockSize (n);

    detectLevels (channelBuffers, n, active);
    detector.process (levels.data());

    // The crowd boost opens on the full effective count whenever the master is loud enough,
    // as it mostly stays from block to block: when the last block's was, that goal is taken
    // now, so that its logarithm and power run beside the mix instead of after it.
    const bool boostOpenedFully = boostWasFullyOpen;
    const double fullBoostGoal = boostOpenedFully
                                     ? crowdBoostGoal (1.0 + (detector.getEffectiveChannelCount() - 1.0) * 1.0)
                                     : 1.0;

    mixChannels (channelBuffers, n, active);

    // Levelling: never rises on a master more than 20 dB under the target.
    const double m = rms (masterBus, n);
    if (std::isfinite (m))
    {
        const double m1 = std::max (m, 1.0e-9);
        const double desired = std::clamp (target / m1, levellerMinGain, levellerMaxGain);
        if (! (m1 < target / holdRatio && desired > levellerGain))
        {
            const double c = levellerGain > desired ? levellerFallCoefficient : levellerRiseCoefficient;
            levellerGain = c * levellerGain + (1.0 - c) * desired;
        }

        // Crowd boost, from the master before levelling.
        const double x = std::max (0.0, m / 1.0e-4);
        const double opening = std::min (1.0, x);
        boostWasFullyOpen = opening == 1.0;
        const double goal = boostWasFullyOpen && boostOpenedFully
                                ? fullBoostGoal
                                : crowdBoostGoal (1.0 + (detector.getEffectiveChannelCount() - 1.0) * opening);
        const double c = goal > boostGain ? boostRiseCoefficient : boostFallCoefficient;
        boostGain = c * boostGain + (1.0 - c) * goal;
    }

    // Master volume, ramped linearly over the block onto its new value.
    const double goalV = volumeGoal;
    const double lg = levellerGain, bg = boostGain;
    double sum = 0.0;
    if (goalV == 1.0 && volumeGain == 1.0)
    {
        for (int k = 0; k < n; ++k)
        {
            const double v = masterBus[k] * lg * bg;
            masterBus[k] = v;
            sum += v * v;
        }
    }
    else if (goalV == volumeGain)
    {
        // A settled volume: the ramp's step (goal - start) is exactly 0 for a finite value,
        // so every sample's factor is the start value itself, without the per-sample division.
        const double h = volumeGain;
        for (int k = 0; k < n; ++k)
        {
            const double v = masterBus[k] * lg * bg * h;
            masterBus[k] = v;
            sum += v * v;
        }
    }
    else
    {
        const double h = volumeGain;
        for (int k = 0; k < n; ++k)
        {
            const double v = masterBus[k] * lg * bg * (h + (goalV - h) * (double) (k + 1) / (double) n);
            masterBus[k] = v;
            sum += v * v;
        }
        volumeGain = goalV;
    }
    masterLevel = std::sqrt (sum / (double) n);

    // State that went non-finite (a broken parameter) starts afresh instead of staying stuck.
    if (! std::isfinite (levellerGain)) levellerGain = 1.0;
    if (! std::isfinite (boostGain)) boostGain = 1.0;
    if (! std::isfinite (volumeGain)) volumeGain = 1.0;
    detector.repairNonFinite();
}
} // namespace dsp
} // namespace talvor
