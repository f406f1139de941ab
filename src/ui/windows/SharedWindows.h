#pragma once

namespace talvor::ui
{
/** On its first call creates the process-wide record of shared windows, makes the shared
    look-and-feel the framework's default and creates the tooltip window (600 ms delay).
    Later calls do nothing. */
void ensureSharedWindows();

/** Deletes the help and about windows, then the tooltip window, then resets the default
    look-and-feel and deletes the shared one. Safe to call when nothing was created. */
void releaseSharedWindows();

/** True while the shared-window record exists. */
bool sharedWindowsExist();
} // namespace talvor::ui
