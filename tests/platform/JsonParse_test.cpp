// The guarded entry to the framework's JSON parser: texts the parser would read past the end
// of, or add up into an overflowing integer, are refused with the line named; "\u0000" in a
// string is left out.

#include <gtest/gtest.h>

#include "platform/JsonParse.h"

#include <cmath>
#include <limits>
#include <string>

using namespace talvor;

namespace
{
juce::String parse (const std::string& text, juce::var& result)
{
    return platform::parseJsonText (juce::String::fromUTF8 (text.data(), (int) text.size()), result);
}
} // namespace

TEST (JsonParse, NumbersTheParserCannotReadSafelyAreRefusedWithTheirLine)
{
    const std::pair<std::string, juce::String> cases[] = {
        // A "-" at the very end, or before anything but a digit.
        { "{\"a\": -", "1:7: error: Unexpected EOF in number" },
        { "[-", "1:2: error: Unexpected EOF in number" },
        { "{\"a\": -  \r\n", "1:7: error: Unexpected EOF in number" },
        { "{\"a\": -x}", "1:7: error: Syntax error in number" },
        { "[--1]", "1:2: error: Syntax error in number" },
        { "[-.5]", "1:2: error: Syntax error in number" },
        { "[-]", "1:2: error: Syntax error in number" },
        // Whole numbers beyond 64 bits, also the smallest 64-bit number (its digits alone
        // overflow while the parser adds them up).
        { "{\r\n  \"channel\": 9223372036854775808\r\n}",
          "2:14: error: The number 9223372036854775808 on line 2 is out of range: whole numbers must lie between "
          "-9223372036854775807 and 9223372036854775807" },
        { "[1,\n 2,\n 99999999999999999999]",
          "3:2: error: The number 99999999999999999999 on line 3 is out of range: whole numbers must lie between "
          "-9223372036854775807 and 9223372036854775807" },
        { "[18446744073709551617]",
          "1:2: error: The number 18446744073709551617 on line 1 is out of range: whole numbers must lie between "
          "-9223372036854775807 and 9223372036854775807" },
        { "[-9223372036854775808]",
          "1:2: error: The number -9223372036854775808 on line 1 is out of range: whole numbers must lie between "
          "-9223372036854775807 and 9223372036854775807" },
        { "[" + std::string (300, '7') + "]",
          "1:2: error: The number 7777777777777777777777777777777777777777... on line 1 is out of range: whole numbers "
          "must lie between -9223372036854775807 and 9223372036854775807" },
        // Reals whose digits the parser adds up the same way first, and exponents beyond an int.
        { "[123456789012345678901.5]", "1:2: error: The number 123456789012345678901.5 on line 1 has too many digits to read" },
        { "[1e2147483648]", "1:2: error: The number 1e2147483648 on line 1 has too many digits to read" },
        { "[-2.5E-99999999999]", "1:2: error: The number -2.5E-99999999999 on line 1 has too many digits to read" },
    };

    for (const auto& [text, expected] : cases)
    {
        juce::var result ("untouched");
        const auto error = parse (text, result);

        EXPECT_EQ (error, expected) << text;
        EXPECT_EQ (result.toString(), "untouched") << text;
    }
}

TEST (JsonParse, NumbersWithinRangeReadAsBefore)
{
    juce::var result;
    ASSERT_EQ (parse ("[9223372036854775807, -9223372036854775807, 2147483648, -5, - 7, 0, 000012, 1e308, "
                      "2.5e-300, 1e0000000000000005, 1E+999999999, 922337203685477580.75]",
                      result),
               "");
    ASSERT_EQ (result.size(), 12);
    EXPECT_TRUE (result[0].isInt64());
    EXPECT_EQ (static_cast<juce::int64> (result[0]), std::numeric_limits<juce::int64>::max());
    EXPECT_EQ (static_cast<juce::int64> (result[1]), -std::numeric_limits<juce::int64>::max());
    EXPECT_EQ (static_cast<juce::int64> (result[2]), 2147483648LL);
    EXPECT_TRUE (result[3].isInt());
    EXPECT_EQ (static_cast<int> (result[3]), -5);
    EXPECT_EQ (static_cast<int> (result[4]), -7) << "the framework's parser has always allowed blanks after the sign";
    EXPECT_EQ (static_cast<int> (result[5]), 0);
    EXPECT_EQ (static_cast<int> (result[6]), 12);
    EXPECT_EQ (static_cast<double> (result[7]), 1e308);
    EXPECT_EQ (static_cast<double> (result[8]), 2.5e-300);
    EXPECT_EQ (static_cast<double> (result[9]), 1e5);
    EXPECT_TRUE (std::isinf (static_cast<double> (result[10])));
    EXPECT_TRUE (result[11].isDouble());

    // Numbers and minus signs inside strings are text.
    ASSERT_EQ (parse ("{\"99999999999999999999\": \"-\", \"b\": '18446744073709551617 -'}", result), "");
    EXPECT_EQ (result["99999999999999999999"].toString(), "-");
    EXPECT_EQ (result["b"].toString(), "18446744073709551617 -");
}

TEST (JsonParse, NulEscapesAreLeftOutOfTheirStrings)
{
    juce::var result;
    ASSERT_EQ (parse ("{\"name\": \"Vo\\u0000x\", \"k\\u0000ey\": ['\\u0000'], \"escaped\": \"\\\\u0000\"}", result), "");
    EXPECT_EQ (result["name"].toString(), "Vox");
    EXPECT_EQ (result["key"][0].toString(), "");
    EXPECT_EQ (result["escaped"].toString(), "\\u0000") << "an escaped backslash followed by u0000 is plain text";

    // Errors after a left-out escape still name the line and column of the text as given.
    EXPECT_EQ (platform::parseJsonText ("{\"a\": \"\\u0000\\u0000\", \"b\": x}", result), "1:28: error: Syntax error");
    EXPECT_EQ (platform::parseJsonText ("{\"a\": \"\\u0000\",\n \"b\": \"\\u0000\" x}", result),
               "2:16: error: Expected ',' or '}'");
    EXPECT_EQ (platform::parseJsonText ("[\"\\u0000", result), "1:9: error: Unexpected EOF in string constant");
}

// Texts are bounded: a string or key longer than the bound is refused with its key and its
// place named (a name of millions of characters would slow every window, save and quit);
// the bound counts characters, not bytes or escapes, and data keys named by the caller
// (Base64 plugin states) may hold more.
TEST (JsonParse, TextsLongerThanTheBoundAreRefusedNamingTheirKey)
{
    constexpr int bound = platform::maxJsonTextLength;
    ASSERT_EQ (bound, 65536);
    const auto text = [] (int n, const std::string& unit = "x")
    {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += unit;
        return s;
    };
    const std::string e = "\xc3\xa9"; // two bytes, one character

    const std::pair<std::string, juce::String> refused[] = {
        { "{\"a\": \"" + text (bound + 1) + "\"}", "1:7: error: The text of \"a\" on line 1 is longer than 65536 characters" },
        { "{\"a\": 1,\r\n \"name\": '" + text (bound + 1, e) + "'}",
          "2:10: error: The text of \"name\" on line 2 is longer than 65536 characters" },
        { "{\"a\": \"" + text (bound + 1, "\\u00e9") + "\"}", "1:7: error: The text of \"a\" on line 1 is longer than 65536 characters" },
        { "{\"songSlots\": [{\"analysisProblem\": {\"kind\": \"unreadable\",\n \"reason\": \"" + text (2000000) + "\"}}]}",
          "2:12: error: The text of \"reason\" on line 2 is longer than 65536 characters" },
        { "{\"oscMuteGroups\": [\"1, 2\", \"" + text (bound + 1) + "\"]}",
          "1:28: error: A text in \"oscMuteGroups\" on line 1 is longer than 65536 characters" },
        { "{\"a\": 1, \"" + text (bound + 1) + "\": 2}", "1:10: error: A key on line 1 is longer than 65536 characters" },
        { "[\"" + text (bound + 1) + "\"]", "1:2: error: A text on line 1 is longer than 65536 characters" },
        { "{\"" + text (50) + "\": \"" + text (bound + 1) + "\"}",
          "1:56: error: The text of \"" + juce::String (text (40)) + "...\" on line 1 is longer than 65536 characters" },
        // Only the value of a data key itself may be longer.
        { "{\"presetData\": {\"name\": \"" + text (bound + 1) + "\"}}",
          "1:25: error: The text of \"name\" on line 1 is longer than 65536 characters" },
        { "{\"presetData\": [\"" + text (bound + 1) + "\"]}",
          "1:17: error: A text in \"presetData\" on line 1 is longer than 65536 characters" },
    };
    for (const auto& [json, expected] : refused)
    {
        juce::var result ("untouched");
        EXPECT_EQ (platform::parseJsonText (juce::String::fromUTF8 (json.data(), (int) json.size()), result, { "presetData" }),
                   expected);
        EXPECT_EQ (result.toString(), "untouched");
    }

    // Up to the bound a text reads, whatever its bytes; a data key's value has no bound.
    juce::var result;
    const auto base64 = text (3 * bound, "QUJD");
    const auto accepted = "{\"a\": \"" + text (bound) + "\", \"b\": \"" + text (bound, e) + "\", \"c\": \""
                        + text (bound, "\\u00e9") + "\", \"" + text (bound) + "\": 1, \"presetData\": \"" + base64 + "\"}";
    ASSERT_EQ (platform::parseJsonText (juce::String::fromUTF8 (accepted.data(), (int) accepted.size()), result, { "presetData" }), "");
    EXPECT_EQ (result["a"].toString().length(), bound);
    EXPECT_EQ (result["b"].toString().length(), bound);
    EXPECT_EQ (result["c"].toString(), juce::String (juce::CharPointer_UTF8 (text (bound, e).c_str())));
    EXPECT_EQ (result["presetData"].toString().length(), 12 * bound);

    // Without the data key named, the state is a text like any other.
    EXPECT_TRUE (parse (accepted, result).endsWith ("error: The text of \"presetData\" on line 1 is longer than 65536 characters"));
}
