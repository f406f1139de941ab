// Measuring the element nesting of XML from outside before the framework's parser (which has
// no depth limit) sees it: what opens an element counts, what the parser reads as text does
// not, and a count never undershoots the parser's depth.

#include "platform/XmlNesting.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace talvor
{
namespace
{
juce::String nested (int depth, const juce::String& open = "<a>", const juce::String& close = "</a>")
{
    return juce::String::repeatedString (open, depth) + juce::String::repeatedString (close, depth);
}

bool within (const juce::String& text, int maxDepth)
{
    return platform::xmlNestingWithin (text.toRawUTF8(), text.getNumBytesAsUTF8(), maxDepth);
}
} // namespace

TEST (XmlNesting, CountsWhatTheParserNestsAndSkipsWhatItReadsAsText)
{
    const struct
    {
        const char* what;
        juce::String text;
        int deepest; // the deepest limit the text fails (it passes one more)
    } cases[] = {
        { "plain nesting", nested (5), 4 },
        { "siblings do not add up", "<r>" + juce::String::repeatedString ("<a/><b x=\"1\"></b>", 50) + "</r>", 1 },
        { "a declaration, a doctype with its subset, comments and instructions",
          "<?xml version=\"1.0\"?><!DOCTYPE r [<!ELEMENT r (a)> <!ENTITY e \"<x>\">]><!-- <a><a> -->" + nested (3)
              + "<?pi <b><b> ?>",
          2 },
        { "CDATA holds text only", "<r><![CDATA[" + juce::String::repeatedString ("<a>", 40) + "]]></r>", 0 },
        { "quoted attribute values may hold < > and />", "<r a=\"<b>\" b='/>' c=\"x/\">" + nested (2) + "</r>", 2 },
        { "self-closing elements close again", "<r>" + juce::String::repeatedString ("<a x='1'/>", 10) + nested (2) + "</r>", 2 },
        { "stray closing tags buy no room", juce::String::repeatedString ("</a>", 20) + nested (4), 3 },
        { "unclosed opening tags all count", juce::String::repeatedString ("<a>", 6), 5 },
        { "an unclosed comment hides the rest, as in the parser", "<r><!-- " + nested (9), 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (within (c.text, c.deepest));
        EXPECT_TRUE (within (c.text, c.deepest + 1));
    }

    // The default limit, and texts far deeper than any stack would take.
    EXPECT_TRUE (within (nested (platform::maxXmlNestingDepth), platform::maxXmlNestingDepth));
    EXPECT_FALSE (within (nested (platform::maxXmlNestingDepth + 1), platform::maxXmlNestingDepth));
    const auto deep = juce::String::repeatedString ("<a>", 500000);
    EXPECT_FALSE (platform::xmlNestingWithin (deep.toRawUTF8(), deep.getNumBytesAsUTF8()));
    EXPECT_TRUE (platform::xmlNestingWithin (nullptr, 0));
}
} // namespace talvor
