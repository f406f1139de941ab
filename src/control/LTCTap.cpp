/*
 * Keeps a single-producer, single-consumer ring of floats. processInput on the audio thread writes
 * the selected channel at writeIndex. pull on the message thread copies out everything from
 * readIndex up to writeIndex. enable and disable swap the ring and its storage. Each write stops
 * one slot short of readIndex, so equal indices always mean empty and at most capacity - 1 samples
 * are held.
 */
#include "control/LTCTap.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace talvor
{
LTCTap::~LTCTap()
{
    // Runs the disable handshake so no audio callback is still inside the ring when storage and
    // ring are destroyed.
    disable();
}

void LTCTap::processInput (const float* const* inputs, int numInputs, int numSamples, double sampleRate)
{
    busy.store (true, std::memory_order_seq_cst);

    const int channel = channelIndex.load (std::memory_order_relaxed);
    if (enabled.load (std::memory_order_seq_cst) && ring != nullptr && numSamples > 0 && inputs != nullptr
        && channel >= 0 && channel < numInputs && inputs[channel] != nullptr)
    {
        blockRate.store (sampleRate, std::memory_order_relaxed);

        const int capacity = ring->capacity;
        const int read = ring->readIndex.load (std::memory_order_seq_cst);
        const int write = ring->writeIndex.load (std::memory_order_relaxed);
        // Free slots, counting the one kept empty. For example, with capacity 100, read 10 and
        // write 50 this gives 60; with read 50 and write 10 it gives 40; with equal indices it
        // gives the full 100.
        const int free = read - write + (write >= read ? capacity : 0);
        // Taking one less than free stops write from reaching read, since equal indices would then
        // read as empty. If free is 1 (a full ring) n is 0 and the block is dropped.
        const int n = std::min (numSamples, free - 1);

        if (n > 0)
        {
            const float* source = inputs[channel];
            // The copy splits where storage wraps. For example, with capacity 100, write 90 and n
            // 25, ten samples go to 90..99 and fifteen to 0..14.
            const int first = std::min (n, capacity - write);
            std::memcpy (storage.data() + write, source, (size_t) first * sizeof (float));
            if (n > first)
                std::memcpy (storage.data(), source + first, (size_t) (n - first) * sizeof (float));
            // Published only after both copies, so a pull that sees the new index also sees the
            // samples behind it.
            ring->writeIndex.store ((write + n) % capacity, std::memory_order_seq_cst);
        }
    }

    busy.store (false, std::memory_order_seq_cst);
}

void LTCTap::enable (double sampleRate)
{
    disable();

    // Two seconds at the given rate, so 48000 Hz gives 96000 slots. A rate below 1 gives 2 slots,
    // which hold a single sample.
    const int capacity = std::max (2, 2 * (int) sampleRate);
    storage.assign ((size_t) capacity, 0.0f);
    ring = std::make_unique<Ring>();
    ring->capacity = capacity;
    enabled.store (true, std::memory_order_seq_cst);
}

void LTCTap::disable()
{
    enabled.store (false, std::memory_order_seq_cst);
    while (busy.load (std::memory_order_seq_cst))
        std::this_thread::yield();

    ring.reset();
    storage = {};
}

int LTCTap::pull (std::vector<float>& buffer)
{
    if (ring == nullptr)
        return 0;

    const int capacity = ring->capacity;
    const int read = ring->readIndex.load (std::memory_order_relaxed);
    const int write = ring->writeIndex.load (std::memory_order_seq_cst);
    // Samples written but not yet read. A negative difference means write has wrapped: with
    // capacity 100, read 90 and write 5 it is -85, which becomes 15.
    int available = write - read;
    if (available < 0)
        available += capacity;
    if (available <= 0)
        return 0;

    if ((int) buffer.size() < available)
        buffer.resize ((size_t) available);

    // Same wrap split as the writer: first runs from read to the end of storage, and the rest
    // comes from index 0.
    const int first = std::min (available, capacity - read);
    std::memcpy (buffer.data(), storage.data() + read, (size_t) first * sizeof (float));
    if (available > first)
        std::memcpy (buffer.data() + first, storage.data(), (size_t) (available - first) * sizeof (float));

    // Advanced only after the copy, so the audio thread cannot overwrite samples that are still
    // being read.
    ring->readIndex.store ((read + available) % capacity, std::memory_order_seq_cst);
    return available;
}

int LTCTap::getMaxAvailable() const noexcept
{
    return ring != nullptr ? ring->capacity - 1 : 0;
}
} // namespace talvor
