#pragma once

// The framework's XML parser recurses once per level of element nesting with no limit of its
// own, so a deeply nested text (a damaged or crafted file or plugin state) would exhaust the
// stack. Texts from outside are measured here before it sees them.

#include <cstddef>

namespace talvor::platform
{
/** Deepest element nesting accepted for XML from outside; nothing TALVOR or the framework
    writes comes anywhere near it. */
constexpr int maxXmlNestingDepth = 256;

/** True when no element of the text lies deeper than maxDepth. Comments, CDATA sections,
    processing instructions and declarations are skipped, and so are quoted attribute values
    inside tags, as the parser reads them; anything else that opens a tag counts. Any thread. */
bool xmlNestingWithin (const char* text, size_t length, int maxDepth = maxXmlNestingDepth);
} // namespace talvor::platform
