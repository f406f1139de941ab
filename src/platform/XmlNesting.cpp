#include "platform/XmlNesting.h"

#include <cstring>

namespace talvor::platform
{
namespace
{
/** The position just after the first `end` at or after `from`, or `length` when there is none. */
size_t skipPast (const char* text, size_t length, size_t from, const char* end)
{
    const size_t n = std::strlen (end);
    for (size_t i = from; i + n <= length; ++i)
        if (std::memcmp (text + i, end, n) == 0)
            return i + n;
    return length;
}

bool startsWith (const char* text, size_t length, size_t at, const char* prefix)
{
    const size_t n = std::strlen (prefix);
    return at + n <= length && std::memcmp (text + at, prefix, n) == 0;
}
} // namespace

bool xmlNestingWithin (const char* text, size_t length, int maxDepth)
{
    if (text == nullptr)
        return true;

    int depth = 0;
    size_t i = 0;
    while (i < length)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        if (startsWith (text, length, i, "<!--"))
        {
            i = skipPast (text, length, i + 4, "-->");
        }
        else if (startsWith (text, length, i, "<![CDATA["))
        {
            i = skipPast (text, length, i + 9, "]]>");
        }
        else if (startsWith (text, length, i, "<?"))
        {
            i = skipPast (text, length, i + 2, "?>");
        }
        else if (startsWith (text, length, i, "<!"))
        {
            // A declaration such as a DOCTYPE, with an internal subset in brackets.
            int brackets = 0;
            for (++i; i < length; ++i)
            {
                if (text[i] == '[')
                    ++brackets;
                else if (text[i] == ']')
                    --brackets;
                else if (text[i] == '>' && brackets <= 0)
                    break;
            }
            ++i;
        }
        else if (startsWith (text, length, i, "</"))
        {
            depth = depth > 0 ? depth - 1 : 0; // a stray close never buys room for more

            i = skipPast (text, length, i + 2, ">");
        }
        else
        {
            if (++depth > maxDepth)
                return false;

            // The rest of the tag, its quoted attribute values skipped; "/>" closes it again.
            char quote = 0, last = 0;
            for (++i; i < length; ++i)
            {
                const char c = text[i];
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    break;
                }
                last = c;
            }
            if (i < length && last == '/' && depth > 0)
                --depth;
            ++i;
        }
    }
    return true;
}
} // namespace talvor::platform
