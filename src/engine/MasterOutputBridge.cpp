/*
 * Moves the master bus from the main audio thread to a second device's callback through a ring of
 * floats. push() converts doubles into the ring and advances writeEnd; the callback copies from
 * readStart into a scratch buffer, resamples it with a Lagrange interpolator at a ratio steered by
 * a smoothed fill level, and copies the result to up to two outputs. The callback stays silent
 * until the ring holds the target fill plus half a main block, and it returns to that prefill
 * after any underrun. prepare() resets the consumer side and grows the output scratch to the
 * device's block.
 */
#include "engine/MasterOutputBridge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace talvor
{
// Capacity is 16384 or 16 main blocks, whichever is larger: a main block of 2048 gives 32768.
// targetFill starts at two main blocks until prepare() raises it to two of the larger block.
MasterOutputBridge::MasterOutputBridge (int mainBlock)
    : capacity (std::max (16384, 16 * std::max (1, mainBlock))),
      fifo ((size_t) capacity, 0.0f),
      inputScratch ((size_t) inputScratchSize, 0.0f),
      outputScratch ((size_t) initialOutputScratchSize, 0.0f),
      targetFill (2 * std::max (1, mainBlock)),
      mainBlockSize (std::max (1, mainBlock))
{
}

int MasterOutputBridge::getNumHeld() const noexcept
{
    const int w = writeEnd.load (std::memory_order_acquire);
    const int r = readStart.load (std::memory_order_acquire);
    // Adding capacity before the modulo keeps the count non-negative once writeEnd has wrapped
    // below readStart: with capacity 16384, w 100 and r 16000 the result is 484. Equal indices
    // mean empty.
    return (w - r + capacity) % capacity;
}

void MasterOutputBridge::push (const double* master, int n, int first, int second) noexcept
{
    // The channels are stored before the sample checks, so a call with no samples still passes on
    // a routing change.
    firstOutput.store (first, std::memory_order_relaxed);
    secondOutput.store (second, std::memory_order_relaxed);
    if (master == nullptr || n <= 0)
        return;

    const int w = writeEnd.load (std::memory_order_relaxed);
    const int r = readStart.load (std::memory_order_acquire);
    const int held = (w - r + capacity) % capacity;
    // One slot always stays empty so a full ring is never mistaken for an empty one; samples
    // beyond capacity - held - 1 are dropped rather than waited for.
    const int count = std::min (n, capacity - held - 1);
    if (count <= 0)
        return;

    const int firstPart = std::min (count, capacity - w);
    for (int k = 0; k < firstPart; ++k)
        fifo[(size_t) (w + k)] = (float) master[k];
    for (int k = firstPart; k < count; ++k)
        fifo[(size_t) (k - firstPart)] = (float) master[k];

    // The release store makes the sample writes above visible before the consumer's acquire load
    // can see the new end.
    writeEnd.store ((w + count) % capacity, std::memory_order_release);
}

void MasterOutputBridge::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    prepare (device != nullptr ? device->getCurrentBufferSizeSamples() : mainBlockSize);
}

void MasterOutputBridge::prepare (int masterBlock)
{
    masterBlock = std::max (1, masterBlock);
    started = false;
    pending = 0;
    // Two of the larger block size: a main block of 256 and a master block of 1024 give 2048.
    // fillAverage -1 marks the average as unseeded until the next start sets it.
    targetFill = 2 * std::max (mainBlockSize, masterBlock);
    fillAverage = -1.0;
    speedRatio = 1.0;
    interpolator.reset();
    if ((int) outputScratch.size() < masterBlock)
        outputScratch.assign ((size_t) masterBlock, 0.0f);
}

void MasterOutputBridge::audioDeviceIOCallbackWithContext (const float* const*, int,
                                                           float* const* outputs, int numOutputs, int n,
                                                           const juce::AudioIODeviceCallbackContext&)
{
    const juce::ScopedNoDenormals noDenormals;

    // Every output is zeroed first, so each early return below leaves silence.
    if (outputs == nullptr)
        numOutputs = 0;
    if (n > 0)
        for (int o = 0; o < numOutputs; ++o)
            if (outputs[o] != nullptr)
                std::memset (outputs[o], 0, sizeof (float) * (size_t) n);

    // A block larger than the output scratch cannot be resampled into it and stays silent.
    if (n < 1 || n > (int) outputScratch.size())
        return;

    const int w = writeEnd.load (std::memory_order_acquire);
    int r = readStart.load (std::memory_order_relaxed);
    int held = (w - r + capacity) % capacity;

    // Prefill. The FIFO moves in steps of a main block: starting half a step above the
    // target makes those steps swing around the target instead of below it, so the first
    // step down (a faster master clock) does not run dry before the ratio has adapted.
    if (! started)
    {
        if (held < targetFill + mainBlockSize / 2)
            return;
        started = true;
        fillAverage = (double) held;
    }

    // Far behind (the master device stalled): drop the oldest samples down to the target.
    if (held > 4 * targetFill)
    {
        // The read index skips everything above the target: with target 2048 and 9000 held, the
        // oldest 6952 samples are dropped. The release store hands the freed room to the producer.
        r = (r + held - targetFill) % capacity;
        readStart.store (r, std::memory_order_release);
        held = targetFill;
        fillAverage = (double) targetFill;
    }

    // A one-pole average, 0.005 per callback, that counts the samples already taken into scratch
    // so moving them out of the ring does not look like a drop in fill. The error maps linearly to
    // the ratio: target 2048 and average 2560 give 0.25 x 0.0005, a ratio of 1.000125; an average
    // of twice the target reaches the clamp. A ratio above 1 uses more input per output sample and
    // drains the ring.
    fillAverage = 0.995 * fillAverage + 0.005 * (double) (held + pending);
    const double deviation = juce::jlimit (-maxDeviation, maxDeviation,
                                           (fillAverage - (double) targetFill) / (double) std::max (1, targetFill) * maxDeviation);
    speedRatio = 1.0 + deviation;

    // Input needed for n outputs at this ratio, plus 4 of margin: n 512 at 1.0005 gives
    // ceil(512.256) + 4 = 517.
    const int needed = (int) std::ceil (speedRatio * (double) n) + 4;
    if (needed > inputScratchSize)
        return;

    if (pending < needed)
    {
        // Only the shortfall is taken, wrapping at the end of the ring as push() does.
        const int take = std::min (needed - pending, held);
        const int firstPart = std::min (take, capacity - r);
        std::memcpy (inputScratch.data() + pending, fifo.data() + r, sizeof (float) * (size_t) firstPart);
        if (take > firstPart)
            std::memcpy (inputScratch.data() + pending + firstPart, fifo.data(), sizeof (float) * (size_t) (take - firstPart));
        readStart.store ((r + take) % capacity, std::memory_order_release);
        pending += take;
    }

    if (pending < needed)
    {
        // Underrun: silence, and prefill again.
        started = false;
        pending = 0;
        interpolator.reset();
        underruns.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    // The interpolator reports how many input samples it used; what is left moves to the front of
    // the scratch and is carried into the next callback as pending.
    const int consumed = interpolator.process (speedRatio, inputScratch.data(), outputScratch.data(), n);
    const int remaining = pending - consumed;
    if (remaining > 0)
        std::memmove (inputScratch.data(), inputScratch.data() + consumed, sizeof (float) * (size_t) remaining);
    pending = std::max (0, remaining);

    const int first = firstOutput.load (std::memory_order_relaxed);
    const int second = secondOutput.load (std::memory_order_relaxed);
    if (first >= 0 && first < numOutputs && outputs[first] != nullptr)
        std::memcpy (outputs[first], outputScratch.data(), sizeof (float) * (size_t) n);
    // The second channel gets the same signal, and is skipped when it equals the first.
    if (second >= 0 && second != first && second < numOutputs && outputs[second] != nullptr)
        std::memcpy (outputs[second], outputScratch.data(), sizeof (float) * (size_t) n);
}
} // namespace talvor
