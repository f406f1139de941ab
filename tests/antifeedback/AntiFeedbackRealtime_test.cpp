// The audio thread must not allocate: processBlock of the Anti-Feedback plugin runs with a
// counter on this thread's operator new, with every feature on and every request pending.

#include <gtest/gtest.h>

#include "antifeedback/AntiFeedbackProcessor.h"
#include "antifeedback/AntiFeedbackTestSignals.h"

#include <cstdlib>
#include <new>

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
// These are the replacement allocation functions themselves: malloc and free belong together here.
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace
{
thread_local bool countingAllocations = false;
thread_local long allocationCount = 0;
} // namespace

// Never inlined: a memory checker that replaces the allocation functions must see every call.
__attribute__ ((noinline)) void* operator new (std::size_t size)
{
    if (countingAllocations)
        ++allocationCount;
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

using namespace talvor;
using namespace talvor::test;

TEST (AntiFeedbackRealtimeTest, ProcessBlockDoesNotAllocate)
{
    AntiFeedbackProcessor p;
    p.prepareToPlay (48000.0, 256);
    FeedbackSuppressor::Settings s;
    s.mode = 1;
    s.denoise = true;
    s.dereverb = true;
    p.setSettings (s);

    const int total = 2 * 48000;
    auto signal = makeNoise (-30.0, total, 9);
    for (double hz : { 700.0, 1900.0, 3300.0, 5200.0 })
        addInto (signal, makeSine (hz, -15.0, total, 48000.0));

    // The counter sees allocations made on this thread.
    countingAllocations = true;
    void* probe = ::operator new (16);   // a direct call, which the compiler may not leave out
    countingAllocations = false;
    ::operator delete (probe);
    if (allocationCount == 0)
        GTEST_SKIP() << "the allocation functions are replaced by a memory checker";
    ASSERT_EQ (allocationCount, 1);
    allocationCount = 0;

    juce::AudioBuffer<float> buffer (1, 256);
    juce::MidiBuffer midi;
    long allocations = 0;
    for (int i = 0; i + 256 <= total; i += 256)
    {
        if (i == 48000)
        {
            p.queueFilterRestore (std::vector<AntiFeedbackFilter> { AntiFeedbackFilter { true, false, 440.0, 10.0, 0.0, 9.0 } });
            p.requestKeepLive();
            p.requestClearLive();
        }
        buffer.copyFrom (0, 0, signal.data() + i, 256);
        countingAllocations = true;
        p.processBlock (buffer, midi);
        countingAllocations = false;
        allocations += allocationCount;
        allocationCount = 0;
    }
    EXPECT_EQ (allocations, 0);

    int active = 0;
    for (const auto& f : p.getFilterSnapshot())
        active += f.active ? 1 : 0;
    EXPECT_GE (active, 1);   // the run did detect and place notches
}
#endif
