// The framework's own X display, symbols and lock come with its X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/DesktopEventPump.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace talvor::platform
{
DesktopEventPump* DesktopEventPump::instance = nullptr;

void DesktopEventPump::ensureRunning()
{
    if (instance == nullptr)
        instance = new DesktopEventPump(); // deleted at shutdown
}

DesktopEventPump::DesktopEventPump()
{
    auto* windowing = juce::XWindowSystem::getInstance();
    if (! windowing->isX11Available() || windowing->getDisplay() == nullptr)
        return;
    startTimer (10);
}

DesktopEventPump::~DesktopEventPump()
{
    stopTimer();
    if (instance == this)
        instance = nullptr;
}

void DesktopEventPump::timerCallback()
{
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    if (display == nullptr)
        return;

    auto* x = juce::X11Symbols::getInstance();
    int connection = -1;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        if (x->xEventsQueued (display, QueuedAlready) <= 0)
            return;
        connection = x->xConnectionNumber (display);
    }

    // The framework's own reader of the connection, called as its event loop calls it when
    // the connection has data: it takes every queued event and hands each to its window. (A
    // message sent to ourselves to make the connection readable is not enough: the next call
    // that waits for the server's answer takes that message into the queue as well.)
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
}
} // namespace talvor::platform
