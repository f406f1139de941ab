#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace talvor::ui
{
/** A 20-segment level meter (3 dB per segment, -60 dB and below dark). Vertical meters
    fill from the bottom, horizontal ones from the left. */
class MeterView : public juce::Component
{
public:
    MeterView();

    /** A linear level; non-finite counts as 0. Repaints only when the lit count changes. */
    void setLevel (float linear);
    int getLitSegments() const noexcept { return lit; }
    void setCustomColour (std::optional<juce::Colour> colour);
    /** The colour behind the segments (panel by default). */
    void setBackgroundColour (juce::Colour colour);

    static int litSegmentsForLevel (float linear);

    void paint (juce::Graphics& g) override;

private:
    int lit = 0;
    std::optional<juce::Colour> customColour;
    juce::Colour background;
};

/** A 20-segment gain-reduction meter (1.5 dB per segment, up to 30 dB), all orange;
    a vertical one grows downwards. */
class GateMeterView : public juce::Component, public juce::SettableTooltipClient
{
public:
    GateMeterView();

    void setGainReduction (float dB);
    /** The colour behind the segments (panel by default). */
    void setBackgroundColour (juce::Colour colour);
    int getLitSegments() const noexcept { return lit; }

    static int litSegmentsForGainReduction (float dB);

    void paint (juce::Graphics& g) override;

private:
    int lit = 0;
    juce::Colour background;
};

/** The dB scale beside a meter: "0" to "-60" and "∞". */
class MeterScaleView : public juce::Component
{
public:
    explicit MeterScaleView (int vertical);

    /** Sets the bounds around a meter rectangle. */
    void placeAround (juce::Rectangle<int> meter);
    void paint (juce::Graphics& g) override;

    int vertical;
};

/** One channel's meters: input level with gain reduction (mono), or output left and
    right (stereo), with a scale. */
class ChannelMeterColumn : public juce::Component
{
public:
    ChannelMeterColumn();

    void setStereo (bool shouldBeStereo);
    bool isStereo() const noexcept { return stereo; }

    /** Mono shows the input level and the gain reduction (dB); stereo the output left and
        right levels. Readers of a meter list give 0 for a channel outside it
        (see meterValueAt). */
    void setLevels (float inputLevel, float gainReductionDB, float outputLeft, float outputRight);

    /** The same from the engine's meter snapshot (lists inputLevels, outputLeft,
        outputRight and gainReductionDB); a channel outside a list reads 0. */
    template <typename Snapshot>
    void setLevels (const Snapshot& meters, int channel);

    void clear();

    void resized() override;

    MeterView mono, left, right;
    GateMeterView gainReduction;
    MeterScaleView scale { 1 };

private:
    bool stereo = false;
};

/** The value at a channel of a list of meter values, 0 outside the list. */
template <typename List>
float meterValueAt (const List& list, int channel)
{
    if (channel < 0 || (size_t) channel >= (size_t) list.size())
        return 0.0f;
    return (float) list[(size_t) channel];
}

template <typename Snapshot>
void ChannelMeterColumn::setLevels (const Snapshot& meters, int channel)
{
    setLevels (meterValueAt (meters.inputLevels, channel), meterValueAt (meters.gainReductionDB, channel),
               meterValueAt (meters.outputLeft, channel), meterValueAt (meters.outputRight, channel));
}

/** A 12-segment load meter for the status bar. */
class LoadMeterView : public juce::Component
{
public:
    void setLoad (float load);
    int getLitSegments() const noexcept { return lit; }
    void paint (juce::Graphics& g) override;

private:
    int lit = 0;
};

/** A small dot: accent when active, else its own colour, else a faint grey. */
class StatusDot : public juce::Component
{
public:
    StatusDot();

    void setActive (bool shouldBeActive);
    void setDotColour (std::optional<juce::Colour> newColour);
    void setOutline (bool shouldHaveOutline);
    void paint (juce::Graphics& g) override;

    float diameter = 8.0f;
    bool outline = false;
    bool active = false;
    std::optional<juce::Colour> colour;
};
} // namespace talvor::ui
