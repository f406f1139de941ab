#include "platform/JackConnections.h"

#include "platform/JackClientGate.h"
#include "platform/JackProcessCallback.h"
#include "platform/Log.h"

#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <utility>

namespace talvor::platform
{
namespace
{
/** The few JACK calls the keeper makes, from the library loaded at run time (as the
    framework's JACK devices load it), so that TALVOR runs on a machine without JACK. Its client
    opens and closes through JackClientGate. */
struct JackLibrary
{
    decltype (&::jack_on_shutdown) onShutdown = nullptr;
    decltype (&::jack_get_ports) getPorts = nullptr;
    decltype (&::jack_port_by_name) portByName = nullptr;
    decltype (&::jack_port_flags) portFlags = nullptr;
    decltype (&::jack_port_get_all_connections) allConnections = nullptr;
    decltype (&::jack_port_connected_to) connectedTo = nullptr;
    decltype (&::jack_connect) connect = nullptr;
    decltype (&::jack_free) free = nullptr;
    decltype (&::jack_set_port_connect_callback) setPortConnectCallback = nullptr;
    decltype (&::jack_activate) activate = nullptr;
    decltype (&::jack_port_by_id) portById = nullptr;
    decltype (&::jack_port_name) portName = nullptr;
    bool loaded = false;

    static const JackLibrary& get()
    {
        static const JackLibrary library;
        return library;
    }

private:
    JackLibrary()
    {
        void* handle = JackClientGate::library();
        if (handle == nullptr)
            return;

        loaded = load (handle, onShutdown, "jack_on_shutdown") && load (handle, getPorts, "jack_get_ports")
              && load (handle, portByName, "jack_port_by_name") && load (handle, portFlags, "jack_port_flags")
              && load (handle, allConnections, "jack_port_get_all_connections")
              && load (handle, connectedTo, "jack_port_connected_to") && load (handle, connect, "jack_connect")
              && load (handle, free, "jack_free")
              && load (handle, setPortConnectCallback, "jack_set_port_connect_callback")
              && load (handle, activate, "jack_activate") && load (handle, portById, "jack_port_by_id")
              && load (handle, portName, "jack_port_name");
    }

    template <typename Function>
    static bool load (void* handle, Function& function, const char* name)
    {
        function = reinterpret_cast<Function> (::dlsym (handle, name));
        return function != nullptr;
    }
};

/** A list of names that JACK allocated, freed with it. */
class NameList
{
public:
    NameList (const JackLibrary& l, const char** n) : library (l), names (n) {}
    ~NameList()
    {
        if (names != nullptr)
            library.free (static_cast<void*> (names));
    }

    bool isNull() const noexcept { return names == nullptr; }
    const char* const* begin() const noexcept { return names; }

private:
    const JackLibrary& library;
    const char** names;

    JUCE_DECLARE_NON_COPYABLE (NameList)
};

struct Noted
{
    JackConnection connection;
    juce::String deviceClient; // the other end's client when it was one of our devices, else empty
};

struct Memory
{
    juce::String server; // the server the connections were noted on
    std::vector<Noted> connections;
    // Connections restore() made that the server's state did not show yet when last read, with
    // the time they were made: JACK shows a connection from its next cycle on, so a remember()
    // right after a restore() (a second restart at once) may miss them.
    std::vector<std::pair<Noted, double>> unconfirmed;
};

// Longer than any JACK cycle, a busy server's included.
constexpr double showsWithinMs = 2000.0;

Memory& memory() // message thread
{
    static Memory m;
    return m;
}

/** The server that JACK clients made now talk to, as libjack chooses it. */
juce::String currentServerName()
{
    const auto name = juce::SystemStats::getEnvironmentVariable ("JACK_DEFAULT_SERVER", {});
    return name.isNotEmpty() ? name : juce::String ("default");
}

juce::String clientOf (const juce::String& portName)
{
    return portName.upToFirstOccurrenceOf (":", false, false);
}

bool containsConnection (const std::vector<Noted>& list, const JackConnection& connection)
{
    for (const auto& noted : list)
        if (noted.connection == connection)
            return true;
    return false;
}

juce::String describe (const JackConnection& c)
{
    return c.source + " -> " + c.destination;
}
} // namespace

//==============================================================================
namespace
{
std::atomic<bool>& lossSeen()
{
    static std::atomic<bool> seen { false };
    return seen;
}

std::atomic<uint64_t>& lossesSeen()
{
    static std::atomic<uint64_t> n { 0 };
    return n;
}
} // namespace

void JackServerLoss::noteSeen() noexcept
{
    lossesSeen().fetch_add (1);
    lossSeen().store (true);
}
bool JackServerLoss::wasSeen() noexcept { return lossSeen().load(); }
void JackServerLoss::clientOpening() noexcept { lossSeen().store (false); }
uint64_t JackServerLoss::numSeen() noexcept { return lossesSeen().load(); }

//==============================================================================
/** Hands the server's notices of connections made or removed from JACK's notification thread
    to the message thread. A notice can come before the server's state shows the change (it
    shows from the server's next cycle on, and a notice may overtake that cycle): until the
    state shows each change told of, the connections are noted again every few milliseconds,
    so that the change is noted as soon as it can be seen. */
struct JackConnectionKeeper::Notices : private juce::AsyncUpdater, private juce::Timer
{
    explicit Notices (const juce::String& own) : ownName (own) {}
    ~Notices() override
    {
        cancelPendingUpdate();
        stopTimer();
    }

    /** JACK's notification thread, with its cancellation held off (platform/JackProcessCallback.h):
        a and b are the output and the input port. */
    static void note (jack_port_id_t a, jack_port_id_t b, int connected, Notices& notices)
    {
        const auto& jack = JackLibrary::get();
        auto* source = jack.portById (notices.handle, a);
        auto* destination = jack.portById (notices.handle, b);
        const char* sourceName = source != nullptr ? jack.portName (source) : nullptr;
        const char* destinationName = destination != nullptr ? jack.portName (destination) : nullptr;
        if (sourceName == nullptr || destinationName == nullptr)
            return;
        if (! isOwnPort (juce::CharPointer_UTF8 (sourceName), notices.ownName)
            && ! isOwnPort (juce::CharPointer_UTF8 (destinationName), notices.ownName))
            return;
        {
            const std::lock_guard<std::mutex> lock (notices.arrivedLock);
            notices.arrived.push_back ({ sourceName, destinationName, connected != 0, 0.0 });
        }
        notices.triggerAsyncUpdate();
    }

    /** The client is let go: nothing more is noted through it. Message thread. */
    void forget()
    {
        keeper = nullptr;
        stopTimer();
        awaited.clear();
    }

    const juce::String ownName;
    jack_client_t* handle = nullptr; // set before JACK may call in
    const std::atomic<bool>* serverGone = nullptr; // the client's own flag; set before JACK may call in
    JackConnectionKeeper* keeper = nullptr; // message thread; null once the client is let go

private:
    struct Change
    {
        std::string source, destination;
        bool connected;
        double toldAtMs; // message thread
    };

    void handleAsyncUpdate() override
    {
        std::vector<Change> told;
        {
            const std::lock_guard<std::mutex> lock (arrivedLock);
            told.swap (arrived);
        }
        const double now = juce::Time::getMillisecondCounterHiRes();
        for (auto& change : told)
            awaited.push_back ({ std::move (change.source), std::move (change.destination), change.connected, now });
        noteAgain();
    }

    void timerCallback() override { noteAgain(); }

    /** Whether the server's state shows the change (or one of its ports is gone, and with it
        the change). */
    bool shows (const Change& change) const
    {
        const auto& jack = JackLibrary::get();
        auto* source = jack.portByName (handle, change.source.c_str());
        if (source == nullptr || jack.portByName (handle, change.destination.c_str()) == nullptr)
            return true;
        return (jack.connectedTo (source, change.destination.c_str()) != 0) == change.connected;
    }

    void noteAgain()
    {
        if (keeper == nullptr)
        {
            forget();
            return;
        }
        // What the state shows is looked at before the connections are noted: a change seen
        // here is in what is noted next.
        // A server that went away shows nothing more.
        const double now = juce::Time::getMillisecondCounterHiRes();
        std::vector<Change> stillAwaited;
        for (auto& change : awaited)
            if (! serverGone->load() && ! shows (change) && now - change.toldAtMs < showsWithinMs)
                stillAwaited.push_back (std::move (change));
        awaited = std::move (stillAwaited);

        if (keeper->onConnectionsChanged != nullptr)
            keeper->onConnectionsChanged(); // may let a client whose server went away go (forget()); this object stays

        if (keeper == nullptr || awaited.empty())
            stopTimer();
        else if (! isTimerRunning())
            startTimer (10);
    }

    std::mutex arrivedLock;
    std::vector<Change> arrived; // guarded by arrivedLock: JACK's notification thread adds
    std::vector<Change> awaited; // message thread: told of, not yet shown
};

struct JackConnectionKeeper::Client
{
    jack_client_t* handle = nullptr;
    juce::String server;
    std::atomic<bool> serverGone { false }; // set on JACK's own thread when the server goes away
    // Whether restore() has been done since our clients last opened (prepare()): until then
    // the server shows only what our devices connected themselves. Message thread.
    bool restored = false;
    // Given to JACK's notification thread for as long as it may call in.
    std::unique_ptr<Notices> notices;
};

namespace
{
std::atomic<bool>& restoresHeld()
{
    static std::atomic<bool> held { false };
    return held;
}
} // namespace

void JackConnectionKeeper::holdRestores (bool held) noexcept
{
    restoresHeld().store (held);
}

JackConnectionKeeper::JackConnectionKeeper (juce::String ownClientName) : ownName (std::move (ownClientName)) {}

JackConnectionKeeper::~JackConnectionKeeper()
{
    cancelPendingUpdate();
    closeClient();
}

bool JackConnectionKeeper::isOwnPort (const juce::String& portName, const juce::String& ownClientName)
{
    if (! portName.containsChar (':') || ownClientName.isEmpty())
        return false;

    const auto name = clientOf (portName);
    if (name == ownClientName)
        return true;
    if (! name.startsWith (ownClientName + "-"))
        return false;
    const auto suffix = name.substring (ownClientName.length() + 1);
    return suffix.length() == 2 && suffix.containsOnly ("0123456789") && suffix != "00";
}

std::vector<JackConnection> JackConnectionKeeper::getRemembered()
{
    std::vector<JackConnection> result;
    for (const auto& noted : memory().connections)
        result.push_back (noted.connection);
    return result;
}

bool JackConnectionKeeper::openClient()
{
    const auto& jack = JackLibrary::get();
    if (! jack.loaded)
        return false;

    auto opened = std::make_unique<Client>();
    opened->server = currentServerName();
    JackServerLoss::clientOpening();
    jack_status_t status {};
    opened->handle = JackClientGate::open ((ownName + " connections").toRawUTF8(), JackNoStartServer, &status);
    if (opened->handle == nullptr)
        return false;

    jack.onShutdown (opened->handle, [] (void* gone)
    {
        static_cast<std::atomic<bool>*> (gone)->store (true);
        JackServerLoss::noteSeen();
    }, &opened->serverGone);

    // The server sends its notices to active clients only. With no ports and no process
    // callback the client still takes no part in the server's cycle. Should it not activate,
    // the changes are noted only when remember() is called.
    opened->notices = std::make_unique<Notices> (ownName);
    opened->notices->handle = opened->handle;
    opened->notices->serverGone = &opened->serverGone;
    opened->notices->keeper = this;
    if (jack.setPortConnectCallback (opened->handle, &talvor_jack_port_connect_without_cancellation, opened->notices.get()) == 0)
        jack.activate (opened->handle);

    client = std::move (opened);
    return true;
}

void JackConnectionKeeper::closeClient()
{
    if (client == nullptr)
        return;
    client->notices->forget();
    // A client whose server went away is never closed: the library frees it itself when
    // this process next opens a client, and closing it after that would free it twice. What
    // its notification thread was given stays until then, and so for good.
    if (! client->serverGone.load())
    {
        JackClientGate::close (client->handle);
    }
    else
    {
        static auto* const keptForLibrary = new std::vector<std::unique_ptr<Notices>>(); // message thread
        keptForLibrary->push_back (std::move (client->notices));
    }
    client.reset();
}

void JackConnectionKeeper::handleAsyncUpdate()
{
    closeClient();
}

void JackConnectionKeeper::release()
{
    if (client != nullptr)
        triggerAsyncUpdate();
}

void JackConnectionKeeper::remember (const juce::StringArray& deviceClients)
{
    if (client == nullptr)
        return;
    if (client->serverGone.load())
    {
        closeClient(); // what the last look found stays
        return;
    }
    // What the server shows before the restore, or after a client of ours heard that its
    // server went away, is not what the user connected: what was noted stays.
    if (! client->restored || JackServerLoss::wasSeen())
        return;

    const auto& jack = JackLibrary::get();
    const NameList ports (jack, jack.getPorts (client->handle, nullptr, nullptr, 0));
    if (ports.isNull())
        return;

    std::vector<Noted> found;
    bool anyOwnPort = false;
    for (auto* const* name = ports.begin(); *name != nullptr; ++name)
    {
        const juce::String portName { juce::CharPointer_UTF8 (*name) };
        if (! isOwnPort (portName, ownName))
            continue;
        anyOwnPort = true;

        auto* port = jack.portByName (client->handle, *name);
        if (port == nullptr)
            continue;
        const bool isInput = (jack.portFlags (port) & JackPortIsInput) != 0;

        const NameList peers (jack, jack.allConnections (client->handle, port));
        if (peers.isNull())
            continue;
        for (auto* const* peer = peers.begin(); *peer != nullptr; ++peer)
        {
            const juce::String other { juce::CharPointer_UTF8 (*peer) };
            const JackConnection connection = isInput ? JackConnection { other, portName } : JackConnection { portName, other };
            // A connection between two of our ports shows from both ends.
            if (! containsConnection (found, connection))
                found.push_back ({ connection, deviceClients.contains (clientOf (other)) ? clientOf (other) : juce::String() });
        }
    }

    // Our clients are not there (closed, or dropped by the server): nothing to learn.
    if (! anyOwnPort)
        return;

    auto& m = memory();
    const double now = juce::Time::getMillisecondCounterHiRes();
    std::vector<std::pair<Noted, double>> stillUnconfirmed;
    for (auto& [noted, madeAt] : m.unconfirmed)
    {
        if (containsConnection (found, noted.connection) || now - madeAt > showsWithinMs)
            continue;
        if (jack.portByName (client->handle, noted.connection.source.toRawUTF8()) != nullptr
            && jack.portByName (client->handle, noted.connection.destination.toRawUTF8()) != nullptr)
        {
            found.push_back (noted);
            stillUnconfirmed.emplace_back (noted, madeAt);
        }
    }

    m.server = client->server;
    m.connections = std::move (found);
    m.unconfirmed = std::move (stillUnconfirmed);
}

bool JackConnectionKeeper::prepare()
{
    cancelPendingUpdate();
    if (client != nullptr && (client->serverGone.load() || client->server != currentServerName()))
        closeClient();
    if (client != nullptr)
        client->restored = false;
    return client != nullptr || openClient();
}

bool JackConnectionKeeper::restore (const juce::StringArray& deviceClients, bool mayOpenClient)
{
    cancelPendingUpdate();

    if (restoresHeld().load())
        return false;

    const bool usable = client != nullptr && ! client->serverGone.load() && client->server == currentServerName();
    if (! usable && ! mayOpenClient)
        return false;
    if (client != nullptr && ! usable)
        closeClient();
    if (client == nullptr && ! openClient())
        return ! JackLibrary::get().loaded; // tried again later; without JACK there is nothing to do

    // From here on the server shows what the user has connected to our ports.
    client->restored = true;
    auto& m = memory();
    if (m.server != client->server)
        return true;

    const auto& jack = JackLibrary::get();
    const double now = juce::Time::getMillisecondCounterHiRes();
    int made = 0;
    juce::StringArray notMade;
    for (const auto& noted : m.connections)
    {
        // A device that is no longer ours is not patched in again.
        if (noted.deviceClient.isNotEmpty() && ! deviceClients.contains (noted.deviceClient))
            continue;

        const auto& c = noted.connection;
        auto* source = jack.portByName (client->handle, c.source.toRawUTF8());
        auto* destination = jack.portByName (client->handle, c.destination.toRawUTF8());
        if (source == nullptr || destination == nullptr)
        {
            notMade.add (describe (c) + " (no such port now)");
            continue;
        }
        if (jack.connectedTo (source, c.destination.toRawUTF8()) != 0)
            continue; // the device made it again

        const int error = jack.connect (client->handle, c.source.toRawUTF8(), c.destination.toRawUTF8());
        if (error == 0)
        {
            ++made;
            m.unconfirmed.emplace_back (noted, now);
        }
        else if (error != EEXIST) // made by the device, not shown yet
        {
            notMade.add (describe (c) + " (error " + juce::String (error) + ")");
        }
    }

    if (made > 0 || ! notMade.isEmpty())
        logLine ("JACK connections made again: " + juce::String (made)
                 + (notMade.isEmpty() ? juce::String() : "; not made again: " + notMade.joinIntoString (", ")));
    return true;
}
} // namespace talvor::platform

extern "C" void talvor_jack_note_port_connect (jack_port_id_t a, jack_port_id_t b, int connected, void* notices)
{
    talvor::platform::JackConnectionKeeper::Notices::note (a, b, connected,
                                                          *static_cast<talvor::platform::JackConnectionKeeper::Notices*> (notices));
}
