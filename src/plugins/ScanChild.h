#pragma once

#include <juce_core/juce_core.h>

namespace talvor
{
/** The scan child's side: scans one plugin file or identifier with the named format and
    writes the result file. Returns the process exit code: 0 when the result file was
    written, 1 otherwise. */
int runPluginScanChild (const juce::String& formatName, const juce::String& fileOrIdentifier, const juce::File& resultFile);
} // namespace talvor
