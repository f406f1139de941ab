// The channel-count picker: texts by mode, its layout at several window sizes, the tiles'
// looks and clicks, and its pictures.

#include "ui/main/MainTestSupport.h"

#include "ui/windows/ChannelCountPicker.h"

using namespace talvor;
using namespace talvor::test;
namespace colours = talvor::ui::colours;

namespace
{
// Holds nothing of its own; it gives these tests the MainTest fixture under a name of their own.
class PickerTest : public MainTest
{
};
} // namespace

TEST_F (PickerTest, TitleAndExplanationByMode)
{
    // Each mode's expected title and the opening words of its explanation. Only the start of the
    // explanation is compared, so the rest of that text can change without breaking this table.
    struct Case
    {
        ui::PickerMode mode;
        const char* title;
        const char* explanationStart;
    };
    const Case cases[] = {
        { ui::PickerMode::initial, "How many channels?", "Pick the smallest size that covers this show." },
        { ui::PickerMode::newSession, "New Session", "Starting a new, empty session." },
        { ui::PickerMode::changeChannelCount, "Change Channel Count", "Picking a larger size keeps this session's existing channels" },
    };
    for (const auto& c : cases)
    {
        ui::ChannelCountPicker picker (c.mode, nullptr);
        EXPECT_EQ (picker.getTitle(), c.title);
        // The explanation is streamed into the failure message, so a prefix mismatch shows the
        // whole text.
        EXPECT_TRUE (picker.getExplanation().startsWith (c.explanationStart)) << picker.getExplanation();
    }
    // The change mode's explanation covers both directions: after its opening about larger sizes,
    // it must also say what a smaller size does.
    ui::ChannelCountPicker change (ui::PickerMode::changeChannelCount, nullptr);
    EXPECT_TRUE (change.getExplanation().contains ("Picking a smaller size starts fresh"));
}

TEST_F (PickerTest, LayoutKeepsTheBlockCentredAndAThirdDown)
{
    // The sizes reach both clamps. At 460 wide the explanation gets narrower than 420, and at 300
    // tall no free height is left, so the block sits at its top margin.
    for (const auto size : { juce::Point<int> (1600, 926), juce::Point<int> (460, 600), juce::Point<int> (1600, 1400),
                             juce::Point<int> (900, 300) })
    {
        SCOPED_TRACE (size.toString());
        ui::ChannelCountPicker picker (ui::PickerMode::initial, nullptr);
        picker.setSize (size.x, size.y);
        const int w = size.x, h = size.y, cx = w / 2;

        // The explanation is 32 px in from each side and capped at 420; at 460 wide this gives
        // min(396, 420) = 396.
        const int pw = juce::jmin (w - 64, 420);
        auto& explanation = picker.getExplanationText();
        const int ph = explanation.heightForWidth (pw);
        // The free height is split in three, so the block sits a third of the way down and never
        // closer than 32 px to the top. At 900 x 300, 300 - 33 - ph - 272 is negative, jmax gives
        // 0 and top = 32.
        const int top = juce::jmax (0, h - 33 - ph - 272) / 3 + 32;

        // The wordmark, title and explanation are each centred on cx; only the explanation
        // narrows, while the title keeps its 420 px slot.
        EXPECT_EQ (picker.getWordmark().getBounds(), juce::Rectangle<int> (cx - 150, top, 300, 33));
        EXPECT_EQ (picker.getTitleText().getBounds(), juce::Rectangle<int> (cx - 210, top + 33 + 28, 420, 22));
        EXPECT_EQ (explanation.getBounds(), juce::Rectangle<int> (cx - pw / 2, top + 33 + 28 + 28, pw, ph));
        // At least one line of text must have fitted, so the height used above is not zero.
        EXPECT_GT (ph, 14);

        const int y0 = explanation.getBottom() + 28;
        const int counts[] = { 2, 4, 8, 12, 16, 24, 32, 48 };
        // Four tiles to a row, 84 wide on a 96 px pitch: a row spans 3 x 96 + 84 = 372 = 2 x 186,
        // so it starts at cx - 186. Rows are 68 apart and 56 high, which leaves a 12 px gap.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (picker.getTile (counts[i])->getBounds(),
                       juce::Rectangle<int> (cx - 186 + (i % 4) * 96, y0 + (i / 4) * 68, 84, 56)) << counts[i];
        // 40 is not one of the offered counts, so there is no tile for it.
        EXPECT_EQ (picker.getTile (40), nullptr);
    }
}

TEST_F (PickerTest, TilesCallBackWithTheirCountAndLookAsThePickerSays)
{
    std::vector<int> picked;
    ui::ChannelCountPicker picker (ui::PickerMode::newSession, [&] (int n) { picked.push_back (n); });
    picker.setSize (1200, 700);

    picker.getTile (8)->triggerClick();
    picker.getTile (48)->triggerClick();
    // Lets the clicks reach the callback before the record is checked; the counts must arrive in
    // click order.
    pump (30);
    EXPECT_EQ (picked, (std::vector<int> { 8, 48 })); // the picker itself never blocks; its owner does

    auto& tile = *picker.getTile (12);
    // Paints the tile alone over the page background at its own size, with hover and press forced,
    // so colours can be sampled without a window.
    const auto look = [&] (bool over, bool down)
    {
        juce::Image image (juce::Image::ARGB, tile.getWidth(), tile.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (colours::background);
        tile.paintButton (g, over, down);
        return image;
    };
    // (8, 48) is on the tile's face below its text. Its colour moves from sunken, to 40 % of the
    // way toward fill on hover, to fill when pressed.
    EXPECT_COLOUR_NEAR (look (false, false).getPixelAt (8, 48), colours::sunken);
    EXPECT_COLOUR_NEAR (look (true, false).getPixelAt (8, 48), colours::sunken.interpolatedWith (colours::fill, 0.4f));
    EXPECT_COLOUR_NEAR (look (true, true).getPixelAt (8, 48), colours::fill);
    // (42, 0) is the middle of the top edge of an 84 px tile, where the outline runs.
    EXPECT_COLOUR_NEAR (look (false, false).getPixelAt (42, 0), colours::outline);

    // "12" in white in its band, "channels" in the secondary colour below it.
    const auto plain = look (false, false);
    EXPECT_GT (inkCount (plain, colours::sunken, { 20, 10, 44, 20 }), 20);
    EXPECT_GT (inkCount (plain, colours::sunken, { 10, 31, 64, 14 }), 20);
    // The strip just above the bottom edge must stay plain, so neither line of text reaches that
    // low.
    EXPECT_EQ (inkCount (plain, colours::sunken, { 4, 47, 76, 5 }), 0);
}

TEST_F (PickerTest, Gallery)
{
    for (const auto mode : { ui::PickerMode::initial, ui::PickerMode::newSession, ui::PickerMode::changeChannelCount })
    {
        ui::ChannelCountPicker picker (mode, nullptr);
        picker.setSize (1600, 926);
        auto image = snapshotOf (picker);
        // At 1600 x 926, (10, 10) lies outside the centred block, so only background shows there.
        // Each mode's picture is named by its enum value cast to int.
        EXPECT_COLOUR_NEAR (image.getPixelAt (10, 10), colours::background);
        writeGalleryPng (image, "picker-mode" + juce::String ((int) mode));
    }
    // A narrow, short window as well, so the gallery also shows the clamped layout.
    ui::ChannelCountPicker narrow (ui::PickerMode::initial, nullptr);
    narrow.setSize (460, 560);
    writeGalleryPng (snapshotOf (narrow), "picker-narrow");
}
