// Buttons: how each draws its states, their ideal widths, and their one click callback.

#include "ui/kit/KitTestSupport.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/Fonts.h"

using namespace talvor;
using talvor::test::KitTest;
namespace colours = talvor::ui::colours;

namespace
{
// Counts the pixels within a tolerance of 8 of pure white across the whole image. The tests use
// this count as a measure of the white label ink, because the pixels they check for background and
// accent fill come out as other colours.
int whitePixels (const juce::Image& image)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (test::near (image.getPixelAt (x, y), juce::Colours::white, 8))
                ++n;
    return n;
}
} // namespace

// The fill's opacity shows the button's state: at the left edge (4, 15), clear of the label, the
// fill is the accent at alpha 0xd9 over the background when the button is enabled and 0x59 when
// disabled. In both states more than 15 white pixels stay, so disabling dims only the fill and not
// the text.
TEST_F (KitTest, FilledButtonKeepsWhiteTextWhenDisabled)
{
    ui::FilledButton button ("Start", 13);
    button.setSize (90, 30);
    auto image = test::render (button);
    EXPECT_COLOUR_NEAR (image.getPixelAt (4, 15), test::over (colours::background, colours::accent.withAlpha ((juce::uint8) 0xd9)));
    EXPECT_GT (whitePixels (image), 15);

    button.setEnabled (false);
    image = test::render (button);
    EXPECT_COLOUR_NEAR (image.getPixelAt (4, 15), test::over (colours::background, colours::accent.withAlpha ((juce::uint8) 0x59)));
    EXPECT_GT (whitePixels (image), 15);
}

TEST_F (KitTest, ConsoleAndSmallButtonsShowCapitalsAndTheirLitState)
{
    // "mute" and "MUTE" render to identical images, so the console button draws its text in
    // capitals whatever case it was given.
    ui::ConsoleButton lower ("mute", 11), upper ("MUTE", 11);
    lower.setBounds (0, 0, 57, 35);
    upper.setBounds (0, 0, 57, 35);
    EXPECT_TRUE (test::sameImage (test::render (lower), test::render (upper)));

    // The point (5, 17) lies inside the 57x35 body; its colour switches from the sunken colour to
    // the fill colour when the button is lit.
    EXPECT_COLOUR_NEAR (test::render (lower).getPixelAt (5, 17), colours::sunken);
    lower.setLit (true);
    EXPECT_TRUE (lower.isLit());
    EXPECT_COLOUR_NEAR (test::render (lower).getPixelAt (5, 17), colours::fill);

    // The small button also shows capitals. Its ideal width is measured on "ARM" in font (9, 2)
    // even though its text is "arm", plus 12 pixels of padding.
    ui::SmallButton smallLower ("arm"), smallUpper ("ARM");
    smallLower.setSize (40, 16);
    smallUpper.setSize (40, 16);
    EXPECT_TRUE (test::sameImage (test::render (smallLower), test::render (smallUpper)));
    EXPECT_EQ (smallLower.getIdealWidth(), (int) std::ceil (ui::textWidth (ui::font (9, 2), "ARM")) + 12);
    // The armed state of the small button fills its body; this shows at (3, 8) in the 40x16
    // button.
    smallLower.setArmed (true);
    EXPECT_COLOUR_NEAR (test::render (smallLower).getPixelAt (3, 8), colours::fill);
}

// In style 0 the icon takes (8, 7, 16, 16) and the label starts at x 30. The checks allow one
// pixel of anti-aliasing around the icon.
TEST_F (KitTest, IconTextButtonToolbarStyleLayout)
{
    ui::IconTextButton button ("Snapshots", ui::icons::list, 0);
    button.setSize (100, 31);
    const auto image = test::render (button);
    // Icon in (8, 7, 16, 16), label from x 30 with a width of 62.
    const auto iconInk = test::inkBounds (image.getClippedImage ({ 0, 0, 28, 31 }), colours::background);
    EXPECT_TRUE (juce::Rectangle<int> (7, 6, 18, 18).contains (iconInk)) << iconInk.toString();
    // The label's ink is found in the clipped right part of the image and shifted back by 28, so
    // its bounds are in button coordinates. Its right edge must stay within 92, which is 30 plus
    // 62.
    const auto textInk = test::inkBounds (image.getClippedImage ({ 28, 0, 72, 31 }), colours::background).translated (28, 0);
    EXPECT_GE (textInk.getX(), 30);
    EXPECT_LE (textInk.getRight(), 92);

    // The ideal width depends on the last constructor argument. Style 0 measures the text in font
    // (12, 0) and adds 42. Style 1 uses font (10, 0) plus 30, style 2 uses font (10, 0) plus 17,
    // and a value such as 9 gives a fixed 60.
    EXPECT_EQ (button.getIdealWidth(), (int) std::ceil (ui::textWidth (ui::font (12, 0), "Snapshots")) + 42);
    ui::IconTextButton chip ("Add", 17, 1), link ("Add", 17, 2), odd ("Add", 17, 9);
    EXPECT_EQ (chip.getIdealWidth(), (int) std::ceil (ui::textWidth (ui::font (10, 0), "Add")) + 30);
    EXPECT_EQ (link.getIdealWidth(), (int) std::ceil (ui::textWidth (ui::font (10, 0), "Add")) + 17);
    EXPECT_EQ (odd.getIdealWidth(), 60);

    // Style 2 draws in its custom colour.
    link.setSize (60, 16);
    link.customColour = colours::red;
    // Pixels within a tolerance of 10 of red are counted over the whole 60x16 image; more than 5
    // shows that the style-2 button draws with its customColour field.
    int red = 0;
    const auto linkImage = test::render (link);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 60; ++x)
            red += test::near (linkImage.getPixelAt (x, y), colours::red, 10) ? 1 : 0;
    EXPECT_GT (red, 5);

    button.setText ("Channels");
    EXPECT_EQ (button.getButtonText(), "Channels");
}

// In the 31x25 button the icon's ink stays inside (8, 5, 15, 15). When disabled, its colour at
// (11, 12) is dimmed to alpha 0x59 over the background, the same dimming the filled button uses.
TEST_F (KitTest, IconButtonDrawsItsIconCentredAndDimmedWhenDisabled)
{
    ui::IconButton button (ui::icons::remove, colours::secondaryText, 13);
    button.setSize (31, 25);
    auto ink = test::inkBounds (test::render (button), colours::background);
    EXPECT_TRUE (juce::Rectangle<int> (8, 5, 15, 15).contains (ink)) << ink.toString();
    EXPECT_COLOUR_NEAR (test::render (button).getPixelAt (11, 12), colours::secondaryText);
    button.setEnabled (false);
    EXPECT_COLOUR_NEAR (test::render (button).getPixelAt (11, 12), test::over (colours::background, colours::secondaryText.withAlpha ((juce::uint8) 0x59)));
}

TEST_F (KitTest, PlainTextButtonAndTextChanges)
{
    ui::PlainTextButton button ("Open help", ui::font (12, 0), colours::accent);
    button.setSize (100, 20);
    // More than 30 ink pixels means the plain text button draws its label with no fill behind it.
    EXPECT_GT (test::inkCount (test::render (button), colours::background), 30);

    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    const auto centre = button.getLocalBounds().getCentre().toFloat();
    juce::Component& asComponent = button; // the framework delivers mouse events through the base
    // A mouse down followed by a mouse up at the same centre point counts as exactly one click.
    asComponent.mouseDown (test::mouseAt (button, centre, centre));
    asComponent.mouseUp (test::mouseAt (button, centre, centre));
    EXPECT_EQ (clicks, 1);

    // Setting the text the button already has changes nothing, and setting a new text replaces it.
    // Neither call fires onClick, so the click count stays at 1.
    ui::setButtonTextIfChanged (button, "Open help");
    ui::setButtonTextIfChanged (button, "Close help");
    EXPECT_EQ (button.getButtonText(), "Close help");
    EXPECT_EQ (clicks, 1);
}
