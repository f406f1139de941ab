#pragma once

#include <juce_core/juce_core.h>

namespace talvor
{
/** TALVOR.log in the per-user folder; creates the folder when missing. */
juce::File logFilePath();

/** Appends one line to the log. Any thread but the audio thread; never throws and never
    reports failure: a line that cannot be written is counted and the count is reported
    by the next line that can be. */
void logLine (const juce::String& text);

/** The log's time stamp for a moment: "13 Dec 2026 9:03:07". */
juce::String logTimeStamp (const juce::Time& time);
} // namespace talvor
