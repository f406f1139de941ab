/*
 * Bridges a channel's double-precision block to a hosted plugin's float buffers. processMono and
 * processStereo convert into a scratch buffer sized once, adding an alternating offset.
 * processBlock then clears the unused input channels, points the view at the first n samples and
 * runs the plugin only if its lock is free. Afterwards non-finite output is copied back as 0.
 * offsetSign carries the alternation from block to block, and processedSamples, which getPosition
 * reports, counts every block handed in.
 */
#include "plugins/InsertSlotProcessor.h"

#include <cmath>
#include <limits>

namespace talvor
{
namespace
{
constexpr float denormalOffset = 1.0e-9f; // about -180 dBFS

// Ins 1, outs 2 and a plugin declaring 2 in and 2 out give 2, so the buffer holds every channel
// either side declares, and at least one.
int scratchChannels (const juce::AudioPluginInstance* plugin, int numInputs, int numOutputs)
{
    int n = juce::jmax (1, numInputs, numOutputs);
    if (plugin != nullptr)
        n = juce::jmax (n, plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    return n;
}

/** v when finite, else 0 (written so the compiler can vectorise it). */
inline double finiteOrZero (float v) noexcept
{
    // NaN fails the comparison and an infinity exceeds max, so both become 0.
    return std::abs (v) <= std::numeric_limits<float>::max() ? (double) v : 0.0;
}

/** dst[k] = src[k] as float plus the alternating offset that continues from sign. */
inline void convertWithOffset (const double* src, float* dst, int n, float sign) noexcept
{
    for (int k = 0; k < n; ++k)
        dst[k] = (float) src[k];

    // The sign flips before every sample: sample 0 gets -sign, sample 1 +sign, and so on.
    const float even = -sign * denormalOffset;
    const float odd = sign * denormalOffset;
    // With sign 1 and n 3, samples 0 and 2 get -1e-9 and sample 1 gets +1e-9; advanceOffset(3)
    // then makes the sign -1, so the next block starts with +1e-9.
    for (int k = 0; k < n; k += 2)
        dst[k] += even;
    for (int k = 1; k < n; k += 2)
        dst[k] += odd;
}
} // namespace

InsertSlotProcessor::InsertSlotProcessor (juce::AudioPluginInstance* p, int ins, int outs, double rate, juce::String n)
    : plugin (p),
      numInputs (juce::jmax (0, ins)),
      numOutputs (juce::jmax (0, outs)),
      sampleRate (rate),
      name (std::move (n)),
      scratch (scratchChannels (p, numInputs, numOutputs), maxBlockSize)
{
    scratch.clear();
    // view only refers to scratch; processBlock re-points it at the block's n samples each time.
    view.setDataToReferTo (scratch.getArrayOfWritePointers(), scratch.getNumChannels(), maxBlockSize);
    midi.ensureSize (2048);

    // The destructor clears this again, so the plugin is not left holding a pointer to a destroyed
    // play head.
    if (plugin != nullptr)
        plugin->setPlayHead (this);
}

InsertSlotProcessor::~InsertSlotProcessor()
{
    if (plugin != nullptr)
        plugin->setPlayHead (nullptr);
}

void InsertSlotProcessor::advanceOffset (int n) noexcept
{
    // An even n lands the alternation back on the same sign, so only an odd n flips it.
    if ((n & 1) != 0)
        offsetSign = -offsetSign;
}

bool InsertSlotProcessor::processBlock (int n) noexcept
{
    const int numScratch = scratch.getNumChannels();
    // Channels past the inputs may hold the plugin's output from the last block, so they are
    // zeroed before each run.
    for (int ch = juce::jmin (numInputs, numScratch); ch < numScratch; ++ch)
        juce::FloatVectorOperations::clear (scratch.getWritePointer (ch), n);

    view.setDataToReferTo (scratch.getArrayOfWritePointers(), numScratch, n);
    midi.clear();

    bool processed = false;
    if (plugin != nullptr)
    {
        // A try-lock never waits: when another thread holds the plugin's lock, the block passes
        // through unprocessed.
        const juce::ScopedTryLock lock (plugin->getCallbackLock());
        if (lock.isLocked() && ! plugin->isSuspended())
        {
            plugin->processBlock (view, midi);
            processed = true;
        }
    }

    // Counted whether or not the plugin ran, so the play position keeps pace with the audio.
    processedSamples.fetch_add (n);
    return processed;
}

void InsertSlotProcessor::processMono (double* buffer, int n) noexcept
{
    if (buffer == nullptr || n < 1 || n > maxBlockSize)
        return;

    // With no input bus, inputs is 0 and nothing is converted, yet the offset still advances.
    const int inputs = juce::jmin (numInputs, scratch.getNumChannels());
    if (inputs > 0)
    {
        float* first = scratch.getWritePointer (0);
        convertWithOffset (buffer, first, n, offsetSign);
        for (int ch = 1; ch < inputs; ++ch)
            juce::FloatVectorOperations::copy (scratch.getWritePointer (ch), first, n);
    }
    advanceOffset (n);

    // An unprocessed block leaves the caller's buffer exactly as it came in.
    if (! processBlock (n))
        return;

    const int outputs = juce::jmin (numOutputs, scratch.getNumChannels());
    if (outputs <= 0)
        return;

    const float* out = scratch.getReadPointer (0);
    for (int k = 0; k < n; ++k)
        buffer[k] = finiteOrZero (out[k]);

    if (outputs == 1)
        return;

    // The average of the outputs, a non-finite sample counting as 0.
    for (int ch = 1; ch < outputs; ++ch)
    {
        out = scratch.getReadPointer (ch);
        for (int k = 0; k < n; ++k)
            buffer[k] += finiteOrZero (out[k]);
    }
    // Two outputs holding 0.4 and 0.2 at a sample sum to 0.6 and give 0.3.
    const double count = (double) outputs;
    for (int k = 0; k < n; ++k)
        buffer[k] /= count;
}

void InsertSlotProcessor::processStereo (double* left, double* right, int n) noexcept
{
    // Any other configuration or block size returns with both buffers untouched.
    if (numInputs != 2 || numOutputs != 2 || left == nullptr || right == nullptr || n < 1 || n > maxBlockSize)
        return;

    float* l = scratch.getWritePointer (0);
    float* r = scratch.getWritePointer (1);
    convertWithOffset (left, l, n, offsetSign);
    convertWithOffset (right, r, n, offsetSign);
    // Both channels used the same sign, so it advances once for the pair.
    advanceOffset (n);

    if (! processBlock (n))
        return;

    for (int k = 0; k < n; ++k)
        left[k] = finiteOrZero (l[k]);
    for (int k = 0; k < n; ++k)
        right[k] = finiteOrZero (r[k]);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> InsertSlotProcessor::getPosition() const
{
    PositionInfo info;
    const auto samples = processedSamples.load();
    info.setTimeInSamples (samples);
    // 48000 samples at 48000 Hz give 1.0 s; a rate of 0 reports 0 s.
    info.setTimeInSeconds (sampleRate > 0.0 ? (double) samples / sampleRate : 0.0);
    return info;
}
} // namespace talvor
