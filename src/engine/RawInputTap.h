#pragma once

namespace talvor
{
/** Something that listens to a device's raw inputs after each audio block, such as the
    timecode reader. Called on an audio thread; an implementation must never block. */
class RawInputTap
{
public:
    virtual ~RawInputTap() = default;

    virtual void processInput (const float* const* inputs, int numInputs, int numSamples, double sampleRate) = 0;
};
} // namespace talvor
