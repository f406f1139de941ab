/*
 * Checks, case by case, which JACK port names JackConnectionKeeper::isOwnPort counts as ours for
 * the client name "TALVOR": the bare name, or the name with "-" and two digits from 01 to 99
 * before the colon, as the cases show.
 */
#include <gtest/gtest.h>

#include "platform/JackConnections.h"

using talvor::platform::JackConnectionKeeper;

TEST (JackConnections, OwnPortsAreThoseOfClientsNamedLikeOurs)
{
    const struct
    {
        const char* port;
        bool own;
    } cases[] {
        { "TALVOR:in_1", true },
        { "TALVOR-01:out_2", true },   // a second client of ours: JACK appended "-01"
        { "TALVOR-99:in_12", true },
        { "TALVOR-00:in_1", false },   // JACK never hands out "-00"
        { "TALVOR-1:in_1", false },
        { "TALVOR-001:in_1", false },
        { "TALVOR-ab:in_1", false },
        { "TALVORX:in_1", false },
        { "TALVOR connections:x", false },
        { "talvor:in_1", false },
        { "system:capture_1", false },
        { "TALVOR", false },            // a client name, not a port
        { "other:TALVOR:in_1", false },
    };
    // Each failing case prints its port, so a wrong entry names itself in the output.
    for (const auto& c : cases)
        EXPECT_EQ (JackConnectionKeeper::isOwnPort (c.port, "TALVOR"), c.own) << c.port;

    // With an empty name of our own, no port counts as ours, not even one of a client named
    // "TALVOR".
    EXPECT_FALSE (JackConnectionKeeper::isOwnPort ("TALVOR:in_1", {}));
}
