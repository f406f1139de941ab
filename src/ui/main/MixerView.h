#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvor
{
class Engine;
class ControlCenter;
class TalvorApp;

/** The mixer view inside the main window. */
class MixerView : public juce::Component, private juce::ChangeListener
{
public:
    MixerView (Engine& engine, ControlCenter& controlCenter, TalvorApp& app);
    ~MixerView() override;

    Engine& getEngine() noexcept { return engine; }

    void paint (juce::Graphics&) override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    Engine& engine;
    ControlCenter& controlCenter;
    TalvorApp& app;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixerView)
};
} // namespace talvor
