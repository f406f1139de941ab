#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "antifeedback/AntiFeedbackFilter.h"
#include "antifeedback/AntiFeedbackProcessor.h"
#include "antifeedback/FeedbackSuppressor.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Inputs.h"
#include "ui/kit/Layout.h"

#include <functional>
#include <memory>
#include <vector>

namespace talvor::ui
{
/** The editor of the built-in Anti-Feedback plugin: mode, denoise and dereverb switches,
    the four tuning sliders, the fixed-filter stepper, the filter requests, the spectrum
    with the filters' combined response and the strip of filters that are set.

    It holds no audio state: it writes the processor's parameters (notifying the host),
    posts requests to the processor and polls the processor's display copies on a 50 ms
    timer. The copies are taken under the processor's spin lock, which the audio thread
    only tries, so the editor never holds up audio. Message thread only. */
class AntiFeedbackEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit AntiFeedbackEditor (AntiFeedbackProcessor& processor);
    ~AntiFeedbackEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    /** Re-reads the settings and the filter records; unless forced, does nothing when
        both are unchanged since the last refresh. */
    void refresh (bool force);

    /** x of a frequency on the editor's frequency axis (40 Hz at 0, 20 kHz at width). */
    static float frequencyToX (double hz, float width) noexcept;
    /** "850" below 1 kHz, "2.50k" from 1 kHz up. */
    static juce::String frequencyText (double hz);
    /** "Q 20 · 1/14 oct": the Q and its bandwidth as a fraction of an octave. */
    static juce::String widthText (double q);
    /** The records that are active with a target above 0.05 dB (and finite), sorted by
        frequency. */
    static std::vector<AntiFeedbackFilter> activeFilters (const AntiFeedbackFilterArray& filters);
    /** The colour of a filter: purple when fixed, accent when live. */
    static juce::Colour filterColour (const AntiFeedbackFilter& filter) noexcept;

    //==========================================================================
    /** The microphone's spectrum as the processor last analysed it, a frequency grid, the
        combined response of the filters that are set and a dot per filter. */
    class SpectrumView : public juce::Component
    {
    public:
        explicit SpectrumView (AntiFeedbackProcessor& processor);
        void paint (juce::Graphics& g) override;

    private:
        AntiFeedbackProcessor& processor;
        AntiFeedbackProcessor::SpectrumArray bands {};   // copied at every paint
        std::vector<double> evaluationHz;                 // scratch of the response curve
    };

    /** The active filters as twelve cells: frequency, depth and "FIXED" or "LIVE". */
    class FilterStrip : public juce::Component
    {
    public:
        FilterStrip();

        void setFilters (std::vector<AntiFeedbackFilter> newFilters);
        const std::vector<AntiFeedbackFilter>& getFilters() const noexcept { return filters; }

        /** The three texts cell i shows; all empty for an empty cell. */
        struct CellTexts
        {
            juce::String frequency, depth, kind;
        };
        CellTexts cellTexts (int index) const;

        void paint (juce::Graphics& g) override;

    private:
        std::vector<AntiFeedbackFilter> filters;
    };

    /** A named horizontal slider with its value text. */
    class ParameterSlider : public juce::Component
    {
    public:
        ParameterSlider (const juce::String& name, double minimum, double maximum, const juce::String& tooltip);

        /** Moves the slider (unless the user holds it) without reporting, and shows the text. */
        void setValue (double value, const juce::String& text);

        void resized() override;

        std::function<void (double)> onChange;
        Text nameText;
        Text valueText;
        HSlider slider;
    };

    //==========================================================================
    // The children, reachable for the tests; each also carries a component ID.
    SpectrumView& getSpectrumView() noexcept { return *spectrumView; }
    FilterStrip& getFilterStrip() noexcept { return *filterStrip; }
    const FeedbackSuppressor::Settings& getCachedSettings() const noexcept { return cachedSettings; }

private:
    juce::RangedAudioParameter* findParameter (const juce::String& id) const;
    /** Writes a parameter's plain value through the framework's notify-the-host setter. */
    void writeParameter (const juce::String& id, double plainValue);
    void toggleParameter (const juce::String& id);

    AntiFeedbackProcessor& processor;
    FeedbackSuppressor::Settings cachedSettings;
    AntiFeedbackFilterArray cachedFilters {};
    juce::Rectangle<float> headerArea;

    Text countsText;
    ConsoleButton liveButton { "Live", 12.0f };
    ConsoleButton setupButton { "Setup", 12.0f };
    ConsoleButton lockedButton { "Locked", 12.0f };
    ConsoleButton denoiseButton { "DENOISE", 12.0f };
    ConsoleButton dereverbButton { "DEREVERB", 12.0f };
    Paragraph modeDescription;
    std::unique_ptr<SpectrumView> spectrumView;
    std::unique_ptr<FilterStrip> filterStrip;
    std::unique_ptr<ParameterSlider> sensitivitySlider;
    std::unique_ptr<ParameterSlider> maxDepthSlider;
    std::unique_ptr<ParameterSlider> widthSlider;
    std::unique_ptr<ParameterSlider> liveHoldSlider;
    Text maxFixedText;
    ConsoleButton minusButton { "-", 12.0f };
    ConsoleButton plusButton { "+", 12.0f };
    ConsoleButton keepLiveButton { "Keep live", 12.0f };
    ConsoleButton clearLiveButton { "Clear live", 12.0f };
    ConsoleButton clearAllButton { "Clear all", 12.0f };

    int tickCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AntiFeedbackEditor)
};

/** Hands the Anti-Feedback editor's factory to the processor, so that every instance's
    createEditor gives an AntiFeedbackEditor. Called once at start-up. */
void installAntiFeedbackEditor();
} // namespace talvor::ui
