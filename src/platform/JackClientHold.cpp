#include "platform/JackClientHold.h"

#include "platform/JackClientGate.h"
#include "platform/JackConnections.h"

#include <jack/jack.h>

#include <dlfcn.h>

namespace talvor::platform
{
namespace
{
using OnShutdownFunction = void (*) (jack_client_t*, JackShutdownCallback, void*);
} // namespace

JackClientHold::JackClientHold()
{
    auto* library = JackClientGate::library();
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
