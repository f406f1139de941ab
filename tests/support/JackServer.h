#pragma once

#include <string>
#include <sys/types.h>

namespace talvor::test
{
/** JACK's clients share one metadata database under /dev/shm. A process killed while it made
    that database can leave its first region file empty, and every later client on the machine
    then spins for about half a minute in each open, failing to join it ("unable to join the
    environment"). An empty region file older than a moment is such a leftover, never one
    being made: it is removed before a server starts and when a test process starts. */
void removeEmptyJackMetadataRegion();

/** A private JACK server with the dummy backend, started by a test under a name no other
    running test uses (given at the first start, kept until the object goes) and stopped by
    its process id. While it runs, JACK_DEFAULT_SERVER names it in this
    process, so JACK clients made here (TALVOR's JACK device included) talk to it. The server
    is killed when the thread that started it ends, so also when the test process dies in any
    way: start it from the test's own thread. */
class JackServer
{
public:
    struct Options
    {
        int sampleRate = 48000;
        int periodFrames = 64;
        int captureChannels = 8;
        int playbackChannels = 8;
        // How long the server waits for a client before dropping it (jackd -t). Longer than
        // jackd's 500 ms so that a loaded test machine does not lose clients.
        int clientTimeoutMs = 2000;
    };

    JackServer();
    explicit JackServer (Options options);
    ~JackServer();

    JackServer (const JackServer&) = delete;
    JackServer& operator= (const JackServer&) = delete;

    /** Starts jackd and waits until it accepts clients. False when it did not come up. */
    bool start();
    /** Kills the server (SIGTERM, then SIGKILL) and reaps it. */
    void stop();
    /** SIGSTOP / SIGCONT, to make the server stall. */
    void pause();
    void resume();

    bool isRunning() const noexcept { return pid > 0; }
    pid_t getPid() const noexcept { return pid; }
    const std::string& getName() const noexcept { return name; }
    const Options& getOptions() const noexcept { return options; }

    /** Runs a JACK command-line tool (jack_lsp, jack_bufsize, ...) against this server;
        returns its exit code (124 or 137 when it had to be ended after 30 s) and, if wanted,
        its standard output. */
    int runTool (const std::string& commandLine, std::string* output = nullptr) const;

    /** Connects an output port to an input port (full names, "client:port") with jack_connect,
        or disconnects them with jack_disconnect. A tool opens a JACK client of its own, which
        a busy server can refuse or drop: a failed run is made again, a few times. True once
        the server shows the two ports connected (or not), whoever made it so. */
    bool connect (const std::string& from, const std::string& to) const { return patch (from, to, true); }
    bool disconnect (const std::string& from, const std::string& to) const { return patch (from, to, false); }

private:
    bool startOnce();
    bool patch (const std::string& from, const std::string& to, bool connected) const;

    Options options;
    std::string name;
    int nameLock = -1; // held while this object owns its name
    pid_t pid = -1;
};
} // namespace talvor::test
