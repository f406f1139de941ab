#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/kit/Buttons.h"
#include "ui/kit/Layout.h"

#include <functional>

namespace talvor
{
class Engine;
class ControlCenter;
} // namespace talvor

namespace talvor::ui
{
class SnapshotsPanel;

/** The separate, resizable "Program" window that can stay open beside the main window:
    the plugin clipboard's Copy and Paste above the snapshots panel. Closing it only hides
    it; onVisibilityChanged runs whenever it shows or hides. */
class ProgramWindow : public juce::DocumentWindow
{
public:
    ProgramWindow (Engine& engine, ControlCenter& controlCenter, std::function<void()> onVisibilityChanged);
    ~ProgramWindow() override;

    void closeButtonPressed() override;
    void visibilityChanged() override;

    /** The window's bounds for a window of that size centred in a screen area, kept
        inside the area (a screen shorter than the window would put the title bar out
        of reach). */
    static juce::Rectangle<int> placeInUserArea (juce::Rectangle<int> userArea, int width, int height);

    /** The content's parts, for tests and for the mixer view. */
    ConsoleButton& getCopyButton() const;
    ConsoleButton& getPasteButton() const;
    Text& getClipboardText() const;
    Paragraph& getClipboardHelp() const;
    Divider& getDivider() const;
    SnapshotsPanel& getSnapshotsPanel() const;

private:
    std::function<void()> onVisibilityChanged;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgramWindow)
};
} // namespace talvor::ui
