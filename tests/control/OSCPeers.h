/*
 * Starts real processes and sockets for the tests, all on loopback. ChildLines spawns a program
 * with its standard output piped to a reader thread. That thread splits the output into lines
 * stamped with their read time, stores them under a mutex and signals a condition variable, which
 * waitForLines sleeps on. captureOutput and runCommand instead block until their child exits.
 * UdpSocket wraps an IPv4 datagram socket; freeUdpPort and udpPortTaken are built on it, and
 * waitUntil polls any condition every 5 ms.
 */
#pragma once

// Real OSC peers for the tests, all on loopback: liblo's command-line tools (oscsend,
// oscdump), a small fake console in Python and plain UDP sockets.

#include "control/OSCConnectionStatus.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// Declared so each spawned child gets this process's environment, since posix_spawnp takes the
// environment explicitly.
extern char** environ;

namespace talvor
{
// Lets googletest print a status as {state, "message"} when an expectation on statuses fails.
inline void PrintTo (const OSCConnectionStatus& s, std::ostream* os)
{
    *os << "{" << s.state << ", \"" << s.message << "\"}";
}
} // namespace talvor

namespace talvor::test
{
using Clock = std::chrono::steady_clock;

/** A child process whose standard output is read into lines (with their arrival time) on
    a thread of its own. Killed and reaped when destroyed. */
class ChildLines
{
public:
    // All lines that arrive in one read share that read's time, so a line can carry a time later
    // than when the child wrote it.
    struct Line
    {
        std::string text;
        Clock::time_point when;
    };

    explicit ChildLines (const std::vector<std::string>& argv)
    {
        int pipeFds[2] = { -1, -1 };
        // O_CLOEXEC keeps both pipe ends out of every child; the dup2 below gives the child's
        // stdout a copy of the write end, and dup2 does not carry the close-on-exec flag to that
        // copy. If the pipe fails, pid and readFd stay -1 and no thread starts, so the destructor
        // does nothing.
        if (pipe2 (pipeFds, O_CLOEXEC) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], STDOUT_FILENO);

        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back (const_cast<char*> (a.c_str()));
        args.push_back (nullptr);

        // On failure pid is -1 and the reader still starts: with the only write end closed it
        // reads end-of-file at once and ends.
        if (posix_spawnp (&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
        ::close (pipeFds[1]);
        readFd = pipeFds[0];

        reader = std::thread ([this] { readLoop(); });
    }

    // Order matters: the child is killed and reaped first so the pipe's write end closes, read
    // returns 0 and the join below can finish; readFd is closed only after the join, so the reader
    // never reads a closed descriptor.
    ~ChildLines()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            int status = 0;
            waitpid (pid, &status, 0);
        }

        if (reader.joinable())
            reader.join();

        if (readFd >= 0)
            ::close (readFd);
    }

    bool started() const { return pid > 0; }

    /** Waits until `count` lines satisfy `predicate`, or the time-out passes. */
    std::vector<Line> waitForLines (const std::function<bool (const std::string&)>& predicate, size_t count,
                                    std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock (mutex);
        std::vector<Line> matching;
        changed.wait_for (lock, timeout, [&]
        {
            matching.clear();
            for (auto& l : lines)
                if (predicate (l.text))
                    matching.push_back (l);
            return matching.size() >= count;
        });
        return matching;
    }

    // Returns a copy taken under the lock, so callers can compare sizes while the reader keeps
    // appending.
    std::vector<Line> snapshot()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return lines;
    }

private:
    // A partial line waits in pending across reads until its newline arrives; text after the last
    // newline at end-of-file is never stored. The lock is taken only after the blocking read, so
    // waiters are not held up by it.
    void readLoop()
    {
        std::string pending;
        char buffer[4096];

        for (;;)
        {
            const auto n = ::read (readFd, buffer, sizeof (buffer));
            if (n <= 0)
                break;

            const auto now = Clock::now();
            pending.append (buffer, static_cast<size_t> (n));

            std::lock_guard<std::mutex> lock (mutex);
            for (auto eol = pending.find ('\n'); eol != std::string::npos; eol = pending.find ('\n'))
            {
                lines.push_back ({ pending.substr (0, eol), now });
                pending.erase (0, eol + 1);
            }
            changed.notify_all();
        }
    }

    pid_t pid = -1;
    int readFd = -1;
    std::thread reader;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Line> lines;
};

/** Runs a command to its end and gives back everything it wrote to standard output. */
inline std::vector<uint8_t> captureOutput (const std::vector<std::string>& argv)
{
    // If the pipe cannot be made, the result is empty and nothing runs.
    int pipeFds[2] = { -1, -1 };
    if (pipe2 (pipeFds, O_CLOEXEC) != 0)
        return {};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeFds[1], STDOUT_FILENO);

    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));
    args.push_back (nullptr);

    pid_t pid = -1;
    const bool ok = posix_spawnp (&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeFds[1]);

    // Reads to end-of-file before waiting, so a child writing more than the pipe holds cannot
    // block forever; a failed spawn reads end-of-file at once and gives an empty result. The exit
    // status is not looked at.
    std::vector<uint8_t> out;
    uint8_t buffer[4096];
    for (ssize_t n; (n = ::read (pipeFds[0], buffer, sizeof (buffer))) > 0;)
        out.insert (out.end(), buffer, buffer + n);
    ::close (pipeFds[0]);

    if (ok)
    {
        int status = 0;
        waitpid (pid, &status, 0);
    }
    return out;
}

/** Runs a command to its end; true when it exited with 0. */
inline bool runCommand (const std::vector<std::string>& argv)
{
    // No redirection here: the child's output goes to this process's own stdout.
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));
    args.push_back (nullptr);

    pid_t pid = -1;
    if (posix_spawnp (&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return false;

    int status = 0;
    waitpid (pid, &status, 0);
    // A child killed by a signal counts as failure, as does any non-zero exit.
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

/** A plain UDP socket on loopback. */
class UdpSocket
{
public:
    // fd is -1 if the socket cannot be made; the methods below pass it on unchecked.
    UdpSocket() : fd (::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~UdpSocket() { if (fd >= 0) ::close (fd); }
    UdpSocket (const UdpSocket&) = delete;
    UdpSocket& operator= (const UdpSocket&) = delete;

    void enableReuse()
    {
        int on = 1;
        setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on));
    }

    bool bindTo (const char* address, int port)
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons (static_cast<uint16_t> (port));
        // Port 0 makes the kernel choose a free port, which localPort then reads back.
        inet_pton (AF_INET, address, &a.sin_addr);
        return ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == 0;
    }

    int localPort() const
    {
        sockaddr_in a {};
        socklen_t len = sizeof (a);
        getsockname (fd, reinterpret_cast<sockaddr*> (&a), &len);
        return ntohs (a.sin_port);
    }

    bool sendTo (int port, const void* data, size_t size)
    {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons (static_cast<uint16_t> (port));
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        return ::sendto (fd, data, size, 0, reinterpret_cast<sockaddr*> (&a), sizeof (a)) == static_cast<ssize_t> (size);
    }

    bool sendTo (int port, const std::vector<uint8_t>& packet) { return sendTo (port, packet.data(), packet.size()); }

    int fd;
};

/** A UDP port that was free a moment ago. */
inline int freeUdpPort()
{
    // The socket closes on return, so the port is released again and is only likely to still be
    // free when the caller binds it.
    UdpSocket s;
    s.bindTo ("127.0.0.1", 0);
    return s.localPort();
}

/** True when a plain socket cannot bind the port on all interfaces. */
inline bool udpPortTaken (int port)
{
    // Binding on all interfaces fails when any socket holds the port on any local address, so
    // tests poll this until a child process has bound its port.
    UdpSocket s;
    return ! s.bindTo ("0.0.0.0", port);
}

/** Polls a condition until it holds or the time-out passes. */
inline bool waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    // The condition is checked before the clock, so a condition that already holds gives true even
    // with a zero time-out.
    const auto end = Clock::now() + timeout;
    while (! condition())
    {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}
} // namespace talvor::test
