// The mixer view over a running engine on a JACK server: Start and Stop from the toolbar,
// the status bar's rate, buffer and audio dot, meters that move with a tone and fall to
// zero when audio stops, the one-to-one patch on the real device saved to a file, and a
// session opened while audio runs.

#include "ui/main/MainTestSupport.h"

#include "session/PythonJsonCheck.h"
#include "session/SessionFiles.h"
#include "support/JackServer.h"
#include "support/JackTestClient.h"

using namespace talvor;
using namespace talvor::test;
namespace colours = talvor::ui::colours;

namespace
{
class MixerViewJackTest : public MainTest
{
};
} // namespace

TEST_F (MixerViewJackTest, StartMetersStopAndTheOneToOnePatchOnARealDevice)
{
    JackServer::Options options;
    options.sampleRate = 44100;
    options.periodFrames = 512;
    JackServer server (options);
    ASSERT_TRUE (server.start());

    // A JACK client of the test is the "device": 8 outputs into TALVOR, 2 inputs from it.
    std::vector<JackTestClient::Output> outs (8);
    outs[0].sineAmplitude = 0.1; // about -23 dBFS RMS into channel 1
    JackTestClient io ("talvor-io", outs, 2);
    ASSERT_TRUE (io.open());

    MixerRig rig (16);
    auto& tb = rig.toolbar();
    auto& bar = rig.statusBar();
    const auto device = rig.engine.probeDevice ("JACK", "talvor-io", "talvor-io");
    ASSERT_TRUE (device.has_value());
    EXPECT_EQ (device->numInputChannels, 8);
    EXPECT_EQ (device->numOutputChannels, 2);
    rig.engine.setMainDevice (*device);
    rig.settle();
    EXPECT_EQ (bar.getSampleRateText().getText(), "44k");

    tb.getButton (ui::MixerView::Toolbar::oneToOne).triggerClick();
    tb.getEngineButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.engine.isRunning(); }, 10000)) << rig.engine.getStatusText();
    rig.settle();

    EXPECT_EQ (tb.getEngineButton().getText(), "Stop");
    EXPECT_EQ (tb.getEngineButton().getTooltip(), "Stop the audio engine.");
    EXPECT_EQ (bar.getSampleRateText().getText(), "44k");
    EXPECT_EQ (bar.getBufferText().getText(), "512");
    EXPECT_TRUE (bar.getAudioDot().active);
    const auto dot = boundsIn (rig.header(), bar.getAudioDot()).getCentre();
    EXPECT_COLOUR_NEAR (snapshotOf (rig.header()).getPixelAt (dot.x, dot.y), colours::accent);

    // The tone lights channel 1's meter where its level belongs; channel 9 has no input.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.body().getStrip (0).getMeters().mono.getLitSegments() >= 12; }, 5000));
    EXPECT_LE (rig.body().getStrip (0).getMeters().mono.getLitSegments(), 14);
    EXPECT_EQ (rig.body().getStrip (8).getMeters().mono.getLitSegments(), 0);
    EXPECT_GT (rig.body().getMasterMeter().meter.getLitSegments(), 0);
    writeGalleryPng (snapshotOf (*rig.view), "mixer-16-running");

    // The patch on the real device, as the saved session has it.
    const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("s.talvor");
    rig.view->saveSessionTo (file);
    EXPECT_EQ (pythonCanonicalJson (file).exitCode, 0);
    SessionState saved;
    ASSERT_EQ (readSessionFile (file, saved), "");
    ASSERT_EQ (saved.channels.size(), 16u);
    for (int i = 0; i < 16; ++i)
    {
        const auto& ch = saved.channels[(size_t) i];
        EXPECT_EQ (ch.inputChannelIndex, i < 8 ? std::optional<int32_t> (i) : std::nullopt) << i;
        EXPECT_EQ (ch.outputRouting.kind, i < 2 ? RoutingKind::mono : RoutingKind::none) << i;
    }
    EXPECT_EQ (saved.mainDeviceUID.value_or (""), "JACK|talvor-io|talvor-io");

    // Open a session while running: applied, and audio runs again afterwards.
    rig.engine.setChannelName (0, "Changed");
    rig.view->openSessionFrom (file);
    EXPECT_EQ (rig.engine.getChannel (0)->name, "Ch 1");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return rig.engine.isRunning(); }, 10000));
    EXPECT_FALSE (rig.view->isBannerVisible()) << rig.view->getBannerText();

    // Stop: every meter falls to zero, the load meter too.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.body().getStrip (0).getMeters().mono.getLitSegments() >= 12; }, 5000));
    tb.getEngineButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! rig.engine.isRunning(); }, 5000));
    rig.settle();
    EXPECT_EQ (rig.body().getStrip (0).getMeters().mono.getLitSegments(), 0);
    EXPECT_EQ (rig.body().getMasterMeter().meter.getLitSegments(), 0);
    EXPECT_EQ (bar.getLoadMeter().getLitSegments(), 0);
    EXPECT_FALSE (bar.getAudioDot().active);
    EXPECT_EQ (tb.getEngineButton().getText(), "Start");
}
