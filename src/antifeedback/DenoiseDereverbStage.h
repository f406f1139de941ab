#pragma once

#include "antifeedback/BiquadCascade.h"

#include <array>
#include <cstddef>
#include <vector>

namespace talvor
{
/** The "Auto Denoise" and "Auto Dereverb" stage of the Anti-Feedback core.

    The signal is analysed in 27 third-octave bands every 32-sample frame. Per band a
    stationary noise floor (denoise) and the energy decay after a sound stops (dereverb)
    give a wanted cut; a cascade of 27 equalisers (low shelf, 25 peaking bands, high shelf)
    applies those cuts, their gains solved so that the combined curve meets the wanted cut
    at every band centre. With both switches off the audio is not touched.

    The bands are held lane by lane (one array per member) and processed side by side in
    vector lanes: the 27 analysis band-passes, the per-band envelopes, floors and cuts, and
    the design of the equalisers; the equalisers in series run as a BiquadCascade.

    Audio thread only: the switches are written by the owning core on the same thread.
    Nothing allocates after construction. */
class DenoiseDereverbStage
{
public:
    static constexpr int numBands = 27;
    static constexpr int frameLength = 32;
    static constexpr int laneSlots = 28; // bands padded to whole vectors; the last lane idles

    /** One band as a record (a read-out of the lane arrays). */
    struct Band
    {
        bool active = false;      // centre below 0.45 x sample rate
        int eqType = 1;           // 0 low shelf, 1 peaking, 2 high shelf
        double bpB0 = 0, bpB2 = 0, bpA1 = 0, bpA2 = 0;
        double bpZ1 = 0, bpZ2 = 0;
        double eqCosW0 = 0, eqAlpha = 0;
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;
        float appliedGainDB = 0;
        float eqGainDB = 0;
        double fastEnergy = 0, slowEnergy = 0;
        float noiseFloorDB = 0;
        float denoiseGainDB = 0;
        double reverbEnergy = 0;
        float decayRatio = 0.4f;
        float dereverbGainDB = 0;
    };

    struct Coefficients
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };

    explicit DenoiseDereverbStage (double sampleRate);

    void process (float* samples, int count) noexcept;
    void reset() noexcept;

    void setSwitches (bool denoiseOn, bool dereverbOn) noexcept { denoise = denoiseOn; dereverb = dereverbOn; }
    bool isDenoiseOn() const noexcept { return denoise; }
    bool isDereverbOn() const noexcept { return dereverb; }

    /** The five equaliser coefficients of the band's type at the given gain. */
    Coefficients makeBandEq (const Band& band, double gainDB) const noexcept;

    static double bandCentreHz (int band) noexcept;

    // Read-outs.
    double getSampleRate() const noexcept { return sampleRate; }
    Band getBand (int i) const noexcept;
    float getInteraction (int row, int column) const noexcept { return eqInteraction[(std::size_t) row][(std::size_t) column]; }
    float getBandGainDB (int i) const noexcept { return lanes.bandGainDB[(std::size_t) i]; }
    int getHistoryLength() const noexcept { return historyLength; }
    int getWarmupLimit() const noexcept { return warmupLimit; }
    int getWarmupFrames() const noexcept { return warmupFrames; }
    /** Frequency the shelf of a band was designed at (0 for peaking bands). */
    double getShelfFrequencyHz (int band) const noexcept { return shelfFrequencyHz[(std::size_t) band]; }

    /** The per-band members, one array each, a lane per band. */
    struct alignas (32) Lanes
    {
        // Analysis band-pass (b1 is 0; a1 is kept negated, as the recursion uses it).
        double bpB0[laneSlots] {}, bpB2[laneSlots] {}, bpNegA1[laneSlots] {}, bpA2[laneSlots] {};
        double bpZ1[laneSlots] {}, bpZ2[laneSlots] {};
        // Equaliser design values, coefficients and state.
        double eqCosW0[laneSlots] {}, eqAlpha[laneSlots] {};
        double b0[laneSlots] {}, b1[laneSlots] {}, b2[laneSlots] {}, a1[laneSlots] {}, a2[laneSlots] {};
        double z1[laneSlots] {}, z2[laneSlots] {};
        // Envelopes (denoise, dereverb).
        double fastEnergy[laneSlots] {}, slowEnergy[laneSlots] {}, reverbEnergy[laneSlots] {};
        float noiseFloorDB[laneSlots] {}, denoiseGainDB[laneSlots] {}, decayRatio[laneSlots] {};
        float dereverbGainDB[laneSlots] {}, bandGainDB[laneSlots] {};
        float eqGainDB[laneSlots] {}, appliedGainDB[laneSlots] {};
    };

private:
    void processFrame (float* samples, int n) noexcept;
    void solveEqGains() noexcept;
    void equalise (float* samples, int n) noexcept;
    static Coefficients designEq (int eqType, double A, double cosW0, double alpha) noexcept;
    static double magnitudeDB (const Coefficients& c, double omega) noexcept;

    bool denoise = false;
    bool dereverb = false;
    double sampleRate = 48000.0;
    std::array<bool, numBands> active {};
    std::array<int, numBands> eqType {};
    Lanes lanes;
    std::array<std::array<float, numBands>, numBands> eqInteraction {};
    std::array<float, numBands> interactionDiagonal {}; // the divisor of each band's solve step
    static constexpr int solveReach = 4;  // a band's solve step reads four neighbours on each side
    // Each band's row of the interaction table from four bands below to four above (0 where
    // that is beyond the bands; the diagonal, at the middle, is not used).
    std::array<std::array<float, 2 * solveReach + 1>, numBands> solveRows {};
    // The solve's three sweeps run side by side, sweep j on band s - j x solveLag at step s,
    // as lanes j of four-float vectors (the last lane idles). Per step, the rows of the
    // three bands (neighbours -4 to -1, then 1 to 4) and their divisors; a lane on no band
    // has zeros and divides by 1, so it gives gains of 0.
    static constexpr int solveLag = solveReach + 1;
    struct alignas (16) SolveStep
    {
        float rows[2 * solveReach][4];
        float divisor[4];
        bool divides = false;   // a lane's divisor is not 1
    };
    std::array<SolveStep, numBands + 2 * solveLag> solveSchedule {};
    std::array<float, numBands> lastWanted {}; // the wanted cuts of the last solve
    bool solveSettled = false;                 // the last solve left the gains as they were
    std::vector<float> energyHistory;   // historyLength rows of laneSlots smoothed energies
    int historyLength = 2;
    int historyWrite = 0;
    int framePos = 0;
    bool wasActive = false;
    int warmupFrames = 0;

    double cFastAttack = 0, cFastRelease = 0, cReverb = 0;
    float cFloorFall = 0, floorRiseDB = 0, floorRiseSlowDB = 0;
    float cDenoiseLift = 0, cDenoiseCut = 0, cDereverbLift = 0, cDereverbCut = 0;
    float cDecayUp = 0, cDecayDown = 0;
    int warmupLimit = 0;
    double cSlowAttack = 0, cSlowRelease = 0;

    std::array<double, numBands> shelfFrequencyHz {};
    int numActiveBands = 0;   // active bands are the lowest ones, up to 0.45 x rate
    BiquadCascade cascade;    // the running equalisers of one piece
};
} // namespace talvor
