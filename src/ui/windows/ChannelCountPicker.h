#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/kit/Fonts.h"
#include "ui/kit/Layout.h"

#include <functional>
#include <memory>
#include <vector>

namespace talvor::ui
{
/** Why the picker shows: nothing to keep, an empty session to start, or the current
    session to resize. */
enum class PickerMode : int { initial = 0, newSession = 1, changeChannelCount = 2 };

/** The full-window chooser of a session's channel count: the wordmark, a title and an
    explanation by mode, and one tile per allowed count. A click hands the count to
    onPicked; the picker itself never changes (its owner replaces it). */
class ChannelCountPicker : public juce::Component
{
public:
    ChannelCountPicker (PickerMode mode, std::function<void (int)> onPicked);
    ~ChannelCountPicker() override;

    /** One channel count: the count in bold with "channels" below it. */
    class Tile : public juce::Button
    {
    public:
        explicit Tile (int count);
        int getCount() const noexcept { return count; }
        void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

    private:
        int count;
    };

    PickerMode getMode() const noexcept { return mode; }
    const juce::String& getTitle() const noexcept { return title.getText(); }
    const juce::String& getExplanation() const noexcept { return explanation.getText(); }

    /** The tile of a channel count, or null when the count is not offered. */
    Tile* getTile (int channelCount) const;
    Text& getTitleText() noexcept { return title; }
    Paragraph& getExplanationText() noexcept { return explanation; }
    WordmarkView& getWordmark() noexcept { return wordmark; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    PickerMode mode;
    std::function<void (int)> onPicked;
    WordmarkView wordmark;
    Text title;
    Paragraph explanation;
    std::vector<std::unique_ptr<Tile>> tiles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelCountPicker)
};
} // namespace talvor::ui
