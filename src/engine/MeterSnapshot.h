#pragma once

#include <vector>

namespace talvor
{
/** The engine's copy of the meters, taken on the message thread from the audio path. */
struct MeterSnapshot
{
    std::vector<float> inputLevels;     // channels + 1: linear RMS before the inserts; the last is the reference channel
    std::vector<float> outputLeft;      // channels: left (or only) output level
    std::vector<float> outputRight;     // channels: right output level
    std::vector<float> gainReductionDB; // channels: how far the automix holds each channel below unity, 0 or more
    float masterLevel = 0.0f;           // linear RMS of the finished master bus
    float load = 0.0f;                  // smoothed processing load, 0..1

    /** Zeroes every value and level, keeping the sizes. */
    void clear() noexcept
    {
        for (auto* v : { &inputLevels, &outputLeft, &outputRight, &gainReductionDB })
            for (auto& x : *v)
                x = 0.0f;
        masterLevel = 0.0f;
        load = 0.0f;
    }
};
} // namespace talvor
