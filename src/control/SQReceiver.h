#pragma once

#include "control/OSCConnectionStatus.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace talvor::sq
{
/** One input-channel mute change reported by an SQ console. Passed by value. */
struct MuteMessage
{
    int channel = 0;    // the 0-based SQ input number (the NRPN number's low byte)
    bool muted = false; // the data-entry low byte is not 0

    bool operator== (const MuteMessage& other) const noexcept { return channel == other.channel && muted == other.muted; }
    bool operator!= (const MuteMessage& other) const noexcept { return ! operator== (other); }
};

/** The worker thread "TALVOR SQ MIDI": connects by TCP to an Allen & Heath SQ, reads its
    MIDI control stream and reports every input mute (an NRPN sequence of controllers 99,
    98, 6 and 38 with NRPN high byte 0) to the mute callback. It never sends anything to
    the console.

    Status runs 1 (connecting), then 2 (connected), or 3 with a text. A bad port or an
    empty host ends the thread. An unreachable console, or a connection the console
    closes, is reported as 3 and tried again every `reconnectDelayMs`, from state 1.

    The owner starts it with `startThread (Priority::normal)`. Both callbacks run on the
    receiver's thread and must return promptly (post to the message thread instead of
    waiting for it).

    Deleting it never blocks for long and never kills the thread: a stop request wakes the
    thread at once out of any wait, a connect or a name lookup in progress included (the
    lookup runs on a small detached helper whose late result is ignored). Only the thread
    touches the socket; after the destructor has returned no callback runs. */
class Receiver : public juce::Thread,
                 private juce::Thread::Listener
{
public:
    using StatusCallback = std::function<void (OSCConnectionStatus)>;
    using MuteCallback = std::function<void (MuteMessage)>;

    static constexpr int defaultPort = 51325;
    static constexpr int connectTimeoutMs = 4000; // per address the host resolves to
    static constexpr int readWaitMs = 200;
    static constexpr int readSize = 4096;
    static constexpr int reconnectDelayMs = 2000;

    /** `host` as the user typed it (it is trimmed here); a port of 0 or less means 51325. */
    Receiver (juce::String host, int port, StatusCallback onStatus, MuteCallback onMute);
    ~Receiver() override;

    /** Appends the bytes to the pending bytes of the stream and decodes every complete
        controller message; gives the mutes found, in order. Real-time bytes (0xF8 to 0xFF)
        are ignored where they stand. Any other status byte sets the running status, and
        ends a controller message still waiting for its value. The
        receiver thread uses it for its connection; a test may use it on a receiver whose
        thread is not running. */
    std::vector<MuteMessage> parseStream (const uint8_t* bytes, size_t size);
    std::vector<MuteMessage> parseStream (const std::vector<uint8_t>& bytes) { return parseStream (bytes.data(), bytes.size()); }

    const juce::String& getHost() const noexcept { return host; }
    int getPort() const noexcept { return port; }

private:
    void run() override;
    void exitSignalSent() override;

    void report (int state, const juce::String& message = {});
    /** A connected socket, or -1 when no address answered (or a stop was asked). */
    int connectToConsole (const juce::String& trimmedHost, int usePort);
    /** Reads and decodes until the console closes, a read fails or a stop is asked. */
    void readUntilClosed (int fd);
    /** Waits for the time or a stop request; true when the time passed. */
    bool waitUnlessStopped (int ms);
    void resetParser() noexcept;

    const juce::String host;
    const int port;
    const StatusCallback onStatus; // called on the receiver thread only
    const MuteCallback onMute;     // called on the receiver thread only

    int wakeFd = -1; // eventfd, written by whoever asks the thread to stop

    // Parser state of one connection (receiver thread).
    struct ChannelControllers
    {
        std::optional<uint8_t> nrpnHigh, nrpnLow, dataHigh, dataLow; // controllers 99, 98, 6, 38
    };
    std::optional<uint8_t> runningStatus;
    std::optional<uint8_t> pendingController; // a controller number whose value has not arrived
    std::array<ChannelControllers, 16> channels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Receiver)
};
} // namespace talvor::sq
