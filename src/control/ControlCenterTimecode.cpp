// Timecode following: LTC captured from an audio input and decoded on the message thread,
// or MTC from the MIDI hub; the running state, the readout and the three timers.

#include "control/ControlCenterImpl.h"

namespace talvor
{
//==============================================================================
// Starting and stopping the sources

void ControlCenter::Impl::startTimecode()
{
    if (timecodeSource == TimecodeSource::audioLTC)
    {
        // Only while audio runs: the engine's start calls back here.
        if (const auto rate = getLtcSampleRate())
            ltcEnable (*rate);
        return;
    }

    if (mtcStarted)
        return;
    mtcStarted = true;
    mtcAssembler.expectedPiece = 0;
    lastMtcMs.reset();
    mtcStale = false;
    if (! hub.isClientEnabled (1))
        hub.setClientEnabled (1); // stays enabled from now on
    startTimer (mtcWatchTimerId, mtcWatchPeriodMs);
}

std::optional<double> ControlCenter::Impl::getLtcSampleRate() const
{
    if (! engine.isRunning())
        return std::nullopt;

    const auto& main = engine.getMainDeviceSelection();
    const auto& ltc = engine.getLTCCaptureDeviceSelection();
    if (main.has_value() && ltc.has_value() && main->getUID() != ltc->getUID())
    {
        double rate = 0.0;
        if (auto* device = engine.getLTCCaptureDevice(); device != nullptr && device->isOpen())
            rate = device->getCurrentSampleRate();
        if (rate <= 0.0)
            rate = ltc->sampleRate;
        if (rate > 0.0)
            return rate;
    }
    return engine.getSampleRate(); // the open device's, else the main choice's, else 48000
}

void ControlCenter::Impl::ltcEnable (double sampleRate)
{
    ltcTap->setChannel (ltcInputChannel.value_or (-1));
    ltcTap->resetSampleRate();
    ltcTap->enable (sampleRate);

    newLtcDecoder (sampleRate);
    ltcLastSamplesMs = nowMs();
    startTimer (ltcTimerId, ltcPullPeriodMs);
}

void ControlCenter::Impl::newLtcDecoder (double sampleRate)
{
    ltcDecoder = std::make_unique<dsp::LTCDecoder> (ltcFrameRate, sampleRate);
    ltcSampleRate = sampleRate;
    ltcDecoder->onFrame = [this] (const dsp::LTCTimecode& timecode) { onTimecode (timecode, TimecodeSource::audioLTC); };
    ltcDecoder->onSignalLost = [this] { onTimecodeLost (TimecodeSource::audioLTC); };
}

void ControlCenter::Impl::stopLtcCapture()
{
    stopTimer (ltcTimerId);
    ltcTap->disable();
    ltcDecoder.reset();
}

void ControlCenter::Impl::stopMtc()
{
    mtcStarted = false;
    stopTimer (mtcWatchTimerId);
}

void ControlCenter::Impl::releaseLtcTap()
{
    engine.setRawInputTap (nullptr);
    ltcTap->disable();

    if (! engine.isRunning())
    {
        ltcTap.reset();
        return;
    }

    // A callback may have taken the tap just before it was taken away: wait until every
    // callback that could call it has started two more blocks.
    const auto& mainBlocks = engine.getBlockCounter();
    const uint64_t mainStart = mainBlocks.load (std::memory_order_acquire);
    const bool ltcDeviceRuns = engine.getLTCCaptureDevice() != nullptr;
    const uint64_t ltcStart = engine.getLTCCaptureBlockCount();
    const double start = nowMs();

    for (;;)
    {
        const bool mainMoved = mainBlocks.load (std::memory_order_acquire) >= mainStart + 2;
        const bool ltcMoved = ! ltcDeviceRuns || engine.getLTCCaptureBlockCount() >= ltcStart + 2;
        if (mainMoved && ltcMoved)
        {
            ltcTap.reset();
            return;
        }
        if (nowMs() - start > tapLeaveTimeoutMs)
            break;
        juce::Thread::sleep (1);
    }

    // A stalled callback: the engine's retirer deletes the tap once the audio callback moves
    // on again, or when the engine closes its devices.
    auto* stale = ltcTap.release();
    engine.getRetirer().retire ([stale] { delete stale; }, 0);
}

//==============================================================================
// Timecode arriving and going

void ControlCenter::Impl::setTimecodeRunning (bool running)
{
    if (timecodeRunning == running)
        return;
    timecodeRunning = running;
    owner.timecodeBroadcaster.sendChangeMessage();
    notifyChanged();
}

void ControlCenter::Impl::onTimecode (const dsp::LTCTimecode& timecode, TimecodeSource source)
{
    if (! timecodeEnabled || source != timecodeSource)
        return;
    setTimecodeRunning (true);
    applyTimecodePosition (timecode.toSeconds());
    pendingTimecode = timecode;
}

void ControlCenter::Impl::onTimecodeLost (TimecodeSource source)
{
    if (! timecodeEnabled || source != timecodeSource)
        return;
    timecodeStopped();
}

void ControlCenter::Impl::timecodeStopped()
{
    setTimecodeRunning (false);
    lastPushedCue.clear();
    disableTargetCorrection();
}

void ControlCenter::Impl::handleMTCMessage (const juce::MidiMessage& message)
{
    if (! mtcStarted)
        return;

    const auto result = mtcAssembler.addMessage (message.getRawData(), message.getRawDataSize());
    if (! result.isMTC)
        return;

    lastMtcMs = nowMs();
    mtcStale = false;
    if (result.timecode.has_value())
        onTimecode (*result.timecode, TimecodeSource::midiMTC);
}

void ControlCenter::Impl::handleRunningChanged (bool running)
{
    if (running)
    {
        if (timecodeEnabled)
            startTimecode(); // LTC capture at the new device's rate
        return;
    }

    if (timecodeSource != TimecodeSource::audioLTC)
        return; // MTC does not depend on the audio

    stopLtcCapture();
    // Stopped audio is stopped timecode: correction goes off as on every other stop.
    if (timecodeEnabled)
        timecodeStopped();
    else
        setTimecodeRunning (false);
}

//==============================================================================
// Timers

void ControlCenter::Impl::timerCallback (int timerId)
{
    switch (timerId)
    {
        case ltcTimerId: pullLtc(); break;
        case mtcWatchTimerId: checkMtcTimeout(); break;
        case timecodeDisplayTimerId: refreshTimecodeDisplay(); break;
        default: break;
    }
}

void ControlCenter::Impl::pullLtc()
{
    if (ltcDecoder == nullptr)
        return;

    const int n = ltcTap->pull (ltcPullBuffer);
    if (n > 0)
    {
        ltcLastSamplesMs = nowMs();
        const double tapRate = ltcTap->getSampleRate();
        ltcDecoder->process (ltcPullBuffer.data(), n, tapRate > 0.0 ? tapRate : ltcSampleRate);
        return;
    }

    // No samples at all (no input channel, or one the device does not have): the decoder,
    // which counts samples, would never notice the loss.
    if (timecodeRunning && nowMs() - ltcLastSamplesMs > ltcNoSamplesTimeoutMs)
        onTimecodeLost (TimecodeSource::audioLTC);
}

void ControlCenter::Impl::checkMtcTimeout()
{
    if (! mtcStarted || mtcStale || ! lastMtcMs.has_value() || nowMs() - *lastMtcMs <= mtcTimeoutMs)
        return;

    mtcStale = true;
    if (timecodeEnabled && timecodeSource == TimecodeSource::midiMTC)
        timecodeStopped();
}

void ControlCenter::Impl::refreshTimecodeDisplay()
{
    if (! pendingTimecode.has_value())
        return;

    const double now = nowMs();
    if (now - lastRefreshMs < timecodeRefreshIntervalMs)
        return;

    displayedTimecode = pendingTimecode;
    pendingTimecode.reset();
    displayedAtMs = now;
    lastRefreshMs = now;
    owner.timecodeBroadcaster.sendChangeMessage();
}

//==============================================================================
// Public operations

void ControlCenter::setLTCEnabled (bool enabled)
{
    auto& d = *impl;
    if (d.timecodeEnabled == enabled)
        return;

    d.timecodeEnabled = enabled;
    if (enabled)
    {
        d.startTimecode();
    }
    else
    {
        d.stopLtcCapture();
        d.stopMtc();
        d.setTimecodeRunning (false);
        d.disableTargetCorrection();
        d.lastPushedCue.clear();
    }
    sendChangeMessage();
}

bool ControlCenter::isLTCEnabled() const { return impl->timecodeEnabled; }

void ControlCenter::setTimecodeSource (TimecodeSource source)
{
    auto& d = *impl;
    if (d.timecodeSource == source)
        return;

    d.timecodeSource = source;
    sendChangeMessage();

    if (! d.timecodeEnabled)
        return;

    d.stopLtcCapture();
    d.stopMtc();
    d.setTimecodeRunning (false);
    d.displayedTimecode.reset();
    d.pendingTimecode.reset();
    d.displayedAtMs = 0.0;
    d.lastPushedCue.clear();
    d.disableTargetCorrection();
    d.startTimecode();
    timecodeBroadcaster.sendChangeMessage();
}

TimecodeSource ControlCenter::getTimecodeSource() const { return impl->timecodeSource; }

void ControlCenter::setLTCInputChannel (std::optional<int> channel)
{
    auto& d = *impl;
    d.ltcInputChannel = channel;
    d.ltcTap->setChannel (channel.value_or (-1));

    // The bits gathered so far belong to the other channel's signal: left in the decoder,
    // they would join the new signal's first bits into a frame with a wrong time.
    if (d.ltcDecoder != nullptr)
    {
        d.ltcTap->pull (d.ltcPullBuffer);
        d.newLtcDecoder (d.ltcSampleRate);
    }
    sendChangeMessage();
}

std::optional<int> ControlCenter::getLTCInputChannel() const { return impl->ltcInputChannel; }

void ControlCenter::setLTCFrameRate (dsp::FrameRate rate)
{
    impl->ltcFrameRate = rate;
    if (impl->ltcDecoder != nullptr)
        impl->ltcDecoder->rate = rate;
    sendChangeMessage();
}

dsp::FrameRate ControlCenter::getLTCFrameRate() const { return impl->ltcFrameRate; }

void ControlCenter::setMTCDeviceIdentifier (std::optional<juce::String> identifier)
{
    impl->hub.setClientDevice (1, std::move (identifier));
    impl->mtcAssembler.expectedPiece = 0;
    sendChangeMessage();
}

std::optional<juce::String> ControlCenter::getMTCDeviceIdentifier() const { return impl->hub.getClientDevice (1); }

std::vector<MidiHub::InputDevice> ControlCenter::getMidiInputs() const { return impl->hub.listInputs(); }

bool ControlCenter::isTimecodeRunning() const { return impl->timecodeRunning; }

juce::String ControlCenter::getTimecodeText() const
{
    const auto& d = *impl;
    if (! d.displayedTimecode.has_value())
        return "--:--:--:--";

    const auto& shown = *d.displayedTimecode;
    if (! d.timecodeRunning || d.displayedAtMs <= 0.0)
        return shown.toString();

    const double elapsed = std::max (0.0, (Impl::nowMs() - d.displayedAtMs) / 1000.0);
    if (elapsed > readoutFreewheelSeconds)
        return shown.toString(); // timecode stopped arriving: hold still
    return shown.advancedBy ((int) (dsp::framesPerSecond (shown.rate) * elapsed)).toString();
}
} // namespace talvor
