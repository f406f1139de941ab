/*
 * Builds the mixer header's status strip as a row of captioned cells, each pairing a caption and a
 * fixed cell width with one child component and that child's own size. The constructor fills the
 * cell table once, and resized and paint both walk it left to right with the same margin and gap
 * arithmetic, so the captions painted above line up with the children placed below. update
 * re-reads the engine and the control centre whenever it is called. updateLoadMeter is fed
 * separately from meter snapshots and touches the meter only when its lit segment count would
 * change.
 */
#include "ui/main/StatusBar.h"

#include "control/ControlCenter.h"
#include "engine/Engine.h"
#include "engine/MeterSnapshot.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Palette.h"

#include <cmath>

namespace talvor::ui
{
namespace
{
constexpr int cellGap = 17;
constexpr int sideMargin = 10;
} // namespace

StatusBar::StatusBar (Engine& e, ControlCenter& cc)
    : engine (e),
      controlCenter (cc),
      sceneText ({}, font (12, 2), colours::text, juce::Justification::centredLeft),
      sampleRateText ({}, monoFont (12, 2), colours::text, juce::Justification::centredLeft),
      bufferText ({}, monoFont (12, 2), colours::text, juce::Justification::centredLeft)
{
    setComponentID ("statusBar");

    // The dots and the load meter only display state, so a press on them goes to the bar beneath.
    for (auto* dot : { &audioDot, &remoteDot })
    {
        dot->diameter = 10.0f;
        dot->outline = true;
        dot->setInterceptsMouseClicks (false, false);
    }
    loadMeter.setInterceptsMouseClicks (false, false);

    programButton.setComponentID ("status.program");
    programButton.setTooltip ("Toggle the Program window: plugin clipboard Copy/Paste, scene (Snapshot) controls, and "
                              "per-insert plugin preset Save/Copy/Recall-Safe, in a separate window you can keep open "
                              "side-by-side with the main window.");
    programButton.onClick = [this]
    {
        if (onProgramClicked)
            onProgramClicked();
    };

    copyButton.setComponentID ("status.copy");
    copyButton.setTooltip ("Arm Copy, then click a loaded plugin slot to copy it (settings included). Click again to cancel.");
    copyButton.onClick = [this] { engine.toggleClipboardCopyMode(); };
    pasteButton.setComponentID ("status.paste");
    pasteButton.onClick = [this] { engine.toggleClipboardPasteMode(); };

    // Each entry gives the caption, cell width, component, component width and component height.
    // The cell widths sum to 530; adding 20 of margin and 7 gaps of 17 gives the 669 that
    // getIdealWidth returns.
    cells = {
        { "SCENE", 100, &sceneText, 100, 16 },
        { "WINDOW", 74, &programButton, programButton.getIdealWidth(), 15 },
        { "SMP RATE", 44, &sampleRateText, 44, 16 },
        { "BUFFER", 44, &bufferText, 44, 16 },
        { "AUDIO", 44, &audioDot, 10, 10 },
        { "REMOTE", 44, &remoteDot, 10, 10 },
        { "CPU", 92, &loadMeter, 68, 10 },
        { "PLUGIN", 88, &pluginCell, copyButton.getIdealWidth() + 4 + pasteButton.getIdealWidth(), 15 },
    };
    for (auto& cell : cells)
        addAndMakeVisible (cell.component);

    // Copy and Paste sit 4 px apart inside one plain component, so the PLUGIN cell treats them as
    // a single child whose width is both ideal widths plus that gap.
    pluginCell.addAndMakeVisible (copyButton);
    pluginCell.addAndMakeVisible (pasteButton);
    copyButton.setBounds (0, 0, copyButton.getIdealWidth(), 15);
    pasteButton.setBounds (copyButton.getWidth() + 4, 0, pasteButton.getIdealWidth(), 15);

    sceneText.setComponentID ("status.scene");
    sampleRateText.setComponentID ("status.rate");
    bufferText.setComponentID ("status.buffer");
    audioDot.setComponentID ("status.audio");
    remoteDot.setComponentID ("status.remote");
    loadMeter.setComponentID ("status.load");
}

StatusBar::~StatusBar() = default;

void StatusBar::update (bool programWindowVisible)
{
    const auto current = engine.getCurrentSnapshotIndex();
    const auto& snapshots = engine.getSnapshots();
    // The index is optional and can outlast the snapshot it named; the bounds check shows the dash
    // instead of reading past the list.
    if (current.has_value() && *current >= 0 && *current < (int) snapshots.size())
        sceneText.setText (snapshots[(size_t) *current].name);
    else
        sceneText.setText (juce::String::fromUTF8 ("—"));

    programButton.setArmed (programWindowVisible); // repaints only on a change

    // The rate shows only while a main device is selected, truncated to whole kHz: 44100 gives
    // "44k" and 48000 gives "48k".
    if (engine.getMainDeviceSelection().has_value())
        sampleRateText.setText (juce::String ((int) (engine.getSampleRate() / 1000.0)) + "k");
    else
        sampleRateText.setText ("--");

    bufferText.setText (juce::String (engine.getBufferSize()));

    // setActive runs only when the dot's state actually differs from the engine's.
    if (audioDot.active != engine.isRunning())
        audioDot.setActive (engine.isRunning());

    // The remote dot is lit whenever the control centre lists at least one MIDI input device.
    const bool midiInputExists = ! controlCenter.getMIDIInputDevices().empty();
    if (remoteDot.active != midiInputExists)
        remoteDot.setActive (midiInputExists);

    copyButton.setArmed (engine.getClipboardMode() == Engine::clipboardCopy);
    pasteButton.setArmed (engine.getClipboardMode() == Engine::clipboardPaste);

    const auto& clipboard = engine.getPluginClipboard();
    pasteButton.setEnabled (clipboard.has_value());
    // The tooltip names the plugin on the clipboard; when the clipboard is empty the button is
    // disabled and the tip says why.
    const auto pasteTip = clipboard.has_value()
                              ? "Arm Paste, then click any insert slot to paste " + clipboard->pluginName
                                    + juce::String::fromUTF8 (" there. Stays armed so you can paste it onto more slots — "
                                                              "click Paste again (or Copy) to stop.")
                              : juce::String::fromUTF8 ("Copy a plugin first — nothing on the clipboard yet.");
    // update runs repeatedly, so the tooltip is replaced only when its text differs.
    if (pasteButton.getTooltip() != pasteTip)
        pasteButton.setTooltip (pasteTip);
}

int StatusBar::loadSegments (float load)
{
    // Worked cases: 0.5 gives ceil(6) = 6 segments, 0.01 gives 1, so any load above zero lights at
    // least one, and 1.5 clamps to 12.
    if (! std::isfinite (load) || load < 0.0f)
        load = 0.0f;
    load = juce::jmin (load, 1.0f);
    return (int) std::ceil (load * 12.0f);
}

void StatusBar::updateLoadMeter (const MeterSnapshot& snapshot)
{
    // setLoad runs only when the segment count would change; a NaN or infinite load is passed on
    // as 0, the value loadSegments counted it as.
    if (loadSegments (snapshot.load) != loadMeter.getLitSegments())
        loadMeter.setLoad (std::isfinite (snapshot.load) ? snapshot.load : 0.0f);
}

int StatusBar::getIdealWidth() const
{
    int width = 2 * sideMargin;
    for (const auto& cell : cells)
        width += cell.cellWidth;
    return width + cellGap * juce::jmax (0, (int) cells.size() - 1);
}

void StatusBar::resized()
{
    // Each cell uses a 30-px band centred in the bar: a 10-px caption row at its top and, from 12
    // px down, an 18-px slot in which the child is centred by its height, so a 10-px dot lands at
    // top + 16.
    const int top = (getHeight() - 30) / 2;
    int x = sideMargin;
    for (size_t i = 0; i < cells.size(); ++i)
    {
        const auto& cell = cells[i];
        if (i > 0)
            x += cellGap;
        // The width is the smaller of the cell and component widths, so a component wider than its
        // cell, such as the Program button, is clipped to the cell.
        cell.component->setBounds (x, top + 12 + (18 - cell.componentHeight) / 2,
                                   juce::jmax (0, juce::jmin (cell.cellWidth, cell.componentWidth)), cell.componentHeight);
        x += cell.cellWidth;
    }
}

void StatusBar::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const juce::Rectangle<float> box (0.5f, 0.5f, (float) w - 1.0f, (float) h - 1.0f);
    g.setColour (colours::sunken);
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (colours::outline);
    g.drawRoundedRectangle (box, 4.0f, 1.0f);

    const int top = (h - 30) / 2;
    g.setFont (font (8, 1));
    int x = sideMargin;
    for (size_t i = 0; i < cells.size(); ++i)
    {
        if (i > 0)
        {
            g.setColour (colours::outline);
            // The divider sits 8 px into the 17-px gap and is 22 px tall, centred vertically in
            // the bar.
            g.fillRect (x + 8, (h - 22) / 2, 1, 22);
            x += cellGap;
        }
        g.setColour (colours::secondaryText);
        g.drawText (cells[i].caption, juce::Rectangle<int> (x, top, cells[i].cellWidth, 10), juce::Justification::centredLeft, false);
        x += cells[i].cellWidth;
    }
}
} // namespace talvor::ui
