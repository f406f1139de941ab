#pragma once

// Decoder of SMPTE linear timecode (biphase-mark coded, 80 bits a frame) from mono audio.

#include "timecode/Timecode.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace talvor::dsp
{
/** Turns blocks of float samples into timecode values. Not thread-safe: created, fed,
    re-rated and deleted on the message thread; the callbacks run inside process(). */
class LTCDecoder
{
public:
    LTCDecoder (FrameRate rate, double sampleRate);

    /** Decodes a block. A sample rate that differs from the last one restarts decoding;
        a block whose rate is not a finite positive number is ignored. */
    void process (const float* samples, int numSamples, double sampleRate);

    /** Expected rate: validates and labels frames. Writing it does not reset the running
        half-bit estimate, which keeps following the signal. */
    FrameRate rate;

    std::function<void (const LTCTimecode&)> onFrame;
    std::function<void()> onSignalLost;

    /** Running estimate of half a bit cell, in samples. */
    double getHalfBitPeriod() const noexcept { return halfBitPeriod; }

    /** Samples since the last sign change, held at maxSamplesSinceCrossing. */
    int getSamplesSinceCrossing() const noexcept { return samplesSinceCrossing; }
    static constexpr int maxSamplesSinceCrossing = 1 << 30;

private:
    void restart (double newSampleRate);
    void pushBit (bool bit);
    void decodeFrame (const bool* frameBits);

    static constexpr size_t maxBits = 240;

    bool lastSignPositive = true;
    int samplesSinceCrossing = 0;
    double halfBitPeriod = 0.0;
    double sampleRate = 0.0;
    bool halfPending = false;
    std::vector<bool> bits;           // oldest first, at most maxBits
    int64_t samplesSinceFrame = 0;
    bool signalLostReported = false;
};

} // namespace talvor::dsp
