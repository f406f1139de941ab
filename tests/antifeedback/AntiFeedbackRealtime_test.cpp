// The audio thread must not allocate: processBlock of the Anti-Feedback plugin runs with a
// counter on this thread's operator new, with every feature on and every request pending.

#include <gtest/gtest.h>

#include "antifeedback/AntiFeedbackProcessor.h"
#include "antifeedback/AntiFeedbackTestSignals.h"

#include "support/AllocationCounter.h"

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

    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "the allocation functions are replaced by a memory checker";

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
        AllocationCounter::startThread();
        p.processBlock (buffer, midi);
        allocations += AllocationCounter::stopThread();
    }
    EXPECT_EQ (allocations, 0);

    int active = 0;
    for (const auto& f : p.getFilterSnapshot())
        active += f.active ? 1 : 0;
    EXPECT_GE (active, 1);   // the run did detect and place notches
}
