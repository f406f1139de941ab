/*
 * Estimates a song's key over time: each window of samples becomes a 12-bin chroma from
 * Goertzel-style recurrences at 60 note frequencies, the latest few chromas are averaged and
 * correlated with all 24 rotated major and minor profiles, and consecutive windows with the same
 * winner form runs that are later pruned and merged into segments. SongKeyScan holds the state
 * that windows share: the chroma history, the runs, the current key and the loudest window RMS so
 * far. It is driven either by add, as blocks arrive, or by analyze over a whole buffer. Both call
 * analyseWindow on the same windows in the same order, and segments are read only after the last
 * window.
 */
#include "timecode/SongKeyAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace talvor
{
namespace
{
    constexpr int lowestNote = 36;          // C2
    constexpr int numOctaves = 5;           // up to B6
    // Each window is cut into half-second sub-frames, and each sub-frame chooses its own bass
    // note.
    constexpr double subFrameSeconds = 0.5;
    // The bass note's magnitude counts double; the bass is the lowest note reaching 30% of its
    // sub-frame's peak, in sub-frames whose peak reaches 15% of the window's loudest.
    constexpr double bassWeight = 2.0;
    constexpr double bassThreshold = 0.3;
    constexpr double loudThreshold = 0.15;
    constexpr double pi = 3.14159265358979323846;

    /** Converts seconds to a sample count of at least 1 and at most limit, whatever the
        inputs (a huge or non-finite product would otherwise overflow the conversion). */
    int64_t lengthInSamples (double sampleRate, double seconds, int64_t limit)
    {
        // For example, 44100 Hz and 6 s give 264600, or total when the song is shorter; NaN fails
        // the comparison below and gives 1.
        const double length = sampleRate * seconds;
        if (! (length >= 1.0))
            return 1;
        if (length >= (double) limit)
            return std::max<int64_t> (1, limit);
        return std::max<int64_t> (1, (int64_t) length);
    }
}

const std::vector<double>& SongKeyAnalyzer::majorProfile()
{
    // Indexed from the tonic; built once, on first call.
    static const std::vector<double> p { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
    return p;
}

const std::vector<double>& SongKeyAnalyzer::minorProfile()
{
    static const std::vector<double> p { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };
    return p;
}

const char* SongKeyAnalyzer::rootName (int root) noexcept
{
    static const char* const names[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // The double modulo maps negative roots into 0..11, so -1 gives "B".
    return names[((root % 12) + 12) % 12];
}

void SongKeyAnalyzer::hannWindow (std::vector<float>& block)
{
    const size_t n = block.size();
    if (n < 2)
        return;
    for (size_t i = 0; i < n; ++i)
        block[i] = (float) (block[i] * (0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) (n - 1))));
}

std::vector<double> SongKeyAnalyzer::computeChroma (const float* block, int numSamples, double sampleRate)
{
    std::vector<double> bins (12, 0.0);
    if (block == nullptr || numSamples <= 0 || ! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return bins;

    // Weighted on a copy, so the caller's samples stay as they are.
    std::vector<float> x (block, block + numSamples);
    hannWindow (x);

    // All notes are run through the recurrence (a fixed count lets the compiler keep the
    // independent notes in vector lanes); the ones at or above half the sample rate are
    // then left out of every peak and bin.
    constexpr int numNotes = 12 * numOctaves;
    double cosines[numNotes], sines[numNotes], coefficients[numNotes];
    bool used[numNotes];
    int firstUsed = -1;
    for (int nn = 0; nn < numNotes; ++nn)
    {
        // MIDI note numbers with 69 at 440 Hz: nn 0 is about 65.4 Hz, nn 59 about 1975.5 Hz.
        const double f = 440.0 * std::pow (2.0, (lowestNote + nn - 69) / 12.0);
        const double w = 2.0 * pi * f / sampleRate;
        // At 44100 Hz every note is used; at a rate of 100 Hz none is, and the result is 12 zeros.
        used[nn] = f < sampleRate / 2.0;
        if (used[nn] && firstUsed < 0)
            firstUsed = nn;
        cosines[nn] = std::cos (w);
        sines[nn] = std::sin (w);
        coefficients[nn] = 2.0 * std::cos (w);
    }
    if (firstUsed < 0)
        return bins;

    // At 44100 Hz a sub-frame is 22050 samples, so a 264600-sample window has 12; the ceiling
    // division lets a last, shorter sub-frame take the remainder.
    const int subFrame = (int) lengthInSamples (sampleRate, subFrameSeconds, numSamples);
    const int numSubFrames = (numSamples + subFrame - 1) / subFrame;

    std::vector<double> magnitudes ((size_t) numSubFrames * numNotes, 0.0);
    std::vector<double> subPeaks ((size_t) numSubFrames, 0.0);
    double windowPeak = 0.0;

    for (int sf = 0; sf < numSubFrames; ++sf)
    {
        const int begin = sf * subFrame;
        const int end = std::min (numSamples, begin + subFrame);
        // Zeroed per sub-frame, so each sub-frame's magnitudes stand on their own.
        double s1[numNotes] = {}, s2[numNotes] = {};

        // All notes advance together, sample by sample: each note's recurrence is computed
        // exactly as on its own, but the independent notes keep the pipeline busy.
        for (int i = begin; i < end; ++i)
        {
            const double xi = x[(size_t) i];
            for (int nn = 0; nn < numNotes; ++nn)
            {
                const double s0 = xi + coefficients[nn] * s1[nn] - s2[nn];
                s2[nn] = s1[nn];
                s1[nn] = s0;
            }
        }

        double* mags = magnitudes.data() + (size_t) sf * numNotes;
        double peak = 0.0;
        for (int nn = 0; nn < numNotes; ++nn)
        {
            if (! used[nn])
                continue;
            // The DFT magnitude at frequency w, taken from the last two recurrence states; unused
            // notes keep magnitude 0.
            const double re = s1[nn] - cosines[nn] * s2[nn];
            const double im = sines[nn] * s2[nn];
            mags[nn] = std::sqrt (re * re + im * im);
            peak = std::max (peak, mags[nn]);
        }
        subPeaks[(size_t) sf] = peak;
        windowPeak = std::max (windowPeak, peak);
    }

    for (int sf = 0; sf < numSubFrames; ++sf)
    {
        const double* mags = magnitudes.data() + (size_t) sf * numNotes;
        const double peak = subPeaks[(size_t) sf];
        int bassIndex = -1;

        // Quiet or near-zero sub-frames still add their magnitudes, just with no bass emphasis.
        if (peak >= loudThreshold * windowPeak && peak > 1e-9)
        {
            for (int nn = 0; nn < numNotes; ++nn)
            {
                if (used[nn] && mags[nn] >= bassThreshold * peak)
                {
                    bassIndex = nn;
                    break;
                }
            }
        }

        for (int nn = 0; nn < numNotes; ++nn)
            if (used[nn])
                bins[(size_t) ((lowestNote + nn) % 12)] += mags[nn] * (nn == bassIndex ? bassWeight : 1.0);
    }

    double sum = 0.0;
    for (double v : bins)
        sum += v;
    // Normalised to sum to 1, so loud and quiet windows weigh alike in the history average.
    if (sum > 1e-9)
    {
        for (double& v : bins)
            v /= sum;
    }
    else
    {
        std::fill (bins.begin(), bins.end(), 0.0);
    }
    return bins;
}

std::vector<double> SongKeyAnalyzer::averageChroma (const std::vector<std::vector<double>>& history)
{
    std::vector<double> mean (12, 0.0);
    if (history.empty())
        return mean;
    for (const auto& c : history)
        for (size_t i = 0; i < 12 && i < c.size(); ++i)
            mean[i] += c[i];
    for (double& v : mean)
        v /= (double) history.size();
    return mean;
}

double SongKeyAnalyzer::profileCorrelation (const std::vector<double>& p, const std::vector<double>& c)
{
    const size_t n = std::min (p.size(), c.size());
    if (n == 0)
        return 0.0;

    double meanP = 0.0, meanC = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        meanP += p[i];
        meanC += c[i];
    }
    meanP /= (double) n;
    meanC /= (double) n;

    double num = 0.0, varP = 0.0, varC = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double dp = p[i] - meanP;
        const double dc = c[i] - meanC;
        num += dp * dc;
        varP += dp * dp;
        varC += dc * dc;
    }
    const double den = std::sqrt (varP * varC);
    // A flat chroma (all bins equal, such as all zeros) has no variance and correlates 0 with
    // every key.
    return den <= 1e-12 ? 0.0 : num / den;
}

std::vector<double> SongKeyAnalyzer::rotateProfile (const std::vector<double>& profile, int tonic)
{
    const int n = (int) profile.size();
    std::vector<double> rotated (profile.size());
    for (int i = 0; i < n; ++i)
        rotated[(size_t) i] = profile[(size_t) ((((i - tonic) % n) + n) % n)];
    return rotated;
}

KeyEstimate SongKeyAnalyzer::estimateKey (const std::vector<double>& chroma, std::optional<int> currentRoot,
                                          bool currentIsMajor, double bonus)
{
    KeyEstimate best;
    if (chroma.size() != 12)
        return best;

    // Candidates in the order that settles ties: by root, and major before minor at each.
    double bestValue = -std::numeric_limits<double>::infinity();
    // The strict comparison below keeps the first of equal values, so C major wins a tie over
    // every later candidate.
    for (int k = 0; k < 12; ++k)
    {
        for (const bool major : { true, false })
        {
            const auto& profile = major ? majorProfile() : minorProfile();
            const double corr = profileCorrelation (rotateProfile (profile, k), chroma);
            double value = corr;
            // The bonus only sways the choice; the stored score stays the bare correlation.
            if (currentRoot.has_value() && *currentRoot == k && currentIsMajor == major)
                value += bonus;
            if (value > bestValue)
            {
                bestValue = value;
                best = { k, major, corr };
            }
        }
    }
    return best;
}

std::vector<KeyRun> SongKeyAnalyzer::mergeShortSegments (const std::vector<KeyRun>& runs, double minSegmentSeconds,
                                                         double hopSeconds)
{
    std::vector<KeyRun> kept;
    for (size_t i = 0; i < runs.size(); ++i)
    {
        const bool last = i + 1 == runs.size();
        // A run lasts until the next run starts, skipped windows included; the last run's length
        // comes from its window count. With hop 2 and runs starting at 0, 4 and 20 s, the first
        // run lasts 4 s and is dropped at a minimum of 8.
        const double length = last ? runs[i].windowCount * hopSeconds
                                   : runs[i + 1].startSeconds - runs[i].startSeconds;
        // The last run is kept when nothing else survived, so any non-empty input gives at least
        // one run.
        if (length >= minSegmentSeconds || (last && kept.empty()))
            kept.push_back (runs[i]);
    }

    std::vector<KeyRun> merged;
    for (const auto& run : kept)
    {
        // Dropping a short run can leave two equal keys side by side; they are joined, keeping the
        // earlier start.
        if (! merged.empty() && merged.back().root == run.root && merged.back().isMajor == run.isMajor)
        {
            merged.back().scoreSum += run.scoreSum;
            merged.back().windowCount += run.windowCount;
        }
        else
        {
            merged.push_back (run);
        }
    }
    return merged;
}

//==============================================================================
SongKeyScan::SongKeyScan (double rate, int64_t totalSamples, double windowSeconds, double hopSecs, double minSegment,
                          int historyWindows, double bonus, double silence, bool printWindows)
    : sampleRate (rate),
      hopSeconds (hopSecs),
      minSegmentSeconds (minSegment),
      currentKeyBonus (bonus),
      silenceRatio (silence),
      verbose (printWindows),
      valid (std::isfinite (rate) && rate > 0.0 && totalSamples > 0),
      total (std::max<int64_t> (0, totalSamples))
{
    // An invalid scan keeps windowLength and hop at 1, analyses nothing, and finish returns empty.
    if (! valid)
        return;
    // Capped at total, so a song shorter than a window is one window.
    windowLength = lengthInSamples (sampleRate, windowSeconds, total);
    hop = lengthInSamples (sampleRate, hopSeconds, total);
    historySize = (size_t) std::max (1, historyWindows);
    // The buffer never holds more than one window.
    buffer.reserve ((size_t) windowLength);
}

int64_t SongKeyScan::windowEnd (int64_t start) const { return std::min (total, start + windowLength); }

void SongKeyScan::add (const float* samples, int64_t count)
{
    if (! valid)
        return;
    // Samples past total are ignored from here on.
    count = std::min (count, total - received);

    while (count > 0 && nextStart < total)
    {
        if (received < nextStart)
        {
            // Between two windows (a hop longer than a window): samples no window needs.
            const auto skip = std::min (count, nextStart - received);
            samples += skip;
            count -= skip;
            received += skip;
            bufferStart = received;
            continue;
        }

        // Taken only up to the current window's end. With 264600-sample windows and an 88200 hop,
        // after the first window 88200 samples are dropped, and the 176400 kept begin the next
        // window.
        const auto take = std::min (count, windowEnd (nextStart) - received);
        buffer.insert (buffer.end(), samples, samples + take);
        samples += take;
        count -= take;
        received += take;

        // Every window whose samples are all there (several only at the song's end, where
        // the windows are cut short by it).
        while (nextStart < total && received >= windowEnd (nextStart))
        {
            analyseWindow (buffer.data() + (nextStart - bufferStart), windowEnd (nextStart) - nextStart, nextStart);
            nextStart += hop;
            // Clamped to the buffer when the next start lies beyond the buffered samples (hop
            // longer than a window); bufferStart then reaches received.
            const auto drop = std::min<int64_t> ((int64_t) buffer.size(), nextStart - bufferStart);
            buffer.erase (buffer.begin(), buffer.begin() + (std::ptrdiff_t) drop);
            bufferStart += drop;
        }
    }
    received += count; // (past the last window: nothing left to analyse)
}

void SongKeyScan::analyseWindow (const float* block, int64_t length, int64_t start)
{
    double sumSquares = 0.0;
    for (int64_t i = 0; i < length; ++i)
        sumSquares += (double) block[i] * (double) block[i];
    // The peak is the loudest window RMS so far, so silence is judged only against earlier
    // windows; while the peak is 0, no window is skipped.
    const double rms = std::sqrt (sumSquares / (double) std::max<int64_t> (1, length));
    peak = std::max (peak, rms);

    const double time = (double) start / sampleRate;
    const int minutes = (int) (time / 60.0);
    const int secs = (int) time - minutes * 60;

    // A skipped window adds no chroma and no run, so the surrounding run simply continues.
    if (peak > 1e-9 && rms < peak * silenceRatio)
    {
        if (verbose)
            std::printf ("[SongKeyAnalyzer] %d:%02d  (near-silent, RMS %.4f < %.1f%% of peak %.4f -- skipped, key unchanged)\n",
                         minutes, secs, rms, silenceRatio * 100.0, peak);
        return;
    }

    history.push_back (SongKeyAnalyzer::computeChroma (block, (int) length, sampleRate));
    // Only the latest historySize chromas are averaged, which smooths the estimate over about that
    // many windows.
    if (history.size() > historySize)
        history.erase (history.begin(), history.begin() + (std::ptrdiff_t) (history.size() - historySize));

    const auto estimate = SongKeyAnalyzer::estimateKey (SongKeyAnalyzer::averageChroma (history), currentRoot,
                                                        currentIsMajor, currentKeyBonus);

    if (verbose)
        std::printf ("[SongKeyAnalyzer] %d:%02d  %s %s  (%.2f)\n", minutes, secs, SongKeyAnalyzer::rootName (estimate.root),
                     estimate.isMajor ? "Major" : "Minor", estimate.score);

    if (! runs.empty() && runs.back().root == estimate.root && runs.back().isMajor == estimate.isMajor)
    {
        runs.back().scoreSum += estimate.score;
        runs.back().windowCount++;
    }
    else
    {
        runs.push_back ({ time, estimate.root, estimate.isMajor, estimate.score, 1 });
    }

    // The bonus key changes only once a run has lasted minSegmentSeconds; with hop 2 s and 8 s,
    // after four windows.
    if (runs.back().windowCount * hopSeconds >= minSegmentSeconds)
    {
        currentRoot = runs.back().root;
        currentIsMajor = runs.back().isMajor;
    }
}

std::vector<KeySegment> SongKeyScan::segments()
{
    if (verbose)
        std::fflush (stdout);

    auto merged = SongKeyAnalyzer::mergeShortSegments (runs, minSegmentSeconds, hopSeconds);
    // The first segment is stretched back to the song's start, covering any runs dropped or
    // windows skipped before it.
    if (! merged.empty() && merged.front().startSeconds > 0.0)
        merged.front().startSeconds = 0.0;

    std::vector<KeySegment> result;
    result.reserve (merged.size());
    for (const auto& run : merged)
        result.push_back ({ run.startSeconds, run.root, run.isMajor, run.scoreSum / std::max (1, run.windowCount) });
    return result;
}

std::vector<KeySegment> SongKeyScan::finish()
{
    // Until every sample has been added, the later windows have not been analysed.
    if (! valid || received < total)
        return {};
    return segments();
}

//==============================================================================
std::vector<KeySegment> SongKeyAnalyzer::analyze (const std::vector<float>& samples, double sampleRate,
                                                  double windowSeconds, double hopSeconds,
                                                  double minSegmentSeconds, int historyWindows,
                                                  double currentKeyBonus, double silenceRatio, bool verbose,
                                                  const std::function<bool()>& shouldStop)
{
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0 || samples.empty())
        return {};

    // The windows taken straight from the whole buffer.
    const int64_t count = (int64_t) samples.size();
    SongKeyScan scan (sampleRate, count, windowSeconds, hopSeconds, minSegmentSeconds, historyWindows,
                      currentKeyBonus, silenceRatio, verbose);
    // The same window starts and end clipping as add, and the same analyseWindow calls, so both
    // paths give the same segments.
    for (int64_t start = 0; start < count; start += scan.hop)
    {
        if (shouldStop && shouldStop())
            return {};
        scan.analyseWindow (samples.data() + start, scan.windowEnd (start) - start, start);
    }
    return scan.segments();
}

} // namespace talvor
