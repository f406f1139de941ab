/*
 * Builds the UI and monospace fonts by weight, measures text widths, and draws letter-spaced text
 * such as the wordmark. trackedEntry builds the outline of a tracked text once and caches it
 * together with its advance. drawTrackedText places that outline by justification and fills it
 * with a gradient. textWidth keeps a per-thread cache of measured widths.
 */
#include "ui/kit/Fonts.h"

#include "ui/kit/Palette.h"

#include <cstdio>
#include <map>
#include <unordered_map>

namespace talvor::ui
{
namespace
{
// Weights 1 and 2 share Semibold, and any value outside 1 to 4 draws Regular.
const char* uiStyleName (FontWeight weight)
{
    switch (weight)
    {
        case 1:
        case 2: return "Semibold";
        case 3: return "Bold";
        case 4: return "Black";
        default: return "Regular";
    }
}

const juce::String& monoFamily()
{
    // The installed list is checked once, and the result is kept for the process.
    static const juce::String family = juce::Font::findAllTypefaceNames().contains ("Cascadia Mono")
                                           ? juce::String ("Cascadia Mono")
                                           : juce::String ("Consolas");
    return family;
}

struct TrackedEntry
{
    juce::Path path;
    float advance = 0.0f;
};

// Message thread only; fed with constant texts, so it stays small.
std::map<juce::String, TrackedEntry>& trackedCache()
{
    static std::map<juce::String, TrackedEntry> cache;
    return cache;
}

const TrackedEntry& trackedEntry (const juce::String& text, const juce::Font& f, float tracking)
{
    const float h = fontPixelHeight (f);
    // Height is keyed to 3 decimals, so the same text at the same style, size and tracking shares
    // one entry.
    const auto key = text + "|" + juce::String (h, 3) + "|" + f.getTypefaceStyle() + "|" + juce::String (tracking);

    auto& cache = trackedCache();
    if (auto it = cache.find (key); it != cache.end())
        return it->second;

    juce::GlyphArrangement glyphs;
    float x = 0.0f;
    // Each character is laid out on its own, advancing by its width plus tracking. For example,
    // "AB" with widths 10 and 12 and tracking 1.5 puts B at 11.5 and leaves x at 25; the advance
    // drops the last tracking, giving 23.5.
    for (int i = 0; i < text.length(); ++i)
    {
        const auto ch = text.substring (i, i + 1);
        glyphs.addCurtailedLineOfText (f, ch, x, 0.0f, 1.0e10f, false);
        x += textWidth (f, ch) + tracking;
    }

    TrackedEntry entry;
    glyphs.createPath (entry.path);
    entry.advance = x - tracking;
    // std::map nodes never move, so the returned reference stays valid after later insertions.
    return cache.emplace (key, std::move (entry)).first->second;
}
} // namespace

juce::Font font (float height, FontWeight weight)
{
    return juce::Font ("Segoe UI", uiStyleName (weight), height);
}

juce::Font monoFont (float height, FontWeight weight)
{
    const auto& family = monoFamily();
    const bool heavier = weight == 1 || weight == 2;
    const char* style = heavier ? (family == "Cascadia Mono" ? "SemiBold" : "Bold") : "Regular";
    return juce::Font (family, style, height);
}

juce::String textToLayOut (const juce::String& text)
{
    if (text.length() <= maxLaidOutCharacters)
        return text;
    return text.substring (0, maxLaidOutCharacters) + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
}

float textWidth (const juce::Font& f, const juce::String& text)
{
    if (text.isEmpty())
        return 0.0f;

    // Laying glyphs out asks the font library for every glyph again, so widths already
    // measured are kept: layouts measure the same labels on every pass. One cache per
    // thread; it starts again when it grows large.
    thread_local std::unordered_map<juce::String, float> widths;
    const auto key = f.getTypefaceName() + "\n" + f.getTypefaceStyle() + "\n" + juce::String (f.getHeight(), 4) + "\n"
                     + juce::String (f.getHorizontalScale(), 4) + "\n" + juce::String (f.getExtraKerningFactor(), 4)
                     + "\n" + text;
    if (auto it = widths.find (key); it != widths.end())
        return it->second;

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (f, text, 0.0f, 0.0f);
    // The width is the box of the glyphs including whitespace, so trailing spaces count.
    const float width = glyphs.getBoundingBox (0, -1, true).getWidth();
    if (widths.size() >= 4096)
        widths.clear();
    widths.emplace (key, width);
    return width;
}

float fontPixelHeight (const juce::Font& f)
{
    const float h = f.getHeight();
    if (h > 0.0f)
        return h;
    // This covers a font whose height reads 0 or less.
    return (f.getAscent() + f.getDescent()) * f.getHeightInPoints();
}

float trackedTextAdvance (const juce::String& text, const juce::Font& f, float tracking)
{
    return trackedEntry (text, f, tracking).advance;
}

void drawTrackedText (juce::Graphics& g, const juce::String& text, const juce::Font& f, float tracking,
                      juce::Rectangle<float> area, juce::Justification justification)
{
    const auto& entry = trackedEntry (text, f, tracking);
    if (entry.path.isEmpty())
        return;

    auto path = entry.path;
    const auto bounds = path.getBounds();

    // Horizontal placement uses the advance. For example, a centred text with advance 40 in an
    // area at x 0 and width 100 gets dx 30.
    float dx = area.getX();
    if (justification.testFlags (juce::Justification::horizontallyCentred))
        dx = area.getX() + area.getWidth() / 2.0f - entry.advance / 2.0f;
    else if (justification.testFlags (juce::Justification::right))
        dx = area.getX() + area.getWidth() - entry.advance;

    float dy = 0.0f;
    // Vertical placement uses the outline's ink: with the top flag, the ink's top goes to the
    // area's top; otherwise the ink's centre goes to the area's centre.
    if (justification.testFlags (juce::Justification::top))
        dy = area.getY() - bounds.getY();
    else
        dy = area.getY() + area.getHeight() / 2.0f - (bounds.getY() + bounds.getHeight() / 2.0f);

    path.applyTransform (juce::AffineTransform::translation (dx, dy));
    if (g.getClipBounds().isEmpty())
        return;

    const auto drawn = path.getBounds();
    // The gradient spans the drawn outline from left to right, so the colours cover the text
    // whatever its width.
    g.setGradientFill (juce::ColourGradient (colours::purple, drawn.getX(), drawn.getCentreY(),
                                             colours::accent, drawn.getRight(), drawn.getCentreY(), false));
    g.fillPath (path);
}

float wordmarkWidth (float height)
{
    // This repeats trackedEntry's sum with the same weight and 1.5 tracking, so it equals the
    // advance that drawWordmark uses.
    const auto f = font (height, 4);
    const juce::String name ("TALVOR");
    float width = 0.0f;
    for (int i = 0; i < name.length(); ++i)
        width += textWidth (f, name.substring (i, i + 1)) + 1.5f;
    return width - 1.5f;
}

void drawWordmark (juce::Graphics& g, juce::Rectangle<float> area, float height, juce::Justification justification)
{
    drawTrackedText (g, "TALVOR", font (height, 4), 1.5f, area, justification);
}

juce::String format (const char* fmt, double value)
{
    char buffer[128];
    // Output longer than the buffer is cut short; fmt must take exactly one double.
    std::snprintf (buffer, sizeof (buffer), fmt, value);
    return juce::String (juce::CharPointer_UTF8 (buffer));
}

WordmarkView::WordmarkView (float sizeToUse, juce::Justification justificationToUse)
    : size (sizeToUse), justification (justificationToUse.getFlags())
{
    // The view takes no clicks, so clicks reach the components beneath it.
    setInterceptsMouseClicks (false, false);
}

void WordmarkView::paint (juce::Graphics& g)
{
    drawWordmark (g, getLocalBounds().toFloat(), size, juce::Justification (justification));
}
} // namespace talvor::ui
