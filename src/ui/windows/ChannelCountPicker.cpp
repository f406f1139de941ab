#include "ui/windows/ChannelCountPicker.h"

#include "session/SessionModel.h"

namespace talvor::ui
{
juce::String pickerTitle (PickerMode mode)
{
    switch (mode)
    {
        case PickerMode::newSession:         return "New Session";
        case PickerMode::changeChannelCount: return "Change Channel Count";
        case PickerMode::initial:            break;
    }
    return "How many channels?";
}

ChannelCountPicker::ChannelCountPicker (PickerMode m, std::function<void (int)> callback)
    : mode (m), onPicked (std::move (callback))
{
    title.setText (pickerTitle (mode), juce::dontSendNotification);
    title.setJustificationType (juce::Justification::centred);
    title.setFont (juce::Font (28.0f, juce::Font::bold));
    addAndMakeVisible (title);

    for (auto count : availableChannelCounts())
    {
        auto tile = std::make_unique<juce::TextButton> (juce::String (count));
        tile->setComponentID ("picker.tile." + juce::String (count));
        tile->onClick = [this, count] {
            if (onPicked != nullptr)
                onPicked (count);
        };
        addAndMakeVisible (*tile);
        tiles.push_back (std::move (tile));
    }
}

ChannelCountPicker::~ChannelCountPicker() = default;

juce::Button* ChannelCountPicker::getTile (int channelCount) const
{
    const auto& counts = availableChannelCounts();
    for (size_t i = 0; i < counts.size() && i < tiles.size(); ++i)
        if (counts[i] == channelCount)
            return tiles[i].get();
    return nullptr;
}

void ChannelCountPicker::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void ChannelCountPicker::resized()
{
    auto area = getLocalBounds().reduced (40);
    title.setBounds (area.removeFromTop (80));

    const int columns = 4, tileW = 140, tileH = 100, gap = 16;
    const int rows = ((int) tiles.size() + columns - 1) / columns;
    const int gridW = columns * tileW + (columns - 1) * gap;
    const int gridH = rows * tileH + (rows - 1) * gap;
    const int x0 = area.getCentreX() - gridW / 2;
    const int y0 = area.getY() + juce::jmax (0, (area.getHeight() - gridH) / 2);

    for (size_t i = 0; i < tiles.size(); ++i)
        tiles[i]->setBounds (x0 + (int) (i % columns) * (tileW + gap), y0 + (int) (i / columns) * (tileH + gap), tileW, tileH);
}
} // namespace talvor::ui
