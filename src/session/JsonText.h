#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace talvor
{
/** Deepest nesting of arrays and objects that parseJsonText accepts. The framework's parser
    recurses once per level with no limit of its own, so a crafted file could exhaust the
    stack; no file TALVOR writes comes anywhere near this. */
constexpr int maxJsonNestingDepth = 256;

/** The JSON text of a value, in the framework's layout: single-line ("key": value, items
    separated by ", ") or multi-line (2-space indents, CR LF line ends).

    Unlike the framework's own writer, the output is strict JSON that any parser reads:
    text stays UTF-8 (only quotes, backslashes and control characters are escaped; invalid
    UTF-8 becomes U+FFFD), real numbers have at most 15 decimal places and keep a ".0" when
    whole, so they read back as reals, and non-finite reals are written as 0.0. Integers
    (int and int64) are written as JSON integers. Any thread. */
juce::String jsonText (const juce::var& value, bool multiLine);

/** The same text as jsonText, as UTF-8 bytes (spares a copy of large texts). */
std::string jsonUtf8 (const juce::var& value, bool multiLine);

/** Parses the text of a JSON file (an object or an array at the top) with the framework's
    parser. Refuses nesting deeper than maxJsonNestingDepth before parsing. Returns an empty
    text on success, else the parser's message in the parser's "line:column: error: ..."
    form. Empty or blank text parses to a void value. Any thread. */
juce::String parseJsonText (const juce::String& text, juce::var& result);
} // namespace talvor
