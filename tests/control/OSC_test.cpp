// The OSC packet codec against liblo's encoder (oscsend - writes the raw packet) and
// against hand-built datagrams: cut-off arguments, blobs, unsupported tags, bad UTF-8.

#include "control/OSC.h"
#include "control/OSCPeers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace talvor;

namespace
{
// Each int is cast to its low eight bits, so character literals such as '/' and hex values like
// 0xAA can be mixed in one list.
std::vector<uint8_t> bytes (std::initializer_list<int> list)
{
    std::vector<uint8_t> v;
    for (int b : list)
        v.push_back (static_cast<uint8_t> (b));
    return v;
}

// Takes the first vector by value, so it can append to it and return it without changing the
// caller's copy; nested calls build a packet from left to right.
std::vector<uint8_t> concat (std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> paddedString (const std::string& s)
{
    std::vector<uint8_t> v;
    osc::appendPaddedString (v, s);
    return v;
}

// Big-endian, the byte order OSC uses for ints and sizes: be32 (0x80000004) gives 80 00 00 04.
std::vector<uint8_t> be32 (uint32_t v)
{
    return bytes ({ int (v >> 24), int ((v >> 16) & 0xFF), int ((v >> 8) & 0xFF), int (v & 0xFF) });
}

std::optional<osc::Message> parse (const std::vector<uint8_t>& packet)
{
    // An exact-size heap copy, so that a read past the end would be a real overread.
    auto copy = std::make_unique<uint8_t[]> (packet.size() + 1);
    std::copy (packet.begin(), packet.end(), copy.get());
    // The parser is told the vector's size as the length. An empty vector still gives a non-null
    // pointer with length zero, which differs from the nullptr case tested on its own.
    return osc::parsePacket (copy.get(), packet.size());
}

// The "-" destination makes oscsend write the raw packet, and this returns the captured bytes. The
// first test treats an empty result as the tool being unavailable.
std::vector<uint8_t> liblo (const std::vector<std::string>& args)
{
    std::vector<std::string> argv { "oscsend", "-" };
    argv.insert (argv.end(), args.begin(), args.end());
    return test::captureOutput (argv);
}

// A fixed address "/x" means the accessor tests depend only on the arguments given.
osc::Message messageWith (std::vector<osc::Argument> args)
{
    osc::Message m;
    m.address = "/x";
    m.args = std::move (args);
    return m;
}

// Each helper sets the type and only the matching value field; the other fields keep their
// defaults.
osc::Argument intArg (int32_t v) { osc::Argument a; a.type = osc::Argument::typeInt; a.intValue = v; return a; }
osc::Argument floatArg (float v) { osc::Argument a; a.type = osc::Argument::typeFloat; a.floatValue = v; return a; }
osc::Argument boolArg (bool v) { osc::Argument a; a.type = osc::Argument::typeBool; a.boolValue = v; return a; }
osc::Argument stringArg (std::string v) { osc::Argument a; a.type = osc::Argument::typeString; a.stringValue = std::move (v); return a; }
} // namespace

// Each builder must equal oscsend's bytes and also a fixed size, which catches padding errors even
// when both sides agree. For example, "/xremote" is eight characters plus a NUL, padded to 12, and
// "," padded to 4 makes 16. Size counts bytes, not characters: "Chœur é" is 9 bytes plus a NUL,
// giving 12.
TEST (OSCCodec, BuildersMatchLibloByteForByte)
{
    struct Case
    {
        std::vector<std::string> oscsendArgs;
        std::vector<uint8_t> ours;
        size_t expectedSize;
    };

    const Case cases[] = {
        { { "/xremote" }, osc::makeQueryMessage ("/xremote"), 16 },
        { { "/*s" }, osc::makeQueryMessage ("/*s"), 8 },
        { { "/ch/12/config/name" }, osc::makeQueryMessage ("/ch/12/config/name"), 24 },
        { { "/ch/1/mute", "i", "1" }, osc::makeIntMessage ("/ch/1/mute", 1), 20 },
        { { "/ch/1/mix/on", "i", "0" }, osc::makeIntMessage ("/ch/1/mix/on", 0), 24 },
        { { "/n", "i", "-2147483648" }, osc::makeIntMessage ("/n", std::numeric_limits<int32_t>::min()), 12 },
        { { "/n", "i", "2147483647" }, osc::makeIntMessage ("/n", std::numeric_limits<int32_t>::max()), 12 },
        { { "/dca/15/fdr", "f", "0.75" }, osc::makeFloatMessage ("/dca/15/fdr", 0.75f), 20 },
        { { "/dca/14/fdr", "f", "-3.5" }, osc::makeFloatMessage ("/dca/14/fdr", -3.5f), 20 },
        { { "/dca/14/fdr", "f", "0.1" }, osc::makeFloatMessage ("/dca/14/fdr", 0.1f), 20 },
        { { "/dca/14/name", "s", "LEAD" }, osc::makeStringMessage ("/dca/14/name", "LEAD"), 28 },
        { { "/dca/16/name", "s", "CROWD BOOST" }, osc::makeStringMessage ("/dca/16/name", "CROWD BOOST"), 32 },
        { { "/s", "s", "" }, osc::makeStringMessage ("/s", ""), 12 },
        { { "/s", "s", "abc" }, osc::makeStringMessage ("/s", "abc"), 12 },
        { { "/s", "s", "abcd" }, osc::makeStringMessage ("/s", "abcd"), 16 },
        { { "/ch/1/name", "s", "Chœur é" }, osc::makeStringMessage ("/ch/1/name", "Chœur é"), 28 },
    };

    for (const auto& c : cases)
    {
        // The trace shows the address and, when there is one, the value. Element 1 is the type
        // tag, so element 2 is the value.
        SCOPED_TRACE (c.oscsendArgs.front() + (c.oscsendArgs.size() > 2 ? " " + c.oscsendArgs[2] : ""));
        const auto reference = liblo (c.oscsendArgs);
        // ASSERT rather than EXPECT, so a missing tool stops the test with that message instead of
        // a run of mismatch reports.
        ASSERT_FALSE (reference.empty()) << "oscsend (liblo-tools) is needed";
        EXPECT_EQ (c.ours, reference);
        EXPECT_EQ (c.ours.size(), c.expectedSize);
    }

    // The keep-alives and one float spelled out.
    EXPECT_EQ (osc::makeQueryMessage ("/*s"), bytes ({ '/', '*', 's', 0, ',', 0, 0, 0 }));
    const auto fader = osc::makeFloatMessage ("/dca/15/fdr", 0.75f);
    // The last four bytes are the float argument in big-endian IEEE form; 0.75 is 0x3F400000.
    EXPECT_EQ (std::vector<uint8_t> (fader.end() - 4, fader.end()), bytes ({ 0x3F, 0x40, 0x00, 0x00 }));
}

TEST (OSCCodec, DecodesLibloPackets)
{
    {
        // Decoding stops at the first unsupported tag (h, a 64-bit int) and keeps what came before.
        const auto m = parse (liblo ({ "/x", "ihi", "1", "2", "3" }));
        // A partly decoded packet still gives a message, not nullopt; only what follows the
        // stopping point is lost.
        ASSERT_TRUE (m);
        EXPECT_EQ (m->address, "/x");
        ASSERT_EQ (m->args.size(), 1u);
        EXPECT_EQ (m->args[0].type, osc::Argument::typeInt);
        EXPECT_EQ (m->args[0].intValue, 1);
    }
    {
        // On oscsend's command line T and F take no value, so "1" and "a" feed i and s. In OSC, T
        // and F carry no data bytes, yet each still counts as an argument, which makes four.
        const auto m = parse (liblo ({ "/x", "iTFs", "1", "a" }));
        ASSERT_TRUE (m);
        ASSERT_EQ (m->args.size(), 4u);
        EXPECT_EQ (m->args[0].intValue, 1);
        EXPECT_EQ (m->args[1].type, osc::Argument::typeBool);
        EXPECT_TRUE (m->args[1].boolValue);
        EXPECT_EQ (m->args[2].type, osc::Argument::typeBool);
        EXPECT_FALSE (m->args[2].boolValue);
        EXPECT_EQ (m->args[3].type, osc::Argument::typeString);
        EXPECT_EQ (m->args[3].stringValue, "a");
    }
    {
        const auto m = parse (liblo ({ "/x", "ifs", "7", "0.5", "hi" }));
        ASSERT_TRUE (m);
        ASSERT_EQ (m->args.size(), 3u);
        EXPECT_EQ (m->args[0].intValue, 7);
        EXPECT_FLOAT_EQ (m->args[1].floatValue, 0.5f);
        EXPECT_EQ (m->args[2].stringValue, "hi");
    }

    // Every other tag liblo can write stops decoding at once: d, c, m, N, I, h.
    const std::vector<std::vector<std::string>> stoppers = {
        { "/x", "fd", "0.25", "1.5" }, { "/x", "fc", "0.25", "a" }, { "/x", "fm", "0.25", "1", "2", "3", "4" },
        { "/x", "fN", "0.25" },        { "/x", "fI", "0.25" },      { "/x", "fhf", "0.25", "9", "0.5" },
    };
    // Every case puts a float first, so a single 0.25 shows what was kept. In "fhf", decoding does
    // not resume at the supported f that follows h.
    for (const auto& args : stoppers)
    {
        SCOPED_TRACE (args[1]);
        const auto m = parse (liblo (args));
        ASSERT_TRUE (m);
        ASSERT_EQ (m->args.size(), 1u);
        EXPECT_FLOAT_EQ (m->args[0].floatValue, 0.25f);
    }

    {
        // Non-ASCII UTF-8 comes back unchanged through getFirstString.
        const auto m = parse (liblo ({ "/ch/3/config/name", "s", "Grüße" }));
        ASSERT_TRUE (m);
        EXPECT_EQ (m->getFirstString(), std::optional<std::string> ("Grüße"));
    }
    {
        // No arguments: liblo still writes the "," tag string.
        const auto m = parse (liblo ({ "/cue/go" }));
        ASSERT_TRUE (m);
        EXPECT_EQ (m->address, "/cue/go");
        EXPECT_TRUE (m->args.empty());
    }
}

TEST (OSCCodec, HandBuiltDatagrams)
{
    // "/ch/1/mute" is ten characters plus a NUL, which pads to 12 bytes. Every case below appends
    // to this.
    const auto address = paddedString ("/ch/1/mute");

    {
        // No type-tag string: a message without arguments.
        const auto m = parse (address);
        ASSERT_TRUE (m);
        EXPECT_EQ (m->address, "/ch/1/mute");
        EXPECT_TRUE (m->args.empty());

        // Something after the address that is not a type-tag string is ignored.
        const auto m2 = parse (concat (address, be32 (1)));
        ASSERT_TRUE (m2);
        EXPECT_TRUE (m2->args.empty());
    }
    {
        // i f s with the float cut off after two bytes: the int only.
        auto p = concat (concat (address, paddedString (",ifs")), be32 (5));
        // These two bytes are the first half of 0.75, as spelled out in the builder test, so the
        // float is four bytes short of complete.
        p.push_back (0x3F);
        p.push_back (0x40);
        const auto m = parse (p);
        ASSERT_TRUE (m);
        ASSERT_EQ (m->args.size(), 1u);
        EXPECT_EQ (m->args[0].intValue, 5);
    }
    {
        // A blob between two ints is skipped; sizes 0 to 5 cover every padding.
        for (uint32_t size = 0; size <= 5; ++size)
        {
            SCOPED_TRACE (size);
            // Layout: address, ",ibi", int 11, the blob size, the blob data, then int 22. The
            // second int is only reached if the blob is skipped by exactly its padded length.
            auto p = concat (concat (concat (address, paddedString (",ibi")), be32 (11)), be32 (size));
            // (size + 3) & ~3 rounds up to a multiple of four: 0 gives 0, 1 gives 4, and 5 gives
            // 8. This covers every remainder.
            p.insert (p.end(), (size + 3) & ~3u, uint8_t (0xAA));
            p = concat (p, be32 (22));
            const auto m = parse (p);
            ASSERT_TRUE (m);
            ASSERT_EQ (m->args.size(), 2u);
            EXPECT_EQ (m->args[0].intValue, 11);
            EXPECT_EQ (m->args[1].intValue, 22);
        }
    }
    {
        // Blobs that do not fit stop decoding: size with the top bit set, the largest size,
        // padding beyond the end, a size field cut short.
        const std::vector<std::vector<uint8_t>> tails = {
            be32 (0x80000004u),
            concat (be32 (0x7FFFFFFFu), be32 (0)),
            concat (be32 (5), be32 (0)),
            bytes ({ 0, 0 }),
        };
        for (const auto& tail : tails)
        {
            // Int 9 comes before the blob, so a message with just that one argument shows decoding
            // stopped at the blob and no further.
            const auto m = parse (concat (concat (concat (address, paddedString (",ib")), be32 (9)), tail));
            ASSERT_TRUE (m);
            ASSERT_EQ (m->args.size(), 1u);
            EXPECT_EQ (m->args[0].intValue, 9);
        }
    }
    {
        // A string argument without its NUL, or whose padding runs past the end, stops.
        auto p = concat (concat (address, paddedString (",is")), be32 (3));
        // Four characters with no NUL after them, and nothing left in the packet.
        const auto unterminated = concat (p, bytes ({ 'a', 'b', 'c', 'd' }));
        // "abcde" plus its NUL is six bytes, but padding needs eight, so two bytes are missing.
        const auto shortPadding = concat (p, bytes ({ 'a', 'b', 'c', 'd', 'e', 0 }));
        for (const auto& packet : { unterminated, shortPadding })
        {
            const auto m = parse (packet);
            ASSERT_TRUE (m);
            ASSERT_EQ (m->args.size(), 1u);
            EXPECT_EQ (m->args[0].intValue, 3);
        }
    }
    {
        // A type-tag string without its NUL: the address and no arguments.
        const auto m = parse (concat (address, bytes ({ ',', 'i', 'i', 'i' })));
        // The address alone still makes a valid message; only the arguments are dropped.
        ASSERT_TRUE (m);
        EXPECT_TRUE (m->args.empty());
    }

    // Not a message at all.
    EXPECT_FALSE (osc::parsePacket (nullptr, 0));
    // An empty packet is rejected, as is a null pointer.
    EXPECT_FALSE (parse ({}));
    // Bundles are not decoded: parsePacket returns nullopt for them rather than looking inside.
    EXPECT_FALSE (parse (concat (paddedString ("#bundle"), bytes ({ 0, 0, 0, 0, 0, 0, 0, 1 }))));
    // An address must start with '/'.
    EXPECT_FALSE (parse (paddedString ("ch/1/mute")));
    EXPECT_FALSE (parse (bytes ({ '/', 'a', 'b', 'c' })));         // address without NUL
    EXPECT_FALSE (parse (bytes ({ '/', 'a', 'b', 'c', 'd', 0 }))); // padding past the end
    // The smallest packet accepted: the address "/" with its NUL and padding, and no tags.
    EXPECT_TRUE (parse (bytes ({ '/', 0, 0, 0 })));
}

// Each case puts the same text in the address and in the only string argument, so both decode
// paths are checked. The literal "/a\xFF" "b" is split so that b is not read as part of the hex
// escape. In every case here, each byte of a rejected sequence becomes one U+FFFD, whose UTF-8
// form is EF BF BD.
TEST (OSCCodec, StringsAreDecodedAsUtf8WithReplacement)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const struct
    {
        std::string in, out;
    } cases[] = {
        { "/a\xFF" "b", "/a" + fffd + "b" },
        { "/caf\xC3\xA9", "/caf\xC3\xA9" },
        { "/\xC0\x80", "/" + fffd + fffd },                     // overlong NUL
        { "/\xC1\xBF", "/" + fffd + fffd },                     // overlong
        { "/\xE0\x80\x80", "/" + fffd + fffd + fffd },          // overlong three-byte
        { "/\xE0\xA0\x80", "/\xE0\xA0\x80" },                   // U+0800
        { "/\xED\xA0\x80", "/" + fffd + fffd + fffd },          // surrogate
        { "/\xEF\xBF\xBF", "/\xEF\xBF\xBF" },                   // U+FFFF
        { "/\xF0\x9F\x8E\xA4", "/\xF0\x9F\x8E\xA4" },           // emoji
        { "/\xF0\x8F\xBF\xBF", "/" + fffd + fffd + fffd + fffd }, // overlong four-byte
        { "/\xF4\x90\x80\x80", "/" + fffd + fffd + fffd + fffd }, // above U+10FFFF
        { "/\xF5\x80", "/" + fffd + fffd },
        { "/\xE2\x82", "/" + fffd + fffd },                     // cut short at the end
        { "/\xE2\x82" "A", "/" + fffd + fffd + "A" },           // cut short by ASCII
        { "/\x80\xBF", "/" + fffd + fffd },                     // lone continuation bytes
    };

    for (const auto& c : cases)
    {
        // Layout: the address, then ",s", then the string argument, each padded on its own by the
        // codec.
        const auto m = parse (concat (paddedString (c.in), concat (paddedString (",s"), paddedString (c.in))));
        ASSERT_TRUE (m);
        EXPECT_EQ (m->address, c.out);
        ASSERT_EQ (m->args.size(), 1u);
        EXPECT_EQ (m->args[0].stringValue, c.out);
    }
}

// Strings are never parsed as numbers: "7" followed by an int 0 gives 0. A bool never serves as an
// int, but getFirstBool takes a float, an int or a bool. A float that gives no int does not fall
// through to a later float, as the 2000000 then 3.0 case shows.
TEST (OSCCodec, FirstIntBoolAndString)
{
    const struct
    {
        std::vector<osc::Argument> args;
        std::optional<int> firstInt;
        std::optional<bool> firstBool;
    } cases[] = {
        { { floatArg (2.5f) }, 3, true },
        { { floatArg (-2.5f) }, std::nullopt, true },
        { { floatArg (-0.4f) }, 0, true },
        { { floatArg (-0.6f) }, -1, true },
        { { floatArg (-1.0f) }, std::nullopt, true },
        { { floatArg (0.0f) }, 0, false },
        { { floatArg (999999.5f) }, 1000000, true },
        { { floatArg (1000000.0f) }, std::nullopt, true },
        { { floatArg (std::nanf ("")) }, std::nullopt, true },
        { { floatArg (1.4f), intArg (42) }, 42, true },
        { { floatArg (2000000.0f), floatArg (3.0f) }, std::nullopt, true }, // only the first float counts
        { { stringArg ("7"), intArg (0) }, 0, false },
        { { stringArg ("x"), boolArg (true) }, std::nullopt, true },
        { { boolArg (false), intArg (5) }, 5, false },
        { { intArg (-3) }, -3, true },
        { { stringArg ("x") }, std::nullopt, std::nullopt },
        { {}, std::nullopt, std::nullopt },
    };

    // The index trace names the failing row, since the rows have no labels.
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (i);
        const auto m = messageWith (cases[i].args);
        EXPECT_EQ (m.getFirstInt(), cases[i].firstInt);
        EXPECT_EQ (m.getFirstBool(), cases[i].firstBool);
    }

    // getFirstString skips the leading int and returns the first string, not the last one.
    EXPECT_EQ (messageWith ({ intArg (1), stringArg ("Vox"), stringArg ("Keys") }).getFirstString(), std::optional<std::string> ("Vox"));
    EXPECT_EQ (messageWith ({ intArg (1) }).getFirstString(), std::nullopt);
}

TEST (OSCCodec, FaderValue)
{
    const auto inf = std::numeric_limits<float>::infinity();
    const struct
    {
        std::vector<osc::Argument> args;
        bool present, isDB;
        // Compared with EXPECT_DOUBLE_EQ against double (float), so the float-to-double widening
        // is what is expected, not the decimal written.
        double value;
    } cases[] = {
        { { floatArg (0.5f) }, true, false, 0.5 },
        { { intArg (1) }, true, false, 1.0 },
        { { intArg (0) }, true, false, 0.0 },
        { { floatArg (-3.0f) }, true, true, -3.0 },
        { { floatArg (1.0009f) }, true, false, double (1.0009f) },
        { { floatArg (1.0011f) }, true, true, double (1.0011f) },
        { { intArg (2) }, true, true, 2.0 },
        { { floatArg (-0.0009f) }, true, false, double (-0.0009f) },
        { { floatArg (-0.0011f) }, true, true, double (-0.0011f) },
        { { floatArg (0.5f), floatArg (-10.0f) }, true, true, -10.0 },
        { { stringArg ("x"), floatArg (0.25f), boolArg (true) }, true, false, 0.25 },
        { { floatArg (0.5f), floatArg (inf) }, false, false, 0 },
        { { floatArg (std::nanf ("")) }, false, false, 0 },
        { { stringArg ("0.5") }, false, false, 0 },
        { {}, false, false, 0 },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (i);
        const auto v = messageWith (cases[i].args).getFaderValue();
        ASSERT_EQ (v.has_value(), cases[i].present);
        if (v)
        {
            EXPECT_EQ (v->isDB, cases[i].isDB);
            EXPECT_DOUBLE_EQ (v->value, cases[i].value);
        }
    }
}

// {ch} matches a signed decimal that must fit int64. It allows leading zeros and a + or -, but no
// empty digits, no spaces and no case folding. A template with no {ch} gives nullopt. In
// "/a/{ch}/{ch}" only the first {ch} is the placeholder; the second must appear literally in the
// address.
TEST (OSCCodec, ChannelTemplates)
{
    const struct
    {
        const char* address;
        const char* channelTemplate;
        std::optional<int64_t> expected;
    } cases[] = {
        { "/ch/07/mute", "/ch/{ch}/mute", 7 },
        { "/ch/+3/mute", "/ch/{ch}/mute", 3 },
        { "/ch/-2/mute", "/ch/{ch}/mute", -2 },
        { "/ch/40/config/name", "/ch/{ch}/config/name", 40 },
        { "/ch//mute", "/ch/{ch}/mute", std::nullopt },
        { "/ch/7a/mute", "/ch/{ch}/mute", std::nullopt },
        { "/ch/7/mutes", "/ch/{ch}/mute", std::nullopt },
        { "/ch/+/mute", "/ch/{ch}/mute", std::nullopt },
        { "/ch/ 7/mute", "/ch/{ch}/mute", std::nullopt },
        { "/CH/7/mute", "/ch/{ch}/mute", std::nullopt },
        { "/ch/mute", "/ch/{ch}/mute", std::nullopt },
        { "/ch/7/mute", "/ch/7/mute", std::nullopt },
        { "/input/12", "/input/{ch}", 12 },
        { "5/x", "{ch}/x", 5 },
        { "/a/9/{ch}", "/a/{ch}/{ch}", 9 },
        { "/ch/9223372036854775807/mute", "/ch/{ch}/mute", std::numeric_limits<int64_t>::max() },
        { "/ch/-9223372036854775808/mute", "/ch/{ch}/mute", std::numeric_limits<int64_t>::min() },
        { "/ch/9223372036854775808/mute", "/ch/{ch}/mute", std::nullopt },
        { "/ch/-9223372036854775809/mute", "/ch/{ch}/mute", std::nullopt },
        { "/ch/99999999999999999999/mute", "/ch/{ch}/mute", std::nullopt },
        { "/ch/1/ch", "/ch/{ch}/ch", 1 }, // prefix and suffix overlap in the text but not in the address
        { "/ch", "/ch{ch}h", std::nullopt }, // shorter than prefix and suffix together
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.address) + " ~ " + c.channelTemplate);
        EXPECT_EQ (osc::matchChannelTemplate (c.address, c.channelTemplate), c.expected);
    }
}
