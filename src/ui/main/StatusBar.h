#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/kit/Buttons.h"
#include "ui/kit/Layout.h"
#include "ui/kit/Meters.h"

#include <functional>
#include <vector>

namespace talvor
{
class Engine;
class ControlCenter;
struct MeterSnapshot;
} // namespace talvor

namespace talvor::ui
{
/** The compact panel at the right end of the mixer header: scene, Program window toggle,
    sample rate, buffer, audio and remote dots, processing load and the plugin clipboard's
    Copy and Paste, each in a captioned cell. */
class StatusBar : public juce::Component
{
public:
    StatusBar (Engine& engine, ControlCenter& controlCenter);
    ~StatusBar() override;

    /** Run by the Program button. */
    std::function<void()> onProgramClicked;

    /** Re-reads everything but the load from the engine. */
    void update (bool programWindowVisible);
    /** Takes the load of a meter snapshot; repaints only when the lit segments change. */
    void updateLoadMeter (const MeterSnapshot& snapshot);
    /** The lit segments of the load meter for a load (NaN, infinite or negative count as
        0, above 1 as 1). */
    static int loadSegments (float load);

    /** 20 + the cell widths + 17 per gap between cells (669). */
    int getIdealWidth() const;

    struct Cell
    {
        juce::String caption;
        int cellWidth;
        juce::Component* component;
        int componentWidth;
        int componentHeight;
    };
    const std::vector<Cell>& getCells() const noexcept { return cells; }

    Text& getSceneText() noexcept { return sceneText; }
    SmallButton& getProgramButton() noexcept { return programButton; }
    Text& getSampleRateText() noexcept { return sampleRateText; }
    Text& getBufferText() noexcept { return bufferText; }
    StatusDot& getAudioDot() noexcept { return audioDot; }
    StatusDot& getRemoteDot() noexcept { return remoteDot; }
    LoadMeterView& getLoadMeter() noexcept { return loadMeter; }
    SmallButton& getCopyButton() noexcept { return copyButton; }
    SmallButton& getPasteButton() noexcept { return pasteButton; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    Engine& engine;
    ControlCenter& controlCenter;
    std::vector<Cell> cells;

    Text sceneText;
    SmallButton programButton { "Program" };
    Text sampleRateText, bufferText;
    StatusDot audioDot, remoteDot;
    LoadMeterView loadMeter;
    juce::Component pluginCell;
    SmallButton copyButton { "Copy" }, pasteButton { "Paste" };
};
} // namespace talvor::ui
