#pragma once

// Fake consoles on loopback for the console-link tests: a talking OSC console (WING or
// X32 style) that answers from its own port and records everything the program sends, and
// an SQ that serves its MIDI stream over TCP. Both encode and decode with their own small
// code, independent of the program's codec.

#include "control/OSCPeers.h"

#include <juce_core/juce_core.h>

#include <netinet/tcp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <sstream>

namespace talvor::test
{
//==============================================================================
// OSC packets, written and read by hand

inline void putString (std::vector<uint8_t>& p, const std::string& s)
{
    p.insert (p.end(), s.begin(), s.end());
    p.push_back (0);
    while (p.size() % 4 != 0)
        p.push_back (0);
}

inline void putBigEndian (std::vector<uint8_t>& p, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        p.push_back ((uint8_t) (v >> shift));
}

/** One OSC argument for a packet the fake console sends. */
struct Arg
{
    char tag;
    int32_t i = 0;
    float f = 0;
    std::string s;
};

inline Arg I (int32_t v) { return { 'i', v, 0, {} }; }
inline Arg F (float v) { return { 'f', 0, v, {} }; }
inline Arg S (std::string v) { return { 's', 0, 0, std::move (v) }; }
inline Arg T() { return { 'T', 0, 0, {} }; }
inline Arg Fa() { return { 'F', 0, 0, {} }; }

inline std::vector<uint8_t> oscPacket (const std::string& address, const std::vector<Arg>& args = {})
{
    std::vector<uint8_t> p;
    putString (p, address);
    std::string tags = ",";
    for (auto& a : args)
        tags += a.tag;
    putString (p, tags);
    for (auto& a : args)
    {
        if (a.tag == 'i')
            putBigEndian (p, (uint32_t) a.i);
        else if (a.tag == 'f')
        {
            uint32_t bits;
            std::memcpy (&bits, &a.f, 4);
            putBigEndian (p, bits);
        }
        else if (a.tag == 's')
            putString (p, a.s);
    }
    return p;
}

/** A datagram as text, in the manner of liblo's oscdump: the address, then the type tags
    and the values, each after one space ("/ch/13/mute i 1", "/dca/14/name s LEAD",
    "/ch/1/name" for no arguments). Floats with six decimals. */
inline std::string describePacket (const std::vector<uint8_t>& p)
{
    size_t at = 0;
    auto readString = [&] (std::string& out) -> bool
    {
        const auto end = std::find (p.begin() + (long) at, p.end(), 0);
        if (end == p.end())
            return false;
        out.assign (p.begin() + (long) at, end);
        at = ((size_t) (end - p.begin()) + 4) & ~size_t (3);
        return at <= p.size();
    };
    auto readWord = [&] (uint32_t& v) -> bool
    {
        if (at + 4 > p.size())
            return false;
        v = (uint32_t) p[at] << 24 | (uint32_t) p[at + 1] << 16 | (uint32_t) p[at + 2] << 8 | p[at + 3];
        at += 4;
        return true;
    };

    std::string address, tags;
    if (! readString (address))
        return "?";
    if (at >= p.size() || ! readString (tags) || tags.empty() || tags[0] != ',' || tags.size() == 1)
        return address;

    std::ostringstream text;
    text << address << ' ' << tags.substr (1);
    for (char t : tags.substr (1))
    {
        uint32_t w = 0;
        std::string s;
        if (t == 'i' && readWord (w))
            text << ' ' << (int32_t) w;
        else if (t == 'f' && readWord (w))
        {
            float f;
            std::memcpy (&f, &w, 4);
            char buffer[32];
            std::snprintf (buffer, sizeof (buffer), "%.6f", (double) f);
            text << ' ' << buffer;
        }
        else if (t == 's' && readString (s))
            text << ' ' << s;
    }
    return text.str();
}

//==============================================================================
/** A console on 127.0.0.1 that the program talks to: it records every datagram, learns
    the program's address from them, and sends from its own port. With echo on it confirms
    every write (a packet with arguments) by sending it straight back, as a console reports
    a change made by any client. */
class FakeConsole
{
public:
    struct Datagram
    {
        std::string text;
        Clock::time_point when;
    };

    FakeConsole()
    {
        socket.bindTo ("127.0.0.1", 0);
        timeval slice { 0, 20000 };
        setsockopt (socket.fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof (slice));
        reader = std::thread ([this] { readLoop(); });
    }

    ~FakeConsole()
    {
        stopping = true;
        reader.join();
    }

    int port() const { return socket.localPort(); }

    void setEcho (bool on) { echo = on; }

    /** Sends to the program: to the port it sends from (learned), or to the given port. */
    bool send (const std::vector<uint8_t>& packet, int toPort = 0)
    {
        const int target = toPort > 0 ? toPort : programPort.load();
        return target > 0 && socket.sendTo (target, packet);
    }

    bool knowsProgram() const { return programPort.load() > 0; }

    std::vector<Datagram> received()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return datagrams;
    }

    /** The texts received, without keep-alives. */
    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        for (auto& d : received())
            if (d.text != "/*s" && d.text != "/xremote")
                out.push_back (d.text);
        return out;
    }

    size_t count (const std::string& text)
    {
        const auto all = texts();
        return (size_t) std::count (all.begin(), all.end(), text);
    }

    /** Waits until `n` datagrams (keep-alives included) have arrived in all. */
    bool waitForCount (size_t n, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, timeout, [&] { return datagrams.size() >= n; });
    }

    bool waitFor (const std::string& text, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, timeout, [&]
        {
            return std::any_of (datagrams.begin(), datagrams.end(), [&] (auto& d) { return d.text == text; });
        });
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock (mutex);
        datagrams.clear();
    }

private:
    void readLoop()
    {
        std::vector<uint8_t> buffer (65536);
        while (! stopping)
        {
            sockaddr_in from {};
            socklen_t length = sizeof (from);
            const auto n = ::recvfrom (socket.fd, buffer.data(), buffer.size(), 0, (sockaddr*) &from, &length);
            if (n <= 0)
                continue;

            programPort = ntohs (from.sin_port);
            std::vector<uint8_t> packet (buffer.begin(), buffer.begin() + n);
            const auto text = describePacket (packet);
            {
                std::lock_guard<std::mutex> lock (mutex);
                datagrams.push_back ({ text, Clock::now() });
            }
            changed.notify_all();

            if (echo && text.find (' ') != std::string::npos)
                socket.sendTo (programPort, packet);
        }
    }

    UdpSocket socket;
    std::atomic<bool> stopping { false }, echo { false };
    std::atomic<int> programPort { 0 };
    std::thread reader;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Datagram> datagrams;
};

//==============================================================================
/** An SQ serving its MIDI stream on 127.0.0.1: accepts one connection at a time. It can
    drop the connection, go away (refusing connections) and come back on the same port. */
class FakeSQ
{
public:
    /** Listens on the port, or on a free one when 0. */
    explicit FakeSQ (int port = 0) { listening = listen (port); }
    ~FakeSQ()
    {
        dropConnection();
        stopListening();
    }

    int port() const { return listeningPort; }
    bool isListening() const { return listening; }

    /** Waits for the program to connect. */
    bool accept (std::chrono::milliseconds timeout)
    {
        pollfd fds[1] { { listenFd, POLLIN, 0 } };
        if (listenFd < 0 || ::poll (fds, 1, (int) timeout.count()) <= 0)
            return false;
        dropConnection();
        connectionFd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connectionFd >= 0)
        {
            int on = 1;
            setsockopt (connectionFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof (on));
        }
        return connectionFd >= 0;
    }

    bool send (const std::vector<uint8_t>& bytes)
    {
        return connectionFd >= 0 && ::send (connectionFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t) bytes.size();
    }

    /** True when the program closed its end (reads end of stream). */
    bool peerClosed (std::chrono::milliseconds timeout)
    {
        pollfd fds[1] { { connectionFd, POLLIN, 0 } };
        if (connectionFd < 0 || ::poll (fds, 1, (int) timeout.count()) <= 0)
            return false;
        char c;
        return ::recv (connectionFd, &c, 1, MSG_DONTWAIT) == 0;
    }

    void dropConnection()
    {
        if (connectionFd >= 0)
            ::close (connectionFd);
        connectionFd = -1;
    }

    void stopListening()
    {
        if (listenFd >= 0)
            ::close (listenFd);
        listenFd = -1;
    }

    /** Listens again on the same port. */
    bool comeBack() { return listen (listeningPort); }

private:
    bool listen (int port)
    {
        listenFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt (listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons ((uint16_t) port);
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        if (::bind (listenFd, (sockaddr*) &a, sizeof (a)) != 0 || ::listen (listenFd, 4) != 0)
            return false;
        socklen_t length = sizeof (a);
        getsockname (listenFd, (sockaddr*) &a, &length);
        listeningPort = ntohs (a.sin_port);
        return true;
    }

    int listenFd = -1, connectionFd = -1, listeningPort = 0;
    bool listening = false;
};

/** A TCP port on 127.0.0.1 whose connects hang: a listener with a full queue that never
    accepts, so further handshakes are not answered. */
class HangingListener
{
public:
    HangingListener()
    {
        listenFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (listenFd, (sockaddr*) &a, sizeof (a));
        ::listen (listenFd, 0);
        socklen_t length = sizeof (a);
        getsockname (listenFd, (sockaddr*) &a, &length);
        listeningPort = ntohs (a.sin_port);

        // Fill the queue: connects that complete until one no longer does.
        for (int i = 0; i < 8; ++i)
        {
            const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect (fd, (sockaddr*) &a, sizeof (a));
            fillers.push_back (fd);
            pollfd fds[1] { { fd, POLLOUT, 0 } };
            if (::poll (fds, 1, 200) == 0)
            {
                hanging = true;
                break;
            }
        }
    }

    ~HangingListener()
    {
        for (int fd : fillers)
            ::close (fd);
        ::close (listenFd);
    }

    int port() const { return listeningPort; }
    /** True once a connect was seen to hang. */
    bool hangs() const { return hanging; }

private:
    int listenFd = -1, listeningPort = 0;
    bool hanging = false;
    std::vector<int> fillers;
};

/** Captures what JUCE logs, such as a thread killed by force. */
struct CapturingLogger : juce::Logger
{
    CapturingLogger() { juce::Logger::setCurrentLogger (this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }

    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock lock (linesLock);
        lines.add (message);
    }

    bool contains (const juce::String& text)
    {
        const juce::ScopedLock lock (linesLock);
        return lines.joinIntoString ("\n").contains (text);
    }

    juce::CriticalSection linesLock;
    juce::StringArray lines;
};

/** Threads of this process with the given name. */
inline int countThreadsNamed (const std::string& name)
{
    int count = 0;
    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
        {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
            std::string threadName;
            std::getline (comm, threadName);
            count += threadName == name ? 1 : 0;
        }
        closedir (dir);
    }
    return count;
}
} // namespace talvor::test
