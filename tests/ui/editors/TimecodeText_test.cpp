// The texts of song positions in the Dude Zezu Rudu windows: a song's start timecode at every
// frame rate (drop-frame numbering included), a song's length and a cue's time in its song.

#include <gtest/gtest.h>

#include "ui/editors/TimeCodeTuneWindow.h"

#include <limits>

using namespace talvor;
using talvor::dsp::FrameRate;
using talvor::ui::formatTimecodeText;
using talvor::ui::parseTimecodeText;

namespace
{
/** The label of frame count f counted independently: drop-frame by skipping the labels that
    the numbering leaves out, one minute at a time. */
juce::String referenceLabel (int64_t f, FrameRate rate)
{
    const int n = dsp::nominalFrameRate (rate);
    if (dsp::isDropFrame (rate))
    {
        int64_t minute = 0;
        for (;;)
        {
            const int64_t framesInMinute = (minute % 10 == 0) ? 1800 : 1798;
            if (f < framesInMinute)
                break;
            f -= framesInMinute;
            ++minute;
        }
        const int64_t labelInMinute = f + ((minute % 10 == 0) ? 0 : 2);
        const int64_t h = minute / 60, m = minute % 60, s = labelInMinute / n, fr = labelInMinute % n;
        return juce::String::formatted ("%02d:%02d:%02d;%02d", (int) h, (int) m, (int) s, (int) fr);
    }
    const int64_t total = f / n;
    return juce::String::formatted ("%02d:%02d:%02d:%02d", (int) (total / 3600), (int) (total / 60 % 60), (int) (total % 60),
                                    (int) (f % n));
}
} // namespace

TEST (TimecodeText, EveryLabelOfTwoHoursComesBackUnchangedAtEveryRate)
{
    for (const auto rate : dsp::allFrameRates())
    {
        const double fps = dsp::framesPerSecond (rate);
        const int64_t frames = (int64_t) std::llround (2 * 3600 * fps);
        int mismatches = 0;
        // Every frame of the first eleven minutes (each kind of drop-frame minute), then a
        // spread of frames over the two hours.
        for (int64_t f = 0; f < frames && mismatches < 5; f += (f < 11 * 60 * 30 ? 1 : 7))
        {
            const auto text = formatTimecodeText ((double) f / fps, rate);
            const auto expected = referenceLabel (f, rate);
            const auto back = parseTimecodeText (text, rate);
            if (text != expected || ! back.has_value() || std::llround (*back * fps) != f)
            {
                ADD_FAILURE() << dsp::frameRateToString (rate) << " frame " << f << ": " << text << " (expected " << expected
                              << ")";
                ++mismatches;
            }
        }
    }
}

TEST (TimecodeText, KnownLabelsAndTypedForms)
{
    EXPECT_EQ (formatTimecodeText (0.0, FrameRate::fps25), "00:00:00:00");
    EXPECT_EQ (formatTimecodeText (1800.0 / dsp::ntscFramesPerSecond, FrameRate::fps29_97Drop), "00:01:00;02");
    EXPECT_EQ (formatTimecodeText (36000.0, FrameRate::fps24), "10:00:00:00");
    EXPECT_EQ (formatTimecodeText (3600.0 * 30 + 1.0, FrameRate::fps30), "30:00:01:00"); // hours are not wrapped

    // Single digits, either separator, the rate decides drop-frame.
    for (const auto rate : dsp::allFrameRates())
    {
        dsp::LTCTimecode tc { 1, 2, 3, 4, rate, false };
        EXPECT_EQ (parseTimecodeText ("1:2:3:4", rate), tc.toSeconds()) << dsp::frameRateToString (rate);
        EXPECT_EQ (parseTimecodeText ("01;02;03;04", rate), tc.toSeconds()) << dsp::frameRateToString (rate);
    }
    EXPECT_FALSE (parseTimecodeText ("00:00:00:25", FrameRate::fps25).has_value());
    EXPECT_TRUE (parseTimecodeText ("00:00:00:25", FrameRate::fps30).has_value());

    // A drop-frame start at minute 2, frame 2 shows exactly as typed.
    const auto at = parseTimecodeText ("00:02:00;02", FrameRate::fps29_97Drop);
    ASSERT_TRUE (at.has_value());
    EXPECT_EQ (formatTimecodeText (*at, FrameRate::fps29_97Drop), "00:02:00;02");

    // Hours past a day are a position like any other, and show as typed.
    for (const auto& typed : { "24:00:00;00", "25:01:02;03", "100:10:00;00", "999999999:59:59;23" })
        for (const auto rate : dsp::allFrameRates())
        {
            const auto text = dsp::isDropFrame (rate) ? juce::String (typed) : juce::String (typed).replaceCharacter (';', ':');
            const auto seconds = parseTimecodeText (text, rate);
            ASSERT_TRUE (seconds.has_value()) << text << " " << dsp::frameRateToString (rate);
            EXPECT_EQ (formatTimecodeText (*seconds, rate), text) << dsp::frameRateToString (rate);
        }
}

TEST (TimecodeText, TextsThatAreNoTimecodeAreRefused)
{
    const struct
    {
        const char* text;
        FrameRate rate;
    } refused[] = {
        { "", FrameRate::fps25 },
        { "10:00:00", FrameRate::fps25 },            // three fields
        { "10:00:00:00:00", FrameRate::fps25 },      // five
        { "aa:bb:cc:dd", FrameRate::fps25 },
        { "00:60:00:00", FrameRate::fps25 },
        { "00:00:60:00", FrameRate::fps25 },
        { "00:00:00:24", FrameRate::fps24 },
        { "00:00:00:30", FrameRate::fps29_97NonDrop },
        { "-1:00:00:00", FrameRate::fps25 },
        { "00:-1:00:00", FrameRate::fps25 },
        { "99999999999:00:00:00", FrameRate::fps30 }, // would overflow
        { "1000000000:00:00:00", FrameRate::fps30 },  // ten digits of hours
        { "00:00:00:99999999999999999999", FrameRate::fps30 },
        { "00:01:00;00", FrameRate::fps29_97Drop },  // labels drop-frame numbering skips
        { "00:01:00;01", FrameRate::fps29_97Drop },
    };
    for (const auto& c : refused)
        EXPECT_FALSE (parseTimecodeText (c.text, c.rate).has_value()) << c.text;

    // Minute ten keeps its frames 00 and 01; other rates have every label.
    EXPECT_TRUE (parseTimecodeText ("00:10:00;00", FrameRate::fps29_97Drop).has_value());
    EXPECT_TRUE (parseTimecodeText ("00:01:00:00", FrameRate::fps29_97NonDrop).has_value());
    EXPECT_TRUE (parseTimecodeText ("23:59:59:29", FrameRate::fps30).has_value());
    // Values from a damaged session still show as a timecode.
    EXPECT_EQ (formatTimecodeText (std::numeric_limits<double>::quiet_NaN(), FrameRate::fps25), "00:00:00:00");
}

TEST (TimecodeText, SongLengthAndCueTimes)
{
    const auto analyzing = juce::String::fromUTF8 ("Analyzing\xe2\x80\xa6");
    EXPECT_EQ (ui::songDurationText (0.0), analyzing);
    EXPECT_EQ (ui::songDurationText (-3.0), analyzing);
    EXPECT_EQ (ui::songDurationText (std::numeric_limits<double>::quiet_NaN()), analyzing);
    EXPECT_EQ (ui::songDurationText (std::numeric_limits<double>::infinity()), analyzing);
    EXPECT_EQ (ui::songDurationText (185.7), "3m 5s");
    EXPECT_EQ (ui::songDurationText (5.0), "0m 5s");

    EXPECT_EQ (ui::cueTimeText (185.7), "3:05");
    EXPECT_EQ (ui::cueTimeText (0.0), "0:00");
    EXPECT_EQ (ui::cueTimeText (3600.0), "60:00");

    const struct
    {
        const char* typed;
        std::optional<double> seconds;
    } cases[] = {
        { "75", 75.0 }, { " 2:5 ", 125.0 }, { "1.5", 1.5 }, { "-5", -5.0 }, { "1e2", 100.0 },
        { "0:59", 59.0 }, { "1:75", std::nullopt }, { "abc", std::nullopt }, { "", std::nullopt },
        { "1:2:3", std::nullopt }, { ":30", std::nullopt }, { "1:", std::nullopt }, { "-1:30", std::nullopt },
        { "1e999", std::nullopt },                  // infinite
        { "99999999999:00", std::nullopt },         // overflows minutes
        { "100000", 100000.0 }, { "2000:00", 120000.0 }, // longer than a day
    };
    for (const auto& c : cases)
        EXPECT_EQ (ui::parseCueTimeText (c.typed), c.seconds) << c.typed;
}
