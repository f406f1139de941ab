// Song key analyser on rendered music in known keys, key changes at known times, and the
// exact rules of the scan (silence, short files, ties, bonus, merging, verbose lines).

#include "timecode/SongKeyAnalyzer.h"
#include "timecode/KeyMaterial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <regex>

using namespace talvor;
using test::KeyPassage;

namespace
{
constexpr double sr = 16000.0;

std::string keyName (int root, bool major)
{
    return std::string (SongKeyAnalyzer::rootName (root)) + (major ? " Major" : " Minor");
}

std::string describe (const std::vector<KeySegment>& segments)
{
    std::string s;
    for (const auto& k : segments)
        s += keyName (k.root, k.isMajor) + " @" + std::to_string (k.startSeconds) + "s; ";
    return s;
}

std::vector<float> tone (double frequency, double seconds, double amplitude = 0.5)
{
    std::vector<float> out ((size_t) (seconds * sr));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (float) (amplitude * std::sin (2.0 * 3.14159265358979323846 * frequency * (double) i / sr));
    return out;
}
} // namespace

// Every major and minor key, 16 s of cadences each: one segment from 0 in that key.
TEST (SongKeyAnalyzer, FindsAllTwentyFourKeys)
{
    int exact = 0;
    for (int root = 0; root < 12; ++root)
    {
        for (bool major : { true, false })
        {
            const auto audio = test::renderKeys ({ { root, major, 16.0 } }, sr);
            const auto segments = SongKeyAnalyzer::analyze (audio, sr);
            ASSERT_FALSE (segments.empty());
            EXPECT_EQ (segments.size(), 1u) << keyName (root, major) << ": " << describe (segments);
            EXPECT_EQ (segments[0].startSeconds, 0.0);
            const bool ok = segments[0].root == root && segments[0].isMajor == major;
            exact += ok ? 1 : 0;
            EXPECT_TRUE (ok) << keyName (root, major) << " read as " << describe (segments);
            EXPECT_GT (segments[0].score, 0.5);
        }
    }
    std::cout << "[ KEY ] exact keys: " << exact << " / 24\n";
}

// 40 s in one key, then 40 s in another: two segments, the change found within 6 s.
// (A move to the parallel minor is not in this list: its margin over the held key stays
// below the current-key bonus with this material; the evaluation tools measure it.)
TEST (SongKeyAnalyzer, KeyChangesAtKnownTimes)
{
    struct Move { const char* name; KeyPassage from, to; };
    const Move moves[] = {
        { "up a whole tone", { 0, true, 40 }, { 2, true, 40 } },
        { "to the relative minor", { 7, true, 40 }, { 4, false, 40 } },
        { "to the dominant", { 2, true, 40 }, { 9, true, 40 } },
    };
    for (const auto& m : moves)
    {
        const auto segments = SongKeyAnalyzer::analyze (test::renderKeys ({ m.from, m.to }, sr), sr);
        ASSERT_EQ (segments.size(), 2u) << m.name << ": " << describe (segments);
        EXPECT_EQ (segments[0].startSeconds, 0.0);
        EXPECT_EQ (keyName (segments[0].root, segments[0].isMajor), keyName (m.from.root, m.from.isMajor)) << m.name;
        EXPECT_EQ (keyName (segments[1].root, segments[1].isMajor), keyName (m.to.root, m.to.isMajor)) << m.name;
        const double error = segments[1].startSeconds - 40.0;
        std::cout << "[ KEY ] " << m.name << ": change found at " << segments[1].startSeconds << " s (error " << error
                  << " s)\n";
        EXPECT_LE (std::abs (error), 6.0) << m.name;
    }
}

// A 6 s excursion between two 30 s sections in one key is merged away.
TEST (SongKeyAnalyzer, ShortInterludeDisappears)
{
    const auto audio = test::renderKeys ({ { 5, true, 30 }, { 11, false, 6 }, { 5, true, 30 } }, sr);
    const auto segments = SongKeyAnalyzer::analyze (audio, sr);
    ASSERT_EQ (segments.size(), 1u) << describe (segments);
    EXPECT_EQ (keyName (segments[0].root, segments[0].isMajor), "F Major");
    EXPECT_EQ (segments[0].startSeconds, 0.0);
}

TEST (SongKeyAnalyzer, ShortSilentAndBadInput)
{
    // Nothing to analyse.
    EXPECT_TRUE (SongKeyAnalyzer::analyze ({}, sr).empty());
    EXPECT_TRUE (SongKeyAnalyzer::analyze (std::vector<float> (1000, 0.1f), 0.0).empty());
    EXPECT_TRUE (SongKeyAnalyzer::analyze (std::vector<float> (1000, 0.1f), -44100.0).empty());
    EXPECT_TRUE (SongKeyAnalyzer::analyze (std::vector<float> (1000, 0.1f), std::nan ("")).empty());

    // All silent: one C major segment from 0 with score 0.
    const auto silent = SongKeyAnalyzer::analyze (std::vector<float> ((size_t) (20 * sr), 0.0f), sr);
    ASSERT_EQ (silent.size(), 1u);
    EXPECT_EQ (silent[0].root, 0);
    EXPECT_TRUE (silent[0].isMajor);
    EXPECT_EQ (silent[0].score, 0.0);
    EXPECT_EQ (silent[0].startSeconds, 0.0);

    // A 2 s file: one window, its key is the one segment.
    const auto shortFile = SongKeyAnalyzer::analyze (test::renderKeys ({ { 7, true, 2 } }, sr), sr);
    ASSERT_EQ (shortFile.size(), 1u);
    EXPECT_EQ (shortFile[0].startSeconds, 0.0);

    // Absurd sample rates and lengths must not overflow the window arithmetic.
    EXPECT_EQ (SongKeyAnalyzer::analyze (std::vector<float> (4000, 0.25f), 1e15).size(), 1u);
    EXPECT_EQ (SongKeyAnalyzer::analyze (std::vector<float> (4000, 0.25f), 1e-3).size(), 1u);
    EXPECT_EQ (SongKeyAnalyzer::analyze (std::vector<float> (4000, 0.25f), sr, 1e300, 1e300).size(), 1u);

    // Silence inside a song is skipped and changes nothing.
    auto withGap = test::renderKeys ({ { 2, false, 20 } }, sr);
    withGap.insert (withGap.begin() + (long) (10 * sr), (size_t) (20 * sr), 0.0f);
    const auto gapped = SongKeyAnalyzer::analyze (withGap, sr);
    ASSERT_EQ (gapped.size(), 1u) << describe (gapped);
    EXPECT_EQ (keyName (gapped[0].root, gapped[0].isMajor), "D Minor");
}

TEST (SongKeyAnalyzer, ChromaOfPureTonesAndKeyEstimates)
{
    // A pure tone at a note frequency puts most of the chroma into its pitch class.
    const double freqs[] = { 130.81, 220.0, 369.99, 783.99, 1567.98 };   // C3 A3 F#4 G5 G6
    const int classes[] = { 0, 9, 6, 7, 7 };
    for (int i = 0; i < 5; ++i)
    {
        const auto t = tone (freqs[i], 6.0);
        const auto chroma = SongKeyAnalyzer::computeChroma (t.data(), (int) t.size(), sr);
        ASSERT_EQ (chroma.size(), 12u);
        double sum = 0.0;
        for (double v : chroma)
            sum += v;
        EXPECT_NEAR (sum, 1.0, 1e-9);
        EXPECT_GT (chroma[(size_t) classes[i]], 0.5) << freqs[i];
    }
    // Notes at or above half the sample rate are left out: at 2 kHz a 1.8 kHz tone sits
    // above every note that is kept, and nothing counts it as its own pitch class.
    const auto high = tone (1760.0, 2.0);
    const auto low = SongKeyAnalyzer::computeChroma (high.data(), (int) high.size(), 2000.0);
    EXPECT_EQ (low.size(), 12u);

    // Ties keep the earlier key: an empty chroma is C major with score 0.
    const auto zero = SongKeyAnalyzer::estimateKey (std::vector<double> (12, 0.0), std::nullopt, true, 0.15);
    EXPECT_EQ (zero.root, 0);
    EXPECT_TRUE (zero.isMajor);
    EXPECT_EQ (zero.score, 0.0);
    EXPECT_EQ (SongKeyAnalyzer::estimateKey ({ 1.0, 2.0 }, std::nullopt, true, 0.0).score, 0.0);

    // The profile itself correlates perfectly with its own key; the bonus can hold a
    // neighbouring current key, and the score never includes the bonus.
    auto cMajor = SongKeyAnalyzer::majorProfile();
    const auto plain = SongKeyAnalyzer::estimateKey (cMajor, std::nullopt, true, 0.15);
    EXPECT_EQ (plain.root, 0);
    EXPECT_TRUE (plain.isMajor);
    EXPECT_NEAR (plain.score, 1.0, 1e-12);

    const double gCorrelation = SongKeyAnalyzer::profileCorrelation (
        SongKeyAnalyzer::rotateProfile (SongKeyAnalyzer::majorProfile(), 7), cMajor);
    const auto held = SongKeyAnalyzer::estimateKey (cMajor, 7, true, 1.0);
    EXPECT_EQ (held.root, 7);
    EXPECT_TRUE (held.isMajor);
    EXPECT_NEAR (held.score, gCorrelation, 1e-12);
    // The same bonus for G minor does not hold G major.
    EXPECT_EQ (SongKeyAnalyzer::estimateKey (cMajor, 7, false, 0.15).root, 0);

    EXPECT_EQ (SongKeyAnalyzer::rotateProfile ({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }, 2),
               (std::vector<double> { 11, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }));
}

TEST (SongKeyAnalyzer, MergingRuns)
{
    using Runs = std::vector<KeyRun>;
    // Short run between two equal keys: removed, neighbours joined.
    const auto joined = SongKeyAnalyzer::mergeShortSegments (
        Runs { { 0, 5, true, 12.0, 15 }, { 30, 11, false, 2.0, 3 }, { 36, 5, true, 10.0, 15 } }, 8.0, 2.0);
    ASSERT_EQ (joined.size(), 1u);
    EXPECT_EQ (joined[0].startSeconds, 0.0);
    EXPECT_EQ (joined[0].windowCount, 30);
    EXPECT_EQ (joined[0].scoreSum, 22.0);

    // Nothing long enough: the last run is kept so the result is never empty.
    const auto lastKept = SongKeyAnalyzer::mergeShortSegments (
        Runs { { 0, 1, true, 0.5, 1 }, { 2, 3, false, 0.5, 1 } }, 8.0, 2.0);
    ASSERT_EQ (lastKept.size(), 1u);
    EXPECT_EQ (lastKept[0].root, 3);

    // A short last run after a kept one is removed.
    const auto dropLast = SongKeyAnalyzer::mergeShortSegments (
        Runs { { 0, 1, true, 5.0, 10 }, { 20, 3, false, 0.5, 1 } }, 8.0, 2.0);
    ASSERT_EQ (dropLast.size(), 1u);
    EXPECT_EQ (dropLast[0].root, 1);

    EXPECT_TRUE (SongKeyAnalyzer::mergeShortSegments ({}, 8.0, 2.0).empty());
}

TEST (SongKeyAnalyzer, VerboseLines)
{
    auto audio = test::renderKeys ({ { 9, true, 8 } }, sr);
    audio.resize (audio.size() + (size_t) (8 * sr), 0.0f);

    testing::internal::CaptureStdout();
    SongKeyAnalyzer::analyze (audio, sr, 6.0, 2.0, 8.0, 4, 0.15, 0.08, true);
    const std::string out = testing::internal::GetCapturedStdout();

    const std::regex keyLine (R"(\[SongKeyAnalyzer\] 0:0[0246]  A Major  \(0\.\d\d\))");
    EXPECT_TRUE (std::regex_search (out, keyLine)) << out;
    EXPECT_NE (out.find ("[SongKeyAnalyzer] 0:10  (near-silent, RMS 0.0000 < 8.0% of peak 0."), std::string::npos) << out;
    EXPECT_NE (out.find ("-- skipped, key unchanged)\n"), std::string::npos) << out;

    // Without verbose nothing is printed.
    testing::internal::CaptureStdout();
    SongKeyAnalyzer::analyze (audio, sr);
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");
}

namespace
{
double noteFrequency (int midiNote)
{
    return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
}

/** Adds a sine at a note's frequency to samples [from, to) of a block. */
void addTone (std::vector<float>& block, int midiNote, double amplitude, double fromSeconds, double toSeconds)
{
    const auto from = (size_t) (fromSeconds * sr), to = std::min (block.size(), (size_t) (toSeconds * sr));
    for (size_t i = from; i < to; ++i)
        block[i] += (float) (amplitude * std::sin (2.0 * 3.14159265358979323846 * noteFrequency (midiNote) * (double) i / sr));
}

std::vector<double> chromaOf (const std::vector<float>& block)
{
    return SongKeyAnalyzer::computeChroma (block.data(), (int) block.size(), sr);
}

constexpr int C3 = 48, E4 = 64, G4 = 67, C4 = 60;
constexpr size_t pcC = 0, pcG = 7;
} // namespace

// Equal correlations go to the lower root, and at one root to major: a held key whose bonus
// brings it exactly level with the best key shows the order.
TEST (SongKeyAnalyzer, TiesGoToTheLowerRootThenToMajor)
{
    struct Case
    {
        const char* what;
        bool chromaMajor; int chromaRoot;   // the chroma is this key's own profile
        bool heldMajor; int heldRoot;       // the current key, given the bonus that ties it
        bool expectMajor; int expectRoot;
    };
    const Case cases[] = {
        { "A major ties F# minor", true, 9, false, 6, false, 6 },
        { "F# minor ties A major", false, 6, true, 9, false, 6 },
        { "C minor ties C major", false, 0, true, 0, true, 0 },
        { "E major ties E minor", true, 4, false, 4, true, 4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto profile = [] (bool major) { return major ? SongKeyAnalyzer::majorProfile() : SongKeyAnalyzer::minorProfile(); };
        const auto chroma = SongKeyAnalyzer::rotateProfile (profile (c.chromaMajor), c.chromaRoot);
        const double best = SongKeyAnalyzer::profileCorrelation (chroma, chroma);
        const double held = SongKeyAnalyzer::profileCorrelation (SongKeyAnalyzer::rotateProfile (profile (c.heldMajor), c.heldRoot), chroma);
        const double bonus = best - held;
        ASSERT_EQ (held + bonus, best); // an exact tie (the two are within a factor of two)

        const auto estimate = SongKeyAnalyzer::estimateKey (chroma, c.heldRoot, c.heldMajor, bonus);
        EXPECT_EQ (keyName (estimate.root, estimate.isMajor), keyName (c.expectRoot, c.expectMajor));
    }
}

// Within a half-second sub-frame the lowest note at 30 % of the loudest or more is the bass
// and counts twice. C3 against a louder G4: bass and doubled at 100 % and 33 %, not at 27 %
// (then G4 itself is the bass).
TEST (SongKeyAnalyzer, ChromaDoublesTheBassNote)
{
    struct Case { double lowLevel, expectedRatio; };
    for (const auto& c : { Case { 1.0, 2.0 }, Case { 0.33, 2.0 * 0.33 }, Case { 0.27, 0.27 / 2.0 } })
    {
        std::vector<float> block ((size_t) sr, 0.0f);
        addTone (block, C3, 0.5 * c.lowLevel, 0.0, 1.0);
        addTone (block, G4, 0.5, 0.0, 1.0);
        const auto chroma = chromaOf (block);
        EXPECT_NEAR (chroma[pcC] / chroma[pcG], c.expectedRatio, 0.08 * c.expectedRatio) << "low level " << c.lowLevel;
    }
}

// The bass counts twice only in sub-frames at 15 % of the window's loudest or more: the
// first half holds a loud E4, the second C3 and G4 at one level.
TEST (SongKeyAnalyzer, QuietSubFramesHaveNoBass)
{
    struct Case { double level, expectedRatio; };
    for (const auto& c : { Case { 0.17, 2.0 }, Case { 0.13, 1.0 } })
    {
        std::vector<float> block ((size_t) sr, 0.0f);
        addTone (block, E4, 0.5, 0.0, 0.5);
        addTone (block, C3, 0.5 * c.level, 0.5, 1.0);
        addTone (block, G4, 0.5 * c.level, 0.5, 1.0);
        const auto chroma = chromaOf (block);
        EXPECT_NEAR (chroma[pcC] / chroma[pcG], c.expectedRatio, 0.15) << "level " << c.level;
    }
}

// The block is Hann-weighted before anything is measured: a loud note in its first 50 ms
// counts for less than a soft one held through the middle.
TEST (SongKeyAnalyzer, ChromaWeighsTheWindowWithHann)
{
    std::vector<float> block ((size_t) sr, 0.0f);
    addTone (block, C4, 0.8, 0.0, 0.05);
    addTone (block, G4, 0.04, 0.05, 1.0);
    const auto chroma = chromaOf (block);
    EXPECT_GT (chroma[pcG], 10.0 * chroma[pcC]);

    std::vector<float> five (5, 1.0f);
    SongKeyAnalyzer::hannWindow (five);
    EXPECT_EQ (five, (std::vector<float> { 0.0f, 0.5f, 1.0f, 0.5f, 0.0f }));
    std::vector<float> one { 0.7f };
    SongKeyAnalyzer::hannWindow (one);
    EXPECT_EQ (one, std::vector<float> { 0.7f });
}

// A window is skipped when its RMS is below 8 % of the loudest window so far: a passage at
// 9 % of the song's level is read, one at 7 % is not, and a quiet start (before anything
// louder came) is read as it is.
TEST (SongKeyAnalyzer, NearSilentWindowsAreSkippedAgainstTheLoudestSoFar)
{
    const auto scaled = [] (std::vector<float> audio, double gain)
    {
        for (auto& x : audio)
            x = (float) (x * gain);
        return audio;
    };
    const auto join = [] (std::vector<float> a, const std::vector<float>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    };
    const auto loudC = test::renderKeys ({ { 0, true, 12 } }, sr);
    const auto fSharp = test::renderKeys ({ { 6, true, 24 } }, sr);

    const auto heard = SongKeyAnalyzer::analyze (join (loudC, scaled (fSharp, 0.09)), sr);
    ASSERT_EQ (heard.size(), 2u) << describe (heard);
    EXPECT_EQ (keyName (heard[1].root, heard[1].isMajor), "F# Major");

    const auto skipped = SongKeyAnalyzer::analyze (join (loudC, scaled (fSharp, 0.07)), sr);
    ASSERT_EQ (skipped.size(), 1u) << describe (skipped);
    EXPECT_EQ (keyName (skipped[0].root, skipped[0].isMajor), "C Major");

    const auto quietStart = SongKeyAnalyzer::analyze (
        join (scaled (test::renderKeys ({ { 6, true, 12 } }, sr), 0.05), test::renderKeys ({ { 0, true, 24 } }, sr)), sr);
    ASSERT_EQ (quietStart.size(), 2u) << describe (quietStart);
    EXPECT_EQ (keyName (quietStart[0].root, quietStart[0].isMajor), "F# Major");
    EXPECT_EQ (keyName (quietStart[1].root, quietStart[1].isMajor), "C Major");
}

// A short first run is dropped and the key that follows starts the song at 0.
TEST (SongKeyAnalyzer, FirstSegmentStartsAtZero)
{
    const auto audio = test::renderKeys ({ { 11, false, 4 }, { 5, true, 30 } }, sr);
    const auto segments = SongKeyAnalyzer::analyze (audio, sr, 6.0, 2.0, 8.0, 1, 0.15, 0.08);
    ASSERT_EQ (segments.size(), 1u) << describe (segments);
    EXPECT_EQ (keyName (segments[0].root, segments[0].isMajor), "F Major");
    EXPECT_EQ (segments[0].startSeconds, 0.0);
}

// A stop asked for ends the scan at the next window with nothing; a stop that never comes
// changes nothing.
TEST (SongKeyAnalyzer, StopsWhenAsked)
{
    const auto audio = test::renderKeys ({ { 0, true, 30 }, { 2, true, 30 } }, sr);
    const auto plain = SongKeyAnalyzer::analyze (audio, sr);

    int asked = 0;
    const auto unstopped = SongKeyAnalyzer::analyze (audio, sr, 6.0, 2.0, 8.0, 4, 0.15, 0.08, false, [&asked]
    {
        ++asked;
        return false;
    });
    EXPECT_EQ (describe (unstopped), describe (plain));
    EXPECT_EQ (asked, 30); // one look per window (60 s at a 2 s hop)

    asked = 0;
    const auto stopped = SongKeyAnalyzer::analyze (audio, sr, 6.0, 2.0, 8.0, 4, 0.15, 0.08, false, [&asked]
    {
        return ++asked == 3;
    });
    EXPECT_TRUE (stopped.empty());
    EXPECT_EQ (asked, 3);
}

// The scan fed a song in pieces of any size, as a file is decoded, gives exactly (bit for
// bit) what the whole buffer gives: windows across piece boundaries, the windows the song's
// end cuts short, a hop longer than a window, a window longer than the song, silence first.
TEST (SongKeyAnalyzer, AScanFedInPiecesGivesExactlyWhatTheWholeSongGives)
{
    const auto join = [] (std::vector<float> a, const std::vector<float>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    };
    const struct
    {
        const char* name;
        std::vector<float> samples;
        double rate, window, hop, minSegment;
        int history;
    } cases[] = {
        { "key changes", test::renderKeys ({ { 0, true, 20 }, { 9, false, 6 }, { 0, true, 14 }, { 2, true, 21.3 } }, sr),
          sr, 6.0, 2.0, 8.0, 4 },
        { "silence first", join (std::vector<float> (12 * (size_t) sr, 0.0f), test::renderKeys ({ { 7, false, 20 } }, sr)),
          sr, 6.0, 2.0, 8.0, 4 },
        { "a hop longer than a window", test::renderKeys ({ { 4, true, 15 }, { 11, false, 15 } }, 8000.0),
          8000.0, 2.0, 3.0, 6.0, 2 },
        { "a window longer than the song", test::renderKeys ({ { 5, true, 1.5 } }, 44100.0), 44100.0, 6.0, 2.0, 8.0, 4 },
        { "a hop that doesn't divide the window", test::renderKeys ({ { 1, false, 17.77 } }, 11025.0),
          11025.0, 5.5, 1.7, 4.0, 3 },
    };
    const auto sameBits = [] (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0; };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = SongKeyAnalyzer::analyze (c.samples, c.rate, c.window, c.hop, c.minSegment, c.history, 0.15, 0.08);
        ASSERT_FALSE (whole.empty());

        for (const auto& pieces : { std::vector<int64_t> { 65536 }, std::vector<int64_t> { 1, 7, 4096, 100003, 3 },
                                                   std::vector<int64_t> { (int64_t) c.samples.size() } })
        {
            SongKeyScan scan (c.rate, (int64_t) c.samples.size(), c.window, c.hop, c.minSegment, c.history, 0.15, 0.08);
            size_t next = 0;
            for (size_t at = 0; at < c.samples.size(); ++next)
            {
                EXPECT_TRUE (scan.finish().empty()) << "nothing before the song's end";
                const auto count = std::min<int64_t> (pieces[next % pieces.size()], (int64_t) (c.samples.size() - at));
                scan.add (c.samples.data() + at, count);
                at += (size_t) count;
            }
            const auto streamed = scan.finish();
            ASSERT_EQ (streamed.size(), whole.size()) << describe (streamed) << " / " << describe (whole);
            for (size_t i = 0; i < whole.size(); ++i)
            {
                EXPECT_TRUE (sameBits (streamed[i].startSeconds, whole[i].startSeconds)) << i;
                EXPECT_EQ (streamed[i].root, whole[i].root) << i;
                EXPECT_EQ (streamed[i].isMajor, whole[i].isMajor) << i;
                EXPECT_TRUE (sameBits (streamed[i].score, whole[i].score)) << i;
            }
        }
    }
}
