/*
 * Runs a loopback latency measurement through RealtimeState. start arms the test, poll is called
 * repeatedly until it returns finished or stop, and cancel returns to idle. The state, latency and
 * message text are kept in status, and the sample rate is recorded at start for the conversion to
 * milliseconds.
 */
#include "engine/LatencyTest.h"

#include "engine/RealtimeState.h"

namespace talvor
{
const char* const LatencyTest::engineNotRunningMessage =
    "Start the audio engine first -- the loopback test needs live audio I/O running.";
const char* const LatencyTest::invalidChannelMessage = "Pick a valid output and input channel first.";
const char* const LatencyTest::notStartedMessage = "The test didn't start correctly -- try again.";
const char* const LatencyTest::noSignalMessage =
    "No signal detected back on the input channel within 2 seconds. Check the loopback cable/patch, "
    "make sure that input isn't muted or gained all the way down, and that you picked the right "
    "output/input channel pair, then try again.";
const char* const LatencyTest::inputNotQuietMessage =
    "Signal was already on the input before the tone could return, so nothing was measured. "
    "Quiet it or patch a clean loopback.";

LatencyTest::StartResult LatencyTest::start (RealtimeState* state, bool engineRunning, int outputChannel, int inputChannel)
{
    // Every failure before arming goes through this lambda. It sets the failed state, zero latency
    // and the given message.
    const auto fail = [this] (const char* message)
    {
        status.state = LatencyTestStatus::failed;
        status.latencyMs = 0.0;
        status.message = message;
        return StartResult::failed;
    };

    if (! engineRunning || state == nullptr)
        return fail (engineNotRunningMessage);
    if (outputChannel < 0 || inputChannel < 0)
        return fail (invalidChannelMessage);
    // A second start while a test is running leaves status unchanged.
    if (state->getLatencyTestState() == RealtimeState::latencyRunning)
        return StartResult::ignored;

    status.sampleRate = state->getSampleRate();
    // If arming fails, status keeps its previous state and message; only the sample rate has been
    // updated.
    if (! state->armLatencyTest (outputChannel, inputChannel))
        return StartResult::notReady;

    status.state = LatencyTestStatus::running;
    status.latencyMs = 0.0;
    status.message.clear();
    return StartResult::started;
}

LatencyTest::PollResult LatencyTest::poll (RealtimeState* state)
{
    if (state == nullptr)
        return PollResult::stop;

    int samples = -1;
    bool started = false;
    int earliestReturn = 0;
    // Until a capture can be taken, the caller is told to keep polling.
    if (! state->takeLatencyCapture (samples, started, earliestReturn))
        return PollResult::waiting;

    status.latencyMs = 0.0;
    status.message.clear();
    if (! started)
    {
        status.state = LatencyTestStatus::failed;
        status.message = notStartedMessage;
    }
    else if (samples < 0)
    {
        status.state = LatencyTestStatus::failed;
        status.message = noSignalMessage;
    }
    else if (samples < earliestReturn)
    {
        // Found in input that came in before the burst went out: it was there already, and
        // no round trip is shorter than one period of the device.
        status.state = LatencyTestStatus::failed;
        status.message = inputNotQuietMessage;
    }
    else
    {
        status.state = LatencyTestStatus::measured;
        // The sample count is converted with the rate recorded at start. For example, 480 samples
        // at 48000 Hz give 10 ms.
        status.latencyMs = (double) samples / status.sampleRate * 1000.0;
    }
    return PollResult::finished;
}

void LatencyTest::cancel (RealtimeState* state)
{
    if (state != nullptr)
        state->cancelLatencyTest();
    status.state = LatencyTestStatus::idle;
    status.latencyMs = 0.0;
    status.message.clear();
}
} // namespace talvor
