/*
 * Checks the session JSON writer and its parser wrapper against awkward values. The written text
 * must be strict JSON that Python's json module reads back to a fixed canonical form. The
 * framework's parser must read it back so that writing it again gives the same text. The
 * single-line and multi-line layouts must match a fixed form, escaped surrogates must come back
 * out as valid UTF-8, and nesting past 256 levels must be refused with a line:column message
 * before parsing, leaving the output var as it was.
 */
#include <gtest/gtest.h>

#include "session/JsonText.h"
#include "session/PythonJsonCheck.h"

#include <limits>

using namespace talvor;

namespace
{
// Builds a var around a new DynamicObject with the members set in list order; the expected outputs
// below rely on keys coming out in that order.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : members)
        o->setProperty (key, value);
    return juce::var (o);
}

juce::var array (std::initializer_list<juce::var> items)
{
    return juce::Array<juce::var> (items);
}

juce::File writeText (const juce::String& name, const juce::String& text)
{
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text, false, false, nullptr);
    return file;
}

// Mixes the cases the writer must handle: multi-byte UTF-8 and control characters in text,
// integers past 32 bits (one of magnitude 2^53 + 1, which a double cannot hold exactly), reals
// that need rounding or lose their sign, non-finite reals, empty containers and a null.
juce::var awkwardValue()
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    return object ({
        { "text", juce::String (juce::CharPointer_UTF8 ("\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80"))
                      + "\x01\x07\x1f\"\\/\x7f\t\n" },
        { "ints", array ({ 0, -1, 2147483647, (juce::int64) 4294967295LL, (juce::int64) -9007199254740993LL }) },
        { "reals", array ({ 0.1, 1e-20, 0.0001234567890123457, 2.0, -0.0, 1e300, nan, -inf, 123456.789, -0.5 }) },
        { "empty", object ({ { "a", juce::Array<juce::var>() }, { "b", object ({}) } }) },
        { "flags", array ({ true, false, juce::var() }) },
    });
}
} // namespace

// What the writer produces must be strict JSON with readable UTF-8, at most 15 decimals,
// reals that stay reals and integers that stay integers.
TEST (JsonText, AwkwardValuesGiveStrictJsonThatPythonReads)
{
    for (const bool multiLine : { false, true })
    {
        const auto text = jsonText (awkwardValue(), multiLine);

        EXPECT_TRUE (text.contains (juce::CharPointer_UTF8 ("\xc3\xa9\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80")))
            << "non-ASCII text must stay readable";
        EXPECT_FALSE (text.contains ("\\a"));
        // The only null in the value is the last flag, which is written before ']', so any "null,"
        // could only come from a non-finite real.
        EXPECT_FALSE (text.contains ("null,")) << "non-finite reals are written as 0.0";

        const auto file = writeText ("awkward.json", text);
        const auto python = test::pythonCanonicalJson (file);
        ASSERT_EQ (python.exitCode, 0) << python.output;
        // Worked values: 1e-20 rounds to 0.0 at 15 decimals, 0.0001234567890123457 becomes
        // 0.000123456789012, and -0.0, NaN and -inf each become 0.0. Meanwhile 2.0 keeps its point
        // and 4294967295 stays an integer.
        EXPECT_EQ (python.output,
                   "{\"text\":\"\\u00e9\\u65e5\\u672c\\ud83d\\ude00\\u0001\\u0007\\u001f\\\"\\\\/\\u007f\\t\\n\","
                   "\"ints\":[0,-1,2147483647,4294967295,-9007199254740993],"
                   "\"reals\":[0.1,0.0,0.000123456789012,2.0,0.0,1e+300,0.0,0.0,123456.789,-0.5],"
                   "\"empty\":{\"a\":[],\"b\":{}},"
                   "\"flags\":[true,false,null]}");
    }
}

TEST (JsonText, FrameworkParserReadsTheTextBackToTheSameText)
{
    for (const bool multiLine : { false, true })
    {
        const auto text = jsonText (awkwardValue(), multiLine);
        juce::var parsed;
        ASSERT_EQ (parseJsonText (text, parsed), "");

        // Index 3 holds 4294967295 among the ints and 2.0 among the reals, and each must keep its
        // kind through the parser.
        EXPECT_TRUE (parsed["ints"][3].isInt64());
        EXPECT_TRUE (parsed["reals"][3].isDouble()) << "a whole real must read back as a real";
        // Writing the parsed value again must reproduce the text exactly, so parsing loses nothing
        // the writer put out.
        EXPECT_EQ (jsonText (parsed, multiLine), text);
    }
}

TEST (JsonText, LayoutMatchesTheFramework)
{
    const auto v = object ({ { "a", array ({ 1, object ({ { "b", "x" } }) }) }, { "c", object ({}) } });

    // The single-line form separates items with ", " and ": ". The multi-line form uses CR LF,
    // two-space indents and keeps an empty object as {} on one line.
    EXPECT_EQ (jsonText (v, false), "{\"a\": [1, {\"b\": \"x\"}], \"c\": {}}");
    EXPECT_EQ (jsonText (v, true),
               "{\r\n  \"a\": [\r\n    1,\r\n    {\r\n      \"b\": \"x\"\r\n    }\r\n  ],\r\n  \"c\": {}\r\n}");
}

// The framework's parser turns an escaped surrogate pair into two separately encoded halves
// (not valid UTF-8); the writer must give strict parsers the real character back.
TEST (JsonText, EscapedSurrogatesFromTheParserAreWrittenAsValidUtf8)
{
    juce::var parsed;
    ASSERT_EQ (parseJsonText ("{\"t\": \"\\ud83d\\ude00 \\ud800x\"}", parsed), "");

    const auto file = writeText ("surrogates.json", jsonText (parsed, false));
    const auto python = test::runPython ("import json,sys\n"
                                         "v = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                         "sys.stdout.write(ascii(v['t']))\n",
                                         { file.getFullPathName() });
    ASSERT_EQ (python.exitCode, 0) << python.output;
    // The escaped pair comes back as one character above U+FFFF, and the lone high surrogate comes
    // back as U+FFFD.
    EXPECT_EQ (python.output, "'\\U0001f600 \\ufffdx'");
}

// Deep nesting crashes the framework's recursive parser; it must be refused before parsing.
TEST (JsonText, DeepNestingIsRefusedWithAParserError)
{
    juce::var result ("untouched");
    const auto deep = juce::String::repeatedString ("[", 100000);
    // The 257th bracket is the first one too deep, hence column 257, and the result var keeps the
    // value it held before.
    EXPECT_EQ (parseJsonText (deep, result), "1:257: error: Nesting deeper than 256 levels");
    EXPECT_EQ (result.toString(), "untouched");

    const auto deepObjects = juce::String::repeatedString ("{\"a\":", 300);
    EXPECT_TRUE (parseJsonText (deepObjects, result).endsWith ("error: Nesting deeper than 256 levels"));

    // 256 levels are fine, and brackets inside strings (escaped quotes included) do not count.
    const auto allowed = juce::String::repeatedString ("[", 255) + "[\"\\\"" + juce::String::repeatedString ("[{", 400)
                         + "'\"]" + juce::String::repeatedString ("]", 255);
    // The 256th bracket opens a string that starts with an escaped quote, so the 800 brackets
    // inside the string add no depth until the closing quote.
    ASSERT_EQ (parseJsonText (allowed, result), "");
    auto* inner = &result;
    for (int i = 0; i < 255; ++i)
        inner = &inner->getArray()->getReference (0);
    // After walking down 255 levels, the first element of the innermost array is that string,
    // which begins with the escaped quote and the brackets.
    EXPECT_TRUE ((*inner)[0].toString().startsWith ("\"[{[{"));

    // A top-level value that is neither an object nor an array is refused.
    EXPECT_EQ (parseJsonText ("5", result), "1:1: error: Expected '{' or '['");
}
