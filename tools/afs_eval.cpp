// afs_eval: measures the Anti-Feedback core on programme material made here.
//
//   afs_eval [--corpus DIR] [--keep] [--verbose]
//
// 1. Builds a corpus with espeak-ng (several voices) and sox (pink noise, plucked chords),
//    resampled to 48 kHz, unless DIR already holds it.
// 2. Open loop: injects feedback-like tones (steady, or growing at 20 and 60 dB/s; 125 Hz to
//    8 kHz; with and without a slight drift) into each programme and reports, at the default
//    settings (Live, sensitivity 50 %), the detection rate, the latency, the frequency error
//    in cents, and the false notches per minute on the clean programme.
// 3. Closed loop: speech plus a delayed, room-filtered copy of the output fed back at a loop
//    gain. Finds the maximum stable gain (MSG) without the suppressor, checks that the loop
//    howls at MSG + 6 dB without it and stays bounded with it, and reports the added stable
//    gain (ASG).
// 4. Auto Denoise on speech with steady pink noise, Auto Dereverb on reverberant speech:
//    level changes in pauses, in speech and in reverberant tails.
//
// Exit status 1 when the closed-loop check fails or the corpus cannot be made.

#include "antifeedback/FeedbackSuppressor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <complex>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using talvor::AntiFeedbackFilter;
using talvor::FeedbackSuppressor;

namespace
{
// Every signal here runs at this rate, and the sox commands in makeCorpus hard-code the same
// 48000.
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;
// Samples handed to FeedbackSuppressor::process per call, and also the step at which runOpenLoop
// polls the notch filters, so event times fall on a grid of 64 / 48000 ≈ 1.33 ms.
constexpr int blockSize = 64;

double dbToGain (double db) { return std::pow (10.0, db / 20.0); }
// The clamp at 1e-20 makes a zero or negative gain give -400 dB instead of -inf or NaN.
double gainToDb (double g) { return 20.0 * std::log10 (std::max (g, 1e-20)); }

// Mean power over [from, to), with to clipped to the vector's size. An empty range divides by 1,
// and the 1e-30 floor then returns -300 dB rather than -inf. A full-scale sine gives about -3 dB.
double rmsDb (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min (to, x.size());
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) std::max<size_t> (1, to - from) + 1e-30);
}

void normaliseTo (std::vector<float>& x, double targetRmsDb)
{
    // Scales by the gap between the target and the present RMS. A signal at -26 dB normalised to
    // -20 is multiplied by 10^(6/20) ≈ 2.0. A silent signal gets a huge gain but stays zero.
    const double g = dbToGain (targetRmsDb - rmsDb (x));
    for (auto& s : x)
        s = (float) (s * g);
}

//==============================================================================
// Corpus

bool run (const juce::String& command)
{
    // Runs the command through the shell. A non-zero status is printed to stderr and returned as
    // false, which makeCorpus passes up so that main exits with 1.
    const int rc = std::system (command.toRawUTF8());
    if (rc != 0)
        std::fprintf (stderr, "command failed (%d): %s\n", rc, command.toRawUTF8());
    return rc == 0;
}

// Quotes the full path so that paths with spaces survive the shell commands built below.
juce::String q (const juce::File& f) { return f.getFullPathName().quoted(); }

std::vector<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // On success the reader owns the released stream; the true flag has the stream deleted if
    // opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    // Unparseable, empty, or longer than 600 × 48000 samples all come back as an empty vector,
    // which loadCorpus treats as an absent file.
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > (juce::int64) (rate * 600))
        return {};
    juce::AudioBuffer<float> buffer (1, (int) reader->lengthInSamples);
    // Only the first channel is read; makeCorpus writes every file as mono through sox.
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false);
    return std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
}

struct Programme
{
    std::string name;
    std::vector<float> signal;
};

// Spoken by the three English voices in makeCorpus; its length sets how long each of those speech
// files runs.
const char* speechText =
    "Good evening and welcome to tonight's panel. Before we begin, please make sure your phones are silent. "
    "Our first speaker has worked on live sound for twenty years, in theatres, churches and concert halls. "
    "She will talk about microphones, monitors, and why the loudest singer is not always the problem. "
    "After that we open the floor for your questions, so think about what you would like to ask. "
    "Thank you all for coming, and enjoy the evening.";

const char* germanText =
    "Guten Abend und herzlich willkommen zu unserer Gesprächsrunde. Bitte schalten Sie Ihre Telefone stumm. "
    "Unsere erste Rednerin arbeitet seit zwanzig Jahren in Theatern, Kirchen und Konzertsälen. "
    "Danach haben Sie Gelegenheit, Ihre Fragen zu stellen. Vielen Dank, dass Sie gekommen sind.";

// Each output file is made only when it is missing, so a --corpus directory that already holds all
// six files runs no external command. The first failing command returns false and leaves the files
// finished so far in place.
bool makeCorpus (const juce::File& dir)
{
    dir.createDirectory();
    // speed and pitch are passed unchanged to espeak-ng's -s and -p options.
    struct Voice { const char* file; const char* voice; const char* text; int speed; int pitch; };
    const Voice voices[] = {
        { "speech_en_m", "en", speechText, 160, 45 },
        { "speech_en_f", "en+f3", speechText, 170, 60 },
        { "speech_us_m", "en-us+m3", speechText, 150, 35 },
        { "speech_de", "de", germanText, 155, 50 },
    };
    for (const auto& v : voices)
    {
        const auto raw = dir.getChildFile (juce::String (v.file) + "_raw.wav");
        const auto out = dir.getChildFile (juce::String (v.file) + ".wav");
        if (out.existsAsFile())
            continue;
        if (! run ("espeak-ng -v " + juce::String (v.voice) + " -s " + juce::String (v.speed) + " -p " + juce::String (v.pitch)
                   + " -w " + q (raw) + " " + juce::String (v.text).quoted()))
            return false;
        // Converts the espeak-ng output to 48 kHz mono 32-bit float scaled by 0.7. The raw file is
        // deleted only after this conversion succeeds.
        if (! run ("sox -q " + q (raw) + " -r 48000 -c 1 -b 32 -e floating-point " + q (out) + " vol 0.7"))
            return false;
        raw.deleteFile();
    }

    const auto pink = dir.getChildFile ("pink.wav");
    if (! pink.existsAsFile() && ! run ("sox -q -n -r 48000 -c 1 -b 32 -e floating-point " + q (pink) + " synth 30 pinknoise vol 0.2"))
        return false;

    const auto music = dir.getChildFile ("music.wav");
    if (! music.existsAsFile())
    {
        const char* chords[] = { "C3 pluck E3 pluck G3 pluck C4", "A2 pluck E3 pluck A3 pluck C4", "F2 pluck C3 pluck F3 pluck A3",
                                 "G2 pluck D3 pluck G3 pluck B3", "E2 pluck B2 pluck E3 pluck G3", "D3 pluck A3 pluck D4 pluck F4" };
        juce::StringArray parts;
        // The 24 chord segments cycle through the six voicings, with lengths of 0.9, 1.2, 1.5 and
        // 1.8 s repeating every four segments. For example, segment i = 5 uses the sixth voicing
        // for 1.2 s.
        for (int i = 0; i < 24; ++i)
        {
            const auto part = dir.getChildFile ("chord" + juce::String (i) + ".wav");
            const juce::String notes (chords[i % 6]);
            const double length = 0.9 + 0.3 * (i % 4);
            // remix - mixes the plucked notes down to one channel.
            if (! run ("sox -q -n -r 48000 -c 1 -b 32 -e floating-point " + q (part) + " synth " + juce::String (length, 2)
                       + " pluck " + notes + " remix - vol 0.5"))
                return false;
            parts.add (q (part));
        }
        // sox concatenates the segments in order. The chord files are deleted only after the join
        // succeeds.
        if (! run ("sox -q " + parts.joinIntoString (" ") + " " + q (music)))
            return false;
        for (int i = 0; i < 24; ++i)
            dir.getChildFile ("chord" + juce::String (i) + ".wav").deleteFile();
    }
    return true;
}

// Files that read back empty are skipped, so the list can hold fewer than six programmes, which
// main checks. Speech and music are set to -20 dB RMS and pink noise to -30 dB.
std::vector<Programme> loadCorpus (const juce::File& dir)
{
    std::vector<Programme> list;
    for (const char* name : { "speech_en_m", "speech_en_f", "speech_us_m", "speech_de", "music", "pink" })
    {
        auto signal = readWav (dir.getChildFile (juce::String (name) + ".wav"));
        if (signal.empty())
            continue;
        normaliseTo (signal, juce::String (name) == "pink" ? -30.0 : -20.0);
        list.push_back ({ name, std::move (signal) });
    }
    return list;
}

//==============================================================================
// Running the core and logging its decisions

struct NotchEvent
{
    // Seconds from the start of the input to the end of the block after which the change was seen.
    double time;
    double hz;
    // True when a slot became active or moved to another frequency. False when an active slot only
    // deepened its target by more than 0.5 dB.
    bool isNew;
};

// A fresh suppressor at default settings processes the input in 64-sample blocks. After each
// block, all 12 filter slots are compared with their snapshot from the previous block to log
// placements and deepenings. Trailing samples that do not fill a block are not processed.
std::vector<NotchEvent> runOpenLoop (const std::vector<float>& input)
{
    FeedbackSuppressor core (rate);
    std::vector<NotchEvent> events;
    std::vector<float> block (blockSize);
    AntiFeedbackFilter before[12] {};
    for (size_t pos = 0; pos + blockSize <= input.size(); pos += blockSize)
    {
        std::copy (input.begin() + (long) pos, input.begin() + (long) pos + blockSize, block.begin());
        core.process (block.data(), blockSize);
        const double t = (double) (pos + blockSize) / rate;
        for (int i = 0; i < 12; ++i)
        {
            const auto now = core.getFilter (i);
            // A slot re-tuned to another frequency while still active is logged as new, even
            // though it never went inactive.
            if (now.active && (! before[i].active || now.frequencyHz != before[i].frequencyHz))
                events.push_back ({ t, now.frequencyHz, true });
            else if (now.active && now.targetDepthDB > before[i].targetDepthDB + 0.5)
                events.push_back ({ t, now.frequencyHz, false });
            before[i] = now;
        }
    }
    return events;
}

/** Average level in dBFS (sine-referenced, as the detector measures it) of the programme
    at one frequency, over Hann-windowed 2048-sample frames. */
double programmeLevelAt (const std::vector<float>& x, double hz)
{
    // This is a single-bin DFT at exactly hz, not rounded to an FFT bin. Frames hop by 512, so
    // consecutive frames overlap by 75 %. A signal shorter than 2048 samples gives zero frames,
    // and the result is about -354 dB.
    const int n = 2048;
    double sumPower = 0.0;
    int frames = 0;
    for (size_t start = 0; start + n <= x.size(); start += 512)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos (2.0 * pi * i / n);
            const double v = w * x[start + (size_t) i];
            re += v * std::cos (2.0 * pi * hz * i / rate);
            im -= v * std::sin (2.0 * pi * hz * i / rate);
        }
        sumPower += re * re + im * im;
        ++frames;
    }
    // The 4 / n term undoes the Hann window's coherent gain of 0.5 and the half amplitude a real
    // sine puts in one bin: a sine of amplitude A sums to about A·n/4. A full-scale sine at hz
    // therefore reads about 0 dB.
    return 10.0 * std::log10 (sumPower / std::max (1, frames) + 1e-30) + 20.0 * std::log10 (4.0 / n);
}

//==============================================================================
// Open loop

struct ToneKind
{
    std::string name;
    double startDb;     // level at onset
    double growthDbPerSecond;
    bool drift;
};

// For an even count this returns the upper of the two middle values, so {1, 2, 3, 4} gives 3. An
// empty vector gives NaN, which printf shows as nan. The vector is taken by value, so the caller's
// data stays unsorted.
double median (std::vector<double> v)
{
    if (v.empty())
        return std::nan ("");
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

// Nearest rank without interpolation: the index is floor(p × size), clamped to the last element.
// With p = 0.9, 10 values pick the largest and 20 values pick the 19th.
double percentile (std::vector<double> v, double p)
{
    if (v.empty())
        return std::nan ("");
    std::sort (v.begin(), v.end());
    return v[std::min (v.size() - 1, (size_t) (p * (double) v.size()))];
}

struct Tally
{
    int cases = 0, detected = 0, detectedLate = 0;   // within 1 s; within 3 s
    // One entry per case counted in detected. cents holds absolute errors.
    std::vector<double> latencies, cents;
};

// For every programme, test frequency and tone kind, adds a synthetic tone from 3 s into an 8 s
// excerpt and runs the suppressor. The first notch near the tone is tallied twice, keyed by kind
// name and by programme name. With six programmes this gives 7 × 7 × 6 = 294 cases. The maps are
// added to, never cleared.
void openLoop (const std::vector<Programme>& corpus, std::map<std::string, Tally>& byKind, std::map<std::string, Tally>& byProgramme, bool verbose)
{
    const double frequencies[] = { 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0 };
    const std::vector<ToneKind> kinds = {
        { "steady -30 dBFS", -30.0, 0.0, false },
        { "steady -20 dBFS", -20.0, 0.0, false },
        { "steady -10 dBFS", -10.0, 0.0, false },
        { "steady -20 dBFS drift", -20.0, 0.0, true },
        { "growing 20 dB/s", -60.0, 20.0, false },
        { "growing 60 dB/s", -60.0, 60.0, false },
        { "growing 20 dB/s drift", -60.0, 20.0, true },
    };
    const double onset = 3.0, length = 8.0;
    const size_t total = (size_t) (length * rate);

    for (const auto& p : corpus)
    {
        // A segment of the programme (looped when shorter).
        std::vector<float> segment (total);
        for (size_t i = 0; i < total; ++i)
            segment[i] = p.signal[i % p.signal.size()];

        for (double f0 : frequencies)
        {
            // Measured on the clean segment before any tone is added, once per frequency, and
            // shared by all seven kinds.
            const double programmeDb = programmeLevelAt (segment, f0);
            for (const auto& kind : kinds)
            {
                auto x = segment;
                double phase = 0.0, crossing = -1.0;
                for (size_t i = (size_t) (onset * rate); i < total; ++i)
                {
                    const double t = (double) i / rate - onset;
                    // Drift moves the frequency by ±0.1 % at 0.5 Hz, which is about ±1.7 cents.
                    const double f = kind.drift ? f0 * (1.0 + 0.001 * std::sin (2.0 * pi * 0.5 * t)) : f0;
                    // Level in dBFS, capped at -3. A 20 dB/s tone starting at -60 reaches -20
                    // after 2 s and the cap after 2.85 s. Steady tones hold startDb.
                    const double level = std::min (-3.0, kind.startDb + kind.growthDbPerSecond * t);
                    // Records the first time the tone reaches the programme level at f0. If it
                    // never does, crossing stays -1 and the reference falls back to the onset.
                    if (crossing < 0.0 && level >= programmeDb)
                        crossing = t;
                    // The phase is accumulated per sample, so a drifting frequency changes without
                    // phase jumps.
                    phase += 2.0 * pi * f / rate;
                    x[i] += (float) (dbToGain (level) * std::sin (phase));
                }
                // Latency counts from onset for steady tones, from the moment a growing tone
                // passes the programme's level at its frequency for growing ones.
                const double reference = onset + (kind.growthDbPerSecond > 0.0 ? std::max (0.0, crossing) : 0.0);

                const auto events = runOpenLoop (x);
                // Relative matching window of 0.5 / clamp(f0 / 8, 2, 20). At 125 Hz, f0 / 8 = 15.6
                // gives ±3.2 %. From 160 Hz up, the cap of 20 gives ±2.5 %.
                const double tolerance = 0.5 / std::min (20.0, std::max (2.0, f0 / 8.0));
                auto& k = byKind[kind.name];
                auto& pr = byProgramme[p.name];
                ++k.cases;
                ++pr.cases;
                // Snapshot that lets the verbose line tell whether this case added a detection.
                const int detectedBefore = k.detected;
                for (const auto& e : events)
                {
                    // Events before the onset come from the clean programme and are ignored, as
                    // are events more than 3 s after the reference.
                    if (e.time < onset || e.time > reference + 3.0)
                        continue;
                    const double t = e.time - onset;
                    // The expected frequency is recomputed at the event time, so a drifting tone
                    // is matched where it was when the notch appeared.
                    const double f = kind.drift ? f0 * (1.0 + 0.001 * std::sin (2.0 * pi * 0.5 * t)) : f0;
                    if (std::abs (e.hz - f) > f * tolerance)
                        continue;
                    const double latency = e.time - reference;
                    // The first matching event ends the search. It always counts toward the 3 s
                    // figure, and toward the 1 s figure only if its latency is at most 1 s. A
                    // growing tone notched before it crosses the programme level gets a negative
                    // latency and still counts.
                    ++k.detectedLate;
                    ++pr.detectedLate;
                    if (latency > 1.0)
                        break;
                    ++k.detected;
                    ++pr.detected;
                    // For example, a notch at 1010 Hz for a 1000 Hz tone gives 1200 × log2(1.01) ≈
                    // 17.2 cents.
                    const double cents = 1200.0 * std::log2 (e.hz / f);
                    k.latencies.push_back (latency);
                    k.cents.push_back (std::abs (cents));
                    pr.latencies.push_back (latency);
                    pr.cents.push_back (std::abs (cents));
                    break;
                }
                if (verbose)
                    std::printf ("    %-12s %-24s %6.0f Hz  programme %6.1f dB  %s\n", p.name.c_str(), kind.name.c_str(), f0, programmeDb,
                                 k.detected > detectedBefore ? "detected" : "missed");
            }
        }
    }
}

//==============================================================================
// Closed loop

struct Room
{
    std::vector<double> h;   // response after the loop delay
    int delay = 480;         // 10 ms
};

Room makeRoom (bool presencePeak)
{
    // Direct sound, three reflections and a short diffuse tail, heard through a loudspeaker
    // and microphone whose response falls off at the top; with presencePeak their combined
    // response also has a presence peak (+9 dB at 2.5 kHz), the usual reason a PA rings at a
    // few frequencies first. Without it the loop can ring almost anywhere.
    Room room;
    // 384 taps, 8 ms at 48 kHz. The fixed seed gives the same tail on every run, so both rooms
    // differ only in the peak filter.
    room.h.assign (384, 0.0);
    std::mt19937 rng (17);
    std::normal_distribution<double> noise (0.0, 1.0);
    // Reflections at taps 37, 91 and 160, about 0.8, 1.9 and 3.3 ms after the direct sound.
    room.h[0] = 1.0;
    room.h[37] = 0.45;
    room.h[91] = -0.35;
    room.h[160] = 0.25;
    // The tail starts at tap 8 and decays with a 90-sample time constant, reaching 1/e after about
    // 1.9 ms. It is added to the reflection taps rather than replacing them.
    for (size_t i = 8; i < room.h.size(); ++i)
        room.h[i] += 0.12 * noise (rng) * std::exp (-(double) i / 90.0);

    // Peaking-EQ biquad at 2.5 kHz with Q = 2.5, where A is the square root of the linear peak
    // gain. When presencePeak is false, A = 1, the numerator equals the denominator, and the
    // section passes the response unchanged.
    const double A = dbToGain ((presencePeak ? 9.0 : 0.0) / 2.0), w0 = 2.0 * pi * 2500.0 / rate, alpha = std::sin (w0) / (2.0 * 2.5);
    const double a0 = 1.0 + alpha / A;
    const double b0 = (1.0 + alpha * A) / a0, b1 = -2.0 * std::cos (w0) / a0, b2 = (1.0 - alpha * A) / a0;
    const double a1 = b1, a2 = (1.0 - alpha / A) / a0;
    double z1 = 0.0, z2 = 0.0, lp = 0.0;
    // The response is filtered in place as a signal, first through the biquad and then through a
    // one-pole low-pass. The result is cut to the same 384 taps.
    for (auto& v : room.h)
    {
        const double y = b0 * v + z1;
        z1 = b1 * v - a1 * y + z2;
        z2 = b2 * v - a2 * y;
        // This is unity gain at DC and 0.6 / 1.4 ≈ 0.43 (about -7.4 dB) at Nyquist, which gives
        // the falling top end.
        lp += 0.6 * (y - lp);
        v = lp;
    }
    return room;
}

/** Largest magnitude of the room response over frequency (the loop gain at 0 dB), and the
    total width in Hz of the frequencies within 6 dB of it. */
double roomPeakGain (const Room& room, double& widthWithin6dB)
{
    // The 384 taps are zero-padded to 65536 points, giving bins of 48000 / 65536 ≈ 0.73 Hz.
    const int order = 16, n = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t) n * 2, 0.0f);
    for (size_t i = 0; i < room.h.size(); ++i)
        data[i] = (float) room.h[i];
    // The magnitudes land in the first half of the buffer. Only bins below Nyquist are searched.
    fft.performFrequencyOnlyForwardTransform (data.data(), true);
    const double peak = (double) *std::max_element (data.begin(), data.begin() + n / 2);
    int within = 0;
    for (int i = 0; i < n / 2; ++i)
        within += data[(size_t) i] >= peak * 0.5 ? 1 : 0;
    widthWithin6dB = within * rate / n;
    return peak;
}

struct LoopResult
{
    double tailPeakDb;   // loudest 100 ms window in the last 5 s
    int notches;
    // Active notches as frequency/depth pairs, both rounded to whole numbers and separated by
    // spaces.
    std::string notchList;
};

// Simulates the loop sample by sample. The microphone gets speech plus the room response applied
// to speaker output from at least 480 samples earlier. Each 64-sample block then goes through the
// suppressor when it is on, and the speaker receives tanh of the gained block. Because the
// 480-sample delay exceeds the block size, every fed-back sample comes from an earlier block, so
// block processing keeps the loop causal.
LoopResult runClosedLoop (const std::vector<float>& speech, const Room& room, double loopGainDb, bool suppressorOn)
{
    const size_t total = speech.size();
    const double g = dbToGain (loopGainDb);
    std::vector<double> speaker (total, 0.0);
    std::vector<float> out (total, 0.0f);
    FeedbackSuppressor core (rate);
    std::vector<float> block (blockSize);

    for (size_t pos = 0; pos + blockSize <= total; pos += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const size_t n = pos + (size_t) i;
            double fed = 0.0;
            // Direct convolution over up to 384 taps. The break stops at the first tap that would
            // reach before sample 0.
            for (size_t k = 0; k < room.h.size(); ++k)
            {
                const long m = (long) n - room.delay - (long) k;
                if (m < 0)
                    break;
                fed += room.h[k] * speaker[(size_t) m];
            }
            block[(size_t) i] = (float) (speech[n] + fed);
        }
        if (suppressorOn)
            core.process (block.data(), blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            const size_t n = pos + (size_t) i;
            out[n] = block[(size_t) i];
            // Both out and speaker take the suppressor's output, not the dry input. tanh keeps the
            // speaker within ±1, so a howling loop settles at a finite level instead of growing
            // without limit.
            speaker[n] = std::tanh (g * block[(size_t) i]);   // the amplifier saturates
        }
    }

    LoopResult r { -200.0, 0, {} };
    const size_t window = (size_t) (0.1 * rate);
    // Scans only the last 5 s, in non-overlapping 100 ms windows, so the speech passed in must
    // last at least 5 s.
    for (size_t start = total - (size_t) (5 * rate); start + window <= total; start += window)
        r.tailPeakDb = std::max (r.tailPeakDb, rmsDb (out, start, start + window));
    for (int i = 0; i < 12; ++i)
    {
        const auto f = core.getFilter (i);
        if (! f.active)
            continue;
        ++r.notches;
        r.notchList += juce::String (f.frequencyHz, 0).toStdString() + "/" + juce::String (f.depthDB, 0).toStdString() + " ";
    }
    return r;
}

// Uses the same non-overlapping 100 ms windows as the tail measure but over the whole signal, so
// the dry peak and the tail peak are comparable.
double windowPeakDb (const std::vector<float>& x)
{
    double peak = -200.0;
    const size_t window = (size_t) (0.1 * rate);
    for (size_t start = 0; start + window <= x.size(); start += window)
        peak = std::max (peak, rmsDb (x, start, start + window));
    return peak;
}

//==============================================================================
// Denoise and dereverb

std::vector<float> runStage (const std::vector<float>& input, bool denoise, bool dereverb)
{
    // Only the requested stage is enabled. A copy of the input is processed in place, with a final
    // shorter block when the length is not a multiple of 64.
    FeedbackSuppressor core (rate);
    FeedbackSuppressor::Settings s;
    s.mode = (int) talvor::AntiFeedbackMode::locked;   // the notches stay out of it
    s.denoise = denoise;
    s.dereverb = dereverb;
    core.applySettings (s);
    auto out = input;
    for (size_t pos = 0; pos < out.size(); pos += blockSize)
        core.process (out.data() + pos, (int) std::min<size_t> (blockSize, out.size() - pos));
    return out;
}

/** Level change in dB from input to output over the 50 ms windows that pass the filter. */
template <typename Select>
double levelChange (const std::vector<float>& in, const std::vector<float>& out, size_t from, Select select)
{
    const size_t w = (size_t) (0.05 * rate);
    double pin = 0.0, pout = 0.0;
    for (size_t start = from; start + w <= in.size(); start += w)
    {
        // select receives the window index counted from the start of the signal, not from from.
        // With from = 1 s, that is exactly 20 windows, so the indices line up with the envelope in
        // denoiseDereverbQuality.
        if (! select (start / w))
            continue;
        for (size_t i = start; i < start + w; ++i)
        {
            pin += (double) in[i] * in[i];
            pout += (double) out[i] * out[i];
        }
    }
    // Powers are summed over all selected windows before the ratio is taken, so loud windows weigh
    // more. If no window is selected, the result is 0 dB.
    return 10.0 * std::log10 ((pout + 1e-30) / (pin + 1e-30));
}

// Classifies the 50 ms windows of the clean speech by level. It then measures Auto Denoise on
// speech plus pink noise and Auto Dereverb on speech convolved with a synthetic room, each as the
// level change over the selected windows after the first second.
void denoiseDereverbQuality (const std::vector<float>& speech)
{
    const size_t w = (size_t) (0.05 * rate);
    std::vector<double> envelope;   // level of the clean speech per 50 ms window
    for (size_t start = 0; start + w <= speech.size(); start += w)
        envelope.push_back (rmsDb (speech, start, start + w));
    const double speechRms = rmsDb (speech);
    // Speech windows are within 10 dB of the overall RMS, and pause windows are more than 40 dB
    // below it. Windows in between count as neither.
    auto isSpeech = [&] (size_t k) { return k < envelope.size() && envelope[k] > speechRms - 10.0; };
    auto isPause = [&] (size_t k) { return k < envelope.size() && envelope[k] < speechRms - 40.0; };

    // Speech plus steady pink noise 10 dB below it.
    std::vector<float> noisy = speech;
    {
        std::mt19937 rng (23);
        std::normal_distribution<double> white (0.0, 1.0);
        double b0 = 0, b1 = 0, b2 = 0;   // a pink filter (Kellet's economy form)
        std::vector<float> pink (speech.size());
        for (auto& v : pink)
        {
            const double x = white (rng);
            b0 = 0.99765 * b0 + x * 0.0990460;
            b1 = 0.96300 * b1 + x * 0.2965164;
            b2 = 0.57000 * b2 + x * 1.0526913;
            v = (float) (b0 + b1 + b2 + x * 0.1848);
        }
        // Scaled so that the noise RMS sits 10 dB under the clean speech RMS.
        normaliseTo (pink, speechRms - 10.0);
        for (size_t i = 0; i < noisy.size(); ++i)
            noisy[i] += pink[i];
    }
    const auto denoised = runStage (noisy, true, false);
    const size_t warm = (size_t) (1.0 * rate);
    std::printf ("\nAuto Denoise: speech with steady pink noise 10 dB below it (after the first second)\n");
    std::printf ("  pauses (noise only): %+.1f dB\n", levelChange (noisy, denoised, warm, isPause));
    std::printf ("  speech:              %+.1f dB\n", levelChange (noisy, denoised, warm, isSpeech));
    // Compares input and output exactly, sample for sample, over the first 0.6 s minus 64 samples.
    // Any change, however small, prints no.
    std::printf ("  first 0.6 s untouched: %s\n",
                 std::equal (noisy.begin(), noisy.begin() + (long) (0.6 * rate) - 64, denoised.begin()) ? "yes" : "no");

    // Speech in a reverberant room: direct sound plus an exponentially decaying noise tail
    // (reverberation time 0.8 s), convolved by FFT.
    const int irLength = (int) (1.0 * rate);
    std::vector<float> ir ((size_t) irLength);
    {
        std::mt19937 rng (29);
        std::normal_distribution<double> white (0.0, 1.0);
        for (int i = 0; i < irLength; ++i)
            ir[(size_t) i] = (float) (0.05 * white (rng) * std::exp (-6.9078 * i / (0.8 * rate)));
        ir[0] = 1.0f;
    }
    // Picks the smallest power of two covering both lengths combined, so the circular convolution
    // does not wrap onto the samples that are kept.
    int order = 1;
    while ((1 << order) < (int) (speech.size() + ir.size()))
        ++order;
    juce::dsp::FFT fft (order);
    const size_t n = (size_t) 1 << order;
    // JUCE's real-only transforms work in place on 2n floats and leave interleaved real/imaginary
    // pairs, which are multiplied bin by bin below.
    std::vector<float> a (2 * n, 0.0f), b (2 * n, 0.0f);
    std::copy (speech.begin(), speech.end(), a.begin());
    std::copy (ir.begin(), ir.end(), b.begin());
    fft.performRealOnlyForwardTransform (a.data());
    fft.performRealOnlyForwardTransform (b.data());
    for (size_t k = 0; k < n; ++k)
    {
        const std::complex<float> x (a[2 * k], a[2 * k + 1]), y (b[2 * k], b[2 * k + 1]);
        const auto z = x * y;
        a[2 * k] = z.real();
        a[2 * k + 1] = z.imag();
    }
    fft.performRealOnlyInverseTransform (a.data());
    // Keeps only the first speech.size() samples, dropping the reverberation past the end. The
    // result is then set to the dry speech RMS.
    std::vector<float> wet (a.begin(), a.begin() + (long) speech.size());
    normaliseTo (wet, speechRms);

    // Windows 50 to 300 ms after speech stops.
    std::vector<bool> tail (envelope.size(), false);
    // At each boundary where window k-1 is speech and window k is not, windows k+1 to k+5 are
    // marked, covering 50 to 300 ms after speech stops. Marking stops early if speech resumes.
    for (size_t k = 1; k < envelope.size(); ++k)
        if (isSpeech (k - 1) && ! isSpeech (k))
            for (size_t j = k + 1; j < std::min (envelope.size(), k + 6); ++j)
            {
                if (isSpeech (j))
                    break;
                tail[j] = true;
            }
    const auto dry = runStage (wet, false, true);
    std::printf ("\nAuto Dereverb: speech in a room with a 0.8 s reverberation time\n");
    std::printf ("  tails 50-300 ms after speech stops: %+.1f dB\n", levelChange (wet, dry, warm, [&] (size_t k) { return k < tail.size() && tail[k]; }));
    std::printf ("  speech:                             %+.1f dB\n", levelChange (wet, dry, warm, isSpeech));
}
} // namespace

// Parses the flags, builds or reuses the corpus, then runs the false-notch count, the injected
// tones, denoise/dereverb and the closed loop, in that order. An unknown argument returns 2. Exit
// code 1 comes only from corpus failure or the presence-peak closed-loop check.
int main (int argc, char** argv)
{
    juce::File corpusDir;
    bool keep = false, verbose = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // --corpus without a following path falls through to the usage error.
        if (arg == "--corpus" && i + 1 < argc)
            corpusDir = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (arg == "--keep")
            keep = true;
        else if (arg == "--verbose")
            verbose = true;
        else
        {
            std::fprintf (stderr, "usage: afs_eval [--corpus DIR] [--keep] [--verbose]\n");
            return 2;
        }
    }
    // A default File means no --corpus was given. A fresh temp directory is then used and removed
    // at the end unless --keep is set.
    const bool temporary = corpusDir == juce::File();
    if (temporary)
        corpusDir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("afs_corpus", "");

    // Denormals are flushed on this thread for all the processing below, so decaying tails do not
    // slow the long runs.
    juce::ScopedNoDenormals noDenormals;
    if (! makeCorpus (corpusDir))
        return 1;
    const auto corpus = loadCorpus (corpusDir);
    // loadCorpus skips unreadable files, so fewer than six programmes means a file is missing or
    // bad.
    if (corpus.size() < 6)
    {
        std::fprintf (stderr, "corpus incomplete in %s\n", corpusDir.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("Anti-Feedback quality at 48 kHz, default settings (Live, sensitivity 50 %%)\n");
    std::printf ("Corpus: %s\n", corpusDir.getFullPathName().toRawUTF8());
    for (const auto& p : corpus)
        std::printf ("  %-12s %5.1f s, %.1f dBFS RMS\n", p.name.c_str(), (double) p.signal.size() / rate, rmsDb (p.signal));

    // False notches on clean programme.
    std::printf ("\nFalse notches on clean programme\n");
    double speechMinutes = 0.0, musicMinutes = 0.0;
    int speechFalse = 0, musicFalse = 0;
    for (const auto& p : corpus)
    {
        const auto events = runOpenLoop (p.signal);
        // Only new placements count as false notches; deepenings of an existing notch are
        // excluded.
        int placed = 0;
        for (const auto& e : events)
            placed += e.isNew ? 1 : 0;
        const double minutes = (double) p.signal.size() / rate / 60.0;
        std::printf ("  %-12s %3d new notches in %.2f min = %.2f per minute\n", p.name.c_str(), placed, minutes, placed / minutes);
        // rfind with position 0 is a prefix test. Pink noise is counted in neither total.
        if (p.name.rfind ("speech", 0) == 0)
        {
            speechMinutes += minutes;
            speechFalse += placed;
        }
        else if (p.name == "music")
        {
            musicMinutes += minutes;
            musicFalse += placed;
        }
    }
    std::printf ("  speech overall: %.2f per minute; music: %.2f per minute\n", speechFalse / speechMinutes, musicFalse / musicMinutes);

    // Injected tones.
    std::map<std::string, Tally> byKind, byProgramme;
    openLoop (corpus, byKind, byProgramme, verbose);
    auto printTally = [] (const std::string& name, const Tally& t)
    {
        std::printf ("  %-24s %3d/%3d detected (%5.1f %%; %5.1f %% within 3 s)  latency median %6.3f s, 90th %6.3f s  error mean %5.1f cents, max %5.1f cents\n",
                     name.c_str(), t.detected, t.cases, 100.0 * t.detected / std::max (1, t.cases),
                     100.0 * t.detectedLate / std::max (1, t.cases), median (t.latencies),
                     percentile (t.latencies, 0.9),
                     t.cents.empty() ? std::nan ("") : std::accumulate (t.cents.begin(), t.cents.end(), 0.0) / (double) t.cents.size(),
                     t.cents.empty() ? std::nan ("") : *std::max_element (t.cents.begin(), t.cents.end()));
    };
    std::printf ("\nInjected tones, 125 Hz to 8 kHz (detected: a notch at the tone within 1 s of the onset, or for growing tones of passing the programme level at that frequency)\n");
    Tally all;
    // std::map iterates in alphabetical order of the kind names, not in the order they are listed
    // in openLoop.
    for (const auto& [name, t] : byKind)
    {
        printTally (name, t);
        all.cases += t.cases;
        all.detected += t.detected;
        all.detectedLate += t.detectedLate;
        all.latencies.insert (all.latencies.end(), t.latencies.begin(), t.latencies.end());
        all.cents.insert (all.cents.end(), t.cents.begin(), t.cents.end());
    }
    std::printf ("  by programme:\n");
    for (const auto& [name, t] : byProgramme)
        printTally ("  " + name, t);
    printTally ("all", all);

    std::vector<float> speech;
    // The three English files and the German file are joined, and the result feeds both later
    // tests.
    for (const auto& p : corpus)
        if (p.name.rfind ("speech", 0) == 0)
            speech.insert (speech.end(), p.signal.begin(), p.signal.end());

    denoiseDereverbQuality (speech);

    // Closed loop.
    speech.resize (std::min (speech.size(), (size_t) (20 * rate)));
    for (auto& s : speech)
        s *= 0.3f;   // a talker at about -30 dBFS at the microphone

    bool pass = true;
    for (const bool presencePeak : { true, false })
    {
        const auto room = makeRoom (presencePeak);
        double width6dB = 0.0;
        // MSG is the inverse of the room's peak gain. A peak of 2.0 gives -6.02 dB, so at a loop
        // gain of msgDb the loop gain at the peak frequency is exactly 0 dB.
        const double msgDb = -gainToDb (roomPeakGain (room, width6dB));
        const double dryPeak = windowPeakDb (speech);
        auto bounded = [&] (const LoopResult& r) { return r.tailPeakDb < dryPeak + 10.0; };

        std::printf ("\nClosed loop, %s: speech + room response (%d taps) after %.1f ms, amplifier saturating\n",
                     presencePeak ? "room with a presence peak" : "flat room", (int) room.h.size(), room.delay / rate * 1000.0);
        std::printf ("  maximum stable gain without suppressor (from the room response): %.2f dB\n", msgDb);
        std::printf ("  the response lies within 6 dB of its peak over %.0f Hz in all\n", width6dB);
        std::printf ("  bounded = loudest 100 ms in the last 5 s below the dry speech peak (%.1f dBFS) + 10 dB\n", dryPeak);

        // Three runs bracket MSG, and the check below expects the first and third to stay bounded
        // and the second to howl.
        const auto offBelow = runClosedLoop (speech, room, msgDb - 3.0, false);
        const auto offAbove = runClosedLoop (speech, room, msgDb + 6.0, false);
        const auto onAbove = runClosedLoop (speech, room, msgDb + 6.0, true);
        std::printf ("  off at MSG - 3 dB: tail peak %6.1f dBFS (%s)\n", offBelow.tailPeakDb, bounded (offBelow) ? "bounded" : "howls");
        std::printf ("  off at MSG + 6 dB: tail peak %6.1f dBFS (%s)\n", offAbove.tailPeakDb, bounded (offAbove) ? "bounded" : "howls");
        std::printf ("  on  at MSG + 6 dB: tail peak %6.1f dBFS (%s), %d notches (Hz/dB): %s\n", onAbove.tailPeakDb,
                     bounded (onAbove) ? "bounded" : "howls", onAbove.notches, onAbove.notchList.c_str());

        double asg = 0.0;
        // Steps the gain in 1 dB increments up to MSG + 18 dB and keeps the last bounded step. The
        // first howl ends the search, so no higher gain is tried. If MSG + 1 dB already howls, ASG
        // is reported as 0.
        for (double extra = 1.0; extra <= 18.0; extra += 1.0)
        {
            const auto r = runClosedLoop (speech, room, msgDb + extra, true);
            if (verbose)
                std::printf ("  on  at MSG + %4.1f dB: tail peak %6.1f dBFS, %2d notches, %s\n", extra, r.tailPeakDb, r.notches,
                             bounded (r) ? "bounded" : "howls");
            if (! bounded (r))
                break;
            asg = extra;
        }
        std::printf ("  added stable gain (Live, default settings): %.0f dB\n", asg);

        // The check: the loop with a presence peak, the usual case on a stage.
        if (presencePeak)
        {
            const bool ok = bounded (offBelow) && ! bounded (offAbove) && bounded (onAbove);
            std::printf ("  check (off howls at MSG + 6 dB, on stays bounded): %s\n", ok ? "PASS" : "FAIL");
            pass = pass && ok;
        }
    }

    // Only a temporary directory is removed; a directory given with --corpus is always kept.
    if (temporary && ! keep)
        corpusDir.deleteRecursively();
    return pass ? 0 : 1;
}
