/*
 * Shows one mixer channel as a fixed-layout column of controls. It reads the channel's record from
 * the engine and sends each user change back through one engine setter. The constructor gives each
 * child a "strip.<n>.<part>" ID and wires every callback, then refreshes once. Each callback first
 * fetches the record again, so the engine's current values decide what is toggled or routed.
 * refresh copies the record into the controls. It rebuilds the channel pickers and the tooltips
 * only when their inputs have changed, and re-lays out the strip when the meters switch between
 * mono and stereo. Meter levels arrive separately through setLevels from the engine's snapshot.
 */
#include "ui/main/ChannelStrip.h"

#include "engine/Engine.h"
#include "engine/MeterSnapshot.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Palette.h"
#include "ui/main/ChannelChoices.h"

#include <cmath>

namespace talvor::ui
{
namespace
{
juce::String utf8 (const char* text)
{
    // Reads the literal's escaped bytes as UTF-8, which the tooltip texts and the selector symbols
    // below need, instead of using the default char conversion.
    return juce::String (juce::CharPointer_UTF8 (text));
}

const char* const triggerFilterTip =
    "Automix trigger filter \xe2\x80\x94 never touches the audible signal, only an internal copy used to decide how "
    "\"active\" this channel is for gain-sharing. \xe2\x80\x94 (neutral): unfiltered, no frequency bias. \xe2\x99\x82 (Male): "
    "de-emphasizes below 180 Hz by ~16 dB, so proximity-effect bass buildup, handling rumble, and plosive pops don't "
    "inflate this channel's detected level. \xe2\x99\x80 (Female): the mirror image \xe2\x80\x94 de-emphasizes above 3500 Hz "
    "by ~16 dB, so sibilance and breath noise don't inflate it instead. Both are gentle shelves, not hard cuts, and only "
    "change how this channel's level is weighed against the others when sharing gain.";

const char* const vocalRoleTip =
    "Vocal group tag \xe2\x80\x94 purely a mix-organization label, it has NO effect on the automix gain-sharing decision "
    "itself (ducking/opening behavior for this channel is unchanged either way). \xe2\x80\x94 (none): not in either group. "
    "L (Lead): this channel's final output gets the \"Lead\" group fader (Master section, below the channel strips) "
    "applied on top of its own automix gain and trim. B (Backing): same, but gets the \"Backing\" group fader instead. "
    "Use it to pull the whole backing-vocal group down a few dB, or push a lead vocal up, without touching each "
    "singer's individual trim or how the automix balances them against each other.";

const char* const stereoChannelTip =
    "Make this a true independent stereo channel -- 2 separate inputs, run through this channel's own plugins and out "
    "to a stereo pair, untouched by automix. For a stereo/plugin source (e.g. a stereo reverb return), not a vocal. "
    "Switching this either direction clears any plugins already loaded in this channel's insert slots.";

const char* const stereoOutMonoTip = "Route this channel to a stereo output pair instead of a single mono output.";
const char* const stereoOutStereoTip =
    "This channel's output follows its stereo channel mode (2ch) -- always a stereo pair.";

const char* const trimTip =
    "Trim \xe2\x80\x94 a plain per-channel level control, applied on top of whatever the automix (or bypass) is already "
    "doing. The white stripe marks unity (1.0\xc3\x97, no change) \xe2\x80\x94 click it, or drag near it, to snap back to "
    "unity. Drag up to boost, down to cut.";

juce::String talvorizeTip (const juce::String& channelName)
{
    // Built from the channel's name. refresh rebuilds it only when the name changes.
    return "Opens a dedicated window for " + channelName
         + utf8 (": its name, meter, and Trim fader, plus every plugin loaded on it \xe2\x80\x94 auto-arranged next to it "
                 "and moving together if you drag it to another screen. Pressing another channel's Talvorize! button "
                 "re-targets this same window at that channel instead of opening a new one.");
}

std::optional<int> channelOrNone (int value)
{
    // The pickers' "None" entry has the value -1, and any negative value becomes "no channel" for
    // the engine.
    return value < 0 ? std::nullopt : std::optional<int> (value);
}

} // namespace

//==============================================================================
TalvorizeButton::TalvorizeButton() : juce::Button ("Talvorize!")
{
    setButtonText ("Talvorize!");
    setWantsKeyboardFocus (false); // a focused button would click itself again on Return
}

void TalvorizeButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    // These literals equal the palette's sunken and fill colours, and the outline below equals the
    // palette's outline. Hovering blends the fill 35% toward the pressed colour.
    const juce::Colour base (0xff0b0911), pressed (0xff2a2438);
    const auto fillColour = isDown ? pressed : isHighlighted ? base.interpolatedWith (pressed, 0.35f) : base;
    const juce::Rectangle<float> box (0.5f, 0.5f, (float) getWidth() - 1.0f, (float) getHeight() - 1.0f);
    g.setColour (fillColour);
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (juce::Colour (0xff4d4261));
    g.drawRoundedRectangle (box, 4.0f, 1.0f);
    drawTrackedText (g, "Talvorize!", font (11.0f, 4), 0.0f, getLocalBounds().toFloat(), juce::Justification::centred);
}

//==============================================================================
ChannelStripComponent::ChannelStripComponent (Engine& e, int c, std::function<void (int, int)> openPicker)
    : engine (e),
      channel (c),
      nameField (font (11.0f, 3), "Name", true, juce::Justification::centred),
      triggerFilter ({ utf8 ("\xe2\x80\x94"), utf8 ("\xe2\x99\x82"), utf8 ("\xe2\x99\x80") }, 12.0f),
      vocalRole ({ utf8 ("\xe2\x80\x94"), "L", "B" }, 12.0f),
      panLabel ("Pan", font (10.0f, 0), colours::secondaryText, juce::Justification::centredLeft),
      trimLabel ("Trim", font (9.0f, 1), colours::secondaryText, juce::Justification::centred),
      trim (0.0, 2.0, { 1.0, true }, { 4.0f, 22.0f, 14.0f, 28.0f, 2.0f })
{
    // For example, channel 3 gives "strip.3" for the strip and "strip.3.name", "strip.3.trim" and
    // so on for its children.
    const auto id = "strip." + juce::String (c) + ".";
    setComponentID ("strip." + juce::String (c));
    nameField.setComponentID (id + "name");
    triggerFilter.setComponentID (id + "filter");
    vocalRole.setComponentID (id + "role");
    inputChoice.setComponentID (id + "input");
    outputChoice.setComponentID (id + "output");
    stereoChannelButton.setComponentID (id + "2ch");
    stereoOutputButton.setComponentID (id + "st");
    talvorizeButton.setComponentID (id + "talvorize");
    pan.setComponentID (id + "pan");
    meters.setComponentID (id + "meters");
    trim.setComponentID (id + "trim");
    bypassButton.setComponentID (id + "byp");
    muteButton.setComponentID (id + "mute");

    triggerFilter.setTooltip (utf8 (triggerFilterTip));
    vocalRole.setTooltip (utf8 (vocalRoleTip));
    stereoChannelButton.setTooltip (stereoChannelTip);
    trim.setTooltip (utf8 (trimTip));

    // Every handler acts only for a channel the engine has.
    const auto record = [this] { return engine.getChannel (channel); };

    nameField.onChange = [this, record] (const juce::String& text)
    {
        // Writes to the engine only when the text differs from the stored name, so an unchanged
        // text never triggers a write.
        if (const auto* r = record(); r != nullptr && text != r->name)
            engine.setChannelName (channel, text);
    };
    triggerFilter.onChange = [this, record] (int index)
    {
        // The index is the selector's row. refresh shows male at row 1, female at row 2, and every
        // other mode at row 0.
        if (record() != nullptr)
            engine.setChannelGenderMode (channel, (GenderMode) index);
    };
    vocalRole.onChange = [this, record] (int index)
    {
        if (record() != nullptr)
            engine.setChannelVocalRole (channel, (VocalRole) index);
    };
    inputChoice.onChange = [this, record] (int value)
    {
        const auto* r = record();
        if (r == nullptr)
            return;
        // A stereo channel's picker lists input pairs, and the chosen value is the pair's left
        // channel. A mono channel's picker lists single inputs.
        if (r->channelMode == ChannelMode::stereo)
            engine.setChannelStereoInputLeft (channel, channelOrNone (value));
        else
            engine.setChannelInput (channel, channelOrNone (value));
    };
    stereoChannelButton.onClick = [this, record]
    {
        if (const auto* r = record())
            engine.setChannelMode (channel, r->channelMode == ChannelMode::stereo ? ChannelMode::mono : ChannelMode::stereo);
    };
    outputChoice.onChange = [this, record] (int value)
    {
        const auto* r = record();
        if (r == nullptr)
            return;
        // For a stereo output the value is the left channel of the chosen pair.
        if (r->outputRouting.kind == RoutingKind::stereo)
            engine.setChannelStereoOutputLeft (channel, channelOrNone (value)); // the pan stays
        else
            engine.setChannelOutputMono (channel, channelOrNone (value)); // pan back to the centre
    };
    stereoOutputButton.onClick = [this, record]
    {
        // Toggles stereo output according to the routing the engine currently holds.
        if (const auto* r = record())
            engine.setChannelOutputStereo (channel, r->outputRouting.kind != RoutingKind::stereo);
    };
    talvorizeButton.onClick = [this, record]
    {
        if (record() != nullptr)
            engine.toggleTalvorize (channel);
    };
    pan.onChange = [this, record] (double value)
    {
        // Pan is sent only for a stereo output. refresh hides the slider in every other case.
        if (const auto* r = record(); r != nullptr && r->outputRouting.kind == RoutingKind::stereo)
            engine.setChannelOutputPan (channel, value);
    };
    trim.onChange = [this, record] (double value)
    {
        if (record() != nullptr)
            engine.setChannelTrim (channel, value);
    };
    bypassButton.onClick = [this, record]
    {
        // Bypass and mute flip the record's current value, not the button's lit state, so a stale
        // button cannot send the wrong state.
        if (const auto* r = record())
            engine.setChannelBypassed (channel, ! r->bypassed);
    };
    muteButton.onClick = [this, record]
    {
        if (const auto* r = record())
            engine.setChannelMuted (channel, ! r->muted);
    };

    addAndMakeVisible (nameField);
    addAndMakeVisible (triggerFilter);
    addAndMakeVisible (vocalRole);
    addAndMakeVisible (inputChoice);
    addAndMakeVisible (stereoChannelButton);
    addAndMakeVisible (outputChoice);
    addAndMakeVisible (stereoOutputButton);
    // Creates one slot view per element of the slots array, each with its own index and the shared
    // picker-opening callback.
    for (int s = 0; s < (int) slots.size(); ++s)
    {
        slots[(size_t) s] = std::make_unique<PluginSlotView> (engine, channel, s, openPicker);
        addAndMakeVisible (*slots[(size_t) s]);
    }
    addAndMakeVisible (talvorizeButton);
    addAndMakeVisible (panLabel);
    addAndMakeVisible (pan);
    addAndMakeVisible (meters);
    addAndMakeVisible (trimLabel);
    addAndMakeVisible (trim);
    addAndMakeVisible (bypassButton);
    addAndMakeVisible (muteButton);

    // Uses the class's fixed size. The final refresh makes the controls show the engine's state as
    // soon as the strip exists.
    setSize (width, height);
    refresh();
}

ChannelStripComponent::~ChannelStripComponent() = default;

void ChannelStripComponent::refresh()
{
    const auto* r = engine.getChannel (channel);
    // For a channel the engine does not have, the controls keep whatever they last showed.
    if (r == nullptr)
        return;

    nameField.setTextUnlessFocused (r->name);

    const bool stereoOut = r->outputRouting.kind == RoutingKind::stereo;
    const bool stereoChannel = r->channelMode == ChannelMode::stereo;
    // The trigger filter and vocal role are shown only for a mono channel that does not go to a
    // stereo output.
    triggerFilter.setVisible (! stereoOut && ! stereoChannel);
    vocalRole.setVisible (! stereoOut && ! stereoChannel);

    triggerFilter.setSelected (r->genderMode == GenderMode::male ? 1 : r->genderMode == GenderMode::female ? 2 : 0);
    vocalRole.setSelected (r->vocalRole == VocalRole::lead ? 1 : r->vocalRole == VocalRole::backing ? 2 : 0);

    // The pickers are rebuilt before the selection is set, so the item for the value already
    // exists.
    rebuildChannelChoices();
    inputChoice.setSelectedValue (stereoChannel ? r->stereoInputLeftChannel.value_or (-1) : r->inputChannelIndex.value_or (-1));
    // The selected value is the left channel of the pair for a stereo output and the single
    // channel for a mono route. Any other routing kind shows "None" (−1).
    outputChoice.setSelectedValue (stereoOut ? r->outputRouting.left.value_or (-1)
                                   : r->outputRouting.kind == RoutingKind::mono ? r->outputRouting.channel
                                                                                 : -1);

    stereoChannelButton.setLit (stereoChannel);
    stereoOutputButton.setLit (stereoOut);
    // A stereo channel keeps its pair; one left on a single output can always get its pair back.
    stereoOutputButton.setEnabled (! stereoChannel || ! stereoOut);
    // Replaces the tooltip only when the channel mode differs from the one it was last set for.
    if (stereoTooltipFor != stereoChannel)
    {
        stereoTooltipFor = stereoChannel;
        stereoOutputButton.setTooltip (stereoChannel ? stereoOutStereoTip : stereoOutMonoTip);
    }

    for (auto& slot : slots)
        slot->refresh();

    if (talvorizeTooltipName != r->name)
    {
        talvorizeTooltipName = r->name;
        talvorizeButton.setTooltip (talvorizeTip (r->name));
    }

    // Pan appears only for a mono channel on a stereo pair. Whenever the output is not stereo, the
    // slider returns to 0.
    const bool showPan = stereoOut && ! stereoChannel;
    panLabel.setVisible (showPan);
    pan.setVisible (showPan);
    pan.setValueUnlessDragging (stereoOut ? r->outputRouting.pan : 0.0);

    const bool wasStereo = meters.isStereo();
    // A stereo output or a stereo channel switches the meters to left and right. The strip re-lays
    // out only when that mode actually flips.
    meters.setStereo (stereoOut || stereoChannel);
    if (meters.isStereo() != wasStereo)
        resized();

    trim.setValue (r->trim);

    bypassButton.setLit (r->bypassed);
    muteButton.setLit (r->muted);
}

void ChannelStripComponent::rebuildChannelChoices()
{
    const auto* r = engine.getChannel (channel);
    if (r == nullptr)
        return;

    // The key combines the device's input and output counts with both stereo modes. Without a
    // device selection, the counts keep the key's defaults.
    ChoiceKey key;
    if (const auto& device = engine.getMainDeviceSelection())
    {
        key.inputs = device->numInputChannels;
        key.outputs = device->numOutputChannels;
    }
    key.stereoChannel = r->channelMode == ChannelMode::stereo;
    key.stereoOut = r->outputRouting.kind == RoutingKind::stereo;
    // An unchanged key returns early, so refresh can call this every time without resetting the
    // pickers' item lists.
    if (choicesBuiltFor == key)
        return;
    choicesBuiltFor = key;

    juce::StringArray labels;
    std::vector<int> values;
    // For example, 8 inputs on a stereo channel give None, "1-2", "3-4", "5-6" and "7-8", with
    // values −1, 0, 2, 4 and 6.
    if (key.stereoChannel)
        fillStereoPairChoices (key.inputs, true, labels, values);
    else
        fillChannelChoices ("In ", key.inputs, true, labels, values);
    inputChoice.setItems (labels, values);

    // The same two lists are reused for the output picker; both fill functions clear them first.
    if (key.stereoOut)
        fillStereoPairChoices (key.outputs, true, labels, values);
    else
        fillChannelChoices ("Out ", key.outputs, true, labels, values);
    outputChoice.setItems (labels, values);
}

void ChannelStripComponent::setLevels (const MeterSnapshot& snapshot)
{
    // A channel beyond the snapshot's lists shows level 0 on every meter.
    meters.setLevels (snapshot, channel);
}

void ChannelStripComponent::clearMeters()
{
    meters.clear();
}

void ChannelStripComponent::paint (juce::Graphics& g)
{
    const juce::Rectangle<float> box (0.5f, 0.5f, (float) getWidth() - 1.0f, (float) getHeight() - 1.0f);
    g.setColour (colours::panel);
    g.fillRoundedRectangle (box, 10.0f);
    g.setColour (colours::outline);
    g.drawRoundedRectangle (box, 10.0f, 1.0f);
}

void ChannelStripComponent::resized()
{
    nameField.setBounds (10, 10, 120, 18);
    triggerFilter.setBounds (10, 36, 120, 22);
    vocalRole.setBounds (10, 66, 120, 22);
    inputChoice.setBounds (10, 102, 84, 23);
    stereoChannelButton.setBounds (98, 96, 32, 35);
    outputChoice.setBounds (10, 141, 84, 23);
    stereoOutputButton.setBounds (98, 135, 32, 35);
    // The slots are stacked at a 27-px pitch from y 178. For example, slot 4 starts at 286.
    for (int s = 0; s < (int) slots.size(); ++s)
        slots[(size_t) s]->setBounds (10, 178 + 27 * s, 120, 24);
    talvorizeButton.setBounds (10, 318, 120, 26);
    panLabel.setBounds (10, 352, 120, 12);
    pan.setBounds (8, 366, 124, 20);
    meters.setBounds (10, 388, 120, 172);
    trimLabel.setBounds (10, 552, 120, 11);
    const int t = 7; // half the fader's thumb height, rounded up
    // The fader box reaches t px above y 567 and t px past a 130-px span, leaving room for half
    // the thumb at each end.
    trim.setBounds (52, 567 - t, 36, 2 * t + 130);
    bypassButton.setBounds (10, 705, 57, 35);
    muteButton.setBounds (73, 705, 57, 35);
}
} // namespace talvor::ui
