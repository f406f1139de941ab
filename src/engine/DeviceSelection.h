#pragma once

#include <juce_core/juce_core.h>

namespace talvor
{
/** An audio device choice: driver type, input and output device, their channel counts and
    the sample rate to open with. */
struct DeviceSelection
{
    juce::String typeName;
    juce::String inputDeviceName;   // empty: no input side
    juce::String outputDeviceName;  // empty: no output side
    int numInputChannels = 0;
    int numOutputChannels = 0;
    double sampleRate = 0.0;        // 0 or less: the device's own rate

    /** typeName|inputDeviceName|outputDeviceName */
    juce::String getUID() const;

    /** "input / output" when both are named and differ, else whichever name is present. */
    juce::String getDisplayName() const;
};
} // namespace talvor
