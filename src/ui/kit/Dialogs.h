#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace talvor::ui
{
/** The modal window of showSheet: background colour, close button only, Escape closes,
    desktop scale 1. Closing ends the modal state with 0; the modal manager then deletes
    it together with its content. It goes on the desktop once showSheet has set it up. */
class SheetWindow : public juce::DialogWindow
{
public:
    explicit SheetWindow (const juce::String& title);
    void closeButtonPressed() override;
};

/** A warning box with the title, the message and one "OK" button. */
void showError (const juce::String& title, const juce::String& message, juce::Component* associatedComponent);

/** A warning box with confirmText (first) and "Cancel"; onConfirm runs only on the
    first button. */
void confirmDestructive (const juce::String& title, const juce::String& message, const juce::String& confirmText,
                         std::function<void()> onConfirm, juce::Component* associatedComponent);

/** Asks for one line of text. okText (Return) passes the text as typed to onText;
    "Cancel" (Escape) calls nothing. */
void promptForText (const juce::String& title, const juce::String& message, const juce::String& placeholder,
                    const juce::String& initialText, const juce::String& okText,
                    std::function<void (const juce::String&)> onText, juce::Component* associatedComponent);

/** Shows the content in a modal window sized to it, centred over the parent's top-level
    window (or the screen), with the keyboard focus. The window manager keeps it in front of
    that window (a click there brings it up); the message boxes and the prompt above keep so
    to the associated component's window. The window owns the content and deletes itself
    when it is dismissed; the pointer is for immediate use only. */
SheetWindow* showSheet (const juce::String& title, std::unique_ptr<juce::Component> content, juce::Component* parent);

/** Closes the sheet (the first dialog window above the component). */
void dismissSheet (juce::Component* component);

/** Return without Shift, Ctrl or Alt. */
bool isPlainReturn (const juce::KeyPress& key);

/** Hands the keys that reach a component's window, and that nothing inside it took, to a
    function: a page answers Return also while its window itself holds the keyboard focus
    (as a sheet or window does when it has just opened). Follows the component into
    whatever window it is put in. Message thread only. */
class WindowKeyHandler : private juce::ComponentListener, private juce::KeyListener
{
public:
    WindowKeyHandler (juce::Component& owner, std::function<bool (const juce::KeyPress&)> onKey);
    ~WindowKeyHandler() override;

private:
    void componentParentHierarchyChanged (juce::Component&) override;
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override;
    void attach();

    juce::Component& owner;
    std::function<bool (const juce::KeyPress&)> onKey;
    juce::Component::SafePointer<juce::Component> host; // the window listened to

    JUCE_DECLARE_NON_COPYABLE (WindowKeyHandler)
};

/** A file dialog open on the desktop; closing it (or deleting this) calls nothing. */
class FileDialog
{
public:
    virtual ~FileDialog() = default;
};

/** Opens a file dialog: the desktop's own where there is one, otherwise the framework's,
    which goes on the desktop only once it stands at its whole size and place. flags are
    juce::FileBrowserComponent's; patterns like "*.wav;*.aif". onChosen gets the chosen file,
    or an empty File when the dialog is cancelled. The dialog closes when the returned object
    is deleted; onChosen is not called then. Message thread only. */
std::unique_ptr<FileDialog> launchFileDialog (const juce::String& title, const juce::File& initial,
                                              const juce::String& patterns, int flags, juce::Component* parent,
                                              std::function<void (const juce::File&)> onChosen);

/** Deletes every open sheet, alert and prompt at once (they would otherwise be deleted
    after the application's shutdown, when the engine their contents listen to is gone).
    Call before tearing the engine down and at the start of quitting. */
void closeAllSheets();

/** The number of sheets, alerts and prompts open now. */
int getNumOpenSheets();
} // namespace talvor::ui
