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

    The first window placed this way starts the DesktopEventPump. */
void addToDesktopAtItsBounds (juce::TopLevelWindow& window);
} // namespace talvor::platform
