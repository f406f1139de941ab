// The engine's device handling without a running device: the open-error hint, the start
// failures with their status texts, the queries on a fresh engine, the channel patch of a
// new main device and the focus-window hooks.

#include <gtest/gtest.h>

#include "platform/Log.h"
#include "engine/Engine.h"
#include "engine/MessageLoop.h"
#include "support/FixtureDevices.h"

namespace talvor
{
namespace
{
const char* const controlPanelHint =
    " -- the driver accepted the start but never delivered any audio. Open the driver's own control panel and check it "
    "is running and set to ASIO (Dante Virtual Soundcard has an Audio Interface setting that must be ASIO, not WDM, "
    "and it refuses to run while Dante Via is active).";
const char* const singleClientHint = " (ASIO drivers are single-client -- close any other audio app using it.)";

DeviceSelection selection (const juce::String& type, const juce::String& in, const juce::String& out, int ins = 0, int outs = 0)
{
    DeviceSelection s;
    s.typeName = type;
    s.inputDeviceName = in;
    s.outputDeviceName = out;
    s.numInputChannels = ins;
    s.numOutputChannels = outs;
    s.sampleRate = 48000.0;
    return s;
}

int countInLog (const juce::String& needle)
{
    const auto text = logFilePath().loadFileAsString();
    int n = 0;
    for (int at = text.indexOf (needle); at >= 0; at = text.indexOf (at + 1, needle))
        ++n;
    return n;
}
} // namespace

TEST (EngineDevices, OpenErrorHintOnlyForAsio)
{
    logFilePath().deleteFile();
    struct Case
    {
        const char* type;
        const char* error;
        const char* hint;
    };
    const Case cases[] {
        { "ASIO", "The driver did not start", controlPanelHint },
        { "ASIO", "Device DIDN'T START in time", controlPanelHint },
        { "ASIO", "Device is disconnected", "" },
        { "ASIO", "No device found", "" },
        { "ASIO", "Unable to connect to the driver", "" },
        { "ASIO", "Not connected", "" },
        { "ASIO", "Error opening the driver", singleClientHint },
        { "Windows Audio", "The driver did not start", "" },
        { "ALSA", "Error opening the driver", "" },
        { "JACK", "No JACK client running", "" },
        { "asio", "Error opening the driver", "" }, // the type name must match exactly
    };
    for (auto& c : cases)
        EXPECT_EQ (openErrorHint (c.type, c.error), juce::String (c.hint)) << c.type << ": " << c.error;
}

TEST (EngineDevices, FailedStartsLeaveTheEngineStoppedWithTheirStatusText)
{
    logFilePath().deleteFile();
    Engine engine (4);
    test::ChangeCounter changes (engine);

    engine.start();
    EXPECT_FALSE (engine.isRunning());
    EXPECT_EQ (engine.getStatusText(), "No audio device selected.");
    test::drainMessageQueue();
    EXPECT_GE (changes.count, 1);

    // A session from another platform names a driver type this machine does not have.
    engine.setMainDevice (selection ("ASIO", "Focusrite USB ASIO", "Focusrite USB ASIO", 2, 2));
    engine.start();
    EXPECT_FALSE (engine.isRunning());
    EXPECT_EQ (engine.getStatusText(), "Failed to start audio engine: The \"ASIO\" driver type isn't available on this computer.");

    // A device name that no type lists any more.
    engine.setMainDevice (selection ("JACK", "gone-client", "gone-client"));
    engine.start();
    EXPECT_FALSE (engine.isRunning());
    EXPECT_EQ (engine.getStatusText(), "Failed to start audio engine: Couldn't open gone-client -- it may be disconnected, "
                                       "switched off, or in use by another application.");

    EXPECT_FALSE (logFilePath().loadFileAsString().contains ("Engine started"));
    EXPECT_EQ (engine.getMainDevice(), nullptr);
    EXPECT_EQ (engine.getRealtimeState(), nullptr);

    // A stop of an engine that never ran logs nothing.
    engine.stop();
    EXPECT_FALSE (logFilePath().loadFileAsString().contains ("Engine stopped"));

    // Nothing to report while stopped.
    engine.reportDeviceLost ("gone-client");
    EXPECT_FALSE (engine.isDeviceLost());
    engine.checkForStall (juce::Time::getMillisecondCounterHiRes() + 10000.0);
    EXPECT_FALSE (engine.isStallReported());

    engine.startLatencyTest (0, 0);
    EXPECT_EQ (engine.getLatencyTestStatus().state, LatencyTestStatus::failed);
    EXPECT_EQ (engine.getLatencyTestStatus().message,
               "Start the audio engine first -- the loopback test needs live audio I/O running.");
}

TEST (EngineDevices, FreshEngineAndItsQueries)
{
    logFilePath().deleteFile();
    Engine engine (8);
    EXPECT_EQ (engine.getNumChannels(), 8);
    EXPECT_FALSE (engine.isRunning());
    ASSERT_NE (engine.getCurrentParams(), nullptr);
    EXPECT_EQ (engine.getCurrentParams()->numChannels, 8);
    EXPECT_TRUE (engine.getStatusText().isEmpty());
    EXPECT_TRUE (engine.getDeviceTypeNames().contains ("ALSA"));
    EXPECT_TRUE (engine.getDeviceTypeNames().contains ("JACK"));
    EXPECT_EQ (engine.findDeviceType ("Windows Audio"), nullptr);
    EXPECT_TRUE (engine.getDeviceNames ("Windows Audio", true).isEmpty());
    EXPECT_FALSE (engine.probeDevice ("ASIO", "x", "x").has_value());

    EXPECT_EQ (engine.getSampleRate(), 48000.0);
    EXPECT_EQ (engine.getBufferLatencyMs(), 0.0);
    EXPECT_EQ (engine.getRingBufferMemoryBytes(), 0);
    EXPECT_EQ (engine.getSupportedBufferSizes(), availableBufferSizes());

    EXPECT_TRUE (engine.isDeviceSelectionAvailable (std::nullopt));
    EXPECT_FALSE (engine.isDeviceSelectionAvailable (selection ("ASIO", "a", "a")));
    EXPECT_FALSE (engine.isDeviceSelectionAvailable (selection ("JACK", "gone-client", "")));

    // A new main device of 4 inputs and 2 outputs patches what channels lack, 1:1.
    engine.setChannelInput (5, 7);
    auto device = selection ("Windows Audio", "Speakers", "Speakers", 4, 2);
    device.sampleRate = 44100.0;
    engine.setMainDevice (device);
    for (int i = 0; i < 8; ++i)
    {
        const auto* ch = engine.getChannel (i);
        const auto expected = i < 4 ? std::optional<int> (i) : i == 5 ? std::optional<int> (7) : std::nullopt;
        EXPECT_EQ (ch->inputChannelIndex, expected) << i;
        EXPECT_EQ (ch->outputRouting.kind, i < 2 ? RoutingKind::mono : RoutingKind::none);
        if (i < 2)
        {
            EXPECT_EQ (ch->outputRouting.channel, i);
        }
    }

    EXPECT_EQ (engine.getSampleRate(), 44100.0);
    EXPECT_DOUBLE_EQ (engine.getBufferLatencyMs(), 512.0 / 44100.0 * 1000.0);
    EXPECT_EQ (engine.getRingBufferMemoryBytes(), 512 * 2 * 32);
    // The type is unknown here: the whole list.
    EXPECT_EQ (engine.getSupportedBufferSizes(), availableBufferSizes());

    test::ChangeCounter changes (engine);
    engine.setStatusText ("x");
    engine.setStatusText ("x");
    test::drainMessageQueue();
    EXPECT_EQ (changes.count, 1);
}

TEST (EngineDevices, FocusWindowIsAimedShownAndClosed)
{
    logFilePath().deleteFile();
    Engine engine (4);
    int shown = 0, closed = 0;
    bool visible = false;
    engine.showTalvorizeWindow = [&]() -> juce::TopLevelWindow* { ++shown; visible = true; return nullptr; };
    engine.isTalvorizeWindowVisible = [&] { return visible; };
    engine.closeTalvorizeWindow = [&] { ++closed; visible = false; };

    EXPECT_FALSE (engine.getTalvorizeChannel().has_value());
    engine.toggleTalvorize (4); // out of range
    engine.openTalvorize (-1);
    EXPECT_FALSE (engine.getTalvorizeChannel().has_value());
    EXPECT_EQ (shown, 0);

    engine.toggleTalvorize (2);
    EXPECT_EQ (engine.getTalvorizeChannel(), std::optional<int> (2));
    EXPECT_EQ (shown, 1);

    engine.toggleTalvorize (2);
    EXPECT_EQ (closed, 1);
    EXPECT_EQ (engine.getTalvorizeChannel(), std::optional<int> (2)); // stays set after closing

    engine.toggleTalvorize (2);
    EXPECT_EQ (shown, 2);
    engine.toggleTalvorize (1); // another channel: aimed there, not closed
    EXPECT_EQ (shown, 3);
    EXPECT_EQ (closed, 1);
    EXPECT_EQ (engine.getTalvorizeChannel(), std::optional<int> (1));

    // Without hooks (no mixer view) aiming still works.
    Engine bare (2);
    bare.toggleTalvorize (1);
    bare.toggleTalvorize (1);
    EXPECT_EQ (bare.getTalvorizeChannel(), std::optional<int> (1));
}
TEST (EngineDevices, ADeviceThatComesBackSilentAfterItWasLostStaysOpenWithOneStallReport)
{
    // A device of a driver other than JACK is unplugged while it plays, and plugged in again;
    // it opens and starts, but its driver never calls back. That is a stall: the device stays
    // open, the engine stays running, and the stall is told once.
    logFilePath().deleteFile();
    Engine engine (2);
    auto* type = new test::PlayingFixtureType();
    engine.addDeviceType (std::unique_ptr<juce::AudioIODeviceType> (type));
    engine.setMainDevice (selection ("Fixture Player", "Desk", "Desk", 2, 2));
    engine.start();
    ASSERT_TRUE (engine.isRunning()) << engine.getStatusText();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return engine.getBlockCounter().load() > 200; }, 10000));
    // A look at the device lists while it plays finds it there: the lists come back from
    // the scanner's thread, and the engine asks this driver for its own before it judges.
    const int scansBefore = type->scans.load();
    engine.checkDevicePresence();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return type->scans.load() > scansBefore; }, 20000))
        << "the device lists were never looked at";
    ASSERT_TRUE (engine.isRunning()) << logFilePath().loadFileAsString();
    EXPECT_FALSE (engine.isDeviceLost());
    EXPECT_EQ (countInLog ("DEVICE LOST"), 0);

    type->unplug();
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return engine.isDeviceLost(); }, 10000)) << logFilePath().loadFileAsString();
    EXPECT_EQ (countInLog ("DEVICE LOST: Desk"), 1);

    type->plugIn (false);
    ASSERT_TRUE (test::runMessageLoopUntil ([&] { return countInLog ("AUDIO STALL: ") > 0 || countInLog ("RECONNECT FAILED") > 0; }, 20000))
        << engine.getStatusText() << "\n" << logFilePath().loadFileAsString();
    auto* const device = engine.getMainDevice();
    // Longer than two more of the reconnect's limits for audio to come.
    test::runMessageLoopUntil ([] { return false; }, 4500);

    const auto log = logFilePath().loadFileAsString();
    EXPECT_EQ (countInLog ("RECONNECT FAILED"), 0) << log;
    EXPECT_EQ (countInLog ("AUDIO STALL: Desk has delivered no audio for "), 1) << log;
    EXPECT_EQ (countInLog ("Engine started: Desk"), 2) << log;
    EXPECT_TRUE (engine.isRunning());
    EXPECT_FALSE (engine.isDeviceLost());
    EXPECT_TRUE (engine.isStallReported());
    EXPECT_TRUE (device != nullptr && engine.getMainDevice() == device && device->isOpen()) << "the device that came back was closed";
    EXPECT_TRUE (engine.getStatusText().startsWith ("Audio has stopped: Desk is still open but hasn't delivered any audio for "))
        << engine.getStatusText();

    engine.stop();
    EXPECT_EQ (countInLog ("Engine stopped by the app (after an audio stall)"), 1);
}
} // namespace talvor
