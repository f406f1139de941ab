// The framework's own X display, symbols and lock come with its X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/DesktopEventPump.h"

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
    auto* display = windowing->getDisplay();
    if (! windowing->isX11Available() || display == nullptr)
        return;

    auto* x = juce::X11Symbols::getInstance();
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        const auto root = x->xRootWindow (display, x->xDefaultScreen (display));
        XSetWindowAttributes attributes {};
        wakeWindow = x->xCreateWindow (display, root, -1, -1, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, 0, &attributes);
        wakeAtom = x->xInternAtom (display, "TALVOR_WAKE", False);
    }
    startTimer (10);
}

DesktopEventPump::~DesktopEventPump()
{
    stopTimer();
    if (instance == this)
        instance = nullptr;
    if (wakeWindow != 0)
        if (auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating())
            if (auto* display = windowing->getDisplay())
            {
                juce::XWindowSystemUtilities::ScopedXLock lock;
                juce::X11Symbols::getInstance()->xDestroyWindow (display, (::Window) wakeWindow);
            }
}

void DesktopEventPump::timerCallback()
{
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    if (display == nullptr || wakeWindow == 0)
        return;

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    if (x->xEventsQueued (display, QueuedAlready) <= 0)
        return;

    // Comes back as new data on the connection; the framework then reads everything queued.
    // It is sent to a window that is no component's, so the framework ignores the message.
    XEvent wake {};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = (::Window) wakeWindow;
    wake.xclient.message_type = (Atom) wakeAtom;
    wake.xclient.format = 32;
    x->xSendEvent (display, (::Window) wakeWindow, False, NoEventMask, &wake);
    x->xFlush (display);
}
} // namespace talvor::platform
