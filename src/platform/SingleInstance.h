#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace talvor::platform
{
/** One mixer per user. The first launch holds a lock file in the per-user folder and
    listens on a Unix-domain socket there (mode 0600, peers of another user are refused);
    a later launch finds the lock taken and hands its command line over that socket.

    A hand-over is one connection that sends the command line as UTF-8 and closes. The
    listener serves its clients side by side: each has maxMessageMs from its accept to send
    the whole text, so a slow or silent client holds up neither other launches nor the
    quit. */
class SingleInstance
{
public:
    /** Called on the listener thread with each command line handed over. */
    using HandOver = std::function<void (const juce::String& commandLine)>;
    /** Called on the listener thread when a hand-over is refused, with the reason. */
    using Refused = std::function<void (const juce::String& reason)>;

    explicit SingleInstance (juce::File folder);
    ~SingleInstance();

    struct Acquisition
    {
        enum class Outcome
        {
            acquired,       // this process is the running instance
            heldByAnother,  // another launch of this user holds the lock
            unusableFolder  // the per-user folder or its lock file cannot be used
        };
        Outcome outcome = Outcome::unusableFolder;
        /** For unusableFolder: what is wrong, as a sentence naming the path. */
        juce::String problem;
    };

    /** Tries to become the running instance. */
    Acquisition acquire();

    /** As the running instance: starts listening for hand-overs. False when the socket
        could not be opened. */
    bool startListening (HandOver onHandOver, Refused onRefused = {});

    /** As a second launch: sends the command line to the running instance, retrying for
        up to timeoutMs while it is still starting. True when it was delivered. */
    bool handOver (const juce::String& commandLine, int timeoutMs = 2000) const;

    /** Stops the listener (at once, whatever its clients do) and releases the lock.
        Called by the destructor. */
    void release();

    juce::File getLockFile() const { return folder.getChildFile ("instance.lock"); }
    juce::File getSocketFile() const { return folder.getChildFile ("instance.sock"); }

    /** The largest command line accepted over the socket. */
    static constexpr size_t maxMessageBytes = 64 * 1024;
    /** Time from accepting a client to the end of its message. */
    static constexpr int maxMessageMs = 2000;
    /** Clients served at once; more wait in the socket's queue. */
    static constexpr size_t maxClients = 16;

    /** Why a received message is not taken as a command line, or empty when it is: it
        must be valid UTF-8 (no overlong forms, surrogates or code points past U+10FFFF)
        with no NUL and no line break (LF, VT, FF, CR, NEL, LS, PS). */
    static juce::String checkMessage (const std::string& bytes);

private:
    void listen();

    juce::File folder;
    int lockFd = -1;      // owned by the creating thread
    int listenFd = -1;    // owned by the listener thread while it runs
    int wakePipe[2] { -1, -1 };
    HandOver onHandOver;
    Refused onRefused;
    std::thread listener;
};
} // namespace talvor::platform
