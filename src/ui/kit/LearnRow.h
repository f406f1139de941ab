#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "session/SessionModel.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Layout.h"

#include <functional>
#include <optional>

namespace talvor::ui
{
/** One bindable action on a settings page: caption, current binding, a clear button and
    a Learn / Cancel button. It holds no binding: its owner pushes the state in with
    setState on every refresh and reacts to onLearn and onClear. */
class LearnRow : public juce::Component
{
public:
    /** "Learn" in the accent colour, or "Cancel" in yellow while learning; one width in
        both states. */
    class LearnButton : public juce::Button
    {
    public:
        LearnButton();
        void setLearning (bool shouldBeLearning);
        bool isLearning() const noexcept { return learning; }
        void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

    private:
        bool learning = false;
    };

    LearnRow();

    void setState (const juce::String& label, const std::optional<juce::String>& binding, bool learning, bool monospaceBinding);

    void resized() override;

    std::function<void()> onLearn;
    std::function<void()> onClear;

    Text label;
    Text binding;
    IconButton clearButton;
    LearnButton learnButton;

private:
    bool bindingShown = false;
};

/** "Ch1 Note 60" for MIDI channel 0 (0-based) and note 60. */
juce::String describeMidiTrigger (const MidiTrigger& trigger);
} // namespace talvor::ui
