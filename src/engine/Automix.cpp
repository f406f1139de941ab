#include "engine/Automix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace talvor
{
namespace dsp
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double bandNoiseFloor = 1.0e-6;
constexpr double bandGainFloorDB = -26.0;
constexpr double detectorAttackMs = 15.0;
constexpr double detectorReleaseMs = 400.0;

inline double dbToGain (double dB) noexcept { return std::pow (10.0, dB / 20.0); }

inline double rms (const double* x, int n) noexcept
{
    double sum = 0.0;
    for (int k = 0; k < n; ++k)
        sum += x[k] * x[k];
    return std::sqrt (sum / (double) n);
}

inline double exponentialCoefficient (double blockTime, double seconds) noexcept
{
    return std::exp (-blockTime / seconds);
}
} // namespace

//==============================================================================
Automix::VoiceFilter::VoiceFilter (double sr)
    : shelfGain (std::pow (10.0, -0.8)),
      lowCoefficient (1.0 - std::exp (-twoPi * 180.0 / sr)),
      highCoefficient (1.0 - std::exp (-twoPi * 3500.0 / sr))
{
}

void Automix::VoiceFilter::process (int filterMode, const double* x, double* out, int n) noexcept
{
    mode = filterMode;
    if (mode == 1)
    {
        double s = lowState;
        for (int k = 0; k < n; ++k)
        {
            const double lp = s + lowCoefficient * (x[k] - s);
            s = lp;
            out[k] = (x[k] - lp) + lp * shelfGain;
        }
        lowState = s;
    }
    else if (mode == 2)
    {
        double s = highState;
        for (int k = 0; k < n; ++k)
        {
            const double lp = s + highCoefficient * (x[k] - s);
            s = lp;
            out[k] = (x[k] - lp) * shelfGain + lp;
        }
        highState = s;
    }
    else
    {
        std::memcpy (out, x, sizeof (double) * (size_t) n);
    }
}

double Automix::VoiceFilter::weightedRms (int filterMode, const double* x, int n) noexcept
{
    mode = filterMode;
    double sum = 0.0;
    if (mode == 1)
    {
        double s = lowState;
        for (int k = 0; k < n; ++k)
        {
            const double lp = s + lowCoefficient * (x[k] - s);
            s = lp;
            const double w = (x[k] - lp) + lp * shelfGain;
            sum += w * w;
        }
        lowState = s;
    }
    else if (mode == 2)
    {
        double s = highState;
        for (int k = 0; k < n; ++k)
        {
            const double lp = s + highCoefficient * (x[k] - s);
            s = lp;
            const double w = (x[k] - lp) * shelfGain + lp;
            sum += w * w;
        }
        highState = s;
    }
    else
    {
        for (int k = 0; k < n; ++k)
            sum += x[k] * x[k];
    }
    return std::sqrt (sum / (double) n);
}

//==============================================================================
Automix::LevelDetector::LevelDetector (int channelCount, double blockTimeSeconds, double attack, double release,
                                       double linearNoiseFloor, double linearGainFloor)
    : numChannels (std::max (1, channelCount)),
      blockTime (blockTimeSeconds),
      attackMs (attack),
      attackCoefficient (coefficientFor (blockTimeSeconds, attack)),
      releaseMs (release),
      releaseCoefficient (coefficientFor (blockTimeSeconds, release)),
      noiseFloor (linearNoiseFloor),
      gainFloor (linearGainFloor),
      envelopes ((size_t) numChannels, 0.0),
      gains ((size_t) numChannels, 1.0 / (double) numChannels),
      excess ((size_t) numChannels, 0.0),
      shares ((size_t) numChannels, 0.0),
      targets ((size_t) numChannels, 0.0)
{
}

double Automix::LevelDetector::coefficientFor (double blockTimeSeconds, double ms) noexcept
{
    return ms > 0.0 ? std::exp (-blockTimeSeconds / (ms / 1000.0)) : 0.0;
}

void Automix::LevelDetector::setReleaseMs (double ms) noexcept
{
    if (ms == releaseMs)
        return;
    releaseMs = ms;
    releaseCoefficient = coefficientFor (blockTime, ms);
}

void Automix::LevelDetector::setBlockTime (double seconds) noexcept
{
    blockTime = seconds;
    attackCoefficient = coefficientFor (blockTime, attackMs);
    releaseCoefficient = coefficientFor (blockTime, releaseMs);
}

const std::vector<double>& Automix::LevelDetector::process (const double* levels) noexcept
{
    const int n = numChannels;
    const double cA = attackCoefficient, cR = releaseCoefficient;

    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double level = levels[i];
        const double c = level > envelopes[(size_t) i] ? cA : cR;
        envelopes[(size_t) i] = c * envelopes[(size_t) i] + (1.0 - c) * level;
        excess[(size_t) i] = std::max (envelopes[(size_t) i] - noiseFloor, 1.0e-12);
        sum += excess[(size_t) i];
    }

    double squares = 0.0;
    for (int i = 0; i < n; ++i)
    {
        shares[(size_t) i] = sum <= 1.0e-12 ? 1.0 / (double) n : excess[(size_t) i] / sum;
        squares += shares[(size_t) i] * shares[(size_t) i];
    }
    effectiveChannelCount = squares > 1.0e-12 ? 1.0 / squares : (double) n;

    for (int i = 0; i < n; ++i)
    {
        targets[(size_t) i] = std::max (gainFloor, shares[(size_t) i] * effectiveChannelCount);
        const double c = targets[(size_t) i] > gains[(size_t) i] ? cA : cR;
        gains[(size_t) i] = c * gains[(size_t) i] + (1.0 - c) * targets[(size_t) i];
    }
    return gains;
}

void Automix::LevelDetector::repairNonFinite() noexcept
{
    for (int i = 0; i < numChannels; ++i)
    {
        if (! std::isfinite (envelopes[(size_t) i]))
            envelopes[(size_t) i] = 0.0;
        if (! std::isfinite (gains[(size_t) i]))
            gains[(size_t) i] = 1.0 / (double) numChannels;
    }
    if (! std::isfinite (effectiveChannelCount))
        effectiveChannelCount = 1.0;
}

//==============================================================================
Automix::Automix (int channelCount, double sr, double blocksPerSecond, double initialTargetDB)
    : numChannels (std::max (1, channelCount)),
      sampleRate (sr > 0.0 ? sr : 48000.0),
      channels ((size_t) numChannels),
      targetDB (initialTargetDB),
      target (dbToGain (initialTargetDB)),
      musicalNoiseFloor (dbToGain (musicalNoiseFloorDB)),
      musicalGainFloor (dbToGain (musicalGainFloorDB)),
      bandGainFloor (dbToGain (bandGainFloorDB)),
      voiceFilters ((size_t) numChannels, VoiceFilter (sampleRate)),
      detector (numChannels, 1.0 / (blocksPerSecond > 0.0 ? blocksPerSecond : sampleRate / 512.0),
                detectorAttackMs, detectorReleaseMs, bandNoiseFloor, bandGainFloor),
      blockTime (1.0 / (blocksPerSecond > 0.0 ? blocksPerSecond : sampleRate / 512.0)),
      levels ((size_t) numChannels, 0.0)
{
    setBlockTime (blockTime);

    // One slab for all channel outputs, the master bus and the scratch, each at its full
    // capacity and 32-byte aligned, so no block length ever needs a reallocation.
    const size_t buffers = (size_t) numChannels + 2;
    storage.assign (buffers * (size_t) maxBlockSize + 4, 0.0);
    auto* base = storage.data();
    while ((reinterpret_cast<std::uintptr_t> (base) & 31u) != 0)
        ++base;

    channelOutputs.resize ((size_t) numChannels);
    for (size_t i = 0; i < (size_t) numChannels; ++i)
        channelOutputs[i] = base + i * (size_t) maxBlockSize;
    masterBus = base + (size_t) numChannels * (size_t) maxBlockSize;
    scratch = masterBus + maxBlockSize;
}

void Automix::setBlockTime (double seconds) noexcept
{
    blockTime = seconds;
    levellerFallCoefficient = exponentialCoefficient (blockTime, 0.030);
    levellerRiseCoefficient = exponentialCoefficient (blockTime, 0.5);
    boostRiseCoefficient = exponentialCoefficient (blockTime, 0.25);
    boostFallCoefficient = exponentialCoefficient (blockTime, 0.8);
    detector.setBlockTime (blockTime);
}

void Automix::setBlockSize (int n) noexcept
{
    n = std::clamp (n, 0, maxBlockSize);
    if (n == blockSize)
        return;

    blockSize = n;
    for (auto* buffer : channelOutputs)
        std::fill (buffer, buffer + n, 0.0);
    std::fill (masterBus, masterBus + n, 0.0);
    std::fill (scratch, scratch + n, 0.0);

    // The time constants follow the actual block length, whatever the device reported.
    if (n > 0)
        setBlockTime ((double) n / sampleRate);
}

void Automix::setChannels (const AutomixChannel* source, int count) noexcept
{
    if (source == nullptr)
        return;
    const int m = std::min (count, numChannels);
    for (int i = 0; i < m; ++i)
        channels[(size_t) i] = source[i];
}

void Automix::setSettings (const Settings& s) noexcept
{
    if (s.masterTargetDB != targetDB)
    {
        targetDB = s.masterTargetDB;
        target = dbToGain (targetDB);
    }
    if (s.masterVolumeDB != masterVolumeDB)
    {
        masterVolumeDB = s.masterVolumeDB;
        volumeGoal = masterVolumeDB <= -90.0 ? 0.0 : dbToGain (std::min (masterVolumeDB, 24.0));
    }
    if (s.leadGroupGainDB != leadGroupGainDB)
    {
        leadGroupGainDB = s.leadGroupGainDB;
        leadGain = dbToGain (leadGroupGainDB);
    }
    if (s.backingGroupGainDB != backingGroupGainDB)
    {
        backingGroupGainDB = s.backingGroupGainDB;
        backingGain = dbToGain (backingGroupGainDB);
    }
    crowdBoostDBPerDoubling = s.crowdBoostDBPerDoubling;
    detector.setReleaseMs (s.duckerReleaseMs);

    automixMode = s.automixMode;
    if (automixMode == 1)
    {
        if (s.automixMusicalNoiseFloorDB != musicalNoiseFloorDB)
        {
            musicalNoiseFloorDB = s.automixMusicalNoiseFloorDB;
            musicalNoiseFloor = dbToGain (musicalNoiseFloorDB);
        }
        if (s.automixMusicalGainFloorDB != musicalGainFloorDB)
        {
            musicalGainFloorDB = s.automixMusicalGainFloorDB;
            musicalGainFloor = dbToGain (musicalGainFloorDB);
        }
        detector.setFloors (musicalNoiseFloor, musicalGainFloor);
    }
    else
    {
        detector.setFloors (bandNoiseFloor, bandGainFloor);
    }
}

void Automix::setReference (int index) noexcept
{
    if (index >= 0 && index < numChannels)
        channels[(size_t) index].isReference = true;
}

void Automix::process (const double* const* channelBuffers, int n, const bool* active) noexcept
{
    if (n < 1 || n > maxBlockSize || channelBuffers == nullptr)
        return;

    setBlockSize (n);

    // Detection levels, through each channel's trigger filter.
    for (int i = 0; i < numChannels; ++i)
    {
        const auto& ch = channels[(size_t) i];
        const double* in = channelBuffers[i];
        if ((active == nullptr || active[i]) && in != nullptr)
        {
            const double level = voiceFilters[(size_t) i].weightedRms ((int) ch.genderMode, in, n);
            // A non-finite block (a broken input) counts as silence for the detector.
            levels[(size_t) i] = (ch.muted || ch.bypassed || ! std::isfinite (level)) ? 0.0 : level;
        }
        else
        {
            levels[(size_t) i] = 0.0;
        }
    }

    const auto& gains = detector.process (levels.data());

    // Gains, outputs and the master sum.
    std::fill (masterBus, masterBus + n, 0.0);
    for (int i = 0; i < numChannels; ++i)
    {
        const auto& ch = channels[(size_t) i];
        const double* in = channelBuffers[i];
        double* out = channelOutputs[(size_t) i];

        if ((active == nullptr || active[i]) && in != nullptr)
        {
            const double group = ch.vocalRole == VocalRole::lead ? leadGain
                               : ch.vocalRole == VocalRole::backing ? backingGain
                                                                    : 1.0;
            const double g = ch.muted ? 0.0
                           : ch.bypassed ? group * ch.trim
                                         : gains[(size_t) i] * ch.trim * group;
            if (ch.isReference)
            {
                for (int k = 0; k < n; ++k)
                    out[k] = g * in[k];
            }
            else
            {
                for (int k = 0; k < n; ++k)
                {
                    out[k] = g * in[k];
                    masterBus[k] += out[k];
                }
            }
        }
        else
        {
            std::fill (out, out + n, 0.0);
        }
    }

    // Levelling: never rises on a master more than 20 dB under the target.
    const double m = rms (masterBus, n);
    if (std::isfinite (m))
    {
        const double m1 = std::max (m, 1.0e-9);
        const double desired = std::clamp (target / m1, levellerMinGain, levellerMaxGain);
        if (! (m1 < target / holdRatio && desired > levellerGain))
        {
            const double c = levellerGain > desired ? levellerFallCoefficient : levellerRiseCoefficient;
            levellerGain = c * levellerGain + (1.0 - c) * desired;
        }

        // Crowd boost, from the master before levelling.
        const double x = std::max (0.0, m / 1.0e-4);
        const double open = 1.0 + (detector.getEffectiveChannelCount() - 1.0) * std::min (1.0, x);
        const double boostDB = crowdBoostDBPerDoubling == 0.0
                                   ? 0.0
                                   : std::clamp (crowdBoostDBPerDoubling * std::log2 (std::max (1.0, open)), 0.0, 12.0);
        const double goal = boostDB == 0.0 ? 1.0 : dbToGain (boostDB);
        const double c = goal > boostGain ? boostRiseCoefficient : boostFallCoefficient;
        boostGain = c * boostGain + (1.0 - c) * goal;
    }

    // Master volume, ramped linearly over the block onto its new value.
    const double goalV = volumeGoal;
    const double lg = levellerGain, bg = boostGain;
    double sum = 0.0;
    if (goalV == 1.0 && volumeGain == 1.0)
    {
        for (int k = 0; k < n; ++k)
        {
            const double v = masterBus[k] * lg * bg;
            masterBus[k] = v;
            sum += v * v;
        }
    }
    else
    {
        const double h = volumeGain;
        for (int k = 0; k < n; ++k)
        {
            const double v = masterBus[k] * lg * bg * (h + (goalV - h) * (double) (k + 1) / (double) n);
            masterBus[k] = v;
            sum += v * v;
        }
        volumeGain = goalV;
    }
    masterLevel = std::sqrt (sum / (double) n);

    // State that went non-finite (a broken parameter) starts afresh instead of staying stuck.
    if (! std::isfinite (levellerGain)) levellerGain = 1.0;
    if (! std::isfinite (boostGain)) boostGain = 1.0;
    if (! std::isfinite (volumeGain)) volumeGain = 1.0;
    detector.repairNonFinite();
}
} // namespace dsp
} // namespace talvor
