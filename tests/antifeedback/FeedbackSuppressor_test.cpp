#include <gtest/gtest.h>

#include "antifeedback/FeedbackSuppressor.h"
#include "antifeedback/AntiFeedbackTestSignals.h"

#include <cmath>
#include <vector>

using namespace talvor;
using namespace talvor::test;

namespace
{
using Settings = FeedbackSuppressor::Settings;

Settings makeSettings (int mode, double sensitivity)
{
    Settings s;
    s.mode = mode;
    s.sensitivity = sensitivity;
    return s;
}

int activeCount (const FeedbackSuppressor& fs)
{
    int n = 0;
    for (int i = 0; i < FeedbackSuppressor::numNotchSlots; ++i)
        n += fs.getFilter (i).active ? 1 : 0;
    return n;
}

/** Runs silence through the core for the given number of samples. */
void runSilence (FeedbackSuppressor& fs, int samples, int block = 512)
{
    std::vector<float> buf ((size_t) block, 0.0f);
    while (samples > 0)
    {
        const int n = std::min (block, samples);
        std::fill (buf.begin(), buf.end(), 0.0f);
        fs.process (buf.data(), n);
        samples -= n;
    }
}

AntiFeedbackFilter record (double hz, double target, bool fixed = false, double q = 10.0)
{
    AntiFeedbackFilter f;
    f.active = true;
    f.fixed = fixed;
    f.frequencyHz = hz;
    f.q = q;
    f.targetDepthDB = target;
    return f;
}
} // namespace

TEST (FeedbackSuppressorTest, AnalysisGeometryFollowsTheSampleRate)
{
    struct Row { double rate; int fftSize; int minBin; int maxBin; };
    const Row rows[] = {
        { 44100.0, 2048, 4, 921 },
        { 48000.0, 2048, 3, 853 },
        { 96000.0, 4096, 3, 853 },
        { 192000.0, 8192, 3, 853 },
        { 0.0, 2048, 3, 853 },   // no rate: 48 kHz
    };
    for (const auto& r : rows)
    {
        FeedbackSuppressor fs (r.rate);
        SCOPED_TRACE (r.rate);
        EXPECT_EQ (fs.getFftSize(), r.fftSize);
        EXPECT_EQ (fs.getHopSize(), r.fftSize / 4);
        EXPECT_EQ (fs.getMinBin(), r.minBin);
        EXPECT_EQ (fs.getMaxBin(), r.maxBin);
    }
    EXPECT_NEAR (FeedbackSuppressor::bandCentreHz (0), 40.0, 1e-9);
    EXPECT_NEAR (FeedbackSuppressor::bandCentreHz (159), 20000.0, 1e-6);
}

TEST (FeedbackSuppressorTest, ThresholdTableFollowsModeAndSensitivity)
{
    struct Row
    {
        double rate; int mode; double s;
        int P, growth, longGrowth, steady, tone, K;
        float floorDB, prominence, narrowness, related;
    };
    const Row rows[] = {
        { 48000, 0, 0.5, 15, 5, 12, 45, 56, 7, -51, 12, 16, 20 },
        { 48000, 0, 0.0, 23, 7, 15, 69, 75, 7, -40, 16, 20, 26 },
        { 48000, 0, 1.0, 7, 4, 9, 21, 38, 6, -62, 8, 12, 14 },
        { 48000, 1, 0.5, 7, 5, 12, 21, 56, 6, -51, 12, 16, 20 },
        { 48000, 2, 0.5, 15, 5, 12, 45, 56, 7, -51, 12, 16, 20 },   // Locked keeps the Live timing
        { 44100, 1, 1.0, 3, 3, 9, 9, 34, 2, -62, 8, 12, 14 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (testing::Message() << r.rate << " mode " << r.mode << " s " << r.s);
        FeedbackSuppressor fs (r.rate);
        fs.applySettings (makeSettings (r.mode, r.s));
        const auto& t = fs.getThresholds();
        EXPECT_EQ (t.persistFrames, r.P);
        EXPECT_EQ (t.growthFrames, r.growth);
        EXPECT_EQ (t.longGrowthFrames, r.longGrowth);
        EXPECT_EQ (t.steadyLimitFrames, r.steady);
        EXPECT_EQ (t.toneFrames, r.tone);
        EXPECT_EQ (t.retriggerBackoff, r.K);
        EXPECT_FLOAT_EQ (t.peakFloorDB, r.floorDB);
        EXPECT_FLOAT_EQ (t.prominenceDB, r.prominence);
        EXPECT_FLOAT_EQ (t.narrownessDB, r.narrowness);
        EXPECT_FLOAT_EQ (t.relatedPeakDB, r.related);
    }

    FeedbackSuppressor fs (48000.0);
    Settings wild;
    wild.sensitivity = 7.0;
    wild.maxDepthDB = 100.0;
    wild.filterQ = 1.0;
    wild.maxFixedFilters = 40;
    wild.liveHoldSeconds = 0.5;
    fs.applySettings (wild);
    EXPECT_EQ (fs.getSettings().sensitivity, 1.0);
    EXPECT_EQ (fs.getSettings().maxDepthDB, 24.0);
    EXPECT_EQ (fs.getSettings().filterQ, 8.0);
    EXPECT_EQ (fs.getSettings().maxFixedFilters, 12);
    EXPECT_EQ (fs.getThresholds().liveHoldSamples, 96000);
}

// A steady narrow tone fires in the 15th frame of its track (48 kHz, Live, sensitivity 0.5),
// reaches 6 dB 20 ms later, and is deepened by 3 dB every 7th frame up to the maximum depth.
TEST (FeedbackSuppressorTest, SteadyToneGetsItsFirstNotchInThePersistFrame)
{
    const double rate = 48000.0;
    FeedbackSuppressor fs (rate);
    const int hop = fs.getHopSize();
    const auto tone = makeSine (1000.0, -20.0, hop * 44, rate);

    // The abrupt onset splatters over the first frames; the track starts once the peak is
    // narrow. Frame numbers below count from that frame.
    int trackStart = -1, firstFrame = -1;
    std::vector<double> targets;
    for (int frame = 1; frame <= 40 + 4; ++frame)
    {
        std::vector<float> block (tone.begin() + (frame - 1) * hop, tone.begin() + frame * hop);
        fs.process (block.data(), hop);
        if (trackStart < 0 && fs.getTrack (0).active)
            trackStart = frame;
        const int trackFrame = trackStart < 0 ? 0 : frame - trackStart + 1;
        const auto f = fs.getFilter (0);
        if (f.active && firstFrame < 0)
        {
            firstFrame = trackFrame;
            EXPECT_EQ (fs.getTrack (0).frames, 15);
            EXPECT_NEAR (1200.0 * std::log2 (f.frequencyHz / 1000.0), 0.0, 5.0);
            EXPECT_EQ (f.depthDB, 0.0);
            EXPECT_EQ (f.targetDepthDB, 6.0);
            EXPECT_FALSE (f.fixed);
        }
        if (trackFrame > 0)
            targets.push_back (f.targetDepthDB);
    }
    EXPECT_LE (trackStart, 4);
    EXPECT_EQ (firstFrame, 15);
    EXPECT_EQ (targets[21 - 1], 6.0);
    EXPECT_EQ (targets[22 - 1], 9.0);
    EXPECT_EQ (targets[29 - 1], 12.0);
    EXPECT_EQ (targets[39], 12.0);
    EXPECT_EQ (activeCount (fs), 1);
}

TEST (FeedbackSuppressorTest, NewNotchReachesSixDecibelsInTwentyMilliseconds)
{
    FeedbackSuppressor fs (48000.0);
    runSilence (fs, 64);
    fs.placeNotch (1000.0);
    runSilence (fs, 896, 64);   // 14 updates
    EXPECT_LT (fs.getFilter (0).depthDB, 6.0);
    runSilence (fs, 64, 64);    // 20 ms after placement
    EXPECT_NEAR (fs.getFilter (0).depthDB, 6.0, 1e-9);
    EXPECT_NEAR (fs.getFilter (0).q, 20.0, 1e-12);

    // A detection within its bandwidth deepens it; one outside places another notch.
    fs.placeNotch (1020.0);
    EXPECT_EQ (fs.getFilter (0).targetDepthDB, 9.0);
    fs.placeNotch (1030.0);
    EXPECT_EQ (activeCount (fs), 2);
    EXPECT_NEAR (fs.getFilter (1).frequencyHz, 1030.0, 1e-9);
}

// Test A: a level rising by about 1 dB per frame fires in frame growthFrames + 1 (6) of its track.
TEST (FeedbackSuppressorTest, SteadilyGrowingToneFiresInTheGrowthFrame)
{
    const double rate = 48000.0;
    FeedbackSuppressor fs (rate);
    const int hop = fs.getHopSize();
    const int bin = 44;
    const double hz = bin * rate / fs.getFftSize();

    // Start at -80 dBFS (below the -51 dB peak floor) and rise by 1 dB per hop.
    const int frames = 60;
    std::vector<float> signal ((size_t) (frames * hop));
    for (int n = 0; n < (int) signal.size(); ++n)
        signal[(size_t) n] = (float) (dbToGain (-80.0 + (double) n / hop) * std::sin (2.0 * testPi * hz * n / rate));

    int trackStart = -1, notchFrame = -1;
    for (int frame = 1; frame <= frames && notchFrame < 0; ++frame)
    {
        fs.process (signal.data() + (frame - 1) * hop, hop);
        if (trackStart < 0 && fs.getBinLevelDB (bin) > fs.getThresholds().peakFloorDB)
            trackStart = frame;
        if (fs.getFilter (0).active)
            notchFrame = frame;
    }
    ASSERT_GT (trackStart, 0);
    EXPECT_EQ (notchFrame - trackStart + 1, fs.getThresholds().growthFrames + 1);
    EXPECT_NEAR (fs.getFilter (0).frequencyHz, hz, 2.0);
}

// The loudest-bin detector: a wide (not narrow) loud tone is no candidate for the track
// tests, so only the loudest-bin check can notch it, after toneFrames counted frames.
// A second harmonic 10 dB down marks a voice or instrument and stops it.
TEST (FeedbackSuppressorTest, SecondHarmonicTenDecibelsDownStopsTheLoudestBinCheck)
{
    const double rate = 48000.0;
    struct Row { bool withHarmonic; bool expectNotch; };
    for (const auto row : { Row { false, true }, Row { true, false } })
    {
        SCOPED_TRACE (row.withHarmonic);
        FeedbackSuppressor fs (rate);
        const int hop = fs.getHopSize();
        const double binHz = rate / fs.getFftSize();
        const int total = hop * 120;
        auto signal = makeSine (44 * binHz, -6.0, total, rate);
        addInto (signal, makeSine (47 * binHz, -12.0, total, rate, 1.0));   // makes the peak wide
        if (row.withHarmonic)
            addInto (signal, makeSine (88 * binHz, -16.0, total, rate, 2.0));

        int notchFrame = -1;
        for (int frame = 1; frame <= 120; ++frame)
        {
            fs.process (signal.data() + (frame - 1) * hop, hop);
            if (notchFrame < 0 && activeCount (fs) > 0)
                notchFrame = frame;
        }
        if (row.expectNotch)
        {
            // Counting starts once the window is full of tone (frame 4): 56 frames later.
            EXPECT_GE (notchFrame, fs.getThresholds().toneFrames);
            EXPECT_LE (notchFrame, fs.getThresholds().toneFrames + 4);
            EXPECT_NEAR (fs.getFilter (0).frequencyHz, 44 * binHz, 0.5 * binHz);
        }
        else
        {
            EXPECT_EQ (notchFrame, -1);
        }
    }
}

TEST (FeedbackSuppressorTest, LockedModePlacesNothingWhileLiveNotchesStillRelease)
{
    const double rate = 48000.0;
    FeedbackSuppressor fs (rate);
    Settings s = makeSettings ((int) AntiFeedbackMode::locked, 1.0);
    s.liveHoldSeconds = 2.0;
    fs.applySettings (s);

    const auto live = record (3000.0, 9.0);
    fs.restoreFilters (&live, 1);

    // A loud howl and a growing tone for 4 s.
    const int total = (int) (4 * rate);
    auto signal = makeSine (1000.0, -6.0, total, rate);
    for (int n = 0; n < total; ++n)
        signal[(size_t) n] += (float) (dbToGain (-60.0 + 40.0 * n / total) * std::sin (2.0 * testPi * 5000.0 * n / rate));

    for (int i = 0; i < total; i += 480)
        fs.process (signal.data() + i, 480);

    EXPECT_EQ (activeCount (fs), 1);
    const auto f = fs.getFilter (0);
    EXPECT_NEAR (f.frequencyHz, 3000.0, 1e-9);
    // Two seconds past the hold at 1.5 dB/s.
    EXPECT_NEAR (f.targetDepthDB, 6.0, 0.1);

    // The same signal in Live mode gets notches.
    FeedbackSuppressor liveCore (rate);
    for (int i = 0; i < total; i += 480)
        liveCore.process (signal.data() + i, 480);
    EXPECT_GE (activeCount (liveCore), 1);
    EXPECT_NEAR (liveCore.getFilter (0).frequencyHz, 1000.0, 5.0);
}

TEST (FeedbackSuppressorTest, LiveNotchReleasesAfterTheHoldAndClearAllFadesOut)
{
    const double rate = 48000.0;
    FeedbackSuppressor fs (rate);
    Settings s;
    s.liveHoldSeconds = 2.0;
    fs.applySettings (s);

    const auto r = record (1500.0, 12.0);
    fs.restoreFilters (&r, 1);
    runSilence (fs, (int) (1.9 * rate));
    EXPECT_EQ (fs.getFilter (0).targetDepthDB, 12.0);
    EXPECT_EQ (fs.getFilter (0).depthDB, 12.0);

    // 12 dB at 1.5 dB/s: empty about 8 s after the hold ends.
    runSilence (fs, (int) (0.1 * rate + 7.5 * rate));
    EXPECT_TRUE (fs.getFilter (0).active);
    runSilence (fs, (int) (0.8 * rate));
    EXPECT_FALSE (fs.getFilter (0).active);

    // Clear all from 12 dB takes about 0.6 s at 20 dB/s; the target reads 0 meanwhile.
    const AntiFeedbackFilter records[] = { record (800.0, 12.0, true), record (2000.0, 12.0) };
    fs.restoreFilters (records, 2);
    runSilence (fs, (int) (0.1 * rate));
    fs.clearAll();
    runSilence (fs, (int) (0.55 * rate));
    EXPECT_EQ (activeCount (fs), 2);
    EXPECT_EQ (fs.getFilter (0).targetDepthDB, 0.0);
    EXPECT_GT (fs.getFilter (0).depthDB, 0.0);
    runSilence (fs, (int) (0.1 * rate));
    EXPECT_EQ (activeCount (fs), 0);
}

TEST (FeedbackSuppressorTest, PlacementReplacesOldestLiveAndRespectsFixedQuota)
{
    FeedbackSuppressor fs (48000.0);

    // Twelve live notches; a new one replaces the live notch hit longest ago.
    for (int i = 0; i < 12; ++i)
    {
        fs.placeNotch (200.0 * (i + 1));
        runSilence (fs, 64, 64);
    }
    fs.placeNotch (400.0);   // hit slot 1 again
    fs.placeNotch (5000.0);
    EXPECT_NEAR (fs.getFilter (0).frequencyHz, 5000.0, 1e-9);
    EXPECT_EQ (fs.getFilter (0).depthDB, 0.0);

    // All twelve fixed: nothing is placed.
    fs.keepLive();
    Settings s;
    s.maxFixedFilters = 12;
    fs.applySettings (s);
    EXPECT_EQ (fs.keepLive(), 12);
    fs.placeNotch (7777.0);
    for (int i = 0; i < 12; ++i)
        EXPECT_NE (fs.getFilter (i).frequencyHz, 7777.0);

    // Setup mode with the quota reached: new notches are live.
    FeedbackSuppressor setup (48000.0);
    Settings ss = makeSettings ((int) AntiFeedbackMode::setup, 0.5);
    ss.maxFixedFilters = 2;
    setup.applySettings (ss);
    setup.placeNotch (300.0);
    setup.placeNotch (600.0);
    setup.placeNotch (1200.0);
    EXPECT_TRUE (setup.getFilter (0).fixed);
    EXPECT_TRUE (setup.getFilter (1).fixed);
    EXPECT_FALSE (setup.getFilter (2).fixed);
}

TEST (FeedbackSuppressorTest, KeepLiveFixesLiveNotchesUpToTheQuota)
{
    FeedbackSuppressor fs (48000.0);
    Settings s;
    s.maxFixedFilters = 3;
    fs.applySettings (s);
    const AntiFeedbackFilter records[] = { record (500, 6, true), record (900, 6), record (1400, 6), record (2500, 6) };
    fs.restoreFilters (records, 4);
    EXPECT_EQ (fs.keepLive(), 3);
    EXPECT_TRUE (fs.getFilter (0).fixed);
    EXPECT_TRUE (fs.getFilter (1).fixed);
    EXPECT_TRUE (fs.getFilter (2).fixed);
    EXPECT_FALSE (fs.getFilter (3).fixed);

    // Clear live releases only the live one.
    fs.clearLive();
    EXPECT_EQ (fs.getFilter (3).targetDepthDB, 0.0);
    EXPECT_EQ (fs.getFilter (2).targetDepthDB, 6.0);
}

TEST (FeedbackSuppressorTest, RestoreSkipsBadRecordsAndCapsDepth)
{
    const double rate = 48000.0;
    FeedbackSuppressor fs (rate);
    std::vector<AntiFeedbackFilter> records = {
        record (5.0, 6.0),              // too low
        record (0.5 * rate, 6.0),       // too high
        record (1000.0, 0.05),          // too shallow
        record (2000.0, 30.0, true, 0.0),   // q chosen by the new-notch rule, depth capped
    };
    AntiFeedbackFilter inactive = record (3000.0, 6.0);
    inactive.active = false;
    records.push_back (inactive);
    for (int i = 0; i < 13; ++i)
        records.push_back (record (100.0 + 50.0 * i, 6.0));

    fs.restoreFilters (records.data(), (int) records.size());
    EXPECT_EQ (activeCount (fs), 12);
    const auto first = fs.getFilter (0);
    EXPECT_NEAR (first.frequencyHz, 2000.0, 1e-9);
    EXPECT_EQ (first.q, 20.0);
    EXPECT_EQ (first.targetDepthDB, 24.0);
    EXPECT_EQ (first.depthDB, 0.0);
    EXPECT_TRUE (first.fixed);
    EXPECT_NEAR (fs.getFilter (11).frequencyHz, 100.0 + 50.0 * 10, 1e-9);
    EXPECT_FALSE (fs.getFilter (12).active);
    EXPECT_FALSE (fs.getFilter (-1).active);

    // Lowering the maximum depth lowers the targets at once.
    Settings s;
    s.maxDepthDB = 9.0;
    fs.applySettings (s);
    EXPECT_EQ (fs.getFilter (0).targetDepthDB, 9.0);
    EXPECT_EQ (fs.getFilter (1).targetDepthDB, 6.0);

    fs.restoreFilters (records.data(), -3);
    EXPECT_EQ (activeCount (fs), 0);
}

// The drawn response matches what the notch does to an impulse.
TEST (FeedbackSuppressorTest, ResponseCurveMatchesTheMeasuredNotch)
{
    const double rate = 48000.0;
    FeedbackSuppressor fs (rate);
    const AntiFeedbackFilter records[] = { record (1000.0, 12.0, true, 8.0), record (3150.0, 9.0, true, 30.0) };
    fs.restoreFilters (records, 2);
    runSilence (fs, (int) (0.2 * rate));

    AntiFeedbackFilter now[2] = { fs.getFilter (0), fs.getFilter (1) };
    ASSERT_EQ (now[0].depthDB, 12.0);
    ASSERT_EQ (now[1].depthDB, 9.0);

    const int n = 1 << 15;
    std::vector<float> h ((size_t) n, 0.0f);
    h[0] = 1.0f;
    for (int i = 0; i < n; i += 512)
        fs.process (h.data() + i, 512);

    for (double hz : { 200.0, 900.0, 1000.0, 1080.0, 3000.0, 3150.0, 8000.0 })
    {
        SCOPED_TRACE (hz);
        const double measured = toneLevelDB (h.data(), n, hz, rate) + gainToDb (n / 2.0);
        EXPECT_NEAR (FeedbackSuppressor::responseDBAt (now, 2, hz, rate), measured, 0.1);
    }
    EXPECT_NEAR (FeedbackSuppressor::responseDBAt (now, 2, 1000.0, rate), -12.0, 0.3);
    EXPECT_EQ (FeedbackSuppressor::responseDBAt (now, 0, 1000.0, rate), 0.0);
}

// The schedule runs on a fixed 64-sample grid, so any block size gives the same output.
TEST (FeedbackSuppressorTest, OutputDoesNotDependOnTheBlockSize)
{
    const double rate = 48000.0;
    const int total = (int) (1.5 * rate);
    auto signal = makeNoise (-40.0, total, 7);
    addInto (signal, makeSine (2500.0, -10.0, total, rate));

    std::vector<float> reference;
    for (int block : { 4096, 1, 7, 63, 64, 65 })
    {
        SCOPED_TRACE (block);
        FeedbackSuppressor fs (rate);
        auto out = signal;
        for (int i = 0; i < total; i += block)
            fs.process (out.data() + i, std::min (block, total - i));
        EXPECT_GE (activeCount (fs), 1);
        if (reference.empty())
            reference = out;
        else
            EXPECT_EQ (out, reference);
    }
}

TEST (FeedbackSuppressorTest, NonFiniteInputLeavesNoTrace)
{
    const double rate = 48000.0;
    FeedbackSuppressor fs (rate);
    Settings s;
    s.denoise = true;
    s.dereverb = true;
    fs.applySettings (s);
    const AntiFeedbackFilter r = record (1000.0, 12.0, true);
    fs.restoreFilters (&r, 1);

    auto signal = makeNoise (-30.0, (int) rate, 3);
    signal[20000] = std::numeric_limits<float>::quiet_NaN();
    signal[20001] = std::numeric_limits<float>::infinity();
    signal[20002] = -std::numeric_limits<float>::infinity();
    for (int i = 0; i < (int) signal.size(); i += 256)
        fs.process (signal.data() + i, std::min (256, (int) signal.size() - i));

    // Only the chunk that held the bad samples is lost; the rest is finite again.
    for (int i = 20032; i < (int) signal.size(); ++i)
        ASSERT_TRUE (std::isfinite (signal[(size_t) i])) << i;
    EXPECT_GT (rmsDB (signal.data() + 40000, 8000), -60.0);

    std::array<float, FeedbackSuppressor::numDisplayBands> spectrum {};
    fs.getSpectrum (spectrum.data());
    for (float v : spectrum)
        EXPECT_TRUE (std::isfinite (v));
    EXPECT_TRUE (fs.getFilter (0).active);
}

// Instances at different analysis phases run their frames in different 64-sample blocks;
// each still analyses once per hop.
TEST (FeedbackSuppressorTest, AnalysisPhaseShiftsTheFramesWithinTheHop)
{
    const double rate = 48000.0;
    const auto tone = makeSine (1000.0, -20.0, 4096, rate);
    for (int phase = 0; phase < FeedbackSuppressor::numAnalysisPhases; ++phase)
    {
        SCOPED_TRACE (phase);
        FeedbackSuppressor fs (rate, phase);
        std::vector<int> frameBlocks;
        float last = fs.getBinLevelDB (43);
        for (int block = 1; block <= 32; ++block)
        {
            std::vector<float> b (tone.begin() + (block - 1) * 64, tone.begin() + block * 64);
            fs.process (b.data(), 64);
            if (fs.getBinLevelDB (43) != last)
                frameBlocks.push_back (block);
            last = fs.getBinLevelDB (43);
        }
        ASSERT_GE (frameBlocks.size(), 3u);
        EXPECT_EQ (frameBlocks[0], 8 - phase);
        EXPECT_EQ (frameBlocks[1] - frameBlocks[0], 8);
        EXPECT_EQ (frameBlocks[2] - frameBlocks[1], 8);

        fs.reset();
        EXPECT_EQ (fs.getAnalysisOffset(), phase * 64);
    }
}
