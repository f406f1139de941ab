// Opening a slot's editor from the engine on a real display: the plugin's window, the text
// for a plugin without an editor, and an empty slot.

#include "plugins/SlotTestSupport.h"

#include <gtest/gtest.h>

using namespace talvor;
using namespace talvor::test;

TEST (SlotEditorGui, OpensTheEditorOrSaysThereIsNone)
{
    Engine engine (1);
    engine.loadPlugin (describeFixture ("gain"), 0, 0);
    engine.loadPlugin (describeFixture ("noeditor"), 0, 1);
    ASSERT_TRUE (waitForLoads (engine));

    int calls = 0;
    juce::DocumentWindow* opened = nullptr;
    const auto remember = [&] (juce::DocumentWindow* w) { ++calls; opened = w; };

    engine.openPluginEditor (0, 0, remember);
    ASSERT_EQ (calls, 1);
    ASSERT_NE (opened, nullptr);
    runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_TRUE (opened->isShowing());
    EXPECT_EQ (opened->getName(), "Test Gain");
    EXPECT_EQ (opened->getContentComponent()->getWidth(), 400);
    EXPECT_TRUE (engine.getStatusText().isEmpty());

    // What the user sees: the plugin draws its editor into a native window of its own, so
    // the screen is captured where the window stands.
    {
        const auto area = opened->getPeer()->getBounds();
        const auto file = juce::File (juce::String (TALVOR_BINARY_DIR)).getChildFile ("SlotEditor_gain.png");
        file.deleteFile();
        juce::ChildProcess grab;
        ASSERT_TRUE (grab.start (juce::StringArray { "import", "-window", "root", "-crop",
                                                     juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+"
                                                         + juce::String (area.getX()) + "+" + juce::String (area.getY()),
                                                     file.getFullPathName() }));
        grab.waitForProcessToFinish (10000);
        EXPECT_TRUE (file.existsAsFile());
    }

    // Closed with its close button, then asked for again: the same window comes back.
    auto* first = opened;
    first->closeButtonPressed();
    EXPECT_FALSE (first->isVisible());
    engine.openPluginEditor (0, 0, remember);
    EXPECT_EQ (opened, first);
    EXPECT_TRUE (opened->isVisible());

    engine.openPluginEditor (0, 1, remember);
    EXPECT_EQ (calls, 3);
    EXPECT_EQ (opened, nullptr);
    EXPECT_EQ (engine.getStatusText(), "Test NoEditor doesn't have a custom editor UI.");

    engine.setStatusText ({});
    engine.openPluginEditor (0, 4, remember);
    EXPECT_EQ (calls, 4);
    EXPECT_EQ (opened, nullptr);
    EXPECT_TRUE (engine.getStatusText().isEmpty());
    engine.openPluginEditor (0, 0); // no callback
}
