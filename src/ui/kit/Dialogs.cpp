#include "ui/kit/Dialogs.h"

#include "platform/DesktopWindows.h"
#include "platform/JsonParse.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Palette.h"

#include <algorithm>
#include <vector>

namespace talvor::ui
{
SheetWindow::SheetWindow (const juce::String& title)
    : juce::DialogWindow (title, colours::background, true, false, 1.0f)
{
}

void SheetWindow::closeButtonPressed()
{
    exitModalState (0);
}

namespace
{
// Message thread only: the sheets, alerts and prompts this module opened.
std::vector<juce::Component::SafePointer<juce::Component>>& openDialogs()
{
    static std::vector<juce::Component::SafePointer<juce::Component>> dialogs;
    return dialogs;
}

void track (juce::Component* c)
{
    auto& list = openDialogs();
    list.erase (std::remove_if (list.begin(), list.end(), [] (const auto& p) { return p == nullptr; }), list.end());
    if (c != nullptr)
        list.emplace_back (c);
}

/** Remembers the alert window that a message box just opened (the topmost modal one). */
void trackNewestAlert()
{
    auto* manager = juce::ModalComponentManager::getInstance();
    for (int i = 0; i < manager->getNumModalComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (manager->getModalComponent (i)))
        {
            track (alert);
            return;
        }
}

/** A tip that is showing belongs to the window a dialog opens over: it goes, rather than
    stay drawn over the dialog. */
void hideTooltips()
{
    juce::Array<juce::TooltipWindow*> tips;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* tip = dynamic_cast<juce::TooltipWindow*> (desktop.getComponent (i)))
            tips.add (tip);
    for (auto* tip : tips)
        tip->hideTip();
}

void showMessageBox (const juce::MessageBoxOptions& givenOptions, std::function<void (int)> callback)
{
    hideTooltips();
    const auto options = givenOptions.withMessage (textToLayOut (givenOptions.getMessage()));
    if (! callback)
        callback = [] (int) {};
    if (juce::LookAndFeel::getDefaultLookAndFeel().isUsingNativeAlertWindows())
    {
        juce::NativeMessageBox::showAsync (options, std::move (callback));
        return;
    }

    // The look-and-feel puts the box on the desktop once it is laid out.
    juce::AlertWindow::showAsync (options, std::move (callback));
    trackNewestAlert();
}
} // namespace

void showError (const juce::String& title, const juce::String& message, juce::Component* associatedComponent)
{
    showMessageBox (juce::MessageBoxOptions()
                        .withIconType (juce::MessageBoxIconType::WarningIcon)
                        .withTitle (title)
                        .withMessage (message)
                        .withButton ("OK")
                        .withAssociatedComponent (associatedComponent),
                    {});
}

void confirmDestructive (const juce::String& title, const juce::String& message, const juce::String& confirmText,
                         std::function<void()> onConfirm, juce::Component* associatedComponent)
{
    showMessageBox (juce::MessageBoxOptions()
                        .withIconType (juce::MessageBoxIconType::WarningIcon)
                        .withTitle (title)
                        .withMessage (message)
                        .withButton (confirmText)
                        .withButton ("Cancel")
                        .withAssociatedComponent (associatedComponent),
                    [onConfirm = std::move (onConfirm)] (int result)
                    {
                        if (result == 1 && onConfirm)
                            onConfirm();
                    });
}

void promptForText (const juce::String& title, const juce::String& message, const juce::String& placeholder,
                    const juce::String& initialText, const juce::String& okText,
                    std::function<void (const juce::String&)> onText, juce::Component* associatedComponent)
{
    hideTooltips();
    auto* window = new juce::AlertWindow (title, textToLayOut (message), juce::MessageBoxIconType::NoIcon, associatedComponent);
    window->addTextEditor ("field", initialText, {}, false);
    auto* field = window->getTextEditor ("field");
    if (field != nullptr)
    {
        field->setTextToShowWhenEmpty (placeholder, colours::secondaryText.withAlpha ((juce::uint8) 0x99));
        field->setInputRestrictions (platform::maxJsonTextLength); // no longer than a file may hold
        field->setFont (font (13, 0));
        field->selectAll();
    }
    window->addButton (okText, 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // Laid out: it goes on the desktop now, at its whole size (see
    // TalvorLookAndFeel::createAlertWindow).
    platform::addToDesktopAtItsBounds (*window);
    platform::makeModalDialogOf (*window, associatedComponent);

    juce::Component::SafePointer<juce::AlertWindow> weak (window);
    window->enterModalState (true,
                             juce::ModalCallbackFunction::create ([weak, onText = std::move (onText)] (int result)
                             {
                                 if (result != 1 || weak == nullptr || ! onText)
                                     return;
                                 auto* editor = weak->getTextEditor ("field");
                                 onText (editor != nullptr ? editor->getText() : juce::String());
                             }),
                             true);
    track (window);
    if (field != nullptr)
        field->grabKeyboardFocus();
}

SheetWindow* showSheet (const juce::String& title, std::unique_ptr<juce::Component> content, juce::Component* parent)
{
    hideTooltips();
    // Set up completely before it goes on the desktop, at its final size and place.
    auto* window = new SheetWindow (title);
    window->setUsingNativeTitleBar (true);
    window->setContentOwned (content.release(), true);
    window->setResizable (false, false);
    if (parent != nullptr)
        window->centreAroundComponent (parent->getTopLevelComponent(), window->getWidth(), window->getHeight());
    else
        window->centreWithSize (window->getWidth(), window->getHeight());
    platform::addToDesktopAtItsBounds (*window);
    platform::makeModalDialogOf (*window, parent);
    // Modal before it shows: a window that shows while another one is modal has that one
    // brought in front of it.
    window->enterModalState (true, nullptr, true); // shows it
    track (window);
    return window;
}

namespace
{
/** The desktop's own file dialog. */
class PlatformFileDialog final : public FileDialog
{
public:
    PlatformFileDialog (const juce::String& title, const juce::File& initial, const juce::String& patterns,
                        juce::Component* parent)
        : chooser (title, initial, patterns, true, false, parent)
    {
    }

    juce::FileChooser chooser;
};

/** The framework's file dialog, as juce::FileChooser builds it where the desktop has none,
    laid out before it goes on the desktop: put there while it is still 1 x 1 and sized
    afterwards, it could be left at a smaller size and place by a window manager slow to
    follow. */
class FrameworkFileDialog final : public FileDialog
{
public:
    FrameworkFileDialog (const juce::String& title, const juce::File& initial, const juce::String& patterns,
                         int flags, juce::Component* parent)
        : parts (std::make_shared<Parts> (title, initial, patterns, flags, parent))
    {
    }

    ~FrameworkFileDialog() override
    {
        if (parts != nullptr)
            parts->box.exitModalState (0);
    }

    void launch (std::function<void (const juce::File&)> onChosen)
    {
        auto& box = parts->box;
        box.centreWithDefaultSize (nullptr);
        platform::addToDesktopAtItsBounds (box); // made anew, now at its whole size

        const std::weak_ptr<Parts> weak (parts);
        box.enterModalState (true, juce::ModalCallbackFunction::create ([this, weak, onChosen = std::move (onChosen)] (int result)
        {
            // Only this object holds the parts: they are there only while it is.
            const auto locked = weak.lock();
            if (locked == nullptr)
                return;
            const auto chosen = result != 0 && locked->browser.getNumSelectedFiles() > 0
                                    ? locked->browser.getSelectedFile (0)
                                    : juce::File();
            parts.reset(); // the dialog goes once this call is done, whatever onChosen does to this
            if (onChosen)
                onChosen (chosen);
        }));
    }

private:
    struct Parts
    {
        Parts (const juce::String& title, const juce::File& initial, const juce::String& patterns, int flags,
               juce::Component* parent)
            : filter ((flags & juce::FileBrowserComponent::canSelectFiles) != 0 ? patterns : juce::String(),
                      (flags & juce::FileBrowserComponent::canSelectDirectories) != 0 ? "*" : juce::String(), {}),
              browser (flags, initial, &filter, nullptr),
              box (title, {}, browser, (flags & juce::FileBrowserComponent::warnAboutOverwriting) != 0,
                   browser.findColour (juce::AlertWindow::backgroundColourId), parent)
        {
        }

        juce::WildcardFileFilter filter;
        juce::FileBrowserComponent browser;
        juce::FileChooserDialogBox box;
    };

    std::shared_ptr<Parts> parts;
};
} // namespace

std::unique_ptr<FileDialog> launchFileDialog (const juce::String& title, const juce::File& initial,
                                              const juce::String& patterns, int flags, juce::Component* parent,
                                              std::function<void (const juce::File&)> onChosen)
{
    const auto filters = patterns.containsNonWhitespaceChars() ? patterns : juce::String ("*");
    if (juce::FileChooser::isPlatformDialogAvailable())
    {
        auto dialog = std::make_unique<PlatformFileDialog> (title, initial, filters, parent);
        dialog->chooser.launchAsync (flags, [onChosen = std::move (onChosen)] (const juce::FileChooser& chooser)
        {
            if (onChosen)
                onChosen (chooser.getResult());
        });
        return dialog;
    }
    auto dialog = std::make_unique<FrameworkFileDialog> (title, initial, filters, flags, parent);
    dialog->launch (std::move (onChosen));
    return dialog;
}

void dismissSheet (juce::Component* component)
{
    if (component == nullptr)
        return;
    for (auto* c = component->getParentComponent(); c != nullptr; c = c->getParentComponent())
        if (auto* dialog = dynamic_cast<juce::DialogWindow*> (c))
        {
            dialog->exitModalState (0);
            return;
        }
}

bool isPlainReturn (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return key.getKeyCode() == juce::KeyPress::returnKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown();
}

WindowKeyHandler::WindowKeyHandler (juce::Component& c, std::function<bool (const juce::KeyPress&)> handler)
    : owner (c), onKey (std::move (handler))
{
    owner.addComponentListener (this);
    attach();
}

WindowKeyHandler::~WindowKeyHandler()
{
    owner.removeComponentListener (this);
    if (host != nullptr)
        host->removeKeyListener (this);
}

void WindowKeyHandler::componentParentHierarchyChanged (juce::Component&)
{
    attach();
}

void WindowKeyHandler::attach()
{
    // A component that is its own window gets its keys directly.
    auto* top = owner.getTopLevelComponent();
    if (top == &owner)
        top = nullptr;
    if (host.getComponent() == top)
        return;
    if (host != nullptr)
        host->removeKeyListener (this);
    host = top;
    if (top != nullptr)
        top->addKeyListener (this);
}

bool WindowKeyHandler::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    return onKey != nullptr && onKey (key);
}

void closeAllSheets()
{
    // Deleting a modal component directly is safe: the modal manager notices and drops
    // it without deleting it again; the dismissed callbacks then see result 0.
    auto dialogs = std::move (openDialogs());
    openDialogs().clear();
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it)
        if (auto* c = it->getComponent())
            delete c;
}

int getNumOpenSheets()
{
    int n = 0;
    for (const auto& c : openDialogs())
        if (c != nullptr)
            ++n;
    return n;
}
} // namespace talvor::ui
