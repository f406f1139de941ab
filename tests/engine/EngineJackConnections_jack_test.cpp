// What another program connects to TALVOR's JACK ports stays connected through every path
// that closes and reopens TALVOR's JACK client: Stop then Start, a buffer-size change,
// opening a session, a device lost and back (a killed server, a device client that left) and
// an engine built anew (a change of channel count). The device is a client of the test's own
// ("talvor-io", a tone on its first output); the other program is "ext".

#include <gtest/gtest.h>

#include "platform/JackConnections.h"
#include "platform/Log.h"
#include "engine/Engine.h"
#include "engine/MessageLoop.h"
#include "support/JackServer.h"
#include "support/JackTestClient.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace talvor
{
namespace
{
using test::JackServer;
using test::JackTestClient;
using test::runMessageLoopUntil;
using Names = std::vector<std::string>;

struct Rig
{
    JackServer server;
    std::unique_ptr<JackTestClient> io, ext;
    std::unique_ptr<Engine> engine;

    /** The other program first, then the device: an engine waiting for its device comes back
        only once both are there. */
    bool openClients()
    {
        ext = std::make_unique<JackTestClient> ("ext", std::vector<JackTestClient::Output> (2), 2, 60.0);
        std::vector<JackTestClient::Output> tone (2);
        tone[0].sineAmplitude = 0.1;
        io = std::make_unique<JackTestClient> ("talvor-io", tone, 2, 1.0);
        return ext->open() && io->open();
    }

    void startEngine (int numChannels)
    {
        engine = std::make_unique<Engine> (numChannels);
        engine->setBufferSize (64);
        DeviceSelection device;
        device.typeName = "JACK";
        device.inputDeviceName = device.outputDeviceName = "talvor-io";
        device.numInputChannels = device.numOutputChannels = 2;
        engine->setMainDevice (device); // channel i plays input i to output i
        engine->start();
    }
};

/** Waits until the server shows exactly these connections of a port. */
bool showsConnections (const JackTestClient& viewer, const std::string& port, Names expected)
{
    std::sort (expected.begin(), expected.end());
    if (runMessageLoopUntil ([&] { return viewer.connectionsOf (port) == expected; }, 5000))
        return true;
    std::string actual;
    for (auto& name : viewer.connectionsOf (port))
        actual += name + " ";
    ADD_FAILURE() << port << " is connected to: " << actual;
    return false;
}

bool isRemembered (const juce::String& source, const juce::String& destination)
{
    const auto list = platform::JackConnectionKeeper::getRemembered();
    return std::find (list.begin(), list.end(), platform::JackConnection { source, destination }) != list.end();
}

void waitUntilLostAndBack (Rig& rig, const std::function<void()>& away, const std::function<bool()>& back)
{
    away();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.engine->isDeviceLost(); }, 8000)) << rig.engine->getStatusText();
    ASSERT_TRUE (back());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.engine->isRunning(); }, 8000)) << rig.engine->getStatusText();
}

struct Path
{
    const char* name;
    std::function<void (Rig&)> run;
};

const Path paths[] {
    { "StopThenStart", [] (Rig& rig)
      {
          rig.engine->stop();
          rig.engine->start();
      } },
    { "BufferSizeChange", [] (Rig& rig) { rig.engine->setBufferSize (128); } },
    { "SessionOpen", [] (Rig& rig)
      {
          juce::TemporaryFile file (".talvor");
          ASSERT_EQ (rig.engine->saveSession (file.getFile()), "");
          ASSERT_EQ (rig.engine->openSession (file.getFile()), "");
      } },
    { "ServerKilledAndBack", [] (Rig& rig)
      {
          // A server that dies takes the connections along: they are noted while it runs.
          EXPECT_TRUE (runMessageLoopUntil ([] { return isRemembered ("ext:out_1", "TALVOR:in_1")
                                                        && isRemembered ("TALVOR:out_1", "ext:in_1")
                                                        && ! isRemembered ("ext:out_2", "TALVOR:in_2"); }, 5000));
          waitUntilLostAndBack (
              rig, [&] { rig.server.stop(); },
              [&]
              {
                  // Our clients of the dead server may still have JACK's threads inside them
                  // until the library lets go of them, which it does when the new ones open.
                  auto deadExt = std::move (rig.ext);
                  auto deadIo = std::move (rig.io);
                  return rig.server.start() && rig.openClients();
              });
      } },
    { "DeviceClientLeftAndBack", [] (Rig& rig)
      {
          waitUntilLostAndBack (
              rig, [&] { rig.io.reset(); },
              [&]
              {
                  std::vector<JackTestClient::Output> tone (2);
                  tone[0].sineAmplitude = 0.1;
                  rig.io = std::make_unique<JackTestClient> ("talvor-io", tone, 2, 1.0);
                  return rig.io->open();
              });
      } },
    { "NewEngineForAnotherChannelCount", [] (Rig& rig)
      {
          rig.engine->stop();
          rig.engine.reset();
          rig.startEngine (4);
      } },
};

void PrintTo (const Path& path, std::ostream* out)
{
    *out << path.name;
}

class EngineJackConnections : public ::testing::TestWithParam<Path>
{
};
} // namespace

TEST_P (EngineJackConnections, AnotherProgramStaysConnectedAndHearsTalvorAgain)
{
    logFilePath().deleteFile();
    Rig rig;
    ASSERT_TRUE (rig.server.start());
    ASSERT_TRUE (rig.openClients());
    rig.startEngine (2);
    ASSERT_TRUE (rig.engine->isRunning()) << rig.engine->getStatusText();

    const auto patch = [&] (const std::string& from, const std::string& to, bool on)
    {
        return on ? rig.server.connect (from, to) : rig.server.disconnect (from, to);
    };
    ASSERT_TRUE (patch ("ext:out_1", "TALVOR:in_1", true));
    ASSERT_TRUE (patch ("TALVOR:out_1", "ext:in_1", true));
    ASSERT_TRUE (patch ("ext:out_2", "TALVOR:in_2", true));
    ASSERT_TRUE (patch ("ext:out_2", "TALVOR:in_2", false)); // connected once, not any more
    ASSERT_TRUE (showsConnections (*rig.ext, "TALVOR:in_1", { "ext:out_1", "talvor-io:out_1" }));
    ASSERT_TRUE (showsConnections (*rig.ext, "ext:in_1", { "TALVOR:out_1" }));
    ASSERT_TRUE (showsConnections (*rig.ext, "TALVOR:in_2", { "talvor-io:out_2" }));

    GetParam().run (rig);
    ASSERT_FALSE (HasFatalFailure());
    ASSERT_TRUE (rig.engine->isRunning()) << rig.engine->getStatusText();

    EXPECT_TRUE (showsConnections (*rig.ext, "TALVOR:in_1", { "ext:out_1", "talvor-io:out_1" }));
    EXPECT_TRUE (showsConnections (*rig.ext, "ext:in_1", { "TALVOR:out_1" }));
    EXPECT_TRUE (showsConnections (*rig.ext, "TALVOR:in_2", { "talvor-io:out_2" })); // nothing that was not connected
    EXPECT_TRUE (showsConnections (*rig.ext, "TALVOR:out_2", { "talvor-io:in_2" }));

    // The other program hears channel 1 (the device's tone) again.
    const auto mark = rig.ext->getNumRecorded();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return rig.ext->getNumRecorded() > mark + 4800 && rig.ext->rmsOfLast (0, 2400) > 0.01; },
                                      5000))
        << "RMS " << rig.ext->rmsOfLast (0, 2400);
}

INSTANTIATE_TEST_SUITE_P (RestartPaths, EngineJackConnections, ::testing::ValuesIn (paths),
                          [] (const ::testing::TestParamInfo<Path>& info) { return std::string (info.param.name); });
} // namespace talvor
