#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/kit/Buttons.h"
#include "ui/kit/Inputs.h"
#include "ui/kit/Layout.h"
#include "ui/kit/Meters.h"
#include "ui/main/PluginSlotView.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace talvor
{
class Engine;
struct MeterSnapshot;
} // namespace talvor

namespace talvor::ui
{
/** The "Talvorize!" button of a strip: a dark rounded box with the text in the brand
    gradient. */
class TalvorizeButton : public juce::Button
{
public:
    TalvorizeButton();
    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;
};

/** The 140 x 750 strip of one engine channel: name, trigger filter, vocal role, input and
    output with the 2ch and St switches, five insert slots, the Talvorize button, pan (for a
    mono channel sent to a pair), meters, trim, Byp and Mute. It holds no model state: every
    control writes through an engine operation and refresh pulls everything back from the
    engine's channel record. Message thread only. */
class ChannelStripComponent : public juce::Component
{
public:
    /** openPicker (channel, slot) opens the plugin picker for an insert slot. */
    ChannelStripComponent (Engine& engine, int channel, std::function<void (int, int)> openPicker);
    ~ChannelStripComponent() override;

    /** Pulls everything from the engine's channel record. A field with the keyboard focus,
        a slider under the mouse and a dragged fader keep what the user is doing. */
    void refresh();
    /** Fills the input and output lists, only when the device's channel counts or the
        channel's stereo flags changed since the last fill. */
    void rebuildChannelChoices();

    void setLevels (const MeterSnapshot& meters);
    void clearMeters();

    int getChannel() const noexcept { return channel; }

    TextField& getNameField() noexcept { return nameField; }
    SegmentedControl& getTriggerFilter() noexcept { return triggerFilter; }
    SegmentedControl& getVocalRole() noexcept { return vocalRole; }
    Dropdown& getInputChoice() noexcept { return inputChoice; }
    Dropdown& getOutputChoice() noexcept { return outputChoice; }
    ConsoleButton& getStereoChannelButton() noexcept { return stereoChannelButton; }
    ConsoleButton& getStereoOutputButton() noexcept { return stereoOutputButton; }
    PluginSlotView& getSlot (int slot) noexcept { return *slots[(size_t) slot]; }
    TalvorizeButton& getTalvorizeButton() noexcept { return talvorizeButton; }
    Text& getPanLabel() noexcept { return panLabel; }
    HSlider& getPan() noexcept { return pan; }
    ChannelMeterColumn& getMeters() noexcept { return meters; }
    Text& getTrimLabel() noexcept { return trimLabel; }
    VerticalFader& getTrim() noexcept { return trim; }
    ConsoleButton& getBypassButton() noexcept { return bypassButton; }
    ConsoleButton& getMuteButton() noexcept { return muteButton; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int width = 140, height = 750;

private:
    Engine& engine;
    const int channel;

    TextField nameField;
    SegmentedControl triggerFilter;
    SegmentedControl vocalRole;
    Dropdown inputChoice { 10.0f }, outputChoice { 10.0f };
    ConsoleButton stereoChannelButton { "2ch", 12.0f };
    ConsoleButton stereoOutputButton { "St", 12.0f };
    std::array<std::unique_ptr<PluginSlotView>, 5> slots;
    TalvorizeButton talvorizeButton;
    Text panLabel;
    HSlider pan { -1.0, 1.0, 0.0 };
    ChannelMeterColumn meters;
    Text trimLabel;
    VerticalFader trim;
    ConsoleButton bypassButton { "Byp", 12.0f };
    ConsoleButton muteButton { "Mute", 12.0f };

    // What the lists and tooltips were last built for.
    struct ChoiceKey
    {
        int inputs = 0, outputs = 0;
        bool stereoChannel = false, stereoOut = false;
        bool operator== (const ChoiceKey& o) const noexcept
        {
            return inputs == o.inputs && outputs == o.outputs && stereoChannel == o.stereoChannel && stereoOut == o.stereoOut;
        }
    };
    std::optional<ChoiceKey> choicesBuiltFor;
    std::optional<juce::String> talvorizeTooltipName;
    std::optional<bool> stereoTooltipFor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelStripComponent)
};
} // namespace talvor::ui
