// The icon painter: every pictogram has ink, inside its centred square, in its colour.

#include "ui/kit/KitTestSupport.h"

#include "ui/kit/Icons.h"

using namespace talvor;
using talvor::test::KitTest;
namespace colours = talvor::ui::colours;

TEST_F (KitTest, EveryIconDrawsInsideItsSquare)
{
    for (int kind = 0; kind < 20; ++kind)
    {
        for (float size : { 12.0f, 16.0f, 24.0f, 64.0f })
        {
            SCOPED_TRACE ("kind " + std::to_string (kind) + " at " + std::to_string ((int) size));
            const int margin = 8;
            const int side = (int) size + 2 * margin;
            const auto image = test::draw (side, side, [&] (juce::Graphics& g)
            {
                ui::drawIcon (g, kind, { (float) margin, (float) margin, size, size }, colours::red);
            });
            const auto ink = test::inkBounds (image, colours::background);
            EXPECT_GE (test::inkCount (image, colours::background), (int) (size * 0.6f));
            // Anti-aliased edges may spill half a stroke.
            EXPECT_TRUE (juce::Rectangle<int> (margin - 2, margin - 2, (int) size + 4, (int) size + 4).contains (ink));
        }
    }
}

TEST_F (KitTest, IconsUseTheCentredSquareOfTheSmallerSide)
{
    const auto image = test::draw (100, 20, [] (juce::Graphics& g)
    {
        ui::drawIcon (g, ui::icons::remove, { 0, 0, 100, 20 }, colours::red);
    });
    const auto ink = test::inkBounds (image, colours::background);
    EXPECT_GE (ink.getX(), 40);
    EXPECT_LE (ink.getRight(), 60);
    // The cross of the remove disc is knocked out in the window background colour.
    EXPECT_COLOUR_NEAR (image.getPixelAt (50, 10), colours::background);
    EXPECT_COLOUR_NEAR (image.getPixelAt (44, 10), colours::red);
}

TEST_F (KitTest, KnockOutIconsShowTheBackgroundWhateverTheirColour)
{
    for (auto colour : { colours::red, colours::secondaryText, colours::accent })
    {
        // Drawn on a white card, the knock-out still shows the window background.
        const auto removeIcon = test::draw (64, 64, [&] (juce::Graphics& g) { ui::drawIcon (g, 12, { 0, 0, 64, 64 }, colour); }, juce::Colours::white);
        EXPECT_COLOUR_NEAR (removeIcon.getPixelAt (32, 32), colours::background);
        const auto doneIcon = test::draw (64, 64, [&] (juce::Graphics& g) { ui::drawIcon (g, 18, { 0, 0, 64, 64 }, colour); }, juce::Colours::white);
        EXPECT_COLOUR_NEAR (doneIcon.getPixelAt ((int) (0.45f * 64), (int) (0.66f * 64)), colours::background);
    }
}

TEST_F (KitTest, UnknownKindsAndEmptyAreasDrawNothing)
{
    for (int kind : { -1, 20, 1000 })
    {
        const auto image = test::draw (32, 32, [&] (juce::Graphics& g)
        {
            ui::drawIcon (g, kind, { 0, 0, 32, 32 }, colours::red);
            g.fillRect (0, 0, 1, 1); // the colour is still set
        });
        EXPECT_EQ (test::inkCount (image, colours::background), 1);
        EXPECT_COLOUR_NEAR (image.getPixelAt (0, 0), colours::red);
    }
    const auto empty = test::draw (32, 32, [] (juce::Graphics& g)
    {
        ui::drawIcon (g, 1, { 10, 10, 0, 20 }, colours::red);
        ui::drawIcon (g, 1, { 10, 10, -5, -5 }, colours::red);
    });
    EXPECT_EQ (test::inkCount (empty, colours::background), 0);
}

TEST_F (KitTest, SmallIconsKeepTheMinimumStroke)
{
    // A 10-px chevron is drawn with a 1.2-px stroke, not 0.9.
    const auto image = test::draw (10, 10, [] (juce::Graphics& g) { ui::drawIcon (g, 10, { 0, 0, 10, 10 }, juce::Colours::white); });
    float coverage = 0.0f;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            coverage += image.getPixelAt (x, y).getBrightness() - colours::background.getBrightness();
    // Two segments of about 4 px each: about 8 x 1.2 px of ink plus the round caps.
    EXPECT_GT (coverage, 8.0f);
}
