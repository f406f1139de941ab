#pragma once

// Test music in a known key: cadences (I-IV-V-I, or i-iv-V-i with the harmonic-minor
// dominant) played by an additive voice with six harmonics falling as 1/h^2, with a bass an octave below.

#include <cmath>
#include <vector>

namespace talvor::test
{
struct KeyPassage
{
    int root = 0;           // 0 = C
    bool isMajor = true;
    double seconds = 16.0;
};

inline void addNote (std::vector<float>& out, double sampleRate, size_t start, size_t length, int midiNote,
                     double gain)
{
    const double f0 = 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
    const double pi = 3.14159265358979323846;
    for (int h = 1; h <= 6; ++h)
    {
        if (f0 * h >= sampleRate / 2.0)
            break;
        // Sine by recurrence: sin((n+1)w) = 2 cos w sin(nw) - sin((n-1)w).
        const double w = 2.0 * pi * f0 * h / sampleRate;
        const double k = 2.0 * std::cos (w);
        double previous = -std::sin (w), current = 0.0;
        const double amplitude = gain / (h * h);
        for (size_t i = 0; i < length && start + i < out.size(); ++i)
        {
            const double t = (double) i / sampleRate;
            const double envelope = std::min (1.0, t / 0.01) * std::exp (-2.5 * t);
            out[start + i] += (float) (amplitude * envelope * current);
            const double next = k * current - previous;
            previous = current;
            current = next;
        }
    }
}

/** Renders passages one after the other; one chord a second. */
inline std::vector<float> renderKeys (const std::vector<KeyPassage>& passages, double sampleRate)
{
    double total = 0.0;
    for (const auto& p : passages)
        total += p.seconds;
    std::vector<float> out ((size_t) (total * sampleRate), 0.0f);

    // Chords as semitone offsets from the tonic: I IV V I / i iv V i.
    const std::vector<std::vector<int>> major { { 0, 4, 7 }, { 5, 9, 12 }, { 7, 11, 14 }, { 0, 4, 7 } };
    const std::vector<std::vector<int>> minor { { 0, 3, 7 }, { 5, 8, 12 }, { 7, 11, 14 }, { 0, 3, 7 } };
    const int bassOffsets[] = { 0, 5, 7, 0 };

    double t = 0.0;
    for (const auto& p : passages)
    {
        const auto& chords = p.isMajor ? major : minor;
        const int chordCount = (int) std::floor (p.seconds + 1e-9);
        for (int c = 0; c < chordCount; ++c)
        {
            const size_t start = (size_t) ((t + c) * sampleRate);
            const size_t length = (size_t) sampleRate;
            for (int offset : chords[(size_t) (c % 4)])
                addNote (out, sampleRate, start, length, 60 + p.root + offset, 0.12);
            addNote (out, sampleRate, start, length, 48 + p.root + bassOffsets[c % 4] - 12 * (p.root > 6), 0.2);
        }
        t += p.seconds;
    }
    return out;
}

} // namespace talvor::test
