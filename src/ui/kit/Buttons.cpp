/*
 * Paints the kit's buttons. Each paintButton picks a fill and a text or icon colour from the
 * enabled, highlighted and down states, plus the button's own lit, armed or style setting, then
 * draws into its local bounds. Every constructor turns off keyboard focus. The setters repaint
 * only when their value changes. getIdealWidth measures the label in the same font and case the
 * paint uses, so owners can size a button to fit its text.
 */
#include "ui/kit/Buttons.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/Palette.h"

#include <cmath>

namespace talvor::ui
{
namespace
{
// Inset by half a pixel so an outline centred on the edge stays inside the bounds; a width of 100
// gives x from 0.5 to 99.5. Clamped to zero so a button with no size gets an empty rectangle
// rather than a negative one.
juce::Rectangle<float> insetRect (int width, int height)
{
    return { 0.5f, 0.5f, (float) juce::jmax (width - 1, 0), (float) juce::jmax (height - 1, 0) };
}

// The hover shade lies 35% of the way from sunken to fill, between the idle look and the lit one.
juce::Colour hoverFill() { return colours::sunken.interpolatedWith (colours::fill, 0.35f); }
} // namespace

//==============================================================================
FilledButton::FilledButton (const juce::String& text, float size) : juce::Button (text), fontSize (size)
{
    setWantsKeyboardFocus (false);
}

void FilledButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    // Alpha by state, checked in order: disabled wins over down, and down wins over highlighted.
    const juce::uint8 alpha = ! isEnabled() ? 0x59 : isDown ? 0xa6 : isHighlighted ? 0xf2 : 0xd9;
    g.setColour (colours::accent.withAlpha (alpha));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (colours::text);
    g.setFont (font (fontSize, 2));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, false);
}

//==============================================================================
PlainTextButton::PlainTextButton (const juce::String& text, const juce::Font& f, juce::Colour c)
    : juce::Button (text), font (f), colour (c)
{
    setWantsKeyboardFocus (false);
}

void PlainTextButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    auto c = colour;
    // The disabled fade comes first, then down darkens or hover brightens that already faded
    // colour.
    if (! isEnabled())
        c = c.withAlpha ((juce::uint8) 0x59);
    if (isDown)
        c = c.darker (0.3f);
    else if (isHighlighted)
        c = c.brighter (0.2f);
    g.setColour (c);
    g.setFont (font);
    g.drawText (getButtonText(), getLocalBounds(), justification, true);
}

//==============================================================================
SmallButton::SmallButton (const juce::String& text) : juce::Button (text)
{
    setWantsKeyboardFocus (false);
}

void SmallButton::setArmed (bool shouldBeArmed)
{
    // Skips the repaint when the state is unchanged, so owners can call it on every refresh.
    if (armed == shouldBeArmed)
        return;
    armed = shouldBeArmed;
    repaint();
}

int SmallButton::getIdealWidth() const
{
    // Measured in the paint's font and upper case, plus 12 pixels of room.
    return (int) std::ceil (textWidth (font (9, 2), getButtonText().toUpperCase())) + 12;
}

void SmallButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    auto background = (armed || isDown) ? colours::fill : colours::sunken;
    // Hover shading applies only to an enabled button that is neither pressed nor armed; an armed
    // button keeps the fill.
    if (isHighlighted && ! isDown && isEnabled() && ! armed)
        background = hoverFill();
    // Inset by a quarter pixel to suit the 0.5-pixel outline drawn below.
    const juce::Rectangle<float> r (0.25f, 0.25f, juce::jmax ((float) getWidth() - 0.5f, 0.0f),
                                    juce::jmax ((float) getHeight() - 0.5f, 0.0f));
    g.setColour (background);
    g.fillRoundedRectangle (r, 3.0f);
    g.setColour (colours::outline);
    g.drawRoundedRectangle (r, 3.0f, 0.5f);

    g.setColour (! isEnabled() ? colours::secondaryText.withAlpha ((juce::uint8) 0x4c)
                 : armed       ? colours::text
                               : colours::secondaryText);
    g.setFont (font (9, 2));
    g.drawText (getButtonText().toUpperCase(), getLocalBounds(), juce::Justification::centred, false);
}

//==============================================================================
ConsoleButton::ConsoleButton (const juce::String& text, float size) : juce::Button (text), fontSize (size)
{
    setWantsKeyboardFocus (false);
}

void ConsoleButton::setLit (bool shouldBeLit)
{
    if (lit == shouldBeLit)
        return;
    lit = shouldBeLit;
    repaint();
}

void ConsoleButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    auto background = (lit || isDown) ? colours::fill : colours::sunken;
    if (isHighlighted && ! isDown && isEnabled() && ! lit)
        background = hoverFill();
    // The half-pixel inset keeps the 1-pixel outline inside the bounds.
    const auto r = insetRect (getWidth(), getHeight());
    g.setColour (background);
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (colours::outline);
    g.drawRoundedRectangle (r, 4.0f, 1.0f);

    g.setColour (! isEnabled() ? colours::secondaryText.withAlpha ((juce::uint8) 0x59)
                 : lit         ? colours::text
                               : colours::secondaryText);
    g.setFont (font (fontSize, 1));
    // The text box is inset 2 pixels on each side, and the text ends in an ellipsis when it is too
    // wide.
    g.drawText (getButtonText().toUpperCase(), juce::Rectangle<int> (2, 0, juce::jmax (getWidth() - 4, 0), juce::jmax (getHeight(), 0)),
                juce::Justification::centred, true);
}

//==============================================================================
IconButton::IconButton (IconKind iconToUse, juce::Colour c, float size)
    : juce::Button ({}), icon (iconToUse), colour (c), iconSize (size)
{
    setWantsKeyboardFocus (false);
}

void IconButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    auto c = colour;
    if (! isEnabled())
        c = c.withAlpha ((juce::uint8) 0x59);
    if (isDown)
        c = c.darker (0.3f);
    else if (isHighlighted)
        c = c.brighter (0.25f);
    // The icon square is centred in the button; a 24 x 24 button with iconSize 12 draws it at (6,
    // 6).
    drawIcon (g, icon, { ((float) getWidth() - iconSize) / 2.0f, ((float) getHeight() - iconSize) / 2.0f, iconSize, iconSize }, c);
}

//==============================================================================
IconTextButton::IconTextButton (const juce::String& text, IconKind iconToUse, int styleToUse)
    : juce::Button (text), icon (iconToUse), style (styleToUse), label (text)
{
    setWantsKeyboardFocus (false);
}

void IconTextButton::setText (const juce::String& newText)
{
    // Unchanged text skips both setButtonText and the repaint; label is what the paint draws.
    if (newText == label)
        return;
    label = newText;
    setButtonText (newText);
    repaint();
}

int IconTextButton::getIdealWidth() const
{
    // Each style adds room beyond the label for icon, gap and padding; an unknown style gets 60.
    switch (style)
    {
        case 0: return (int) std::ceil (textWidth (font (12, 0), label)) + 42;
        case 1: return (int) std::ceil (textWidth (font (10, 0), label)) + 30;
        case 2: return (int) std::ceil (textWidth (font (10, 0), label)) + 17;
        default: return 60;
    }
}

void IconTextButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    const int w = getWidth(), h = getHeight();
    const bool enabled = isEnabled();

    if (style == 0)
    {
        // Style 0 draws no background until hovered or pressed, and never when disabled.
        if ((isHighlighted || isDown) && enabled)
        {
            g.setColour (isDown ? colours::fill : colours::fill.withAlpha ((juce::uint8) 0x99));
            g.fillRoundedRectangle (1.0f, 1.0f, (float) juce::jmax (w - 2, 0), (float) juce::jmax (h - 2, 0), 5.0f);
        }
        const auto iconColour = enabled ? colours::secondaryText.brighter (0.3f) : colours::secondaryText.withAlpha ((juce::uint8) 0x59);
        const auto textColour = enabled ? colours::text : colours::secondaryText.withAlpha ((juce::uint8) 0x59);
        // Inner is the width left after 8 pixels on each side, and the icon slot shrinks with it.
        // On a button 20 wide, inner and the slot are both 4, so the 16-pixel icon is drawn from x
        // 2 to stay centred on the slot at 8.
        const int inner = juce::jmax (w - 16, 0);
        const int s = juce::jmin (inner, 16);
        drawIcon (g, icon, { (float) (s - 16) / 2.0f + 8.0f, (float) (h - 16) / 2.0f, 16.0f, 16.0f }, iconColour);
        // The gap takes what is left, up to 6, so the text width inner - s - gap never goes
        // negative.
        const int gap = juce::jmin (inner - s, 6);
        g.setColour (textColour);
        g.setFont (font (12, 0));
        g.drawText (label, s + 8 + gap, 0, inner - s - gap, h, juce::Justification::centredLeft, true);
    }
    else if (style == 1)
    {
        // Pressed gets the fill even when disabled; hover shading applies only when enabled.
        auto background = isDown ? colours::fill : (isHighlighted && enabled) ? hoverFill() : colours::sunken;
        const auto r = insetRect (w, h);
        g.setColour (background);
        g.fillRoundedRectangle (r, 4.0f);
        g.setColour (colours::outline);
        g.drawRoundedRectangle (r, 4.0f, 1.0f);
        const auto c = enabled ? colours::secondaryText : colours::secondaryText.withAlpha ((juce::uint8) 0x59);
        const int inner = juce::jmax (w - 16, 0);
        const int s = juce::jmin (inner, 10);
        drawIcon (g, icon, { (float) (s - 10) / 2.0f + 8.0f, (float) (h - 10) / 2.0f, 10.0f, 10.0f }, c);
        const int gap = juce::jmin (inner - s, 4);
        g.setColour (c);
        g.setFont (font (10, 0));
        g.drawText (label, s + 8 + gap, 0, inner - s - gap, h, juce::Justification::centredLeft, false);
    }
    else if (style == 2)
    {
        // Style 2 has no background: customColour, or else the accent, tints icon and label alike.
        auto c = customColour.value_or (colours::accent);
        if (! enabled)
            c = c.withAlpha ((juce::uint8) 0x59);
        if (isDown)
            c = c.darker (0.3f);
        else if (isHighlighted)
            c = c.brighter (0.2f);
        // No side padding here: the icon starts at x 0 and the text follows after a gap of up to 4
        // pixels.
        const int s = juce::jmin (w, 11);
        drawIcon (g, icon, { (float) (s - 11) / 2.0f, (float) (h - 11) / 2.0f, 11.0f, 11.0f }, c);
        const int gap = juce::jmin (w - s, 4);
        g.setColour (c);
        g.setFont (font (10, 0));
        g.drawText (label, s + gap, 0, w - s - gap, h, juce::Justification::centredLeft, false);
    }
}

void setButtonTextIfChanged (juce::Button& button, const juce::String& text)
{
    // Works on any button's own text; an IconTextButton paints its separate label, which this does
    // not change.
    if (button.getButtonText() == text)
        return;
    button.setButtonText (text);
    button.repaint();
}
} // namespace talvor::ui
