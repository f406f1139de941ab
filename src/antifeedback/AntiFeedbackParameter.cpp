/*
 * Implements the hosted parameter. The plain value lives in an atomic and every write path snaps
 * it to the range's steps, while the host sees normalised 0..1 values converted through the same
 * range. Host writes arrive through setValue; program writes go through set, which also notifies
 * the host. Text converts both ways, through the supplied text function or a default for each
 * kind.
 */
#include "antifeedback/AntiFeedbackParameter.h"

namespace talvor
{
AntiFeedbackParameter::AntiFeedbackParameter (juce::String idToUse, juce::String nameToUse, Kind kindToUse,
                                              juce::NormalisableRange<float> rangeToUse, float defaultPlainValue,
                                              juce::String labelToUse, TextFunction textFunctionToUse,
                                              juce::StringArray choiceNamesToUse)
    : juce::HostedAudioProcessorParameter (1),   // every parameter is at version 1
      parameterID (std::move (idToUse)),
      name (std::move (nameToUse)),
      label (std::move (labelToUse)),
      kind (kindToUse),
      range (rangeToUse),
      defaultNormalised (rangeToUse.convertTo0to1 (defaultPlainValue)),
      textFunction (std::move (textFunctionToUse)),
      choiceNames (std::move (choiceNamesToUse)),
      plainValue (rangeToUse.snapToLegalValue (defaultPlainValue))
{
}

float AntiFeedbackParameter::plainFromNormalised (float normalised) const noexcept
{
    // Clamping first maps an out-of-range host value to an end of the range; e.g. range 0..100
    // step 1 with normalised 0.503 gives 50.3, snapped to 50.
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
}

void AntiFeedbackParameter::setValue (float newValue)
{
    plainValue.store (plainFromNormalised (newValue), std::memory_order_relaxed);
}

void AntiFeedbackParameter::set (float newPlainValue)
{
    const float snapped = range.snapToLegalValue (newPlainValue);
    // Comparing the snapped value means a write that lands on the stored step, say 50.4 when 50 is
    // stored, sends nothing to the host.
    if (snapped == get())
        return;
    // The host hears the normalised value; the stored value is the exact plain one.
    setValueNotifyingHost (range.convertTo0to1 (snapped));
    // setValueNotifyingHost has already stored, through setValue, the value rebuilt from the
    // normalised one; storing the snapped value afterwards keeps the exact plain number instead of
    // its float round trip.
    plainValue.store (snapped, std::memory_order_relaxed);
}

int AntiFeedbackParameter::getNumSteps() const
{
    if (kind == Kind::boolean)
        return 2;
    // Example: 3..24 in steps of 1 gives 22 steps.
    if (range.interval > 0.0f)
        return juce::roundToInt ((range.end - range.start) / range.interval) + 1;
    // Continuous ranges fall back to the framework's default count.
    return AudioProcessorParameter::getNumSteps();
}

juce::String AntiFeedbackParameter::getText (float normalised, int maximumStringLength) const
{
    const float plain = plainFromNormalised (normalised);
    juce::String text;
    // A given text function overrides every kind; choice text is looked up by rounded index and
    // integer text is rounded.
    if (textFunction)
        text = textFunction (plain);
    else if (kind == Kind::boolean)
        text = plain >= 0.5f ? "On" : "Off";
    else if (kind == Kind::choice)
        text = choiceNames[juce::roundToInt (plain)];
    else if (kind == Kind::integer)
        text = juce::String (juce::roundToInt (plain));
    else
        text = juce::String (plain);
    return text;   // the full text, whatever the host's length
}

float AntiFeedbackParameter::getValueForText (const juce::String& text) const
{
    if (kind == Kind::boolean)
    {
        const auto t = text.trim().toLowerCase();
        if (t == "on" || t == "yes" || t == "true")
            return 1.0f;
        if (t == "off" || t == "no" || t == "false")
            return 0.0f;
        // Any other text counts as on when its leading integer is non-zero, e.g. "1"; text with no
        // number reads as off.
        return t.getIntValue() != 0 ? 1.0f : 0.0f;
    }
    if (kind == Kind::choice)
    {
        const int index = choiceNames.indexOf (text.trim(), true);
        // Names match ignoring case; otherwise the text is read as an index, e.g. "2".
        return range.convertTo0to1 ((float) (index >= 0 ? index : text.getIntValue()));
    }
    // Leading number of texts such as "50%", "12 dB", "Q 20" or "20 s".
    const auto digits = text.trimCharactersAtStart ("Qq ").trim();
    // Snapping before converting means "12.4 dB" on a range with steps of 1 is read as 12.
    return range.convertTo0to1 (range.snapToLegalValue (digits.getFloatValue()));
}

juce::StringArray AntiFeedbackParameter::getAllValueStrings() const
{
    // Choice parameters list their names so hosts can offer them; other kinds use the framework
    // default.
    if (kind == Kind::choice)
        return choiceNames;
    return AudioProcessorParameter::getAllValueStrings();
}
} // namespace talvor
