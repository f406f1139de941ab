#pragma once

#include <juce_core/juce_core.h>

#include "session/SessionModel.h"

namespace talvor
{
/** The autosave of the last session: LastSession.talvor in the per-user folder. */
juce::File lastSessionFile();

/** Reads a session file into session. Returns an empty text on success, else the error. */
juce::String readSessionFile (const juce::File& file, SessionState& session);
} // namespace talvor
