// Meters: how many segments a level lights, and where a person sees them.

#include "ui/kit/KitTestSupport.h"

#include "support/RepaintRecorder.h"
#include "ui/kit/Meters.h"

#include <cmath>
#include <limits>
#include <vector>

using namespace talvor;
using talvor::test::KitTest;
namespace colours = talvor::ui::colours;

namespace
{
const juce::Colour unlit = test::over (colours::panel, juce::Colour (0x268e8e93));
const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float infinite = std::numeric_limits<float>::infinity();
} // namespace

TEST_F (KitTest, LitSegmentCounts)
{
    struct Level { float in; int lit; };
    for (const auto& c : { Level { 1.0f, 20 }, Level { 0.5f, 18 }, Level { 0.001f, 0 }, Level { 0.0f, 0 }, Level { -1.0f, 0 },
                           Level { notANumber, 0 }, Level { infinite, 0 }, Level { 2.0f, 20 }, Level { (float) std::pow (10.0, -1.5), 10 }, Level { 0.0317f, 11 } })
        EXPECT_EQ (ui::MeterView::litSegmentsForLevel (c.in), c.lit) << c.in;

    for (const auto& c : { Level { 0.1f, 1 }, Level { 45.0f, 20 }, Level { -3.0f, 0 }, Level { 1.5f, 1 }, Level { 1.6f, 2 },
                           Level { 15.0f, 10 }, Level { notANumber, 0 }, Level { infinite, 0 } })
        EXPECT_EQ (ui::GateMeterView::litSegmentsForGainReduction (c.in), c.lit) << c.in;

    ui::LoadMeterView load;
    for (const auto& c : { Level { 0.5f, 6 }, Level { 1.0f, 12 }, Level { 3.0f, 12 }, Level { -1.0f, 0 }, Level { notANumber, 0 }, Level { 0.01f, 1 } })
    {
        load.setLoad (c.in);
        EXPECT_EQ (load.getLitSegments(), c.lit) << c.in;
    }
}

TEST_F (KitTest, LevelMeterSegmentsAreLitAndColouredFromTheBottom)
{
    ui::MeterView meter;
    meter.setSize (18, 150); // segments of 5.6 px at a 7.6-px step
    meter.setLevel (0.5f);   // 18 lit
    const auto image = test::render (meter);
    const auto centreOf = [] (int i) { return (int) (150.0f - (float) i * 7.6f - 5.6f / 2.0f); };
    EXPECT_COLOUR_NEAR (image.getPixelAt (9, centreOf (0)), colours::green);
    EXPECT_COLOUR_NEAR (image.getPixelAt (9, centreOf (13)), colours::green);
    EXPECT_COLOUR_NEAR (image.getPixelAt (9, centreOf (14)), colours::orange);
    EXPECT_COLOUR_NEAR (image.getPixelAt (9, centreOf (16)), colours::orange); // segment 17 of 20 is still orange
    EXPECT_COLOUR_NEAR (image.getPixelAt (9, centreOf (17)), colours::red);
    EXPECT_COLOUR_NEAR (image.getPixelAt (9, centreOf (18)), unlit);
    EXPECT_COLOUR_NEAR (image.getPixelAt (9, centreOf (19)), unlit);
    EXPECT_COLOUR_NEAR (image.getPixelAt (9, 21), colours::panel); // the gap between segments 17 and 18 (y 20.8 to 22.8)

    // A custom colour lights every segment the same; a horizontal meter fills from the left.
    meter.setCustomColour (colours::pink);
    meter.setSize (150, 10);
    const auto horizontal = test::render (meter);
    EXPECT_COLOUR_NEAR (horizontal.getPixelAt (2, 5), colours::pink);
    EXPECT_COLOUR_NEAR (horizontal.getPixelAt ((int) (17 * 7.6f + 2), 5), colours::pink);
    EXPECT_COLOUR_NEAR (horizontal.getPixelAt ((int) (19 * 7.6f + 2), 5), unlit);

    // Too short for 20 segments: only the background.
    meter.setSize (18, 57);
    const auto tiny = test::render (meter);
    EXPECT_EQ (test::inkCount (tiny, colours::panel), 0);
    EXPECT_TRUE (meter.isOpaque());
}

TEST_F (KitTest, GainReductionMeterGrowsDownwardsInOrange)
{
    ui::GateMeterView meter;
    meter.setSize (10, 150);
    meter.setGainReduction (6.0f); // 4 segments
    EXPECT_EQ (meter.getLitSegments(), 4);
    const auto image = test::render (meter);
    EXPECT_COLOUR_NEAR (image.getPixelAt (5, 2), colours::orange);
    EXPECT_COLOUR_NEAR (image.getPixelAt (5, (int) (3 * 7.6f + 2)), colours::orange);
    EXPECT_COLOUR_NEAR (image.getPixelAt (5, (int) (4 * 7.6f + 2)), unlit);
    EXPECT_COLOUR_NEAR (image.getPixelAt (5, 147), unlit);
}

namespace
{
/** A window holding one meter, painted the way the window system paints it: whole at
    first, then only where its components asked to be repainted, at a display scale. */
struct MeterScreen : juce::Component
{
    MeterScreen (juce::Component& meter, juce::Rectangle<int> meterBounds, float displayScale)
        : scale (displayScale), recorder (test::RepaintRecorder::attachTo (*this))
    {
        setOpaque (true);
        // Even sizes: whole device pixels at a scale of 1.5.
        setBounds (0, 0, (meterBounds.getRight() + 14) & ~1, (meterBounds.getBottom() + 8) & ~1);
        addAndMakeVisible (meter);
        meter.setBounds (meterBounds);
        setVisible (true);
        screen = whole();
        recorder.take();
    }

    void paint (juce::Graphics& g) override { g.fillAll (colours::background); }

    juce::Image whole() { return createComponentSnapshot (getLocalBounds(), true, scale); }

    /** Paints what was asked for since the last update onto the screen, as the window's
        peer does: each area scaled to whole device pixels. Returns the areas. */
    juce::RectangleList<int> update()
    {
        const auto region = recorder.take();
        juce::RectangleList<int> device;
        for (const auto& r : region)
            device.add ((r.toFloat() * scale).getSmallestIntegerContainer());
        juce::Graphics g (screen);
        g.reduceClipRegion (device);
        g.addTransform (juce::AffineTransform::scale (scale));
        paintEntireComponent (g, true);
        return region;
    }

    const float scale;
    test::RepaintRecorder& recorder;
    juce::Image screen;
};
} // namespace

TEST_F (KitTest, AMeterLevelChangeRepaintsOnlyTheSegmentsThatChangeAndTheScreenShowsTheNewLevel)
{
    // Meters as the views size them (a strip's, a program cell's at two window sizes, the
    // master's horizontal one, one too short for segments), at display scales 1, 1.5 and 2,
    // each stepped through levels that move up, down, by one segment and all the way.
    const juce::Rectangle<int> sizes[] = { { 0, 0, 18, 150 }, { 37, 61, 43, 311 }, { 5, 3, 29, 263 },
                                           { 11, 17, 240, 14 }, { 3, 9, 18, 57 } };
    const int steps[] = { 10, 11, 20, 19, 0, 1, 7, 3, 20, 0 };
    const auto levelFor = [] (int lit) { return lit == 0 ? 0.0f : (float) std::pow (10.0, ((double) lit * 3.0 - 61.0) / 20.0); };

    for (const float scale : { 1.0f, 1.5f, 2.0f })
        for (const auto& bounds : sizes)
        {
            ui::MeterView level;
            ui::GateMeterView gate;
            gate.setBackgroundColour (colours::background);
            MeterScreen levelScreen (level, bounds, scale), gateScreen (gate, bounds, scale);
            const bool segments = juce::jmax (bounds.getWidth(), bounds.getHeight()) >= 58;
            int lit = 0;
            for (const int next : steps)
            {
                SCOPED_TRACE ("from " + juce::String (lit) + " to " + juce::String (next) + " lit in " + bounds.toString()
                              + " at scale " + juce::String (scale));
                level.setLevel (levelFor (next));
                gate.setGainReduction ((float) next * 1.5f);
                ASSERT_EQ (level.getLitSegments(), next);
                ASSERT_EQ (gate.getLitSegments(), next);

                for (auto* screen : { &levelScreen, &gateScreen })
                {
                    const auto region = screen->update().getBounds();
                    EXPECT_EQ (test::firstDifference (screen->screen, screen->whole()), "");

                    // A change of n segments repaints about n segments' length (each
                    // segment and its gap are 1/20 of the meter), never the whole meter
                    // for a small change.
                    const int length = juce::jmax (bounds.getWidth(), bounds.getHeight());
                    const int repainted = bounds.getHeight() > bounds.getWidth() ? region.getHeight() : region.getWidth();
                    const int changed = std::abs (next - lit);
                    if (! segments || changed == 0)
                        EXPECT_TRUE (region.isEmpty());
                    else
                        EXPECT_LE (repainted, changed * length / 20 + 4);
                }
                lit = next;
            }
        }
}

TEST_F (KitTest, ChannelMeterColumnShowsMonoOrStereo)
{
    ui::ChannelMeterColumn column;
    column.setSize (120, 172);
    EXPECT_EQ (column.mono.getBounds(), juce::Rectangle<int> (33, 6, 18, 150));
    EXPECT_EQ (column.gainReduction.getBounds(), juce::Rectangle<int> (54, 6, 10, 150));
    EXPECT_EQ (column.scale.getBounds(), juce::Rectangle<int> (67, 0, 20, 172));
    EXPECT_TRUE (column.mono.isVisible());
    EXPECT_FALSE (column.left.isVisible());
    EXPECT_EQ (column.gainReduction.getTooltip(), "Gain reduction -- how far the automix is currently holding this channel below unity, in dB.");

    column.setLevels (1.0f, 3.0f, 0.5f, 0.5f);
    EXPECT_EQ (column.mono.getLitSegments(), 20);
    EXPECT_EQ (column.gainReduction.getLitSegments(), 2);
    EXPECT_EQ (column.left.getLitSegments(), 0); // outputs are not shown in mono

    column.setStereo (true);
    EXPECT_EQ (column.left.getBounds(), juce::Rectangle<int> (34, 6, 13, 150));
    EXPECT_EQ (column.right.getBounds(), juce::Rectangle<int> (50, 6, 13, 150));
    EXPECT_EQ (column.scale.getBounds(), juce::Rectangle<int> (66, 0, 20, 172));
    EXPECT_FALSE (column.mono.isVisible());
    column.setLevels (0.0f, 0.0f, 1.0f, 0.001f);
    EXPECT_EQ (column.left.getLitSegments(), 20);
    EXPECT_EQ (column.right.getLitSegments(), 0);

    column.clear();
    EXPECT_EQ (column.left.getLitSegments() + column.mono.getLitSegments() + column.gainReduction.getLitSegments(), 0);

    // From a meter snapshot: a channel beyond its lists shows silence, not an error.
    struct Snapshot
    {
        std::vector<float> inputLevels { 1.0f, 0.5f, 1.0f }, outputLeft { 1.0f, 1.0f }, outputRight { 0.5f }, gainReductionDB { 0.0f, 30.0f };
    } snapshot;
    column.setStereo (false);
    column.setLevels (snapshot, 1);
    EXPECT_EQ (column.mono.getLitSegments(), 18);
    EXPECT_EQ (column.gainReduction.getLitSegments(), 20);
    column.setLevels (snapshot, 7);
    EXPECT_EQ (column.mono.getLitSegments(), 0);
    EXPECT_EQ (column.gainReduction.getLitSegments(), 0);
    column.setStereo (true);
    column.setLevels (snapshot, 1);
    EXPECT_EQ (column.left.getLitSegments(), 20);
    EXPECT_EQ (column.right.getLitSegments(), 0);

    // Readers of a meter list: a channel outside it reads silence.
    const std::vector<float> levels { 0.5f, 1.0f };
    EXPECT_EQ (ui::meterValueAt (levels, 1), 1.0f);
    EXPECT_EQ (ui::meterValueAt (levels, 2), 0.0f);
    EXPECT_EQ (ui::meterValueAt (levels, -1), 0.0f);
}

TEST_F (KitTest, MeterScaleLabelsSitOnTheirLevels)
{
    ui::ChannelMeterColumn column;
    column.setSize (120, 172);
    const auto image = test::render (column);
    // The "0" label is centred on the meter's top (y 6), "-60" on its bottom (y 156), "∞" below.
    const auto scale = column.scale.getBounds();
    const auto inkInRows = [&] (int y0, int y1)
    {
        return test::inkCount (image.getClippedImage ({ scale.getX(), y0, scale.getWidth(), y1 - y0 }), colours::background);
    };
    EXPECT_GT (inkInRows (1, 11), 3);    // "0"
    EXPECT_GT (inkInRows (151, 161), 8); // "-60"
    EXPECT_GT (inkInRows (161, 172), 3); // "∞"
    EXPECT_EQ (inkInRows (12, 14), 0);   // nothing between "0" and "-10"

    ui::MeterScaleView horizontal (0);
    horizontal.placeAround ({ 16, 15, 240, 14 });
    EXPECT_EQ (horizontal.getBounds(), juce::Rectangle<int> (0, 15, 264, 14));
    ui::MeterScaleView vertical (1);
    vertical.placeAround ({ 10, 6, 18, 150 });
    EXPECT_EQ (vertical.getBounds(), juce::Rectangle<int> (10, 0, 18, 172));
}

TEST_F (KitTest, LoadMeterAndStatusDot)
{
    ui::LoadMeterView load;
    load.setSize (68, 10);
    load.setLoad (1.0f);
    const auto image = test::render (load);
    const float sw = (68.0f - 16.5f) / 12.0f;
    const auto centreOf = [&] (int i) { return (int) ((float) i * (sw + 1.5f) + sw / 2.0f); };
    EXPECT_COLOUR_NEAR (image.getPixelAt (centreOf (6), 5), colours::green);
    EXPECT_COLOUR_NEAR (image.getPixelAt (centreOf (7), 5), colours::orange);
    EXPECT_COLOUR_NEAR (image.getPixelAt (centreOf (9), 5), colours::orange);
    EXPECT_COLOUR_NEAR (image.getPixelAt (centreOf (10), 5), colours::red);

    ui::StatusDot dot;
    dot.setSize (16, 16);
    EXPECT_COLOUR_NEAR (test::render (dot).getPixelAt (8, 8), test::over (colours::background, colours::grey.withAlpha ((juce::uint8) 0x40)));
    dot.setDotColour (colours::red);
    EXPECT_COLOUR_NEAR (test::render (dot).getPixelAt (8, 8), colours::red);
    dot.setActive (true);
    EXPECT_COLOUR_NEAR (test::render (dot).getPixelAt (8, 8), colours::accent);
    EXPECT_EQ (test::inkBounds (test::render (dot), colours::background), juce::Rectangle<int> (4, 4, 8, 8));
}
