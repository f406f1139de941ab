#include "ui/main/SnapshotsPanel.h"

#include "ui/kit/Palette.h"

namespace talvor::ui
{
SnapshotsPanel::SnapshotsPanel (Engine&, ControlCenter&, std::function<void()> done) : onDone (std::move (done))
{
    setOpaque (true);
    setWantsKeyboardFocus (true);
    setSize (440, 730);
}

void SnapshotsPanel::paint (juce::Graphics& g)
{
    g.fillAll (colours::background);
}
} // namespace talvor::ui
