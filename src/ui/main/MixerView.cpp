/*
 * Builds the main mixer view and sends the engine's and control centre's messages to the toolbar,
 * banner, header and scrolling body. Meter broadcasts only update the meters, while any other
 * change runs refreshAll over every part. resized stacks the toolbar, an optional banner band, a
 * one-pixel gap, the header, another gap and the viewport, then sizes the body to the viewport's
 * visible width. The constructor hooks the Talvorize window into the engine and registers as a
 * listener. The destructor undoes this in reverse, and detaches the body from the viewport before
 * destroying either.
 */
#include "ui/main/MixerView.h"

#include "control/ControlCenter.h"
#include "engine/Engine.h"
#include "engine/MeterSnapshot.h"
#include "ui/editors/TimeCodeTuneWindow.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Palette.h"
#include "ui/main/MixerBody.h"
#include "ui/main/MixerHeader.h"
#include "ui/main/ProgramWindow.h"
#include "ui/main/SnapshotsPanel.h"
#include "ui/main/TalvorizeWindow.h"
#include "ui/windows/DeviceSettingsContent.h"
#include "ui/windows/PluginPicker.h"

#include <cmath>

namespace talvor::ui
{
//==============================================================================
HMeterColumn::HMeterColumn()
{
    // Neither the column nor its children take clicks, so clicks reach the components behind it.
    setInterceptsMouseClicks (false, false);
    scale.setInterceptsMouseClicks (false, false);
    meter.setBackgroundColour (colours::background);
    addAndMakeVisible (scale);
    addAndMakeVisible (meter);
}

void HMeterColumn::resized()
{
    // The scale reaches 16 px past each end of the meter: 0..264 against 16..256.
    meter.setBounds (16, 0, 240, 14);
    scale.setBounds (0, 15, 264, 10);
}

void sizeTextToFit (Text& label)
{
    // A text 41.3 px wide gives ceil 42 + 2 = 44; a label with no height yet gets 16.
    const int width = (int) std::ceil (textWidth (label.getFont(), label.getText())) + 2;
    label.setSize (width, label.getHeight() > 0 ? label.getHeight() : 16);
}

void MixerView::HScrollViewport::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Plain vertical wheel movement scrolls the page around the strips, not the strips.
    if ((wheel.deltaX == 0.0f && ! e.mods.isShiftDown()) || ! useMouseWheelMoveIfNeeded (e, wheel))
        juce::Component::mouseWheelMove (e, wheel);
}

//==============================================================================
MixerView::MixerView (Engine& e, ControlCenter& cc, AppCommands& a)
    : engine (e),
      controlCenter (cc),
      app (a),
      banner ({}, font (12, 0), colours::red, juce::Justification::topLeft, 0.0f),
      dismissButton (icons::remove, colours::red, 12.0f)
{
    setComponentID ("mixer");
    setOpaque (true);
    // With 16 channels or fewer the view starts showing all of them; otherwise it keeps the member
    // default of 1.
    if (engine.getNumChannels() <= 16)
        layoutMode = 0;

    toolbar = std::make_unique<Toolbar> (*this);
    addAndMakeVisible (*toolbar);
    banner.setComponentID ("mixer.banner");
    addChildComponent (banner);
    dismissButton.setComponentID ("mixer.dismiss");
    dismissButton.setTooltip ("Dismiss this message.");
    dismissButton.onClick = [this] { dismissBanner(); };
    addChildComponent (dismissButton);

    header = std::make_unique<Header> (*this);
    addAndMakeVisible (*header);
    body = std::make_unique<Body> (*this);
    viewport = std::make_unique<juce::Viewport>();
    // The viewport does not own the body; the unique_ptr does, which is why the destructor
    // detaches it first.
    viewport->setViewedComponent (body.get(), false);
    // Only the vertical scroll bar is allowed.
    viewport->setScrollBarsShown (true, false, false, false);
    addAndMakeVisible (*viewport);

    talvorizeWindow = std::make_unique<TalvorizeWindow> (engine);

    // These engine hooks call into this view; the destructor clears them first so the engine
    // cannot reach a destroyed view.
    engine.showTalvorizeWindow = [this]() -> juce::TopLevelWindow* { return talvorizeWindow->show(); };
    engine.isTalvorizeWindowVisible = [this] { return talvorizeWindow != nullptr && talvorizeWindow->isVisible(); };
    engine.closeTalvorizeWindow = [this] { talvorizeWindow->closeButtonPressed(); };

    engine.addChangeListener (this);
    engine.meterBroadcaster.addChangeListener (this);
    controlCenter.addChangeListener (this);

    // Runs before the first layout and refresh, so these read the engine after the scan.
    engine.rescanDevices();

    // Seeded with the current state so the first refreshAll sees no running-to-stopped transition.
    lastRunning = engine.isRunning();
    body->layoutStrips();
    refreshAll();

    // Every 5 s only the header is refreshed.
    startTimer (5000);
}

MixerView::~MixerView()
{
    engine.showTalvorizeWindow = nullptr;
    engine.isTalvorizeWindowVisible = nullptr;
    engine.closeTalvorizeWindow = nullptr;

    stopTimer();
    controlCenter.removeChangeListener (this);
    engine.meterBroadcaster.removeChangeListener (this);
    engine.removeChangeListener (this);

    // The windows go before the body and header, while the listeners are already removed.
    fileChooser.reset();
    timeCodeTuneWindow.reset();
    programWindow.reset();
    talvorizeWindow.reset();

    // The body must be detached first, since the viewport does not own it.
    viewport->setViewedComponent (nullptr, false);
    body.reset();
    viewport.reset();
    header.reset();
    // Then, as members: the dismiss button, the banner and the toolbar.
}

//==============================================================================
std::vector<int> MixerView::getAvailableLayoutModes() const
{
    const int n = engine.getNumChannels();
    // 10 channels give {0, 3}, 24 give {0, 1, 3}, 40 give {0, 1, 2, 3}.
    std::vector<int> modes { 0 };
    if (n > 16)
        modes.push_back (1);
    if (n > 32)
        modes.push_back (2);
    modes.push_back (3);
    return modes;
}

juce::String MixerView::getLayoutModeName (int mode) const
{
    switch (mode)
    {
        case 0: return "All " + juce::String (engine.getNumChannels());
        case 1: return "16 at a Time";
        case 2: return "32 (2 Rows)";
        case 3: return "Program View";
        default: return {};
    }
}

int MixerView::getNumPages() const
{
    const int n = engine.getNumChannels();
    // Rounds up: 40 channels give (40 + 15) / 16 = 3 pages in mode 1 and (40 + 31) / 32 = 2 in
    // mode 2.
    if (layoutMode == 1)
        return (n + 15) / 16;
    if (layoutMode == 2)
        return (n + 31) / 32;
    return 0;
}

void MixerView::setLayoutMode (int mode)
{
    const auto modes = getAvailableLayoutModes();
    // The fallback is the front of the list, which is 0. For example, mode 2 with 20 channels
    // becomes 0.
    layoutMode = std::find (modes.begin(), modes.end(), mode) != modes.end() ? mode : modes.front();
    // The page count depends on the mode, so the page starts over.
    page = 0;
    header->rebuildModes();
    relayoutBody();
}

//==============================================================================
void MixerView::refreshAll()
{
    toolbar->refresh();
    refreshBanner();
    header->refresh();
    body->refreshStrips();
    body->refresh();

    const bool running = engine.isRunning();
    // Only the running-to-stopped edge clears the meters, so levels from before the stop do not
    // stay shown.
    if (lastRunning && ! running)
        clearMeters();
    lastRunning = running;
}

void MixerView::refreshBanner()
{
    // The engine's status text wins over the view's own message.
    const auto text = engine.getStatusText().isNotEmpty() ? engine.getStatusText() : viewMessage;
    const bool show = text.isNotEmpty();
    // Worked out before setText and setVisible overwrite the state it compares.
    const bool changed = show != banner.isVisible() || text != banner.getText();

    banner.setText (text);
    banner.setVisible (show);
    dismissButton.setVisible (show);
    // Re-laid out only on a change, because the banner band shifts everything under it.
    if (changed)
        resized();
}

juce::String MixerView::getBannerText() const
{
    return banner.isVisible() ? banner.getText() : juce::String();
}

bool MixerView::isBannerVisible() const
{
    return banner.isVisible();
}

void MixerView::dismissBanner()
{
    viewMessage.clear();
    // Both sources are cleared; clearing only one would let the other show again.
    engine.setStatusText ({});
    refreshBanner();
}

void MixerView::relayoutBody()
{
    body->layoutStrips();
    body->refreshStrips();
    // After the strips are rebuilt they get the current meter snapshot at once, not at the next
    // broadcast.
    body->updateMeters (engine.getMeterSnapshot());
    header->getStatusBar().updateLoadMeter (engine.getMeterSnapshot());
    resized();
}

void MixerView::clearMeters()
{
    body->clearMeters();
    header->getStatusBar().updateLoadMeter (MeterSnapshot {});
}

//==============================================================================
void MixerView::paint (juce::Graphics& g)
{
    g.fillAll (colours::background);
    g.setColour (colours::outline);
    // One-pixel lines above and below the header; gap() in resized leaves room for them.
    g.fillRect (0, header->getY() - 1, getWidth(), 1);
    g.fillRect (0, header->getBottom(), getWidth(), 1);
}

void MixerView::resized()
{
    // Nothing is placed until all four parts exist.
    if (toolbar == nullptr || header == nullptr || viewport == nullptr || body == nullptr)
        return;

    const int w = getWidth(), h = getHeight();
    toolbar->setBounds (0, 0, w, juce::jmin (h, 40));
    int y = toolbar->getHeight();
    int rest = h - y;

    if (banner.isVisible())
    {
        // At w = 800 the text runs from 16 to 764 and the button sits at 770..784. The band is the
        // text height plus 8 (4 above and below), capped at the height left.
        const int textWidth = w - 52;
        const int textHeight = juce::jmax (16, banner.heightForWidth (textWidth));
        banner.setBounds (16, y + 4, textWidth, textHeight);
        dismissButton.setBounds (w - 30, y + 4, 14, 14);
        const int band = juce::jmin (rest, textHeight + 8);
        y += band;
        rest -= band;
    }

    // Takes the pixel for an outline line, but only while height remains.
    const auto gap = [&]
    {
        if (rest > 0)
        {
            ++y;
            --rest;
        }
    };

    gap();
    // The header takes a second line where its status bar no longer fits beside the rest.
    header->setBounds (0, y, w, juce::jmin (rest, header->getHeightForWidth (w)));
    y += header->getHeight();
    rest -= header->getHeight();
    gap();
    viewport->setBounds (0, y, w, juce::jmax (0, rest));

    // The body: as wide as the viewport shows, as high as its strips and rows need (the rows
    // at their real heights at that width); the page scrolls it.
    const auto bodyHeight = [this] (int width)
    {
        // The program view fills at least the viewport and never goes below the body's minimum.
        if (layoutMode == 3)
            return juce::jmax (viewport->getHeight(), Body::minimumProgramViewHeight);
        return body->heightAt (width);
    };

    body->setSize (viewport->getMaximumVisibleWidth(), bodyHeight (viewport->getMaximumVisibleWidth()));
    // The first setSize can make the vertical bar appear or vanish, changing the visible width, so
    // the body is sized once more.
    if (body->getWidth() != viewport->getMaximumVisibleWidth()) // the vertical scroll bar came or went
        body->setSize (viewport->getMaximumVisibleWidth(), bodyHeight (viewport->getMaximumVisibleWidth()));
    // Called explicitly, since setSize does not call resized when the size is unchanged.
    body->resized();
}

//==============================================================================
void MixerView::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Meter broadcasts come often and touch only the meters, skipping the full refresh.
    if (source == &engine.meterBroadcaster)
    {
        const auto& meters = engine.getMeterSnapshot();
        body->updateMeters (meters);
        header->getStatusBar().updateLoadMeter (meters);
        return;
    }
    // Any other source, the engine or the control centre, refreshes everything.
    refreshAll();
}

void MixerView::timerCallback()
{
    header->refresh();
}

//==============================================================================
void MixerView::toggleProgramWindow()
{
    // Made on first use and kept; its callback refreshes the header.
    if (programWindow == nullptr)
        programWindow = std::make_unique<ProgramWindow> (engine, controlCenter, [this] { header->refresh(); });

    if (programWindow->isVisible())
    {
        programWindow->setVisible (false);
    }
    else
    {
        programWindow->setVisible (true);
        programWindow->toFront (true);
    }
    // Lets the header reflect the window's new visibility.
    header->refresh();
}

bool MixerView::isProgramWindowVisible() const
{
    return programWindow != nullptr && programWindow->isVisible();
}

void MixerView::showSnapshots()
{
    // The close callback is made before the panel exists, so it reads the panel through this
    // shared cell; the SafePointer is null once the panel is gone, and the callback then does
    // nothing.
    auto cell = std::make_shared<juce::Component::SafePointer<juce::Component>>();
    auto panel = std::make_unique<SnapshotsPanel> (engine, controlCenter, [cell]
    {
        if (auto* shown = cell->getComponent())
            dismissSheet (shown);
    });
    *cell = panel.get();
    showSheet ("Snapshots", std::move (panel), this);
}

void MixerView::showDeviceSettings()
{
    showSheet ("Audio / MIDI Devices", std::make_unique<DeviceSettingsContent> (engine, controlCenter), this);
}

void MixerView::showTimeCodeTune()
{
    // Made once and kept; later calls only bring it forward.
    if (timeCodeTuneWindow == nullptr)
        timeCodeTuneWindow = std::make_unique<TimeCodeTuneWindow> (engine, controlCenter);
    timeCodeTuneWindow->bringToFront();
}

void MixerView::showTalvorize()
{
    // With a channel set, Talvorize opens on it; otherwise the window is shown as it is.
    if (const auto channel = engine.getTalvorizeChannel())
        engine.openTalvorize (*channel);
    else
        talvorizeWindow->show();
}

void MixerView::showPluginPicker (int channel, int slot)
{
    ui::showPluginPicker (engine, channel, slot, this);
}
} // namespace talvor::ui
