#pragma once

// Assembly of MIDI Time Code (quarter frames and full-frame SysEx) into timecode values.

#include "timecode/Timecode.h"

#include <cstdint>
#include <optional>

namespace talvor::dsp
{
/** A timecode from MTC fields; empty unless rateCode is 0..3 (24, 25, 29.97 drop, 30),
    hours <= 23, minutes and seconds <= 59 and 0 <= frames < the rate's nominal count. */
std::optional<LTCTimecode> timecodeFromMTC (int hours, int minutes, int seconds, int frames, int rateCode);

/** Collects the eight quarter-frame pieces of one timecode. Message thread only. */
struct MTCAssembler
{
    unsigned pieces[8] = {};
    int expectedPiece = 0;

    /** Present only when piece 7 completes an in-order sequence 0..7. */
    std::optional<LTCTimecode> addQuarterFrame (unsigned piece, unsigned nibble);

    /** Full-frame SysEx fields (hours byte carries the rate code in bits 5-6). Restarts the
        quarter-frame sequence. */
    std::optional<LTCTimecode> addFullFrame (int hoursByte, int minutes, int seconds, int frames);

    /** What one raw MIDI message meant for MTC. */
    struct MessageResult
    {
        bool isMTC = false;                     // a quarter frame or a full-frame SysEx (time it as MTC arrival)
        std::optional<LTCTimecode> timecode;    // a completed timecode, if any
    };

    /** Feeds one raw MIDI message: 0xF1 with a data byte (piece in bits 4-6, nibble in bits 0-3),
        or the full-frame SysEx F0 xx xx 01 01 hh mm ss ff F7 (at least 10 bytes; the device-id
        and sub-id bytes are not checked). Every other message is not MTC and changes nothing. */
    MessageResult addMessage (const uint8_t* data, int size);

    void reset() noexcept { *this = MTCAssembler(); }
};

} // namespace talvor::dsp
