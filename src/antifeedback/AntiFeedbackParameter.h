#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

namespace talvor
{
/** One host parameter of the Anti-Feedback plugin. A plugin instance must own only hosted
    parameters (parameters with an identifier that hosts can look up), so this is a small
    ranged parameter of that kind: float, integer, choice or bool, stepped on its range.

    The value is stored in an atomic: the message thread writes it, the audio
    thread reads it once per block. */
class AntiFeedbackParameter : public juce::AudioPluginInstance::HostedParameter
{
public:
    enum class Kind { floating, integer, choice, boolean };
    using TextFunction = std::function<juce::String (float plainValue)>;

    AntiFeedbackParameter (juce::String parameterID, juce::String parameterName, Kind kind,
                           juce::NormalisableRange<float> range, float defaultPlainValue,
                           juce::String label = {}, TextFunction textFunction = {},
                           juce::StringArray choiceNames = {});

    /** The plain (unnormalised) value. */
    float get() const noexcept { return plainValue.load (std::memory_order_relaxed); }
    /** The choice index or integer value, rounded. */
    int getIndex() const noexcept { return juce::roundToInt (get()); }
    /** Sets a plain value and tells the host, when it changes the stored value. */
    void set (float plainValue);

    const juce::NormalisableRange<float>& getRange() const noexcept { return range; }

    // AudioProcessorParameter
    float getValue() const override { return range.convertTo0to1 (get()); }
    void setValue (float newValue) override;
    float getDefaultValue() const override { return defaultNormalised; }
    juce::String getName (int maximumStringLength) const override { return name.substring (0, maximumStringLength); }
    juce::String getLabel() const override { return label; }
    int getNumSteps() const override;
    bool isDiscrete() const override { return kind != Kind::floating; }
    bool isBoolean() const override { return kind == Kind::boolean; }
    juce::String getText (float normalisedValue, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;
    juce::StringArray getAllValueStrings() const override;

    // HostedAudioProcessorParameter
    juce::String getParameterID() const override { return parameterID; }

private:
    float plainFromNormalised (float normalised) const noexcept;

    const juce::String parameterID, name, label;
    const Kind kind;
    const juce::NormalisableRange<float> range;
    const float defaultNormalised;
    const TextFunction textFunction;
    const juce::StringArray choiceNames;
    std::atomic<float> plainValue;   // stepped on the range, so whole values stay exact

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AntiFeedbackParameter)
};
} // namespace talvor
