#pragma once

#include "ui/kit/Fonts.h"
#include "ui/kit/Layout.h"
#include "ui/kit/Meters.h"
#include "ui/main/ChannelStrip.h"
#include "ui/main/MixerSections.h"
#include "ui/main/MixerView.h"
#include "ui/main/ProgramGrid.h"

#include <array>
#include <memory>
#include <vector>

namespace talvor::ui
{
/** The scrolling body of the mixer view: the strip area on top (one strip per channel,
    shown by layout mode and page) and the seven section rows under it; in Program View
    the program grid takes the strip area's place. */
class MixerView::Body : public juce::Component,
                        private juce::Timer
{
public:
    explicit Body (MixerView& owner);
    ~Body() override;

    /** The section rows, in order. */
    enum Row { master, crowdBoost, groups, pinkNoise, duckerSpeed, musicalTuning, delayCompensation, numRows };

    /** Program View's least height. */
    static constexpr int minimumProgramViewHeight = 360;

    /** The channels shown in the current mode and page. */
    std::vector<int> visibleStripIndices() const;
    void layoutStrips();
    void refreshStrips();
    void updateMeters (const MeterSnapshot& meters);
    void refresh();
    void clearMeters();

    /** The seven section rows in order. */
    std::vector<HRow*> sectionRows();
    static int rowHeight (int row);
    /** A row's height in a body of that width (the Master row takes two lines where one
        does not hold it). */
    int rowHeightAt (int row, int bodyWidth) const;

    /** The height of the strips' viewport in a body of that width: the strip area's, plus
        its scroll bar's where the strip area is wider than the body. */
    int stripViewportHeightAt (int bodyWidth) const;
    /** The body's height at that width outside Program View: the strips' viewport, then each
        row shown at its real height with its divider and margins (33 px). */
    int heightAt (int bodyWidth) const;
    /** Whether a row takes space in the current mode (Musical Tuning only in musical mode;
        in Program View only Master, Groups and Ducker Speed). */
    bool isRowShown (int row) const;

    juce::Viewport& getStripViewport() noexcept { return stripViewport; }
    juce::Component& getStripArea() noexcept { return stripArea; }
    /** A channel's strip. The strips shown are made with the view; the others once the view
        has been painted, a few at a time, or here when they are asked for first. */
    ChannelStripComponent& getStrip (int channel);
    ProgramGridView& getProgramGrid() noexcept { return *programGrid; }
    HMeterColumn& getMasterMeter() noexcept { return sections->masterMeter; }
    HMeterColumn& getReferenceMeter() noexcept { return sections->referenceMeter; }
    MixerSections& getSections() noexcept { return *sections; }
    const std::vector<int>& getVisibleStrips() const noexcept { return visible; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    /** Whether every channel's strip has been made. */
    bool allStripsMade() const noexcept;
    void timerCallback() override;

    MixerView& owner;
    Engine& engine;
    HScrollViewport stripViewport;
    juce::Component stripArea;
    std::vector<std::unique_ptr<ChannelStripComponent>> strips; // null until made
    std::vector<int> visible;
    std::unique_ptr<ProgramGridView> programGrid;
    std::array<std::unique_ptr<Divider>, numRows> dividers;
    std::unique_ptr<MixerSections> sections;
};
} // namespace talvor::ui
