#pragma once

// Helpers for the main window and mixer view tests: a real engine and control centre
// behind a mixer view, an application stand-in that records the commands the view posts,
// the shared windows installed as the program installs them, alert handling and pictures
// written into the build folder.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "control/ControlCenter.h"
#include "engine/Engine.h"
#include "engine/MessageLoop.h"
#include "support/Desktop.h"
#include "support/ScriptedMidiBackend.h"
#include "ui/kit/Dialogs.h"
#include "ui/main/AppCommands.h"
#include "ui/main/MainWindow.h"
#include "ui/main/MixerBody.h"
#include "ui/main/MixerHeader.h"
#include "ui/main/MixerView.h"
#include "ui/windows/SharedWindows.h"

#include "ui/kit/KitTestSupport.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/Layout.h"

#include <cmath>
#include <memory>
#include <typeinfo>
#include <vector>

namespace talvor::test
{
/** Counts the commands the mixer view hands to the application. */
struct RecordingApp : ui::AppCommands
{
    void newSession() override { ++newSessions; }
    void changeChannelCount() override { ++channelCountChanges; }

    int newSessions = 0;
    int channelCountChanges = 0;
};

/** The shared windows and look-and-feel for one test, as the program installs them. */
class MainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ignoreXErrors();
        ui::MainWindow::forgetSavedBounds();
        ui::ensureSharedWindows();
    }

    void TearDown() override
    {
        ui::closeAllSheets();
        ui::destroySharedWindows();
    }
};

/** For tests that meet the windows as a person does: a desktop of the test process's own
    (X server and window manager), taken before anything opens the display; skipped when
    the process runs more than this one test, failed when its desktop does not come up. */
class DesktopTest : public MainTest
{
protected:
    void SetUp() override
    {
        if (! usePrivateDesktop())
        {
            if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1)
                GTEST_FAIL() << "its desktop (X server and window manager) did not come up";
            GTEST_SKIP() << "needs a desktop of its own (run the test alone, as ctest runs it)";
        }
        MainTest::SetUp();
    }
};

/** An engine with its control centre (on a MIDI system without inputs) and a mixer view
    on them, not in a window unless asked. */
struct MixerRig
{
    explicit MixerRig (int channels, int width = 1600, int height = 926)
        : engine (channels), control (engine, midi.createBackend())
    {
        view = std::make_unique<ui::MixerView> (engine, control, app);
        view->setSize (width, height);
    }

    ~MixerRig()
    {
        ui::closeAllSheets();
        view.reset();
    }

    ui::MixerView::Toolbar& toolbar() { return view->getToolbar(); }
    ui::MixerView::Header& header() { return view->getHeader(); }
    ui::MixerView::Body& body() { return view->getBody(); }
    ui::StatusBar& statusBar() { return view->getHeader().getStatusBar(); }

    /** Delivers the change messages posted so far. */
    void settle() { pump (60); }

    ScriptedMidiSystem midi;
    Engine engine;
    ControlCenter control;
    RecordingApp app;
    std::unique_ptr<ui::MixerView> view;
};

/** The rig's mixer view in a main window of its own (the window then owns the view). */
inline std::unique_ptr<ui::MainWindow> showInMainWindow (MixerRig& rig)
{
    auto* view = rig.view.release();
    return std::make_unique<ui::MainWindow> (std::unique_ptr<juce::Component> (view), view);
}

/** The open alert window with that title, or null (an alert over a view that is not on
    the screen is modal without a window of its own). */
inline juce::AlertWindow* findAlert (const juce::String& title)
{
    auto* modal = juce::ModalComponentManager::getInstance();
    for (int i = 0; i < modal->getNumModalComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (modal->getModalComponent (i)))
            if (alert->getName() == title)
                return alert;
    return nullptr;
}

/** An alert's buttons, in the order they were added. */
inline std::vector<juce::Button*> alertButtons (juce::AlertWindow& alert)
{
    std::vector<juce::Button*> buttons;
    for (auto* child : alert.getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
            buttons.push_back (b);
    return buttons;
}

/** The texts of an alert's buttons. */
inline juce::StringArray alertButtonTexts (juce::AlertWindow& alert)
{
    juce::StringArray texts;
    for (auto* b : alertButtons (alert))
        texts.add (b->getButtonText());
    return texts;
}

/** Clicks an alert's button by its text and lets the callbacks run. */
inline bool clickAlertButton (const juce::String& title, const juce::String& button)
{
    auto* alert = findAlert (title);
    if (alert == nullptr)
        return false;
    for (auto* b : alertButtons (*alert))
        if (b->getButtonText() == button)
        {
            b->triggerClick();
            pump (80);
            return true;
        }
    return false;
}

/** The alert's message text (the framework keeps it in the window's description, after
    the title). */
inline juce::String alertMessage (juce::AlertWindow& alert)
{
    return alert.getDescription().fromFirstOccurrenceOf (alert.getName() + ". ", false, false);
}

/** A desktop window of a class with that title (sheets, document windows), or null. */
template <typename WindowType = juce::Component>
WindowType* findWindow (const juce::String& title)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* w = dynamic_cast<WindowType*> (desktop.getComponent (i)))
            if (w->getName() == title)
                return w;
    return nullptr;
}

/** Writes a picture into the build folder's gallery of the main windows. */
inline juce::File writeGalleryPng (const juce::Image& image, const juce::String& name)
{
    auto folder = juce::File (TALVOR_BINARY_DIR).getChildFile ("ui-main-gallery");
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

/** The component as a person sees it (painted with its children, at scale 1). */
inline juce::Image snapshotOf (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

/** The child with that component id anywhere below a component. */
template <typename T = juce::Component>
T* findById (juce::Component& root, const juce::String& id)
{
    if (root.getComponentID() == id)
        return dynamic_cast<T*> (&root);
    for (auto* child : root.getChildren())
        if (auto* found = findById<T> (*child, id))
            return found;
    return nullptr;
}

/** A component as a failure message names it: its id (else its class) and its text. */
inline juce::String describeControl (const juce::Component& c)
{
    const auto id = c.getComponentID();
    juce::String text = id.isNotEmpty() ? id : juce::String (typeid (c).name());
    if (auto* label = dynamic_cast<const ui::Text*> (&c))
        text << " \"" << label->getText() << "\"";
    else if (auto* button = dynamic_cast<const juce::Button*> (&c))
        text << " \"" << button->getButtonText() << "\"";
    return text;
}

/** What keeps a person from seeing all of a control: a part of it outside a component that
    holds it (the window, a viewport, a row), a visible component beside it that overlaps it,
    a window that is not wholly on the screen, or a text wider than its place; empty when the
    control is whole and uncovered. */
inline juce::String whatHides (juce::Component& c)
{
    if (c.getWidth() <= 0 || c.getHeight() <= 0)
        return describeControl (c) + " has no size: " + c.getBounds().toString();

    if (auto* label = dynamic_cast<ui::Text*> (&c))
        if (const int needed = (int) std::ceil (ui::textWidth (label->getFont(), label->getText())); needed > c.getWidth())
            return describeControl (c) + " is " + juce::String (c.getWidth()) + " px wide for a text of " + juce::String (needed) + " px";

    auto area = c.getBounds();
    juce::Component* child = &c;
    for (auto* parent = c.getParentComponent(); parent != nullptr; child = parent, parent = parent->getParentComponent())
    {
        if (! parent->getLocalBounds().contains (area))
            return describeControl (c) + " at " + area.toString() + " is cut by " + describeControl (*parent) + " ("
                 + parent->getLocalBounds().toString() + ")";
        for (auto* sibling : parent->getChildren())
            if (sibling != child && sibling->isVisible() && ! sibling->getBounds().isEmpty()
                && sibling->getBounds().intersects (area))
                return describeControl (c) + " at " + area.toString() + " lies under or over " + describeControl (*sibling) + " at "
                     + sibling->getBounds().toString();
        area += parent->getPosition();
    }

    const auto screen = juce::Desktop::getInstance().getDisplays().getTotalBounds (true);
    if (! screen.contains (area))
        return describeControl (c) + " at " + area.toString() + " on the screen is outside it (" + screen.toString() + ")";
    return {};
}

/** The visible components at the bottom of a tree (the controls a person sees). */
inline void collectControls (juce::Component& root, std::vector<juce::Component*>& controls)
{
    if (! root.isVisible())
        return;
    if (root.getNumChildComponents() == 0)
    {
        controls.push_back (&root);
        return;
    }
    for (auto* child : root.getChildren())
        collectControls (*child, controls);
}

/** Bounds of a component relative to an ancestor. */
inline juce::Rectangle<int> boundsIn (juce::Component& ancestor, juce::Component& c)
{
    return ancestor.getLocalArea (&c, c.getLocalBounds());
}
} // namespace talvor::test
