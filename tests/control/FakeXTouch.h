#pragma once

// A fake Behringer X-Touch on loopback: it speaks the unit's side of the Xctl network
// protocol (the probe as its keep-alive, fader moves, touches, button presses, encoder
// turns) to a link on 127.0.0.1, records every datagram it receives with its arrival time,
// and keeps what a person would see on a real unit: fader positions, LEDs, scribble strips,
// the two-digit display and the meters.

#include "control/OSCPeers.h"

#include <poll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvor::test
{
using Bytes = std::vector<uint8_t>;

/** What the unit shows. */
struct UnitView
{
    struct Scribble
    {
        int colour = -1; // -1: never written
        std::string upper, lower;
    };

    std::array<int, 9> faders { -1, -1, -1, -1, -1, -1, -1, -1, -1 }; // -1: never moved
    std::map<int, int> leds;                                           // note -> velocity
    std::array<Scribble, 8> scribbles;
    std::string display;                   // two characters, "??" for an unknown code; empty: never written
    std::array<int, 8> meters {};          // segments of the last meter message
    int meterMessages = 0;
    int handshakes = 0;
    int probeReplies = 0;
    int unknown = 0; // datagrams that are none of the above

    int led (int note) const
    {
        const auto it = leds.find (note);
        return it == leds.end() ? -1 : it->second;
    }
};

class FakeXTouch
{
public:
    struct Datagram
    {
        Bytes bytes;
        Clock::time_point when;
    };

    /** Binds an ephemeral port on 127.0.0.1 and talks to the link on `linkPort`. */
    explicit FakeXTouch (int linkPort) : port (linkPort)
    {
        socket.bindTo ("127.0.0.1", 0);
        reader = std::thread ([this] { readLoop(); });
    }

    ~FakeXTouch()
    {
        stopFlag = true;
        if (reader.joinable())
            reader.join();
    }

    int localPort() const { return socket.localPort(); }

    /** Sends a datagram. Fader moves in it move the unit's own faders, as a hand does. */
    void send (const Bytes& bytes)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (size_t i = 0; i + 2 < bytes.size();)
            {
                const auto kind = bytes[i] & 0xF0;
                if (kind == 0xE0 && (bytes[i] & 0x0F) <= 8)
                    unit.faders[(size_t) (bytes[i] & 0x0F)] = bytes[i + 2] * 128 + bytes[i + 1];
                i += kind == 0xE0 || kind == 0x90 || kind == 0x80 || kind == 0xB0 ? 3 : 1;
            }
        }
        socket.sendTo (port, bytes.data(), bytes.size());
    }

    // The unit's messages.
    static Bytes probe() { return { 0xF0, 0x00, 0x20, 0x32, 0x58, 0x54, 0x00, 0xF7 }; }
    static Bytes fader (int index, int value) { return { (uint8_t) (0xE0 + index), (uint8_t) (value & 0x7F), (uint8_t) (value >> 7) }; }
    static Bytes press (int note) { return { 0x90, (uint8_t) note, 0x7F }; }
    static Bytes release (int note) { return { 0x90, (uint8_t) note, 0x00 }; }
    static Bytes encoder (int index, int steps)
    {
        return { 0xB0, (uint8_t) (16 + index), (uint8_t) (steps < 0 ? 0x40 | -steps : steps) };
    }

    /** Sends the probe now and then every `periodMs` from the reader thread, as a unit keeps
        its link alive; 0 stops it. */
    void keepAlive (int periodMs)
    {
        keepAlivePeriodMs = periodMs;
        if (periodMs > 0)
            send (probe());
    }

    std::vector<Datagram> received()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return log;
    }

    size_t count()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return log.size();
    }

    UnitView view()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return unit;
    }

    /** Forgets what was received (the view stays), including what has reached the socket but
        not yet the reader: everything sent before the call is forgotten. */
    void clearLog()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        while (receiveOne())
        {
        }
        log.clear();
    }

    /** Datagrams received from index `from` on that equal `bytes`. */
    size_t countEqual (const Bytes& bytes, size_t from = 0)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        size_t n = 0;
        for (size_t i = from; i < log.size(); ++i)
            n += log[i].bytes == bytes ? 1 : 0;
        return n;
    }

    /** Decodes the 7-segment code of one digit; '?' for anything else. */
    static char digitOf (uint8_t code)
    {
        static const uint8_t codes[10] = { 0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F };
        for (int d = 0; d < 10; ++d)
            if (codes[d] == code)
                return (char) ('0' + d);
        return '?';
    }

private:
    void readLoop()
    {
        auto nextKeepAlive = Clock::now();

        while (! stopFlag)
        {
            if (const int period = keepAlivePeriodMs.load(); period > 0 && Clock::now() >= nextKeepAlive)
            {
                send (probe());
                nextKeepAlive = Clock::now() + std::chrono::milliseconds (period);
            }

            pollfd p { socket.fd, POLLIN, 0 };
            if (::poll (&p, 1, 5) <= 0)
                continue;

            const std::lock_guard<std::mutex> lock (mutex);
            receiveOne();
        }
    }

    /** Takes one waiting datagram into the view and the log; the mutex is held. */
    bool receiveOne()
    {
        const auto n = ::recv (socket.fd, buffer, sizeof (buffer), MSG_DONTWAIT);
        if (n <= 0)
            return false;

        Bytes bytes (buffer, buffer + n);
        apply (bytes);
        log.push_back ({ std::move (bytes), Clock::now() });
        return true;
    }

    void apply (const Bytes& b)
    {
        const auto is = [&b] (std::initializer_list<uint8_t> prefix, size_t size)
        {
            return b.size() == size && std::equal (prefix.begin(), prefix.end(), b.begin());
        };

        if (is ({ 0xF0, 0x00, 0x00, 0x66, 0x14, 0x00, 0xF7 }, 7))
            ++unit.handshakes;
        else if (is ({ 0xF0, 0x00, 0x20, 0x32, 0x58, 0x54, 0x01, 0xF7 }, 8))
            ++unit.probeReplies;
        else if (is ({ 0xF0, 0x00, 0x00, 0x66, 0x58 }, 22) && b[5] >= 0x20 && b[5] <= 0x27 && b[21] == 0xF7)
        {
            auto& s = unit.scribbles[(size_t) (b[5] - 0x20)];
            s.colour = b[6];
            s.upper.assign (b.begin() + 7, b.begin() + 14);
            s.lower.assign (b.begin() + 14, b.begin() + 21);
        }
        else if (b.size() == 3 && (b[0] & 0xF0) == 0xE0 && (b[0] & 0x0F) <= 8)
            unit.faders[(size_t) (b[0] & 0x0F)] = b[2] * 128 + b[1];
        else if (b.size() == 3 && b[0] == 0x90)
            unit.leds[b[1]] = b[2];
        else if (b.size() == 9 && b[0] == 0xD0)
        {
            for (size_t s = 0; s < 8; ++s)
                unit.meters[s] = (b[s + 1] >> 4) == (int) s ? (b[s + 1] & 0x0F) : -1;
            ++unit.meterMessages;
        }
        else if (b.size() == 5 && b[0] == 0xB0 && b[1] == 0x60 && b[3] == 0x61)
            unit.display = std::string { digitOf (b[2]), digitOf (b[4]) };
        else
            ++unit.unknown;
    }

    const int port;
    UdpSocket socket;
    std::thread reader;
    std::atomic<bool> stopFlag { false };
    std::atomic<int> keepAlivePeriodMs { 0 };

    std::mutex mutex; // guards log, unit and buffer; held while reading the socket
    uint8_t buffer[4096];
    std::vector<Datagram> log;
    UnitView unit;
};
} // namespace talvor::test
