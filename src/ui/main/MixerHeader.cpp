/*
 * Builds the mixer view's top area: an LTC pill showing the timecode and the song it falls in, the
 * toolbar of command buttons ending in Start/Stop, and the header line with wordmark, layout-mode
 * selector, page buttons, plugin-window selector and status bar. The pill listens to the control
 * centre's timecode broadcaster and asks its parent to lay out again when its own width changes.
 * The toolbar reads engine and device state in refresh and shows the pill only while LTC is
 * enabled. The header builds its mode segments and page buttons from the owner's layout mode and
 * channel count, and its layout shrinks the selectors or moves the status bar to a second line
 * when width runs short.
 */
#include "ui/main/MixerHeader.h"

#include "control/ControlCenter.h"
#include "engine/Engine.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Palette.h"

#include <cmath>

namespace talvor::ui
{
//==============================================================================
// LTC pill

LtcPill::LtcPill (Engine& e, ControlCenter& cc)
    : engine (e),
      controlCenter (cc),
      readout (cc),
      nameText ({}, font (13, 3), colours::accent, juce::Justification::centredLeft)
{
    // A red 8 px dot with no outline, lit only while timecode runs; the dot and divider let clicks
    // through to the pill itself.
    dot.diameter = 8.0f;
    dot.outline = false;
    dot.colour = colours::red;
    dot.setInterceptsMouseClicks (false, false);
    divider.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (dot);
    addAndMakeVisible (readout);
    // Hidden until refresh finds a song name for the current timecode.
    addChildComponent (divider);
    addChildComponent (nameText);
    // Registered here and removed in the destructor, so the broadcaster never calls a destroyed
    // pill.
    controlCenter.timecodeBroadcaster.addChangeListener (this);
}

LtcPill::~LtcPill()
{
    controlCenter.timecodeBroadcaster.removeChangeListener (this);
}

void LtcPill::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // A new timecode shown (at most 15 a second): the readout and the song name follow; the
    // toolbar places the pill again only when its width changed.
    if (! isVisible())
        return;
    // The width is compared before and after refresh so that the toolbar is laid out again only
    // when the pill must grow or shrink.
    const int before = getIdealWidth();
    refresh();
    if (getIdealWidth() != before)
        if (auto* parent = getParentComponent())
            parent->resized();
}

// Copies everything the pill needs into one State, so the toolbar can decide visibility and
// refresh the pill from a single read.
LtcPill::State LtcPill::readState (ControlCenter& cc)
{
    State state;
    state.enabled = cc.isLTCEnabled();
    state.running = cc.isTimecodeRunning();
    state.seconds = cc.getDisplayedTimecodeSeconds();
    state.timecodeText = cc.getTimecodeText();
    for (const auto& song : cc.getSongSlots())
        state.songs.push_back ({ song.displayName, song.anchorSeconds, song.durationSeconds });
    return state;
}

juce::String LtcPill::songAt (const std::vector<Song>& songs, double t)
{
    for (const auto& song : songs)
    {
        // Songs without an anchor or with a duration of zero or less never match.
        if (! song.anchorSeconds.has_value() || song.durationSeconds <= 0.0)
            continue;
        // Half-open window: anchor 120 and duration 180 match 120 <= t < 300, so t = 300 goes to
        // the next song; the first match in slot order wins.
        if (*song.anchorSeconds <= t && t < *song.anchorSeconds + song.durationSeconds)
            return song.name;
    }
    return {};
}

void LtcPill::refresh()
{
    refresh (readState (controlCenter));
}

void LtcPill::refresh (const State& state)
{
    // The dot is updated only when the running state flips.
    if (running != state.running)
    {
        running = state.running;
        dot.setActive (running);
    }

    // With no displayed timecode there is no song, so the name and divider are hidden.
    const auto name = state.seconds.has_value() ? songAt (state.songs, *state.seconds) : juce::String();
    if (name != songName)
    {
        songName = name;
        nameText.setText (songName);
    }
    divider.setVisible (songName.isNotEmpty());
    nameText.setVisible (songName.isNotEmpty());
    // The readout and name boxes are placed again, since the name may have appeared, vanished or
    // changed.
    resized();
}

int LtcPill::readoutWidth()
{
    return TimecodeReadout::getIdealWidth();
}

int LtcPill::getIdealWidth() const
{
    // 30 px covers the margins, the dot and the gap round the readout; with a name, the divider
    // and its gaps and the ceiled text width are added.
    if (songName.isEmpty())
        return readoutWidth() + 30;
    return readoutWidth() + 45 + (int) std::ceil (textWidth (font (13, 3), songName));
}

juce::String LtcPill::getTooltip()
{
    // The tooltip follows running and songName, both of which refresh sets.
    if (! running)
        return "LTC is enabled but no signal is currently being decoded -- check the input channel and cable on the "
               "Dude Zezu Rudu page.";
    if (songName.isNotEmpty())
        return "Live LTC timecode -- currently matching \"" + songName + "\".";
    return "Live LTC timecode.";
}

void LtcPill::resized()
{
    const int h = getHeight();
    // Left to right: 8 px margin, 8 px dot, 6 px gap, the readout, then 6 px, a 1 px divider 12 px
    // tall and centred, 6 px, and the name up to 8 px from the right edge.
    dot.setBounds (8, 4, 8, h - 8);
    int x = 8 + 8 + 6;
    readout.setBounds (x, 4, readoutWidth(), h - 8);
    x += readoutWidth();
    if (songName.isNotEmpty())
    {
        x += 6;
        divider.setBounds (x, (h - 12) / 2, 1, 12);
        x += 1 + 6;
        // Clamped so a pill placed narrower than its ideal width gives the name zero width rather
        // than a negative one.
        nameText.setBounds (x, 4, juce::jmax (0, getWidth() - 8 - x), h - 8);
    }
}

void LtcPill::paint (juce::Graphics& g)
{
    // A half-pixel inset puts the 1 px outline on whole pixels.
    const juce::Rectangle<float> box (0.5f, 0.5f, (float) getWidth() - 1.0f, (float) getHeight() - 1.0f);
    g.setColour (colours::panel);
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (colours::outline);
    g.drawRoundedRectangle (box, 4.0f, 1.0f);
}

//==============================================================================
// Toolbar

MixerView::Toolbar::Toolbar (MixerView& o) : owner (o), engine (o.getEngine()), pill (o.getEngine(), o.getControlCenter())
{
    // Each entry gives caption, icon, component ID, tooltip and click action. Buttons are made in
    // array order, which must match the indices (oneToOne, devices, channels, timeCodeTune,
    // engineButton) that refresh and resized use.
    struct ButtonSetup
    {
        const char* caption;
        IconKind icon;
        const char* id;
        const char* tooltip;
        std::function<void()> click;
    };

    const ButtonSetup setups[] = {
        { "1:1", icons::refresh, "toolbar.oneToOne",
          "Reset every channel to a straight 1:1 patch (channel N -> input N -> output N).", [this] { patchOneToOne(); } },
        { "Clear Outputs", icons::circledCross, "toolbar.clearOutputs",
          "Set every channel's output to None, leaving inputs untouched -- a quick way to kill all outputs, e.g. if you "
          "suspect a feedback loop.",
          [this] { owner.confirmClearOutputs(); } },
        { "Snapshots", icons::list, "toolbar.snapshots", "Store/recall full mixer states (scenes), with MIDI trigger + Learn.",
          [this] { owner.showSnapshots(); } },
        { "Load", icons::load, "toolbar.load", "Load a previously saved settings file.", [this] { owner.openSession(); } },
        { "Save", icons::save, "toolbar.save",
          "Save/export the current session (routing, names, settings, and snapshots) as an .talvor file.",
          [this] { owner.saveSession(); } },
        { "Audio / MIDI Devices", icons::speaker, "toolbar.devices",
          "Choose the JACK/ALSA audio device (soundcard) and MIDI input source, and set the buffer size.",
          [this] { owner.showDeviceSettings(); } },
        { "Channels", icons::settings, "toolbar.channels",
          "Change how many channels this session has. Smaller sessions use less CPU -- see the channel-count picker's "
          "explanation.",
          [this] { owner.requestChangeChannelCount(); } },
        { "Dude Zezu Rudu", icons::waveform, "toolbar.timeCodeTune",
          "LTC input setup, and song slots (import a WAV, auto-detect key changes, pin to the show timeline via "
          "timecode). Opens in its own window.",
          [this] { owner.showTimeCodeTune(); } },
        { "Start", icons::play, "toolbar.engine", "", [this]
          {
              // One button toggles the engine; refresh later swaps its caption, icon and tooltip
              // to match.
              if (engine.isRunning())
                  engine.stop();
              else
                  engine.start(); // a failed start leaves its reason in the status text, which the banner shows
          } },
    };

    for (const auto& setup : setups)
    {
        auto button = std::make_unique<IconTextButton> (setup.caption, setup.icon, 0);
        button->setComponentID (setup.id);
        button->setTooltip (setup.tooltip);
        button->onClick = setup.click;
        addAndMakeVisible (*button);
        buttons.push_back (std::move (button));
    }

    pill.setComponentID ("toolbar.ltc");
    // Added hidden; refresh shows it only while LTC is enabled.
    addChildComponent (pill);
    // Sets the first captions, enabled states and pill before the toolbar is first shown.
    refresh();
}

void MixerView::Toolbar::patchOneToOne()
{
    engine.resetRoutingOneToOne();
}

void MixerView::Toolbar::refresh()
{
    const auto& device = engine.getMainDeviceSelection();
    const bool hasDevice = device.has_value();

    // With no main device, 1:1 and Start/Stop are disabled and the device button keeps its plain
    // caption.
    buttons[oneToOne]->setEnabled (hasDevice);
    buttons[devices]->setText (hasDevice ? device->getDisplayName() : juce::String ("Audio / MIDI Devices"));
    // Example: 32 channels → "32 Channels".
    buttons[channels]->setText (juce::String (engine.getNumChannels()) + " Channels");

    auto& engineButton = *buttons[ButtonIndex::engineButton];
    const bool running = engine.isRunning();
    engineButton.setText (running ? "Stop" : "Start");
    // The icon is a plain field with no notifier, hence the explicit repaint.
    engineButton.icon = running ? icons::stop : icons::play;
    engineButton.repaint();
    engineButton.setEnabled (hasDevice);
    engineButton.setTooltip (! hasDevice ? "Select an audio device first."
                                         : running ? "Stop the audio engine." : "Start the audio engine.");

    // The LTC state is read once and handed to the pill, rather than read twice.
    const auto ltc = LtcPill::readState (owner.getControlCenter());
    pill.setVisible (ltc.enabled);
    if (ltc.enabled)
        pill.refresh (ltc);

    // Captions may have changed the ideal widths, so everything is placed again.
    resized();
}

void MixerView::Toolbar::resized()
{
    const int w = getWidth(), h = getHeight();
    const int buttonHeight = juce::jmax (0, h - 9);
    // right is w - 8 for w >= 16; on narrower toolbars it stays at 8.
    const int right = 8 + juce::jmax (0, w - 16);
    int x = 8;

    // Start/Stop always keeps its whole width: the buttons before it and the pill shrink
    // into what is left once its place is taken.
    auto& engineButton = *buttons[ButtonIndex::engineButton];
    // Start/Stop is capped only by the whole toolbar's width; the other items must end 4 px before
    // it.
    const int engineWidth = juce::jmin (engineButton.getIdealWidth(), right - x);
    const int othersRight = right - engineWidth - 4;

    const auto place = [&] (juce::Component& c, int idealWidth, int y, int height, int limit)
    {
        // Each item gets its ideal width cut to what is left before limit, never below zero,
        // followed by a 4 px gap.
        const int width = juce::jmax (0, juce::jmin (idealWidth, limit - x));
        c.setBounds (x, y, width, height);
        x += width + 4;
    };

    // The buttons from the first through timeCodeTune go in order, all before the engine button.
    for (int i = 0; i <= timeCodeTune; ++i)
    {
        int ideal = buttons[(size_t) i]->getIdealWidth();
        // The device button shows a device name, so it is capped at 260 px.
        if (i == devices)
            ideal = juce::jmin (ideal, 260);
        place (*buttons[(size_t) i], ideal, 4, buttonHeight, othersRight);
    }
    if (pill.isVisible())
        place (pill, pill.getIdealWidth(), (h - 9 - 24) / 2 + 4, 24, othersRight);
    // Items squeezed to zero width still add 4 px each, so x is pulled back. Example: w = 1000,
    // engine 90 px → right 992 and othersRight 898; if x reached 950, the engine is placed at 902
    // to 992.
    x = juce::jmin (x, juce::jmax (8, othersRight + 4));
    place (engineButton, engineWidth, 4, buttonHeight, right);
}

void MixerView::Toolbar::paint (juce::Graphics& g)
{
    g.fillAll (colours::panel);
    g.setColour (colours::outline);
    // A 1 px outline along the bottom edge.
    g.fillRect (0, getHeight() - 1, getWidth(), 1);
}

//==============================================================================
// Header

MixerView::Header::Header (MixerView& o)
    : owner (o),
      caption ("PLUGIN WINDOWS", font (10, 2), colours::secondaryText, juce::Justification::centredLeft),
      statusBar (o.getEngine(), o.getControlCenter())
{
    for (auto& divider : dividers)
        divider.setInterceptsMouseClicks (false, false);

    modeSelector.setComponentID ("header.modes");
    editorSelector.setComponentID ("header.editorWindows");
    pages.setComponentID ("header.pages");
    pages.setTooltip ("Switch which channels are shown.");

    addAndMakeVisible (wordmark);
    addAndMakeVisible (dividers[0]);
    addAndMakeVisible (modeSelector);
    addAndMakeVisible (dividers[1]);
    addAndMakeVisible (pages);
    addAndMakeVisible (dividers[2]);
    addAndMakeVisible (caption);
    addAndMakeVisible (editorSelector);
    addAndMakeVisible (statusBar);

    modeSelector.onChange = [this] (int index)
    {
        // A segment index maps into the owner's list of available modes; an index outside it is
        // ignored.
        const auto modes = owner.getAvailableLayoutModes();
        if (index >= 0 && index < (int) modes.size())
            owner.setLayoutMode (modes[(size_t) index]);
    };
    editorSelector.onChange = [this] (int index)
    {
        // Segment 1 chooses one reused window per plugin; any other index chooses separate
        // windows.
        owner.getEngine().setPluginEditorWindowMode (index == 1 ? PluginEditorWindowMode::reuseWindowPerPlugin
                                                                : PluginEditorWindowMode::separateWindows);
    };
    statusBar.onProgramClicked = [this] { owner.toggleProgramWindow(); };

    rebuildModes();
}

void MixerView::Header::rebuildModes()
{
    const auto modes = owner.getAvailableLayoutModes();
    juce::StringArray names;
    // Stays 0 when the current mode is not in the list.
    int selected = 0;
    for (size_t i = 0; i < modes.size(); ++i)
    {
        names.add (owner.getLayoutModeName (modes[i]));
        if (modes[i] == owner.layoutMode)
            selected = (int) i;
    }
    modeSelector.setSegments (names);
    modeSelector.setSelected (selected);
    // A single available mode hides the selector.
    modeSelector.setVisible (modes.size() >= 2);
    dividers[0].setVisible (true);

    // The old page buttons are destroyed before the new ones are made, so the container never
    // holds both.
    pageButtons.clear();
    const int n = owner.getEngine().getNumChannels();
    // Only modes 1 and 2 have pages, of 16 or 32 channels. Example: 40 channels in mode 1 → 3
    // buttons: "1-16", "17-32", "33-40".
    const int size = owner.layoutMode == 1 ? 16 : owner.layoutMode == 2 ? 32 : 0;
    const int numPages = size > 0 ? (n + size - 1) / size : 0;
    for (int i = 0; i < numPages; ++i)
    {
        const int first = i * size + 1;
        const int last = juce::jmin ((i + 1) * size, n);
        auto button = std::make_unique<ConsoleButton> (juce::String (first) + "-" + juce::String (last), 12.0f);
        button->setComponentID ("header.page." + juce::String (i));
        button->setLit (i == owner.page);
        button->onClick = [this, i] { choosePage (i); };
        pages.addAndMakeVisible (*button);
        pageButtons.push_back (std::move (button));
    }

    dividers[1].setVisible (numPages > 0);
    pages.setVisible (numPages > 0);
    resized();
}

void MixerView::Header::choosePage (int index)
{
    // The owner's page is set directly, the buttons relit, and relayoutBody then shows that page's
    // strips.
    owner.page = index;
    for (size_t i = 0; i < pageButtons.size(); ++i)
        pageButtons[i]->setLit ((int) i == index);
    owner.relayoutBody();
}

void MixerView::Header::refresh()
{
    const bool reuse = owner.getEngine().getPluginEditorWindowMode() == PluginEditorWindowMode::reuseWindowPerPlugin;
    editorSelector.setSelected (reuse ? 1 : 0);
    editorSelector.setTooltip (reuse ? "Mode 2: opening the same plugin on another channel replaces it in the same "
                                       "window, in the same place."
                                     : "Mode 1: opening a plugin's editor always adds a new window, one per channel.");
    statusBar.update (owner.isProgramWindowVisible());
}

namespace
{
// The first line is 56 px; a status bar on its own line adds 40 px plus an 8 px gap.
constexpr int headerLineHeight = 56, statusBarHeight = 40;
constexpr int modeSelectorWidth = 320, modeSelectorLeast = 180, editorSelectorWidth = 130, editorSelectorLeast = 100;
} // namespace

int MixerView::Header::fixedItemsWidth() const
{
    // Must match the steps resized takes, without the 16 px left margin. Page buttons are 74 px
    // wide on an 80 px pitch, so n buttons take 80n - 6.
    const int wordmarkW = (int) std::ceil (wordmarkWidth (15.0f)) + 2;
    const int captionW = (int) std::ceil (textWidth (caption.getFont(), caption.getText())) + 2;
    int fixed = wordmarkW + 12 + 1 + 12 + 12 + 1 + 12 + captionW + 6;
    if (pages.isVisible())
        fixed += 1 + 12 + (80 * (int) pageButtons.size() - 6) + 12;
    return fixed;
}

bool MixerView::Header::needsOwnLineForStatusBar (int width) const
{
    const int least = (modeSelector.isVisible() ? modeSelectorLeast : 0) + editorSelectorLeast;
    // Example: width 1200, status bar 300 px, fixed items 400 px → 1200 - 16 - 300 - 12 - 16 - 400
    // = 456, which is at least 280 (180 + 100), so the bar stays on the first line.
    return width - 16 - statusBar.getIdealWidth() - 12 - 16 - fixedItemsWidth() < least;
}

int MixerView::Header::getHeightForWidth (int width) const
{
    // 56 + 40 + 8 = 104 px when the status bar drops below.
    return needsOwnLineForStatusBar (width) ? headerLineHeight + statusBarHeight + 8 : headerLineHeight;
}

void MixerView::Header::resized()
{
    const int w = getWidth();
    // The items of the first line are centred in the band from 8 to 48.
    const auto centredY = [] (int itemHeight) { return 8 + (headerLineHeight - 16 - itemHeight) / 2; };

    // The status bar sits at the right end; where even the narrowest selectors would not fit
    // beside it, it takes a line of its own under the other items, still at the right end.
    const bool statusBarOnItsOwnLine = needsOwnLineForStatusBar (w);
    const int statusWidth = statusBar.getIdealWidth();
    // On its own line the bar's top is at 56 px and it ends at 96, leaving 8 px of the 104 px
    // height below it.
    statusBar.setBounds (w - 16 - statusWidth, statusBarOnItsOwnLine ? headerLineHeight : centredY (statusBarHeight),
                         statusWidth, statusBarHeight);
    const int leftEnd = statusBarOnItsOwnLine ? w - 16 : w - 16 - statusWidth - 12;

    const int wordmarkW = (int) std::ceil (wordmarkWidth (15.0f)) + 2;
    const int captionW = (int) std::ceil (textWidth (caption.getFont(), caption.getText())) + 2;
    const bool hasPages = pages.isVisible();
    const int numPages = (int) pageButtons.size();
    const int pagesW = 80 * numPages - 6;

    // Short of room, the mode selector gives up to 140 px first, then the editor-window
    // selector the rest, down to 100.
    int modeW = modeSelectorWidth, editorW = editorSelectorWidth;
    // The room for both selectors, after the left margin and the fixed items.
    const int available = leftEnd - 16 - fixedItemsWidth();
    int shortfall = modeW + editorW - available;
    if (shortfall > 0)
    {
        // Example: available 150 → shortfall 300, mode selector gives 140 down to 180, and the
        // editor selector stops at its 100 px floor even though 160 px were still short.
        const int fromMode = juce::jmin (shortfall, modeSelectorWidth - modeSelectorLeast);
        modeW -= fromMode;
        shortfall -= fromMode;
        editorW = juce::jmax (editorSelectorLeast, editorW - shortfall);
    }

    int x = 16;
    wordmark.setBounds (x, centredY (19), wordmarkW, 19);
    x += wordmarkW + 12;
    dividers[0].setBounds (x, centredY (20), 1, 20);
    x += 1 + 12;
    modeSelector.setBounds (x, centredY (24), modeW, 24);
    x += modeW + 12;
    if (hasPages)
    {
        dividers[1].setBounds (x, centredY (20), 1, 20);
        x += 1 + 12;
        pages.setBounds (x, centredY (35), pagesW, 35);
        // Page buttons are placed inside the pages container, 74 px wide at an 80 px pitch and 35
        // px tall.
        for (int i = 0; i < numPages; ++i)
            pageButtons[(size_t) i]->setBounds (80 * i, 0, 74, 35);
        x += pagesW + 12;
    }
    dividers[2].setBounds (x, centredY (20), 1, 20);
    x += 1 + 12;
    caption.setBounds (x, centredY (14), captionW, 14);
    x += captionW + 6;
    editorSelector.setBounds (x, centredY (24), editorW, 24);
}

void MixerView::Header::paint (juce::Graphics& g)
{
    g.fillAll (colours::background);
}
} // namespace talvor::ui
