// The learn row: its layout with and without a binding, and its two callbacks.

#include "ui/kit/KitTestSupport.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/LearnRow.h"

using namespace talvor;
using talvor::test::FocusTest;
using talvor::test::KitTest;
namespace colours = talvor::ui::colours;

TEST_F (KitTest, LearnRowLayoutWithAndWithoutABinding)
{
    ui::LearnRow row;
    row.setSize (400, 30);
    row.setState ("Snapshot 1", std::nullopt, false, true);

    const int e = (int) std::ceil (ui::textWidth (ui::font (10, 3), "Cancel")) + 16;
    EXPECT_EQ (row.learnButton.getBounds(), juce::Rectangle<int> (400 - 10 - e, 6, e, 18));
    EXPECT_FALSE (row.binding.isVisible());
    EXPECT_FALSE (row.clearButton.isVisible());
    EXPECT_EQ (row.label.getBounds(), juce::Rectangle<int> (10, 6, 380 - e, 18));

    row.setState ("Snapshot 1", juce::String ("Ch1 Note 60"), false, true);
    EXPECT_TRUE (row.binding.isVisible());
    EXPECT_TRUE (row.clearButton.isVisible());
    int d = 380 - e - 8;
    EXPECT_EQ (row.clearButton.getBounds(), juce::Rectangle<int> (d - 14 + 10, 6, 14, 18));
    d -= 14 + 8;
    const int g = (int) std::ceil (ui::textWidth (ui::monoFont (10, 0), "Ch1 Note 60")) + 14;
    EXPECT_EQ (row.binding.getBounds(), juce::Rectangle<int> (10 + d - g, 7, g, 16));
    EXPECT_EQ (row.binding.getTooltip(), "Ch1 Note 60");
    EXPECT_EQ (row.label.getBounds(), juce::Rectangle<int> (10, 6, d - g - 8, 18));

    // A very long binding takes at most half of what is left of the clear button.
    row.setState ("Snapshot 1", juce::String::repeatedString ("/very/long/osc/address", 10), false, true);
    EXPECT_EQ (row.binding.getWidth(), d / 2);
    EXPECT_GT (row.label.getWidth(), 0);

    // An empty text is no binding; a proportional binding has no tooltip.
    row.setState ("Snapshot 1", juce::String(), false, false);
    EXPECT_FALSE (row.binding.isVisible());
    EXPECT_EQ (row.label.getWidth(), 380 - e);
    row.setState ("Snapshot 1", juce::String ("/cue/1"), false, false);
    EXPECT_EQ (row.binding.getTooltip(), "");
    EXPECT_EQ (row.binding.getFont().getTypefaceName(), "Segoe UI");
}

TEST_F (KitTest, LearnButtonKeepsItsWidthAndShowsItsState)
{
    ui::LearnRow row;
    row.setSize (300, 30);
    row.setState ("Mute", std::nullopt, false, true);
    const auto idle = row.learnButton.getBounds();
    const auto idleImage = test::render (row.learnButton);
    row.setState ("Mute", std::nullopt, true, true);
    EXPECT_EQ (row.learnButton.getBounds(), idle);
    EXPECT_TRUE (row.learnButton.isLearning());

    const auto countNear = [] (const juce::Image& image, juce::Colour c)
    {
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                n += test::near (image.getPixelAt (x, y), c, 10) ? 1 : 0;
        return n;
    };
    EXPECT_GT (countNear (idleImage, colours::accent), 5);               // "Learn" in the accent
    EXPECT_GT (countNear (test::render (row.learnButton), colours::yellow), 5); // "Cancel" in yellow
    EXPECT_EQ (countNear (test::render (row.learnButton), colours::accent), 0);
}

TEST_F (KitTest, LearnRowReportsClicksAndDescribesMidiBindings)
{
    ui::LearnRow row;
    row.setSize (300, 30);
    row.setState ("Mute", juce::String ("Ch2 Note 7"), false, true);
    int learns = 0, clears = 0;
    row.onLearn = [&] { ++learns; };
    row.onClear = [&] { ++clears; };

    const auto click = [] (juce::Button& b)
    {
        juce::Component& c = b;
        const auto centre = b.getLocalBounds().getCentre().toFloat();
        c.mouseDown (test::mouseAt (b, centre, centre));
        c.mouseUp (test::mouseAt (b, centre, centre));
    };
    click (row.learnButton);
    click (row.clearButton);
    click (row.learnButton);
    EXPECT_EQ (learns, 2);
    EXPECT_EQ (clears, 1);
    EXPECT_FALSE (row.learnButton.isLearning()); // the row changes nothing by itself

    struct Case { int channel, note; const char* text; };
    for (const auto& c : { Case { 0, 60, "Ch1 Note 60" }, Case { 15, 127, "Ch16 Note 127" }, Case { 9, 0, "Ch10 Note 0" } })
        EXPECT_EQ (ui::describeMidiTrigger ({ c.channel, c.note }), c.text);
}

// The binding's tooltip shows when the mouse rests on it: the binding text takes the mouse
// while it has a tooltip, the label (no tooltip) leaves it to the row.
TEST_F (FocusTest, LearnRowBindingTooltipShowsUnderTheMouse)
{
    ui::LearnRow row;
    row.setSize (400, 30);
    row.setState ("Snapshot 1", juce::String ("Ch1 Note 60"), false, true);
    test::TestWindow window (row, 400, 30);
    juce::TooltipWindow tips (nullptr, 100);

    EXPECT_EQ (row.getComponentAt (row.binding.getBounds().getCentre()), &row.binding);
    EXPECT_EQ (row.getComponentAt (row.label.getBounds().getCentre()), &row);

    // The mouse comes to rest on the binding, as the window system reports it.
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (row.binding.getScreenBounds().getCentre().toFloat());
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto position = window.getLocalPoint (&row.binding, row.binding.getLocalBounds().getCentre()).toFloat();
    for (const auto offset : { 6.0f, 3.0f, 0.0f })
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position.translated (offset, 0.0f), {},
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
        test::pump (20);
    }
    for (int i = 0; i < 60 && ! tips.isVisible(); ++i)
        test::pump (50);
    ASSERT_TRUE (tips.isVisible());
    EXPECT_EQ (tips.getTipFor (row.binding), "Ch1 Note 60");

    // The window with the tooltip over it, for a person to look at.
    const auto area = window.getScreenBounds().getUnion (tips.getScreenBounds()).expanded (4);
    juce::Image picture (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    {
        juce::Graphics g (picture);
        g.fillAll (juce::Colours::white);
        g.drawImageAt (window.createComponentSnapshot (window.getLocalBounds()), window.getScreenX() - area.getX(),
                       window.getScreenY() - area.getY());
        g.drawImageAt (tips.createComponentSnapshot (tips.getLocalBounds()), tips.getScreenX() - area.getX(),
                       tips.getScreenY() - area.getY());
    }
    juce::FileOutputStream out (juce::File (TALVOR_BINARY_DIR).getChildFile ("learn-row-binding-tooltip.png"));
    out.setPosition (0);
    out.truncate();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));

    // A binding shown in the proportional font has no tooltip and leaves the mouse to the row.
    row.setState ("Snapshot 1", juce::String ("/cue/1"), false, false);
    EXPECT_EQ (row.getComponentAt (row.binding.getBounds().getCentre()), &row);
}
