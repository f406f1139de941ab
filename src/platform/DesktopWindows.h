#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvor::platform
{
/** Puts a hidden top-level window that is set up completely (title bar, style, content and
    size) on the desktop, so that the window manager meets it once, at its final size; when
    its owner shows it, its own area (not the manager's frame round it) lands at its bounds,
    and shown again after being hidden it comes back where it was.

    A window that goes on the desktop first and is sized afterwards passes through other
    sizes on the way (1 x 1, then the framework's 128 x 128 minimum); a window manager that
    is slow to follow can hand one of those back to the framework, which then keeps it.

    A window that is on the desktop already (the framework puts its message boxes there as
    it makes them, before their buttons are added) is taken off it first.

    The first window placed this way starts the DesktopEventPump, and from then on the
    framework's request to put one window right behind another, which it makes only for the
    windows a modal window blocks and with the two windows the wrong way round (a manager
    such as openbox then sinks the modal window and its owners under every other program),
    is no longer sent: the manager keeps the program's modal windows in front of the
    windows they were opened from (makeModalDialogOf). */
void addToDesktopAtItsBounds (juce::TopLevelWindow& window);

/** Marks a top-level window that is on the desktop but not shown yet as a modal dialog of
    the window that holds owner (the window it is opened from): the transient-for hint, the
    dialog window type and the modal state, which the window manager reads when the window
    is first shown. The manager then keeps it in front of that window (and of the windows
    that one is a dialog of), brings it up with them, and gives it the focus when one of
    them is clicked or activated. Nothing for a null owner, or one that is not in a window
    on the desktop. Message thread only. */
void makeModalDialogOf (juce::TopLevelWindow& dialog, juce::Component* owner);
} // namespace talvor::platform
