/*
 * Builds the mixer's seven settings rows (master, crowd boost, groups, pink noise, ducker speed,
 * musical tuning, delay compensation) and keeps them in step with the engine. The constructor
 * makes a MasterRow for the master row and plain HRows for the rest, then each build function adds
 * titles, captions, dividers and controls whose callbacks write straight to the Engine. refresh
 * runs the other way: it reads the engine back into sliders, read-outs, choice lists and buttons,
 * then lays every row out again because fitted widths and visibility may have changed. MasterRow
 * splits the master row into a first group and a master output group, and wraps the output group
 * onto a second line when the width is too small for both. The labels, dividers and spacers the
 * build functions create are owned by the labels vector; the rows only hold raw pointers to them.
 */
#include "ui/main/MixerSections.h"

#include "engine/Engine.h"
#include "ui/main/ChannelChoices.h"

#include <cmath>

namespace talvor::ui
{
namespace
{
// Reads the bytes as UTF-8 explicitly, so the multibyte sequences in tooltips and read-outs
// survive instead of being taken one byte per character.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

/** A value cut to its whole part (towards zero), as the read-outs show it. */
juce::String whole (double v)
{
    // For example, 399.9 gives "399" and -45.7 gives "-45".
    return juce::String ((long long) v);
}

void setTextIfChanged (Text& label, const juce::String& text)
{
    // refresh rewrites every read-out on each call, so only labels whose text really differs are
    // touched.
    if (label.getText() != text)
        label.setText (text);
}

void setLitIfChanged (ConsoleButton& button, bool lit)
{
    // Same reasoning as setTextIfChanged: setLit is called only when the lit state actually flips.
    if (button.isLit() != lit)
        button.setLit (lit);
}

std::optional<int> channelOrNone (int value)
{
    // Choice lists use a negative value, -1 in refresh, for "none". So -1 becomes nullopt and 0
    // stays channel 0.
    return value < 0 ? std::nullopt : std::optional<int> (value);
}
} // namespace

//==============================================================================
MasterRow::MasterRow (int height, int gapToUse)
    : HRow (height, gapToUse), lineHeight (height), gap (gapToUse), firstGroup (height, gapToUse), secondGroup (height, gapToUse)
{
    // Both groups are children of the row; where they sit is decided in resized from the measured
    // widths.
    addAndMakeVisible (firstGroup);
    addAndMakeVisible (secondGroup);
}

void MasterRow::addToFirstGroup (juce::Component* component, int width, int height)
{
    // The item is also recorded with its requested width, so naturalWidth can measure the group
    // without asking the HRow.
    firstGroup.add (component, width, height);
    firstItems.push_back ({ component, width });
}

void MasterRow::addToSecondGroup (juce::Component* component, int width, int height)
{
    secondGroup.add (component, width, height);
    secondItems.push_back ({ component, width });
}

// Width convention per item: a positive width is fixed, 0 means the component's current width, and
// a negative width on a Text means its measured text width plus 2 px. A negative width on anything
// else adds nothing but still counts toward the gaps.
int MasterRow::naturalWidth (const std::vector<Item>& items, bool withDivider) const
{
    int width = 0, n = 0;
    for (const auto& item : items)
    {
        // The non-null test keeps a null item from matching an unset divider.
        const bool isDivider = item.component == groupDivider && groupDivider != nullptr;
        // The group divider counts only when asked for, whatever its visibility. Other items count
        // only while visible, so a hidden device note or status drops out of the measure. Null
        // items always count.
        if (isDivider ? ! withDivider : (item.component != nullptr && ! item.component->isVisible()))
            continue;
        ++n;
        if (item.width > 0)
            width += item.width;
        else if (item.width == 0 && item.component != nullptr)
            width += item.component->getWidth();
        else if (auto* text = dynamic_cast<Text*> (item.component))
            width += (int) std::ceil (textWidth (text->getFont(), text->getText())) + 2;
    }
    // Counted items are joined by n-1 gaps. For example, widths 60 and 100 with a gap of 8 give
    // 168, and no items give 0.
    return width + gap * juce::jmax (0, n - 1);
}

bool MasterRow::needsTwoLines (int width) const
{
    // The second group is measured with its divider even while the divider is hidden, so the test
    // always describes the one-line layout. Otherwise hiding the divider could change the answer
    // and make the layout flip. Example: 500 + 8 + 300 = 808 does not fit 800 px, so the row
    // wraps.
    return naturalWidth (firstItems, false) + gap + naturalWidth (secondItems, true) > width;
}

int MasterRow::heightForWidth (int width)
{
    // With a line height of 28 and a gap of 6, for instance, a wrapped row asks for 62 px.
    return needsTwoLines (width) ? 2 * lineHeight + gap : lineHeight;
}

void MasterRow::resized()
{
    const int width = getWidth();
    const bool twoLines = needsTwoLines (width);
    // The group divider separates the groups only when they share a line, so it is hidden exactly
    // when the row wraps. setVisible is called only when the state is wrong.
    if (groupDivider != nullptr && groupDivider->isVisible() == twoLines)
        groupDivider->setVisible (! twoLines);

    if (twoLines)
    {
        // When wrapped, each group gets the whole width on its own line.
        firstGroup.setBounds (0, 0, width, lineHeight);
        secondGroup.setBounds (0, lineHeight + gap, width, lineHeight);
    }
    else
    {
        // The same places as one row of all the items would give them.
        const int first = naturalWidth (firstItems, false);
        // On one line the first group takes its natural width and the second group takes the rest,
        // clamped at zero when the row is narrower than the first group.
        firstGroup.setBounds (0, 0, first, lineHeight);
        secondGroup.setBounds (first + gap, 0, juce::jmax (0, width - first - gap), lineHeight);
    }
    // Items may have changed their width or visibility while the groups kept their size.
    firstGroup.resized();
    secondGroup.resized();
}

//==============================================================================
MixerSections::MixerSections (Engine& e) : engine (e)
{
    // Row heights and gaps come from rowHeight and rowGap. Only the master row is a MasterRow,
    // because only it can wrap. The loop starts after master, so master must be index 0.
    rows[master] = std::make_unique<MasterRow> (rowHeight (master), rowGap (master));
    for (int r = master + 1; r < numRows; ++r)
        rows[(size_t) r] = std::make_unique<HRow> (rowHeight (r), rowGap (r));

    // Each builder fills only its own row. buildMaster relies on the empty master row so its first
    // and second groups line up with its flag.
    buildMaster();
    buildCrowd();
    buildGroups();
    buildPink();
    buildDucker();
    buildMusical();
    buildDelay();

    // The ids are indexed by row number, so they must stay in the row enum's order. Each row gets
    // an ID such as "row.master".
    static const char* const ids[numRows] = { "master", "crowdBoost", "groups", "pinkNoise", "duckerSpeed", "musicalTuning", "delayCompensation" };
    for (int r = 0; r < numRows; ++r)
    {
        rows[(size_t) r]->setComponentID ("row." + juce::String (ids[r]));
        rows[(size_t) r]->setVisible (true);
    }
}

MixerSections::~MixerSections() = default;

int MixerSections::rowHeightAt (int row, int width) const
{
    // Only the master row's height depends on the width; every other row has a fixed height.
    return row == master ? getMasterRow().heightForWidth (width) : rowHeight (row);
}

//==============================================================================
void MixerSections::place (int row, juce::Component* component, int width, int height)
{
    // Non-master rows take the component directly. In the master row, the flag set by buildMaster
    // decides whether the component joins the output group or the first group.
    if (row != master)
        rows[(size_t) row]->add (component, width, height);
    else if (buildingMasterOutputGroup)
        getMasterRow().addToSecondGroup (component, width, height);
    else
        getMasterRow().addToFirstGroup (component, width, height);
}

Text& MixerSections::title (int row, const juce::String& text, juce::Colour colour)
{
    // The title is sized to its text and then placed with width 0, so MasterRow measures it by its
    // fitted width. The unique_ptr moves into labels while the row keeps only the raw pointer.
    auto label = std::make_unique<Text> (text, font (11.0f, 3), colour, juce::Justification::centredLeft);
    sizeTextToFit (*label);
    auto& result = *label;
    place (row, label.get(), 0);
    labels.push_back (std::move (label));
    return result;
}

Text& MixerSections::caption (int row, const juce::String& text, int width, int weight)
{
    auto label = std::make_unique<Text> (text, font (10.0f, weight), colours::secondaryText, juce::Justification::centredLeft);
    // A caption with a positive width, such as the 56 px ones in the groups row, keeps that fixed
    // width. Otherwise it is fitted to its text and placed with width 0.
    if (width <= 0)
        sizeTextToFit (*label);
    auto& result = *label;
    place (row, label.get(), width);
    labels.push_back (std::move (label));
    return result;
}

juce::Component& MixerSections::divider (int row)
{
    auto line = std::make_unique<Divider> (true);
    auto& result = *line;
    // A 1 px wide, 20 px high vertical line.
    place (row, line.get(), 1, 20);
    labels.push_back (std::move (line));
    return result;
}

void MixerSections::help (int row, const juce::String& text)
{
    auto label = std::make_unique<Text> (text, font (10.0f, 0), colours::secondaryText, juce::Justification::centredRight);
    // Width -1 asks for a text-measured width; in the master row, naturalWidth measures the Text
    // itself.
    place (row, label.get(), -1);
    labels.push_back (std::move (label));
}

void MixerSections::writeDelay (bool enabled, std::optional<int> input, std::optional<int> output, double ms)
{
    // Every delay control funnels through here with all four values. Each one reads back from the
    // engine the values it does not change, so each edit rewrites the whole setting.
    engine.setDelayCompensation (enabled, input, output, ms);
}

//==============================================================================
void MixerSections::buildMaster()
{
    title (master, "Master", colours::text);
    masterMeter.setComponentID ("master.meter");
    place (master, &masterMeter, 264, 25);
    divider (master);

    caption (master, "Target");
    target.setComponentID ("master.target");
    target.setTooltip (utf8 ("Target level for the total (summed) master output \xe2\x80\x94 e.g. 1 singer alone and a full choir "
                             "together will both be leveled to land at this dB."));
    // The slider writes straight to the engine; refresh later shows the engine's value back on it.
    target.onChange = [this] (double v) { engine.setMasterTargetDB (v); };
    place (master, &target, 140, 20);
    targetValue.setComponentID ("master.targetValue");
    place (master, &targetValue, 56);
    divider (master);

    caption (master, "Volume");
    volume.setComponentID ("master.volume");
    volume.setTooltip (utf8 ("Output level of the finished master mix \xe2\x80\x94 after the leveler and the crowd boost, so turning "
                             "it down does not make the leveler turn itself back up. At the bottom the master is silent."));
    // The slider's bottom, -60 dB or below, is sent as -90 dB. refresh then shows the special
    // silent read-out and clamps the slider back to -60.
    volume.onChange = [this] (double v) { engine.setMasterVolumeDB (v <= -60.0 ? -90.0 : v); };
    place (master, &volume, 140, 20);
    volumeValue.setComponentID ("master.volumeValue");
    place (master, &volumeValue, 56);

    // The master output group: on a narrow window it takes a line of its own.
    buildingMasterOutputGroup = true;
    // The flag is set first, so this divider joins the output group and becomes the one MasterRow
    // hides when the row wraps.
    getMasterRow().setGroupDivider (&divider (master));
    caption (master, "Master Out");
    deviceNote.setComponentID ("master.deviceNote");
    // Placed with width 0, the note's width comes from its own size, which refresh fits to the
    // device name. While hidden it is left out of the measure.
    deviceNote.setSize (0, 16);
    place (master, &deviceNote, 0, 16);
    deviceNote.setVisible (false); // shown by refresh for a separate master device

    masterOutput.setComponentID ("master.output");
    masterOutput.setSize (100, 22);
    masterOutput.onChange = [this] (int v)
    {
        // masterListIsStereo is set by refresh to match the list it filled. In stereo the value is
        // the pair's left channel; in mono it is a channel, or -1 for no output.
        if (masterListIsStereo)
            engine.setMasterOutputStereoLeft (v);
        else
            engine.setMasterOutputMono (channelOrNone (v));
    };
    place (master, &masterOutput, 0, 22);

    masterStereo.setComponentID ("master.stereo");
    masterStereo.setTooltip ("Send the summed/leveled master bus to a stereo output pair (the identical mix duplicated to both "
                             "channels) instead of a single mono output.");
    masterStereo.onClick = [this]
    { engine.setMasterOutputStereo (engine.getMasterOutputRouting().kind != RoutingKind::stereo); };
    place (master, &masterStereo, 32);

    status.setComponentID ("master.status");
    place (master, &status, -1);
    // Reset here so any later master placement goes back to the first group.
    buildingMasterOutputGroup = false;
}

void MixerSections::buildCrowd()
{
    // For non-master rows, adding to the row directly is the same as place.
    auto& row = *rows[crowdBoost];
    title (crowdBoost, "Crowd Boost", colours::text);
    divider (crowdBoost);
    caption (crowdBoost, "Off");
    crowd.setComponentID ("crowd.boost");
    crowd.setTooltip ("Extra master output gain added for every doubling of how many mics are effectively open at once "
                           "(e.g. a full group singing together vs. one soloist) -- on top of the constant-loudness leveling "
                           "the Target slider already does. 0 = off, master output stays perfectly constant regardless of how "
                           "many people are singing (the original behavior). Raise this to let a bigger crowd read as a bit "
                           "louder/bigger, not just equally leveled. Internally capped at +12 dB no matter how high this is "
                           "set. Default 0.0 (no boost).");
    // Written straight to the engine; refresh brings back the engine's value and its read-out.
    crowd.onChange = [this] (double v) { engine.setCrowdBoostDBPerDoubling (v); };
    row.add (&crowd, 220, 20);
    caption (crowdBoost, "More");
    crowdBoostValue.setComponentID ("crowd.boostValue");
    row.add (&crowdBoostValue, 70);
    help (crowdBoost, "Extra output gain as more mics open together -- 0 = constant loudness regardless of crowd size.");
}

void MixerSections::buildGroups()
{
    auto& row = *rows[groups];
    // Builds the same tooltip for both group faders, naming the role.
    const auto tooltip = [] (const char* role)
    {
        return utf8 ("Group fader \xe2\x80\x94 adjusts the output level of every channel assigned to the ") + role
               + " vocal role, on top of that channel's own trim and automix gain.";
    };

    caption (groups, "Lead", 56);
    lead.setComponentID ("groups.lead");
    lead.setTooltip (tooltip ("Lead"));
    lead.onChange = [this] (double v) { engine.setLeadGroupGainDB (v); };
    row.add (&lead, 160, 20);
    leadValue.setComponentID ("groups.leadValue");
    row.add (&leadValue, 56);

    // An 8 px gap between the two faders that lets clicks through. It is kept alive in labels like
    // the other created items.
    auto spacer = std::make_unique<juce::Component>();
    spacer->setInterceptsMouseClicks (false, false);
    row.add (spacer.get(), 8);
    labels.push_back (std::move (spacer));

    caption (groups, "Backing", 56);
    backing.setComponentID ("groups.backing");
    backing.setTooltip (tooltip ("Backing"));
    backing.onChange = [this] (double v) { engine.setBackingGroupGainDB (v); };
    row.add (&backing, 160, 20);
    backingValue.setComponentID ("groups.backingValue");
    row.add (&backingValue, 56);
    row.addFlexibleSpace();
}

void MixerSections::buildPink()
{
    auto& row = *rows[pinkNoise];
    title (pinkNoise, "Pink Noise", colours::pink);
    referenceMeter.setComponentID ("pink.meter");
    // The reference meter shares the pink colour of its title.
    referenceMeter.meter.setCustomColour (colours::pink);
    row.add (&referenceMeter, 264, 25);
    divider (pinkNoise);
    caption (pinkNoise, "Input Volume");
    inputVolume.setComponentID ("pink.inputVolume");
    inputVolume.setTooltip ("How loud the constant pink-noise reference signal is, from the automix's point of view -- 0 "
                            "disables it entirely (no effect on the mix at all). Raising it makes the automix treat \"nobody "
                            "singing\" more assertively, pushing genuinely-silent real mics further down instead of sitting "
                            "open. This noise is never sent to any output -- it only competes in the automix gain-sharing "
                            "decision.");
    inputVolume.onChange = [this] (double v) { engine.setReferenceNoiseGain (v); };
    row.add (&inputVolume, 160, 20);
    inputVolumeValue.setComponentID ("pink.inputVolumeValue");
    row.add (&inputVolumeValue, 50);
    help (pinkNoise, utf8 ("Reference signal for the automix only \xe2\x80\x94 never sent to any output."));
}

void MixerSections::buildDucker()
{
    auto& row = *rows[duckerSpeed];
    title (duckerSpeed, "Ducker Speed", colours::text);
    divider (duckerSpeed);
    caption (duckerSpeed, "Fast");
    ducker.setComponentID ("ducker.release");
    ducker.setTooltip ("How long a channel takes to relax back down once it's no longer the loudest/most active source -- "
                       "i.e. how fast the automix closes a channel after someone stops singing. Lower = closes sooner (a "
                       "tighter, snappier automix); higher = stays open longer before ducking down (gentler, less likely to "
                       "clip off word endings). Applies to every channel, including the pink-noise reference channel. "
                       "Default 400ms.");
    ducker.onChange = [this] (double v) { engine.setDuckerReleaseMs (v); };
    row.add (&ducker, 260, 20);
    caption (duckerSpeed, "Slow");
    duckerValue.setComponentID ("ducker.releaseValue");
    row.add (&duckerValue, 60);
    divider (duckerSpeed);
    caption (duckerSpeed, "MICS", 0, 2);
    mics.setComponentID ("ducker.mics");
    mics.setTooltip ("Band: today's tuning, for handheld mics -- their off-axis rejection keeps an idle mic near silent. "
                     "Musical: for headset mics, which pick up far more room sound when idle (monitor bleed, other singers) "
                     "-- it raises the automix noise floor and lowers the gain floor so idle headsets stay closed instead of "
                     "summing room sound. Affects every channel, takes effect immediately, and never pops: the change eases "
                     "in on the normal gain ballistics.");
    // Segment 1 means musical and any other segment means band; refresh maps the mode back the
    // same way.
    mics.onChange = [this] (int segment) { engine.setAutomixMode (segment == 1 ? AutomixMode::musical : AutomixMode::band); };
    row.add (&mics, 130, 20);
    help (duckerSpeed, "How fast a channel closes back down after it stops being active.");
}

void MixerSections::buildMusical()
{
    auto& row = *rows[musicalTuning];
    title (musicalTuning, "Musical Tuning", colours::text);
    divider (musicalTuning);
    caption (musicalTuning, "Noise Floor");
    noiseFloor.setComponentID ("musical.noiseFloor");
    noiseFloor.setTooltip ("How much idle-channel level is subtracted out before the gain-sharing math sees it. Raise toward "
                           "-20 dB if a headset's room/monitor pickup still sums audibly when idle; lower toward -70 dB if "
                           "quiet real signal (soft singing) gets swallowed instead of opening the channel. Takes effect "
                           "immediately, no pop.");
    noiseFloor.onChange = [this] (double v) { engine.setAutomixMusicalNoiseFloorDB (v); };
    row.add (&noiseFloor, 180, 20);
    noiseFloorValue.setComponentID ("musical.noiseFloorValue");
    row.add (&noiseFloorValue, 50);
    divider (musicalTuning);
    caption (musicalTuning, "Gain Floor");
    gainFloor.setComponentID ("musical.gainFloor");
    gainFloor.setTooltip ("The quietest an idle channel is ever pushed down to. Lower toward -60 dB closes idle headsets "
                          "further (useful if several idle channels still sum up audibly); raise toward -10 dB if closed "
                          "channels chop back in too audibly. Takes effect immediately, no pop.");
    gainFloor.onChange = [this] (double v) { engine.setAutomixMusicalGainFloorDB (v); };
    row.add (&gainFloor, 180, 20);
    gainFloorValue.setComponentID ("musical.gainFloorValue");
    row.add (&gainFloorValue, 50);
    help (musicalTuning, utf8 ("Musical mode only \xe2\x80\x94 tune by ear against real headsets."));
}

void MixerSections::buildDelay()
{
    auto& row = *rows[delayCompensation];
    title (delayCompensation, "Delay Compensation", colours::text);

    delayOnOff.setComponentID ("delay.onOff");
    delayOnOff.setTooltip ("Turn the delay compensation passthrough on or off. While on, whatever's patched into the input "
                           "pair below is continuously delayed and sent out the output pair below -- it never touches any "
                           "channel strip or the master bus.");
    delayOnOff.onClick = [this]
    {
        // Toggles enabled and passes the current input, output and delay through unchanged.
        writeDelay (! engine.isDelayCompensationEnabled(), engine.getDelayCompensationInputLeftChannel(),
                    engine.getDelayCompensationOutputLeftChannel(), engine.getDelayCompensationMs());
    };
    row.add (&delayOnOff, 60);
    divider (delayCompensation);

    caption (delayCompensation, "In");
    delayInput.setComponentID ("delay.input");
    delayInput.setTooltip ("The raw stereo input pair this module reads from, on the main audio device -- before any TALVOR "
                           "processing, automixing, or gain.");
    delayInput.onChange = [this] (int v)
    {
        // The chosen pair's left channel, or -1 becoming nullopt for no input. The other three
        // values are kept.
        writeDelay (engine.isDelayCompensationEnabled(), channelOrNone (v), engine.getDelayCompensationOutputLeftChannel(),
                    engine.getDelayCompensationMs());
    };
    row.add (&delayInput, 70, 22);

    caption (delayCompensation, "Out");
    delayOutput.setComponentID ("delay.output");
    delayOutput.setTooltip ("The stereo output pair this module writes the delayed signal to. Can overlap a channel strip's or "
                            "the master bus's own output -- if it does, this module's output wins (it's written last).");
    delayOutput.onChange = [this] (int v)
    {
        writeDelay (engine.isDelayCompensationEnabled(), engine.getDelayCompensationInputLeftChannel(), channelOrNone (v),
                    engine.getDelayCompensationMs());
    };
    row.add (&delayOutput, 70, 22);
    divider (delayCompensation);

    caption (delayCompensation, "Delay");
    delay.setComponentID ("delay.ms");
    delay.setTooltip ("How many milliseconds to delay this stereo pair by. Run the Latency Measurement test (Device Settings) "
                      "to find TALVOR's real round-trip delay, then dial that same number in here -- or use the quick-fill "
                      "button once a measurement's been made.");
    delay.onChange = [this] (double v)
    {
        writeDelay (engine.isDelayCompensationEnabled(), engine.getDelayCompensationInputLeftChannel(),
                    engine.getDelayCompensationOutputLeftChannel(), v);
    };
    row.add (&delay, 180, 20);
    delayValue.setComponentID ("delay.msValue");
    row.add (&delayValue, 50);

    match.setComponentID ("delay.match");
    match.setTooltip ("Fill in the delay from the last Latency Measurement result (Device Settings).");
    match.onClick = [this]
    {
        const auto& test = engine.getLatencyTestStatus();
        // Does nothing until a latency measurement exists.
        if (test.state != LatencyTestStatus::measured)
            return;
        // The measured latency is clamped to 0 to 1000 ms, so a measured 1250 ms would set 1000.
        writeDelay (engine.isDelayCompensationEnabled(), engine.getDelayCompensationInputLeftChannel(),
                    engine.getDelayCompensationOutputLeftChannel(), juce::jlimit (0.0, 1000.0, test.latencyMs));
    };
    row.add (&match, 96);
    // Left out of the row's layout until refresh sees a measured result.
    match.setVisible (false); // shown by refresh once a latency result exists
    help (delayCompensation, "Pure stereo passthrough + delay -- not automixed, no gain applied.");
}

//==============================================================================
void MixerSections::refresh()
{
    // 1. Sliders (never the one the user holds) and their read-outs.
    const double volumeDB = engine.getMasterVolumeDB();
    // setValueUnlessDragging keeps refresh from moving a slider out from under the user's drag.
    target.setValueUnlessDragging (engine.getMasterTargetDB());
    // The engine may hold -90 dB for silence, below the slider's bottom, so the slider is clamped
    // to -60. The read-out still uses the unclamped volumeDB.
    volume.setValueUnlessDragging (juce::jmax (volumeDB, -60.0));
    crowd.setValueUnlessDragging (engine.getCrowdBoostDBPerDoubling());
    lead.setValueUnlessDragging (engine.getLeadGroupGainDB());
    backing.setValueUnlessDragging (engine.getBackingGroupGainDB());
    inputVolume.setValueUnlessDragging (engine.getReferenceNoiseGain());
    ducker.setValueUnlessDragging (engine.getDuckerReleaseMs());
    noiseFloor.setValueUnlessDragging (engine.getAutomixMusicalNoiseFloorDB());
    gainFloor.setValueUnlessDragging (engine.getAutomixMusicalGainFloorDB());
    delay.setValueUnlessDragging (engine.getDelayCompensationMs());

    setTextIfChanged (targetValue, format ("%.1f dB", engine.getMasterTargetDB()));
    // At or below -60 dB the read-out shows its special silent text instead of a number.
    setTextIfChanged (volumeValue, volumeDB <= -60.0 ? utf8 ("-\xe2\x88\x9e dB") : format ("%.1f dB", volumeDB));
    setTextIfChanged (crowdBoostValue, format ("%.1f dB/\xc3\x97" "2", engine.getCrowdBoostDBPerDoubling()));
    setTextIfChanged (leadValue, format ("%.1f dB", engine.getLeadGroupGainDB()));
    setTextIfChanged (backingValue, format ("%.1f dB", engine.getBackingGroupGainDB()));
    // Two decimals, so a gain of 0.5 shows its number as 0.50.
    setTextIfChanged (inputVolumeValue, format ("\xc3\x97%.2f", engine.getReferenceNoiseGain()));
    setTextIfChanged (duckerValue, whole (engine.getDuckerReleaseMs()) + " ms");
    setTextIfChanged (noiseFloorValue, whole (engine.getAutomixMusicalNoiseFloorDB()) + " dB");
    setTextIfChanged (gainFloorValue, whole (engine.getAutomixMusicalGainFloorDB()) + " dB");
    setTextIfChanged (delayValue, whole (engine.getDelayCompensationMs()) + " ms");

    // 2. The note naming a separate master device.
    const auto& mainDevice = engine.getMainDeviceSelection();
    const auto& masterDevice = engine.getMasterOutputDeviceSelection();
    // The note appears when a master device is chosen and there is either no main device or a main
    // device with a different UID. A master device with no main device counts as separate.
    const bool separateMaster = masterDevice.has_value() && (! mainDevice.has_value() || masterDevice->getUID() != mainDevice->getUID());
    if (separateMaster)
    {
        const auto name = masterDevice->getDisplayName();
        setTextIfChanged (deviceNote, "(" + name + ")");
        deviceNote.setTooltip ("The master bus is going out \"" + name
                               + utf8 ("\" instead of the main device \xe2\x80\x94 change this in Device Settings \xe2\x86\x92 Master Output Device."));
        // Fitted to the text plus 2 px but capped at 90 px. The note was placed with width 0, so
        // the master row lays it out at this width.
        deviceNote.setSize (juce::jmin ((int) std::ceil (textWidth (deviceNote.getFont(), deviceNote.getText())) + 2, 90), 16);
    }
    deviceNote.setVisible (separateMaster);

    // 3. The master output list for the routing's kind.
    const int masterOutputs = masterDevice.has_value() ? masterDevice->numOutputChannels
                            : mainDevice.has_value()   ? mainDevice->numOutputChannels
                                                       : 0;
    // The output count above comes from the master device if one is chosen, otherwise from the
    // main device, otherwise it is 0.
    const auto& routing = engine.getMasterOutputRouting();
    // Stored so the output list's onChange knows whether its values are pair left channels or mono
    // channels.
    masterListIsStereo = routing.kind == RoutingKind::stereo;
    juce::StringArray choiceLabels;
    std::vector<int> choiceValues;
    if (masterListIsStereo)
        fillStereoPairChoices (masterOutputs, false, choiceLabels, choiceValues);
    else
        fillChannelChoices ("Out ", masterOutputs, true, choiceLabels, choiceValues);
    masterOutput.setItems (choiceLabels, choiceValues);
    // A stereo routing selects its left channel and a mono routing its channel. Any other kind
    // selects -1, which matches the "none" value.
    masterOutput.setSelectedValue (masterListIsStereo ? routing.left : routing.kind == RoutingKind::mono ? routing.channel : -1);
    // Stereo lists are narrower. The list was placed with width 0, so this size becomes its width
    // in the master row.
    masterOutput.setSize (masterListIsStereo ? 70 : 100, 22);
    setLitIfChanged (masterStereo, masterListIsStereo);

    // 4. The engine's state.
    setTextIfChanged (status, engine.isRunning()
                                  ? utf8 ("Running \xe2\x80\x94 ") + (mainDevice.has_value() ? mainDevice->getDisplayName() : juce::String())
                                  : juce::String ("Stopped"));

    // 5. The automix mode.
    const int segment = engine.getAutomixMode() == AutomixMode::musical ? 1 : 0;
    // The segment is set only when it differs from the engine's mode.
    if (mics.getSelected() != segment)
        mics.setSelected (segment);

    // 7. The delay row (6, the Musical Tuning row's visibility, is the body's).
    const bool delayOn = engine.isDelayCompensationEnabled();
    // The button's text and lit state both follow the engine's enabled flag.
    setButtonTextIfChanged (delayOnOff, delayOn ? "On" : "Off");
    setLitIfChanged (delayOnOff, delayOn);
    const int mainInputs = mainDevice.has_value() ? mainDevice->numInputChannels : 0;
    const int mainOutputs = mainDevice.has_value() ? mainDevice->numOutputChannels : 0;
    fillStereoPairChoices (mainInputs, true, choiceLabels, choiceValues);
    delayInput.setItems (choiceLabels, choiceValues);
    // No channel maps to -1, the same "none" value channelOrNone turns back into nullopt.
    delayInput.setSelectedValue (engine.getDelayCompensationInputLeftChannel().value_or (-1));
    fillStereoPairChoices (mainOutputs, true, choiceLabels, choiceValues);
    delayOutput.setItems (choiceLabels, choiceValues);
    delayOutput.setSelectedValue (engine.getDelayCompensationOutputLeftChannel().value_or (-1));

    const auto& test = engine.getLatencyTestStatus();
    const bool measured = test.state == LatencyTestStatus::measured;
    if (measured)
        setButtonTextIfChanged (match, "Match " + whole (test.latencyMs) + "ms");
    // Shown only with a measurement; hiding it also removes it from the row's layout.
    match.setVisible (measured);

    // 8. Fitted labels and visibility may have changed: lay every row out again.
    for (auto& row : rows)
        row->resized();
}
} // namespace talvor::ui
