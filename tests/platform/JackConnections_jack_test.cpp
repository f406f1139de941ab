// The keeper of JACK connections on a real server. Clients of the test's own stand for
// TALVOR's device client (named "TALVOR", as ours are), the device it plays through ("dev")
// and other programs ("ext", "gone").

#include <gtest/gtest.h>

#include "platform/JackConnections.h"
#include "platform/Log.h"
#include "engine/MessageLoop.h"
#include "support/JackServer.h"
#include "support/JackTestClient.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace talvor
{
namespace
{
using platform::JackConnection;
using platform::JackConnectionKeeper;
using test::JackServer;
using test::JackTestClient;
using test::runMessageLoopUntil;
using Names = std::vector<std::string>;

std::unique_ptr<JackTestClient> openClient (const std::string& name, int numOutputs, int numInputs)
{
    auto client = std::make_unique<JackTestClient> (name, std::vector<JackTestClient::Output> ((size_t) numOutputs), numInputs, 1.0);
    return client->open() ? std::move (client) : nullptr;
}

/** Waits until the server shows exactly these connections of a port. */
bool showsConnections (const JackTestClient& viewer, const std::string& port, Names expected)
{
    std::sort (expected.begin(), expected.end());
    const bool shown = runMessageLoopUntil ([&] { return viewer.connectionsOf (port) == expected; }, 5000);
    if (! shown)
    {
        std::string actual;
        for (auto& n : viewer.connectionsOf (port))
            actual += n + " ";
        ADD_FAILURE() << port << " is connected to: " << actual;
    }
    return shown;
}

std::vector<std::string> remembered()
{
    std::vector<std::string> list;
    for (const auto& c : JackConnectionKeeper::getRemembered())
        list.push_back ((c.source + " -> " + c.destination).toStdString());
    std::sort (list.begin(), list.end());
    return list;
}

/** Connects (or disconnects) two ports through a client of the test's that is already open:
    a command-line tool would open a client of its own, which a busy server can refuse. */
void connect (JackTestClient& through, const std::string& from, const std::string& to, bool on = true)
{
    ASSERT_TRUE (through.connect (from, to, on)) << from << " -> " << to;
}
} // namespace

TEST (JackConnectionsJack, NotesTheConnectionsOfOurPortsAndMakesThemAgainWhereBothPortsExist)
{
    logFilePath().deleteFile();
    // Long periods (85 ms): a connection just made shows only after a while.
    JackServer::Options options;
    options.periodFrames = 4096;
    JackServer server (options);
    ASSERT_TRUE (server.start());

    auto device = openClient ("dev", 2, 2);
    auto ext = openClient ("ext", 2, 2);
    auto gone = openClient ("gone", 1, 0);
    auto ours = openClient ("TALVOR", 2, 2);
    ASSERT_TRUE (device && ext && gone && ours);

    JackConnectionKeeper keeper ("TALVOR");
    keeper.restore ({ "dev" }); // nothing noted yet: only opens the keeper's client
    EXPECT_TRUE (keeper.isClientOpen());

    connect (*ext, "dev:out_1", "TALVOR:in_1");
    connect (*ext, "ext:out_1", "TALVOR:in_1");
    connect (*ext, "TALVOR:out_1", "ext:in_1");
    connect (*ext, "TALVOR:out_2", "TALVOR:in_2"); // one of ours to another
    connect (*ext, "gone:out_1", "TALVOR:in_2");
    connect (*ext, "ext:out_2", "TALVOR:in_2");
    connect (*ext, "ext:out_2", "TALVOR:in_2", false); // connected once, but not any more
    ASSERT_TRUE (showsConnections (*ext, "TALVOR:in_1", { "dev:out_1", "ext:out_1" }));
    ASSERT_TRUE (showsConnections (*ext, "TALVOR:in_2", { "TALVOR:out_2", "gone:out_1" }));
    ASSERT_TRUE (showsConnections (*ext, "ext:in_1", { "TALVOR:out_1" }));

    keeper.remember ({ "dev" });
    const std::vector<std::string> all { "TALVOR:out_1 -> ext:in_1", "TALVOR:out_2 -> TALVOR:in_2", "dev:out_1 -> TALVOR:in_1",
                                         "ext:out_1 -> TALVOR:in_1", "gone:out_1 -> TALVOR:in_2" };
    EXPECT_EQ (remembered(), all);

    // Our client closes and JACK drops its connections; noting again without our ports keeps
    // what was noted. One program goes away meanwhile.
    ours.reset();
    ASSERT_TRUE (showsConnections (*ext, "ext:in_1", {}));
    keeper.remember ({ "dev" });
    EXPECT_EQ (remembered(), all);
    gone.reset();
    keeper.release();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! keeper.isClientOpen(); }, 2000));

    // Our client is back: what was connected comes back, where the other end still exists.
    ours = openClient ("TALVOR", 2, 2);
    ASSERT_NE (ours, nullptr);
    keeper.restore ({ "dev" });

    // JACK shows a new connection from its next cycle on: noted at once, before the server
    // went on (stopped here), those just made are still kept.
    server.pause();
    keeper.remember ({ "dev" });
    server.resume();
    EXPECT_EQ (remembered(), (std::vector<std::string> { "TALVOR:out_1 -> ext:in_1", "TALVOR:out_2 -> TALVOR:in_2",
                                                         "dev:out_1 -> TALVOR:in_1", "ext:out_1 -> TALVOR:in_1" }));

    EXPECT_TRUE (showsConnections (*ext, "TALVOR:in_1", { "dev:out_1", "ext:out_1" }));
    EXPECT_TRUE (showsConnections (*ext, "TALVOR:in_2", { "TALVOR:out_2" }));
    EXPECT_TRUE (showsConnections (*ext, "ext:in_1", { "TALVOR:out_1" }));
    EXPECT_TRUE (showsConnections (*ext, "ext:out_2", {}));
    EXPECT_TRUE (logFilePath().loadFileAsString().contains (
        "JACK connections made again: 4; not made again: gone:out_1 -> TALVOR:in_2 (no such port now)"))
        << logFilePath().loadFileAsString();
}

TEST (JackConnectionsJack, NothingComesBackThroughADeviceNoLongerUsedOrOnAnotherServer)
{
    logFilePath().deleteFile();
    JackServer server;
    // Started later. Made before the clients, so that it outlives those opened on it: a
    // client whose server went first is only let go, never closed, and its library thread
    // never joined.
    JackServer second;
    ASSERT_TRUE (server.start());

    auto device = openClient ("dev", 1, 1);
    auto ext = openClient ("ext", 1, 1);
    auto ours = openClient ("TALVOR", 1, 1);
    ASSERT_TRUE (device && ext && ours);

    JackConnectionKeeper keeper ("TALVOR");
    keeper.restore ({ "dev" });
    connect (*ext, "dev:out_1", "TALVOR:in_1");
    connect (*ext, "TALVOR:out_1", "dev:in_1");
    connect (*ext, "ext:out_1", "TALVOR:in_1");
    ASSERT_TRUE (showsConnections (*ext, "TALVOR:in_1", { "dev:out_1", "ext:out_1" }));
    ASSERT_TRUE (showsConnections (*ext, "TALVOR:out_1", { "dev:in_1" }));
    keeper.remember ({ "dev" });
    ours.reset();

    // Our client now plays through another device: the old one is not patched in again.
    ours = openClient ("TALVOR", 1, 1);
    ASSERT_NE (ours, nullptr);
    keeper.restore ({ "other" });
    EXPECT_TRUE (showsConnections (*ext, "TALVOR:in_1", { "ext:out_1" }));
    EXPECT_TRUE (showsConnections (*ext, "TALVOR:out_1", {}));

    keeper.remember ({ "other" });
    EXPECT_EQ (remembered(), std::vector<std::string> { "ext:out_1 -> TALVOR:in_1" });
    ours.reset();
    ext.reset();
    device.reset();
    server.stop();

    // On another server the same names mean other programs: nothing is connected there.
    ASSERT_TRUE (second.start());
    ASSERT_NE (second.getName(), server.getName());
    ext = openClient ("ext", 1, 1);
    ours = openClient ("TALVOR", 1, 1);
    ASSERT_TRUE (ext && ours);
    logFilePath().deleteFile();
    keeper.restore ({ "other" });
    EXPECT_TRUE (keeper.isClientOpen());
    // A connection made after the restore shows only after any the restore made.
    connect (*ext, "TALVOR:out_1", "ext:in_1");
    ASSERT_TRUE (showsConnections (*ext, "ext:in_1", { "TALVOR:out_1" }));
    EXPECT_TRUE (ext->connectionsOf ("TALVOR:in_1").empty());
    EXPECT_FALSE (logFilePath().loadFileAsString().contains ("JACK connections made again")) << logFilePath().loadFileAsString();
}

TEST (JackConnectionsJack, AConnectionMadeOrRemovedIsNotedWhenTheServerTellsOfIt)
{
    // Long periods (85 ms): the server shows a change from its next cycle on. Nobody but the
    // keeper's notice asks for the connections to be noted; each time it must find the change.
    logFilePath().deleteFile();
    JackServer::Options options;
    options.periodFrames = 4096;
    JackServer server (options);
    ASSERT_TRUE (server.start());

    auto device = openClient ("dev", 1, 1);
    auto ext = openClient ("ext", 2, 2);
    auto ours = openClient ("TALVOR", 2, 2);
    ASSERT_TRUE (device && ext && ours);

    JackConnectionKeeper keeper ("TALVOR");
    keeper.onConnectionsChanged = [&keeper] { keeper.remember ({ "dev" }); };
    ASSERT_TRUE (keeper.restore ({ "dev" }));

    const auto notedAs = [] (std::vector<std::string> expected)
    {
        std::sort (expected.begin(), expected.end());
        return runMessageLoopUntil ([&] { return remembered() == expected; }, 5000);
    };
    connect (*ext, "ext:out_1", "TALVOR:in_1");
    EXPECT_TRUE (notedAs ({ "ext:out_1 -> TALVOR:in_1" }));
    connect (*ext, "TALVOR:out_2", "ext:in_2");
    EXPECT_TRUE (notedAs ({ "ext:out_1 -> TALVOR:in_1", "TALVOR:out_2 -> ext:in_2" }));
    connect (*ext, "ext:out_1", "TALVOR:in_1", false);
    EXPECT_TRUE (notedAs ({ "TALVOR:out_2 -> ext:in_2" }));
    connect (*ext, "dev:out_1", "TALVOR:in_2");
    EXPECT_TRUE (notedAs ({ "TALVOR:out_2 -> ext:in_2", "dev:out_1 -> TALVOR:in_2" }));
    connect (*ext, "TALVOR:out_2", "ext:in_2", false);
    EXPECT_TRUE (notedAs ({ "dev:out_1 -> TALVOR:in_2" }));
}
} // namespace talvor
