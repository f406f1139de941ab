#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
namespace talvor {
class TalvorApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "TALVOR"; }
    const juce::String getApplicationVersion() override { return "1.0.26"; }
    void initialise (const juce::String&) override {}
    void shutdown() override {}
};
}
