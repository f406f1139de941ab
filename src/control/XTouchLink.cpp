/*
 * Runs a UDP link to one X-Touch unit. start binds the socket and starts the thread. The thread's
 * run loop polls the socket and an eventfd, decodes each datagram, adopts and keeps the peer, and
 * flushes messages other threads queue. Incoming events reach the message thread through the
 * eventLock-guarded vector and an async update. Outgoing messages travel the other way through the
 * linkLock-guarded queue, which flushOutgoing swaps out so sending happens with no lock held. stop
 * wakes the thread through the eventfd, waits for it to end, then closes the socket.
 */
#include "control/XTouchLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace talvor
{
namespace
{
// Segment patterns indexed by one decimal digit; sendAssignmentDisplay picks two of them, for the
// tens and the units of its value.
constexpr uint8_t sevenSegmentDigits[10] = { 0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F };
// Each of the two scribble lines in sendScribbleStrip is cut or padded to exactly this many bytes.
constexpr size_t scribbleLineBytes = 7;

/** What one datagram from the unit holds. */
struct Decoded
{
    bool probe = false;      // the unit's probe SysEx
    bool recognised = false; // at least one message a unit sends: the probe, a fader, button or encoder
};

/** Decodes raw MIDI bytes without running status. A message cut off by the end of the
    datagram, a SysEx without its end, and any system byte other than F0 end the datagram. */
Decoded decodeDatagram (const uint8_t* d, int n, std::vector<XTouchLink::Event>& out)
{
    Decoded result;
    int i = 0;

    // Each branch advances i by the bytes it consumed, so the loop ends at n or at a break.
    while (i < n)
    {
        const uint8_t status = d[i];

        // With no running status, a stray data byte cannot continue an earlier message, so it is
        // skipped alone.
        if (status < 0x80) // a data byte where a status belongs
        {
            ++i;
            continue;
        }

        const uint8_t kind = status & 0xF0;

        // Pitch bend, note on, note off and control change each take two data bytes.
        if (kind == 0xE0 || kind == 0x90 || kind == 0x80 || kind == 0xB0)
        {
            // The second data byte is d[i + 2]. With i = 5 and n = 7 it would be d[7], past the
            // end, so decoding stops.
            if (i + 2 >= n)
                break;

            const int data1 = d[i + 1] & 0x7F;
            const int data2 = d[i + 2] & 0x7F;
            i += 3;

            XTouchLink::Event e;

            if (kind == 0xE0)
            {
                e.type = XTouchLink::Event::fader;
                e.index = status & 0x0F;
                // A 14-bit value with the low seven bits first: data1 = 0 and data2 = 64 give
                // 8192.
                e.value = data2 * 128 + data1;
            }
            else if (kind == 0xB0)
            {
                // Only controllers 16 to 23 are encoders. Other controllers are consumed but give
                // no event and do not make the datagram recognised.
                if (data1 < 16 || data1 > 23)
                    continue;

                e.type = XTouchLink::Event::encoder;
                e.index = data1 - 16;
                // Bit 6 gives the direction and the low four bits the step count: 0x43 gives -3
                // and 0x05 gives +5.
                e.value = (data2 & 0x40) != 0 ? -(data2 & 0x0F) : (data2 & 0x0F);
            }
            else
            {
                e.type = XTouchLink::Event::button;
                e.index = data1;
                // A note off, or a note on with velocity 0, is reported as a release.
                e.pressed = kind == 0x90 && data2 != 0;
            }

            out.push_back (e);
            result.recognised = true;
        }
        else if (kind == 0xC0 || kind == 0xD0)
        {
            // These carry one data byte. The jump may pass n, which simply ends the loop.
            i += 2;
        }
        else if (kind == 0xA0)
        {
            // Only the status byte is consumed here; the data-byte branch then skips its data
            // bytes.
            ++i; // its data bytes are passed over one by one
        }
        else if (status == 0xF0)
        {
            // The search for F7 starts after the F0. No F7 before the end means the SysEx is
            // incomplete, so decoding stops.
            const auto* end = std::find (d + i + 1, d + n, (uint8_t) 0xF7);
            if (end == d + n)
                break;

            // The length counts both the F0 and the F7.
            const auto length = (size_t) (end - (d + i)) + 1;
            const auto& probe = XTouchLink::probe();

            // Only an exact match with the probe counts. Any other complete SysEx is passed over
            // without being recognised.
            if (length == probe.size() && std::equal (probe.begin(), probe.end(), d + i))
            {
                result.probe = true;
                result.recognised = true;
            }

            i += (int) length;
        }
        else
        {
            break; // F1 to FF: the rest of the datagram is not looked at
        }
    }

    return result;
}

// Formats an IPv4 address given in network byte order as dotted text, or returns empty text when
// inet_ntop fails.
juce::String dottedText (uint32_t addressNetworkOrder)
{
    in_addr a {};
    a.s_addr = addressNetworkOrder;
    char buffer[INET_ADDRSTRLEN] = {};
    return inet_ntop (AF_INET, &a, buffer, sizeof (buffer)) != nullptr ? juce::String (buffer) : juce::String();
}
} // namespace

// A function-local static, built on the first call and shared by every link.
const std::vector<uint8_t>& XTouchLink::handshake()
{
    static const std::vector<uint8_t> bytes { 0xF0, 0x00, 0x00, 0x66, 0x14, 0x00, 0xF7 };
    return bytes;
}

const std::vector<uint8_t>& XTouchLink::probe()
{
    static const std::vector<uint8_t> bytes { 0xF0, 0x00, 0x20, 0x32, 0x58, 0x54, 0x00, 0xF7 };
    return bytes;
}

const std::vector<uint8_t>& XTouchLink::probeReply()
{
    static const std::vector<uint8_t> bytes { 0xF0, 0x00, 0x20, 0x32, 0x58, 0x54, 0x01, 0xF7 };
    return bytes;
}

// The eventfd is non-blocking, so the drain in run and the write in exitSignalSent never block. If
// creation fails, wakeFd stays -1 and the thread polls the socket alone, slice by slice.
// Registering as a listener makes exitSignalSent run on each stop request.
XTouchLink::XTouchLink (int portToUse) : juce::Thread ("X-Touch"), port (portToUse)
{
    wakeFd = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    addListener (this);
}

// stop comes first so the thread posts nothing more. cancelPendingUpdate then keeps
// handleAsyncUpdate from running during destruction, and undelivered events are dropped.
XTouchLink::~XTouchLink()
{
    stop();
    removeListener (this);
    cancelPendingUpdate();

    {
        const juce::ScopedLock lock (eventLock);
        events.clear();
    }

    if (wakeFd >= 0)
        ::close (wakeFd);
}

juce::String XTouchLink::start()
{
    // While the thread runs, the socket already bound stays in use and no error is reported.
    if (isThreadRunning())
        return {};

    // A plain socket: no SO_REUSEADDR, so no other program can bind the port beside us
    // and take the unit's datagrams.
    const int fd = ::socket (AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);

    if (fd >= 0)
    {
        int on = 1;
        setsockopt (fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof (on));

        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl (INADDR_ANY);
        local.sin_port = htons (static_cast<uint16_t> (port));

        // Binds to all local addresses on the configured port.
        if (::bind (fd, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) != 0)
        {
            ::close (fd);
            return "UDP port " + juce::String (port) + " is in use by another program (or blocked by the firewall)";
        }
    }
    else
    {
        return "UDP port " + juce::String (port) + " is in use by another program (or blocked by the firewall)";
    }

    // Set before the thread starts, while no thread can read it.
    socketFd = fd;

    {
        // Events of an earlier run describe a connection that no longer exists.
        const juce::ScopedLock lock (eventLock);
        events.clear();
    }

    {
        const juce::ScopedLock lock (linkLock);
        // Forgetting the peer means a unit from an earlier run must again send a recognised
        // message before it counts as connected.
        peer = {};
        connected = false;
        outgoing.clear();
    }

    // If the thread cannot start, the socket is closed so a later start can bind the port again.
    if (! startThread (juce::Thread::Priority::normal))
    {
        closeSocket();
        return "Couldn't start the X-Touch thread.";
    }

    return {};
}

void XTouchLink::stop()
{
    // The thread is woken at once and leaves within one wait slice, so waiting without a
    // time limit is quick and never ends with the thread killed.
    signalThreadShouldExit();
    // -1 waits with no time limit.
    stopThread (-1);

    // The thread uses the socket without a lock, so it is closed only after the thread has ended.
    closeSocket();

    const juce::ScopedLock lock (linkLock);
    peer = {};
    connected = false;
    outgoing.clear();
}

void XTouchLink::closeSocket()
{
    if (socketFd >= 0)
    {
        ::close (socketFd);
        socketFd = -1;
    }
}

// JUCE calls this on each stop request. Adding to the eventfd counter makes the poll in run return
// at once. The write's result is ignored.
void XTouchLink::exitSignalSent()
{
    if (wakeFd >= 0)
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
    }
}

//==============================================================================
void XTouchLink::queueSend (std::vector<uint8_t> message)
{
    // Any thread may queue. flushOutgoing takes the queue under the same lock.
    const juce::ScopedLock lock (linkLock);
    outgoing.push_back (std::move (message));
}

void XTouchLink::sendFader (int fader, int value)
{
    // Clamped to 14 bits and sent low seven bits first, on the MIDI channel given by the fader's
    // low nibble: 10000 becomes 0x10 then 0x4E.
    const int v = juce::jlimit (0, 16383, value);
    queueSend ({ (uint8_t) (0xE0 + (fader & 0x0F)), (uint8_t) (v & 0x7F), (uint8_t) ((v >> 7) & 0x7F) });
}

void XTouchLink::sendNote (int note, int velocity)
{
    // A note on, on the first MIDI channel, with note and velocity masked to seven bits.
    queueSend ({ 0x90, (uint8_t) (note & 0x7F), (uint8_t) (velocity & 0x7F) });
}

void XTouchLink::sendScribbleStrip (int strip, const juce::String& upper, const juce::String& lower, int colour)
{
    // After the header, the strip index is added to 0x20 and the colour byte follows. The reserve
    // of 22 covers the 7 header bytes, two 7-byte lines and F7.
    std::vector<uint8_t> m { 0xF0, 0x00, 0x00, 0x66, 0x58, (uint8_t) (0x20 + (strip & 7)), (uint8_t) (colour & 0x7F) };
    m.reserve (22);

    for (const auto* text : { &upper, &lower })
    {
        const auto line = formatScribbleLine (*text);
        m.insert (m.end(), line.begin(), line.end());
    }

    m.push_back (0xF7);
    queueSend (std::move (m));
}

void XTouchLink::sendMeters (const std::vector<int>& levels)
{
    // One byte per strip after the status: the strip goes in the high nibble and the level in the
    // low nibble, so strip 3 at level 5 is 0x35. Strips without a level get 0.
    std::vector<uint8_t> m { 0xD0 };
    m.reserve (9);

    for (int strip = 0; strip < 8; ++strip)
    {
        const int level = strip < (int) levels.size() ? juce::jlimit (0, 8, levels[(size_t) strip]) : 0;
        m.push_back ((uint8_t) ((strip << 4) | level));
    }

    queueSend (std::move (m));
}

void XTouchLink::sendAssignmentDisplay (int value)
{
    const int v = juce::jlimit (0, 99, value);
    // Two controllers share one 0xB0 status byte: 0x60 takes the tens digit and 0x61 the units, so
    // 42 shows 4 and 2.
    queueSend ({ 0xB0, 0x60, sevenSegmentDigits[v / 10], 0x61, sevenSegmentDigits[v % 10] });
}

std::string XTouchLink::formatScribbleLine (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    std::string line;

    for (size_t i = 0; utf8[i] != 0 && line.size() < scribbleLineBytes; ++i)
    {
        const auto byte = (uint8_t) utf8[i];
        line.push_back (byte >= 0x20 && byte <= 0x7F ? (char) byte : '?');
    }

    line.resize (scribbleLineBytes, ' ');
    return line;
}

//==============================================================================
void XTouchLink::run()
{
    // Reading resets the eventfd counter. On a zero counter the non-blocking read just fails.
    if (wakeFd >= 0)
    {
        uint64_t stale = 0; // a stop request before a restart must not keep waking us
        [[maybe_unused]] const auto drained = ::read (wakeFd, &stale, sizeof (stale));
    }

    // Sized once per run; recvfrom cuts off anything longer.
    receiveBuffer.resize ((size_t) receiveBufferSize);
    // The first keep-alive goes out one period after the thread starts.
    uint32_t tick = juce::Time::getMillisecondCounter();

    while (! threadShouldExit())
    {
        pollfd fds[2] {};
        fds[0].fd = socketFd;
        fds[0].events = POLLIN;
        fds[1].fd = wakeFd;
        fds[1].events = POLLIN;

        // Returns on a datagram, on a stop request, or after one slice. When wakeFd is -1, only
        // the socket is polled.
        const int ready = ::poll (fds, wakeFd >= 0 ? 2 : 1, waitSliceMs);

        // On any poll error other than EINTR, waiting one slice keeps a lasting error from
        // spinning the loop.
        if (ready < 0 && errno != EINTR)
            wait (waitSliceMs);

        if (threadShouldExit())
            break;

        // One datagram is read per pass. Further datagrams keep the socket readable, so the next
        // poll returns at once.
        if (ready > 0 && (fds[0].revents & POLLIN) != 0)
        {
            sockaddr_in sender {};
            socklen_t senderLength = sizeof (sender);
            const auto received = ::recvfrom (socketFd, receiveBuffer.data(), receiveBuffer.size(), MSG_DONTWAIT,
                                              reinterpret_cast<sockaddr*> (&sender), &senderLength);

            // The address and port stay in network byte order, as Endpoint holds them.
            if (received > 0 && sender.sin_family == AF_INET)
                handleDatagram (receiveBuffer.data(), (int) received, { sender.sin_addr.s_addr, sender.sin_port });
        }

        // Runs on every pass, so queued messages leave within about one slice.
        flushOutgoing();

        const uint32_t now = juce::Time::getMillisecondCounter();

        // The unsigned difference stays correct when the millisecond counter wraps.
        if (now - tick >= keepAlivePeriodMs)
        {
            tick = now;
            keepAlive (now);
        }
    }
}

void XTouchLink::handleDatagram (const uint8_t* data, int size, Endpoint sender)
{
    // The thread-only vector is reused; post empties it again.
    decoded.clear();
    const auto what = decodeDatagram (data, size, decoded);
    bool isNewConnection = false;

    {
        const juce::ScopedLock lock (linkLock);

        if (connected)
        {
            if (sender.address != peer.address || sender.port != peer.port)
                return; // another sender while a unit is connected
        }
        else if (! what.recognised)
        {
            return; // nothing a unit sends: not taken for one
        }

        // For a connected unit any datagram, recognised or not, restarts the silence timer.
        peer = sender;
        lastReceiveTime = juce::Time::getMillisecondCounter();

        if (! connected)
        {
            connected = true;
            isNewConnection = true;
        }
    }

    if (isNewConnection)
    {
        // The handshake goes out at once, ahead of anything queued.
        sendTo (sender, handshake());

        Event e;
        e.type = Event::connected;
        e.text = dottedText (sender.address);
        // Placed first, so the connected event reaches onEvent before the controls in the same
        // datagram.
        decoded.insert (decoded.begin(), e);
    }

    if (what.probe)
        queueSend (probeReply());

    post (decoded);
}

void XTouchLink::flushOutgoing()
{
    Endpoint to;

    {
        const juce::ScopedLock lock (linkLock);

        if (outgoing.empty())
            return;

        // What was queued for a unit that has since fallen silent is dropped: while it is gone
        // only the keep-alives go out, and everything is sent again when it returns.
        if (! connected)
        {
            outgoing.clear();
            return;
        }

        // Swapping lets other threads keep queueing while sending happens without the lock.
        // sending is empty here because it is cleared after every flush.
        std::swap (outgoing, sending);
        to = peer;
    }

    if (to.isKnown())
        for (const auto& message : sending)
            sendTo (to, message);

    sending.clear();
}

void XTouchLink::keepAlive (uint32_t now)
{
    Endpoint to;
    bool lost = false;

    {
        const juce::ScopedLock lock (linkLock);

        // After more than 6000 ms without a datagram the unit is marked lost. peer is kept, so the
        // keep-alive below still reaches it.
        if (connected && now - lastReceiveTime > silenceTimeoutMs)
        {
            connected = false;
            lost = true;
        }

        to = peer;
    }

    if (lost)
    {
        std::vector<Event> e (1);
        e.front().type = Event::disconnected;
        post (e);
    }

    // The keep-alive also goes to a unit that fell silent, so it reconnects by sending again.
    if (to.isKnown())
        sendTo (to, handshake());
}

void XTouchLink::sendTo (Endpoint to, const std::vector<uint8_t>& message) const
{
    sockaddr_in destination {};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = to.address;
    destination.sin_port = to.port;

    // Failures (a full buffer, an unreachable unit) are ignored: the next refresh or
    // keep-alive follows soon.
    ::sendto (socketFd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
              reinterpret_cast<const sockaddr*> (&destination), sizeof (destination));
}

// Repeated triggerAsyncUpdate calls may combine, so one handleAsyncUpdate can deliver the events
// of several posts.
void XTouchLink::post (std::vector<Event>& newEvents)
{
    if (newEvents.empty())
        return;

    {
        const juce::ScopedLock lock (eventLock);
        events.insert (events.end(), newEvents.begin(), newEvents.end());
    }

    newEvents.clear();
    triggerAsyncUpdate();
}

// Swapping out under the lock lets onEvent run without it. Events posted during delivery wait for
// the next update.
void XTouchLink::handleAsyncUpdate()
{
    std::vector<Event> delivering;

    {
        const juce::ScopedLock lock (eventLock);
        std::swap (delivering, events);
    }

    for (const auto& e : delivering)
        if (onEvent)
            onEvent (e);
}
} // namespace talvor
