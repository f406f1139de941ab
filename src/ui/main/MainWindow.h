#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/windows/ChannelCountPicker.h"

#include <functional>
#include <memory>

namespace talvor
{
class Engine;
class ControlCenter;
} // namespace talvor

namespace talvor::ui
{
class AppCommands;
class MixerView;

/** The program's one top-level window, titled "TALVOR": the mixer view while an engine
    runs, else the channel-count picker. It owns its content, the menu bar and the
    window-wide keys, and hands its bounds and full-screen state on to the next main window
    of the process. Message thread only. */
class MainWindow : public juce::DocumentWindow,
                   public juce::MenuBarModel,
                   public juce::KeyListener
{
public:
    /** Builds and shows the window; mixer is the content when it is the mixer view, else null. */
    MainWindow (std::unique_ptr<juce::Component> content, MixerView* mixer);
    ~MainWindow() override;

    MixerView* getMixerView() const noexcept { return mixer; }

    // juce::DocumentWindow
    void activeWindowStatusChanged() override;
    void closeButtonPressed() override;

    // juce::MenuBarModel
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

    // juce::KeyListener
    using juce::DocumentWindow::keyPressed;
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;

    /** The text editor that had the keyboard focus when the Edit menu was last built, or null. */
    juce::TextEditor* getFocusedTextEditor() const;

    /** The address of Help's "Send your comments to ..." item. */
    static juce::String getSupportMailAddress();

    /** The bounds and full-screen state the next main window takes (kept in memory only). */
    static juce::Rectangle<int> getSavedBounds();
    static bool getSavedFullScreen();
    /** Forgets them, so the next window opens centred as the first one of a run does. */
    static void forgetSavedBounds();

    /** Bounds kept whole on a display that exists now: a saved rectangle on a display that
        was removed moves onto the nearest one and shrinks to fit its user area. */
    static juce::Rectangle<int> constrainToDisplays (juce::Rectangle<int> bounds);

private:
    MixerView* mixer;
    juce::WeakReference<juce::Component> focusedEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};

/** The window icon: the program's picture at 256 px, decoded once per process. */
juce::Image getWindowIcon();

/** Loads what a new main window needs first (the UI faces, the icon), so that a caller can
    have that done while it waits for something else; making the window does it otherwise. */
void prepareMainWindow();

/** The main window with a new mixer view on the engine and control centre. */
std::unique_ptr<MainWindow> createMixerWindow (Engine& engine, ControlCenter& controlCenter, AppCommands& app);

/** The main window with the channel-count picker in a mode; onPicked gets the count. */
std::unique_ptr<MainWindow> createChannelCountPickerWindow (PickerMode mode, std::function<void (int)> onPicked);
} // namespace talvor::ui
