// The X-Touch surface's refresh on a 48-channel engine that runs on a private JACK server,
// with a client feeding all 48 inputs tones whose levels sweep the whole meter range, so
// every meter moves; a fake unit on loopback is connected and receives everything.
//
// BM_XTouchRefresh48/meters: one refresh (the 50 ms timer's work on the message thread)
//   while only the meters change: time per refresh.
// BM_XTouchRefresh48/bank: the bank moves before every refresh, so scribble strips, faders,
//   LEDs and the display are all sent again as well (the most a refresh does).
// Counters: medianUs and p99Us are the median and 99th percentile of the refresh time (the
//   mean is inflated by preemption on a shared machine); metersChanged is the share of refreshes whose meter bytes differed from the
//   previous ones; datagramsPerSecond is what the unit received per second over 3 s of the
//   surface running on its own timer with the meters moving.

#include <benchmark/benchmark.h>

#include "control/FakeXTouch.h"
#include "control/OSCPeers.h"
#include "control/XTouchSurface.h"
#include "engine/Engine.h"
#include "support/JackServer.h"

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace talvor;

constexpr int numChannels = 48;

/** A JACK client with 48 outputs: tones whose level sweeps from -45 dB to -3 dB and back,
    each channel at its own phase. */
class SweepingSource
{
public:
    bool open()
    {
        client = jack_client_open ("xtouch-bench", (jack_options_t) (JackNoStartServer | JackUseExactName), nullptr);
        if (client == nullptr)
            return false;
        rate = (double) jack_get_sample_rate (client);
        for (int i = 0; i < numChannels; ++i)
        {
            outs.push_back (jack_port_register (client, ("out_" + std::to_string (i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
            ins.push_back (jack_port_register (client, ("in_" + std::to_string (i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        }
        jack_set_process_callback (client, &SweepingSource::process, this);
        return jack_activate (client) == 0;
    }

    ~SweepingSource()
    {
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }

private:
    static int process (jack_nframes_t n, void* arg)
    {
        auto& self = *static_cast<SweepingSource*> (arg);
        const double t = self.position / self.rate;
        for (size_t i = 0; i < self.outs.size(); ++i)
        {
            auto* out = static_cast<float*> (jack_port_get_buffer (self.outs[i], n));
            const double dB = -24.0 + 21.0 * std::sin (2.0 * M_PI * 0.7 * t + 0.4 * (double) i);
            const double amplitude = std::sqrt (2.0) * std::pow (10.0, dB / 20.0);
            for (jack_nframes_t k = 0; k < n; ++k)
                out[k] = (float) (amplitude * std::sin (2.0 * M_PI * 750.0 * (double) (self.position + k) / self.rate));
        }
        self.position += n;
        return 0;
    }

    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> outs, ins;
    double rate = 48000.0;
    int64_t position = 0;
};

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

void BM_XTouchRefresh48 (benchmark::State& state)
{
    const bool moveBank = state.range (0) != 0;
    const juce::ScopedJuceInitialiser_GUI juce;

    test::JackServer::Options options;
    options.periodFrames = 256;
    test::JackServer server (options);
    SweepingSource source;
    if (! server.start() || ! source.open())
    {
        state.SkipWithError ("no JACK server");
        return;
    }

    Engine engine (numChannels);
    DeviceSelection device;
    device.typeName = "JACK";
    device.inputDeviceName = device.outputDeviceName = "xtouch-bench";
    device.numInputChannels = device.numOutputChannels = numChannels;
    engine.setMainDevice (device);
    engine.start();
    if (! engine.isRunning())
    {
        state.SkipWithError ("engine did not start");
        return;
    }
    for (int c = 0; c < numChannels; ++c)
        engine.setChannelName (c, juce::String::fromUTF8 ("Vocal ") + juce::String (c + 1));

    const int port = test::freeUdpPort();
    {
        XTouchSurface surface (engine, port);
        test::FakeXTouch unit (port);
        surface.enable();
        unit.keepAlive (1000);
        const auto end = juce::Time::getMillisecondCounterHiRes() + 5000;
        while (surface.getStatus() != XTouchSurface::statusConnected && juce::Time::getMillisecondCounterHiRes() < end)
            pump (10);
        if (surface.getStatus() != XTouchSurface::statusConnected)
        {
            state.SkipWithError ("the unit did not connect");
            return;
        }
        pump (500);

        // Datagrams per second with the surface on its own timer.
        unit.clearLog();
        pump (3000);
        const double perSecond = (double) unit.count() / 3.0;

        // Refreshes driven one by one; the engine's meter timer runs in between.
        surface.stopTimer();
        std::vector<uint8_t> lastMeters;
        std::vector<double> durationsUs;
        int changed = 0, refreshes = 0;
        const int bankButtons[2] = { 47, 46 };
        int bankStep = 0;

        for (auto _ : state)
        {
            pump (50);
            if (moveBank)
            {
                unit.send (test::FakeXTouch::press (bankButtons[(bankStep++ / 5) % 2]));
                pump (5);
            }
            unit.clearLog();

            const auto start = std::chrono::steady_clock::now();
            surface.timerCallback();
            const auto elapsed = std::chrono::steady_clock::now() - start;
            state.SetIterationTime (std::chrono::duration<double> (elapsed).count());
            durationsUs.push_back (std::chrono::duration<double, std::micro> (elapsed).count());

            pump (5);
            for (const auto& d : unit.received())
                if (d.bytes.size() == 9 && d.bytes[0] == 0xD0)
                {
                    changed += (! lastMeters.empty() && d.bytes != lastMeters) ? 1 : 0;
                    lastMeters = d.bytes;
                    ++refreshes;
                }
        }

        std::sort (durationsUs.begin(), durationsUs.end());
        if (! durationsUs.empty())
        {
            state.counters["medianUs"] = durationsUs[durationsUs.size() / 2];
            state.counters["p99Us"] = durationsUs[durationsUs.size() * 99 / 100];
        }
        state.counters["datagramsPerSecond"] = perSecond;
        state.counters["metersChanged"] = refreshes > 1 ? (double) changed / (double) (refreshes - 1) : 0.0;
        surface.disable();
    }
    engine.stop();
}
} // namespace

BENCHMARK (BM_XTouchRefresh48)
    ->ArgName ("bank")
    ->Arg (0)
    ->Arg (1)
    ->UseManualTime()
    ->Iterations (200)
    ->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
