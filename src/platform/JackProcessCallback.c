#include "platform/JackProcessCallback.h"

#include <pthread.h>

int talvor_jack_process_without_cancellation (jack_nframes_t numFrames, void* device)
{
    int previous = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate (PTHREAD_CANCEL_DISABLE, &previous);

    const int result = talvor_jack_process_device (numFrames, device);

    /* A cancel that came meanwhile acts here (JACK's library set the type to asynchronous). */
    pthread_setcancelstate (previous, NULL);
    return result;
}

void talvor_jack_port_connect_without_cancellation (jack_port_id_t a, jack_port_id_t b, int connected, void* notices)
{
    int previous = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate (PTHREAD_CANCEL_DISABLE, &previous);

    talvor_jack_note_port_connect (a, b, connected, notices);

    /* A cancel that came meanwhile acts here, where nothing is held. */
    pthread_setcancelstate (previous, NULL);
}
