#include "platform/JackClientHold.h"

#include "platform/JackConnections.h"

#include <jack/jack.h>

#include <dlfcn.h>

namespace talvor::platform
{
namespace
{
// The library is looked up at run time, as the framework's JACK devices do: a machine
// without JACK runs without it.
using OpenFunction = jack_client_t* (*) (const char*, jack_options_t, jack_status_t*, ...);
using CloseFunction = int (*) (jack_client_t*);
using OnShutdownFunction = void (*) (jack_client_t*, JackShutdownCallback, void*);

/** JACK's client library, loaded on first use and kept for the life of the process: it makes
    static state of its own as it loads (its locks among it), which unloading it would strand,
    and which its other users in this process (the framework's devices) share. Null without
    JACK. */
void* jackLibrary()
{
    static void* const library = []
    {
        void* handle = ::dlopen ("libjack.so.0", RTLD_LAZY);
        return handle != nullptr ? handle : ::dlopen ("libjack.so", RTLD_LAZY);
    }();
    return library;
}
} // namespace

JackClientHold::JackClientHold()
{
    auto* library = jackLibrary();
    if (library == nullptr)
        return;

    auto open = reinterpret_cast<OpenFunction> (::dlsym (library, "jack_client_open"));
    auto onShutdown = reinterpret_cast<OnShutdownFunction> (::dlsym (library, "jack_on_shutdown"));
    if (open == nullptr || onShutdown == nullptr)
        return;

    lossesBefore = JackServerLoss::numSeen();
    jack_status_t status {};
    client = open ("TALVOR device scan", JackNoStartServer, &status);
    if (client != nullptr)
        onShutdown (static_cast<jack_client_t*> (client), [] (void*) { JackServerLoss::noteSeen(); }, nullptr);
}

JackClientHold::~JackClientHold()
{
    // Once a client of ours was told its server went away, libjack frees every client of the
    // process at the next open, this one too: closing it after that would free it twice. It
    // is left to libjack then.
    if (client != nullptr && JackServerLoss::numSeen() == lossesBefore)
        if (auto close = reinterpret_cast<CloseFunction> (::dlsym (jackLibrary(), "jack_client_close")))
            close (static_cast<jack_client_t*> (client));
}
} // namespace talvor::platform
