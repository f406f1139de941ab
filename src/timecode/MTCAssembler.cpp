/*
 * Turns MIDI Time Code into timecode values. A full-frame SysEx message gives a complete value at
 * once. Quarter-frame messages are gathered into pieces[] and give a value only when pieces 0 to 7
 * arrive in order. Both paths end in timecodeFromMTC, which checks the ranges.
 */
#include "timecode/MTCAssembler.h"

namespace talvor::dsp
{
std::optional<LTCTimecode> timecodeFromMTC (int hours, int minutes, int seconds, int frames, int rateCode)
{
    // The rate code is the index into this table.
    static constexpr FrameRate rates[4] = { FrameRate::fps24, FrameRate::fps25, FrameRate::fps29_97Drop,
                                            FrameRate::fps30 };
    if (rateCode < 0 || rateCode > 3)
        return std::nullopt;

    const FrameRate rate = rates[rateCode];
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59
        || frames < 0 || frames >= nominalFrameRate (rate))
        return std::nullopt;

    LTCTimecode t;
    t.hours = hours;
    t.minutes = minutes;
    t.seconds = seconds;
    t.frames = frames;
    t.rate = rate;
    t.colourFrame = false;
    return t;
}

std::optional<LTCTimecode> MTCAssembler::addQuarterFrame (unsigned piece, unsigned nibble)
{
    if (piece > 7 || nibble > 15)
        return std::nullopt;

    // A piece out of order drops the partial sequence. Piece 0 starts a new one; any other piece
    // waits for 0. For example, the run 0,1,2,5 resets at 5.
    if ((int) piece != expectedPiece)
    {
        if (piece == 0)
        {
            pieces[0] = nibble;
            expectedPiece = 1;
        }
        else
        {
            expectedPiece = 0;
        }
        return std::nullopt;
    }

    pieces[piece] = nibble;
    expectedPiece = (int) ((piece + 1) % 8);

    if (piece != 7)
        return std::nullopt;

    // Each piece holds a low nibble; its partner holds the high bits. With pieces[0] = 8 and
    // pieces[1] = 1, frames is 16 + 8 = 24.
    const int frames = (int) (((pieces[1] & 1u) << 4) | pieces[0]);
    const int seconds = (int) (((pieces[3] & 3u) << 4) | pieces[2]);
    const int minutes = (int) (((pieces[5] & 3u) << 4) | pieces[4]);
    const int hours = (int) (((pieces[7] & 1u) << 4) | pieces[6]);
    // Bits 1 and 2 of piece 7 carry the rate code.
    const int rateCode = (int) ((pieces[7] >> 1) & 3u);
    return timecodeFromMTC (hours, minutes, seconds, frames, rateCode);
}

std::optional<LTCTimecode> MTCAssembler::addFullFrame (int hoursByte, int minutes, int seconds, int frames)
{
    expectedPiece = 0;
    // The low five bits of the hours byte are the hours; bits 5 and 6 are the rate code.
    return timecodeFromMTC (hoursByte & 0x1F, minutes, seconds, frames, (hoursByte >> 5) & 3);
}

MTCAssembler::MessageResult MTCAssembler::addMessage (const uint8_t* data, int size)
{
    MessageResult result;
    if (data == nullptr || size < 2)
        return result;

    if (data[0] == 0xF1)
    {
        result.isMTC = true;
        result.timecode = addQuarterFrame ((data[1] >> 4) & 7u, data[1] & 0x0Fu);
        return result;
    }

    if (data[0] == 0xF0 && size >= 10 && data[3] == 0x01 && data[4] == 0x01 && data[9] == 0xF7)
    {
        result.isMTC = true;
        result.timecode = addFullFrame (data[5], data[6], data[7], data[8]);
    }
    return result;
}

} // namespace talvor::dsp
