// What the Anti-Feedback core does with a set of feedback situations, held to a recording
// of it: where and when notches are placed, deepened, fixed and released, how deep they go,
// and the levels it shows and lets through (the display spectrum, the output level and the
// denoise and dereverb cuts). The recording is tests/antifeedback/fixtures/
// feedback-reference.txt; it was written by this test itself, run with
//     TALVOR_WRITE_FEEDBACK_REFERENCE=<path of the file>
// on the code it describes. Work that makes the core faster must leave all of it as it is:
// the same notches at the same frequencies and depths, every level within 0.01 dB.
//
// Most situations are closed loops: the core's output goes through a room (a delay and a
// few resonances with a loop gain above one) back into its input, so that howls build up
// as they do on a stage and the notches decide whether they die away.

#include <gtest/gtest.h>

#include "antifeedback/AntiFeedbackTestSignals.h"
#include "antifeedback/FeedbackSuppressor.h"
#include "platform/VectorLanes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace talvor;
using namespace talvor::test;
namespace simd = talvor::simd;

namespace
{
struct Resonance
{
    double hz, loopGain;
};

struct Scenario
{
    const char* name = "";
    double rate = 48000.0;
    double seconds = 1.0;
    FeedbackSuppressor::Settings settings;
    std::vector<Resonance> room;     // empty: open loop, the source alone
    double sourceNoiseDB = -60.0;    // steady noise at the microphone
    bool speech = false;             // bursts of shaped noise with decaying tails
    std::vector<std::pair<double, double>> tones; // (Hz, dBFS) played straight in
    std::vector<AntiFeedbackFilter> restored;     // notches restored before the start
    std::vector<int> blockSizes { 64 };           // cycled through
};

FeedbackSuppressor::Settings makeSettings (int mode, double sensitivity, bool denoise = false, bool dereverb = false)
{
    FeedbackSuppressor::Settings s;
    s.mode = mode;
    s.sensitivity = sensitivity;
    s.denoise = denoise;
    s.dereverb = dereverb;
    return s;
}

Scenario scenario (const char* name, double rate, double seconds, FeedbackSuppressor::Settings settings,
                   std::vector<Resonance> room)
{
    Scenario s;
    s.name = name;
    s.rate = rate;
    s.seconds = seconds;
    s.settings = settings;
    s.room = std::move (room);
    return s;
}

AntiFeedbackFilter notchRecord (double hz, double depth, bool fixed)
{
    AntiFeedbackFilter f;
    f.active = true;
    f.fixed = fixed;
    f.frequencyHz = hz;
    f.q = 0.0;
    f.targetDepthDB = depth;
    return f;
}

std::vector<Scenario> scenarios()
{
    std::vector<Scenario> list;
    {
        auto s = scenario ("one howl, live", 48000.0, 3.0, makeSettings (0, 0.5), { { 1210.0, 1.20 } });
        list.push_back (s);
    }
    {
        auto s = scenario ("three howls over speech, setup, denoise and dereverb", 48000.0, 4.0,
                     makeSettings (1, 0.6, true, true), { { 480.0, 1.15 }, { 2630.0, 1.30 }, { 5210.0, 1.20 } });
        s.speech = true;
        s.sourceNoiseDB = -55.0;
        s.blockSizes = { 64, 64, 100, 37, 512, 64 };
        list.push_back (s);
    }
    {
        auto s = scenario ("many howls, live, short hold, more than twelve notches", 48000.0, 5.0, makeSettings (0, 0.8),
                     { { 310.0, 1.20 }, { 620.0, 1.15 }, { 905.0, 1.30 }, { 1430.0, 1.20 }, { 1990.0, 1.25 },
                       { 2750.0, 1.20 }, { 3320.0, 1.15 }, { 4100.0, 1.30 }, { 5500.0, 1.20 }, { 6800.0, 1.20 },
                       { 7900.0, 1.25 }, { 9300.0, 1.20 }, { 11000.0, 1.20 }, { 12700.0, 1.30 } });
        s.settings.liveHoldSeconds = 2.0;
        s.settings.maxDepthDB = 9.0;
        list.push_back (s);
    }
    {
        auto s = scenario ("loud pure tone and a tone with a harmonic, open loop", 48000.0, 2.5, makeSettings (0, 0.3), {});
        s.tones = { { 3000.0, -8.0 }, { 700.0, -20.0 }, { 1400.0, -30.0 } };
        list.push_back (s);
    }
    {
        auto s = scenario ("locked with restored notches, denoise", 48000.0, 5.0, makeSettings (2, 0.5, true, false),
                     { { 1500.0, 1.60 } });
        s.settings.liveHoldSeconds = 2.0;
        s.restored = { notchRecord (250.0, 9.0, true), notchRecord (1500.0, 6.0, false), notchRecord (4000.0, 12.0, false) };
        s.speech = true;
        list.push_back (s);
    }
    {
        auto s = scenario ("two howls at 44.1 kHz, setup, dereverb", 44100.0, 3.0, makeSettings (1, 1.0, false, true),
                     { { 850.0, 1.20 }, { 3900.0, 1.20 } });
        s.speech = true;
        s.blockSizes = { 441, 64, 13 };
        list.push_back (s);
    }
    {
        auto s = scenario ("howl at 96 kHz, live, everything on", 96000.0, 2.5, makeSettings (0, 0.5, true, true),
                     { { 7300.0, 1.20 } });
        s.speech = true;
        s.blockSizes = { 128 };
        list.push_back (s);
    }
    return list;
}

/** The room: the output, delayed, through a few band-pass resonances (0 dB at their
    centres, Q 8) scaled by their loop gains. */
class Room
{
public:
    Room (const std::vector<Resonance>& resonances, double rate, int delaySamples)
        : delay (delaySamples), line ((size_t) delaySamples, 0.0)
    {
        for (const auto& r : resonances)
        {
            const double w0 = 2.0 * testPi * r.hz / rate;
            const double alpha = std::sin (w0) / (2.0 * 8.0);
            const double a0 = 1.0 + alpha;
            filters.push_back ({ r.loopGain * alpha / a0, -r.loopGain * alpha / a0, -2.0 * std::cos (w0) / a0,
                                 (1.0 - alpha) / a0, 0.0, 0.0 });
        }
    }

    bool empty() const { return filters.empty(); }

    int getDelay() const { return delay; }

    /** What comes back to the microphone i samples from now (i below the delay). */
    double returning (int i) const { return line[(size_t) ((pos + i) % delay)]; }

    /** Takes the sample the loudspeaker plays now (it comes back after the delay). */
    void push (double output)
    {
        double back = 0.0;
        for (auto& f : filters)
        {
            const double y = f.b0 * output + f.z1;
            f.z1 = -f.a1 * y + f.z2;
            f.z2 = f.b2 * output - f.a2 * y;
            back += y;
        }
        line[(size_t) pos] = back;
        pos = (pos + 1) % delay;
    }

private:
    struct Filter { double b0, b2, a1, a2, z1, z2; };
    int delay;
    std::vector<double> line;
    int pos = 0;
    std::vector<Filter> filters;
};

/** The microphone's own signal: steady noise, optional speech-like bursts, optional tones. */
std::vector<float> sourceSignal (const Scenario& s, int length)
{
    auto x = makeNoise (s.sourceNoiseDB, length, 11);
    if (s.speech)
    {
        const auto bursts = makeNoise (-24.0, length, 12);
        double low = 0.0;
        for (int n = 0; n < length; ++n)
        {
            // Syllables: 180 ms on in every 400 ms, then a 60 dB/0.3 s tail, low-passed a little.
            const double inCycle = std::fmod (n / s.rate, 0.4);
            const double envelope = inCycle < 0.18 ? 1.0 : std::pow (10.0, -60.0 * (inCycle - 0.18) / 0.3 / 20.0);
            low += 0.3 * (bursts[(size_t) n] - low);
            x[(size_t) n] += (float) (low * envelope);
        }
    }
    for (const auto& [hz, db] : s.tones)
        addInto (x, makeSine (hz, db, length, s.rate));
    return x;
}

std::string number (double v, int digits)
{
    char text[40];
    std::snprintf (text, sizeof (text), "%.*g", digits, v);
    return text;
}

/** Runs one situation and writes what the core did, line by line:
    "notches <clock>" and one "notch" line per active slot whenever a slot's presence,
    fixed flag, frequency or target changed since the last analysis frame, and at every
    half second; "depths" (the current depths of the twelve slots) and "bands" (27 wanted
    cuts) every half second and "spectrum" (160 display levels) every second; "output" with the output level of every 2048 samples. */
std::vector<std::string> run (const Scenario& s)
{
    juce::ScopedNoDenormals noDenormals;
    FeedbackSuppressor core (s.rate);
    core.applySettings (s.settings);
    if (! s.restored.empty())
        core.restoreFilters (s.restored.data(), (int) s.restored.size());

    const int length = (int) (s.seconds * s.rate);
    const auto source = sourceSignal (s, length);
    Room room (s.room, s.rate, (int) (0.0125 * s.rate));

    std::vector<std::string> lines;
    std::vector<float> block;
    std::string lastNotches;
    double outputSum = 0.0;
    int outputCount = 0;
    const int halfSecond = (int) (0.5 * s.rate);
    int64_t lastAnalysis = 0;
    int blockIndex = 0;

    auto notchLines = [&core]
    {
        std::string text;
        for (int i = 0; i < FeedbackSuppressor::numNotchSlots; ++i)
        {
            const auto f = core.getFilter (i);
            if (f.active)
                text += "notch " + std::to_string (i) + (f.fixed ? " fixed " : " live ") + number (f.frequencyHz, 13) + " "
                      + number (f.q, 13) + " " + number (f.targetDepthDB, 13) + "\n";
        }
        return text;
    };

    for (int pos = 0; pos < length;)
    {
        const int n = std::min (s.blockSizes[(size_t) (blockIndex++ % (int) s.blockSizes.size())], length - pos);
        block.resize ((size_t) n);
        // The room returns what was played one delay ago, so a block's input is known
        // before the block runs (no block is longer than the delay).
        EXPECT_LE (n, room.getDelay());
        for (int i = 0; i < n; ++i)
        {
            // A microphone preamp that saturates, so that an unchecked howl stays bounded.
            const double mic = source[(size_t) (pos + i)] + room.returning (i);
            block[(size_t) i] = (float) std::tanh (mic);
        }
        core.process (block.data(), n);
        if (! room.empty())
            for (int i = 0; i < n; ++i)
                room.push (block[(size_t) i]);

        for (int i = 0; i < n; ++i)
        {
            outputSum += (double) block[(size_t) i] * block[(size_t) i];
            if (++outputCount == 2048)
            {
                lines.push_back ("output " + number (10.0 * std::log10 (outputSum / outputCount + 1e-30), 9));
                outputSum = 0.0;
                outputCount = 0;
            }
        }

        const int before = pos;
        pos += n;
        const int64_t clock = core.getSampleClock();
        const bool checkpoint = pos / halfSecond != before / halfSecond;
        const int64_t analyses = (clock - core.getAnalysisOffset()) / core.getHopSize();
        if (analyses != lastAnalysis || checkpoint)
        {
            lastAnalysis = analyses;
            const auto text = notchLines();
            if (text != lastNotches || checkpoint)
            {
                lines.push_back ("notches " + std::to_string (clock));
                std::istringstream split (text);
                for (std::string line; std::getline (split, line);)
                    lines.push_back (line);
                lastNotches = text;
            }
        }
        if (checkpoint)
        {
            std::string depths = "depths";
            for (int i = 0; i < FeedbackSuppressor::numNotchSlots; ++i)
                depths += " " + number (core.getFilter (i).depthDB, 13);
            lines.push_back (depths);

            if (pos / (2 * halfSecond) != before / (2 * halfSecond))
            {
                float spectrum[FeedbackSuppressor::numDisplayBands];
                core.getSpectrum (spectrum);
                std::string text = "spectrum";
                for (float v : spectrum)
                    text += " " + number (v, 9);
                lines.push_back (text);
            }

            std::string bands = "bands";
            for (int i = 0; i < DenoiseDereverbStage::numBands; ++i)
                bands += " " + number (core.getDenoiser().getBandGainDB (i), 9);
            lines.push_back (bands);
        }
    }
    return lines;
}

std::string referencePath()
{
    return std::string (TALVOR_SOURCE_DIR) + "/tests/antifeedback/fixtures/feedback-reference.txt";
}

std::vector<double> numbersOf (const std::string& line, std::string& word)
{
    std::istringstream in (line);
    in >> word;
    std::vector<double> values;
    for (std::string token; in >> token;)
        if (token != "fixed" && token != "live")
            values.push_back (std::strtod (token.c_str(), nullptr));
    return values;
}

/** Compares one line of a run with the recorded one: notch lines and clocks exactly as
    recorded (to a billionth, for the last digits of another processor's FFT), levels
    within 0.01 dB. */
void expectSameLine (const std::string& got, const std::string& want, const std::string& where)
{
    std::string gotWord, wantWord;
    const auto g = numbersOf (got, gotWord), w = numbersOf (want, wantWord);
    ASSERT_EQ (gotWord, wantWord) << where << "\n got: " << got << "\nwant: " << want;
    ASSERT_EQ (g.size(), w.size()) << where << "\n got: " << got << "\nwant: " << want;
    const bool levels = gotWord == "output" || gotWord == "spectrum" || gotWord == "bands";
    if (gotWord == "notch")
    {
        ASSERT_EQ (got.find ("fixed") == std::string::npos, want.find ("fixed") == std::string::npos) << where;
    }
    for (size_t i = 0; i < g.size(); ++i)
    {
        const double tolerance = levels ? 0.01 : 1e-9 * std::max (1.0, std::abs (w[i]));
        EXPECT_NEAR (g[i], w[i], tolerance) << where << ", value " << i << "\n got: " << got << "\nwant: " << want;
    }
}
} // namespace

TEST (FeedbackReference, NotchesAndLevelsStayAsRecorded)
{
    const auto list = scenarios();

    if (const char* out = std::getenv ("TALVOR_WRITE_FEEDBACK_REFERENCE"))
    {
        std::ofstream file (out);
        for (const auto& s : list)
        {
            file << "scenario " << s.name << "\n";
            for (const auto& line : run (s))
                file << line << "\n";
        }
        ASSERT_TRUE (file.good());
        GTEST_SKIP() << "wrote " << out;
    }

    std::ifstream file (referencePath());
    ASSERT_TRUE (file.good()) << referencePath();
    std::vector<std::vector<std::string>> recorded;
    std::vector<std::string> names;
    for (std::string line; std::getline (file, line);)
    {
        if (line.rfind ("scenario ", 0) == 0)
        {
            names.push_back (line.substr (9));
            recorded.emplace_back();
        }
        else if (! recorded.empty())
        {
            recorded.back().push_back (line);
        }
    }
    ASSERT_EQ (names.size(), list.size());

    std::vector<simd::Level> levels { simd::Level::baseline };
    if (simd::processorHasAvx())
        levels.push_back (simd::Level::avx);

    for (const auto level : levels)
    {
        simd::limitLevel (level);
        for (size_t k = 0; k < list.size(); ++k)
        {
            const auto where = std::string (list[k].name) + (level == simd::Level::avx ? " (avx)" : " (baseline)");
            ASSERT_EQ (names[k], list[k].name);
            const auto lines = run (list[k]);
            ASSERT_EQ (lines.size(), recorded[k].size()) << where;
            int notchLines = 0;
            for (size_t i = 0; i < lines.size(); ++i)
            {
                expectSameLine (lines[i], recorded[k][i], where + ", line " + std::to_string (i + 1));
                notchLines += lines[i].rfind ("notch ", 0) == 0 ? 1 : 0;
            }
            if (! list[k].room.empty())
            {
                EXPECT_GT (notchLines, 0) << where << ": the howls were notched";
            }
        }
    }
    simd::limitLevel (simd::Level::avx);
}
