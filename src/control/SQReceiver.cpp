#include "control/SQReceiver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace talvor::sq
{
namespace
{
constexpr int lookupSliceMs = 10;

struct Address
{
    sockaddr_storage storage {};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

std::vector<Address> lookUp (const std::string& host, int port, int extraFlags)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | extraFlags;

    addrinfo* results = nullptr;
    const auto service = std::to_string (port);

    if (getaddrinfo (host.c_str(), service.c_str(), &hints, &results) != 0 || results == nullptr)
        return {};

    std::vector<Address> addresses;

    for (auto* r = results; r != nullptr; r = r->ai_next)
    {
        if (r->ai_addr == nullptr || r->ai_addrlen > sizeof (sockaddr_storage))
            continue;

        Address a;
        std::memcpy (&a.storage, r->ai_addr, r->ai_addrlen);
        a.length = r->ai_addrlen;
        a.family = r->ai_family;
        addresses.push_back (a);
    }

    freeaddrinfo (results);
    return addresses;
}

/** One name lookup on a detached helper thread, which owns a share of this record: the
    waiting side may walk away at any time and the late result is simply dropped. */
struct PendingLookup
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::vector<Address> result;
};

/** The host's addresses; gives up (empty) as soon as shouldStop says so. Numeric hosts
    need no lookup and are answered at once. */
template <typename ShouldStop>
std::vector<Address> lookUpAbandonable (const std::string& host, int port, ShouldStop&& shouldStop)
{
    if (host.empty())
        return {};

    if (auto numeric = lookUp (host, port, AI_NUMERICHOST); ! numeric.empty())
        return numeric;

    auto pending = std::make_shared<PendingLookup>();

    try
    {
        std::thread ([pending, host, port]
                     {
                         pthread_setname_np (pthread_self(), "SQ lookup");
                         auto addresses = lookUp (host, port, 0);
                         const std::lock_guard<std::mutex> lock (pending->mutex);
                         pending->result = std::move (addresses);
                         pending->finished = true;
                         pending->done.notify_all();
                     })
            .detach();
    }
    catch (const std::system_error&)
    {
        return {}; // no thread to look it up on: reported as unreachable
    }

    std::unique_lock<std::mutex> lock (pending->mutex);

    while (! pending->finished)
    {
        if (shouldStop())
            return {};

        pending->done.wait_for (lock, std::chrono::milliseconds (lookupSliceMs));
    }

    return pending->result;
}

/** A console that vanishes from the network without closing the connection (cable pulled,
    power cut) is noticed by TCP keep-alive probes after about 11 seconds. */
void enableKeepAliveProbes (int fd)
{
    int on = 1, idle = 5, interval = 2, count = 3;
    setsockopt (fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof (on));
    setsockopt (fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof (idle));
    setsockopt (fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof (interval));
    setsockopt (fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof (count));
}

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }
} // namespace

Receiver::Receiver (juce::String hostToUse, int portToUse, StatusCallback statusCallback, MuteCallback muteCallback)
    : juce::Thread ("TALVOR SQ MIDI"),
      host (std::move (hostToUse)),
      port (portToUse),
      onStatus (std::move (statusCallback)),
      onMute (std::move (muteCallback))
{
    wakeFd = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    addListener (this);
}

Receiver::~Receiver()
{
    // Every wait of the thread also waits on the wake descriptor, so it leaves at once and
    // waiting without a time limit is quick; it never ends with the thread killed.
    signalThreadShouldExit();
    stopThread (-1);
    removeListener (this);

    if (wakeFd >= 0)
        ::close (wakeFd);
}

void Receiver::exitSignalSent()
{
    if (wakeFd >= 0)
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
    }
}

void Receiver::report (int state, const juce::String& message)
{
    if (onStatus)
        onStatus (OSCConnectionStatus { state, message });
}

//==============================================================================
void Receiver::resetParser() noexcept
{
    runningStatus.reset();
    pendingController.reset();
    channels = {};
}

std::vector<MuteMessage> Receiver::parseStream (const uint8_t* bytes, size_t size)
{
    std::vector<MuteMessage> mutes;

    if (bytes == nullptr)
        return mutes;

    for (size_t i = 0; i < size; ++i)
    {
        const uint8_t byte = bytes[i];

        // Real-time bytes (clock, start, stop, active sensing...) may stand anywhere in a MIDI
        // stream, even between the bytes of another message, and leave it intact.
        if (byte >= 0xf8)
            continue;

        if ((byte & 0x80) != 0)
        {
            // Any status byte, system messages included, starts a new message: a controller
            // still waiting for its value is dropped (in MIDI a value is never a status
            // byte), so a cut-off message cannot lend a status byte to a mute.
            pendingController.reset();
            runningStatus = byte;
            continue;
        }

        if (pendingController.has_value())
        {
            const uint8_t controller = *pendingController;
            pendingController.reset();

            auto& c = channels[(size_t) (*runningStatus & 0x0f)];

            switch (controller)
            {
                case 99: c.nrpnHigh = byte; break;
                case 98: c.nrpnLow = byte; break;
                case 6:  c.dataHigh = byte; break;
                case 38: c.dataLow = byte; break;
                default: break;
            }

            if (c.nrpnHigh.has_value() && c.nrpnLow.has_value() && c.dataHigh.has_value() && c.dataLow.has_value()
                && *c.nrpnHigh == 0)
            {
                mutes.push_back ({ (int) *c.nrpnLow, *c.dataLow != 0 });
                c = {};
            }

            continue;
        }

        if (runningStatus.has_value() && (*runningStatus & 0xf0) == 0xb0)
            pendingController = byte; // its value follows, perhaps in a later read
        // Any other data byte is skipped alone.
    }

    return mutes;
}

//==============================================================================
bool Receiver::waitUnlessStopped (int ms)
{
    const double end = nowMs() + ms;

    while (! threadShouldExit())
    {
        const double left = end - nowMs();

        if (left <= 0)
            return true;

        pollfd fds[1] {};
        fds[0].fd = wakeFd;
        fds[0].events = POLLIN;

        if (wakeFd < 0)
            wait ((int) std::min (left, 50.0));
        else
            ::poll (fds, 1, (int) std::ceil (left));
    }

    return false;
}

int Receiver::connectToConsole (const juce::String& trimmedHost, int usePort)
{
    const auto addresses = lookUpAbandonable (trimmedHost.toStdString(), usePort, [this] { return threadShouldExit(); });

    for (const auto& address : addresses)
    {
        if (threadShouldExit())
            return -1;

        const int fd = ::socket (address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);

        if (fd < 0)
            continue;

        bool connected = ::connect (fd, reinterpret_cast<const sockaddr*> (&address.storage), address.length) == 0;

        if (! connected && errno == EINPROGRESS)
        {
            const double end = nowMs() + connectTimeoutMs;

            while (! threadShouldExit())
            {
                const double left = end - nowMs();

                if (left <= 0)
                    break;

                pollfd fds[2] {};
                fds[0].fd = fd;
                fds[0].events = POLLOUT;
                fds[1].fd = wakeFd;
                fds[1].events = POLLIN;

                const int ready = ::poll (fds, wakeFd >= 0 ? 2 : 1, (int) std::min (std::ceil (left), 200.0));

                if (ready < 0 && errno != EINTR)
                    break;

                if (ready > 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0)
                {
                    int error = 0;
                    socklen_t length = sizeof (error);
                    connected = getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
                    break;
                }
            }
        }

        if (connected && ! threadShouldExit())
        {
            enableKeepAliveProbes (fd);
            return fd;
        }

        ::close (fd);
    }

    return -1;
}

void Receiver::readUntilClosed (int fd)
{
    std::vector<uint8_t> buffer ((size_t) readSize);

    while (! threadShouldExit())
    {
        pollfd fds[2] {};
        fds[0].fd = fd;
        fds[0].events = POLLIN;
        fds[1].fd = wakeFd;
        fds[1].events = POLLIN;

        const int ready = ::poll (fds, wakeFd >= 0 ? 2 : 1, readWaitMs);

        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            return; // a failed wait ends the connection
        }

        if (ready == 0 || (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) == 0)
            continue;

        const auto received = ::recv (fd, buffer.data(), buffer.size(), MSG_DONTWAIT);

        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;

        if (received <= 0)
            return; // closed by the console, or a read error

        for (const auto& mute : parseStream (buffer.data(), (size_t) received))
            if (onMute)
                onMute (mute);
    }
}

void Receiver::run()
{
    if (wakeFd >= 0)
    {
        uint64_t stale = 0; // a stop request before a restart must not keep waking us
        [[maybe_unused]] const auto drained = ::read (wakeFd, &stale, sizeof (stale));
    }

    const int usePort = port <= 0 ? defaultPort : port;

    if (usePort > 65535)
    {
        report (OSCConnectionStatus::error, "Invalid SQ MIDI port " + juce::String (port) + ".");
        return;
    }

    const auto trimmedHost = host.trim();

    if (trimmedHost.isEmpty())
    {
        report (OSCConnectionStatus::error, "Enter the SQ's IP address.");
        return;
    }

    while (! threadShouldExit())
    {
        report (OSCConnectionStatus::connecting);
        const int fd = connectToConsole (trimmedHost, usePort);

        if (threadShouldExit())
        {
            if (fd >= 0)
                ::close (fd);
            break;
        }

        if (fd < 0)
        {
            report (OSCConnectionStatus::error,
                    "Couldn't reach the SQ at " + trimmedHost + ":" + juce::String (usePort)
                        + " -- check the IP, and that the console's MIDI-over-TCP is enabled.");
        }
        else
        {
            report (OSCConnectionStatus::up);
            resetParser();
            readUntilClosed (fd);
            ::close (fd);

            if (threadShouldExit())
                break;

            report (OSCConnectionStatus::error, "The SQ closed the connection.");
        }

        if (! waitUnlessStopped (reconnectDelayMs))
            break;
    }
}
} // namespace talvor::sq
