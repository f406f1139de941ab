#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace talvor::ui
{
/** A single-line text field. It reports the text through onChange on Return, on
    Escape (which gives the focus away) and on focus loss; typing alone reports nothing.
    The model's refresh goes through setTextUnlessFocused, which never overwrites what
    the user is typing. */
class TextField : public juce::TextEditor
{
public:
    TextField (juce::Font font, const juce::String& placeholder, bool plain, juce::Justification justification);

    /** Does nothing while the field has the keyboard focus; else shows the text
        (without a change message). */
    void setTextUnlessFocused (const juce::String& newText);

    std::function<void (const juce::String&)> onChange;

protected:
    void returnPressed() override;
    void escapePressed() override;
    void focusLost (FocusChangeType cause) override;
};

/** A drop-down list of labelled int values; the item id of entry i is i + 1. An empty
    label leaves a gap (no entry, later ids unchanged). */
class Dropdown : public juce::ComboBox
{
public:
    explicit Dropdown (float fontSize);

    /** Replaces the entries, unless labels and values are unchanged. Keeps the selected
        value when it still exists. Never reports a change. */
    void setItems (const juce::StringArray& labels, const std::vector<int>& values);
    /** Selects the first entry with that value, or clears the selection when there is
        none. Never reports a change. */
    void setSelectedValue (int value);
    /** The selected entry's value, or the lowest int when nothing valid is selected. */
    int getSelectedValue() const;

    /** Called with the value of an entry the user picked. */
    std::function<void (int)> onChange;

private:
    juce::StringArray labels;
    std::vector<int> values;
};

/** A row of mutually exclusive segments. */
class SegmentedControl : public juce::Component, public juce::SettableTooltipClient
{
public:
    SegmentedControl (juce::StringArray segments, float fontSize);

    void setSelected (int index);
    int getSelected() const noexcept { return selected; }
    /** Replaces the segments (repaints when they differ); the selection is kept. */
    void setSegments (const juce::StringArray& newSegments);
    const juce::StringArray& getSegments() const noexcept { return segments; }

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;

    std::function<void (int)> onChange;

private:
    juce::StringArray segments;
    float fontSize;
    int selected = -1;
};

/** A 56 x 62 rotary knob with a caption and a millisecond read-out that can be edited
    in place. 150 px of vertical drag cover the whole range. */
class RotaryKnob : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit RotaryKnob (const juce::String& label);
    ~RotaryKnob() override;

    /** Ignored while the user drags; otherwise shows the value (no callback). */
    void setValue (double newValue);
    double getValue() const noexcept { return value; }
    bool isDragging() const noexcept { return dragging; }
    bool isEditing() const;
    juce::TextEditor& getValueEditor();

    void resized() override;
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    std::function<void (double)> onChange;
    double minimum = 0.1;
    double maximum = 800.0;

private:
    class ValueEditor;

    double clamped (double v) const;
    void commitEdit();
    void cancelEdit();

    juce::String label;
    double value = 0.0;
    double dragStartValue = 0.0;
    bool dragging = false;
    std::unique_ptr<ValueEditor> editor;
    juce::Rectangle<int> knobArea, valueArea;
};

/** A vertical fader with an optional snap mark (a drag within 6 px of the mark gives
    exactly the snap value). An owner may give it a default value: a double-click then
    returns the fader to it (reported like a drag); without one a double-click is just
    two clicks. */
class VerticalFader : public juce::Component, public juce::SettableTooltipClient
{
public:
    struct Snap
    {
        double value = 0.0;
        bool enabled = false;
    };

    struct Style
    {
        float trackWidth, thumbWidth, thumbHeight, markWidth, markHeight;
    };

    VerticalFader (double minimum, double maximum, Snap snap, Style style);

    /** Ignored while the user drags; clamps; no callback. */
    void setValue (double newValue);
    double getValue() const noexcept { return value; }
    bool isDragging() const noexcept { return dragging; }

    /** The value a double-click returns to (clamped to the range); none switches the
        double-click off. Off by default. */
    void setDoubleClickValue (std::optional<double> newDefault);
    std::optional<double> getDoubleClickValue() const noexcept { return doubleClickValue; }

    /** The y of a value's centre line in the component (the maximum at the top). */
    float yForValue (double v) const;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

    std::function<void (double)> onChange;

private:
    int halfThumb() const;
    int trackLength() const;
    double proportion (double v) const;
    void setFromPointer (float y);
    void setFromUser (double v);

    double minimum, maximum;
    Snap snap;
    Style style;
    double value;
    bool dragging = false;
    std::optional<double> doubleClickValue;
};

/** A horizontal slider without text box, wheel or pop-up; the thumb jumps to a click. */
class HSlider : public juce::Slider
{
public:
    HSlider (double minimum, double maximum, double interval);

    /** Shows a model value without reporting it; ignored while the user holds the mouse
        on the slider. */
    void setValueUnlessDragging (double newValue);
    bool isDragging() const noexcept { return dragging; }

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    /** Called on every value change the framework reports. */
    std::function<void (double)> onChange;

private:
    bool dragging = false;
};
} // namespace talvor::ui
