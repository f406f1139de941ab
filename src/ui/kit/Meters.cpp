/*
 * Segmented meters for signal level, gain reduction and load, a dB scale drawn beside a level
 * meter, a column combining these for one channel, and a status dot. Each setter turns its value
 * into a count of lit segments and repaints only the segments whose state changed. paint then
 * redraws just the segments inside the clip. Painting and repainting share one geometry function,
 * so a repaint area always covers exactly the segments it must redraw. ChannelMeterColumn shows
 * either a mono level with gain reduction or a left and right pair, and gives the scale the
 * margins MeterScaleView expects.
 */
#include "ui/kit/Meters.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/Palette.h"

#include <cmath>

namespace talvor::ui
{
namespace
{
const juce::Colour unlitSegment { 0x268e8e93 };

constexpr int numSegments = 20;

/** Where segment i (0-based) of a meter lies in its bounds; empty when the meter is too
    short to show segments. */
juce::Rectangle<float> segmentArea (juce::Rectangle<int> bounds, int i, bool fromTop)
{
    const float x = (float) bounds.getX(), y = (float) bounds.getY();
    const float w = (float) bounds.getWidth(), h = (float) bounds.getHeight();
    const float longSide = juce::jmax (w, h);
    // Below 58 px there is no room for 20 one-pixel segments with 19 gaps of 2 px.
    if (longSide < 19.0f * 2.0f + 20.0f)
        return {};
    // For example, a 150 px meter gives s = (150 - 38) / 20 = 5.6 and a step of 7.6. Counting from
    // the bottom, segment 0 sits at y = 144.4 and segment 19 at y = 0. A horizontal meter always
    // fills from the left and ignores fromTop.
    const float s = juce::jmax ((longSide - 38.0f) / 20.0f, 1.0f);
    const float step = s + 2.0f;
    if (h > w)
        return fromTop ? juce::Rectangle<float> (x, y + (float) i * step, w, s)
                       : juce::Rectangle<float> (x, y + h - (float) i * step - s, w, s);
    return { x + (float) i * step, y, s, h };
}

/** Draws 20 segments; colourFor (i) gives the lit colour of segment i (0-based). Segments
    wholly outside the area being painted are passed by. */
template <typename ColourFor>
void drawSegments (juce::Graphics& g, juce::Rectangle<int> bounds, int lit, bool fromTop, ColourFor&& colourFor)
{
    for (int i = 0; i < numSegments; ++i)
    {
        const auto r = segmentArea (bounds, i, fromTop);
        // The area depends only on the bounds, so an empty segment means all of them are empty.
        if (r.isEmpty())
            return;
        if (! g.clipRegionIntersects (r.getSmallestIntegerContainer()))
            continue;
        g.setColour (i < lit ? colourFor (i) : unlitSegment);
        g.fillRoundedRectangle (r, 1.5f);
    }
}

/** Repaints the segments whose state differs between two lit counts: the rest of the meter
    stays as it is. A pixel to spare around them keeps their edges clear of the repaint's
    clip edge (where the drawing would come out a shade different) and covers the rounding
    of a scaled display; it never reaches another segment, as segments are 2 px apart. */
void repaintSegmentsBetween (juce::Component& meter, int oldLit, int newLit, bool fromTop)
{
    juce::Rectangle<int> area;
    // Only segments whose lit state changed are repainted; going from 5 to 8 lit redraws segments
    // 5, 6 and 7.
    for (int i = juce::jmin (oldLit, newLit); i < juce::jmax (oldLit, newLit) && i < numSegments; ++i)
    {
        const auto r = segmentArea (meter.getLocalBounds(), i, fromTop);
        if (! r.isEmpty())
            area = area.getUnion (r.getSmallestIntegerContainer());
    }
    if (! area.isEmpty())
        meter.repaint (area.expanded (1));
}
} // namespace

//==============================================================================
MeterView::MeterView() : background (colours::panel)
{
    // Opaque is correct here because paint fills every pixel with the background.
    setOpaque (true);
    setInterceptsMouseClicks (false, false);
}

int MeterView::litSegmentsForLevel (float linear)
{
    if (! std::isfinite (linear))
        linear = 0.0f;
    // The floor of 0.0001 (-80 dB) keeps log10 away from zero and negative input, and such levels
    // clamp to nothing lit. For example, linear 0.5 is about -6.02 dB, so p = 0.8997 and 17.99
    // rounds up to 18 segments.
    const double dB = 20.0 * std::log10 (std::max ((double) linear, 0.0001));
    const double p = juce::jlimit (0.0, 1.0, (dB + 60.0) / 60.0);
    // A level a hair above a segment boundary (0.001f is a hair above -60 dB as a float)
    // counts as the boundary, so -60 dB lights nothing and -30 dB exactly ten.
    return (int) std::ceil (p * numSegments - 1.0e-6);
}

void MeterView::setLevel (float linear)
{
    const int n = litSegmentsForLevel (linear);
    if (n == lit)
        return;
    // The old count must still be in lit here, because the repaint area covers both counts.
    repaintSegmentsBetween (*this, lit, n, false);
    lit = n;
}

void MeterView::setCustomColour (std::optional<juce::Colour> colour)
{
    if (colour == customColour)
        return;
    customColour = colour;
    repaint();
}

void MeterView::paint (juce::Graphics& g)
{
    g.fillAll (background);
    drawSegments (g, getLocalBounds(), lit, false, [this] (int i)
    {
        // A custom colour replaces the green, orange and red zones for every segment.
        if (customColour)
            return *customColour;
        const int segment = i + 1; // compared as integers: 18..20 red, 15..17 orange
        return segment > 17 ? colours::red : segment > 14 ? colours::orange : colours::green;
    });
}

//==============================================================================
void MeterView::setBackgroundColour (juce::Colour colour)
{
    if (background != colour)
    {
        background = colour;
        repaint();
    }
}

GateMeterView::GateMeterView() : background (colours::panel)
{
    setOpaque (true);
}

int GateMeterView::litSegmentsForGainReduction (float dB)
{
    // Negative, NaN and infinite values show nothing, and anything above 30 dB fills the meter.
    // For example, 4.5 dB lights 3 segments, while 4.6 dB gives 3.07, which rounds up to 4.
    if (! std::isfinite (dB) || dB < 0.0f)
        dB = 0.0f;
    dB = juce::jmin (dB, 30.0f);
    return (int) std::ceil ((double) dB / 30.0 * numSegments);
}

void GateMeterView::setBackgroundColour (juce::Colour colour)
{
    if (background != colour)
    {
        background = colour;
        repaint();
    }
}

void GateMeterView::setGainReduction (float dB)
{
    const int n = litSegmentsForGainReduction (dB);
    if (n == lit)
        return;
    // Gain reduction lights from the top, so fromTop is true both here and in paint.
    repaintSegmentsBetween (*this, lit, n, true);
    lit = n;
}

void GateMeterView::paint (juce::Graphics& g)
{
    g.fillAll (background);
    drawSegments (g, getLocalBounds(), lit, true, [] (int) { return colours::orange; });
}

//==============================================================================
MeterScaleView::MeterScaleView (int isVertical) : vertical (isVertical)
{
    setInterceptsMouseClicks (false, false);
}

void MeterScaleView::placeAround (juce::Rectangle<int> m)
{
    // The scale reaches 6 px above and 16 px below a vertical meter, or 16 px left and 8 px right
    // of a horizontal one. Those margins put the 0 and -60 labels centred on the meter's two ends,
    // with room for one more label beyond -60.
    if (vertical)
        setBounds (m.getX(), m.getY() - 6, m.getWidth(), m.getHeight() + 22);
    else
        setBounds (m.getX() - 16, m.getY(), m.getWidth() + 24, m.getHeight());
}

void MeterScaleView::paint (juce::Graphics& g)
{
    g.setColour (colours::secondaryText);
    g.setFont (monoFont (8, 0));
    const auto infinity = juce::String::fromUTF8 ("\xe2\x88\x9e");
    const float w = (float) getWidth(), h = (float) getHeight();
    for (int n = 0; n >= -60; n -= 10)
    {
        juce::Rectangle<float> box;
        if (vertical)
            box = { w / 2.0f - 12.0f, (1.0f - (float) (n + 60) / 60.0f) * (h - 22.0f) + 1.0f, 24.0f, 10.0f };
        else
            box = { (float) (n + 60) / 60.0f * (w - 24.0f) + 4.0f, h / 2.0f - 5.0f, 24.0f, 10.0f };
        g.drawText (juce::String (n), box, juce::Justification::centred, false);
    }
    // This extra label sits one slot past -60: below it on a vertical scale, and left of it on a
    // horizontal one.
    const juce::Rectangle<float> infinityBox = vertical ? juce::Rectangle<float> (w / 2.0f - 12.0f, h - 22.0f + 10.0f, 24.0f, 10.0f)
                                                        : juce::Rectangle<float> (-5.0f, h / 2.0f - 5.0f, 24.0f, 10.0f);
    g.drawText (infinity, infinityBox, juce::Justification::centred, false);
}

//==============================================================================
ChannelMeterColumn::ChannelMeterColumn()
{
    addAndMakeVisible (mono);
    addAndMakeVisible (gainReduction);
    addAndMakeVisible (scale);
    // Left and right start hidden, so the column shows the mono meters until setStereo (true)
    // swaps them.
    addChildComponent (left);
    addChildComponent (right);
    scale.setBufferedToImage (true); // its labels never change: paint them once
    gainReduction.setTooltip ("Gain reduction -- how far the automix is currently holding this channel below unity, in dB.");
}

void ChannelMeterColumn::setStereo (bool shouldBeStereo)
{
    if (stereo == shouldBeStereo)
        return;
    stereo = shouldBeStereo;
    left.setVisible (stereo);
    right.setVisible (stereo);
    mono.setVisible (! stereo);
    gainReduction.setVisible (! stereo);
    resized();
}

void ChannelMeterColumn::setLevels (float inputLevel, float gainReductionDB, float outputLeft, float outputRight)
{
    if (stereo)
    {
        left.setLevel (outputLeft);
        right.setLevel (outputRight);
    }
    else
    {
        mono.setLevel (inputLevel);
        gainReduction.setGainReduction (gainReductionDB);
    }
}

void ChannelMeterColumn::clear()
{
    // All four meters are reset, including the hidden ones, so switching mode after a clear never
    // shows stale segments.
    mono.setLevel (0.0f);
    left.setLevel (0.0f);
    right.setLevel (0.0f);
    gainReduction.setGainReduction (0.0f);
}

void ChannelMeterColumn::resized()
{
    const int w = getWidth();
    if (stereo)
    {
        // 52 px is 13 + 3 + 13 + 3 + 20 (two bars, the scale and the gaps), centred in the column.
        // The scale is 172 px tall from y = 0 around 150 px meters at y = 6, matching
        // placeAround's 6 px above and 16 px below.
        const int a = (w - 52) / 2;
        left.setBounds (a, 6, 13, 150);
        right.setBounds (a + 16, 6, 13, 150);
        scale.setBounds (a + 32, 0, 20, 172);
    }
    else
    {
        // The mono group is 18 + 3 + 10 + 3 + 20 = 54 px wide, centred in the same way.
        const int a = (w - 54) / 2;
        mono.setBounds (a, 6, 18, 150);
        gainReduction.setBounds (a + 21, 6, 10, 150);
        scale.setBounds (a + 34, 0, 20, 172);
    }
}

//==============================================================================
void LoadMeterView::setLoad (float load)
{
    if (! std::isfinite (load) || load < 0.0f)
        load = 0.0f;
    load = juce::jmin (load, 1.0f);
    // For example, a load of 0.5 lights 6 of 12 segments, while 0.51 gives 6.12, which rounds up
    // to 7. Unlike the level meters, this repaints the whole view.
    const int n = (int) std::ceil ((double) load * 12.0);
    if (n == lit)
        return;
    lit = n;
    repaint();
}

void LoadMeterView::paint (juce::Graphics& g)
{
    // Twelve segments with eleven 1.5 px gaps (16.5 px in total) fill the width exactly.
    const float sw = ((float) getWidth() - 16.5f) / 12.0f;
    for (int i = 0; i < 12; ++i)
    {
        const int segment = i + 1; // 11..12 red, 8..10 orange
        const auto litColour = segment > 10 ? colours::red : segment > 7 ? colours::orange : colours::green;
        g.setColour (i < lit ? litColour : unlitSegment);
        g.fillRoundedRectangle ((float) i * (sw + 1.5f), 0.0f, sw, (float) getHeight(), 1.0f);
    }
}

//==============================================================================
StatusDot::StatusDot()
{
    setInterceptsMouseClicks (false, false);
}

void StatusDot::setActive (bool shouldBeActive)
{
    if (active == shouldBeActive)
        return;
    active = shouldBeActive;
    repaint();
}

void StatusDot::setDotColour (std::optional<juce::Colour> newColour)
{
    if (colour == newColour)
        return;
    colour = newColour;
    repaint();
}

void StatusDot::setOutline (bool shouldHaveOutline)
{
    if (outline == shouldHaveOutline)
        return;
    outline = shouldHaveOutline;
    repaint();
}

void StatusDot::paint (juce::Graphics& g)
{
    const juce::Rectangle<float> box (((float) getWidth() - diameter) / 2.0f, ((float) getHeight() - diameter) / 2.0f, diameter, diameter);
    // Active always shows the accent colour; otherwise a set dot colour wins, and with neither the
    // dot is a faint grey.
    g.setColour (active ? colours::accent : colour ? *colour : colours::grey.withAlpha ((juce::uint8) 0x40));
    g.fillEllipse (box);
    if (outline)
    {
        g.setColour (colours::outline);
        // Shrinking by 0.25 keeps the 0.5 px stroke inside the filled circle's edge.
        g.drawEllipse (box.reduced (0.25f), 0.5f);
    }
}
} // namespace talvor::ui
