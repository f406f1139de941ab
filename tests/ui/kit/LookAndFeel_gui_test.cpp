// The look-and-feel: framework controls drawn in the theme, and its placement rules.

#include "ui/kit/KitTestSupport.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/Layout.h"

using namespace talvor;
using talvor::test::FocusTest;
using talvor::test::KitTest;
namespace colours = talvor::ui::colours;

// The framework's colour ids are read back from the look-and-feel; some are compared as full ARGB
// values, alpha included, and the scroll bar track is expected to be fully transparent.
TEST_F (KitTest, FrameworkColoursComeFromThePalette)
{
    auto& lf = ui::getLookAndFeel();
    EXPECT_EQ (lf.findColour (juce::ResizableWindow::backgroundColourId), colours::background);
    EXPECT_EQ (lf.findColour (juce::PopupMenu::highlightedBackgroundColourId).getARGB(), 0x591cc68au);
    EXPECT_EQ (lf.findColour (juce::TextEditor::focusedOutlineColourId).getARGB(), 0xb21cc68au);
    EXPECT_EQ (lf.findColour (juce::ScrollBar::trackColourId).getARGB(), 0u);
    EXPECT_EQ (lf.findColour (juce::TextButton::buttonColourId), colours::sunken);
    EXPECT_EQ (lf.findColour (juce::AlertWindow::backgroundColourId), colours::panel);
    EXPECT_EQ (lf.getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::highlightedFill), colours::accent);
    // The alert window title uses a bold font 15 px high.
    EXPECT_EQ (lf.getAlertWindowTitleFont().getTypefaceStyle(), "Bold");
    EXPECT_FLOAT_EQ (lf.getAlertWindowTitleFont().getHeight(), 15.0f);
}

// After a release the default no longer points at the first instance, so nothing reaches it once
// it is deleted; a second release must not fail when nothing is left to release.
TEST_F (KitTest, ReleaseClearsTheDefaultBeforeDeleting)
{
    auto* first = &ui::getLookAndFeel();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), first);
    ui::releaseLookAndFeel();
    EXPECT_NE (dynamic_cast<ui::TalvorLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), first);
    ui::releaseLookAndFeel(); // twice is harmless
    // The look-and-feel is installed again, so the fixture's TearDown finds the state SetUp left.
    juce::LookAndFeel::setDefaultLookAndFeel (&ui::getLookAndFeel());
}

// Enabled, the box body at (40, 12) is the plain fill colour; disabled, it is that fill at alpha
// 0x66 over the window background.
TEST_F (KitTest, ComboBoxDrawsDimmedWhenDisabledAndReadsItsFontSize)
{
    juce::ComboBox box;
    box.setSize (120, 24);
    const auto enabled = test::render (box);
    EXPECT_COLOUR_NEAR (enabled.getPixelAt (40, 12), colours::fill);

    box.setEnabled (false);
    const auto disabled = test::render (box);
    EXPECT_COLOUR_NEAR (disabled.getPixelAt (40, 12), test::over (colours::background, colours::fill.withAlpha ((juce::uint8) 0x66)));
    // The chevrons sit at the right end, dimmed too.
    EXPECT_FALSE (test::near (disabled.getPixelAt (111, 8), disabled.getPixelAt (40, 12), 4));

    auto& lf = ui::getLookAndFeel();
    struct Case { juce::var property; float height; };
    // Void, zero, negative, non-numeric and NaN `fontSize` values all fall back to 12 px; positive
    // numbers, fractions included, become the font height.
    const Case cases[] = { { juce::var(), 12.0f }, { 10, 10.0f }, { 15.5, 15.5f }, { 0, 12.0f }, { -3, 12.0f },
                           { "abc", 12.0f }, { std::numeric_limits<double>::quiet_NaN(), 12.0f } };
    for (const auto& c : cases)
    {
        box.getProperties().set ("fontSize", c.property);
        // Setting a void value and then removing the property makes the first case test a box with
        // no `fontSize` at all.
        if (c.property.isVoid())
            box.getProperties().remove ("fontSize");
        EXPECT_FLOAT_EQ (lf.getComboBoxFont (box).getHeight(), c.height) << c.property.toString();
    }
}

// A focus test because the outline depends on real keyboard focus, which needs the window and,
// from the fixture, its own display.
TEST_F (FocusTest, TextEditorOutlineFollowsPlainFocusAndReadOnly)
{
    juce::TextEditor editor;
    editor.setSize (200, 30);
    test::TestWindow window (editor);

    // Plain draws nothing behind or around its (empty) text, focused or not.
    editor.getProperties().set ("plain", true);
    EXPECT_EQ (test::inkCount (test::render (editor), colours::background), 0);
    // The focused picture below checks that focus adds no outline to a plain editor.
    ASSERT_TRUE (test::focus (editor));
    const auto focusedPlain = test::render (editor);
    for (auto p : { juce::Point<int> (100, 0), juce::Point<int> (0, 15), juce::Point<int> (199, 15), juce::Point<int> (100, 29), juce::Point<int> (100, 15) })
        EXPECT_COLOUR_NEAR (focusedPlain.getPixelAt (p.x, p.y), colours::background);

    editor.getProperties().set ("plain", false);
    auto& lf = ui::getLookAndFeel();
    // Draws only the outline into a 200 x 30 image and reads the middle of its top edge, so the
    // editor's own painting plays no part.
    const auto outlineAt = [&]
    {
        auto image = test::draw (200, 30, [&] (juce::Graphics& g) { lf.drawTextEditorOutline (g, 200, 30, editor); });
        return image.getPixelAt (100, 0);
    };
    // A focused outline is the accent at alpha 0xb2 over the background; read-only or disabled
    // turns it back into the plain outline even while the focus stays.
    const auto focusedColour = test::over (colours::background, colours::accent.withAlpha ((juce::uint8) 0xb2));
    ASSERT_TRUE (editor.hasKeyboardFocus (true));
    EXPECT_COLOUR_NEAR (outlineAt(), focusedColour);
    editor.setReadOnly (true);
    EXPECT_COLOUR_NEAR (outlineAt(), colours::outline);
    editor.setReadOnly (false);
    EXPECT_COLOUR_NEAR (outlineAt(), focusedColour);
    editor.setEnabled (false);
    EXPECT_COLOUR_NEAR (outlineAt(), colours::outline);
}

// Every probe reads row y = 10, the middle of the 20 px slider, where track, fill and thumb lie.
TEST_F (KitTest, HorizontalSliderTrackValueFillAndThumb)
{
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setRange (0.0, 1.0);
    slider.setSize (200, 20);

    const auto accentPixels = [] (const juce::Image& image)
    {
        int n = 0;
        for (int x = 0; x < image.getWidth(); ++x)
            if (test::near (image.getPixelAt (x, 10), colours::accent, 12))
                ++n;
        return n;
    };

    slider.setValue (0.0, juce::dontSendNotification);
    // At value 0 the filled part has no length, so no accent shows on the row.
    EXPECT_EQ (accentPixels (test::render (slider)), 0);

    slider.setValue (0.75, juce::dontSendNotification);
    auto image = test::render (slider);
    const int thumbX = (int) slider.getPositionOfValue (0.75);
    // White at the thumb's centre, accent halfway to it, and the brightened fill as track colour
    // 30 px past it.
    EXPECT_COLOUR_NEAR (image.getPixelAt (thumbX, 10), juce::Colours::white);
    EXPECT_COLOUR_NEAR (image.getPixelAt (thumbX / 2, 10), colours::accent);
    EXPECT_COLOUR_NEAR (image.getPixelAt (thumbX + 30, 10), colours::fill.brighter (0.25f));

    // Centre fill: from the centre to the thumb.
    slider.getProperties().set ("centreFill", true);
    slider.setValue (0.25, juce::dontSendNotification);
    image = test::render (slider);
    const int left = (int) slider.getPositionOfValue (0.25);
    EXPECT_COLOUR_NEAR (image.getPixelAt ((left + 100) / 2 + 6, 10), colours::accent);
    EXPECT_COLOUR_NEAR (image.getPixelAt (150, 10), colours::fill.brighter (0.25f));

    // Disabled: everything at 40 % of its alpha except the thumb's shadow.
    slider.setEnabled (false);
    image = test::render (slider);
    EXPECT_COLOUR_NEAR (image.getPixelAt (150, 10), test::over (colours::background, colours::fill.brighter (0.25f).withAlpha ((juce::uint8) 0x66)));
    const auto dimTrack = test::over (colours::background, colours::fill.brighter (0.25f).withAlpha ((juce::uint8) 0x66));
    // Three pixels left of the thumb's centre the test expects the dimmed track, then the shadow
    // colour 0x59000000 at full strength, then the thumb's white at alpha 0x66 on top.
    EXPECT_COLOUR_NEAR (image.getPixelAt (left - 3, 10),
                        test::over (test::over (dimTrack, juce::Colour (0x59000000)), juce::Colours::white.withAlpha ((juce::uint8) 0x66)));
}

// Two buttons, one given a red `buttonColourId`, must draw pixel for pixel the same: off shows
// `sunken`, on shows `fill`.
TEST_F (KitTest, TextButtonIgnoresItsOwnColour)
{
    juce::TextButton a ("Save"), b ("Save");
    a.setSize (80, 28);
    b.setSize (80, 28);
    b.setColour (juce::TextButton::buttonColourId, juce::Colours::red);
    EXPECT_TRUE (test::sameImage (test::render (a), test::render (b)));
    EXPECT_COLOUR_NEAR (test::render (a).getPixelAt (6, 14), colours::sunken);
    a.setToggleState (true, juce::dontSendNotification);
    EXPECT_COLOUR_NEAR (test::render (a).getPixelAt (6, 14), colours::fill);
}

// In a 1000 x 800 area, a mouse near the right edge opens the tip to the left with its right edge
// 12 px before the mouse, otherwise its left edge is 24 px after; near the bottom the tip sits 6
// px above the mouse, otherwise 6 px below.
TEST_F (KitTest, TooltipOpensAwayFromTheNearEdgesAndStaysInside)
{
    auto& lf = ui::getLookAndFeel();
    const juce::Rectangle<int> area (0, 0, 1000, 800);
    const auto size = lf.getTooltipBounds ("Pan", { 100, 100 }, area).getWidth();
    EXPECT_GT (size, 16);

    struct Case { juce::Point<int> mouse; bool left, above; };
    const Case cases[] = { { { 100, 100 }, false, false }, { { 900, 100 }, true, false },
                           { { 100, 700 }, false, true }, { { 900, 700 }, true, true } };
    for (const auto& c : cases)
    {
        const auto r = lf.getTooltipBounds ("Pan", c.mouse, area);
        if (c.left)
            EXPECT_EQ (r.getRight(), c.mouse.x - 12);
        else
            EXPECT_EQ (r.getX(), c.mouse.x + 24);
        if (c.above)
            EXPECT_EQ (r.getBottom(), c.mouse.y - 6);
        else
            EXPECT_EQ (r.getY(), c.mouse.y + 6);
    }

    // A long text wraps at 380 px and never leaves the area.
    juce::String longText;
    // 80 words of 5 characters each, too long for one line, so the tip has to wrap.
    for (int i = 0; i < 80; ++i)
        longText << "word ";
    const auto r = lf.getTooltipBounds (longText, { 500, 790 }, area);
    EXPECT_LE (r.getWidth(), 380 + 16);
    EXPECT_GT (r.getHeight(), 60);
    EXPECT_TRUE (area.contains (r));
    // Pushed back inside at the right edge of a narrow area.
    const juce::Rectangle<int> narrow (0, 0, 60, 400);
    // In a 60 px wide area the tip would start at 25 + 24 = 49 and overrun, so it is pushed left
    // until its right edge is exactly 60.
    const auto edge = lf.getTooltipBounds ("Pan", { 25, 10 }, narrow);
    EXPECT_EQ (edge.getRight(), 60);
    EXPECT_TRUE (narrow.contains (edge));
}

// The bar is 4 px thick, centred in the 20 px height (rows 8 to 11), and the "50 percent" text
// leaves no ink outside it.
TEST_F (KitTest, ProgressBarIsAThinBarWithoutText)
{
    double progress = 0.0;
    juce::ProgressBar bar (progress);
    auto& lf = ui::getLookAndFeel();
    const auto drawBar = [&] (double value)
    {
        return test::draw (200, 20, [&] (juce::Graphics& g) { lf.drawProgressBar (g, bar, 200, 20, value, "50 percent"); });
    };
    auto image = drawBar (0.5);
    EXPECT_COLOUR_NEAR (image.getPixelAt (50, 10), colours::accent);
    EXPECT_COLOUR_NEAR (image.getPixelAt (150, 10), colours::fill);
    EXPECT_EQ (test::inkBounds (image, colours::background), juce::Rectangle<int> (0, 8, 200, 4));

    // A negative value (here -1) draws the track only, with no accent part.
    image = drawBar (-1.0); // indeterminate: the track only
    EXPECT_COLOUR_NEAR (image.getPixelAt (50, 10), colours::fill);
    EXPECT_EQ (test::inkBounds (image, colours::background), juce::Rectangle<int> (0, 8, 200, 4));
}

// The thumb spans y 20 to 60 in a 100 px bar: y 10 shows no track and column 0 shows the 2 px
// inset; the thumb is the outline colour at alpha 0xa6, or 0xf2 while the mouse is over it.
TEST_F (KitTest, ScrollbarMenusAndComboText)
{
    auto& lf = ui::getLookAndFeel();
    juce::ScrollBar bar (true);
    const auto thumbAt = [&] (bool over)
    {
        const auto image = test::draw (10, 100, [&] (juce::Graphics& g) { lf.drawScrollbar (g, bar, 0, 0, 10, 100, true, 20, 40, over, false); });
        EXPECT_COLOUR_NEAR (image.getPixelAt (5, 10), colours::background); // no track
        EXPECT_COLOUR_NEAR (image.getPixelAt (0, 40), colours::background); // 2-px inset
        return image.getPixelAt (5, 40);
    };
    EXPECT_COLOUR_NEAR (thumbAt (false), test::over (colours::background, colours::outline.withAlpha ((juce::uint8) 0xa6)));
    EXPECT_COLOUR_NEAR (thumbAt (true), test::over (colours::background, colours::outline.withAlpha ((juce::uint8) 0xf2)));
    EXPECT_EQ (lf.getDefaultScrollbarWidth(), 10);

    // The popup menu background is the panel colour with an outline at its edge column 0; the menu
    // bar draws the outline along its bottom row 23.
    const auto popup = test::draw (100, 50, [&] (juce::Graphics& g) { lf.drawPopupMenuBackground (g, 100, 50); });
    EXPECT_COLOUR_NEAR (popup.getPixelAt (50, 25), colours::panel);
    EXPECT_COLOUR_NEAR (popup.getPixelAt (0, 25), colours::outline);
    juce::MenuBarComponent menuBar;
    const auto bar24 = test::draw (200, 24, [&] (juce::Graphics& g) { lf.drawMenuBarBackground (g, 200, 24, false, menuBar); });
    EXPECT_COLOUR_NEAR (bar24.getPixelAt (50, 10), colours::panel);
    EXPECT_COLOUR_NEAR (bar24.getPixelAt (50, 23), colours::outline);
    EXPECT_FLOAT_EQ (lf.getMenuBarFont (menuBar, 0, "File").getHeight(), 12.0f);
    EXPECT_FLOAT_EQ (lf.getPopupMenuFont().getHeight(), 13.0f);

    // The combo box's text sits 5 px in, white, dimmed when disabled.
    juce::ComboBox box;
    box.setSize (140, 24);
    juce::Label label;
    // For a 140 x 24 box the label is inset 1 px on three sides and leaves 140 - 1 - 124 = 15 px
    // at the right; its own border adds 5 px before the text.
    lf.positionComboBoxText (box, label);
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (1, 1, 124, 22));
    EXPECT_EQ (label.getBorderSize().getLeft(), 5);
    EXPECT_EQ (label.findColour (juce::Label::textColourId), colours::text);
    box.setEnabled (false);
    lf.positionComboBoxText (box, label);
    EXPECT_EQ (label.findColour (juce::Label::textColourId).getARGB(), 0x66ffffffu);
}

// No text, however long, takes a tooltip, a paragraph or a label down: with the mouse resting
// on a control whose tooltip is one unbroken word of 2,000,000 characters, the tooltip shows
// on the screen with its panel, its outline and the start of the text, and the program goes on.
TEST_F (FocusTest, AnEndlessWordDrawsInATooltipAndAParagraph)
{
    // Two million characters with no space, so no line break can fall anywhere in the text.
    const auto word = juce::String::repeatedString ("x", 2000000);
    // Being a tooltip client lets the tooltip window find this text under the mouse.
    struct Tipped : juce::Component, juce::SettableTooltipClient
    {
        void paint (juce::Graphics& g) override { g.fillAll (colours::fill); }
    } control;
    control.setSize (200, 40);
    control.setTooltip (word);
    test::TestWindow window (control, 200, 40);
    // No parent, so the tip opens as a window of its own, 100 ms after the mouse stops.
    juce::TooltipWindow tips (nullptr, 100);

    // The pointer of the X server comes to rest on the control.
    test::moveTo (control.getScreenBounds().getCentre() + juce::Point<int> (3, 0));
    // The pointer moves 3 px right of the centre and then back onto it, so the tooltip window sees
    // it move and then come to rest.
    test::moveTo (control.getScreenBounds().getCentre());
    // Waits up to 200 pumps of 50 ms, ten seconds, for the tip to open.
    for (int i = 0; i < 200 && ! tips.isVisible(); ++i)
        test::pump (50);
    ASSERT_TRUE (tips.isVisible());

    // The full area of the display showing the control: the tip must fit on it entirely.
    const auto screen = juce::Desktop::getInstance().getDisplays().getDisplayForRect (control.getScreenBounds())->totalArea;
    EXPECT_TRUE (screen.contains (tips.getScreenBounds())) << tips.getScreenBounds().toString();
    const auto picture = tips.createComponentSnapshot (tips.getLocalBounds());
    {
        juce::FileOutputStream out (juce::File (TALVOR_BINARY_DIR).getChildFile ("tooltip-endless-word.png"));
        out.setPosition (0);
        out.truncate();
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
    }
    // Column 0 is the outline and column 4 the panel; ink in the region from x 8, y 5, clipped to
    // the picture, shows that the start of the text was drawn.
    EXPECT_COLOUR_NEAR (picture.getPixelAt (0, picture.getHeight() / 2), colours::outline);
    EXPECT_COLOUR_NEAR (picture.getPixelAt (4, picture.getHeight() / 2), colours::panel);
    EXPECT_GT (test::inkCount (picture, colours::panel, juce::Rectangle<int> (8, 5, 200, picture.getHeight() - 10).getIntersection (picture.getBounds())), 50)
        << "the text's start";

    // A paragraph with the same text: laid out and drawn.
    ui::Paragraph paragraph (word, ui::font (13, 0), colours::text, juce::Justification::topLeft, 0.0f);
    // The paragraph must measure a positive height for the unbroken word and then draw ink inside
    // it.
    const int height = paragraph.heightForWidth (400);
    EXPECT_GT (height, 0);
    paragraph.setSize (400, height);
    EXPECT_GT (test::inkCount (test::render (paragraph), colours::background, { 0, 0, 400, height }), 50);

    // And the framework's label (combo boxes show their text in one), and the kit's text.
    juce::Label label ({}, word);
    label.setSize (300, 40);
    EXPECT_GT (test::inkCount (test::render (label), colours::background), 50);
    ui::Text text (word, ui::font (13, 0), colours::text, juce::Justification::centredLeft);
    text.setSize (300, 20);
    EXPECT_GT (test::inkCount (test::render (text), colours::background), 50);
}
