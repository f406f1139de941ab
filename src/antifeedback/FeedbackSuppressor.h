#pragma once

#include "antifeedback/AntiFeedbackFilter.h"
#include "antifeedback/BiquadCascade.h"
#include "antifeedback/DenoiseDereverbStage.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace talvor
{
/** Operating mode of the Anti-Feedback plugin. */
enum class AntiFeedbackMode : int { live = 0, setup = 1, locked = 2 };

/** Single-channel DSP core of the Anti-Feedback plugin.

    Every hop it analyses a windowed FFT of the unprocessed input, follows narrow spectral
    peaks from frame to frame and decides which of them are feedback; each decision becomes
    a notch (or deepens one) in a bank of twelve peaking cuts whose depths ramp smoothly.
    Live notches release after the live hold; fixed notches stay until cleared. After the
    notches the signal runs through the denoise and dereverb stage.

    Threads: everything runs on the audio thread inside process(), except construction,
    reset() and restoreFilters() from the owner's prepareToPlay (under its callback lock)
    and the static bandCentreHz / responseDBAt, which the editor calls. Nothing allocates
    after construction. */
class FeedbackSuppressor
{
public:
    static constexpr int numNotchSlots = 12;
    static constexpr int numTracks = 8;
    static constexpr int maxCandidates = 8;
    static constexpr int numDisplayBands = 160;
    static constexpr int growthHistorySize = 16;
    static constexpr int notchUpdateInterval = 64;

    struct Settings
    {
        int mode = 0;                 // AntiFeedbackMode: 0 Live, 1 Setup, 2 Locked
        double sensitivity = 0.5;     // 0..1
        double maxDepthDB = 12.0;     // 3..24
        double filterQ = 20.0;        // 8..80
        int maxFixedFilters = 8;      // 0..12
        double liveHoldSeconds = 20.0;// 2..120
        bool denoise = false;
        bool dereverb = false;

        Settings clamped() const noexcept;
        bool operator== (const Settings& o) const noexcept;
        bool operator!= (const Settings& o) const noexcept { return ! operator== (o); }
    };

    /** Frame counts (one frame = one hop) and levels derived from the settings. */
    struct Thresholds
    {
        int persistFrames = 0;
        int growthFrames = 0;
        int longGrowthFrames = 0;
        int steadyLimitFrames = 0;
        int toneFrames = 0;
        int retriggerBackoff = 0;
        float peakFloorDB = 0;
        float prominenceDB = 0;
        float narrownessDB = 0;
        float relatedPeakDB = 0;
        int64_t liveHoldSamples = 0;
    };

    struct PeakCandidate
    {
        int bin = 0;
        float levelDB = 0;
        bool related = false;
        bool pure = false;
    };

    struct PeakTrack
    {
        bool active = false;
        int bin = 0;
        double frequencyHz = 0;
        int frames = 0;
        int cleanFrames = 0;
        int risingFrames = 0;
        int pureFrames = 0;
        int steadyFrames = 0;
        float referenceDB = 0;
        float peakDB = 0;
        int historyCount = 0;
        int missedFrames = 0;
        bool matched = false;
        float anchorDB = 0;
        float lastDB = 0;
        float pureMinDB = 0, pureMaxDB = 0;
    };

    struct NotchSlot
    {
        bool active = false;
        bool fixed = false;
        bool releasing = false;
        double frequencyHz = 0;
        double q = 0;
        double depthDB = 0;
        double targetDepthDB = 0;
        double computedDepthDB = -1;
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;
        int64_t lastHitSample = 0;
    };

    /** Number of analysis phases instances can be spread over (see the constructor). */
    static constexpr int numAnalysisPhases = 8;

    /** analysisPhase 0..7 shifts where in the hop this instance runs its analysis frames:
        the first frame comes phase x hopSize / 8 samples early (and so does every frame
        after a reset), so that many instances started together do not all analyse in the
        same audio block. Phase 0 analyses after exactly one hop. The schedule is otherwise
        the same: one frame per hop, notch updates every 64 samples. */
    explicit FeedbackSuppressor (double sampleRate, int analysisPhase = 0);

    FeedbackSuppressor (const FeedbackSuppressor&) = delete;
    FeedbackSuppressor& operator= (const FeedbackSuppressor&) = delete;

    /** Clamps; when anything changed, stores the settings and recomputes the thresholds. */
    void applySettings (const Settings& newSettings) noexcept;
    const Settings& getSettings() const noexcept { return settings; }
    const Thresholds& getThresholds() const noexcept { return thresholds; }

    /** Processes the samples in place. */
    void process (float* samples, int count) noexcept;

    /** Clears the signal state; keeps the notches. */
    void reset() noexcept;

    /** Places a notch at the frequency, or deepens the one that covers it. */
    void placeNotch (double frequencyHz) noexcept;
    void releaseExpiredNotches() noexcept;
    void clearAll() noexcept;
    void clearLive() noexcept;
    /** Turns live notches fixed up to the quota; returns the number of fixed notches. */
    int keepLive() noexcept;
    void restoreFilters (const AntiFeedbackFilter* records, int count) noexcept;

    AntiFeedbackFilter getFilter (int index) const noexcept;
    /** Writes the 160 display band levels in dB. */
    void getSpectrum (float* out) const noexcept;
    /** Level in dB of one analysis bin in the last frame (-120 outside the bin range). */
    float getBinLevelDB (int bin) const noexcept { return bin >= 0 && bin < binCount ? levelDB (bin) : -120.0f; }

    double getSampleRate() const noexcept { return sampleRate; }
    int getFftSize() const noexcept { return fftSize; }
    int getHopSize() const noexcept { return hopSize; }
    int getBinCount() const noexcept { return binCount; }
    int getMinBin() const noexcept { return minBin; }
    int getMaxBin() const noexcept { return maxBin; }
    int64_t getSampleClock() const noexcept { return sampleClock; }
    int getAnalysisOffset() const noexcept { return hopFillStart; }
    const DenoiseDereverbStage& getDenoiser() const noexcept { return denoiser; }
    const NotchSlot& getSlot (int index) const noexcept { return slots[(size_t) index]; }
    const PeakTrack& getTrack (int index) const noexcept { return tracks[(size_t) index]; }

    /** Centre of display band 0..159: 40 Hz to 20 kHz on a log scale. */
    static double bandCentreHz (int band) noexcept;

    /** Summed response in dB of the records' cuts at a frequency (0 with no notches). */
    static double responseDBAt (const AntiFeedbackFilter* records, int count, double hz, double sampleRate) noexcept;

private:
    void updateThresholds() noexcept;
    void analyseFrame() noexcept;
    void findCandidates (float meanDB) noexcept;
    void trackCandidates() noexcept;
    void checkLoudestBin (float meanDB) noexcept;
    float levelDB (int bin) const noexcept;
    float maxLevelDB (int lower, int upper) const noexcept;
    void computeDisplayLevels() const noexcept;
    bool hasRelatedPeak (int bin, float peakDB, int firstEntry, int endEntry, float windowDB) const noexcept;
    bool isSteadyGrowth (int trackIndex, int count, float ratio) const noexcept;
    void updateNotches() noexcept;
    void clearTracks() noexcept;
    void emptySlot (NotchSlot& slot) noexcept;
    double newNotchQ (double frequencyHz) const noexcept;
    int hops (double seconds) const noexcept;

    // Fixed at construction.
    double sampleRate = 48000.0;
    int fftOrder = 11;
    int fftSize = 2048;
    int hopSize = 512;
    int binCount = 1024;
    int minBin = 2, maxBin = 2;
    float levelOffsetDB = 0;
    double attackDBPerUpdate = 0, releaseDBPerUpdate = 0, holdReleaseDBPerHop = 0;

    Settings settings;
    Thresholds thresholds;
    DenoiseDereverbStage denoiser;

    std::array<PeakTrack, numTracks> tracks {};
    std::array<std::array<float, growthHistorySize>, numTracks> growthHistory {};
    std::array<PeakCandidate, maxCandidates> candidates {};
    int candidateCount = 0;

    std::vector<float> inputRing;  // unprocessed input, fftSize samples
    int ringWrite = 0;
    std::vector<float> window;
    std::unique_ptr<juce::dsp::FFT> fft;
    std::array<std::vector<float>, 2> frames;  // interleaved re/im after the transform, 2N floats each
    int currentFrame = 0;
    bool hasPreviousFrame = false;

    // The spectrum of the last frame: the power of every bin, and the levels in dB taken
    // from it only where the analysis or the display reads them (most bins are only
    // compared with thresholds, which is done on the powers). Audio thread only.
    std::vector<float> binPower;
    bool powersFinite = true;                  // no bin of the last frame is infinite or NaN
    mutable std::vector<float> spectrumDB;     // NaN: not taken yet for this frame
    mutable std::array<float, numDisplayBands> displayDB {};
    mutable bool displayCurrent = false;       // displayDB belongs to the last frame
    double peakFloorPower = 0;                 // bin power at the peak floor
    double loudBinPower = 0;                   // bin power at -12 dB

    std::array<int, numDisplayBands> bandLower {}, bandUpper {};
    std::array<float, numDisplayBands> bandFraction {};

    int howlBin = -1;
    int howlCount = 0;

    std::array<NotchSlot, numNotchSlots> slots {};
    BiquadCascade notchCascade;   // the running notches of one chunk (audio thread)
    int chunkFill = 0;
    int hopFill = 0;
    int hopFillStart = 0;   // analysis phase offset in samples, a multiple of 64
    int64_t sampleClock = 0;
};
} // namespace talvor
