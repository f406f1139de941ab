#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace talvor
{
/** Upper-case dashed 8-4-4-4-12 text of an id: the form every TALVOR file stores. */
juce::String uuidToString (const juce::Uuid& id);

/** An id from text with or without dashes and braces, either case; empty for anything else. */
std::optional<juce::Uuid> uuidFromVar (const juce::var& value);
} // namespace talvor
