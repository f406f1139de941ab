// The Dude Zezu Rudu window following LTC on a JACK server: libltc's encoder writes 25 fps
// timecode that the tests' own JACK client plays into TALVOR's input. Set up through the
// window alone: the readout and the dot follow it, the song anchored inside it becomes the
// current one, silence shows the stopped state. Then a separate capture device chosen in the
// window, and one that has gone refused with the device named.

#include "ui/kit/KitTestSupport.h"

#include "control/TimecodeRig.h"
#include "support/JackServer.h"
#include "support/JackTestClient.h"
#include "timecode/LtcSignal.h"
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
int entryOf (const Engine& engine, const juce::String& inputName)
{
    const auto& devices = engine.getAvailableDevices();
    for (int i = 0; i < (int) devices.size(); ++i)
        if (devices[(size_t) i].typeName == "JACK" && devices[(size_t) i].inputDeviceName == inputName)
            return i;
    return -1;
}

/** Seconds of a 25 fps readout text, or -1. */
double readoutSeconds (const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens (text, ":", "");
    if (parts.size() != 4 || ! text.containsOnly ("0123456789:"))
        return -1.0;
    return parts[0].getIntValue() * 3600.0 + parts[1].getIntValue() * 60.0 + parts[2].getIntValue() + parts[3].getIntValue() / 25.0;
}

/** The brightest colour in a picture of the readout: the colour of its text. */
juce::Colour textColour (ui::TimecodeReadout& readout)
{
    auto* page = readout.findParentComponentOfClass<TimeCodeTuneWindow::Body>(); // over the page, as seen
    const auto image = page->createComponentSnapshot (page->getLocalArea (&readout, readout.getLocalBounds()), true, 1.0f);
    juce::Colour brightest = colours::background;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > brightest.getBrightness())
                brightest = image.getPixelAt (x, y);
    return brightest.withAlpha (1.0f);
}

/** A bound for waits on what the LTC makes happen: it plays for 20 s. */
constexpr int signalMs = 20000;

JackServer::Options serverOptions()
{
    JackServer::Options options;
    options.periodFrames = 1024; // a loaded dummy server at short periods drops blocks and cuts the LTC
    return options;
}
} // namespace

TEST (DzrWindowJack, LtcSetUpInTheWindowRunsTheReadoutAndTheSongAndStopsWithTheSignal)
{
    ignoreXErrors();
    juce::LookAndFeel::setDefaultLookAndFeel (&ui::getLookAndFeel());
    JackServer server (serverOptions());
    ASSERT_TRUE (server.start());

    // 20 s of 25 fps LTC from 00:59:58:00 on the player's first output.
    LtcSignalOptions ltc;
    ltc.startHours = 0;
    ltc.startMinutes = 59;
    ltc.startSeconds = 58;
    ltc.numFrames = 500;
    ltc.levelDb = -6.0;
    std::vector<JackTestClient::Output> outs (2);
    outs[0].samples = renderLtc (ltc).audio;
    JackTestClient player ("ltc-player", outs, 0);
    ASSERT_TRUE (player.open());

    {
        TimecodeRig rig;
        auto& engine = rig.engine;
        auto& cc = *rig.control;
        engine.setBufferSize (1024);
        DeviceSelection main;
        main.typeName = "JACK";
        main.inputDeviceName = "ltc-player";
        main.outputDeviceName = "system";
        main.numInputChannels = 2;
        main.numOutputChannels = 8;
        engine.setMainDevice (main);
        const juce::Uuid songId;
        rig.read (sessionWithSongs ({ songVar (songId, "Opener", 3600.0, 60.0, { cueVar (0.0, 2, "major") }) }));

        TimeCodeTuneWindow window (engine, cc);
        window.bringToFront();
        pump (80);
        auto& page = window.getBody();

        // Set up through the window alone.
        page.enableButton.triggerClick();
        page.ltcButton.triggerClick();
        pump (40);
        choose (page.inputChannelList, 0);
        choose (page.frameRateList, 1);
        pump (40);
        ASSERT_TRUE (cc.isLTCEnabled());
        ASSERT_EQ (cc.getLTCInputChannel(), std::optional<int> (0));
        EXPECT_EQ (page.songRows[0]->startField.getText(), "01:00:00:00");

        engine.start();
        ASSERT_TRUE (engine.isRunning()) << engine.getStatusText();
        player.playSamples();

        ASSERT_TRUE (runMessageLoopUntil ([&] { return page.statusDot.active; }, signalMs));
        EXPECT_TRUE (page.readout.isRunning());
        EXPECT_TRUE (page.readout.isTimerRunning());
        const auto white = textColour (page.readout);
        EXPECT_GT (white.getRed(), colours::secondaryText.getRed() + 30) << hex (white);

        // The readout keeps pace with the source between two looks. The looks count only when
        // the source itself played in real time over them and just before (a loaded machine
        // can stall the server); otherwise they are taken again.
        bool sourceKeptTime = false;
        for (int attempt = 0; attempt < 8 && ! sourceKeptTime; ++attempt)
        {
            const double settleStart = juce::Time::getMillisecondCounterHiRes();
            const auto playedAtSettle = player.getSamplesPlayed();
            runMessageLoopUntil ([] { return false; }, 200);
            const double t0 = juce::Time::getMillisecondCounterHiRes();
            const double a = readoutSeconds (cc.getTimecodeText());
            const auto firstPicture = page.readout.createComponentSnapshot (page.readout.getLocalBounds(), true, 1.0f);
            runMessageLoopUntil ([] { return false; }, 400);
            const double t1 = juce::Time::getMillisecondCounterHiRes();
            const double b = readoutSeconds (cc.getTimecodeText());
            const auto secondPicture = page.readout.createComponentSnapshot (page.readout.getLocalBounds(), true, 1.0f);
            const double played = (double) (player.getSamplesPlayed() - playedAtSettle) / player.getSampleRate();
            if (std::abs (played - (t1 - settleStart) / 1000.0) > 0.05)
                continue;
            sourceKeptTime = true;
            EXPECT_GT (a, 3597.9);
            EXPECT_NEAR (b - a, (t1 - t0) / 1000.0, 0.15);
            EXPECT_FALSE (sameImage (firstPicture, secondPicture));
        }
        ASSERT_TRUE (sourceKeptTime) << "the JACK server never kept time for 0.6 s";

        // Past 01:00:00 the song anchored there is the current one.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return cc.getCurrentSong() == std::optional<juce::Uuid> (songId); }, signalMs))
            << cc.getTimecodeText();
        writePng (pagePicture (window), "dzr-window-ltc-running.png");

        // A frame past the song's start shown, then silence: the dot goes out once the signal
        // counts as lost; the last time shown stays, grey.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return cc.getDisplayedTimecodeSeconds().value_or (0.0) > 3600.0; }, signalMs))
            << cc.getTimecodeText();
        const double lastShown = *cc.getDisplayedTimecodeSeconds();
        player.stopSamples();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! page.statusDot.active; }, signalMs));
        const auto frozen = cc.getTimecodeText();
        EXPECT_GE (readoutSeconds (frozen), lastShown - 0.001) << frozen;
        EXPECT_FALSE (page.readout.isRunning());
        EXPECT_FALSE (page.readout.isTimerRunning());
        const auto grey = textColour (page.readout);
        EXPECT_LE (grey.getRed(), colours::secondaryText.getRed() + 2) << hex (grey);
        EXPECT_GT (grey.getBlue(), grey.getGreen()) << hex (grey);
        runMessageLoopUntil ([] { return false; }, 200);
        EXPECT_EQ (cc.getTimecodeText(), frozen);
        writePng (pagePicture (window), "dzr-window-ltc-stopped.png");

        // A separate capture device chosen in the list; the channels are counted from it.
        JackTestClient other ("capture-card", std::vector<JackTestClient::Output> (4), 0);
        ASSERT_TRUE (other.open());
        engine.rescanDevices();
        pump (60);
        const int entry = entryOf (engine, "capture-card");
        ASSERT_GE (entry, 0);
        choose (page.captureList, entry);
        pump (80);
        ASSERT_TRUE (engine.getLTCCaptureDeviceSelection().has_value());
        EXPECT_EQ (engine.getLTCCaptureDeviceSelection()->inputDeviceName, "capture-card");
        EXPECT_EQ (page.captureList.getText(), "capture-card  (JACK)");
        EXPECT_EQ (page.inputChannelList.getNumItems(), 5); // None and In 1 .. In 4
        EXPECT_TRUE (engine.isRunning()) << engine.getStatusText();

        // A device that has gone since the list was read is refused, and the mix keeps running.
        JackTestClient gone ("gone-card", std::vector<JackTestClient::Output> (2), 0);
        ASSERT_TRUE (gone.open());
        engine.rescanDevices();
        pump (60);
        const int goneEntry = entryOf (engine, "gone-card");
        ASSERT_GE (goneEntry, 0);
        gone.close();
        page.chooseCaptureDevice (goneEntry);
        pump (60);
        EXPECT_EQ (engine.getStatusText(), "Couldn't open gone-card (JACK) as the LTC capture device.");
        ASSERT_TRUE (engine.getLTCCaptureDeviceSelection().has_value());
        EXPECT_EQ (engine.getLTCCaptureDeviceSelection()->inputDeviceName, "capture-card");
        EXPECT_TRUE (engine.isRunning());
        EXPECT_EQ (page.captureList.getSelectedValue(), entryOf (engine, "capture-card"));

        // Back to the main device.
        choose (page.captureList, -1);
        pump (80);
        EXPECT_FALSE (engine.getLTCCaptureDeviceSelection().has_value());
        EXPECT_EQ (page.inputChannelList.getNumItems(), 3);

        engine.stop();
    }
    ui::closeAllSheets();
    ui::releaseLookAndFeel();
}
