#pragma once

// A small JACK client of the tests' own (header only: only the jack test executable links
// libjack). It plays a steady sine or low noise on each of its output ports and records each
// of its input ports into a buffer sized up front; an output can also play a recording once,
// when asked. To TALVOR it appears as a JACK "device" under its client name.

#include <jack/jack.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace talvor::test
{
class JackTestClient
{
public:
    struct Output
    {
        double sineAmplitude = 0.0; // peak
        double sineHz = 1000.0;
        double noiseAmplitude = 0.0; // uniform +- this (RMS = amplitude / sqrt 3)
        std::vector<float> samples;  // added once from the start at each playSamples()
    };

    JackTestClient (std::string clientName, std::vector<Output> outs, int numInputs, double maxRecordSeconds = 20.0)
        : name (std::move (clientName)), outputs (std::move (outs)), numIns (numInputs), maxSeconds (maxRecordSeconds)
    {
    }

    ~JackTestClient() { close(); }

    bool open()
    {
        jack_status_t status {};
        client = jack_client_open (name.c_str(), (jack_options_t) (JackNoStartServer | JackUseExactName), &status);
        openStatus = (int) status;
        if (client == nullptr)
            return false;

        rate = (double) jack_get_sample_rate (client);
        capacity = (size_t) (rate * maxSeconds);
        recordings.assign ((size_t) numIns, std::vector<float> (capacity, 0.0f));
        phases.assign (outputs.size(), 0.0);

        for (size_t i = 0; i < outputs.size(); ++i)
            outPorts.push_back (jack_port_register (client, ("out_" + std::to_string (i + 1)).c_str(),
                                                    JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        for (int i = 0; i < numIns; ++i)
            inPorts.push_back (jack_port_register (client, ("in_" + std::to_string (i + 1)).c_str(),
                                                   JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));

        jack_set_process_callback (client, &JackTestClient::processCallback, this);
        jack_on_shutdown (client, [] (void* gone) { static_cast<std::atomic<bool>*> (gone)->store (true); }, &serverGone);
        return jack_activate (client) == 0;
    }

    /** A client whose server went away is only let go: the library frees it itself when
        this process next opens a client (TALVOR's device scans do), and deactivating or
        closing it after that touches freed memory. */
    void close()
    {
        if (client != nullptr)
        {
            if (! serverGone.load())
            {
                jack_deactivate (client);
                jack_client_close (client);
            }
            client = nullptr;
        }
    }

    /** The status jack_client_open gave at the last open(). */
    int getOpenStatus() const noexcept { return openStatus; }

    /** Whether JACK told this client that its server went away. */
    bool hasLostItsServer() const noexcept { return serverGone.load(); }

    double getSampleRate() const noexcept { return rate; }

    /** Starts every output's samples from their beginning with the next period. */
    void playSamples() { playRequest.store (true, std::memory_order_release); }
    /** Silences the samples from the next period on. */
    void stopSamples() { stopRequest.store (true, std::memory_order_release); }
    /** Whether the samples are still playing. */
    bool isPlayingSamples() const noexcept { return playing.load (std::memory_order_acquire); }
    /** Frames of the samples played so far since the last playSamples(). */
    size_t getSamplesPlayed() const noexcept { return played.load (std::memory_order_acquire); }
    const std::string& getName() const noexcept { return name; }

    /** Frames recorded so far (the buffers up to here are complete). */
    size_t getNumRecorded() const noexcept { return recorded.load (std::memory_order_acquire); }
    const std::vector<float>& getRecording (int input) const { return recordings[(size_t) input]; }

    /** Connects an output port to an input port (full names, of any clients) through this
        client, or disconnects them; true when the server did so or they already were. */
    bool connect (const std::string& from, const std::string& to, bool on = true)
    {
        if (client == nullptr || serverGone.load())
            return false;
        if (on)
        {
            const int error = jack_connect (client, from.c_str(), to.c_str());
            return error == 0 || error == EEXIST;
        }
        return jack_disconnect (client, from.c_str(), to.c_str()) == 0;
    }

    /** The full names of the ports a port (of any client) is connected to, sorted; empty
        when the port does not exist. Reads the server's state as this client sees it. */
    std::vector<std::string> connectionsOf (const std::string& portName) const
    {
        std::vector<std::string> names;
        if (client == nullptr || serverGone.load())
            return names;
        if (auto* port = jack_port_by_name (client, portName.c_str()))
            if (const char** connected = jack_port_get_all_connections (client, port))
            {
                for (const char** name = connected; *name != nullptr; ++name)
                    names.emplace_back (*name);
                jack_free (connected);
            }
        std::sort (names.begin(), names.end());
        return names;
    }

    /** RMS of an input over the last `frames` recorded frames. */
    double rmsOfLast (int input, size_t frames) const
    {
        const size_t end = getNumRecorded();
        const size_t begin = end > frames ? end - frames : 0;
        double sum = 0.0;
        for (size_t i = begin; i < end; ++i)
            sum += (double) recordings[(size_t) input][i] * recordings[(size_t) input][i];
        return end > begin ? std::sqrt (sum / (double) (end - begin)) : 0.0;
    }

private:
    static int processCallback (jack_nframes_t n, void* arg)
    {
        // JACK's library ends a client's process thread by cancelling it asynchronously
        // (jack_deactivate does, and finds the thread still in its cycle when the client runs
        // late, as on a busy machine): a cancel landing inside C++ code ends the whole test
        // process (std::terminate). Held off while the callback runs, it takes effect in the
        // second call below, from where the thread unwinds cleanly.
        int previous = PTHREAD_CANCEL_ENABLE;
        ::pthread_setcancelstate (PTHREAD_CANCEL_DISABLE, &previous);
        static_cast<JackTestClient*> (arg)->process ((size_t) n);
        ::pthread_setcancelstate (previous, nullptr);
        return 0;
    }

    void process (size_t n)
    {
        if (playRequest.exchange (false, std::memory_order_acq_rel))
        {
            samplePosition = 0;
            playing.store (true, std::memory_order_release);
        }
        if (stopRequest.exchange (false, std::memory_order_acq_rel))
            playing.store (false, std::memory_order_release);
        const bool playNow = playing.load (std::memory_order_relaxed);
        size_t longest = 0;

        for (size_t o = 0; o < outPorts.size(); ++o)
        {
            auto* out = static_cast<float*> (jack_port_get_buffer (outPorts[o], (jack_nframes_t) n));
            const auto& signal = outputs[o];
            const double step = 2.0 * M_PI * signal.sineHz / rate;
            double phase = phases[o];
            for (size_t i = 0; i < n; ++i)
            {
                double v = signal.sineAmplitude * std::sin (phase);
                phase += step;
                if (signal.noiseAmplitude > 0.0)
                {
                    noiseState = noiseState * 1664525u + 1013904223u;
                    v += signal.noiseAmplitude * ((double) (noiseState >> 8) / 8388608.0 - 1.0);
                }
                if (playNow && samplePosition + i < signal.samples.size())
                    v += signal.samples[samplePosition + i];
                out[i] = (float) v;
            }
            phases[o] = std::fmod (phase, 2.0 * M_PI);
            longest = std::max (longest, signal.samples.size());
        }

        if (playNow)
        {
            samplePosition += n;
            played.store (std::min (samplePosition, longest), std::memory_order_release);
            if (samplePosition >= longest)
                playing.store (false, std::memory_order_release);
        }

        if (! recording.load (std::memory_order_acquire))
            return;

        const size_t at = recorded.load (std::memory_order_relaxed);
        const size_t count = std::min (n, capacity - at);
        for (size_t i = 0; i < inPorts.size(); ++i)
        {
            const auto* in = static_cast<const float*> (jack_port_get_buffer (inPorts[i], (jack_nframes_t) n));
            std::copy (in, in + count, recordings[i].begin() + (std::ptrdiff_t) at);
        }
        recorded.store (at + count, std::memory_order_release);
    }

    std::string name;
    std::vector<Output> outputs;
    int numIns;
    double maxSeconds;

    jack_client_t* client = nullptr;
    std::atomic<bool> serverGone { false }; // set on JACK's own thread when the server goes away
    int openStatus = 0;
    std::vector<jack_port_t*> outPorts, inPorts;
    double rate = 48000.0;
    size_t capacity = 0;

    // Process thread only once active.
    std::vector<double> phases;
    uint32_t noiseState = 12345u;
    size_t samplePosition = 0;
    std::vector<std::vector<float>> recordings;

    std::atomic<bool> playRequest { false }, stopRequest { false }, playing { false };
    std::atomic<size_t> played { 0 };

    std::atomic<bool> recording { true };
    std::atomic<size_t> recorded { 0 };
};
} // namespace talvor::test
