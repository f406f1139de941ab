/*
 * Builds the program's top-level window, which holds either the mixer view or the channel-count
 * picker. Two function-local statics hold the bounds and full-screen state of the last closed
 * window: the destructor writes them and the constructor reads them, so each new main window
 * reopens where the previous one was. The menus are rebuilt from the mixer's and engine's current
 * state each time they are asked for. A selected item goes first to the commands that need no
 * mixer, then to the text editor captured when the Edit menu was built, then to mixer and engine
 * operations. The key listener sends the Ctrl shortcuts to the same mixer calls.
 */
#include "ui/main/MainWindow.h"

#include "engine/Engine.h"
#include "platform/DesktopWindows.h"
#include "ui/kit/FontFaces.h"
#include "ui/kit/Palette.h"
#include "ui/main/MixerView.h"
#include "ui/windows/HelpWindows.h"
#include "ui/windows/SharedWindows.h"

#include "TalvorImageData.h"

namespace talvor::ui
{
namespace
{
// Process-wide, never written to a file: the first window of every run opens centred.
juce::Rectangle<int>& savedWindowBounds()
{
    // Empty until a main window closes while neither full-screen nor minimised; while it is empty
    // the constructor centres the window instead.
    static juce::Rectangle<int> bounds;
    return bounds;
}

bool& savedFullScreen()
{
    // Every destructor overwrites this, so only the last closed window counts.
    static bool fullScreen = false;
    return fullScreen;
}

// These are the PopupMenu item ids handed back to menuItemSelected. Ids 12 to 15 are kept for
// layout modes 0 to 3 (mode 2 is id 14), so separateWindowsId comes right after that range.
enum MenuIds
{
    newSessionId = 1,
    openId = 2,
    saveId = 3,
    changeChannelCountId = 4,
    exitId = 5,
    undoId = 6,
    cutId = 7,
    copyId = 8,
    pasteId = 9,
    selectAllId = 10,
    undoSnapshotEditId = 11,
    firstLayoutModeId = 12,
    separateWindowsId = 16,
    reuseWindowId = 17,
    saveMIDITemplateId = 18,
    loadMIDITemplateId = 19,
    minimiseId = 20,
    programId = 21,
    snapshotsId = 22,
    devicesId = 23,
    timeCodeTuneId = 24,
    talvorizeId = 25,
    helpId = 26,
    mailId = 27,
    aboutId = 29
};

// Menu text containing an ellipsis character goes through this, so its bytes are read as UTF-8
// rather than as plain ASCII.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

void addItem (juce::PopupMenu& menu, int id, const juce::String& text, const juce::String& shortcut = {},
              bool enabled = true, bool ticked = false)
{
    // Builds the Item field by field so that shortcut text, enabled state and tick go in with one
    // call; the shortcut is only displayed, since keyPressed handles the keys.
    juce::PopupMenu::Item item (text);
    item.itemID = id;
    item.shortcutKeyDescription = shortcut;
    item.isEnabled = enabled;
    item.isTicked = ticked;
    menu.addItem (std::move (item));
}

void requestQuit()
{
    // Asks the application to quit rather than deleting the window, so the application decides how
    // to shut down; with no application instance nothing happens.
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}
} // namespace

juce::Image getWindowIcon()
{
    // Window managers show the icon at a few dozen pixels (task bars, window lists,
    // switchers): it goes over at 256 px, from a picture stored at that size and decoded once
    // per process. Decoding the 1024-px picture and handing all of it over, pixel by pixel,
    // cost every window a large part of the program's start.
    static const juce::Image icon = juce::ImageFileFormat::loadFrom (TalvorImageData::AppIcon256_png,
                                                                     (size_t) TalvorImageData::AppIcon256_pngSize);
    return icon;
}

void prepareMainWindow()
{
    fontfaces::prepare();
    // The result is dropped: the call only fills the static in getWindowIcon, so a window made
    // later finds the icon decoded.
    getWindowIcon();
}

MainWindow::MainWindow (std::unique_ptr<juce::Component> content, MixerView* mixerView)
    : juce::DocumentWindow ("TALVOR", colours::background, juce::DocumentWindow::allButtons, false),
      mixer (mixerView)
{
    // Everything is set up before the window goes on the desktop: on X11 each change of
    // title bar or style made afterwards builds the native window anew, and a window
    // manager can then keep the size of one of the short-lived windows.
    setUsingNativeTitleBar (true);
    setIcon (getWindowIcon());

    // This is the content's own size; with resizeToFit false on the next line, the window's bounds
    // come from the saved or centred area set below.
    content->setSize (1600, 950);
    setContentOwned (content.release(), false);

    setMenuBar (this, 24);
    setResizable (true, false);
    // The minimum is 900 x 560; the maximum is far above any display.
    setResizeLimits (900, 560, 10000, 10000);
    addKeyListener (this);

    if (! savedWindowBounds().isEmpty())
    {
        // A saved rectangle is clamped to the displays that exist now, in case its display was
        // removed or is smaller.
        setBounds (constrainToDisplays (savedWindowBounds()));
    }
    else
    {
        auto userArea = juce::Rectangle<int> (0, 0, 1600, 950);
        if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            userArea = display->userArea;
        // Centres at 1600 x 950, shrunk to the primary display's user area: a 1366 x 728 user area
        // gives a 1366 x 728 window. With no primary display, the 1600 x 950 default stands.
        centreWithSize (juce::jmin (1600, userArea.getWidth()), juce::jmin (950, userArea.getHeight()));
    }

    // The window's own area, not its frame, takes the bounds (or the next window would
    // open one title bar lower than this one closed).
    platform::addToDesktopAtItsBounds (*this);
    // The icon is set again on the native peer, which exists only after the window has been added
    // to the desktop.
    if (auto* peer = getPeer())
        peer->setIcon (getWindowIcon());

    setVisible (true);
    // Full-screen is switched on only after the window is visible at its normal bounds.
    if (savedFullScreen())
        setFullScreen (true);
}

MainWindow::~MainWindow()
{
    // Bounds are kept only from a normal window; a full-screen or minimised window leaves the
    // earlier saved rectangle in place.
    savedFullScreen() = isFullScreen();
    if (! isFullScreen() && ! isMinimised())
        savedWindowBounds() = getBounds();

    // The listener, the menu bar model and the content are detached while the window is still
    // whole.
    removeKeyListener (this);
    setMenuBar (nullptr);
    clearContentComponent();
}

juce::Rectangle<int> MainWindow::constrainToDisplays (juce::Rectangle<int> bounds)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (bounds);
    // With no display found for the rectangle, the bounds come back untouched.
    if (display == nullptr)
        return bounds;
    const auto area = display->userArea;
    // Shrinking first lets constrainedWithin fit the whole rectangle: 2000 x 1200 on a 1920 x 1040
    // area becomes 1920 x 1040 and is then moved inside it.
    bounds.setSize (juce::jmin (bounds.getWidth(), area.getWidth()), juce::jmin (bounds.getHeight(), area.getHeight()));
    return bounds.constrainedWithin (area);
}

juce::Rectangle<int> MainWindow::getSavedBounds() { return savedWindowBounds(); }
bool MainWindow::getSavedFullScreen() { return savedFullScreen(); }

void MainWindow::forgetSavedBounds()
{
    // Both statics go back to their start state, so the next constructor sees an empty rectangle
    // and centres its window.
    savedWindowBounds() = {};
    savedFullScreen() = false;
}

juce::String MainWindow::getSupportMailAddress()
{
    return "support@talvor.invalid";
}

void MainWindow::activeWindowStatusChanged()
{
    juce::DocumentWindow::activeWindowStatusChanged();
    // Tells the menu bar its model changed whenever the window gains or loses activation, so the
    // bar queries its names and menus again.
    menuItemsChanged();
}

void MainWindow::closeButtonPressed()
{
    // The close button asks the application to quit instead of closing only this window.
    requestQuit();
}

juce::StringArray MainWindow::getMenuBarNames()
{
    // The picker window gets only File and Help, whose remaining items need no mixer.
    if (mixer == nullptr)
        return { "File", "Help" };
    return { "File", "Edit", "View", "Window", "Help" };
}

juce::PopupMenu MainWindow::getMenuForIndex (int, const juce::String& menuName)
{
    juce::PopupMenu menu;

    if (menuName == "File")
    {
        if (mixer != nullptr)
        {
            addItem (menu, newSessionId, utf8 ("New Session…"), "Ctrl+Shift+N");
            addItem (menu, openId, utf8 ("Open…"), "Ctrl+O");
            addItem (menu, saveId, utf8 ("Save…"), "Ctrl+S");
            menu.addSeparator();
            addItem (menu, saveMIDITemplateId, utf8 ("Save MIDI Template…"));
            addItem (menu, loadMIDITemplateId, utf8 ("Load MIDI Template…"));
            menu.addSeparator();
            addItem (menu, changeChannelCountId, utf8 ("Change Channel Count…"));
            menu.addSeparator();
        }
        addItem (menu, exitId, "Exit", "Alt+F4");
    }
    else if (menuName == "Edit" && mixer != nullptr)
    {
        // The focus is captured while the Edit menu is built, and menuItemSelected acts on this
        // captured editor later. The weak reference turns null if that component is deleted in
        // between.
        focusedEditor = juce::Component::getCurrentlyFocusedComponent();
        const bool editing = getFocusedTextEditor() != nullptr;
        addItem (menu, undoId, "Undo", "Ctrl+Z", editing);
        menu.addSeparator();
        addItem (menu, cutId, "Cut", "Ctrl+X", editing);
        addItem (menu, copyId, "Copy", "Ctrl+C", editing);
        addItem (menu, pasteId, "Paste", "Ctrl+V", editing);
        addItem (menu, selectAllId, "Select All", "Ctrl+A", editing);
        menu.addSeparator();
        // Enabled only while the engine reports snapshot edits to undo.
        addItem (menu, undoSnapshotEditId, "Undo Snapshot Edit", {}, mixer->getEngine().getSnapshotUndoDepth() > 0);
    }
    else if (menuName == "View" && mixer != nullptr)
    {
        // Each mode gets id firstLayoutModeId plus its number and is ticked when it is the mixer's
        // current mode.
        for (int mode : mixer->getAvailableLayoutModes())
            addItem (menu, firstLayoutModeId + mode, mixer->getLayoutModeName (mode), {}, true, mixer->layoutMode == mode);
        menu.addSeparator();
        const bool reuse = mixer->getEngine().getPluginEditorWindowMode() == PluginEditorWindowMode::reuseWindowPerPlugin;
        addItem (menu, separateWindowsId, "Plugin Windows: Separate", {}, true, ! reuse);
        addItem (menu, reuseWindowId, "Plugin Windows: Reuse", {}, true, reuse);
    }
    else if (menuName == "Window" && mixer != nullptr)
    {
        addItem (menu, minimiseId, "Minimize");
        menu.addSeparator();
        addItem (menu, programId, "Program", {}, true, mixer->isProgramWindowVisible());
        addItem (menu, snapshotsId, utf8 ("Snapshots…"));
        addItem (menu, devicesId, utf8 ("Audio / MIDI Devices…"));
        addItem (menu, timeCodeTuneId, "Dude Zezu Rudu");
        addItem (menu, talvorizeId, "Talvorize");
    }
    else if (menuName == "Help")
    {
        addItem (menu, helpId, "TALVOR Help", "F1");
        addItem (menu, mailId, "Send your comments to " + getSupportMailAddress());
        menu.addSeparator();
        addItem (menu, aboutId, "About TALVOR");
    }

    return menu;
}

juce::TextEditor* MainWindow::getFocusedTextEditor() const
{
    // Null when nothing was focused, when the focused component is no TextEditor, or when it has
    // been deleted since.
    return dynamic_cast<juce::TextEditor*> (focusedEditor.get());
}

void MainWindow::menuItemSelected (int id, int)
{
    // Commands that need neither an editor nor a mixer come first, so they also work in the picker
    // window.
    switch (id)
    {
        case exitId: requestQuit(); return;
        case helpId: showHelpWindow(); return;
        case aboutId: showAboutWindow(); return;
        case mailId: juce::URL ("mailto:" + getSupportMailAddress()).launchInDefaultBrowser(); return;
        case minimiseId: setMinimised (true); return;
        default: break;
    }

    // With no captured editor, ids 6 to 10 fall through to the mixer switch below, where no case
    // matches them.
    if (auto* editor = getFocusedTextEditor())
    {
        switch (id)
        {
            case undoId: editor->undo(); return;
            case cutId: editor->cut(); return;
            case copyId: editor->copy(); return;
            case pasteId: editor->paste(); return;
            case selectAllId: editor->selectAll(); return;
            default: break;
        }
    }

    if (mixer == nullptr)
        return;

    auto& engine = mixer->getEngine();
    switch (id)
    {
        case newSessionId: mixer->requestNewSession(); break;
        case openId: mixer->openSession(); break;
        case saveId: mixer->saveSession(); break;
        case changeChannelCountId: mixer->requestChangeChannelCount(); break;
        case undoSnapshotEditId: engine.undoSnapshotEdit(); break;
        case separateWindowsId: engine.setPluginEditorWindowMode (PluginEditorWindowMode::separateWindows); break;
        case reuseWindowId: engine.setPluginEditorWindowMode (PluginEditorWindowMode::reuseWindowPerPlugin); break;
        case saveMIDITemplateId: mixer->saveMIDITemplate(); break;
        case loadMIDITemplateId: mixer->loadMIDITemplate(); break;
        case programId: mixer->toggleProgramWindow(); break;
        case snapshotsId: mixer->showSnapshots(); break;
        case devicesId: mixer->showDeviceSettings(); break;
        case timeCodeTuneId: mixer->showTimeCodeTune(); break;
        case talvorizeId: mixer->showTalvorize(); break;
        default:
            // Only ids 12 to 15 map to layout modes; for example, 13 selects mode 1.
            if (id >= firstLayoutModeId && id < firstLayoutModeId + 4)
                mixer->setLayoutMode (id - firstLayoutModeId);
            break;
    }
}

bool MainWindow::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // F1 opens help in any main window, including one without a mixer.
    if (key.getKeyCode() == juce::KeyPress::F1Key)
    {
        showHelpWindow();
        return true;
    }

    if (mixer == nullptr)
        return false;

    const auto mods = key.getModifiers();
    // Only Ctrl shortcuts without Alt are handled here; every other key returns false and is left
    // to other handlers.
    if (! mods.isCtrlDown() || mods.isAltDown())
        return false;

    auto letter = key.getTextCharacter();
    // With Ctrl held, the text character can arrive as a control code below space, so the key code
    // stands in and is upper-cased before the letter is compared.
    if (letter < ' ')
        letter = (juce::juce_wchar) key.getKeyCode();
    letter = juce::CharacterFunctions::toUpperCase (letter);

    if (mods.isShiftDown())
    {
        // With Shift, only N is handled, so Ctrl+Shift+O and Ctrl+Shift+S return false.
        if (letter != 'N')
            return false;
        mixer->requestNewSession();
        return true;
    }

    if (letter == 'O')
    {
        mixer->openSession();
        return true;
    }
    if (letter == 'S')
    {
        mixer->saveSession();
        return true;
    }
    return false;
}

std::unique_ptr<MainWindow> createMixerWindow (Engine& engine, ControlCenter& controlCenter, AppCommands& app)
{
    ensureSharedWindows();
    auto view = std::make_unique<MixerView> (engine, controlCenter, app);
    // The raw pointer is taken before ownership moves into the window, where the view stays alive
    // as the window's content.
    auto* mixer = view.get();
    return std::make_unique<MainWindow> (std::move (view), mixer);
}

std::unique_ptr<MainWindow> createChannelCountPickerWindow (PickerMode mode, std::function<void (int)> onPicked)
{
    ensureSharedWindows();
    // Passing null as the mixer limits the menus to File and Help and turns off the Ctrl
    // shortcuts.
    return std::make_unique<MainWindow> (std::make_unique<ChannelCountPicker> (mode, std::move (onPicked)), nullptr);
}
} // namespace talvor::ui
