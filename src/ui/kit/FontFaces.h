#pragma once

#include <juce_graphics/juce_graphics.h>

/** The faces TALVOR draws its text with. The views name the logical families
    ("Segoe UI", "Segoe UI Symbol", "Cascadia Mono", "Consolas"); these are served
    from faces embedded in the program (Open Sans, DejaVu Sans Mono, DejaVu Sans), so
    every machine draws the same glyphs with the same widths. Characters a face lacks
    (arrows, gender signs) are taken from DejaVu Sans. */
namespace talvor::ui::fontfaces
{
/** The embedded face for a logical family and style, or null when the family is not
    one of ours (the look-and-feel then asks the framework). Thread-safe. */
juce::Typeface::Ptr typefaceFor (const juce::String& family, const juce::String& style);

/** "Open Sans/Semibold" and the like: the embedded face that serves a logical family
    and style, or an empty text when the family is not mapped. */
juce::String describe (const juce::String& family, const juce::String& style);

/** Loads the regular UI face and the face it falls back on, which the first text of a
    window needs (the first face loaded reads the system's font list: a tenth of a second
    and more). */
void prepare();

/** prepare(), and the framework's list of installed fonts is left empty. Everything TALVOR
    draws comes from the embedded faces, and building that list opens every font file the
    machine has (a tenth of a second with a hundred fonts, more on a full desktop). Changes
    the process environment for a moment: call it before any other thread runs. */
void prepareWithoutInstalledFonts();

/** The family drawn for characters that the mapped faces lack. */
inline constexpr const char* fallbackFamily = "DejaVu Sans";
} // namespace talvor::ui::fontfaces
