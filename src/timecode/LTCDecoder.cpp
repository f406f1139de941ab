/*
 * Decodes SMPTE linear timecode from mono audio. process() times the gaps between sign changes and
 * turns them into bits through a running half-bit estimate. pushBit() keeps the recent bits and
 * waits for the 16-bit sync word at the end of the buffer. decodeFrame() then reads the 64 bits
 * before the sync word as BCD fields, checks them, and reports the timecode through onFrame. A
 * stretch of three seconds with no decoded frame fires onSignalLost once; the next good frame arms
 * it again.
 */
#include "timecode/LTCDecoder.h"

#include <cmath>

namespace talvor::dsp
{
namespace
{
    // Bits 64..79 in the order they arrive.
    constexpr bool syncWord[16] = { 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1 };

    // Bits come least significant first: field bits 1,0,0,1 give 1 + 8 = 9.
    int bcdField (const bool* frameBits, int first, int count) noexcept
    {
        int value = 0;
        for (int i = 0; i < count; ++i)
            if (frameBits[first + i])
                value |= 1 << i;
        return value;
    }

    // Each frame has 80 bit cells and each cell has two halves. At 48000 Hz, where framesPerSecond
    // gives 25, this is 48000 / 4000 = 12 samples.
    double initialHalfBit (double sampleRate, FrameRate rate) noexcept
    {
        return sampleRate / (framesPerSecond (rate) * 160.0);
    }
}

LTCDecoder::LTCDecoder (FrameRate r, double sr)
    : rate (r),
      halfBitPeriod (initialHalfBit (sr, r)),
      sampleRate (sr)
{
    bits.reserve (256);
}

void LTCDecoder::restart (double newSampleRate)
{
    sampleRate = newSampleRate;
    halfBitPeriod = initialHalfBit (sampleRate, rate);
    halfPending = false;
    bits.clear();
    samplesSinceCrossing = 0;
    samplesSinceFrame = 0;
    signalLostReported = false;
}

void LTCDecoder::process (const float* samples, int numSamples, double blockSampleRate)
{
    // A rate that is not a finite positive number cannot time anything; such blocks
    // are dropped rather than restarting the decoder on every call.
    if (! std::isfinite (blockSampleRate) || blockSampleRate <= 0.0)
        return;

    // Also catches a NaN rate passed to the constructor, which would never compare equal to any
    // block's rate.
    if (blockSampleRate != sampleRate || std::isnan (sampleRate))
        restart (blockSampleRate);

    if (samples == nullptr || numSamples <= 0)
        return;

    // The signal-lost timeout is three seconds of samples with no decoded frame.
    const int64_t lostLimit = (int64_t) (sampleRate * 3.0);

    for (int i = 0; i < numSamples; ++i)
    {
        ++samplesSinceFrame;
        // Held at its cap through long silence: any interval that long is unusable anyway.
        if (samplesSinceCrossing < maxSamplesSinceCrossing)
            ++samplesSinceCrossing;
        const int c = samplesSinceCrossing;
        const bool positive = samples[i] >= 0.0f;   // NaN compares false: not positive

        if (positive != lastSignPositive)
        {
            // Gaps of one sample or of eight half-bits and more are not bit timing. They drop a
            // pending half so the next 1 must pair up afresh.
            if (c > 1 && c < 8.0 * halfBitPeriod)
            {
                // With a 12-sample estimate, a gap of 11 is a half cell and a gap of 23 is a whole
                // one. Two half cells in a row make a 1; a whole cell is a 0.
                if (c < 1.5 * halfBitPeriod)
                {
                    halfBitPeriod = 0.98 * halfBitPeriod + 0.02 * c;
                    if (halfPending)
                    {
                        halfPending = false;
                        pushBit (true);
                    }
                    else
                    {
                        halfPending = true;
                    }
                }
                else
                {
                    halfPending = false;
                    // A whole cell counts as two halves, so it moves the estimate toward c/2. For
                    // a gap of 23 the estimate becomes 0.98 × 12 + 0.02 × 11.5 = 11.99.
                    halfBitPeriod = 0.98 * halfBitPeriod + 0.02 * (c * 0.5);
                    pushBit (false);
                }
            }
            else
            {
                halfPending = false;
            }

            samplesSinceCrossing = 0;
            lastSignPositive = positive;
        }

        if (samplesSinceFrame > lostLimit && ! signalLostReported)
        {
            signalLostReported = true;
            if (onSignalLost)
                onSignalLost();
        }
    }
}

void LTCDecoder::pushBit (bool bit)
{
    bits.push_back (bit);
    if (bits.size() > maxBits)
        bits.erase (bits.begin(), bits.begin() + (std::ptrdiff_t) (bits.size() - maxBits));

    const size_t n = bits.size();
    if (n < 80)
        return;

    // A frame ends with its sync word, so only the newest 16 bits are compared.
    for (size_t i = 0; i < 16; ++i)
        if (bits[n - 16 + i] != syncWord[i])
            return;

    bool frameBits[64];
    for (size_t i = 0; i < 64; ++i)
        frameBits[i] = bits[n - 80 + i];

    // Clearing the bits means the same sync word can't match again when the next bit arrives.
    bits.clear();
    decodeFrame (frameBits);
}

void LTCDecoder::decodeFrame (const bool* b)
{
    const int frameUnits = bcdField (b, 0, 4);
    const int frameTens = bcdField (b, 8, 2);
    const int secondUnits = bcdField (b, 16, 4);
    const int secondTens = bcdField (b, 24, 3);
    const int minuteUnits = bcdField (b, 32, 4);
    const int minuteTens = bcdField (b, 40, 3);
    const int hourUnits = bcdField (b, 48, 4);
    const int hourTens = bcdField (b, 56, 2);

    // Each BCD digit must fit its own field. This rejects bit patterns that happen to look like a
    // sync word.
    if (frameUnits > 9 || frameTens > 3 || secondUnits > 9 || secondTens > 5
        || minuteUnits > 9 || minuteTens > 5 || hourUnits > 9 || hourTens > 2)
        return;

    LTCTimecode t;
    t.frames = frameUnits + 10 * frameTens;
    t.seconds = secondUnits + 10 * secondTens;
    t.minutes = minuteUnits + 10 * minuteTens;
    t.hours = hourUnits + 10 * hourTens;

    if (t.frames >= nominalFrameRate (rate) || t.seconds > 59 || t.minutes > 59 || t.hours > 23)
        return;

    t.rate = rate;
    // At 29.97 fps, bit 10, the drop-frame flag, decides which of the two labels the frame gets.
    if (rate == FrameRate::fps29_97NonDrop || rate == FrameRate::fps29_97Drop)
        t.rate = b[10] ? FrameRate::fps29_97Drop : FrameRate::fps29_97NonDrop;
    t.colourFrame = b[11];

    samplesSinceFrame = 0;
    signalLostReported = false;
    if (onFrame)
        onFrame (t);
}

} // namespace talvor::dsp
