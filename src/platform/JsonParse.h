#pragma once

// The one way TALVOR parses JSON that comes from outside (session files, the last session,
// MIDI templates, the preset index, the scan choices, plugin states). The framework's parser
// is used, but the text is checked first for what that parser cannot take safely:
//   - nesting: it recurses once per level with no limit of its own (a crafted file would
//     exhaust the stack);
//   - a "-" that no digit follows: the parser then reads the character after it whatever it
//     is, and at the end of the text it reads on past the end of its buffer;
//   - numbers too large: it adds up the digits of a number in a signed 64-bit integer (and
//     the digits of an exponent in a signed int) without a check, so a larger one overflows
//     (undefined behaviour) and would be read as a wrapped value;
//   - "\u0000" in a string: the parser takes the NUL for the end of the text. A string cannot
//     hold a NUL anyway, so the escape is left out and the string read without it.

#include <juce_core/juce_core.h>

namespace talvor::platform
{
/** Deepest nesting of arrays and objects that parseJsonText accepts; no file TALVOR writes
    comes anywhere near it. */
constexpr int maxJsonNestingDepth = 256;

/** Parses the text of a JSON file (an object or an array at the top) with the framework's
    parser, after the checks above. Returns an empty text on success (result then holds the
    value), else the reason in the parser's "line:column: error: ..." form (result is left
    as it was). Line and column count the text as given. Empty or blank text parses to a
    void value. Any thread. */
juce::String parseJsonText (const juce::String& text, juce::var& result);
} // namespace talvor::platform
