#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvor::ui
{
/** Font weight of ui::font and ui::monoFont: 0 regular, 1 medium, 2 semibold, 3 bold,
    4 black. Other values act as 0. */
using FontWeight = int;

/** The proportional UI face ("Segoe UI") at a pixel height and weight. */
juce::Font font (float height, FontWeight weight);

/** The monospace face ("Cascadia Mono" when installed, else "Consolas"). */
juce::Font monoFont (float height, FontWeight weight);

/** The width of a text laid out in one line: the bounding box of all its glyphs,
    whitespace included. */
float textWidth (const juce::Font& font, const juce::String& text);

/** Most characters of a text that is laid out in lines (tooltips, paragraphs, alert
    messages): a layout measures every character and keeps an unbroken word in one line, so
    a text of millions of characters would hold the message thread for minutes and place its
    glyphs beyond where drawing can reach. Far more than any of those texts shows. */
constexpr int maxLaidOutCharacters = 10000;

/** The part of a text that is laid out: all of it, or its first maxLaidOutCharacters
    characters followed by an ellipsis. */
juce::String textToLayOut (const juce::String& text);

/** A font's height in pixels (ascent + descent times the point height when the
    height is not positive). */
float fontPixelHeight (const juce::Font& font);

/** Draws text with extra pixels between characters, filled with the brand gradient
    (purple to accent) across the drawn text itself. Glyph outlines are cached per
    text, height, style and tracking for the life of the process, so pass only
    constant texts (wordmark, fixed labels). Message thread only. */
void drawTrackedText (juce::Graphics& g, const juce::String& text, const juce::Font& font, float tracking,
                      juce::Rectangle<float> area, juce::Justification justification);

/** The advance width of drawTrackedText for a text (minus the tracking for an empty
    text); shares drawTrackedText's cache. */
float trackedTextAdvance (const juce::String& text, const juce::Font& font, float tracking);

/** The width of the wordmark at a height. */
float wordmarkWidth (float height);

/** Draws "TALVOR" in the brand gradient. */
void drawWordmark (juce::Graphics& g, juce::Rectangle<float> area, float height, juce::Justification justification);

/** Formats one double with a printf format (a constant with a single double
    conversion, such as "%.1f" or "%.0f ms"); output is cut at 127 characters. */
juce::String format (const char* format, double value);

/** The product wordmark as a component; clicks pass through it. */
class WordmarkView : public juce::Component
{
public:
    WordmarkView (float size, juce::Justification justification);

    void paint (juce::Graphics& g) override;

    float size;
    int justification;
};
} // namespace talvor::ui
