#pragma once

#include "engine/AutomixChannel.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace talvor
{
namespace dsp
{
/** The gain-sharing core: measures each channel through its trigger filter, shares gain
    so that active channels sit near unity and idle ones fall to a floor, applies trim,
    mute, bypass and the Lead/Backing group gains, sums into a master bus, levels the
    master, adds the crowd boost and ramps the master volume.

    Channels are processed side by side in vector lanes (trigger filters and levels, the
    detector's per-channel steps, gains and the master sum), each lane doing exactly the
    arithmetic of its channel in the plain per-channel order, so the results do not depend
    on the lane width the processor offers.

    Runs on the audio thread only, once per block. Every buffer has its full capacity of
    maxBlockSize samples from construction; nothing allocates after that. */
class Automix
{
public:
    static constexpr int maxBlockSize = 4096;

    /** The master and detector values the automix takes from the parameter set every
        block. The defaults are those of a fresh parameter set. */
    struct Settings
    {
        double masterTargetDB = -20.0;
        double masterVolumeDB = 0.0;
        double leadGroupGainDB = 0.0;
        double backingGroupGainDB = 0.0;
        double crowdBoostDBPerDoubling = 0.0;
        double duckerReleaseMs = 400.0;
        int automixMode = 0; // 1 musical, anything else band
        double automixMusicalNoiseFloorDB = -45.0;
        double automixMusicalGainFloorDB = -40.0;
    };

    /** Per-channel detection weighting: male mode counts lows 16 dB less, female mode
        highs; neutral passes the signal. Shapes only the detection copy. */
    class VoiceFilter
    {
    public:
        explicit VoiceFilter (double sampleRate = 48000.0);

        /** Weights n samples of x (by the given GenderMode value) into out. */
        void process (int mode, const double* x, double* out, int n) noexcept;

        /** Weights n samples as process() does and returns the RMS of the weighted signal
            without storing it. */
        double weightedRms (int mode, const double* x, int n) noexcept;

        int mode = 0;
        double shelfGain;
        double lowCoefficient;
        double lowState = 0.0;
        double highCoefficient;
        double highState = 0.0;
    };

    /** Per-block envelope follower and gain sharing over all channels. */
    class LevelDetector
    {
    public:
        LevelDetector (int numChannels, double blockTimeSeconds, double attackMs, double releaseMs,
                       double noiseFloor, double gainFloor);

        /** Recomputes the release coefficient when ms differs from the stored value. */
        void setReleaseMs (double ms) noexcept;

        /** Recomputes both coefficients for another block length. */
        void setBlockTime (double seconds) noexcept;

        void setFloors (double linearNoiseFloor, double linearGainFloor) noexcept
        {
            noiseFloor = linearNoiseFloor;
            gainFloor = linearGainFloor;
        }

        /** One block: levels holds one linear block RMS per channel. Returns the smoothed gains. */
        const std::vector<double>& process (const double* levels) noexcept;

        /** Puts any non-finite envelope or gain back to its start value. */
        void repairNonFinite() noexcept;

        int getNumChannels() const noexcept { return numChannels; }
        const std::vector<double>& getGains() const noexcept { return gains; }
        double getEffectiveChannelCount() const noexcept { return effectiveChannelCount; }
        double getAttackCoefficient() const noexcept { return attackCoefficient; }
        double getReleaseCoefficient() const noexcept { return releaseCoefficient; }
        double getNoiseFloor() const noexcept { return noiseFloor; }
        double getGainFloor() const noexcept { return gainFloor; }

    private:
        static double coefficientFor (double blockTime, double ms) noexcept;

        int numChannels;
        double blockTime;
        double attackMs;
        double attackCoefficient;
        double releaseMs;
        double releaseCoefficient;
        double noiseFloor;
        double gainFloor;
        double effectiveChannelCount = 1.0;
        bool allFinite = true; // every envelope and gain after the last process()
        std::vector<double> envelopes, gains, excess, shares, targets;
    };

    /** channels: mono channels plus the reference; blocksPerSecond = sampleRate / device
        buffer size; targetDB: the starting levelling target. */
    Automix (int channels, double sampleRate, double blocksPerSecond, double targetDB);

    /** Sets the logical block length (clamped to 0..maxBlockSize). A changed length
        zeroes the buffers and recomputes every per-block coefficient from the new block
        time; it never allocates. */
    void setBlockSize (int n) noexcept;

    /** Copies the channel settings, as many entries as both hold. */
    void setChannels (const AutomixChannel* source, int count) noexcept;

    /** Takes the master and detector values for the next block. Unchanged dB values cost
        nothing; changed ones are converted once. */
    void setSettings (const Settings& settings) noexcept;

    /** Marks one entry as the reference channel: it shares like a microphone but is
        never summed into the master. */
    void setReference (int index) noexcept;

    /** Takes a whole parameter set: anything with the fields automixChannels (a vector of
        AutomixChannel), masterTargetDB, masterVolumeDB, leadGroupGainDB,
        backingGroupGainDB, crowdBoostDBPerDoubling, duckerReleaseMs, automixMode,
        automixMusicalNoiseFloorDB and automixMusicalGainFloorDB. No allocation. */
    template <typename ParameterSet>
    void takeParameterSet (const ParameterSet& p) noexcept
    {
        setChannels (p.automixChannels.data(), (int) p.automixChannels.size());
        Settings s;
        s.masterTargetDB = p.masterTargetDB;
        s.masterVolumeDB = p.masterVolumeDB;
        s.leadGroupGainDB = p.leadGroupGainDB;
        s.backingGroupGainDB = p.backingGroupGainDB;
        s.crowdBoostDBPerDoubling = p.crowdBoostDBPerDoubling;
        s.duckerReleaseMs = p.duckerReleaseMs;
        s.automixMode = (int) p.automixMode;
        s.automixMusicalNoiseFloorDB = p.automixMusicalNoiseFloorDB;
        s.automixMusicalGainFloorDB = p.automixMusicalGainFloorDB;
        setSettings (s);
    }

    /** One block of n samples (1..maxBlockSize; other lengths do nothing). channelBuffers
        holds one input buffer per channel; a null active table counts every channel as
        active. Leaves one output per channel and the finished master bus. */
    void process (const double* const* channelBuffers, int n, const bool* active) noexcept;

    int getNumChannels() const noexcept { return numChannels; }
    int getBlockSize() const noexcept { return blockSize; }
    double getSampleRate() const noexcept { return sampleRate; }
    const AutomixChannel& getChannel (int i) const noexcept { return channels[(size_t) i]; }

    /** Channel i with its gain applied, getBlockSize() samples. */
    const double* getChannelOutput (int i) const noexcept { return channelOutputs[(size_t) i]; }
    const double* getMasterBus() const noexcept { return masterBus; }
    /** RMS of the finished master bus of the last block. */
    double getMasterLevel() const noexcept { return masterLevel; }
    /** The detector's smoothed gains, without trim, group, mute or bypass. */
    const std::vector<double>& getDetectorGains() const noexcept { return detector.getGains(); }
    double getEffectiveChannelCount() const noexcept { return detector.getEffectiveChannelCount(); }
    double getLevellerGain() const noexcept { return levellerGain; }
    double getCrowdBoostGain() const noexcept { return boostGain; }
    double getVolumeGain() const noexcept { return volumeGain; }
    const LevelDetector& getDetector() const noexcept { return detector; }

private:
    void setBlockTime (double seconds) noexcept;

    // Everything below is owned by the audio thread once the automix runs.
    int numChannels;
    double sampleRate;
    std::vector<AutomixChannel> channels;

    double leadGroupGainDB = 0.0, backingGroupGainDB = 0.0, crowdBoostDBPerDoubling = 0.0, masterVolumeDB = 0.0;
    double targetDB, target;
    double leadGain = 1.0, backingGain = 1.0;
    int automixMode = 0;
    double musicalNoiseFloorDB = -45.0, musicalNoiseFloor;
    double musicalGainFloorDB = -40.0, musicalGainFloor;
    double bandGainFloor;
    double volumeGoal = 1.0; // linear form of masterVolumeDB

    std::vector<VoiceFilter> voiceFilters;
    LevelDetector detector;

    double blockTime;
    double levellerFallCoefficient = 0.0, levellerRiseCoefficient = 0.0;
    static constexpr double levellerMaxGain = 3.1622776601683795;   // +10 dB
    static constexpr double levellerMinGain = 0.063095734448019325; // -24 dB
    static constexpr double holdRatio = 10.0;                       // 20 dB
    double levellerGain = 1.0;
    double boostGain = 1.0;
    double volumeGain = 1.0;
    double boostRiseCoefficient = 0.0, boostFallCoefficient = 0.0;
    bool boostWasFullyOpen = false;          // the last block's master opened the boost on the whole count
    double lastBoostDB = 0.0, lastBoostGoal = 1.0; // the last boost in dB and its linear gain
    /** The boost's linear goal for an opening count (1 when there is no boost). */
    double crowdBoostGoal (double open) noexcept;

    std::vector<double> levels;

    /** The channels of one block as lanes of the vector kernels: the detection copies
        (trigger filters, then the plain ones) and the channels summed into the master.
        Sized at construction for every channel plus padding lanes. */
    struct Lanes
    {
        void resize (int count);
        int count = 0;
        std::vector<const double*> inputs;
        std::vector<double*> outputs;
        std::vector<double> coefficients, differenceGains, lowpassGains, states, values;
        std::vector<int> channels;
    };
    Lanes filteredLanes, plainLanes, mixLanes;
    std::vector<int> femaleChannels; // the female trigger filters of a block, before they join the lanes
    // What the lanes were laid out for: each channel's buffer (null when inactive) and filter.
    std::vector<const double*> laidOutInputs;
    std::vector<int> laidOutModes;
    int laidOutMales = 0;
    bool lanesLaidOut = false;
    void layOutLanes (const double* const* channelBuffers, const bool* active) noexcept;
    void detectLevels (const double* const* channelBuffers, int n, const bool* active) noexcept;
    void mixChannels (const double* const* channelBuffers, int n, const bool* active) noexcept;

    std::vector<double> storage;           // every buffer below, maxBlockSize each, 32-byte aligned
    std::vector<double*> channelOutputs;
    double* masterBus = nullptr;
    double* scratch = nullptr;             // stays zero: the input of padding lanes
    int blockSize = -1;
    double masterLevel = 0.0;

    JUCE_DECLARE_NON_COPYABLE (Automix)
};
} // namespace dsp
} // namespace talvor
