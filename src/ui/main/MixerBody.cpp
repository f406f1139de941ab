#include "ui/main/MixerBody.h"

#include "engine/Engine.h"
#include "engine/MeterSnapshot.h"
#include "ui/kit/Palette.h"

namespace talvor::ui
{
namespace
{
constexpr int stripWidth = 140, stripHeight = 750, stripGap = 12, stripMargin = 16;

struct RowShape
{
    int height, gap;
};

constexpr RowShape rowShapes[MixerView::Body::numRows] = {
    { 35, 8 }, { 25, 12 }, { 25, 8 }, { 25, 12 }, { 25, 12 }, { 25, 12 }, { 35, 12 },
};

std::unique_ptr<Text> makeTitle (const juce::String& text, juce::Colour colour = colours::text)
{
    auto title = std::make_unique<Text> (text, font (11, 3), colour, juce::Justification::centredLeft);
    sizeTextToFit (*title);
    return title;
}

std::unique_ptr<Text> makeCaption (const juce::String& text)
{
    return std::make_unique<Text> (text, font (10, 0), colours::secondaryText, juce::Justification::centredLeft);
}
} // namespace

//==============================================================================
MixerView::Body::Body (MixerView& o) : owner (o), engine (o.getEngine())
{
    setOpaque (true);

    stripViewport.setViewedComponent (&stripArea, false);
    stripViewport.setScrollBarsShown (false, true, false, true);
    addAndMakeVisible (stripViewport);

    for (int c = 0; c < engine.getNumChannels(); ++c)
    {
        strips.push_back (std::make_unique<ChannelStripComponent> (engine, c, [&view = owner] (int channel, int slot)
                                                                   { view.showPluginPicker (channel, slot); }));
        stripArea.addAndMakeVisible (*strips.back());
    }

    programGrid.setComponentID ("body.programGrid");
    addChildComponent (programGrid);

    for (int r = 0; r < numRows; ++r)
    {
        dividers[(size_t) r] = std::make_unique<Divider> (false);
        addAndMakeVisible (*dividers[(size_t) r]);
        rows[(size_t) r] = std::make_unique<HRow> (rowShapes[r].height, rowShapes[r].gap);
    }

    const auto addItem = [this] (int row, std::unique_ptr<juce::Component> item, int width, int height = 0)
    {
        rows[(size_t) row]->add (item.get(), width, height);
        rowItems.push_back (std::move (item));
    };

    addItem (master, makeTitle ("Master"), 0);
    rows[master]->add (&masterMeter, 264, 25);
    addItem (crowdBoost, makeTitle ("Crowd Boost"), 0);
    addItem (groups, makeCaption ("Lead"), 56);
    addItem (groups, makeCaption ("Backing"), 56);
    addItem (pinkNoise, makeTitle ("Pink Noise", colours::pink), 0);
    referenceMeter.meter.setCustomColour (colours::pink);
    rows[pinkNoise]->add (&referenceMeter, 264, 25);
    addItem (duckerSpeed, makeTitle ("Ducker Speed"), 0);
    addItem (musicalTuning, makeTitle ("Musical Tuning"), 0);
    addItem (delayCompensation, makeTitle ("Delay Compensation"), 0);

    for (auto& row : rows)
        addAndMakeVisible (*row);
}

MixerView::Body::~Body()
{
    stripViewport.setViewedComponent (nullptr, false);
}

std::vector<int> MixerView::Body::visibleStripIndices() const
{
    const int n = engine.getNumChannels();
    int first = 0, end = n;
    switch (owner.layoutMode)
    {
        case 0: break;
        case 1: first = owner.page * 16; end = juce::jmin ((owner.page + 1) * 16, n); break;
        case 2: first = owner.page * 32; end = juce::jmin ((owner.page + 1) * 32, n); break;
        default: return {};
    }
    std::vector<int> result;
    for (int c = juce::jmax (0, first); c < end; ++c)
        result.push_back (c);
    return result;
}

void MixerView::Body::layoutStrips()
{
    visible = visibleStripIndices();
    const int count = (int) visible.size();
    const int columns = owner.layoutMode == 0 ? juce::jmax (1, count) : 16;

    for (int k = 0; k < count; ++k)
        strips[(size_t) visible[(size_t) k]]->setTopLeftPosition (stripMargin + (stripWidth + stripGap) * (k % columns),
                                                                  stripMargin + (stripHeight + stripGap) * (k / columns));

    for (size_t c = 0; c < strips.size(); ++c)
    {
        const bool show = std::find (visible.begin(), visible.end(), (int) c) != visible.end();
        if (show && ! strips[c]->isVisible())
            strips[c]->refresh();
        strips[c]->setVisible (show);
    }

    if (count == 0)
    {
        stripArea.setSize (32, 32);
        return;
    }
    const int usedColumns = juce::jmin (count, columns);
    const int usedRows = (count + columns - 1) / columns;
    stripArea.setSize (2 * stripMargin + stripWidth * usedColumns + stripGap * (usedColumns - 1),
                       2 * stripMargin + stripHeight * usedRows + stripGap * (usedRows - 1));
}

void MixerView::Body::refreshStrips()
{
    for (int c : visible)
        strips[(size_t) c]->refresh();
}

void MixerView::Body::updateMeters (const MeterSnapshot& meters)
{
    for (int c : visible)
        strips[(size_t) c]->setLevels (meters);
    masterMeter.meter.setLevel (meters.masterLevel);
    referenceMeter.meter.setLevel (engine.getSmoothedReferenceLevel());
}

void MixerView::Body::clearMeters()
{
    for (auto& strip : strips)
        strip->clearMeters();
    masterMeter.meter.setLevel (0.0f);
    referenceMeter.meter.setLevel (0.0f);
}

void MixerView::Body::refresh()
{
    // The Musical Tuning row comes and goes with the automix mode: the view sizes the body.
    if (rows[musicalTuning]->isVisible() != isRowShown (musicalTuning))
        owner.resized();
    for (auto& row : rows)
        row->resized();
}

std::vector<HRow*> MixerView::Body::sectionRows()
{
    std::vector<HRow*> result;
    for (auto& row : rows)
        result.push_back (row.get());
    return result;
}

int MixerView::Body::rowHeight (int row)
{
    return row >= 0 && row < numRows ? rowShapes[row].height : 0;
}

bool MixerView::Body::isRowShown (int row) const
{
    if (owner.layoutMode == 3 && row != master && row != groups && row != duckerSpeed)
        return false;
    return ! (row == musicalTuning && engine.getAutomixMode() != AutomixMode::musical);
}

void MixerView::Body::paint (juce::Graphics& g)
{
    g.fillAll (colours::background);
}

void MixerView::Body::resized()
{
    const int w = getWidth(), h = getHeight();
    const bool programView = owner.layoutMode == 3;

    programGrid.setVisible (programView);
    stripViewport.setVisible (! programView);

    for (int r = 0; r < numRows; ++r)
    {
        const bool shown = isRowShown (r);
        rows[(size_t) r]->setVisible (shown);
        dividers[(size_t) r]->setVisible (shown);
    }

    if (! programView)
    {
        const int scrollBar = stripArea.getWidth() > w ? stripViewport.getScrollBarThickness() : 0;
        stripViewport.setBounds (0, 0, w, stripArea.getHeight() + scrollBar);
        int y = stripViewport.getBottom();
        for (int r = 0; r < numRows; ++r)
        {
            if (! isRowShown (r))
                continue;
            dividers[(size_t) r]->setBounds (0, y, w, 1);
            rows[(size_t) r]->setBounds (16, y + 17, w - 32, rowShapes[r].height);
            y += rowShapes[r].height + 33;
        }
        return;
    }

    const int s = (rowShapes[master].height + 17) + (rowShapes[groups].height + 17) + (rowShapes[duckerSpeed].height + 17);
    programGrid.setBounds (0, 0, w, h - s);
    dividers[master]->setBounds (0, h - s, w, 1);
    rows[master]->setBounds (16, h - s + 9, w - 32, rowShapes[master].height);
    const int o = h - s + rowShapes[master].height + 17;
    dividers[groups]->setBounds (0, o, w, 1);
    rows[groups]->setBounds (16, o + 9, w - 32, rowShapes[groups].height);
    dividers[duckerSpeed]->setBounds (0, o + rowShapes[groups].height + 17, w, 1);
    rows[duckerSpeed]->setBounds (16, o + rowShapes[groups].height + 26, w - 32, rowShapes[duckerSpeed].height);
}
} // namespace talvor::ui
