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
//     hold a NUL anyway, so the escape is left out and the string read without it;
//   - texts of any length: a name, an address or a message of millions of characters slows
//     every window that shows it, every autosave and every quit, and a tooltip cannot even
//     draw it. Texts are bounded (maxJsonTextLength), except under keys that hold binary data
//     as Base64 (plugin states), which the caller names.

#include <juce_core/juce_core.h>

namespace talvor::platform
{
/** Deepest nesting of arrays and objects that parseJsonText accepts; no file TALVOR writes
    comes anywhere near it. */
constexpr int maxJsonNestingDepth = 256;

/** Longest text, in characters, that parseJsonText accepts as a string or a key (a character
    written as an escape counts once): far above any name, address, path, list or message
    that TALVOR writes or a person types (its longest are mute-group lists of about 5,000
    characters and paths of at most 4,096 bytes), and above any string an OSC datagram can
    carry. */
constexpr int maxJsonTextLength = 65536;

/** Parses the text of a JSON file (an object or an array at the top) with the framework's
    parser, after the checks above. Returns an empty text on success (result then holds the
    value), else the reason in the parser's "line:column: error: ..." form (result is left
    as it was). Line and column count the text as given. Empty or blank text parses to a
    void value. The strings that are values of a key in dataKeys (binary data as Base64) may
    be of any length. Any thread. */
juce::String parseJsonText (const juce::String& text, juce::var& result, const juce::StringArray& dataKeys = {});
} // namespace talvor::platform
