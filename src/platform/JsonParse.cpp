#include "platform/JsonParse.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace talvor::platform
{
namespace
{
/** The largest magnitude of the digits before a number's point or exponent: the parser adds
    them up in a signed 64-bit integer (so -9223372036854775808 overflows as well). */
constexpr uint64_t largestWholeDigits = (uint64_t) std::numeric_limits<int64_t>::max();

/** Digits of an exponent, leading zeros aside, that the parser adds up in an int safely. */
constexpr int maxExponentDigits = 9;

/** At most this much of a refused number is quoted in the message. */
constexpr int maxQuotedNumberLength = 40;

/** The length of the escape "\u0000". */
constexpr size_t nulEscapeLength = 6;

bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

/** White space as the parser skips it between a "-" and its digits. */
bool isBlank (char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

struct Position
{
    int line = 1, column = 1;
};

/** Line and column of a position, counted the way the framework's parser counts them. */
Position positionOf (const juce::String& text, const char* position)
{
    Position result;

    for (auto p = text.getCharPointer(); p.getAddress() < position && ! p.isEmpty(); ++p)
    {
        ++result.column;
        if (*p == '\n')
        {
            result.column = 1;
            ++result.line;
        }
    }

    return result;
}

/** Where the parser's line and column lie in text (its end when they lie beyond it). */
const char* addressOf (const juce::String& text, Position wanted)
{
    Position at;
    auto p = text.getCharPointer();

    for (; ! p.isEmpty() && (at.line != wanted.line || at.column != wanted.column); ++p)
    {
        ++at.column;
        if (*p == '\n')
        {
            at.column = 1;
            ++at.line;
        }
    }

    return p.getAddress();
}

juce::String errorText (Position position, const juce::String& message)
{
    return juce::String (position.line) + ":" + juce::String (position.column) + ": error: " + message;
}

juce::String errorAt (const juce::String& text, const char* position, const juce::String& message)
{
    return errorText (positionOf (text, position), message);
}

/** What the check before parsing found. */
struct Check
{
    juce::String error;               // a refusal in the parser's form, or empty
    std::vector<size_t> nulEscapes;   // byte offsets of the "\u0000" escapes inside strings
};

/** Checks the number that starts at start (a "-" or a digit outside a string) and returns
    where it ends, as the parser reads it: digits, then a point and digits, then an exponent.
    Sets error when the parser cannot read it safely. */
const char* checkNumber (const juce::String& text, const char* start, juce::String& error)
{
    const char* p = start;
    const bool negative = *p == '-';

    if (negative)
    {
        ++p;
        while (isBlank (*p))
            ++p;

        if (! isDigit (*p))
        {
            error = errorAt (text, start, *p == 0 ? "Unexpected EOF in number" : "Syntax error in number");
            return p;
        }
    }

    const char* const digits = p;
    uint64_t magnitude = 0;
    bool wholeTooLarge = false;

    for (; isDigit (*p); ++p)
    {
        const auto digit = (uint64_t) (*p - '0');

        if (magnitude > (largestWholeDigits - digit) / 10)
            wholeTooLarge = true;
        else
            magnitude = magnitude * 10 + digit;
    }

    bool isReal = false, exponentTooLong = false;

    if (*p == '.')
    {
        isReal = true;
        for (++p; isDigit (*p); ++p) {}
    }

    if (*p == 'e' || *p == 'E')
    {
        isReal = true;
        const char* q = p + 1;
        if (*q == '+' || *q == '-')
            ++q;
        while (*q == '0')
            ++q;

        int significant = 0;
        for (; isDigit (*q); ++q)
            ++significant;

        exponentTooLong = significant > maxExponentDigits;
        p = q;
    }

    if (wholeTooLarge || exponentTooLong)
    {
        auto number = juce::String (negative ? "-" : "") + juce::String (digits, (size_t) (p - digits));
        if (number.length() > maxQuotedNumberLength)
            number = number.substring (0, maxQuotedNumberLength) + "...";

        const auto where = positionOf (text, start);
        const auto said = "The number " + number + " on line " + juce::String (where.line);

        error = errorText (where, isReal ? said + " has too many digits to read"
                                         : said + " is out of range: whole numbers must lie between -"
                                               + juce::String ((juce::int64) largestWholeDigits) + " and "
                                               + juce::String ((juce::int64) largestWholeDigits));
    }

    return p;
}

/** An array or an object that the scan is inside; for an object, whether a key comes next
    and the last key read (its bytes as written, without the quotes). */
struct Frame
{
    bool isObject = false;
    bool keyNext = false;
    const char* key = nullptr;
    size_t keyBytes = 0;
};

bool isHexDigit (char c) noexcept { return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

/** A key as quoted in a message: as written, at most maxQuotedNumberLength characters. */
juce::String quotedKey (const Frame& frame)
{
    auto key = juce::String::fromUTF8 (frame.key, (int) frame.keyBytes);
    if (key.length() > maxQuotedNumberLength)
        key = key.substring (0, maxQuotedNumberLength) + "...";
    return "\"" + key + "\"";
}

/** The refusal of a text that starts at start and is longer than maxJsonTextLength. */
juce::String tooLongText (const juce::String& text, const char* start, const std::vector<Frame>& frames, bool isKey)
{
    const auto where = positionOf (text, start);
    const auto tail = " on line " + juce::String (where.line) + " is longer than " + juce::String (maxJsonTextLength)
                    + " characters";

    if (isKey)
        return errorText (where, "A key" + tail);
    if (! frames.empty() && frames.back().isObject && frames.back().key != nullptr)
        return errorText (where, "The text of " + quotedKey (frames.back()) + tail);
    if (frames.size() >= 2 && frames[frames.size() - 2].isObject && frames[frames.size() - 2].key != nullptr)
        return errorText (where, "A text in " + quotedKey (frames[frames.size() - 2]) + tail);
    return errorText (where, "A text" + tail);
}

/** One pass over the text outside and inside strings, with the parser's view of both: the
    parser stops at its first syntax error, so up to there it sees the same strings, brackets
    and numbers as this scan. */
Check checkText (const juce::String& text, const juce::StringArray& dataKeys)
{
    Check check;
    const char* const begin = text.toRawUTF8();
    int depth = 0;
    std::vector<Frame> frames;

    // The string being read: its quote character (0 outside strings), where it starts, its
    // length so far in characters, and whether that length is bounded.
    char quote = 0;
    const char* stringStart = nullptr;
    size_t characters = 0;
    bool bounded = true, isKey = false;

    for (const char* p = begin; *p != 0; ++p)
    {
        const char c = *p;

        if (quote != 0)
        {
            if (c == '\\')
            {
                if (p[1] == 0)
                    break;

                if (p[1] == 'u' && p[2] == '0' && p[3] == '0' && p[4] == '0' && p[5] == '0')
                {
                    check.nulEscapes.push_back ((size_t) (p - begin));
                    p += nulEscapeLength - 1;
                    continue; // left out: not a character of the string
                }

                if (p[1] == 'u' && isHexDigit (p[2]) && isHexDigit (p[3]) && isHexDigit (p[4]) && isHexDigit (p[5]))
                    p += 5;
                else
                    ++p;
                ++characters;
            }
            else if (c == quote)
            {
                quote = 0;
                if (isKey && ! frames.empty())
                {
                    frames.back().key = stringStart + 1;
                    frames.back().keyBytes = (size_t) (p - stringStart - 1);
                    frames.back().keyNext = false;
                }
                continue;
            }
            else if ((static_cast<unsigned char> (c) & 0xc0) != 0x80)
            {
                ++characters; // a character starts here (not a UTF-8 continuation byte)
            }

            if (bounded && characters > (size_t) maxJsonTextLength)
            {
                // Binary data under a key that holds it may be as long as it is.
                const bool isData = ! isKey && ! frames.empty() && frames.back().isObject && frames.back().key != nullptr
                                 && dataKeys.contains (juce::String::fromUTF8 (frames.back().key, (int) frames.back().keyBytes));
                if (! isData)
                {
                    check.error = tooLongText (text, stringStart, frames, isKey);
                    return check;
                }
                bounded = false;
            }
            continue;
        }

        if (c == '"' || c == '\'')
        {
            quote = c;
            stringStart = p;
            characters = 0;
            bounded = true;
            isKey = ! frames.empty() && frames.back().isObject && frames.back().keyNext;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxJsonNestingDepth)
            {
                check.error = errorAt (text, p, "Nesting deeper than " + juce::String (maxJsonNestingDepth) + " levels");
                return check;
            }
            frames.push_back ({ c == '{', c == '{', nullptr, 0 });
        }
        else if (c == ']' || c == '}')
        {
            --depth;
            if (! frames.empty())
                frames.pop_back();
        }
        else if (c == ',')
        {
            if (! frames.empty() && frames.back().isObject)
                frames.back().keyNext = true;
        }
        else if (c == '-' || isDigit (c))
        {
            const char* end = checkNumber (text, p, check.error);
            if (check.error.isNotEmpty())
                return check;

            p = end - 1;
        }
    }

    return check;
}

/** The text without the escapes at the given byte offsets. */
juce::String withoutEscapes (const juce::String& text, const std::vector<size_t>& offsets)
{
    const char* const bytes = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    std::string kept;
    kept.reserve (size);

    size_t from = 0;
    for (const auto offset : offsets)
    {
        kept.append (bytes + from, offset - from);
        from = offset + nulEscapeLength;
    }
    kept.append (bytes + from, size - from);

    return juce::String::fromUTF8 (kept.data(), (int) kept.size());
}

/** The parser's message about parsed (original without the escapes at removed), with its
    line and column counted in original. */
juce::String inOriginalPositions (const juce::String& message, const juce::String& parsed,
                                  const juce::String& original, const std::vector<size_t>& removed)
{
    const auto lineText = message.upToFirstOccurrenceOf (":", false, false);
    const auto rest = message.fromFirstOccurrenceOf (":", false, false);
    const auto columnText = rest.upToFirstOccurrenceOf (":", false, false);
    const juce::String separator (": error: ");

    if (! lineText.containsOnly ("0123456789") || ! columnText.containsOnly ("0123456789")
        || lineText.isEmpty() || columnText.isEmpty() || ! rest.substring (columnText.length()).startsWith (separator))
        return message;

    const auto inParsed = (size_t) (addressOf (parsed, { lineText.getIntValue(), columnText.getIntValue() }) - parsed.toRawUTF8());

    size_t inOriginal = inParsed;
    for (size_t i = 0; i < removed.size() && removed[i] - i * nulEscapeLength <= inParsed; ++i)
        inOriginal += nulEscapeLength;

    return errorAt (original, original.toRawUTF8() + inOriginal, rest.substring (columnText.length() + separator.length()));
}
} // namespace

juce::String parseJsonText (const juce::String& text, juce::var& result, const juce::StringArray& dataKeys)
{
    const auto check = checkText (text, dataKeys);
    if (check.error.isNotEmpty())
        return check.error;

    const auto parsedText = check.nulEscapes.empty() ? text : withoutEscapes (text, check.nulEscapes);

    juce::var parsed;
    const auto parseResult = juce::JSON::parse (parsedText, parsed);

    if (parseResult.failed())
        return check.nulEscapes.empty() ? parseResult.getErrorMessage()
                                        : inOriginalPositions (parseResult.getErrorMessage(), parsedText, text, check.nulEscapes);

    result = std::move (parsed);
    return {};
}
} // namespace talvor::platform
