#pragma once

namespace talvor::test
{
/** Counts calls of the global operator new, which the test executables replace (forwarding
    to malloc and free). Under AddressSanitizer or ThreadSanitizer the replacement is left
    out and nothing is counted: check isAvailable() and skip.

    Two ways to count: on the calling thread only (startThread / stopThread), or on every
    thread while the global switch is on (startGlobal / stopGlobal). */
struct AllocationCounter
{
    /** True when allocations are really counted here (probes once with a real call). */
    static bool isAvailable();

    /** Counting of this thread's allocations: stopThread returns the count since start. */
    static void startThread() noexcept;
    static long stopThread() noexcept;

    /** Counting of every thread's allocations. */
    static void startGlobal() noexcept;
    static long stopGlobal() noexcept;
};
} // namespace talvor::test
