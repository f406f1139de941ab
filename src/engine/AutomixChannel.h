#pragma once

#include "platform/MixerTypes.h"

namespace talvor
{
/** One channel as the automix and the stereo path see it. The parameter set carries one
    per channel plus the reference channel (last); the automix keeps its own copy. */
struct AutomixChannel
{
    GenderMode genderMode = GenderMode::neutral;
    bool muted = false;
    double trim = 1.0; // linear, 1.0 = unity
    bool bypassed = false;
    VocalRole vocalRole = VocalRole::none;
    bool isReference = false;
};
} // namespace talvor
