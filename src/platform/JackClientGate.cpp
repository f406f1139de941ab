#include "platform/JackClientGate.h"

#include "platform/Log.h"

#include <jack/jack.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

namespace talvor::platform::JackClientGate
{
namespace
{
using Clock = std::chrono::steady_clock;
using OpenFunction = jack_client_t* (*) (const char*, jack_options_t, jack_status_t*, ...);
using CloseFunction = int (*) (jack_client_t*);

/** JACK's open and close (none without JACK). */
struct Library
{
    OpenFunction open = nullptr;
    CloseFunction close = nullptr;

    static const Library& get()
    {
        static const Library functions;
        return functions;
    }

private:
    Library()
    {
        void* handle = JackClientGate::library();
        if (handle == nullptr)
            return;
        auto* o = reinterpret_cast<OpenFunction> (::dlsym (handle, "jack_client_open"));
        auto* c = reinterpret_cast<CloseFunction> (::dlsym (handle, "jack_client_close"));
        if (o != nullptr && c != nullptr)
        {
            open = o;
            close = c;
        }
    }
};

/** One open or close, from its caller to the gate's thread and back. */
struct Call
{
    bool isOpen = true;
    std::string name;               // open: the client's name
    jack_options_t options {};      // open
    jack_client_t* client = nullptr; // open: what it gave; close: the client to close
    jack_status_t status {};         // open
    int result = -1;                 // close
    bool done = false;               // guarded by the gate's lock
    bool abandoned = false;          // guarded by the gate's lock: its caller gave up waiting
};

struct Gate
{
    std::mutex lock;
    std::condition_variable work;     // the gate's thread waits here for calls
    std::condition_variable answered; // callers wait here for theirs
    std::deque<std::shared_ptr<Call>> queue; // guarded by lock
    std::shared_ptr<Call> current;           // guarded by lock: the call inside the library now
    Clock::time_point currentSince;          // guarded by lock
    bool threadStarted = false;              // guarded by lock
    bool exiting = false;                    // guarded by lock: the process is exiting
    bool toldNotAnswering = false;           // guarded by lock: this spell of silence is logged
    std::atomic<int> limitMs { answerLimitMs };
};

Gate& gate()
{
    // Never destroyed: its thread may still be inside JACK's library as the process exits.
    static Gate* const made = []
    {
        auto* g = new Gate();
        // From the start of the exit on, a call that comes back does nothing more (the log and
        // the library's own state may be going). Taking the lock waits for a line being logged.
        std::atexit ([]
        {
            auto& exiting = gate();
            const std::lock_guard<std::mutex> l (exiting.lock);
            exiting.exiting = true;
            exiting.work.notify_all();
        });
        // A copy of the process made by fork has no gate thread: its gate starts afresh (with
        // the lock free, taken around the fork).
        ::pthread_atfork ([] { gate().lock.lock(); },
                          [] { gate().lock.unlock(); },
                          []
                          {
                              auto& copy = gate();
                              copy.queue.clear();
                              copy.current.reset();
                              copy.threadStarted = false;
                              copy.toldNotAnswering = false;
                              copy.lock.unlock();
                          });
        return g;
    }();
    return *made;
}

thread_local uint64_t unansweredHere = 0;

/** JACK's library talks to its server through a socket it writes with write(): once the server
    has died, a write raises SIGPIPE, which would end the process. The library blocks that signal
    in the thread that opens the process's first client, which is always the gate's thread now;
    so every thread that opens or closes a client through the gate, and so goes on to use one
    (activate, connect, register ports), blocks it itself, as that thread used to. A write to a
    dead server then fails with EPIPE, and the library says the server is gone. */
void blockBrokenPipeSignal() noexcept
{
    sigset_t brokenPipe;
    ::sigemptyset (&brokenPipe);
    ::sigaddset (&brokenPipe, SIGPIPE);
    ::pthread_sigmask (SIG_BLOCK, &brokenPipe, nullptr);
}

Clock::duration limit (const Gate& g)
{
    return std::chrono::milliseconds (g.limitMs.load (std::memory_order_relaxed));
}

/** With the lock held: whether the call in the library has been there too long. */
bool isStuck (const Gate& g, Clock::time_point now)
{
    return g.current != nullptr && now - g.currentSince >= limit (g);
}

juce::String seconds (Clock::duration d)
{
    return juce::String (std::chrono::duration<double> (d).count(), 1);
}

/** With the lock held, on a caller's thread: logs the first give-up of a spell of silence. */
void noteNotAnswering (Gate& g)
{
    if (std::exchange (g.toldNotAnswering, true) || g.current == nullptr)
        return;
    logLine (juce::String ("JACK DID NOT ANSWER: ") + (g.current->isOpen ? "opening" : "closing") + " the JACK client \""
             + juce::String (juce::CharPointer_UTF8 (g.current->name.c_str())) + "\" has waited in JACK's library for more than "
             + seconds (limit (g)) + " s; no JACK client can be opened until it comes back");
}

void run (Gate& g)
{
    blockBrokenPipeSignal();
    const auto& library = Library::get();
    std::unique_lock<std::mutex> l (g.lock);
    for (;;)
    {
        g.work.wait (l, [&g] { return g.exiting || ! g.queue.empty(); });
        if (g.exiting)
            return;

        auto call = std::move (g.queue.front());
        g.queue.pop_front();
        if (call->isOpen && call->abandoned)
            continue; // nobody waits for this client any more: not opened at all

        g.current = call;
        g.currentSince = Clock::now();
        const bool isOpen = call->isOpen;
        const std::string name = call->name;
        const auto options = call->options;
        auto* const client = call->client;
        l.unlock();

        jack_status_t status {};
        jack_client_t* opened = nullptr;
        int result = -1;
        if (isOpen)
            opened = library.open (name.c_str(), options, &status);
        else
            result = library.close (client);

        l.lock();
        const auto took = Clock::now() - g.currentSince;
        g.current.reset();
        if (g.exiting)
            return; // the process is ending: the client goes with it

        if (isOpen)
        {
            call->client = opened;
            call->status = status;
            if (call->abandoned && opened != nullptr)
            {
                // Its caller took it for failed: closed next, before anything else.
                auto closing = std::make_shared<Call>();
                closing->isOpen = false;
                closing->name = name;
                closing->client = opened;
                g.queue.push_front (std::move (closing));
            }
        }
        else
        {
            call->result = result;
        }
        call->done = true;

        if (std::exchange (g.toldNotAnswering, false))
            logLine (juce::String ("JACK answered again: ") + (isOpen ? "opening" : "closing") + " the JACK client \""
                     + juce::String (juce::CharPointer_UTF8 (name.c_str())) + "\" came back after " + seconds (took) + " s");
        g.answered.notify_all();
    }
}

/** With the lock held: queues a call for the gate's thread, starting that thread first. */
void enqueue (Gate& g, std::shared_ptr<Call> call)
{
    if (! g.threadStarted)
    {
        g.threadStarted = true;
        std::thread ([&g]
        {
            ::pthread_setname_np (::pthread_self(), "TALVOR JACK");
            run (g);
        }).detach();
    }
    g.queue.push_back (std::move (call));
    g.work.notify_one();
}

/** With the lock held: waits for the call until the limit; false, the call given up, when it
    did not come back in time. */
bool waitFor (Gate& g, std::unique_lock<std::mutex>& l, Call& call, Clock::time_point since)
{
    if (g.answered.wait_until (l, since + limit (g), [&call] { return call.done; }))
        return true;
    call.abandoned = true;
    ++unansweredHere;
    noteNotAnswering (g);
    return false;
}
} // namespace

jack_client_t* open (const char* clientName, jack_options_t options, jack_status_t* status)
{
    jack_status_t unused {};
    if (status == nullptr)
        status = &unused;
    *status = JackFailure;
    blockBrokenPipeSignal();

    // Options that take further arguments are not passed on.
    jassert ((options & (JackServerName | JackLoadName | JackLoadInit | JackSessionID)) == 0);
    options = static_cast<jack_options_t> (options & ~(JackServerName | JackLoadName | JackLoadInit | JackSessionID));

    if (Library::get().open == nullptr)
        return nullptr;

    auto& g = gate();
    auto call = std::make_shared<Call>();
    call->isOpen = true;
    call->name = clientName != nullptr ? clientName : "";
    call->options = options;

    std::unique_lock<std::mutex> l (g.lock);
    const auto now = Clock::now();
    if (isStuck (g, now))
    {
        ++unansweredHere;
        noteNotAnswering (g);
        return nullptr;
    }
    enqueue (g, call);
    if (! waitFor (g, l, *call, now))
        return nullptr;
    *status = call->status;
    return call->client;
}

int close (jack_client_t* client)
{
    blockBrokenPipeSignal();
    if (client == nullptr || Library::get().close == nullptr)
        return -1;

    auto& g = gate();
    auto call = std::make_shared<Call>();
    call->isOpen = false;
    call->client = client;

    std::unique_lock<std::mutex> l (g.lock);
    const auto now = Clock::now();
    // Queued either way: the client is closed once the library lets it.
    const bool stuck = isStuck (g, now);
    enqueue (g, call);
    if (stuck)
    {
        ++unansweredHere;
        noteNotAnswering (g);
        return -1;
    }
    if (! waitFor (g, l, *call, now))
        return -1;
    return call->result;
}

bool isAnswering() noexcept
{
    auto& g = gate();
    const std::lock_guard<std::mutex> l (g.lock);
    return ! isStuck (g, Clock::now());
}

uint64_t numUnansweredOnThisThread() noexcept
{
    return unansweredHere;
}

juce::String describeNotAnswering()
{
    const auto folder = "/dev/shm/jack_db-" + juce::String ((int) ::getuid());
    return "JACK did not answer within " + juce::String (gate().limitMs.load() / 1000.0, 0)
         + " seconds, so no JACK device can be used now. A JACK program that crashed or was killed can leave JACK's "
           "shared files locked ("
         + folder + "): quit every JACK program and remove that folder, or restart this computer.";
}

void* library() noexcept
{
    static void* const handle = []
    {
        void* loaded = ::dlopen ("libjack.so.0", RTLD_LAZY);
        return loaded != nullptr ? loaded : ::dlopen ("libjack.so", RTLD_LAZY);
    }();
    return handle;
}

void setAnswerLimitForTests (int milliseconds) noexcept
{
    gate().limitMs.store (milliseconds > 0 ? milliseconds : answerLimitMs, std::memory_order_relaxed);
}
} // namespace talvor::platform::JackClientGate
