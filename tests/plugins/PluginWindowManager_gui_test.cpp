// Editor windows of real fixture plugins on a real display: docking beside a plain anchor
// window, following it, separate and reused windows, hiding and reopening, and teardown.

#include "plugins/SlotTestSupport.h"

#include "plugins/PluginWindowManager.h"

#include <gtest/gtest.h>

using namespace talvor;
using namespace talvor::test;

namespace
{
/** The window's bounds as the windowing system has them. */
juce::Rectangle<int> nativeBounds (juce::Component& window)
{
    auto* peer = window.getPeer();
    return peer != nullptr ? peer->getBounds() : juce::Rectangle<int>();
}

struct Anchor : juce::DocumentWindow
{
    Anchor() : juce::DocumentWindow ("Anchor", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (true);
        setBounds (100, 100, 300, 400);
        setVisible (true);
    }
};

void settle() { runMessageLoopUntil ([] { return false; }, 100); }
} // namespace

TEST (PluginWindowManagerGui, ThreeEditorsDockBesideTheAnchorAndFollowIt)
{
    Engine engine (2);
    engine.loadPlugin (describeFixture ("gain"), 0, 0);       // 400 x 200
    engine.loadPlugin (describeFixture ("stereoonly"), 0, 1); // 300 x 250
    engine.loadPlugin (describeFixture ("noeditor"), 0, 2);   // no window
    engine.loadPlugin (describeFixture ("programs"), 0, 3);   // 500 x 100
    ASSERT_TRUE (waitForLoads (engine));

    auto& manager = engine.getPluginWindowManager();
    Anchor anchor;
    settle();

    std::vector<LoadedPlugin*> plugins;
    for (int s = 0; s < 4; ++s)
        plugins.push_back (engine.findLoadedPlugin (0, s));
    manager.openDockedEditors (&anchor, plugins, 0);
    settle();

    ASSERT_EQ (manager.getNumDocked(), 3);
    auto* w0 = manager.getWindow (plugins[0]);
    auto* w1 = manager.getWindow (plugins[1]);
    auto* w2 = manager.getWindow (plugins[3]);
    ASSERT_TRUE (w0 != nullptr && w1 != nullptr && w2 != nullptr);
    EXPECT_EQ (manager.getWindow (plugins[2]), nullptr);

    EXPECT_EQ (nativeBounds (*w0), juce::Rectangle<int> (414, 100, 400, 200));
    EXPECT_EQ (nativeBounds (*w1), juce::Rectangle<int> (928, 100, 300, 250));
    EXPECT_EQ (nativeBounds (*w2), juce::Rectangle<int> (414, 364, 500, 100));
    EXPECT_TRUE (w0->isAlwaysOnTop() && w1->isAlwaysOnTop() && w2->isAlwaysOnTop());

    const std::vector<juce::Component*> all { &anchor, w0, w1, w2 };
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t k = i + 1; k < all.size(); ++k)
            EXPECT_FALSE (nativeBounds (*all[i]).intersects (nativeBounds (*all[k]))) << i << " and " << k;

    // The anchor moves: the block follows. A window the user drags keeps its new offset.
    anchor.setTopLeftPosition (150, 130);
    manager.anchorMoved();
    settle();
    EXPECT_EQ (nativeBounds (*w0).getPosition(), juce::Point<int> (464, 130));
    EXPECT_EQ (nativeBounds (*w2).getPosition(), juce::Point<int> (464, 394));

    w1->setTopLeftPosition (1000, 600);
    settle();
    anchor.setTopLeftPosition (100, 100);
    manager.anchorMoved();
    settle();
    EXPECT_EQ (nativeBounds (*w1).getPosition(), juce::Point<int> (950, 570));
    EXPECT_EQ (nativeBounds (*w0).getPosition(), juce::Point<int> (414, 100));

    // Undocking keeps the window but drops the on-top state; closing the docking destroys the rest.
    manager.undockWindow (plugins[1]);
    EXPECT_FALSE (w1->isAlwaysOnTop());
    manager.closeDockedWindows();
    EXPECT_EQ (manager.getNumDocked(), 0);
    EXPECT_EQ (manager.getNumWindows(), 1);
    EXPECT_EQ (manager.getWindow (plugins[1]), w1);
}

TEST (PluginWindowManagerGui, SeparateWindowsHideAndReopenAndGoWithTheirPlugin)
{
    Engine engine (2);
    engine.loadPlugin (describeFixture ("gain"), 0, 0);
    engine.loadPlugin (describeFixture ("gain"), 1, 0);
    ASSERT_TRUE (waitForLoads (engine));
    auto& manager = engine.getPluginWindowManager();
    auto* a = engine.findLoadedPlugin (0, 0);
    auto* b = engine.findLoadedPlugin (1, 0);

    auto* wa = manager.openEditorWindow (a, 0);
    auto* wb = manager.openEditorWindow (b, 1);
    ASSERT_TRUE (wa != nullptr && wb != nullptr);
    EXPECT_NE (wa, wb);
    EXPECT_EQ (wa->getName(), "Test Gain");
    EXPECT_EQ (manager.getChannelOf (b), 1);

    // The close button only hides; opening again shows the same window.
    wa->closeButtonPressed();
    EXPECT_FALSE (wa->isVisible());
    EXPECT_EQ (manager.openEditorWindow (a, 0), wa);
    EXPECT_TRUE (wa->isVisible());

    // Tearing the plugin down destroys its window (and its editor) first.
    engine.clearSlot (0, 0);
    EXPECT_EQ (manager.getNumWindows(), 1);
    EXPECT_EQ (manager.getWindow (b), wb);
    EXPECT_EQ (manager.getChannelOf (a), -1);
}

TEST (PluginWindowManagerGui, ReuseModeLeavesOneWindowPerPlugin)
{
    Engine engine (3);
    for (int c = 0; c < 3; ++c)
        engine.loadPlugin (describeFixture ("gain"), c, 0);
    engine.loadPlugin (describeFixture ("programs"), 0, 1);
    ASSERT_TRUE (waitForLoads (engine));
    auto& manager = engine.getPluginWindowManager();
    std::vector<LoadedPlugin*> gains;
    for (int c = 0; c < 3; ++c)
        gains.push_back (engine.findLoadedPlugin (c, 0));
    auto* programs = engine.findLoadedPlugin (0, 1);

    // Separate windows for the same plugin on channels 1, 2 and 3; the switch to reuse mode
    // keeps the focus channel's (channel 2 here).
    for (int c = 0; c < 3; ++c)
        ASSERT_NE (manager.openEditorWindow (gains[(size_t) c], c), nullptr);
    ASSERT_NE (manager.openEditorWindow (programs, 0), nullptr);
    EXPECT_EQ (manager.getNumWindows(), 4);
    manager.closeDuplicateWindows (1);
    EXPECT_EQ (manager.getNumWindows(), 2);
    engine.setPluginEditorWindowMode (PluginEditorWindowMode::reuseWindowPerPlugin);
    EXPECT_EQ (manager.getNumWindows(), 2);
    EXPECT_NE (manager.getWindow (gains[1]), nullptr);
    EXPECT_NE (manager.getWindow (programs), nullptr);

    // Opening the plugin from another channel takes the visible window's place and names
    // the channel.
    auto* old = manager.getWindow (gains[1]);
    old->setTopLeftPosition (321, 123);
    settle();
    auto* opened = manager.openEditorWindow (gains[2], 2);
    ASSERT_NE (opened, nullptr);
    settle();
    EXPECT_EQ (manager.getNumWindows(), 2);
    EXPECT_EQ (manager.getWindow (gains[1]), nullptr);
    EXPECT_EQ (opened->getName(), juce::String::fromUTF8 ("Test Gain \xe2\x80\x94 Ch 3"));
    EXPECT_EQ (nativeBounds (*opened).getPosition(), juce::Point<int> (321, 123));

    // Without a focus channel the first opened window of a group stays.
    engine.setPluginEditorWindowMode (PluginEditorWindowMode::separateWindows);
    manager.openEditorWindow (gains[0], 0);
    EXPECT_EQ (manager.getNumWindows(), 3);
    manager.closeDuplicateWindows (-1);
    EXPECT_EQ (manager.getNumWindows(), 2);
    EXPECT_NE (manager.getWindow (gains[2]), nullptr);
}
