// MTC assembly from messages built by JUCE's own MTC generators.

#include "timecode/MTCAssembler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

using namespace talvor;
using dsp::FrameRate;
using dsp::LTCTimecode;

namespace
{
// Passes the message's raw bytes to addMessage, which returns whether they were MTC and, when a
// label completed, the timecode.
dsp::MTCAssembler::MessageResult feed (dsp::MTCAssembler& a, const juce::MidiMessage& m)
{
    return a.addMessage (m.getRawData(), m.getRawDataSize());
}

/** The eight quarter-frame messages spelling one label at a rate code. */
std::vector<juce::MidiMessage> quarterFrames (int h, int m, int s, int f, int rateCode)
{
    // Splits the label into the eight 4-bit pieces of a quarter-frame sequence: low nibbles, then
    // high bits of frames, seconds, minutes and hours. The rate code sits above the hours bit in
    // piece 7; for 01:02:03:04 at code 1, piece 0 is 4 and piece 7 is (0 | 1 << 1) = 2.
    const int values[8] = { f & 0xF, (f >> 4) & 1, s & 0xF, (s >> 4) & 3,
                            m & 0xF, (m >> 4) & 3, h & 0xF, ((h >> 4) & 1) | (rateCode << 1) };
    std::vector<juce::MidiMessage> out;
    for (int piece = 0; piece < 8; ++piece)
        out.push_back (juce::MidiMessage::quarterFrame (piece, values[piece]));
    return out;
}

// Builds the expected label with its final field false, as every label the assembler is expected
// to return here.
LTCTimecode tc (int h, int m, int s, int f, FrameRate rate)
{
    return LTCTimecode { h, m, s, f, rate, false };
}

// Indexed by the MTC rate code 0..3, the same code passed to quarterFrames and cast to JUCE's
// SmpteTimecodeType.
const FrameRate rateForCode[4] = { FrameRate::fps24, FrameRate::fps25, FrameRate::fps29_97Drop, FrameRate::fps30 };
} // namespace

// Two hours of labels at each rate code, every second frame spelled by quarter frames as a
// running transport sends them, every 100th label also located with a full frame.
TEST (MTCAssembler, TwoHourSweepAtEveryRateCode)
{
    for (int code = 0; code < 4; ++code)
    {
        const FrameRate rate = rateForCode[code];
        dsp::MTCAssembler a;
        LTCTimecode label = tc (0, 59, 0, 0, rate);
        long long labels = 0, decoded = 0, mismatches = 0;
        // For fps25 this is 2 * 3600 * 25 = 180000 frames, so the loop below sends 90000
        // quarter-frame sequences.
        const int frames2h = 2 * 3600 * dsp::nominalFrameRate (rate);

        // One eight-piece sequence spans two frames of a running transport, so i and the label
        // both step by 2.
        for (int i = 0; i < frames2h; i += 2)
        {
            // i is always even, so i % 200 == 0 puts a full frame before every 100th sequence.
            if (i % 200 == 0)
            {
                const auto full = feed (a, juce::MidiMessage::fullFrame (label.hours, label.minutes, label.seconds,
                                                                         label.frames,
                                                                         (juce::MidiMessage::SmpteTimecodeType) code));
                EXPECT_TRUE (full.isMTC);
                // Full-frame and quarter-frame mismatches share one counter, so either kind fails
                // the check below.
                if (full.timecode != label)
                    ++mismatches;
            }

            // Keeps whichever piece produced a value; OrderRules shows that only piece 7 of an
            // in-order sequence does.
            std::optional<LTCTimecode> result;
            for (const auto& m : quarterFrames (label.hours, label.minutes, label.seconds, label.frames, code))
            {
                const auto r = feed (a, m);
                EXPECT_TRUE (r.isMTC);
                if (r.timecode)
                    result = r.timecode;
            }
            ++labels;
            if (result)
            {
                ++decoded;
                if (*result != label)
                    ++mismatches;
            }
            // Starting at 00:59:00:00, two hours of labels cross the 01:00:00:00 and 02:00:00:00
            // boundaries.
            label = label.advancedBy (2);
        }
        // Every in-order sequence must decode, not just most of them.
        EXPECT_EQ (decoded, labels) << "rate code " << code;
        EXPECT_EQ (mismatches, 0) << "rate code " << code;
    }
}

TEST (MTCAssembler, OrderRules)
{
    // Rate code 1 is fps25 in rateForCode.
    const auto pieces = quarterFrames (1, 2, 3, 4, 1);

    // In order: 01:02:03:04 at 25 fps, only on piece 7.
    {
        dsp::MTCAssembler a;
        for (int i = 0; i < 7; ++i)
            EXPECT_FALSE (feed (a, pieces[(size_t) i]).timecode);
        EXPECT_EQ (feed (a, pieces[7]).timecode, tc (1, 2, 3, 4, FrameRate::fps25));
    }
    // Pieces 4..7 then 0..7: the first four are dropped, the full sequence decodes.
    {
        dsp::MTCAssembler a;
        // Without a piece 0 first, pieces 4..7 are not accepted as the end of a sequence.
        for (int i = 4; i < 8; ++i)
            EXPECT_FALSE (feed (a, pieces[(size_t) i]).timecode);
        std::optional<LTCTimecode> last;
        for (const auto& m : pieces)
            last = feed (a, m).timecode;
        EXPECT_EQ (last, tc (1, 2, 3, 4, FrameRate::fps25));
    }
    // Reversed order (transport running backwards) decodes nothing, however long it runs.
    {
        dsp::MTCAssembler a;
        // 160 messages in falling order, and not one completes a label.
        for (int round = 0; round < 20; ++round)
            for (int i = 7; i >= 0; --i)
                EXPECT_FALSE (feed (a, pieces[(size_t) i]).timecode);
    }
    // A skipped piece resets the sequence: 0,1,3..7 gives nothing; the next 0 restarts.
    {
        dsp::MTCAssembler a;
        feed (a, pieces[0]);
        feed (a, pieces[1]);
        for (int i = 3; i < 8; ++i)
            EXPECT_FALSE (feed (a, pieces[(size_t) i]).timecode);
        feed (a, pieces[0]);
        // expectedPiece is the assembler's visible sequence position; after piece 0 it waits for
        // 1.
        EXPECT_EQ (a.expectedPiece, 1);
        std::optional<LTCTimecode> last;
        for (int i = 1; i < 8; ++i)
            last = feed (a, pieces[(size_t) i]).timecode;
        EXPECT_EQ (last, tc (1, 2, 3, 4, FrameRate::fps25));
    }
    // A full frame in the middle of a sequence restarts it.
    {
        dsp::MTCAssembler a;
        for (int i = 0; i < 4; ++i)
            feed (a, pieces[(size_t) i]);
        // A full frame decodes on its own, even between quarter frames.
        EXPECT_TRUE (feed (a, juce::MidiMessage::fullFrame (5, 6, 7, 8, juce::MidiMessage::fps24)).timecode);
        // The full frame resets the position to 0, so pieces 4..7 that follow are out of order and
        // give nothing.
        EXPECT_EQ (a.expectedPiece, 0);
        for (int i = 4; i < 8; ++i)
            EXPECT_FALSE (feed (a, pieces[(size_t) i]).timecode);
    }
    // Out-of-range piece or nibble given directly is ignored without touching the state.
    {
        dsp::MTCAssembler a;
        // Piece 0 is valid and moves the position to 1; the two calls after it check that invalid
        // input leaves that position unchanged.
        a.addQuarterFrame (0, 4);
        EXPECT_FALSE (a.addQuarterFrame (8, 1));
        EXPECT_FALSE (a.addQuarterFrame (1, 16));
        EXPECT_EQ (a.expectedPiece, 1);
    }
}

TEST (MTCAssembler, FullFrameMessages)
{
    struct Case { std::vector<uint8_t> bytes; bool isMTC; std::optional<LTCTimecode> expected; };
    // Each message is F0, 7F or 7E, 7F, 01, 01, then hour, minute, second and frame bytes, then
    // F7. Bits 5 and 6 of the hour byte hold the rate code. For example, 0x61 gives code 3 (fps30)
    // and hour 1, and 0x41 gives code 2 and hour 1.
    const Case cases[] = {
        { { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x61, 0x02, 0x03, 0x04, 0xF7 }, true, tc (1, 2, 3, 4, FrameRate::fps30) },
        { { 0xF0, 0x7E, 0x7F, 0x01, 0x01, 0x61, 0x02, 0x03, 0x04, 0xF7 }, true, tc (1, 2, 3, 4, FrameRate::fps30) },
        { { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x41, 0x02, 0x03, 0x1D, 0xF7 }, true, tc (1, 2, 3, 29, FrameRate::fps29_97Drop) },
        { { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x17, 0x3B, 0x3B, 0x17, 0xF7 }, true, tc (23, 59, 59, 23, FrameRate::fps24) },
        // frames 30 at 30 fps, hours 24, minutes 60, frames 25 at 25 fps: well formed, no value
        { { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x61, 0x02, 0x03, 0x1E, 0xF7 }, true, std::nullopt },
        { { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x18, 0x02, 0x03, 0x04, 0xF7 }, true, std::nullopt },
        { { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x3C, 0x03, 0x04, 0xF7 }, true, std::nullopt },
        { { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x19, 0xF7 }, true, std::nullopt },
        // not MTC: truncated, wrong terminator, wrong sub-ids, other messages
        { { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x61, 0x02, 0x03, 0x04 }, false, std::nullopt },
        { { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x61, 0x02, 0x03, 0x04, 0xF0 }, false, std::nullopt },
        { { 0xF0, 0x7F, 0x7F, 0x01, 0x02, 0x61, 0x02, 0x03, 0x04, 0xF7 }, false, std::nullopt },
        { { 0xF0, 0x7F, 0x7F, 0x06, 0x01, 0x61, 0x02, 0x03, 0x04, 0xF7 }, false, std::nullopt },
        { { 0x90, 0x3C, 0x64 }, false, std::nullopt },
        { { 0xF1 }, false, std::nullopt },
    };
    // A fresh assembler per case, so no state left by an earlier case affects the result.
    for (const auto& c : cases)
    {
        dsp::MTCAssembler a;
        const auto r = a.addMessage (c.bytes.data(), (int) c.bytes.size());
        EXPECT_EQ (r.isMTC, c.isMTC) << juce::String::toHexString (c.bytes.data(), (int) c.bytes.size());
        EXPECT_EQ (r.timecode, c.expected) << juce::String::toHexString (c.bytes.data(), (int) c.bytes.size());
    }
    // A null pointer with a nonzero size is reported as not MTC.
    EXPECT_FALSE (dsp::MTCAssembler().addMessage (nullptr, 10).isMTC);

    // JUCE's own full-frame generator, all four rate codes.
    for (int code = 0; code < 4; ++code)
    {
        dsp::MTCAssembler a;
        // JUCE's rate enum is built from the same code 0..3, so rateForCode[code] gives the rate
        // expected back.
        const auto r = feed (a, juce::MidiMessage::fullFrame (12, 34, 56, 7, (juce::MidiMessage::SmpteTimecodeType) code));
        EXPECT_EQ (r.timecode, tc (12, 34, 56, 7, rateForCode[code]));
    }
}

TEST (MTCAssembler, TimecodeFromFields)
{
    // The arguments are hours, minutes, seconds, frames and then the rate code, so code 2 accepts
    // frame 29.
    EXPECT_EQ (dsp::timecodeFromMTC (0, 0, 0, 29, 2), tc (0, 0, 0, 29, FrameRate::fps29_97Drop));
    EXPECT_EQ (dsp::timecodeFromMTC (23, 59, 59, 23, 0), tc (23, 59, 59, 23, FrameRate::fps24));
    EXPECT_FALSE (dsp::timecodeFromMTC (0, 0, 0, 24, 0));
    EXPECT_FALSE (dsp::timecodeFromMTC (0, 0, 0, 0, 4));
    EXPECT_FALSE (dsp::timecodeFromMTC (0, 0, 0, 0, -1));
    EXPECT_FALSE (dsp::timecodeFromMTC (0, 0, 0, -1, 1));
    EXPECT_FALSE (dsp::timecodeFromMTC (24, 0, 0, 0, 1));
    EXPECT_FALSE (dsp::timecodeFromMTC (0, 60, 0, 0, 1));
    EXPECT_FALSE (dsp::timecodeFromMTC (0, 0, 60, 0, 1));
    EXPECT_FALSE (dsp::timecodeFromMTC (0, 0, 0, 30, 3));
}
