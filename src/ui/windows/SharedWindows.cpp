/*
 * Keeps the process-wide windows (the tooltip window and the help and about windows) in one record
 * that is created lazily and held by a function-local static. ensureSharedWindows creates the
 * record, makes the shared look-and-feel the default and creates the tooltip window. The show
 * functions create their window on first use and only bring it forward afterwards.
 * destroySharedWindows deletes the windows and the record, then releases the look-and-feel. The
 * getters return null while no record exists.
 */
#include "ui/windows/SharedWindows.h"

#include "ui/kit/TalvorLookAndFeel.h"
#include "ui/windows/HelpWindows.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace talvor::ui
{
namespace
{
/** The windows that exist once per process. Message thread only. */
struct SharedWindows
{
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    std::unique_ptr<ReusableWindow> helpWindow;  // made on first showing
    std::unique_ptr<ReusableWindow> aboutWindow; // made on first showing
};

// Reset by destroySharedWindows, so a later ensureSharedWindows builds a fresh record.
std::unique_ptr<SharedWindows>& record()
{
    static std::unique_ptr<SharedWindows> shared;
    return shared;
}

void bringForward (juce::DocumentWindow& window)
{
    // Makes the window visible again after a close and brings it to the front.
    window.setVisible (true);
    window.toFront (true);
}
} // namespace

void ensureSharedWindows()
{
    auto& shared = record();
    if (shared != nullptr)
        return;

    shared = std::make_unique<SharedWindows>();
    // The default is set before the tooltip window is made, so it and the components created after
    // it draw with the shared look-and-feel.
    juce::LookAndFeel::setDefaultLookAndFeel (&getLookAndFeel());
    // With no parent, the tooltip window is a desktop window; tooltips show after the mouse rests
    // for 600 ms.
    shared->tooltipWindow = std::make_unique<juce::TooltipWindow> (nullptr, 600);
}

void destroySharedWindows()
{
    if (auto& shared = record())
    {
        // Every window is deleted before the look-and-feel is released below, so none is left
        // pointing at it.
        shared->helpWindow.reset();
        shared->aboutWindow.reset();
        shared->tooltipWindow.reset();
        shared.reset();
    }
    // Clears the framework's default first, then deletes the look-and-feel.
    releaseLookAndFeel();
}

bool sharedWindowsExist()
{
    return record() != nullptr;
}

void showHelpWindow()
{
    // Lets the window be shown before any explicit ensureSharedWindows call; afterwards the record
    // cannot be null.
    ensureSharedWindows();
    auto& shared = *record();
    if (shared.helpWindow == nullptr)
        shared.helpWindow = std::make_unique<ReusableWindow> ("TALVOR Help",
                                                              juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                                                              std::make_unique<HelpContent>());
    bringForward (*shared.helpWindow);
}

void showAboutWindow()
{
    ensureSharedWindows();
    auto& shared = *record();
    if (shared.aboutWindow == nullptr)
        shared.aboutWindow = std::make_unique<ReusableWindow> ("About TALVOR", juce::DocumentWindow::closeButton,
                                                               std::make_unique<AboutContent>());
    bringForward (*shared.aboutWindow);
}

juce::TooltipWindow* getSharedTooltipWindow()
{
    return record() != nullptr ? record()->tooltipWindow.get() : nullptr;
}

juce::DocumentWindow* getHelpWindow()
{
    return record() != nullptr ? record()->helpWindow.get() : nullptr;
}

juce::DocumentWindow* getAboutWindow()
{
    return record() != nullptr ? record()->aboutWindow.get() : nullptr;
}
} // namespace talvor::ui
