/*
 * Gives tests the mixer toolbar's labels in button order and each button's screen rectangle, found
 * by measuring every label with the kit's button and placing the buttons left to right.
 */
#include "support/MixerToolbar.h"

#include "ui/kit/Buttons.h"

namespace talvor::test
{
juce::StringArray toolbarLabels (const juce::String& device, int channels, bool running)
{
    return { "1:1", "Clear Outputs", "Snapshots", "Load", "Save", device, juce::String (channels) + " Channels",
             "Dude Zezu Rudu", running ? "Stop" : "Start" };
}

juce::Rectangle<int> toolbarButton (juce::Point<int> clientOrigin, const juce::StringArray& labels, int index)
{
    int x = 8;
    for (int i = 0; i < labels.size(); ++i)
    {
        ui::IconTextButton b (labels[i], 0, 0);
        // Index 5, the device name, is capped at 260 px.
        const int width = i == 5 ? juce::jmin (260, b.getIdealWidth()) : b.getIdealWidth();
        if (i == index)
            return { clientOrigin.x + x, clientOrigin.y + 24 + 4, width, 31 };
        x += width + 4;
    }
    return {};
}
} // namespace talvor::test
