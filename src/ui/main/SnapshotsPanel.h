#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace talvor
{
class Engine;
class ControlCenter;
} // namespace talvor

namespace talvor::ui
{
/** The snapshots page (440 x 730), shown in the "Snapshots" sheet and in the Program
    window; onDone closes whatever shows it. */
class SnapshotsPanel : public juce::Component
{
public:
    SnapshotsPanel (Engine& engine, ControlCenter& controlCenter, std::function<void()> onDone);

    void paint (juce::Graphics& g) override;

private:
    std::function<void()> onDone;
};
} // namespace talvor::ui
