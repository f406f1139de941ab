/*
 * Runs a plugin instance as an insert on a double-precision mono or stereo signal. Samples go into
 * a float scratch buffer with a tiny offset whose sign alternates. They then pass through the
 * plugin's processBlock under a try-lock and come back with any non-finite values zeroed. The
 * processor also serves as the plugin's play head and reports the samples processed so far. Blocks
 * larger than maxBlockSize are refused, because the scratch buffer is sized once at construction.
 */
#include "engine/InsertSlotProcessor.h"

#include <cmath>

namespace talvor
{
namespace
{
constexpr float denormalOffset = 1.0e-9f; // about -180 dBFS

// The scratch buffer is at least one channel wide and as wide as the plugin's own input and output
// counts, so processBlock sees every channel it expects.
int scratchChannels (const juce::AudioPluginInstance* plugin, int numInputs, int numOutputs)
{
    int n = juce::jmax (1, numInputs, numOutputs);
    if (plugin != nullptr)
        n = juce::jmax (n, plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    return n;
}

double finiteOrZero (float v) noexcept
{
    return std::isfinite (v) ? (double) v : 0.0;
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
    view.setDataToReferTo (scratch.getArrayOfWritePointers(), scratch.getNumChannels(), maxBlockSize);
    midi.ensureSize (2048);

    if (plugin != nullptr)
        plugin->setPlayHead (this);
}

InsertSlotProcessor::~InsertSlotProcessor()
{
    if (plugin != nullptr)
        plugin->setPlayHead (nullptr);
}

float InsertSlotProcessor::nextOffset() noexcept
{
    // The sign flips on each call, so the offset alternates between plus and minus 1e-9.
    offsetSign = -offsetSign;
    return offsetSign * denormalOffset;
}

bool InsertSlotProcessor::processBlock (int n) noexcept
{
    const int numScratch = scratch.getNumChannels();
    // Channels past the inputs are cleared because they may still hold the previous block's plugin
    // output.
    for (int ch = juce::jmin (numInputs, numScratch); ch < numScratch; ++ch)
        juce::FloatVectorOperations::clear (scratch.getWritePointer (ch), n);

    view.setDataToReferTo (scratch.getArrayOfWritePointers(), numScratch, n);
    midi.clear();

    bool processed = false;
    if (plugin != nullptr)
    {
        // If the plugin's callback lock is held elsewhere, or the plugin is suspended, the block
        // is skipped. The callers then return without copying back, so the signal passes
        // unprocessed.
        const juce::ScopedTryLock lock (plugin->getCallbackLock());
        if (lock.isLocked() && ! plugin->isSuspended())
        {
            plugin->processBlock (view, midi);
            processed = true;
        }
    }

    // The count grows even for skipped blocks, so the play-head time keeps advancing.
    processedSamples.fetch_add (n);
    return processed;
}

void InsertSlotProcessor::processMono (double* buffer, int n) noexcept
{
    if (buffer == nullptr || n < 1 || n > maxBlockSize)
        return;

    const int inputs = juce::jmin (numInputs, scratch.getNumChannels());
    for (int k = 0; k < n; ++k)
    {
        const float v = (float) buffer[k] + nextOffset();
        // The mono sample is copied to every input channel of the plugin.
        for (int ch = 0; ch < inputs; ++ch)
            scratch.getWritePointer (ch)[k] = v;
    }

    if (! processBlock (n))
        return;

    const int outputs = juce::jmin (numOutputs, scratch.getNumChannels());
    if (outputs <= 0)
        return;

    if (outputs == 1)
    {
        const float* out = scratch.getReadPointer (0);
        for (int k = 0; k < n; ++k)
            buffer[k] = finiteOrZero (out[k]);
        return;
    }

    // Several outputs are averaged back into one channel. For example, 0.4 and 0.2 become 0.3.
    for (int k = 0; k < n; ++k)
    {
        double sum = 0.0;
        for (int ch = 0; ch < outputs; ++ch)
            sum += finiteOrZero (scratch.getReadPointer (ch)[k]);
        buffer[k] = sum / (double) outputs;
    }
}

void InsertSlotProcessor::processStereo (double* left, double* right, int n) noexcept
{
    // Stereo processing runs only for a plugin with exactly two inputs and two outputs. In every
    // other case the buffers are left untouched.
    if (numInputs != 2 || numOutputs != 2 || left == nullptr || right == nullptr || n < 1 || n > maxBlockSize)
        return;

    float* l = scratch.getWritePointer (0);
    float* r = scratch.getWritePointer (1);
    for (int k = 0; k < n; ++k)
    {
        const float offset = nextOffset();
        l[k] = (float) left[k] + offset;
        r[k] = (float) right[k] + offset;
    }

    if (! processBlock (n))
        return;

    for (int k = 0; k < n; ++k)
    {
        left[k] = finiteOrZero (l[k]);
        right[k] = finiteOrZero (r[k]);
    }
}

juce::Optional<juce::AudioPlayHead::PositionInfo> InsertSlotProcessor::getPosition() const
{
    PositionInfo info;
    const auto samples = processedSamples.load();
    info.setTimeInSamples (samples);
    // A sample rate that is zero or negative reports 0 seconds instead of dividing by it.
    info.setTimeInSeconds (sampleRate > 0.0 ? (double) samples / sampleRate : 0.0);
    return info;
}
} // namespace talvor
