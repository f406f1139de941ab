#pragma once

#include "ui/kit/Buttons.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Inputs.h"
#include "ui/kit/Layout.h"
#include "ui/kit/Palette.h"
#include "ui/main/MixerView.h"

#define TALVOR_READ_OUT { {}, font (10.0f, 0), colours::text, juce::Justification::centredLeft }

#include <array>
#include <optional>
#include <memory>
#include <vector>

namespace talvor
{
class Engine;
}

namespace talvor::ui
{
/** The Master row. Its items stand on one line where they all fit, the engine status at the
    width of its text; where they do not (a narrow window), the master output group ("Master
    Out", the device note, the output list, "St" and the status) goes to a second line under
    the rest, and the divider that parts the two groups on one line is left out. */
class MasterRow : public HRow
{
public:
    MasterRow (int lineHeight, int gap);

    /** Adds an item to the first group (title to the Volume read-out) or to the second (the
        master output group), as HRow::add does: a width of 0 takes the component's own, a
        negative one is flexible. */
    void addToFirstGroup (juce::Component* component, int width, int height = 0);
    void addToSecondGroup (juce::Component* component, int width, int height = 0);
    /** The divider between the groups (an item of the second group, shown on one line only). */
    void setGroupDivider (juce::Component* divider) noexcept { groupDivider = divider; }

    /** Whether the row needs two lines at that width. */
    bool needsTwoLines (int width) const;
    int heightForWidth (int width) override;
    void resized() override;

private:
    struct Item
    {
        juce::Component* component;
        int width;
    };

    /** The width a group's visible items take side by side; a flexible text counts with the
        width of its text, another flexible item with none. */
    int naturalWidth (const std::vector<Item>& items, bool withDivider) const;

    int lineHeight, gap;
    HRow firstGroup, secondGroup;
    std::vector<Item> firstItems, secondItems;
    juce::Component* groupDivider = nullptr;
};

/** The seven global section rows under the strips: Master, Crowd Boost, Groups, Pink Noise,
    Ducker Speed, Musical Tuning and Delay Compensation. Every control writes through its
    engine operation at once and shows only what refresh() reads back from the engine.
    The rows are components for the body to place; the widgets are owned here. */
class MixerSections
{
public:
    /** The rows, in order (the body's row numbers). */
    enum Row { master, crowdBoost, groups, pinkNoise, duckerSpeed, musicalTuning, delayCompensation, numRows };

    explicit MixerSections (Engine& engine);
    ~MixerSections();

    HRow& getRow (int row) const noexcept { return *rows[(size_t) row]; }
    MasterRow& getMasterRow() const noexcept { return static_cast<MasterRow&> (*rows[master]); }

    /** Pulls every control from the engine: slider values (never under the user's mouse),
        read-outs, the master routing and device note, the status, the automix mode, the
        delay row and the "Match" button; then lays every row out again. */
    void refresh();

    static constexpr int rowHeight (int row) noexcept
    {
        constexpr int heights[numRows] = { 35, 25, 25, 25, 25, 25, 35 };
        return row >= 0 && row < numRows ? heights[row] : 0;
    }
    /** A row's height at a width: the height above, but two lines of it and the gap between
        for a Master row that needs two lines. */
    int rowHeightAt (int row, int width) const;
    static constexpr int rowGap (int row) noexcept
    {
        constexpr int gaps[numRows] = { 8, 12, 8, 12, 12, 12, 12 };
        return row >= 0 && row < numRows ? gaps[row] : 0;
    }

    // Master
    HMeterColumn masterMeter;
    HSlider target { -30.0, 0.0, 0.5 }, volume { -60.0, 10.0, 0.5 };
    Text targetValue TALVOR_READ_OUT, volumeValue TALVOR_READ_OUT;
    Text deviceNote { {}, font (10.0f, 0), colours::secondaryText, juce::Justification::centredLeft };
    Text status { {}, font (10.0f, 0), colours::secondaryText, juce::Justification::centredRight };
    Dropdown masterOutput { 12.0f };
    ConsoleButton masterStereo { "St", 12.0f };
    // Crowd Boost
    HSlider crowd { 0.0, 3.0, 0.1 };
    Text crowdBoostValue TALVOR_READ_OUT;
    // Groups
    HSlider lead { -24.0, 12.0, 0.5 }, backing { -24.0, 12.0, 0.5 };
    Text leadValue TALVOR_READ_OUT, backingValue TALVOR_READ_OUT;
    // Pink Noise
    HMeterColumn referenceMeter;
    HSlider inputVolume { 0.0, 0.5, 0.0 };
    Text inputVolumeValue TALVOR_READ_OUT;
    // Ducker Speed
    HSlider ducker { 50.0, 3000.0, 0.0 };
    Text duckerValue TALVOR_READ_OUT;
    SegmentedControl mics { juce::StringArray { "Band", "Musical" }, 10.0f };
    // Musical Tuning
    HSlider noiseFloor { -70.0, -20.0, 1.0 }, gainFloor { -60.0, -10.0, 1.0 };
    Text noiseFloorValue TALVOR_READ_OUT, gainFloorValue TALVOR_READ_OUT;
    // Delay Compensation
    ConsoleButton delayOnOff { "Off", 12.0f };
    Dropdown delayInput { 12.0f }, delayOutput { 12.0f };
    HSlider delay { 0.0, 1000.0, 1.0 };
    Text delayValue TALVOR_READ_OUT;
    ConsoleButton match { "Match", 12.0f };

private:
    void buildMaster();
    void buildCrowd();
    void buildGroups();
    void buildPink();
    void buildDucker();
    void buildMusical();
    void buildDelay();

    /** Adds an item to a row (to the Master row's current group). */
    void place (int row, juce::Component* component, int width, int height = 0);
    Text& title (int row, const juce::String& text, juce::Colour colour);
    Text& caption (int row, const juce::String& text, int width = 0, int weight = 0);
    juce::Component& divider (int row);
    void help (int row, const juce::String& text);
    void writeDelay (bool enabled, std::optional<int> input, std::optional<int> output, double ms);

    Engine& engine;
    std::array<std::unique_ptr<HRow>, numRows> rows;
    std::vector<std::unique_ptr<juce::Component>> labels; // titles, captions, dividers, help texts, spacer
    bool masterListIsStereo = false;                      // the kind of list the master dropdown holds
    bool buildingMasterOutputGroup = false;               // place() adds to the Master row's second group
};
} // namespace talvor::ui

#undef TALVOR_READ_OUT
