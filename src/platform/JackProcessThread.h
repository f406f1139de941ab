#pragma once

#include <cstdint>

/** The framework's JACK devices look up every JACK function they call through this instead of
    dlsym (their source is compiled with dlsym named so, see src/CMakeLists.txt). It hands out
    JACK's own functions, except that the process callback a device registers runs inside
    talvor::platform::JackProcessThread's guard, and that their clients open and close through
    talvor::platform::JackClientGate. */
extern "C" void* talvor_jack_dlsym (void* library, const char* name);

namespace talvor::platform
{
/** JACK's library ends a client's process thread by cancelling it asynchronously (pthread_cancel
    of a thread set to asynchronous cancellation) whenever the client is deactivated: at every
    stop of a JACK device, so at every stop of the engine and every session opened. The cancel
    lands wherever that thread happens to be. Inside the framework's device processing (its
    port-buffer look-ups, the lock around its callback, the zeroing of outputs) or our callback,
    code that may not be unwound asynchronously, it ends the whole process (std::terminate).

    So the process callback of every framework JACK device runs with cancellation disabled
    around all of the device's processing: a cancel that comes meanwhile waits, and acts as the
    hold ends, from where the thread unwinds straight back into JACK's library, where the
    library's own code is stopped as it would have been anyway. The frame that holds it is C
    (platform/JackProcessCallback.c), with nothing to unwind. The thread's cancellation type
    stays as the library set it: disabled cancellation holds off both kinds, and nothing inside
    turns it on again (what does, such as a callback's own hold-off, restores it to disabled).
    Any thread. */
namespace JackProcessThread
{
    /** Whether the framework's JACK devices register their process callbacks through the guard
        (true once one did: the framework looks the function up when it first opens a device). */
    bool isGuarded() noexcept;

    /** Tests only: every process callback of a JACK device is made late by running the device's
        own processing again and again for this many milliseconds (0: off, the default), so that
        a stop's cancel comes while it runs, as it does for a cycle held up on a busy machine. */
    void makeEveryCycleLateForTests (int milliseconds) noexcept;
} // namespace JackProcessThread
} // namespace talvor::platform
