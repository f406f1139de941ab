/*
 * Finds feedback peaks in the incoming audio and cuts them with a bank of peaking-filter notches.
 * process copies each block into a ring buffer before any filtering, so analysis sees the
 * unfiltered input. It then runs the active notch slots in series and then the denoiser. Every
 * notchUpdateInterval samples, updateNotches glides the notch depths. Every hop, analyseFrame
 * windows and transforms the ring, finds and tracks peaks, and calls placeNotch when a detection
 * test passes. The slots are shared by the audio path and the control calls (clearAll, keepLive,
 * restoreFilters, getFilter), and updateThresholds must rerun whenever the settings change.
 */
#include "antifeedback/FeedbackSuppressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace talvor
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

// Ratio table of the related-peak test: entries 0..3 lie below or between harmonics,
// entries 4 and 5 are harmonics.
constexpr double relatedRatios[6] = { 0.5, 1.0 / 3.0, 2.0 / 3.0, 1.5, 2.0, 3.0 };

// A NaN fails the `v >= lo` test and so comes out as lo; for example, clampNanSafe (NaN, 0.0, 1.0)
// gives 0.0.
template <typename T>
inline T clampNanSafe (T v, T lo, T hi) noexcept
{
    if (! (v >= lo))
        return lo;
    return v > hi ? hi : v;
}

// Zero, negative and NaN rates all fall back to 48 kHz, so the sizes and times below are never
// derived from a rate that is not positive.
double rateOrDefault (double rate) noexcept
{
    return rate > 0.0 ? rate : 48000.0;
}

/** The bin power whose level (10 log10 (power) + offset) is the given one. */
double powerAtLevel (double levelDB, float offsetDB) noexcept
{
    // This is the inverse of the level formula in levelDB. With fftSize 2048 the offset is about
    // -54.2 dB, so a level of -12 dB maps to a power of 10^4.22, about 16,600.
    return std::pow (10.0, (levelDB - offsetDB) / 10.0);
}

// A level is taken in single precision (a float logarithm, times ten, plus the offset), so
// it can stray from the exact decibels of its power by some millionths of a dB. A power
// below this share of a threshold's power (0.0043 dB under it) is certainly under the
// threshold as a level too; everything nearer is decided on the level itself.
constexpr double powerMargin = 0.999;
} // namespace

//==============================================================================
FeedbackSuppressor::Settings FeedbackSuppressor::Settings::clamped() const noexcept
{
    // A NaN field is clamped to its lower bound, so the result holds no NaN and can be compared
    // with operator== reliably.
    Settings s = *this;
    s.sensitivity = clampNanSafe (sensitivity, 0.0, 1.0);
    s.maxDepthDB = clampNanSafe (maxDepthDB, 3.0, 24.0);
    s.filterQ = clampNanSafe (filterQ, 8.0, 80.0);
    s.maxFixedFilters = std::clamp (maxFixedFilters, 0, 12);
    s.liveHoldSeconds = clampNanSafe (liveHoldSeconds, 2.0, 120.0);
    return s;
}

// applySettings uses this to skip updateThresholds when nothing changed; every field takes part.
bool FeedbackSuppressor::Settings::operator== (const Settings& o) const noexcept
{
    return mode == o.mode && sensitivity == o.sensitivity && maxDepthDB == o.maxDepthDB
        && filterQ == o.filterQ && maxFixedFilters == o.maxFixedFilters
        && liveHoldSeconds == o.liveHoldSeconds && denoise == o.denoise && dereverb == o.dereverb;
}

//==============================================================================
FeedbackSuppressor::FeedbackSuppressor (double rate, int analysisPhase)
    : sampleRate (rateOrDefault (rate)),
      denoiser (rateOrDefault (rate))
{
    // The order grows with the rate, which keeps the bin spacing near 23.4 Hz: 48 kHz gives 2048
    // points and 96 kHz gives 4096.
    if (sampleRate <= 50000.0)
        fftOrder = 11;
    else if (sampleRate <= 100000.0)
        fftOrder = 12;
    else
        fftOrder = 13;

    fftSize = 1 << fftOrder;
    // A quarter-frame hop gives 75% overlap; at order 11 that is a hop of 512 samples and 1024
    // bins.
    hopSize = fftSize / 4;
    binCount = fftSize / 2;

    window.resize ((size_t) fftSize);
    // This is a Hann window; dividing by fftSize rather than fftSize - 1 makes it periodic.
    for (int n = 0; n < fftSize; ++n)
        window[(size_t) n] = (float) (0.5 - 0.5 * std::cos (twoPi * n / fftSize));

    fft = std::make_unique<juce::dsp::FFT> (fftOrder);
    // There are two frame buffers (current and previous) for the phase-based frequency estimate.
    // Each is twice fftSize long because JUCE's real-only transform works in place on an array of
    // that size.
    for (auto& f : frames)
        f.assign ((size_t) fftSize * 2, 0.0f);
    inputRing.assign ((size_t) fftSize, 0.0f);
    binPower.assign ((size_t) binCount, 0.0f);
    spectrumDB.assign ((size_t) binCount, -120.0f);

    for (auto& s : slots)
        s = NotchSlot {};

    const double binHz = sampleRate / fftSize;
    // The Hann window's coherent gain is 0.5, so a full-scale sine centred on a bin has a
    // magnitude of about N/4. Adding 20 log10 (4/N) puts that sine near 0 dB; for N = 2048 the
    // offset is about -54.2 dB.
    levelOffsetDB = (float) (20.0 * std::log10 (4.0 / fftSize));
    loudBinPower = powerAtLevel (-12.0, levelOffsetDB);
    // The analysis range starts near 70 Hz and never below bin 2. It ends at 20 kHz or 0.45 of the
    // rate. At 48 kHz with 23.4375 Hz bins this gives minBin 3 and maxBin 853.
    minBin = std::max (2, (int) std::ceil (70.0 / binHz));
    maxBin = std::min ((int) (std::min (0.45 * sampleRate, 20000.0) / binHz), fftSize / 2 - 2);

    // Band m is centred at 40·r^m, so m = 159 lands at 40 × 500 = 20 kHz.
    const double r = std::pow (500.0, 1.0 / 159.0);
    const double sqrtR = std::sqrt (r);
    for (int m = 0; m < numDisplayBands; ++m)
    {
        const double c = 40.0 * std::pow (r, m);
        const double lowerEdge = c / sqrtR / binHz;
        const double upperEdge = c * sqrtR / binHz;
        // A band spanning at least one bin shows its loudest bin. A narrower band interpolates
        // between the two bins around its centre. For example, band 0 at 40 Hz and 48 kHz is about
        // 0.07 bins wide: x = 1.707, so it blends bins 1 and 2 with fraction 0.707.
        if (upperEdge - lowerEdge >= 1.0)
        {
            bandLower[(size_t) m] = std::min (binCount - 1, std::max (1, (int) std::ceil (lowerEdge)));
            bandUpper[(size_t) m] = std::min (binCount - 1, std::max (1, (int) std::floor (upperEdge)));
            bandFraction[(size_t) m] = -1.0f;
        }
        else
        {
            // The clamp keeps bandUpper = bandLower + 1 inside binCount - 1.
            const double x = std::min ((double) (binCount - 2), std::max (1.0, c / binHz));
            bandLower[(size_t) m] = (int) std::floor (x);
            bandUpper[(size_t) m] = bandLower[(size_t) m] + 1;
            bandFraction[(size_t) m] = (float) (x - bandLower[(size_t) m]);
        }
    }

    // The phase offsets this instance's first analysis by phase × (hopSize / numAnalysisPhases)
    // samples, so instances with different phases analyse at different samples. reset returns to
    // the same offset.
    hopFillStart = std::clamp (analysisPhase, 0, numAnalysisPhases - 1) * (hopSize / numAnalysisPhases);
    hopFill = hopFillStart;

    // These rates are 300 dB/s attack and 20 dB/s release, counted per update, and 1.5 dB/s hold
    // release counted per hop. At 48 kHz with a hop of 512, the hold release is 0.016 dB per hop.
    attackDBPerUpdate = 300.0 * notchUpdateInterval / sampleRate;
    releaseDBPerUpdate = 20.0 * notchUpdateInterval / sampleRate;
    holdReleaseDBPerHop = 1.5 * hopSize / sampleRate;

    updateThresholds();
}

// Uses the same spacing as the constructor's band table, so a band index maps to the same centre
// in both places.
double FeedbackSuppressor::bandCentreHz (int band) noexcept
{
    return 40.0 * std::pow (std::pow (500.0, 1.0 / 159.0), band);
}

//==============================================================================
void FeedbackSuppressor::applySettings (const Settings& newSettings) noexcept
{
    // Clamping before the comparison means out-of-range input that clamps to the current settings
    // does not trigger a recompute.
    const auto c = newSettings.clamped();
    if (c == settings)
        return;
    settings = c;
    updateThresholds();
}

int FeedbackSuppressor::hops (double seconds) const noexcept
{
    const double hopSeconds = (double) hopSize / sampleRate;
    // Seconds are rounded to whole hops: 0.24 s at 48 kHz is 0.24 / 0.010667 = 22.5 hops, which
    // rounds to 23.
    return (int) std::round (seconds / hopSeconds);
}

void FeedbackSuppressor::updateThresholds() noexcept
{
    denoiser.setSwitches (settings.denoise, settings.dereverb);

    const double s = settings.sensitivity;
    // A sensitivity of 0 gives the first value and 1 the second, so higher sensitivity means
    // shorter times and lower levels.
    auto lerp = [s] (double a, double b) { return a + (b - a) * s; };
    const bool setup = settings.mode == (int) AntiFeedbackMode::setup;

    auto& t = thresholds;
    // Setup mode reacts faster than live mode. Every frame count has a floor of 3 hops.
    t.persistFrames = std::max (3, hops (setup ? lerp (0.10, 0.04) : lerp (0.24, 0.07)));
    // growthFrames never exceeds persistFrames.
    t.growthFrames = std::max (3, std::min (hops (lerp (0.07, 0.04)), t.persistFrames));
    // The cap of 16 matters because isSteadyGrowth returns false for a count above
    // growthHistorySize.
    t.longGrowthFrames = std::min (16, std::max (2 * t.growthFrames, hops (lerp (0.16, 0.10))));
    t.steadyLimitFrames = 3 * t.persistFrames;
    t.toneFrames = std::max (3 * t.persistFrames, hops (lerp (0.8, 0.4)));
    // The backoff stays below persistFrames, so persistFrames - retriggerBackoff is at least 1. At
    // 48 kHz hops (0.07) is 7, and with persistFrames 23 that leaves 16.
    t.retriggerBackoff = std::min (std::max (5, hops (0.07)), t.persistFrames - 1);
    t.peakFloorDB = (float) lerp (-40.0, -62.0);
    t.prominenceDB = (float) lerp (16.0, 8.0);
    t.narrownessDB = (float) lerp (20.0, 12.0);
    t.relatedPeakDB = (float) lerp (26.0, 14.0);
    t.liveHoldSamples = (int64_t) (settings.liveHoldSeconds * sampleRate);
    peakFloorPower = powerAtLevel (t.peakFloorDB, levelOffsetDB);

    // Lowering maxDepthDB also lowers the targets of notches already held. Releasing notches keep
    // gliding to 0.
    for (auto& slot : slots)
        if (slot.active && ! slot.releasing)
            slot.targetDepthDB = std::min (slot.targetDepthDB, settings.maxDepthDB);
}

//==============================================================================
void FeedbackSuppressor::process (float* samples, int count) noexcept
{
    int done = 0;
    while (done < count)
    {
        // A chunk never crosses an update boundary, so the coefficients change only between chunks
        // and updateNotches runs exactly when chunkFill reaches notchUpdateInterval.
        const int chunk = std::min (notchUpdateInterval - chunkFill, count - done);
        float* p = samples + done;

        // Into the ring as it arrives, in at most two runs (up to its end, then from its start).
        const int firstRun = std::min (chunk, fftSize - ringWrite);
        // The ring takes the samples before the notches and denoiser change them, so a notched
        // howl still shows in the spectrum and can keep its notch hit.
        std::copy (p, p + firstRun, inputRing.data() + ringWrite);
        std::copy (p + firstRun, p + chunk, inputRing.data());
        ringWrite = (ringWrite + chunk) % fftSize;

        // The notches in series, slot 0 first, run side by side (see BiquadCascade).
        int running[numNotchSlots];
        int runningCount = 0;
        // The cascade is rebuilt for each chunk from the slots' coefficients and states. Each
        // state is written back below, so filter memory persists per slot while slots come and go.
        // Slots whose coefficients have not yet been computed are passed over and their states
        // stay as they are.
        notchCascade.clear();
        for (int k = 0; k < numNotchSlots; ++k)
        {
            const auto& slot = slots[(size_t) k];
            if (slot.active && slot.computedDepthDB > 0.0)
            {
                running[runningCount++] = k;
                notchCascade.add ({ slot.b0, slot.b1, slot.b2, slot.a1, slot.a2, slot.z1, slot.z2 });
            }
        }

        if (runningCount > 0)
        {
            notchCascade.process (p, chunk);
            for (int k = 0; k < runningCount; ++k)
            {
                auto& slot = slots[(size_t) running[k]];
                slot.z1 = notchCascade.getStage (k).z1;
                slot.z2 = notchCascade.getStage (k).z2;
            }
        }

        denoiser.process (p, chunk);

        chunkFill += chunk;
        hopFill += chunk;
        sampleClock += chunk;
        done += chunk;

        // A hop is checked only at an update boundary, so analysis happens at those boundaries.
        // hopFill resets to 0 there, whatever it had reached.
        if (chunkFill >= notchUpdateInterval)
        {
            chunkFill = 0;
            updateNotches();
            if (hopFill >= hopSize)
            {
                hopFill = 0;
                analyseFrame();
            }
        }
    }
}

void FeedbackSuppressor::reset() noexcept
{
    // Only the filter memories are cleared; the notches themselves and their depths stay in place.
    for (auto& slot : slots)
        slot.z1 = slot.z2 = 0.0;
    std::fill (inputRing.begin(), inputRing.end(), 0.0f);
    ringWrite = 0;
    chunkFill = 0;
    hopFill = hopFillStart;
    // Clearing this flag stops the next frame from estimating frequency by comparing phase with a
    // frame taken before the reset.
    hasPreviousFrame = false;
    denoiser.reset();
    clearTracks();
}

//==============================================================================
void FeedbackSuppressor::analyseFrame() noexcept
{
    auto& cur = frames[(size_t) currentFrame];
    const int N = fftSize;

    // The ring's write position holds the oldest sample.
    const int firstPart = N - ringWrite;
    juce::FloatVectorOperations::multiply (cur.data(), inputRing.data() + ringWrite, window.data(), firstPart);
    juce::FloatVectorOperations::multiply (cur.data() + firstPart, inputRing.data(), window.data() + firstPart, N - firstPart);

    // With only non-negative frequencies requested, bin b's real and imaginary parts sit at
    // indices 2b and 2b + 1.
    fft->performRealOnlyForwardTransform (cur.data(), true);

    // The power of every bin. Levels in dB are taken from it only where they are read.
    float* power = binPower.data();
    uint32_t largestBits = 0; // of the magnitudes: at or above those of infinity for an infinite or NaN power
    for (int b = 1; b < binCount; ++b)
    {
        const float re = cur[(size_t) (2 * b)], im = cur[(size_t) (2 * b + 1)];
        const float p = re * re + im * im;
        power[b] = p;
        uint32_t bits;
        std::memcpy (&bits, &p, sizeof bits);
        // With the sign bit cleared, the bit patterns of floats order the same way as their
        // magnitudes, and infinity or NaN give patterns at or above 0x7f800000.
        largestBits = std::max (largestBits, bits & 0x7fffffffu);
    }
    // powersFinite decides whether maxLevelDB and checkLoudestBin may take the shortcut of
    // searching by power.
    powersFinite = largestBits < 0x7f800000u;
    double sum = 0.0;
    for (int b = minBin; b <= maxBin; ++b)
        sum += power[b];
    // NaN marks each level as not yet computed; levelDB fills them on demand.
    std::fill (spectrumDB.begin(), spectrumDB.end(), std::numeric_limits<float>::quiet_NaN());
    displayCurrent = false;

    // Locked mode does no detection at all, but live notches below still wear off through
    // releaseExpiredNotches.
    if (settings.mode == (int) AntiFeedbackMode::locked)
    {
        clearTracks();
    }
    else
    {
        const double meanPower = sum / (maxBin - minBin + 1);
        // The mean is taken over the analysis range, and a near-zero mean floors at -120 dB, the
        // same floor levelDB uses.
        const float meanDB = meanPower <= 1e-20 ? -120.0f : (float) (10.0 * std::log10 (meanPower)) + levelOffsetDB;
        findCandidates (meanDB);
        trackCandidates();
        checkLoudestBin (meanDB);
    }

    releaseExpiredNotches();

    // The frame just analysed becomes the previous frame for the next phase comparison.
    currentFrame = 1 - currentFrame;
    hasPreviousFrame = true;
}

float FeedbackSuppressor::levelDB (int bin) const noexcept
{
    // Bin 0 is never given a power, so neighbour checks that reach it read bin 1 instead.
    if (bin == 0)
        bin = 1; // bin 0 shows the level of bin 1
    float& level = spectrumDB[(size_t) bin];
    // A NaN level fails self-equality, which tells the cached levels apart from those still to
    // compute.
    if (level == level)
        return level;
    const float p = binPower[(size_t) bin];
    // For example, a power of 1e4 with the 2048-point offset gives 40 - 54.2 = -14.2 dB.
    level = p <= 1e-20f ? -120.0f : 10.0f * std::log10 (p) + levelOffsetDB;
    return level;
}

float FeedbackSuppressor::maxLevelDB (int lower, int upper) const noexcept
{
    auto plainMax = [this, lower, upper]
    {
        float best = levelDB (lower);
        for (int b = lower + 1; b <= upper; ++b)
            best = std::max (best, levelDB (b));
        return best;
    };
    // A NaN or infinite power would spoil the comparisons on powers, so every bin's level is
    // compared directly instead.
    if (! powersFinite)
        return plainMax();

    // Levels rise with the power (up to their rounding, which the margin covers), and a
    // power of 1e-20 or less shows as -120 dB: the highest level is that of a bin near the
    // highest power, or -120.
    const float* power = binPower.data();
    float most = power[lower];
    bool floored = false;
    for (int b = lower; b <= upper; ++b)
    {
        most = std::max (most, power[b]);
        floored = floored || power[b] <= 1e-20f;
    }
    if (most <= 1e-20f)
        return -120.0f;
    // When a bin in the range is floored at -120 dB, that floor is the least the result can be,
    // even if the bins near the top power round lower.
    float best = floored ? -120.0f : -std::numeric_limits<float>::infinity();
    const float near = (float) (most * powerMargin);
    for (int b = lower; b <= upper; ++b)
        if (power[b] >= near)
            best = std::max (best, levelDB (b));
    return best;
}

void FeedbackSuppressor::findCandidates (float meanDB) noexcept
{
    const auto& t = thresholds;
    candidateCount = 0;

    // A peak stands above the peak floor and the prominence over the mean: no bin with
    // less power than both ask can be one.
    const double prominencePower = powerAtLevel ((double) meanDB + t.prominenceDB, levelOffsetDB);
    const float least = (float) (std::max (peakFloorPower, prominencePower) * powerMargin);
    const float* power = binPower.data();

    for (int b = minBin; b <= maxBin; ++b)
    {
        // The negated test also skips a NaN power.
        if (! (power[b] > least))
            continue;
        const float L = levelDB (b);
        // A peak must be strictly above its lower neighbour and at least equal to its upper one,
        // so on a two-bin flat top only the lower bin counts.
        if (! (L > t.peakFloorDB && L - meanDB > t.prominenceDB && L > levelDB (b - 1) && L >= levelDB (b + 1)))
            continue;

        // This is an insertion sort by descending level. A new peak goes after earlier peaks of
        // the same level, and once the list holds maxCandidates peaks, one quieter than all of
        // them is dropped.
        int pos = 0;
        while (pos < candidateCount && ! (candidates[(size_t) pos].levelDB < L))
            ++pos;
        if (pos >= maxCandidates)
            continue;

        // When the list is full, the quietest entry falls off the end.
        const int last = std::min (candidateCount, maxCandidates - 1);
        for (int k = last; k > pos; --k)
            candidates[(size_t) k] = candidates[(size_t) (k - 1)];
        candidates[(size_t) pos] = PeakCandidate { b, L, false, false };
        candidateCount = std::min (candidateCount + 1, maxCandidates);
    }

    int kept = 0;
    for (int c = 0; c < candidateCount; ++c)
    {
        auto cand = candidates[(size_t) c];
        const int b = cand.bin;
        const float L = cand.levelDB;

        // A narrow peak must stand narrownessDB above the bins three away. The lower side is
        // checked only from bin 8 upward.
        const float narrowLimit = L - t.narrownessDB;
        if ((b + 3 < binCount && levelDB (b + 3) > narrowLimit) || (b >= 8 && levelDB (b - 3) > narrowLimit))
            continue;

        const float R = L - t.relatedPeakDB;
        bool sidebands = false;
        // Sidebands are a pair of bins within relatedPeakDB of the peak: one l + 1 bins below it
        // and one l to l + 2 bins above it (at least 4 above). For b = 100 and l = 3 the pair is
        // bin 96 with bin 104 or 105.
        for (int l = 3; l <= 11 && ! sidebands; ++l)
        {
            const int below = b - l - 1;
            if (below < 2 || ! (levelDB (below) > R))
                continue;
            for (int tt = l; tt <= l + 2; ++tt)
            {
                if (tt >= 4 && b + tt < binCount && levelDB (b + tt) > R)
                {
                    sidebands = true;
                    break;
                }
            }
        }

        // Table entries 0 to 3 (sub- and in-between ratios) mark a sub-harmonic. Entries 4 and 5
        // (harmonics) are tried only when nothing else already marks the peak as related.
        const bool subHarmonic = hasRelatedPeak (b, L, 0, 4, t.relatedPeakDB);
        bool related = sidebands || subHarmonic;
        if (! related)
            related = hasRelatedPeak (b, L, 4, 6, t.relatedPeakDB);

        cand.related = related;
        // A pure peak has no sidebands and no sub-harmonic, stands more than 18 dB over the mean,
        // and has no harmonic within 8 dB of it.
        cand.pure = ! sidebands && ! subHarmonic && L - meanDB > 18.0f && ! hasRelatedPeak (b, L, 4, 6, 8.0f);
        candidates[(size_t) kept++] = cand;
    }
    candidateCount = kept;
}

bool FeedbackSuppressor::hasRelatedPeak (int bin, float peakDB, int firstEntry, int endEntry, float windowDB) const noexcept
{
    const float limit = peakDB - windowDB;
    for (int e = firstEntry; e < endEntry; ++e)
    {
        const double ratio = relatedRatios[e];
        // For example, bin 100 at ratio 1.5 gives d = 150, and bins 149 to 151 are searched.
        // Ratios above 1.75 search ±2 bins.
        const int d = (int) std::round (bin * ratio);
        const int w = ratio > 1.75 ? 2 : 1;
        // A target within three bins of the peak, or one whose window would run off the spectrum,
        // is skipped. Bin 6 at ratio 0.5 gives d = 3, which is too close.
        if (! (d >= 2 && d < binCount - w && std::abs (d - bin) > 3))
            continue;
        for (int j = std::max (1, d - w); j <= d + w; ++j)
            if (levelDB (j) > limit)
                return true;
    }
    return false;
}

bool FeedbackSuppressor::isSteadyGrowth (int trackIndex, int count, float ratio) const noexcept
{
    const auto& track = tracks[(size_t) trackIndex];
    if (count < 1 || count > growthHistorySize || track.historyCount < count)
        return false;

    const auto& ring = growthHistory[(size_t) trackIndex];
    float smallest = 0.0f, largest = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        // The steps are read newest first from the ring, which historyCount indexes modulo its
        // size.
        const float step = ring[(size_t) ((track.historyCount - 1 - i) % growthHistorySize)];
        if (i == 0)
            smallest = step;
        smallest = std::min (smallest, step);
        largest = std::max (largest, step);
    }
    // Every step must be positive and the smallest at least ratio times the largest. With steps
    // 1.0, 0.6 and 0.8 at ratio 0.5, 0.6 ≥ 0.5 passes.
    return smallest > 0.0f && smallest >= ratio * largest;
}

void FeedbackSuppressor::trackCandidates() noexcept
{
    const auto& t = thresholds;
    const double binHz = sampleRate / fftSize;
    const auto& cur = frames[(size_t) currentFrame];
    const auto& prev = frames[(size_t) (1 - currentFrame)];

    for (auto& track : tracks)
        track.matched = false;

    auto startTrack = [] (PeakTrack& track, const PeakCandidate& c, double freq)
    {
        track.active = true;
        track.bin = c.bin;
        track.frequencyHz = freq;
        track.frames = 1;
        track.cleanFrames = c.related ? 0 : 1;
        track.risingFrames = 0;
        track.pureFrames = c.pure ? 1 : 0;
        track.steadyFrames = 0;
        track.referenceDB = track.peakDB = track.anchorDB = track.lastDB = c.levelDB;
        track.pureMinDB = track.pureMaxDB = c.levelDB;
        track.historyCount = 0;
        track.missedFrames = 0;
        track.matched = true;
    };

    for (int ci = 0; ci < candidateCount; ++ci)
    {
        const auto& c = candidates[(size_t) ci];
        const int b = c.bin;
        const float L = c.levelDB;

        double freq = b * binHz;
        if (hasPreviousFrame)
        {
            const double phaseNow = std::atan2 ((double) cur[(size_t) (2 * b + 1)], (double) cur[(size_t) (2 * b)]);
            const double phaseBefore = std::atan2 ((double) prev[(size_t) (2 * b + 1)], (double) prev[(size_t) (2 * b)]);
            // The expected phase advance is 2π·b·hop/N, which is b·π/2 for a quarter-frame hop.
            // The wrapped remainder gives the offset from the bin centre in bins, and it is used
            // only within ±1 bin.
            double delta = phaseNow - phaseBefore - twoPi * b * hopSize / fftSize;
            delta -= twoPi * std::round (delta / twoPi);
            const double deviation = fftSize * delta / (twoPi * hopSize);
            if (std::abs (deviation) <= 1.0)
                freq = (b + deviation) * binHz;
        }

        // Candidates arrive loudest first, so louder peaks claim a nearby track before quieter
        // ones do.
        int k = -1;
        for (int i = 0; i < numTracks; ++i)
        {
            const auto& tr = tracks[(size_t) i];
            if (tr.active && ! tr.matched && std::abs (tr.bin - b) <= 1)
            {
                k = i;
                break;
            }
        }

        if (k < 0)
        {
            // A new peak takes a free track. If there is none, it replaces the unmatched track
            // with the fewest frames. If every track is already matched this frame, the peak is
            // dropped.
            int slot = -1;
            for (int i = 0; i < numTracks && slot < 0; ++i)
                if (! tracks[(size_t) i].active)
                    slot = i;
            if (slot < 0)
                for (int i = 0; i < numTracks; ++i)
                    if (! tracks[(size_t) i].matched && (slot < 0 || tracks[(size_t) i].frames < tracks[(size_t) slot].frames))
                        slot = i;
            if (slot >= 0)
                startTrack (tracks[(size_t) slot], c, freq);
            continue;
        }

        auto& tr = tracks[(size_t) k];
        // The tolerance is 0.1% plus 2 Hz, so 3 Hz at 1 kHz. A loud pure peak widens it to half a
        // bin, about 11.7 Hz at 48 kHz.
        double tolerance = 0.001 * tr.frequencyHz + 2.0;
        if (c.pure && L > -12.0f)
            tolerance = std::max (tolerance, 0.5 * binHz);

        // A frequency jump, or a fall of more than 6 dB from the last frame, starts the track over
        // in place.
        if (std::abs (freq - tr.frequencyHz) > tolerance || tr.lastDB - L > 6.0f)
        {
            startTrack (tr, c, freq);
            continue;
        }

        ++tr.frames;
        // A related frame costs two clean frames, so an intermittently related peak rarely builds
        // up persistence.
        tr.cleanFrames = c.related ? std::max (0, tr.cleanFrames - 2) : tr.cleanFrames + 1;

        const float step = L - tr.lastDB;
        growthHistory[(size_t) k][(size_t) (tr.historyCount % growthHistorySize)] = step;
        ++tr.historyCount;

        tr.risingFrames = step >= 0.4f ? tr.risingFrames + 1 : 0;

        if (c.pure)
        {
            ++tr.pureFrames;
            tr.pureMinDB = std::min (tr.pureMinDB, L);
            tr.pureMaxDB = std::max (tr.pureMaxDB, L);
        }
        else
        {
            tr.pureFrames = 0;
            tr.pureMinDB = tr.pureMaxDB = L;
        }

        // The level reference is set at frame 8, and again whenever the level falls more than 1 dB
        // below the running peak.
        if (tr.frames == 8 || tr.peakDB - L > 1.0f)
        {
            tr.referenceDB = tr.peakDB = L;
            tr.steadyFrames = 0;
        }
        else if (tr.frames > 8)
        {
            ++tr.steadyFrames;
            tr.peakDB = std::max (tr.peakDB, L);
        }

        // For the first eight frames this is a running mean; after that each new estimate moves
        // the frequency by 1/8 of the difference.
        tr.frequencyHz += (freq - tr.frequencyHz) / std::min (tr.frames, 8);

        tr.lastDB = L;
        tr.bin = b;
        tr.missedFrames = 0;
        tr.matched = true;

        const bool loudPure = tr.pureMinDB > -12.0f;
        // Each test is a separate trigger. A is fast steady growth, B is persistence without
        // falling more than 1.5 dB below the anchor, C is long steady growth, D is a 3 dB rise
        // after a steady stretch, and E is a pure tone whose level spread stays small (a loud one
        // needs half the frames and may spread 6 dB).
        const bool testA = tr.risingFrames >= t.growthFrames && tr.cleanFrames >= t.growthFrames
                        && isSteadyGrowth (k, t.growthFrames, 0.5f);
        const bool testB = tr.cleanFrames >= t.persistFrames && L - tr.anchorDB >= -1.5f;
        const bool testC = tr.risingFrames >= t.longGrowthFrames && isSteadyGrowth (k, t.longGrowthFrames, 0.4f);
        const bool steady = tr.frames > 8 && tr.steadyFrames >= t.steadyLimitFrames;
        const bool testD = steady && L - tr.referenceDB >= 3.0f;
        const bool testE = tr.pureFrames >= (loudPure ? t.toneFrames / 2 : t.toneFrames)
                        && tr.pureMaxDB - tr.pureMinDB <= (loudPure ? 6.0f : 1.0f);

        if (testA || testB || testC || testD || testE)
        {
            placeNotch (tr.frequencyHz);
            // After a trigger the counters are pulled back, so the same track can fire again after
            // retriggerBackoff more frames. With persistFrames 23 and a backoff of 7, cleanFrames
            // drops to 16 and needs seven more frames.
            tr.cleanFrames = std::min (tr.cleanFrames, t.persistFrames - t.retriggerBackoff);
            tr.pureFrames = std::min (tr.pureFrames, t.toneFrames - t.retriggerBackoff);
            tr.anchorDB = tr.referenceDB = tr.peakDB = L;
            tr.risingFrames = tr.steadyFrames = 0;
            tr.pureMinDB = tr.pureMaxDB = L;
        }
        else
        {
            // Without a trigger, counters that reached their limit are pulled back as well, and
            // B's anchor moves to the current level.
            if (tr.cleanFrames >= t.persistFrames)
            {
                tr.cleanFrames = std::max (1, t.persistFrames - t.retriggerBackoff);
                tr.anchorDB = L;
            }
            if (steady)
            {
                tr.referenceDB = tr.peakDB = L;
                tr.steadyFrames = 0;
            }
            if (tr.pureFrames >= t.toneFrames)
            {
                tr.pureFrames = 0;
                tr.pureMinDB = tr.pureMaxDB = L;
            }
        }
    }

    for (auto& tr : tracks)
    {
        if (! tr.active || tr.matched)
            continue;
        // An unmatched track survives two missed frames and ends on the third; its growth evidence
        // is cleared at once.
        if (++tr.missedFrames > 2)
            tr.active = false;
        tr.risingFrames = tr.pureFrames = tr.steadyFrames = 0;
        tr.referenceDB = tr.peakDB = tr.pureMinDB = tr.pureMaxDB = tr.lastDB;
    }
}

void FeedbackSuppressor::checkLoudestBin (float meanDB) noexcept
{
    // The loudest bin (the first one on ties) and its level.
    int a = minBin;
    float L = levelDB (minBin);
    if (! powersFinite)
    {
        for (int b = minBin + 1; b <= maxBin; ++b)
            if (levelDB (b) > L)
            {
                a = b;
                L = levelDB (b);
            }
    }
    else
    {
        // By power first: when even the most powerful bin is clearly under -12 dB, no
        // level can pass below; else only bins near that power can be the loudest.
        const float* power = binPower.data();
        float most = power[minBin];
        for (int b = minBin + 1; b <= maxBin; ++b)
            most = std::max (most, power[b]);
        // The bound is the -12 dB threshold expressed as a power, less the rounding margin.
        if (most < loudBinPower * powerMargin)
        {
            L = -120.0f;
        }
        else
        {
            const float near = (float) (most * powerMargin);
            bool found = false;
            for (int b = minBin; b <= maxBin; ++b)
            {
                if (! (power[b] >= near))
                    continue;
                const float level = levelDB (b);
                if (! found || level > L)
                {
                    a = b;
                    L = level;
                    found = true;
                }
            }
        }
    }

    // Beside tracking, a single bin above -12 dB and 18 dB over the mean is watched as a possible
    // howl.
    if (! (L > -12.0f && L - meanDB > 18.0f))
    {
        howlBin = -1;
        howlCount = 0;
        return;
    }

    // The count carries on only while the loudest bin stays within two bins of where it was.
    if (howlBin < 0 || std::abs (howlBin - a) > 2)
        howlCount = 0;
    howlBin = a;

    if (2 * a + 1 < binCount)
    {
        const float harmonic = std::max (levelDB (2 * a - 1), std::max (levelDB (2 * a), levelDB (2 * a + 1)));
        // A second harmonic within 15 dB of the peak stops the count for this frame without
        // resetting it.
        if (harmonic > L - 15.0f)
            return;
    }

    if (hasRelatedPeak (a, L, 0, 4, thresholds.relatedPeakDB) || hasRelatedPeak (a, L, 4, 6, 8.0f))
        return;

    // The howl must last toneFrames frames before a notch is placed, and then the count restarts.
    if (++howlCount < thresholds.toneFrames)
        return;

    howlCount = 0;
    double offset = 0.0;
    if (a > 0 && a + 1 < binCount)
    {
        const double l = levelDB (a - 1), c = levelDB (a), r = levelDB (a + 1);
        // A parabola through the three dB levels refines the centre. For l = -20, c = -10 and r =
        // -14, the curvature is -14 and the offset is 0.5·(-6)/(-14) = 0.21 bins.
        const double curvature = l - 2.0 * c + r;
        if (curvature < 0.0)
            offset = std::clamp (0.5 * (l - r) / curvature, -0.5, 0.5);
    }
    placeNotch ((a + offset) * sampleRate / fftSize);
}

void FeedbackSuppressor::clearTracks() noexcept
{
    for (auto& tr : tracks)
        tr.active = false;
}

//==============================================================================
double FeedbackSuppressor::newNotchQ (double frequencyHz) const noexcept
{
    // Q is f/8, at least 2 and at most filterQ. For example, 100 Hz gives 12.5 and 40 Hz gives 5,
    // while 1 kHz is capped at filterQ.
    return std::min (settings.filterQ, std::max (2.0, frequencyHz / 8.0));
}

void FeedbackSuppressor::emptySlot (NotchSlot& slot) noexcept
{
    slot = NotchSlot {};
}

void FeedbackSuppressor::placeNotch (double f) noexcept
{
    for (auto& slot : slots)
    {
        // A hit within half the notch bandwidth (f/2Q, or ±25 Hz for 1 kHz at Q 20) deepens that
        // notch by 3 dB up to maxDepthDB instead of adding another.
        if (slot.active && ! slot.releasing && std::abs (f - slot.frequencyHz) <= slot.frequencyHz * 0.5 / slot.q)
        {
            slot.targetDepthDB = std::min (slot.targetDepthDB + 3.0, settings.maxDepthDB);
            slot.lastHitSample = sampleClock;
            return;
        }
    }

    // The target is the first empty slot, otherwise the live slot hit longest ago. Fixed slots are
    // never replaced, so when all slots are fixed the request is ignored.
    int firstEmpty = -1, fixedCount = 0, oldestLive = -1;
    for (int i = 0; i < numNotchSlots; ++i)
    {
        const auto& slot = slots[(size_t) i];
        if (! slot.active)
        {
            if (firstEmpty < 0)
                firstEmpty = i;
        }
        else if (slot.fixed)
        {
            ++fixedCount;
        }
        else if (oldestLive < 0 || slot.lastHitSample < slots[(size_t) oldestLive].lastHitSample)
        {
            oldestLive = i;
        }
    }

    // Notches become fixed only in setup mode and only while under maxFixedFilters.
    const bool makeFixed = settings.mode == (int) AntiFeedbackMode::setup && fixedCount < settings.maxFixedFilters;
    const int target = firstEmpty >= 0 ? firstEmpty : oldestLive;
    if (target < 0)
        return;

    auto& slot = slots[(size_t) target];
    // A fresh slot starts with zero depth and zero filter memory; updateNotches then glides it to
    // its target of up to 6 dB.
    slot = NotchSlot {};
    slot.active = true;
    slot.fixed = makeFixed;
    slot.frequencyHz = f;
    slot.q = newNotchQ (f);
    slot.targetDepthDB = std::min (6.0, settings.maxDepthDB);
    slot.lastHitSample = sampleClock;
}

void FeedbackSuppressor::updateNotches() noexcept
{
    for (auto& slot : slots)
    {
        if (! slot.active)
            continue;

        if (slot.targetDepthDB > slot.depthDB)
            slot.depthDB = std::min (slot.depthDB + attackDBPerUpdate, slot.targetDepthDB);
        else if (slot.targetDepthDB < slot.depthDB)
            slot.depthDB = std::max (slot.depthDB - releaseDBPerUpdate, slot.targetDepthDB);

        // A slot whose depth and target have both reached about 0 is emptied, which is how
        // released notches disappear.
        if (slot.depthDB <= 0.01 && slot.targetDepthDB <= 0.01)
        {
            emptySlot (slot);
            continue;
        }

        // Coefficients are recomputed only when the depth has moved by more than 0.02 dB since the
        // last computation.
        if (std::abs (slot.depthDB - slot.computedDepthDB) > 0.02)
        {
            // This is a peaking biquad with gain -depthDB, normalised by a0. Its centre gain is A²
            // = 10^(-depth/20), so a 6 dB depth gives A ≈ 0.708 and a cut of 6 dB.
            const double A = std::pow (10.0, -slot.depthDB / 40.0);
            const double w0 = twoPi * slot.frequencyHz / sampleRate;
            const double alpha = std::sin (w0) / (2.0 * slot.q);
            const double cosW0 = std::cos (w0);
            const double a0 = 1.0 + alpha / A;
            slot.b0 = (1.0 + alpha * A) / a0;
            slot.b1 = -2.0 * cosW0 / a0;
            slot.b2 = (1.0 - alpha * A) / a0;
            slot.a1 = -2.0 * cosW0 / a0;
            slot.a2 = (1.0 - alpha / A) / a0;
            slot.computedDepthDB = slot.depthDB;
        }
    }
}

void FeedbackSuppressor::releaseExpiredNotches() noexcept
{
    // This runs once per analysed frame. A live notch not hit for liveHoldSamples loses
    // holdReleaseDBPerHop of target each frame until it reaches 0.
    for (auto& slot : slots)
        if (slot.active && ! slot.fixed && ! slot.releasing
            && sampleClock - slot.lastHitSample > thresholds.liveHoldSamples)
            slot.targetDepthDB = std::max (0.0, slot.targetDepthDB - holdReleaseDBPerHop);
}

void FeedbackSuppressor::clearAll() noexcept
{
    for (auto& slot : slots)
        if (slot.active)
        {
            // The releasing flag keeps the slot out of new hits, hold release and the maxDepthDB
            // clamp while it glides to 0 and is emptied.
            slot.releasing = true;
            slot.targetDepthDB = 0.0;
        }
    clearTracks();
}

void FeedbackSuppressor::clearLive() noexcept
{
    for (auto& slot : slots)
        if (slot.active && ! slot.fixed)
        {
            slot.releasing = true;
            slot.targetDepthDB = 0.0;
        }
    clearTracks();
}

// Promotes live notches to fixed until maxFixedFilters is reached and returns the number of fixed,
// non-releasing notches. Fixed notches already over the limit stay fixed.
int FeedbackSuppressor::keepLive() noexcept
{
    int count = 0;
    for (const auto& slot : slots)
        if (slot.active && slot.fixed && ! slot.releasing)
            ++count;

    for (auto& slot : slots)
        if (slot.active && ! slot.fixed && ! slot.releasing && count < settings.maxFixedFilters)
        {
            slot.fixed = true;
            ++count;
        }
    return count;
}

void FeedbackSuppressor::restoreFilters (const AntiFeedbackFilter* records, int count) noexcept
{
    // All slots are emptied first. Valid records are then packed from slot 0 and glide in from
    // zero depth.
    for (auto& slot : slots)
        emptySlot (slot);

    int next = 0;
    for (int i = 0; i < std::max (0, count) && next < numNotchSlots; ++i)
    {
        const auto& r = records[i];
        // A record is dropped when it is inactive, lies outside 10 Hz to 0.49 of the rate, or has
        // a target of 0.05 dB or less; NaN values also fail these tests.
        if (! (r.active && r.frequencyHz > 10.0 && r.frequencyHz < 0.49 * sampleRate && r.targetDepthDB > 0.05))
            continue;

        auto& slot = slots[(size_t) next++];
        slot.active = true;
        slot.fixed = r.fixed;
        slot.frequencyHz = r.frequencyHz;
        // A Q of 0.1 or less is replaced by the usual Q for that frequency.
        slot.q = r.q > 0.1 ? r.q : newNotchQ (r.frequencyHz);
        slot.targetDepthDB = std::min (24.0, r.targetDepthDB);
        slot.lastHitSample = sampleClock;
    }
    clearTracks();
}

AntiFeedbackFilter FeedbackSuppressor::getFilter (int index) const noexcept
{
    if (index < 0 || index >= numNotchSlots || ! slots[(size_t) index].active)
        return {};
    const auto& s = slots[(size_t) index];
    // A releasing notch reports a target of 0, while its depth shows where the glide currently is.
    return { true, s.fixed, s.frequencyHz, s.q, s.depthDB, s.releasing ? 0.0 : s.targetDepthDB };
}

void FeedbackSuppressor::getSpectrum (float* out) const noexcept
{
    // The display levels are recomputed at most once per frame; out must hold as many values as
    // displayDB.
    if (! displayCurrent)
        computeDisplayLevels();
    std::copy (displayDB.begin(), displayDB.end(), out);
}

void FeedbackSuppressor::computeDisplayLevels() const noexcept
{
    for (int m = 0; m < numDisplayBands; ++m)
    {
        const int lo = bandLower[(size_t) m], hi = bandUpper[(size_t) m];
        const float fraction = bandFraction[(size_t) m];
        if (fraction >= 0.0f)
            displayDB[(size_t) m] = levelDB (lo) + (levelDB (hi) - levelDB (lo)) * fraction;
        else
            displayDB[(size_t) m] = maxLevelDB (lo, hi);
    }
    displayCurrent = true;
}

// Sums each record's biquad response in dB at hz, using the current depthDB. At a notch's own
// frequency its term is -depthDB.
double FeedbackSuppressor::responseDBAt (const AntiFeedbackFilter* records, int count, double hz, double rate) noexcept
{
    double total = 0.0;
    if (records == nullptr || ! (rate > 0.0))
        return total;

    const double omega = twoPi * hz / rate;
    const double c1 = std::cos (omega), s1 = std::sin (omega);
    const double c2 = std::cos (2.0 * omega), s2 = std::sin (2.0 * omega);

    for (int i = 0; i < count; ++i)
    {
        const auto& r = records[i];
        if (! (r.active && r.depthDB > 0.01 && r.q > 0.1))
            continue;

        const double A = std::pow (10.0, -r.depthDB / 40.0);
        const double w0 = twoPi * r.frequencyHz / rate;
        const double alpha = std::sin (w0) / (2.0 * r.q);
        const double cosW0 = std::cos (w0);
        const double b0 = 1.0 + alpha * A, b1 = -2.0 * cosW0, b2 = 1.0 - alpha * A;
        const double a0 = 1.0 + alpha / A, a1 = -2.0 * cosW0, a2 = 1.0 - alpha / A;

        // The numerator and denominator are evaluated at e^{-jω}. The a0 normalisation cancels in
        // the ratio, so the unnormalised coefficients give the same result.
        const double nr = b0 + b1 * c1 + b2 * c2, ni = -(b1 * s1 + b2 * s2);
        const double dr = a0 + a1 * c1 + a2 * c2, di = -(a1 * s1 + a2 * s2);
        const double n2 = nr * nr + ni * ni, d2 = dr * dr + di * di;
        if (n2 > 0.0 && d2 > 0.0)
            total += 10.0 * std::log10 (n2 / d2);
    }
    return total;
}
} // namespace talvor
