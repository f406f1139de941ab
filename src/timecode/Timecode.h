#pragma once

// Show timecode values and frame-rate arithmetic shared by the LTC decoder, the MTC
// assembler, the timecode runtime and the windows. Standard library only.

#include <cstdint>
#include <string>
#include <vector>

namespace talvor::dsp
{
/** Timecode frame rate. Stored in session files by name (frameRateToString). */
enum class FrameRate : int32_t
{
    fps24 = 0,
    fps25 = 1,
    fps29_97NonDrop = 2,
    fps29_97Drop = 3,
    fps30 = 4
};

/** 30000/1001, the exact rate of both 29.97 rates. */
constexpr double ntscFramesPerSecond = 29.97002997002997;

/** The five rates in enumeration order (the order pickers show them in). */
const std::vector<FrameRate>& allFrameRates();

/** "fps24", "fps25", "fps29_97NonDrop", "fps29_97Drop", "fps30"; any other value gives "fps25". */
const char* frameRateToString (FrameRate rate) noexcept;

/** 24, 25, else 30 (also 30 for values outside the enumeration). Frame labels count against it. */
int nominalFrameRate (FrameRate rate) noexcept;

/** 24, 25, 29.97002997002997 for both 29.97 rates, 30; any other value gives 25. */
double framesPerSecond (FrameRate rate) noexcept;

/** True only for fps29_97Drop. */
bool isDropFrame (FrameRate rate) noexcept;

/** One timecode label. A value handed out by a producer always satisfies the ranges:
    hours 0..23, minutes and seconds 0..59, frames 0..nominal-1. */
struct LTCTimecode
{
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    FrameRate rate = FrameRate::fps25;
    bool colourFrame = false;   // LTC bit 11; always false for values built from MTC

    /** Position on the show timeline in seconds (drop-frame labels accounted for). */
    double toSeconds() const noexcept;

    /** The value moved forward by n frames (n <= 0: an unchanged copy). Rate and colour flag carried. */
    LTCTimecode advancedBy (int n) const noexcept;

    /** "HH:MM:SS:FF", with ';' before the frames at fps29_97Drop. */
    std::string toString() const;

    bool operator== (const LTCTimecode& o) const noexcept
    {
        return hours == o.hours && minutes == o.minutes && seconds == o.seconds && frames == o.frames
            && rate == o.rate && colourFrame == o.colourFrame;
    }
    bool operator!= (const LTCTimecode& o) const noexcept { return ! (*this == o); }
};

} // namespace talvor::dsp
