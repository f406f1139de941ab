#include <gtest/gtest.h>

#include "antifeedback/AntiFeedbackProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

using namespace talvor;

// Until the dedicated editor exists the plugin shows the framework's parameter editor,
// with one control per parameter, owned and deleted by the host.
TEST (AntiFeedbackEditorTest, GenericEditorShowsTheEightParameters)
{
    AntiFeedbackProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (p.getActiveEditor(), editor.get());
    EXPECT_GT (editor->getWidth(), 0);
    EXPECT_GT (editor->getHeight(), 0);

    juce::StringArray texts;
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c)
    {
        if (auto* label = dynamic_cast<juce::Label*> (&c))
            texts.add (label->getText());
        for (auto* child : c.getChildren())
            collect (*child);
    };
    collect (*editor);
    for (auto* name : { "Mode", "Sensitivity", "Max Depth", "Filter Q", "Max Fixed Filters", "Live Hold", "Auto Denoise", "Auto Dereverb" })
        EXPECT_TRUE (texts.contains (name)) << name << " in " << texts.joinIntoString ("|");
    editor.reset();
    EXPECT_EQ (p.getActiveEditor(), nullptr);
}
