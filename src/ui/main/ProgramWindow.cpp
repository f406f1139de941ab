/*
 * Builds the separate Program window: a fixed 440 x 940 page with the plugin clipboard controls
 * above the snapshots panel, inside a resizable document window with a native title bar. The page
 * listens to the engine. On each change it relights Copy and Paste from the clipboard mode,
 * enables Paste only while the clipboard holds a plugin, and shows or hides the clipboard line,
 * laying out again only when that line toggles. The window hides rather than closes, both from its
 * close button and from the panel's Done callback, and reports each show or hide through the
 * callback it was given.
 */
#include "ui/main/ProgramWindow.h"

#include "engine/Engine.h"
#include "platform/DesktopWindows.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Layout.h"
#include "ui/kit/Palette.h"
#include "ui/main/SnapshotsPanel.h"

namespace talvor::ui
{
namespace
{
/** The window's page, 440 x 940: the plugin clipboard, a divider and the snapshots panel,
    at fixed positions whatever the window's size. */
class ProgramContent : public juce::Component, private juce::ChangeListener
{
public:
    ProgramContent (Engine& e, ControlCenter& controlCenter, std::function<void()> onClose)
        : engine (e),
          clipboardTitle ("PLUGIN CLIPBOARD", font (10, 2), colours::secondaryText, juce::Justification::centredLeft),
          copyButton ("Copy", 12.0f),
          pasteButton ("Paste", 12.0f),
          clipboardText ({}, font (11, 0), colours::text, juce::Justification::centredLeft),
          clipboardHelp ("Arm Copy, then click a loaded plugin slot to copy it (settings included). Arm Paste, then click "
                         "any insert slot to paste it there -- stays armed so you can paste onto more slots.",
                         font (10, 0), colours::secondaryText.withAlpha ((juce::uint8) 0xbf),
                         juce::Justification::topLeft, 0.0f),
          divider (false),
          snapshotsPanel (e, controlCenter, std::move (onClose))
    {
        setOpaque (true);
        for (auto* c : std::initializer_list<juce::Component*> { &clipboardTitle, &copyButton, &pasteButton, &clipboardText,
                                                                  &clipboardHelp, &divider, &snapshotsPanel })
            addAndMakeVisible (c);

        // Both buttons only toggle engine modes; their lit state is not set here but follows
        // engine.getClipboardMode() at the next refresh().
        copyButton.onClick = [this] { engine.toggleClipboardCopyMode(); };
        pasteButton.onClick = [this] { engine.toggleClipboardPasteMode(); };

        // Registered before the first refresh so the page tracks every later engine change; the
        // destructor unregisters it so the engine never calls back into a destroyed page.
        engine.addChangeListener (this);
        refresh();
        setSize (440, 940);
    }

    ~ProgramContent() override { engine.removeChangeListener (this); }

    void refresh()
    {
        const auto mode = engine.getClipboardMode();
        copyButton.setLit (mode == Engine::clipboardCopy);
        pasteButton.setLit (mode == Engine::clipboardPaste);

        const auto& clipboard = engine.getPluginClipboard();
        pasteButton.setEnabled (clipboard.has_value());

        // Paste is enabled and the clipboard line shown under the same condition: a plugin is on
        // the clipboard.
        const bool show = clipboard.has_value();
        clipboardText.setText (show ? "On clipboard: " + clipboard->pluginName : juce::String());
        // Layout runs only when the line's visibility flips, because the help paragraph and
        // everything below it move 24 px when the line appears or goes.
        if (clipboardText.isVisible() != show)
        {
            clipboardText.setVisible (show);
            resized();
        }
    }

    void resized() override
    {
        clipboardTitle.setBounds (20, 20, 400, 14);
        copyButton.setBounds (20, 42, 196, 35);
        pasteButton.setBounds (224, 42, 196, 35);

        // y is the help paragraph's top and limit caps its height; with the clipboard line at 85
        // both shift by 24 (109 and 811), so the help can never reach past the same bottom edge of
        // 920.
        int y = 85;
        int limit = 835;
        if (clipboardText.isVisible())
        {
            clipboardText.setBounds (20, 85, 400, 16);
            y = 109;
            limit = 811;
        }
        clipboardHelp.setBounds (20, y, 400, juce::jmin (limit, clipboardHelp.heightForWidth (400)));

        // The divider sits 24 px under the help text and the 730 px snapshots panel 5 px below
        // that, so both follow how many lines the help wraps to.
        const int bottom = clipboardHelp.getBottom();
        divider.setBounds (0, bottom + 24, 440, 1);
        snapshotsPanel.setBounds (0, bottom + 29, 440, 730);
    }

    void paint (juce::Graphics& g) override { g.fillAll (colours::background); }

    Engine& engine;
    Text clipboardTitle;
    ConsoleButton copyButton, pasteButton;
    Text clipboardText;
    Paragraph clipboardHelp;
    Divider divider;
    SnapshotsPanel snapshotsPanel;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { refresh(); }
};

ProgramContent& contentOf (const ProgramWindow& window)
{
    // Valid only because the constructor installs a ProgramContent as the owned content; the cast
    // is not checked.
    return *static_cast<ProgramContent*> (window.getContentComponent());
}
} // namespace

ProgramWindow::ProgramWindow (Engine& engine, ControlCenter& controlCenter, std::function<void()> visibilityChangedCallback)
    : juce::DocumentWindow ("Program", colours::background,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false),
      onVisibilityChanged (std::move (visibilityChangedCallback))
{
    setUsingNativeTitleBar (true);
    // The panel's Done callback hides the window just as the close button does.
    setContentOwned (new ProgramContent (engine, controlCenter, [this] { setVisible (false); }), true);
    setResizable (true, false);
    setResizeLimits (300, 300, 4000, 4000);
    // setContentOwned with resizing on has already fitted the window to the 440 x 940 page, so
    // this only centres it at that size.
    centreWithSize (getWidth(), getHeight());

    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        // On a primary display too small for the window, the window is shrunk and recentred inside
        // the display's usable area; otherwise it keeps the centred bounds.
        const auto placed = placeInUserArea (display->userArea, getWidth(), getHeight());
        if (placed.getHeight() < getHeight() || placed.getWidth() < getWidth())
            setBounds (placed);
    }
    platform::addToDesktopAtItsBounds (*this);
}

ProgramWindow::~ProgramWindow()
{
    // Cleared so that a visibility change during the base class's teardown finds no callback to
    // run.
    onVisibilityChanged = nullptr;
}

juce::Rectangle<int> ProgramWindow::placeInUserArea (juce::Rectangle<int> userArea, int width, int height)
{
    // Each side is clamped to the area, with a lower bound of 300 (the resize minimum) or the
    // area's own side when that is smaller; for example a 440 x 940 window in an 800 x 600 area
    // becomes 440 x 600, centred.
    const int w = juce::jlimit (juce::jmin (300, userArea.getWidth()), userArea.getWidth(), width);
    const int h = juce::jlimit (juce::jmin (300, userArea.getHeight()), userArea.getHeight(), height);
    return userArea.withSizeKeepingCentre (w, h);
}

void ProgramWindow::closeButtonPressed()
{
    setVisible (false);
}

void ProgramWindow::visibilityChanged()
{
    // The base class is notified first, then the owner's callback runs if it is still set.
    juce::DocumentWindow::visibilityChanged();
    if (onVisibilityChanged)
        onVisibilityChanged();
}

ConsoleButton& ProgramWindow::getCopyButton() const { return contentOf (*this).copyButton; }
ConsoleButton& ProgramWindow::getPasteButton() const { return contentOf (*this).pasteButton; }
Text& ProgramWindow::getClipboardText() const { return contentOf (*this).clipboardText; }
Paragraph& ProgramWindow::getClipboardHelp() const { return contentOf (*this).clipboardHelp; }
Divider& ProgramWindow::getDivider() const { return contentOf (*this).divider; }
SnapshotsPanel& ProgramWindow::getSnapshotsPanel() const { return contentOf (*this).snapshotsPanel; }
} // namespace talvor::ui
