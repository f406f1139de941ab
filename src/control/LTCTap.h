#pragma once

#include "engine/RawInputTap.h"

#include <atomic>
#include <memory>
#include <vector>

namespace talvor
{
/** The timecode reader's tap on the raw inputs: the audio thread copies one input channel
    into a two-second lock-free ring, which the message thread drains and decodes.

    Threads: processInput runs on the audio thread of the main device or of the LTC capture
    device; everything else on the message thread. The ring (header and storage) is replaced
    or freed only while enabled is false and busy is clear: the audio thread sets busy before
    it tests enabled, and disable() clears enabled before it waits for busy to clear (all
    sequentially consistent), so after that wait no callback can be inside the ring. */
class LTCTap : public RawInputTap
{
public:
    LTCTap() = default;
    ~LTCTap() override;

    /** Audio thread: copies as many samples of the selected channel as fit (the ring's free
        room minus one) and drops the rest. Never allocates, locks or waits. */
    void processInput (const float* const* inputs, int numInputs, int numSamples, double sampleRate) override;

    /** Message thread: disables, then arms a new empty ring of 2 x (int) sampleRate samples
        (at least 2) and enables copying. */
    void enable (double sampleRate);
    /** Message thread: stops copying, waits until the audio thread is out of the tap
        (yielding), then frees the ring. */
    void disable();

    /** Message thread: appends nothing; copies every available sample into the front of
        buffer (growing it when needed) and returns their number. */
    int pull (std::vector<float>& buffer);

    /** The input channel to copy; -1 for none. Takes effect with the next audio block. */
    void setChannel (int channel) noexcept { channelIndex.store (channel); }
    int getChannel() const noexcept { return channelIndex.load(); }

    /** The sample rate of the last block copied; 0 until one was. */
    double getSampleRate() const noexcept { return blockRate.load(); }
    void resetSampleRate() noexcept { blockRate.store (0.0); }

    bool isEnabled() const noexcept { return enabled.load(); }
    /** Samples the ring can hold (capacity - 1); 0 while disabled. */
    int getMaxAvailable() const noexcept;

private:
    struct Ring
    {
        int capacity = 0;
        std::atomic<int> readIndex { 0 };  // written by the message thread
        std::atomic<int> writeIndex { 0 }; // written by the audio thread
    };

    std::atomic<int> channelIndex { -1 };  // written by the message thread
    std::atomic<double> blockRate { 0.0 }; // written by the audio thread
    std::atomic<bool> enabled { false };   // written by the message thread
    std::atomic<bool> busy { false };      // written by the audio thread

    // Replaced only while disabled and not busy (see above); read by the audio thread.
    std::unique_ptr<Ring> ring;
    std::vector<float> storage;
};
} // namespace talvor
