#pragma once

// Vectors of doubles for DSP loops that run several independent channels or filters side
// by side, one per lane. Every lane does exactly the arithmetic the plain scalar loop does
// for its channel (the same operations in the same order, no fused multiply-add), so the
// results are the same numbers, only computed several at a time.
//
// Two widths: two lanes (SSE2, present on every x86-64 processor) and four lanes (AVX,
// used only when the processor and the system support it, checked at run time). A kernel
// is written once as an always-inline template over the vector type and instantiated in
// two small entry points: a plain one and one compiled for AVX (TALVOR_TARGET_AVX).

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
 #include <immintrin.h>
#endif

// The four-lane helpers are always inlined into kernels compiled for AVX, so the warning
// about passing wide vectors without AVX does not apply to them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace talvor::simd
{
using Lanes2 = double __attribute__ ((vector_size (16)));
using Lanes4 = double __attribute__ ((vector_size (32)));
using Mask2 = long long __attribute__ ((vector_size (16)));
using Mask4 = long long __attribute__ ((vector_size (32)));

/** Which kernels run: the baseline two-lane ones or the four-lane AVX ones. */
enum class Level
{
    baseline,
    avx
};

/** The level the kernels use now: the widest the processor supports, unless limited.
    Cheap enough to ask once per block. */
Level activeLevel() noexcept;

/** Whether this processor and system can run the AVX kernels. */
bool processorHasAvx() noexcept;

/** Limits the kernels to the given level (never above what the processor supports), so
    that tests can run the baseline kernels on any machine. Not for the audio thread. */
void limitLevel (Level maximum) noexcept;

#if defined(__x86_64__) || defined(__i386__)
 #define TALVOR_SIMD_HAS_AVX 1
 #define TALVOR_TARGET_AVX __attribute__ ((target ("avx")))
#else
 #define TALVOR_SIMD_HAS_AVX 0
 #define TALVOR_TARGET_AVX
#endif

#define TALVOR_LANES_INLINE inline __attribute__ ((always_inline))

template <typename V>
struct LaneTraits;

template <>
struct LaneTraits<Lanes2>
{
    static constexpr int lanes = 2;
    using Mask = Mask2;
};

template <>
struct LaneTraits<Lanes4>
{
    static constexpr int lanes = 4;
    using Mask = Mask4;
};

template <typename V>
constexpr int laneCount = LaneTraits<V>::lanes;

template <typename V>
TALVOR_LANES_INLINE V load (const double* p) noexcept
{
    V v;
    std::memcpy (&v, p, sizeof (V));
    return v;
}

template <typename V>
TALVOR_LANES_INLINE void store (double* p, V v) noexcept
{
    std::memcpy (p, &v, sizeof (V));
}

template <typename V>
TALVOR_LANES_INLINE V broadcast (double x) noexcept
{
    return V {} + x;
}

/** Lane j of the result is sample k of channel p[j]. */
template <typename V>
TALVOR_LANES_INLINE V gather (const double* const* p, int k) noexcept
{
    if constexpr (laneCount<V> == 2)
        return V { p[0][k], p[1][k] };
    else
        return V { p[0][k], p[1][k], p[2][k], p[3][k] };
}

/** Lanes of a where the mask (a lane comparison) is set, else lanes of b. */
template <typename M, typename V>
TALVOR_LANES_INLINE V select (M mask, V a, V b) noexcept
{
    return mask ? a : b;
}

/** Correctly rounded square root of every lane, as std::sqrt gives for one value. */
#if TALVOR_SIMD_HAS_AVX
TALVOR_LANES_INLINE Lanes2 squareRoot (Lanes2 v) noexcept
{
    return (Lanes2) _mm_sqrt_pd ((__m128d) v);
}

TALVOR_TARGET_AVX TALVOR_LANES_INLINE Lanes4 squareRoot (Lanes4 v) noexcept
{
    return (Lanes4) _mm256_sqrt_pd ((__m256d) v);
}
#else
TALVOR_LANES_INLINE Lanes2 squareRoot (Lanes2 v) noexcept
{
    return Lanes2 { __builtin_sqrt (v[0]), __builtin_sqrt (v[1]) };
}
#endif

/** (x, v[0], ..., v[L-2]): the lanes moved up by one, x entering at lane 0. */
template <typename V>
TALVOR_LANES_INLINE V shiftUp (V v, double x) noexcept
{
    using M = typename LaneTraits<V>::Mask;
    if constexpr (laneCount<V> == 2)
        return __builtin_shuffle (V {} + x, v, M { 0, 2 });
    else
        return __builtin_shuffle (V {} + x, v, M { 0, 4, 5, 6 });
}
} // namespace talvor::simd

#pragma GCC diagnostic pop
