// Timecode values: arithmetic, text forms and rate tables, checked against fixed labels and
// against libltc's own frame increment over every label of a day.

#include "timecode/Timecode.h"
#include "timecode/VarConversion.h"

#include <gtest/gtest.h>
#include <ltc.h>

#include <cmath>
#include <limits>

using namespace talvor;
using dsp::FrameRate;
using dsp::LTCTimecode;

namespace
{
// The last argument is the colour flag. It is off unless a case asks for it.
LTCTimecode tc (int h, int m, int s, int f, FrameRate rate, bool colour = false)
{
    return LTCTimecode { h, m, s, f, rate, colour };
}

// Chooses the standard passed to libltc for each rate. Every rate other than 24 and 25 uses the
// 525/60 standard.
LTC_TV_STANDARD standardFor (FrameRate rate)
{
    switch (rate)
    {
        case FrameRate::fps24: return LTC_TV_FILM_24;
        case FrameRate::fps25: return LTC_TV_625_50;
        default:               return LTC_TV_525_60;
    }
}

// Splits each field into decimal tens and units, as the LTC frame stores them. For example, 23
// hours gives tens 2 and units 3. dfbit marks labels at the drop-frame rate.
LTCFrame toLtcFrame (const LTCTimecode& t)
{
    LTCFrame f {};
    f.hours_tens = (unsigned) t.hours / 10;
    f.hours_units = (unsigned) t.hours % 10;
    f.mins_tens = (unsigned) t.minutes / 10;
    f.mins_units = (unsigned) t.minutes % 10;
    f.secs_tens = (unsigned) t.seconds / 10;
    f.secs_units = (unsigned) t.seconds % 10;
    f.frame_tens = (unsigned) t.frames / 10;
    f.frame_units = (unsigned) t.frames % 10;
    f.dfbit = dsp::isDropFrame (t.rate) ? 1 : 0;
    return f;
}

// Recombines tens and units with the caller's rate. The colour flag is always false, so it matches
// our labels only when they are not colour-framed.
LTCTimecode fromLtcFrame (const LTCFrame& f, FrameRate rate)
{
    return tc ((int) (f.hours_tens * 10 + f.hours_units), (int) (f.mins_tens * 10 + f.mins_units),
               (int) (f.secs_tens * 10 + f.secs_units), (int) (f.frame_tens * 10 + f.frame_units), rate);
}
} // namespace

TEST (Timecode, RateTablesAndNames)
{
    const auto& rates = dsp::allFrameRates();
    // There are five rates in a fixed order, and each enum value equals its index.
    ASSERT_EQ (rates.size(), 5u);
    const char* names[] = { "fps24", "fps25", "fps29_97NonDrop", "fps29_97Drop", "fps30" };
    const int nominal[] = { 24, 25, 30, 30, 30 };
    const double exact[] = { 24.0, 25.0, 30000.0 / 1001.0, 30000.0 / 1001.0, 30.0 };
    for (size_t i = 0; i < rates.size(); ++i)
    {
        EXPECT_EQ ((int) rates[i], (int) i);
        EXPECT_STREQ (dsp::frameRateToString (rates[i]), names[i]);
        EXPECT_EQ (dsp::nominalFrameRate (rates[i]), nominal[i]);
        EXPECT_NEAR (dsp::framesPerSecond (rates[i]), exact[i], 1e-12);
        EXPECT_EQ (dsp::isDropFrame (rates[i]), i == 3);
    }
    // allFrameRates hands back the same table object on every call.
    EXPECT_EQ (&rates, &dsp::allFrameRates());

    // Values outside the enumeration: the documented fallbacks.
    for (int bad : { -1, 5, 7 })
    {
        // An out-of-range rate is named fps25 and runs at 25 frames a second, but counts 30 frames
        // to a second. So one second is 30 frames at 25 per second: 30 / 25 = 1.2 s.
        const auto r = (FrameRate) bad;
        EXPECT_STREQ (dsp::frameRateToString (r), "fps25");
        EXPECT_EQ (dsp::nominalFrameRate (r), 30);
        EXPECT_EQ (dsp::framesPerSecond (r), 25.0);
        EXPECT_FALSE (dsp::isDropFrame (r));
        EXPECT_NEAR (tc (0, 0, 1, 0, r).toSeconds(), 30.0 / 25.0, 1e-12);
    }
}

TEST (Timecode, AdvancingAcrossBoundaries)
{
    struct Case { LTCTimecode from; int n; LTCTimecode to; };
    // At the drop-frame rate, frames 0 and 1 are skipped at each minute except every tenth. So
    // 00:00:59;29 + 1 gives 00:01:00;02, but 00:09:59;29 + 1 gives 00:10:00;00. A step of 0 or a
    // negative step leaves the label unchanged, and the colour flag is carried along.
    const Case cases[] = {
        { tc (23, 59, 59, 24, FrameRate::fps25), 1, tc (0, 0, 0, 0, FrameRate::fps25) },
        { tc (0, 0, 59, 29, FrameRate::fps29_97Drop), 1, tc (0, 1, 0, 2, FrameRate::fps29_97Drop) },
        { tc (0, 9, 59, 29, FrameRate::fps29_97Drop), 1, tc (0, 10, 0, 0, FrameRate::fps29_97Drop) },
        { tc (0, 0, 59, 29, FrameRate::fps29_97NonDrop), 1, tc (0, 1, 0, 0, FrameRate::fps29_97NonDrop) },
        { tc (1, 59, 59, 23, FrameRate::fps24), 1, tc (2, 0, 0, 0, FrameRate::fps24) },
        { tc (0, 0, 0, 28, FrameRate::fps30), 3, tc (0, 0, 1, 1, FrameRate::fps30) },
        { tc (0, 0, 59, 27, FrameRate::fps29_97Drop, true), 4, tc (0, 1, 0, 3, FrameRate::fps29_97Drop, true) },
        // A label that already sits on a skipped drop-frame number is not corrected.
        { tc (0, 1, 0, 0, FrameRate::fps29_97Drop), 1, tc (0, 1, 0, 1, FrameRate::fps29_97Drop) },
        { tc (5, 6, 7, 8, FrameRate::fps25, true), 0, tc (5, 6, 7, 8, FrameRate::fps25, true) },
        { tc (5, 6, 7, 8, FrameRate::fps25), -5, tc (5, 6, 7, 8, FrameRate::fps25) },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.from.advancedBy (c.n), c.to) << c.from.toString() << " + " << c.n;
}

TEST (Timecode, TextAndSeconds)
{
    // Only the drop-frame rate puts a semicolon before the frames.
    EXPECT_EQ (tc (1, 2, 3, 4, FrameRate::fps29_97Drop).toString(), "01:02:03;04");
    for (auto r : { FrameRate::fps24, FrameRate::fps25, FrameRate::fps29_97NonDrop, FrameRate::fps30 })
        EXPECT_EQ (tc (1, 2, 3, 4, r).toString(), "01:02:03:04");
    EXPECT_EQ (tc (23, 59, 59, 29, FrameRate::fps30).toString(), "23:59:59:29");

    // Non-drop 29.97 counts 30 frames a second at 30000/1001. One second is 30 × 1001 / 30000 =
    // 1.001 s, and one hour is 108000 frames = 3603.6 s.
    EXPECT_NEAR (tc (0, 0, 1, 0, FrameRate::fps29_97NonDrop).toSeconds(), 1.001, 1e-9);
    EXPECT_NEAR (tc (1, 0, 0, 0, FrameRate::fps29_97NonDrop).toSeconds(), 3603.6, 1e-9);
    // 00:01:00;02 is frame index 1800, and 1800 × 1001 / 30000 = 60.06. One hour is 108000 − 2 ×
    // 54 = 107892 frames, which is 3599.9964 s.
    EXPECT_NEAR (tc (0, 1, 0, 2, FrameRate::fps29_97Drop).toSeconds(), 60.06, 1e-9);
    EXPECT_NEAR (tc (1, 0, 0, 0, FrameRate::fps29_97Drop).toSeconds(), 3599.9964, 1e-9);
    // 36 frames at 24 per second is 1.5 s, and 30 frames at 25 per second is 1.2 s.
    EXPECT_NEAR (tc (0, 0, 1, 12, FrameRate::fps24).toSeconds(), 1.5, 1e-12);
    EXPECT_NEAR (tc (0, 0, 1, 5, FrameRate::fps25).toSeconds(), 1.2, 1e-12);
    EXPECT_NEAR (tc (10, 0, 0, 15, FrameRate::fps30).toSeconds(), 36000.5, 1e-9);
}

// Every label of a day, at every rate: one step of ours equals one step of libltc, and
// (at 29.97) the seconds of each label are its frame index at exactly 30000/1001 frames a second.
TEST (Timecode, DayOfLabelsMatchesLibltc)
{
    for (auto rate : dsp::allFrameRates())
    {
        const int nominal = dsp::nominalFrameRate (rate);
        // At both 29.97 rates, the check turns seconds back into a frame index at the exact rate.
        // Other rates compare seconds with labels / nominal.
        const bool ntsc = rate == FrameRate::fps29_97Drop || rate == FrameRate::fps29_97NonDrop;
        LTCTimecode ours = tc (0, 0, 0, 0, rate);
        LTCFrame theirs = toLtcFrame (ours);
        long long mismatches = 0, secondMismatches = 0, labels = 0;

        do
        {
            if (ntsc)
            {
                const double index = ours.toSeconds() * 30000.0 / 1001.0;
                if (std::abs (index - (double) labels) > 1e-6)
                    ++secondMismatches;
            }
            else if (std::abs (ours.toSeconds() - (double) labels / nominal) > 1e-6)
            {
                ++secondMismatches;
            }

            // Ours and libltc's frame each take one step, and then the two are compared.
            ours = ours.advancedBy (1);
            ltc_frame_increment (&theirs, nominal, standardFor (rate), LTC_NO_PARITY);
            // Only the first four mismatches are reported, but all of them are counted.
            if (fromLtcFrame (theirs, rate) != ours)
                if (++mismatches < 5)
                    ADD_FAILURE() << dsp::frameRateToString (rate) << ": ours " << ours.toString()
                                  << " libltc " << fromLtcFrame (theirs, rate).toString();
            ++labels;
        } while (ours != tc (0, 0, 0, 0, rate));

        // Drop frame skips 2 labels in 54 of each hour's 60 minutes. That gives 2592000 − 108 × 24
        // = 2589408 labels. Every other rate has 86400 × nominal labels, e.g. 2073600 at 24.
        const long long expectedLabels = rate == FrameRate::fps29_97Drop ? 2589408LL : 86400LL * nominal;
        EXPECT_EQ (labels, expectedLabels) << dsp::frameRateToString (rate);
        EXPECT_EQ (mismatches, 0) << dsp::frameRateToString (rate);
        EXPECT_EQ (secondMismatches, 0) << dsp::frameRateToString (rate);
    }
}

TEST (Timecode, OptionalIntFromVar)
{
    struct Case { juce::var value; std::optional<int> expected; };
    // Ints and int64 values within int range are read, and so are whole doubles. Fractions, NaN,
    // infinities, text, bools and void give nothing. The largest int given as a double,
    // 2147483647.0, gives nothing, while one less is read.
    const Case cases[] = {
        { juce::var (5), 5 },
        { juce::var (-3), -3 },
        { juce::var ((juce::int64) 42), 42 },
        { juce::var ((juce::int64) 5000000000LL), std::nullopt },
        { juce::var ((juce::int64) -5000000000LL), std::nullopt },
        { juce::var (7.0), 7 },
        { juce::var (-2.0), -2 },
        { juce::var (7.5), std::nullopt },
        { juce::var (2147483647.0), std::nullopt },
        { juce::var (2147483646.0), 2147483646 },
        { juce::var (std::numeric_limits<double>::quiet_NaN()), std::nullopt },
        { juce::var (std::numeric_limits<double>::infinity()), std::nullopt },
        { juce::var ("3"), std::nullopt },
        { juce::var (true), std::nullopt },
        { juce::var(), std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (optionalIntFromVar (c.value), c.expected) << c.value.toString();
}
