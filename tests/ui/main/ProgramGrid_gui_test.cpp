// The program grid (the mixer's Program View) on a real engine and control centre: the
// column choice, where cells, texts and colours land at several sizes (with pictures in
// the build folder), every switch clicked and read back from the engine, the trim fader
// and its text, the MIDI learn loop through the real right-click menu and a note from the
// MIDI hub's input entry, and when a cell's fader is rebuilt.

#include "ui/main/MainTestSupport.h"

#include "engine/MeterSnapshot.h"
#include "support/RepaintRecorder.h"
#include "ui/main/ProgramGrid.h"

#include <cstdlib>

using namespace talvor;
using namespace talvor::test;
namespace colours = talvor::ui::colours;
using CC = talvor::ControlCenter;

namespace
{
const juce::String pedal = "20-0";

juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

std::unique_ptr<MidiInputBackend> backendWithPedal (ScriptedMidiSystem& midi)
{
    midi.addDevice (pedal, "Foot pedal");
    return midi.createBackend();
}

/** A mixer view in Program View on a real engine, control centre and MIDI hub (with one
    scripted input), in a window on the display. */
struct GridRig
{
    explicit GridRig (int channels, int width = 1600, int height = 926)
        : engine (channels), control (engine, backendWithPedal (midi))
    {
        view = std::make_unique<ui::MixerView> (engine, control, app);
        view->setBounds (0, 0, width, height);
        view->setLayoutMode (3);
        view->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        view->setVisible (true);
        pump (150);
    }

    ~GridRig()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        ui::closeAllSheets();
        if (view != nullptr)
            view->removeFromDesktop();
        view.reset();
    }

    ui::ProgramGridView& grid() { return view->getBody().getProgramGrid(); }
    ui::ProgramCell& cell (int c) { return grid().getCell (c); }

    /** Delivers the change messages posted so far (the view refreshes the grid on them). */
    void settle() { pump (60); }

    /** A note from the pedal's input thread, through the hub's entry, handled. */
    void sendNote (int midiChannel0, int note)
    {
        midi.send (pedal, juce::MidiMessage::noteOn (midiChannel0 + 1, note, (juce::uint8) 100));
        ASSERT_TRUE (midi.waitUntilDelivered (5000));
        pump (100);
    }

    ScriptedMidiSystem midi;
    Engine engine;
    ControlCenter control;
    RecordingApp app;
    std::unique_ptr<ui::MixerView> view;
};

class ProgramGridTest : public MainTest
{
};

/** A popup menu stays open only while a window of the program has the keyboard focus:
    these tests take an X server of their own (see usePrivateDisplay) and focus the view. */
class ProgramGridMenuTest : public MainTest
{
protected:
    void SetUp() override
    {
        usePrivateDisplay();
        MainTest::SetUp();
    }

    static void takeFocus (juce::Component& view)
    {
        view.setWantsKeyboardFocus (true);
        ASSERT_TRUE (focus (view));
    }
};

/** Like ProgramGridMenuTest, a display of the test's own: its pointer is moved by xdotool. */
class ProgramGridPointerTest : public MainTest
{
protected:
    void SetUp() override
    {
        usePrivateDisplay();
        MainTest::SetUp();
    }
};

/** Runs the message loop until done holds (at most timeoutMs). */
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 5000)
{
    for (int waited = 0; waited < timeoutMs && ! done(); waited += 10)
        pump (10);
    return done();
}

/** The X server's pointer moved to a point of the screen. */
bool pointerTo (juce::Point<int> screen)
{
    const auto command = "xdotool mousemove --sync " + juce::String (screen.x) + " " + juce::String (screen.y);
    return std::system (command.toRawUTF8()) == 0;
}

/** A click of the left button where the pointer is. */
bool pointerClick() { return std::system ("xdotool click 1") == 0; }

void clickButton (juce::Button& b)
{
    b.triggerClick();
    pump (60);
}

/** A mouse event on a component with a button and a click count. */
juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> at, juce::ModifierKeys::Flags button, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys (button), 1.0f, 0.0f,
                             0.0f, 0.0f, 0.0f, &c, &c, now, at, now, clicks, false);
}

/** The open popup menu window, or null. */
juce::Component* openMenuWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c->getName() == "menu" && c->isVisible())
            return c;
    return nullptr;
}

/** Right-presses a button, waits for its menu and picks the n-th enabled item with the
    keyboard, as a user does (Down n times, then Return). Returns the items' texts and
    enabled flags as "text" or "(text)" for a greyed one. */
juce::StringArray pickFromMenu (ui::ProgramButton& button, int downPresses)
{
    juce::StringArray shown;
    const auto items = button.createMenu();
    for (juce::PopupMenu::MenuItemIterator it (items); it.next();)
        shown.add (it.getItem().isEnabled ? it.getItem().text : "(" + it.getItem().text + ")");

    // The menu closes itself when it finds no window of the program focused; on a busy
    // display that can happen before the keys arrive, so a vanished menu is opened again.
    const auto centre = button.getLocalBounds().getCentre().toFloat();
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        button.mouseDown (mouseEvent (button, centre, juce::ModifierKeys::rightButtonModifier));
        button.mouseUp (mouseEvent (button, centre, juce::ModifierKeys::rightButtonModifier));
        juce::Component::SafePointer<juce::Component> menu;
        for (int i = 0; i < 300 && (menu = openMenuWindow()) == nullptr; ++i)
            pump (10);
        if (menu == nullptr)
            continue;
        for (int i = 0; i < downPresses && menu != nullptr; ++i)
            menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        if (menu == nullptr)
            continue;
        menu->keyPressed (juce::KeyPress (downPresses > 0 ? juce::KeyPress::returnKey : juce::KeyPress::escapeKey));
        pump (120);
        return shown;
    }
    ADD_FAILURE() << "no menu stayed open";
    return shown;
}

juce::Colour pixelIn (const juce::Image& image, juce::Component& ancestor, juce::Component& c, juce::Point<int> local)
{
    const auto p = ancestor.getLocalPoint (&c, local);
    return image.getPixelAt (p.x, p.y);
}

/** The colour a lit button fills with, seen over the cell. */
juce::Colour litFill (juce::Colour lit) { return over (colours::panel, lit.withAlpha ((juce::uint8) 0xd9)); }
} // namespace

//==============================================================================
TEST (ProgramGridLayout, ColumnCountMaximisesTheCellWidthAndTiesGoToFewerColumns)
{
    struct Case
    {
        int count, width, height, columns;
        const char* why;
    };
    const Case cases[] = {
        { 5, 1000, 300, 5, "short and wide: one row (scores 20.6 36.4 56.2 56.2 115.4)" },
        { 5, 600, 900, 3, "tall: three columns (scores 66.8 113.3 171.5 144.0 113.6)" },
        { 16, 1576, 800, 8, "8 and 9 columns tie at 152.3: the fewer win" },
        { 2, 8, 1000, 1, "too narrow for two columns" },
        { 4, 400, 1000, 2, "2 columns (190.8) beat 1 (93.8), 3 (128) and 4 (94)" },
        { 0, 1000, 1000, 1, "no cells" },
        { -3, 1000, 1000, 1, "a negative count" },
        { 5, 0, 0, 1, "no space at all" },
        { 5, 1, 1, 1, "almost no space" },
        { 48, 3, 2, 1, "many cells, almost no space" },
        { 1, 50, 10, 1, "one cell" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ui::ProgramGridView::chooseColumnCount (c.count, c.width, c.height), c.columns)
            << c.count << " cells in " << c.width << " x " << c.height << ": " << c.why;
}

TEST_F (ProgramGridTest, SixteenCellsFillEightColumnsInTwoRowsUnderTheHeader)
{
    Engine engine (16);
    ScriptedMidiSystem midi;
    ControlCenter control (engine, midi.createBackend());
    ui::ProgramGridView grid (engine, control);
    grid.setSize (1600, 34 + 800 + 8); // a cell area of 1576 x 800

    const int cw = (1576 - 8 * 8 + 8) / 8, ch = (800 - 8 * 2 + 8) / 2;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (grid.getCell (i).getBounds(), juce::Rectangle<int> (12 + (cw + 8) * (i % 8), 34 + (ch + 8) * (i / 8), cw, ch))
            << "cell " << i;

    // Header: Load at the right margin, Save 8 px left of it, the hint in what is left.
    EXPECT_EQ (grid.loadTemplateButton.getRight(), 1600 - 12);
    EXPECT_EQ (grid.loadTemplateButton.getBounds().getY(), 5);
    EXPECT_EQ (grid.loadTemplateButton.getHeight(), 24);
    EXPECT_EQ (grid.saveTemplateButton.getRight(), grid.loadTemplateButton.getX() - 8);
    EXPECT_EQ (grid.hint.getBounds(), juce::Rectangle<int> (12, 0, grid.saveTemplateButton.getX() - 12, 34));
    EXPECT_EQ (grid.hint.getText(), "Right-click a button to learn MIDI");
    EXPECT_EQ (grid.saveTemplateButton.getText(), utf8 ("Save MIDI Template\xe2\x80\xa6"));
    EXPECT_EQ (grid.loadTemplateButton.getText(), utf8 ("Load MIDI Template\xe2\x80\xa6"));

    // Degenerate sizes lay out without negative sizes.
    for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (5, 3), juce::Point<int> (30, 40) })
    {
        grid.setSize (size.x, size.y);
        for (int i = 0; i < 16; ++i)
        {
            auto& cell = grid.getCell (i);
            EXPECT_GE (cell.getWidth(), 0);
            EXPECT_GE (cell.getHeight(), 0);
            for (auto* child : cell.getChildren())
                EXPECT_TRUE (child->getWidth() >= 0 && child->getHeight() >= 0) << child->getComponentID();
        }
    }
}

TEST_F (ProgramGridTest, GalleriesOf8To48ChannelsShowEveryCellWhereItBelongs)
{
    struct Size
    {
        int channels, width, height;
    };
    const Size sizes[] = { { 8, 1600, 926 }, { 8, 1000, 700 }, { 24, 1600, 926 }, { 24, 1280, 800 },
                           { 48, 1920, 1080 }, { 48, 1280, 800 } };
    for (const auto& s : sizes)
    {
        SCOPED_TRACE (juce::String (s.channels) + " channels at " + juce::String (s.width) + " x " + juce::String (s.height));
        GridRig rig (s.channels, s.width, s.height);
        auto& e = rig.engine;
        e.setChannelName (0, "Lead Vox");
        e.setChannelVocalRole (0, VocalRole::lead);
        e.setChannelGenderMode (0, GenderMode::female);
        e.setChannelMuted (2, true);
        e.setChannelBypassed (2, true);
        e.setChannelBypassed (3, true);
        e.setChannelVocalRole (4, VocalRole::backing);
        e.setChannelGenderMode (4, GenderMode::male);
        e.setChannelMode (5, ChannelMode::stereo);
        e.setChannelVocalRole (5, VocalRole::lead);
        e.setChannelTrim (6, 0.0);
        e.setChannelTrim (7, 2.0);
        rig.control.beginStripMidiLearn (1, CC::mute);
        rig.settle();

        auto& grid = rig.grid();
        ASSERT_EQ (grid.getNumCells(), s.channels);
        ASSERT_TRUE (grid.isShowing());

        // The cells tile the grid: the chosen columns, rows in order, nothing outside.
        const int iw = grid.getWidth() - 24, gh = grid.getHeight() - 34 - 8;
        const int columns = ui::ProgramGridView::chooseColumnCount (s.channels, iw, gh);
        for (int i = 0; i < s.channels; ++i)
        {
            auto& cell = grid.getCell (i);
            EXPECT_EQ (cell.getX(), grid.getCell (i % columns).getX()) << "cell " << i;
            EXPECT_EQ (cell.getY(), grid.getCell ((i / columns) * columns).getY()) << "cell " << i;
            EXPECT_TRUE (grid.getLocalBounds().contains (cell.getBounds())) << "cell " << i;
            EXPECT_GE (cell.getHeight(), 2 * cell.getWidth()) << "cells stay taller than wide";
        }

        rig.view->getPeer()->performAnyPendingRepaintsNow();
        const auto image = snapshotOf (grid);
        writeGalleryPng (image, "program-grid-" + juce::String (s.channels) + "ch-" + juce::String (s.width) + "x"
                                    + juce::String (s.height));

        // Texts where they belong.
        const auto dot = utf8 (" \xc2\xb7 ");
        EXPECT_EQ (rig.cell (0).getName(), "Lead Vox");
        EXPECT_EQ (rig.cell (0).getStatusText(), "ACTIVE" + dot + "LEAD" + dot + utf8 ("\xe2\x99\x80"));
        EXPECT_EQ (rig.cell (2).getStatusText(), "MUTED" + dot + "BYPASSED");
        EXPECT_EQ (rig.cell (2).getStatusColour(), colours::red);
        EXPECT_EQ (rig.cell (3).getStatusText(), "BYPASSED");
        EXPECT_EQ (rig.cell (3).getStatusColour(), colours::orange);
        EXPECT_EQ (rig.cell (4).getStatusText(), "ACTIVE" + dot + "BACKING" + dot + utf8 ("\xe2\x99\x82"));
        EXPECT_EQ (rig.cell (5).getStatusText(), "BYPASSED" + dot + "ST") << "a stereo channel shows no role";
        EXPECT_EQ (rig.cell (6).getTrimText(), utf8 ("\xe2\x88\x92inf dB"));
        EXPECT_EQ (rig.cell (7).getTrimText(), "+6.0 dB");
        EXPECT_EQ (rig.cell (1).getTrimText(), "+0.0 dB");

        for (int c = 0; c < s.channels; ++c)
        {
            auto& cell = rig.cell (c);
            const auto at = [&] (juce::Rectangle<int> area) { return grid.getLocalArea (&cell, area); };
            EXPECT_GT (inkCount (image, colours::panel, at (cell.getNameArea())), 20) << "name of channel " << c;
            EXPECT_GT (inkCount (image, colours::panel, at (cell.getStatusArea())), 10) << "status of channel " << c;
            EXPECT_GT (inkCount (image, colours::panel, at (cell.getTrimTextArea())), 10) << "trim text of channel " << c;
            // The cell's own fill just inside its corner radius.
            EXPECT_COLOUR_NEAR (image.getPixelAt (cell.getX() + 3, cell.getBottom() - 3 - 3), colours::panel);
        }

        // Lit switches in their colours (a pixel just inside the fill, clear of caption
        // and outline), dark ones sunken.
        auto& muted = rig.cell (2);
        const auto edge = [] (juce::Button& b) { return juce::Point<int> (3, b.getHeight() / 2); };
        EXPECT_COLOUR_NEAR (pixelIn (image, grid, muted.muteButton, edge (muted.muteButton)), litFill (colours::red));
        EXPECT_COLOUR_NEAR (pixelIn (image, grid, muted.bypassButton, edge (muted.bypassButton)), litFill (colours::orange));
        EXPECT_COLOUR_NEAR (pixelIn (image, grid, muted.roleButton, edge (muted.roleButton)), colours::sunken);
        EXPECT_COLOUR_NEAR (pixelIn (image, grid, rig.cell (0).roleButton, edge (rig.cell (0).roleButton)), litFill (colours::accent));
        EXPECT_COLOUR_NEAR (pixelIn (image, grid, rig.cell (0).femaleButton, edge (rig.cell (0).femaleButton)), litFill (colours::purple));
        EXPECT_EQ (rig.cell (4).roleButton.caption, "BACK");
        EXPECT_EQ (rig.cell (0).roleButton.caption, "LEAD");
        EXPECT_EQ (rig.cell (1).roleButton.caption, "L/B");
        const auto backing = colours::accent.withBrightness (colours::accent.getBrightness() * 0.6f);
        EXPECT_COLOUR_NEAR (pixelIn (image, grid, rig.cell (4).roleButton, edge (rig.cell (4).roleButton)), litFill (backing));

        // The learning button is outlined in yellow (2.5 px at its edge).
        auto& learning = rig.cell (1).muteButton;
        EXPECT_COLOUR_NEAR (pixelIn (image, grid, learning, { 1, learning.getHeight() / 2 }), colours::yellow);

        // Stereo: left and right meters, greyed role and filter buttons.
        auto& st = rig.cell (5);
        EXPECT_TRUE (st.leftMeter.isVisible() && st.rightMeter.isVisible());
        EXPECT_FALSE (st.monoMeter.isVisible() || st.gainReductionMeter.isVisible());
        EXPECT_FALSE (st.roleButton.isEnabled() || st.maleButton.isEnabled() || st.femaleButton.isEnabled());
        EXPECT_TRUE (rig.cell (0).monoMeter.isVisible() && rig.cell (0).gainReductionMeter.isVisible());
        EXPECT_COLOUR_NEAR (pixelIn (image, grid, st.roleButton, edge (st.roleButton)),
                            over (colours::panel, colours::accent.withAlpha ((juce::uint8) 0x59)))
            << "a greyed lit button";
    }
}

TEST_F (ProgramGridTest, MetersFollowTheEnginesSnapshotByChannelKind)
{
    GridRig rig (8);
    rig.engine.setChannelMode (1, ChannelMode::stereo);
    rig.settle();

    MeterSnapshot m;
    m.inputLevels = { 1.0f, 0.0f, 0.5f }; // shorter than the channels: the rest reads as 0
    m.outputLeft = { 0.0f, 1.0f };
    m.outputRight = { 0.0f, 0.1f };
    m.gainReductionDB = { 12.0f };
    rig.view->changeListenerCallback (&rig.engine.meterBroadcaster); // as a meter message does, with the engine's own snapshot
    rig.grid().updateMeters (m);

    EXPECT_EQ (rig.cell (0).monoMeter.getLitSegments(), ui::MeterView::litSegmentsForLevel (1.0f));
    EXPECT_EQ (rig.cell (0).gainReductionMeter.getLitSegments(), ui::GateMeterView::litSegmentsForGainReduction (12.0f));
    EXPECT_EQ (rig.cell (1).leftMeter.getLitSegments(), ui::MeterView::litSegmentsForLevel (1.0f));
    EXPECT_EQ (rig.cell (1).rightMeter.getLitSegments(), ui::MeterView::litSegmentsForLevel (0.1f));
    EXPECT_EQ (rig.cell (1).monoMeter.getLitSegments(), 0) << "a stereo cell's mono meter stays dark";
    EXPECT_EQ (rig.cell (2).monoMeter.getLitSegments(), ui::MeterView::litSegmentsForLevel (0.5f));
    EXPECT_EQ (rig.cell (7).monoMeter.getLitSegments(), 0);
    EXPECT_GT (rig.cell (0).monoMeter.getLitSegments(), 0);

    rig.view->clearMeters();
    for (int c = 0; c < 8; ++c)
    {
        auto& cell = rig.cell (c);
        EXPECT_EQ (cell.monoMeter.getLitSegments() + cell.leftMeter.getLitSegments() + cell.rightMeter.getLitSegments()
                       + cell.gainReductionMeter.getLitSegments(),
                   0)
            << "channel " << c;
    }
}

TEST_F (ProgramGridTest, EverySwitchWritesTheEngineAndTheCellShowsIt)
{
    GridRig rig (8);
    auto& e = rig.engine;
    auto& cell = rig.cell (3);
    const auto dot = utf8 (" \xc2\xb7 ");
    const auto* ch = e.getChannel (3);

    struct Step
    {
        juce::Button* button;
        std::function<bool()> engineHas;
        juce::String status;
    };
    const Step steps[] = {
        { &cell.roleButton, [&] { return ch->vocalRole == VocalRole::lead; }, "ACTIVE" + dot + "LEAD" },
        { &cell.roleButton, [&] { return ch->vocalRole == VocalRole::backing; }, "ACTIVE" + dot + "BACKING" },
        { &cell.roleButton, [&] { return ch->vocalRole == VocalRole::lead; }, "ACTIVE" + dot + "LEAD" },
        { &cell.maleButton, [&] { return ch->genderMode == GenderMode::male; }, "ACTIVE" + dot + "LEAD" + dot + utf8 ("\xe2\x99\x82") },
        { &cell.femaleButton, [&] { return ch->genderMode == GenderMode::female; }, "ACTIVE" + dot + "LEAD" + dot + utf8 ("\xe2\x99\x80") },
        { &cell.femaleButton, [&] { return ch->genderMode == GenderMode::neutral; }, "ACTIVE" + dot + "LEAD" },
        { &cell.maleButton, [&] { return ch->genderMode == GenderMode::male; }, "ACTIVE" + dot + "LEAD" + dot + utf8 ("\xe2\x99\x82") },
        { &cell.maleButton, [&] { return ch->genderMode == GenderMode::neutral; }, "ACTIVE" + dot + "LEAD" },
        { &cell.muteButton, [&] { return ch->muted && ! ch->bypassed; }, "MUTED" + dot + "LEAD" },
        { &cell.bypassButton, [&] { return ch->muted && ch->bypassed; }, "MUTED" + dot + "BYPASSED" + dot + "LEAD" },
        { &cell.muteButton, [&] { return ! ch->muted && ch->bypassed; }, "BYPASSED" + dot + "LEAD" },
        { &cell.bypassButton, [&] { return ! ch->muted && ! ch->bypassed; }, "ACTIVE" + dot + "LEAD" },
    };
    int n = 0;
    for (const auto& step : steps)
    {
        clickButton (*step.button);
        rig.settle();
        ++n;
        EXPECT_TRUE (step.engineHas()) << "after click " << n << " on " << step.button->getComponentID();
        EXPECT_EQ (cell.getStatusText(), step.status) << "after click " << n;
    }
    EXPECT_TRUE (cell.roleButton.lit);
    EXPECT_FALSE (cell.muteButton.lit || cell.bypassButton.lit || cell.maleButton.lit || cell.femaleButton.lit);
    for (int c = 0; c < 8; ++c)
    {
        if (c != 3)
        {
            EXPECT_EQ (e.getChannel (c)->vocalRole, VocalRole::none) << "only the clicked channel changes";
        }
    }

    // A stereo channel: its role and filter buttons are greyed and do nothing; bypass and
    // mute still work; the status shows neither role nor filter.
    e.setChannelMode (5, ChannelMode::stereo);
    e.setChannelBypassed (5, false);
    rig.settle();
    auto& st = rig.cell (5);
    for (auto* b : { &st.roleButton, &st.maleButton, &st.femaleButton })
    {
        EXPECT_FALSE (b->isEnabled());
        clickButton (*b);
    }
    EXPECT_EQ (e.getChannel (5)->vocalRole, VocalRole::none);
    EXPECT_EQ (e.getChannel (5)->genderMode, GenderMode::neutral);
    EXPECT_EQ (st.getStatusText(), "ACTIVE" + dot + "ST");
    clickButton (st.muteButton);
    rig.settle();
    EXPECT_TRUE (e.getChannel (5)->muted);
    EXPECT_EQ (st.getStatusText(), "MUTED" + dot + "ST");

    // A cell for a channel the engine does not have stays empty and changes nothing.
    ui::ProgramCell stray (e, rig.control, 8);
    stray.setSize (200, 500);
    stray.refresh (false);
    for (auto* b : { &stray.bypassButton, &stray.muteButton, &stray.roleButton, &stray.maleButton, &stray.femaleButton })
        b->triggerClick();
    pump (40);
    EXPECT_TRUE (stray.getStatusText().isEmpty());
    for (int c = 0; c < 8; ++c)
        EXPECT_FALSE (e.getChannel (c)->bypassed && c != 3 && c != 5) << "channel " << c;
}

TEST_F (ProgramGridTest, TrimFaderWritesTheEngineAndDoubleClickReturnsToUnity)
{
    GridRig rig (8);
    auto& cell = rig.cell (2);
    auto* fader = cell.getTrimFader();
    ASSERT_NE (fader, nullptr);
    EXPECT_EQ (fader->getTooltip(), "Trim (double-click: unity)");
    EXPECT_TRUE (fader->isShowing());

    // Texts for the engine's trims (the engine keeps 0 to 2).
    for (auto [trim, text] : { std::pair<double, const char*> { 0.0, "\xe2\x88\x92inf dB" }, { 2.0, "+6.0 dB" },
                               { 1.0, "+0.0 dB" }, { 0.5, "-6.0 dB" } })
    {
        rig.engine.setChannelTrim (2, trim);
        rig.settle();
        EXPECT_EQ (cell.getTrimText(), utf8 (text)) << trim;
        EXPECT_DOUBLE_EQ (fader->getValue(), trim);
    }
    // A trim that is no number never reads as a number of dB.
    for (double bad : { std::nan (""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), -0.5 })
        EXPECT_EQ (ui::ProgramCell::formatTrim (bad), utf8 ("\xe2\x88\x92inf dB")) << bad;

    // Drag to the top: the engine's trim is 2.
    const float cx = (float) fader->getWidth() / 2.0f;
    fader->mouseDown (mouseEvent (*fader, { cx, 0.0f }, juce::ModifierKeys::leftButtonModifier));
    fader->mouseUp (mouseEvent (*fader, { cx, 0.0f }, juce::ModifierKeys::leftButtonModifier));
    rig.settle();
    EXPECT_DOUBLE_EQ (rig.engine.getChannel (2)->trim, 2.0);
    EXPECT_EQ (cell.getTrimText(), "+6.0 dB");

    // A double-click near the bottom: the second press moves the fader there, the double
    // click returns it to unity.
    const juce::Point<float> low { cx, (float) fader->getHeight() - 2.0f };
    fader->mouseDown (mouseEvent (*fader, low, juce::ModifierKeys::leftButtonModifier));
    fader->mouseUp (mouseEvent (*fader, low, juce::ModifierKeys::leftButtonModifier));
    fader->mouseDown (mouseEvent (*fader, low, juce::ModifierKeys::leftButtonModifier, 2));
    fader->mouseUp (mouseEvent (*fader, low, juce::ModifierKeys::leftButtonModifier, 2));
    fader->mouseDoubleClick (mouseEvent (*fader, low, juce::ModifierKeys::leftButtonModifier, 2));
    rig.settle();
    EXPECT_DOUBLE_EQ (rig.engine.getChannel (2)->trim, 1.0);
    EXPECT_DOUBLE_EQ (fader->getValue(), 1.0);
    EXPECT_EQ (cell.getTrimText(), "+0.0 dB");

    // A channel strip's trim has no default: a double-click there stays where it points.
    rig.view->setLayoutMode (0);
    auto& strip = rig.view->getBody().getStrip (2).getTrim();
    fader = &strip;
    fader->mouseDown (mouseEvent (*fader, low, juce::ModifierKeys::leftButtonModifier, 2));
    fader->mouseUp (mouseEvent (*fader, low, juce::ModifierKeys::leftButtonModifier, 2));
    fader->mouseDoubleClick (mouseEvent (*fader, low, juce::ModifierKeys::leftButtonModifier, 2));
    rig.settle();
    EXPECT_LT (rig.engine.getChannel (2)->trim, 0.2);
}

TEST_F (ProgramGridMenuTest, LearnFromTheMenuBlinksUntilANoteArrivesThenShowsAndClearsTheBinding)
{
    GridRig rig (8);
    takeFocus (*rig.view);
    auto& grid = rig.grid();
    auto& button = rig.cell (0).muteButton;
    EXPECT_EQ (button.getTooltip(), "Right-click to learn a MIDI note for this button.");
    EXPECT_FALSE (grid.isBlinking());

    // Right-click: "Learn MIDI" and a greyed "Clear MIDI"; picking Learn arms the learn.
    EXPECT_EQ (pickFromMenu (button, 1), juce::StringArray ("Learn MIDI", "(Clear MIDI)"));
    rig.settle();
    EXPECT_EQ (rig.control.getStripLearnChannel (CC::mute), std::optional<int> (0));
    EXPECT_FALSE (rig.engine.getChannel (0)->muted) << "the right-click is no click";
    EXPECT_TRUE (button.learning);
    EXPECT_TRUE (grid.isBlinking());

    // The blink shows: two pictures one blink apart (350 ms) differ.
    auto* peer = rig.view->getPeer();
    peer->performAnyPendingRepaintsNow();
    const auto first = snapshotOf (button);
    const bool firstPhase = button.blinkOn;
    // The next tick of the 350 ms blink (waited for, so a busy machine cannot skip a phase).
    for (int i = 0; i < 100 && button.blinkOn == firstPhase; ++i)
        pump (10);
    peer->performAnyPendingRepaintsNow();
    const auto second = snapshotOf (button);
    EXPECT_NE (button.blinkOn, firstPhase);
    EXPECT_FALSE (sameImage (first, second)) << "the LEARN line blinks";
    writeGalleryPng (first, "program-learn-blink-a");
    writeGalleryPng (second, "program-learn-blink-b");
    EXPECT_FALSE (rig.cell (0).bypassButton.learning);

    // A note from the pedal: the binding is taken, shown, and the blinking stops.
    rig.sendNote (0, 60);
    EXPECT_EQ (rig.engine.getChannel (0)->muteMidiTrigger, (std::optional<MidiTrigger> (MidiTrigger { 0, 60 })));
    EXPECT_FALSE (rig.control.getStripLearnChannel (CC::mute).has_value());
    EXPECT_FALSE (button.learning);
    EXPECT_EQ (button.bindingText, "Ch1 Note 60");
    EXPECT_TRUE (button.hasBinding);
    EXPECT_FALSE (grid.isBlinking());
    peer->performAnyPendingRepaintsNow();
    const auto bound = snapshotOf (rig.cell (0));
    writeGalleryPng (bound, "program-learned-cell");
    {
        const auto b = button.getBounds();
        const auto lower = bound.getClippedImage (b.withTop (b.getCentreY() + 2));
        EXPECT_GT (inkCount (lower, colours::sunken), 15) << "the binding line is drawn";
    }

    // The bound note now mutes the channel, as the control centre does with a binding.
    rig.sendNote (0, 60);
    EXPECT_TRUE (rig.engine.getChannel (0)->muted);

    // Learn, then Cancel Learn from the same menu: nothing pending, the blink stops.
    pickFromMenu (rig.cell (3).maleButton, 1);
    rig.settle();
    EXPECT_TRUE (grid.isBlinking());
    EXPECT_EQ (pickFromMenu (rig.cell (3).maleButton, 1), juce::StringArray ("Cancel Learn", "(Clear MIDI)"));
    rig.settle();
    EXPECT_FALSE (rig.control.getStripLearnChannel (CC::male).has_value());
    EXPECT_FALSE (grid.isBlinking());

    // Learning one button, then another: the first learn is dropped.
    pickFromMenu (rig.cell (1).roleButton, 1);
    pickFromMenu (rig.cell (2).bypassButton, 1);
    rig.settle();
    EXPECT_FALSE (rig.control.getStripLearnChannel (CC::vocalRole).has_value());
    EXPECT_EQ (rig.control.getStripLearnChannel (CC::bypass), std::optional<int> (2));
    EXPECT_FALSE (rig.cell (1).roleButton.learning);
    EXPECT_TRUE (rig.cell (2).bypassButton.learning);
    rig.sendNote (3, 61);
    EXPECT_EQ (rig.cell (2).bypassButton.bindingText, "Ch4 Note 61");

    // Clear MIDI removes the binding from the engine and from the button; dismissing the
    // menu changes nothing.
    pickFromMenu (button, 0);
    EXPECT_TRUE (rig.engine.getChannel (0)->muteMidiTrigger.has_value());
    EXPECT_EQ (pickFromMenu (button, 2), juce::StringArray ("Learn MIDI", "Clear MIDI"));
    rig.settle();
    EXPECT_FALSE (rig.engine.getChannel (0)->muteMidiTrigger.has_value());
    EXPECT_TRUE (button.bindingText.isEmpty());
    EXPECT_FALSE (button.hasBinding);
    EXPECT_TRUE (rig.engine.getChannel (2)->bypassMidiTrigger.has_value()) << "other bindings stay";
}

TEST_F (ProgramGridMenuTest, AMenuAnswerAfterTheButtonIsGoneDoesNothing)
{
    GridRig rig (4);
    takeFocus (*rig.view);
    auto cell = std::make_unique<ui::ProgramCell> (rig.engine, rig.control, 1);
    cell->setBounds (0, 0, 200, 500);
    rig.view->addAndMakeVisible (*cell);
    cell->refresh (false);
    auto& b = cell->muteButton;
    const auto centre = b.getLocalBounds().getCentre().toFloat();
    b.mouseDown (mouseEvent (b, centre, juce::ModifierKeys::rightButtonModifier));
    juce::Component::SafePointer<juce::Component> menu;
    for (int i = 0; i < 300 && (menu = openMenuWindow()) == nullptr; ++i)
        pump (10);
    ASSERT_NE (menu, nullptr);
    menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    cell.reset();
    if (menu != nullptr) // the framework may have closed the menu of a deleted button already
        menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pump (150);
    EXPECT_FALSE (rig.control.getStripLearnChannel (CC::mute).has_value());
}

TEST_F (ProgramGridTest, FaderIsKeptOnASmallResizeRebuiltOnALargeOneAndNeverWhileDragged)
{
    Engine engine (2);
    ScriptedMidiSystem midi;
    ControlCenter control (engine, midi.createBackend());
    engine.setChannelTrim (0, 0.5);
    ui::ProgramCell cell (engine, control, 0);
    cell.setSize (330, 900);
    cell.refresh (false);

    auto* fader = cell.getTrimFader();
    ASSERT_NE (fader, nullptr);
    EXPECT_FLOAT_EQ (cell.getFaderScale(), 3.0f);
    EXPECT_DOUBLE_EQ (fader->getValue(), 0.5);
    EXPECT_EQ (fader->getWidth(), juce::jmin (cell.getWidth(), 32 * 3 + 4));

    cell.setSize (310, 900); // scale 2.82: moved by 0.18
    EXPECT_EQ (cell.getTrimFader(), fader) << "kept";
    EXPECT_FLOAT_EQ (cell.getFaderScale(), 3.0f);

    cell.setSize (300, 900); // scale 2.73: moved by 0.27 from the fader's 3
    EXPECT_NE (cell.getTrimFader(), fader) << "rebuilt";
    fader = cell.getTrimFader();
    EXPECT_NEAR (cell.getFaderScale(), 300.0f / 110.0f, 1e-5);
    EXPECT_DOUBLE_EQ (fader->getValue(), 0.5) << "the new fader shows the channel's trim";
    EXPECT_EQ (fader->getParentComponent(), &cell);
    EXPECT_EQ (fader->getTooltip(), "Trim (double-click: unity)");

    // While the user holds the fader, no size rebuilds it, and refreshes leave it alone.
    const float cx = (float) fader->getWidth() / 2.0f;
    fader->mouseDown (mouseEvent (*fader, { cx, 0.0f }, juce::ModifierKeys::leftButtonModifier));
    ASSERT_TRUE (fader->isDragging());
    cell.setSize (120, 600);
    cell.refresh (false);
    EXPECT_EQ (cell.getTrimFader(), fader);
    EXPECT_DOUBLE_EQ (fader->getValue(), 2.0);
    fader->mouseUp (mouseEvent (*fader, { cx, 0.0f }, juce::ModifierKeys::leftButtonModifier));
    pump (40);
    cell.setSize (121, 600);
    EXPECT_NE (cell.getTrimFader(), fader) << "rebuilt once released";
    EXPECT_NEAR (cell.getFaderScale(), 1.1f, 1e-5);
    EXPECT_DOUBLE_EQ (cell.getTrimFader()->getValue(), 2.0) << "the engine took the dragged trim";
}

TEST_F (ProgramGridTest, TemplateButtonsRunTheMixerViewsTemplateCommands)
{
    GridRig rig (4);
    clickButton (rig.grid().saveTemplateButton);
    EXPECT_NE (findWindow<juce::FileChooserDialogBox> ("Save MIDI Template"), nullptr);
    clickButton (rig.grid().loadTemplateButton);
    EXPECT_NE (findWindow<juce::FileChooserDialogBox> ("Load MIDI Template"), nullptr);
    EXPECT_EQ (findWindow<juce::FileChooserDialogBox> ("Save MIDI Template"), nullptr) << "the new chooser replaced it";
}

TEST_F (ProgramGridPointerTest, AChangeRepaintsOnlyItsOwnCellAndTheGridLooksAsIfBuiltAfresh)
{
    const auto dot = utf8 (" \xc2\xb7 ");
    const auto setUp = [] (Engine& e)
    {
        e.setChannelName (0, "Lead Vox");
        e.setChannelVocalRole (0, VocalRole::lead);
        e.setChannelMode (5, ChannelMode::stereo);
        e.setChannelBypassed (9, true);
        e.setChannelGenderMode (12, GenderMode::female);
    };
    GridRig rig (16, 1280, 800);
    setUp (rig.engine);
    rig.settle();
    auto& grid = rig.grid();
    auto& repaints = test::RepaintRecorder::attachTo (grid);

    // The grid as its window shows it: painted whole once, then where it asked to be. The
    // framework draws a shape a shade differently at the edge of a repaint's clip (a button
    // repainted over its cell's fill), so the window may differ from a whole painting by
    // that shade, never by more.
    constexpr int clipEdgeShade = 2;
    auto screen = snapshotOf (grid);
    const auto repaintScreen = [&]
    {
        const auto region = repaints.take();
        juce::Graphics g (screen);
        g.reduceClipRegion (region);
        grid.paintEntireComponent (g, true);
        return region;
    };

    // A click with the pointer: parked on the button first, so only the click counts.
    auto& clicked = rig.cell (3);
    const auto muteCentre = clicked.muteButton.getScreenBounds().getCentre();
    ASSERT_TRUE (pointerTo (muteCentre));
    ASSERT_TRUE (pumpUntil ([&] { return clicked.muteButton.isOver(); }));
    pump (50);
    repaintScreen();
    ASSERT_TRUE (pointerClick());
    ASSERT_TRUE (pumpUntil ([&] { return clicked.getStatusText() == "MUTED"; }));
    EXPECT_TRUE (rig.engine.getChannel (3)->muted);
    auto region = repaintScreen();
    EXPECT_TRUE (region.containsRectangle (grid.getLocalArea (&clicked, clicked.getStatusArea())));
    EXPECT_TRUE (clicked.getBounds().contains (region.getBounds())) << region.getBounds().toString();
    EXPECT_EQ (firstDifference (screen, snapshotOf (grid), clipEdgeShade), "");

    // Changes that reach the engine from elsewhere (strips, MIDI, consoles, snapshots), each
    // shown by the cell once the engine's change message has come.
    struct Change
    {
        const char* what;
        int channel;
        std::function<void (Engine&, ControlCenter&)> make;
        std::function<bool (ui::ProgramCell&)> shown;
    };
    const Change changes[] = {
        { "mute", 7, [] (Engine& e, ControlCenter&) { e.setChannelMuted (7, true); },
          [] (ui::ProgramCell& c) { return c.muteButton.lit; } },
        { "role", 2, [] (Engine& e, ControlCenter&) { e.setChannelVocalRole (2, VocalRole::backing); },
          [] (ui::ProgramCell& c) { return c.roleButton.caption == "BACK"; } },
        { "trim", 11, [] (Engine& e, ControlCenter&) { e.setChannelTrim (11, 0.5); },
          [] (ui::ProgramCell& c) { return c.getTrimText() == "-6.0 dB"; } },
        { "filter", 4, [] (Engine& e, ControlCenter&) { e.setChannelGenderMode (4, GenderMode::male); },
          [] (ui::ProgramCell& c) { return c.maleButton.lit; } },
        { "mute of a stereo channel", 5, [] (Engine& e, ControlCenter&) { e.setChannelMuted (5, true); },
          [dot] (ui::ProgramCell& c) { return c.getStatusText() == "MUTED" + dot + "BYPASSED" + dot + "ST"; } },
        { "name", 14, [] (Engine& e, ControlCenter&) { e.setChannelName (14, "Choir L"); },
          [] (ui::ProgramCell& c) { return c.getName() == "Choir L"; } },
        { "stereo", 15, [] (Engine& e, ControlCenter&) { e.setChannelMode (15, ChannelMode::stereo); },
          [] (ui::ProgramCell& c) { return c.isStereo(); } },
        { "learned note", 6, [] (Engine& e, ControlCenter&) { e.setChannelBypassMidiTrigger (6, MidiTrigger { 0, 60 }); },
          [] (ui::ProgramCell& c) { return c.bypassButton.bindingText == "Ch1 Note 60"; } },
        { "learn begun", 8, [] (Engine&, ControlCenter& cc) { cc.beginStripMidiLearn (8, CC::female); },
          [] (ui::ProgramCell& c) { return c.femaleButton.learning; } },
        { "learn cancelled", 8, [] (Engine&, ControlCenter& cc) { cc.cancelStripMidiLearn (CC::female); },
          [] (ui::ProgramCell& c) { return ! c.femaleButton.learning; } },
        { "trim back to unity", 11, [] (Engine& e, ControlCenter&) { e.setChannelTrim (11, 1.0); },
          [] (ui::ProgramCell& c) { return c.getTrimText() == "+0.0 dB"; } },
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        repaintScreen();
        change.make (rig.engine, rig.control);
        ASSERT_TRUE (pumpUntil ([&] { return change.shown (rig.cell (change.channel)); }));
        pump (50); // anything else the change message brings
        region = repaintScreen();
        EXPECT_FALSE (region.isEmpty());
        const auto cell = rig.cell (change.channel).getBounds();
        EXPECT_TRUE (cell.contains (region.getBounds())) << region.getBounds().toString() << " outside " << cell.toString();
        EXPECT_EQ (firstDifference (screen, snapshotOf (grid), clipEdgeShade), "") << "the window shows every change";
    }

    // A refresh with nothing changed repaints nothing.
    repaints.take();
    grid.refresh();
    EXPECT_TRUE (repaints.take().isEmpty());

    // The grid now looks like one built on the same channels from the start (the pointer
    // moved off the buttons first, so none is highlighted).
    GridRig fresh (16, 1280, 800);
    setUp (fresh.engine);
    fresh.engine.setChannelMuted (3, true);
    for (const auto& change : changes)
        change.make (fresh.engine, fresh.control);
    fresh.settle();
    ASSERT_TRUE (pointerTo (grid.getScreenBounds().getTopLeft() + juce::Point<int> (20, 10)));
    ASSERT_TRUE (pumpUntil ([&] { return ! clicked.muteButton.isOver(); }));
    const auto shown = snapshotOf (grid), built = snapshotOf (fresh.grid());
    writeGalleryPng (shown, "program-grid-after-changes");
    writeGalleryPng (built, "program-grid-built-afresh");
    EXPECT_EQ (firstDifference (shown, built), "");
}
