#pragma once

#include "control/ConsoleProfile.h"
#include "control/OSC.h"
#include "control/OSCConnectionStatus.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace talvor
{
/** The worker thread "TALVOR OSC" of one console link over UDP.

    Talking profiles (WING, X32 / M32) bind any free local port, resolve the console's
    address, send the profile's keep-alive at once and then every 5000 ms, accept datagrams
    only from the console's address and port, and can send through `send`. Listening
    profiles (DiGiCo, custom) bind the given port, with no address or port sharing, on the
    host when it is an address of this computer and on all interfaces otherwise, and
    accept any sender.

    The owner constructs it and starts it with `startThread (Priority::normal)`. Both
    callbacks run on the receiver's thread: they must return promptly and never wait for
    the message thread (post instead). Status runs 1 then 2, or 1 then 3 and the thread
    ends.

    Deleting it never blocks for long and never kills the thread: the thread is woken at
    once and notices the stop within one short slice, a pending name lookup included
    (the lookup runs on a small detached helper whose late result is ignored). After the
    destructor has returned no callback runs and the socket is closed. */
class OSCReceiver : public juce::Thread,
                    private juce::Thread::Listener
{
public:
    using StatusCallback = std::function<void (OSCConnectionStatus)>;
    using MessageCallback = std::function<void (osc::Message)>;

    /** `host` is already trimmed. The owner passes the profile's default port when the
        user's port is 0 or less. */
    OSCReceiver (ConsoleProfile profile, juce::String host, int port,
                 StatusCallback onStatus, MessageCallback onMessage);
    ~OSCReceiver() override;

    /** Sends one datagram to the console. Does nothing for an empty packet, before a
        talking link is up, after it ended, and for listening profiles. Any thread. */
    void send (const std::vector<uint8_t>& packet);
    void send (const void* data, size_t size);

    ConsoleProfile getProfile() const noexcept { return profile; }
    const juce::String& getHost() const noexcept { return host; }
    int getPort() const noexcept { return port; }

    /** True while a talking link is up. */
    bool canSend() const noexcept { return canSendFlag.load(); }

private:
    void run() override;
    void exitSignalSent() override;

    void report (int state, const juce::String& message = {});
    bool bindListeningSocket (int fd, int usePort);
    void closeSocket();

    const ConsoleProfile profile;
    const juce::String host;
    const int port;
    const StatusCallback onStatus;   // called on the receiver thread only
    const MessageCallback onMessage; // called on the receiver thread only

    int wakeFd = -1; // eventfd, written by whoever asks the thread to stop

    // Guarded by sendLock: written by the receiver thread, read by send() on any thread.
    juce::CriticalSection sendLock;
    int socketFd = -1;
    juce::String resolvedAddress; // dotted IPv4
    int resolvedPort = 0;
    uint32_t destinationAddress = 0; // network byte order
    uint16_t destinationPort = 0;    // network byte order

    std::atomic<bool> canSendFlag { false };

    std::vector<uint8_t> receiveBuffer; // receiver thread only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OSCReceiver)
};

/** The first IPv4 address of a host (a name or dotted text) from the operating system's
    lookup for datagram sockets, as dotted text; empty when the host is empty or does not
    resolve. Blocks for as long as the lookup takes. */
juce::String resolveIPv4Address (const juce::String& host);
} // namespace talvor
