// The replacement global operator new/delete of the test executables, with allocation
// counters per thread and for all threads. Forwards to malloc and free.

#include "support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define TALVOR_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define TALVOR_COUNT_ALLOCATIONS 0
 #endif
#endif
#ifndef TALVOR_COUNT_ALLOCATIONS
 #define TALVOR_COUNT_ALLOCATIONS 1
#endif

namespace
{
thread_local bool countingThisThread = false;
thread_local long threadCount = 0;
std::atomic<bool> countingGlobally { false };
std::atomic<long> globalCount { 0 };
} // namespace

#if TALVOR_COUNT_ALLOCATIONS
// These are the replacement allocation functions themselves: malloc and free belong together here.
 #if defined(__GNUC__) && ! defined(__clang__)
  #pragma GCC diagnostic ignored "-Wmismatched-new-delete"
 #endif

// Never inlined: a memory checker that replaces the allocation functions must see every call.
__attribute__ ((noinline)) void* operator new (std::size_t size)
{
    if (countingThisThread)
        ++threadCount;
    if (countingGlobally.load (std::memory_order_relaxed))
        globalCount.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

__attribute__ ((noinline)) void operator delete (void* p) noexcept
{
    std::free (p);
}

__attribute__ ((noinline)) void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
#endif

namespace talvor::test
{
bool AllocationCounter::isAvailable()
{
#if TALVOR_COUNT_ALLOCATIONS
    startThread();
    void* probe = ::operator new (16); // a direct call, which the compiler may not leave out
    const long n = stopThread();
    ::operator delete (probe);
    return n == 1;
#else
    return false;
#endif
}

void AllocationCounter::startThread() noexcept
{
    threadCount = 0;
    countingThisThread = true;
}

long AllocationCounter::stopThread() noexcept
{
    countingThisThread = false;
    return threadCount;
}

void AllocationCounter::startGlobal() noexcept
{
    globalCount.store (0);
    countingGlobally.store (true);
}

long AllocationCounter::stopGlobal() noexcept
{
    countingGlobally.store (false);
    return globalCount.load();
}
} // namespace talvor::test
