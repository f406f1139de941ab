#pragma once

/* The callbacks that run on JACK's library's own threads with their cancellation held off: the
   process callback that the framework's JACK devices register (see platform/JackProcessThread.h)
   and the connection keeper's port-connect notice (platform/JackConnections.h). In C so that C
   and C++ share them. */

#include <jack/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Runs talvor_jack_process_device with the thread's cancellation disabled, then restores it:
    a cancel that came meanwhile acts there, inside this call. Written in C (JackProcessCallback.c)
    so that its frame holds nothing any compiler unwinds: no cleanup, no exception table, no
    noexcept region. A cancel acting in it (or in the instructions before cancellation is
    disabled, where a sanitizer's bookkeeping calls run) unwinds straight back into JACK's
    library; a C++ frame with an exception table that does not list the spot ends the program. */
int talvor_jack_process_without_cancellation (jack_nframes_t numFrames, void* device);

/** The device's own processing for one cycle (platform/JackProcessThread.cpp). */
int talvor_jack_process_device (jack_nframes_t numFrames, void* device);

/** Runs talvor_jack_note_port_connect with the thread's cancellation disabled, then restores it,
    as above. JACK's library cancels its notification thread, asynchronously, as it closes the
    client: a cancel landing in the middle of the keeper's work would leave a lock taken (the
    keeper's, the message queue's or the allocator's) for good. */
void talvor_jack_port_connect_without_cancellation (jack_port_id_t a, jack_port_id_t b, int connected, void* notices);

/** The connection keeper's own handling of a port-connect notice (platform/JackConnections.cpp). */
void talvor_jack_note_port_connect (jack_port_id_t a, jack_port_id_t b, int connected, void* notices);

#ifdef __cplusplus
}
#endif
