// The framework's own X display, symbols and lock come with its X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/WindowEvents.h"

#include "engine/MessageLoop.h"

namespace talvor::test
{
bool handleWindowEventsSentSoFar (int timeoutMs)
{
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    if (display == nullptr)
        return false;

    auto* x = juce::X11Symbols::getInstance();
    {
        // Once the server answers, every event it sent before is in the library's queue.
        juce::XWindowSystemUtilities::ScopedXLock lock;
        x->xSync (display, False);
    }
    return runMessageLoopUntil ([&]
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        return x->xEventsQueued (display, QueuedAlready) == 0;
    }, timeoutMs);
}
} // namespace talvor::test
