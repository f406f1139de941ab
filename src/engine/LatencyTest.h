#pragma once

#include <juce_core/juce_core.h>

namespace talvor
{
class RealtimeState;

/** The engine's view of a round-trip latency test. */
struct LatencyTestStatus
{
    enum State { idle = 0, running = 1, measured = 2, failed = 3 };

    int state = idle;
    double latencyMs = 0.0;
    juce::String message;       // empty unless failed
    double sampleRate = 48000.0; // of the run
};

/** The message-thread side of the latency test: starts a run on the real-time state, polls
    it (the engine calls poll() from its 50 ms timer while a run is on) and turns the capture
    into a result or one of the failure messages. The engine owns the timer and posts its
    change message whenever a call says the status changed. */
class LatencyTest
{
public:
    static const char* const engineNotRunningMessage;
    static const char* const invalidChannelMessage;
    static const char* const notStartedMessage;
    static const char* const noSignalMessage;
    static const char* const inputNotQuietMessage;

    enum class StartResult
    {
        failed,   // status is now failed: post the change message; no polling
        ignored,  // a run is already going on: nothing changes
        notReady, // the device is not ready: stop polling, the status is unchanged
        started   // status is running: start polling every 50 ms, post the change message
    };

    enum class PollResult
    {
        waiting,  // keep polling
        stop,     // no real-time state: stop polling, nothing changed
        finished  // status is measured or failed: stop polling, post the change message
    };

    /** state may be null (the engine has no real-time state). */
    StartResult start (RealtimeState* state, bool engineRunning, int outputChannel, int inputChannel);
    PollResult poll (RealtimeState* state);
    /** Back to idle (the real-time state's test too, when there is one); post the change message. */
    void cancel (RealtimeState* state);

    const LatencyTestStatus& getStatus() const noexcept { return status; }

private:
    LatencyTestStatus status; // message thread
};
} // namespace talvor
