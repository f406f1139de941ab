#pragma once

namespace juce
{
class TooltipWindow;
}

namespace talvor::ui
{
/** On its first call creates the process-wide record of shared windows, makes the shared
    look-and-feel the framework's default and creates the tooltip window (600 ms delay).
    Later calls do nothing. The help and about windows are made by their show functions. */
void ensureSharedWindows();

/** Deletes the help window, the about window and then the tooltip window, frees the
    record, resets the framework's default look-and-feel and deletes the shared one.
    Safe to call when nothing was created; ensureSharedWindows afterwards starts over. */
void destroySharedWindows();

/** True while the shared-window record exists. */
bool sharedWindowsExist();

/** The shared tooltip window, or null while the record does not exist. */
juce::TooltipWindow* getSharedTooltipWindow();
} // namespace talvor::ui
