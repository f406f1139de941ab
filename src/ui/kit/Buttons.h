#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/kit/Icons.h"

#include <optional>

namespace talvor::ui
{
// None of these buttons takes the keyboard focus, by a click or by Tab: a focused button
// would click itself again on Return, and Return belongs to the page around it (a sheet's
// "Done", a search field). The focus stays where it was.

/** An accent-filled button with white text. */
class FilledButton : public juce::Button
{
public:
    FilledButton (const juce::String& text, float fontSize);
    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

    float fontSize;
};

/** Text only, no background. */
class PlainTextButton : public juce::Button
{
public:
    PlainTextButton (const juce::String& text, const juce::Font& font, juce::Colour colour);
    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

    juce::Font font;
    juce::Colour colour;
    juce::Justification justification { juce::Justification::centred };
};

/** A small upper-case toggle with an armed state. */
class SmallButton : public juce::Button
{
public:
    explicit SmallButton (const juce::String& text);

    void setArmed (bool shouldBeArmed);
    bool isArmed() const noexcept { return armed; }
    int getIdealWidth() const;

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    bool armed = false;
};

/** A console-style upper-case button that can be lit. */
class ConsoleButton : public juce::Button
{
public:
    ConsoleButton (const juce::String& text, float fontSize);

    void setLit (bool shouldBeLit);
    bool isLit() const noexcept { return lit; }

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

    float fontSize;

private:
    bool lit = false;
};

/** An icon only. */
class IconButton : public juce::Button
{
public:
    IconButton (IconKind icon, juce::Colour colour, float iconSize);
    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

    IconKind icon;
    juce::Colour colour;
    float iconSize;
};

/** An icon with a label: style 0 toolbar item, 1 outlined chip, 2 inline link. */
class IconTextButton : public juce::Button
{
public:
    IconTextButton (const juce::String& text, IconKind icon, int style);

    void setText (const juce::String& newText);
    const juce::String& getText() const noexcept { return label; }
    int getIdealWidth() const;

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

    IconKind icon;
    int style;
    /** Colour of style 2 instead of the accent; owners set it, then repaint. */
    std::optional<juce::Colour> customColour;

private:
    juce::String label;
};

/** Sets a button's text only when it differs, then repaints. */
void setButtonTextIfChanged (juce::Button& button, const juce::String& text);
} // namespace talvor::ui
