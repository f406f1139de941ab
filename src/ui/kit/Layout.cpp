/*
 * Single-line text, wrapped paragraphs, and simple containers and decorations that lay out child
 * components they do not own. HRow and VStack place their children in resized(). VStack also asks
 * each child that implements HeightForWidth how tall it must be at a given width. Because of this,
 * paragraphs, rows, captioned controls and nested stacks can size one another through that one
 * interface. Text can shrink its font to fit its width. Paragraph caches one wrapped layout for
 * the last width it was asked about. NestedViewport passes the mouse wheel on to the page around
 * it whenever its own list does not move.
 */
#include "ui/kit/Layout.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/Palette.h"

#include <cmath>

namespace talvor::ui
{
//==============================================================================
Text::Text (const juce::String& t, const juce::Font& f, juce::Colour c, juce::Justification j)
    : justification (j), text (t), font (f), colour (c)
{
    setInterceptsMouseClicks (false, false);
}

void Text::setText (const juce::String& newText)
{
    // Returning early on unchanged text avoids a repaint when a caller such as LearnRow::setState
    // pushes the same string on every update.
    if (newText == text)
        return;
    text = newText;
    repaint();
}

void Text::setTooltip (const juce::String& newTooltip)
{
    juce::SettableTooltipClient::setTooltip (newTooltip);
    // An empty tooltip switches mouse interception off again, so clearing a tooltip restores the
    // pass-through behaviour set in the constructor.
    setInterceptsMouseClicks (newTooltip.isNotEmpty(), false);
}

void Text::setFont (const juce::Font& newFont)
{
    font = newFont;
    repaint();
}

void Text::setColour (juce::Colour newColour)
{
    if (newColour == colour)
        return;
    colour = newColour;
    repaint();
}

void Text::paint (juce::Graphics& g)
{
    if (text.isEmpty())
        return;
    g.setColour (colour);
    auto f = font;
    if (minimumScale < 1.0f)
    {
        // For example, with a component 100 px wide, text measuring 200 px and minimumScale 0.7,
        // the fit ratio is 0.5. It is raised to 0.7, so the font is drawn at 70% of its pixel
        // height and drawText then cuts off what still does not fit.
        const float w = textWidth (f, text);
        const float available = (float) getWidth();
        if (w > available && w > 0.0f)
        {
            const float factor = juce::jmax (available / w, minimumScale);
            const float height = juce::jlimit (0.1f, 10000.0f, factor * fontPixelHeight (f));
            // Scaling can round back to the current height; in that case the font is left as it is
            // rather than set again.
            if (! juce::approximatelyEqual (height, f.getHeight()))
                f.setHeight (height);
        }
    }
    g.setFont (f);
    // The final true makes drawText end the text with an ellipsis when even the reduced font is
    // too wide.
    g.drawText (text, getLocalBounds(), justification, true);
}

//==============================================================================
Paragraph::Paragraph (const juce::String& t, const juce::Font& f, juce::Colour c, juce::Justification j, float spacing)
    : text (t), font (f), colour (c), justification (j), lineSpacing (spacing)
{
    setInterceptsMouseClicks (false, false);
}

void Paragraph::setText (const juce::String& newText)
{
    if (newText == text)
        return;
    text = newText;
    // -1 never equals a real width, so the next makeLayout rebuilds the layout for the new text.
    layoutWidth = -1;
    repaint();
}

void Paragraph::setColour (juce::Colour newColour)
{
    if (newColour == colour)
        return;
    colour = newColour;
    // The colour is built into the attributed string, so a new colour also forces a rebuild.
    layoutWidth = -1;
    repaint();
}

void Paragraph::makeLayout (int width)
{
    // The cache is keyed on width alone; setText and setColour reset layoutWidth so that a content
    // change is never hidden by a width match.
    if (width == layoutWidth)
        return;
    juce::AttributedString s;
    s.append (textToLayOut (text), font, colour);
    s.setLineSpacing (lineSpacing);
    s.setJustification (justification);
    s.setWordWrap (juce::AttributedString::byWord);
    // The width is kept at least 1 so that a component not yet sized still gets a valid layout.
    // The very large height lets wrapping run for as many lines as the text needs.
    layout.createLayout (s, (float) juce::jmax (width, 1), 10000000.0f);
    layoutWidth = width;
}

int Paragraph::heightForWidth (int width)
{
    if (text.isEmpty())
        return 0;
    // heightForWidth and paint share the cached layout, so measuring at the width the paragraph is
    // then given leaves paint nothing to rebuild.
    makeLayout (width);
    return (int) std::ceil (layout.getHeight());
}

void Paragraph::paint (juce::Graphics& g)
{
    if (text.isEmpty())
        return;
    makeLayout (getWidth());
    layout.draw (g, getLocalBounds().toFloat());
}

//==============================================================================
HRow::HRow (int height, int gapToUse) : rowHeight (height), gap (gapToUse) {}

void HRow::add (juce::Component* component, int width, int height)
{
    items.push_back ({ component, width, height });
    if (component != nullptr && component->getParentComponent() != this)
    {
        component->setVisible (true);
        addAndMakeVisible (component);
    }
}

void HRow::addFlexibleSpace()
{
    // A spacer has no component, so it always counts as visible and takes a gap on each side like
    // any other item.
    items.push_back ({ nullptr, -1, 0 });
}

void HRow::resized()
{
    // Spacers are always counted; hidden components take neither width nor gap.
    const auto considered = [] (const Item& item) { return item.component == nullptr || item.component->isVisible(); };
    const auto widthOf = [] (const Item& item) { return item.width == 0 && item.component != nullptr ? item.component->getWidth() : item.width; };

    int n = 0, flexible = 0, fixed = 0;
    for (const auto& item : items)
    {
        if (! considered (item))
            continue;
        ++n;
        if (item.width < 0)
            ++flexible;
        else
            fixed += widthOf (item);
    }

    // For example, with width 300, gap 4 and three visible items (fixed 50, a spacer, and a
    // width-0 component currently 30 px wide): fixed = 80 and the spacer gets 300 - 2*4 - 80 =
    // 212. The items then land at x = 0, 54 and 270. When the fixed widths exceed the row, spacers
    // get 0.
    const int flexibleWidth = flexible > 0 ? juce::jmax ((getWidth() - juce::jmax (n - 1, 0) * gap - fixed) / flexible, 0) : 0;

    int x = 0;
    for (const auto& item : items)
    {
        if (! considered (item))
            continue;
        const int w = item.width < 0 ? flexibleWidth : widthOf (item);
        if (item.component != nullptr)
        {
            // An item height of 0 or less fills the row; a shorter item is centred vertically in
            // it.
            const int h = item.height <= 0 ? rowHeight : item.height;
            item.component->setBounds (x, (rowHeight - h) / 2, w, h);
        }
        x += w + gap;
    }
}

//==============================================================================
VStack::VStack (int gapToUse, juce::BorderSize<int> borderToUse) : gap (gapToUse), border (borderToUse) {}

void VStack::add (juce::Component* component, int height, int maxWidth)
{
    addIndented (component, 0, height, maxWidth);
}

void VStack::addIndented (juce::Component* component, int indent, int height, int maxWidth)
{
    items.push_back ({ component, height, maxWidth, indent });
    if (component != nullptr && component->getParentComponent() != this)
    {
        component->setVisible (true);
        addAndMakeVisible (component);
    }
}

void VStack::clear()
{
    // Children are only detached from this stack, never deleted; their owner keeps them.
    for (const auto& item : items)
        if (item.component != nullptr)
            removeChildComponent (item.component);
    items.clear();
}

int VStack::layout (int width, bool apply)
{
    // For example, with border top 8 and bottom 8, gap 4, and visible items of height 20 and 30,
    // the result is 8 + 20 + 4 + 30 + 8 = 70. With no visible items it is top + bottom.
    int y = border.getTop();
    bool first = true;
    for (const auto& item : items)
    {
        // Hidden or null items take no height and no gap, so hiding a child closes its space at
        // the next layout.
        if (item.component == nullptr || ! item.component->isVisible())
            continue;
        if (! first)
            y += gap;
        const int available = width - border.getLeft() - border.getRight() - item.indent;
        // The indent is taken from the available width, and maxWidth only narrows the item
        // further; it never widens it.
        const int w = item.maxWidth > 0 ? juce::jmin (available, item.maxWidth) : available;
        int h = item.height;
        if (h <= 0)
        {
            // A nested HeightForWidth child is measured at the same width it is then given, so
            // wrapped text and nested stacks report heights that match their final bounds.
            if (auto* hfw = dynamic_cast<HeightForWidth*> (item.component))
                h = hfw->heightForWidth (w);
            else
                h = item.component->getHeight();
        }
        if (apply)
            item.component->setBounds (border.getLeft() + item.indent, y, w, h);
        y += h;
        first = false;
    }
    return y + border.getBottom();
}

// Measuring and placing go through the same walk, so the height reported to a scrolling parent
// always equals the space resized() fills.
int VStack::heightForWidth (int width) { return layout (width, false); }
void VStack::resized() { layout (getWidth(), true); }

//==============================================================================
Captioned::Captioned (const juce::String& captionText, juce::Component* childToUse)
    : caption (captionText, font (10, 0), colours::secondaryText, juce::Justification::centredLeft),
      child (childToUse)
{
    addAndMakeVisible (caption);
    if (child != nullptr)
        addAndMakeVisible (child);
}

void Captioned::resized()
{
    // The caption takes the top 14 px and the child starts at 16, leaving a 2 px gap. This matches
    // heightForWidth, which returns childHeight + 16.
    caption.setBounds (0, 0, getWidth(), 14);
    if (child != nullptr)
        child->setBounds (0, 16, getWidth(), childHeight);
}

//==============================================================================
Panel::Panel (juce::Colour c, float corner, bool withOutline) : colour (c), cornerSize (corner), outline (withOutline) {}

void Panel::paint (juce::Graphics& g)
{
    g.setColour (colour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), cornerSize);
    if (outline)
    {
        g.setColour (colours::outline);
        // Insetting by half a pixel and shrinking by one puts the 1 px stroke on pixel centres
        // inside the bounds, so it is neither clipped nor blurred.
        g.drawRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (getWidth() - 1, 0), (float) juce::jmax (getHeight() - 1, 0),
                                cornerSize, 1.0f);
    }
}

//==============================================================================
Divider::Divider (bool isVertical) : vertical (isVertical)
{
    setInterceptsMouseClicks (false, false);
}

void Divider::paint (juce::Graphics& g)
{
    g.setColour (colours::outline);
    if (vertical)
        g.fillRect ((getWidth() - 1) / 2, 0, 1, getHeight());
    else
        g.fillRect (0, (getHeight() - 1) / 2, getWidth(), 1);
}

//==============================================================================
void NestedViewport::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Only events whose eventComponent is this viewport are handled here; any other event returns
    // without acting.
    if (e.eventComponent != this)
        return;
    // The framework takes the wheel whenever the list has a scroll bar, also when the list
    // is already at its end and does not move.
    const auto before = getViewPosition();
    useMouseWheelMoveIfNeeded (e, wheel);
    // An unchanged view position means the list could not move in that direction. The wheel then
    // goes to Component::mouseWheelMove, which hands it on to the parent, so the page around
    // scrolls instead.
    if (getViewPosition() == before)
        juce::Component::mouseWheelMove (e, wheel);
}
} // namespace talvor::ui
