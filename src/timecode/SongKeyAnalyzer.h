#pragma once

// Finds where a song's key changes: mono samples in, key segments out. Pure function of
// its inputs (standard library and libm only); runs on a song's analysis thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace talvor
{
/** One stretch of a song in one key. */
struct KeySegment
{
    double startSeconds = 0.0;
    int root = 0;           // 0 = C .. 11 = B
    bool isMajor = true;
    double score = 0.0;     // mean correlation of the windows that make up the segment
};

struct KeyEstimate
{
    int root = 0;
    bool isMajor = true;
    double score = 0.0;     // correlation of the winning key, without any bonus
};

/** Working record while scanning: consecutive windows that estimated the same key. */
struct KeyRun
{
    double startSeconds = 0.0;
    int root = 0;
    bool isMajor = true;
    double scoreSum = 0.0;
    int windowCount = 0;
};

/** The key scan of a song whose samples arrive in pieces, in order (as a file is decoded):
    each window is analysed as soon as its samples are all there, and only the samples of the
    window to come are kept, so memory stays at one window whatever the song's length. Fed
    the whole song, it gives exactly what SongKeyAnalyzer::analyze gives for all of its
    samples at once (the same steps on the same windows). */
class SongKeyScan
{
public:
    /** totalSamples: the song's length, which the scan needs from the start (it decides the
        windows near the end). The other arguments are those of SongKeyAnalyzer::analyze. */
    SongKeyScan (double sampleRate, int64_t totalSamples, double windowSeconds = 6.0, double hopSeconds = 2.0,
                 double minSegmentSeconds = 8.0, int historyWindows = 4, double currentKeyBonus = 0.15,
                 double silenceRatio = 0.08, bool verbose = false);

    /** The song's next samples; those past totalSamples are ignored. */
    void add (const float* samples, int64_t count);

    /** The segments, once all totalSamples have been added (empty before then, for no
        samples and for a sample rate that is not a finite positive number). */
    std::vector<KeySegment> finish();

private:
    friend class SongKeyAnalyzer;

    /** One step of the scan: the window of `length` samples that starts at sample `start`. */
    void analyseWindow (const float* block, int64_t length, int64_t start);
    /** Where the window that starts at `start` ends (the song's end at the latest). */
    int64_t windowEnd (int64_t start) const;
    /** The segments of the windows analysed so far. */
    std::vector<KeySegment> segments();

    double sampleRate, hopSeconds, minSegmentSeconds, currentKeyBonus, silenceRatio;
    bool verbose, valid;
    int64_t total = 0, windowLength = 1, hop = 1;
    size_t historySize = 1;

    std::vector<KeyRun> runs;
    std::vector<std::vector<double>> history;
    std::optional<int> currentRoot;
    bool currentIsMajor = true;
    double peak = 0.0;

    // The samples from `bufferStart` on that a window still to come needs; the next window
    // starts at `nextStart`, and `received` samples have been added so far.
    std::vector<float> buffer;
    int64_t bufferStart = 0, nextStart = 0, received = 0;
};

class SongKeyAnalyzer
{
public:
    /** Splits the song into key segments. An empty result for no samples or a sample rate
        that is not a finite positive number. With verbose, one line per window goes to stdout.
        shouldStop, when given, is asked before each window; once it returns true the scan
        ends with an empty result (otherwise it has no effect on the result). */
    static std::vector<KeySegment> analyze (const std::vector<float>& samples, double sampleRate,
                                            double windowSeconds = 6.0, double hopSeconds = 2.0,
                                            double minSegmentSeconds = 8.0, int historyWindows = 4,
                                            double currentKeyBonus = 0.15, double silenceRatio = 0.08,
                                            bool verbose = false,
                                            const std::function<bool()>& shouldStop = {});

    /** Krumhansl-Kessler probe-tone profiles, tonic first. */
    static const std::vector<double>& majorProfile();
    static const std::vector<double>& minorProfile();

    /** Hann-weights a block in place (blocks of fewer than 2 samples are left as they are). */
    static void hannWindow (std::vector<float>& block);

    /** 12 pitch-class weights summing to 1 (or 12 zeros) of a block, Hann-weighted first. */
    static std::vector<double> computeChroma (const float* block, int numSamples, double sampleRate);

    /** Element-wise mean (12 zeros for an empty history). */
    static std::vector<double> averageChroma (const std::vector<std::vector<double>>& history);

    /** Best key for a chroma; the current key (if any) gets the bonus when comparing. */
    static KeyEstimate estimateKey (const std::vector<double>& chroma, std::optional<int> currentRoot,
                                    bool currentIsMajor, double bonus);

    /** Pearson correlation; 0 when the denominator is at most 1e-12. */
    static double profileCorrelation (const std::vector<double>& profile, const std::vector<double>& chroma);

    /** rotated[i] = profile[(i - tonic) mod 12]. */
    static std::vector<double> rotateProfile (const std::vector<double>& profile, int tonic);

    /** Drops runs shorter than minSegmentSeconds and joins equal neighbours. */
    static std::vector<KeyRun> mergeShortSegments (const std::vector<KeyRun>& runs, double minSegmentSeconds,
                                                   double hopSeconds);

    /** "C", "C#", ... "B". */
    static const char* rootName (int root) noexcept;
};

} // namespace talvor
