// The whole widget library in its main states, written as pictures into the build
// folder (ui-kit-gallery.png, ui-kit-icons.png) for a reviewer to look at.

#include "ui/kit/KitTestSupport.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Inputs.h"
#include "ui/kit/Layout.h"
#include "ui/kit/LearnRow.h"
#include "ui/kit/Meters.h"

#include <memory>
#include <vector>

using namespace talvor;
using talvor::test::KitTest;
namespace colours = talvor::ui::colours;

namespace
{
/** A grid of captioned cells, each holding one widget in one state. */
class Gallery : public juce::Component
{
public:
    // Takes ownership of the widget, gives it its size, stores it in a new cell and shows it as a
    // child, then returns it typed as T so the caller can set its state in the same statement.
    template <typename T>
    T& add (const juce::String& caption, std::unique_ptr<T> widget, int w, int h)
    {
        // The reference is taken before the move, because widget is empty afterwards. It stays
        // valid when the vector grows, since only the owning pointer moves and the widget itself
        // stays where it is.
        auto& ref = *widget;
        // The size is set now because layOut reads each widget's current size. A later setSize by
        // the caller, as the paragraph does, still counts if it comes before layOut.
        widget->setSize (w, h);
        cells.push_back ({ caption, std::move (widget), {} });
        // As a child, the widget paints itself, so it appears in the snapshot of the gallery.
        addAndMakeVisible (*cells.back().widget);
        return ref;
    }

    // Flows the cells left to right and wraps to a new row when the next cell would pass the
    // width. Each row is as tall as its tallest widget plus 26 px for the caption. With width 1200
    // and margin 16, a 200-px cell at x 16 moves x to 232; a cell of 120 at x 1100 wraps, since
    // 1100 + 120 + 16 > 1200.
    void layOut (int width)
    {
        int x = margin, y = margin, rowHeight = 0;
        for (auto& cell : cells)
        {
            auto* w = cell.widget.get();
            // Cells are at least 120 px wide so the caption has room even above a 16-px dot; a
            // narrower widget sits at the cell's left edge.
            const int cellWidth = juce::jmax (w->getWidth(), 120);
            if (x + cellWidth + margin > width)
            {
                x = margin;
                y += rowHeight + 26;
                rowHeight = 0;
            }
            // The caption takes the top 14 px of the cell and the widget starts 18 px down,
            // leaving a 4-px gap.
            cell.area = { x, y, cellWidth, 14 };
            w->setTopLeftPosition (x, y + 18);
            x += cellWidth + margin;
            rowHeight = juce::jmax (rowHeight, w->getHeight());
        }
        // Sizes the gallery to end one margin below the last row. This must run after every add
        // and before the snapshot, which takes getLocalBounds.
        setSize (width, y + rowHeight + 26 + margin);
    }

    // Paints only the background and the captions; the widgets draw themselves as children on top.
    void paint (juce::Graphics& g) override
    {
        // The test later counts ink against this same background colour, so a cell whose widget
        // draws nothing counts as empty.
        g.fillAll (colours::background);
        g.setFont (ui::monoFont (10, 0));
        g.setColour (colours::secondaryText);
        for (auto& cell : cells)
            g.drawText (cell.caption, cell.area, juce::Justification::centredLeft, true);
    }

    // One entry per widget: the caption, the owned widget and the caption's rectangle, which stays
    // empty until layOut fills it.
    struct Cell
    {
        juce::String caption;
        std::unique_ptr<juce::Component> widget;
        juce::Rectangle<int> area;
    };
    // The test reads this member directly after layout to find each widget's bounds.
    std::vector<Cell> cells;
    static constexpr int margin = 16;
};

/** A component that paints with a function. */
struct Painted : juce::Component
{
    // Called on every paint with the graphics and the component itself. It must be set before the
    // first paint, since calling an empty std::function throws std::bad_function_call.
    std::function<void (juce::Graphics&, Painted&)> fn;
    void paint (juce::Graphics& g) override { fn (g, *this); }
};

// Forwards to std::make_unique so the add calls stay short; T must be named explicitly.
template <typename T, typename... Args>
std::unique_ptr<T> make (Args&&... args) { return std::make_unique<T> (std::forward<Args> (args)...); }

// The old file is deleted first because juce::FileOutputStream appends to an existing file. The
// ASSERTs end only this helper on failure, not the calling test.
void writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}
} // namespace

// Builds one cell per widget state, lays them out 1200 px wide, snapshots them, checks each cell
// has ink, writes the picture, then draws and writes the icon sheet.
TEST_F (KitTest, GalleryOfEveryWidget)
{
    Gallery gallery;

    auto& wordmark = gallery.add ("WordmarkView 26", make<ui::WordmarkView> (26.0f, juce::Justification::centred), 200, 40);
    juce::ignoreUnused (wordmark);
    gallery.add ("WordmarkView 15", make<ui::WordmarkView> (15.0f, juce::Justification::centredLeft), 120, 24);
    gallery.add ("Text", make<ui::Text> ("Channel name", ui::font (13, 2), colours::text, juce::Justification::centredLeft), 140, 18);
    auto& squeezed = gallery.add ("Text min scale 0.5", make<ui::Text> ("A rather long channel name", ui::font (14, 0), colours::text, juce::Justification::centredLeft), 120, 18);
    squeezed.minimumScale = 0.5f;
    auto& para = gallery.add ("Paragraph", make<ui::Paragraph> ("Gain sharing keeps the active microphones clear and pulls the quiet ones down smoothly.",
                                                                 ui::font (12, 0), colours::secondaryText, juce::Justification::topLeft, 0.0f), 200, 10);
    // The paragraph is added only 10 px tall, then resized to the height its text needs at 200 px,
    // so that layOut reserves the full text.
    para.setSize (200, para.heightForWidth (200));
    gallery.add ("Panel", make<ui::Panel> (colours::panel, 4.0f, true), 120, 50);
    gallery.add ("Divider", make<ui::Divider> (false), 120, 9);

    gallery.add ("FilledButton", make<ui::FilledButton> ("Start", 13.0f), 90, 30);
    auto& filledOff = gallery.add ("FilledButton disabled", make<ui::FilledButton> ("Start", 13.0f), 90, 30);
    filledOff.setEnabled (false);
    gallery.add ("PlainTextButton", make<ui::PlainTextButton> ("Open help", ui::font (12, 0), colours::accent), 100, 20);
    gallery.add ("SmallButton", make<ui::SmallButton> ("Safe"), 44, 16);
    auto& armed = gallery.add ("SmallButton armed", make<ui::SmallButton> ("Safe"), 44, 16);
    armed.setArmed (true);
    gallery.add ("ConsoleButton", make<ui::ConsoleButton> ("Mute", 11.0f), 57, 35);
    auto& lit = gallery.add ("ConsoleButton lit", make<ui::ConsoleButton> ("Mute", 11.0f), 57, 35);
    lit.setLit (true);
    auto& consoleOff = gallery.add ("ConsoleButton disabled", make<ui::ConsoleButton> ("Byp", 11.0f), 57, 35);
    consoleOff.setEnabled (false);
    gallery.add ("IconButton", make<ui::IconButton> (ui::icons::remove, colours::secondaryText, 14.0f), 24, 24);
    gallery.add ("IconTextButton 0", make<ui::IconTextButton> ("Snapshots", ui::icons::list, 0), 120, 31);
    gallery.add ("IconTextButton 1", make<ui::IconTextButton> ("Add Cue", ui::icons::add, 1), 90, 22);
    auto& link = gallery.add ("IconTextButton 2", make<ui::IconTextButton> ("Settings", ui::icons::settings, 2), 90, 16);
    link.customColour = colours::yellow;

    gallery.add ("TextField", make<ui::TextField> (ui::font (12, 0), "Channel name", false, juce::Justification::centredLeft), 160, 24);
    auto& filled = gallery.add ("TextField text", make<ui::TextField> (ui::font (12, 0), "Channel name", false, juce::Justification::centredLeft), 160, 24);
    filled.setText ("Lead vocal", false);
    gallery.add ("TextField plain", make<ui::TextField> (ui::font (12, 0), "Search plugins", true, juce::Justification::centredLeft), 160, 24);
    auto& dropdown = gallery.add ("Dropdown", make<ui::Dropdown> (12.0f), 140, 22);
    // Labels are paired with values, and setSelectedValue picks the entry by its value: 1 selects
    // "In 2".
    dropdown.setItems ({ "None", "In 1", "In 2" }, { -1, 0, 1 });
    dropdown.setSelectedValue (1);
    auto& dropdownOff = gallery.add ("Dropdown disabled", make<ui::Dropdown> (12.0f), 140, 22);
    dropdownOff.setItems ({ "None", "In 1" }, { -1, 0 });
    dropdownOff.setSelectedValue (-1);
    dropdownOff.setEnabled (false);
    auto& segments = gallery.add ("SegmentedControl", make<ui::SegmentedControl> (juce::StringArray ("Band", "Musical"), 11.0f), 180, 24);
    segments.setSelected (1);
    // Two of the three segment labels are built from UTF-8 byte strings, to show non-ASCII text in
    // the segments.
    auto& symbols = gallery.add ("SegmentedControl symbols", make<ui::SegmentedControl> (
        juce::StringArray ("N", juce::String::fromUTF8 ("\xe2\x99\x82"), juce::String::fromUTF8 ("\xe2\x99\x80")), 11.0f), 120, 22);
    symbols.setSelected (0);
    auto& knob = gallery.add ("RotaryKnob", make<ui::RotaryKnob> ("Release"), 56, 62);
    knob.setValue (250.0);
    // The same five style numbers as stripStyle in the input tests, so this fader matches the one
    // measured there.
    const ui::VerticalFader::Style strip { 6.0f, 30.0f, 14.0f, 34.0f, 2.0f };
    // Range 0 to 2 with a snap mark at 1.0; the value 1.4 puts the thumb above the mark.
    auto& fader = gallery.add ("VerticalFader", make<ui::VerticalFader> (0.0, 2.0, ui::VerticalFader::Snap { 1.0, true }, strip), 36, 144);
    fader.setValue (1.4);
    const ui::VerticalFader::Style talvorize { 10.0f, 44.0f, 26.0f, 56.0f, 2.0f };
    auto& bigFader = gallery.add ("VerticalFader large", make<ui::VerticalFader> (0.0, 2.0, ui::VerticalFader::Snap { 1.0, true }, talvorize), 96, 200);
    bigFader.setValue (0.6);
    auto& slider = gallery.add ("HSlider", make<ui::HSlider> (0.0, 1.0, 0.0), 160, 20);
    slider.setValue (0.7, juce::dontSendNotification);
    auto& pan = gallery.add ("HSlider centreFill", make<ui::HSlider> (-1.0, 1.0, 0.0), 124, 20);
    // Only the property is set here; the widget is left to read it when it paints.
    pan.getProperties().set ("centreFill", true);
    pan.setValue (-0.4, juce::dontSendNotification);

    for (float level : { 0.05f, 0.5f, 1.0f })
        gallery.add ("MeterView " + juce::String (level), make<ui::MeterView>(), 18, 150).setLevel (level);
    gallery.add ("GateMeterView 9 dB", make<ui::GateMeterView>(), 10, 150).setGainReduction (9.0f);
    auto& mono = gallery.add ("ChannelMeterColumn", make<ui::ChannelMeterColumn>(), 120, 172);
    mono.setLevels (0.3f, 4.5f, 0, 0);
    auto& stereo = gallery.add ("ChannelMeterColumn stereo", make<ui::ChannelMeterColumn>(), 120, 172);
    stereo.setStereo (true);
    stereo.setLevels (0, 0, 0.9f, 0.2f);
    auto& hmeter = gallery.add ("MeterView horizontal", make<ui::MeterView>(), 240, 14);
    hmeter.setLevel (0.2f);
    auto& hscale = gallery.add ("MeterScaleView horizontal", make<ui::MeterScaleView> (0), 264, 10);
    hscale.setSize (264, 10);
    gallery.add ("LoadMeterView 70%", make<ui::LoadMeterView>(), 68, 10).setLoad (0.7f);
    gallery.add ("LoadMeterView 100%", make<ui::LoadMeterView>(), 68, 10).setLoad (1.0f);
    gallery.add ("StatusDot idle", make<ui::StatusDot>(), 16, 16);
    gallery.add ("StatusDot active", make<ui::StatusDot>(), 16, 16).setActive (true);
    auto& redDot = gallery.add ("StatusDot red+outline", make<ui::StatusDot>(), 16, 16);
    redDot.setDotColour (colours::red);
    redDot.setOutline (true);

    auto& learn = gallery.add ("LearnRow", make<ui::LearnRow>(), 320, 30);
    // Three LearnRow states: no binding, a binding described from a MIDI trigger, and a bound
    // address with the third argument true.
    learn.setState ("Snapshot 1 -- Verse", std::nullopt, false, true);
    auto& bound = gallery.add ("LearnRow bound", make<ui::LearnRow>(), 320, 30);
    bound.setState ("Mute", ui::describeMidiTrigger ({ 0, 60 }), false, true);
    auto& learning = gallery.add ("LearnRow learning", make<ui::LearnRow>(), 320, 30);
    learning.setState ("Talvorize", juce::String ("/ch/01/mix/on"), true, true);

    // Framework controls in the theme.
    auto& combo = gallery.add ("juce::ComboBox", make<juce::ComboBox>(), 140, 24);
    combo.addItem ("48 kHz", 1);
    combo.setSelectedId (1, juce::dontSendNotification);
    gallery.add ("juce::TextButton", make<juce::TextButton> ("Apply"), 80, 28);
    auto& toggled = gallery.add ("juce::TextButton on", make<juce::TextButton> ("Solo"), 80, 28);
    toggled.setToggleState (true, juce::dontSendNotification);
    auto& editor = gallery.add ("juce::TextEditor", make<juce::TextEditor>(), 140, 24);
    editor.setText ("127.0.0.20", false);
    auto& toggle = gallery.add ("juce::ToggleButton", make<juce::ToggleButton> ("Follow mutes"), 140, 24);
    toggle.setToggleState (true, juce::dontSendNotification);
    // juce::ProgressBar keeps a reference to the double it shows. A static outlives the gallery
    // and its progress bar, whereas a local declared after the gallery would be destroyed first.
    static double progressValue = 0.4;
    gallery.add ("juce::ProgressBar 40%", make<juce::ProgressBar> (progressValue), 200, 10);
    auto& tooltip = gallery.add ("Tooltip", make<Painted>(), 200, 40);
    tooltip.fn = [] (juce::Graphics& g, Painted& self)
    {
        auto& lf = ui::getLookAndFeel();
        const juce::String tip ("Gain reduction -- in dB.");
        // The tip is measured from the origin inside a 1000-px area, so the bounds are not
        // squeezed; only their width and height are used.
        const auto r = lf.getTooltipBounds (tip, {}, { 0, 0, 1000, 1000 });
        // Clipping to the tooltip's own size keeps the drawing inside the bubble, within the 200 x
        // 40 cell.
        g.reduceClipRegion (0, 0, r.getWidth(), r.getHeight());
        lf.drawTooltip (g, tip, r.getWidth(), r.getHeight());
        juce::ignoreUnused (self);
    };

    // The layout must follow every add, because it reads the final sizes, including the
    // paragraph's height.
    gallery.layOut (1200);
    // At scale 1.0 the image's pixels match component coordinates, so widget bounds can cut cells
    // straight out of it.
    const auto image = gallery.createComponentSnapshot (gallery.getLocalBounds(), true, 1.0f);

    // Every cell shows something.
    for (auto& cell : gallery.cells)
    {
        const auto bounds = cell.widget->getBounds();
        // Needs more than 10 pixels that differ from the background inside each widget's bounds;
        // the caption names the failing cell.
        EXPECT_GT (test::inkCount (image.getClippedImage (bounds), colours::background), 10) << cell.caption;
    }
    writePng (image, juce::File (TALVOR_BINARY_DIR).getChildFile ("ui-kit-gallery.png"));

    // The icon sheet: the twenty kinds at 16, 24 and 64 px, in two colours.
    const int cols = 20;
    // Twenty columns on a 72-px pitch (a 64-px cell plus an 8-px gap) and three rows, plus an 8-px
    // margin: 1448 x 224 px.
    const auto icons = test::draw (cols * 72 + 8, 3 * 72 + 8, [] (juce::Graphics& g)
    {
        const float sizes[] = { 16.0f, 24.0f, 64.0f };
        for (int row = 0; row < 3; ++row)
            for (int kind = 0; kind < 20; ++kind)
            {
                const float s = sizes[row];
                const juce::Rectangle<float> cell ((float) (8 + kind * 72), (float) (8 + row * 72), 64.0f, 64.0f);
                g.setColour (colours::panel);
                g.fillRect (cell);
                // Each icon is centred at 16, 24 or 64 px inside its 64-px cell; even kinds use
                // the text colour and odd kinds the accent.
                ui::drawIcon (g, kind, cell.withSizeKeepingCentre (s, s), kind % 2 == 0 ? colours::text : colours::accent);
            }
    });
    writePng (icons, juce::File (TALVOR_BINARY_DIR).getChildFile ("ui-kit-icons.png"));
    // A gallery PNG over 10000 bytes shows the file was written with real content.
    EXPECT_GT (juce::File (TALVOR_BINARY_DIR).getChildFile ("ui-kit-gallery.png").getSize(), 10000);
}
