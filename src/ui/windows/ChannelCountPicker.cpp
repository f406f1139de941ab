/*
 * Builds the channel-count chooser. textsFor picks the title and explanation from the PickerMode
 * once, in the constructor. One Tile is made for each entry of availableChannelCounts(), and a
 * tile's click passes its count to onPicked. The picker keeps no selection of its own. resized
 * lays everything out centred from the current size, measuring the explanation's height for its
 * width before placing the tiles below it.
 */
#include "ui/windows/ChannelCountPicker.h"

#include "session/SessionModel.h"
#include "ui/kit/Palette.h"

namespace talvor::ui
{
namespace
{
struct ModeTexts
{
    const char* title;
    const char* explanation;
};

ModeTexts textsFor (PickerMode mode)
{
    switch (mode)
    {
        case PickerMode::initial:
            return { "How many channels?",
                     "Pick the smallest size that covers this show. Idle channel strips still cost a little CPU just by "
                     "existing, same as a hardware automixer only comes in fixed sizes -- you're not stuck, you can change "
                     "this later from the toolbar." };
        case PickerMode::newSession:
            return { "New Session",
                     "Starting a new, empty session. Pick how many channels it should have -- you can change this later "
                     "from the toolbar." };
        case PickerMode::changeChannelCount:
            return { "Change Channel Count",
                     "Picking a larger size keeps this session's existing channels as they are and just adds the new ones. "
                     "Picking a smaller size starts fresh -- save/export first if you want to keep a copy of this one's "
                     "routing and settings." };
    }
    // Reached only by a mode value outside the three enumerators; the picker then shows no title
    // or explanation text.
    return { "", "" };
}

constexpr float wordmarkSize = 26.0f;
} // namespace

ChannelCountPicker::Tile::Tile (int c) : juce::Button (juce::String (c)), count (c)
{
    setWantsKeyboardFocus (false); // a focused button would click itself again on Return
}

void ChannelCountPicker::Tile::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    const int w = getWidth(), h = getHeight();
    auto base = colours::sunken;
    if (isDown)
        base = colours::fill;
    else if (isHighlighted)
        base = colours::sunken.interpolatedWith (colours::fill, 0.4f);

    // Inset by half a pixel so the one-pixel outline lands on pixel centres; jmax keeps the size
    // non-negative on a zero-sized tile.
    const juce::Rectangle<float> box (0.5f, 0.5f, (float) juce::jmax (0, w - 1), (float) juce::jmax (0, h - 1));
    g.setColour (base);
    g.fillRoundedRectangle (box, 8.0f);
    g.setColour (colours::outline);
    g.drawRoundedRectangle (box, 8.0f, 1.0f);

    g.setColour (colours::text);
    g.setFont (font (15, 3));
    g.drawText (getButtonText(), juce::Rectangle<int> (0, 10, w, 20), juce::Justification::centred, false);
    g.setColour (colours::secondaryText);
    g.setFont (font (10, 0));
    g.drawText (count == 1 ? "channel" : "channels", juce::Rectangle<int> (0, 31, w, 14), juce::Justification::centred, false);
}

ChannelCountPicker::ChannelCountPicker (PickerMode m, std::function<void (int)> callback)
    : mode (m),
      onPicked (std::move (callback)),
      wordmark (wordmarkSize, juce::Justification::centred),
      title ({}, font (17, 3), colours::text, juce::Justification::centred),
      explanation ({}, font (12, 0), colours::secondaryText, juce::Justification::centredTop, 0.0f)
{
    setOpaque (true);
    const auto texts = textsFor (mode);
    title.setText (texts.title);
    explanation.setText (texts.explanation);
    addAndMakeVisible (wordmark);
    addAndMakeVisible (title);
    addAndMakeVisible (explanation);

    for (auto count : availableChannelCounts())
    {
        auto tile = std::make_unique<Tile> (count);
        tile->setComponentID ("picker.tile." + juce::String (count));
        tile->onClick = [this, count]
        {
            // The null check lets a picker work without a callback; calling an empty std::function
            // would throw std::bad_function_call.
            if (onPicked != nullptr)
                onPicked (count);
        };
        addAndMakeVisible (*tile);
        // Tiles are held by unique_ptr so each keeps its address when the vector grows, because
        // the component tree holds plain pointers to its children.
        tiles.push_back (std::move (tile));
    }
}

ChannelCountPicker::~ChannelCountPicker() = default;

// A linear search by count; a count that availableChannelCounts() did not offer gives null.
ChannelCountPicker::Tile* ChannelCountPicker::getTile (int channelCount) const
{
    for (const auto& tile : tiles)
        if (tile->getCount() == channelCount)
            return tile.get();
    return nullptr;
}

void ChannelCountPicker::paint (juce::Graphics& g)
{
    g.fillAll (colours::background);
}

void ChannelCountPicker::resized()
{
    const int w = getWidth(), h = getHeight();
    const int cx = w / 2;

    // Text width is the window minus 32 px each side, capped at 420: a 1000 px window gives 420, a
    // 300 px one gives 236.
    const int pw = juce::jmin (w - 64, 420);
    const int ph = explanation.heightForWidth (pw);
    const int wh = (int) std::ceil (wordmarkSize * 1.25f);

    // A third of the leftover height goes above the wordmark, plus 32. wh is ceil(26 × 1.25) = 33,
    // so h = 800 and ph = 60 give (800 − 33 − 60 − 272) / 3 + 32 = 177; a short window clamps to
    // 32.
    const int top = juce::jmax (0, h - wh - ph - 272) / 3 + 32;
    wordmark.setBounds (cx - 150, top, 300, wh);
    title.setBounds (cx - 210, top + wh + 28, 420, 22);
    explanation.setBounds (cx - pw / 2, title.getY() + 28, pw, ph);

    const int y0 = explanation.getY() + ph + 28;
    // Four tiles per row on a 96 × 68 px pitch. The grid is 3 × 96 + 84 = 372 px wide, so starting
    // at cx − 186 centres it. Tile 5 lands in column 1, row 1: x = cx − 90, y = y0 + 68.
    for (size_t i = 0; i < tiles.size(); ++i)
        tiles[i]->setBounds (cx - 186 + (int) (i % 4) * 96, y0 + (int) (i / 4) * 68, 84, 56);
}
} // namespace talvor::ui
