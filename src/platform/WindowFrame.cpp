/*
 * Asks an EWMH window manager for a window's frame extents over a short-lived X connection of its
 * own, then polls the window until the manager has written them. Xlib is bound at run time only
 * once. readProperty fetches a property's 32-bit items. The request is sent only when the root
 * window lists it as supported. The caller learns only whether the extents are there, not their
 * values.
 */
#include "platform/WindowFrame.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <dlfcn.h>
#include <thread>
#include <type_traits>
#include <vector>

namespace talvor::platform
{
namespace
{
/** The few Xlib calls needed here, loaded from the system's library when first used (as the
    framework loads it), so that nothing links against X11 and a machine without it simply
    has no frames to ask for. */
struct Xlib
{
    decltype (&::XOpenDisplay) openDisplay = nullptr;
    decltype (&::XCloseDisplay) closeDisplay = nullptr;
    decltype (&::XInternAtom) internAtom = nullptr;
    decltype (&::XDefaultRootWindow) defaultRootWindow = nullptr;
    decltype (&::XSendEvent) sendEvent = nullptr;
    decltype (&::XFlush) flush = nullptr;
    decltype (&::XGetWindowProperty) getWindowProperty = nullptr;
    decltype (&::XFree) free = nullptr;

    // True only when the library opened and all eight symbols resolved; the && chain stops at the
    // first one missing.
    bool loaded = false;

    Xlib()
    {
        auto* lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (lib == nullptr)
            return;
        const auto load = [lib] (auto& fn, const char* name)
        {
            fn = reinterpret_cast<std::remove_reference_t<decltype (fn)>> (dlsym (lib, name));
            return fn != nullptr;
        };
        loaded = load (openDisplay, "XOpenDisplay") && load (closeDisplay, "XCloseDisplay")
                 && load (internAtom, "XInternAtom") && load (defaultRootWindow, "XDefaultRootWindow")
                 && load (sendEvent, "XSendEvent") && load (flush, "XFlush")
                 && load (getWindowProperty, "XGetWindowProperty") && load (free, "XFree");
    }

    static const Xlib& get()
    {
        // Built on first use by the first thread that arrives; later calls reuse the result, so a
        // missing library is never looked for again.
        static const Xlib instance;
        return instance;
    }
};

/** The 32-bit items of a window property (atoms, cardinals); empty when it is not set. */
std::vector<unsigned long> readProperty (const Xlib& x, Display* display, Window window, Atom property, Atom type)
{
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    // The length of 1024 counts 32-bit units, and False leaves the property on the window; a
    // property in any other format gives no items.
    if (x.getWindowProperty (display, window, property, 0, 1024, False, type, &actualType, &actualFormat, &count,
                             &remaining, &data) == Success
        && data != nullptr && actualFormat == 32)
    {
        const auto* values = reinterpret_cast<const unsigned long*> (data); // Xlib hands 32-bit items as longs
        items.assign (values, values + count);
    }
    // Freed even when the format check failed.
    if (data != nullptr)
        x.free (data);
    return items;
}

bool managerAnswersFrameRequests (const Xlib& x, Display* display, Atom request)
{
    // With True, internAtom creates no atom: None means no client has ever named _NET_SUPPORTED,
    // so nothing is advertised.
    const Atom supported = x.internAtom (display, "_NET_SUPPORTED", True);
    if (supported == None)
        return false;
    for (auto atom : readProperty (x, display, x.defaultRootWindow (display), supported, XA_ATOM))
        if (atom == request)
            return true;
    return false;
}
} // namespace

bool requestWindowFrameExtents (unsigned long nativeWindow, int timeoutMs)
{
    const auto& x = Xlib::get();
    if (! x.loaded || nativeWindow == 0)
        return false;
    // nullptr opens the display named by the DISPLAY environment variable.
    auto* display = x.openDisplay (nullptr);
    if (display == nullptr)
        return false;

    bool known = false;
    const Atom request = x.internAtom (display, "_NET_REQUEST_FRAME_EXTENTS", False);
    const Atom extents = x.internAtom (display, "_NET_FRAME_EXTENTS", False);
    if (managerAnswersFrameRequests (x, display, request))
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = (Window) nativeWindow;
        event.xclient.message_type = request;
        event.xclient.format = 32;
        // A client message reaches the window manager when it is sent to the root window with
        // these substructure masks. Flushing puts it on the wire before polling begins.
        x.sendEvent (display, x.defaultRootWindow (display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        x.flush (display);

        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        // The extents are four cardinals. The property is read at least once even with a zero
        // timeout, then every 2 ms until the deadline.
        while (! (known = readProperty (x, display, (Window) nativeWindow, extents, XA_CARDINAL).size() == 4)
               && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    x.closeDisplay (display);
    return known;
}
} // namespace talvor::platform
