// The framework's own X display, symbols and lock come with its X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/DesktopWindows.h"

#include "platform/DesktopEventPump.h"
#include "platform/WindowFrame.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace talvor::platform
{
namespace
{
/** Shows a top-level window where it belongs, allowing for the frame of the window manager.

    Until a window is shown, its native window stays where the framework believes it to be
    (the window's own area): the framework reads the native window's place back whenever the
    manager reports a change, so anything else would be taken for a move. Right before the
    window is shown (told before the native window is mapped), the window is moved away and
    back: the framework then tells the manager where the window wants to be, which some of
    its own calls have dropped by then, and allows for the frame it now knows of. Hidden
    again, the window is handed back to the desktop and left where its frame was (one title
    bar higher), so the place it had is kept for its next showing. Lives as long as its
    window. */
class PlaceKeeper : private juce::ComponentListener
{
public:
    explicit PlaceKeeper (juce::Component& w) : window (w) { window.addComponentListener (this); }

private:
    void componentVisibilityChanged (juce::Component&) override
    {
        if (! window.isVisible())
        {
            place = window.getBounds();
            return;
        }
        auto* peer = window.getPeer();
        if (peer == nullptr)
            return;
        const auto target = place.value_or (window.getBounds());

        // The framework's first paint of a native window (and the first after a pause) hands
        // the window's bounds back to the manager: it happens now, before the move below.
        window.repaint();
        peer->performAnyPendingRepaintsNow();

        window.setBounds (target.translated (0, 1));
        window.setBounds (target);
    }

    void componentMovedOrResized (juce::Component&, bool, bool) override
    {
        // Moved while hidden: by the program (it shows there), or by the window manager
        // letting go of it (the frame's place; not a move to keep).
        if (window.isVisible() || ! place.has_value())
            return;
        juce::BorderSize<int> frame;
        if (auto* peer = window.getPeer())
            if (const auto known = peer->getFrameSizeIfPresent())
                frame = *known;
        if (window.getBounds() != place->translated (-frame.getLeft(), -frame.getTop()))
            place = window.getBounds();
    }

    void componentBeingDeleted (juce::Component&) override
    {
        window.removeComponentListener (this);
        delete this;
    }

    juce::Component& window;
    std::optional<juce::Rectangle<int>> place; // where it is to show again, once it has been hidden
};

/** The framework's request to put one window right behind another (made for each window
    that a modal window blocks, whenever a blocked window is clicked, activated or brought
    up) names the two windows the other way round, so the X server or the window manager
    is asked to put the modal window behind the one it blocks; and a manager such as
    openbox takes any request to go below as one to go to the bottom, under every other
    program's windows. It is made only for that. The modal windows are marked as dialogs of
    the windows they are opened from (makeModalDialogOf), so the window manager keeps them
    in front already; the request is dropped. */
void dropRestackRequests (::Display*, ::Window*, int) {}

void keepModalWindowsInFront()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (auto* windowing = juce::XWindowSystem::getInstance(); windowing->isX11Available())
        juce::X11Symbols::getInstance()->xRestackWindows = dropRestackRequests;
}
} // namespace

void addToDesktopAtItsBounds (juce::TopLevelWindow& window)
{
    DesktopEventPump::ensureRunning();
    keepModalWindowsInFront();
    if (window.isOnDesktop())
        window.removeFromDesktop();
    window.addToDesktop();
    // The manager's frame is known before the window is first shown.
    if (auto* peer = window.getPeer())
        requestWindowFrameExtents ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
    new PlaceKeeper (window); // deletes itself with the window
    jassert (! window.isVisible()); // shown by its owner once placed
}

void makeModalDialogOf (juce::TopLevelWindow& dialog, juce::Component* owner)
{
    auto* top = owner != nullptr ? owner->getTopLevelComponent() : nullptr;
    auto* ownerPeer = top != nullptr && top != &dialog ? top->getPeer() : nullptr;
    auto* peer = dialog.getPeer();
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    if (ownerPeer == nullptr || peer == nullptr || display == nullptr)
        return;
    jassert (! dialog.isVisible()); // the manager reads these when it takes the window on

    const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    auto ownerWindow = (::Window) (juce::pointer_sized_uint) ownerPeer->getNativeHandle();
    using juce::XWindowSystemUtilities::Atoms;
    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;

    // In front of its owner, given the focus in the owner's place, brought up with it.
    x->xChangeProperty (display, window, XA_WM_TRANSIENT_FOR, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*> (&ownerWindow), 1);
    auto dialogType = Atoms::getCreating (display, "_NET_WM_WINDOW_TYPE_DIALOG");
    x->xChangeProperty (display, window, Atoms::getCreating (display, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*> (&dialogType), 1);

    const auto stateProperty = Atoms::getCreating (display, "_NET_WM_STATE");
    const auto modal = Atoms::getCreating (display, "_NET_WM_STATE_MODAL");
    std::vector<unsigned long> states;
    {
        juce::XWindowSystemUtilities::GetXProperty current (display, window, stateProperty, 0, 64, false, XA_ATOM);
        if (current.success && current.actualType == XA_ATOM && current.actualFormat == 32)
        {
            const auto* items = reinterpret_cast<const unsigned long*> (current.data); // 32-bit items come as longs
            states.assign (items, items + current.numItems);
        }
    }
    if (std::find (states.begin(), states.end(), (unsigned long) modal) == states.end())
        states.push_back (modal);
    x->xChangeProperty (display, window, stateProperty, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*> (states.data()), (int) states.size());
}
} // namespace talvor::platform
