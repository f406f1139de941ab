#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace talvor
{
/** Reads an optional int from stored JSON: an int, a 64-bit int that fits in an int, or a
    finite double without fraction whose magnitude is below 2147483647. Anything else is empty. */
std::optional<int> optionalIntFromVar (const juce::var& v);

} // namespace talvor
