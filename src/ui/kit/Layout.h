#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace talvor::ui
{
/** A component that can tell the height it needs at a width. Found with dynamic_cast
    next to juce::Component; scrolling pages size their content with it. */
class HeightForWidth
{
public:
    virtual ~HeightForWidth() = default;
    virtual int heightForWidth (int width) = 0;
};

/** One line of text. It takes no clicks unless it has a tooltip. With a minimum scale below 1 a text too wide
    for the component is drawn in a smaller font (down to minimumScale x the height),
    then cut with an ellipsis. */
class Text : public juce::Component, public juce::SettableTooltipClient
{
public:
    Text (const juce::String& text, const juce::Font& font, juce::Colour colour, juce::Justification justification);

    void setText (const juce::String& newText);
    void setFont (const juce::Font& newFont);
    void setColour (juce::Colour newColour);

    const juce::String& getText() const noexcept { return text; }
    const juce::Font& getFont() const noexcept { return font; }
    juce::Colour getColour() const noexcept { return colour; }

    /** A text with a tooltip takes the mouse (so that the tooltip can show); without one,
        clicks go through to what lies below. */
    void setTooltip (const juce::String& newTooltip) override;

    void paint (juce::Graphics& g) override;

    juce::Justification justification;
    float minimumScale = 1.0f;

private:
    juce::String text;
    juce::Font font;
    juce::Colour colour;
};

/** Word-wrapped text with a layout cached per width. Never takes clicks. */
class Paragraph : public juce::Component, public HeightForWidth
{
public:
    Paragraph (const juce::String& text, const juce::Font& font, juce::Colour colour,
               juce::Justification justification, float lineSpacing);

    void setText (const juce::String& newText);
    void setColour (juce::Colour newColour);
    const juce::String& getText() const noexcept { return text; }

    int heightForWidth (int width) override;
    void paint (juce::Graphics& g) override;

private:
    void makeLayout (int width);

    juce::String text;
    juce::Font font;
    juce::Colour colour;
    juce::Justification justification;
    float lineSpacing;
    juce::TextLayout layout;
    int layoutWidth = -1;
};

/** A horizontal row of items centred on a fixed row height. Width < 0: flexible (shares
    what is left), 0: the component's current width, > 0: fixed. Invisible components
    take no width and no gap. Does not own its children. */
class HRow : public juce::Component, public HeightForWidth
{
public:
    HRow (int height, int gap);

    void add (juce::Component* component, int width, int height = 0);
    void addFlexibleSpace();

    int heightForWidth (int) override { return rowHeight; }
    void resized() override;

private:
    struct Item
    {
        juce::Component* component;
        int width;
        int height;
    };

    int rowHeight;
    int gap;
    std::vector<Item> items;
};

/** A vertical stack. Item height <= 0 asks the component (heightForWidth, else its
    current height); maximum width <= 0 is the full width. Does not own its children
    and never changes its own size. */
class VStack : public juce::Component, public HeightForWidth
{
public:
    VStack (int gap, juce::BorderSize<int> border);

    void add (juce::Component* component, int height = 0, int maxWidth = 0);
    void addIndented (juce::Component* component, int indent, int height = 0, int maxWidth = 0);
    void clear();

    int heightForWidth (int width) override;
    void resized() override;

private:
    struct Item
    {
        juce::Component* component;
        int height;
        int maxWidth;
        int indent;
    };

    int layout (int width, bool apply);

    int gap;
    juce::BorderSize<int> border;
    std::vector<Item> items;
};

/** A small caption above a control (not owned). */
class Captioned : public juce::Component, public HeightForWidth
{
public:
    Captioned (const juce::String& caption, juce::Component* child);

    int heightForWidth (int) override { return childHeight + 16; }
    void resized() override;

    Text caption;
    juce::Component* child;
    int childHeight = 24;
};

/** A rounded background, optionally outlined. */
class Panel : public juce::Component
{
public:
    Panel (juce::Colour colour, float cornerSize, bool outline);
    void paint (juce::Graphics& g) override;

    juce::Colour colour;
    float cornerSize;
    bool outline;
};

/** A one-pixel line in the outline colour. Never takes clicks. */
class Divider : public juce::Component
{
public:
    explicit Divider (bool vertical);
    void paint (juce::Graphics& g) override;

    bool vertical;
};

/** A scrolling list inside a scrolling page: the wheel moves the list while the list can
    move that way, and the page around it otherwise (a list that fits, or one already at
    its end, never holds the page still). */
class NestedViewport : public juce::Viewport
{
public:
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
};
} // namespace talvor::ui
