// Opening a session while the engine plays on a JACK server stops the engine and starts it
// again: every time, also right after the server's buffer size was changed and changed back
// while the devices page asked for the sizes the device offers, and while the engine's own
// look at the device lists runs on its scanner's thread. And stopping the engine and opening
// sessions while every cycle of the device runs late never ends the program.

#include <gtest/gtest.h>

#include "platform/Log.h"
#include "engine/Engine.h"
#include "engine/MessageLoop.h"
#include "platform/JackProcessThread.h"
#include "support/JackServer.h"

#include <iostream>
#include <string>

namespace talvor
{
namespace
{
using test::JackServer;
using test::runMessageLoopUntil;

int countInLog (const juce::String& needle)
{
    const auto text = logFilePath().loadFileAsString();
    int n = 0;
    for (int at = text.indexOf (needle); at >= 0; at = text.indexOf (at + 1, needle))
        ++n;
    return n;
}

/** Plays on the server's own device with 8 channels at 64 frames, and saves its session. */
void startOnTheServersDevice (Engine& engine, const juce::File& session)
{
    engine.setBufferSize (64);
    DeviceSelection system;
    system.typeName = "JACK";
    system.inputDeviceName = system.outputDeviceName = "system";
    engine.setMainDevice (system);
    engine.start();
    ASSERT_TRUE (engine.isRunning()) << engine.getStatusText();

    ASSERT_TRUE (engine.saveSession (session).isEmpty());
    engine.finishSessionWrites();
    ASSERT_TRUE (session.existsAsFile());
}
} // namespace

TEST (SessionOpenRestartJack, EveryOpenWhileRunningStartsTheEngineAgain)
{
    logFilePath().deleteFile();
    JackServer server;
    ASSERT_TRUE (server.start());

    Engine engine (8);
    const auto file = juce::File::createTempFile (".talvor");
    ASSERT_NO_FATAL_FAILURE (startOnTheServersDevice (engine, file));

    constexpr int opens = 30;
    for (int i = 0; i < opens; ++i)
    {
        SCOPED_TRACE ("open " + std::to_string (i + 1));
        if (i % 3 == 0)
        {
            // The buffer size changed on the server and back, the devices page asking meanwhile.
            ASSERT_EQ (server.runTool ("jack_bufsize 256"), 0);
            engine.getSupportedBufferSizes();
            test::drainMessageQueue();
            ASSERT_EQ (server.runTool ("jack_bufsize 64"), 0);
            engine.getSupportedBufferSizes();
        }

        const auto blocks = engine.getBlockCounter().load();
        const int startedBefore = countInLog ("Engine started: ");
        // The engine's own look at the device lists runs on its scanner's thread meanwhile, as
        // it does whenever a device's ports change.
        engine.checkDevicePresence();
        ASSERT_TRUE (engine.openSession (file).isEmpty());
        EXPECT_TRUE (engine.isRunning()) << engine.getStatusText() << "\n" << logFilePath().loadFileAsString();
        EXPECT_EQ (countInLog ("Engine started: "), startedBefore + 1) << engine.getStatusText();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return engine.getBlockCounter().load() > blocks + 20; }, 10000));
        if (! engine.isRunning())
            break;
    }
    engine.stop();
    file.deleteFile();
}

TEST (SessionOpenRestartJack, StopsAndOpensWhileEveryCycleRunsLateNeverEndTheProgram)
{
    // JACK's library cancels a device's process thread asynchronously as the device stops. Here
    // every cycle runs late (the device's own processing over and over for 20 ms), so that
    // cancel comes while the processing runs, at every stop and every session opened.
    logFilePath().deleteFile();
    JackServer server;
    ASSERT_TRUE (server.start());

    struct LateCycles
    {
        LateCycles() { platform::JackProcessThread::makeEveryCycleLateForTests (20); }
        ~LateCycles() { platform::JackProcessThread::makeEveryCycleLateForTests (0); }
    } lateCycles;

    Engine engine (8);
    const auto file = juce::File::createTempFile (".talvor");
    ASSERT_NO_FATAL_FAILURE (startOnTheServersDevice (engine, file));
    EXPECT_TRUE (platform::JackProcessThread::isGuarded());

    constexpr int rounds = 24;
    for (int i = 0; i < rounds; ++i)
    {
        SCOPED_TRACE ("round " + std::to_string (i + 1));
        const auto blocks = engine.getBlockCounter().load();
        if (i % 2 == 0)
        {
            engine.stop();
            ASSERT_FALSE (engine.isRunning());
            engine.start();
        }
        else
        {
            ASSERT_TRUE (engine.openSession (file).isEmpty());
        }
        ASSERT_TRUE (engine.isRunning()) << engine.getStatusText() << "\n" << logFilePath().loadFileAsString();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.getBlockCounter().load() > blocks + 20; }, 10000))
            << "the device delivers no blocks after the restart";
    }
    engine.stop();
    file.deleteFile();
}
} // namespace talvor
