/*
 * Input controls built on JUCE components. Each control reports user actions through its own
 * onChange, while the model pushes values back through setters that never fire it. For the text
 * field and the dragged controls, those setters are ignored while the user holds the control, so a
 * refresh cannot move it from under the pointer or the caret. Numeric controls clamp to their
 * range and drop non-finite results before they reach the stored value or onChange. The knob and
 * fader keep their own value and dragging flag, set on mouse down and cleared on mouse up.
 */
#include "ui/kit/Inputs.h"

#include "platform/JsonParse.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Palette.h"

#include <climits>
#include <cmath>

namespace talvor::ui
{
//==============================================================================
TextField::TextField (juce::Font f, const juce::String& placeholder, bool plain, juce::Justification justification)
{
    setMultiLine (false, false);
    setReturnKeyStartsNewLine (false);
    setScrollbarsShown (false);
    setPopupMenuEnabled (true);
    // No longer than a session file may hold (a paste of a whole document is cut there).
    setInputRestrictions (platform::maxJsonTextLength);
    setFont (f);
    setJustification (justification);
    // Kept as a component property under "plain"; nothing in this file reads it back.
    getProperties().set ("plain", plain);
    if (plain)
    {
        // Transparent background and outlines let a plain field blend into what lies behind it,
        // leaving only a 2 px left indent.
        setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
        setColour (juce::TextEditor::outlineColourId, juce::Colour (0x00000000));
        setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0x00000000));
        setIndents (2, 0);
        setBorder (juce::BorderSize<int> (0));
    }
    else
    {
        setIndents (6, 0);
        setBorder (juce::BorderSize<int> (1));
    }
    // The placeholder uses the secondary text colour at alpha 0x99.
    setTextToShowWhenEmpty (placeholder, colours::secondaryText.withAlpha ((juce::uint8) 0x99));
}

void TextField::setTextUnlessFocused (const juce::String& newText)
{
    // The true argument also counts a focused child as focus.
    if (hasKeyboardFocus (true))
        return;
    // Comparing first means a refresh that sends the same text leaves the editor untouched.
    if (getText() != newText)
        setText (newText, false);
}

void TextField::returnPressed()
{
    // Return does not end editing, so a later focus loss reports the same text a second time.
    juce::TextEditor::returnPressed();
    if (onChange)
        onChange (getText());
}

void TextField::escapePressed()
{
    juce::TextEditor::escapePressed();
    // Giving the focus away runs focusLost, which is what reports the text on Escape.
    giveAwayKeyboardFocus();
}

void TextField::focusLost (FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    if (onChange)
        onChange (getText());
}

//==============================================================================
Dropdown::Dropdown (float fontSize)
{
    getProperties().set ("fontSize", fontSize);
    // Translates the picked item id to its value: id 3 reports values[2]. An id with no matching
    // value reports nothing.
    juce::ComboBox::onChange = [this]
    {
        const int id = getSelectedId();
        if (id >= 1 && id <= (int) values.size() && onChange)
            onChange (values[(size_t) id - 1]);
    };
}

void Dropdown::setItems (const juce::StringArray& newLabels, const std::vector<int>& newValues)
{
    // Equal lists return early, keeping the selection and skipping the rebuild on routine
    // refreshes.
    if (newLabels == labels && newValues == values)
        return;
    // Read before clear, which drops the selection; INT_MIN stands for none, so a real INT_MIN
    // value counts as no selection.
    const int previous = getSelectedValue();
    const bool hadSelection = previous != INT_MIN;

    labels = newLabels;
    values = newValues;
    // Rebuilding without notification keeps onChange quiet.
    juce::ComboBox::clear (juce::dontSendNotification);
    for (int i = 0; i < labels.size(); ++i)
        if (labels[i].isNotEmpty())
            addItem (labels[i], i + 1);

    if (hadSelection)
        setSelectedValue (previous);
}

void Dropdown::setSelectedValue (int value)
{
    // Only indices that have both a label and a value are scanned; with duplicate values the first
    // one wins.
    for (int i = 0; i < labels.size() && i < (int) values.size(); ++i)
    {
        if (labels[i].isNotEmpty() && values[(size_t) i] == value)
        {
            if (getSelectedId() != i + 1)
                setSelectedId (i + 1, juce::dontSendNotification);
            return;
        }
    }
    // Id 0 means nothing selected in a ComboBox.
    if (getSelectedId() != 0)
        setSelectedId (0, juce::dontSendNotification);
}

int Dropdown::getSelectedValue() const
{
    const int id = getSelectedId();
    // Id 0, or an id past the end of values, gives INT_MIN.
    if (id >= 1 && id <= (int) values.size())
        return values[(size_t) id - 1];
    return INT_MIN;
}

//==============================================================================
SegmentedControl::SegmentedControl (juce::StringArray segmentsToUse, float size)
    : segments (std::move (segmentsToUse)), fontSize (size)
{
}

void SegmentedControl::setSelected (int index)
{
    // Only mouseDown calls onChange; an index outside the segments draws no highlight.
    if (index == selected)
        return;
    selected = index;
    repaint();
}

void SegmentedControl::setSegments (const juce::StringArray& newSegments)
{
    if (segments == newSegments)
        return;
    segments = newSegments;
    repaint();
}

void SegmentedControl::paint (juce::Graphics& g)
{
    // One pixel less than the size, so the 1 px outline drawn at offset 0.5 falls inside the
    // bounds.
    const float d = (float) juce::jmax (getWidth() - 1, 0);
    const float e = (float) juce::jmax (getHeight() - 1, 0);
    // At least 1, so an empty segment list does not divide by zero.
    const int n = juce::jmax (segments.size(), 1);
    const float sw = d / (float) n;

    g.setColour (colours::sunken);
    g.fillRoundedRectangle (0.5f, 0.5f, d, e, 5.0f);
    if (selected >= 0 && selected < n)
    {
        g.setColour (colours::fill.brighter (0.15f));
        // The highlight is inset 2 px at the left and top and made 3 px narrower, leaving a gap at
        // both sides.
        g.fillRoundedRectangle ((float) selected * sw + 2.0f, 2.0f, juce::jmax (sw - 3.0f, 0.0f), juce::jmax (e - 3.0f, 0.0f), 4.0f);
    }
    g.setColour (colours::outline);
    g.drawRoundedRectangle (0.5f, 0.5f, d, e, 5.0f, 1.0f);
    // No divider is drawn on either side of the selected segment, where the highlight already
    // marks the edge: with 3 segments and selection 1, both dividers are skipped.
    for (int i = 1; i < n; ++i)
        if (i != selected && i != selected + 1)
            g.fillRect ((float) i * sw, 4.5f, 1.0f, e - 8.0f);

    for (int i = 0; i < segments.size(); ++i)
    {
        const auto& s = segments[i];
        bool symbol = false;
        // Any character from 0x2600 to 0x27FF switches the whole label to the "Segoe UI Symbol"
        // face at 1.3 times the size.
        for (auto p = s.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p >= 0x2600 && *p <= 0x27ff)
                symbol = true;
        g.setFont (symbol ? juce::Font ("Segoe UI Symbol", 1.3f * fontSize, juce::Font::plain) : font (fontSize, 1));
        g.setColour (i == selected ? colours::text : colours::secondaryText);
        g.drawText (s, juce::Rectangle<float> ((float) i * sw + 0.5f, 0.5f, sw, e), juce::Justification::centred, true);
    }
}

void SegmentedControl::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;
    const int n = juce::jmax (segments.size(), 1);
    // Example: width 120 with 3 segments gives sw 40, so x 85 selects index 2.
    const float sw = (float) getWidth() / (float) n;
    int index = sw > 0.0f ? (int) (e.position.x / sw) : 0;
    // Clamping keeps a press at the right edge valid; with no segments, n is 1 and the index is 0.
    index = juce::jlimit (0, n - 1, index);
    // Pressing the segment that is already selected reports nothing.
    if (index == selected)
        return;
    selected = index;
    repaint();
    if (onChange)
        onChange (index);
}

//==============================================================================
/** The knob's inline editor: commits on Return and focus loss, drops the edit on Escape. */
class RotaryKnob::ValueEditor : public juce::TextEditor
{
public:
    std::function<void()> onCommit, onCancel;

protected:
    // The base handler is not called; onCommit hides the editor.
    void returnPressed() override
    {
        if (onCommit)
            onCommit();
    }
    void escapePressed() override
    {
        if (onCancel)
            onCancel();
    }
    // The focus loss that follows a commit calls commitEdit again, which returns at once because
    // the editor is already hidden.
    void focusLost (FocusChangeType cause) override
    {
        juce::TextEditor::focusLost (cause);
        if (onCommit)
            onCommit();
    }
};

RotaryKnob::RotaryKnob (const juce::String& labelText) : label (labelText), editor (std::make_unique<ValueEditor>())
{
    setSize (56, 62);
    editor->setFont (monoFont (9, 0));
    editor->setJustification (juce::Justification::centred);
    editor->setIndents (1, 1);
    editor->setBorder (juce::BorderSize<int> (0));
    editor->setMultiLine (false, false);
    // These lambdas capture this; the destructor clears them.
    editor->onCommit = [this] { commitEdit(); };
    editor->onCancel = [this] { cancelEdit(); };
    // The editor stays hidden until the read-out is clicked.
    addChildComponent (*editor);
}

RotaryKnob::~RotaryKnob()
{
    // Cleared before the editor member is destroyed, so a focus loss raised while the editor is
    // being torn down finds no handler to call.
    editor->onCommit = nullptr;
    editor->onCancel = nullptr;
}

bool RotaryKnob::isEditing() const { return editor->isVisible(); }
juce::TextEditor& RotaryKnob::getValueEditor() { return *editor; }

double RotaryKnob::clamped (double v) const
{
    // A value that is not a number (a damaged session) shows as the minimum.
    if (std::isnan (v))
        return minimum;
    // An empty or inverted range gives the minimum.
    return maximum > minimum ? juce::jlimit (minimum, maximum, v) : minimum;
}

void RotaryKnob::setValue (double newValue)
{
    // The stored value stays unclamped; clamped only tells how it is shown or used.
    if (dragging || newValue == value)
        return;
    value = newValue;
    repaint();
}

void RotaryKnob::resized()
{
    const int a = getWidth() / 2;
    // Laid out from the horizontal centre: a 30 px knob below the 13 px caption, then the
    // read-out, with the editor 2 px larger on each side so it covers the read-out.
    knobArea = { a - 15, 16, 30, 30 };
    valueArea = { a - 22, 49, 44, 12 };
    editor->setBounds (a - 20, 48, 40, 14);
}

void RotaryKnob::paint (juce::Graphics& g)
{
    g.setColour (colours::secondaryText);
    g.setFont (font (10, 0));
    g.drawText (label, 0, 0, getWidth(), 13, juce::Justification::centred, false);

    const auto knob = knobArea.toFloat();
    g.setColour (colours::sunken);
    g.fillEllipse (knob);
    g.setColour (colours::outline);
    g.drawEllipse (knob.reduced (0.5f), 1.0f);

    // Example: range 0.1 to 800 and value 400.05 give p 0.5 and an angle of 0, pointing straight
    // up; the minimum points to -135 degrees and the maximum to +135.
    const double p = maximum > minimum ? (clamped (value) - minimum) / (maximum - minimum) : 0.0;
    const float angle = juce::degreesToRadians ((float) (p * 270.0 - 135.0));
    juce::Path pointer;
    // A bar from 15 to 5 px above the origin, rotated about the origin and then moved to the knob
    // centre; on the 15 px radius it reaches from the rim 10 px inward.
    pointer.addRectangle (-1.0f, -15.0f, 2.0f, 10.0f);
    pointer.applyTransform (juce::AffineTransform::rotation (angle).translated (knob.getCentreX(), knob.getCentreY()));
    g.setColour (colours::accent);
    g.fillPath (pointer);

    if (! editor->isVisible())
    {
        g.setColour (colours::text);
        g.setFont (monoFont (9, 0));
        // The read-out rounds to whole milliseconds; the editor opens with one decimal.
        g.drawText (format ("%.0f ms", clamped (value)), valueArea, juce::Justification::centred, true);
    }
}

void RotaryKnob::mouseDown (const juce::MouseEvent& e)
{
    // A press on the read-out opens the editor instead of starting a drag.
    if (valueArea.contains (e.getPosition()))
    {
        editor->setText (format ("%.1f", clamped (value)), false);
        editor->setVisible (true);
        editor->grabKeyboardFocus();
        editor->selectAll();
        repaint();
        return;
    }
    dragging = true;
    dragStartValue = clamped (value);
}

void RotaryKnob::mouseDrag (const juce::MouseEvent& e)
{
    // A drag that has not moved yet leaves the value alone, so a plain click changes nothing.
    if (! dragging || e.getDistanceFromDragStart() == 0)
        return;
    const double dy = (double) e.getDistanceFromDragStartY();
    // Dragging up increases the value. Example: range 0.1 to 800, start 100, 75 px up gives 0.5 x
    // 799.9 + 100 = 499.95.
    const double v = clamped (dy / -150.0 * (maximum - minimum) + dragStartValue);
    if (! std::isfinite (v) || v == value)
        return;
    value = v;
    repaint();
    if (onChange)
        onChange (v);
}

void RotaryKnob::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
}

void RotaryKnob::commitEdit()
{
    if (! editor->isVisible())
        return;
    // The text is read before hiding, because hiding takes the focus away and re-enters
    // commitEdit; hiding first makes that call return early.
    const auto text = editor->getText().trim();
    editor->setVisible (false);
    // Only digits, signs, points and exponents pass, so text such as "12 ms" is dropped and the
    // old value kept.
    if (text.isNotEmpty() && text.containsOnly ("0123456789.-+eE"))
    {
        const double v = clamped (text.getDoubleValue());
        if (std::isfinite (v))
        {
            value = v;
            if (onChange)
                onChange (v);
        }
    }
    // Repaints even when the text is rejected, bringing the read-out back.
    repaint();
}

void RotaryKnob::cancelEdit()
{
    // The focus loss this causes re-enters commitEdit, which returns because the editor is hidden,
    // so nothing is applied.
    editor->setVisible (false);
    repaint();
}

//==============================================================================
VerticalFader::VerticalFader (double min, double max, Snap snapToUse, Style styleToUse)
    : minimum (min), maximum (max), snap (snapToUse), style (styleToUse),
      value (snapToUse.enabled ? snapToUse.value : min)
{
}

// Rounded up: a thumb height of 11 gives 6.
int VerticalFader::halfThumb() const { return (int) std::ceil (style.thumbHeight / 2.0f); }
// A half thumb at each end keeps the thumb inside the component: height 200 with halfThumb 6 gives
// 188.
int VerticalFader::trackLength() const { return juce::jmax (getHeight() - 2 * halfThumb(), 0); }

double VerticalFader::proportion (double v) const
{
    return maximum > minimum ? (v - minimum) / (maximum - minimum) : 0.0;
}

float VerticalFader::yForValue (double v) const
{
    // Example: with length 188 and halfThumb 6, the maximum maps to y 6, the minimum to 194 and
    // the midpoint to 100.
    return (float) ((1.0 - proportion (v)) * trackLength() + halfThumb());
}

void VerticalFader::setValue (double newValue)
{
    if (dragging || ! std::isfinite (newValue))
        return;
    const double v = maximum > minimum ? juce::jlimit (minimum, maximum, newValue) : minimum;
    // The tolerance skips repaints for differences too small to show.
    if (std::abs (v - value) < 1e-9)
        return;
    value = v;
    repaint();
}

void VerticalFader::paint (juce::Graphics& g)
{
    const float half = (float) halfThumb();
    const float length = (float) trackLength();
    const float cx = (float) getWidth() / 2.0f;
    const float tw = style.trackWidth;
    const float y = yForValue (value);

    g.setColour (colours::sunken);
    g.fillRoundedRectangle (cx - tw / 2.0f, half, tw, length, tw / 2.0f);
    g.setColour (colours::accent.withAlpha ((juce::uint8) 0x99));
    // The accent fill runs from the thumb centre down to the track's bottom end.
    g.fillRoundedRectangle (cx - tw / 2.0f, y, tw, half + length - y, tw / 2.0f);
    if (snap.enabled)
    {
        g.setColour (juce::Colour (0xe6ffffff));
        // The snap mark is drawn before the thumb, so the thumb covers it when they meet.
        g.fillRoundedRectangle (cx - style.markWidth / 2.0f, yForValue (snap.value) - style.markHeight / 2.0f,
                                style.markWidth, style.markHeight, 1.0f);
    }
    g.setColour (juce::Colour (0xffffffff));
    g.fillRoundedRectangle (cx - style.thumbWidth / 2.0f, y - style.thumbHeight / 2.0f, style.thumbWidth, style.thumbHeight, 3.0f);
}

void VerticalFader::mouseDown (const juce::MouseEvent& e)
{
    dragging = true;
    // The press alone already jumps the thumb to the pointer.
    setFromPointer (e.position.y);
}

void VerticalFader::mouseDrag (const juce::MouseEvent& e)
{
    setFromPointer (e.position.y);
}

void VerticalFader::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
}

void VerticalFader::setFromPointer (float y)
{
    // Without a track (or a range) there is no mapping: a pointer must never produce
    // a value that is not a number.
    const int length = trackLength();
    if (length <= 0 || ! (maximum > minimum))
        return;
    // c is the pointer's distance below the track top, limited to the track.
    const double c = juce::jlimit (0.0, (double) length, (double) y - halfThumb());
    double v = (1.0 - c / length) * (maximum - minimum) + minimum;
    // The snap test is in pixels. Example: length 188 with the snap at proportion 0.5 puts the
    // mark at c 94, so a pointer at c 90 gives exactly the snap value.
    if (snap.enabled && std::abs (c - (1.0 - proportion (snap.value)) * length) <= 6.0)
        v = snap.value;
    // Clamping again keeps a snap value that lies outside the range from escaping it.
    setFromUser (juce::jlimit (minimum, maximum, v));
}

void VerticalFader::setFromUser (double v)
{
    // Exact comparison here, unlike setValue's tolerance, so any change the pointer makes is
    // reported.
    if (! std::isfinite (v) || v == value)
        return;
    value = v;
    repaint();
    if (onChange)
        onChange (v);
}

void VerticalFader::setDoubleClickValue (std::optional<double> newDefault)
{
    // A non-finite default counts as none.
    doubleClickValue = newDefault.has_value() && std::isfinite (*newDefault) ? newDefault : std::nullopt;
}

void VerticalFader::mouseDoubleClick (const juce::MouseEvent&)
{
    // The second press has already moved the fader to the pointer; the default wins.
    if (doubleClickValue.has_value() && maximum >= minimum)
        setFromUser (juce::jlimit (minimum, maximum, *doubleClickValue));
}

//==============================================================================
HSlider::HSlider (double minimum, double maximum, double interval)
    : juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox)
{
    setRange (minimum, maximum, interval);
    setScrollWheelEnabled (false);
    setPopupDisplayEnabled (false, false, nullptr, 2000);
    setVelocityBasedMode (false);
    setSliderSnapsToMousePosition (true);
    // setValueUnlessDragging passes dontSendNotification, so model pushes do not come back through
    // onChange.
    juce::Slider::onValueChange = [this]
    {
        if (onChange)
            onChange (getValue());
    };
}

void HSlider::mouseDown (const juce::MouseEvent& e)
{
    // Set before the base handler, which may move the value to the pointer and report it;
    // setValueUnlessDragging already sees the flag then.
    dragging = true;
    juce::Slider::mouseDown (e);
}

void HSlider::mouseUp (const juce::MouseEvent& e)
{
    juce::Slider::mouseUp (e);
    dragging = false;
}

void HSlider::setValueUnlessDragging (double newValue)
{
    // Both the flag and the framework's button state are checked before a model value may move the
    // thumb.
    if (dragging || isMouseButtonDown())
        return;
    setValue (newValue, juce::dontSendNotification);
}
} // namespace talvor::ui
