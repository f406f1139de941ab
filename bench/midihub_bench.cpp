// Latency of a note-on from a MIDI input thread to client 0's callback on the message
// thread, through the hub's MIDI entry and the framework's message queue. The message
// thread runs the framework's own blocking loop, as in the program.
//
// BM_NoteLatency/0: the message thread is idle.
// BM_NoteLatency/1: the message thread is busy: a 16 ms timer doing 4 ms of work (a heavy
//                   repaint) and 1 ms jobs posted from another thread every 3 ms, together
//                   about 60 % of its time.
// Each iteration's time is the note's latency; counters p50_ms, p99_ms and max_ms.

#include <benchmark/benchmark.h>

#include "control/MidiHub.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

void spin (std::chrono::microseconds length)
{
    const auto end = Clock::now() + length;
    while (Clock::now() < end)
    {
    }
}

/** Work on the message thread while 'busy' is set. */
struct MessageThreadLoad : juce::Timer
{
    MessageThreadLoad()
    {
        startTimer (16);
        poster = std::thread ([this]
        {
            while (! stopping)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (3));
                if (busy)
                    juce::MessageManager::callAsync ([] { spin (std::chrono::microseconds (1000)); });
            }
        });
    }

    ~MessageThreadLoad() override
    {
        stopTimer();
        stopping = true;
        poster.join();
    }

    void timerCallback() override
    {
        if (busy)
            spin (std::chrono::microseconds (4000));
    }

    std::atomic<bool> busy { false }, stopping { false };
    std::thread poster;
};

/** Client 0 of the hub stamps the arrival of each note. */
struct Arrivals
{
    std::mutex lock;
    std::condition_variable arrived;
    Clock::time_point when;
    int count = 0;

    void stamp()
    {
        const auto now = Clock::now();
        {
            std::lock_guard<std::mutex> guard (lock);
            when = now;
            ++count;
        }
        arrived.notify_all();
    }

    Clock::time_point waitFor (int expectedCount)
    {
        std::unique_lock<std::mutex> guard (lock);
        arrived.wait (guard, [&] { return count >= expectedCount; });
        return when;
    }
};

talvor::MidiHub* hub = nullptr;
MessageThreadLoad* load = nullptr;
Arrivals arrivals;

void BM_NoteLatency (benchmark::State& state)
{
    load->busy = state.range (0) != 0;
    std::mt19937 random (42);
    std::uniform_int_distribution<int> pause (0, 5000);
    std::vector<double> latencies;
    const auto note = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);

    for (auto _ : state)
    {
        // Arrive at any moment of the message thread's work.
        std::this_thread::sleep_for (std::chrono::microseconds (pause (random)));

        int expected = 0;
        {
            std::lock_guard<std::mutex> guard (arrivals.lock);
            expected = arrivals.count + 1;
        }
        const auto sent = Clock::now();
        hub->deliver ("20-0", note); // this benchmark thread is the MIDI input thread
        const auto received = arrivals.waitFor (expected);

        const double seconds = std::chrono::duration<double> (received - sent).count();
        latencies.push_back (seconds * 1000.0);
        state.SetIterationTime (seconds);
    }

    load->busy = false;
    std::sort (latencies.begin(), latencies.end());
    auto at = [&] (double q) { return latencies[(size_t) std::min ((double) latencies.size() - 1, q * (double) latencies.size())]; };
    state.counters["p50_ms"] = at (0.50);
    state.counters["p99_ms"] = at (0.99);
    state.counters["max_ms"] = latencies.back();
}
BENCHMARK (BM_NoteLatency)->Arg (0)->Arg (1)->Iterations (1000)->UseManualTime()->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser; // this thread is the message thread

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    {
        talvor::MidiHub midiHub; // the system's inputs: none need to exist for the entry
        midiHub.setMessageCallback (0, [] (const juce::MidiMessage& m)
        {
            if (m.isNoteOn())
                arrivals.stamp();
        });
        midiHub.setClientEnabled (0);
        MessageThreadLoad messageThreadLoad;
        hub = &midiHub;
        load = &messageThreadLoad;

        std::thread runner ([]
        {
            benchmark::RunSpecifiedBenchmarks();
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });
        juce::MessageManager::getInstance()->runDispatchLoop();
        runner.join();

        hub = nullptr;
        load = nullptr;
    }

    benchmark::Shutdown();
    return 0;
}
