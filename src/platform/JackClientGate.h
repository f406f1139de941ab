#pragma once

#include <jack/types.h>
#include <juce_core/juce_core.h>

#include <cstdint>

/** Every open and close of a JACK client in this program, the framework's devices' included,
    goes through JackClientGate. Why: JACK's client library opens and closes clients under one
    lock of the whole process, and the first client a process opens (and the first again after
    its last one closed) attaches the library's shared metadata database in /dev/shm first. A
    JACK program that is killed or crashes while it attaches that database can leave it locked
    for good: from then on every client open on this machine waits forever, whether a server
    runs or not, and so does every later open and close in the process that waits behind it. A
    server that hangs holds an open up the same way.

    So no thread of ours calls the library's open or close itself. Each call is carried out by
    the gate's own thread, one after the other in the order they came, and the caller waits for
    it at most answerLimitMs. A call that takes longer is left to that thread, and JACK counts as
    not answering until it comes back (which may be never): meanwhile every further open fails
    at once, and every close is queued for that thread and returns at once. An open that comes
    back after its caller gave up has its client closed by the gate's thread right away. Once
    the process has begun to exit, a call that comes back late does nothing more.

    Every thread that opens or closes a client through the gate has SIGPIPE blocked from then
    on, as the library blocks it in a thread that opens a client: the library writes to its
    server's socket, and a write once the server has died must fail, not end the program.

    Any thread; the gate's thread is never joined, so a call stuck in the library holds up
    neither a quit nor the process's exit. */
namespace talvor::platform::JackClientGate
{
/** How long one open or close may take before JACK counts as not answering. A client open
    takes a tenth of a second or so, a few seconds on a loaded machine under a sanitizer. */
constexpr int answerLimitMs = 10000;

/** As jack_client_open with no option that takes further arguments (no server name: the
    library reads JACK_DEFAULT_SERVER, as usual). Null, with JackFailure in status, when JACK's
    library is missing, when JACK does not answer in time, and at once while it is not
    answering. */
jack_client_t* open (const char* clientName, jack_options_t options, jack_status_t* status);

/** As jack_client_close. A close that does not finish in time (or that is asked for while JACK
    is not answering) is finished by the gate's thread whenever the library lets it; this
    returns -1 then. The client is the gate's from this call on either way. */
int close (jack_client_t* client);

/** Whether JACK answers: false while an open or close has been in the library for longer than
    answerLimitMs. */
bool isAnswering() noexcept;

/** How many calls made on the calling thread gave up waiting, or failed at once because JACK
    was not answering (the library then did not do what was asked). */
uint64_t numUnansweredOnThisThread() noexcept;

/** What a person reads when JACK does not answer: what happened and what clears it. */
juce::String describeNotAnswering();

/** JACK's client library, loaded on first use (as the framework's JACK devices load it) and
    kept for the life of the process: it makes static state of its own as it loads (its locks
    among it), which unloading it would strand, and which its other users in this process share.
    Null without JACK: a machine without it runs without it. */
void* library() noexcept;

/** Tests only: a shorter time before JACK counts as not answering (0: answerLimitMs). */
void setAnswerLimitForTests (int milliseconds) noexcept;
} // namespace talvor::platform::JackClientGate
