#include "ui/windows/DeviceSettingsContent.h"

#include "ui/kit/Palette.h"

namespace talvor::ui
{
DeviceSettingsContent::DeviceSettingsContent (Engine&, ControlCenter&)
{
    setOpaque (true);
    setSize (480, 620);
}

void DeviceSettingsContent::paint (juce::Graphics& g)
{
    g.fillAll (colours::background);
}
} // namespace talvor::ui
