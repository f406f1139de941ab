// The X-Touch meters from real audio: the engine runs on a private JACK server with a test
// client playing a tone of known level into each channel, and a fake unit on loopback shows
// the meter segments the surface sends.

#include "control/FakeXTouch.h"
#include "control/OSCPeers.h"
#include "control/XTouchSurface.h"
#include "engine/Engine.h"
#include "engine/MessageLoop.h"
#include "support/JackServer.h"
#include "support/JackTestClient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace talvor;
using test::FakeXTouch;
using test::UnitView;
using test::runMessageLoopUntil;

TEST (XTouchSurfaceJack, MetersShowTheInputLevelOfEachChannel)
{
    test::JackServer server;
    ASSERT_TRUE (server.start());

    // A 750 Hz tone fills one 64-frame period exactly, so every block measures the same RMS.
    // Each level sits in the middle of a 6 dB segment (8 segments from -48 dB to 0 dB).
    const double levelsDB[8] = { -3.0, -9.0, -21.0, -39.0, -45.0, -200.0, -15.0, -27.0 };
    const std::array<int, 8> segments { 8, 7, 5, 2, 1, 0, 6, 4 };
    std::vector<test::JackTestClient::Output> outs (8);
    for (size_t i = 0; i < 8; ++i)
    {
        outs[i].sineHz = 750.0;
        outs[i].sineAmplitude = levelsDB[i] > -100.0 ? std::sqrt (2.0) * std::pow (10.0, levelsDB[i] / 20.0) : 0.0;
    }
    test::JackTestClient io ("xtouch-io", outs, 8);
    ASSERT_TRUE (io.open());

    Engine engine (12);
    engine.setBufferSize (64);
    DeviceSelection device;
    device.typeName = "JACK";
    device.inputDeviceName = "xtouch-io";
    device.outputDeviceName = "xtouch-io";
    device.numInputChannels = 8;
    device.numOutputChannels = 8;
    engine.setMainDevice (device); // channel i on input i
    engine.start();
    ASSERT_TRUE (engine.isRunning()) << engine.getStatusText();

    const int port = test::freeUdpPort();
    XTouchSurface surface (engine, port);
    FakeXTouch unit (port);
    surface.enable();
    unit.keepAlive (1000);

    // Waits as long as a busy machine needs (the unit's link, the device learning of its
    // connections and the first blocks all come first); a failure tells what the unit showed.
    const auto shows = [&] (const std::array<int, 8>& expected)
    {
        const bool shown = runMessageLoopUntil ([&] { return unit.view().meters == expected; }, 20000);
        if (! shown)
        {
            std::string seen;
            for (int m : unit.view().meters)
                seen += std::to_string (m) + " ";
            ADD_FAILURE() << "the meters show " << seen << "after " << unit.view().meterMessages << " meter messages";
        }
        return shown;
    };
    EXPECT_TRUE (shows (segments));

    // Channels 9 to 12 have no input: on the next bank the last four strips are silent.
    unit.send (FakeXTouch::press (47));
    EXPECT_TRUE (shows ({ 1, 0, 6, 4, 0, 0, 0, 0 }));
    EXPECT_EQ (surface.getBank(), 4);

    // Audio stops: the meters fall to nothing.
    engine.stop();
    EXPECT_TRUE (shows ({}));
}
