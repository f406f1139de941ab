// The devices page's learn sections: seven per-channel learn lists (Talvorize by MIDI and
// by OSC, Lead/Backing, Bypass, Mute, Male, Female), the lead vocal mode with its learned
// switch note, and the tap-delay note with the TAP button.

#include "ui/windows/DeviceSettingsContent.h"

#include "control/ControlCenter.h"
#include "engine/Engine.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Palette.h"

#include <sstream>

namespace talvor::ui
{
namespace
{
// Converts a narrow literal holding UTF-8 bytes into a juce::String; the prompts and section
// titles that carry non-ASCII bytes go through this, so those bytes are decoded as UTF-8.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// One wording is shared by every MIDI learn prompt on the page (Talvorize, Lead/Backing, Bypass,
// lead mode and tap delay); only the OSC list has its own prompt.
const char* const midiPrompt = "Waiting for a MIDI note\xe2\x80\xa6 (send one from your controller)";
const char* const oscPrompt = "Waiting for an OSC message\xe2\x80\xa6 (fire the cue once, e.g. from QLab)";

// Explanatory paragraphs, one per section, added under each list or control by buildLearnSections
// in the order p1 to p9.
const char* const p1 =
    "Learn a MIDI note per channel to fire that channel's Talvorize button remotely -- e.g. from a footswitch or "
    "controller pad. Uses whichever MIDI Input source is selected above.";
const char* const p2 =
    "Learn an OSC address per channel to fire that channel's Talvorize button remotely -- click Learn, then fire the "
    "OSC message once (e.g. a QLab OSC cue) and its address is captured automatically. Shares the same connection "
    "settings as the OSC Console Integration section below.";
const char* const p3 =
    "Multiple Leads (default): any number of channels can be tagged L (Lead) at once, unchanged from before. Single "
    "Lead: tagging a channel L automatically moves every other currently-L channel to B (Backing) -- handy when only "
    "one singer at a time should ever carry the Lead group fader.";
const char* const p4 =
    "One note that taps the tempo of EVERY loaded Zel-delay, so a footswitch does not depend on which channel the "
    "delay sits on. Two taps set the time; a gap of more than 2.5 seconds starts again. With the plugin in Sync it "
    "sets the tempo in BPM and the delay follows its own division; with Sync off it sets the delay time in ms.";
const char* const p5 =
    "Learn a MIDI note per channel to flip that channel between Lead and Backing remotely -- e.g. from a footswitch, "
    "or a console button mapped to send MIDI. An incoming OSC message also does this (see the OSC section below).";
const char* const p6 =
    "Learn a MIDI note per channel to toggle that channel's Bypass remotely -- e.g. from a footswitch, or a console "
    "button mapped to send MIDI. Each note-on FLIPS the current state (on -> off, off -> on), the same way the other "
    "MIDI triggers on this page fire.";
const char* const p7 =
    "Learn a MIDI note per channel to toggle that channel's Mute remotely. Each note-on flips the current state.";
const char* const p8 =
    "Learn a MIDI note per channel to switch its Male trigger filter on (or back off if it's already on).";
const char* const p9 =
    "Learn a MIDI note per channel to switch its Female trigger filter on (or back off if it's already on). You can "
    "also right-click any button in Program View to learn it, and save/load all mappings as a MIDI template (File "
    "menu).";

// Shown above the OSC learn list only while OSC Talvorize is off in the control centre (see
// refreshLearn).
const char* const oscOffHintText =
    "Turn on \"Fire Talvorize via OSC\" in the OSC Console Integration section below for these to actually fire.";

// Maps an unset trigger to an empty optional, so a learn row shows no binding, and a set one to
// its text from describeMidiTrigger.
std::optional<juce::String> describe (const std::optional<MidiTrigger>& trigger)
{
    if (trigger.has_value())
        return describeMidiTrigger (*trigger);
    return std::nullopt;
}

// Calls setVisible only when the visibility actually differs, so refreshLearn can run on every
// change message without re-applying an unchanged visibility.
void setVisibleIfChanged (juce::Component& c, bool visible)
{
    if (c.isVisible() != visible)
        c.setVisible (visible);
}
} // namespace

//==============================================================================
LearnList::LearnList (Engine& e, ControlCenter& cc, Kind k) : engine (e), controlCenter (cc), kind (k)
{
    // Vertical scroll bar only; rows are always laid out at the viewport's width, so nothing
    // scrolls sideways.
    viewport.setScrollBarsShown (true, false, false, false);
    // The list owns content as a member, so the viewport must not delete it (false).
    viewport.setViewedComponent (&content, false);
    addAndMakeVisible (viewport);
}

// Maps each MIDI list kind to the control centre's strip trigger id; the OSC list has none and
// gets -1, which callers never pass on because they test for talvorizeOSC first.
int LearnList::stripKind() const noexcept
{
    switch (kind)
    {
        case talvorizeMidi: return ControlCenter::talvorize;
        case vocalRole:     return ControlCenter::vocalRole;
        case bypass:        return ControlCenter::bypass;
        case mute:          return ControlCenter::mute;
        case male:          return ControlCenter::male;
        case female:        return ControlCenter::female;
        case talvorizeOSC:
        default:            return -1;
    }
}

// The channel whose learn is waiting, if any: the OSC list asks the OSC learn state, every other
// kind asks the strip learn state of its own trigger kind.
std::optional<int> LearnList::pendingChannel() const
{
    if (kind == talvorizeOSC)
        return controlCenter.getTalvorizeOSCLearnChannel();
    return controlCenter.getStripLearnChannel ((ControlCenter::StripMidiTrigger) stripKind());
}

// Grows the row set to the engine's channel count and then writes each row's name, binding and
// learning flag; it never removes rows.
void LearnList::refresh()
{
    const int numChannels = engine.getNumChannels();
    while ((int) rows.size() < numChannels)
    {
        // The index is captured by value so each row's callbacks keep addressing the channel the
        // row was made for.
        const int index = (int) rows.size();
        auto row = std::make_unique<LearnRow>();
        row->onLearn = [this, index] { learnClicked (index); };
        row->onClear = [this, index] { clearClicked (index); };
        content.addAndMakeVisible (*row);
        rows.push_back (std::move (row));
    }

    // Read once before the loop, so every row is compared against the same pending channel.
    const auto pending = pendingChannel();
    for (int i = 0; i < numChannels; ++i)
    {
        const auto* channel = engine.getChannel (i);
        std::optional<juce::String> binding;
        // The OSC list shows the stored address string; every MIDI list shows the channel's
        // trigger of its kind, described as text.
        if (kind == talvorizeOSC)
            binding = channel->talvorizeOSCTrigger;
        else
            binding = describe (ControlCenter::getStripMidiTrigger (*channel, (ControlCenter::StripMidiTrigger) stripKind()));
        // The last argument marks the row as an OSC row; pending == i is true for one row at most,
        // and for none when nothing is being learned.
        rows[(size_t) i]->setState (channel->name, binding, pending == i, kind == talvorizeOSC);
    }

    resized();
}

void LearnList::learnClicked (int channel)
{
    // A click on the row that is already learning cancels that learn instead of starting a new
    // one; this check comes before the range check.
    if (pendingChannel() == channel)
    {
        if (kind == talvorizeOSC)
            controlCenter.cancelTalvorizeOSCLearn();
        else
            controlCenter.cancelStripMidiLearn ((ControlCenter::StripMidiTrigger) stripKind());
        return;
    }
    // Channel indices out of the engine's current range are ignored for starting a learn.
    if (channel < 0 || channel >= engine.getNumChannels())
        return;
    if (kind == talvorizeOSC)
        controlCenter.beginTalvorizeOSCLearn (channel);
    else
        controlCenter.beginStripMidiLearn (channel, (ControlCenter::StripMidiTrigger) stripKind());
}

// Removes this list's binding for one channel after the same range check as learnClicked; the page
// redraws it on the next change message.
void LearnList::clearClicked (int channel)
{
    if (channel < 0 || channel >= engine.getNumChannels())
        return;
    if (kind == talvorizeOSC)
        controlCenter.clearTalvorizeOSCTrigger (channel);
    else
        controlCenter.clearStripMidiTrigger (channel, (ControlCenter::StripMidiTrigger) stripKind());
}

// Fills the rounded panel behind the rows; the outline is drawn in paintOverChildren so rows
// cannot cover it.
void LearnList::paint (juce::Graphics& g)
{
    g.setColour (colours::panel);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
}

void LearnList::paintOverChildren (juce::Graphics& g)
{
    g.setColour (colours::outline);
    // Inset by half a pixel so the one-pixel stroke lies on whole pixels inside the bounds.
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (0.5f), 4.0f, 1.0f);
}

void LearnList::resized()
{
    // The viewport sits one pixel inside the frame on each side, clamped at zero for tiny sizes.
    viewport.setBounds (1, 1, juce::jmax (0, getWidth() - 2), juce::jmax (0, getHeight() - 2));

    // Rows sit rowPitch (31) apart and are rowHeight (30) tall, leaving a one-pixel gap; for
    // example 7 rows need 217 pixels, more than the 198 a 200-high list leaves, so rows narrow by
    // the scroll bar's thickness.
    const int contentHeight = rowPitch * (int) rows.size();
    int rowWidth = viewport.getWidth();
    if (contentHeight > viewport.getHeight())
        rowWidth -= viewport.getScrollBarThickness();

    for (size_t i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, rowPitch * (int) i, rowWidth, rowHeight);
    content.setSize (rowWidth, contentHeight);
}

//==============================================================================
void DeviceSettingsContent::buildLearnSections()
{
    // Every prompt is a small yellow line that refreshLearn shows only while its learn is running.
    const auto makePrompt = [] (const char* text, const juce::String& id)
    {
        auto prompt = std::make_unique<Text> (utf8 (text), font (10, 0), colours::yellow, juce::Justification::centredLeft);
        prompt->setComponentID (id);
        return prompt;
    };
    // Each list is kept in learnLists, which owns it and lets refreshLearn refresh them all; the
    // raw pointer returned goes straight into the stack.
    const auto makeList = [this] (LearnList::Kind kind, const juce::String& id)
    {
        learnLists.push_back (std::make_unique<LearnList> (engine, controlCenter, kind));
        learnLists.back()->setComponentID (id);
        return learnLists.back().get();
    };

    // Prompts exist only for Talvorize MIDI and OSC, Lead/Backing, Bypass, lead mode and tap
    // delay; the Mute, Male and Female lists show learning in their rows alone.
    talvorizeMidiPrompt = makePrompt (midiPrompt, "devices.prompt.talvorizeMidi");
    talvorizeOSCPrompt = makePrompt (oscPrompt, "devices.prompt.talvorizeOSC");
    vocalRolePrompt = makePrompt (midiPrompt, "devices.prompt.vocalRole");
    bypassPrompt = makePrompt (midiPrompt, "devices.prompt.bypass");
    leadModePrompt = makePrompt (midiPrompt, "devices.prompt.leadMode");
    tapDelayPrompt = makePrompt (midiPrompt, "devices.prompt.tapDelay");

    // Talvorize by MIDI.
    addTitle ("Talvorize MIDI Triggers");
    stack.add (talvorizeMidiPrompt.get(), 14, 0);
    stack.add (makeList (LearnList::talvorizeMidi, "devices.learn.talvorizeMidi"), 200, 0);
    addParagraph (p1, colours::secondaryText);
    addDivider();

    // Talvorize by OSC.
    addTitle ("Talvorize OSC Triggers");
    oscOffHint = std::make_unique<Paragraph> (oscOffHintText, font (10, 0), colours::secondaryText,
                                              juce::Justification::topLeft, 0.0f);
    oscOffHint->setComponentID ("devices.oscOffHint");
    // Added with a height of 0, unlike the fixed heights given to the prompts and lists.
    stack.add (oscOffHint.get(), 0, 0);
    stack.add (talvorizeOSCPrompt.get(), 14, 0);
    stack.add (makeList (LearnList::talvorizeOSC, "devices.learn.talvorizeOSC"), 200, 0);
    addParagraph (p2, colours::secondaryText);
    addDivider();

    // Lead vocal mode.
    addTitle ("Lead Vocal Mode");
    leadModeControl = std::make_unique<SegmentedControl> (juce::StringArray { "Multiple Leads", "Single Lead" }, 12.0f);
    leadModeControl->setComponentID ("devices.leadMode");
    // Segment 1 selects single lead and any other segment selects multiple; refreshLearn maps back
    // the same way.
    leadModeControl->onChange = [this] (int segment)
    {
        engine.setLeadMode (segment == 1 ? LeadMode::single : LeadMode::multiple);
    };
    stack.add (leadModeControl.get(), 24, 240);
    addParagraph (p3, colours::secondaryText);
    leadModeRow.setComponentID ("devices.leadModeRow");
    // The row's Learn button toggles: it cancels a running lead mode learn, otherwise starts one.
    leadModeRow.onLearn = [this]
    {
        if (controlCenter.isLearningLeadModeTrigger())
            controlCenter.cancelLeadModeMidiLearn();
        else
            controlCenter.beginLeadModeMidiLearn();
    };
    // Clearing writes straight to the engine, while the tap delay row clears through the control
    // centre.
    leadModeRow.onClear = [this] { engine.setLeadModeMidiTrigger (std::nullopt); };
    // The learn row is framed by its own panel, which the stack holds in place of the row.
    leadModePanel.addAndMakeVisible (leadModeRow);
    stack.add (&leadModePanel, 32, 0);
    stack.add (leadModePrompt.get(), 14, 0);
    addDivider();

    // Tap delay.
    addTitle ("Tap Delay (Zel-delay)");
    addParagraph (p4, colours::secondaryText);
    tapDelayRow.setComponentID ("devices.tapDelayRow");
    // Same toggle as the lead mode row, against the tap delay learn state.
    tapDelayRow.onLearn = [this]
    {
        if (controlCenter.isLearningTapDelayTrigger())
            controlCenter.cancelTapDelayMidiLearn();
        else
            controlCenter.beginTapDelayMidiLearn();
    };
    tapDelayRow.onClear = [this] { controlCenter.clearTapDelayMidiTrigger(); };
    tapDelayPanel.addAndMakeVisible (tapDelayRow);
    stack.add (&tapDelayPanel, 32, 0);
    stack.add (tapDelayPrompt.get(), 14, 0);

    tapButton.setComponentID ("devices.tap");
    // Each click goes to updateTapStatus, which asks the engine for a tap and writes the outcome
    // under the button.
    tapButton.onClick = [this] { updateTapStatus(); };
    // Initial status until the first click; read back through getTapStatus.
    tapStatusText = std::make_unique<Text> ("No taps yet", font (10, 0), colours::secondaryText, juce::Justification::centredLeft);
    tapStatusText->setComponentID ("devices.tapStatus");
    tapRow.add (&tapButton, 70);
    tapRow.add (tapStatusText.get(), 420);
    stack.add (&tapRow, 30, 0);
    addDivider();

    // Lead/Backing, Bypass, Mute, Male, Female.
    addTitle ("Lead/Backing Switch MIDI Triggers");
    stack.add (vocalRolePrompt.get(), 14, 0);
    stack.add (makeList (LearnList::vocalRole, "devices.learn.vocalRole"), 200, 0);
    addParagraph (p5, colours::secondaryText);
    addDivider();

    addTitle ("Bypass MIDI Triggers");
    stack.add (bypassPrompt.get(), 14, 0);
    stack.add (makeList (LearnList::bypass, "devices.learn.bypass"), 200, 0);
    addParagraph (p6, colours::secondaryText);
    addDivider();

    addTitle ("Mute MIDI Triggers");
    stack.add (makeList (LearnList::mute, "devices.learn.mute"), 200, 0);
    addParagraph (p7, colours::secondaryText);
    addDivider();

    addTitle (utf8 ("Male (\xe2\x99\x82) MIDI Triggers"));
    stack.add (makeList (LearnList::male, "devices.learn.male"), 200, 0);
    addParagraph (p8, colours::secondaryText);
    addDivider();

    addTitle (utf8 ("Female (\xe2\x99\x80) MIDI Triggers"));
    stack.add (makeList (LearnList::female, "devices.learn.female"), 200, 0);
    addParagraph (p9, colours::secondaryText);
    addDivider();
}

// Refreshes only the learn sections; runs as part of the page's refresh on engine and control
// centre changes.
void DeviceSettingsContent::refreshLearn()
{
    // 1. Prompts of the lists that have one, and the hint while OSC Talvorize is off.
    setVisibleIfChanged (*talvorizeMidiPrompt, controlCenter.getStripLearnChannel (ControlCenter::talvorize).has_value());
    setVisibleIfChanged (*talvorizeOSCPrompt, controlCenter.getTalvorizeOSCLearnChannel().has_value());
    setVisibleIfChanged (*vocalRolePrompt, controlCenter.getStripLearnChannel (ControlCenter::vocalRole).has_value());
    setVisibleIfChanged (*bypassPrompt, controlCenter.getStripLearnChannel (ControlCenter::bypass).has_value());
    setVisibleIfChanged (*oscOffHint, ! controlCenter.isOSCTalvorizeEnabled());

    // 2.
    for (auto& list : learnLists)
        list->refresh();

    // 3.
    leadModeControl->setSelected (engine.getLeadMode() == LeadMode::single ? 1 : 0);

    // 4. and 5.
    const bool learningLeadMode = controlCenter.isLearningLeadModeTrigger();
    // The row's label is fixed; only the binding text and the learning flag change.
    leadModeRow.setState ("MIDI Trigger", describe (engine.getLeadModeMidiTrigger()), learningLeadMode, false);
    setVisibleIfChanged (*leadModePrompt, learningLeadMode);

    const bool learningTapDelay = controlCenter.isLearningTapDelayTrigger();
    tapDelayRow.setState ("MIDI Trigger", describe (engine.getTapDelayMidiTrigger()), learningTapDelay, false);
    setVisibleIfChanged (*tapDelayPrompt, learningTapDelay);
}

void DeviceSettingsContent::updateTapStatus()
{
    // The result carries an optional interval and a count; the interval is empty until a tap has a
    // previous one to measure against.
    const auto result = engine.tapDelayTempo();
    if (! result.intervalMs.has_value())
    {
        tapStatusText->setText ("Tap again to set the tempo");
        return;
    }

    const double interval = *result.intervalMs;
    std::ostringstream text; // a stream's own formatting: 500 gives 500, 512.3456 gives 512.346
    text << interval;

    juce::String tail;
    // A count of zero or less still shows the interval but says that no delay received it.
    if (result.count <= 0)
        tail = "but no Zel-delay is loaded";
    else
        tail = "sent to " + juce::String (result.count) + " Zel-delay" + (result.count != 1 ? "s" : "");

    // BPM is 60000 divided by the interval, with one decimal; for example 500 ms gives 120.0 BPM
    // and the line reads "Last tap 500 ms (120.0 BPM), sent to 1 Zel-delay".
    tapStatusText->setText ("Last tap " + juce::String (text.str()) + " ms (" + format ("%.1f", 60000.0 / interval)
                            + " BPM), " + tail);
}
} // namespace talvor::ui
