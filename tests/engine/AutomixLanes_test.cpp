// The automix runs its channels side by side in vector lanes. These tests hold it to the
// plain arithmetic it replaced: a scalar automix kept here as the reference, one channel
// and one sample at a time, must give the same numbers for every output sample, the
// master bus and every gain, whatever the block length, channel count, trigger filters,
// groups, bypass, mute, mode and channels outside the automix (stereo channels, missing
// inputs). Both the baseline and, where the processor has it, the AVX kernels are run.
//
// The lanes do the same operations in the same order and the build fuses no
// multiply-adds, so the comparison is exact.

#include <gtest/gtest.h>

#include "engine/Automix.h"
#include "platform/VectorLanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using talvor::AutomixChannel;
using talvor::GenderMode;
using talvor::VocalRole;
using talvor::dsp::Automix;
namespace simd = talvor::simd;

namespace
{
constexpr double sampleRate = 48000.0;

/** The automix as plain scalar code: one channel at a time, one sample at a time. */
class ScalarAutomix
{
public:
    ScalarAutomix (int channels, double blocksPerSecond)
        : numChannels (channels), channelSettings ((size_t) channels), filters ((size_t) channels),
          envelopes ((size_t) channels, 0.0), gains ((size_t) channels, 1.0 / channels), excess ((size_t) channels),
          shares ((size_t) channels), targets ((size_t) channels), levels ((size_t) channels),
          outputs ((size_t) channels, std::vector<double> (Automix::maxBlockSize, 0.0)), master (Automix::maxBlockSize, 0.0)
    {
        setBlockTime (1.0 / blocksPerSecond);
    }

    void take (const std::vector<AutomixChannel>& source, const Automix::Settings& s)
    {
        for (size_t i = 0; i < std::min (source.size(), channelSettings.size()); ++i)
            channelSettings[i] = source[i];
        target = std::pow (10.0, s.masterTargetDB / 20.0);
        volumeGoal = s.masterVolumeDB <= -90.0 ? 0.0 : std::pow (10.0, std::min (s.masterVolumeDB, 24.0) / 20.0);
        leadGain = std::pow (10.0, s.leadGroupGainDB / 20.0);
        backingGain = std::pow (10.0, s.backingGroupGainDB / 20.0);
        crowdBoost = s.crowdBoostDBPerDoubling;
        if (s.duckerReleaseMs != releaseMs)
        {
            releaseMs = s.duckerReleaseMs;
            cR = coefficient (releaseMs);
        }
        noiseFloor = s.automixMode == 1 ? std::pow (10.0, s.automixMusicalNoiseFloorDB / 20.0) : 1.0e-6;
        gainFloor = std::pow (10.0, (s.automixMode == 1 ? s.automixMusicalGainFloorDB : -26.0) / 20.0);
    }

    void process (const double* const* in, int n, const bool* active)
    {
        if (n != blockSize)
        {
            blockSize = n;
            setBlockTime ((double) n / sampleRate);
        }

        for (int i = 0; i < numChannels; ++i)
        {
            const auto& ch = channelSettings[(size_t) i];
            levels[(size_t) i] = 0.0;
            if (! ((active == nullptr || active[i]) && in[i] != nullptr))
                continue;
            auto& f = filters[(size_t) i];
            double sum = 0.0;
            for (int k = 0; k < n; ++k)
            {
                const double x = in[i][k];
                double w = x;
                if (ch.genderMode == GenderMode::male)
                {
                    const double lp = f.low + lowCoefficient * (x - f.low);
                    f.low = lp;
                    w = (x - lp) + lp * shelfGain;
                }
                else if (ch.genderMode == GenderMode::female)
                {
                    const double lp = f.high + highCoefficient * (x - f.high);
                    f.high = lp;
                    w = (x - lp) * shelfGain + lp;
                }
                sum += w * w;
            }
            const double level = std::sqrt (sum / (double) n);
            levels[(size_t) i] = (ch.muted || ch.bypassed || ! std::isfinite (level)) ? 0.0 : level;
        }

        double total = 0.0;
        for (int i = 0; i < numChannels; ++i)
        {
            const double c = levels[(size_t) i] > envelopes[(size_t) i] ? cA : cR;
            envelopes[(size_t) i] = c * envelopes[(size_t) i] + (1.0 - c) * levels[(size_t) i];
            excess[(size_t) i] = std::max (envelopes[(size_t) i] - noiseFloor, 1.0e-12);
            total += excess[(size_t) i];
        }
        double squares = 0.0;
        for (int i = 0; i < numChannels; ++i)
        {
            shares[(size_t) i] = total <= 1.0e-12 ? 1.0 / numChannels : excess[(size_t) i] / total;
            squares += shares[(size_t) i] * shares[(size_t) i];
        }
        effective = squares > 1.0e-12 ? 1.0 / squares : (double) numChannels;
        for (int i = 0; i < numChannels; ++i)
        {
            targets[(size_t) i] = std::max (gainFloor, shares[(size_t) i] * effective);
            const double c = targets[(size_t) i] > gains[(size_t) i] ? cA : cR;
            gains[(size_t) i] = c * gains[(size_t) i] + (1.0 - c) * targets[(size_t) i];
        }

        std::fill (master.begin(), master.begin() + n, 0.0);
        for (int i = 0; i < numChannels; ++i)
        {
            const auto& ch = channelSettings[(size_t) i];
            auto& out = outputs[(size_t) i];
            if (! ((active == nullptr || active[i]) && in[i] != nullptr))
            {
                std::fill (out.begin(), out.begin() + n, 0.0);
                continue;
            }
            const double group = ch.vocalRole == VocalRole::lead ? leadGain : ch.vocalRole == VocalRole::backing ? backingGain : 1.0;
            const double g = ch.muted ? 0.0 : ch.bypassed ? group * ch.trim : gains[(size_t) i] * ch.trim * group;
            for (int k = 0; k < n; ++k)
            {
                out[(size_t) k] = g * in[i][k];
                if (! ch.isReference)
                    master[(size_t) k] += out[(size_t) k];
            }
        }

        double sum = 0.0;
        for (int k = 0; k < n; ++k)
            sum += master[(size_t) k] * master[(size_t) k];
        const double m = std::sqrt (sum / (double) n);
        if (std::isfinite (m))
        {
            const double m1 = std::max (m, 1.0e-9);
            const double desired = std::clamp (target / m1, 0.063095734448019325, 3.1622776601683795);
            if (! (m1 < target / 10.0 && desired > leveller))
            {
                const double c = leveller > desired ? levellerFall : levellerRise;
                leveller = c * leveller + (1.0 - c) * desired;
            }
            const double x = std::max (0.0, m / 1.0e-4);
            const double open = 1.0 + (effective - 1.0) * std::min (1.0, x);
            const double boostDB = crowdBoost == 0.0 ? 0.0 : std::clamp (crowdBoost * std::log2 (std::max (1.0, open)), 0.0, 12.0);
            const double goal = boostDB == 0.0 ? 1.0 : std::pow (10.0, boostDB / 20.0);
            const double c = goal > boost ? boostRise : boostFall;
            boost = c * boost + (1.0 - c) * goal;
        }

        sum = 0.0;
        const double h = volume;
        for (int k = 0; k < n; ++k)
        {
            const double v = (volumeGoal == 1.0 && h == 1.0)
                               ? master[(size_t) k] * leveller * boost
                               : master[(size_t) k] * leveller * boost * (h + (volumeGoal - h) * (double) (k + 1) / (double) n);
            master[(size_t) k] = v;
            sum += v * v;
        }
        volume = volumeGoal;
        masterLevel = std::sqrt (sum / (double) n);

        if (! std::isfinite (leveller)) leveller = 1.0;
        if (! std::isfinite (boost)) boost = 1.0;
        if (! std::isfinite (volume)) volume = 1.0;
        for (int i = 0; i < numChannels; ++i)
        {
            if (! std::isfinite (envelopes[(size_t) i])) envelopes[(size_t) i] = 0.0;
            if (! std::isfinite (gains[(size_t) i])) gains[(size_t) i] = 1.0 / numChannels;
        }
        if (! std::isfinite (effective)) effective = 1.0;
    }

    struct Filter
    {
        double low = 0.0, high = 0.0;
    };

    int numChannels;
    std::vector<AutomixChannel> channelSettings;
    std::vector<Filter> filters;
    std::vector<double> envelopes, gains, excess, shares, targets, levels;
    std::vector<std::vector<double>> outputs;
    std::vector<double> master;
    double effective = 1.0, masterLevel = 0.0, leveller = 1.0, boost = 1.0, volume = 1.0;

private:
    double coefficient (double ms) const { return ms > 0.0 ? std::exp (-blockTime / (ms / 1000.0)) : 0.0; }

    void setBlockTime (double seconds)
    {
        blockTime = seconds;
        cA = coefficient (15.0);
        cR = coefficient (releaseMs);
        levellerFall = std::exp (-blockTime / 0.030);
        levellerRise = std::exp (-blockTime / 0.5);
        boostRise = std::exp (-blockTime / 0.25);
        boostFall = std::exp (-blockTime / 0.8);
    }

    const double shelfGain = std::pow (10.0, -0.8);
    const double lowCoefficient = 1.0 - std::exp (-2.0 * 3.14159265358979323846 * 180.0 / sampleRate);
    const double highCoefficient = 1.0 - std::exp (-2.0 * 3.14159265358979323846 * 3500.0 / sampleRate);
    double blockTime = 0.0, cA = 0.0, cR = 0.0, releaseMs = 400.0;
    double levellerFall = 0.0, levellerRise = 0.0, boostRise = 0.0, boostFall = 0.0;
    double target = 0.1, volumeGoal = 1.0, leadGain = 1.0, backingGain = 1.0, crowdBoost = 0.0;
    double noiseFloor = 1.0e-6, gainFloor = 0.0;
    int blockSize = -1;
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

/** Drives the automix and the scalar reference with the same inputs and settings, block
    by block, and compares everything a listener or a meter could see. */
struct Comparison
{
    Comparison (int channels, uint32_t seed)
        : numChannels (channels), random (seed), mix (channels, sampleRate, sampleRate / 512.0, -20.0),
          reference (channels, sampleRate / 512.0),
          inputs ((size_t) channels, std::vector<double> (Automix::maxBlockSize)), settings ((size_t) channels)
    {
        active.reset (new bool[(size_t) channels]);
        for (int i = 0; i < channels; ++i)
            active[(size_t) i] = true;
        // Both start from the same parameters: the automix's own initial target is -20 dB.
        reference.take (settings, mixSettings);
    }

    /** New random channel settings: trigger filters, groups, trim, mute, bypass, the
        reference channel and channels outside the automix. */
    void shuffleChannels()
    {
        std::uniform_int_distribution<int> pick (0, 9);
        for (int i = 0; i < numChannels; ++i)
        {
            auto& ch = settings[(size_t) i];
            ch.genderMode = (GenderMode) (pick (random) % 3);
            ch.vocalRole = (VocalRole) (pick (random) % 3);
            ch.trim = 0.25 + 0.2 * pick (random);
            ch.muted = pick (random) == 0;
            ch.bypassed = pick (random) == 1;
            ch.isReference = false;
            active[(size_t) i] = pick (random) != 2; // a stereo channel or a missing input
        }
        if (numChannels > 1)
            settings.back().isReference = true;
    }

    void shuffleSettings()
    {
        std::uniform_int_distribution<int> pick (0, 3);
        mixSettings.automixMode = pick (random) == 0 ? 1 : 0;
        mixSettings.leadGroupGainDB = -3.0 * pick (random);
        mixSettings.backingGroupGainDB = -2.0 * pick (random);
        mixSettings.crowdBoostDBPerDoubling = 1.5 * pick (random);
        mixSettings.masterVolumeDB = pick (random) == 0 ? -90.0 : -4.0 * pick (random);
        mixSettings.duckerReleaseMs = 100.0 + 200.0 * pick (random);
        mixSettings.masterTargetDB = -30.0 + 5.0 * pick (random);
    }

    /** One block of fresh noise, 0 to -60 dB per channel; brokenChannel (when 0 or more)
        carries a NaN in the middle of the block. */
    void block (int n, int brokenChannel = -1)
    {
        std::normal_distribution<double> noise (0.0, 1.0);
        std::uniform_int_distribution<int> loud (0, 4);
        // With alternating buffers, every other block arrives in a second set of buffers,
        // as from a driver that hands out its buffers in turn.
        auto& buffers = alternateBuffers && (blocksRun++ % 2 == 1) ? spareInputs : inputs;
        buffers.resize (inputs.size(), std::vector<double> (Automix::maxBlockSize));
        for (int i = 0; i < numChannels; ++i)
        {
            const double level = std::pow (10.0, -15.0 * loud (random) / 20.0); // 0 to -60 dB
            for (int k = 0; k < n; ++k)
                buffers[(size_t) i][(size_t) k] = level * noise (random);
        }
        if (brokenChannel >= 0)
            buffers[(size_t) brokenChannel][(size_t) n / 2] = std::numeric_limits<double>::quiet_NaN();

        std::vector<const double*> pointers;
        for (int i = 0; i < numChannels; ++i)
            pointers.push_back (i % 7 == 3 && ! active[(size_t) i] ? nullptr : buffers[(size_t) i].data());

        mix.setChannels (settings.data(), numChannels);
        mix.setSettings (mixSettings);
        reference.take (settings, mixSettings);
        mix.process (pointers.data(), n, active.get());
        reference.process (pointers.data(), n, active.get());
    }

    /** Returns the first difference found, or an empty text. */
    std::string firstDifference (int n) const
    {
        for (int i = 0; i < numChannels; ++i)
        {
            const double* out = mix.getChannelOutput (i);
            for (int k = 0; k < n; ++k)
                if (! same (out[k], reference.outputs[(size_t) i][(size_t) k]))
                    return "output of channel " + std::to_string (i) + " at sample " + std::to_string (k);
            if (! same (mix.getDetectorGains()[(size_t) i], reference.gains[(size_t) i]))
                return "detector gain of channel " + std::to_string (i);
            if (mix.getChannel (i).isReference != reference.channelSettings[(size_t) i].isReference)
                return "reference flag of channel " + std::to_string (i);
        }
        for (int k = 0; k < n; ++k)
            if (! same (mix.getMasterBus()[k], reference.master[(size_t) k]))
                return "master bus at sample " + std::to_string (k);
        if (! same (mix.getMasterLevel(), reference.masterLevel)) return "master level";
        if (! same (mix.getEffectiveChannelCount(), reference.effective)) return "effective channel count";
        if (! same (mix.getLevellerGain(), reference.leveller)) return "leveller gain";
        if (! same (mix.getCrowdBoostGain(), reference.boost)) return "crowd boost gain";
        if (! same (mix.getVolumeGain(), reference.volume)) return "volume gain";
        return {};
    }

    static bool same (double a, double b) { return a == b || (std::isnan (a) && std::isnan (b)); }

    int numChannels;
    std::mt19937 random;
    Automix mix;
    ScalarAutomix reference;
    std::vector<std::vector<double>> inputs, spareInputs;
    bool alternateBuffers = false;
    int blocksRun = 0;
    std::vector<AutomixChannel> settings;
    Automix::Settings mixSettings;
    std::unique_ptr<bool[]> active;
};
} // namespace

// Channel counts below, at and past whole vectors and groups of vectors, and the 49 of a
// full show; block lengths from 1 to 4096 samples, changing from block to block (which
// also changes every time constant).
TEST (AutomixLanes, EqualsThePlainArithmeticForEveryLengthCountAndSetting)
{
    const int counts[] = { 1, 2, 3, 4, 5, 7, 9, 13, 16, 17, 33, 49 };
    const int lengths[] = { 1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 127, 128, 129,
                            255, 256, 257, 511, 512, 513, 1000, 1023, 1024, 2047, 2048, 4095, 4096, 64, 64, 64 };

    for (const auto level : levelsToTest())
    {
        LevelGuard guard (level);
        for (int count : counts)
        {
            Comparison c (count, (uint32_t) (1000 + count));
            int blockIndex = 0;
            for (int n : lengths)
            {
                if (blockIndex % 6 == 0)
                    c.shuffleChannels();
                if (blockIndex % 4 == 0)
                    c.shuffleSettings();
                c.block (n);
                const auto difference = c.firstDifference (n);
                ASSERT_TRUE (difference.empty()) << levelName (level) << ", " << count << " channels, block "
                                                 << blockIndex << " of " << n << " samples: " << difference;
                ++blockIndex;
            }
        }
    }
}

// A long run at one length lets the gains, envelopes and filter states travel through
// attack and release as they do in a show, with a broken (NaN) input block on the way.
TEST (AutomixLanes, StaysEqualOverALongRunWithABrokenInput)
{
    for (const auto level : levelsToTest())
    {
        LevelGuard guard (level);
        for (int n : { 32, 64, 512 })
        {
            Comparison c (49, 77);
            c.shuffleChannels();
            for (int b = 0; b < 300; ++b)
            {
                if (b % 100 == 50)
                    c.shuffleSettings();
                c.block (n, b == 120 ? 5 : -1);
                const auto difference = c.firstDifference (n);
                ASSERT_TRUE (difference.empty()) << levelName (level) << ", " << n << " samples, block " << b << ": " << difference;
            }
        }
    }
}

// Channel inputs that come in other buffers from block to block, and channels that change
// their trigger filter or leave and rejoin the automix between runs of steady blocks.
TEST (AutomixLanes, FollowsChangingBuffersFiltersAndActivity)
{
    for (const auto level : levelsToTest())
    {
        LevelGuard guard (level);
        Comparison c (49, 4242);
        c.alternateBuffers = true;
        for (int b = 0; b < 120; ++b)
        {
            if (b % 10 == 0)
                c.shuffleChannels();
            c.block (32);
            const auto difference = c.firstDifference (32);
            ASSERT_TRUE (difference.empty()) << levelName (level) << ", block " << b << ": " << difference;
        }
    }
}

namespace
{
/** FNV-1a over the bit patterns of doubles. */
struct BitHash
{
    void add (double x)
    {
        uint64_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        for (int b = 0; b < 8; ++b)
        {
            value ^= (bits >> (8 * b)) & 0xffu;
            value *= 0x100000001b3ULL;
        }
    }
    uint64_t value = 0xcbf29ce484222325ULL;
};

/** A fixed show of 49 channels (trigger filters, groups, trim, a muted, a bypassed and an
    inactive channel, the reference last) run through block lengths of a live show; the
    hash covers every channel output, the master bus, the master level and the gains of
    every block. Inputs come from a small integer generator, so that no library's random
    numbers enter the result. */
uint64_t hashOfFixedShow()
{
    constexpr int channels = 49;
    Automix mix (channels, sampleRate, sampleRate / 64.0, -20.0);
    std::vector<AutomixChannel> settings ((size_t) channels);
    bool active[channels];
    for (int i = 0; i < channels; ++i)
    {
        auto& ch = settings[(size_t) i];
        ch.genderMode = (GenderMode) (i % 3);
        ch.vocalRole = (VocalRole) ((i / 3) % 3);
        ch.trim = 0.5 + 0.125 * (i % 7);
        ch.muted = i == 10;
        ch.bypassed = i == 20;
        active[i] = i != 30;
    }
    settings.back().isReference = true;
    Automix::Settings s;
    s.crowdBoostDBPerDoubling = 3.0;
    s.masterVolumeDB = -3.0;
    s.leadGroupGainDB = -2.0;
    s.backingGroupGainDB = -5.0;

    std::vector<std::vector<double>> inputs ((size_t) channels, std::vector<double> (Automix::maxBlockSize));
    std::vector<const double*> pointers;
    for (auto& in : inputs)
        pointers.push_back (in.data());
    uint32_t state = 12345;
    BitHash hash;
    int blockIndex = 0;
    for (int n : { 32, 64, 17, 512 })
    {
        for (int b = 0; b < 40; ++b, ++blockIndex)
        {
            for (int i = 0; i < channels; ++i)
            {
                // Each channel speaks in its own stretch of blocks, the rest of the time it is quiet.
                const double level = ((blockIndex / 8 + i) % 6 == 0) ? 0.3 : 0.001 * (1 + i % 4);
                for (int k = 0; k < n; ++k)
                {
                    state = state * 1664525u + 1013904223u;
                    inputs[(size_t) i][(size_t) k] = level * ((double) (state >> 8) / 8388608.0 - 1.0);
                }
            }
            if (blockIndex == 100)
                s.masterVolumeDB = 0.0;
            mix.setChannels (settings.data(), channels);
            mix.setSettings (s);
            mix.process (pointers.data(), n, active);
            for (int i = 0; i < channels; ++i)
            {
                for (int k = 0; k < n; ++k)
                    hash.add (mix.getChannelOutput (i)[k]);
                hash.add (mix.getDetectorGains()[(size_t) i]);
            }
            for (int k = 0; k < n; ++k)
                hash.add (mix.getMasterBus()[k]);
            hash.add (mix.getMasterLevel());
        }
    }
    return hash.value;
}
} // namespace

// The same fixed show gives the same bits as the automix gave when this hash was taken
// (every output, master and gain of every block), with either set of kernels.
TEST (AutomixLanes, FixedShowKeepsItsBits)
{
    constexpr uint64_t recorded = 0x8f3dc64b8b60998eULL;
    for (const auto level : levelsToTest())
    {
        LevelGuard guard (level);
        EXPECT_EQ (hashOfFixedShow(), recorded) << levelName (level);
    }
}
