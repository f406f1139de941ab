// The real-time state as the callback of a real JACK device: a loop patched from an output
// port back to an input port is measured by the latency test, at two server periods.

#include <gtest/gtest.h>

#include "engine/LatencyTest.h"
#include "engine/RealtimeState.h"
#include "engine/MessageLoop.h"
#include "support/JackServer.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

using namespace talvor;
using namespace talvor::test;

namespace
{
/** Measures the loop out_1 -> in_1 on a server with the given period; -1 on failure. */
double measureLoop (int period, bool patchLoop, juce::String& message)
{
    JackServer::Options options;
    options.periodFrames = period;
    JackServer server (options);
    if (! server.start())
        return -2.0;

    // A scan opens a temporary JACK client, which a busy server can refuse (once seen: the
    // server's own device was missing from a scan): scanned again until it is there.
    std::unique_ptr<juce::AudioIODeviceType> type (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    std::unique_ptr<juce::AudioIODevice> device;
    for (int attempt = 0; attempt < 50 && device == nullptr; ++attempt)
    {
        if (attempt > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
        type->scanForDevices();
        device.reset (type->createDevice ("system", "system"));
    }
    if (device == nullptr)
        return -3.0;
    juce::BigInteger all;
    all.setRange (0, 8, true);
    if (device->open (all, all, 48000.0, period).isNotEmpty())
        return -4.0;

    Engine engine (2);
    engine.setChannelInput (0, 0);
    engine.setChannelOutputMono (0, 1);
    RealtimeState state (2, &engine.getCurrentParamsPointer(), &engine.getBlockCounter());

    // The loop goes in before the device starts: every port is already connected to the
    // system client, so the extra connection does not restart the callback.
    if (patchLoop)
    {
        EXPECT_TRUE (server.connect ("TALVOR:out_1", "TALVOR:in_1"));
    }
    device->start (&state);

    // Waits go by the audio that was processed, not by the clock: a dummy server on a loaded
    // machine (no real-time priority) runs slower than real time, and the 2 s capture can then
    // take several seconds. Only a server that stopped processing for 10 s ends a wait.
    // The message loop runs meanwhile, as it does in the program: the device learns there of
    // the connections that JACK showed only after it opened (its ports with none are left out
    // of its callback until then).
    const auto waitWhileAudioMoves = [&engine] (auto condition)
    {
        auto blocks = engine.getBlockCounter().load();
        auto lastMove = std::chrono::steady_clock::now();
        while (! condition())
        {
            test::runMessageLoopUntil ([] { return false; }, 50); // the engine polls every 50 ms
            const auto now = std::chrono::steady_clock::now();
            if (const auto b = engine.getBlockCounter().load(); b != blocks)
            {
                blocks = b;
                lastMove = now;
            }
            else if (now - lastMove > std::chrono::seconds (10))
            {
                return false;
            }
        }
        return true;
    };
    // Every port the open connected is in the callback, and audio runs, before the test is
    // armed: on a busy server those connections show a few cycles after the open, and each
    // change restarts the callback.
    EXPECT_TRUE (waitWhileAudioMoves ([&]
    {
        return device->getActiveInputChannels() == all && device->getActiveOutputChannels() == all
            && engine.getBlockCounter().load() > 20;
    }));

    LatencyTest test;
    double result = -1.0;
    if (test.start (&state, true, 0, 0) == LatencyTest::StartResult::started)
    {
        const auto began = std::chrono::steady_clock::now();
        const bool finished = waitWhileAudioMoves ([&] { return test.poll (&state) == LatencyTest::PollResult::finished; });
        std::printf ("the 2 s capture at %d frames took %.1f s on this machine\n", period,
                     std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count());
        message = finished ? test.getStatus().message : juce::String ("the server stopped processing before the test finished");
        if (test.getStatus().state == LatencyTestStatus::measured)
            result = test.getStatus().latencyMs;
    }

    device->stop();
    device->close();
    server.stop();
    return result;
}
} // namespace

TEST (RealtimeStateJack, LatencyTestMeasuresALoopAtTwoPeriods)
{
    juce::String message;
    const double at64 = measureLoop (64, true, message);
    EXPECT_TRUE (message.isEmpty()) << message;
    const double at512 = measureLoop (512, true, message);
    EXPECT_TRUE (message.isEmpty()) << message;

    std::printf ("loop at 64 frames: %.3f ms, at 512 frames: %.3f ms\n", at64, at512);

    // One period of the loop plus the 31 samples the burst takes to reach 0.12.
    EXPECT_NEAR (at64, (64 + 31) / 48.0, 0.5);
    EXPECT_NEAR (at512, (512 + 31) / 48.0, 0.5);
    EXPECT_NEAR (at512 - at64, 9.33, 0.5);
}

TEST (RealtimeStateJack, NoLoopGivesTheNoSignalMessage)
{
    juce::String message;
    EXPECT_EQ (measureLoop (64, false, message), -1.0);
    EXPECT_TRUE (message.startsWith ("No signal detected back on the input channel within 2 seconds."));
}
