#pragma once

#include <string>
#include <vector>
#include <sys/types.h>

namespace talvor::test
{
/** The folder of the metadata database that JACK's client library shares among every JACK
    client of this user (/dev/shm/jack_db-<uid>). The first client that finds it missing makes
    it (its first region file alone is 352,255 bytes), and every server removes it as it ends. */
std::string jackMetadataFolder();

/** JACK's shared metadata files (their names) that are there but empty. A process that could
    not write them whole (one under a limit on the size of its files, or killed while it made
    them) leaves them so, and every JACK client on the machine then spins for 18 s in each
    open, failing to join them ("unable to join the environment"). */
std::vector<std::string> emptyJackMetadataFiles();

/** Removes the first region file of JACK's shared metadata database when a process left it
    broken (the next client makes it anew): when it is empty and either no living process
    holds it (a process making it holds it open until it is whole) or it has been so for more
    than a few seconds (no process making it takes that long). Run when a test process starts,
    before a server starts and after a test ended a program that may have been opening JACK. */
void removeBrokenJackMetadata();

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
