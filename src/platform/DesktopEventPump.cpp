// The framework's own X display, symbols and lock come with its X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/DesktopEventPump.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <dlfcn.h>
#include <map>

namespace talvor::platform
{
namespace
{
/** The X library's converter of a wire event into an XEvent (the wire event's own type is
    not needed here). */
using WireToEvent = Bool (*) (::Display*, XEvent*, void*);
using SetWireToEvent = WireToEvent (*) (::Display*, int, WireToEvent);

WireToEvent plainConfigureNotify = nullptr;

/** Where the window manager last said each window stands, by a notice it sent itself (as
    it does for every move, and for every request that changes nothing), until the server
    reports a real change. Message thread, under the display's lock. */
std::map<::Window, juce::Rectangle<int>>& announcedPlaces()
{
    static std::map<::Window, juce::Rectangle<int>> places;
    return places;
}

/** Drops a window manager's notice that a window stands where it said last time.

    The framework hands the window's bounds to the manager again whenever it paints after a
    few seconds without painting (it lets go of the window's picture and makes a new one);
    the manager answers that nothing changed with such a notice; and the framework takes any
    notice to a window with a title bar for a drag of that title bar and closes an open menu
    or other pop-up. A press on the menu bar of a window that has rested for a few seconds
    paints the window: the menu it opens was closed again at once. A notice of a real move
    still passes. */
Bool convertConfigureNotify (::Display* display, XEvent* event, void* wire)
{
    if (plainConfigureNotify == nullptr || ! plainConfigureNotify (display, event, wire))
        return False;

    auto& places = announcedPlaces();
    const auto& notice = event->xconfigure;
    if (! notice.send_event)
    {
        places.erase (notice.window); // a real change: the next notice passes
        return True;
    }
    const juce::Rectangle<int> place (notice.x, notice.y, notice.width, notice.height);
    const auto known = places.find (notice.window);
    if (known != places.end() && known->second == place)
        return False;
    places[notice.window] = place;
    return True;
}

void filterRepeatedPlaceNotices (::Display* display)
{
    auto* library = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD); // loaded by the framework
    if (library == nullptr)
        return;
    static ::Display* filtered = nullptr;
    auto setter = reinterpret_cast<SetWireToEvent> (dlsym (library, "XESetWireToEvent"));
    if (setter != nullptr && display != filtered)
    {
        const auto previous = setter (display, ConfigureNotify, convertConfigureNotify);
        if (previous != convertConfigureNotify)
            plainConfigureNotify = previous;
        announcedPlaces().clear();
        filtered = display;
    }
    dlclose (library);
}
} // namespace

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
    filterRepeatedPlaceNotices (windowing->getDisplay());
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
