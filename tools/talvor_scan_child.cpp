// The plugin scan child as a console program: talvor_scan_child --talvor-scan <format>
// <file or identifier> <result file>. Exit code as TALVOR's own scan-child mode.

#include "plugins/ScanChild.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc < 5 || juce::String (argv[1]) != "--talvor-scan")
    {
        std::fprintf (stderr, "usage: %s --talvor-scan <format> <file or identifier> <result file>\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    return talvor::runPluginScanChild (juce::String::fromUTF8 (argv[2]), juce::String::fromUTF8 (argv[3]),
                                       juce::File (juce::String::fromUTF8 (argv[4])));
}
