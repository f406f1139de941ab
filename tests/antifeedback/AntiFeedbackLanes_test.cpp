// The denoise and dereverb stage works on its 27 bands side by side in vector lanes, and
// the notches and equalisers run as cascades with their stages side by side. These tests
// hold the processed audio to the plain arithmetic it replaced: a scalar stage kept here
// as the reference (one band and one sample at a time, the equalisers designed with
// std::pow and logarithms from std::log10), and the notches filtered one after the other.
// The only differences allowed are those of rounding: the vector code takes its powers
// and logarithms from its own routines, exact to about one unit in the last place, where
// the plain code called the C library (whose float logarithm is itself off by a unit in
// about a quarter of its results). Those differences stay more than 120 dB below the
// signal; a wrong band, lane or coefficient shows far above that.

#include <gtest/gtest.h>

#include "antifeedback/AntiFeedbackTestSignals.h"
#include "antifeedback/DenoiseDereverbStage.h"
#include "antifeedback/FeedbackSuppressor.h"
#include "platform/VectorLanes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace talvor;
using namespace talvor::test;
namespace simd = talvor::simd;

namespace
{
inline double flushState (double v) { return (std::isfinite (v) && std::abs (v) >= 1e-25) ? v : 0.0; }

/** The equaliser gain solve as plain scalar code: three Gauss-Seidel sweeps, one after the
    other, over the first bandsUsed bands. */
void solveSweepBySweep (const DenoiseDereverbStage& design, int bandsUsed, const float* wanted, float* gains)
{
    constexpr int numBands = DenoiseDereverbStage::numBands;
    for (int sweep = 0; sweep < 3; ++sweep)
        for (int i = 0; i < bandsUsed; ++i)
        {
            float sum = 0.0f;
            for (int m = std::max (0, i - 4); m <= std::min (numBands - 1, i + 4); ++m)
                if (m != i)
                    sum += design.getInteraction (i, m) * gains[m];
            float d = design.getInteraction (i, i);
            if (! (d > 0.1f))
                d = 1.0f;
            gains[i] = std::min (0.0f, std::max (-22.0f, (wanted[i] - sum) / d));
        }
}

/** The stage as plain scalar code. Its fixed design (band-passes, equaliser design values,
    interaction table) is read from a real stage; everything that runs per frame is here. */
class ScalarStage
{
public:
    static constexpr int numBands = DenoiseDereverbStage::numBands;

    explicit ScalarStage (double rate) : design (rate)
    {
        const double T = 32.0 / design.getSampleRate();
        auto c = [T] (double tau) { return 1.0 - std::exp (-T / tau); };
        cFastAttack = c (0.015);
        cFastRelease = c (0.08);
        cReverb = c (0.012);
        cFloorFall = (float) c (0.15);
        floorRiseDB = (float) (2.0 * T);
        floorRiseSlowDB = (float) (0.6 * T);
        cDenoiseLift = (float) c (0.004);
        cDenoiseCut = (float) c (0.12);
        cDereverbLift = (float) c (0.002);
        cDereverbCut = (float) c (0.02);
        cDecayUp = (float) c (1.0);
        cDecayDown = (float) c (4.0);
        warmupLimit = (int) (0.6 / T);
        cSlowAttack = c (0.4);
        cSlowRelease = c (0.05);
        historyLength = std::max (2, (int) std::round (0.04 / T) + 1);
        history.assign ((size_t) (historyLength * numBands), 0.0f);
        for (int i = 0; i < numBands; ++i)
        {
            bands[i] = design.getBand (i);
            if (bands[i].active)
                ++bandsUsed;
        }
    }

    void setSwitches (bool d, bool r) { denoise = d; dereverb = r; }

    void process (float* samples, int count)
    {
        if (! denoise && ! dereverb)
        {
            if (wasActive)
                reset();
            wasActive = false;
            return;
        }
        wasActive = true;
        for (int done = 0; done < count;)
        {
            const int piece = std::min (32 - framePos, count - done);
            processFrame (samples + done, piece);
            framePos = (framePos + piece) % 32;
            done += piece;
        }
    }

    DenoiseDereverbStage::Band bands[numBands];
    float bandGainDB[numBands] {};

private:
    void reset()
    {
        for (auto& b : bands)
        {
            b.bpZ1 = b.bpZ2 = b.z1 = b.z2 = 0;
            b.b0 = 1;
            b.b1 = b.b2 = b.a1 = b.a2 = 0;
            b.appliedGainDB = b.eqGainDB = 0;
            b.fastEnergy = b.slowEnergy = b.reverbEnergy = 0;
            b.noiseFloorDB = b.denoiseGainDB = b.dereverbGainDB = 0;
            b.decayRatio = 0.4f;
        }
        std::fill (history.begin(), history.end(), 0.0f);
        std::fill (bandGainDB, bandGainDB + numBands, 0.0f);
        historyWrite = framePos = warmupFrames = 0;
    }

    void processFrame (float* samples, int n)
    {
        const bool warmedUp = warmupFrames >= warmupLimit;
        const int oldIndex = (historyWrite + 1) % historyLength;
        for (int i = 0; i < bandsUsed; ++i)
        {
            auto& b = bands[i];
            double sum = 0.0, z1 = b.bpZ1, z2 = b.bpZ2;
            for (int s = 0; s < n; ++s)
            {
                const double x = samples[s];
                const double y = b.bpB0 * x + z1;
                z1 = -b.bpA1 * y + z2;
                z2 = b.bpB2 * x - b.bpA2 * y;
                sum += y * y;
            }
            b.bpZ1 = flushState (z1);
            b.bpZ2 = flushState (z2);
            double e = sum / n;
            if (! std::isfinite (e))
                e = 0.0;

            float denoiseTarget = 0.0f;
            if (denoise)
            {
                b.fastEnergy += (e - b.fastEnergy) * (e > b.fastEnergy ? cFastAttack : cFastRelease);
                b.slowEnergy += (e - b.slowEnergy) * (e > b.slowEnergy ? cSlowAttack : cSlowRelease);
                const float levelDB = (float) std::max (-110.0, 10.0 * std::log10 (b.fastEnergy + 1e-30));
                const float floorCandidate = (float) std::max (-110.0, 10.0 * std::log10 (b.slowEnergy + 1e-30));
                if (warmedUp)
                {
                    if (floorCandidate < b.noiseFloorDB)
                        b.noiseFloorDB += (floorCandidate - b.noiseFloorDB) * cFloorFall;
                    else
                        b.noiseFloorDB += (floorCandidate - b.noiseFloorDB < 12.0f) ? floorRiseDB : floorRiseSlowDB;
                    const float above = levelDB - b.noiseFloorDB;
                    denoiseTarget = -14.0f * std::clamp ((14.0f - above) / 8.0f, 0.0f, 1.0f);
                }
                else
                {
                    b.noiseFloorDB = floorCandidate;
                }
            }
            b.denoiseGainDB += (denoiseTarget - b.denoiseGainDB) * (denoiseTarget > b.denoiseGainDB ? cDenoiseLift : cDenoiseCut);

            float g = 0.0f;
            if (dereverb)
            {
                b.reverbEnergy += (e - b.reverbEnergy) * cReverb;
                float* h = history.data() + (size_t) (i * historyLength);
                const float old = h[oldIndex];
                h[historyWrite] = (float) b.reverbEnergy;
                if (old > 1e-12f && 10.0 * std::log10 ((double) old) > -75.0)
                {
                    const float ratio = (float) (b.reverbEnergy / old);
                    if (ratio > 0.08f && ratio < 0.85f)
                    {
                        b.decayRatio += (ratio - b.decayRatio) * (ratio > b.decayRatio ? cDecayUp : cDecayDown);
                        b.decayRatio = std::clamp (b.decayRatio, 0.25f, 0.65f);
                    }
                    const float o = 1.3f * b.decayRatio;
                    const float t = ratio <= o ? 1.0f : ratio >= 1.0f ? 0.35f : 1.0f - (ratio - o) * 0.65f / (1.0f - o);
                    const float direct = 1.0f - b.decayRatio * t / std::max (1e-6f, ratio);
                    g = direct <= 0.0631f ? -12.0f : std::max (-12.0f, 10.0f * std::log10 (direct));
                }
            }
            b.dereverbGainDB += (g - b.dereverbGainDB) * (g > b.dereverbGainDB ? cDereverbLift : cDereverbCut);
            bandGainDB[i] = std::max (-22.0f, b.denoiseGainDB + b.dereverbGainDB);
        }

        if (framePos == 0)
        {
            historyWrite = (historyWrite + 1) % historyLength;
            if (warmupFrames < warmupLimit)
                ++warmupFrames;
        }

        float gains[numBands];
        for (int i = 0; i < numBands; ++i)
            gains[i] = bands[i].eqGainDB;
        solveSweepBySweep (design, bandsUsed, bandGainDB, gains);
        for (int i = 0; i < numBands; ++i)
            bands[i].eqGainDB = gains[i];

        // The running equalisers in series, band 0 first; between bands the samples stay
        // in double precision.
        std::vector<DenoiseDereverbStage::Band*> running;
        for (int i = 0; i < bandsUsed; ++i)
        {
            auto& b = bands[i];
            if (b.eqGainDB > -0.02f && b.appliedGainDB == 0.0f && b.z1 == 0.0 && b.z2 == 0.0)
                continue;
            if (b.eqGainDB != b.appliedGainDB)
            {
                const float gain = b.eqGainDB > -0.02f ? 0.0f : b.eqGainDB;
                const auto c = design.makeBandEq (b, gain);
                b.b0 = c.b0; b.b1 = c.b1; b.b2 = c.b2; b.a1 = c.a1; b.a2 = c.a2;
                b.appliedGainDB = gain;
            }
            running.push_back (&b);
        }
        for (int s = 0; s < n; ++s)
        {
            double x = samples[s];
            for (auto* b : running)
            {
                const double y = b->b0 * x + b->z1;
                b->z1 = b->b1 * x - b->a1 * y + b->z2;
                b->z2 = b->b2 * x - b->a2 * y;
                x = y;
            }
            samples[s] = (float) x;
        }
        for (auto* b : running)
        {
            b->z1 = flushState (b->z1);
            b->z2 = flushState (b->z2);
        }
    }

    DenoiseDereverbStage design;
    bool denoise = false, dereverb = false, wasActive = false;
    int bandsUsed = 0, historyLength = 2, historyWrite = 0, framePos = 0, warmupFrames = 0, warmupLimit = 0;
    std::vector<float> history;
    double cFastAttack, cFastRelease, cReverb, cSlowAttack, cSlowRelease;
    float cFloorFall, floorRiseDB, floorRiseSlowDB, cDenoiseLift, cDenoiseCut, cDereverbLift, cDereverbCut, cDecayUp, cDecayDown;
};

std::vector<simd::Level> levelsToTest()
{
    std::vector<simd::Level> levels { simd::Level::baseline };
    if (simd::processorHasAvx())
        levels.push_back (simd::Level::avx);
    return levels;
}

struct LevelGuard
{
    explicit LevelGuard (simd::Level l) { simd::limitLevel (l); }
    ~LevelGuard() { simd::limitLevel (simd::Level::avx); }
};

const char* levelName (simd::Level l) { return l == simd::Level::avx ? "avx" : "baseline"; }

/** Programme for the stage: steady noise (for the floors), a tone, and bursts of noise
    that die away (for the decays), 2.5 s. */
std::vector<float> programme (double rate)
{
    const int length = (int) (2.5 * rate);
    auto x = makeNoise (-40.0, length, 3);
    addInto (x, makeSine (1000.0, -20.0, length, rate));
    const auto bursts = makeNoise (-15.0, length, 4);
    for (int n = 0; n < length; ++n)
    {
        const double inCycle = std::fmod (n / rate, 0.5);
        const double envelope = inCycle < 0.15 ? 1.0 : std::pow (10.0, -60.0 * (inCycle - 0.15) / 0.4 / 20.0);
        x[(size_t) n] += (float) (bursts[(size_t) n] * envelope);
    }
    return x;
}

/** The largest difference between two pieces of audio in dB below the reference's RMS
    over that piece (more is closer; 200 when they are equal). Rounding differences in gains
    and coefficients make errors in proportion to the signal, about a float unit of it. */
double differenceBelowSignalDB (const float* out, const float* expected, int n)
{
    double worst = 0.0, sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        worst = std::max (worst, (double) std::abs (out[i] - expected[i]));
        sum += (double) expected[i] * expected[i];
    }
    const double rms = std::sqrt (sum / std::max (1, n));
    if (worst == 0.0)
        return 200.0;
    return 20.0 * std::log10 (std::max (rms, 1e-9) / worst);
}

// Float audio carries about 140 dB below its level; rounding differences stay near that.
constexpr double roundingFloorDB = 120.0;
} // namespace

TEST (AntiFeedbackLanes, DenoiseDereverbEqualsThePlainArithmeticToRounding)
{
    struct Case
    {
        double rate;
        bool denoise, dereverb;
    };
    const Case cases[] = {
        { 48000.0, true, true },  { 48000.0, true, false }, { 48000.0, false, true },
        { 44100.0, true, true },  // band 26 inactive
        { 8000.0, true, true },   // 19 bands: the last vector only partly used
    };
    // Block lengths that cut the 32-sample frames in every way, changing block to block.
    const int blocks[] = { 64, 1, 31, 32, 33, 7, 100, 4096, 64, 17, 256 };

    for (const auto level : levelsToTest())
    {
        LevelGuard guard (level);
        for (const auto& c : cases)
        {
            DenoiseDereverbStage stage (c.rate);
            ScalarStage reference (c.rate);
            stage.setSwitches (c.denoise, c.dereverb);
            reference.setSwitches (c.denoise, c.dereverb);

            const auto in = programme (c.rate);
            auto out = in, expected = in;
            size_t pos = 0;
            int block = 0;
            while (pos < in.size())
            {
                const int n = std::min (blocks[block++ % (int) std::size (blocks)], (int) (in.size() - pos));
                stage.process (out.data() + pos, n);
                reference.process (expected.data() + pos, n);
                pos += (size_t) n;
            }
            const auto where = std::string (levelName (level)) + " at " + std::to_string ((int) c.rate) + " Hz, denoise "
                             + (c.denoise ? "on" : "off") + ", dereverb " + (c.dereverb ? "on" : "off");
            double closest = 200.0;
            for (size_t at = 0; at + 256 <= in.size(); at += 256)
                closest = std::min (closest, differenceBelowSignalDB (out.data() + at, expected.data() + at, 256));
            EXPECT_GT (closest, roundingFloorDB) << where;

            // The cut really worked on this material (so the comparison is not of untouched audio).
            EXPECT_LT (rmsDB (out.data() + in.size() / 2, (int) in.size() / 2), rmsDB (in.data() + in.size() / 2, (int) in.size() / 2) - 0.5)
                << where;
            for (int i = 0; i < DenoiseDereverbStage::numBands; ++i)
            {
                EXPECT_NEAR (stage.getBandGainDB (i), reference.bandGainDB[i], 1e-4) << where << ", band " << i;
                EXPECT_NEAR (stage.getBand (i).eqGainDB, reference.bands[i].eqGainDB, 1e-4) << where << ", band " << i;
            }
        }
    }
}

// The solve of the equaliser gains, frame by frame on programme material, gives exactly
// the gains of the plain sweeps from the same wanted cuts and starting gains, to the bit:
// at every rate's band count (27, 26 and 19 bands: shelves and idle lanes at different
// places) and with both kernels.
TEST (AntiFeedbackLanes, EqualiserSolveEqualsThePlainSweepsExactly)
{
    constexpr int numBands = DenoiseDereverbStage::numBands;
    for (const auto level : levelsToTest())
    {
        LevelGuard guard (level);
        for (const double rate : { 48000.0, 44100.0, 8000.0 })
        {
            DenoiseDereverbStage stage (rate);
            stage.setSwitches (true, true);
            int bandsUsed = 0;
            while (bandsUsed < numBands && stage.getBand (bandsUsed).active)
                ++bandsUsed;

            auto audio = programme (rate);
            int framesSolved = 0, mismatches = 0;
            for (size_t pos = 0; pos + DenoiseDereverbStage::frameLength <= audio.size() && mismatches < 5;
                 pos += DenoiseDereverbStage::frameLength)
            {
                float gains[numBands], wanted[numBands];
                for (int i = 0; i < numBands; ++i)
                    gains[i] = stage.getBand (i).eqGainDB;
                const auto before = std::vector<float> (gains, gains + numBands);
                stage.process (audio.data() + pos, DenoiseDereverbStage::frameLength);
                for (int i = 0; i < numBands; ++i)
                    wanted[i] = stage.getBandGainDB (i);
                solveSweepBySweep (stage, bandsUsed, wanted, gains);

                bool moved = false;
                for (int i = 0; i < numBands; ++i)
                {
                    const float solved = stage.getBand (i).eqGainDB;
                    moved = moved || solved != before[(size_t) i];
                    if (std::memcmp (&solved, &gains[i], sizeof (float)) != 0)
                    {
                        ++mismatches;
                        ADD_FAILURE() << levelName (level) << " at " << rate << " Hz, sample " << pos << ", band " << i
                                      << ": solved " << solved << ", plain sweeps " << gains[i];
                    }
                }
                framesSolved += moved ? 1 : 0;
            }
            // The material keeps the cuts moving, so that most frames really solve.
            EXPECT_GT (framesSolved, (int) (audio.size() / DenoiseDereverbStage::frameLength / 2))
                << levelName (level) << " at " << rate << " Hz";
        }
    }
}

// The whole core with everything on: twelve notches and the denoise and dereverb stage,
// against the notches filtered one after the other (with the coefficients each 64-sample
// chunk runs with) followed by the scalar stage.
TEST (AntiFeedbackLanes, WholeCoreEqualsThePlainArithmeticToRounding)
{
    const double rate = 48000.0;
    for (const auto level : levelsToTest())
    {
        LevelGuard guard (level);
        juce::ScopedNoDenormals noDenormals;
        FeedbackSuppressor core (rate);
        FeedbackSuppressor::Settings s;
        s.mode = (int) AntiFeedbackMode::setup;
        s.maxFixedFilters = 12;
        s.denoise = s.dereverb = true;
        core.applySettings (s);
        AntiFeedbackFilter records[12];
        for (int i = 0; i < 12; ++i)
        {
            records[i].active = records[i].fixed = true;
            records[i].frequencyHz = 150.0 * std::pow (1.4, i);
            records[i].q = 20.0;
            records[i].targetDepthDB = 12.0;
        }
        core.restoreFilters (records, 12);

        ScalarStage stage (rate);
        stage.setSwitches (true, true);

        const auto in = programme (rate);
        auto out = in;
        int runningNotches = 0;
        double closest = 200.0;
        for (size_t pos = 0; pos + 64 <= in.size(); pos += 64)
        {
            // The notches this chunk runs with, as the core holds them before the chunk.
            std::vector<FeedbackSuppressor::NotchSlot> notches;
            for (int k = 0; k < FeedbackSuppressor::numNotchSlots; ++k)
                if (core.getSlot (k).active && core.getSlot (k).computedDepthDB > 0.0)
                    notches.push_back (core.getSlot (k));
            runningNotches = std::max (runningNotches, (int) notches.size());

            float expected[64];
            std::copy (in.begin() + (long) pos, in.begin() + (long) pos + 64, expected);
            for (float& sample : expected)
            {
                double x = sample;
                for (auto& notch : notches)
                {
                    const double y = notch.b0 * x + notch.z1;
                    notch.z1 = notch.b1 * x - notch.a1 * y + notch.z2;
                    notch.z2 = notch.b2 * x - notch.a2 * y;
                    x = y;
                }
                sample = (float) x;
            }
            stage.process (expected, 64);

            core.process (out.data() + pos, 64);
            closest = std::min (closest, differenceBelowSignalDB (out.data() + pos, expected, 64));
        }
        EXPECT_EQ (runningNotches, 12) << levelName (level);
        EXPECT_GT (closest, roundingFloorDB) << levelName (level);

    }
}

