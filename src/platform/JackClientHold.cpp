#include "platform/JackClientHold.h"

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
} // namespace

JackClientHold::JackClientHold()
{
    library = ::dlopen ("libjack.so.0", RTLD_LAZY);
    if (library == nullptr)
        library = ::dlopen ("libjack.so", RTLD_LAZY);
    if (library == nullptr)
        return;

    if (auto open = reinterpret_cast<OpenFunction> (::dlsym (library, "jack_client_open")))
    {
        jack_status_t status {};
        client = open ("TALVOR device scan", JackNoStartServer, &status);
    }
}

JackClientHold::~JackClientHold()
{
    if (client != nullptr)
        if (auto close = reinterpret_cast<CloseFunction> (::dlsym (library, "jack_client_close")))
            close (static_cast<jack_client_t*> (client));
    if (library != nullptr)
        ::dlclose (library);
}
} // namespace talvor::platform
