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
    a later launch finds the lock taken and hands its command line over that socket. */
class SingleInstance
{
public:
    /** Called on the listener thread with each command line handed over. */
    using HandOver = std::function<void (const juce::String& commandLine)>;

    explicit SingleInstance (juce::File folder);
    ~SingleInstance();

    /** Tries to become the running instance. True when this process now holds the lock. */
    bool acquire();

    /** As the running instance: starts listening for hand-overs. False when the socket
        could not be opened. */
    bool startListening (HandOver onHandOver);

    /** As a second launch: sends the command line to the running instance, retrying for
        up to timeoutMs while it is still starting. True when it was delivered. */
    bool handOver (const juce::String& commandLine, int timeoutMs = 2000) const;

    /** Stops the listener and releases the lock. Called by the destructor. */
    void release();

    juce::File getLockFile() const { return folder.getChildFile ("instance.lock"); }
    juce::File getSocketFile() const { return folder.getChildFile ("instance.sock"); }

    /** The largest command line accepted over the socket. */
    static constexpr size_t maxMessageBytes = 64 * 1024;

private:
    void listen();

    juce::File folder;
    int lockFd = -1;      // owned by the creating thread
    int listenFd = -1;    // owned by the listener thread while it runs
    int wakePipe[2] { -1, -1 };
    HandOver onHandOver;
    std::thread listener;
};
} // namespace talvor::platform
