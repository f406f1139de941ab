#pragma once

#include <array>

namespace talvor
{
/** One notch of the Anti-Feedback plugin, as the processor, its core, its editor and its
    saved state see it. */
struct AntiFeedbackFilter
{
    bool active = false;
    bool fixed = false;          // kept until cleared; otherwise released after the live hold
    double frequencyHz = 0.0;
    double q = 0.0;
    double depthDB = 0.0;        // current cut in dB (positive)
    double targetDepthDB = 0.0;  // cut the notch heads for; 0 while it fades out after a clear
};

/** The twelve notch records of one Anti-Feedback instance. */
using AntiFeedbackFilterArray = std::array<AntiFeedbackFilter, 12>;

/** Sets all twelve records to all-false, all-zero. */
inline void clearFilterArray (AntiFeedbackFilterArray& filters) noexcept
{
    for (auto& f : filters)
        f = AntiFeedbackFilter {};
}
} // namespace talvor
