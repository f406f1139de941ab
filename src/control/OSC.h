#pragma once

// OSC 1.0 packet codec: decodes single OSC messages (no bundles) leniently and builds the
// four kinds of packet the program sends. Stateless, no threads, no framework types: any
// thread may call it, and it can be compiled on its own (the fuzz build does).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvor::osc
{
/** One decoded argument. `type` says which value field holds it. */
struct Argument
{
    static constexpr int typeInt = 0;    // tag i
    static constexpr int typeFloat = 1;  // tag f
    static constexpr int typeBool = 2;   // tags T and F
    static constexpr int typeString = 3; // tag s

    int type = typeInt;
    int32_t intValue = 0;
    float floatValue = 0.0f;
    bool boolValue = false;
    std::string stringValue; // UTF-8
};

/** A value read from a console fader: a position 0..1 or a level in dB. */
struct FaderValue
{
    bool isDB = false;
    double value = 0.0;
};

/** One decoded OSC message. */
struct Message
{
    std::string address; // UTF-8
    std::vector<Argument> args;

    /** The first string argument. */
    std::optional<std::string> getFirstString() const;

    /** The first int32 argument; when there is none, the first float32 argument rounded to
        the nearest integer (halves away from zero) when it lies strictly between -1 and
        1000000. Only the first float32 argument is looked at. */
    std::optional<int> getFirstInt() const;

    /** The first int32 (not 0), float32 (not 0; NaN counts as true) or truth-value
        argument; strings are passed over. */
    std::optional<bool> getFirstBool() const;

    /** Every int32 and float32 argument as a double. None, or any of them not finite:
        nothing. Two or more: the last one, in dB. Exactly one: a position when it lies
        within [-0.001, 1.001], else a level in dB. */
    std::optional<FaderValue> getFaderValue() const;
};

/** Decodes one datagram. Nothing when it is not an OSC message (empty, not starting with
    "/", a bundle, a broken address); a message whose arguments are cut short or use a
    tag other than i, f, s, b, T, F keeps the arguments read before that point. Never
    reads past `length`. */
std::optional<Message> parsePacket (const void* bytes, size_t length);

/** Appends an OSC-string: the text up to its first NUL (a NUL cannot be carried), one
    NUL, then NULs up to a multiple of four bytes. */
void appendPaddedString (std::vector<uint8_t>& packet, std::string_view text);

/** address ",i" value */
std::vector<uint8_t> makeIntMessage (std::string_view address, int32_t value);
/** address ",f" value */
std::vector<uint8_t> makeFloatMessage (std::string_view address, float value);
/** address ",s" text */
std::vector<uint8_t> makeStringMessage (std::string_view address, std::string_view text);
/** address "," — a console keep-alive or a request for a value. */
std::vector<uint8_t> makeQueryMessage (std::string_view address);

/** Matches a console address against a template holding "{ch}" (its first occurrence):
    the address must start with the text before it and end with the text after it, with an
    optional sign and one or more decimal digits between them. Gives that number, or
    nothing (no "{ch}", no match, or outside the 64-bit signed range). Exact bytes. */
std::optional<int64_t> matchChannelTemplate (std::string_view address, std::string_view channelTemplate);

/** Copies UTF-8 text, replacing each byte that does not begin a well-formed sequence with
    U+FFFD (EF BF BD). */
std::string sanitiseUtf8 (const char* text, size_t length);
} // namespace talvor::osc
