// OSC wire layer: packet decoding, and datagrams from a loopback socket to the receiver's
// message callback (one at a time for latency, bursts for throughput and loss).

#include "control/OSC.h"
#include "control/OSCReceiver.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace talvor;

// The same encoded packet is decoded each iteration. SetItemsProcessed turns the iteration count
// into a messages-per-second rate.
static void BM_ParseFaderMessage (benchmark::State& state)
{
    const auto packet = osc::makeFloatMessage ("/dca/15/fdr", 0.75f);
    for (auto _ : state)
    {
        auto m = osc::parsePacket (packet.data(), packet.size());
        benchmark::DoNotOptimize (m);
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_ParseFaderMessage);

static void BM_ParseNameMessage (benchmark::State& state)
{
    // The name holds a two-byte UTF-8 character, so string decoding handles multi-byte text.
    const auto packet = osc::makeStringMessage ("/ch/12/config/name", "Lead Vocal Chœur");
    for (auto _ : state)
    {
        auto m = osc::parsePacket (packet.data(), packet.size());
        benchmark::DoNotOptimize (m);
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_ParseNameMessage);

namespace
{
// Picks a free loopback port, starts a receiver on it, waits until it reports up, then opens a
// separate socket aimed at that port.
struct LoopbackLink
{
    LoopbackLink()
    {
        // Binding to port 0 makes the kernel choose a free port. getsockname reads it back, and
        // the probe is closed so the receiver can bind that port.
        int probe = ::socket (AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (probe, reinterpret_cast<sockaddr*> (&a), sizeof (a));
        socklen_t len = sizeof (a);
        getsockname (probe, reinterpret_cast<sockaddr*> (&a), &len);
        port = ntohs (a.sin_port);
        ::close (probe);

        // Both callbacks run on the receiver's thread. The first stores the status state as an
        // int, and the second counts each delivered message.
        receiver = std::make_unique<OSCReceiver> (ConsoleProfile::custom, "127.0.0.1", port,
                                                  [this] (OSCConnectionStatus s) { state = s.state; },
                                                  [this] (osc::Message) { ++delivered; });
        receiver->startThread (juce::Thread::Priority::normal);
        // Yields in a loop until the stored state is at least the value of
        // OSCConnectionStatus::up.
        while (state.load() < OSCConnectionStatus::up)
            std::this_thread::yield();

        sender = ::socket (AF_INET, SOCK_DGRAM, 0);
        destination.sin_family = AF_INET;
        destination.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        destination.sin_port = htons (static_cast<uint16_t> (port));
    }

    // The receiver is destroyed first, while state and delivered, which its callbacks write, still
    // exist. Its thread has ended before the send socket closes.
    ~LoopbackLink()
    {
        receiver.reset();
        ::close (sender);
    }

    void send (const std::vector<uint8_t>& packet)
    {
        ::sendto (sender, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*> (&destination), sizeof (destination));
    }

    int port = 0;
    std::atomic<int> state { 0 };
    std::atomic<int64_t> delivered { 0 };
    std::unique_ptr<OSCReceiver> receiver;
    int sender = -1;
    sockaddr_in destination {};
};
} // namespace

// One datagram per iteration, timed from send until the receiver's callback has counted it.
static void BM_ReceiverLatency (benchmark::State& state)
{
    LoopbackLink link;
    if (link.state.load() != OSCConnectionStatus::up)
    {
        state.SkipWithError ("receiver did not come up");
        return;
    }

    const auto packet = osc::makeFloatMessage ("/dca/14/fdr", 0.5f);
    for (auto _ : state)
    {
        // The target is taken before sending, so deliveries from earlier iterations do not end the
        // wait early.
        const auto target = link.delivered.load() + 1;
        link.send (packet);
        // Spins without sleeping, so the measured time carries no sleep granularity.
        while (link.delivered.load() < target)
            ;
    }
    state.SetItemsProcessed (state.iterations());
}
// The work happens on the receiver thread, so wall-clock time is the measure.
BENCHMARK (BM_ReceiverLatency)->UseRealTime();

static void BM_ReceiverBurst (benchmark::State& state)
{
    LoopbackLink link;
    const auto burst = static_cast<int> (state.range (0));
    const auto packet = osc::makeIntMessage ("/cue/go", 1);
    int64_t sent = 0;

    for (auto _ : state)
    {
        const auto start = link.delivered.load();
        for (int i = 0; i < burst; ++i)
            link.send (packet);
        sent += burst;

        // Wait until the receiver has caught up (datagrams the kernel dropped never come).
        auto last = link.delivered.load();
        // Ends once the whole burst is counted, or after 20 consecutive 1 ms polls with no new
        // delivery. For example, if 940 of 1000 arrive, the iteration ends 20 quiet milliseconds
        // later and 60 count as lost.
        for (int quiet = 0; quiet < 20 && link.delivered.load() - start < burst;)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            const auto now = link.delivered.load();
            quiet = (now == last) ? quiet + 1 : 0;
            last = now;
        }
    }

    // The percentage covers all iterations together: total delivered over total sent.
    state.counters["delivered %"] = 100.0 * double (link.delivered.load()) / double (sent);
    // Only delivered messages count as items, so the reported rate leaves out datagrams the kernel
    // dropped.
    state.SetItemsProcessed (link.delivered.load());
}
BENCHMARK (BM_ReceiverBurst)->Arg (100)->Arg (1000)->UseRealTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
