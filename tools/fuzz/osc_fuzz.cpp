// libFuzzer target for the OSC packet parser: any datagram must decode or be refused
// without a crash, a sanitizer report or a read past its end. The input is copied into a
// buffer of exactly its own length so that AddressSanitizer sees any overread.
// Built by tools/fuzz/build.sh, outside the normal build.

#include "control/OSC.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::unique_ptr<uint8_t[]> exact (new uint8_t[size > 0 ? size : 1]);
    if (size > 0)
        std::memcpy (exact.get(), data, size);

    const auto message = talvor::osc::parsePacket (size > 0 ? exact.get() : nullptr, size);

    if (! message)
        return 0;

    // The accessors must cope with whatever the parser let through.
    (void) message->getFirstString();
    (void) message->getFirstInt();
    (void) message->getFirstBool();
    if (const auto fader = message->getFaderValue(); fader && ! std::isfinite (fader->value))
        std::abort();

    (void) talvor::osc::matchChannelTemplate (message->address, "/ch/{ch}/mute");
    for (const auto& arg : message->args)
        if (arg.type == talvor::osc::Argument::typeString)
            (void) talvor::osc::matchChannelTemplate (message->address, arg.stringValue);

    // What it decoded must survive a round trip through the builders.
    if (! message->args.empty())
    {
        const auto& first = message->args.front();
        std::vector<uint8_t> packet;

        switch (first.type)
        {
            case talvor::osc::Argument::typeInt:    packet = talvor::osc::makeIntMessage (message->address, first.intValue); break;
            case talvor::osc::Argument::typeFloat:  packet = talvor::osc::makeFloatMessage (message->address, first.floatValue); break;
            case talvor::osc::Argument::typeString: packet = talvor::osc::makeStringMessage (message->address, first.stringValue); break;
            default:                                packet = talvor::osc::makeQueryMessage (message->address); break;
        }

        const auto again = talvor::osc::parsePacket (packet.data(), packet.size());
        if (! again || again->address != message->address)
            std::abort();

        if (first.type == talvor::osc::Argument::typeString
            && (again->args.size() != 1 || again->args[0].stringValue != first.stringValue))
            std::abort();
    }

    return 0;
}
