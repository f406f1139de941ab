#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace talvor
{
/** The network link to a Behringer X-Touch in its Xctl network mode: MIDI messages in UDP
    datagrams, exchanged with one unit.

    The link binds a UDP port (10111 unless told otherwise) on all local addresses, with
    broadcast on and without address or port sharing, and runs the worker thread "X-Touch".
    The thread learns the unit's address from the datagrams it receives, answers its probe,
    sends the handshake on a new connection and as a keep-alive every second, notices a unit
    that has been silent for more than six seconds, decodes faders, buttons and encoders
    into events for the message thread, and sends the messages that other code queues, one
    datagram each.

    Once a unit is connected, datagrams from any other address or port are ignored; while
    none is connected, a sender becomes the unit only with a datagram that holds at least
    one message a unit sends (the probe, a fader, a button or an encoder).

    Stopping never kills the thread: it waits at most 20 ms for the socket at a time and is
    woken at once by a stop request. */
class XTouchLink : public juce::Thread,
                   public juce::AsyncUpdater,
                   private juce::Thread::Listener
{
public:
    static constexpr int defaultPort = 10111;
    static constexpr int receiveBufferSize = 2048;
    static constexpr int waitSliceMs = 20;
    static constexpr uint32_t keepAlivePeriodMs = 1000;
    static constexpr uint32_t silenceTimeoutMs = 6000;

    /** One thing the unit did, or a change of the link. */
    struct Event
    {
        enum Type : int { fader = 0, button = 1, encoder = 2, connected = 3, disconnected = 4 };

        int type = fader;
        int index = 0;        // fader 0..7 strips, 8 main (the message's channel); button: note; encoder: 0..7
        int value = 0;        // fader: 0..16383; encoder: signed step count; else 0
        bool pressed = false; // button: note-on with a velocity above 0
        juce::String text;    // connected: the unit's IPv4 address

        bool operator== (const Event& o) const
        {
            return type == o.type && index == o.index && value == o.value && pressed == o.pressed && text == o.text;
        }
    };

    explicit XTouchLink (int port = defaultPort);
    ~XTouchLink() override;

    /** Binds the port and starts the thread. Empty on success and when it already runs,
        else the error text. A stopped link can be started again (with a fresh socket);
        events of the earlier run that were not delivered yet are dropped then. */
    juce::String start();
    /** Stops the thread, closes the socket and forgets the unit and the unsent messages.
        Events already waiting for the message thread are still delivered. */
    void stop();

    int getPort() const noexcept { return port; }

    /** Called on the message thread for every event, in arrival order. Set it before start. */
    std::function<void (const Event&)> onEvent;

    // Messages to the unit; any thread. Messages queued while no unit is known are lost.
    void queueSend (std::vector<uint8_t> message);
    void sendFader (int fader, int value);
    void sendNote (int note, int velocity);
    void sendScribbleStrip (int strip, const juce::String& upper, const juce::String& lower, int colour);
    void sendMeters (const std::vector<int>& levels);
    void sendAssignmentDisplay (int value);

    /** A scribble-strip line: the first seven bytes of the text's UTF-8 form, each byte from
        0x20 to 0x7F kept and every other one shown as "?", padded with spaces to seven. */
    static std::string formatScribbleLine (const juce::String& text);

    static const std::vector<uint8_t>& handshake();
    static const std::vector<uint8_t>& probe();
    static const std::vector<uint8_t>& probeReply();

    void handleAsyncUpdate() override;

private:
    void run() override;
    void exitSignalSent() override;

    struct Endpoint
    {
        uint32_t address = 0; // network byte order
        uint16_t port = 0;    // network byte order
        bool isKnown() const noexcept { return address != 0 && port != 0; }
    };

    void handleDatagram (const uint8_t* data, int size, Endpoint sender);
    void flushOutgoing();
    void keepAlive (uint32_t now);
    void sendTo (Endpoint to, const std::vector<uint8_t>& message) const;
    void post (std::vector<Event>& newEvents);
    void closeSocket();

    const int port;

    int socketFd = -1; // opened by start and closed by stop (message thread) while no thread runs; used by the thread
    int wakeFd = -1;   // eventfd written by a stop request

    // Guarded by linkLock: the thread and the message thread.
    juce::CriticalSection linkLock;
    Endpoint peer;
    bool connected = false;
    uint32_t lastReceiveTime = 0; // the millisecond counter; compared by unsigned difference
    std::vector<std::vector<uint8_t>> outgoing;

    // Guarded by eventLock: filled by the thread, emptied on the message thread.
    juce::CriticalSection eventLock;
    std::vector<Event> events;

    // The thread only.
    std::vector<uint8_t> receiveBuffer;
    std::vector<std::vector<uint8_t>> sending;
    std::vector<Event> decoded;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XTouchLink)
};
} // namespace talvor
