/*
 * Decodes and encodes OSC messages held in byte buffers. parsePacket walks a datagram with Reader,
 * which checks the bytes left before every read. It builds a Message from the address, the type
 * tags and the 'i', 'f', 's', 'T' and 'F' arguments, skips blobs, and stops at an unknown tag or a
 * short read while keeping the arguments it already has. Every decoded string passes through
 * sanitiseUtf8, which replaces each byte that does not start a well-formed UTF-8 sequence. The
 * make*Message functions write a padded address, a padded type-tag string and big-endian
 * arguments; the Message getters and matchChannelTemplate interpret decoded messages.
 */
#include "control/OSC.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace talvor::osc
{
namespace
{
// Continuation bytes have the bit pattern 10xxxxxx.
bool isContinuation (uint8_t b) noexcept { return (b & 0xC0u) == 0x80u; }

/** Length of the well-formed UTF-8 sequence starting at `s`, or 0 when the byte there does
    not begin one. */
size_t wellFormedLength (const uint8_t* s, size_t remaining) noexcept
{
    const uint8_t lead = s[0];

    if (lead < 0x80u)
        return 1;

    // Leads 0xC0 and 0xC1 are excluded because they could only encode code points below 0x80,
    // which would be overlong.
    if (lead >= 0xC2u && lead <= 0xDFu)
        return (remaining >= 2 && isContinuation (s[1])) ? 2 : 0;

    if (lead >= 0xE0u && lead <= 0xEFu)
    {
        if (remaining < 3 || ! isContinuation (s[1]) || ! isContinuation (s[2]))
            return 0;

        const uint32_t cp = ((lead & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
        // Rejects overlong forms below 0x800 and UTF-16 surrogates. For example, E0 80 80 decodes
        // to 0 and is refused.
        return (cp >= 0x800u && (cp < 0xD800u || cp > 0xDFFFu)) ? 3 : 0;
    }

    if (lead >= 0xF0u && lead <= 0xF4u)
    {
        if (remaining < 4 || ! isContinuation (s[1]) || ! isContinuation (s[2]) || ! isContinuation (s[3]))
            return 0;

        const uint32_t cp = ((lead & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
        // Rejects overlong forms below 0x10000 and values past 0x10FFFF. For example, F4 90 80 80
        // gives 0x110000 and is refused.
        return (cp >= 0x10000u && cp <= 0x10FFFFu) ? 4 : 0;
    }

    // Left over are stray continuation bytes (0x80–0xBF) and leads 0xF5–0xFF.
    return 0;
}

/** Reads bytes from a datagram; every read checks what is left first. */
class Reader
{
public:
    Reader (const uint8_t* data, size_t length) noexcept : data (data), length (length) {}

    size_t remaining() const noexcept { return length - position; }
    bool atEnd() const noexcept { return position >= length; }
    // Callers must check atEnd() first, because peek does not check the bounds itself.
    uint8_t peek() const noexcept { return data[position]; }

    /** An OSC-string: the text up to a NUL inside the remaining bytes, whose padded
        length also fits. */
    std::optional<std::string> readString()
    {
        const auto left = remaining();
        const auto* start = data + position;
        const auto* nul = static_cast<const uint8_t*> (std::memchr (start, 0, left));

        if (nul == nullptr)
            return std::nullopt;

        const auto textLength = static_cast<size_t> (nul - start);
        // The padded length counts the NUL and rounds up to four. For example, 3 text bytes give
        // 4, and 4 or 5 text bytes give 8.
        const auto padded = (textLength + 4) & ~static_cast<size_t> (3);

        // The string is refused without advancing if its padding runs past the datagram.
        if (padded > left)
            return std::nullopt;

        position += padded;
        return sanitiseUtf8 (reinterpret_cast<const char*> (start), textLength);
    }

    std::optional<uint32_t> readBigEndian32() noexcept
    {
        if (remaining() < 4)
            return std::nullopt;

        const auto* p = data + position;
        position += 4;
        return (uint32_t (p[0]) << 24) | (uint32_t (p[1]) << 16) | (uint32_t (p[2]) << 8) | uint32_t (p[3]);
    }

    /** A blob is skipped: its size, then the size rounded up to four bytes. */
    bool skipBlob() noexcept
    {
        if (remaining() < 4)
            return false;

        const auto* p = data + position;
        const uint32_t size = (uint32_t (p[0]) << 24) | (uint32_t (p[1]) << 16) | (uint32_t (p[2]) << 8) | uint32_t (p[3]);

        // With the top bit set the size would be negative as a signed OSC int32, so the blob is
        // refused.
        if ((size & 0x80000000u) != 0)
            return false;

        // Done in 64 bits so that adding 3 cannot overflow; a size of 5 pads to 8.
        const uint64_t padded = (uint64_t (size) + 3u) & ~uint64_t (3);

        // The subtraction cannot underflow, because at least four bytes are known to remain.
        if (padded > uint64_t (remaining() - 4))
            return false;

        position += 4 + static_cast<size_t> (padded);
        return true;
    }

private:
    const uint8_t* data;
    size_t length;
    size_t position = 0;
};

void appendBigEndian32 (std::vector<uint8_t>& packet, uint32_t value)
{
    packet.push_back (static_cast<uint8_t> (value >> 24));
    packet.push_back (static_cast<uint8_t> (value >> 16));
    packet.push_back (static_cast<uint8_t> (value >> 8));
    packet.push_back (static_cast<uint8_t> (value));
}

std::vector<uint8_t> startMessage (std::string_view address, std::string_view typeTags)
{
    std::vector<uint8_t> packet;
    packet.reserve (address.size() + typeTags.size() + 16);
    appendPaddedString (packet, address);
    appendPaddedString (packet, typeTags);
    return packet;
}
} // namespace

std::string sanitiseUtf8 (const char* text, size_t length)
{
    std::string out;
    out.reserve (length);

    const auto* bytes = reinterpret_cast<const uint8_t*> (text);
    size_t i = 0;

    while (i < length)
    {
        // After a bad byte, decoding resumes at the very next byte. For example, 'A', 0xC3, '('
        // yields 'A', one replacement, '(' because 0xC3 needs a continuation byte.
        if (const auto n = wellFormedLength (bytes + i, length - i); n > 0)
        {
            out.append (text + i, n);
            i += n;
        }
        else
        {
            out.append ("\xEF\xBF\xBD");
            ++i;
        }
    }

    return out;
}

std::optional<Message> parsePacket (const void* bytes, size_t length)
{
    // A message address must start with '/', so bundles and empty or foreign datagrams are refused
    // here.
    if (bytes == nullptr || length == 0 || static_cast<const uint8_t*> (bytes)[0] != '/')
        return std::nullopt;

    Reader reader (static_cast<const uint8_t*> (bytes), length);

    auto address = reader.readString();

    if (! address || *address == "#bundle")
        return std::nullopt;

    Message message;
    message.address = std::move (*address);

    // A message without a type-tag string is still returned, with its address and no arguments.
    if (reader.atEnd() || reader.peek() != ',')
        return message;

    const auto tags = reader.readString();

    if (! tags)
        return message;

    // Starts at 1 to skip the leading ','.
    for (size_t t = 1; t < tags->size(); ++t)
    {
        const char tag = (*tags)[t];
        Argument arg;

        // T and F take no bytes in the argument data.
        if (tag == 'T' || tag == 'F')
        {
            arg.type = Argument::typeBool;
            arg.boolValue = (tag == 'T');
        }
        else if (tag == 'i')
        {
            const auto raw = reader.readBigEndian32();
            if (! raw)
                break;

            arg.type = Argument::typeInt;
            // The bits are read as a two's-complement int32.
            arg.intValue = static_cast<int32_t> (*raw);
        }
        else if (tag == 'f')
        {
            const auto raw = reader.readBigEndian32();
            if (! raw)
                break;

            arg.type = Argument::typeFloat;
            const uint32_t bits = *raw;
            // memcpy moves the raw bits into the float without a numeric conversion.
            std::memcpy (&arg.floatValue, &bits, sizeof (bits));
        }
        else if (tag == 's')
        {
            auto text = reader.readString();
            if (! text)
                break;

            arg.type = Argument::typeString;
            arg.stringValue = std::move (*text);
        }
        else if (tag == 'b')
        {
            if (! reader.skipBlob())
                break;

            // A blob consumes its bytes but adds no argument, so argument positions need not match
            // tag positions.
            continue;
        }
        else
        {
            // The data size of an unknown tag cannot be known, so parsing stops and the earlier
            // arguments are kept.
            break;
        }

        message.args.push_back (std::move (arg));
    }

    return message;
}

void appendPaddedString (std::vector<uint8_t>& packet, std::string_view text)
{
    // Text after an embedded NUL is dropped so the written string ends where a reader would stop.
    if (const auto nul = text.find ('\0'); nul != std::string_view::npos)
        text = text.substr (0, nul);

    packet.insert (packet.end(), text.begin(), text.end());

    // There is always at least one NUL: a 4-byte text gets four NUL bytes, padding it to 8.
    const auto padded = (text.size() + 4) & ~static_cast<size_t> (3);
    packet.insert (packet.end(), padded - text.size(), uint8_t (0));
}

std::vector<uint8_t> makeIntMessage (std::string_view address, int32_t value)
{
    auto packet = startMessage (address, ",i");
    appendBigEndian32 (packet, static_cast<uint32_t> (value));
    return packet;
}

std::vector<uint8_t> makeFloatMessage (std::string_view address, float value)
{
    auto packet = startMessage (address, ",f");
    uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    appendBigEndian32 (packet, bits);
    return packet;
}

std::vector<uint8_t> makeStringMessage (std::string_view address, std::string_view text)
{
    auto packet = startMessage (address, ",s");
    appendPaddedString (packet, text);
    return packet;
}

std::vector<uint8_t> makeQueryMessage (std::string_view address)
{
    // A type-tag string of "," alone, with no arguments.
    return startMessage (address, ",");
}

std::optional<std::string> Message::getFirstString() const
{
    for (const auto& arg : args)
        if (arg.type == Argument::typeString)
            return arg.stringValue;

    return std::nullopt;
}

std::optional<int> Message::getFirstInt() const
{
    for (const auto& arg : args)
        if (arg.type == Argument::typeInt)
            return arg.intValue;

    // Integers take precedence wherever they stand. Failing that, only the first float is tried,
    // and a float out of range gives no result even if later floats would fit.
    for (const auto& arg : args)
    {
        if (arg.type != Argument::typeFloat)
            continue;

        const double v = arg.floatValue;

        // The open range (-1, 1000000) also rejects NaN. For example, 0.5 gives 1 and -0.5 gives
        // -1.
        if (v > -1.0 && v < 1000000.0)
            return static_cast<int> (std::round (v)); // halves away from zero

        return std::nullopt;
    }

    return std::nullopt;
}

std::optional<bool> Message::getFirstBool() const
{
    // The first int, float or bool decides; strings are passed over.
    for (const auto& arg : args)
    {
        switch (arg.type)
        {
            case Argument::typeInt:   return arg.intValue != 0;
            case Argument::typeFloat: return arg.floatValue != 0.0f; // NaN compares unequal: true
            case Argument::typeBool:  return arg.boolValue;
            default: break;
        }
    }

    return std::nullopt;
}

std::optional<FaderValue> Message::getFaderValue() const
{
    size_t count = 0;
    double last = 0.0;

    for (const auto& arg : args)
    {
        if (arg.type == Argument::typeInt)
            last = arg.intValue;
        else if (arg.type == Argument::typeFloat)
            last = arg.floatValue;
        else
            continue;

        // One non-finite number rejects the whole message.
        if (! std::isfinite (last))
            return std::nullopt;

        ++count;
    }

    if (count == 0)
        return std::nullopt;

    // With two or more numbers the last one is returned and the flag is set.
    if (count >= 2)
        return FaderValue { true, last };

    // A single value within [-0.001, 1.001] clears the flag, for example 0.5 gives {false, 0.5};
    // anything outside it, such as 75, gives {true, 75}.
    if (last >= -0.001 && last <= 1.001)
        return FaderValue { false, last };

    return FaderValue { true, last };
}

std::optional<int64_t> matchChannelTemplate (std::string_view address, std::string_view channelTemplate)
{
    // Only the first "{ch}" counts; any later one is matched as literal text in the suffix.
    const auto marker = channelTemplate.find ("{ch}");

    if (marker == std::string_view::npos)
        return std::nullopt;

    const auto prefix = channelTemplate.substr (0, marker);
    const auto suffix = channelTemplate.substr (marker + 4);

    // For example, template "/ch/{ch}/mix" and address "/ch/12/mix" leave "12" as the middle.
    if (address.size() < prefix.size() + suffix.size()
        || address.substr (0, prefix.size()) != prefix
        || address.substr (address.size() - suffix.size()) != suffix)
        return std::nullopt;

    auto middle = address.substr (prefix.size(), address.size() - prefix.size() - suffix.size());
    bool negative = false;

    if (! middle.empty() && (middle.front() == '+' || middle.front() == '-'))
    {
        negative = (middle.front() == '-');
        middle.remove_prefix (1);
    }

    if (middle.empty())
        return std::nullopt;

    // Accumulate as a negative number so that the int64 minimum fits too.
    int64_t value = 0;
    constexpr auto lowest = std::numeric_limits<int64_t>::min();

    for (const char c : middle)
    {
        if (c < '0' || c > '9')
            return std::nullopt;

        const int digit = c - '0';

        // Keeps value * 10 - digit from going below the int64 minimum; integer division truncates
        // toward zero, so the bound is exact.
        if (value < (lowest + digit) / 10)
            return std::nullopt;

        value = value * 10 - digit;
    }

    if (negative)
        return value;

    // A positive magnitude equal to the minimum, such as "9223372036854775808", cannot be negated
    // into range.
    if (value == lowest)
        return std::nullopt;

    return -value;
}
} // namespace talvor::osc
