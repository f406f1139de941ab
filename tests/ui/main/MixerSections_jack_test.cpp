// The rows under the strips and the Talvorize window over a running engine on a JACK
// server: the status line names the running device, a real loopback latency measurement
// (TALVOR's own output patched to its input) offers "Match", whose click sets the delay,
// and a tone into a channel lights the Talvorize window's meters and the master meter.

#include "ui/main/MainTestSupport.h"

#include "support/JackServer.h"
#include "support/JackTestClient.h"
#include "ui/main/MixerSections.h"
#include "ui/main/TalvorizeWindow.h"

using namespace talvor;
using namespace talvor::test;

namespace
{
class MixerSectionsJackTest : public MainTest
{
};
} // namespace

TEST_F (MixerSectionsJackTest, AMeasuredLoopbackOffersMatchAndItsClickSetsTheDelay)
{
    JackServer::Options options;
    options.periodFrames = 512;
    JackServer server (options);
    ASSERT_TRUE (server.start());

    MixerRig rig (2);
    auto& s = rig.body().getSections();
    const auto device = rig.engine.probeDevice ("JACK", "system", "system");
    ASSERT_TRUE (device.has_value());
    rig.engine.setMainDevice (*device);
    rig.engine.start();
    ASSERT_TRUE (rig.engine.isRunning()) << rig.engine.getStatusText();
    rig.settle();
    EXPECT_EQ (s.status.getText(), juce::String (juce::CharPointer_UTF8 ("Running \xe2\x80\x94 system")));
    // The dummy device's 8 inputs and outputs: four pairs each.
    EXPECT_EQ (s.delayInput.getNumItems(), 5);
    EXPECT_EQ (s.delayOutput.getNumItems(), 5);
    EXPECT_FALSE (s.match.isVisible());

    ASSERT_TRUE (server.connect ("TALVOR:out_1", "TALVOR:in_1"));
    pump (300);
    rig.engine.startLatencyTest (0, 0);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.engine.getLatencyTestStatus().state != LatencyTestStatus::running; }, 5000));
    ASSERT_EQ (rig.engine.getLatencyTestStatus().state, LatencyTestStatus::measured) << rig.engine.getLatencyTestStatus().message;
    rig.settle();

    const double measured = rig.engine.getLatencyTestStatus().latencyMs;
    ASSERT_GT (measured, 1.0);
    EXPECT_TRUE (s.match.isVisible());
    EXPECT_EQ (s.match.getButtonText(), "Match " + juce::String ((int) measured) + "ms");
    EXPECT_GT (s.match.getWidth(), 0);

    s.match.triggerClick();
    rig.settle();
    EXPECT_NEAR (rig.engine.getDelayCompensationMs(), measured, 1e-9);
    EXPECT_EQ (s.delayValue.getText(), juce::String ((int) measured) + " ms");

    rig.engine.stop();
    rig.settle();
    EXPECT_EQ (s.status.getText(), "Stopped");
}

TEST_F (MixerSectionsJackTest, AToneLightsTheTalvorizeMetersOfItsChannel)
{
    JackServer::Options options;
    options.periodFrames = 512;
    JackServer server (options);
    ASSERT_TRUE (server.start());

    std::vector<JackTestClient::Output> outs (2);
    outs[0].sineAmplitude = 0.1; // about -23 dBFS RMS into channel 1
    JackTestClient io ("talvor-io", outs, 2);
    ASSERT_TRUE (io.open());

    MixerRig rig (2);
    const auto device = rig.engine.probeDevice ("JACK", "talvor-io", "talvor-io");
    ASSERT_TRUE (device.has_value());
    rig.engine.setMainDevice (*device);
    rig.engine.start();
    ASSERT_TRUE (rig.engine.isRunning()) << rig.engine.getStatusText();

    auto& window = rig.view->getTalvorizeWindow();
    auto& meters = window.getContent().meters;
    rig.engine.toggleTalvorize (0);
    rig.settle();
    ASSERT_TRUE (window.isVisible());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return meters.mono.getLitSegments() >= 12; }, 5000));
    EXPECT_LE (meters.mono.getLitSegments(), 14);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return rig.body().getMasterMeter().meter.getLitSegments() > 0; }, 2000));

    // Stop: the column falls to zero instead of freezing.
    rig.engine.stop();
    rig.settle();
    EXPECT_EQ (meters.mono.getLitSegments(), 0);

    // Running again, the silent channel 2's column stays dark.
    rig.engine.start();
    ASSERT_TRUE (rig.engine.isRunning()) << rig.engine.getStatusText();
    rig.engine.toggleTalvorize (1);
    rig.settle();
    pump (300);
    EXPECT_EQ (meters.mono.getLitSegments(), 0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return rig.body().getStrip (0).getMeters().mono.getLitSegments() >= 12; }, 5000));
    rig.engine.stop();
}
