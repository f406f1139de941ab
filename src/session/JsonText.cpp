/*
 * Turns juce::var trees, or a caller's own sequence of begin, key, value and end calls, into
 * strict JSON text in the framework's single-line or multi-line layout. JsonWriter appends to out
 * and keeps one Frame per open object or array, so beforeItem knows whether a separator is due and
 * how deep to indent. key sets pendingValue so that the value after it stays on the key's line.
 * Every string passes through writeString, which copies valid UTF-8 unchanged, escapes quotes,
 * backslashes and control bytes, and rejoins surrogate pairs that arrive split. With a sink set,
 * endObject and string hand the text over once it reaches the chunk size, and finish hands over
 * the rest.
 */
#include "session/JsonText.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <string>

namespace talvor
{
namespace
{
// Most digits kept after the point in real(); a shortest form that needs more is rounded to this
// many.
constexpr int maxDecimalPlaces = 15;

/** Bytes that go into a JSON string as they are: printable ASCII but quote and backslash. */
struct PlainAsciiTable
{
    // Indexed by byte value and zero-initialised, so control bytes and every byte from 0x80 up
    // stay false.
    bool table[256] {};

    constexpr PlainAsciiTable()
    {
        // Covers 0x20 to 0x7f, so DEL is also written as it is, which JSON allows; only quote and
        // backslash in that range need escaping.
        for (int c = 0x20; c < 0x80; ++c)
            table[c] = c != '"' && c != '\\';
    }

    constexpr bool operator[] (unsigned char c) const { return table[c]; }
};

// Built at compile time, so writeString's inner loop costs one table load per byte.
constexpr PlainAsciiTable plainAscii;


void writeEscape (std::string& out, unsigned char c)
{
    static const char* hex = "0123456789abcdef";
    out += "\\u00";
    out += hex[c >> 4];
    out += hex[c & 15];
}

// The first-byte ranges and the narrowed second-byte bounds reject overlong forms (C0, C1, E0
// 80-9F, F0 80-8F), encoded surrogates (ED A0-BF) and anything above U+10FFFF (F4 90 and up);
// remaining must be at least 1.
int sequenceLength (const unsigned char* s, size_t remaining)
{
    // Length of a well-formed UTF-8 sequence at s, or 0 when it is not one.
    const auto c = s[0];
    int length = 0;
    unsigned char low = 0x80, high = 0xbf;

    if (c >= 0xc2 && c <= 0xdf)       length = 2;
    else if (c == 0xe0)               { length = 3; low = 0xa0; }
    else if (c >= 0xe1 && c <= 0xec)  length = 3;
    else if (c == 0xed)               { length = 3; high = 0x9f; }
    else if (c >= 0xee && c <= 0xef)  length = 3;
    else if (c == 0xf0)               { length = 4; low = 0x90; }
    else if (c >= 0xf1 && c <= 0xf3)  length = 4;
    else if (c == 0xf4)               { length = 4; high = 0x8f; }
    else                              return 0;

    // The length test comes first, so s[1] is only read when the whole sequence lies inside the
    // text; a lone E2 as the last byte gives 0.
    if ((size_t) length > remaining || s[1] < low || s[1] > high)
        return 0;

    for (int i = 2; i < length; ++i)
        if ((s[i] & 0xc0) != 0x80)
            return 0;

    return length;
}

// True when s starts a three-byte ED sequence whose second byte lies in [low, high]: A0-AF marks a
// high surrogate half, B0-BF a low one, and A0-BF either.
bool isEncodedSurrogate (const unsigned char* s, size_t remaining, unsigned char low, unsigned char high)
{
    return remaining >= 3 && s[0] == 0xed && s[1] >= low && s[1] <= high && (s[2] & 0xc0) == 0x80;
}
} // namespace

//==============================================================================
void JsonWriter::newLine (int indent)
{
    out += "\r\n";
    out.append ((size_t) indent, ' ');
}

// Runs before every item in a container. It adds "," (multi-line) or ", " (single-line) after an
// earlier item, then in multi-line starts a new line indented two spaces per open container. At
// top level it writes nothing.
void JsonWriter::beforeItem()
{
    if (frames.empty())
        return;

    auto& frame = frames.back();

    if (! frame.empty)
        out += multiLine ? "," : ", ";

    frame.empty = false;

    if (multiLine)
        newLine ((int) frames.size() * indentSize);
}

void JsonWriter::open (char bracket)
{
    out += bracket;
    frames.push_back ({});
}

// The frame is popped before indenting so the closing bracket lines up with its opening line; an
// empty container gets no line break and comes out as {} or [].
void JsonWriter::close (char bracket)
{
    const bool wasEmpty = frames.back().empty;
    frames.pop_back();

    if (multiLine && ! wasEmpty)
        newLine ((int) frames.size() * indentSize);

    out += bracket;
}

// name is copied unescaped, so it must hold no quote, backslash or control byte. pendingValue
// makes the next value skip beforeItem, which keeps it on the key's line after ": ".
void JsonWriter::key (const char* name)
{
    beforeItem();
    out += '"';
    out += name;
    out += "\": ";
    pendingValue = true;
}

// Goes through writeString, so any key text is escaped; writeSessionJson uses this overload for
// participant keys read from a file.
void JsonWriter::key (const juce::String& name)
{
    beforeItem();
    writeString (name);
    out += ": ";
    pendingValue = true;
}

// A value right after a key takes the key's place. Any other value is a new array item, or the
// top-level value, and gets its separator and indent.
void JsonWriter::beginValue()
{
    if (pendingValue)
        pendingValue = false;
    else
        beforeItem();
}

void JsonWriter::beginObject()  { beginValue(); open ('{'); }
// Only endObject and string offer text to the sink, so chunk boundaries fall after a whole object
// or string. A long run of numbers or booleans keeps growing out until one of them runs.
void JsonWriter::endObject()    { close ('}'); handOver(); }
void JsonWriter::beginArray()   { beginValue(); open ('['); }
void JsonWriter::endArray()     { close (']'); }
void JsonWriter::null()         { beginValue(); out += "null"; }
void JsonWriter::boolean (bool value) { beginValue(); out += value ? "true" : "false"; }
void JsonWriter::string (const juce::String& text) { beginValue(); writeString (text); handOver(); }

// Reserving one and a half chunks leaves room for out to pass chunkSize before the next handOver
// clears it; the sink must be set before writing starts.
void JsonWriter::setSink (std::function<bool (const char*, size_t)> newSink, size_t chunkBytes)
{
    sink = std::move (newSink);
    chunkSize = chunkBytes;
    out.reserve (chunkSize + chunkSize / 2);
}

// After the sink's first failure, out is still cleared but nothing more reaches the sink, so
// memory stays bounded and finish reports false.
void JsonWriter::handOver()
{
    if (sink == nullptr || out.size() < chunkSize)
        return;

    if (! sinkFailed)
        sinkFailed = ! sink (out.data(), out.size());

    out.clear();
}

// With no sink the text stays in out for the caller; with one, out is empty afterwards.
bool JsonWriter::finish()
{
    if (sink != nullptr && ! out.empty())
    {
        if (! sinkFailed)
            sinkFailed = ! sink (out.data(), out.size());
        out.clear();
    }

    return ! sinkFailed;
}

// An int64 needs at most 20 characters (a minus sign and 19 digits), so 32 is always enough.
void JsonWriter::integer (juce::int64 value)
{
    beginValue();
    char buffer[32];
    auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    out.append (buffer, result.ptr);
}

// Type tests run in a fixed order. Arrays and objects recurse, and an object's keys are written in
// the order of its property set.
void JsonWriter::value (const juce::var& v)
{
    if (v.isString())
        string (v.toString());
    else if (v.isBool())
        boolean (static_cast<bool> (v));
    else if (v.isInt())
        integer ((juce::int64) static_cast<int> (v));
    else if (v.isInt64())
        integer (static_cast<juce::int64> (v));
    else if (v.isDouble())
        real (static_cast<double> (v));
    else if (auto* array = v.getArray())
    {
        beginArray();
        for (const auto& item : *array)
            value (item);
        endArray();
    }
    else if (auto* object = v.getDynamicObject())
    {
        beginObject();
        const auto& properties = object->getProperties();
        for (int i = 0; i < properties.size(); ++i)
        {
            key (properties.getName (i).toString());
            value (properties.getValueAt (i));
        }
        endObject();
    }
    else
    {
        null(); // void, undefined, methods, binary data: nothing JSON can hold
    }
}

// 1.0 comes from to_chars as "1" and gets ".0", giving "1.0". 0.1 stays "0.1", 2.5e15 becomes
// "2.5e+15", and NaN and infinities become 0.0.
void JsonWriter::real (double value)
{
    beginValue();

    if (! std::isfinite (value))
    {
        out += "0.0";
        return;
    }

    char buffer[512];
    char* end = buffer;

    if (std::abs (value) >= 1.0e15)
    {
        // Whole anyway; the exponent form keeps such values short.
        end = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::scientific).ptr;
    }
    else
    {
        // Shortest text that reads back to the same value, unless it needs more decimals
        // than allowed: then rounded to the allowed number.
        end = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed).ptr;
        const auto* point = std::find (buffer, end, '.');

        // 1e-20 has 20 decimals in its shortest fixed form, so it is rewritten with 15 and its
        // trailing zeros are stripped to "0.", which becomes "0.0" below. The strip always stops
        // at the point, because the point is not '0'.
        if (point != end && end - point - 1 > maxDecimalPlaces)
        {
            end = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, maxDecimalPlaces).ptr;
            while (end[-1] == '0')
                --end;
        }
    }

    std::string_view text (buffer, (size_t) (end - buffer));

    // Negative zero, or a tiny negative value rounded to zero (-1e-20 gives "-0."), is written as
    // plain 0.0.
    if (text == "-0" || text == "-0." || text == "-0.0")
        text = "0";

    out.append (text);

    // A whole number gets ".0" and a text ending in the point gets a "0", so every real reads back
    // as a real and never as an integer.
    if (text.find_first_of (".e") == std::string_view::npos)
        out += ".0";
    else if (out.back() == '.')
        out += '0';
}

// The length comes from strlen, so the text ends at its first zero byte.
void JsonWriter::writeString (const juce::String& text)
{
    out += '"';

    auto* s = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    const auto size = std::strlen (reinterpret_cast<const char*> (s));
    size_t i = 0;

    while (i < size)
    {
        // Plain printable ASCII goes out in one go (Base64 plugin states are all that).
        auto run = i;
        while (run < size && plainAscii[s[run]])
            ++run;

        if (run > i)
        {
            out.append (reinterpret_cast<const char*> (s + i), run - i);
            i = run;
            continue;
        }

        const auto c = s[i];

        if (c < 0x80)
        {
            switch (c)
            {
                case '"':  out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20)
                        writeEscape (out, c);
                    else
                        out += (char) c;
                    break;
            }

            ++i;
            continue;
        }

        // A well-formed multi-byte sequence is copied unescaped, so non-ASCII text stays UTF-8 in
        // the output.
        if (const auto length = sequenceLength (s + i, size - i))
        {
            out.append (reinterpret_cast<const char*> (s + i), (size_t) length);
            i += (size_t) length;
            continue;
        }

        // The framework's parser turns an escaped surrogate pair into two separately
        // encoded halves; join them again into the one character they stand for.
        if (isEncodedSurrogate (s + i, size - i, 0xa0, 0xaf)
            && isEncodedSurrogate (s + i + 3, size - i - 3, 0xb0, 0xbf))
        {
            // Worked example: ED A0 BD ED B8 80 gives halves D83D and DE00. The code point is
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80.
            const auto highHalf = 0xd800u + (((unsigned) s[i + 1] & 0x0f) << 6) + ((unsigned) s[i + 2] & 0x3f);
            const auto lowHalf = 0xdc00u + (((unsigned) s[i + 4] & 0x0f) << 6) + ((unsigned) s[i + 5] & 0x3f);
            const auto codePoint = 0x10000u + ((highHalf - 0xd800u) << 10) + (lowHalf - 0xdc00u);
            out += (char) (0xf0 | (codePoint >> 18));
            out += (char) (0x80 | ((codePoint >> 12) & 0x3f));
            out += (char) (0x80 | ((codePoint >> 6) & 0x3f));
            out += (char) (0x80 | (codePoint & 0x3f));
            i += 6;
            continue;
        }

        out += "\xef\xbf\xbd"; // U+FFFD for a byte that is not valid UTF-8
        // A lone encoded surrogate (ED A0-BF and one continuation byte) is replaced as a whole, so
        // its three bytes give a single U+FFFD; any other bad byte gives one U+FFFD each.
        i += isEncodedSurrogate (s + i, size - i, 0xa0, 0xbf) ? 3 : 1;
    }

    out += '"';
}

// No sink is set, so the whole text collects in writer.out and is moved out rather than copied.
std::string jsonUtf8 (const juce::var& value, bool multiLine)
{
    JsonWriter writer (multiLine);
    writer.value (value);
    return std::move (writer.out);
}

juce::String jsonText (const juce::var& value, bool multiLine)
{
    const auto bytes = jsonUtf8 (value, multiLine);
    // Built from the byte range, so no scan for the end is needed and the String holds exactly the
    // characters of jsonUtf8.
    return juce::String (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
}
} // namespace talvor
