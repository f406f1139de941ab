// Renders audio through the automix and measures what an engineer would see and hear:
// channel output levels against their inputs, gain reduction, and the master level.

#include <gtest/gtest.h>

#include "engine/Automix.h"

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <vector>

using talvor::AutomixChannel;
using talvor::GenderMode;
using talvor::VocalRole;
using talvor::dsp::Automix;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double pi = 3.14159265358979323846;

double toDB (double gain) { return 20.0 * std::log10 (gain); }
double fromDB (double dB) { return std::pow (10.0, dB / 20.0); }

double rms (const double* x, int n)
{
    double sum = 0.0;
    for (int k = 0; k < n; ++k)
        sum += x[k] * x[k];
    return std::sqrt (sum / n);
}

/** An automix with one sine source per channel. Every frequency is a whole number of
    cycles per block, so a block's RMS is exactly the source's RMS and sources of
    different frequencies add up as powers. */
struct Rig
{
    Rig (int micChannels, bool withReference = true, int blockSize = 256, int nominalBlockSize = 0)
        : numChannels (micChannels + (withReference ? 1 : 0)),
          n (blockSize),
          mix (numChannels, sampleRate, sampleRate / (nominalBlockSize > 0 ? nominalBlockSize : blockSize), -20.0),
          inputs ((size_t) numChannels, std::vector<double> (Automix::maxBlockSize, 0.0)),
          amplitude ((size_t) numChannels, 0.0),
          cycles ((size_t) numChannels, 0.0),
          channels ((size_t) numChannels)
    {
        for (auto& in : inputs)
            pointers.push_back (in.data());
        for (int i = 0; i < numChannels; ++i)
            cycles[(size_t) i] = 3 + 2 * i; // odd multiples of the block rate, all distinct
        if (withReference)
        {
            channels.back().isReference = true;
            mix.setReference (numChannels - 1);
        }
        apply();
    }

    void setSource (int ch, double rmsDBFS) { amplitude[(size_t) ch] = std::sqrt (2.0) * fromDB (rmsDBFS); }
    void silence (int ch) { amplitude[(size_t) ch] = 0.0; }
    void setFrequency (int ch, double hz) { cycles[(size_t) ch] = hz * (256.0 / sampleRate); }

    void apply()
    {
        mix.setChannels (channels.data(), (int) channels.size());
        mix.setSettings (settings);
    }

    void block (int length = 0)
    {
        const int len = length > 0 ? length : n;
        for (int i = 0; i < numChannels; ++i)
        {
            // Cycles are counted per 256 samples so the phase is continuous for any length.
            const double w = 2.0 * pi * cycles[(size_t) i] / 256.0;
            for (int k = 0; k < len; ++k)
                inputs[(size_t) i][(size_t) k] = amplitude[(size_t) i] * std::sin (w * (double) (clock + k));
        }
        apply();
        mix.process (pointers.data(), len, nullptr);
        lastLength = len;
        clock += len;
    }

    void run (double seconds)
    {
        const auto blocks = (int) std::lround (seconds * sampleRate / n);
        for (int b = 0; b < blocks; ++b)
            block();
    }

    double inputDB (int ch) const { return toDB (rms (inputs[(size_t) ch].data(), lastLength)); }
    double outputDB (int ch) const { return toDB (rms (mix.getChannelOutput (ch), lastLength)); }
    /** How far the channel's output sits above (+) or below (-) its input. */
    double gainDB (int ch) const { return outputDB (ch) - inputDB (ch); }
    /** What the gain-reduction meter shows. */
    double reductionDB (int ch) const
    {
        return std::max (0.0, -toDB (std::max (mix.getDetectorGains()[(size_t) ch], 1.0e-6)));
    }
    double masterDB() const { return toDB (mix.getMasterLevel()); }

    int numChannels;
    int n;
    Automix mix;
    std::vector<std::vector<double>> inputs;
    std::vector<const double*> pointers;
    std::vector<double> amplitude, cycles;
    std::vector<AutomixChannel> channels;
    Automix::Settings settings;
    long long clock = 0;
    int lastLength = 0;
};
} // namespace

TEST (Automix, OneTalkerAmongIdleChannelsSettlesAtTheFloorOfTheMode)
{
    // 8 microphones plus a silent reference. The talker is at -20 dBFS RMS.
    struct Case
    {
        int mode;
        double idleDBFS; // below -200: silent
        double talkerGainDB;
        double idleGainDB;
    };
    const Case cases[] = {
        { 0, -300.0, 0.0, -26.0 },
        { 1, -300.0, 0.0, -40.0 },
        // Idle microphones at -60 dBFS are far above the band noise floor: the talker's
        // share is 0.9346 of an effective count of 1.1440, so it sits 0.58 dB up.
        { 0, -60.0, 0.581, -26.0 },
        // In musical mode they are under the -45 dB noise floor and close fully to -40 dB.
        { 1, -60.0, 0.0, -40.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << ", idle at " << c.idleDBFS << " dBFS");
        Rig rig (8);
        rig.settings.automixMode = c.mode;
        rig.setSource (0, -20.0);
        for (int i = 1; i < 8; ++i)
            if (c.idleDBFS > -200.0)
                rig.setSource (i, c.idleDBFS);
        rig.run (5.0);

        EXPECT_NEAR (rig.gainDB (0), c.talkerGainDB, 0.01);
        for (int i = 1; i < 8; ++i)
        {
            if (c.idleDBFS > -200.0)
            {
                EXPECT_NEAR (rig.gainDB (i), c.idleGainDB, 0.01) << "channel " << i;
            }
            EXPECT_NEAR (rig.reductionDB (i), -c.idleGainDB, 0.1) << "channel " << i;
        }
    }
}

TEST (Automix, EquallyActiveChannelsSettleAtUnity)
{
    for (int k : { 1, 2, 4, 8 })
    {
        SCOPED_TRACE (testing::Message() << k << " equal sources");
        Rig rig (8);
        for (int i = 0; i < k; ++i)
            rig.setSource (i, -24.0);
        rig.run (3.0);
        for (int i = 0; i < k; ++i)
        {
            EXPECT_NEAR (rig.gainDB (i), 0.0, 0.01) << "channel " << i;
            EXPECT_LT (rig.reductionDB (i), 0.01);
        }
        for (int i = k; i < 8; ++i)
            EXPECT_NEAR (rig.reductionDB (i), 26.0, 0.1) << "channel " << i;
    }
}

TEST (Automix, UnequalSharesUseTheEffectiveChannelCount)
{
    // Levels 0.08 and 0.02 share 0.8 / 0.2: S = 0.68, effective count 1.4706,
    // so the louder channel rises above unity to 1.1765 and the quieter one gets 0.2941.
    Rig rig (2);
    rig.setSource (0, toDB (0.08));
    rig.setSource (1, toDB (0.02));
    rig.run (3.0);

    EXPECT_NEAR (fromDB (rig.gainDB (0)), 1.1765, 1.1765 * 0.01);
    EXPECT_NEAR (fromDB (rig.gainDB (1)), 0.2941, 0.2941 * 0.01);
    EXPECT_NEAR (rig.mix.getEffectiveChannelCount(), 1.4706, 0.001);
}

TEST (Automix, EverybodyQuietReturnsToUnityWhileTheLevellerHolds)
{
    Rig rig (8);
    rig.setSource (0, -20.0);
    rig.run (2.0);
    ASSERT_NEAR (rig.reductionDB (3), 26.0, 0.1);
    const double levellerBefore = rig.mix.getLevellerGain();

    rig.silence (0);
    rig.run (7.0); // the talker's envelope needs ~4.6 s to decay under the -120 dBFS noise floor
    for (int i = 0; i < 8; ++i)
        EXPECT_LT (rig.reductionDB (i), 0.05) << "channel " << i;
    EXPECT_EQ (rig.mix.getMasterLevel(), 0.0);

    // The silent master never pulled the leveller up: a quiet voice now comes out at
    // exactly the gain the leveller had before the silence.
    EXPECT_EQ (rig.mix.getLevellerGain(), levellerBefore);
    rig.setSource (1, -50.0);
    rig.block();
    EXPECT_NEAR (rig.masterDB() - rig.inputDB (1), toDB (levellerBefore), 0.05);
}

TEST (Automix, BypassMuteTrimAndGroupFaders)
{
    Rig rig (8);
    rig.settings.leadGroupGainDB = -6.0;
    rig.settings.backingGroupGainDB = -10.0;

    rig.setSource (0, -20.0);
    rig.channels[0].vocalRole = VocalRole::lead;

    // Bypassed and loud: plays at trim x group and takes no share.
    rig.setSource (1, -10.0);
    rig.channels[1].bypassed = true;
    rig.channels[1].trim = 0.5;
    rig.channels[1].vocalRole = VocalRole::backing;

    // Muted and loud: silent, takes no share.
    rig.setSource (2, -10.0);
    rig.channels[2].muted = true;

    rig.setSource (3, -20.0);
    rig.channels[3].trim = 2.0;

    rig.run (3.0);

    // Channels 0 and 3 share equally with nobody else, so the sharing keeps both at unity.
    EXPECT_LT (rig.reductionDB (0), 0.01);
    EXPECT_LT (rig.reductionDB (3), 0.01);
    EXPECT_NEAR (rig.gainDB (0), -6.0, 0.01);
    EXPECT_NEAR (rig.gainDB (3), toDB (2.0), 0.01);
    EXPECT_NEAR (rig.gainDB (1), toDB (0.5) - 10.0, 1.0e-9);
    EXPECT_EQ (rms (rig.mix.getChannelOutput (2), rig.n), 0.0);
}

TEST (Automix, TriggerFilterWeightsOnlyTheDetectionCopy)
{
    // The weighting's response, measured on a settled sine, against the response of its
    // one-pole low-pass H(z) = a / (1 - (1 - a) z^-1): male 1 - (1 - shelf) H, female
    // shelf + (1 - shelf) H, with a for 180 Hz and 3.5 kHz and the shelf at -16 dB.
    const double shelf = fromDB (-16.0);
    auto expectedDB = [&] (int mode, double hz) {
        if (mode == 0)
            return 0.0;
        const double corner = mode == 1 ? 180.0 : 3500.0;
        const double a = 1.0 - std::exp (-2.0 * pi * corner / sampleRate);
        const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * hz / sampleRate);
        const std::complex<double> h = a / (1.0 - (1.0 - a) * z1);
        return toDB (std::abs (mode == 1 ? 1.0 - (1.0 - shelf) * h : shelf + (1.0 - shelf) * h));
    };
    struct Case
    {
        int mode;
        double hz;
    };
    const Case cases[] = { { 1, 30.0 }, { 1, 180.0 }, { 1, 6000.0 }, { 2, 150.0 }, { 2, 3500.0 }, { 2, 20000.0 }, { 0, 30.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " at " << c.hz << " Hz");
        Automix::VoiceFilter filter (sampleRate);
        std::vector<double> x (96000), w (96000);
        for (size_t k = 0; k < x.size(); ++k)
            x[k] = std::sin (2.0 * pi * c.hz * (double) k / sampleRate);
        filter.process (c.mode, x.data(), w.data(), (int) x.size());
        const double dB = toDB (rms (w.data() + 48000, 48000) / rms (x.data() + 48000, 48000));
        EXPECT_NEAR (dB, expectedDB (c.mode, c.hz), 0.01);
    }
    EXPECT_NEAR (expectedDB (1, 1.0), -16.0, 0.05); // the shelf is 16 dB deep

    // Two voices of equal level at 187.5 Hz: the male-mode one is heard as quieter and
    // gets the smaller share; with a 3 kHz voice the filter makes no difference.
    {
        Rig rig (2);
        rig.channels[0].genderMode = GenderMode::male;
        rig.setSource (0, -20.0);
        rig.setSource (1, -20.0);
        rig.setFrequency (0, 187.5);
        rig.setFrequency (1, 187.5);
        rig.run (3.0);
        EXPECT_LT (rig.gainDB (0), rig.gainDB (1) - 2.0);

        // The audio itself is not filtered: the output is the input times one gain.
        const double g = rig.mix.getChannelOutput (0)[10] / rig.inputs[0][10];
        for (int k = 0; k < rig.n; ++k)
            EXPECT_NEAR (rig.mix.getChannelOutput (0)[k], g * rig.inputs[0][(size_t) k], 1.0e-12);
    }
    {
        Rig rig (2);
        rig.channels[0].genderMode = GenderMode::male;
        rig.setSource (0, -20.0);
        rig.setSource (1, -20.0);
        rig.setFrequency (0, 3000.0);
        rig.setFrequency (1, 3000.0);
        rig.run (3.0);
        EXPECT_NEAR (rig.gainDB (0), rig.gainDB (1), 0.2);
    }
}

TEST (Automix, ReferenceChannelSharesButNeverReachesTheMaster)
{
    // Seven idle microphones at -60 dBFS and the reference at -40: the reference takes
    // the lion's share and pushes the microphones 16.0 dB down.
    Rig rig (7);
    for (int i = 0; i < 7; ++i)
        rig.setSource (i, -60.0);
    rig.setSource (7, -40.0);
    rig.run (3.0);
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR (rig.gainDB (i), -15.99, 0.01) << "channel " << i;

    // The master carries the microphones only (the leveller holds at unity this far
    // under the target): 7 equal sines add up 8.45 dB above one of them.
    EXPECT_EQ (rig.mix.getLevellerGain(), 1.0);
    EXPECT_NEAR (rig.masterDB(), rig.outputDB (0) + 10.0 * std::log10 (7.0), 0.001);

    // With every microphone silent the master is silent, however loud the reference.
    for (int i = 0; i < 7; ++i)
        rig.silence (i);
    rig.setSource (7, -6.0);
    rig.run (1.0);
    EXPECT_GT (rig.outputDB (7), -10.0);
    EXPECT_EQ (rig.mix.getMasterLevel(), 0.0);
}

TEST (Automix, LevellerBringsTheMasterToItsTargetWithinItsRange)
{
    struct Case
    {
        double inputDBFS, masterDBFS;
    };
    const Case cases[] = {
        { -35.0, -25.0 }, // needs +15 dB, the leveller stops at +10
        { -10.0, -20.0 },
        { 0.0, -20.0 },
        { 8.0, -16.0 },   // needs -28 dB, the leveller stops at -24
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "input " << c.inputDBFS << " dBFS");
        Rig rig (4);
        rig.setSource (0, c.inputDBFS);
        rig.run (4.0);
        EXPECT_NEAR (rig.masterDB(), c.masterDBFS, 0.05);
    }

    // Another target.
    Rig rig (4);
    rig.settings.masterTargetDB = -12.0;
    rig.setSource (0, -20.0);
    rig.run (4.0);
    EXPECT_NEAR (rig.masterDB(), -12.0, 0.05);
}

TEST (Automix, LevellerNeverRisesOnAQuietMasterButFallsOnABurst)
{
    Rig rig (4);
    rig.setSource (0, -50.0); // 30 dB under the target
    for (int b = 0; b < 600; ++b)
    {
        rig.block();
        ASSERT_EQ (rig.mix.getLevellerGain(), 1.0) << "block " << b;
    }
    EXPECT_NEAR (rig.masterDB(), -50.0, 0.001);

    // A 0 dBFS burst pulls the master to the target within a few 30 ms time constants.
    rig.setSource (0, 0.0);
    rig.run (0.25);
    EXPECT_NEAR (rig.masterDB(), -20.0, 0.2);

    // Back to -45 dBFS, more than 20 dB under the target: the gain stays where the burst
    // left it and the master stays 20 dB under the input.
    rig.setSource (0, -45.0);
    rig.run (0.1);
    const double held = rig.masterDB();
    const double heldGain = rig.mix.getLevellerGain();
    EXPECT_LT (held, -64.0);
    for (int b = 0; b < 600; ++b)
    {
        rig.block();
        ASSERT_EQ (rig.mix.getLevellerGain(), heldGain) << "block " << b;
    }
    EXPECT_NEAR (rig.masterDB(), held, 1.0e-6);

    // At -35 dBFS (15 dB under) it rises again, up to its +10 dB maximum.
    rig.setSource (0, -35.0);
    rig.run (5.0);
    EXPECT_NEAR (rig.masterDB(), -25.0, 0.05);
}

TEST (Automix, TimeConstantsFollowTheActualBlockLength)
{
    // Two automixes made for the 512-sample blocks a device reported; one gets them, the
    // other gets 64-sample blocks instead. After a 0 dBFS voice starts, the leveller
    // (30 ms fall) and an idle channel (400 ms release) move alike in real time.
    Rig nominal (2, true, 512);
    Rig shorter (2, true, 64, 512);
    for (auto* rig : { &nominal, &shorter })
    {
        rig->setFrequency (0, 3000.0); // whole cycles in 64 samples
        rig->run (1.0);                // all quiet: every gain at unity
    }
    nominal.setSource (0, 0.0);
    shorter.setSource (0, 0.0);
    for (int step = 1; step <= 6; ++step)
    {
        for (int b = 0; b < 3; ++b)
            nominal.block();
        for (int b = 0; b < 24; ++b)
            shorter.block();
        SCOPED_TRACE (testing::Message() << "after " << step * 1536 << " samples");
        EXPECT_NEAR (shorter.masterDB(), nominal.masterDB(), 0.001);
        EXPECT_NEAR (shorter.reductionDB (1), nominal.reductionDB (1), 0.001);
    }
    EXPECT_LT (nominal.masterDB(), -15.0); // the leveller has moved
    EXPECT_GT (nominal.reductionDB (1), 3.0); // and so has the idle channel
}

TEST (Automix, BlockLengthChangesNeverReallocate)
{
    Rig rig (8);
    rig.setSource (0, -20.0);
    std::vector<const double*> before;
    for (int i = 0; i < rig.numChannels; ++i)
        before.push_back (rig.mix.getChannelOutput (i));
    const double* master = rig.mix.getMasterBus();

    for (int len : { 1, 4096, 32, 64, 4095, 512, 7, 4096 })
    {
        rig.block (len);
        EXPECT_EQ (rig.mix.getBlockSize(), len);
        EXPECT_TRUE (std::isfinite (rig.mix.getMasterLevel()));
    }
    for (int i = 0; i < rig.numChannels; ++i)
        EXPECT_EQ (rig.mix.getChannelOutput (i), before[(size_t) i]);
    EXPECT_EQ (rig.mix.getMasterBus(), master);

    // A block longer than the capacity or empty is ignored and changes nothing.
    const double levelBefore = rig.mix.getMasterLevel();
    rig.mix.process (rig.pointers.data(), 4097, nullptr);
    rig.mix.process (rig.pointers.data(), 0, nullptr);
    EXPECT_EQ (rig.mix.getBlockSize(), 4096);
    EXPECT_EQ (rig.mix.getMasterLevel(), levelBefore);
}

TEST (Automix, CrowdBoostGrowsWithTheOpenChannels)
{
    struct Case
    {
        int sources;
        double boostDB;
    };
    const Case cases[] = { { 1, 0.0 }, { 4, 6.0 }, { 16, 12.0 }, { 32, 12.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sources << " equal sources");
        Rig rig (32);
        rig.settings.crowdBoostDBPerDoubling = 3.0;
        for (int i = 0; i < c.sources; ++i)
            rig.setSource (i, -26.0);
        rig.run (4.0);
        // The leveller holds the master at the target; the boost adds on top.
        EXPECT_NEAR (rig.masterDB(), -20.0 + c.boostDB, 0.05);
    }
}

TEST (Automix, DuckerReleaseSetsHowFastIdleChannelsFall)
{
    // All quiet first (every gain at unity), then one voice: an idle channel falls towards
    // the -26 dB floor with the release time. After 400 ms (75 blocks) it has fallen
    // 7.97 dB with a 400 ms release and 23.41 dB with a 100 ms release.
    for (auto [releaseMs, expectedDB] : { std::pair { 400.0, 7.968 }, std::pair { 100.0, 23.412 } })
    {
        Rig rig (4);
        rig.settings.duckerReleaseMs = releaseMs;
        rig.run (1.0);
        ASSERT_LT (rig.reductionDB (1), 1.0e-6);
        rig.setSource (0, -20.0);
        for (int b = 0; b < 75; ++b)
            rig.block();
        EXPECT_NEAR (rig.reductionDB (1), expectedDB, 0.01) << releaseMs << " ms";
    }
}

TEST (Automix, MasterVolumeRampsOverOneBlockWithoutAJump)
{
    // Two automixes on the same input; only the second one's volume moves, so the ratio
    // of their masters is the volume gain sample by sample.
    Rig plain (2), moved (2);
    plain.setSource (0, -20.0);
    moved.setSource (0, -20.0);
    plain.run (1.0);
    moved.run (1.0);

    double current = 1.0;
    for (double volumeDB : { -6.0, -90.0, 0.0, 30.0, 0.0 })
    {
        SCOPED_TRACE (testing::Message() << "volume " << volumeDB << " dB");
        const double goal = volumeDB <= -90.0 ? 0.0 : fromDB (std::min (volumeDB, 24.0));
        moved.settings.masterVolumeDB = volumeDB;
        plain.block();
        moved.block();

        // Within the block: a straight line from the old gain onto the new one.
        for (int k = 0; k < plain.n; ++k)
        {
            const double expected = current + (goal - current) * (k + 1) / plain.n;
            const double p = plain.mix.getMasterBus()[k];
            EXPECT_NEAR (moved.mix.getMasterBus()[k], p * expected, 1.0e-12) << "sample " << k;
        }
        EXPECT_EQ (moved.mix.getVolumeGain(), goal);

        // The next block sits at the new gain throughout (silence at -90 dB).
        plain.block();
        moved.block();
        for (int k = 0; k < plain.n; ++k)
            EXPECT_NEAR (moved.mix.getMasterBus()[k], plain.mix.getMasterBus()[k] * goal, 1.0e-12);
        if (goal == 0.0)
        {
            EXPECT_EQ (moved.mix.getMasterLevel(), 0.0);
        }
        current = goal;
    }
}

TEST (Automix, BrokenInputDoesNotPoisonTheMix)
{
    Rig rig (4);
    rig.setSource (0, -20.0);
    rig.run (2.0);

    // One block of NaN on an idle channel.
    rig.block();
    rig.inputs[1][5] = std::numeric_limits<double>::quiet_NaN();
    rig.mix.process (rig.pointers.data(), rig.n, nullptr);

    rig.run (0.5);
    EXPECT_NEAR (rig.gainDB (0), 0.0, 0.01);
    EXPECT_NEAR (rig.reductionDB (1), 26.0, 0.1);
    EXPECT_NEAR (rig.masterDB(), -20.0, 0.05);
}

TEST (Automix, InactiveChannelsAreSilentAndTakeNoShare)
{
    Rig rig (3);
    rig.setSource (0, -20.0);
    rig.setSource (1, -10.0);
    const bool active[] = { true, false, true, true };
    for (int b = 0; b < 600; ++b)
    {
        for (int i = 0; i < rig.numChannels; ++i)
            for (int k = 0; k < rig.n; ++k)
                rig.inputs[(size_t) i][(size_t) k] = rig.amplitude[(size_t) i] * std::sin (2.0 * pi * rig.cycles[(size_t) i] * k / 256.0);
        rig.apply();
        rig.mix.process (rig.pointers.data(), rig.n, active);
    }
    EXPECT_EQ (rms (rig.mix.getChannelOutput (1), rig.n), 0.0);
    EXPECT_NEAR (toDB (rms (rig.mix.getChannelOutput (0), rig.n) / rms (rig.inputs[0].data(), rig.n)), 0.0, 0.01);
}

TEST (AutomixText, GenderAndRoleNames)
{
    struct Case
    {
        const char* text;
        int gender, role;
    };
    const Case cases[] = {
        { "neutral", 0, -1 }, { "male", 1, -1 },  { "female", 2, -1 },  { "none", -1, 0 },
        { "lead", -1, 1 },    { "backing", -1, 2 }, { "Male", -1, -1 }, { "", -1, -1 },
        { "lead ", -1, -1 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (talvor::parseGenderMode (c.text, -1), c.gender) << c.text;
        EXPECT_EQ (talvor::parseVocalRole (c.text, -1), c.role) << c.text;
        if (c.gender >= 0)
        {
            EXPECT_EQ (talvor::genderModeName (c.gender), c.text);
        }
        if (c.role >= 0)
        {
            EXPECT_EQ (talvor::vocalRoleName (c.role), c.text);
        }
    }
    EXPECT_EQ (talvor::genderModeName (7), "neutral");
    EXPECT_EQ (talvor::vocalRoleName (-1), "none");
}

TEST (Automix, TakesAWholeParameterSet)
{
    // Any set with the parameter set's field names feeds the automix directly.
    struct ParameterSet
    {
        std::vector<AutomixChannel> automixChannels;
        double masterTargetDB = -20.0, masterVolumeDB = 0.0, leadGroupGainDB = 0.0, backingGroupGainDB = 0.0;
        double crowdBoostDBPerDoubling = 0.0, duckerReleaseMs = 400.0;
        int automixMode = 0;
        double automixMusicalNoiseFloorDB = -45.0, automixMusicalGainFloorDB = -40.0;
    } set;
    set.automixChannels.resize (4);
    set.automixChannels[0].vocalRole = VocalRole::lead;
    set.automixChannels[3].isReference = true;
    set.leadGroupGainDB = -6.0;
    set.automixMode = 1;
    set.automixMusicalNoiseFloorDB = -50.0; // idle channels at -55 dBFS stay under it
    set.automixMusicalGainFloorDB = -30.0;
    set.masterTargetDB = -30.0;

    Rig rig (3);
    rig.setSource (0, -20.0);
    rig.setSource (1, -55.0);
    rig.setSource (2, -55.0);
    for (int b = 0; b < 1000; ++b)
    {
        for (int i = 0; i < rig.numChannels; ++i)
            for (int k = 0; k < rig.n; ++k)
                rig.inputs[(size_t) i][(size_t) k] = rig.amplitude[(size_t) i] * std::sin (2.0 * pi * rig.cycles[(size_t) i] * k / 256.0);
        rig.mix.takeParameterSet (set);
        rig.mix.process (rig.pointers.data(), rig.n, nullptr);
    }
    rig.lastLength = rig.n;
    EXPECT_NEAR (rig.gainDB (0), -6.0, 0.01);
    EXPECT_NEAR (rig.gainDB (1), -30.0, 0.01);
    EXPECT_NEAR (rig.masterDB(), -30.0, 0.05);
    EXPECT_TRUE (rig.mix.getChannel (3).isReference);
}
