/*
 * Implements the editor for the anti-feedback processor: a header with mode buttons, denoise and
 * dereverb switches and filter counts, a mode description, a spectrum view with the filters'
 * response curve, a strip of filter cells, and sliders with a stepper and request buttons below.
 * Each control writes a host parameter through findParameter and writeParameter and then calls
 * refresh. A 50 ms timer repaints the spectrum on each tick and calls refresh on every second
 * tick. refresh compares the processor's settings and filter snapshot with cached copies and
 * rebuilds texts, lit states and the strip only when something differs. SpectrumView reads its own
 * snapshots while painting; FilterStrip only shows the list refresh hands it.
 */
#include "ui/editors/AntiFeedbackEditor.h"

#include "ui/kit/Fonts.h"
#include "ui/kit/Palette.h"

#include <algorithm>
#include <cmath>

namespace talvor::ui
{
namespace
{
// At this period the spectrum repaints 20 times a second and refresh runs 10 times a second.
constexpr int timerMillis = 50;
// The frequency axis spans 40 Hz to 20 kHz, a ratio of 500, which is the log(500.0) in
// frequencyToX and the pow(500.0, …) in the curve sampling.
constexpr float minHz = 40.0f;
constexpr float maxHz = 20000.0f;
constexpr float zeroLineY = 16.0f;        // the 0 dB line of the response curve
// Example for a 200 px high view: a 12 dB cut hangs 16 + 12 / 24 * 0.55 * 184 ≈ 66.6 px from the
// top.
constexpr double curveRangeDB = 24.0;     // a cut this deep hangs 55 % of the height down
constexpr double curveShare = 0.55;

// Built once on first use and then returned by reference. It is made from explicit UTF-8 bytes, so
// the source file's encoding does not matter.
const juce::String& middleDot()
{
    static const juce::String dot = juce::String::fromUTF8 ("\xc2\xb7");   // ·
    return dot;
}

const juce::String& enDash()
{
    static const juce::String dash = juce::String::fromUTF8 ("\xe2\x80\x93");   // –
    return dash;
}

// One text shared by the minus button, the plus button and the count text between them.
const char* const stepperTooltip = "The most filters ring-out may fix. The rest always stay available as live filters during the show.";

// 1 is ring-out and 2 is locked, matching the ids the mode buttons write. Mode 0 and any unknown
// value get the show-mode text.
juce::String modeDescriptionText (int mode)
{
    switch (mode)
    {
        case 1: return "Ring-out. Open the mic and bring the gain up slowly: each ring gets a fixed filter that stays until you clear it. Switch to Live when you are done.";
        case 2: return "Nothing new is added. The filters that are already set keep working.";
        default: return "Show mode. A ring gets a live filter, which lifts again by itself once the ring has stayed away for the hold time.";
    }
}

// Records with any NaN or infinite field are left out of the strip and the drawing, so the log
// mapping and the sort never see them.
bool isFiniteRecord (const AntiFeedbackFilter& f) noexcept
{
    return std::isfinite (f.frequencyHz) && std::isfinite (f.q) && std::isfinite (f.depthDB) && std::isfinite (f.targetDepthDB);
}

/** Equal, counting two NaNs as equal, so that an odd record does not look new at every poll. */
bool same (double a, double b) noexcept
{
    return a == b || (std::isnan (a) && std::isnan (b));
}

// Compares every field the editor shows. refresh uses it with std::equal, so an unchanged snapshot
// skips the rebuild.
bool sameRecord (const AntiFeedbackFilter& a, const AntiFeedbackFilter& b) noexcept
{
    return a.active == b.active && a.fixed == b.fixed && same (a.frequencyHz, b.frequencyHz) && same (a.q, b.q)
        && same (a.depthDB, b.depthDB) && same (a.targetDepthDB, b.targetDepthDB);
}

// Ascending by frequency. Both callers first drop records that fail isFiniteRecord, so the
// comparison never meets a NaN.
void sortByFrequency (std::vector<AntiFeedbackFilter>& filters)
{
    std::sort (filters.begin(), filters.end(),
               [] (const AntiFeedbackFilter& a, const AntiFeedbackFilter& b) { return a.frequencyHz < b.frequencyHz; });
}

/** How far below the 0 dB line a cut of cutDB hangs. */
float curveY (double cutDB, float height) noexcept
{
    // A non-finite or negative cut stays on the 0 dB line, and a cut deeper than 24 dB stops at 55
    // % of the height below it.
    const double cut = juce::jlimit (0.0, curveRangeDB, std::isfinite (cutDB) ? cutDB : 0.0);
    return zeroLineY + (float) (cut / curveRangeDB * curveShare * (double) (height - zeroLineY));
}

AntiFeedbackEditor* createEditorFor (AntiFeedbackProcessor& processor)
{
    return new AntiFeedbackEditor (processor);
}
} // namespace

// Gives the processor a factory that builds a new AntiFeedbackEditor for whichever processor it is
// called with.
void installAntiFeedbackEditor()
{
    AntiFeedbackProcessor::setEditorFactory ([] (AntiFeedbackProcessor& p) -> juce::AudioProcessorEditor* { return createEditorFor (p); });
}

//==============================================================================
float AntiFeedbackEditor::frequencyToX (double hz, float width) noexcept
{
    // Log mapping: 40 Hz gives 0 and 20 kHz gives width. For example, 894 Hz (40 * √500) lands at
    // half the width. A non-finite frequency goes to the left edge.
    const double f = std::isfinite (hz) ? juce::jlimit ((double) minHz, (double) maxHz, hz) : (double) minHz;
    return (float) (std::log (f / minHz) / std::log (500.0) * (double) width);
}

juce::String AntiFeedbackEditor::frequencyText (double hz)
{
    // Below 1 kHz it shows whole hertz ("850"); from there it shows kilohertz with two decimals
    // ("1.25k").
    return hz < 1000.0 ? format ("%.0f", hz) : format ("%.2fk", hz / 1000.0);
}

juce::String AntiFeedbackEditor::widthText (double q)
{
    // Converts Q to bandwidth in octaves. For Q 30: asinh(1/60) ≈ 0.0167, times 2.885 ≈ 0.048, so
    // the text is "Q 30 · 1/21 oct". The 0.1 and 0.001 floors keep the divisions finite.
    const double bw = (2.0 / std::log (2.0)) * std::asinh (1.0 / (2.0 * std::max (0.1, q)));
    return format ("Q %.0f", q) + " " + middleDot() + " 1/" + format ("%.0f oct", 1.0 / std::max (0.001, bw));
}

std::vector<AntiFeedbackFilter> AntiFeedbackEditor::activeFilters (const AntiFeedbackFilterArray& filters)
{
    // Keeps only active, finite records whose target depth is above 0.05 dB, sorted by frequency.
    // The counts and the strip use this list. The spectrum has its own looser filter that ignores
    // target depth.
    std::vector<AntiFeedbackFilter> active;
    for (const auto& f : filters)
        if (f.active && f.targetDepthDB > 0.05 && isFiniteRecord (f))
            active.push_back (f);
    sortByFrequency (active);
    return active;
}

juce::Colour AntiFeedbackEditor::filterColour (const AntiFeedbackFilter& filter) noexcept
{
    // Fixed filters are purple and live ones accent. The strip cells and the spectrum dots share
    // these colours.
    return filter.fixed ? colours::purple : colours::accent;
}

//==============================================================================
AntiFeedbackEditor::AntiFeedbackEditor (AntiFeedbackProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      countsText ({}, font (10, 0), colours::secondaryText, juce::Justification::centredLeft),
      modeDescription ({}, font (10, 0), colours::secondaryText, juce::Justification::topLeft, 0.0f),
      maxFixedText ({}, font (10, 0), colours::secondaryText, juce::Justification::centredLeft)
{
    // Gives the cache defined contents. The first refresh is forced, so it does not depend on
    // them.
    clearFilterArray (cachedFilters);

    spectrumView = std::make_unique<SpectrumView> (processor);
    filterStrip = std::make_unique<FilterStrip>();
    sensitivitySlider = std::make_unique<ParameterSlider> ("Sensitivity", 0.0, 100.0,
        "How readily a tone is taken for feedback. Higher reacts sooner and to quieter rings, but is more likely to catch a held pure note.");
    maxDepthSlider = std::make_unique<ParameterSlider> ("Max depth", 3.0, 24.0,
        "The deepest any one filter may cut. A filter starts at 6 dB and only goes deeper while its ring keeps coming back.");
    widthSlider = std::make_unique<ParameterSlider> ("Filter width", 8.0, 80.0,
        "Left is wider (more gain before feedback, more audible), right is narrower (more transparent). Applies to filters set from now on.");
    liveHoldSlider = std::make_unique<ParameterSlider> ("Live hold", 2.0, 120.0,
        "How long a live filter stays after its ring was last heard before it starts to lift.");

    // Each child gets the id "antiFeedback.<name>" and is added as a visible child of the editor.
    auto setUp = [this] (juce::Component& c, const char* id)
    {
        c.setComponentID (juce::String ("antiFeedback.") + id);
        addAndMakeVisible (c);
    };
    setUp (countsText, "counts");
    setUp (liveButton, "live");
    setUp (setupButton, "setup");
    setUp (lockedButton, "locked");
    setUp (denoiseButton, "denoise");
    setUp (dereverbButton, "dereverb");
    setUp (modeDescription, "description");
    setUp (*spectrumView, "spectrum");
    setUp (*filterStrip, "strip");
    setUp (*sensitivitySlider, "sensitivity");
    setUp (*maxDepthSlider, "maxDepth");
    setUp (*widthSlider, "width");
    setUp (*liveHoldSlider, "liveHold");
    setUp (maxFixedText, "maxFixed");
    setUp (minusButton, "minus");
    setUp (plusButton, "plus");
    setUp (keepLiveButton, "keepLive");
    setUp (clearLiveButton, "clearLive");
    setUp (clearAllButton, "clearAll");

    liveButton.setTooltip ("Show mode: new filters lift again by themselves.");
    setupButton.setTooltip ("Ring-out before the show: new filters are fixed.");
    lockedButton.setTooltip ("No new filters; the ones that are set keep working.");
    denoiseButton.setTooltip ("Learns the steady noise on this microphone (fan, hiss, hum) and turns it down between phrases. No added latency.");
    dereverbButton.setTooltip ("Shortens the room's tail after each sound, by up to 12 dB. No added latency.");
    minusButton.setTooltip (stepperTooltip);
    plusButton.setTooltip (stepperTooltip);
    maxFixedText.setTooltip (stepperTooltip);
    keepLiveButton.setTooltip ("Turn the current live filters into fixed ones.");
    clearLiveButton.setTooltip ("Remove every live filter. Fixed filters stay.");
    clearAllButton.setTooltip ("Remove every filter, fixed ones included.");

    // Each button's closure captures its mode value (0, 1 or 2) and writes it as the plain value
    // of "mode". It then refreshes at once, so the lit button changes without waiting for the
    // timer.
    auto modeClick = [this] (int mode)
    {
        return [this, mode]
        {
            writeParameter ("mode", mode);
            refresh (false);
        };
    };
    liveButton.onClick = modeClick (0);
    setupButton.onClick = modeClick (1);
    lockedButton.onClick = modeClick (2);
    // Each switch flips its on/off parameter and then refreshes straight away, like the mode
    // buttons.
    denoiseButton.onClick = [this] { toggleParameter ("denoise"); refresh (false); };
    dereverbButton.onClick = [this] { toggleParameter ("dereverb"); refresh (false); };

    // Reads the current plain value of "fixedFilters", adds the step and clamps to
    // 0..numNotchSlots. For example, 3 with minus gives 2, and 0 with minus stays 0. When the
    // parameter is missing, nothing is written, but refresh still runs.
    auto stepFixed = [this] (int step)
    {
        return [this, step]
        {
            if (auto* param = findParameter ("fixedFilters"))
            {
                const int current = juce::roundToInt (param->convertFrom0to1 (param->getValue()));
                writeParameter ("fixedFilters", juce::jlimit (0, FeedbackSuppressor::numNotchSlots, current + step));
            }
            refresh (false);
        };
    };
    minusButton.onClick = stepFixed (-1);
    plusButton.onClick = stepFixed (1);

    // The results of the requests show at the next refresh tick.
    keepLiveButton.onClick = [this] { processor.requestKeepLive(); };
    clearLiveButton.onClick = [this] { processor.requestClearLive(); };
    clearAllButton.onClick = [this] { processor.requestClearAll(); };

    // The ids are string literals, which live for the whole program, so capturing the pointer is
    // enough. Each move writes the slider's value as the parameter's plain value and refreshes.
    auto sliderChange = [this] (const char* id)
    {
        return [this, id] (double value)
        {
            writeParameter (id, value);
            refresh (false);
        };
    };
    sensitivitySlider->onChange = sliderChange ("sensitivity");
    maxDepthSlider->onChange = sliderChange ("maxDepth");
    widthSlider->onChange = sliderChange ("width");
    liveHoldSlider->onChange = sliderChange ("liveHold");

    // The size is fixed at 780×520. The forced refresh fills every text and lit state before the
    // first paint, and the timer starts last, after everything it touches exists.
    setOpaque (true);
    setResizable (false, false);
    setSize (780, 520);
    refresh (true);
    startTimer (timerMillis);
}

AntiFeedbackEditor::~AntiFeedbackEditor()
{
    stopTimer();
}

juce::RangedAudioParameter* AntiFeedbackEditor::findParameter (const juce::String& id) const
{
    // Linear search by parameter id over the ranged parameters, done on every call. It returns
    // nullptr when no such parameter exists, and every caller then writes nothing.
    for (auto* param : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param); ranged != nullptr && ranged->getParameterID() == id)
            return ranged;
    return nullptr;
}

void AntiFeedbackEditor::writeParameter (const juce::String& id, double plainValue)
{
    // Converts the plain value to the normalised range, then sets it notifying the host, so the
    // host records the change as coming from the user.
    if (auto* param = findParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 ((float) plainValue));
}

void AntiFeedbackEditor::toggleParameter (const juce::String& id)
{
    // A normalised value below 0.5 counts as off. The parameter is set to the other end, 1 or 0.
    if (auto* param = findParameter (id))
        param->setValueNotifyingHost (param->getValue() < 0.5f ? 1.0f : 0.0f);
}

//==============================================================================
void AntiFeedbackEditor::paint (juce::Graphics& g)
{
    g.fillAll (colours::background);
    // headerArea is computed in resized, so the title lands left of the counts.
    drawTrackedText (g, "ANTI-FEEDBACK", font (15, 4), 1.5f, headerArea, juce::Justification::centredLeft);
}

void AntiFeedbackEditor::resized()
{
    using juce::jmax;
    using juce::jmin;

    // Margins are 14 px on each side. d and c are the content width and height, held at 0 or more
    // for tiny sizes.
    const int left = 14, top = 14;
    const int d = jmax (0, getWidth() - 28);
    const int c = jmax (0, getHeight() - 28);
    const int bottom = top + c;

    // Header row: mode buttons at the right end, the two switches left of them, then the
    // title and the counts from the left.
    const int e = jmin (c, 26);
    // At 780×520, d is 752, so the mode block is 270 wide starting at x 496. Each button is (270 -
    // 8) / 3 = 87 wide, and the third takes the remainder, 88.
    const int f = jmin (d, 270);
    const int modeX = left + d - f;
    const int modeW = jmax (0, (f - 8) / 3);
    liveButton.setBounds (modeX, top, modeW, e);
    setupButton.setBounds (modeX + modeW + 4, top, modeW, e);
    lockedButton.setBounds (modeX + 2 * (modeW + 4), top, jmax (0, f - 2 * (modeW + 4)), e);

    // The switch block is up to 196 px wide, left of the modes (x 300 at full size). 10 px of it
    // is the gap before the mode buttons, which leaves two switches of 91 px with 4 px between
    // them.
    const int switchBlock = jmax (0, jmin (d - f, 196));
    const int switchX = modeX - switchBlock;
    const int switchW = jmax (0, (switchBlock - 10 - 4) / 2);
    denoiseButton.setBounds (switchX, top, switchW, e);
    dereverbButton.setBounds (switchX + switchW + 4, top, jmax (0, switchBlock - 10 - switchW - 4), e);

    // At full size 286 px remain left of the switches: 168 for the title, and 106 for the counts
    // after a 12 px gap.
    const int rest = jmax (0, switchX - left);
    const int headerW = jmin (rest, 168);
    headerArea = juce::Rectangle<int> (left, top, headerW, e).toFloat();
    countsText.setBounds (left + headerW + 12, top, jmax (0, rest - headerW - 12), e);

    // The mode description under the header.
    int y = top + e + 6;
    // Every height is clamped to what is left above bottom, so a short editor collapses rows to
    // zero instead of overlapping.
    const int descriptionH = jmax (0, jmin (28, bottom - y));
    modeDescription.setBounds (left, y, d, descriptionH);
    y += descriptionH + 8;

    // From the bottom up: controls, strip, and the spectrum in what is left between.
    const int controlsH = jmax (0, jmin (80, bottom - y));
    // At full size the controls start at y 426 and the strip runs from 372 to 416. The spectrum
    // gets y 82 to 362, 280 px.
    const int controlsTop = bottom - controlsH;
    const int stripBottom = jmax (y, controlsTop - 10);
    const int stripH = jmax (0, jmin (44, stripBottom - y));
    filterStrip->setBounds (left, stripBottom - stripH, d, stripH);
    const int spectrumBottom = jmax (y, stripBottom - stripH - 10);
    spectrumView->setBounds (left, y, d, spectrumBottom - y);

    // Controls: two slider columns on the left, the stepper and the requests on the right.
    const int rightW = jmin (d, 280);
    const int rightX = left + d - rightW;
    const int sliderArea = jmax (0, d - rightW - 18);
    const int column1W = jmax (0, jmin (sliderArea, (sliderArea - 18) / 2));
    const int column2X = left + column1W + 18;
    const int column2W = jmax (0, sliderArea - column1W - 18);
    const int row1H = jmin (36, controlsH);
    // The second slider row starts 44 px below the first. Its height drops to 0 when the controls
    // area is shorter than that.
    const int row2Y = controlsTop + 44;
    const int row2H = jmax (0, jmin (36, controlsH - 44));
    sensitivitySlider->setBounds (left, controlsTop, column1W, row1H);
    widthSlider->setBounds (column2X, controlsTop, column2W, row1H);
    maxDepthSlider->setBounds (left, row2Y, column1W, row2H);
    liveHoldSlider->setBounds (column2X, row2Y, column2W, row2H);

    const int stepperH = jmin (24, controlsH);
    // The plus button sits at the right end with minus 4 px left of it. The count text fills from
    // the column's left edge to 8 px before minus.
    const int plusX = rightX + rightW - 28;
    const int minusX = plusX - 4 - 28;
    plusButton.setBounds (plusX, controlsTop, 28, stepperH);
    minusButton.setBounds (minusX, controlsTop, 28, stepperH);
    maxFixedText.setBounds (rightX, controlsTop, jmax (0, minusX - 8 - rightX), stepperH);

    // The three request buttons sit 36 px below the stepper at equal widths, and the last one
    // takes the rounding remainder.
    const int requestY = controlsTop + 36;
    const int requestH = jmax (0, jmin (28, controlsH - 36));
    const int requestW = jmax (0, (rightW - 8) / 3);
    keepLiveButton.setBounds (rightX, requestY, requestW, requestH);
    clearLiveButton.setBounds (rightX + requestW + 4, requestY, requestW, requestH);
    clearAllButton.setBounds (rightX + 2 * (requestW + 4), requestY, jmax (0, rightW - 2 * (requestW + 4)), requestH);
}

void AntiFeedbackEditor::timerCallback()
{
    // A hidden editor skips both the repaint and the refresh.
    if (! isShowing())
        return;
    spectrumView->repaint();
    // Only even ticks refresh, halving the rate of the snapshot comparison and rebuild.
    if (++tickCount % 2 == 0)
        refresh (false);
}

void AntiFeedbackEditor::refresh (bool force)
{
    // Both values are fresh copies from the processor, taken on every call and compared below.
    const auto settings = processor.getSettings();
    const auto filters = processor.getFilterSnapshot();

    if (! force && settings == cachedSettings
        && std::equal (filters.begin(), filters.end(), cachedFilters.begin(), sameRecord))
        return;

    // The description text is set only when the mode changes or the refresh is forced. Slider
    // changes alone leave it untouched.
    const bool modeChanged = force || settings.mode != cachedSettings.mode;
    cachedSettings = settings;
    cachedFilters = filters;

    liveButton.setLit (settings.mode == 0);
    setupButton.setLit (settings.mode == 1);
    lockedButton.setLit (settings.mode == 2);
    denoiseButton.setLit (settings.denoise);
    dereverbButton.setLit (settings.dereverb);

    if (modeChanged)
        modeDescription.setText (modeDescriptionText (settings.mode));

    // Sensitivity arrives as 0..1 and is shown as a whole percent on the 0..100 slider. The value
    // text is updated on every refresh.
    sensitivitySlider->setValue (settings.sensitivity * 100.0, format ("%.0f%%", settings.sensitivity * 100.0));
    maxDepthSlider->setValue (settings.maxDepthDB, format ("%.0f dB", settings.maxDepthDB));
    widthSlider->setValue (settings.filterQ, widthText (settings.filterQ));
    liveHoldSlider->setValue (settings.liveHoldSeconds, format ("%.0f s", settings.liveHoldSeconds));

    // getSettings clamps, so a host value outside 0..12 shows as its nearest end.
    const int maxFixed = settings.maxFixedFilters;
    maxFixedText.setText ("Max fixed filters: " + juce::String (maxFixed));
    // Each stepper button is disabled at its end of the range, so a click never hits the clamp.
    minusButton.setEnabled (maxFixed > 0);
    plusButton.setEnabled (maxFixed < FeedbackSuppressor::numNotchSlots);

    auto active = activeFilters (filters);
    const int n = (int) active.size();
    // Example: 5 shown filters, 2 of them fixed, give "2 fixed · 3 live · (slots − 5) free".
    const int fixedCount = (int) std::count_if (active.begin(), active.end(), [] (const AntiFeedbackFilter& f) { return f.fixed; });
    const auto& dot = middleDot();
    countsText.setText (juce::String (fixedCount) + " fixed" + " " + dot + " " + juce::String (n - fixedCount) + " live"
                        + " " + dot + " " + juce::String (FeedbackSuppressor::numNotchSlots - n) + " free");

    // The keep-live and clear-live buttons need at least one live filter; the clear-all button
    // needs any filter.
    keepLiveButton.setEnabled (fixedCount < n);
    clearLiveButton.setEnabled (fixedCount < n);
    clearAllButton.setEnabled (n > 0);

    // The sorted list moves into the strip, which repaints with it.
    filterStrip->setFilters (std::move (active));
}

//==============================================================================
AntiFeedbackEditor::ParameterSlider::ParameterSlider (const juce::String& name, double minimum, double maximum,
                                                       const juce::String& tooltip)
    : nameText (name, font (10, 0), colours::secondaryText, juce::Justification::centredLeft),
      valueText ({}, monoFont (10, 0), colours::text, juce::Justification::centredRight),
      slider (minimum, maximum, 1.0)
{
    // The casts give the initializer list a single element type, so one loop adds all three
    // children.
    for (auto* c : { (juce::Component*) &nameText, (juce::Component*) &valueText, (juce::Component*) &slider })
        addAndMakeVisible (c);
    nameText.setTooltip (tooltip);
    valueText.setTooltip (tooltip);
    slider.setTooltip (tooltip);
    // Forwards slider moves only once the owner has set onChange. The editor sets it after
    // constructing the slider.
    slider.onChange = [this] (double value)
    {
        if (onChange)
            onChange (value);
    };
}

void AntiFeedbackEditor::ParameterSlider::setValue (double value, const juce::String& text)
{
    slider.setValueUnlessDragging (value);
    // The value text always shows the latest value, whatever happens to the slider itself.
    valueText.setText (text);
}

void AntiFeedbackEditor::ParameterSlider::resized()
{
    const int w = getWidth();
    const int half = w / 2;
    // A 14 px top row holds the name on the left half and the value on the right. The slider below
    // is at most 20 px high.
    valueText.setBounds (w - half, 0, half, 14);
    nameText.setBounds (0, 0, w - half, 14);
    slider.setBounds (0, 14, w, juce::jmax (0, juce::jmin (getHeight() - 14, 20)));
}

//==============================================================================
AntiFeedbackEditor::SpectrumView::SpectrumView (AntiFeedbackProcessor& p) : processor (p) {}

void AntiFeedbackEditor::SpectrumView::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();

    // The clip keeps the fill and drawing inside the rounded panel. restoreState drops the clip
    // before the border is drawn, so the border is not cut.
    g.saveState();
    juce::Path panelShape;
    panelShape.addRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);
    g.reduceClipRegion (panelShape);
    g.fillAll (colours::panel);

    // A view of 10 px or less on either side shows only the empty panel.
    if (getWidth() > 10 && getHeight() > 10)
    {
        // The display copies: the spectrum and rate, then the filter records, each under
        // the processor's spin lock (the audio thread only tries it).
        const double rate = processor.getSpectrumSnapshot (bands);
        // Unlike activeFilters, this keeps filters with any target depth, so a filter still
        // lifting stays on the curve until it goes inactive.
        std::vector<AntiFeedbackFilter> active;
        for (const auto& f : processor.getFilterSnapshot())
            if (f.active && isFiniteRecord (f))
                active.push_back (f);
        sortByFrequency (active);

        // Grid.
        g.setFont (font (9, 0));
        // Grid lines with labels at fixed frequencies; labels from 1 kHz up read as "1k", "2k" and
        // so on.
        for (double hz : { 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0 })
        {
            const float x = frequencyToX (hz, w);
            g.setColour (colours::outline.withAlpha (0.35f));
            g.drawLine (x, 0.0f, x, h, 0.5f);
            g.setColour (colours::secondaryText.withAlpha (0.7f));
            g.drawText (hz >= 1000.0 ? format ("%.0fk", hz / 1000.0) : format ("%.0f", hz),
                        juce::Rectangle<float> (x + 3.0f, h - 14.0f, 40.0f, 12.0f), juce::Justification::bottomLeft, true);
        }

        // Spectrum: -100 dB at the bottom, 0 dB at the top; a level that is not a number
        // counts as silence.
        juce::Path area, line;
        area.startNewSubPath (0.0f, h);
        for (int k = 0; k < AntiFeedbackProcessor::numDisplayBands; ++k)
        {
            // A level of -40 dB gives v = 0.6, drawn 40 % of the height from the top.
            const float level = std::isfinite (bands[(size_t) k]) ? bands[(size_t) k] : -100.0f;
            const float v = juce::jlimit (0.0f, 1.0f, (level + 100.0f) / 100.0f);
            // Each display band sits at its centre frequency. The fill starts at the bottom-left
            // corner and closes at the bottom-right, so it covers the area under the line.
            const juce::Point<float> point (frequencyToX (FeedbackSuppressor::bandCentreHz (k), w), h - v * h);
            area.lineTo (point);
            if (k == 0)
                line.startNewSubPath (point);
            else
                line.lineTo (point);
        }
        area.lineTo (w, h);
        area.closeSubPath();
        g.setColour (colours::secondaryText.withAlpha ((juce::uint8) 0x29));
        g.fillPath (area);
        g.setColour (colours::secondaryText.withAlpha ((juce::uint8) 0xbf));
        g.strokePath (line, juce::PathStrokeType (1.0f));

        // The 0 dB line of the filter response.
        g.setColour (colours::outline);
        g.drawLine (0.0f, zeroLineY, w, zeroLineY, 0.5f);

        if (active.empty())
        {
            g.setFont (font (10, 0));
            g.setColour (colours::secondaryText.withAlpha ((juce::uint8) 0xb2));
            g.drawText ("No filters set", juce::Rectangle<float> (8.0f, 20.0f, 200.0f, 14.0f), juce::Justification::topLeft, true);
        }
        else
        {
            // Response curve at about two points per pixel plus each filter's own frequency.
            const int m = std::max (2, getWidth() / 2);
            evaluationHz.clear();
            for (int i = 0; i <= m; ++i)
                evaluationHz.push_back (minHz * std::pow (500.0, (double) i / (double) m));
            for (const auto& f : active)
                if (f.frequencyHz > minHz && f.frequencyHz < maxHz)
                    evaluationHz.push_back (f.frequencyHz);
            // Sorting puts the added filter frequencies in order, so the path runs left to right.
            std::sort (evaluationHz.begin(), evaluationHz.end());

            juce::Path curveArea, curve;
            curveArea.startNewSubPath (0.0f, zeroLineY);
            for (size_t i = 0; i < evaluationHz.size(); ++i)
            {
                const double hz = evaluationHz[i];
                // A cut is a negative response, so it is negated. Any boost is clamped to 0 and
                // drawn on the 0 dB line.
                const double cut = std::max (0.0, -FeedbackSuppressor::responseDBAt (active.data(), (int) active.size(), hz, rate));
                const juce::Point<float> point (frequencyToX (hz, w), curveY (cut, h));
                curveArea.lineTo (point);
                if (i == 0)
                    curve.startNewSubPath (point);
                else
                    curve.lineTo (point);
            }
            // The curve area closes back along the 0 dB line, filling between the line and the
            // curve.
            curveArea.lineTo (w, zeroLineY);
            curveArea.closeSubPath();
            g.setColour (colours::accent.withAlpha ((juce::uint8) 0x1f));
            g.fillPath (curveArea);
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xe6));
            g.strokePath (curve, juce::PathStrokeType (1.2f));

            // A dot per filter at the depth it cuts now; every second label 11 px lower.
            g.setFont (font (9, 2));
            // Dots sit at each filter's current depthDB, while the strip shows targetDepthDB.
            // Labels alternate between two rows 11 px apart, so neighbouring frequencies do not
            // overlap.
            for (size_t k = 0; k < active.size(); ++k)
            {
                const auto& f = active[k];
                const float x = frequencyToX (f.frequencyHz, w);
                const float y = curveY (std::max (f.depthDB, 0.0), h);
                g.setColour (filterColour (f));
                g.fillEllipse (x - 3.0f, y - 3.0f, 6.0f, 6.0f);
                g.drawText (frequencyText (f.frequencyHz),
                            juce::Rectangle<float> (x - 30.0f, y + 6.0f + 11.0f * (float) (k % 2), 60.0f, 11.0f),
                            juce::Justification::centredTop, true);
            }
        }
    }

    g.restoreState();
    g.setColour (colours::outline);
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 6.0f, 1.0f);
}

//==============================================================================
AntiFeedbackEditor::FilterStrip::FilterStrip()
{
    // The strip takes no mouse clicks, for itself or its children.
    setInterceptsMouseClicks (false, false);
}

void AntiFeedbackEditor::FilterStrip::setFilters (std::vector<AntiFeedbackFilter> newFilters)
{
    filters = std::move (newFilters);
    repaint();
}

AntiFeedbackEditor::FilterStrip::CellTexts AntiFeedbackEditor::FilterStrip::cellTexts (int index) const
{
    // An index outside the list or beyond the slot count gets empty texts.
    if (index < 0 || index >= (int) filters.size() || index >= FeedbackSuppressor::numNotchSlots)
        return {};
    const auto& f = filters[(size_t) index];
    return { frequencyText (f.frequencyHz), format ("-%.0f dB", f.targetDepthDB), f.fixed ? "FIXED" : "LIVE" };
}

void AntiFeedbackEditor::FilterStrip::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // Twelve cells with eleven 4 px gaps fill the width: (w - 44) / 12. At 752 px that is 59 px a
    // cell.
    const float a = (w - 44.0f) / 12.0f;

    for (int i = 0; i < FeedbackSuppressor::numNotchSlots; ++i)
    {
        const float x = (float) i * (a + 4.0f);
        g.setColour (colours::panel);
        g.fillRoundedRectangle (x, 0.0f, a, h, 4.0f);

        const juce::Rectangle<float> outline (x + 0.5f, 0.5f, std::max (0.0f, a - 1.0f), std::max (0.0f, h - 1.0f));
        // The first filters.size() slots show the sorted filters; the remaining slots show as
        // empty.
        if (i < (int) filters.size())
        {
            const auto colour = filterColour (filters[(size_t) i]);
            const auto texts = cellTexts (i);
            g.setColour (colour.withAlpha ((juce::uint8) 0xcc));
            g.drawRoundedRectangle (outline, 4.0f, 1.0f);

            // Three text rows of 15, 11 and 10 px are stacked inside h - 8, each shrinking to what
            // is left. In the 44 px strip the 36 px fit all three exactly.
            const float t = std::max (0.0f, h - 8.0f);
            const float textW = std::max (0.0f, a - 2.0f);
            float y = 4.0f, rest = t;
            const float frequencyH = std::min (t, 15.0f);
            g.setColour (colours::text);
            g.setFont (font (11, 2));
            g.drawText (texts.frequency, juce::Rectangle<float> (x + 1.0f, y, textW, frequencyH), juce::Justification::centred, false);
            y += frequencyH;
            rest -= frequencyH;

            const float depthH = std::min (rest, 11.0f);
            g.setColour (colours::secondaryText);
            g.setFont (font (9, 0));
            g.drawText (texts.depth, juce::Rectangle<float> (x + 1.0f, y, textW, depthH), juce::Justification::centred, false);
            y += depthH;
            rest -= depthH;

            const float kindH = std::min (rest, 10.0f);
            g.setColour (colour);
            g.setFont (font (8, 3));
            g.drawText (texts.kind, juce::Rectangle<float> (x + 1.0f, y, textW, kindH), juce::Justification::centred, false);
        }
        else
        {
            // Empty slots get a dimmer outline and a centred dash.
            g.setColour (colours::outline.withAlpha ((juce::uint8) 0x80));
            g.drawRoundedRectangle (outline, 4.0f, 1.0f);
            g.setColour (colours::secondaryText.withAlpha ((juce::uint8) 0x66));
            g.setFont (font (11, 0));
            g.drawText (enDash(), juce::Rectangle<float> (x, 0.0f, a, h), juce::Justification::centred, false);
        }
    }
}
} // namespace talvor::ui
