#include "platform/JackClientHold.h"

#include "platform/JackClientGate.h"
#include "platform/JackConnections.h"

#include <jack/jack.h>

#include <dlfcn.h>

namespace talvor::platform
{
namespace
{
// The library is looked up at run time, as the framework's JACK devices do: a machine
// without JACK runs without it.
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

    auto onShutdown = reinterpret_cast<OnShutdownFunction> (::dlsym (library, "jack_on_shutdown"));
    if (onShutdown == nullptr)
        return;

    lossesBefore = JackServerLoss::numSeen();
    jack_status_t status {};
    client = JackClientGate::open ("TALVOR device scan", JackNoStartServer, &status);
    if (client != nullptr)
        onShutdown (static_cast<jack_client_t*> (client), [] (void*) { JackServerLoss::noteSeen(); }, nullptr);
}

JackClientHold::~JackClientHold()
{
    // Once a client of ours was told its server went away, libjack frees every client of the
    // process at the next open, this one too: closing it after that would free it twice. It
    // is left to libjack then.
    if (client != nullptr && JackServerLoss::numSeen() == lossesBefore)
        JackClientGate::close (static_cast<jack_client_t*> (client));
}
} // namespace talvor::platform
