#include "antifeedback/BiquadCascade.h"

#include "platform/VectorLanes.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Four-lane values only pass between functions inlined into the AVX entry points.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace talvor
{
namespace
{
using simd::laneCount;

inline double flushState (double v) noexcept
{
    return (std::isfinite (v) && std::abs (v) >= 1e-25) ? v : 0.0;
}

/** The plain serial form, for pieces too short for the side-by-side schedule to pay. */
void processSerially (BiquadCascade::Stage* stages, int count, float* samples, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        double x = samples[i];
        for (int k = 0; k < count; ++k)
        {
            auto& s = stages[k];
            const double y = s.b0 * x + s.z1;
            s.z1 = s.b1 * x - s.a1 * y + s.z2;
            s.z2 = s.b2 * x - s.a2 * y;
            x = y;
        }
        samples[i] = (float) x;
    }
}

/** One step of the side-by-side schedule: every position filters its input of this step.
    A position p filters sample t - p only while 0 <= t - p < n; outside that its state must
    not move (everyActive says that no position is outside). The cascade's input is read
    from in, its output written to out (the same buffer or another; the output of a step
    goes to an earlier sample than the one read). Only vectors from .. to - 1 filter (the
    others hold no position that has started, or only positions that have ended). */
template <typename V, int Vc, bool everyActive, typename In, typename Out>
TALVOR_LANES_INLINE void cascadeStep (const double* const* c, V* Z1, V* Z2, V* Y, const V* P, const In* in, Out* out,
                                      int n, int t, int from = 0, int to = Vc) noexcept
{
    constexpr int L = laneCount<V>;
    constexpr int total = Vc * L;
    const double x = t < n ? (double) in[t] : 0.0;
    V X[Vc];
    X[0] = simd::shiftUp (Y[Vc - 1], x);
#pragma GCC unroll 16
    for (int v = 1; v < Vc; ++v)
        X[v] = Y[v - 1];

#pragma GCC unroll 16
    for (int v = from; v < to; ++v)
    {
        const V y = simd::load<V> (c[0] + v * L) * X[v] + Z1[v];
        const V nz1 = simd::load<V> (c[1] + v * L) * X[v] - simd::load<V> (c[3] + v * L) * y + Z2[v];
        const V nz2 = simd::load<V> (c[2] + v * L) * X[v] - simd::load<V> (c[4] + v * L) * y;
        if constexpr (everyActive)
        {
            Z1[v] = nz1;
            Z2[v] = nz2;
        }
        else
        {
            const V T = simd::broadcast<V> ((double) t);
            const V first = simd::broadcast<V> ((double) (t - n));
            const auto active = (P[v] <= T) & (P[v] > first);
            Z1[v] = simd::select (active, nz1, Z1[v]);
            Z2[v] = simd::select (active, nz2, Z2[v]);
        }
        Y[v] = y;
    }
    if (t >= total - 1)
        out[t - (total - 1)] = (Out) Y[Vc - 1][L - 1];
}

/** Where position p sits in the lane arrays: vector p % Vc, lane p / Vc. */
template <int Vc, int L>
struct PositionTable
{
    constexpr PositionTable()
    {
        for (int p = 0; p < Vc * L; ++p)
            at[p] = (p % Vc) * L + p / Vc;
    }
    int at[Vc * L] {};
};

/** Vc vectors of L lanes hold Vc x L positions; position p sits in vector p % Vc, lane
    p / Vc. The stages take the last positions (the first ones pass samples through
    unchanged), so position p - 1 feeds position p: the same lane of the previous vector,
    or, for vector 0, the lane below in the last vector. The cascade's output leaves the
    last lane of the last vector. */
template <typename V, int Vc, typename In, typename Out>
TALVOR_LANES_INLINE void runSideBySide (BiquadCascade::Stage* stages, int count, const In* in, Out* out, int n) noexcept
{
    constexpr int L = laneCount<V>;
    constexpr int total = Vc * L;
    static constexpr PositionTable<Vc, L> table;
    const int padding = total - count;

    alignas (32) double b0[total], b1[total], b2[total], a1[total], a2[total], z1[total], z2[total];
    for (int p = 0; p < padding; ++p)
    {
        const int at = table.at[p];
        b0[at] = 1.0;
        b1[at] = b2[at] = a1[at] = a2[at] = z1[at] = z2[at] = 0.0;
    }
    for (int k = 0; k < count; ++k)
    {
        const int at = table.at[k + padding];
        const auto& s = stages[k];
        b0[at] = s.b0;
        b1[at] = s.b1;
        b2[at] = s.b2;
        a1[at] = s.a1;
        a2[at] = s.a2;
        z1[at] = s.z1;
        z2[at] = s.z2;
    }

    V Z1[Vc], Z2[Vc], Y[Vc];
#pragma GCC unroll 16
    for (int v = 0; v < Vc; ++v)
    {
        Z1[v] = simd::load<V> (z1 + v * L);
        Z2[v] = simd::load<V> (z2 + v * L);
        Y[v] = V {};
    }

    const double* coefficients[5] = { b0, b1, b2, a1, a2 };
    const int steps = n + total - 1;
    if (n > total)
    {
        // Long enough for every position to start before the first one ends. Positions run
        // on before they start and after they end, harmlessly: their outputs only reach
        // positions in the same state. Each position's state is put back to its start value
        // just before its first step and taken just after its last: position p starts at
        // step p and ends at step p + n - 1, so with the steps counted in rounds of Vc the
        // vector concerned is always the round's step number, and only its lane varies.
        V start1[Vc], start2[Vc], end1[Vc], end2[Vc], laneIndex;
#pragma GCC unroll 16
        for (int v = 0; v < Vc; ++v)
        {
            start1[v] = Z1[v];
            start2[v] = Z2[v];
            end1[v] = end2[v] = V {};
        }
        for (int j = 0; j < L; ++j)
            laneIndex[j] = (double) j;

        //
        // In the first round, the vectors above the round's step hold no position that has
        // started, and in the last round those below it only positions that have ended:
        // they are left out of those steps (what they would give reaches no position that
        // runs).
        {
            const auto lane = laneIndex == 0.0;
#pragma GCC unroll 16
            for (int r = 0; r < Vc; ++r)
            {
                Z1[r] = simd::select (lane, start1[r], Z1[r]);
                Z2[r] = simd::select (lane, start2[r], Z2[r]);
                cascadeStep<V, Vc, true> (coefficients, Z1, Z2, Y, Z1, in, out, n, r, 0, r + 1);
            }
        }
        for (int round = 1; round < L; ++round)
        {
            const auto lane = laneIndex == (double) round;
#pragma GCC unroll 16
            for (int r = 0; r < Vc; ++r)
            {
                Z1[r] = simd::select (lane, start1[r], Z1[r]);
                Z2[r] = simd::select (lane, start2[r], Z2[r]);
                cascadeStep<V, Vc, true> (coefficients, Z1, Z2, Y, Z1, in, out, n, round * Vc + r);
            }
        }
        for (int t = total; t < n - 1; ++t)
            cascadeStep<V, Vc, true> (coefficients, Z1, Z2, Y, Z1, in, out, n, t);
        for (int round = 0; round < L - 1; ++round)
        {
            const auto lane = laneIndex == (double) round;
#pragma GCC unroll 16
            for (int r = 0; r < Vc; ++r)
            {
                cascadeStep<V, Vc, true> (coefficients, Z1, Z2, Y, Z1, in, out, n, n - 1 + round * Vc + r);
                end1[r] = simd::select (lane, Z1[r], end1[r]);
                end2[r] = simd::select (lane, Z2[r], end2[r]);
            }
        }
        {
            const auto lane = laneIndex == (double) (L - 1);
#pragma GCC unroll 16
            for (int r = 0; r < Vc; ++r)
            {
                cascadeStep<V, Vc, true> (coefficients, Z1, Z2, Y, Z1, in, out, n, n - 1 + (L - 1) * Vc + r, r, Vc);
                end1[r] = simd::select (lane, Z1[r], end1[r]);
                end2[r] = simd::select (lane, Z2[r], end2[r]);
            }
        }
#pragma GCC unroll 16
        for (int v = 0; v < Vc; ++v)
        {
            Z1[v] = end1[v];
            Z2[v] = end2[v];
        }
    }
    else
    {
        // Short pieces: every step keeps the state of the positions outside their samples.
        alignas (32) double position[total];
        for (int p = 0; p < total; ++p)
            position[table.at[p]] = (double) p;
        V P[Vc];
#pragma GCC unroll 16
        for (int v = 0; v < Vc; ++v)
            P[v] = simd::load<V> (position + v * L);
        for (int t = 0; t < steps; ++t)
            cascadeStep<V, Vc, false> (coefficients, Z1, Z2, Y, P, in, out, n, t);
    }

#pragma GCC unroll 16
    for (int v = 0; v < Vc; ++v)
    {
        simd::store (z1 + v * L, Z1[v]);
        simd::store (z2 + v * L, Z2[v]);
    }
    for (int k = 0; k < count; ++k)
    {
        const int at = table.at[k + padding];
        stages[k].z1 = z1[at];
        stages[k].z2 = z2[at];
    }
}

/** Enough vectors per group of stages to keep the recursions busy, few enough that every
    vector's output and state stay in registers (measured: five two-lane vectors, four
    four-lane ones). */
template <typename V>
constexpr int maxVectors = laneCount<V> == 2 ? 5 : 4;

template <typename V, typename In, typename Out>
TALVOR_LANES_INLINE void runGroup (BiquadCascade::Stage* group, int size, const In* in, Out* out, int n) noexcept
{
    constexpr int L = laneCount<V>;
    switch ((size + L - 1) / L)
    {
        case 1: runSideBySide<V, 1> (group, size, in, out, n); break;
        case 2: runSideBySide<V, 2> (group, size, in, out, n); break;
        case 3: runSideBySide<V, 3> (group, size, in, out, n); break;
        case 4: runSideBySide<V, 4> (group, size, in, out, n); break;
        default:
            if constexpr (maxVectors<V> >= 5)
                runSideBySide<V, 5> (group, size, in, out, n);
            break;
    }
}

/** The stages in groups of at most maxVectors x L, each group run over the whole piece
    before the next: the first group reads the float samples, the last one writes them,
    and between groups the samples stay in double precision (in piece).

    A group of v vectors takes n + v L - 1 steps of v vectors each, whatever number of its
    positions hold stages: the cost is least with as few vectors as hold the stages, shared
    between the groups as evenly as they go. Every group but the last fills its positions;
    the last takes the stages left. */
template <typename V>
TALVOR_LANES_INLINE void runWithLanes (BiquadCascade::Stage* stages, int count, float* samples, double* piece,
                                       int n) noexcept
{
    constexpr int L = laneCount<V>;
    const int vectors = (count + L - 1) / L;
    const int groups = (vectors + maxVectors<V> - 1) / maxVectors<V>;
    if (groups == 1)
    {
        runGroup<V> (stages, count, samples, samples, n);
        return;
    }
    for (int g = 0, first = 0, vectorsLeft = vectors; g < groups; ++g)
    {
        const int groupVectors = (vectorsLeft + (groups - g) - 1) / (groups - g);
        vectorsLeft -= groupVectors;
        const int size = g == groups - 1 ? count - first : groupVectors * L;
        auto* group = stages + first;
        if (g == 0)
            runGroup<V> (group, size, samples, piece, n);
        else if (g == groups - 1)
            runGroup<V> (group, size, piece, samples, n);
        else
            runGroup<V> (group, size, piece, piece, n);
        first += size;
    }
}

void runBaseline (BiquadCascade::Stage* stages, int count, float* samples, double* piece, int n) noexcept
{
    runWithLanes<simd::Lanes2> (stages, count, samples, piece, n);
}

#if TALVOR_SIMD_HAS_AVX
TALVOR_TARGET_AVX void runAvx (BiquadCascade::Stage* stages, int count, float* samples, double* piece, int n) noexcept
{
    runWithLanes<simd::Lanes4> (stages, count, samples, piece, n);
}
#endif
} // namespace

void BiquadCascade::process (float* samples, int n) noexcept
{
    if (count == 0 || n < 1)
        return;

    // A short piece or a single stage gains nothing from the side-by-side schedule, whose
    // filling and draining costs a step per stage.
    if (count == 1 || n < 8)
    {
        processSerially (stages.data(), count, samples, n);
    }
    else
    {
#if TALVOR_SIMD_HAS_AVX
        const bool avx = simd::activeLevel() == simd::Level::avx;
#endif
        // In pieces of at most 256 samples.
        double piece[256];
        for (int done = 0; done < n;)
        {
            const int m = std::min (256, n - done);
#if TALVOR_SIMD_HAS_AVX
            if (avx)
                runAvx (stages.data(), count, samples + done, piece, m);
            else
#endif
                runBaseline (stages.data(), count, samples + done, piece, m);
            done += m;
        }
    }

    for (int k = 0; k < count; ++k)
    {
        auto& s = stages[(std::size_t) k];
        s.z1 = flushState (s.z1);
        s.z2 = flushState (s.z2);
    }
}
} // namespace talvor
