// The application object and the X-Touch setting: each engine it builds gets a surface that
// runs when `xtouchEnabled` is set, and switching the setting switches the surface at once and
// stores it. The surface listens on UDP port 10111; when this machine has that port free the
// test also lets a fake unit on loopback find the mixer there. Needs a display (Xvfb).

#include <gtest/gtest.h>

#include "app/TalvorApp.h"
#include "control/FakeXTouch.h"
#include "control/OSCPeers.h"
#include "control/XTouchSurface.h"
#include "engine/Engine.h"
#include "engine/MessageLoop.h"
#include "platform/UserFolders.h"

using namespace talvor;

namespace
{
void writeSettings (bool xtouchEnabled)
{
    auto folder = platform::userDataFolder();
    folder.createDirectory();
    folder.getChildFile ("TALVOR.settings")
        .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                          "  <VALUE name=\"talvorChannelCount\" val=\"8\"/>\n"
                          "  <VALUE name=\"xtouchEnabled\" val=\""
                          + juce::String (xtouchEnabled ? 1 : 0) + "\"/>\n</PROPERTIES>\n");
}

juce::String storedSettings()
{
    return platform::userDataFolder().getChildFile ("TALVOR.settings").loadFileAsString();
}

const juce::String waitingText = "Waiting for an X-Touch on UDP port 10111...";
const juce::String portTakenText = "Could not start: UDP port 10111 is in use by another program (or blocked by the firewall)";

/** The surface of a started engine: waiting on port 10111, or (when another program on this
    machine holds that port) the error that says so. */
void expectStarted (const XTouchSurface& surface)
{
    if (surface.getStatus() == XTouchSurface::statusError)
    {
        EXPECT_EQ (surface.getStatusText(), portTakenText);
    }
    else
    {
        EXPECT_EQ (surface.getStatusText(), waitingText);
    }
}
} // namespace

TEST (XTouchSetting, OffLeavesTheSurfaceOff)
{
    writeSettings (false);
    TalvorApp app;
    ASSERT_NE (app.getXTouchSurface(), nullptr);
    EXPECT_EQ (app.getXTouchSurface()->getStatus(), XTouchSurface::statusOff);
    EXPECT_EQ (app.getXTouchSurface()->getStatusText(), "Off");
    EXPECT_FALSE (app.isXTouchEnabled());
}

TEST (XTouchSetting, OnStartsTheSurfaceOfEveryEngineAndSwitchingIsStoredAtOnce)
{
    writeSettings (true);
    TalvorApp app;
    ASSERT_TRUE (app.isXTouchEnabled());
    auto* surface = app.getXTouchSurface();
    ASSERT_NE (surface, nullptr);
    ASSERT_TRUE (surface->isRunning() || surface->getStatus() == XTouchSurface::statusError);
    expectStarted (*surface);

    if (surface->isRunning())
    {
        // A unit on this machine finds the mixer and drives it.
        test::FakeXTouch unit (XTouchLink::defaultPort);
        unit.keepAlive (1000);
        EXPECT_TRUE (test::runMessageLoopUntil ([&] { return unit.view().scribbles[0].upper == "Ch 1   "; }, 5000));
        EXPECT_EQ (surface->getStatusText(), "Connected to 127.0.0.1");
        unit.send (test::FakeXTouch::press (16));
        EXPECT_TRUE (test::runMessageLoopUntil ([&] { return app.getEngine()->getChannel (0)->muted; }, 3000));
    }

    app.setXTouchEnabled (false);
    EXPECT_EQ (surface->getStatusText(), "Off");
    EXPECT_TRUE (storedSettings().contains ("<VALUE name=\"xtouchEnabled\" val=\"0\"/>")) << storedSettings();

    app.setXTouchEnabled (true);
    expectStarted (*surface);
    EXPECT_TRUE (storedSettings().contains ("<VALUE name=\"xtouchEnabled\" val=\"1\"/>")) << storedSettings();

    // A new engine gets a new surface, started by the setting.
    app.startEngine (12, std::nullopt);
    ASSERT_NE (app.getXTouchSurface(), nullptr);
    expectStarted (*app.getXTouchSurface());

    // Without an engine there is no surface, and the setting is still stored.
    app.changeChannelCount();
    EXPECT_EQ (app.getXTouchSurface(), nullptr);
    app.setXTouchEnabled (false);
    EXPECT_TRUE (storedSettings().contains ("<VALUE name=\"xtouchEnabled\" val=\"0\"/>")) << storedSettings();
}
