#pragma once

#include <juce_core/juce_core.h>

namespace talvor::platform
{
/** The per-user folder of TALVOR: ~/.config/TALVOR on Linux. Settings, the log, the
    autosave and the plugin files live there. Not created by this call. */
juce::File userDataFolder();

/** The per-user folder, created with its parents when missing. */
juce::File ensureUserDataFolder();

/** The user's Documents folder (XDG_DOCUMENTS_DIR or ~/Documents). */
juce::File documentsFolder();

/** The name of the running executable's file (no folder). */
juce::String executableFileName();
} // namespace talvor::platform
