/*
 * Reads single typed values out of juce::var with strict type checks, each returning an empty
 * optional on a mismatch; finiteOr guards numbers on the way out.
 */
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
        // The strict bound leaves out the int limits themselves: 3.0 gives 3, 3.5 and 1e10 give
        // empty, and 2147483647.0 is refused although the 64-bit path accepts that value.
        if (std::isfinite (d) && std::floor (d) == d && std::abs (d) < 2147483647.0)
            return (int) d;
    }
    return std::nullopt;
}

std::optional<juce::String> optionalStringFromVar (const juce::var& v)
{
    if (v.isString())
        return v.toString();
    return std::nullopt;
}

std::optional<bool> optionalBoolFromVar (const juce::var& v)
{
    if (v.isBool())
        return (bool) v;
    return std::nullopt;
}

std::optional<double> optionalDoubleFromVar (const juce::var& v)
{
    // Strings and bools are refused, so neither "1.5" nor true counts as a number here.
    if (v.isInt() || v.isInt64() || v.isDouble())
        return (double) v;
    return std::nullopt;
}

double finiteOr (double x, double fallback) noexcept
{
    return std::isfinite (x) ? x : fallback;
}

} // namespace talvor
