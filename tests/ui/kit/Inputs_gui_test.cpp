// Input widgets driven like a user drives them: keys into text fields, clicks and drags
// on knobs, faders, sliders and segments. Each reports a user change through its one
// callback and never when the program sets it.

#include "ui/kit/KitTestSupport.h"

#include <limits>
#include <optional>

#include "ui/kit/Fonts.h"
#include "ui/kit/Inputs.h"

#include <climits>

using namespace talvor;
using talvor::test::FocusTest;
using talvor::test::KitTest;
namespace colours = talvor::ui::colours;

namespace
{
// Wraps a key code, with no modifiers, as a KeyPress.
juce::KeyPress key (int code) { return juce::KeyPress (code); }

// Sends each character straight to keyPressed, as a KeyPress whose code and text character are
// both that character. This skips the window's focus routing, so the caller focuses the field
// first.
void type (juce::Component& target, const juce::String& text)
{
    for (auto c : text)
        target.keyPressed (juce::KeyPress ((int) c, 0, c));
}

// For a fader 144 px tall, these numbers give a 7-px half thumb and a 130-px track, as the snap
// test below relies on.
ui::VerticalFader::Style stripStyle() { return { 6.0f, 30.0f, 14.0f, 34.0f, 2.0f }; }
} // namespace

// Commits happen only on Return, Escape or focus loss. A refresh through setTextUnlessFocused
// never replaces text while the field has focus.
TEST_F (FocusTest, TextFieldCommitsOnReturnEscapeAndFocusLossOnly)
{
    ui::TextField field (ui::font (12, 0), "Name", false, juce::Justification::centredLeft);
    field.setBounds (10, 10, 200, 24);
    juce::TextEditor other;
    other.setBounds (10, 50, 200, 24);
    juce::Component content;
    content.setSize (400, 120);
    content.addAndMakeVisible (field);
    content.addAndMakeVisible (other);
    // The window gives the content a peer, so keyboard focus can really move between the two
    // editors.
    test::TestWindow window (content);

    juce::StringArray commits;
    field.onChange = [&] (const juce::String& t) { commits.add (t); };

    ASSERT_TRUE (test::focus (field));
    type (field, "Vox 1");
    EXPECT_TRUE (commits.isEmpty()); // typing alone reports nothing
    field.keyPressed (key (juce::KeyPress::returnKey));
    EXPECT_EQ (commits, juce::StringArray ("Vox 1"));

    type (field, "b");
    // Escape does not revert: "b" is kept and reported, because focus loss commits.
    field.keyPressed (key (juce::KeyPress::escapeKey)); // gives the focus away, which commits
    EXPECT_FALSE (field.hasKeyboardFocus (true));
    EXPECT_EQ (commits, juce::StringArray ("Vox 1", "Vox 1b"));

    ASSERT_TRUE (test::focus (field));
    type (field, "c");
    // Moving focus to the other editor commits the pending "c".
    ASSERT_TRUE (test::focus (other)); // clicking elsewhere
    EXPECT_EQ (commits, juce::StringArray ("Vox 1", "Vox 1b", "Vox 1bc"));

    // A refresh never overwrites what is being typed, and shows the stored value otherwise.
    ASSERT_TRUE (test::focus (field));
    type (field, "d");
    // Ignored while the field has focus, so the typed "Vox 1bcd" survives.
    field.setTextUnlessFocused ("Stored");
    EXPECT_EQ (field.getText(), "Vox 1bcd");
    ASSERT_TRUE (test::focus (other));
    field.setTextUnlessFocused ("Stored"); // the owner rejected the entry
    EXPECT_EQ (field.getText(), "Stored");
    // Four commits: the focus loss before this line reported "Vox 1bcd"; the refresh to "Stored"
    // added none.
    EXPECT_EQ (commits.size(), 4);
    // The third constructor argument, false here, appears as the "plain" property.
    EXPECT_EQ (field.getProperties()["plain"], juce::var (false));
}

TEST_F (KitTest, TextFieldPlainHasNoBoxAndShowsItsPlaceholder)
{
    ui::TextField plain (ui::font (12, 0), "Search", true, juce::Justification::centredLeft);
    plain.setSize (160, 22);
    const auto image = test::render (plain);
    // A pixel one row down near the right edge is still the background, so no box is drawn around
    // the plain field.
    EXPECT_COLOUR_NEAR (image.getPixelAt (150, 1), colours::background);
    EXPECT_GT (test::inkCount (image, colours::background), 20); // the placeholder
    EXPECT_EQ (plain.getTextToShowWhenEmpty(), "Search");
}

// A paste of a whole document into a text field stops at the length a session file holds.
TEST_F (KitTest, TextFieldTakesNoMoreThanAFileMayHold)
{
    ui::TextField field (ui::font (12, 0), "Name", false, juce::Justification::centredLeft);
    field.insertTextAtCaret (juce::String::repeatedString ("a", 70000)); // what a paste puts in
    // Of the 70000 pasted characters, 65536 are kept and 4464 dropped.
    EXPECT_EQ (field.getText().length(), 65536);
}

// setItems and setSelectedValue never report. The selection follows the value across new item
// lists, and ids are the list index plus 1, so value 1 at index 2 has id 3.
TEST_F (KitTest, DropdownSetItemsNeverReportsAndKeepsTheValue)
{
    ui::Dropdown box (10);
    int reports = 0;
    int last = 0;
    box.onChange = [&] (int v) { ++reports; last = v; };

    box.setItems ({ "None", "In 1", "In 2" }, { -1, 0, 1 });
    box.setSelectedValue (1);
    EXPECT_EQ (box.getSelectedValue(), 1);
    EXPECT_EQ (box.getSelectedId(), 3);

    box.setItems ({ "None", "In 1", "In 2" }, { -1, 0, 1 }); // unchanged: nothing happens
    box.setItems ({ "None", "Mic 1", "Mic 2", "Mic 3" }, { -1, 0, 1, 2 }); // value 1 still there
    EXPECT_EQ (box.getSelectedValue(), 1);
    box.setItems ({ "None", "Mic 1" }, { -1, 0 }); // value 1 gone: no selection
    // INT_MIN is the value reported for no selection, with id 0.
    EXPECT_EQ (box.getSelectedValue(), INT_MIN);
    EXPECT_EQ (box.getSelectedId(), 0);

    // An empty label leaves a gap; later ids keep their index.
    box.setItems ({ "A", "", "C" }, { 10, 20, 30 });
    EXPECT_EQ (box.getNumItems(), 2);
    // "C" keeps id 3 from its index of 2, even though only two items exist. Value 20 belongs to
    // the gap, so selecting it gives no selection.
    EXPECT_EQ (box.getItemId (1), 3);
    box.setSelectedValue (20);
    EXPECT_EQ (box.getSelectedValue(), INT_MIN);
    box.setSelectedValue (30);
    // Runs the message loop, so any notification posted asynchronously by the setters above would
    // have arrived before the count is checked.
    test::pump (30);
    EXPECT_EQ (reports, 0);

    // A pick by the user reports the entry's value.
    box.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (reports, 1);
    EXPECT_EQ (last, 10);
    // The look-and-feel's combo font takes its height from the 10 given to the constructor.
    EXPECT_FLOAT_EQ (ui::getLookAndFeel().getComboBoxFont (box).getHeight(), 10.0f);
}

TEST_F (KitTest, SegmentedControlHitTest)
{
    // At 300 px each of the three segments is 100 px wide: 0–99, 100–199 and 200–299.
    ui::SegmentedControl control ({ "Band", "Musical", "Off" }, 11);
    control.setSize (300, 24);
    std::vector<int> reports;
    control.onChange = [&] (int i) { reports.push_back (i); };

    control.setSelected (0);
    const auto click = [&] (float x)
    {
        control.mouseDown (test::mouseAt (control, { x, 12 }, { x, 12 }));
    };
    click (50);  // the selected one: nothing
    click (150);
    click (420); // past the right edge: the last
    click (-5);  // before the left edge: the first
    // 50 hits the already selected segment 0, so nothing is reported; 420 clamps to segment 2 and
    // -5 to segment 0.
    EXPECT_EQ (reports, (std::vector<int> { 1, 2, 0 }));

    control.setEnabled (false);
    click (250);
    // A disabled control ignores the click at 250, so segment 0 stays selected.
    EXPECT_EQ (control.getSelected(), 0);

    // The selected segment is drawn lighter.
    control.setEnabled (true);
    control.setSelected (2);
    const auto image = test::render (control);
    // x 204 lies in the third, selected segment and x 5 in the first.
    EXPECT_COLOUR_NEAR (image.getPixelAt (204, 4), colours::fill.brighter (0.15f));
    EXPECT_COLOUR_NEAR (image.getPixelAt (5, 4), colours::sunken);

    ui::SegmentedControl empty ({}, 11);
    empty.setSize (100, 24);
    int emptyReport = -1;
    empty.onChange = [&] (int i) { emptyReport = i; };
    empty.mouseDown (test::mouseAt (empty, { 80, 10 }, { 80, 10 }));
    // With no segments at all, a click still reports index 0.
    EXPECT_EQ (emptyReport, 0);
}

TEST_F (KitTest, RotaryKnobDragCoversTheRangeIn150Pixels)
{
    ui::RotaryKnob knob ("Release");
    EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (0, 0, 56, 62));
    knob.setValue (0.1);
    std::vector<double> reports;
    knob.onChange = [&] (double v) { reports.push_back (v); };

    const juce::Point<float> start (28, 30);
    knob.mouseDown (test::mouseAt (knob, start, start));
    knob.mouseDrag (test::mouseAt (knob, { 28, -45 }, start, true)); // 75 px up
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_DOUBLE_EQ (reports.back(), 0.1 + 0.5 * (800.0 - 0.1));

    // A programmatic set during the drag leaves 400.05 in place.
    knob.setValue (5.0); // a refresh during the drag does not move it
    EXPECT_DOUBLE_EQ (knob.getValue(), reports.back());
    // 530 px up is far past the 150-px span, so the value clamps at 800.
    knob.mouseDrag (test::mouseAt (knob, { 28, -500 }, start, true));
    EXPECT_DOUBLE_EQ (reports.back(), 800.0);
    knob.mouseUp (test::mouseAt (knob, { 28, -500 }, start, true));

    // Moving only sideways keeps the value.
    const auto count = reports.size();
    knob.mouseDown (test::mouseAt (knob, start, start));
    // Only vertical movement counts: 52 px to the right changes nothing and reports nothing.
    knob.mouseDrag (test::mouseAt (knob, { 80, 30 }, start, true));
    knob.mouseUp (test::mouseAt (knob, { 80, 30 }, start, true));
    EXPECT_EQ (reports.size(), count);
    // After the drag, setValue applies without reporting.
    knob.setValue (250.0);
    EXPECT_DOUBLE_EQ (knob.getValue(), 250.0);
    EXPECT_EQ (reports.size(), count);
}

TEST_F (KitTest, RotaryKnobGivenNoNumberShowsItsMinimum)
{
    ui::RotaryKnob atMinimum ("Speed"), notANumber ("Speed");
    atMinimum.setValue (atMinimum.minimum);
    notANumber.setValue (std::numeric_limits<double>::quiet_NaN());
    // A NaN value renders pixel for pixel like the minimum.
    EXPECT_TRUE (test::sameImage (test::render (notANumber), test::render (atMinimum)));
}

TEST_F (FocusTest, RotaryKnobInlineEditAcceptsNumbersOnly)
{
    ui::RotaryKnob knob ("Release");
    test::TestWindow window (knob);
    knob.setValue (120.0);
    std::vector<double> reports;
    knob.onChange = [&] (double v) { reports.push_back (v); };

    struct Case { const char* typed; bool accepted; double value; };
    // "1e3" clamps to 800, "-7" to the minimum 0.1 and "1e999" (infinite) to 800; " 42.5 " is
    // trimmed and accepted; "abc", "" and "nan" are rejected.
    const Case cases[] = { { "1e3", true, 800.0 }, { "abc", false, 0 }, { "", false, 0 }, { " 42.5 ", true, 42.5 },
                           { "-7", true, 0.1 }, { "1e999", true, 800.0 }, { "nan", false, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        reports.clear();
        const juce::Point<float> valueArea (28, 55);
        // A press at y 55, in the knob's lower value area, opens the inline editor.
        knob.mouseDown (test::mouseAt (knob, valueArea, valueArea));
        ASSERT_TRUE (knob.isEditing());
        auto& editor = knob.getValueEditor();
        editor.setText (c.typed, false);
        // Return closes the editor whether or not the text was accepted.
        editor.keyPressed (key (juce::KeyPress::returnKey));
        EXPECT_FALSE (knob.isEditing());
        if (c.accepted)
        {
            ASSERT_EQ (reports.size(), 1u);
            EXPECT_DOUBLE_EQ (reports[0], c.value);
        }
        else
        {
            EXPECT_TRUE (reports.empty());
        }
    }

    // Escape drops the edit.
    reports.clear();
    knob.mouseDown (test::mouseAt (knob, { 28, 55 }, { 28, 55 }));
    // The last accepted case, "1e999", stored 800, so the editor opens on that value.
    EXPECT_EQ (knob.getValueEditor().getText(), "800.0"); // the stored value, as "%.1f"
    knob.getValueEditor().setText ("300", false);
    knob.getValueEditor().keyPressed (key (juce::KeyPress::escapeKey));
    EXPECT_FALSE (knob.isEditing());
    EXPECT_TRUE (reports.empty());
}

TEST_F (KitTest, VerticalFaderSnapsToTheMarkWithinSixPixels)
{
    ui::VerticalFader fader (0.0, 2.0, { 1.0, true }, stripStyle());
    // Unity sits at 7 + 130 × (1 − 1.0 / 2) = 72; each unit of value is 65 px.
    fader.setSize (36, 144); // half thumb 7, track 130: unity at y 72
    EXPECT_DOUBLE_EQ (fader.getValue(), 1.0);
    std::vector<double> reports;
    fader.onChange = [&] (double v) { reports.push_back (v); };

    const auto dragTo = [&] (float y)
    {
        const juce::Point<float> start (18, 20);
        fader.mouseDown (test::mouseAt (fader, start, start));
        fader.mouseDrag (test::mouseAt (fader, { 18, y }, start, true));
        fader.mouseUp (test::mouseAt (fader, { 18, y }, start, true));
        return fader.getValue();
    };
    // Each drag sets the value from the pointer's final y. At y 79 the thumb is 7 px below the
    // mark, outside the 6-px snap, so the value is 1 − 7/65.
    EXPECT_EQ (dragTo (77), 1.0);               // 5 px below the mark: exactly unity
    EXPECT_EQ (dragTo (66), 1.0);               // 6 px above
    EXPECT_NEAR (dragTo (79), 1.0 - 7.0 / 65.0, 1e-12); // 7 px: no snap
    EXPECT_EQ (dragTo (-50), 2.0);              // clamped at the top
    EXPECT_EQ (dragTo (500), 0.0);              // and at the bottom

    // A refresh while the user drags is ignored.
    const juce::Point<float> start (18, 100);
    fader.mouseDown (test::mouseAt (fader, start, start));
    // The press starts a drag without a release, so the refresh below lands while the fader is
    // held.
    const double held = fader.getValue();
    fader.setValue (1.5);
    EXPECT_EQ (fader.getValue(), held);
    fader.mouseUp (test::mouseAt (fader, start, start));
    reports.clear();
    fader.setValue (1.5);
    EXPECT_EQ (fader.getValue(), 1.5);
    fader.setValue (7.0);
    // 7.0 is clamped to the maximum of 2.0, and no programmatic set reports.
    EXPECT_EQ (fader.getValue(), 2.0);
    EXPECT_TRUE (reports.empty());
}

TEST_F (KitTest, VerticalFaderThumbSitsWhereItsValueSays)
{
    ui::VerticalFader fader (0.0, 2.0, { 1.0, true }, stripStyle());
    fader.setSize (36, 144);
    for (double v : { 0.0, 0.5, 1.5, 2.0 })
    {
        fader.setValue (v);
        const auto image = test::render (fader);
        // The thumb centre follows from the value: for v 0.5 it is (1 − 0.25) × 130 + 7 = 104.5,
        // pixel row 104.
        const float y = (float) ((1.0 - v / 2.0) * 130.0 + 7.0);
        // 12 px left of centre is still inside the white thumb.
        EXPECT_COLOUR_NEAR (image.getPixelAt (18 - 12, (int) y), juce::Colours::white);
        // The value fill runs below the thumb, the bare track above it.
        if (v < 2.0)
        {
            EXPECT_COLOUR_NEAR (image.getPixelAt (18, (int) y - 12), colours::sunken);
        }
        if (v > 0.0)
        {
            EXPECT_COLOUR_NEAR (image.getPixelAt (18, (int) y + 12), test::over (colours::sunken, colours::accent.withAlpha ((juce::uint8) 0x99)));
        }
    }
}

TEST_F (KitTest, VerticalFaderWithoutATrackIgnoresThePointer)
{
    ui::VerticalFader fader (0.0, 2.0, { 1.0, true }, stripStyle());
    // 14 px is only the thumb (twice the 7-px half thumb), leaving no track, so presses and drags
    // do nothing.
    fader.setSize (36, 14); // no room for a track
    bool reported = false;
    fader.onChange = [&] (double) { reported = true; };
    fader.mouseDown (test::mouseAt (fader, { 18, 3 }, { 18, 3 }));
    fader.mouseDrag (test::mouseAt (fader, { 18, 12 }, { 18, 3 }, true));
    EXPECT_FALSE (reported);
    EXPECT_EQ (fader.getValue(), 1.0);
    // A NaN from the program is ignored as well, and the value stays 1.0.
    fader.setValue (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (fader.getValue(), 1.0);
}

TEST_F (KitTest, VerticalFaderDoubleClickReturnsToTheOwnersDefaultOnly)
{
    // Real presses through the window's peer, so the framework counts the clicks itself.
    struct Case
    {
        std::optional<double> doubleClickValue;
        double expected; // NaN: wherever the pointer put it
    };
    // No default leaves the click's value; a default of 5.0 is clamped to 2.0; 1.0 and 0.0 are
    // taken as they are.
    const Case cases[] = { { std::nullopt, std::numeric_limits<double>::quiet_NaN() }, { 1.0, 1.0 }, { 5.0, 2.0 }, { 0.0, 0.0 } };
    for (const auto& c : cases)
    {
        ui::VerticalFader fader (0.0, 2.0, { 1.0, true }, stripStyle());
        fader.setBounds (0, 0, 36, 144);
        fader.setDoubleClickValue (c.doubleClickValue);
        std::vector<double> reports;
        fader.onChange = [&] (double v) { reports.push_back (v); };
        test::TestWindow window (fader, 36, 144);
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);

        const juce::Point<float> low (18.0f, 130.0f); // near the bottom: about 0.2
        // The same point each time, with the left-button modifier on press and none on release.
        // Current timestamps let two quick presses count as one double-click.
        const auto press = [&] (bool down)
        {
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, low,
                                    down ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                                    juce::MouseInputSource::defaultPressure, 0.0f, juce::Time::currentTimeMillis());
        };
        press (true);
        press (false);
        press (true);
        press (false);
        test::pump (30);

        // The first press alone moves the fader, so every case reports at least once.
        ASSERT_FALSE (reports.empty());
        if (std::isnan (c.expected))
        {
            // At y 130 the value is 2 × (1 − (130 − 7) / 130) = 2 × 7 / 130 ≈ 0.108.
            EXPECT_NEAR (fader.getValue(), 2.0 * 7.0 / 130.0, 1e-9) << "no default: the click position holds";
        }
        else
        {
            EXPECT_EQ (fader.getValue(), c.expected);
        }
        EXPECT_EQ (reports.back(), fader.getValue()) << "the owner hears the last value";
        // After the final release the fader is no longer in a drag.
        EXPECT_FALSE (fader.isDragging());
    }
}

TEST_F (KitTest, HSliderJumpsToTheClickAndIgnoresRefreshesUnderTheMouse)
{
    ui::HSlider slider (0.0, 100.0, 1.0);
    slider.setSize (216, 20);
    std::vector<double> reports;
    slider.onChange = [&] (double v) { reports.push_back (v); };

    slider.setValueUnlessDragging (10.0);
    EXPECT_TRUE (reports.empty());

    // getPositionOfValue gives the x pixel for 75, so the press lands on that value; the tolerance
    // of 1 allows for pixel rounding.
    const juce::Point<float> click ((float) slider.getPositionOfValue (75.0), 10.0f);
    slider.mouseDown (test::mouseAt (slider, click, click));
    ASSERT_FALSE (reports.empty());
    EXPECT_NEAR (reports.back(), 75.0, 1.0);
    // While the mouse is down, the refresh to 10 is ignored; after mouseUp the same call applies.
    slider.setValueUnlessDragging (10.0);
    EXPECT_NEAR (slider.getValue(), 75.0, 1.0);
    slider.mouseUp (test::mouseAt (slider, click, click));
    slider.setValueUnlessDragging (10.0);
    EXPECT_EQ (slider.getValue(), 10.0);
    // The wheel is off and there is no text box.
    EXPECT_FALSE (slider.isScrollWheelEnabled());
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);
}
