#pragma once

#include <juce_core/juce_core.h>

namespace talvor::platform
{
/** The per-user folder of TALVOR: ~/.config/TALVOR on Linux. Settings, the log, the
    autosave and the plugin files live there. Not created by this call. */
juce::File userDataFolder();

/** The per-user folder, created with its parents when missing. */
juce::File ensureUserDataFolder();

/** Makes sure a folder exists (created with its parents when missing) and this user can
    create files in it. Empty when it can be used, else a sentence that says what is
    wrong and names the path: "/home/x/.config/TALVOR is a file, not a folder." */
juce::String makeUsableFolder (const juce::File& folder);

/** The user's Documents folder (XDG_DOCUMENTS_DIR or ~/Documents). */
juce::File documentsFolder();

/** The name of the running executable's file (no folder). */
juce::String executableFileName();
} // namespace talvor::platform
