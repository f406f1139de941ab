// Fonts: the logical names the views use, the faces that actually draw them, tracked text
// and the wordmark.

#include "ui/kit/KitTestSupport.h"

#include "ui/kit/FontFaces.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Layout.h"

using namespace talvor;
using talvor::test::KitTest;

namespace
{
/** A font made straight from an installed TrueType file. */
juce::Font fileFont (const char* path, float height)
{
    // The bytes are loaded straight from the file, and a file that fails to load is reported by
    // its path. This gives a reference face that does not go through the program's name mapping.
    juce::MemoryBlock data;
    EXPECT_TRUE (juce::File (path).loadFileAsData (data)) << path;
    auto face = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    return juce::Font (face).withHeight (height);
}

juce::Image textImage (const juce::Font& f, const juce::String& text)
{
    // The text is drawn in white on a 220x40 image with its baseline at y 28. Logical fonts and
    // reference fonts are drawn the same way, so their images can be compared pixel for pixel.
    return test::draw (220, 40, [&] (juce::Graphics& g)
    {
        g.setColour (juce::Colours::white);
        g.setFont (f);
        g.drawSingleLineText (text, 4, 28);
    });
}
} // namespace

TEST_F (KitTest, FontFactoriesKeepTheLogicalNamesAndStyles)
{
    struct Case { juce::Font font; const char* family; const char* style; };
    // These cases show how font (size, weight) picks a style: weights 1 and 2 both give Semibold,
    // 3 gives Bold, 4 gives Black, and 0 or out-of-range values such as 7 and -1 give Regular. For
    // the monospaced font, weights 1 and 2 give Bold, and 0 or 3 give Regular.
    const Case cases[] = {
        { ui::font (12, 0), "Segoe UI", "Regular" },
        { ui::font (12, 1), "Segoe UI", "Semibold" },
        { ui::font (12, 2), "Segoe UI", "Semibold" },
        { ui::font (12, 3), "Segoe UI", "Bold" },
        { ui::font (12, 4), "Segoe UI", "Black" },
        { ui::font (12, 7), "Segoe UI", "Regular" },
        { ui::font (12, -1), "Segoe UI", "Regular" },
        // No Cascadia Mono on this machine: Consolas, whose medium weights are "Bold".
        { ui::monoFont (13, 0), "Consolas", "Regular" },
        { ui::monoFont (13, 2), "Consolas", "Bold" },
        { ui::monoFont (13, 1), "Consolas", "Bold" },
        { ui::monoFont (13, 3), "Consolas", "Regular" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.font.getTypefaceName(), c.family);
        EXPECT_EQ (c.font.getTypefaceStyle(), c.style);
    }
    // The height is kept exactly, fractional part included.
    EXPECT_FLOAT_EQ (ui::font (17.5f, 0).getHeight(), 17.5f);
}

TEST_F (KitTest, LogicalFamiliesDrawInTheMappedFaces)
{
    struct Case { juce::Font logical; const char* file; const char* description; };
    const Case cases[] = {
        { ui::font (20, 0), "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf", "Open Sans/Regular" },
        { ui::font (20, 2), "/usr/share/fonts/truetype/open-sans/OpenSans-Semibold.ttf", "Open Sans/Semibold" },
        { ui::font (20, 3), "/usr/share/fonts/truetype/open-sans/OpenSans-Bold.ttf", "Open Sans/Bold" },
        { ui::font (20, 4), "/usr/share/fonts/truetype/open-sans/OpenSans-ExtraBold.ttf", "Open Sans/ExtraBold" },
        { ui::monoFont (20, 0), "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "DejaVu Sans Mono/Book" },
        { ui::monoFont (20, 2), "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", "DejaVu Sans Mono/Bold" },
        { juce::Font ("Segoe UI Symbol", 20.0f, juce::Font::plain), "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVu Sans/Book" },
    };
    const juce::String sample ("Mixer 0123 Qg");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        // describe turns a logical family and style into the "family/style" of the face that
        // actually draws it.
        EXPECT_EQ (ui::fontfaces::describe (c.logical.getTypefaceName(), c.logical.getTypefaceStyle()), c.description);
        const auto drawn = textImage (c.logical, sample);
        // Requiring more than 150 ink pixels keeps the next check from passing on two blank
        // images.
        EXPECT_GT (test::inkCount (drawn, ui::colours::background), 150);
        EXPECT_TRUE (test::sameImage (drawn, textImage (fileFont (c.file, 20), sample)));
        // Both the glyphs drawn and the measured width match the installed file face.
        EXPECT_FLOAT_EQ (ui::textWidth (c.logical, sample), ui::textWidth (fileFont (c.file, 20), sample));
    }
    // The weights are really different faces.
    EXPECT_LT (ui::textWidth (ui::font (20, 0), sample), ui::textWidth (ui::font (20, 4), sample));
    // The default sans face of plain framework fonts is the UI face too.
    EXPECT_TRUE (test::sameImage (textImage (juce::Font (20.0f), sample), textImage (ui::font (20, 0), sample)));
}

TEST_F (KitTest, SymbolsMissingFromTheUiFaceComeFromDejaVuSans)
{
    const auto dejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // Each symbol is drawn with the regular UI font, but must match DejaVu Sans pixel for pixel,
    // so the fallback face supplies it.
    for (const char* utf8 : { "\xe2\x86\x92", "\xe2\x99\x82", "\xe2\x99\x80" }) // → ♂ ♀
    {
        const auto symbol = juce::String::fromUTF8 (utf8);
        SCOPED_TRACE (symbol);
        const auto drawn = textImage (ui::font (20, 0), symbol);
        EXPECT_GT (test::inkCount (drawn, ui::colours::background), 20);
        EXPECT_TRUE (test::sameImage (drawn, textImage (fileFont (dejaVu, 20), symbol)));
    }
    // In a mixed text the Latin letters stay in Open Sans and the arrow is DejaVu's.
    const auto mixed = juce::String::fromUTF8 ("In 1 \xe2\x86\x92 Out 2");
    // The expected width is the sum of three pieces: "In 1 " in the UI face, the arrow in DejaVu
    // Sans, and " Out 2" in the UI face. So measuring a mixed string switches faces for each
    // glyph, not for the whole string.
    const float expected = ui::textWidth (ui::font (20, 0), "In 1 ") + fileFont (dejaVu, 20).getStringWidthFloat (juce::String::fromUTF8 ("\xe2\x86\x92"))
                         + ui::font (20, 0).getStringWidthFloat (" Out 2");
    EXPECT_NEAR (ui::font (20, 0).getStringWidthFloat (mixed), expected, 0.01f);
    // ∞ and × are in both faces the meters and read-outs use.
    for (auto f : { ui::font (20, 0), ui::monoFont (20, 0) })
        EXPECT_GT (test::inkCount (textImage (f, juce::String::fromUTF8 ("\xe2\x88\x9e\xc3\x97")), ui::colours::background), 20);
}

TEST_F (KitTest, WordmarkIsDrawnInTheBrandGradientAcrossItsOwnInk)
{
    const auto image = test::draw (200, 40, [] (juce::Graphics& g)
    {
        ui::drawWordmark (g, { 0, 0, 200, 40 }, 26, juce::Justification::centredLeft);
    });
    EXPECT_GE (test::inkCount (image, ui::colours::background), 300);

    // Colour of the ink at the far left and far right columns of the text.
    const auto ink = test::inkBounds (image, ui::colours::background);
    // Finds the brightest non-background pixel in column x within the ink's rows. The check on
    // best equal to the background lets the first ink pixel found replace the starting value, even
    // if it is darker than the background.
    const auto strongest = [&] (int x)
    {
        juce::Colour best = ui::colours::background;
        for (int y = ink.getY(); y < ink.getBottom(); ++y)
            if (image.getPixelAt (x, y).getBrightness() > best.getBrightness() || best == ui::colours::background)
                if (! test::near (image.getPixelAt (x, y), ui::colours::background, 6))
                    best = image.getPixelAt (x, y);
        return best;
    };
    // The two columns sit one column inside each end of the ink, since getRight is one past the
    // last ink column. The gradient runs from purple on the left to accent on the right, within a
    // tolerance of 40.
    const auto left = strongest (ink.getX() + 1), right = strongest (ink.getRight() - 2);
    EXPECT_TRUE (test::near (left, ui::colours::purple, 40)) << test::hex (left);
    EXPECT_TRUE (test::near (right, ui::colours::accent, 40)) << test::hex (right);

    // Centred in a wide area the short word still spans the whole gradient.
    const auto wide = test::draw (600, 40, [] (juce::Graphics& g)
    {
        ui::drawWordmark (g, { 0, 0, 600, 40 }, 15, juce::Justification::centred);
    });
    // Drawn centred in a 600-wide area, the ink sits within 3 pixels of x 300 and is under 120
    // pixels wide. The colours checked above are therefore spread across the text's own width, not
    // across the drawing area.
    const auto wideInk = test::inkBounds (wide, ui::colours::background);
    EXPECT_NEAR (wideInk.getCentreX(), 300, 3);
    EXPECT_LT (wideInk.getWidth(), 120);
}

TEST_F (KitTest, WordmarkWidthIsTheAdvanceItIsDrawnWith)
{
    for (float h : { 15.0f, 26.0f })
    {
        // The wordmark's width is the tracked advance of "TALVOR" in weight 4 with a tracking of
        // 1.5.
        EXPECT_FLOAT_EQ (ui::wordmarkWidth (h), ui::trackedTextAdvance ("TALVOR", ui::font (h, 4), 1.5f));
        // Right-justified, the advance ends at the area's right edge.
        const auto image = test::draw (300, 40, [h] (juce::Graphics& g)
        {
            ui::drawWordmark (g, { 0, 0, 290, 40 }, h, juce::Justification::centredRight);
        });
        const auto ink = test::inkBounds (image, ui::colours::background);
        // Right-justified in an area ending at x 290, the ink ends within 2.5 pixels of 290 and
        // its width is within 3 pixels of that advance.
        EXPECT_NEAR ((float) ink.getRight(), 290.0f, 2.5f);
        EXPECT_NEAR ((float) ink.getWidth(), ui::wordmarkWidth (h), 3.0f);
    }
}

TEST_F (KitTest, TrackedTextPlacement)
{
    // Top-left: the tallest glyph touches the area's top.
    const auto top = test::draw (200, 60, [] (juce::Graphics& g)
    {
        // The area's top is 12 and its left is 10. The ink's top lands within 1 pixel of 12, and
        // its left within 2 pixels of 10.
        ui::drawTrackedText (g, "TALVOR", ui::font (20, 4), 3.0f, { 10, 12, 180, 40 }, juce::Justification::topLeft);
    });
    EXPECT_NEAR (test::inkBounds (top, ui::colours::background).getY(), 12, 1);
    EXPECT_NEAR (test::inkBounds (top, ui::colours::background).getX(), 10, 2);

    // Bottom justification centres vertically, like centred.
    const auto drawWith = [] (juce::Justification j)
    {
        return test::draw (200, 60, [j] (juce::Graphics& g)
        {
            ui::drawTrackedText (g, "TALVOR", ui::font (20, 4), 3.0f, { 0, 0, 200, 60 }, j);
        });
    };
    // Bottom justification produces the same image as centredLeft, so only the horizontal part of
    // the justification places the text and vertical placement is centred.
    EXPECT_TRUE (test::sameImage (drawWith (juce::Justification::bottom | juce::Justification::left),
                                  drawWith (juce::Justification::centredLeft)));

    // More tracking, wider text.
    EXPECT_NEAR (ui::trackedTextAdvance ("TALVOR", ui::font (20, 4), 4.0f) - ui::trackedTextAdvance ("TALVOR", ui::font (20, 4), 1.0f),
                 15.0f, 0.001f);

    // An empty text draws nothing; its advance is minus the tracking.
    const auto empty = test::draw (50, 20, [] (juce::Graphics& g)
    {
        ui::drawTrackedText (g, {}, ui::font (12, 0), 2.0f, { 0, 0, 50, 20 }, juce::Justification::centred);
    });
    EXPECT_EQ (test::inkCount (empty, ui::colours::background), 0);
    // The advance is the glyph widths plus the tracking once per letter, minus one tracking. With
    // no letters that is 0 − 2 = −2.
    EXPECT_FLOAT_EQ (ui::trackedTextAdvance ({}, ui::font (12, 0), 2.0f), -2.0f);
}

TEST_F (KitTest, WordmarkViewLetsClicksThrough)
{
    ui::WordmarkView view (15, juce::Justification::centredLeft);
    view.setSize (120, 24);
    // Both flags start as true, so the false results can only come from the view itself: clicks
    // pass through the view and its children.
    bool childHit = true, selfHit = true;
    view.getInterceptsMouseClicks (selfHit, childHit);
    EXPECT_FALSE (selfHit);
    EXPECT_FALSE (childHit);
    EXPECT_GT (test::inkCount (test::render (view), ui::colours::background), 100);
}

TEST_F (KitTest, FormatWritesOneNumber)
{
    // format fills a printf-style pattern with one number. %.0f of 1.0e200 would print 201 digits,
    // but the result stops at 127 characters.
    EXPECT_EQ (ui::format ("%.1f", 3.14159), "3.1");
    EXPECT_EQ (ui::format ("%.0f ms", 12.6), "13 ms");
    EXPECT_EQ (ui::format ("%.0f", 1.0e200).length(), 127); // cut at the buffer's end
}

TEST_F (KitTest, TextScalesWithTheDisplayScale)
{
    // On a 1.5x display every logical pixel is 1.5 screen pixels, text included.
    ui::Text text ("Channel 12", ui::font (14, 2), ui::colours::text, juce::Justification::centredLeft);
    text.setSize (120, 20);
    test::Backdrop backdrop (text);
    // Snapshots are taken at scales 1.0 and 1.5. Within 2 pixels, the text's ink width and height
    // grow by the same factor of 1.5.
    const auto at1 = test::inkBounds (backdrop.createComponentSnapshot (backdrop.getLocalBounds(), true, 1.0f), ui::colours::background);
    const auto at15 = test::inkBounds (backdrop.createComponentSnapshot (backdrop.getLocalBounds(), true, 1.5f), ui::colours::background);
    EXPECT_NEAR (at15.getWidth(), at1.getWidth() * 1.5, 2.0);
    EXPECT_NEAR (at15.getHeight(), at1.getHeight() * 1.5, 2.0);
}

namespace
{
/** The program's start: the faces made ready before anything else, with JUCE_FONT_PATH as
    given (null: unset). The installed fonts are not read, the environment is as it was and
    the logical families still draw in their faces. */
void prepareWithoutInstalledFontsFrom (const char* fontPath)
{
    // JUCE_FONT_PATH is set or removed according to the argument, so the preparation below is
    // tested both with and without a path.
    if (fontPath != nullptr)
        setenv ("JUCE_FONT_PATH", fontPath, 1);
    else
        unsetenv ("JUCE_FONT_PATH");

    ui::fontfaces::prepareWithoutInstalledFonts();

    // An empty list of typeface names means preparing the faces scanned no installed fonts.
    const auto installed = juce::Font::findAllTypefaceNames();
    EXPECT_TRUE (installed.isEmpty()) << "read: " << installed.joinIntoString (", ");
    // The variable ends exactly as it was before the call: the same string, or still unset.
    if (fontPath != nullptr)
        EXPECT_STREQ (getenv ("JUCE_FONT_PATH"), fontPath);
    else
        EXPECT_EQ (getenv ("JUCE_FONT_PATH"), nullptr);

    const juce::String sample ("Mixer 0123 Qg");
    const auto symbol = juce::String::fromUTF8 ("\xe2\x99\x82");
    // Even though no installed fonts were read, the sans and mono families and the symbol fallback
    // still match their file faces, and a plain framework font still draws ink.
    EXPECT_TRUE (test::sameImage (textImage (ui::font (20, 0), sample),
                                  textImage (fileFont ("/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf", 20), sample)));
    EXPECT_TRUE (test::sameImage (textImage (ui::monoFont (20, 0), sample),
                                  textImage (fileFont ("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 20), sample)));
    EXPECT_TRUE (test::sameImage (textImage (ui::font (20, 0), symbol),
                                  textImage (fileFont ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20), symbol)));
    EXPECT_GT (test::inkCount (textImage (juce::Font (20.0f), sample), ui::colours::background), 150);
}
} // namespace

// Runs the start-up check with JUCE_FONT_PATH unset.
TEST_F (KitTest, FacesMadeReadyAtStartReadNoInstalledFont)
{
    prepareWithoutInstalledFontsFrom (nullptr);
}

TEST_F (KitTest, FacesMadeReadyAtStartKeepAFontPathTheUserSet)
{
    // Runs the start-up check with a font directory already set, which must still be in place
    // afterwards.
    prepareWithoutInstalledFontsFrom ("/usr/share/fonts/truetype/dejavu");
}
