/*
 * Acts as a minimal X11 window manager for tests. start claims substructure redirect on the root
 * window, which only one client may hold, and hands its Display connection to a thread that polls
 * for MapRequest and ConfigureRequest events. A window's first request, or each request until its
 * first resize, is carried out at once, and the request that begins a stall starts a stall of
 * stallMs. Requests arriving while others are held, or from windows already stalled, queue up and
 * are replayed in order once the stall ends. holding and carriedOut are atomics that the test
 * thread reads.
 */
#include "support/StallingWindowManager.h"

#include <X11/Xlib.h>

#include <chrono>
#include <deque>
#include <set>

namespace talvor::test
{
namespace
{
// File-level flag because an Xlib error handler gets no user data; start resets it before each
// check.
bool anotherManager = false;

int noteRedirectRefused (Display*, XErrorEvent* e)
{
    if (e->error_code == BadAccess)
        anotherManager = true;
    return 0;
}
} // namespace

StallingWindowManager::StallingWindowManager (int stall, StallFrom from) : stallMs (stall), stallFrom (from) {}

StallingWindowManager::~StallingWindowManager()
{
    // run checks stop about once per millisecond, so join waits little longer than the event
    // handling in progress.
    stop = true;
    if (thread.joinable())
        thread.join();
}

bool StallingWindowManager::start()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    anotherManager = false;
    auto* previous = XSetErrorHandler (&noteRedirectRefused);
    XSelectInput (display, DefaultRootWindow (display), SubstructureRedirectMask | SubstructureNotifyMask);
    // Forces the server's answer, so a BadAccess, meaning another client already holds redirect,
    // reaches noteRedirectRefused before the previous handler is restored.
    XSync (display, False);
    XSetErrorHandler (previous);
    if (anotherManager)
    {
        XCloseDisplay (display);
        return false;
    }
    // From here on only the thread uses the display, and it closes it when it stops.
    thread = std::thread ([this, display] { run (display); });
    return true;
}

void StallingWindowManager::run (void* displayHandle)
{
    auto* display = static_cast<Display*> (displayHandle);
    using Clock = std::chrono::steady_clock;
    std::deque<XEvent> held;
    std::set<Window> stalled; // windows whose stall has begun
    Clock::time_point releaseAt {};

    const auto resizes = [&] (const XEvent& e)
    {
        if (e.type != ConfigureRequest || (e.xconfigurerequest.value_mask & (CWWidth | CWHeight)) == 0)
            return false;
        Window root;
        int x, y;
        unsigned int width, height, border, depth;
        // A window whose geometry cannot be read counts as resized and so begins its stall.
        if (! XGetGeometry (display, e.xconfigurerequest.window, &root, &x, &y, &width, &height, &border, &depth))
            return true;
        const auto& r = e.xconfigurerequest;
        // For example, asking for width 300 on a window already 300 wide, with no height in the
        // mask, does not count as a resize.
        return ((r.value_mask & CWWidth) != 0 && (unsigned int) r.width != width)
            || ((r.value_mask & CWHeight) != 0 && (unsigned int) r.height != height);
    };

    const auto carryOut = [&] (XEvent& e)
    {
        if (e.type == MapRequest)
        {
            XMapWindow (display, e.xmaprequest.window);
        }
        else
        {
            const auto& r = e.xconfigurerequest;
            XWindowChanges changes {};
            changes.x = r.x;
            changes.y = r.y;
            changes.width = r.width;
            changes.height = r.height;
            changes.border_width = r.border_width;
            changes.sibling = r.above;
            changes.stack_mode = r.detail;
            XConfigureWindow (display, r.window, (unsigned int) r.value_mask, &changes);
        }
        XFlush (display);
        ++carriedOut;
    };

    while (! stop)
    {
        while (XPending (display) > 0)
        {
            XEvent e;
            XNextEvent (display, &e);
            if (e.type != MapRequest && e.type != ConfigureRequest)
                continue;
            const Window w = e.type == MapRequest ? e.xmaprequest.window : e.xconfigurerequest.window;
            // Once anything is held, every later request, even a new window's first, joins the
            // queue so that order is kept.
            if (stalled.count (w) == 0 && held.empty())
            {
                // A new window's first request (or those before its first resize): at once,
                // then the stall.
                if (stallFrom == StallFrom::firstRequest || resizes (e))
                {
                    stalled.insert (w);
                    releaseAt = Clock::now() + std::chrono::milliseconds (stallMs);
                    holding = true;
                }
                carryOut (e);
                continue;
            }
            held.push_back (e);
            holding = true;
        }
        // The whole queue is replayed in arrival order once the latest stall's releaseAt has
        // passed.
        if (! held.empty() && Clock::now() >= releaseAt)
        {
            while (! held.empty())
            {
                carryOut (held.front());
                held.pop_front();
            }
        }
        if (held.empty() && Clock::now() >= releaseAt)
            holding = false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    XCloseDisplay (display);
}
} // namespace talvor::test
