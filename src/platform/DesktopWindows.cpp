#include "platform/DesktopWindows.h"

#include "platform/DesktopEventPump.h"
#include "platform/WindowFrame.h"

#include <optional>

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
} // namespace

void addToDesktopAtItsBounds (juce::TopLevelWindow& window)
{
    DesktopEventPump::ensureRunning();
    if (window.isOnDesktop())
        window.removeFromDesktop();
    window.addToDesktop();
    // The manager's frame is known before the window is first shown.
    if (auto* peer = window.getPeer())
        requestWindowFrameExtents ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
    new PlaceKeeper (window); // deletes itself with the window
    jassert (! window.isVisible()); // shown by its owner once placed
}
} // namespace talvor::platform
