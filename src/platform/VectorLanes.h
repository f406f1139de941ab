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
#include <type_traits>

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
using Bits2 = unsigned long long __attribute__ ((vector_size (16)));
using Bits4 = unsigned long long __attribute__ ((vector_size (32)));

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
    using Bits = Bits2;
};

template <>
struct LaneTraits<Lanes4>
{
    static constexpr int lanes = 4;
    using Mask = Mask4;
    using Bits = Bits4;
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

/** Every lane exactly x (where broadcast adds x to zeros, which makes a -0 into +0): one
    instruction fewer, for values whose sign of zero reaches no result. */
template <typename V>
TALVOR_LANES_INLINE V fill (double x) noexcept
{
    if constexpr (laneCount<V> == 2)
        return V { x, x };
    else
        return V { x, x, x, x };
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

/** Hides both values from the optimiser for a moment; they stay in vector registers. */
template <typename V>
TALVOR_LANES_INLINE void keepOpaque (V& a, V& b) noexcept
{
#if defined(__clang__)
    // clang (the sanitizer builds) takes neither four lanes of doubles outside a function
    // compiled for AVX nor two floats in such a register; the results are the same without.
    (void) a;
    (void) b;
#else
    asm ("" : "+x" (a), "+x" (b));
#endif
}

/** (a > b) ? a : b lane by lane (so b where either is NaN or both are equal): what the
    processor's max instruction gives. Both operands are kept opaque, so that a constant
    bound does not turn the comparison into a form the compiler no longer makes a max of
    (the result is the same either way). */
template <typename V>
TALVOR_LANES_INLINE V maxLanes (V a, V b) noexcept
{
    keepOpaque (a, b);
    return a > b ? a : b;
}

/** (a < b) ? a : b lane by lane (so b where either is NaN or both are equal): what the
    processor's min instruction gives. */
template <typename V>
TALVOR_LANES_INLINE V minLanes (V a, V b) noexcept
{
    keepOpaque (a, b);
    return a < b ? a : b;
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

/** Single-precision companions of the double vectors, lane for lane. */
using Floats2 = float __attribute__ ((vector_size (8)));
using Floats4 = float __attribute__ ((vector_size (16)));

template <typename V>
using FloatsOf = typename std::conditional<laneCount<V> == 2, Floats2, Floats4>::type;

template <typename F>
TALVOR_LANES_INLINE F loadFloats (const float* p) noexcept
{
    F v;
    std::memcpy (&v, p, sizeof (F));
    return v;
}

template <typename F>
TALVOR_LANES_INLINE void storeFloats (float* p, F v) noexcept
{
    std::memcpy (p, &v, sizeof (F));
}

template <typename F>
TALVOR_LANES_INLINE F splat (float x) noexcept
{
    return F {} + x;
}

/** Each lane converted as a cast converts one value (double to float rounds to nearest). */
template <typename To, typename From>
TALVOR_LANES_INLINE To convert (From v) noexcept
{
    return __builtin_convertvector (v, To);
}

/** Base-10 logarithm of every lane, for positive, finite, normal values: the classic
    fdlibm method (reduction to [sqrt(1/2), sqrt(2)), a rational kernel for log), within
    about one unit in the last place of the correctly rounded result. Other inputs give
    meaningless lanes that callers must not use. */
template <typename V>
TALVOR_LANES_INLINE V log10OfPositive (V x) noexcept
{
    using B = typename LaneTraits<V>::Bits;
    const B bits = (B) x;
    const B exponentBits = (bits >> 52) & 0x7ffULL;
    V m = (V) ((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL); // [1, 2)
    // The exponent as a double: its bits under those of 2^52, then 2^52 taken away.
    V k = (V) (exponentBits | 0x4330000000000000ULL) - (4503599627370496.0 + 1023.0);
    const auto high = m > 1.4142135623730951;
    m = select (high, m * 0.5, m);
    k = select (high, k + 1.0, k);

    const V f = m - 1.0;
    const V hfsq = 0.5 * f * f;
    const V s = f / (2.0 + f);
    const V z = s * s;
    const V w = z * z;
    const V t1 = w * (3.999999999940941908e-01 + w * (2.222219843214978396e-01 + w * 1.531383769920937332e-01));
    const V t2 = z * (6.666666666666735130e-01 + w * (2.857142874366239149e-01
                                                     + w * (1.818357216161805012e-01 + w * 1.479819860511658591e-01)));
    const V logM = f - (hfsq - s * (hfsq + (t2 + t1)));
    return k * 3.01029995663611771306e-01 + (k * 3.69423907715893078616e-13 + logM * 4.34294481903251816668e-01);
}

/** 10 to the power of every lane, for lanes between -300 and 300: exp (y ln 10) by the
    fdlibm method (reduction by ln 2, a rational kernel), with y ln 10 carried to double
    the precision (ln 10 as two doubles, the product split exactly), so that the result is
    within about two units in the last place of the correctly rounded one. */
template <typename V>
TALVOR_LANES_INLINE V exp10Of (V y) noexcept
{
    using B = typename LaneTraits<V>::Bits;
    constexpr double ln10 = 2.302585092994045684, ln10Tail = -2.1707562233822494e-16;
    constexpr double splitter = 134217729.0; // 2^27 + 1
    constexpr double ln10High = 2.3025850653648376, ln10Low = 2.762920825460924e-08; // ln10 split in halves

    // t = p + q = y ln 10 to about twice double precision.
    const V p = y * ln10;
    const V cy = y * splitter;
    const V yHigh = cy - (cy - y);
    const V yLow = y - yHigh;
    const V q = (((yHigh * ln10High - p) + yHigh * ln10Low) + yLow * ln10High) + yLow * ln10Low + y * ln10Tail;

    constexpr double roundingShift = 6755399441055744.0; // 1.5 x 2^52: adding it rounds to an integer
    const V k = (p * 1.44269504088896338700 + roundingShift) - roundingShift;
    const V hi = p - k * 6.93147180369123816490e-01;
    const V lo = k * 1.90821492927058770002e-10 - q;
    const V r = hi - lo;
    const V rr = r * r;
    const V c = r - rr * (1.66666666666666019037e-01 + rr * (-2.77777777770155933842e-03
                          + rr * (6.61375632143793436117e-05 + rr * (-1.65339022054652515390e-06
                                                                     + rr * 4.13813679705723846039e-08))));
    const V e = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
    // 2^k: k + 1023 sits in the low bits of k + 1023 + 1.5 x 2^52; move it to the exponent.
    const B scaleBits = ((B) (k + (roundingShift + 1023.0))) << 52;
    return e * (V) scaleBits;
}

/** (x, v[0], ..., v[L-2]): the lanes moved up by one, x entering at lane 0. */
template <typename V>
TALVOR_LANES_INLINE V shiftUp (V v, double x) noexcept
{
    if constexpr (laneCount<V> == 2)
        return V { x, v[0] };
    else
        return V { x, v[0], v[1], v[2] };
}
} // namespace talvor::simd

#pragma GCC diagnostic pop
