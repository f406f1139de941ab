// The strips over a running engine on a JACK server: a tone into one input lights that
// strip's meter up to the segment its level belongs to (the input level is the block's
// RMS), and the automix's gain reduction shows on the quiet channels beside it.

#include "ui/main/MainTestSupport.h"

#include "support/JackServer.h"
#include "support/JackTestClient.h"
#include "ui/main/ChannelStrip.h"

#include <cmath>

using namespace talvor;
using namespace talvor::test;
namespace colours = talvor::ui::colours;

namespace
{
// The mono column of a strip (120 wide at (10, 388)): level meter at x 43, 18 wide, and the
// gain-reduction meter at x 64, 10 wide, both from y 394, 150 high, in 20 segments of 5.6 px
// with 2-px gaps. Level segments count from the bottom, gain reduction from the top.
juce::Point<int> levelSegmentCentre (int i) { return { 43 + 9, (int) std::round (394 + 150 - i * 7.6 - 2.8) }; }
juce::Point<int> reductionSegmentCentre (int i) { return { 64 + 5, (int) std::round (394 + i * 7.6 + 2.8) }; }

class ChannelStripJackTest : public MainTest
{
};
} // namespace

TEST_F (ChannelStripJackTest, AToneLightsItsMeterAndTheAutomixPullsTheQuietChannelsDown)
{
    JackServer::Options options;
    options.sampleRate = 48000;
    options.periodFrames = 256;
    JackServer server (options);
    ASSERT_TRUE (server.start());

    // 750 Hz fills a 256-frame block with whole cycles: every block's RMS is exactly
    // 0.1 / sqrt 2, about -23 dBFS, which lights 13 of the 20 3-dB segments.
    std::vector<JackTestClient::Output> outs (4);
    outs[0].sineAmplitude = 0.1;
    outs[0].sineHz = 750.0;
    JackTestClient io ("talvor-io", outs, 2);
    ASSERT_TRUE (io.open());

    MixerRig rig (4);
    const auto device = rig.engine.probeDevice ("JACK", "talvor-io", "talvor-io");
    ASSERT_TRUE (device.has_value());
    rig.engine.setMainDevice (*device); // channel i takes input i
    rig.engine.setBufferSize (256);
    rig.engine.start();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.engine.isRunning(); }, 10000)) << rig.engine.getStatusText();

    auto& loud = rig.body().getStrip (0);
    auto& quiet = rig.body().getStrip (1);
    constexpr int expectedLit = 13;
    ASSERT_EQ (ui::MeterView::litSegmentsForLevel ((float) (0.1 / std::sqrt (2.0))), expectedLit);
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        return loud.getMeters().mono.getLitSegments() == expectedLit && quiet.getMeters().gainReduction.getLitSegments() > 0;
    }, 8000)) << loud.getMeters().mono.getLitSegments() << " lit, reduction " << quiet.getMeters().gainReduction.getLitSegments();

    auto& body = rig.body();
    const auto pictureOf = [&] (ui::ChannelStripComponent& strip)
    { return body.createComponentSnapshot (body.getLocalArea (&strip, strip.getLocalBounds()), true, 1.0f); };
    const auto loudPicture = pictureOf (loud);
    const auto quietPicture = pictureOf (quiet);
    writeGalleryPng (body.createComponentSnapshot (body.getStripViewport().getBounds(), true, 1.0f), "strips-running-tone-on-1");

    // The loud strip: green up to segment 13, dark above; its own reduction stays small.
    const auto unlit = over (colours::panel, colours::grey.withAlpha ((juce::uint8) 0x26));
    for (int i : { 0, 6, expectedLit - 1 })
    {
        const auto p = levelSegmentCentre (i);
        EXPECT_COLOUR_NEAR (loudPicture.getPixelAt (p.x, p.y), colours::green) << "segment " << i + 1;
    }
    for (int i : { expectedLit, 19 })
    {
        const auto p = levelSegmentCentre (i);
        EXPECT_COLOUR_NEAR (loudPicture.getPixelAt (p.x, p.y), unlit) << "segment " << i + 1;
    }
    EXPECT_LT (loud.getMeters().gainReduction.getLitSegments(), quiet.getMeters().gainReduction.getLitSegments());

    // The quiet strip: no level, an orange reduction from the top.
    EXPECT_EQ (quiet.getMeters().mono.getLitSegments(), 0);
    const auto r = reductionSegmentCentre (0);
    EXPECT_COLOUR_NEAR (quietPicture.getPixelAt (r.x, r.y), colours::orange);
    const auto l = levelSegmentCentre (0);
    EXPECT_COLOUR_NEAR (quietPicture.getPixelAt (l.x, l.y), unlit);
    for (int c = 2; c < 4; ++c)
        EXPECT_GT (rig.body().getStrip (c).getMeters().gainReduction.getLitSegments(), 0) << c;

    rig.engine.stop();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! rig.engine.isRunning(); }, 5000));
    rig.settle();
    EXPECT_EQ (loud.getMeters().mono.getLitSegments(), 0);
    EXPECT_EQ (quiet.getMeters().gainReduction.getLitSegments(), 0);
}
