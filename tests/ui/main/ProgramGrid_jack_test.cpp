// The program grid over a running engine on a JACK server: a tone lights the cell of its
// channel (the input meter of a mono cell, the left and right output meters of a stereo
// cell), silent channels stay dark, and every cell's meters fall to zero when audio stops.

#include "ui/main/MainTestSupport.h"

#include "support/JackServer.h"
#include "support/JackTestClient.h"

using namespace talvor;
using namespace talvor::test;

namespace
{
class ProgramGridJackTest : public MainTest
{
};
} // namespace

TEST_F (ProgramGridJackTest, CellMetersFollowRealAudioAndFallWhenItStops)
{
    JackServer::Options options;
    options.sampleRate = 44100;
    options.periodFrames = 512;
    JackServer server (options);
    ASSERT_TRUE (server.start());

    // The test's client is the device: a tone into input 1, a loud and a quiet tone into
    // inputs 3 and 4 (the stereo pair of channel 3), 2 outputs back.
    std::vector<JackTestClient::Output> outs (8);
    outs[0].sineAmplitude = 0.1;
    outs[2].sineAmplitude = 0.3;
    outs[3].sineAmplitude = 0.01;
    JackTestClient io ("talvor-io", outs, 2);
    ASSERT_TRUE (io.open());

    MixerRig rig (8);
    rig.view->setLayoutMode (3);
    const auto device = rig.engine.probeDevice ("JACK", "talvor-io", "talvor-io");
    ASSERT_TRUE (device.has_value());
    rig.engine.setMainDevice (*device);
    rig.settle();
    rig.toolbar().getButton (ui::MixerView::Toolbar::oneToOne).triggerClick();
    rig.engine.setChannelMode (2, ChannelMode::stereo);
    rig.toolbar().getEngineButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.engine.isRunning(); }, 10000)) << rig.engine.getStatusText();
    rig.settle();

    auto& grid = rig.body().getProgramGrid();
    ASSERT_TRUE (grid.isVisible());
    auto& mono = grid.getCell (0);
    auto& stereo = grid.getCell (2);
    ASSERT_TRUE (stereo.isStereo());

    // About -23 dBFS RMS lights the mono cell's meter as far as a strip's meter goes.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return mono.monoMeter.getLitSegments() >= 12; }, 5000));
    EXPECT_LE (mono.monoMeter.getLitSegments(), 14);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return stereo.leftMeter.getLitSegments() > stereo.rightMeter.getLitSegments()
                                                   && stereo.rightMeter.getLitSegments() > 0; },
                                      5000))
        << stereo.leftMeter.getLitSegments() << " / " << stereo.rightMeter.getLitSegments();
    EXPECT_EQ (stereo.monoMeter.getLitSegments(), 0) << "a stereo cell shows its outputs only";
    EXPECT_EQ (grid.getCell (5).monoMeter.getLitSegments(), 0) << "no input, no level";
    writeGalleryPng (snapshotOf (grid), "program-grid-8ch-running");

    // Stop: every cell's meters fall to zero.
    rig.toolbar().getEngineButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! rig.engine.isRunning(); }, 5000));
    rig.settle();
    for (int c = 0; c < grid.getNumCells(); ++c)
    {
        auto& cell = grid.getCell (c);
        EXPECT_EQ (cell.monoMeter.getLitSegments() + cell.leftMeter.getLitSegments() + cell.rightMeter.getLitSegments()
                       + cell.gainReductionMeter.getLitSegments(),
                   0)
            << "channel " << c;
    }
}
