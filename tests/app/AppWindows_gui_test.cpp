// The application object with the real windows: the picker's hand-over to the engine, the
// bounds carried from window to window, and sheets left open when the program ends.

#include <gtest/gtest.h>

#include "app/TalvorApp.h"
#include "engine/Engine.h"
#include "platform/UserFolders.h"
#include "ui/kit/Dialogs.h"
#include "ui/main/MainWindow.h"
#include "ui/main/MixerView.h"
#include "ui/windows/ChannelCountPicker.h"

#include "ui/kit/KitTestSupport.h"

using namespace talvor;

namespace
{
// Replaces the settings file with one holding only the saved channel count, so a TalvorApp made
// afterwards starts with an engine of that size: the tests below read getEngine() and the mixer
// right after construction.
void writeChannelCount (int count)
{
    auto folder = platform::userDataFolder();
    folder.createDirectory();
    folder.getChildFile ("TALVOR.settings")
        .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"talvorChannelCount\" val=\""
                          + juce::String (count) + "\"/>\n</PROPERTIES>\n");
}

// Counts the log lines whose text after the first double space is exactly `text`, so a message
// that merely starts with it is not counted; a line without a double space yields an empty string
// and matches nothing but empty text.
int logCount (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (platform::userDataFolder().getChildFile ("TALVOR.log").loadFileAsString());
    int n = 0;
    for (auto& l : lines)
        n += l.fromFirstOccurrenceOf ("  ", false, false) == text ? 1 : 0;
    return n;
}

ui::ChannelCountPicker* pickerOf (TalvorApp& app)
{
    // Null whenever the window's content is not a picker, which the callers' ASSERT_NE checks.
    return dynamic_cast<ui::ChannelCountPicker*> (app.getMainWindow()->getContentComponent());
}

ui::MixerView* mixerOf (TalvorApp& app)
{
    return app.getMainWindow()->getMixerView();
}

class AppWindowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::ignoreXErrors();
        // Each test starts without bounds remembered from an earlier window, so only the test's
        // own moves decide where windows open.
        ui::MainWindow::forgetSavedBounds();
    }
};
} // namespace

TEST_F (AppWindowsTest, OnlyTheFirstPickBuildsAnEngine)
{
    writeChannelCount (16);
    TalvorApp app;
    ASSERT_NE (app.getEngine(), nullptr);
    // Channel 3 of the 16 carries a name that shows whether the session survives the change of
    // count.
    app.getEngine()->setChannelName (3, "Kept across the resize");

    app.changeChannelCount();
    auto* picker = pickerOf (app);
    ASSERT_NE (picker, nullptr);
    EXPECT_EQ (picker->getMode(), ui::PickerMode::changeChannelCount);

    // Two clicks before the message loop runs: one engine, with the kept session.
    picker->getTile (24)->triggerClick();
    picker->getTile (8)->triggerClick();
    test::pump (300);

    ASSERT_NE (app.getEngine(), nullptr);
    EXPECT_EQ (app.getEngine()->getNumChannels(), 24);
    EXPECT_EQ (app.getEngine()->getChannel (3)->name, "Kept across the resize");
    // One line for 24 and none for 8 show that the second click, made while the first was still
    // pending, built nothing.
    EXPECT_EQ (logCount ("Creating engine with 24 channels"), 1);
    EXPECT_EQ (logCount ("Creating engine with 8 channels"), 0);

    // The next picker takes clicks again.
    app.newSession();
    pickerOf (app)->getTile (2)->triggerClick();
    test::pump (300);
    ASSERT_NE (app.getEngine(), nullptr);
    EXPECT_EQ (app.getEngine()->getNumChannels(), 2);
    // A 2-channel engine has no channel 3: the new session kept nothing of the old one.
    EXPECT_EQ (app.getEngine()->getChannel (3), nullptr);
}

TEST_F (AppWindowsTest, WindowsOpenWhereTheLastOneWas)
{
    writeChannelCount (8);
    TalvorApp app;
    // An arbitrary place and size, unlike the default centred window, so keeping it is visible.
    const juce::Rectangle<int> moved (200, 120, 1100, 680);
    app.getMainWindow()->setBounds (moved);

    // The view asks, then the application shows the picker at the same place.
    mixerOf (app)->requestNewSession();
    // The question the view raised is the top modal component, at index 0.
    auto* alert = dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Start a new session?");
    // Picks the confirming button by its label among the alert's children.
    for (auto* child : alert->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "New Session")
            button->triggerClick();
    test::pump (300);

    ASSERT_NE (pickerOf (app), nullptr);
    EXPECT_EQ (pickerOf (app)->getMode(), ui::PickerMode::newSession);
    EXPECT_EQ (app.getMainWindow()->getBounds(), moved);
    // The picker's window shows only the File and Help menus.
    EXPECT_EQ (app.getMainWindow()->getMenuBarNames(), juce::StringArray ({ "File", "Help" }));

    pickerOf (app)->getTile (12)->triggerClick();
    test::pump (300);
    ASSERT_NE (mixerOf (app), nullptr);
    EXPECT_EQ (app.getMainWindow()->getBounds(), moved);
    EXPECT_EQ (app.getEngine()->getNumChannels(), 12);
}

TEST_F (AppWindowsTest, SheetsOpenAtTheEndGoBeforeTheEngine)
{
    writeChannelCount (4);
    {
        TalvorApp app;
        auto* view = mixerOf (app);
        view->showDeviceSettings();
        view->showSnapshots();
        view->confirmClearOutputs();
        view->showPluginPicker (1, 2);
        EXPECT_EQ (ui::getNumOpenSheets(), 4);
    }
    EXPECT_EQ (ui::getNumOpenSheets(), 0);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    test::pump (50);
}
