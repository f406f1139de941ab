/*
 * Lays out the mixer view's body: a sideways-scrolling area of channel strips, or in layout mode 3
 * the program grid, above a column of section rows that each sit under a one-pixel divider. Strips
 * are made lazily through getStrip: first those that layoutStrips shows, then the rest a few per
 * timer tick once the body has painted. The owner's layoutMode and page choose the strips on show,
 * and layoutStrips stores them in visible, which refreshStrips and updateMeters then walk.
 * heightAt and rowHeightAt let the owning view size the body, and refresh asks the owner to lay it
 * out again when a row's visibility or height changes.
 */
#include "ui/main/MixerBody.h"

#include "engine/Engine.h"
#include "engine/MeterSnapshot.h"
#include "ui/kit/Palette.h"

#include <algorithm>

namespace talvor::ui
{
namespace
{
// Every strip is 140 x 750 px. Strips sit on a 152 px horizontal and a 762 px vertical pitch, with
// a 16 px margin round the strip area.
constexpr int stripWidth = 140, stripHeight = 750, stripGap = 12, stripMargin = 16;

/** The body's row of a section. */
HRow& rowOf (MixerSections& sections, int row)
{
    // Rows are owned by MixerSections; the body only places them by index.
    return sections.getRow (row);
}
} // namespace

//==============================================================================
MixerView::Body::Body (MixerView& o) : owner (o), engine (o.getEngine())
{
    setOpaque (true);

    // false: the body keeps ownership of stripArea, so the viewport must not delete it.
    stripViewport.setViewedComponent (&stripArea, false);
    // The strips scroll sideways only, with or without their bar; upwards and downwards the
    // view's page scrolls them with the rows (the plain wheel goes to the page).
    stripViewport.setScrollBarsShown (false, true, false, true);
    addAndMakeVisible (stripViewport);

    // The strips are made by the first layout (those it shows) and after the first paint.
    strips.resize ((size_t) juce::jmax (0, engine.getNumChannels()));

    programGrid = std::make_unique<ProgramGridView> (engine, owner.getControlCenter());
    programGrid->setComponentID ("body.programGrid");
    // The template commands go to the owning view, which runs the file dialogs and the saving and
    // loading.
    programGrid->onSaveMIDITemplate = [&view = owner] { view.saveMIDITemplate(); };
    programGrid->onLoadMIDITemplate = [&view = owner] { view.loadMIDITemplate(); };
    // Added hidden; resized shows the grid only in layout mode 3, in place of the strip viewport.
    addChildComponent (*programGrid);

    for (int r = 0; r < numRows; ++r)
    {
        // Each divider is indexed by Row, so dividers[r] is always the one placed above row r.
        dividers[(size_t) r] = std::make_unique<Divider> (false);
        addAndMakeVisible (*dividers[(size_t) r]);
    }

    sections = std::make_unique<MixerSections> (engine);
    for (int r = 0; r < numRows; ++r)
        addAndMakeVisible (sections->getRow (r));
}

MixerView::Body::~Body()
{
    // The timer is stopped first so that no strip is made while members are being torn down.
    stopTimer();
    // stripArea is declared after stripViewport and is destroyed before it, so it is detached here
    // to keep the viewport from holding a dead pointer.
    stripViewport.setViewedComponent (nullptr, false);
}

ChannelStripComponent& MixerView::Body::getStrip (int channel)
{
    // channel must lie in [0, strips.size()); the index is not checked.
    auto& strip = strips[(size_t) channel];
    if (strip == nullptr)
    {
        // The plugin-picker callback captures the owner by reference and passes on the channel and
        // slot that the strip reports.
        strip = std::make_unique<ChannelStripComponent> (engine, channel, [&view = owner] (int c, int slot)
                                                         { view.showPluginPicker (c, slot); });
        // Made hidden; only layoutStrips makes a strip visible, so strips made by the timer stay
        // off screen until their page is shown.
        strip->setVisible (false);
        stripArea.addChildComponent (*strip);
    }
    return *strip;
}

bool MixerView::Body::allStripsMade() const noexcept
{
    // Also true for an empty vector (zero channels), so paint never starts the timer then.
    return std::none_of (strips.begin(), strips.end(), [] (const auto& strip) { return strip == nullptr; });
}

void MixerView::Body::timerCallback()
{
    // A few per turn of the message loop, so that the view answers meanwhile.
    int made = 0;
    // Each tick scans from channel 0 and makes at most four missing strips; with 64 channels and
    // 16 already shown, the other 48 take 12 ticks.
    for (size_t c = 0; c < strips.size() && made < 4; ++c)
    {
        if (strips[c] == nullptr)
        {
            getStrip ((int) c);
            ++made;
        }
    }
    // A tick that finds nothing to make means every strip exists, so the timer stops for good.
    if (made == 0)
        stopTimer();
}

std::vector<int> MixerView::Body::visibleStripIndices() const
{
    const int n = engine.getNumChannels();
    int first = 0, end = n;
    // Mode 0 shows every channel, modes 1 and 2 a page of 16 or 32, and any other mode (Program
    // View among them) none. Example: mode 1, page 2, 40 channels → 32 to 39.
    switch (owner.layoutMode)
    {
        case 0: break;
        case 1: first = owner.page * 16; end = juce::jmin ((owner.page + 1) * 16, n); break;
        case 2: first = owner.page * 32; end = juce::jmin ((owner.page + 1) * 32, n); break;
        default: return {};
    }
    std::vector<int> result;
    // A page past the end gives first >= end, so the result is empty.
    for (int c = juce::jmax (0, first); c < end; ++c)
        result.push_back (c);
    return result;
}

void MixerView::Body::layoutStrips()
{
    // Stored for refreshStrips and updateMeters, which touch only these strips.
    visible = visibleStripIndices();
    const int count = (int) visible.size();
    // Mode 0 puts every strip on one row; paged modes wrap at 16 columns, so a 32-channel page
    // takes two rows.
    const int columns = owner.layoutMode == 0 ? juce::jmax (1, count) : 16;

    // Example: k = 17 with 16 columns → column 1, row 1, top-left at (16 + 152, 16 + 762) = (168,
    // 778).
    for (int k = 0; k < count; ++k)
        getStrip (visible[(size_t) k]).setTopLeftPosition (stripMargin + (stripWidth + stripGap) * (k % columns),
                                                           stripMargin + (stripHeight + stripGap) * (k / columns));

    // Only strips already made are checked; every visible one was just made by getStrip above.
    for (size_t c = 0; c < strips.size(); ++c)
    {
        if (strips[c] == nullptr)
            continue;
        const bool show = std::find (visible.begin(), visible.end(), (int) c) != visible.end();
        // A strip coming back into view is refreshed first, because refreshStrips skips hidden
        // strips and this one may have missed changes.
        if (show && ! strips[c]->isVisible())
            strips[c]->refresh();
        strips[c]->setVisible (show);
    }

    if (count == 0)
    {
        // An empty mode keeps a small area that is not zero.
        stripArea.setSize (32, 32);
        return;
    }
    const int usedColumns = juce::jmin (count, columns);
    // Ceiling division. Example: 20 strips in 16 columns → 16 columns and 2 rows, area 32 + 2240 +
    // 180 = 2452 wide and 32 + 1500 + 12 = 1544 tall.
    const int usedRows = (count + columns - 1) / columns;
    stripArea.setSize (2 * stripMargin + stripWidth * usedColumns + stripGap * (usedColumns - 1),
                       2 * stripMargin + stripHeight * usedRows + stripGap * (usedRows - 1));
}

void MixerView::Body::refreshStrips()
{
    // Indexes strips through visible unchecked, so every entry must still name a strip that
    // exists.
    for (int c : visible)
        strips[(size_t) c]->refresh();
    // The grid is refreshed only while it is on screen.
    if (owner.layoutMode == 3)
        programGrid->refresh();
}

void MixerView::Body::updateMeters (const MeterSnapshot& meters)
{
    for (int c : visible)
        strips[(size_t) c]->setLevels (meters);
    if (owner.layoutMode == 3)
        programGrid->updateMeters (meters);
    // The Master row is shown in every mode, so its meters are fed whatever the layout.
    sections->masterMeter.meter.setLevel (meters.masterLevel);
    sections->referenceMeter.meter.setLevel (engine.getSmoothedReferenceLevel());
}

void MixerView::Body::clearMeters()
{
    // Every strip that exists is cleared, hidden ones included, and the grid too, whatever the
    // mode.
    for (auto& strip : strips)
        if (strip != nullptr)
            strip->clearMeters();
    programGrid->clearMeters();
    sections->masterMeter.meter.setLevel (0.0f);
    sections->referenceMeter.meter.setLevel (0.0f);
}

void MixerView::Body::refresh()
{
    sections->refresh();
    // The Musical Tuning row comes and goes with the automix mode, and the Master row takes
    // a second line when its texts no longer fit one: the view sizes the body.
    auto& masterRow = sections->getRow (master);
    if (sections->getRow (musicalTuning).isVisible() != isRowShown (musicalTuning)
        || (masterRow.isVisible() && masterRow.getHeight() != rowHeightAt (master, getWidth())))
        owner.resized();
}

std::vector<HRow*> MixerView::Body::sectionRows()
{
    std::vector<HRow*> result;
    for (int r = 0; r < numRows; ++r)
        result.push_back (&sections->getRow (r));
    return result;
}

int MixerView::Body::rowHeight (int row)
{
    return MixerSections::rowHeight (row);
}

int MixerView::Body::rowHeightAt (int row, int bodyWidth) const
{
    // The 32 px taken off matches the 16 px inset that resized gives each row on both sides.
    return sections->rowHeightAt (row, juce::jmax (0, bodyWidth - 32));
}

int MixerView::Body::stripViewportHeightAt (int bodyWidth) const
{
    // The horizontal bar shows only when the strips overflow the body, and it adds to the
    // viewport's height rather than covering the strips.
    const int scrollBar = stripArea.getWidth() > bodyWidth ? stripViewport.getScrollBarThickness() : 0;
    return stripArea.getHeight() + scrollBar;
}

int MixerView::Body::heightAt (int bodyWidth) const
{
    int height = stripViewportHeightAt (bodyWidth);
    for (int r = 0; r < numRows; ++r)
        if (isRowShown (r))
            height += rowHeightAt (r, bodyWidth) + 33;
    return height;
}

bool MixerView::Body::isRowShown (int row) const
{
    // Program View keeps only Master, Groups and Ducker Speed; Musical Tuning also needs the
    // musical automix mode.
    if (owner.layoutMode == 3 && row != master && row != groups && row != duckerSpeed)
        return false;
    return ! (row == musicalTuning && engine.getAutomixMode() != AutomixMode::musical);
}

void MixerView::Body::paint (juce::Graphics& g)
{
    g.fillAll (colours::background);

    // The view is on the screen: the strips of the other pages are made now, so that
    // turning to them is as quick as ever.
    if (! isTimerRunning() && ! allStripsMade())
        startTimer (1);
}

void MixerView::Body::resized()
{
    const int w = getWidth(), h = getHeight();
    const bool programView = owner.layoutMode == 3;

    programGrid->setVisible (programView);
    stripViewport.setVisible (! programView);

    // Every row's and divider's visibility is set in both layouts, before anything is placed.
    for (int r = 0; r < numRows; ++r)
    {
        const bool shown = isRowShown (r);
        rowOf (*sections, r).setVisible (shown);
        dividers[(size_t) r]->setVisible (shown);
    }

    if (! programView)
    {
        // The strips at their whole height (and their scroll bar's); the page scrolls the
        // rows under them into view. Every row takes its real height.
        stripViewport.setBounds (0, 0, w, stripViewportHeightAt (w));

        // Example: a 770 px strip viewport puts the first divider at y = 770 and its row at 787.
        int y = stripViewport.getBottom();
        for (int r = 0; r < numRows; ++r)
        {
            if (! isRowShown (r))
                continue;
            const int height = rowHeightAt (r, w);
            dividers[(size_t) r]->setBounds (0, y, w, 1);
            rowOf (*sections, r).setBounds (16, y + 17, w - 32, height);
            y += height + 33;
        }
        return;
    }

    // Program View stacks its three rows at the bottom and gives the grid the rest; each row there
    // adds 17 px for its divider and gaps.
    const int masterHeight = rowHeightAt (master, w);
    const int s = (masterHeight + 17) + (rowHeight (groups) + 17) + (rowHeight (duckerSpeed) + 17);
    programGrid->setBounds (0, 0, w, h - s);
    dividers[master]->setBounds (0, h - s, w, 1);
    // Here a row sits 9 px under its divider with 8 px below it. Example: h = 600, rows 40/30/30 →
    // s = 151, grid 0 to 449, Master at 458, Groups divider at 506 and row at 515, Ducker divider
    // at 553 and row at 562.
    rowOf (*sections, master).setBounds (16, h - s + 9, w - 32, masterHeight);
    const int o = h - s + masterHeight + 17;
    dividers[groups]->setBounds (0, o, w, 1);
    rowOf (*sections, groups).setBounds (16, o + 9, w - 32, rowHeight (groups));
    dividers[duckerSpeed]->setBounds (0, o + rowHeight (groups) + 17, w, 1);
    rowOf (*sections, duckerSpeed).setBounds (16, o + rowHeight (groups) + 26, w - 32, rowHeight (duckerSpeed));
}
} // namespace talvor::ui
