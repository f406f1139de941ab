/*
 * Shows a small always-on-top window for the channel the engine names as its Talvorize channel:
 * the channel's name, its meters and a trim fader that writes straight back to the engine. The
 * window listens both to the engine's change messages and to its meter broadcaster. Change
 * messages re-run Content::refresh, which reads the channel afresh and swaps the controls for a
 * message when the channel is unset or gone; meter messages only feed levels to the meters. show
 * refreshes before showing and places the window once near the primary display's top left, and a
 * press anywhere on the page drags the window.
 */
#include "ui/main/TalvorizeWindow.h"

#include "engine/Engine.h"
#include "platform/DesktopWindows.h"
#include "ui/kit/Palette.h"

#include <cmath>

namespace talvor::ui
{
namespace
{
constexpr int contentWidth = 190, contentHeight = 560;
constexpr int nameTop = 43, nameHeight = 36;
constexpr int baseLine = nameTop + nameHeight + 12; // 91: top of "TRIM" and the message
constexpr int halfThumb = 13;                       // the fader's 26-px thumb, halved and rounded up
} // namespace

//==============================================================================
void TalvorizeWindow::SqueezedText::paint (juce::Graphics& g)
{
    g.setFont (getFont());
    g.setColour (getColour());
    // Passing one line and a minimum horizontal scale of 0.5 lets a long name be squeezed to half
    // its width before it is cut short.
    g.drawFittedText (getText(), getLocalBounds(), justification, 1, 0.5f);
}

//==============================================================================
TalvorizeWindow::Content::Content (Engine& e)
    : engine (e),
      wordmark (15.0f, juce::Justification::centredLeft),
      name (juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")), font (28.0f, 4), colours::text, juce::Justification::centred),
      trimLabel ("TRIM", font (12.0f, 2), colours::secondaryText, juce::Justification::centred),
      fader (0.0, 2.0, VerticalFader::Snap { 1.0, true }, VerticalFader::Style { 10.0f, 44.0f, 26.0f, 56.0f, 2.0f }),
      message ({}, font (13.0f, 0), colours::secondaryText, juce::Justification::centred)
{
    setOpaque (true);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    name.setComponentID ("talvorize.name");
    meters.setComponentID ("talvorize.meters");
    trimLabel.setComponentID ("talvorize.trimLabel");
    fader.setComponentID ("talvorize.trim");
    message.setComponentID ("talvorize.message");

    for (auto* meter : { &meters.mono, &meters.left, &meters.right })
        meter->setBackgroundColour (colours::background);
    meters.gainReduction.setBackgroundColour (colours::background);

    // The texts let a press through to the page, which drags the window.
    for (auto* text : { static_cast<Text*> (&name), &trimLabel, &message })
        text->setInterceptsMouseClicks (false, false);

    // The channel is read at each move rather than captured, so the fader writes to whichever
    // channel is selected now; with none selected a move does nothing.
    fader.onChange = [this] (double v)
    {
        if (const auto channel = engine.getTalvorizeChannel())
            engine.setChannelTrim (*channel, v);
    };

    addAndMakeVisible (wordmark);
    addAndMakeVisible (name);
    addAndMakeVisible (meters);
    addAndMakeVisible (trimLabel);
    addAndMakeVisible (fader);
    addChildComponent (message);
    setSize (contentWidth, contentHeight);
}

void TalvorizeWindow::Content::refresh()
{
    const auto channel = engine.getTalvorizeChannel();
    // state is null both when nothing is selected and when getChannel yields no channel for the
    // index, and both cases count as invalid.
    const auto* state = channel.has_value() ? engine.getChannel (*channel) : nullptr;
    const bool valid = state != nullptr;

    const auto dash = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94"));
    if (name.getText() != (valid ? state->name : dash))
        name.setText (valid ? state->name : dash);

    meters.setVisible (valid);
    trimLabel.setVisible (valid);
    fader.setVisible (valid);
    message.setVisible (! valid);
    // A set index with no channel behind it reads as removed, while an unset index reads as
    // nothing selected.
    if (! valid)
        message.setText (channel.has_value() ? "This channel was removed." : "No channel selected.");

    if (valid)
    {
        // Meters are cleared only when the channel differs from the one shown at the previous
        // refresh, so the old channel's levels do not carry over to the new one.
        if (shown != channel)
            meters.clear();
        meters.setStereo (state->outputRouting.kind == RoutingKind::stereo || state->channelMode == ChannelMode::stereo);
        fader.setValue (state->trim);
    }

    shown = channel;
    // The meter column's width depends on stereo, so the layout is redone after every refresh.
    resized();
}

void TalvorizeWindow::Content::paint (juce::Graphics& g)
{
    g.fillAll (colours::background);
}

void TalvorizeWindow::Content::resized()
{
    const int w = getWidth();
    wordmark.setBounds (14, 12, (int) std::ceil (wordmarkWidth (15.0f)) + 2, (int) std::ceil (15.0f * 1.25f));
    name.setBounds (14, nameTop, w - 28, nameHeight);

    const bool stereo = meters.isStereo();
    // Stereo meters are 52 wide and mono 54, and the meters plus the 110 px of trim are centred.
    // With w = 190, stereo gives x0 = 14 and a trim column at 80, and mono gives x0 = 13 and a
    // trim column at 81.
    const int m = stereo ? 52 : 54;
    const int x0 = (w - m - 110) / 2;
    meters.setBounds (x0, baseLine + 141, m, 172);

    const int x1 = x0 + 66 + (stereo ? 0 : 2);
    trimLabel.setBounds (x1, baseLine, 96, 16);
    // The fader starts at 91 - 13 + 24 = 102 and is 420 px plus one whole thumb (446) tall, so a
    // half thumb pads each end of the travel.
    fader.setBounds (x1, baseLine - halfThumb + 24, 96, 2 * halfThumb + 420);
    message.setBounds (0, baseLine, w, 40);
}

void TalvorizeWindow::Content::mouseDown (const juce::MouseEvent& e)
{
    // The event is converted to the top-level window's coordinates so that the whole window, not
    // this page, is what gets dragged.
    if (auto* window = getTopLevelComponent())
        dragger.startDraggingComponent (window, e.getEventRelativeTo (window));
}

void TalvorizeWindow::Content::mouseDrag (const juce::MouseEvent& e)
{
    if (auto* window = getTopLevelComponent())
        dragger.dragComponent (window, e.getEventRelativeTo (window), nullptr);
}

//==============================================================================
TalvorizeWindow::TalvorizeWindow (Engine& e)
    : juce::DocumentWindow ("Talvorize", colours::background,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false),
      engine (e),
      content (new Content (e))
{
    setUsingNativeTitleBar (true);
    // Before the window is on the desktop: on X11 the framework makes an always-on-top
    // window anew and brings it to the front, which would show it.
    setAlwaysOnTop (true);
    setContentOwned (content, true);
    setResizable (false, false);
    platform::addToDesktopAtItsBounds (*this);
    // Both registrations are removed in the destructor, in reverse order.
    engine.addChangeListener (this);
    engine.meterBroadcaster.addChangeListener (this);
}

TalvorizeWindow::~TalvorizeWindow()
{
    engine.meterBroadcaster.removeChangeListener (this);
    engine.removeChangeListener (this);
}

juce::TopLevelWindow* TalvorizeWindow::show()
{
    content->refresh();
    // The window is placed only on its first show; later shows keep wherever the user moved it.
    if (! placed)
    {
        auto origin = juce::Point<int>();
        if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            origin = display->userArea.getTopLeft();
        // The window opens 40 px right of and 60 px below the primary display's usable top left,
        // or at (40, 60) when there is no primary display.
        setTopLeftPosition (origin + juce::Point<int> (40, 60));
        placed = true;
    }
    setVisible (true);
    toFront (true);
    return this;
}

void TalvorizeWindow::moved()
{
    juce::DocumentWindow::moved();
    // Only moves of a visible window are reported to the engine.
    if (isVisible())
        engine.talvorizeWindowMoved();
}

void TalvorizeWindow::closeButtonPressed()
{
    // Closing hides the window instead of destroying it, after the engine closes its docked
    // editors, so placed and the position survive until the next show.
    engine.closeDockedEditors();
    setVisible (false);
}

void TalvorizeWindow::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // A hidden window ignores both kinds of message; show runs refresh itself to catch up.
    if (! isVisible())
        return;

    if (source == &engine.meterBroadcaster)
    {
        // Levels are fed only while a channel is set and the last refresh found it valid enough to
        // show the meters.
        if (const auto channel = engine.getTalvorizeChannel(); channel.has_value() && content->meters.isVisible())
            content->meters.setLevels (engine.getMeterSnapshot(), *channel);
        return;
    }
    content->refresh();
    // Meter messages stop with the audio: the column falls to zero rather than freezing.
    if (! engine.isRunning())
        content->meters.clear();
}
} // namespace talvor::ui
