#include "ui/windows/PluginPicker.h"

#include "ui/kit/Dialogs.h"
#include "ui/kit/Palette.h"

namespace talvor::ui
{
namespace
{
class PluginPickerContent : public juce::Component
{
public:
    PluginPickerContent()
    {
        setOpaque (true);
        setSize (400, 460);
    }

    void paint (juce::Graphics& g) override { g.fillAll (colours::background); }
};
} // namespace

void showPluginPicker (Engine&, int, int slot, juce::Component* parent)
{
    showSheet ("Insert " + juce::String (slot + 1), std::make_unique<PluginPickerContent>(), parent);
}
} // namespace talvor::ui
