#include "control/OSCReceiver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace talvor
{
namespace
{
constexpr int keepAlivePeriodMs = 5000;
constexpr int waitSliceMs = 50;
constexpr int lookupSliceMs = 10;
constexpr size_t receiveBufferSize = 65536;

std::string firstIPv4 (const std::string& host, int extraFlags)
{
    if (host.empty())
        return {};

    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = extraFlags;

    addrinfo* results = nullptr;

    if (getaddrinfo (host.c_str(), nullptr, &hints, &results) != 0 || results == nullptr)
        return {};

    std::string text;

    for (auto* r = results; r != nullptr; r = r->ai_next)
    {
        if (r->ai_family != AF_INET || r->ai_addr == nullptr)
            continue;

        char buffer[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*> (r->ai_addr);

        if (inet_ntop (AF_INET, &in->sin_addr, buffer, sizeof (buffer)) != nullptr)
        {
            text = buffer;
            break;
        }
    }

    freeaddrinfo (results);
    return text;
}

/** One name lookup on a detached helper thread. The helper owns a share of this record,
    so the waiting side may walk away at any time and the late result is simply dropped. */
struct PendingLookup
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::string result;
};

/** Resolves like resolveIPv4Address, but gives up (returning empty, `abandoned` set) as
    soon as `shouldStop` says so, checked every few milliseconds. Dotted text needs no
    lookup and is answered at once. */
template <typename ShouldStop>
std::string resolveAbandonable (const std::string& host, ShouldStop&& shouldStop, bool& abandoned)
{
    abandoned = false;

    if (host.empty())
        return {};

    if (auto numeric = firstIPv4 (host, AI_NUMERICHOST); ! numeric.empty())
        return numeric;

    auto pending = std::make_shared<PendingLookup>();

    try
    {
        std::thread ([pending, host]
                     {
                         pthread_setname_np (pthread_self(), "OSC lookup");
                         auto text = firstIPv4 (host, 0);
                         const std::lock_guard<std::mutex> lock (pending->mutex);
                         pending->result = std::move (text);
                         pending->finished = true;
                         pending->done.notify_all();
                     })
            .detach();
    }
    catch (const std::system_error&)
    {
        return {}; // no thread to look it up on: reported as unresolved
    }

    std::unique_lock<std::mutex> lock (pending->mutex);

    while (! pending->finished)
    {
        if (shouldStop())
        {
            abandoned = true;
            return {};
        }

        pending->done.wait_for (lock, std::chrono::milliseconds (lookupSliceMs));
    }

    return pending->result;
}

/** Unconnected UDP sockets on Linux only report refused datagrams (ICMP port unreachable)
    when IP_RECVERR is on; keep it off so that a refusal never fails a read. */
void disableConnectionResetReports (int fd)
{
    int off = 0;
    setsockopt (fd, IPPROTO_IP, IP_RECVERR, &off, sizeof (off));
}

/** A console answering a scene recall or a burst of name requests sends many datagrams at
    once; ask for room for them (the system may grant less). */
void enlargeReceiveBuffer (int fd)
{
    int bytes = 1 << 20;
    setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof (bytes));
}

bool bindTo (int fd, uint32_t addressNetworkOrder, int port)
{
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = addressNetworkOrder;
    local.sin_port = htons (static_cast<uint16_t> (port));
    return bind (fd, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) == 0;
}
} // namespace

juce::String resolveIPv4Address (const juce::String& host)
{
    return juce::String (firstIPv4 (host.toStdString(), 0));
}

OSCReceiver::OSCReceiver (ConsoleProfile profileToUse, juce::String hostToUse, int portToUse,
                          StatusCallback statusCallback, MessageCallback messageCallback)
    : juce::Thread ("TALVOR OSC"),
      profile (profileToUse),
      host (std::move (hostToUse)),
      port (portToUse),
      onStatus (std::move (statusCallback)),
      onMessage (std::move (messageCallback))
{
    wakeFd = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    addListener (this);
}

OSCReceiver::~OSCReceiver()
{
    // The thread is woken at once and leaves within one short slice, so waiting without a
    // time limit is quick, and it never ends with the thread killed.
    signalThreadShouldExit();
    stopThread (-1);
    removeListener (this);

    closeSocket();

    if (wakeFd >= 0)
        ::close (wakeFd);
}

void OSCReceiver::exitSignalSent()
{
    if (wakeFd >= 0)
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
    }
}

void OSCReceiver::report (int state, const juce::String& message)
{
    if (onStatus)
        onStatus (OSCConnectionStatus { state, message });
}

void OSCReceiver::closeSocket()
{
    const juce::ScopedLock lock (sendLock);
    canSendFlag = false;

    if (socketFd >= 0)
    {
        ::close (socketFd);
        socketFd = -1;
    }
}

bool OSCReceiver::bindListeningSocket (int fd, int usePort)
{
    // The listen address is used when it is one of this computer's addresses; any other
    // host (a stale console address, a name) leaves the socket on all interfaces.
    if (host.isNotEmpty())
    {
        if (const auto numeric = firstIPv4 (host.toStdString(), AI_NUMERICHOST); ! numeric.empty())
        {
            in_addr address {};

            if (inet_pton (AF_INET, numeric.c_str(), &address) == 1)
            {
                if (bindTo (fd, address.s_addr, usePort))
                    return true;

                if (errno != EADDRNOTAVAIL)
                    return false;
            }
        }
    }

    return bindTo (fd, htonl (INADDR_ANY), usePort);
}

void OSCReceiver::send (const std::vector<uint8_t>& packet)
{
    send (packet.data(), packet.size());
}

void OSCReceiver::send (const void* data, size_t size)
{
    if (data == nullptr || size == 0 || ! canSendFlag.load())
        return;

    const juce::ScopedLock lock (sendLock);

    if (socketFd < 0 || resolvedPort <= 0 || resolvedAddress.isEmpty())
        return;

    sockaddr_in destination {};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = destinationAddress;
    destination.sin_port = destinationPort;

    ::sendto (socketFd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL,
              reinterpret_cast<const sockaddr*> (&destination), sizeof (destination));
}

void OSCReceiver::run()
{
    if (wakeFd >= 0)
    {
        uint64_t stale = 0; // a stop request before a restart must not keep waking us
        [[maybe_unused]] const auto drained = ::read (wakeFd, &stale, sizeof (stale));
    }

    report (OSCConnectionStatus::connecting);

    if (port < 1 || port > 65535)
    {
        report (OSCConnectionStatus::error, "Invalid OSC port " + juce::String (port) + ".");
        return;
    }

    const int usePort = port;
    const bool talks = profileTalksToConsole (profile);

    // Plain sockets: no SO_REUSEADDR, so nobody else can bind the port beside us.
    const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    std::vector<uint8_t> keepAlive;

    if (! talks)
    {
        if (fd < 0 || ! bindListeningSocket (fd, usePort))
        {
            if (fd >= 0)
                ::close (fd);

            report (OSCConnectionStatus::error,
                    "Couldn't listen on UDP port " + juce::String (usePort) + " -- is another app already using it?");
            return;
        }

        const juce::ScopedLock lock (sendLock);
        socketFd = fd;
    }
    else
    {
        if (fd < 0 || ! bindTo (fd, htonl (INADDR_ANY), 0))
        {
            if (fd >= 0)
                ::close (fd);

            report (OSCConnectionStatus::error, "Couldn't open a UDP socket for OSC.");
            return;
        }

        bool abandoned = false;
        const auto address = resolveAbandonable (host.toStdString(), [this] { return threadShouldExit(); }, abandoned);

        in_addr parsed {};

        if (abandoned || address.empty() || inet_pton (AF_INET, address.c_str(), &parsed) != 1)
        {
            ::close (fd);

            if (! abandoned)
                report (OSCConnectionStatus::error, "Couldn't resolve the console address \"" + host + "\".");

            return;
        }

        {
            const juce::ScopedLock lock (sendLock);
            socketFd = fd;
            resolvedAddress = juce::String (address);
            resolvedPort = usePort;
            destinationAddress = parsed.s_addr;
            destinationPort = htons (static_cast<uint16_t> (usePort));
        }

        canSendFlag = true;
        keepAlive = osc::makeQueryMessage (getConsoleKeepAliveAddress (profile).toStdString());
    }

    disableConnectionResetReports (fd);
    enlargeReceiveBuffer (fd);
    receiveBuffer.resize (receiveBufferSize);

    report (OSCConnectionStatus::up);

    auto nextKeepAlive = juce::Time::getMillisecondCounterHiRes();

    while (! threadShouldExit())
    {
        if (talks)
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();

            if (now >= nextKeepAlive)
            {
                send (keepAlive);
                nextKeepAlive = now + keepAlivePeriodMs;
            }
        }

        pollfd fds[2] {};
        fds[0].fd = fd;
        fds[0].events = POLLIN;
        fds[1].fd = wakeFd;
        fds[1].events = POLLIN;

        const int ready = ::poll (fds, wakeFd >= 0 ? 2 : 1, waitSliceMs);

        if (ready < 0)
        {
            if (errno != EINTR)
                wait (waitSliceMs);

            continue;
        }

        if (ready == 0 || (fds[0].revents & POLLIN) == 0)
            continue;

        sockaddr_in sender {};
        socklen_t senderLength = sizeof (sender);
        const auto received = ::recvfrom (fd, receiveBuffer.data(), receiveBuffer.size(), MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*> (&sender), &senderLength);

        if (received <= 0)
            continue;

        if (talks && (sender.sin_family != AF_INET
                      || sender.sin_addr.s_addr != destinationAddress
                      || sender.sin_port != destinationPort))
            continue;

        if (auto message = osc::parsePacket (receiveBuffer.data(), static_cast<size_t> (received)))
            if (onMessage)
                onMessage (std::move (*message));
    }

    closeSocket();
}
} // namespace talvor
