#pragma once

// Readers of single values from stored JSON. Each gives an empty optional for a value of any
// other kind; none of them throws.

#include <juce_core/juce_core.h>

#include <optional>

namespace talvor
{
/** Reads an optional int from stored JSON: an int, a 64-bit int that fits in an int, or a
    finite double without fraction whose magnitude is below 2147483647. Anything else is empty. */
std::optional<int> optionalIntFromVar (const juce::var& v);

/** A string value. */
std::optional<juce::String> optionalStringFromVar (const juce::var& v);

/** A JSON bool (an integer is not a bool here). */
std::optional<bool> optionalBoolFromVar (const juce::var& v);

/** An int, 64-bit int or double value. */
std::optional<double> optionalDoubleFromVar (const juce::var& v);

/** x, or the fallback when x is NaN or infinite. */
double finiteOr (double x, double fallback) noexcept;

} // namespace talvor
