/*
 * Runs the main device's audio callback. Each block loads the published parameter set, converts
 * routed inputs to doubles, runs the inserts and the automix, sums channels and the master bus
 * into double output buffers, and converts only the outputs marked this block back to float.
 * audioDeviceAboutToStart sizes every buffer for the device and sets ready last, so blocks are
 * processed only after it. Meters cross to the message thread under a spin lock the audio thread
 * only tries, and the latency test moves between threads through one atomic state: idle, arming,
 * running, captured, cancelling.
 */
#include "engine/RealtimeState.h"

#include "plugins/InsertSlotProcessor.h"
#include "engine/MasterOutputBridge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace talvor
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Callers pass n of at least 1; the callback returns before processing otherwise.
inline double rms (const double* x, int n) noexcept
{
    double sum = 0.0;
    for (int k = 0; k < n; ++k)
        sum += x[k] * x[k];
    return std::sqrt (sum / (double) n);
}

inline void toDouble (const float* src, double* dst, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        dst[k] = (double) src[k];
}

inline void addScaled (double* dst, const double* src, double gain, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        dst[k] += src[k] * gain;
}

inline void add (double* dst, const double* src, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        dst[k] += src[k];
}

void zeroOutputs (float* const* outputs, int numOutputs, int n) noexcept
{
    if (outputs == nullptr || n <= 0)
        return;
    for (int o = 0; o < numOutputs; ++o)
        if (outputs[o] != nullptr)
            std::memset (outputs[o], 0, sizeof (float) * (size_t) n);
}
} // namespace

//==============================================================================
RealtimeState::RealtimeState (int channelCount, std::atomic<RealtimeParams*>* set,
                              std::atomic<uint64_t>* counter, ErrorFunction f)
    : errorFunction (std::move (f)),
      numChannels (std::max (0, channelCount)),
      currentSet (set),
      blockCounter (counter)
{
}

RealtimeState::~RealtimeState() = default;

void RealtimeState::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // Cleared first, so a callback arriving during the reallocations below does nothing but zero
    // its outputs.
    ready.store (false);

    double sr = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    if (! (sr > 0.0))
        sr = 48000.0;
    const int block = std::max (1, device != nullptr ? device->getCurrentBufferSizeSamples() : 512);
    const int numOutputBuffers = std::max (1, device != nullptr ? device->getOutputChannelNames().size() : 0);
    sampleRate.store (sr);
    blockSize.store (block);

    // One automix channel per channel plus the reference; the second argument is the block rate,
    // 48000 / 512 = 93.75 blocks per second.
    automix = std::make_unique<dsp::Automix> (numChannels + 1, sr, sr / (double) block, -20.0);
    automix->setReference (numChannels);
    automix->setBlockSize (block);

    // One slab: channel buffers (C + 1), stereo left and right (C each), output buffers;
    // each 4096 doubles and 32-byte aligned.
    const size_t numBuffers = (size_t) (numChannels + 1) + 2 * (size_t) numChannels + (size_t) numOutputBuffers;
    // Four spare doubles cover the alignment step: doubles sit on 8-byte boundaries, so at most
    // three steps reach a 32-byte one. Eight channels and two device outputs give 9 + 16 + 2 = 27
    // buffers.
    storage.assign (numBuffers * (size_t) maxBlockSize + 4, 0.0);
    auto* base = storage.data();
    while ((reinterpret_cast<std::uintptr_t> (base) & 31u) != 0)
        ++base;
    auto next = [&base]
    {
        auto* b = base;
        base += maxBlockSize;
        return b;
    };

    channelBuffers.assign ((size_t) numChannels + 1, nullptr);
    for (auto& b : channelBuffers)
        b = next();
    stereoLeft.assign ((size_t) numChannels, nullptr);
    stereoRight.assign ((size_t) numChannels, nullptr);
    for (int c = 0; c < numChannels; ++c)
    {
        stereoLeft[(size_t) c] = next();
        stereoRight[(size_t) c] = next();
    }
    outputBuffers.assign ((size_t) numOutputBuffers, nullptr);
    for (auto& b : outputBuffers)
        b = next();

    active = std::make_unique<bool[]> ((size_t) numChannels + 1);
    std::fill (active.get(), active.get() + numChannels + 1, false);
    inputLevels.assign ((size_t) numChannels + 1, 0.0);
    // Each output is marked at most once per block, so markedOutputs never grows past the capacity
    // reserved here and the audio thread does not allocate.
    outputMarks.assign ((size_t) numOutputBuffers, 0);
    markedOutputs.clear();
    markedOutputs.reserve ((size_t) numOutputBuffers);
    outputMeterLeft.assign ((size_t) numChannels, 0.0);
    outputMeterRight.assign ((size_t) numChannels, 0.0);
    gainReductionDB.assign ((size_t) numChannels, 0.0);

    // Delay compensation: up to one second.
    delayLength = (int) std::ceil (sr) + 1;
    delayLeft.assign ((size_t) delayLength, 0.0f);
    delayRight.assign ((size_t) delayLength, 0.0f);
    delayWritePosition = 0;
    primed = false;

    // Latency test: a 5 ms 2 kHz burst under a Hann window, a 2 s capture.
    const int burstLength = std::max (1, (int) (sr * 0.005));
    burst.assign ((size_t) burstLength, 0.0f);
    const double window = (double) std::max (1, burstLength - 1);
    for (int i = 0; i < burstLength; ++i)
        burst[(size_t) i] = (float) (std::sin (twoPi * 2000.0 * i / sr) * (0.5 - 0.5 * std::cos (twoPi * i / window)) * 0.8);
    capture.assign ((size_t) std::max (1, (int) (sr * 2.0)), 0.0f);
    burstPosition = 0;
    capturePosition = 0;
    burstStartIndex = -1;
    burstEarliestReturn = -1;
    latencyState.store (latencyIdle);

    {
        // Under the lock, as copyMeters may be reading these on the message thread.
        const juce::SpinLock::ScopedLockType lock (meterLock);
        meterInputLevels.assign ((size_t) numChannels + 1, 0.0f);
        meterOutputLeft.assign ((size_t) numChannels, 0.0f);
        meterOutputRight.assign ((size_t) numChannels, 0.0f);
        meterGainReductionDB.assign ((size_t) numChannels, 0.0f);
        meterMasterLevel = 0.0f;
        meterLoad = 0.0f;
    }

    smoothedLoad = 0.0f;
    ready.store (true);
}

void RealtimeState::audioDeviceStopped()
{
    ready.store (false);
}

void RealtimeState::audioDeviceError (const juce::String& message)
{
    if (errorFunction)
        errorFunction (message);
}

//==============================================================================
void RealtimeState::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                      float* const* outputs, int numOutputs, int n,
                                                      const juce::AudioIODeviceCallbackContext&)
{
    const juce::ScopedNoDenormals noDenormals;

    // Counted before the ready check, so silent blocks are counted too.
    if (blockCounter != nullptr)
        blockCounter->fetch_add (1);

    zeroOutputs (outputs, numOutputs, n);

    // A block beyond maxBlockSize would run past the end of each buffer in the slab.
    if (! ready.load (std::memory_order_acquire) || n < 1 || n > maxBlockSize)
        return;

    processBlock (inputs, numInputs, outputs, numOutputs, n);

    // The tap gets the raw inputs after processing, including blocks where processBlock found no
    // parameter set.
    if (auto* t = tap.load (std::memory_order_acquire))
        t->processInput (inputs, numInputs, n, sampleRate.load (std::memory_order_relaxed));
}

void RealtimeState::markOutput (int channel, int outs) noexcept
{
    // Channel -1 (no burst) and outputs past this block's count are ignored; the mark makes each
    // output cleared and copied only once per block.
    if (channel < 0 || channel >= outs || outputMarks[(size_t) channel] != 0)
        return;
    outputMarks[(size_t) channel] = 1;
    markedOutputs.push_back (channel); // within the reserved capacity
}

void RealtimeState::processBlock (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int n) noexcept
{
    const auto startTicks = juce::Time::getHighResolutionTicks();
    const double sr = sampleRate.load (std::memory_order_relaxed);

    const RealtimeParams* p = currentSet != nullptr ? currentSet->load (std::memory_order_acquire) : nullptr;
    if (p == nullptr)
        return;

    auto* const br = bridge.load (std::memory_order_acquire);
    if (inputs == nullptr)
        numInputs = 0;
    if (outputs == nullptr)
        numOutputs = 0;

    // The smallest of the three counts, so a parameter set built for another channel count indexes
    // neither its routes nor these buffers out of range.
    const int channels = std::max (0, std::min ({ p->numChannels, numChannels, (int) p->routes.size() }));
    const int outs = std::min ((int) outputBuffers.size(), numOutputs);

    automix->takeParameterSet (*p);
    automix->setReference (numChannels);

    // Latency test, capture side. The test members are this thread's from the block that
    // takes up a new run to the store that hands the capture over, which is the last thing
    // done with them (after the burst side below).
    int burstOutput = -1;
    bool latencyActive = false, captureComplete = false;
    {
        int test = latencyState.load (std::memory_order_acquire);

        if (test == latencyCancelling)
        {
            // Only the audio thread ends a cancel, as it is the one using the test members. If the
            // message thread has re-armed meanwhile, the exchange fails and the next block takes
            // up the new run.
            latencyState.compare_exchange_strong (test, latencyIdle, std::memory_order_acq_rel);
        }
        else if (test == latencyArming)
        {
            // A new run: its channels were published with the arming state (read after
            // taking the run up, so a run re-armed meanwhile is never started with the
            // channels of the one before).
            latencyActive = latencyState.compare_exchange_strong (test, latencyRunning, std::memory_order_acq_rel);
            if (latencyActive)
            {
                latencyOutputChannel = latencyRequestedOutput.load (std::memory_order_relaxed);
                latencyInputChannel = latencyRequestedInput.load (std::memory_order_relaxed);
                burstPosition = 0;
                capturePosition = 0;
                burstStartIndex = -1;
                burstEarliestReturn = -1;
            }
        }
        else
        {
            latencyActive = test == latencyRunning;
        }
    }

    if (latencyActive)
    {
        // burstStartIndex is -1 after taking up a run, so only the run's first block records where
        // its input starts in the capture.
        const bool firstBlock = burstStartIndex < 0;
        if (firstBlock)
            burstStartIndex = capturePosition;

        const int room = (int) capture.size() - capturePosition;
        if (room > 0)
        {
            const int count = std::min (n, room);
            const int in = latencyInputChannel;
            // A missing input channel records silence, so the run still completes and finds no
            // signal.
            if (in >= 0 && in < numInputs && inputs[in] != nullptr)
                std::memcpy (capture.data() + capturePosition, inputs[in], sizeof (float) * (size_t) count);
            else
                std::memset (capture.data() + capturePosition, 0, sizeof (float) * (size_t) count);
            capturePosition += count;
        }
        // This block's input came in before its output, the burst's start, went out.
        if (firstBlock)
            burstEarliestReturn = capturePosition;
        // The capture fills after a fixed number of blocks: 96000 samples at n 512 take 188
        // blocks, the last one partial.
        captureComplete = capturePosition >= (int) capture.size();

        if (burstPosition < (int) burst.size())
            burstOutput = latencyOutputChannel;
    }

    const bool passthroughActive = p->delayCompensationEnabled && delayLength > 0
                                   && p->delayCompensationInputLeftChannel >= 0
                                   && p->delayCompensationOutputLeftChannel >= 0;

    // Mono inputs.
    for (int c = 0; c < numChannels; ++c)
    {
        // Every flag and level is reset each block, so channels past the usable count, stereo-mode
        // channels and those without an input stay inactive for the automix.
        active[c] = false;
        inputLevels[(size_t) c] = 0.0;
        if (c >= channels)
            continue;
        const auto& route = p->routes[(size_t) c];
        const int in = route.inputChannel;
        if (route.channelMode != ChannelMode::stereo && in >= 0 && in < numInputs && inputs[in] != nullptr)
        {
            active[c] = true;
            double* buffer = channelBuffers[(size_t) c];
            toDouble (inputs[in], buffer, n);
            inputLevels[(size_t) c] = rms (buffer, n);
        }
    }

    // The reference channel: pink noise, never output.
    {
        double* buffer = channelBuffers[(size_t) numChannels];
        const double gain = p->referenceNoiseGain;
        for (int k = 0; k < n; ++k)
            buffer[k] = pink.next() * gain * referenceScale;
        // The reference is always active, whatever the gain.
        active[numChannels] = true;
        inputLevels[(size_t) numChannels] = rms (buffer, n);
    }

    // Mono inserts, in slot order.
    const int numSlots = (int) p->slotProcessors.size();
    // Slot index 5c + j: the loop stops at the end of the vector, and a slot past the end of
    // slotBypassed counts as not bypassed.
    const int numBypass = (int) p->slotBypassed.size();
    if (numSlots > 0)
    {
        for (int c = 0; c < channels; ++c)
        {
            if (! active[c])
                continue;
            for (int j = 0; j < RealtimeParams::slotsPerChannel; ++j)
            {
                const int i = RealtimeParams::slotsPerChannel * c + j;
                if (i >= numSlots)
                    break;
                auto* slot = p->slotProcessors[(size_t) i];
                if (slot != nullptr && ! (i < numBypass && p->slotBypassed[(size_t) i]))
                    slot->processMono (channelBuffers[(size_t) c], n);
            }
        }
    }

    automix->process (channelBuffers.data(), n, active.get());

    // Outputs written this block.
    markedOutputs.clear();
    for (int o : p->usedOutputs)
        markOutput (o, outs);
    // With a bridge the master goes to the other device, so its outputs here are not marked and
    // stay silent unless something else writes them.
    if (br == nullptr)
        for (int o : p->masterOutputs)
            markOutput (o, outs);
    markOutput (burstOutput, outs);
    if (passthroughActive)
    {
        markOutput (p->delayCompensationOutputLeftChannel, outs);
        markOutput (p->delayCompensationOutputLeftChannel + 1, outs);
    }
    for (int o : markedOutputs)
        std::memset (outputBuffers[(size_t) o], 0, sizeof (double) * (size_t) n);

    const auto inRange = [outs] (int o) { return o >= 0 && o < outs; };

    // Mono channels to their outputs.
    for (int c = 0; c < channels; ++c)
    {
        const auto& route = p->routes[(size_t) c];
        if (route.channelMode == ChannelMode::stereo)
            continue;
        const double* a = automix->getChannelOutput (c);
        if (route.outputKind == RoutingKind::mono)
        {
            if (inRange (route.monoOutput))
                add (outputBuffers[(size_t) route.monoOutput], a, n);
        }
        else if (route.outputKind == RoutingKind::stereo)
        {
            if (inRange (route.leftOutput))
                addScaled (outputBuffers[(size_t) route.leftOutput], a, route.leftGain, n);
            if (inRange (route.rightOutput))
                addScaled (outputBuffers[(size_t) route.rightOutput], a, route.rightGain, n);
            // The stereo meters scale the post-automix level by each side's pan factor: pan 0
            // gives 0.7071 of the level on each side.
            const double level = rms (a, n);
            outputMeterLeft[(size_t) c] = level * std::abs (route.leftGain);
            outputMeterRight[(size_t) c] = level * std::abs (route.rightGain);
        }
    }

    // Stereo channels: inserts, mute and trim only.
    for (int c = 0; c < channels; ++c)
    {
        const auto& route = p->routes[(size_t) c];
        if (route.channelMode != ChannelMode::stereo)
            continue;

        const int l = route.stereoInputLeftChannel;
        // The right input is l + 1, so both must lie below numInputs; otherwise the channel only
        // has its meters cleared.
        if (route.outputKind == RoutingKind::stereo && l >= 0 && l + 1 < numInputs
            && inputs[l] != nullptr && inputs[l + 1] != nullptr)
        {
            double* left = stereoLeft[(size_t) c];
            double* right = stereoRight[(size_t) c];
            toDouble (inputs[l], left, n);
            toDouble (inputs[l + 1], right, n);

            for (int j = 0; j < RealtimeParams::slotsPerChannel; ++j)
            {
                const int i = RealtimeParams::slotsPerChannel * c + j;
                if (i >= numSlots)
                    break;
                auto* slot = p->slotProcessors[(size_t) i];
                if (slot != nullptr && ! (i < numBypass && p->slotBypassed[(size_t) i]))
                    slot->processStereo (left, right, n);
            }

            // Stereo channels skip the automix; their gain is the channel's trim, 0 when muted or
            // when the set has no automix entry for it. A trim of 0.5 halves both sides.
            double g = 0.0;
            if (c < (int) p->automixChannels.size())
                g = p->automixChannels[(size_t) c].muted ? 0.0 : p->automixChannels[(size_t) c].trim;

            if (inRange (route.leftOutput))
                addScaled (outputBuffers[(size_t) route.leftOutput], left, g, n);
            if (inRange (route.rightOutput))
                addScaled (outputBuffers[(size_t) route.rightOutput], right, g, n);
            outputMeterLeft[(size_t) c] = rms (left, n) * g;
            outputMeterRight[(size_t) c] = rms (right, n) * g;
        }
        else
        {
            outputMeterLeft[(size_t) c] = 0.0;
            outputMeterRight[(size_t) c] = 0.0;
        }
    }

    // The master bus, unless a separate device plays it.
    const double* master = automix->getMasterBus();
    const auto& masterRouting = p->masterOutputRouting;
    if (br == nullptr)
    {
        if (masterRouting.kind == RoutingKind::mono)
        {
            if (inRange (masterRouting.channel))
                add (outputBuffers[(size_t) masterRouting.channel], master, n);
        }
        else if (masterRouting.kind == RoutingKind::stereo)
        {
            // The master bus is mono: a stereo routing sends the same signal to both outputs,
            // unscaled.
            if (inRange (masterRouting.left))
                add (outputBuffers[(size_t) masterRouting.left], master, n);
            if (inRange (masterRouting.right))
                add (outputBuffers[(size_t) masterRouting.right], master, n);
        }
    }

    // Latency test, burst side: on top of whatever else uses that output.
    if (inRange (burstOutput))
    {
        // The burst is added on top of whatever else uses the output, and continues across blocks
        // until done: a 240-sample burst fits in a first block of 512.
        const int count = std::min (n, (int) burst.size() - burstPosition);
        double* out = outputBuffers[(size_t) burstOutput];
        for (int k = 0; k < count; ++k)
            out[k] += (double) burst[(size_t) (burstPosition + k)];
        burstPosition += count;
    }

    // The capture goes to the message thread; unless the run was cancelled meanwhile (the
    // next block then takes the cancel).
    if (captureComplete)
    {
        int expected = latencyRunning;
        // The exchange succeeds only from running, so a cancel that came in meanwhile is left for
        // the next block.
        latencyState.compare_exchange_strong (expected, latencyCaptured, std::memory_order_acq_rel);
    }

    // Runs after all mixing; it assigns, not adds, the two outputs it uses.
    processDelayCompensation (*p, inputs, numInputs, n);
    if (! passthroughActive)
        primed = false;

    // Only marked outputs are converted; the rest keep the zeros written at the start of the
    // callback. The marks are reset here for the next block.
    for (int o : markedOutputs)
    {
        if (outputs[o] != nullptr)
        {
            const double* src = outputBuffers[(size_t) o];
            float* dst = outputs[o];
            for (int k = 0; k < n; ++k)
                dst[k] = (float) src[k];
        }
        outputMarks[(size_t) o] = 0;
    }
    markedOutputs.clear();

    if (br != nullptr)
    {
        // Mono routing sends the master to one channel, stereo to left and right; other kinds pass
        // -1, which the bridge's range checks skip.
        const int first = masterRouting.kind == RoutingKind::mono     ? masterRouting.channel
                        : masterRouting.kind == RoutingKind::stereo ? masterRouting.left
                                                                     : -1;
        const int second = masterRouting.kind == RoutingKind::stereo ? masterRouting.right : -1;
        br->push (master, n, first, second);
    }

    // Gain reduction from the detector's own gains (no trim, group, mute or bypass).
    const auto& gains = automix->getDetectorGains();
    const int numGains = std::min (numChannels, (int) gains.size());
    for (int j = 0; j < numGains; ++j)
        gainReductionDB[(size_t) j] = std::max (0.0, -20.0 * std::log10 (std::max (gains[(size_t) j], 1.0e-6)));

    const double elapsed = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
    // Processing time over the block's duration: a block of 512 at 48000 Hz lasts 10.67 ms, so
    // 5.33 ms of work gives 0.5. Each block moves the smoothed value a fifth of the way.
    const double load = juce::jlimit (0.0, 1.0, elapsed / ((double) n / sr));
    smoothedLoad += ((float) load - smoothedLoad) * 0.2f;

    // The audio thread never waits for the lock: while the message thread holds it, this block's
    // meters are skipped.
    if (meterLock.tryEnter())
    {
        if (meterInputLevels.size() == inputLevels.size())
        {
            for (size_t i = 0; i < inputLevels.size(); ++i)
                meterInputLevels[i] = (float) inputLevels[i];
            for (size_t c = 0; c < (size_t) numChannels; ++c)
            {
                meterOutputLeft[c] = (float) outputMeterLeft[c];
                meterOutputRight[c] = (float) outputMeterRight[c];
                meterGainReductionDB[c] = (float) gainReductionDB[c];
            }
            meterMasterLevel = (float) automix->getMasterLevel();
            meterLoad = smoothedLoad;
        }
        meterLock.exit();
    }
}

void RealtimeState::processDelayCompensation (const RealtimeParams& p, const float* const* inputs, int numInputs, int n) noexcept
{
    const int i = p.delayCompensationInputLeftChannel;
    const int o = p.delayCompensationOutputLeftChannel;
    // Needs both inputs i and i + 1 and both outputs o and o + 1 within range; otherwise the block
    // does nothing.
    if (! p.delayCompensationEnabled || delayLength <= 0 || i < 0 || i + 1 >= numInputs
        || o < 0 || o + 1 >= (int) outputBuffers.size() || inputs[i] == nullptr || inputs[i + 1] == nullptr)
        return;

    if (! primed)
    {
        std::fill (delayLeft.begin(), delayLeft.end(), 0.0f);
        std::fill (delayRight.begin(), delayRight.end(), 0.0f);
        delayWritePosition = 0;
        primed = true;
    }

    const double ms = std::isfinite (p.delayCompensationMs) ? juce::jlimit (0.0, 1000.0, p.delayCompensationMs) : 0.0;
    // Non-finite times count as 0 and the rest are clamped to 0..1000 ms: 10 ms at 48000 Hz gives
    // d = 480.
    const int d = juce::jlimit (0, delayLength - 1, (int) std::round (ms / 1000.0 * sampleRate.load (std::memory_order_relaxed)));

    const float* inL = inputs[i];
    const float* inR = inputs[i + 1];
    double* outL = outputBuffers[(size_t) o];
    double* outR = outputBuffers[(size_t) o + 1];
    int w = delayWritePosition;
    for (int k = 0; k < n; ++k)
    {
        delayLeft[(size_t) w] = inL[k];
        delayRight[(size_t) w] = inR[k];
        // Each sample is written before the read, so d = 0 passes the current sample straight
        // through.
        const int r = (delayLength + w - d) % delayLength;
        outL[k] = (double) delayLeft[(size_t) r];
        outR[k] = (double) delayRight[(size_t) r];
        w = (w + 1) % delayLength;
    }
    delayWritePosition = w;
}

//==============================================================================
void RealtimeState::copyMeters (MeterSnapshot& out)
{
    // The vector copies happen here on the message thread; the audio thread meanwhile skips its
    // meter update rather than wait.
    const juce::SpinLock::ScopedLockType lock (meterLock);
    out.inputLevels = meterInputLevels;
    out.outputLeft = meterOutputLeft;
    out.outputRight = meterOutputRight;
    out.gainReductionDB = meterGainReductionDB;
    out.masterLevel = meterMasterLevel;
    out.load = meterLoad;
}

void RealtimeState::clearMeters()
{
    const juce::SpinLock::ScopedLockType lock (meterLock);
    for (auto* v : { &meterInputLevels, &meterOutputLeft, &meterOutputRight, &meterGainReductionDB })
        std::fill (v->begin(), v->end(), 0.0f);
    meterMasterLevel = 0.0f;
}

//==============================================================================
bool RealtimeState::armLatencyTest (int outputChannel, int inputChannel)
{
    if (! ready.load())
        return false;

    // The audio thread takes the run up at its next block: it resets the positions itself,
    // so nothing it may still be using in a block is written here.
    for (int test = latencyState.load (std::memory_order_acquire);;)
    {
        // Idle, captured and cancelling can all be armed; arming from captured drops a capture not
        // yet taken. The requested channels are stored before the exchange whose release publishes
        // them, and a weak exchange that fails, spuriously or not, reloads test and checks again.
        if (test == latencyRunning || test == latencyArming)
            return false;

        latencyRequestedOutput.store (outputChannel, std::memory_order_relaxed);
        latencyRequestedInput.store (inputChannel, std::memory_order_relaxed);
        if (latencyState.compare_exchange_weak (test, latencyArming, std::memory_order_acq_rel))
            return true;
    }
}

void RealtimeState::cancelLatencyTest() noexcept
{
    for (int test = latencyState.load (std::memory_order_acquire);;)
    {
        int next;
        // A running test goes through cancelling, as its members are in use on the audio thread;
        // armed or captured tests go straight to idle.
        if (test == latencyRunning)
            next = latencyCancelling; // the audio thread ends it at its next block
        else if (test == latencyArming || test == latencyCaptured)
            next = latencyIdle;       // nothing of the audio thread's is in use
        else
            return;

        if (latencyState.compare_exchange_weak (test, next, std::memory_order_acq_rel))
            return;
    }
}

int RealtimeState::getLatencyTestState() const noexcept
{
    switch (latencyState.load (std::memory_order_acquire))
    {
        // An armed run is reported as running, as the next block starts it.
        case latencyArming:     return latencyRunning;
        case latencyCaptured:   return latencyCaptured;
        case latencyRunning:    return latencyRunning;
        default:                return latencyIdle; // idle, or a cancel the audio thread has yet to see
    }
}

bool RealtimeState::takeLatencyCapture (int& samples, bool& started, int& earliestReturn)
{
    // In the captured state the audio thread no longer touches the capture, so it is read here
    // without a lock.
    if (latencyState.load (std::memory_order_acquire) != latencyCaptured)
        return false;

    const int start = burstStartIndex;
    started = start >= 0;
    samples = -1;
    // Samples before the end of the first block's capture came in before the burst went out: with
    // n 512 and start 0, earliestReturn is 512. samples is the first index from start that reaches
    // the threshold, or -1 when none does; a hit at 1200 is 25 ms at 48000 Hz.
    earliestReturn = start >= 0 && burstEarliestReturn > start ? burstEarliestReturn - start : 0;
    if (start >= 0)
    {
        for (int i = start; i < (int) capture.size(); ++i)
        {
            if (std::abs (capture[(size_t) i]) >= latencyDetectionThreshold)
            {
                samples = i - start;
                break;
            }
        }
    }
    latencyState.store (latencyIdle, std::memory_order_release); // hands the capture back
    return true;
}

//==============================================================================
void Engine::LTCForwarder::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // With no device the previous rate is kept.
    if (device != nullptr)
        sampleRate.store (device->getCurrentSampleRate());
}

void Engine::LTCForwarder::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                             float* const* outputs, int numOutputs, int n,
                                                             const juce::AudioIODeviceCallbackContext&)
{
    const juce::ScopedNoDenormals noDenormals;
    // Each block is counted and the outputs zeroed; the tap sees the raw inputs with no ready
    // check.
    blocks.fetch_add (1, std::memory_order_acq_rel);
    zeroOutputs (outputs, numOutputs, n);
    if (auto* t = tap.load (std::memory_order_acquire))
        t->processInput (inputs, numInputs, n, sampleRate.load (std::memory_order_relaxed));
}
} // namespace talvor
