// The Dude Zezu Rudu window on a real engine and control centre: the timecode input controls
// (MTC from the scripted MIDI system driving the dot and the readout), songs read from a
// session and imported through the real analysis (the fixture separator for mixed songs),
// start timecodes typed at every rate, the cue window and its edits, targets on the hosted
// tuning fixture. Every state pictured into the build folder.

#include "ui/kit/KitTestSupport.h"

#include "control/TimecodeRig.h"
#include "plugins/SlotTestSupport.h"
#include "timecode/KeyMaterial.h"
#include "timecode/SongFiles.h"
#include "ui/editors/TimeCodeTuneWindow.h"
#include "ui/editors/TimeCodeTuneTestSupport.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/Fonts.h"

using namespace talvor;
using namespace talvor::test;
using talvor::ui::TimeCodeTuneWindow;
namespace colours = talvor::ui::colours;

namespace
{
const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

juce::StringArray itemsOf (const juce::ComboBox& list)
{
    juce::StringArray items;
    for (int i = 0; i < list.getNumItems(); ++i)
        items.add (list.getItemText (i));
    return items;
}

/** Types into a text field and presses Return. */
void type (ui::TextField& field, const juce::String& text)
{
    field.setText (text, false);
    field.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pump (30);
}

juce::AlertWindow* openAlert()
{
    auto* manager = juce::ModalComponentManager::getInstance();
    for (int i = 0; i < manager->getNumModalComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (manager->getModalComponent (i)))
            return alert;
    return nullptr;
}

juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

template <typename Type>
Type* findChild (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<Type*> (child))
            return found;
        if (auto* found = findChild<Type> (*child))
            return found;
    }
    return nullptr;
}

/** Clicks "Add Slot" and waits for the chooser (the framework's own dialog on a machine
    without a desktop's file dialog). */
juce::FileChooserDialogBox* openChooser (ui::TimeCodeTuneWindow::Body& page)
{
    page.addSlotButton.triggerClick();
    juce::FileChooserDialogBox* dialog = nullptr;
    runMessageLoopUntil ([&]
    {
        auto* manager = juce::ModalComponentManager::getInstance();
        for (int i = 0; i < manager->getNumModalComponents(); ++i)
            if ((dialog = dynamic_cast<juce::FileChooserDialogBox*> (manager->getModalComponent (i))) != nullptr)
                return true;
        return false;
    }, 3000);
    return dialog;
}

bool pressButton (juce::Component& parent, const juce::String& text)
{
    std::function<juce::Button* (juce::Component&)> find = [&] (juce::Component& c) -> juce::Button*
    {
        for (auto* child : c.getChildren())
        {
            if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == text)
                return b;
            if (auto* b = find (*child))
                return b;
        }
        return nullptr;
    };
    auto* button = find (parent);
    if (button == nullptr)
        return false;
    button->triggerClick();
    pump (60);
    return true;
}

struct DzrTest : KitTest
{
    void SetUp() override
    {
        KitTest::SetUp();
        ui::nextImportSourceType() = SongSourceType::mixedSong;
    }

    void TearDown() override
    {
        window.reset();
        ui::closeAllSheets();
        rig.reset();
        KitTest::TearDown();
    }

    TimeCodeTuneWindow& open (int channels = 2)
    {
        rig = std::make_unique<TimecodeRig> (channels);
        window = std::make_unique<TimeCodeTuneWindow> (rig->engine, *rig->control);
        window->bringToFront();
        pump (80);
        return *window;
    }

    ControlCenter& cc() { return *rig->control; }
    ui::TimeCodeTuneWindow::Body& page() { return window->getBody(); }

    std::unique_ptr<TimecodeRig> rig;
    std::unique_ptr<TimeCodeTuneWindow> window;
};

const SongSlot* song (ControlCenter& cc, const juce::Uuid& id) { return cc.findSongSlot (id); }
} // namespace

//==============================================================================
TEST_F (DzrTest, TimecodeInputControlsReachTheControlCentreAndMtcRunsTheReadout)
{
    auto& w = open();
    auto& p = page();
    EXPECT_EQ (w.getName(), "Dude Zezu Rudu");
    EXPECT_EQ (w.getContentComponent()->getWidth(), 640);
    EXPECT_EQ (p.enableButton.getButtonText(), "Off");
    EXPECT_FALSE (p.enableButton.isLit());
    EXPECT_TRUE (p.ltcButton.isLit());
    EXPECT_FALSE (p.mtcButton.isLit());
    EXPECT_TRUE (p.captureCaption.isVisible());
    EXPECT_TRUE (p.ltcHelp.isVisible());
    EXPECT_FALSE (p.midiSourceCaption.isVisible());
    EXPECT_FALSE (p.mtcHelp.isVisible());
    EXPECT_TRUE (p.songsHelp.isVisible());
    EXPECT_TRUE (p.noTargetsText.isVisible());
    EXPECT_EQ (itemsOf (p.captureList)[0], "Same as Main Device");
    EXPECT_EQ (p.captureList.getSelectedValue(), -1);
    EXPECT_EQ (itemsOf (p.inputChannelList), juce::StringArray ("None"));
    EXPECT_EQ (itemsOf (p.frameRateList),
               juce::StringArray ({ "24 fps", "25 fps", "29.97 fps (non-drop)", "29.97 fps (drop-frame)", "30 fps" }));
    EXPECT_EQ (p.frameRateList.getSelectedValue(), 1);
    EXPECT_EQ (cc().getTimecodeText(), "--:--:--:--");
    EXPECT_FALSE (p.readout.isRunning());
    EXPECT_FALSE (p.readout.isTimerRunning());
    EXPECT_FALSE (p.statusDot.active);
    writePng (pagePicture (w), "dzr-window-fresh.png");

    // At its smallest the page scrolls, and the content takes the width the scroll bar leaves.
    w.setSize (560, 400);
    pump (60);
    EXPECT_TRUE (p.viewport.getVerticalScrollBar().isVisible());
    EXPECT_EQ (p.content.getWidth(), p.viewport.getMaximumVisibleWidth());
    EXPECT_LT (p.content.getWidth(), 560);
    EXPECT_GT (p.content.getHeight(), 400);
    writePng (p.createComponentSnapshot (p.getLocalBounds(), true, 1.0f), "dzr-window-smallest.png");
    w.setSize (640, 760);
    pump (60);

    // A main device with four inputs: four channels to choose from.
    DeviceSelection main;
    main.typeName = "JACK";
    main.inputDeviceName = main.outputDeviceName = "system";
    main.numInputChannels = 4;
    main.numOutputChannels = 2;
    rig->engine.setMainDevice (main);
    pump (60);

    // A capture device this machine does not list (now) shows as the main device's entry.
    DeviceSelection unplugged;
    unplugged.typeName = "JACK";
    unplugged.inputDeviceName = "unplugged card";
    rig->engine.setLTCCaptureDevice (unplugged);
    pump (60);
    EXPECT_EQ (p.captureList.getSelectedValue(), -1);
    EXPECT_EQ (p.captureList.getText(), "Same as Main Device");
    rig->engine.setLTCCaptureDevice (std::nullopt);
    pump (60);

    EXPECT_EQ (itemsOf (p.inputChannelList), juce::StringArray ({ "None", "In 1", "In 2", "In 3", "In 4" }));
    choose (p.inputChannelList, 1);
    EXPECT_EQ (cc().getLTCInputChannel(), std::optional<int> (1));
    choose (p.inputChannelList, -1);
    EXPECT_FALSE (cc().getLTCInputChannel().has_value());
    for (int rate = 4; rate >= 0; --rate)
    {
        choose (p.frameRateList, rate);
        EXPECT_EQ ((int) cc().getLTCFrameRate(), rate);
    }

    p.enableButton.triggerClick();
    pump (60);
    EXPECT_TRUE (cc().isLTCEnabled());
    EXPECT_EQ (p.enableButton.getButtonText(), "On");
    EXPECT_TRUE (p.enableButton.isLit());

    // MIDI: the LTC controls give way to the MIDI source.
    p.mtcButton.triggerClick();
    pump (60);
    EXPECT_EQ (cc().getTimecodeSource(), TimecodeSource::midiMTC);
    EXPECT_TRUE (p.mtcButton.isLit());
    EXPECT_FALSE (p.ltcButton.isLit());
    EXPECT_FALSE (p.captureCaption.isVisible());
    EXPECT_FALSE (p.frameRateCaption.isShowing());
    EXPECT_FALSE (p.ltcHelp.isVisible());
    EXPECT_TRUE (p.midiSourceCaption.isShowing());
    EXPECT_TRUE (p.mtcHelp.isShowing());
    EXPECT_EQ (itemsOf (p.midiSourceList), juce::StringArray ({ "All Sources", "MTC Source" }));
    choose (p.midiSourceList, 0);
    EXPECT_EQ (cc().getMTCDeviceIdentifier(), std::optional<juce::String> (mtcSource));
    pump (60);
    EXPECT_EQ (p.midiSourceList.getSelectedValue(), 0);

    // Timecode arrives: the dot lights, the readout runs in white on its own timer.
    rig->send ({ mtcFullFrame (10, 0, 0, 0) });
    for (int s = 0; s < 2; ++s)
        for (int f = 0; f < 25; f += 2)
            rig->send (mtcQuarterFrames (10, 0, s, f));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return p.statusDot.active; }, 2000));
    EXPECT_TRUE (p.readout.isRunning());
    EXPECT_TRUE (p.readout.isTimerRunning());
    EXPECT_TRUE (cc().getTimecodeText().startsWith ("10:00:0")) << cc().getTimecodeText();
    const auto readoutImage = p.readout.createComponentSnapshot (p.readout.getLocalBounds(), true, 1.0f);
    EXPECT_GT (inkCount (readoutImage, colours::background), 20);
    writePng (pagePicture (w), "dzr-window-mtc-running.png");

    // Hidden, the readout stops its timer at the next message; shown again it restarts.
    w.closeButtonPressed();
    EXPECT_FALSE (w.isVisible());
    rig->send (mtcQuarterFrames (10, 0, 2, 0));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! p.readout.isTimerRunning(); }, 1000));
    w.bringToFront();
    rig->send (mtcQuarterFrames (10, 0, 2, 2));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return p.readout.isTimerRunning(); }, 1000));

    // Off: correction stops following, the readout greys out and keeps its value.
    const auto last = cc().getTimecodeText();
    p.enableButton.triggerClick();
    pump (60);
    EXPECT_FALSE (cc().isLTCEnabled());
    EXPECT_FALSE (p.statusDot.active);
    EXPECT_FALSE (p.readout.isRunning());
    EXPECT_FALSE (p.readout.isTimerRunning());
    EXPECT_EQ (p.enableButton.getButtonText(), "Off");
    writePng (pagePicture (w), "dzr-window-mtc-stopped.png");
    EXPECT_TRUE (cc().getTimecodeText().startsWith ("10:00:0")) << last;
}

TEST_F (DzrTest, ReadoutDrawsWhiteWhileRunningAndGreyOtherwise)
{
    open();
    auto& readout = page().readout;
    const auto inkColour = [&]
    {
        auto& body = page(); // painted over the page, as seen
        const auto image = body.createComponentSnapshot (body.getLocalArea (&readout, readout.getLocalBounds()), true, 1.0f);
        // The brightest pixel of the text.
        juce::Colour brightest = colours::background;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > brightest.getBrightness())
                    brightest = image.getPixelAt (x, y);
        return brightest;
    };
    // Grey text: no pixel brighter than the secondary colour, the strongest close to it.
    const auto grey = inkColour();
    EXPECT_LE (grey.getRed(), colours::secondaryText.getRed() + 2) << hex (grey);
    EXPECT_GE (grey.getRed(), colours::secondaryText.getRed() - 40) << hex (grey);
    EXPECT_GT (grey.getBlue(), grey.getGreen()); // its purple tint
    EXPECT_GE (ui::TimecodeReadout::getIdealWidth(),
               (int) std::ceil (ui::monoFont (13, 0).getStringWidthFloat ("00:00:00;00")) + 4);
    EXPECT_EQ (readout.getWidth(), ui::TimecodeReadout::getIdealWidth());

    cc().setTimecodeSource (TimecodeSource::midiMTC);
    cc().setLTCEnabled (true);
    rig->send ({ mtcFullFrame (1, 2, 3, 4) });
    for (int f = 4; f < 20; f += 2)
        rig->send (mtcQuarterFrames (1, 2, 3, f));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return readout.isRunning(); }, 2000));
    const auto white = inkColour();
    EXPECT_GT (white.getRed(), colours::secondaryText.getRed() + 30) << hex (white);
    EXPECT_NEAR (white.getRed(), white.getBlue(), 8) << hex (white);
    bool self = true, children = true;
    readout.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self); // clicks reach what lies behind it
}

//==============================================================================
TEST_F (DzrTest, SongRowsShowTheSongsAndTakeNamesAndStartTimecodesAtEveryRate)
{
    open();
    auto& p = page();
    const juce::Uuid opener, ballad;
    rig->read (sessionWithSongs ({ songVar (opener, "Opener", std::nullopt, 185.7, { cueVar (0.0, 2, "major") }),
                                   songVar (ballad, "Ballad", 3600.0, 60.0, {}) }));
    pump (60);
    ASSERT_EQ (p.songRows.size(), 2);
    auto* row = p.songRows[0];
    EXPECT_FALSE (p.songsHelp.isVisible());
    EXPECT_EQ (row->nameField.getText(), "Opener");
    EXPECT_EQ (row->startField.getText(), "");
    EXPECT_EQ (row->infoText.getText(), "3m 5s");
    EXPECT_TRUE (row->sourceText.isVisible());
    EXPECT_EQ (row->sourceText.getText(), "Vocals Only");
    EXPECT_TRUE (row->settingsButton.isEnabled());
    EXPECT_TRUE (row->settingsButton.getTooltip().startsWith ("Open this song's cue list"));
    EXPECT_TRUE (row->noStartText.isVisible());
    EXPECT_EQ (row->getHeight(), 78);
    EXPECT_EQ (p.songRows[1]->startField.getText(), "01:00:00:00");
    EXPECT_FALSE (p.songRows[1]->noStartText.isVisible());
    EXPECT_EQ (p.songRows[1]->getHeight(), 56);
    writePng (pagePicture (*window), "dzr-songs.png");

    // A new name; the row stays the same component.
    type (row->nameField, "Opener (live)");
    pump (60);
    EXPECT_EQ (song (cc(), opener)->displayName, "Opener (live)");
    EXPECT_EQ (p.songRows[0], row);

    // A start typed at every rate is stored at its position and shows as typed.
    const struct
    {
        dsp::FrameRate rate;
        const char* typed;
        const char* shown;
    } starts[] = {
        { dsp::FrameRate::fps24, "00:01:00:23", "00:01:00:23" },
        { dsp::FrameRate::fps25, "1:2:3:4", "01:02:03:04" },
        { dsp::FrameRate::fps29_97NonDrop, "00:10:00:29", "00:10:00:29" },
        { dsp::FrameRate::fps29_97Drop, "00:02:00;02", "00:02:00;02" },
        { dsp::FrameRate::fps29_97Drop, "00:02:00:02", "00:02:00;02" },
        { dsp::FrameRate::fps30, "23:59:59:29", "23:59:59:29" },
    };
    for (const auto& s : starts)
    {
        cc().setLTCFrameRate (s.rate);
        pump (40);
        type (row->startField, s.typed);
        pump (40);
        const auto* stored = song (cc(), opener);
        ASSERT_TRUE (stored->anchorSeconds.has_value()) << s.typed;
        EXPECT_DOUBLE_EQ (*stored->anchorSeconds, *ui::parseTimecodeText (s.shown, s.rate)) << s.typed;
        EXPECT_EQ (row->startField.getText(), s.shown) << s.typed;
        EXPECT_FALSE (row->noStartText.isVisible());
    }

    // Refused entries leave the start as it was and show it again.
    cc().setLTCFrameRate (dsp::FrameRate::fps25);
    type (row->startField, "00:00:10:00");
    const auto before = *song (cc(), opener)->anchorSeconds;
    for (const char* bad : { "00:00:00:25", "00:61:00:00", "10:00", "abc", "-1:00:00:00", "99999999999:00:00:00" })
    {
        type (row->startField, bad);
        EXPECT_EQ (song (cc(), opener)->anchorSeconds, std::optional<double> (before)) << bad;
        EXPECT_EQ (row->startField.getText(), "00:00:10:00") << bad;
    }

    // Empty: no start, the warning comes back.
    type (row->startField, "  ");
    pump (40);
    EXPECT_FALSE (song (cc(), opener)->anchorSeconds.has_value());
    EXPECT_TRUE (row->noStartText.isVisible());

    // Removing asks first; Escape keeps the song, the confirm button removes it.
    row->removeButton.triggerClick();
    pump (60);
    auto* alert = openAlert();
    ASSERT_NE (alert, nullptr);
    writePng (alert->createComponentSnapshot (alert->getLocalBounds(), true, 1.0f), "dzr-song-remove-confirm.png");
    static_cast<juce::Component*> (alert)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    pump (60);
    EXPECT_NE (song (cc(), opener), nullptr);
    row->removeButton.triggerClick();
    pump (60);
    ASSERT_NE (openAlert(), nullptr);
    static_cast<juce::Component*> (openAlert())->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pump (60);
    EXPECT_EQ (song (cc(), opener), nullptr);
    ASSERT_EQ (p.songRows.size(), 1);
    EXPECT_EQ (p.songRows[0]->songId, ballad);
}

TEST_F (DzrTest, ImportedSongsShowSeparationThenAnalysisThenTheirLength)
{
    open();
    auto& p = page();
    SeparatorInstall tool ("hang");
    const auto file = home().getChildFile ("Songs").getChildFile ("Verse.wav");
    ASSERT_TRUE (writeMonoWav (file, renderKeys ({ { 9, false, 5 } }, 16000.0), 16000.0));

    // Nothing for a folder or a missing file.
    p.importChosenFile (home().getChildFile ("Songs"));
    p.importChosenFile (home().getChildFile ("missing.wav"));
    pump (60);
    EXPECT_TRUE (cc().getSongSlots().empty());

    // A mixed song: the separator's progress shows with its bar.
    EXPECT_EQ (p.sourceTypeList.getSelectedValue(), 0);
    p.importChosenFile (file);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return p.songRows.size() == 1; }, 2000));
    auto* row = p.songRows[0];
    EXPECT_EQ (row->nameField.getText(), "Verse");
    const auto separating = "Isolating vocals" + ellipsis + " 5%";
    ASSERT_TRUE (runMessageLoopUntil ([&] { return row->infoText.getText() == separating; }, 10000)) << row->infoText.getText();
    EXPECT_TRUE (row->progressBar.isVisible());
    EXPECT_DOUBLE_EQ (row->progress, 0.05);
    EXPECT_FALSE (row->sourceText.isVisible());
    EXPECT_FALSE (row->settingsButton.isEnabled());
    EXPECT_TRUE (row->settingsButton.getTooltip().startsWith ("Still analyzing"));
    EXPECT_FALSE (row->noStartText.isVisible());
    writePng (pagePicture (*window), "dzr-song-separating.png");
    cc().removeSongSlot (row->songId);
    pump (60);

    // "Vocals Only" from here on: analysed directly, then its length. The file is picked in
    // the "Add Slot" chooser; cancelling it first does nothing.
    choose (p.sourceTypeList, 1);
    EXPECT_EQ (ui::nextImportSourceType(), SongSourceType::vocalsOnly);
    auto* dialog = openChooser (p);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Add Slot");
    ASSERT_TRUE (pressButton (*dialog, "Cancel"));
    pump (100);
    EXPECT_TRUE (cc().getSongSlots().empty());
    dialog = openChooser (p);
    ASSERT_NE (dialog, nullptr);
    auto* browser = findChild<juce::FileBrowserComponent> (*dialog);
    ASSERT_NE (browser, nullptr);
    browser->setRoot (file.getParentDirectory());
    browser->setFileName (file.getFileName());
    pump (200);
    writePng (dialog->createComponentSnapshot (dialog->getLocalBounds(), true, 1.0f), "dzr-add-slot-chooser.png");
    struct Shown : juce::ChangeListener // what the row showed before each change was shown (newest listener first)
    {
        Shown (ControlCenter& c, ui::TimeCodeTuneWindow::Body& b) : cc (c), page (b) { cc.addChangeListener (this); }
        ~Shown() override { cc.removeChangeListener (this); }
        void changeListenerCallback (juce::ChangeBroadcaster*) override
        {
            if (page.songRows.size() == 1)
            {
                texts.addIfNotAlreadyThere (page.songRows[0]->infoText.getText());
                if (page.songRows[0]->infoText.getText().startsWith ("Analyzing") && ! picture.isValid())
                {
                    settingsDisabled = ! page.songRows[0]->settingsButton.isEnabled();
                    barWhileAnalyzing = page.songRows[0]->progressBar.isVisible();
                    picture = juce::Image (juce::Image::ARGB, page.content.getWidth(), page.content.getHeight(), true);
                    juce::Graphics g (picture);
                    g.fillAll (colours::background);
                    page.content.paintEntireComponent (g, true);
                }
            }
        }
        ControlCenter& cc;
        ui::TimeCodeTuneWindow::Body& page;
        juce::StringArray texts;
        juce::Image picture;
        bool settingsDisabled = false;
        bool barWhileAnalyzing = true;
    } shown (cc(), p);
    ASSERT_TRUE (pressButton (*dialog, "Open"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return p.songRows.size() == 1; }, 2000));
    row = p.songRows[0];
    EXPECT_EQ (row->sourceText.getText(), "Vocals Only");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return row->infoText.getText() == "0m 5s"; }, 20000)) << row->infoText.getText();
    EXPECT_TRUE (row->settingsButton.isEnabled());
    EXPECT_TRUE (row->noStartText.isVisible());
    // The copy into the song folder first, then the analysis. A quick analysis can end before
    // the row was ever refreshed while it ran (its change messages are coalesced), so the
    // "Analyzing" text is judged where it was shown, never required of the machine's speed.
    for (int i = 0; i < shown.texts.size(); ++i)
    {
        if (shown.texts[i].startsWith ("Copying" + ellipsis + " "))
            continue;
        EXPECT_EQ (shown.texts[i], juce::String ("Analyzing") + ellipsis);
        EXPECT_EQ (i, shown.texts.size() - 1) << "nothing but the length follows the analysis";
    }
    if (shown.picture.isValid())
    {
        EXPECT_TRUE (shown.settingsDisabled);
        EXPECT_FALSE (shown.barWhileAnalyzing); // no separation: the bar is only the copy's
    }
    EXPECT_FALSE (row->progressBar.isVisible());
    if (shown.picture.isValid())
        writePng (shown.picture, "dzr-song-analyzing.png");
    writePng (pagePicture (*window), "dzr-song-analysed.png");

    // The choice outlives the window.
    window.reset();
    window = std::make_unique<TimeCodeTuneWindow> (rig->engine, cc());
    EXPECT_EQ (window->getBody().sourceTypeList.getSelectedValue(), 1);
}

// "Analyzing…" only while an analysis runs: a song read from a session whose analysis was
// cut off by quitting, or one whose audio failed, says why, and goes like any other.
TEST_F (DzrTest, SongsWithoutAnalysisSayWhyInsteadOfAnalyzing)
{
    open();
    auto& p = page();
    const juce::Uuid cutOff;
    rig->read (sessionWithSongs ({ songVar (cutOff, "Cut Off", std::nullopt, 0.0, {}, "A.wav") }));
    pump (60);
    ASSERT_EQ (p.songRows.size(), 1);
    auto* row = p.songRows[0];
    const juce::String removeAndAdd = " Remove this song and add its file again.";
    EXPECT_EQ (row->infoText.getText(), "Couldn't be analyzed");
    EXPECT_EQ (row->infoText.getColour(), colours::yellow);
    EXPECT_EQ (row->infoText.getTooltip(), "Its audio file is missing from the song folder." + removeAndAdd);
    EXPECT_EQ (row->getComponentAt (row->infoText.getBounds().getCentre()), &row->infoText) << "the tooltip needs the pointer";
    EXPECT_FALSE (row->settingsButton.isEnabled());
    EXPECT_EQ (row->settingsButton.getTooltip(), "No cue list -- this song couldn't be analyzed.");
    EXPECT_FALSE (row->noStartText.isVisible());

    // Its file is there: it was saved before its analysis ended.
    const auto folder = platform::userDataFolder().getChildFile ("SongMedia").getChildFile (uuidToString (rig->engine.getProjectID()));
    ASSERT_TRUE (writeMonoWav (folder.getChildFile ("A.wav"), renderKeys ({ { 2, true, 4 } }, 16000.0), 16000.0));
    cc().setSongSlotName (cutOff, "Cut Off (1)");
    pump (60);
    EXPECT_EQ (row->infoText.getTooltip(), "Its analysis hadn't finished when the session was saved." + removeAndAdd);
    writePng (pagePicture (*window), "dzr-song-not-analyzed.png");

    // Imports whose audio holds no usable signal, or cannot be read.
    const auto silent = home().getChildFile ("Silent.wav"), broken = home().getChildFile ("Broken.wav");
    ASSERT_TRUE (writeMonoWav (silent, std::vector<float> (16000 * 5, 0.0f), 16000.0));
    std::vector<float> noNumbers (16000 * 5, 0.25f);
    noNumbers[1000] = std::numeric_limits<float>::infinity();
    ASSERT_TRUE (writeWav (broken, { noNumbers }, 16000.0, 32));
    // A FLAC file whose audio is noise after its header: damaged, not silent.
    juce::FlacAudioFormat flac;
    const auto damaged = home().getChildFile ("Damaged.flac");
    const auto noise = flacStreamInfoThenNoise (encodeAudio (flac, { renderKeys ({ { 2, true, 4 } }, 16000.0) }, 16000.0));
    ASSERT_TRUE (damaged.replaceWithData (noise.getData(), noise.getSize()));
    cc().importSong (silent, std::nullopt, SongSourceType::vocalsOnly);
    cc().importSong (broken, std::nullopt, SongSourceType::musicOnly);
    cc().importSong (damaged, std::nullopt, SongSourceType::vocalsOnly);
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        return p.songRows.size() == 4 && ! cc().isSongAnalysing (p.songRows[1]->songId) && ! cc().isSongAnalysing (p.songRows[2]->songId)
            && ! cc().isSongAnalysing (p.songRows[3]->songId);
    }, 20000));
    pump (60);
    EXPECT_EQ (p.songRows[1]->infoText.getText(), "No usable signal");
    EXPECT_EQ (p.songRows[1]->infoText.getTooltip(), "No cues: the audio is silent throughout.");
    EXPECT_EQ (p.songRows[1]->settingsButton.getTooltip(), "No cue list -- this song's audio holds no usable signal.");
    EXPECT_EQ (p.songRows[2]->infoText.getText(), "Couldn't be analyzed");
    EXPECT_EQ (p.songRows[2]->infoText.getTooltip(),
               "The audio holds samples that are not numbers (NaN or infinity)." + removeAndAdd);
    EXPECT_FALSE (p.songRows[2]->settingsButton.isEnabled());
    EXPECT_EQ (p.songRows[3]->infoText.getText(), "Couldn't be analyzed");
    EXPECT_EQ (p.songRows[3]->infoText.getTooltip(),
               "The file is damaged: its audio can't be decoded from 0.00 s on (it declares 4.00 s)." + removeAndAdd);
    EXPECT_FALSE (p.songRows[3]->settingsButton.isEnabled());
    writePng (pagePicture (*window), "dzr-songs-without-analysis.png");

    // Removed like any other song: asked first, then gone with its file.
    const auto brokenId = p.songRows[2]->songId;
    const auto brokenFile = folder.getChildFile (song (cc(), brokenId)->wavFilename);
    ASSERT_TRUE (brokenFile.existsAsFile());
    p.songRows[2]->removeButton.triggerClick();
    pump (60);
    ASSERT_NE (openAlert(), nullptr);
    static_cast<juce::Component*> (openAlert())->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pump (60);
    EXPECT_EQ (song (cc(), brokenId), nullptr);
    EXPECT_FALSE (brokenFile.exists());
    EXPECT_EQ (p.songRows.size(), 3);
}

// A session saved while one of its songs was still being separated, opened again after that
// analysis ended (TALVOR ran on all along): the song read has no length and no reason kept,
// and its row tells what happened.
TEST_F (DzrTest, ASongSavedBeforeItsAnalysisEndedSaysSoWhenTheSessionIsOpenedAgain)
{
    open();
    auto& p = page();
    SeparatorInstall tool ("ok", 20);
    ASSERT_TRUE (tool.holdFile().replaceWithText ({})); // it waits at 50 % until let go
    const auto mix = home().getChildFile ("Verse 2.wav");
    ASSERT_TRUE (writeMonoWav (mix, renderKeys ({ { 2, true, 16 } }, 16000.0), 16000.0));
    cc().importSong (mix, std::nullopt, SongSourceType::mixedSong);
    ASSERT_EQ (cc().getSongSlots().size(), 1u);
    const auto id = cc().getSongSlots()[0].id;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return cc().getSeparationProgress (id) >= 0.5; }, 30000));

    const auto session = home().getChildFile ("show.talvor");
    ASSERT_EQ (rig->engine.saveSession (session), juce::String());
    tool.holdFile().deleteFile();
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        const auto* s = song (cc(), id);
        return s != nullptr && s->durationSeconds > 0.0 && ! cc().isSongAnalysing (id) && p.songRows.size() == 1
            && p.songRows[0]->settingsButton.isEnabled(); // the row shows it analysed
    }, 60000));

    ASSERT_EQ (rig->engine.openSession (session), juce::String());
    // The page shows the session's song (no length: no cue list) once it has the change message.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return p.songRows.size() == 1 && ! p.songRows[0]->settingsButton.isEnabled(); }, 10000));
    auto* row = p.songRows[0];
    EXPECT_EQ (row->songId, id);
    EXPECT_EQ (row->infoText.getText(), "Couldn't be analyzed");
    EXPECT_EQ (row->infoText.getTooltip(),
               "Its analysis hadn't finished when the session was saved. Remove this song and add its file again.");
    writePng (pagePicture (*window), "dzr-song-saved-mid-analysis.png");
}

//==============================================================================
TEST_F (DzrTest, CueWindowShowsTheCuesAndItsEditsReachTheRecords)
{
    open();
    auto& p = page();
    const juce::Uuid id;
    rig->read (sessionWithSongs ({ songVar (id, "Opener", std::nullopt, 120.0,
                                            { cueVar (0.0, 2, "major"), cueVar (30.0, 9, "minor", 25.0, 300.0) }) }));
    pump (60);
    ASSERT_EQ (p.songRows.size(), 1);
    p.songRows[0]->settingsButton.triggerClick();
    pump (80);
    auto* cues = window->findSongCueWindow (id);
    ASSERT_NE (cues, nullptr);
    EXPECT_TRUE (cues->isVisible());
    EXPECT_EQ (cues->getName(), "Opener");
    auto& body = cues->getBody();
    ASSERT_EQ (body.rows.size(), 2);
    EXPECT_EQ (body.summaryText.getText(), "2m 0s");
    auto* first = body.rows[0];
    EXPECT_EQ (first->timeField.getText(), "0:00");
    EXPECT_EQ (first->keyList.getText(), "D");
    EXPECT_EQ (first->scaleList.getText(), "Major");
    EXPECT_EQ (first->confidenceText.getText(), "50%");
    EXPECT_EQ (body.rows[1]->keyList.getText(), "A");
    EXPECT_EQ (body.rows[1]->scaleList.getText(), "Minor");
    EXPECT_DOUBLE_EQ (body.rows[1]->speedKnob.getValue(), 25.0);
    EXPECT_DOUBLE_EQ (body.rows[1]->transitionKnob.getValue(), 300.0);
    EXPECT_DOUBLE_EQ (first->speedKnob.minimum, 0.1);
    EXPECT_DOUBLE_EQ (first->speedKnob.maximum, 800.0);
    writePng (cues->getContentComponent()->createComponentSnapshot ({ 0, 0, 480, 420 }, true, 1.0f), "dzr-cue-window.png");

    // Time entries on the first cue (found by id: rows follow the cue order).
    const auto cueId = first->cueId;
    const auto rowOf = [&]() -> ui::TimeCodeTuneWindow::SongCueWindow::CueRow*
    {
        for (auto* r : body.rows)
            if (r->cueId == cueId)
                return r;
        return nullptr;
    };
    const struct
    {
        const char* typed;
        double stored;
        const char* shown;
    } entries[] = {
        { "75", 75.0, "1:15" }, { "2:5", 125.0, "2:05" }, { "-5", 0.0, "0:00" }, { "12", 12.0, "0:12" },
        { "1:75", 12.0, "0:12" }, { "abc", 12.0, "0:12" }, { "1e999", 12.0, "0:12" }, { "99999999999:00", 12.0, "0:12" },
    };
    for (const auto& e : entries)
    {
        type (rowOf()->timeField, e.typed);
        pump (40);
        ASSERT_NE (rowOf(), nullptr);
        EXPECT_DOUBLE_EQ (cc().findCue (id, cueId)->relativeTimeSeconds, e.stored) << e.typed;
        EXPECT_EQ (rowOf()->timeField.getText(), e.shown) << e.typed;
    }
    EXPECT_DOUBLE_EQ (cc().findCue (id, cueId)->confidence, 1.0);
    EXPECT_EQ (rowOf()->confidenceText.getText(), "100%");

    // Moved past its neighbour: the rows are made again in the new order.
    type (rowOf()->timeField, "45");
    pump (40);
    ASSERT_EQ (body.rows.size(), 2);
    EXPECT_EQ (body.rows[1]->cueId, cueId);
    EXPECT_EQ (body.rows[0]->timeField.getText(), "0:30");

    // Key and scale; chromatic dims the key list and keeps its choice.
    choose (rowOf()->keyList, 4);
    pump (40);
    EXPECT_EQ (cc().findCue (id, cueId)->root, 4);
    choose (rowOf()->scaleList, 2);
    pump (40);
    EXPECT_EQ (cc().findCue (id, cueId)->scale, ScaleType::chromatic);
    EXPECT_FALSE (rowOf()->keyList.isEnabled());
    EXPECT_FLOAT_EQ (rowOf()->keyList.getAlpha(), 0.4f);
    EXPECT_EQ (rowOf()->keyList.getText(), "E");
    writePng (cues->getContentComponent()->createComponentSnapshot ({ 0, 0, 480, 420 }, true, 1.0f), "dzr-cue-window-chromatic.png");
    choose (rowOf()->scaleList, 0);
    pump (40);
    EXPECT_TRUE (rowOf()->keyList.isEnabled());
    EXPECT_FLOAT_EQ (rowOf()->keyList.getAlpha(), 1.0f);

    // Knobs.
    rowOf()->speedKnob.onChange (55.0);
    rowOf()->transitionKnob.onChange (210.0);
    pump (40);
    EXPECT_DOUBLE_EQ (cc().findCue (id, cueId)->speedMs, 55.0);
    EXPECT_DOUBLE_EQ (cc().findCue (id, cueId)->noteTransitionMs, 210.0);

    // Add Cue: a cue at the start in C major with the default speeds.
    body.addButton.triggerClick();
    pump (60);
    ASSERT_EQ (body.rows.size(), 3);
    EXPECT_EQ (cc().findSongSlot (id)->cues.size(), 3u);
    auto* added = body.rows[0];
    EXPECT_EQ (added->timeField.getText(), "0:00");
    EXPECT_EQ (added->keyList.getText(), "C");
    EXPECT_EQ (added->scaleList.getText(), "Major");
    EXPECT_EQ (added->confidenceText.getText(), "100%");
    EXPECT_DOUBLE_EQ (added->speedKnob.getValue(), 40.0);
    EXPECT_DOUBLE_EQ (added->transitionKnob.getValue(), 120.0);

    // Removing a cue acts at once.
    rowOf()->removeButton.triggerClick();
    pump (60);
    EXPECT_EQ (cc().findCue (id, cueId), nullptr);
    EXPECT_EQ (body.rows.size(), 2);

    // The name field renames the song and the title follows.
    type (body.nameField, "Closer");
    pump (60);
    EXPECT_EQ (cc().findSongSlot (id)->displayName, "Closer");
    EXPECT_EQ (cues->getName(), "Closer");
    EXPECT_EQ (p.songRows[0]->nameField.getText(), "Closer");

    // Closing hides; opening again brings the same window back.
    cues->closeButtonPressed();
    EXPECT_FALSE (cues->isVisible());
    p.songRows[0]->settingsButton.triggerClick();
    pump (60);
    EXPECT_EQ (window->findSongCueWindow (id), cues);
    EXPECT_TRUE (cues->isVisible());

    // The song goes: the cue window says so and the page hides it.
    cc().removeSongSlot (id);
    pump (80);
    EXPECT_EQ (cues->getName(), "Song Cues");
    EXPECT_TRUE (body.removedText.isVisible());
    EXPECT_FALSE (body.addButton.isVisible());
    EXPECT_EQ (body.rows.size(), 0);
    EXPECT_FALSE (cues->isVisible());
    writePng (body.createComponentSnapshot ({ 0, 0, 480, 420 }, true, 1.0f), "dzr-cue-window-removed.png");
}

//==============================================================================
TEST_F (DzrTest, TargetsComeFromLoadedPluginsAndMapTheirParameters)
{
    open();
    auto& p = page();
    auto& engine = rig->engine;

    // Nothing loaded: one disabled item.
    {
        const auto menu = p.makeAddTargetMenu();
        juce::PopupMenu::MenuItemIterator it (menu);
        ASSERT_TRUE (it.next());
        EXPECT_EQ (it.getItem().text, "No plugins loaded");
        EXPECT_FALSE (it.getItem().isEnabled);
        EXPECT_FALSE (it.next());
    }

    engine.setChannelName (0, "Lead");
    engine.loadPlugin (describeFixture ("tuning"), 0, 0);
    ASSERT_TRUE (waitForLoads (engine));
    pump (60);
    ASSERT_EQ (p.getTargetCandidates().size(), 1u);
    {
        const auto menu = p.makeAddTargetMenu();
        juce::PopupMenu::MenuItemIterator it (menu);
        ASSERT_TRUE (it.next());
        EXPECT_EQ (it.getItem().text, "Lead -- Waves Tune Fixture");
        EXPECT_TRUE (it.getItem().isEnabled);
    }
    p.addTargetFromMenu (1);
    pump (60);
    ASSERT_EQ (cc().getAutotuneTargets().size(), 1u);
    ASSERT_EQ (p.targetRows.size(), 1);
    EXPECT_FALSE (p.noTargetsText.isVisible());
    auto* row = p.targetRows[0];
    const auto targetId = row->targetId;
    EXPECT_EQ (row->label.getText(), "Lead -- Waves Tune Fixture");
    EXPECT_EQ (row->onButton.getButtonText(), "On");
    EXPECT_TRUE (row->onButton.isLit());
    EXPECT_FALSE (row->notLoadedText.isVisible());
    EXPECT_EQ (row->getHeight(), 93);
    const auto keyItems = itemsOf (*row->lists[0]);
    EXPECT_EQ (keyItems[0], "None");
    EXPECT_TRUE (keyItems.contains ("Scale Root"));
    EXPECT_TRUE (keyItems.contains ("Note Transition"));
    // The tuning plugin's own parameters were matched.
    EXPECT_EQ (row->lists[0]->getText(), "Scale Root");
    EXPECT_EQ (row->lists[2]->getText(), "Speed");
    EXPECT_TRUE (row->lists[4]->getTooltip().startsWith ("The plugin's own correction ON/OFF switch"));
    writePng (pagePicture (*window), "dzr-targets.png");

    // "None" clears a parameter; a name sets it.
    choose (*row->lists[2], -1);
    pump (40);
    EXPECT_FALSE (cc().findAutotuneTarget (targetId)->speedParameterIdentifier.has_value());
    EXPECT_EQ (row->lists[2]->getSelectedValue(), -1);
    choose (*row->lists[2], keyItems.indexOf ("Speed") - 1);
    pump (40);
    juce::String speedIdentifier;
    for (const auto& parameter : cc().getTargetParameters (targetId))
        if (parameter.name == "Speed")
            speedIdentifier = parameter.identifier;
    EXPECT_EQ (cc().findAutotuneTarget (targetId)->speedParameterIdentifier, std::optional<juce::String> (speedIdentifier));
    EXPECT_EQ (row->lists[2]->getText(), "Speed");

    // The cue window's knobs take the plugin's own ranges.
    const juce::Uuid songId;
    rig->read (sessionWithSongs ({ songVar (songId, "Song", 0.0, 60.0, { cueVar (0.0, 0, "major") }) }));
    cc().addAutotuneTarget (0, 0); // the read replaced the targets
    pump (60);
    window->openSongCueWindow (songId);
    pump (60);
    auto& cueRow = *window->findSongCueWindow (songId)->getBody().rows[0];
    EXPECT_DOUBLE_EQ (cueRow.speedKnob.minimum, 0.0);
    EXPECT_DOUBLE_EQ (cueRow.speedKnob.maximum, 400.0);
    EXPECT_DOUBLE_EQ (cueRow.transitionKnob.maximum, 1000.0);
    window->findSongCueWindow (songId)->closeButtonPressed();

    ASSERT_EQ (p.targetRows.size(), 1);
    row = p.targetRows[0];

    // Off and on.
    row->onButton.triggerClick();
    pump (40);
    EXPECT_FALSE (cc().getAutotuneTargets()[0].isEnabled);
    EXPECT_EQ (row->onButton.getButtonText(), "Off");
    EXPECT_FALSE (row->onButton.isLit());

    // The plugin goes: the row says so and offers nothing.
    engine.clearSlot (0, 0);
    ASSERT_TRUE (waitForLoads (engine));
    pump (80);
    EXPECT_EQ (row->label.getText(), "(plugin no longer loaded)");
    EXPECT_TRUE (row->notLoadedText.isVisible());
    EXPECT_EQ (itemsOf (*row->lists[0]), juce::StringArray ("None"));
    EXPECT_EQ (row->getHeight(), 113);
    writePng (pagePicture (*window), "dzr-target-unloaded.png");

    // "Load All Tuning Plugins" adds every tuning plugin not yet a target.
    engine.loadPlugin (describeFixture ("tuning"), 1, 2);
    ASSERT_TRUE (waitForLoads (engine));
    p.loadAllButton.triggerClick();
    pump (80);
    ASSERT_EQ (p.targetRows.size(), 2);
    EXPECT_EQ (p.targetRows[1]->label.getText(), "Ch 2 -- Waves Tune Fixture");

    // Removing a target acts at once.
    p.targetRows[0]->removeButton.triggerClick();
    pump (60);
    ASSERT_EQ (cc().getAutotuneTargets().size(), 1u);
    ASSERT_EQ (p.targetRows.size(), 1);
    EXPECT_EQ (p.targetRows[0]->label.getText(), "Ch 2 -- Waves Tune Fixture");
}
