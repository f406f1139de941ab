#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvor
{
class Engine;
class ControlCenter;
} // namespace talvor

namespace talvor::ui
{
/** The "Audio / MIDI Devices" page (480 x 620), shown in a sheet over the mixer. */
class DeviceSettingsContent : public juce::Component
{
public:
    DeviceSettingsContent (Engine& engine, ControlCenter& controlCenter);

    void paint (juce::Graphics& g) override;
};
} // namespace talvor::ui
