// The real TALVOR started on a private JACK server with a last session that names the
// server's "system": while it starts it reads the server's devices once (the framework's
// device manager does not scan every type again, and the lists and the session's device are
// taken from what the engine's scanner thread found), and the session keeps its device.
// Needs a display (run under Xvfb).

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "platform/UserFolders.h"
#include "session/SessionFiles.h"
#include "support/AppProcess.h"
#include "support/JackClientWatch.h"
#include "support/JackServer.h"

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

using namespace talvor;
using namespace talvor::test;

namespace
{
bool mainWindowShown()
{
    return std::system ("xdotool search --onlyvisible --name '^TALVOR$' >/dev/null 2>&1") == 0;
}
} // namespace

TEST (StartupDevices, TheStartReadsTheServersDevicesOnceAndTheSessionKeepsItsDevice)
{
    JackServer server;
    ASSERT_TRUE (server.start());

    // Settings for 8 channels and a last session on the server's "system".
    {
        juce::ScopedJuceInitialiser_GUI juce;
        Engine engine (8);
        const auto device = engine.probeDevice ("JACK", "system", "system");
        ASSERT_TRUE (device.has_value());
        engine.setMainDevice (*device);
        ASSERT_EQ (engine.saveSession (lastSessionFile()), "");
    }
    platform::userDataFolder().getChildFile ("TALVOR.settings")
        .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                          "  <VALUE name=\"talvorChannelCount\" val=\"8\"/>\n</PROPERTIES>\n");

    ClientWatch watch;
    ASSERT_TRUE (watch.open());
    AppProcess app;
    ASSERT_TRUE (app.start());
    ASSERT_TRUE (waitUntil (30000, mainWindowShown));
    // The clients the start opened have closed by the time the window shows; their
    // notifications may still be on their way.
    ASSERT_TRUE (waitUntil (10000, [&] { return watch.allGone(); })) << watch.describe();

    // One scan of the server (two when the first one found it busy and was repeated).
    const int scans = watch.countRegistered ("JuceJackDummy");
    EXPECT_GE (scans, 1) << watch.describe();
    EXPECT_LE (scans, 2) << watch.describe();

    app.signal (SIGTERM);
    ASSERT_TRUE (app.waitForExit (10000));
    EXPECT_EQ (app.exitCode(), 0);
    SessionState last;
    ASSERT_EQ (readSessionFile (lastSessionFile(), last), "");
    EXPECT_EQ (last.mainDeviceUID, juce::String ("JACK|system|system"));
}
