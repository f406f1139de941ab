// The latency test of a running engine on a real JACK server (dummy backend, 64-frame
// periods), with a tone client that can feed TALVOR:in_1 and a loop patched from TALVOR:out_1
// back to TALVOR:in_1 with jack_connect. An input that already carries signal before the
// burst can come back is a failure of its own, never a round trip of almost nothing; a loop
// on a clean or quiet input measures one period plus the burst's rise.

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "engine/LatencyTest.h"
#include "engine/MessageLoop.h"
#include "support/JackServer.h"
#include "support/JackTestClient.h"

#include <cstdio>

using namespace talvor;
using namespace talvor::test;

namespace
{
constexpr int period = 64;

/** What one measurement ended with. */
struct Outcome
{
    int state = LatencyTestStatus::running;
    double latencyMs = 0.0;
    juce::String message;
};

Outcome measure (Engine& engine)
{
    engine.startLatencyTest (0, 0);
    if (engine.getLatencyTestStatus().state != LatencyTestStatus::running)
        return { engine.getLatencyTestStatus().state, 0.0, engine.getLatencyTestStatus().message };
    // A dummy server on a loaded machine runs slower than real time: the 2 s capture may
    // take several seconds.
    runMessageLoopUntil ([&] { return engine.getLatencyTestStatus().state != LatencyTestStatus::running; }, 60000);
    const auto& s = engine.getLatencyTestStatus();
    return { s.state, s.latencyMs, s.message };
}
} // namespace

TEST (LatencyTestJack, AnInputThatAlreadyCarriesSignalFailsAndACleanLoopMeasuresOnePeriod)
{
    JackServer::Options options;
    options.periodFrames = period;
    JackServer server (options);
    ASSERT_TRUE (server.start());

    // A steady 1 kHz tone well above the detection threshold, and one well below it.
    std::vector<JackTestClient::Output> outs (2);
    outs[0].sineAmplitude = 0.3;
    outs[1].sineAmplitude = 0.03;
    JackTestClient tone ("talvor-tone", outs, 0);
    ASSERT_TRUE (tone.open());

    Engine engine (2);
    engine.setBufferSize (period);
    DeviceSelection device;
    device.typeName = "JACK";
    device.inputDeviceName = "system";
    device.outputDeviceName = "system";
    engine.setMainDevice (device); // no channel or master routed: the outputs carry only the burst
    engine.start();
    ASSERT_TRUE (engine.isRunning()) << engine.getStatusText();

    struct Case
    {
        const char* what;
        const char* tonePort; // fed into TALVOR:in_1, or none
        bool loop;            // TALVOR:out_1 patched to TALVOR:in_1
        bool measured;
    };
    const Case cases[] = {
        { "a loud tone on the input, no loop", "talvor-tone:out_1", false, false },
        { "a loud tone on the input and the loop", "talvor-tone:out_1", true, false },
        { "the loop alone", nullptr, true, true },
        { "the loop on an input with a quiet tone", "talvor-tone:out_2", true, true },
    };

    bool looped = false;
    juce::String toneConnected;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The input port stays connected to the server's capture port throughout, so these
        // changes never restart the callback.
        if (toneConnected.isNotEmpty())
        {
            ASSERT_EQ (server.runTool (("jack_disconnect " + toneConnected + " TALVOR:in_1").toStdString()), 0);
        }
        toneConnected = c.tonePort != nullptr ? juce::String (c.tonePort) : juce::String();
        if (toneConnected.isNotEmpty())
        {
            ASSERT_EQ (server.runTool (("jack_connect " + toneConnected + " TALVOR:in_1").toStdString()), 0);
        }
        if (c.loop != looped)
        {
            ASSERT_EQ (server.runTool (c.loop ? "jack_connect TALVOR:out_1 TALVOR:in_1" : "jack_disconnect TALVOR:out_1 TALVOR:in_1"), 0);
        }
        looped = c.loop;
        // Let the new connections carry audio for a while (by blocks processed, not by time).
        const auto blocks = engine.getBlockCounter().load();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.getBlockCounter().load() > blocks + 20; }, 30000));

        const auto outcome = measure (engine);
        std::printf ("%s: state %d, %.3f ms, \"%s\"\n", c.what, outcome.state, outcome.latencyMs, outcome.message.toRawUTF8());
        if (c.measured)
        {
            ASSERT_EQ (outcome.state, LatencyTestStatus::measured) << outcome.message;
            // One period of the loop plus the 31 samples the windowed burst takes to reach 0.12
            // (the quiet tone moves that by a few samples at most).
            EXPECT_NEAR (outcome.latencyMs, (period + 31) / 48.0, 0.25);
        }
        else
        {
            EXPECT_EQ (outcome.state, LatencyTestStatus::failed);
            EXPECT_EQ (outcome.latencyMs, 0.0);
            EXPECT_EQ (outcome.message,
                       "Signal was already on the input before the tone could return, so nothing was measured. "
                       "Quiet it or patch a clean loopback.");
        }
    }

    engine.stop();
}
