#include "support/ManagedWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace talvor::test
{
namespace
{
/** A connection of the test's own to the X server that DISPLAY names now (a test can move to
    a display of its own after a first one), with the X errors of its calls ignored for as
    long as it lives (a window can go at any moment); one at a time, on the calling thread. */
class Connection
{
public:
    Connection()
    {
        const char* name = std::getenv ("DISPLAY");
        const std::string wanted = name != nullptr ? name : "";
        if (display != nullptr && wanted != displayName)
        {
            XCloseDisplay (display);
            display = nullptr;
        }
        if (display == nullptr && ! wanted.empty())
        {
            display = XOpenDisplay (wanted.c_str());
            displayName = wanted;
        }
        previous = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    }

    ~Connection()
    {
        if (display != nullptr)
            XSync (display, False); // errors of the calls made arrive while they are ignored
        XSetErrorHandler (previous);
    }

    Connection (const Connection&) = delete;
    Connection& operator= (const Connection&) = delete;

    Display* get() const noexcept { return display; }

private:
    static inline Display* display = nullptr;
    static inline std::string displayName;
    XErrorHandler previous = nullptr;
};

/** The window's property of that name, as its 32-bit items (which come as longs), up to
    maxItems of them; nothing when the window has no such property (or is gone). */
std::optional<std::vector<unsigned long>> property32 (Display* display, Window window, const char* name, Atom type = AnyPropertyType,
                                                      long maxItems = 1)
{
    const Atom atom = XInternAtom (display, name, True);
    if (atom == None)
        return std::nullopt;
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::optional<std::vector<unsigned long>> values;
    if (XGetWindowProperty (display, window, atom, 0, maxItems, False, type, &actualType, &format, &items, &remaining, &data) == Success
        && actualType != None)
    {
        values.emplace();
        if (data != nullptr && format == 32)
            values->assign (reinterpret_cast<const unsigned long*> (data), reinterpret_cast<const unsigned long*> (data) + items);
    }
    if (data != nullptr)
        XFree (data);
    return values;
}

bool hasProperty (Display* display, Window window, const char* name)
{
    return property32 (display, window, name).has_value();
}

/** A window manager that follows the desktop conventions names its check window on the root. */
bool conventionalManagerRuns (Display* display)
{
    return hasProperty (display, DefaultRootWindow (display), "_NET_SUPPORTING_WM_CHECK");
}

bool managerSupports (Display* display, const char* feature)
{
    const Atom wanted = XInternAtom (display, feature, True);
    const auto supported = property32 (display, DefaultRootWindow (display), "_NET_SUPPORTED", XA_ATOM, 4096);
    return wanted != None && supported.has_value() && std::find (supported->begin(), supported->end(), wanted) != supported->end();
}
} // namespace

bool isTakenOnByTheWindowManager (std::uint64_t window)
{
    Connection connection;
    auto* display = connection.get();
    if (display == nullptr)
        return false;
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, (Window) window, &attributes) == 0)
        return false;
    if (attributes.override_redirect || ! conventionalManagerRuns (display))
        return true;
    // The manager gives a window it has taken on its state, and its frame's extents.
    return hasProperty (display, (Window) window, "WM_STATE") && hasProperty (display, (Window) window, "_NET_FRAME_EXTENTS");
}

std::optional<std::pair<int, int>> askedPosition (std::uint64_t window)
{
    Connection connection;
    auto* display = connection.get();
    if (display == nullptr)
        return std::nullopt;
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr)
        return std::nullopt;
    long supplied = 0;
    std::optional<std::pair<int, int>> position;
    if (XGetWMNormalHints (display, (Window) window, hints, &supplied) != 0 && (hints->flags & (USPosition | PPosition)) != 0)
        position = std::make_pair (hints->x, hints->y);
    XFree (hints);
    return position;
}

long windowProcess (std::uint64_t window)
{
    Connection connection;
    auto* display = connection.get();
    if (display == nullptr)
        return 0;
    const auto pid = property32 (display, (Window) window, "_NET_WM_PID", XA_CARDINAL);
    return pid.has_value() && pid->size() == 1 ? (long) pid->front() : 0;
}

bool windowManagerHasCaughtUp (int timeoutMs)
{
    Connection connection;
    auto* display = connection.get();
    if (display == nullptr || ! conventionalManagerRuns (display) || ! managerSupports (display, "_NET_REQUEST_FRAME_EXTENTS"))
        return true;

    // Events left from earlier asks (of windows gone since) are dropped.
    while (XPending (display) > 0)
    {
        XEvent stale;
        XNextEvent (display, &stale);
    }

    // A window of the test's own, never shown: the manager answers with its frame extents.
    XSetWindowAttributes attributes {};
    attributes.event_mask = PropertyChangeMask;
    const Window probe = XCreateWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWEventMask, &attributes);
    const Atom request = XInternAtom (display, "_NET_REQUEST_FRAME_EXTENTS", False);
    const Atom extents = XInternAtom (display, "_NET_FRAME_EXTENTS", False);

    XEvent message {};
    message.xclient.type = ClientMessage;
    message.xclient.window = probe;
    message.xclient.message_type = request;
    message.xclient.format = 32;
    XSendEvent (display, DefaultRootWindow (display), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XFlush (display);

    bool answered = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! answered && std::chrono::steady_clock::now() < end)
    {
        XEvent event {};
        if (XCheckTypedWindowEvent (display, probe, PropertyNotify, &event))
            answered = event.xproperty.atom == extents;
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    XDestroyWindow (display, probe);
    return answered;
}
} // namespace talvor::test
