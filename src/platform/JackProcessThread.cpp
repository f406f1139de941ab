#include "platform/JackProcessThread.h"

#include "platform/JackClientGate.h"
#include "platform/JackProcessCallback.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dlfcn.h>

namespace talvor::platform
{
namespace
{
using SetProcessCallback = int (*) (jack_client_t*, JackProcessCallback, void*);

// Written on the thread that opens a device (before the client is activated, so before any
// process thread reads them); read on the process threads.
std::atomic<SetProcessCallback> librarySetProcessCallback { nullptr };
// The framework's process callback: one function for all its devices, which tells them apart
// by the argument it registered with.
std::atomic<JackProcessCallback> deviceProcess { nullptr };

std::atomic<int> lateCycleMs { 0 }; // tests only

/** Runs the device's processing once, or, when tests ask for late cycles, again and again until
    the cycle is late (the device does what it does for a block each time). */
int processBlock (JackProcessCallback process, jack_nframes_t numFrames, void* device)
{
    int result = process (numFrames, device);
    if (const int late = lateCycleMs.load (std::memory_order_relaxed); late > 0)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (late);
        while (result == 0 && std::chrono::steady_clock::now() < end)
            result = process (numFrames, device);
    }
    return result;
}

/** Stand in for jack_client_open and jack_client_close for the framework's devices: they go
    through the gate, as every JACK client of the program does. The framework calls the open
    with the three arguments only. */
jack_client_t* gatedOpen (const char* clientName, jack_options_t options, jack_status_t* status, ...)
{
    return JackClientGate::open (clientName, options, status);
}

int gatedClose (jack_client_t* client)
{
    return JackClientGate::close (client);
}

/** Stands in for jack_set_process_callback for the framework's devices. */
int setProcessCallback (jack_client_t* client, JackProcessCallback process, void* device)
{
    const auto set = librarySetProcessCallback.load (std::memory_order_acquire);
    if (set == nullptr)
        return -1;

    // The framework registers the same function for every device (also with a null argument
    // as it closes one); anything else is passed on as it came.
    JackProcessCallback expected = nullptr;
    if (process == nullptr
        || ! (deviceProcess.compare_exchange_strong (expected, process, std::memory_order_acq_rel) || expected == process))
        return set (client, process, device);

    return set (client, &talvor_jack_process_without_cancellation, device);
}
} // namespace

bool JackProcessThread::isGuarded() noexcept
{
    return deviceProcess.load (std::memory_order_acquire) != nullptr;
}

void JackProcessThread::makeEveryCycleLateForTests (int milliseconds) noexcept
{
    lateCycleMs.store (milliseconds > 0 ? milliseconds : 0, std::memory_order_relaxed);
}
} // namespace talvor::platform

extern "C" int talvor_jack_process_device (jack_nframes_t numFrames, void* device)
{
    // On the client's process thread, with cancellation disabled.
    return talvor::platform::processBlock (talvor::platform::deviceProcess.load (std::memory_order_acquire), numFrames, device);
}

extern "C" void* talvor_jack_dlsym (void* library, const char* name)
{
    void* const function = ::dlsym (library, name);
    if (function == nullptr || name == nullptr)
        return function;
    if (std::strcmp (name, "jack_client_open") == 0)
        return reinterpret_cast<void*> (&talvor::platform::gatedOpen);
    if (std::strcmp (name, "jack_client_close") == 0)
        return reinterpret_cast<void*> (&talvor::platform::gatedClose);
    if (std::strcmp (name, "jack_set_process_callback") != 0)
        return function;

    talvor::platform::librarySetProcessCallback.store (reinterpret_cast<talvor::platform::SetProcessCallback> (function),
                                                      std::memory_order_release);
    return reinterpret_cast<void*> (&talvor::platform::setProcessCallback);
}
