#include "platform/VectorLanes.h"

#include <atomic>

namespace talvor::simd
{
namespace
{
// Both are read by the audio thread (once per block) and written by whichever thread asks
// first (avxSupport, always with the same answer) or by a test or benchmark (levelLimit).
std::atomic<int> levelLimit { (int) Level::avx };
std::atomic<int> avxSupport { -1 }; // -1 not asked yet; the answer never changes
} // namespace

bool processorHasAvx() noexcept
{
#if TALVOR_SIMD_HAS_AVX
    // The compiler's check includes the system's support for the wide registers. Asked
    // without a lock or a guard, so that the first call may come from the audio thread.
    int known = avxSupport.load (std::memory_order_relaxed);
    if (known < 0)
    {
        known = __builtin_cpu_supports ("avx") != 0 ? 1 : 0;
        avxSupport.store (known, std::memory_order_relaxed);
    }
    return known == 1;
#else
    return false;
#endif
}

Level activeLevel() noexcept
{
    if (processorHasAvx() && levelLimit.load (std::memory_order_relaxed) >= (int) Level::avx)
        return Level::avx;
    return Level::baseline;
}

void limitLevel (Level maximum) noexcept
{
    levelLimit.store ((int) maximum, std::memory_order_relaxed);
}
} // namespace talvor::simd
