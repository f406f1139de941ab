#pragma once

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

    Audio thread only: the switches are written by the owning core on the same thread.
    Nothing allocates after construction. */
class DenoiseDereverbStage
{
public:
    static constexpr int numBands = 27;
    static constexpr int frameLength = 32;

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
    const Band& getBand (int i) const noexcept { return bands[(std::size_t) i]; }
    float getInteraction (int row, int column) const noexcept { return eqInteraction[(std::size_t) row][(std::size_t) column]; }
    float getBandGainDB (int i) const noexcept { return bandGainDB[(std::size_t) i]; }
    int getHistoryLength() const noexcept { return historyLength; }
    int getWarmupLimit() const noexcept { return warmupLimit; }
    int getWarmupFrames() const noexcept { return warmupFrames; }
    /** Frequency the shelf of a band was designed at (0 for peaking bands). */
    double getShelfFrequencyHz (int band) const noexcept { return shelfFrequencyHz[(std::size_t) band]; }

private:
    void processFrame (float* samples, int n) noexcept;
    void solveEqGains() noexcept;
    static double magnitudeDB (const Coefficients& c, double omega) noexcept;

    bool denoise = false;
    bool dereverb = false;
    double sampleRate = 48000.0;
    std::array<Band, numBands> bands {};
    std::array<std::array<float, numBands>, numBands> eqInteraction {};
    std::vector<float> energyHistory;   // historyLength x numBands, ring of smoothed energies
    int historyLength = 2;
    int historyWrite = 0;
    std::array<float, numBands> bandGainDB {};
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
};
} // namespace talvor
