#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "control/ControlCenter.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Inputs.h"
#include "ui/kit/Layout.h"
#include "ui/kit/Meters.h"

#include <functional>
#include <memory>

namespace talvor
{
class Engine;
struct MeterSnapshot;
} // namespace talvor

namespace talvor::ui
{
/** One of a program cell's five big switches. A left click is an ordinary click; a
    right-button press opens the learn menu ("Learn MIDI" or "Cancel Learn", and
    "Clear MIDI" when a note is bound) instead. Shows the learned note, or a blinking
    "LEARN…" while waiting for one, as a second line. */
class ProgramButton : public juce::Button // (a framework button is already a tooltip client)
{
public:
    ProgramButton (const juce::String& caption, bool useSymbolFont);

    /** What a button shows: the members below of the same names. */
    struct Look
    {
        juce::String caption, bindingText;
        bool lit = false, learning = false, blinkOn = false, hasBinding = false;
        juce::Colour litColour;
    };
    /** Takes a look, repainting only when something drawn changed. */
    void show (const Look& look);

    /** The learn menu as it would open now (item 1 learn or cancel, item 2 clear). */
    juce::PopupMenu createMenu() const;
    /** What a menu choice does: 1 calls onLearnClicked, 2 onClearClicked, anything else
        (a dismissed menu) nothing. */
    void handleMenuResult (int result);

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;

    juce::String caption;
    juce::String bindingText;
    bool lit = false;
    bool learning = false;
    bool blinkOn = false;
    bool hasBinding = false;
    juce::Colour litColour;
    std::function<void()> onLearnClicked, onClearClicked;
    bool useSymbolFont;

private:
    bool rightPress = false;
};

/** One channel in the program grid: name, status line, the five switches, the meters and
    a trim fader. Reads everything from the engine and the control centre on refresh. */
class ProgramCell : public juce::Component
{
public:
    ProgramCell (Engine& engine, ControlCenter& controlCenter, int channel);
    ~ProgramCell() override;

    /** Re-reads the channel; blink is the grid's current blink phase. */
    void refresh (bool blink);
    void wire (ProgramButton& button, ControlCenter::StripMidiTrigger kind);

    /** "−inf dB" for a trim of 0 or less (or one that is not a number), else the gain in
        dB as "%+.1f dB". */
    static juce::String formatTrim (double trim);

    int getChannel() const noexcept { return channel; }
    bool isStereo() const noexcept { return stereo; }
    const juce::String& getName() const noexcept { return name; }
    const juce::String& getStatusText() const noexcept { return statusText; }
    juce::Colour getStatusColour() const noexcept { return statusColour; }
    const juce::String& getTrimText() const noexcept { return trimText; }
    juce::Rectangle<int> getNameArea() const noexcept { return nameArea; }
    juce::Rectangle<int> getStatusArea() const noexcept { return statusArea; }
    juce::Rectangle<int> getTrimTextArea() const noexcept { return trimTextArea; }
    VerticalFader* getTrimFader() const noexcept { return trimFader.get(); }
    float getFaderScale() const noexcept { return faderScale; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    Engine& engine;
    ControlCenter& controlCenter;
    const int channel;

    ProgramButton bypassButton, muteButton, roleButton, maleButton, femaleButton;
    MeterView monoMeter, leftMeter, rightMeter;
    GateMeterView gainReductionMeter;

private:
    juce::String name, statusText, trimText;
    juce::Colour statusColour;
    bool stereo = false;
    juce::Rectangle<int> nameArea, statusArea, trimTextArea;
    std::unique_ptr<VerticalFader> trimFader;
    float faderScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgramCell)
};

/** The "Program View" of the mixer body: one cell per engine channel, laid out in as many
    columns as give the largest cells, under a header row with a hint and the two MIDI
    template buttons. Blinks the buttons waiting for a MIDI note while a learn of theirs
    is pending. Message thread only. */
class ProgramGridView : public juce::Component, private juce::Timer
{
public:
    ProgramGridView (Engine& engine, ControlCenter& controlCenter);
    ~ProgramGridView() override;

    /** Starts or stops the blink, then refreshes every cell. */
    void refresh();
    void updateMeters (const MeterSnapshot& meters);
    void clearMeters();

    /** The number of columns for count cells in a width x height area: the one whose cells
        (8 px apart) are widest while at least 2.6 times as high as wide; ties go to
        fewer columns. 1 for no cells. */
    static int chooseColumnCount (int count, int width, int height);

    int getNumCells() const noexcept { return cells.size(); }
    ProgramCell& getCell (int index) const noexcept { return *cells[index]; }
    bool isBlinking() const noexcept { return isTimerRunning(); }
    bool getBlinkPhase() const noexcept { return blinkOn; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    std::function<void()> onSaveMIDITemplate, onLoadMIDITemplate;

    Engine& engine;
    ControlCenter& controlCenter;
    Text hint;
    IconTextButton saveTemplateButton, loadTemplateButton;

private:
    void timerCallback() override;

    juce::OwnedArray<ProgramCell> cells;
    bool blinkOn = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgramGridView)
};
} // namespace talvor::ui
