#include "plugins/ScanChild.h"

namespace talvor
{
int runPluginScanChild (const juce::String&, const juce::String&, const juce::File&)
{
    // The plugin scanner is not part of this build yet: the scan fails.
    return 1;
}
} // namespace talvor
