#include "timecode/VarConversion.h"

#include <cmath>
#include <limits>

namespace talvor
{
std::optional<int> optionalIntFromVar (const juce::var& v)
{
    if (v.isInt())
        return (int) v;

    if (v.isInt64())
    {
        // A value outside the int range would wrap into a different number: refuse it.
        const auto value = (juce::int64) v;
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
            return std::nullopt;
        return (int) value;
    }

    if (v.isDouble())
    {
        const double d = (double) v;
        if (std::isfinite (d) && std::floor (d) == d && std::abs (d) < 2147483647.0)
            return (int) d;
    }
    return std::nullopt;
}

} // namespace talvor
