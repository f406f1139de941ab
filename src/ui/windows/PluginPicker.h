#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvor
{
class Engine;
}

namespace talvor::ui
{
/** Shows the plugin picker for one insert slot in a sheet titled "Insert " and slot + 1. */
void showPluginPicker (Engine& engine, int channel, int slot, juce::Component* parent);
} // namespace talvor::ui
