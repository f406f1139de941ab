#pragma once

#include <juce_core/juce_core.h>

#include "platform/JsonParse.h"

#include <functional>
#include <string>
#include <vector>

namespace talvor
{
/** JSON from outside is parsed with parseJsonText (platform/JsonParse.h): the framework's
    parser behind the checks it cannot do without. */
using platform::maxJsonNestingDepth;
using platform::parseJsonText;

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

/** Writes JSON text step by step, in exactly the form of jsonText (which uses it): for
    writers that build large texts straight from their own records. Keys and values must be
    given in a well-formed order (a key before each value inside an object). */
class JsonWriter
{
public:
    explicit JsonWriter (bool multiLineLayout) : multiLine (multiLineLayout) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    /** A key of the current object; name must need no escaping (a plain ASCII constant). */
    void key (const char* name);
    void key (const juce::String& name);

    void value (const juce::var& v);
    void string (const juce::String& text);
    void integer (juce::int64 value);
    void real (double value);
    void boolean (bool value);
    void null();

    /** Hands the text to sink in pieces of about chunkBytes instead of keeping it all in
        out; sink returns false on failure, after which nothing more is handed over. Call
        finish() at the end. */
    void setSink (std::function<bool (const char*, size_t)> sink, size_t chunkBytes = 1 << 20);

    /** Hands what is left to the sink. False when the sink failed at any point. */
    bool finish();

    std::string out; // the UTF-8 text so far (not yet handed to the sink)

private:
    std::function<bool (const char*, size_t)> sink;
    size_t chunkSize = 0;
    bool sinkFailed = false;

    void handOver();

    struct Frame { bool empty = true; };

    static constexpr int indentSize = 2;
    const bool multiLine;
    std::vector<Frame> frames;
    bool pendingValue = false;

    void newLine (int indent);
    void beforeItem();
    void beginValue();
    void open (char bracket);
    void close (char bracket);
    void writeString (const juce::String& text);
};
} // namespace talvor
