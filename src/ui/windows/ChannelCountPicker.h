#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace talvor::ui
{
/** Why the picker shows; chooses its title. */
enum class PickerMode : int { initial = 0, newSession = 1, changeChannelCount = 2 };

/** The picker's title for a mode: "How many channels?", "New Session", "Change Channel Count". */
juce::String pickerTitle (PickerMode mode);

/** Full-window chooser with one tile per allowed channel count. */
class ChannelCountPicker : public juce::Component
{
public:
    ChannelCountPicker (PickerMode mode, std::function<void (int)> onPicked);
    ~ChannelCountPicker() override;

    PickerMode getMode() const noexcept { return mode; }
    juce::String getTitle() const { return title.getText(); }

    /** The tile of a channel count, or null when the count is not offered. */
    juce::Button* getTile (int channelCount) const;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    PickerMode mode;
    std::function<void (int)> onPicked;
    juce::Label title;
    std::vector<std::unique_ptr<juce::TextButton>> tiles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelCountPicker)
};
} // namespace talvor::ui
