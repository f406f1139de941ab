/*
 * Draws the application's buttons, text editors, alert boxes, menus, combo boxes, sliders,
 * scrollbars, tooltips and progress bars in the palette's colours, on top of the framework's V4
 * look-and-feel. The constructor loads the palette into the V4 colour scheme and then into single
 * colour IDs. The drawing overrides read either fixed palette colours or the component's colour
 * IDs. Several of them fade their colours through scaleAlpha and enabledFactor when a control is
 * disabled. Three component properties ("plain", "fontSize", "centreFill") let one control change
 * its look without a subclass. A single instance sits in a function-local unique_ptr:
 * getLookAndFeel creates it on first call, and releaseLookAndFeel clears the framework's default
 * before deleting it.
 */
#include "ui/kit/TalvorLookAndFeel.h"

#include "platform/DesktopWindows.h"
#include "ui/kit/FontFaces.h"
#include "ui/kit/Fonts.h"

#include <cmath>
#include <memory>

namespace talvor::ui
{
juce::Colour scaleAlpha (juce::Colour colour, float factor)
{
    // Multiplies the alpha byte by the factor and rounds it with the current rounding mode. For
    // example, alpha 89 × 0.4 = 35.6 gives 36, and alpha 5 × 0.5 = 2.5 gives 2. The clamp keeps a
    // factor above 1 or below 0 from wrapping when the result is cast to a byte.
    const auto a = std::nearbyint ((float) colour.getAlpha() * factor); // default rounding: halves to even
    return colour.withAlpha ((juce::uint8) juce::jlimit (0.0f, 255.0f, a));
}

float enabledFactor (const juce::Component& component)
{
    // The framework's isEnabled is false when any parent is disabled, so a control inside a
    // disabled panel also gets 0.4.
    return component.isEnabled() ? 1.0f : 0.4f;
}

namespace
{
// The single owner shared by getLookAndFeel and releaseLookAndFeel. It returns a reference to the
// pointer itself so that both functions can create it and reset it.
std::unique_ptr<TalvorLookAndFeel>& sharedLookAndFeel()
{
    static std::unique_ptr<TalvorLookAndFeel> instance;
    return instance;
}

juce::Rectangle<float> insetRect (int width, int height)
{
    // Insets by half a pixel so a 1-px stroke lies on pixel centres. For example, 100×30 gives
    // (0.5, 0.5, 99, 29). The jmax keeps a zero-size component from producing a negative width or
    // height.
    return { 0.5f, 0.5f, (float) juce::jmax (width - 1, 0), (float) juce::jmax (height - 1, 0) };
}

juce::TextLayout tooltipLayout (const juce::String& text)
{
    // Word-wrapped text at most 380 px wide, with a height limit far above any tooltip so no text
    // is cut off. getTooltipBounds and drawTooltip both build it from the same text, so the
    // measured size fits the drawn text.
    juce::AttributedString s;
    s.setJustification (juce::Justification::topLeft);
    s.setWordWrap (juce::AttributedString::byWord);
    s.setLineSpacing (0.0f);
    s.append (textToLayOut (text), font (12, 0), colours::text);
    juce::TextLayout layout;
    layout.createLayout (s, 380.0f, 10000000.0f);
    return layout;
}
} // namespace

TalvorLookAndFeel::TalvorLookAndFeel()
{
    // The framework's default sans-serif name is mapped back to this family in getTypefaceForFont.
    setDefaultSansSerifTypefaceName ("Segoe UI");
    // Characters no mapped face has are drawn from this family.
    juce::Font::setFallbackFontName (fontfaces::fallbackFamily);

    // The arguments follow the framework's colour-scheme order: window background, widget
    // background, menu background, outline, default text, default fill, highlighted text,
    // highlighted fill, menu text.
    setColourScheme ({ colours::background, colours::panel, colours::sunken, colours::outline, colours::text,
                       colours::fill, colours::text, colours::accent, colours::text });

    using namespace juce;
    // These calls must come after setColourScheme, which re-initialises the whole colour table and
    // would overwrite any colour set before it.
    setColour (ResizableWindow::backgroundColourId, colours::background);
    setColour (DocumentWindow::textColourId, colours::text);
    setColour (ComboBox::backgroundColourId, colours::fill);
    setColour (ComboBox::textColourId, colours::text);
    setColour (ComboBox::outlineColourId, colours::outline);
    setColour (ComboBox::arrowColourId, colours::secondaryText);
    setColour (ComboBox::focusedOutlineColourId, colours::outline);
    setColour (PopupMenu::backgroundColourId, colours::panel);
    setColour (PopupMenu::textColourId, colours::text);
    // 0x59 is an alpha of about 35%, so the highlighted row shows the accent over the panel
    // without hiding its text.
    setColour (PopupMenu::highlightedBackgroundColourId, colours::accent.withAlpha ((uint8) 0x59));
    setColour (PopupMenu::highlightedTextColourId, colours::text);
    setColour (PopupMenu::headerTextColourId, colours::secondaryText);
    setColour (TextEditor::backgroundColourId, colours::sunken);
    setColour (TextEditor::textColourId, colours::text);
    setColour (TextEditor::outlineColourId, colours::outline);
    setColour (TextEditor::focusedOutlineColourId, colours::accent.withAlpha ((uint8) 0xb2));
    setColour (TextEditor::highlightColourId, colours::accent.withAlpha ((uint8) 0x59));
    setColour (TextEditor::highlightedTextColourId, colours::text);
    setColour (CaretComponent::caretColourId, colours::text);
    setColour (Label::textColourId, colours::text);
    setColour (Label::textWhenEditingColourId, colours::text);
    setColour (Label::backgroundWhenEditingColourId, colours::sunken);
    setColour (Label::outlineWhenEditingColourId, colours::outline);
    setColour (TextButton::buttonColourId, colours::sunken);
    setColour (TextButton::buttonOnColourId, colours::fill);
    setColour (TextButton::textColourOffId, colours::text);
    setColour (TextButton::textColourOnId, colours::text);
    setColour (Slider::backgroundColourId, colours::fill);
    setColour (Slider::trackColourId, colours::accent);
    setColour (Slider::thumbColourId, colours::text);
    setColour (ScrollBar::thumbColourId, colours::outline);
    // The track is fully transparent, so a scrollbar shows only its thumb; drawScrollbar draws no
    // track either.
    setColour (ScrollBar::trackColourId, Colour (0x00000000));
    setColour (AlertWindow::backgroundColourId, colours::panel);
    setColour (AlertWindow::textColourId, colours::text);
    setColour (AlertWindow::outlineColourId, colours::outline);
    setColour (TooltipWindow::backgroundColourId, colours::panel);
    setColour (TooltipWindow::textColourId, colours::text);
    setColour (TooltipWindow::outlineColourId, colours::outline);
    setColour (ListBox::backgroundColourId, colours::panel);
    setColour (ListBox::outlineColourId, colours::outline);
    setColour (ProgressBar::backgroundColourId, colours::sunken);
    setColour (ProgressBar::foregroundColourId, colours::accent);
    setColour (ResizableWindow::backgroundColourId, colours::background);
    setColour (ToggleButton::textColourId, colours::text);
    setColour (ToggleButton::tickColourId, colours::accent);
}

juce::Typeface::Ptr TalvorLookAndFeel::getTypefaceForFont (const juce::Font& f)
{
    // Resolves the framework's placeholder names to concrete families and replaces the default
    // style with "Bold" or "Regular" from the bold flag. For example, a bold font with the default
    // sans name asks the embedded faces for the constructor's family in "Bold". When
    // fontfaces::typefaceFor returns nothing, the V4 lookup decides.
    auto family = f.getTypefaceName();
    auto style = f.getTypefaceStyle();
    if (family == juce::Font::getDefaultSansSerifFontName())
        family = "Segoe UI";
    else if (family == juce::Font::getDefaultMonospacedFontName())
        family = "Consolas";
    if (style == juce::Font::getDefaultStyle())
        style = f.isBold() ? "Bold" : "Regular";

    if (auto face = fontfaces::typefaceFor (family, style))
        return face;
    return juce::LookAndFeel_V4::getTypefaceForFont (f);
}

void TalvorLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                       bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                       bool isMouseOver, bool isMouseDown)
{
    // The thumb is more opaque while hovered or pressed.
    const auto colour = colours::outline.withAlpha ((juce::uint8) (isMouseOver || isMouseDown ? 0xf2 : 0xa6));
    // The thumb is inset 2 px on both sides across the bar and drawn as a pill whose corner radius
    // is half its smaller side. At the 10-px default width it is 6 px thick with a radius of 3. A
    // bar narrower than 5 px, or a thumb of size 0, is empty and nothing is drawn.
    juce::Rectangle<float> thumb;
    if (isScrollbarVertical)
        thumb = { (float) (x + 2), (float) thumbStartPosition, (float) (width - 4), (float) thumbSize };
    else
        thumb = { (float) thumbStartPosition, (float) (y + 2), (float) thumbSize, (float) (height - 4) };
    if (thumb.isEmpty())
        return;
    g.setColour (colour);
    g.fillRoundedRectangle (thumb, juce::jmin (thumb.getWidth(), thumb.getHeight()) / 2.0f);
}

// Together with the 2-px inset in drawScrollbar, this gives a 6-px thumb.
int TalvorLookAndFeel::getDefaultScrollbarWidth() { return 10; }

void TalvorLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The framework's colour argument is ignored. Toggled-on or pressed buttons use the fill
    // colour, other buttons the sunken colour, and hovering brightens the colour slightly only
    // while the button is not pressed.
    auto base = (button.getToggleState() || shouldDrawButtonAsDown) ? colours::fill : colours::sunken;
    if (shouldDrawButtonAsHighlighted && ! shouldDrawButtonAsDown)
        base = base.brighter (0.08f);
    const auto r = insetRect (button.getWidth(), button.getHeight());
    g.setColour (base);
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (colours::outline);
    g.drawRoundedRectangle (r, 4.0f, 1.0f);
}

juce::Font TalvorLookAndFeel::getTextButtonFont (juce::TextButton&, int) { return font (12, 1); }

void TalvorLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // A component without the property reads as a void var, which converts to false, so only
    // editors that set "plain" skip the background.
    if (editor.getProperties()["plain"])
        return;
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 4.0f);
}

void TalvorLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (editor.getProperties()["plain"])
        return;
    // The focused outline needs focus on the editor or one of its children, and also needs the
    // editor to be editable. Read-only or disabled editors therefore keep the plain outline even
    // when focused.
    const bool editable = ! editor.isReadOnly() && editor.isEnabled();
    const bool focused = editor.hasKeyboardFocus (true) && editable;
    g.setColour (editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId
                                            : juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle (insetRect (width, height), 4.0f, 1.0f);
}

juce::AlertWindow* TalvorLookAndFeel::createAlertWindow (const juce::String& title, const juce::String& message,
                                                       const juce::String& button1, const juce::String& button2,
                                                       const juce::String& button3, juce::MessageBoxIconType iconType,
                                                       int numButtons, juce::Component* associatedComponent)
{
    // The framework's box goes on the desktop as it is made and then grows with each button,
    // each time asking the window manager to follow; a manager slow to answer could leave it
    // at its first, smaller size, with the buttons outside the window where no click reaches
    // them. Laid out completely, it goes on the desktop anew, at its whole size.
    auto* box = LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3, iconType, numButtons,
                                                   associatedComponent);
    // A null box, or one the framework did not put on the desktop, is returned unchanged.
    if (box != nullptr && box->isOnDesktop())
    {
        platform::addToDesktopAtItsBounds (*box);
        platform::makeModalDialogOf (*box, associatedComponent);
    }
    return box;
}

void TalvorLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                      juce::TextLayout& textLayout)
{
    // The framework's V4 box, with its icon inside the 80-px column that the alert keeps for
    // it beside the text (the framework draws a 130-px icon from beyond the corner, clipped).
    constexpr int iconColumn = 80, iconSide = 48, textTop = 30;
    const auto bounds = alert.getLocalBounds().reduced (1);

    // The 2-px stroke is centred on the component edge. The fill below starts 1 px inside, where
    // the stroke ends, so it does not cover the outline.
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), 4.0f, 2.0f);
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), 4.0f);

    int iconSpaceUsed = 0;
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        // The icon side is capped at 48 and shrinks to the space between textTop and the button
        // row, never going below 0. For example, if the bottom minus the button height is 100,
        // that leaves 70, so the side is 48; if it is 50, that leaves 20, so the side is 20.
        const int side = juce::jlimit (0, iconSide, bounds.getBottom() - getAlertWindowButtonHeight() - textTop);
        // Centres the icon in the 80-px column. A 48-px icon starts 16 px from the left edge.
        const auto r = juce::Rectangle<int> (bounds.getX() + (iconColumn - side) / 2, textTop, side, side).toFloat();
        juce::Path icon;
        juce::uint32 colour = 0;
        char character = 0;
        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon)
        {
            character = '!';
            icon.addTriangle (r.getCentreX(), r.getY(), r.getRight(), r.getBottom(), r.getX(), r.getBottom());
            icon = icon.createPathWithRoundedCorners (5.0f);
            colour = 0x66ff2a00;
        }
        else
        {
            character = alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse (r);
            colour = juce::Colour (0xff00b0b9).withAlpha (0.4f).getARGB();
        }
        // The mark sits in the lower part of the triangle, where it is widest.
        const auto markArea = character == '!' ? r.withTrimmedTop (side * 0.3f) : r;
        juce::GlyphArrangement mark;
        mark.addFittedText ({ markArea.getHeight() * 0.75f, juce::Font::bold }, juce::String::charToString ((juce::juce_wchar) character),
                            markArea.getX(), markArea.getY(), markArea.getWidth(), markArea.getHeight(), juce::Justification::centred, 1);
        // The glyph outline is added to the shape's path. Switching to even-odd winding turns the
        // mark into a hole in the triangle or circle rather than a filled area on top of it.
        mark.createPath (icon);
        icon.setUsingNonZeroWinding (false);
        g.setColour (juce::Colour (colour));
        g.fillPath (icon);
        // The text moves right by the icon column only when an icon was drawn.
        iconSpaceUsed = iconColumn;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // The text starts at textTop and ends 20 px above the button row.
    textLayout.draw (g, juce::Rectangle<int> (bounds.getX() + iconSpaceUsed, textTop, bounds.getWidth(),
                                              bounds.getHeight() - getAlertWindowButtonHeight() - 20).toFloat());
}

juce::Font TalvorLookAndFeel::getAlertWindowTitleFont()   { return font (15, 3); }
juce::Font TalvorLookAndFeel::getAlertWindowMessageFont() { return font (13, 0); }
juce::Font TalvorLookAndFeel::getAlertWindowFont()        { return font (12, 0); }

void TalvorLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // The 1-px border is drawn inside the menu's bounds.
    g.fillAll (colours::panel);
    g.setColour (colours::outline);
    g.drawRect (0, 0, width, height, 1);
}

juce::Font TalvorLookAndFeel::getPopupMenuFont() { return font (13, 0); }

void TalvorLookAndFeel::drawMenuBarBackground (juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&)
{
    g.fillAll (colours::panel);
    g.setColour (colours::outline);
    // A 1-px divider along the bar's bottom row.
    g.fillRect (0, height - 1, width, 1);
}

juce::Font TalvorLookAndFeel::getMenuBarFont (juce::MenuBarComponent&, int, const juce::String&) { return font (12, 0); }

void TalvorLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    // The fill, outline and chevrons are all faded to 40% alpha when the box or any parent is
    // disabled. The framework's button rectangle is ignored.
    const float f = enabledFactor (box);
    const auto r = insetRect (width, height);
    g.setColour (scaleAlpha (colours::fill, f));
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (scaleAlpha (colours::outline, f));
    g.drawRoundedRectangle (r, 4.0f, 1.0f);

    // Draws two chevrons, one pointing up and one down, centred 9 px from the right edge. For a
    // box 24 px tall, h2 is 12, so the apexes are at y 7.5 and 16.5.
    const float w = (float) width, h2 = (float) height / 2.0f;
    juce::Path chevrons;
    chevrons.startNewSubPath (w - 12.0f, h2 - 1.5f);
    chevrons.lineTo (w - 9.0f, h2 - 4.5f);
    chevrons.lineTo (w - 6.0f, h2 - 1.5f);
    chevrons.startNewSubPath (w - 12.0f, h2 + 1.5f);
    chevrons.lineTo (w - 9.0f, h2 + 4.5f);
    chevrons.lineTo (w - 6.0f, h2 + 1.5f);
    g.setColour (scaleAlpha (colours::secondaryText, f));
    g.strokePath (chevrons, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font TalvorLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    // A string value is parsed as a number. For example, "14" gives 14, while "abc" parses to 0
    // and so keeps 12.
    const auto& property = box.getProperties()["fontSize"];
    double size = 12.0;
    if (! property.isVoid())
    {
        // A text, zero, negative or non-finite value would give an unreadable box: keep 12.
        const double v = property.isString() ? property.toString().getDoubleValue() : (double) property;
        if (std::isfinite (v) && v > 0.0)
            size = v;
    }
    return font ((float) size, 0);
}

void TalvorLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label is inset 1 px from the outline and stops 16 px short of the right edge, clear of
    // the chevrons drawn from w−12 to w−6.
    label.setBounds (1, 1, box.getWidth() - 16, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
    const juce::BorderSize<int> border (0, 5, 0, 0);
    // The border is set only when it differs, so laying out again does not repaint the label each
    // time.
    if (label.getBorderSize() != border)
    {
        label.setBorderSize (border);
        label.repaint();
    }
    // Alpha 0x66 is 102/255, the same 0.4 fade that enabledFactor gives the rest of a disabled
    // box.
    label.setColour (juce::Label::textColourId,
                     box.isEnabled() ? colours::text : colours::text.withAlpha ((juce::uint8) 0x66));
}

// Labels keep the font they were given instead of taking one from the theme.
juce::Font TalvorLookAndFeel::getLabelFont (juce::Label& label) { return label.getFont(); }

void TalvorLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                          juce::Slider& slider)
{
    // Only the linear horizontal style is drawn here; every other style uses the V4 drawing.
    if (style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const float f = enabledFactor (slider);
    const float cy = (float) y + (float) height / 2.0f;

    // Draws a 4-px track centred vertically.
    g.setColour (scaleAlpha (colours::fill.brighter (0.25f), f));
    g.fillRoundedRectangle ((float) x, cy - 2.0f, (float) width, 4.0f, 2.0f);

    juce::Rectangle<float> value;
    // With "centreFill" the value bar runs between the track centre and the thumb. Otherwise it
    // runs from the left end to the thumb. For example, with x 0, width 100 and the thumb at 30,
    // centreFill gives a bar from 30 that is 20 wide, and the other mode gives one from 0 that is
    // 30 wide.
    if (slider.getProperties()["centreFill"])
    {
        const float cx = (float) x + (float) width / 2.0f;
        value = { juce::jmin (sliderPos, cx), cy - 2.0f, std::abs (sliderPos - cx), 4.0f };
    }
    else
    {
        value = { (float) x, cy - 2.0f, juce::jmax (sliderPos - (float) x, 0.0f), 4.0f };
    }
    // A thumb exactly at the centre, or at the left end, leaves a zero-width bar, which is
    // skipped.
    if (value.getWidth() > 0.0f)
    {
        g.setColour (scaleAlpha (colours::accent, f));
        g.fillRoundedRectangle (value, 2.0f);
    }

    // A translucent black circle 0.8 px lower, under the white thumb, serves as its shadow. The
    // 16-px diameter matches getSliderThumbRadius.
    g.setColour (juce::Colour (0x59000000));
    g.fillEllipse (sliderPos - 8.0f, cy - 8.0f + 0.8f, 16.0f, 16.0f);
    g.setColour (scaleAlpha (juce::Colours::white, f));
    g.fillEllipse (sliderPos - 8.0f, cy - 8.0f, 16.0f, 16.0f);
}

int TalvorLookAndFeel::getSliderThumbRadius (juce::Slider&) { return 8; }

juce::Rectangle<int> TalvorLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                          juce::Rectangle<int> parentArea)
{
    const auto layout = tooltipLayout (tipText);
    // Adds 8 px of padding on the left and right and 5 px on the top and bottom, the same insets
    // drawTooltip uses for the text.
    const int w = (int) std::ceil (layout.getWidth() + 16.0f);
    const int h = (int) std::ceil (layout.getHeight() + 10.0f);
    // The box opens away from the nearer edge of the area. For example, in an area 0–1920 wide, a
    // pointer at x 1500 is past the middle, so a 200-px box starts at 1500 − 200 − 12 = 1288; a
    // pointer at x 400 puts it at 424. The vertical placement works the same way with 6 px of gap,
    // and the result is then pushed back inside the area.
    const int x = screenPos.x > parentArea.getX() + parentArea.getWidth() / 2 ? screenPos.x - w - 12 : screenPos.x + 24;
    const int y = screenPos.y > parentArea.getY() + parentArea.getHeight() / 2 ? screenPos.y - h - 6 : screenPos.y + 6;
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void TalvorLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll (colours::panel);
    g.setColour (colours::outline);
    g.drawRect (0, 0, width, height, 1);
    // Builds the same layout again from the text, so the lines break exactly as they did when
    // getTooltipBounds measured them.
    tooltipLayout (text).draw (g, { 8.0f, 5.0f, (float) juce::jmax (width - 16, 0), (float) juce::jmax (height - 10, 0) });
}

void TalvorLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar&, int width, int height, double progress,
                                         const juce::String&)
{
    // The bar is at most 4 px tall and centred vertically. For a height of 20, it is 4 px tall at
    // top 8.
    const float b = (float) juce::jmin (height, 4);
    const float top = ((float) height - b) / 2.0f;
    g.setColour (colours::fill);
    g.fillRoundedRectangle (0.0f, top, (float) width, b, b / 2.0f);
    // A progress outside 0–1 (the framework uses a negative value for indeterminate progress)
    // draws only the track. The text argument is never drawn.
    if (progress >= 0.0 && progress <= 1.0)
    {
        g.setColour (colours::accent);
        g.fillRoundedRectangle (0.0f, top, (float) juce::jmax (progress * width, 0.0), b, b / 2.0f);
    }
}

TalvorLookAndFeel& getLookAndFeel()
{
    auto& instance = sharedLookAndFeel();
    // Created on the first call and then kept until releaseLookAndFeel.
    if (instance == nullptr)
        instance = std::make_unique<TalvorLookAndFeel>();
    return *instance;
}

void releaseLookAndFeel()
{
    auto& instance = sharedLookAndFeel();
    if (instance == nullptr)
        return;
    // The framework's default is cleared before the object is deleted, and only when the default
    // is this instance. Another default is left as it is, and a second call returns early.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == instance.get())
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    instance.reset();
}
} // namespace talvor::ui
