/*
 * Builds the "Choose Plugins to Scan" sheet, which lists the catalog's plugin files as rows with a
 * tick, name, path and scan state. The rows come from a copy of the catalog's file statuses that
 * updateSummary takes again on every catalog change message and, while a scan runs, on a 100 ms
 * timer. Clicks and the scan and reset buttons only ask the catalog to act; what the rows then
 * show is whatever the catalog reports at the next refresh. The timer stops itself once the
 * catalog reports that no scan is running. Also defines pluginFileDisplayName, which the rows use
 * for their titles.
 */
#include "ui/windows/ScanSettings.h"

#include "ui/kit/Dialogs.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Palette.h"
#include "ui/windows/PluginPicker.h"

#include <cmath>

namespace talvor::ui
{
namespace
{
const juce::Colour failedColour { 0xffff4500 };
const juce::Colour pathColour { 0x8cffffffu };

// Built once, on the first call, and returned by reference; the summary puts it before the current
// file's name while a scan runs.
const juce::String& scanningPrefix()
{
    static const juce::String t (juce::CharPointer_UTF8 ("Scanning\xe2\x80\xa6 "));
    return t;
}

const juce::String explanationText =
    "Only ticked files are scanned and shown in the plugin list. Older Waves versions are off by default "
    "(the newest Waves version's shells stay on -- Waves splits one version over several shell files). "
    "Unticking hides a file's plugins but keeps them cached, so ticking it again is instant.";
} // namespace

// Takes the file name of the path and drops the last extension: "/p/Foo.vst3" gives "Foo.vst3" and
// then "Foo", "a.b.vst3" gives "a.b", and a name with no dot is returned whole.
juce::String pluginFileDisplayName (const juce::String& path)
{
    const auto name = pluginFileName (path);
    return name.containsChar ('.') ? name.upToLastOccurrenceOf (".", false, false) : name;
}

//==============================================================================
ScanSettingsContent::ScanSettingsContent (PluginCatalog& c)
    : catalog (c),
      title ("Choose Plugins to Scan", font (13, 2), colours::text, juce::Justification::centredLeft),
      doneButton ("Done", font (13, 0), colours::accent),
      explanation (explanationText, font (10, 0), colours::secondaryText, juce::Justification::topLeft, 0.0f),
      summary ({}, font (10, 0), colours::secondaryText, juce::Justification::centredLeft),
      scanTickedButton ("Scan Ticked Now", 12.0f),
      rescanAllButton ("Rescan All Ticked", 12.0f),
      resetButton ("Reset to Defaults", 12.0f)
{
    // paint fills the whole area, so the component can be marked opaque.
    setOpaque (true);

    title.setComponentID ("scan.title");
    doneButton.setComponentID ("scan.done");
    explanation.setComponentID ("scan.explanation");
    list.setComponentID ("scan.list");
    summary.setComponentID ("scan.summary");
    scanTickedButton.setComponentID ("scan.scanTicked");
    rescanAllButton.setComponentID ("scan.rescanAll");
    resetButton.setComponentID ("scan.reset");

    doneButton.onClick = [this] { dismissSheet (this); };
    scanTickedButton.setTooltip ("Scan ticked files that haven't been scanned yet (or have changed since).");
    scanTickedButton.onClick = [this] { startScanFromHere (scanNewAndChanged); };
    rescanAllButton.setTooltip ("Re-read every ticked file from scratch, including ones that failed before.");
    rescanAllButton.onClick = [this] { startScanFromHere (rescanAllTicked); };
    // Acts at once: it only resets the ticks, the scan results stay.
    resetButton.onClick = [this]
    {
        catalog.resetScanChoices();
        updateSummary();
    };

    list.setModel (this);
    list.setRowHeight (38);
    list.setColour (juce::ListBox::backgroundColourId, colours::panel);
    list.setOutlineThickness (0);

    for (auto* child : std::initializer_list<juce::Component*> { &title, &doneButton, &explanation, &list, &summary,
                                                                 &scanTickedButton, &rescanAllButton, &resetButton })
        addAndMakeVisible (child);

    // If a scan was already running when the sheet opened, the timer makes the summary follow its
    // progress from the start.
    catalog.addChangeListener (this);
    if (catalog.isScanning())
        startTimer (100);

    // Fills the statuses and the summary before setSize, so the first layout and paint already
    // have rows.
    updateSummary();
    setSize (560, 560);
}

ScanSettingsContent::~ScanSettingsContent()
{
    // Stops listening and the timer, and detaches the list, before the members are destroyed, so
    // nothing calls back into a half-destroyed object.
    catalog.removeChangeListener (this);
    stopTimer();
    list.setModel (nullptr);
}

//==============================================================================
void ScanSettingsContent::updateSummary()
{
    // The rows index into this copy, so row numbers stay stable until the next refresh, even if
    // the catalog changes in between.
    statuses = catalog.getFileStatuses();
    list.updateContent();
    list.repaint();

    // All three buttons are disabled during a scan; listBoxItemClicked also ignores clicks then,
    // so the ticks cannot change mid-scan.
    const bool scanning = catalog.isScanning();
    scanTickedButton.setEnabled (! scanning);
    rescanAllButton.setEnabled (! scanning);
    resetButton.setEnabled (! scanning);

    if (scanning)
    {
        // A progress of 0.426 becomes 43; only the current file's name is shown, not its folder.
        const auto percent = juce::roundToInt (catalog.getProgress() * 100.0f);
        summary.setText (scanningPrefix() + pluginFileName (catalog.getCurrentFile()) + "  (" + juce::String (percent) + "%)");
        return;
    }

    // Counts only ticked files. With 10 files, 3 of them ticked, holding 2, 0 and 5 plugins, and
    // one of the three unscanned, this gives "3 of 10 files ticked, 7 plugins, 1 not scanned yet".
    int tickedCount = 0, pluginSum = 0, notScanned = 0;
    for (const auto& s : statuses)
        if (s.ticked)
        {
            ++tickedCount;
            pluginSum += s.pluginCount;
            notScanned += s.scanned ? 0 : 1;
        }

    auto text = juce::String (tickedCount) + " of " + juce::String ((int) statuses.size()) + " files ticked, "
              + juce::String (pluginSum) + " plugins";
    if (notScanned > 0)
        text << ", " << notScanned << " not scanned yet";
    summary.setText (text);
}

// The timer starts unconditionally, and timerCallback stops it once the scan is over. The
// immediate refresh disables the buttons at once.
void ScanSettingsContent::startScanFromHere (ScanMode mode)
{
    catalog.startScan (mode);
    startTimer (100);
    updateSummary();
}

//==============================================================================
int ScanSettingsContent::getNumRows()
{
    return (int) statuses.size();
}

void ScanSettingsContent::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool)
{
    // Ignores any row number outside the current copy of the statuses.
    if (! juce::isPositiveAndBelow (rowNumber, (int) statuses.size()))
        return;
    const auto& s = statuses[(size_t) rowNumber];
    // The tick box is a 16 px square at x 10, centred vertically in the 38 px row. The tick path
    // is drawn inside it only for ticked files.
    const float cy = (float) height / 2.0f;

    g.setColour (s.ticked ? colours::accent : colours::secondaryText);
    g.drawRoundedRectangle (juce::Rectangle<float> (10.0f, cy - 8.0f, 16.0f, 16.0f), 3.0f, 1.5f);
    if (s.ticked)
    {
        juce::Path tick;
        tick.startNewSubPath (13.5f, cy);
        tick.lineTo (17.0f, cy + 4.0f);
        tick.lineTo (23.0f, cy - 4.0f);
        g.strokePath (tick, juce::PathStrokeType (2.0f));
    }

    g.setColour (s.ticked ? colours::text : colours::secondaryText);
    g.setFont (font (13, 0));
    // The name and path columns start after the box and leave the right 190 px free. The state
    // column sits at width - 150 and is 140 wide, with a 40 px gap before it.
    g.drawText (pluginFileDisplayName (s.file), juce::Rectangle<int> (36, 3, width - 190, 18), juce::Justification::centredLeft, true);

    g.setColour (pathColour);
    g.setFont (font (10, 0));
    g.drawText (s.file, juce::Rectangle<int> (36, 20, width - 190, 14), juce::Justification::centredLeft, true);

    juce::String state;
    juce::Colour stateColour = colours::secondaryText;
    // Failure wins over every other state. An unscanned file reads "not scanned yet" only when it
    // is ticked, because only ticked files get scanned.
    if (s.failed)
    {
        state = "failed to scan";
        stateColour = failedColour;
    }
    else if (s.scanned && s.pluginCount > 0)
    {
        state = juce::String (s.pluginCount) + (s.pluginCount == 1 ? " plugin" : " plugins");
        stateColour = colours::text;
    }
    else if (s.scanned)
        state = "no plugins";
    else
        state = s.ticked ? "not scanned yet" : "not scanned";

    g.setColour (stateColour);
    g.setFont (font (11, 0));
    g.drawText (state, juce::Rectangle<int> (width - 150, 3, 140, 18), juce::Justification::centredRight, true);

    // A second line, right-aligned under the state, flags files that the catalog marks as an older
    // Waves version.
    if (s.olderWavesVersion)
    {
        g.setColour (pathColour);
        g.setFont (font (10, 0));
        g.drawText ("older Waves version", juce::Rectangle<int> (width - 150, 20, 140, 14), juce::Justification::centredRight, true);
    }
}

void ScanSettingsContent::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    // Clicks during a scan, or on a row outside the copy, do nothing.
    if (! juce::isPositiveAndBelow (row, (int) statuses.size()) || catalog.isScanning())
        return;
    const auto& s = statuses[(size_t) row];
    // The catalog saves the choice and sends a change message, which refreshes the rows.
    catalog.setFileTicked (s.file, ! s.ticked);
}

juce::String ScanSettingsContent::getTooltipForRow (int row)
{
    if (! juce::isPositiveAndBelow (row, (int) statuses.size()))
        return {};
    // The full path is the tooltip, because the drawn path is cut short with an ellipsis when it
    // is wider than its column.
    return statuses[(size_t) row].file;
}

//==============================================================================
void ScanSettingsContent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateSummary();
}

void ScanSettingsContent::timerCallback()
{
    // After the scan ends it still refreshes once more, so the final counts and the re-enabled
    // buttons show.
    if (! catalog.isScanning())
        stopTimer();
    updateSummary();
}

//==============================================================================
void ScanSettingsContent::paint (juce::Graphics& g)
{
    g.fillAll (colours::background);
}

void ScanSettingsContent::resized()
{
    const int W = getWidth(), H = getHeight();
    // Uses 16 px side margins. Each width is clamped at zero, so a very small sheet gets empty
    // bounds rather than negative ones.
    const int w = juce::jmax (0, W - 32);
    const int x = 16;

    const int h0 = juce::jmin (H, 48);
    const int doneWidth = juce::jmin (56, w);
    doneButton.setBounds (x + w - doneWidth, (h0 - 24) / 2, doneWidth, 24);
    title.setBounds (x, 0, juce::jmax (0, w - 56), h0);

    // The explanation takes the height its text needs at width w, but never more than the space
    // left under the 48 px header.
    const int explanationHeight = juce::jlimit (0, juce::jmax (0, H - h0), explanation.heightForWidth (w));
    explanation.setBounds (x, h0, w, explanationHeight);

    const int listTop = h0 + explanationHeight + 8;
    // The list fills the space down to 76 px above the bottom, which leaves room for the summary
    // at H - 68 and the buttons at H - 44.
    list.setBounds (x, listTop, w, juce::jmax (0, H - 76 - listTop));

    summary.setBounds (x, H - 68, w, 18);

    const int buttonY = H - 44;
    // The button widths shrink left to right from what remains. At W = 560, w = 528: scan 16..186,
    // gap 8, rescan 194..364, and reset, 150 wide, is right-aligned at 394..544.
    const int scanWidth = juce::jmin (w, 170);
    scanTickedButton.setBounds (x, buttonY, scanWidth, 28);
    int left = w - scanWidth;
    const int gap = juce::jmin (left, 8);
    left -= gap;
    const int rescanWidth = juce::jmin (left, 170);
    rescanAllButton.setBounds (x + scanWidth + gap, buttonY, rescanWidth, 28);
    left -= rescanWidth;
    const int resetWidth = juce::jmin (left, 150);
    resetButton.setBounds (x + w - resetWidth, buttonY, resetWidth, 28);
}

//==============================================================================
void showScanSettings (PluginCatalog& catalog, juce::Component* parent)
{
    showSheet ("Choose Plugins to Scan", std::make_unique<ScanSettingsContent> (catalog), parent);
}
} // namespace talvor::ui
