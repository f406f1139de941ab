/*
 * Defines the frame-rate tables and the arithmetic of one timecode label: converting it to
 * timeline seconds, stepping it forward frame by frame with the drop-frame skip, and printing it.
 * The rate functions are independent switches. LTCTimecode's methods use nominalFrameRate to count
 * labels and ntscFramesPerSecond for real time.
 */
#include "timecode/Timecode.h"

#include <cstdio>

namespace talvor::dsp
{
const std::vector<FrameRate>& allFrameRates()
{
    static const std::vector<FrameRate> rates { FrameRate::fps24, FrameRate::fps25, FrameRate::fps29_97NonDrop,
                                                FrameRate::fps29_97Drop, FrameRate::fps30 };
    return rates;
}

const char* frameRateToString (FrameRate rate) noexcept
{
    switch (rate)
    {
        case FrameRate::fps24:           return "fps24";
        case FrameRate::fps25:           return "fps25";
        case FrameRate::fps29_97NonDrop: return "fps29_97NonDrop";
        case FrameRate::fps29_97Drop:    return "fps29_97Drop";
        case FrameRate::fps30:           return "fps30";
    }
    return "fps25";
}

int nominalFrameRate (FrameRate rate) noexcept
{
    switch (rate)
    {
        case FrameRate::fps24: return 24;
        case FrameRate::fps25: return 25;
        default:               return 30;
    }
}

double framesPerSecond (FrameRate rate) noexcept
{
    switch (rate)
    {
        case FrameRate::fps24:           return 24.0;
        case FrameRate::fps25:           return 25.0;
        case FrameRate::fps29_97NonDrop:
        case FrameRate::fps29_97Drop:    return ntscFramesPerSecond;
        case FrameRate::fps30:           return 30.0;
    }
    return 25.0;
}

bool isDropFrame (FrameRate rate) noexcept
{
    return rate == FrameRate::fps29_97Drop;
}

double LTCTimecode::toSeconds() const noexcept
{
    // The totals use long long so that large hour values do not overflow int in the frame
    // multiplications below.
    const long long totalMinutes = (long long) hours * 60 + minutes;
    const long long totalSeconds = totalMinutes * 60 + seconds;

    switch (rate)
    {
        case FrameRate::fps24: return (double) (totalSeconds * 24 + frames) / 24.0;
        case FrameRate::fps25: return (double) (totalSeconds * 25 + frames) / 25.0;
        default: break;
    }

    const long long count = totalSeconds * 30 + frames;

    switch (rate)
    {
        case FrameRate::fps29_97NonDrop:
            return (double) count / ntscFramesPerSecond;
        case FrameRate::fps29_97Drop:
            // Two labels are skipped at the start of every minute except each tenth.
            return (double) (count - 2 * (totalMinutes - totalMinutes / 10)) / ntscFramesPerSecond;
        case FrameRate::fps30:
            return (double) count / 30.0;
        default:
            // Reached only for values outside the enumeration, matching the 25 fps fallbacks
            // elsewhere.
            return (double) count / 25.0;
    }
}

LTCTimecode LTCTimecode::advancedBy (int n) const noexcept
{
    LTCTimecode t = *this;
    const int nominal = nominalFrameRate (rate);

    // Steps one frame per iteration, so the cost grows with n, and for n <= 0 the loop does not
    // run.
    for (int i = 0; i < n; ++i)
    {
        if (++t.frames < nominal)
            continue;

        if (++t.seconds < 60)
        {
            t.frames = 0;
            continue;
        }

        // Minute boundary.
        if (t.minutes + 1 >= 60)
            t.hours = (t.hours + 1) % 24;
        t.minutes = (t.minutes + 1 < 60) ? t.minutes + 1 : 0;
        t.seconds = 0;
        // In drop frame, each minute except every tenth starts at frame 2, so 00:00:59;29 advanced
        // by 1 gives 00:01:00;02, while 00:09:59;29 gives 00:10:00;00. Hours wrap modulo 24, so
        // 23:59:59:24 at fps25 becomes 00:00:00:00.
        t.frames = (rate == FrameRate::fps29_97Drop && t.minutes % 10 != 0) ? 2 : 0;
    }
    return t;
}

std::string LTCTimecode::toString() const
{
    char text[32];
    // Fields outside their ranges print wider than two digits, and snprintf truncates to the
    // 32-byte buffer.
    std::snprintf (text, sizeof (text), "%02d:%02d:%02d%s%02d", hours, minutes, seconds,
                   rate == FrameRate::fps29_97Drop ? ";" : ":", frames);
    return text;
}

} // namespace talvor::dsp
