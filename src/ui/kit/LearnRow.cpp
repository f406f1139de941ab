/*
 * Draws the Learn / Cancel button and lays out a LearnRow: the label on the left, then an optional
 * binding text and clear button, and the learn button at the right edge. The owner pushes
 * everything through setState, which updates the children, shows or hides the binding parts, and
 * re-runs resized(). Button clicks only call the owner's onLearn and onClear callbacks when they
 * are set. resized() hands out the width from the right inside a 10 px side margin and 6 px top
 * and bottom margins, shrinking each piece when the row is too narrow.
 */
#include "ui/kit/LearnRow.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/Palette.h"

#include <cmath>

namespace talvor::ui
{
LearnRow::LearnButton::LearnButton() : juce::Button ("Learn")
{
    setWantsKeyboardFocus (false); // a focused button would click itself again on Return
}

void LearnRow::LearnButton::setLearning (bool shouldBeLearning)
{
    if (learning == shouldBeLearning)
        return;
    learning = shouldBeLearning;
    repaint();
}

void LearnRow::LearnButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    // A pressed button shows the fill colour, and hovering shows the sunken colour blended 35%
    // toward fill.
    const auto background = isDown ? colours::fill
                          : isHighlighted ? colours::sunken.interpolatedWith (colours::fill, 0.35f)
                                          : colours::sunken;
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) juce::jmax (getWidth() - 1, 0), (float) juce::jmax (getHeight() - 1, 0));
    g.setColour (background);
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (colours::outline);
    g.drawRoundedRectangle (r, 4.0f, 1.0f);

    g.setColour (learning ? colours::yellow : colours::accent);
    g.setFont (font (10, 3));
    g.drawText (learning ? "Cancel" : "Learn", getLocalBounds(), juce::Justification::centred, false);
}

LearnRow::LearnRow()
    : label ({}, font (10, 0), colours::text, juce::Justification::centredLeft),
      binding ({}, monoFont (10, 0), colours::secondaryText, juce::Justification::centred),
      clearButton (12, colours::secondaryText, 13.0f)
{
    addAndMakeVisible (label);
    // The binding text and clear button start hidden; setState shows them only once there is a
    // binding.
    addChildComponent (binding);
    addChildComponent (clearButton);
    addAndMakeVisible (learnButton);

    clearButton.onClick = [this]
    {
        if (onClear)
            onClear();
    };
    learnButton.onClick = [this]
    {
        if (onLearn)
            onLearn();
    };
}

void LearnRow::setState (const juce::String& labelText, const std::optional<juce::String>& bindingText, bool learning,
                         bool monospaceBinding)
{
    label.setText (labelText);
    // An empty string counts as no binding, just like an empty optional.
    const bool hasBinding = bindingText.has_value() && bindingText->isNotEmpty();

    const auto wantedFont = monospaceBinding ? monoFont (10, 0) : font (10, 0);
    // Text::setFont repaints on every call, so the font is only replaced when it actually differs.
    if (binding.getFont() != wantedFont)
        binding.setFont (wantedFont);
    if (hasBinding)
    {
        binding.setText (*bindingText);
        // Only monospaced bindings get a tooltip with the full text. The empty tooltip otherwise
        // also keeps the binding from taking clicks.
        binding.setTooltip (monospaceBinding ? *bindingText : juce::String());
    }
    // When the binding goes away its old text stays but is hidden. bindingShown keeps resized()
    // from leaving room for it.
    if (hasBinding != bindingShown)
    {
        bindingShown = hasBinding;
        binding.setVisible (hasBinding);
        clearButton.setVisible (hasBinding);
    }
    learnButton.setLearning (learning);
    // A layout pass runs on every update because the binding text width decides how much room the
    // label gets.
    resized();
}

void LearnRow::resized()
{
    int d = juce::jmax (getWidth() - 20, 0);
    const int a = juce::jmax (getHeight() - 12, 0);

    // The button is always sized for "Cancel", so switching between Learn and Cancel never moves
    // anything.
    const int e = (int) std::ceil (textWidth (font (10, 3), "Cancel")) + 16;
    const int u = juce::jmin (d, e);
    d -= u;
    // For example, with a 300 x 30 row and "Cancel" measuring 34 px: d = 280, e = 50, and the
    // button goes to x = 240, y = 6. When d is narrower than e, it is centred over what is left.
    learnButton.setBounds (d + (u - e) / 2 + 10, (a - 18) / 2 + 6, e, 18);

    if (bindingShown)
    {
        d -= juce::jmin (d, 8);
        const int c = juce::jmin (d, 14);
        d -= c;
        clearButton.setBounds (d + 10, 6, c, a);

        d -= juce::jmin (d, 8);
        // Continuing the example: after the clear button d = 200 (clear at x = 218), and 40 px of
        // binding text gives gWidth = 54, placed at x = 156. The binding never takes more than
        // half of what remains, leaving the label 138 px.
        const int gWidth = juce::jmin ((int) std::ceil (textWidth (monoFont (10, 0), binding.getText())) + 14, d / 2);
        const int p = juce::jmin (d, gWidth);
        binding.setBounds (10 + d - p + (p - gWidth) / 2, (a - 16) / 2 + 6, gWidth, 16);
        d -= p + juce::jmin (d - p, 8);
    }

    label.setBounds (10, 6, d, a);
}

juce::String describeMidiTrigger (const MidiTrigger& trigger)
{
    // The channel is stored 0-based and shown 1-based.
    return "Ch" + juce::String (trigger.channel + 1) + " Note " + juce::String (trigger.note);
}
} // namespace talvor::ui
