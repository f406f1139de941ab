#pragma once

/* The process callback that the framework's JACK devices register with JACK's library (see
   platform/JackProcessThread.h), in C so that C and C++ share it. */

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

#ifdef __cplusplus
}
#endif
