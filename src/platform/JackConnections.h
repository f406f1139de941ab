#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

extern "C" void talvor_jack_note_port_connect (uint32_t a, uint32_t b, int connected, void* notices);

namespace talvor::platform
{
/** A connection between two JACK ports, by full port name ("client:port"), from an output
    port (source) to an input port (destination). */
struct JackConnection
{
    juce::String source, destination;

    bool operator== (const JackConnection& other) const noexcept
    {
        return source == other.source && destination == other.destination;
    }
};

/** What libjack believes of the server since this process last opened a JACK client. When
    any one client of a process is told that its server went away (as the keeper's client can
    be while the server runs on, when its notification channel fails), libjack takes the
    server for gone in the whole process: the next client the process opens has it close
    every client of the process first, running devices included, without a word to them.
    Any thread. */
namespace JackServerLoss
{
    /** A client of ours was told its server went away. */
    void noteSeen() noexcept;
    /** Whether that happened since a client was last opened here. */
    bool wasSeen() noexcept;
    /** A client is about to be opened here: libjack starts afresh with it. */
    void clientOpening() noexcept;
    /** How many times a client of ours was told so, ever. */
    uint64_t numSeen() noexcept;
} // namespace JackServerLoss

/** Keeps the connections of this program's own JACK ports across a close and reopen of its
    JACK clients. JACK drops every connection of a client that closes, and a device that opens
    again connects only the ports of the client it plays through: what other programs (or the
    user) connected to ours would be gone after every restart of the audio.

    Our ports are those of the clients named like ours: the name given, or that name with the
    "-01" to "-99" that JACK appends when the name is taken (a second device of ours). While
    they are open, remember() notes their connections: when they are about to close, and now
    and then while they run, since a server that dies takes them along unannounced. When our
    clients have opened again on the same server, restore() makes each noted connection again
    whose two ports exist then; nothing that was not connected when last noted is connected.
    A connection to a client that served as one of our devices comes back only while that
    client still does: after a change of device the old one is not patched in again.

    A change the person makes right before the server dies would be lost (or undone) were the
    connections only noted now and then: the server tells the keeper's client of every
    connection made or removed, and onConnectionsChanged says so on the message thread, so
    that they are noted again at once.

    What was noted lasts as long as the process (an engine built anew finds it). Message
    thread only. The keeper talks to the server through a client of its own, opened by
    prepare() or restore() and closed once our clients are closed (release()). That client
    has no ports and no process callback, so it takes no part in the server's cycle; it is
    activated only so that the server sends it its notices. remember() only reads the server's
    shared state, so it never waits for the server; the calls that do (opening, activating and
    closing that client, connecting ports) come right after our own clients opened or closed,
    when the server has just answered. The JACK library is loaded when first needed; without
    it nothing happens. */
class JackConnectionKeeper : private juce::AsyncUpdater
{
public:
    explicit JackConnectionKeeper (juce::String ownClientName);
    ~JackConnectionKeeper() override;

    /** Notes the connections our ports have now. deviceClients: the JACK clients our devices
        play through. Keeps what was noted before when the keeper's client is not open, its
        server has gone or none of our ports is there; also while our clients opened again
        and restore() has not yet been done on them (until then the server shows only what
        the devices connected themselves, not what was noted), and once any JACK client of
        this process has been told that its server went away (what is left of a server that
        died says nothing of what the user connected). */
    void remember (const juce::StringArray& deviceClients);

    /** Our clients are about to open: opens the keeper's client now (or keeps the one still
        open, calling off a pending release()), so that the restore() that follows need not
        open one. True when the keeper's client is open. From here on remember() learns
        nothing until restore() has been done. */
    bool prepare();

    /** Our clients have opened and connected their devices: opens the keeper's client (or
        keeps the one still open) and connects again what was noted on this server, where both
        ports exist. deviceClients as for remember(). Logs what it made and what it could not.
        True once that is done (or there is no JACK library); false when it has still to be
        done: with mayOpenClient false, a keeper whose client is not open (or whose server
        went away) does nothing; a client that could not be opened, too. */
    bool restore (const juce::StringArray& deviceClients, bool mayOpenClient = true);

    /** For tests: while held, restore() does nothing and says it has still to be done, as it
        does when the keeper's client cannot open. Any thread. */
    static void holdRestores (bool held) noexcept;

    /** Our clients are closing (after remember()): the keeper's client closes when the
        message loop next turns, unless a restore() comes first (a restart keeps it). */
    void release();

    /** Called on the message thread after the server told the keeper's client that a
        connection of one of our ports was made or removed. A notice can come before the
        server's state shows the change: the call is then repeated every few milliseconds
        until the state shows it (for at most 2 s, and not once the server is gone). It may
        come at any moment while that client is open, between prepare() and restore() and
        after a loss too: remember() decides whether what the server shows then is worth
        noting. */
    std::function<void()> onConnectionsChanged;

    /** Whether the keeper's own client is open. */
    bool isClientOpen() const noexcept { return client != nullptr; }

    /** The connections noted last, process-wide. */
    static std::vector<JackConnection> getRemembered();

    /** Whether a JACK port name belongs to a client named like ownClientName. */
    static bool isOwnPort (const juce::String& portName, const juce::String& ownClientName);

private:
    struct Client;
    struct Notices;
    friend void ::talvor_jack_note_port_connect (uint32_t, uint32_t, int, void*);

    void handleAsyncUpdate() override;
    bool openClient();
    void closeClient();

    juce::String ownName;
    std::unique_ptr<Client> client; // message thread

    JUCE_DECLARE_NON_COPYABLE (JackConnectionKeeper)
};
} // namespace talvor::platform
