#pragma once

// A JACK client of the tests' own (header only: only the jack test executable links libjack)
// that notes the clients the server registers and unregisters, such as the engine's device
// scans, each of which opens a client of its own.

#include <jack/jack.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace talvor::test
{
/** A JACK client of the test's own that notes every client the server registers and
    unregisters while it is active. */
class ClientWatch
{
public:
    ~ClientWatch()
    {
        if (client != nullptr)
            jack_client_close (client);
    }

    bool open()
    {
        jack_status_t status {};
        client = jack_client_open ("client watch", (jack_options_t) (JackNoStartServer | JackUseExactName), &status);
        if (client == nullptr)
            return false;
        jack_set_client_registration_callback (client, &ClientWatch::registered, this);
        return jack_activate (client) == 0;
    }

    /** Clients registered whose names begin so. */
    int countRegistered (const std::string& prefix) { return count (prefix, true); }
    /** Clients unregistered whose names begin so. */
    int countUnregistered (const std::string& prefix) { return count (prefix, false); }

    /** Whether every client registered since the watch began has gone again. */
    bool allGone()
    {
        const std::lock_guard<std::mutex> l (lock);
        int open = 0;
        for (const auto& [name, registering] : events)
            open += registering ? 1 : -1;
        return open == 0 && ! events.empty();
    }

    std::string describe()
    {
        const std::lock_guard<std::mutex> l (lock);
        std::string text;
        for (const auto& [name, registering] : events)
            text += (registering ? "+" : "-") + name + " ";
        return text;
    }

private:
    int count (const std::string& prefix, bool registered)
    {
        const std::lock_guard<std::mutex> l (lock);
        int n = 0;
        for (const auto& [name, registering] : events)
            n += registering == registered && name.rfind (prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    static void registered (const char* name, int registering, void* self)
    {
        auto& watch = *static_cast<ClientWatch*> (self);
        const std::lock_guard<std::mutex> l (watch.lock);
        watch.events.emplace_back (name, registering != 0);
    }

    jack_client_t* client = nullptr;
    std::mutex lock;
    std::vector<std::pair<std::string, bool>> events;
};
} // namespace talvor::test
