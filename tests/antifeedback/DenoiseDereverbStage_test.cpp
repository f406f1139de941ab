/*
 * Tests the denoise/dereverb stage on its own. It checks how bands and shelf frequencies are laid
 * out at each sample rate, and that the stage passes audio bit for bit when both switches are off.
 * It also checks that denoise cuts steady noise only after a warm-up while letting a strong tone
 * through, that dereverb lowers a decaying tail more than the burst before it, and that non-finite
 * input leaves no trace in the filters. runBlocks feeds each signal in fixed-size pieces with a
 * shorter last piece, so state carries over from block to block as it would in a host.
 */
#include <gtest/gtest.h>

#include "antifeedback/DenoiseDereverbStage.h"
#include "antifeedback/AntiFeedbackTestSignals.h"

#include <cmath>
#include <vector>

using namespace talvor;
using namespace talvor::test;

namespace
{
// The last piece is whatever remains. For example, 48000 samples in blocks of 256 give 187 full
// blocks and one of 128.
void runBlocks (DenoiseDereverbStage& stage, std::vector<float>& x, int block)
{
    for (int i = 0; i < (int) x.size(); i += block)
        stage.process (x.data() + i, std::min (block, (int) x.size() - i));
}
} // namespace

TEST (DenoiseDereverbStageTest, BandLayoutAndShelvesFollowTheSampleRate)
{
    {
        DenoiseDereverbStage s (48000.0);
        for (int i = 0; i < DenoiseDereverbStage::numBands; ++i)
            EXPECT_TRUE (s.getBand (i).active) << i;
        // At 48 kHz the first band has type 0, the inner bands type 1 and the top band 26 type 2,
        // with the top shelf near 16126 Hz. A band's interaction with itself is 1, and with its
        // neighbour it lies strictly between 0.05 and 0.9.
        EXPECT_EQ (s.getBand (0).eqType, 0);
        EXPECT_EQ (s.getBand (1).eqType, 1);
        EXPECT_EQ (s.getBand (26).eqType, 2);
        EXPECT_NEAR (s.getShelfFrequencyHz (0), 56.0, 1e-9);
        EXPECT_NEAR (s.getShelfFrequencyHz (26), 16126.0, 1.0);
        EXPECT_EQ (s.getHistoryLength(), 61);
        EXPECT_EQ (s.getWarmupLimit(), 900);
        EXPECT_FLOAT_EQ (s.getInteraction (10, 10), 1.0f);
        EXPECT_GT (s.getInteraction (10, 11), 0.05f);
        EXPECT_LT (s.getInteraction (10, 11), 0.9f);
    }
    {
        DenoiseDereverbStage s (44100.0);
        // At 44.1 kHz band 26 is inactive, band 25 becomes the top band of type 2 at about 12800
        // Hz, and the inactive band's interaction with itself is 0.
        EXPECT_FALSE (s.getBand (26).active);
        EXPECT_TRUE (s.getBand (25).active);
        EXPECT_EQ (s.getBand (25).eqType, 2);
        EXPECT_NEAR (s.getShelfFrequencyHz (25), 12800.0, 1.0);
        EXPECT_NEAR (s.getShelfFrequencyHz (0), 56.0, 1e-9);
        EXPECT_EQ (s.getInteraction (26, 26), 0.0f);
    }
    {
        // 8 kHz: only the bands below 3.6 kHz are used.
        DenoiseDereverbStage s (8000.0);
        int active = 0;
        for (int i = 0; i < DenoiseDereverbStage::numBands; ++i)
            active += s.getBand (i).active ? 1 : 0;
        // 19 bands stay active at 8 kHz, and the highest of them, band 18, takes the top type.
        EXPECT_EQ (active, 19);
        EXPECT_EQ (s.getBand (18).eqType, 2);
    }
}

TEST (DenoiseDereverbStageTest, BothSwitchesOffPassesAudioBitExactly)
{
    DenoiseDereverbStage s (48000.0);
    auto in = makeNoise (-20.0, 48000, 5);
    addInto (in, makeSine (440.0, -6.0, 48000, 48000.0));
    auto out = in;
    // Blocks of 100 samples with both switches off must leave the signal identical.
    runBlocks (s, out, 100);
    EXPECT_EQ (out, in);

    // Switched on and off again: from the next block on it passes audio untouched.
    s.setSwitches (true, true);
    auto a = in;
    // Running once with both switches on only changes the stage's internal state. The following
    // run with both off must still be bit exact from its very first block.
    runBlocks (s, a, 100);
    s.setSwitches (false, false);
    auto b = in;
    runBlocks (s, b, 100);
    EXPECT_EQ (b, in);
}

// Steady noise: nothing is cut during the 0.6 s warm-up, then it settles about 14 dB down.
// A tone well above the floor passes; switching off and on starts a new warm-up.
TEST (DenoiseDereverbStageTest, DenoiseCutsSteadyNoiseAfterTheWarmUp)
{
    const double rate = 48000.0;
    DenoiseDereverbStage s (rate);
    s.setSwitches (true, false);

    // Three seconds of -30 dB RMS noise in 256-sample blocks.
    const int total = (int) (3.0 * rate);
    const auto in = makeNoise (-30.0, total, 11);
    auto out = in;
    runBlocks (s, out, 256);

    const int warmup = (int) (0.6 * rate);
    // Everything up to 64 samples before the 0.6 s mark (28736 samples) must equal the input
    // exactly.
    EXPECT_TRUE (std::equal (out.begin(), out.begin() + warmup - 64, in.begin()));

    const int tail = (int) (2.5 * rate);
    // Measured over the last 0.5 s, the noise must drop by between 11 and 17 dB.
    const double drop = rmsDB (out.data() + tail, total - tail) - rmsDB (in.data() + tail, total - tail);
    EXPECT_LT (drop, -11.0);
    EXPECT_GT (drop, -17.0);
    // No band gain may go below -22 dB, and no band's equaliser gain may rise above 0 dB.
    for (int i = 0; i < DenoiseDereverbStage::numBands; ++i)
    {
        EXPECT_GE (s.getBandGainDB (i), -22.0f);
        EXPECT_LE (s.getBand (i).eqGainDB, 0.0f);
    }

    // A tone 30 dB above the noise in its band is not cut.
    const double toneHz = DenoiseDereverbStage::bandCentreHz (13);
    const int burst = (int) (0.15 * rate);
    auto withTone = makeNoise (-30.0, burst, 12);
    addInto (withTone, makeSine (toneHz, -10.0, burst, rate));
    auto toneOut = withTone;
    runBlocks (s, toneOut, 256);
    // Compares the tone's level over the last 0.1 s of the 0.15 s burst, before and after the
    // stage, within 1.5 dB.
    const int from = burst - 4800;
    EXPECT_NEAR (toneLevelDB (toneOut.data() + from, 4800, toneHz, rate),
                 toneLevelDB (withTone.data() + from, 4800, toneHz, rate), 1.5);

    // Off, then on again: a new warm-up without any cut.
    s.setSwitches (false, false);
    auto idle = makeNoise (-30.0, 256, 13);
    // A single 256-sample block with both switches off is enough to reset the warm-up.
    s.process (idle.data(), 256);
    s.setSwitches (true, false);
    // Half a second is shorter than the 0.6 s warm-up, so the output must equal the input and the
    // warm-up count must stay below its limit.
    auto again = makeNoise (-30.0, (int) (0.5 * rate), 14);
    auto againOut = again;
    runBlocks (s, againOut, 256);
    EXPECT_EQ (againOut, again);
    EXPECT_LT (s.getWarmupFrames(), s.getWarmupLimit());
}

// Dereverb: the decaying tail after a burst is lowered by several dB, the burst itself barely.
TEST (DenoiseDereverbStageTest, DereverbLowersTheDecayingTail)
{
    const double rate = 48000.0;
    DenoiseDereverbStage s (rate);
    s.setSwitches (false, true);

    // Bursts of noise, each followed by an exponential tail (RT60 0.8 s) and silence.
    const int burst = (int) (0.3 * rate), tailLen = (int) (0.7 * rate);
    const int cycle = burst + tailLen;
    const int cycles = 4;
    auto in = makeNoise (-20.0, cycle * cycles, 21);
    for (int c = 0; c < cycles; ++c)
        for (int n = 0; n < tailLen; ++n)
            in[(size_t) (c * cycle + burst + n)] *= (float) dbToGain (-60.0 * n / (0.8 * rate));
    auto out = in;
    runBlocks (s, out, 128);

    // Only the fourth cycle is measured. The tail window runs from 0.05 s to 0.3 s after the
    // burst, and the burst window from 0.1 s into the cycle to the burst's end.
    const int lastStart = (cycles - 1) * cycle;
    const int t0 = lastStart + burst + (int) (0.05 * rate), t1 = lastStart + burst + (int) (0.3 * rate);
    const double tailDrop = rmsDB (out.data() + t0, t1 - t0) - rmsDB (in.data() + t0, t1 - t0);
    EXPECT_LT (tailDrop, -3.0);

    const int b0 = lastStart + (int) (0.1 * rate), b1 = lastStart + burst;
    const double burstDrop = rmsDB (out.data() + b0, b1 - b0) - rmsDB (in.data() + b0, b1 - b0);
    EXPECT_GT (burstDrop, -2.5);
    // Beyond the separate bounds, the tail must lose at least 2 dB more than the burst.
    EXPECT_GT (burstDrop - tailDrop, 2.0);
}

TEST (DenoiseDereverbStageTest, NonFiniteInputIsFlushedFromTheFilters)
{
    DenoiseDereverbStage s (48000.0);
    s.setSwitches (true, true);
    auto x = makeNoise (-20.0, 96000, 31);
    // Ten non-finite samples, alternating infinity and NaN, at 50000 to 50009. They fall in the
    // 64-sample block that starts at 49984.
    for (int i = 50000; i < 50010; ++i)
        x[(size_t) i] = (i % 2) ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    runBlocks (s, x, 64);
    // From 50048, the start of the next block, every output sample must be finite, as must every
    // band's gain and filter state.
    for (int i = 50048; i < (int) x.size(); ++i)
        ASSERT_TRUE (std::isfinite (x[(size_t) i])) << i;
    for (int i = 0; i < DenoiseDereverbStage::numBands; ++i)
    {
        EXPECT_TRUE (std::isfinite (s.getBandGainDB (i)));
        EXPECT_TRUE (std::isfinite (s.getBand (i).z1));
    }
}
