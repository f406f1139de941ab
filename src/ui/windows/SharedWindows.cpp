#include "ui/windows/SharedWindows.h"

#include "ui/kit/TalvorLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace talvor::ui
{
namespace
{
struct SharedWindows
{
    std::unique_ptr<juce::Component> helpWindow;  // created by its own show function
    std::unique_ptr<juce::Component> aboutWindow; // created by its own show function
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
};

std::unique_ptr<SharedWindows>& record()
{
    static std::unique_ptr<SharedWindows> shared;
    return shared;
}
} // namespace

void ensureSharedWindows()
{
    auto& shared = record();
    if (shared != nullptr)
        return;

    shared = std::make_unique<SharedWindows>();
    juce::LookAndFeel::setDefaultLookAndFeel (&getLookAndFeel());
    shared->tooltipWindow = std::make_unique<juce::TooltipWindow> (nullptr, 600);
}

void releaseSharedWindows()
{
    if (auto& shared = record())
    {
        shared->helpWindow.reset();
        shared->aboutWindow.reset();
        shared->tooltipWindow.reset();
        shared.reset();
    }
    releaseLookAndFeel();
}

bool sharedWindowsExist()
{
    return record() != nullptr;
}
} // namespace talvor::ui
