// Layout widgets: rows, stacks, captions, texts and paragraphs.

#include "ui/kit/KitTestSupport.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/Layout.h"

using namespace talvor;
using talvor::test::KitTest;
namespace colours = talvor::ui::colours;

namespace
{
// A plain component with a fixed starting size (10 x 10 unless given); the layouts under test move
// and resize it, and where an item is added with no size of its own the tests expect it to keep
// this one.
struct Box : juce::Component
{
    Box (int w = 10, int h = 10) { setSize (w, h); }
};

/** A component that needs a height depending on its width. */
struct Flowing : juce::Component, ui::HeightForWidth
{
    // Asks for 1000 / width pixels, so width 50 gives 20 and width 100 gives 10; the width is
    // clamped to at least 1 so a zero or negative width asks for 1000 rather than dividing by
    // zero.
    int heightForWidth (int width) override { return 1000 / juce::jmax (width, 1); }
};
} // namespace

// Traced: the row is 50 + 33 + 3 gaps of 4 + 7 = 102 wide. The fixed item takes 0..50; after a gap
// the width-0 item starts at 54 and keeps its own width 33; the next starts at 54 + 33 + 4 = 91.
// The 7 px left over split between two flexible items gives 3 each by integer division, so flexB
// starts at 91 + 3 + 4 = 98 and the odd pixel stays unused.
TEST_F (KitTest, HRowSharesTheRestAmongFlexibleItems)
{
    Box fixed, current (33, 5), flexA, flexB;
    ui::HRow row (20, 4);
    row.add (&fixed, 50);
    row.add (&current, 0);
    row.add (&flexA, -1);
    row.add (&flexB, -1);
    row.setSize (50 + 33 + 3 * 4 + 7, 20); // 7 px left for two flexible items
    EXPECT_EQ (fixed.getBounds(), juce::Rectangle<int> (0, 0, 50, 20));
    EXPECT_EQ (current.getBounds(), juce::Rectangle<int> (54, 0, 33, 20));
    EXPECT_EQ (flexA.getBounds(), juce::Rectangle<int> (91, 0, 3, 20));
    EXPECT_EQ (flexB.getBounds(), juce::Rectangle<int> (98, 0, 3, 20));

    // Too narrow: flexible items get nothing, never a negative width.
    row.setSize (30, 20);
    // At width 30 the fixed items alone already overrun the row.
    EXPECT_EQ (flexA.getWidth(), 0);
    // The row's height is the one given at construction, whatever the width asked about.
    EXPECT_EQ (row.heightForWidth (999), 20);
}

// The 8 px item is centred in the 20 px row at (20 - 8) / 2 = 6; the 30 px one at (20 - 30) / 2 =
// -5, so it overhangs both edges. The hidden item takes neither its 40 px nor a gap, and `tall`
// follows `b` at 74 + 10 + 6 = 90.
TEST_F (KitTest, HRowSkipsInvisibleItemsAndCentresOnTheRowHeight)
{
    Box a, hidden, b, tall;
    ui::HRow row (20, 6);
    row.add (&a, 10, 8);
    row.add (&hidden, 40);
    row.addFlexibleSpace();
    row.add (&b, 10);
    row.add (&tall, 10, 30);
    hidden.setVisible (false);
    row.setSize (100, 20);
    EXPECT_EQ (a.getBounds(), juce::Rectangle<int> (0, 6, 10, 8));
    // 100 - 3 gaps of 6 - 30 fixed = 52 for the spacer.
    EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (10 + 6 + 52 + 6, 0, 10, 20));
    EXPECT_EQ (tall.getBounds(), juce::Rectangle<int> (90, -5, 10, 30));
    // Adding an item also makes it a child of the row.
    EXPECT_EQ (row.getIndexOfChildComponent (&a) >= 0, true);
}

// Traced with gap 5 and borders top 10, left 8, bottom 12, right 6: the hidden item is skipped;
// the first item takes its given 20 px at y 10; the item added without a height keeps its own 25
// px at 10 + 20 + 5 = 35; the indented item starts at x 8 + 14 = 22, capped at width 50 so Flowing
// asks 1000 / 50 = 20, at y 35 + 25 + 5 = 65.
TEST_F (KitTest, VStackPlacesItemsAndMeasuresWithoutMoving)
{
    Box fixedHeight (10, 30), ownHeight (10, 25), hidden;
    Flowing flowing;
    ui::VStack stack (5, juce::BorderSize<int> (10, 8, 12, 6));
    stack.add (&fixedHeight, 20);
    stack.add (&hidden, 20);
    stack.add (&ownHeight);
    stack.addIndented (&flowing, 14, 0, 50);
    hidden.setVisible (false);

    // Inner width 200 - 8 - 6 = 186; the indented item is capped at 50.
    const int expected = 10 + 20 + 5 + 25 + 5 + 1000 / 50 + 12;
    EXPECT_EQ (stack.heightForWidth (200), expected);
    EXPECT_EQ (fixedHeight.getBounds(), juce::Rectangle<int> (0, 0, 10, 30)); // measuring moved nothing

    // Items are placed by their own heights even though they run far below the 10 px the stack was
    // given.
    stack.setSize (200, 10); // the stack never sizes itself
    EXPECT_EQ (stack.getHeight(), 10);
    EXPECT_EQ (fixedHeight.getBounds(), juce::Rectangle<int> (8, 10, 186, 20));
    EXPECT_EQ (ownHeight.getBounds(), juce::Rectangle<int> (8, 35, 186, 25));
    EXPECT_EQ (flowing.getBounds(), juce::Rectangle<int> (22, 65, 50, 20));

    // With no items left, the measured height is only the top and bottom borders, 10 + 12.
    stack.clear();
    EXPECT_EQ (stack.getNumChildComponents(), 0);
    EXPECT_EQ (stack.heightForWidth (200), 10 + 12);
}

TEST_F (KitTest, ParagraphWrapsAndReportsItsHeight)
{
    // An empty text measures 0 high at any width.
    ui::Paragraph empty ({}, ui::font (13, 0), colours::text, juce::Justification::topLeft, 0.0f);
    EXPECT_EQ (empty.heightForWidth (300), 0);

    ui::Paragraph p ("The quick brown fox jumps over the lazy dog again and again until the line wraps.",
                     ui::font (13, 0), colours::text, juce::Justification::topLeft, 0.0f);
    const int wide = p.heightForWidth (2000);
    const int narrow = p.heightForWidth (120);
    EXPECT_GT (wide, 12);
    EXPECT_GT (narrow, 3 * wide);
    EXPECT_GT (p.heightForWidth (0), narrow); // laid out at width 1: one word per line

    // In a stack at height 0 a paragraph gets its wrapped height at the inner width.
    ui::VStack stack (0, juce::BorderSize<int> (0, 10, 0, 10));
    stack.add (&p);
    // A paragraph added without a height is given its wrapped height at the inner width 140 - 10 -
    // 10 = 120, the width `narrow` was measured at.
    stack.setSize (140, 10);
    EXPECT_EQ (p.getHeight(), narrow);

    p.setSize (300, p.heightForWidth (300));
    const auto image = test::render (p);
    EXPECT_GT (test::inkCount (image, colours::background), 200);
    // The drawn ink stays within the measured height, so the measure covers every wrapped line.
    EXPECT_LE (test::inkBounds (image, colours::background).getBottom(), p.getHeight());
}

// The width is measured once at full size; each later width is a fraction of it, so the scale the
// text must take follows from that fraction.
TEST_F (KitTest, TextShrinksToItsMinimumScaleThenCuts)
{
    const auto f = ui::font (20, 0);
    const juce::String word ("Talvorize");
    const float w = ui::textWidth (f, word);

    ui::Text text (word, f, colours::text, juce::Justification::centredLeft);
    text.setSize ((int) std::ceil (w) + 2, 40);
    const auto fullSize = test::inkBounds (test::render (text), colours::background);

    text.minimumScale = 0.5f;
    text.setSize ((int) std::ceil (w / 2.0f) + 1, 40); // twice too wide: half the height
    const auto half = test::inkBounds (test::render (text), colours::background);
    EXPECT_NEAR (half.getHeight(), fullSize.getHeight() / 2.0, 2.0);
    EXPECT_NEAR (half.getWidth(), fullSize.getWidth() / 2.0, 3.0);

    // A third of the width would need a scale near 0.33, below the 0.5 allowed, so the text stays
    // at half size and the rest is cut.
    text.setSize ((int) (w / 3.0f), 40); // three times too wide: half height, cut with an ellipsis
    const auto cut = test::inkBounds (test::render (text), colours::background);
    EXPECT_NEAR (cut.getHeight(), fullSize.getHeight() / 2.0, 2.0);
    EXPECT_LE (cut.getRight(), text.getWidth());

    // Without a minimum scale the text keeps its size and is cut.
    text.minimumScale = 1.0f;
    const auto unscaled = test::inkBounds (test::render (text), colours::background);
    // At scale 1 the cut text keeps its full height, more than 4 px taller than the half-size one.
    EXPECT_GT (unscaled.getHeight(), cut.getHeight() + 4);

    bool self = true, children = true;
    // The text leaves mouse clicks on itself to whatever lies beneath.
    text.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
}

// The caption takes 16 px above the child, whose default height is 24, giving 40; once
// `childHeight` is set, the measured height is 16 + 35 = 51 whatever the width. The panel is
// filled inside with an outline on its top row, and each divider is a 1 px line in the middle
// (pixel 4) of its 9 px side.
TEST_F (KitTest, CaptionedPanelAndDivider)
{
    Box child;
    ui::Captioned captioned ("INPUT", &child);
    captioned.setSize (120, captioned.heightForWidth (120));
    EXPECT_EQ (captioned.getHeight(), 40);
    EXPECT_EQ (child.getBounds(), juce::Rectangle<int> (0, 16, 120, 24));
    captioned.childHeight = 35;
    EXPECT_EQ (captioned.heightForWidth (5), 51);
    EXPECT_EQ (captioned.caption.getColour(), colours::secondaryText);

    ui::Panel panel (colours::panel, 4.0f, true);
    panel.setSize (60, 40);
    auto image = test::render (panel);
    EXPECT_COLOUR_NEAR (image.getPixelAt (30, 20), colours::panel);
    EXPECT_COLOUR_NEAR (image.getPixelAt (30, 0), colours::outline);

    ui::Divider vertical (true), horizontal (false);
    vertical.setSize (9, 20);
    horizontal.setSize (20, 9);
    EXPECT_EQ (test::inkBounds (test::render (vertical), colours::background), juce::Rectangle<int> (4, 0, 1, 20));
    EXPECT_EQ (test::inkBounds (test::render (horizontal), colours::background), juce::Rectangle<int> (0, 4, 20, 1));
}
