// The mixer view on a real engine and control centre: layout modes and pages, the layout
// of its bars, the banner, the toolbar and header against the engine, the status bar, the
// LTC pill, the windows it owns and its pictures.

#include "ui/main/MainTestSupport.h"

#include "ui/main/MixerSections.h"

#include "control/TimecodeRig.h"

#include "plugins/PluginCatalog.h"
#include "plugins/SlotTestSupport.h"
#include "ui/main/ProgramWindow.h"
#include "ui/main/TalvorizeWindow.h"

using namespace talvor;
using namespace talvor::test;
namespace colours = talvor::ui::colours;

namespace
{
// Builds a JACK selection named "system" in both directions with the given channel counts. The
// rate defaults to 44100; the status-bar test passes 88200 and 44100 so it can read the rate
// read-out back as "88k" and "44k".
DeviceSelection device (int inputs, int outputs, double rate = 44100.0)
{
    DeviceSelection d;
    d.typeName = "JACK";
    d.inputDeviceName = "system";
    d.outputDeviceName = "system";
    d.numInputChannels = inputs;
    d.numOutputChannels = outputs;
    d.sampleRate = rate;
    return d;
}

// Reads the header's page buttons in order and returns their texts, so a case can compare the
// whole set at once. An empty array means the current mode shows no page buttons.
juce::StringArray pageLabels (MixerRig& rig)
{
    juce::StringArray labels;
    for (int i = 0; i < rig.header().getNumPageButtons(); ++i)
        labels.add (rig.header().getPageButton (i).getButtonText());
    return labels;
}

// Half-open sequence from first up to but not including end. For example, range (32, 48) gives the
// 16 indices 32 to 47, the same shape getVisibleStrips() returns.
std::vector<int> range (int first, int end)
{
    std::vector<int> v;
    for (int i = first; i < end; ++i)
        v.push_back (i);
    return v;
}

class MixerViewTest : public MainTest
{
};
} // namespace

// Each case gives the default mode, the modes offered, the selector's segment names and the page
// labels of modes 1 and 2. Mode 1 pages hold 16 channels, so 24 channels give "1-16" and "17-24".
// Mode 2 pages hold 32, so 48 give "1-32" and "33-48". At 8 and 16 channels mode 1 has no pages at
// all.
TEST_F (MixerViewTest, LayoutModesAndPagesFollowTheChannelCount)
{
    struct Case
    {
        int channels;
        int defaultMode;
        std::vector<int> modes;
        juce::StringArray modeNames;
        juce::StringArray pagesOfMode1, pagesOfMode2;
    };
    const Case cases[] = {
        { 8, 0, { 0, 3 }, { "All 8", "Program View" }, {}, {} },
        { 16, 0, { 0, 3 }, { "All 16", "Program View" }, {}, {} },
        { 24, 1, { 0, 1, 3 }, { "All 24", "16 at a Time", "Program View" }, { "1-16", "17-24" }, {} },
        { 48, 1, { 0, 1, 2, 3 }, { "All 48", "16 at a Time", "32 (2 Rows)", "Program View" }, { "1-16", "17-32", "33-48" }, { "1-32", "33-48" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.channels);
        MixerRig rig (c.channels);
        auto& view = *rig.view;
        EXPECT_EQ (view.layoutMode, c.defaultMode);
        EXPECT_EQ (view.page, 0);
        EXPECT_EQ (view.getAvailableLayoutModes(), c.modes);
        EXPECT_EQ (rig.header().getModeSelector().getSegments(), c.modeNames);
        // The selector reports a segment position, not a mode number. With mode 1 as the default
        // it is segment 1. Only at 48 channels does segment 2 mean mode 2; at 24 channels segment
        // 2 is Program View.
        EXPECT_EQ (rig.header().getModeSelector().getSelected(), c.defaultMode == 0 ? 0 : 1);
        // No mode 7 exists, so its name comes back empty rather than as some other mode's name.
        EXPECT_EQ (view.getLayoutModeName (7), "");

        // Mode 2 where it is not offered falls back to mode 0, without pages.
        view.setLayoutMode (2);
        // Only the 48-channel case offers mode 2 (more than 32 channels). The page buttons and
        // divider 1 appear and disappear together with it.
        EXPECT_EQ (view.layoutMode, c.channels > 32 ? 2 : 0);
        EXPECT_EQ (pageLabels (rig), c.channels > 32 ? c.pagesOfMode2 : juce::StringArray());
        EXPECT_EQ (rig.header().getPages().isVisible(), c.channels > 32);
        EXPECT_EQ (rig.header().getDivider (1).isVisible(), c.channels > 32);

        view.setLayoutMode (1);
        EXPECT_EQ (pageLabels (rig), c.pagesOfMode1);
        // Only 24 and 48 channels have mode 1 pages. The first page always shows strips 0 to 15.
        if (! c.pagesOfMode1.isEmpty())
        {
            EXPECT_EQ (rig.body().getVisibleStrips(), range (0, 16));
        }

        // Program View replaces the strips with the program grid. It has no pages and no visible
        // strips, and the strip viewport is hidden.
        view.setLayoutMode (3);
        EXPECT_TRUE (pageLabels (rig).isEmpty());
        EXPECT_FALSE (rig.header().getPages().isVisible());
        EXPECT_TRUE (rig.body().getVisibleStrips().empty());
        EXPECT_TRUE (rig.body().getProgramGrid().isVisible());
        EXPECT_FALSE (rig.body().getStripViewport().isVisible());
    }
}

// Calls the selector's onChange directly, as a click would. With 48 channels, segment 2 is "32 (2
// Rows)".
TEST_F (MixerViewTest, PageButtonsShowTheirChannels)
{
    MixerRig rig (48);
    auto& view = *rig.view;

    // The selector and the page buttons work as a user uses them.
    rig.header().getModeSelector().onChange (2); // "32 (2 Rows)"
    ASSERT_EQ (view.layoutMode, 2);
    EXPECT_EQ (rig.body().getVisibleStrips(), range (0, 32));
    // Strip 17 is the second strip of the second row. x = 16 margin + 140 width + 12 gap = 168,
    // and y = 16 + 750 row height + 12 gap = 778.
    EXPECT_EQ (rig.body().getStrip (17).getPosition(), juce::Point<int> (16 + 152, 16 + 762)); // second row
    // Sixteen strips of 140 with 15 gaps of 12 between 16-px margins: 16 + 2240 + 180 + 16 = 2452.
    EXPECT_EQ (rig.body().getStripArea().getWidth(), 16 + 140 * 16 + 12 * 15 + 16);
    // Two rows of 750 with one 12-px gap: 16 + 1500 + 12 + 16 = 1544.
    EXPECT_EQ (rig.body().getStripArea().getHeight(), 16 + 750 * 2 + 12 + 16);

    // Page 1 of mode 2 holds channels 33-48, only 16 strips. They fit in one row, so the area
    // shrinks to 16 + 750 + 16 = 798 high.
    rig.header().getPageButton (1).triggerClick();
    pump (30);
    EXPECT_EQ (view.page, 1);
    EXPECT_TRUE (rig.header().getPageButton (1).isLit());
    EXPECT_FALSE (rig.header().getPageButton (0).isLit());
    EXPECT_EQ (rig.body().getVisibleStrips(), range (32, 48));
    for (int c = 32; c < 48; ++c)
        EXPECT_EQ (rig.body().getStrip (c).getY(), 16) << c; // one row of 16
    EXPECT_FALSE (rig.body().getStrip (0).isVisible());
    EXPECT_EQ (rig.body().getStripArea().getHeight(), 16 + 750 + 16);

    // A new mode starts at page 0.
    rig.header().getModeSelector().onChange (1);
    EXPECT_EQ (view.page, 0);
    EXPECT_TRUE (rig.header().getPageButton (0).isLit());

    // All channels in one row.
    view.setLayoutMode (0);
    EXPECT_EQ (rig.body().getVisibleStrips(), range (0, 48));
    // 48 strips in one row: 16 + 6720 + 564 + 16 = 7316 wide.
    EXPECT_EQ (rig.body().getStripArea().getWidth(), 16 + 140 * 48 + 12 * 47 + 16);
}

// A 48-channel rig starts in "16 at a Time", so only page 0's strips are children at first.
// Channel 40 is renamed before its strip exists, to show that a strip made later still carries the
// engine's name.
TEST_F (MixerViewTest, StripsOfPagesNotShownAreMadeOnceTheViewIsOnTheScreen)
{
    MixerRig rig (48);
    rig.engine.setChannelName (40, "Choir 41");
    auto& area = rig.body().getStripArea();

    // "16 at a Time": until the view is painted, only the strips of the page shown exist.
    EXPECT_EQ (area.getNumChildComponents(), 16);

    // On the screen the others follow, in channel order, hidden.
    TestWindow window (*rig.view, 1600, 926);
    // Allows up to 10 s for the remaining 32 strips to be made. The rig's view must be on the
    // screen in a TestWindow for this to happen.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return area.getNumChildComponents() == 48; }, 10000));
    for (int c = 0; c < 48; ++c)
    {
        // Child order must match channel order. The strips made later may not be appended out of
        // sequence.
        EXPECT_EQ (area.getChildComponent (c), &rig.body().getStrip (c)) << c;
        EXPECT_EQ (rig.body().getStrip (c).isVisible(), c < 16) << c;
    }

    // Their page shows them with their channels.
    rig.header().getPageButton (2).triggerClick();
    pump (30);
    EXPECT_EQ (rig.body().getVisibleStrips(), range (32, 48));
    EXPECT_TRUE (rig.body().getStrip (40).isVisible());
    EXPECT_EQ (rig.body().getStrip (40).getNameField().getText(), "Choir 41");
}

TEST_F (MixerViewTest, BarsBannerAndBodyAreLaidOutAsTheViewSays)
{
    MixerRig rig (24, 1600, 926);
    auto& view = *rig.view;

    // The toolbar is 40 high. A one-px outline line follows at y 40, the 56-px header starts at y
    // 41, and another line at y 97 sits above the viewport at y 98.
    EXPECT_EQ (rig.toolbar().getBounds(), juce::Rectangle<int> (0, 0, 1600, 40));
    EXPECT_EQ (rig.header().getBounds(), juce::Rectangle<int> (0, 41, 1600, 56));
    EXPECT_EQ (view.getViewport().getBounds(), juce::Rectangle<int> (0, 98, 1600, 926 - 98));
    EXPECT_FALSE (view.isBannerVisible());

    auto image = snapshotOf (view);
    // y 39 is the toolbar's own bottom row, and y 40 and 97 are the separator lines. y 20 lies in
    // the toolbar's panel colour and y 60 in the header's background.
    for (int y : { 39, 40, 97 }) // the toolbar's bottom line and the lines around the header
        EXPECT_COLOUR_NEAR (image.getPixelAt (4, y), colours::outline) << y;
    EXPECT_COLOUR_NEAR (image.getPixelAt (4, 20), colours::panel);
    EXPECT_COLOUR_NEAR (image.getPixelAt (4, 60), colours::background);

    // The body: 16 strips wider than the window at their whole height, with the strip scroll
    // bar under them (and none to move them upwards), then the six rows of the band automix
    // (Musical Tuning shows in musical mode only); the page scrolls it.
    const int rows = (35 + 33) + (25 + 33) * 4 + (35 + 33);
    auto& stripViewport = rig.body().getStripViewport();
    const int scrollBar = stripViewport.getScrollBarThickness();
    // One row of strips: 16 + 750 + 16 = 782. The viewport adds the horizontal scroll bar's
    // thickness beneath it, because 16 strips are wider than 1600 px.
    EXPECT_EQ (rig.body().getStripArea().getHeight(), 782);
    EXPECT_EQ (stripViewport.getBounds(), juce::Rectangle<int> (0, 0, rig.body().getWidth(), 782 + scrollBar));
    EXPECT_TRUE (stripViewport.getHorizontalScrollBar().isVisible());
    EXPECT_FALSE (stripViewport.getVerticalScrollBar().isVisible());
    EXPECT_EQ (boundsIn (rig.body(), rig.body().getStrip (0)), juce::Rectangle<int> (16, 16, 140, 750));
    // The Master row starts 17 px below the strip viewport. The sweep test later scrolls to this
    // same offset above the row to reach its divider.
    EXPECT_EQ (rig.body().sectionRows()[ui::MixerView::Body::master]->getY(), 782 + scrollBar + 17);
    EXPECT_EQ (rig.body().getHeight(), 782 + scrollBar + rows);
    EXPECT_EQ (rig.body().getWidth(), view.getViewport().getMaximumVisibleWidth());
    EXPECT_TRUE (view.getViewport().getVerticalScrollBar().isVisible());
    rig.engine.setAutomixMode (AutomixMode::musical);
    rig.settle();
    // Musical mode adds the Musical Tuning row: one more 25 + 33 = 58 px.
    EXPECT_EQ (rig.body().getHeight(), 782 + scrollBar + rows + 25 + 33);
    EXPECT_TRUE (rig.body().sectionRows()[ui::MixerView::Body::musicalTuning]->isVisible());

    // Program View: at least 360 high, the grid above Master, Groups and Ducker Speed.
    view.setLayoutMode (3);
    // In Program View the body fills the viewport exactly: 926 - 98 = 828 high. That leaves the
    // grid 828 - 136 = 692, where 136 is what the rows below the grid take.
    EXPECT_EQ (rig.body().getHeight(), 926 - 98);
    pump (30);
    EXPECT_FALSE (view.getViewport().getVerticalScrollBar().isVisible()) << view.getViewport().getViewHeight() << " " << rig.body().getHeight();
    EXPECT_EQ (rig.body().getProgramGrid().getHeight(), 926 - 98 - 136);
    // At 420 the viewport is only 322 high, but the body holds its 360 minimum. The page therefore
    // scrolls, and the Ducker Speed row's width also loses the scroll bar's thickness.
    view.setSize (1600, 420);
    EXPECT_EQ (rig.body().getHeight(), 360);
    // Worked position: 360 - 136 = 224 for the grid, then 35 + 17 + 25 + 26 brings the Ducker
    // Speed row to y 327.
    EXPECT_EQ (rig.body().sectionRows()[ui::MixerView::Body::duckerSpeed]->getBounds(), juce::Rectangle<int> (16, 360 - 136 + 35 + 17 + 25 + 26, 1600 - 32 - view.getViewport().getScrollBarThickness(), 25));

    // A status text: the banner under the toolbar pushes the header down by its band.
    view.setSize (1600, 926);
    rig.engine.setStatusText ("No audio device selected.");
    rig.settle();
    ASSERT_TRUE (view.isBannerVisible());
    EXPECT_EQ (view.getBannerText(), "No audio device selected.");
    auto* banner = findById (view, "mixer.banner");
    auto* dismiss = findById (view, "mixer.dismiss");
    ASSERT_NE (banner, nullptr);
    // The banner runs from x 16 to 52 px short of the right edge. That leaves the 14-px dismiss
    // button at 1600 - 30 = 1570, both at y 44.
    EXPECT_EQ (banner->getBounds(), juce::Rectangle<int> (16, 44, 1600 - 52, banner->getHeight()));
    EXPECT_GE (banner->getHeight(), 16);
    EXPECT_EQ (dismiss->getBounds(), juce::Rectangle<int> (1600 - 30, 44, 14, 14));
    // The header moves down by the banner's height plus 8 of padding plus the separator line. A
    // one-line banner of 16 puts it at y 65.
    EXPECT_EQ (rig.header().getY(), 40 + banner->getHeight() + 8 + 1);

    // A long message on the smallest window takes all the lines it needs (the page scrolls,
    // however little of it is left).
    view.setSize (900, 560 - 24);
    juce::StringArray lines;
    for (int i = 1; i <= 20; ++i)
        lines.add ("Couldn't load \"Reverb " + juce::String (i) + "\": the plugin is not installed.");
    rig.engine.setStatusText (lines.joinIntoString ("\n"));
    rig.settle();
    ASSERT_TRUE (view.isBannerVisible());
    // The expected height is the paragraph's own height for an 848-px width, floored at 16. The
    // assertion that follows makes sure the banner still fits under the toolbar, so the equality
    // checks stay meaningful.
    const int textHeight = juce::jmax (16, dynamic_cast<ui::Paragraph&> (*banner).heightForWidth (900 - 52));
    ASSERT_LT (textHeight + 8, 560 - 24 - 40);
    EXPECT_EQ (banner->getBounds(), juce::Rectangle<int> (16, 44, 900 - 52, textHeight));
    EXPECT_EQ (rig.header().getY(), 40 + textHeight + 8 + 1);
    // The viewport starts one separator line below the header, whatever the banner took.
    EXPECT_EQ (view.getViewport().getY(), rig.header().getBottom() + 1);
}

// The view's own message shows only while the engine's status text is empty. Engine text takes its
// place and, once cleared, reveals the view message again. Dismiss clears both.
TEST_F (MixerViewTest, BannerShowsTheEngineTextFirstAndDismissClearsBoth)
{
    MixerRig rig (8);
    auto& view = *rig.view;

    // Opening a missing session file sets the view's message. closeAllSheets then closes any sheet
    // left open before the top 140 px are written to the gallery.
    view.openSessionFrom (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("nothing.talvor"));
    EXPECT_EQ (view.getViewMessage(), "File not found.");
    EXPECT_EQ (view.getBannerText(), "File not found.");
    ui::closeAllSheets();
    writeGalleryPng (snapshotOf (view).getClippedImage ({ 0, 0, 1600, 140 }), "banner-view-message");

    rig.engine.setStatusText ("Failed to start audio engine: no device");
    rig.settle();
    EXPECT_EQ (view.getBannerText(), "Failed to start audio engine: no device");

    rig.engine.setStatusText ({});
    rig.settle();
    EXPECT_EQ (view.getBannerText(), "File not found.");

    rig.engine.setStatusText ("Failed again");
    rig.settle();
    findById<juce::Button> (view, "mixer.dismiss")->triggerClick();
    rig.settle();
    EXPECT_FALSE (view.isBannerVisible());
    EXPECT_EQ (rig.engine.getStatusText(), "");
    EXPECT_EQ (view.getViewMessage(), "");
    // With both texts cleared the banner is gone, and the header is back right under the toolbar's
    // line.
    EXPECT_EQ (rig.header().getY(), 41);

    rig.engine.setStatusText ("Back again");
    rig.settle();
    EXPECT_EQ (view.getBannerText(), "Back again");
}

TEST_F (MixerViewTest, ToolbarFollowsTheMainDeviceAndPatchesOneToOne)
{
    MixerRig rig (16);
    auto& tb = rig.toolbar();
    using B = ui::MixerView::Toolbar;

    // Without a main device, 1:1 and Start are disabled, and Start's tooltip says why.
    EXPECT_FALSE (tb.getButton (B::oneToOne).isEnabled());
    EXPECT_FALSE (tb.getEngineButton().isEnabled());
    EXPECT_EQ (tb.getEngineButton().getText(), "Start");
    EXPECT_EQ (tb.getEngineButton().getTooltip(), "Select an audio device first.");
    EXPECT_EQ (tb.getButton (B::devices).getText(), "Audio / MIDI Devices");
    EXPECT_EQ (tb.getButton (B::channels).getText(), "16 Channels");
    EXPECT_FALSE (tb.getLtcPill().isVisible());

    // Buttons sit from x 8 at their ideal widths, 4 px apart, 31 high.
    int x = 8;
    // Walks every button index up to the engine button. Each must start 4 px after the previous
    // one's ideal width, beginning at x 8.
    for (int i = 0; i <= B::engineButton; ++i)
    {
        auto& b = tb.getButton (i);
        EXPECT_EQ (b.getBounds(), juce::Rectangle<int> (x, 4, b.getIdealWidth(), 31)) << b.getText();
        x += b.getIdealWidth() + 4;
    }

    // A stereo channel: the patch leaves its pair alone.
    rig.engine.setChannelMode (5, ChannelMode::stereo);
    rig.engine.setMainDevice (device (8, 2));
    rig.settle();
    EXPECT_TRUE (tb.getButton (B::oneToOne).isEnabled());
    EXPECT_TRUE (tb.getEngineButton().isEnabled());
    EXPECT_EQ (tb.getEngineButton().getTooltip(), "Start the audio engine.");
    EXPECT_EQ (tb.getButton (B::devices).getText(), "system");

    // Reversed inputs, every output on mono 3 and a pan on channel 2 are set first, so the check
    // can see 1:1 overwrite every one of them.
    for (int i = 0; i < 16; ++i)
    {
        rig.engine.setChannelInput (i, 15 - i);
        rig.engine.setChannelOutputMono (i, 3);
    }
    rig.engine.setChannelOutputPan (2, 0.5);
    const auto stereoPair = rig.engine.getChannel (5)->outputRouting;
    tb.getButton (B::oneToOne).triggerClick();
    rig.settle();

    // With 8 inputs and 2 outputs: channels 0-7 take inputs 0-7 and channels 8-15 get none. Only
    // channels 0 and 1 keep a mono output (0 and 1); the rest get none. Pans return to 0 and no
    // left channel remains.
    for (int i = 0; i < 16; ++i)
    {
        const auto& ch = *rig.engine.getChannel (i);
        EXPECT_EQ (ch.inputChannelIndex, i < 8 ? std::optional<int> (i) : std::nullopt) << i;
        if (i == 5)
        {
            EXPECT_EQ (ch.outputRouting, stereoPair);
            continue;
        }
        EXPECT_EQ (ch.outputRouting.kind, i < 2 ? RoutingKind::mono : RoutingKind::none) << i;
        if (i < 2)
        {
            EXPECT_EQ (ch.outputRouting.channel, i);
        }
        EXPECT_EQ (ch.outputRouting.pan, 0.0);
        EXPECT_FALSE (ch.outputRouting.left.has_value());
    }

    // A long device name is held at 260 px.
    auto longName = device (8, 2);
    // The device name is "Very Long Interface " repeated six times, 120 characters, far wider than
    // the button's 260-px limit.
    longName.inputDeviceName = longName.outputDeviceName = juce::String::repeatedString ("Very Long Interface ", 6);
    rig.engine.setMainDevice (longName);
    rig.settle();
    EXPECT_EQ (tb.getButton (B::devices).getWidth(), 260);
}

TEST_F (MixerViewTest, ClearOutputsAsksThenClearsOnlyOutputs)
{
    MixerRig rig (8);
    rig.engine.setMainDevice (device (8, 8));
    rig.engine.setChannelOutputPan (1, -0.5);
    rig.settle();
    const auto before = rig.engine.captureChannels();

    rig.toolbar().getButton (ui::MixerView::Toolbar::clearOutputs).triggerClick();
    pump (30);
    // The confirmation alert is found by its title, and its whole message text is checked.
    auto* alert = findAlert ("Clear every channel's output?");
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alertMessage (*alert),
               "This silences every channel immediately by setting its output to None -- inputs and every other setting "
               "are untouched, but you'll need to re-patch outputs (e.g. \"1:1\", or manually) to hear anything again.");
    ASSERT_TRUE (clickAlertButton ("Clear every channel's output?", "Cancel"));
    // Cancel changes nothing: channel 3 keeps the mono output the 8-out device gave it.
    EXPECT_EQ (rig.engine.getChannel (3)->outputRouting.kind, RoutingKind::mono);

    // Opens the same confirmation directly, without the toolbar.
    rig.view->confirmClearOutputs();
    ASSERT_TRUE (clickAlertButton ("Clear every channel's output?", "Clear Outputs"));
    for (int i = 0; i < 8; ++i)
    {
        // Every output is back at a default OutputRouting, while inputs match the capture taken
        // before the clear.
        const auto& ch = *rig.engine.getChannel (i);
        EXPECT_EQ (ch.outputRouting, OutputRouting {}) << i;
        EXPECT_EQ (ch.inputChannelIndex, before[(size_t) i].inputChannelIndex) << i;
    }
}

TEST_F (MixerViewTest, SessionCommandsAskAndHandTheWorkToTheApplicationLater)
{
    MixerRig rig (8);

    rig.toolbar().getButton (ui::MixerView::Toolbar::channels).triggerClick();
    pump (30);
    auto* alert = findAlert ("Change channel count?");
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alertButtonTexts (*alert), juce::StringArray ({ "Change Channel Count", "Cancel" }));
    alertButtons (*alert)[0]->triggerClick();
    // Further confirmation: the count only rises after the message loop runs. The change is posted
    // to run later, not done inside the click.
    EXPECT_EQ (rig.app.channelCountChanges, 0); // never inside the dialog's own handling
    pump (100);
    EXPECT_EQ (rig.app.channelCountChanges, 1);

    // The new-session command works the same way: Cancel leaves the count at 0, and "New Session"
    // raises it to 1 after the loop runs.
    rig.view->requestNewSession();
    ASSERT_TRUE (clickAlertButton ("Start a new session?", "Cancel"));
    EXPECT_EQ (rig.app.newSessions, 0);
    rig.view->requestNewSession();
    ASSERT_TRUE (clickAlertButton ("Start a new session?", "New Session"));
    pump (50);
    EXPECT_EQ (rig.app.newSessions, 1);
}

TEST_F (MixerViewTest, ProgramAndTalvorizeWindows)
{
    // The rig is held in a unique_ptr so that its view can be reset on its own later, while the
    // engine stays alive.
    auto rig = std::make_unique<MixerRig> (8);
    auto& view = *rig->view;
    auto& status = rig->statusBar();

    EXPECT_EQ (view.getProgramWindow(), nullptr);
    status.getProgramButton().triggerClick();
    pump (20);
    auto* program = view.getProgramWindow();
    ASSERT_NE (program, nullptr);
    EXPECT_TRUE (program->isVisible());
    EXPECT_TRUE (status.getProgramButton().isArmed());
    view.toggleProgramWindow();
    EXPECT_EQ (view.getProgramWindow(), program); // hidden, not destroyed
    EXPECT_FALSE (program->isVisible());
    EXPECT_FALSE (status.getProgramButton().isArmed());
    // The program button's armed state follows the window's visibility from any source: the
    // toggle, setVisible or the close button.
    program->setVisible (true); // shown by other means: the header follows
    EXPECT_TRUE (status.getProgramButton().isArmed());
    program->closeButtonPressed();
    EXPECT_FALSE (status.getProgramButton().isArmed());

    // The engine reaches the Talvorize window through the hooks the view installed.
    auto& talvorize = view.getTalvorizeWindow();
    EXPECT_FALSE (talvorize.isVisible());
    EXPECT_FALSE (rig->engine.isTalvorizeWindowVisible());
    rig->engine.openTalvorize (2);
    EXPECT_TRUE (talvorize.isVisible());
    EXPECT_TRUE (talvorize.isAlwaysOnTop());
    // The first showing places the window 40 right and 60 down from the primary display's user
    // area. Its content is 190 wide, and the window floats above others.
    const auto origin = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getTopLeft();
    EXPECT_EQ (talvorize.getPosition(), origin + juce::Point<int> (40, 60));
    EXPECT_EQ (talvorize.getContentComponent()->getBounds().getWidth(), 190);
    rig->engine.toggleTalvorize (2);
    EXPECT_FALSE (talvorize.isVisible());
    // Hiding with the toggle keeps the engine's chosen channel, so showing it again returns to
    // channel 2.
    EXPECT_EQ (rig->engine.getTalvorizeChannel(), std::optional<int> (2));
    talvorize.setTopLeftPosition (300, 200);
    // Once the window has been moved, showing it again keeps it at 300, 200 rather than returning
    // to the default offset.
    view.showTalvorize(); // the Window menu: the engine's channel again, where it was
    EXPECT_TRUE (talvorize.isVisible());
    EXPECT_EQ (talvorize.getPosition(), juce::Point<int> (300, 200));

    auto& engine = rig->engine;
    rig->view.reset();
    // Destroying the view empties all three hooks it installed. The engine then has no window
    // callbacks left to call.
    EXPECT_FALSE ((bool) engine.showTalvorizeWindow);
    EXPECT_FALSE ((bool) engine.isTalvorizeWindowVisible);
    EXPECT_FALSE ((bool) engine.closeTalvorizeWindow);
    engine.openTalvorize (1); // no window, no crash
    EXPECT_EQ (engine.getTalvorizeChannel(), std::optional<int> (1));
}

TEST_F (MixerViewTest, HeaderShrinksTheModeSelectorFirst)
{
    MixerRig rig (24);
    auto& mode = rig.header().getModeSelector();
    auto& editor = rig.header().getEditorSelector();
    auto& status = rig.statusBar();

    // At 1600 px: mode selector 320, editor selector 130, and the 669-px status bar right-aligned
    // with a 16 margin at x 915. The wordmark is vertically centred in the 40-px band: 8 + 21 / 2
    // = 18.
    EXPECT_EQ (mode.getWidth(), 320);
    EXPECT_EQ (editor.getWidth(), 130);
    EXPECT_EQ (status.getBounds(), juce::Rectangle<int> (1600 - 16 - 669, 8, 669, 40));
    EXPECT_EQ (rig.header().getWordmark().getBounds().getTopLeft(), juce::Point<int> (16, 8 + (40 - 19) / 2));
    EXPECT_EQ (rig.header().getPages().getHeight(), 35);
    EXPECT_EQ (rig.header().getPageButton (1).getBounds(), juce::Rectangle<int> (80, 0, 74, 35));
    EXPECT_LT (editor.getRight(), status.getX());

    // Narrowing the window: the selectors shrink beside the status bar as far as they may;
    // narrower still, the status bar takes a line of its own under them (the header grows)
    // and the selectors have their whole widths again. Nothing overlaps on the way.
    int lastSum = 450;
    bool editorShrank = false, ownLine = false;
    for (int w = 1600; w >= 900; w -= 10)
    {
        rig.view->setSize (w, 926);
        const int m = mode.getWidth(), e = editor.getWidth();
        // At y 56 or below, the status bar is on its own line. The header is then 56 + 40 + 8 =
        // 104 high, and both selectors are back at full width.
        if (status.getY() >= 56) // under the line of the other items
        {
            ownLine = true;
            EXPECT_EQ (m, 320) << w;
            EXPECT_EQ (e, 130) << w;
            EXPECT_EQ (rig.header().getHeight(), 56 + 40 + 8) << w;
            EXPECT_EQ (status.getBounds(), juce::Rectangle<int> (w - 16 - 669, 56, 669, 40)) << w;
            EXPECT_LE (editor.getRight(), w - 16) << w;
            continue;
        }
        EXPECT_FALSE (ownLine) << w << ": once under the others, the status bar stays there as the window narrows";
        EXPECT_EQ (rig.header().getHeight(), 56) << w;
        EXPECT_GE (m, 180) << w;
        EXPECT_LE (m, 320) << w;
        EXPECT_GE (e, 100) << w;
        EXPECT_LE (e, 130) << w;
        EXPECT_LE (editor.getRight() + 12, status.getX()) << w;
        // Whenever the editor selector is below 130, the mode selector must already be at its 180
        // minimum: the mode selector gives way first.
        if (e < 130)
        {
            EXPECT_EQ (m, 180) << w;
            editorShrank = true;
        }
        EXPECT_LE (m + e, lastSum) << w;
        lastSum = m + e;
    }
    EXPECT_TRUE (editorShrank);
    EXPECT_TRUE (ownLine);
    EXPECT_EQ (rig.view->getViewport().getY(), 40 + 1 + 104 + 1); // at 900 px
}

TEST_F (MixerViewTest, HeaderWholeAndMasterRowWholeOnceScrolledToFromTheSmallestWindowToAFullScreen)
{
    // The view at every size the main window takes (its least is 900 x 560, the menu bar
    // takes 24 of that) up to a full 1920 x 1080 screen: 8 channels, 16 (the strips' scroll
    // bar), 24 (page buttons in the header) and 48 in two rows of strips; band and musical
    // automix; with and without a two-line banner; a separate master device's note in the
    // Master row. Every control of the header lies inside the view and beside no other; the
    // strips keep their whole height with no scroll bar of their own to move them upwards; the
    // body is as high as the strips and every row at its real height (a Master row on two
    // lines too), and with the page scrolled to the Master row every control of that row lies
    // inside the view and beside no other.
    struct Case
    {
        int channels;
        int layoutMode;
        bool banner;
        bool musical;
    };
    // Covers 8, 16, 24 and 48 channels, every layout mode including Program View (3), band and
    // musical automix, and with and without a two-line banner.
    const Case cases[] = {
        { 8, 0, false, false }, { 8, 0, true, true }, { 16, 0, false, true }, { 16, 0, true, false },
        { 24, 1, true, false }, { 48, 2, false, false }, { 48, 1, true, true }, { 8, 3, true, false },
    };
    for (const auto& c : cases)
    {
        MixerRig rig (c.channels);
        // A separate 0-in, 2-out master device named "Front of house" makes the Master row show
        // its device note.
        rig.engine.setMainDevice (device (8, 8, 48000.0));
        auto master = device (0, 2, 48000.0);
        master.outputDeviceName = "Front of house";
        rig.engine.setMasterOutputDevice (master);
        rig.view->setLayoutMode (c.layoutMode);
        if (c.musical)
            rig.engine.setAutomixMode (AutomixMode::musical);
        if (c.banner)
            rig.engine.setStatusText ("Couldn't load \"Reverb X\" on Ch 3: the plugin is not installed.\n"
                                      "Couldn't load \"Tune Y\" on Ch 7: the plugin is not installed.");
        rig.settle();

        auto& view = *rig.view;
        auto& body = rig.body();
        // Widths 900 to 1920 in steps of 20 (52 widths) and heights 536 to 1064 in steps of 24 (23
        // heights): 1196 sizes per case.
        for (int w = 900; w <= 1920; w += 20)
            for (int h = 560 - 24; h <= 1080; h += 24)
            {
                SCOPED_TRACE (juce::String (c.channels) + " channels, mode " + juce::String (c.layoutMode)
                              + (c.banner ? ", banner" : "") + (c.musical ? ", musical" : "") + " at "
                              + juce::String (w) + " x " + juce::String (h));
                view.setSize (w, h);
                ASSERT_EQ (view.isBannerVisible(), c.banner);

                std::vector<juce::Component*> controls;
                collectControls (view.getHeader(), controls);
                controls.push_back (&view.getHeader().getStatusBar());
                if (c.banner)
                    controls.push_back (findById (view, "mixer.dismiss"));

                auto& page = view.getViewport();
                auto& masterRow = body.getSections().getRow (ui::MixerSections::master);
                auto& strips = body.getStripViewport();
                // Program View has no strip viewport, so the height rule below is skipped there.
                if (c.layoutMode != 3)
                {
                    EXPECT_FALSE (strips.getVerticalScrollBar().isVisible());
                    const int scrollBar = strips.getHorizontalScrollBar().isVisible() ? strips.getScrollBarThickness() : 0;
                    EXPECT_EQ (strips.getHeight(), body.getStripArea().getHeight() + scrollBar);
                    int height = strips.getHeight();
                    // Expected body height: the strip viewport plus each visible row's height and
                    // 33 of spacing, the same sum the fixed-size layout test uses.
                    for (auto* row : body.sectionRows())
                        if (row->isVisible())
                            height += row->getHeight() + 33;
                    EXPECT_EQ (body.getHeight(), height);
                }

                // Scrolled as far as the Master row's divider (or as far as the page goes).
                page.setViewPosition (0, masterRow.getY() - 17);
                // The Master row's controls are added to the header's. The header is therefore
                // checked again while the page is scrolled, together with the row.
                collectControls (masterRow, controls);
                controls.push_back (&masterRow);

                for (auto* control : controls)
                {
                    const auto problem = whatHides (*control);
                    EXPECT_TRUE (problem.isEmpty()) << problem;
                }
                page.setViewPosition (0, 0);
                // Ends the whole test, including any later cases, at the first size that fails.
                if (HasFailure())
                    return; // one size is enough to show what is wrong
            }
    }
}

TEST_F (MixerViewTest, StatusBarCells)
{
    MixerRig rig (8);
    auto& bar = rig.statusBar();
    EXPECT_EQ (bar.getIdealWidth(), 669);
    EXPECT_EQ (bar.getHeight(), 40);

    // Components centred in the 18-px band under their captions.
    const int xs[] = { 10, 127, 218, 279, 340, 401, 462, 571 };
    const auto& cells = bar.getCells();
    ASSERT_EQ (cells.size(), 8u);
    for (size_t i = 0; i < cells.size(); ++i)
    {
        EXPECT_EQ (cells[i].component->getX(), xs[i]) << cells[i].caption;
        // Worked example: a 10-px component sits at 5 + 12 + (18 - 10) / 2 = 21.
        EXPECT_EQ (cells[i].component->getY(), 5 + 12 + (18 - cells[i].componentHeight) / 2) << cells[i].caption;
    }

    // Without a device: the scene shows an em dash, the rate "--" and the buffer "512". Both dots
    // are off, and Paste is disabled with a tooltip saying why.
    EXPECT_EQ (bar.getSceneText().getText(), juce::String::fromUTF8 ("—"));
    writeGalleryPng (snapshotOf (bar), "status-bar-no-device");
    EXPECT_EQ (bar.getSampleRateText().getText(), "--");
    EXPECT_EQ (bar.getBufferText().getText(), "512");
    EXPECT_FALSE (bar.getAudioDot().active);
    EXPECT_FALSE (bar.getRemoteDot().active);
    EXPECT_FALSE (bar.getPasteButton().isEnabled());
    EXPECT_EQ (bar.getPasteButton().getTooltip(), juce::String::fromUTF8 ("Copy a plugin first — nothing on the clipboard yet."));

    rig.engine.storeSnapshot (juce::String ("Verse 2"));
    rig.engine.setMainDevice (device (2, 2, 88200.0));
    rig.engine.setBufferSize (256);
    rig.midi.addDevice ("pedal", "Foot Pedal");
    rig.settle();
    EXPECT_EQ (bar.getSceneText().getText(), "Verse 2");
    // 88200 Hz is shown as "88k", with the 0.2 dropped. Adding a MIDI device lights the remote
    // dot.
    EXPECT_EQ (bar.getSampleRateText().getText(), "88k");
    EXPECT_EQ (bar.getBufferText().getText(), "256");
    EXPECT_TRUE (bar.getRemoteDot().active);

    rig.engine.setMainDevice (device (2, 2, 44100.0));
    // Clearing the current snapshot index returns the scene cell to the em dash, and removing the
    // pedal turns the remote dot off.
    rig.engine.setCurrentSnapshotIndex (std::nullopt);
    rig.midi.removeDevice ("pedal");
    rig.settle();
    EXPECT_EQ (bar.getSampleRateText().getText(), "44k");
    EXPECT_EQ (bar.getSceneText().getText(), juce::String::fromUTF8 ("—"));
    EXPECT_FALSE (bar.getRemoteDot().active);

    // The load meter.
    const std::pair<float, int> loads[] = { { 0.05f, 1 }, { 0.5f, 6 }, { 1.3f, 12 }, { std::nanf (""), 0 },
                                            { -0.2f, 0 }, { INFINITY, 0 }, { 1.0f, 12 }, { 0.0f, 0 } };
    for (const auto& [load, lit] : loads)
    {
        EXPECT_EQ (ui::StatusBar::loadSegments (load), lit) << load;
        MeterSnapshot m;
        m.load = load;
        bar.updateLoadMeter (m);
        EXPECT_EQ (bar.getLoadMeter().getLitSegments(), lit) << load;
    }
}

TEST_F (MixerViewTest, LtcPillNamesTheSongUnderTheTimecode)
{
    MixerRig rig (8);
    ui::LtcPill pill (rig.engine, rig.control);
    pill.setSize (300, 24);

    ui::LtcPill::State state;
    state.enabled = true;
    state.running = true;
    state.timecodeText = "00:00:11:00";
    // Each song is a name, an optional start and a length. "No Anchor" has no start, and "Empty"
    // spans nothing; neither is ever named.
    state.songs = { { "No Anchor", std::nullopt, 100.0 }, { "Opener", 10.0, 5.0 }, { "Ballad", 12.0, 10.0 }, { "Empty", 0.0, 0.0 } };

    // Opener covers 10 up to 15 and Ballad covers 12 up to 22, both with exclusive ends. Where
    // they overlap, at 11 and 14.999, Opener is named; at 22 nothing is.
    const std::pair<double, const char*> times[] = { { 11.0, "Opener" }, { 14.999, "Opener" }, { 15.0, "Ballad" },
                                                     { 22.0, "" }, { 9.0, "" }, { 0.0, "" } };
    for (const auto& [t, name] : times)
    {
        state.seconds = t;
        pill.refresh (state);
        EXPECT_EQ (pill.getSongName(), name) << t;
    }

    state.seconds = 11.0;
    pill.refresh (state);
    EXPECT_EQ (pill.getTooltip(), "Live LTC timecode -- currently matching \"Opener\".");
    // The readout is the width of "00:00:00:00" in the 13-px mono font plus 4. A song name adds
    // its own width plus 15 to the width without a name (readout + 30).
    const int readout = (int) std::ceil (ui::textWidth (ui::monoFont (13, 0), "00:00:00:00")) + 4;
    EXPECT_EQ (pill.getIdealWidth(), readout + 45 + (int) std::ceil (ui::textWidth (ui::font (13, 3), "Opener")));
    pill.setSize (pill.getIdealWidth(), 24);
    auto lit = snapshotOf (pill);

    state.seconds.reset();
    pill.refresh (state);
    EXPECT_EQ (pill.getSongName(), "");
    EXPECT_EQ (pill.getTooltip(), "Live LTC timecode.");
    EXPECT_EQ (pill.getIdealWidth(), readout + 30);

    state.running = false;
    pill.refresh (state);
    EXPECT_EQ (pill.getTooltip(), "LTC is enabled but no signal is currently being decoded -- check the input channel and "
                                  "cable on the Dude Zezu Rudu page.");
    pill.setSize (pill.getIdealWidth(), 24);
    auto unlit = snapshotOf (pill);
    // The dot at 12, 12 is the accent colour while timecode runs and red once it stops.
    EXPECT_COLOUR_NEAR (lit.getPixelAt (12, 12), colours::accent);
    EXPECT_COLOUR_NEAR (unlit.getPixelAt (12, 12), colours::red);
    writeGalleryPng (lit, "ltc-pill-song");
    writeGalleryPng (unlit, "ltc-pill-no-signal");
}

TEST_F (MixerViewTest, LtcPillFollowsTheControlCentresTimecode)
{
    MixerRig rig (8);
    // The MIDI source is registered first, and the pill stays hidden until the control centre
    // follows timecode with LTC enabled.
    rig.midi.addDevice (mtcSource, "MTC Source");
    rig.settle();
    auto& pill = rig.toolbar().getLtcPill();
    EXPECT_FALSE (pill.isVisible()) << "not following timecode";

    juce::StringArray warnings;
    // The session holds one song, "Opener", starting at 10 and 5 long, the same span as in the
    // offline pill test.
    rig.control.read (sessionWithSongs ({ songVar (juce::Uuid(), "Opener", 10.0, 5.0, {}) }), warnings);
    rig.control.setTimecodeSource (TimecodeSource::midiMTC);
    rig.control.setLTCEnabled (true);
    rig.settle();
    ASSERT_TRUE (pill.isVisible());
    EXPECT_FALSE (pill.isRunning());
    EXPECT_TRUE (pill.getTooltip().startsWith ("LTC is enabled but no signal"));
    const auto& engineButton = rig.toolbar().getButton (ui::MixerView::Toolbar::engineButton);
    EXPECT_GE (engineButton.getX(), pill.getRight() + 4) << "the pill sits before the engine button";

    // Timecode inside the song's span: the dot lights and the song is named, and the
    // engine button moves right to make room for the name.
    const int engineXWithoutName = engineButton.getX();
    // A full frame at 11 s falls inside Opener's span. Delivery is awaited before the pill is
    // polled on the message loop.
    rig.midi.send (mtcSource, mtcFullFrame (0, 0, 11, 0));
    rig.midi.waitUntilDelivered (5000);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return pill.getSongName() == "Opener"; }, 2000));
    EXPECT_TRUE (pill.isRunning());
    EXPECT_EQ (pill.getTooltip(), "Live LTC timecode -- currently matching \"Opener\".");
    EXPECT_GT (engineButton.getX(), engineXWithoutName);
    writeGalleryPng (snapshotOf (rig.toolbar()), "toolbar-ltc-song");

    // Past the span's end the name goes.
    rig.midi.send (mtcSource, mtcFullFrame (0, 0, 15, 0));
    rig.midi.waitUntilDelivered (5000);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return pill.getSongName().isEmpty(); }, 2000));
    EXPECT_EQ (engineButton.getX(), engineXWithoutName);

    rig.control.setLTCEnabled (false);
    rig.settle();
    EXPECT_FALSE (pill.isVisible());
}

TEST_F (MixerViewTest, VerticalWheelOverTheStripsScrollsThePage)
{
    // A 1200 x 700 window with all 24 strips in one row, so both the page and the strips have room
    // to scroll.
    MixerRig rig (24, 1200, 700);
    rig.view->setLayoutMode (0);
    auto& strips = rig.body().getStripViewport();
    auto& page = rig.view->getViewport();
    ASSERT_GT (rig.body().getHeight(), page.getHeight());

    // Sends a wheel event directly to the strip viewport, at 100, 100 in its own coordinates, with
    // the given deltas and modifier keys.
    const auto wheel = [&] (float dx, float dy, juce::ModifierKeys mods)
    {
        juce::MouseWheelDetails details { dx, dy, false, false, false };
        const auto now = juce::Time::getCurrentTime();
        juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), { 100.0f, 100.0f }, mods, 0.0f, 0.0f, 0.0f,
                            0.0f, 0.0f, &strips, &strips, now, { 100.0f, 100.0f }, now, 0, false);
        strips.mouseWheelMove (e, details);
    };

    // A vertical wheel moves the page down and leaves the strips' horizontal position at 0.
    wheel (0.0f, -0.5f, {});
    EXPECT_GT (page.getViewPositionY(), 0);
    EXPECT_EQ (strips.getViewPositionX(), 0);

    wheel (-0.5f, 0.0f, {});
    EXPECT_GT (strips.getViewPositionX(), 0);
    const int x = strips.getViewPositionX();
    // With shift held, the vertical wheel scrolls the strips sideways instead of scrolling the
    // page.
    wheel (0.0f, -0.5f, juce::ModifierKeys::shiftModifier);
    EXPECT_GT (strips.getViewPositionX(), x);
}

TEST_F (MixerViewTest, Gallery)
{
    MixerRig rig (48, 1600, 926);
    auto& view = *rig.view;
    // Mode and page pairs. Pages above 0 are reached by clicking their button, as a user would.
    const std::pair<int, int> modesAndPages[] = { { 0, 0 }, { 1, 0 }, { 1, 2 }, { 2, 0 }, { 2, 1 }, { 3, 0 } };
    for (const auto& [mode, page] : modesAndPages)
    {
        view.setLayoutMode (mode);
        if (page > 0)
            rig.header().getPageButton (page).triggerClick();
        pump (30);
        auto image = snapshotOf (view);
        // The lit page button shows the fill colour at its centre, the others the sunken one.
        if (mode == 1 || mode == 2)
        {
            auto& pages = rig.header().getPages();
            const auto centre = boundsIn (view, rig.header().getPageButton (page)).getCentre();
            // Sampled 10 px above the button's centre, so the check reads fill rather than label
            // text.
            EXPECT_COLOUR_NEAR (image.getPixelAt (centre.x, centre.y - 10), colours::fill) << centre.toString();
            const int other = page == 0 ? 1 : 0;
            const auto otherCentre = boundsIn (view, rig.header().getPageButton (other)).getCentre();
            EXPECT_COLOUR_NEAR (image.getPixelAt (otherCentre.x, otherCentre.y - 10), colours::sunken);
            juce::ignoreUnused (pages);
        }
        writeGalleryPng (image, "mixer-48-mode" + juce::String (mode) + "-page" + juce::String (page));
    }

    view.setLayoutMode (1);
    rig.engine.setStatusText ("Couldn't load \"Reverb X\" on Ch 3: the plugin is not installed.\n"
                              "Couldn't load \"Tune Y\" on Ch 7: the plugin is not installed.");
    rig.engine.setMainDevice (device (8, 8, 48000.0));
    rig.engine.storeSnapshot (juce::String ("Act 1 Opening"));
    rig.settle();
    auto withBanner = snapshotOf (view);
    const auto dismiss = boundsIn (view, *findById (view, "mixer.dismiss"));
    // The dismiss cross shows red 4 px above its centre.
    EXPECT_COLOUR_NEAR (withBanner.getPixelAt (dismiss.getCentreX(), dismiss.getCentreY() - 4), colours::red);
    writeGalleryPng (withBanner, "mixer-48-banner-device");
    writeGalleryPng (snapshotOf (rig.statusBar()), "status-bar-device-scene");
    writeGalleryPng (snapshotOf (rig.toolbar()), "toolbar-device");
}

TEST_F (MixerViewTest, StatusBarClipboardCellsFollowTheEngine)
{
    juce::KnownPluginList list;
    list.addType (describeFixture ("gain"));
    // The known-plugin list is written first, so that the engine's loadPlugin can find the "gain"
    // fixture.
    ASSERT_TRUE (list.createXml()->writeTo (PluginCatalog::getKnownListFile()));

    MixerRig rig (2);
    auto& bar = rig.statusBar();
    rig.engine.loadPlugin (describeFixture ("gain"), 1, 0);
    ASSERT_TRUE (waitForLoads (rig.engine));

    // Copy arms copy mode, but Paste stays disabled while nothing has been copied yet.
    bar.getCopyButton().triggerClick();
    rig.settle();
    EXPECT_TRUE (bar.getCopyButton().isArmed());
    EXPECT_EQ (rig.engine.getClipboardMode(), Engine::clipboardCopy);
    EXPECT_FALSE (bar.getPasteButton().isEnabled());

    // Copies from the same two indices the plugin was loaded at, then leaves copy mode. Paste
    // becomes enabled, and its tooltip names the plugin.
    rig.engine.copySlotToClipboard (1, 0);
    rig.engine.toggleClipboardCopyMode();
    rig.settle();
    EXPECT_FALSE (bar.getCopyButton().isArmed());
    EXPECT_TRUE (bar.getPasteButton().isEnabled());
    EXPECT_EQ (bar.getPasteButton().getTooltip(),
               juce::String::fromUTF8 ("Arm Paste, then click any insert slot to paste Test Gain there. Stays armed so you "
                                       "can paste it onto more slots — click Paste again (or Copy) to stop."));

    // Paste arms paste mode on the engine.
    bar.getPasteButton().triggerClick();
    rig.settle();
    EXPECT_TRUE (bar.getPasteButton().isArmed());
    EXPECT_EQ (rig.engine.getClipboardMode(), Engine::clipboardPaste);
    writeGalleryPng (snapshotOf (bar), "status-bar-paste-armed");
}
