// talvor_jacksoak [--kills N] [--seed S] [--busy B] [--channels C] [--log FILE]: a kill-and-restart soak
// of TALVOR's JACK recovery. TALVOR's engine (C channels, default 8, channel i from input i to
// output i) runs in this process on the "system" device of a private JACK server (dummy
// backend, 48 in / 48 out, 64 frames at 48 kHz). Another program, a child process of this tool
// ("soaklistener"), plays a 1 kHz tone into TALVOR:in_1 and TALVOR:in_2 and listens on
// TALVOR:out_1 and TALVOR:out_2. It connects itself once, on the first server; on every later
// server it opens again as soon as the server takes clients and connects nothing: its
// connections must come from TALVOR.
//
// The server is killed with SIGKILL and started again under the same name, at least N times
// (default 100), in rounds of three kinds, picked at random (seed S):
//   steady       while audio flows, 0-2000 ms into it;
//   afterStart   a kill, a restart, then a kill 0-1000 ms after TALVOR's engine started again;
//   afterServer  a kill, a restart, then a kill 35-1000 ms after the server came up.
// In half the steady rounds the person moves two cables shortly (20-500 ms) before the kill,
// through the listener's client: one from soaklistener:out_1 to TALVOR:in_3 and one from
// TALVOR:out_3 to soaklistener:in_1 (at the start only the second is made), the one made is
// pulled and the other made.
// After the last kill of each round the server comes back 0-700 ms later, and within 60 s the
// listener must hear TALVOR on both its inputs with its four connections made; then the two
// moved cables must be as the person left them. Every round prints a line; the end prints the
// counts (rounds back, rounds with every connection as left, rounds that ended with the
// engine stopped) and the time from server up (the listener's client opened on it) to the
// first block loud on both inputs (min / median / max). B busy loops (default 0) load the
// machine meanwhile. Exit code 0 only when every round came back with every connection as
// left.
//
// Runs in a temporary HOME of its own (TALVOR's log is printed for a round that failed, and
// kept as FILE when asked). Run
// it under the JACK lock that the project's JACK tests take: it opens clients named like
// TALVOR's. Not a test of the suite: a round takes seconds, the whole run minutes.

#include "engine/Engine.h"
#include "platform/Log.h"

#include <jack/jack.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
double nowMs()
{
    timespec t {};
    ::clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

constexpr double toneAmplitude = 0.1;
const char* const listenerName = "soaklistener";

//==============================================================================
// The other program (run as `talvor_jacksoak --listener`): reports on its standard output,
// one line each, "open T", "loud T" (the first block loud on both inputs since it opened),
// "conn 0|1 T" (whether its four connections are all there) and "gone T"; T in ms on the
// monotonic clock. On its standard input it takes, one line each, "connect FROM TO" and
// "disconnect FROM TO" (answered by "patched E T", E the JACK call's result, -1 without a
// client) and "report" (answered, once the server has run two more cycles, by a line
// "has FROM TO" for each connection of its ports and then "state T").
struct ListenerState
{
    jack_port_t* outs[2] {};
    jack_port_t* ins[2] {};
    double phase = 0.0;
    std::atomic<double> loudAt { 0.0 };
    std::atomic<bool> gone { false };
    std::atomic<uint64_t> cycles { 0 };
};

int listenerProcess (jack_nframes_t n, void* arg)
{
    auto& s = *static_cast<ListenerState*> (arg);
    const double step = 2.0 * M_PI * 1000.0 / 48000.0;
    double phase = s.phase;
    for (auto* port : s.outs)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (port, n));
        phase = s.phase;
        for (jack_nframes_t i = 0; i < n; ++i)
        {
            out[i] = (float) (toneAmplitude * std::sin (phase));
            phase += step;
        }
    }
    s.phase = std::fmod (phase, 2.0 * M_PI);

    const double threshold = 0.3 * toneAmplitude / std::sqrt (2.0);
    bool loud = true;
    for (auto* port : s.ins)
    {
        const auto* in = static_cast<const float*> (jack_port_get_buffer (port, n));
        double sum = 0.0;
        for (jack_nframes_t i = 0; i < n; ++i)
            sum += (double) in[i] * in[i];
        loud = loud && n > 0 && std::sqrt (sum / n) > threshold;
    }
    if (loud && s.loudAt.load (std::memory_order_relaxed) == 0.0)
        s.loudAt.store (nowMs());
    s.cycles.fetch_add (1);
    return 0;
}

void say (const std::string& line)
{
    const auto text = line + "\n";
    if (::write (STDOUT_FILENO, text.data(), text.size()) < 0)
        ::_exit (1); // the tool went away
}

/** The whole lines that came in on a descriptor opened without waiting, so far; a line's
    beginning waits in pending for its end. */
std::vector<std::string> linesIn (int fd, std::string& pending)
{
    char buffer[4096];
    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n <= 0)
            break;
        pending.append (buffer, (size_t) n);
    }
    std::vector<std::string> lines;
    for (auto at = pending.find ('\n'); at != std::string::npos; at = pending.find ('\n'))
    {
        lines.push_back (pending.substr (0, at));
        pending.erase (0, at + 1);
    }
    return lines;
}

/** Runs the commands that came in; "report" is answered once the server has run two more
    cycles (what it shows then includes every change made before the request). */
void runCommands (jack_client_t* client, ListenerState* state, uint64_t& reportAfterCycle)
{
    static std::string pending;
    for (const auto& line : linesIn (STDIN_FILENO, pending))
    {
        char word[16] {}, from[256] {}, to[256] {};
        const int fields = std::sscanf (line.c_str(), "%15s %255s %255s", word, from, to);
        const std::string what = word;
        if ((what == "connect" || what == "disconnect") && fields == 3)
        {
            const int result = client == nullptr ? -1 : what == "connect" ? jack_connect (client, from, to) : jack_disconnect (client, from, to);
            say ("patched " + std::to_string (result) + " " + std::to_string (nowMs()));
        }
        else if (what == "report")
        {
            reportAfterCycle = state != nullptr ? state->cycles.load() + 2 : 0;
        }
    }
    if (reportAfterCycle == 0 || (state != nullptr && state->cycles.load() < reportAfterCycle))
        return;
    reportAfterCycle = 0;
    if (client != nullptr && state != nullptr)
        for (int i = 0; i < 2; ++i)
            for (auto* port : { state->outs[i], state->ins[i] })
                if (const char** peers = jack_port_get_all_connections (client, port))
                {
                    const bool isOutput = port == state->outs[i];
                    for (const char** peer = peers; *peer != nullptr; ++peer)
                        say ("has " + (isOutput ? std::string (jack_port_name (port)) + " " + *peer
                                                : std::string (*peer) + " " + jack_port_name (port)));
                    jack_free (peers);
                }
    say ("state " + std::to_string (nowMs()));
}

int runListener()
{
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    ::fcntl (STDIN_FILENO, F_SETFL, O_NONBLOCK);
    bool connectedOnce = false;
    uint64_t reportAfterCycle = 0;
    for (;;)
    {
        // A client of a server that went away is never closed: libjack frees it at this open.
        auto* state = new ListenerState(); // kept: JACK's threads of a dead client may still use it
        jack_status_t status {};
        auto* client = jack_client_open (listenerName, (jack_options_t) (JackNoStartServer | JackUseExactName), &status);
        if (client == nullptr)
        {
            delete state;
            runCommands (nullptr, nullptr, reportAfterCycle);
            ::usleep (5000);
            continue;
        }
        for (int i = 0; i < 2; ++i)
        {
            state->outs[i] = jack_port_register (client, ("out_" + std::to_string (i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            state->ins[i] = jack_port_register (client, ("in_" + std::to_string (i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        }
        jack_set_process_callback (client, listenerProcess, state);
        jack_on_shutdown (client, [] (void* arg) { static_cast<ListenerState*> (arg)->gone.store (true); }, state);
        if (jack_activate (client) != 0)
        {
            ::usleep (5000);
            continue;
        }
        say ("open " + std::to_string (nowMs()));

        const std::string ours = std::string (listenerName) + ":";
        const std::pair<std::string, std::string> wanted[] {
            { ours + "out_1", "TALVOR:in_1" }, { ours + "out_2", "TALVOR:in_2" },
            { "TALVOR:out_1", ours + "in_1" }, { "TALVOR:out_2", ours + "in_2" },
        };
        int connectedState = -1;
        bool toldLoud = false;
        while (! state->gone.load())
        {
            if (! connectedOnce)
            {
                // The user connects the program once, as soon as TALVOR's ports are there.
                int made = 0;
                for (auto& [from, to] : wanted)
                {
                    const int error = jack_connect (client, from.c_str(), to.c_str());
                    made += error == 0 || error == EEXIST ? 1 : 0;
                }
                connectedOnce = made == 4;
            }

            int connected = 1;
            for (int i = 0; i < 2; ++i)
            {
                connected &= jack_port_connected_to (state->outs[i], ("TALVOR:in_" + std::to_string (i + 1)).c_str()) ? 1 : 0;
                connected &= jack_port_connected_to (state->ins[i], ("TALVOR:out_" + std::to_string (i + 1)).c_str()) ? 1 : 0;
            }
            if (connected != connectedState)
            {
                connectedState = connected;
                say ("conn " + std::to_string (connected) + " " + std::to_string (nowMs()));
            }
            if (! toldLoud && state->loudAt.load() > 0.0)
            {
                toldLoud = true;
                say ("loud " + std::to_string (state->loudAt.load()));
            }
            runCommands (client, state, reportAfterCycle);
            ::usleep (5000);
        }
        reportAfterCycle = 0;
        say ("gone " + std::to_string (nowMs()));
    }
}

//==============================================================================
// The tool's side.
std::string findProgram (const std::string& name)
{
    const char* path = std::getenv ("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;)
    {
        const size_t end = folders.find (':', start);
        const auto folder = folders.substr (start, end == std::string::npos ? std::string::npos : end - start);
        const auto candidate = (folder.empty() ? std::string (".") : folder) + "/" + name;
        if (::access (candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return {};
        start = end + 1;
    }
}

/** A child process that dies with this one; its standard output to outFd (or /dev/null), its
    standard input from inFd (or this process's). */
pid_t spawn (const std::vector<std::string>& args, int outFd = -1, int inFd = -1)
{
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    const auto program = args[0].find ('/') != std::string::npos ? args[0] : findProgram (args[0]);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit (127);
    const int null = ::open ("/dev/null", O_WRONLY);
    if (inFd >= 0)
        ::dup2 (inFd, STDIN_FILENO);
    ::dup2 (outFd >= 0 ? outFd : null, STDOUT_FILENO);
    ::dup2 (null, STDERR_FILENO);
    ::close_range (3, ~0U, 0);
    ::execve (program.c_str(), argv.data(), environ);
    ::_exit (127);
}

void killAndReap (pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill (pid, SIGKILL);
    int status = 0;
    ::waitpid (pid, &status, 0);
    pid = -1;
}

std::string runCommand (const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen (("timeout -k 5 20 " + command + " 2>&1").c_str(), "r"))
    {
        char buffer[4096];
        size_t n;
        while ((n = std::fread (buffer, 1, sizeof (buffer), pipe)) > 0)
            text.append (buffer, n);
        ::pclose (pipe);
    }
    return text;
}

/** What the listener said, read as it comes. */
struct Listener
{
    pid_t pid = -1;
    int fd = -1, commandFd = -1;
    std::string pending;
    double openedAt = 0.0, loudAt = 0.0;
    bool connected = false;
    int opens = 0;
    int patches = 0, lastPatchResult = 0; // "patched" answers so far, and the last one's result
    int states = 0; // "state" answers so far
    std::vector<std::pair<std::string, std::string>> has, reported; // connections being reported, and as last reported

    bool start (const std::string& self)
    {
        int p[2], c[2];
        if (::pipe2 (p, O_CLOEXEC) != 0 || ::pipe2 (c, O_CLOEXEC) != 0)
            return false;
        pid = spawn ({ self, "--listener" }, p[1], c[0]);
        ::close (p[1]);
        ::close (c[0]);
        fd = p[0];
        commandFd = c[1];
        ::fcntl (fd, F_SETFL, O_NONBLOCK);
        return pid > 0;
    }

    void send (const std::string& command)
    {
        const auto line = command + "\n";
        if (::write (commandFd, line.data(), line.size()) < 0)
            std::printf ("the listener took no command (%s)\n", std::strerror (errno));
    }

    void read()
    {
        for (const auto& line : linesIn (fd, pending))
        {
            char word[16] {}, from[256] {}, to[256] {};
            double a = 0.0, b = 0.0;
            const int fields = std::sscanf (line.c_str(), "%15s %lf %lf", word, &a, &b);
            const std::string what = word;
            if (what == "has" && std::sscanf (line.c_str(), "%15s %255s %255s", word, from, to) == 3)
                has.emplace_back (from, to);
            else if (what == "state")
            {
                reported = std::exchange (has, {});
                ++states;
            }
            else if (what == "patched" && fields >= 2)
            {
                lastPatchResult = (int) a;
                ++patches;
            }
            else if (what == "open" && fields >= 2)
            {
                openedAt = a;
                loudAt = 0.0;
                connected = false;
                ++opens;
            }
            else if (what == "loud" && fields >= 2)
                loudAt = a;
            else if (what == "conn" && fields >= 3)
                connected = a != 0.0;
            else if (what == "gone")
                connected = false;
        }
    }

    bool isAlive() const { return pid > 0 && ::kill (pid, 0) == 0; }
};

struct Soak
{
    std::string self, serverName;
    pid_t server = -1;
    Listener listener;
    std::unique_ptr<talvor::Engine> engine;
    double lastEngineStartAt = 0.0;
    int engineStarts = 0;

    void pump (const std::function<bool()>& until, double ms)
    {
        const double end = nowMs() + ms;
        while (! until() && nowMs() < end)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            listener.read();
        }
    }
    void pumpFor (double ms) { pump ([] { return false; }, ms); }

    bool startServer()
    {
        const int opensBefore = listener.opens;
        for (int attempt = 0; attempt < 5 && listener.opens == opensBefore; ++attempt)
        {
            server = spawn ({ "jackd", "--no-realtime", "-n", serverName, "-t", "2000", "-d", "dummy", "-r", "48000", "-p", "64",
                              "-C", "48", "-P", "48" });
            // Up once the listener has opened on it; a server that ended at once is started again.
            bool ended = false;
            pump ([&]
            {
                int status = 0;
                ended = ::waitpid (server, &status, WNOHANG) == server;
                return ended || listener.opens > opensBefore;
            }, 30000);
            if (ended)
            {
                server = -1;
                pumpFor (200);
            }
        }
        return listener.opens > opensBefore;
    }

    void killServer() { killAndReap (server); }

    /** The last server ends as servers normally do: that also removes JACK's metadata
        database, which the killed servers left behind (its lock region fills up). */
    void stopServer()
    {
        if (server <= 0)
            return;
        ::kill (server, SIGTERM);
        for (int i = 0; i < 500; ++i)
        {
            int status = 0;
            if (::waitpid (server, &status, WNOHANG) == server)
            {
                server = -1;
                return;
            }
            ::usleep (10000);
        }
        killServer();
    }

    /** The listener hears TALVOR and is connected to it, on the server that came up last. */
    bool isBack() const { return listener.loudAt > 0.0 && listener.connected; }

    /** The person makes a connection (or removes it) through the listener's client: true
        once the server did. */
    bool patch (const std::pair<std::string, std::string>& cable, bool connected)
    {
        const int before = listener.patches;
        listener.send ((connected ? "connect " : "disconnect ") + cable.first + " " + cable.second);
        pump ([&] { return listener.patches > before; }, 10000);
        return listener.patches > before && (listener.lastPatchResult == 0 || (connected && listener.lastPatchResult == EEXIST));
    }

    /** Whether the server shows the cable connected, as the listener reported it last. */
    bool isReported (const std::pair<std::string, std::string>& cable) const
    {
        return std::find (listener.reported.begin(), listener.reported.end(), cable) != listener.reported.end();
    }

    /** Asks the listener what its ports are connected to now; false when it did not say. */
    bool askForConnections()
    {
        const int before = listener.states;
        listener.send ("report");
        pump ([&] { return listener.states > before; }, 10000);
        return listener.states > before;
    }

    std::string diagnose() const
    {
        std::string text = "  engine: " + std::string (engine->isRunning() ? "running" : "not running")
                         + (engine->isDeviceLost() ? ", device lost" : "") + "; status: " + engine->getStatusText().toStdString()
                         + "\n  listener: " + (listener.loudAt > 0.0 ? "hears TALVOR" : "hears nothing")
                         + (listener.connected ? ", connected" : ", not connected") + "\n";
        text += "  jack_lsp -c " + std::string (listenerName) + ":\n"
              + runCommand ("env JACK_DEFAULT_SERVER=" + serverName + " jack_lsp -c " + listenerName);
        const auto log = talvor::logFilePath().loadFileAsString();
        text += "  TALVOR.log (last lines):\n" + log.substring (juce::jmax (0, log.length() - 6000)).toStdString();
        return text;
    }
};

int countIn (const juce::String& text, const juce::String& needle)
{
    int n = 0;
    for (int at = text.indexOf (needle); at >= 0; at = text.indexOf (at + 1, needle))
        ++n;
    return n;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc >= 2 && std::strcmp (argv[1], "--listener") == 0)
        return runListener();

    int kills = 100, busy = 0, channels = 8;
    std::string keepLogAs;
    unsigned seed = (unsigned) ::time (nullptr);
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        if (option == "--kills")
            kills = std::atoi (argv[i + 1]);
        else if (option == "--seed")
            seed = (unsigned) std::strtoul (argv[i + 1], nullptr, 10);
        else if (option == "--busy")
            busy = std::atoi (argv[i + 1]);
        else if (option == "--channels")
            channels = std::atoi (argv[i + 1]);
        else if (option == "--log")
            keepLogAs = argv[i + 1];
    }

    ::signal (SIGPIPE, SIG_IGN); // a listener that died is told by its pipe
    char home[] = "/tmp/talvor-jacksoak-XXXXXX";
    if (::mkdtemp (home) == nullptr)
        return 2;
    ::setenv ("HOME", home, 1);
    ::unsetenv ("XDG_CONFIG_HOME");
    Soak soak;
    soak.self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    soak.serverName = "talvor-soak-" + std::to_string (::getpid());
    ::setenv ("JACK_DEFAULT_SERVER", soak.serverName.c_str(), 1);
    ::setenv ("JACK_NO_START_SERVER", "1", 1);

    // An empty first region of JACK's metadata database, left by a process killed while it
    // made it, makes every client open spin for half a minute.
    {
        const auto region = "/dev/shm/jack_db-" + std::to_string ((long) ::getuid()) + "/__db.001";
        struct stat info {};
        if (::stat (region.c_str(), &info) == 0 && info.st_size == 0 && ::time (nullptr) - info.st_mtime > 5)
            ::unlink (region.c_str());
    }

    std::vector<pid_t> busyLoops;
    for (int i = 0; i < busy; ++i)
    {
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child == 0)
        {
            ::prctl (PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit (0);
            for (volatile unsigned long spin = 0;; spin = spin + 1) {}
        }
        busyLoops.push_back (child);
    }

    int failures = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        std::mt19937 random (seed);
        const auto between = [&random] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (random); };
        std::printf ("seed %u, %d kills at least, %d busy loops, %d channels, server %s\n", seed, kills, busy, channels,
                     soak.serverName.c_str());
        std::fflush (stdout);

        if (! soak.listener.start (soak.self) || ! soak.startServer())
        {
            std::printf ("the server or the listener did not come up\n");
            return 2;
        }

        soak.engine = std::make_unique<talvor::Engine> (channels);
        soak.engine->onRunningChanged = [&soak] (bool running)
        {
            if (running)
            {
                soak.lastEngineStartAt = nowMs();
                ++soak.engineStarts;
            }
        };
        soak.engine->setBufferSize (64);
        talvor::DeviceSelection system;
        system.typeName = "JACK";
        system.inputDeviceName = system.outputDeviceName = "system";
        system.numInputChannels = system.numOutputChannels = 48;
        soak.engine->setMainDevice (system);
        soak.engine->start();
        soak.pump ([&] { return soak.isBack(); }, 60000);
        if (! soak.isBack())
        {
            std::printf ("TALVOR did not play at the start\n%s", soak.diagnose().c_str());
            return 2;
        }
        // The cables the person moves: at first only the one from TALVOR is made.
        const std::pair<std::string, std::string> toTALVOR { std::string (listenerName) + ":out_1", "TALVOR:in_3" },
                                                  fromTALVOR { "TALVOR:out_3", std::string (listenerName) + ":in_1" };
        bool toTALVORMade = false; // fromTALVOR is made when this is not
        if (! soak.patch (fromTALVOR, true))
        {
            std::printf ("the listener did not connect %s to %s\n", fromTALVOR.first.c_str(), fromTALVOR.second.c_str());
            return 2;
        }
        // The first kill comes after TALVOR has noted the connections the listener made.
        soak.pumpFor (2500);

        std::vector<double> backMs;
        int killed = 0, round = 0, asLeft = 0, moved = 0, movedAsLeft = 0, endedStopped = 0;
        const char* const kinds[] { "steady", "afterStart", "afterServer" };
        while (killed < kills)
        {
            ++round;
            const int kind = between (0, 2);
            std::string moment;
            bool movedThisRound = false;
            if (kind == 0)
            {
                const int into = between (0, 2000);
                soak.pumpFor (into);
                moment = std::to_string (into) + " ms into steady audio";
                if (between (0, 1) == 1)
                {
                    // One cable made and the other pulled, shortly before the kill.
                    toTALVORMade = ! toTALVORMade;
                    if (! soak.patch (toTALVOR, toTALVORMade) || ! soak.patch (fromTALVOR, ! toTALVORMade))
                    {
                        std::printf ("round %d: the listener could not move the cables\n", round);
                        ++failures;
                        break;
                    }
                    const int before = between (20, 500);
                    soak.pumpFor (before);
                    moment += ", cables moved " + std::to_string (before) + " ms before";
                    movedThisRound = true;
                    ++moved;
                }
            }
            else
            {
                soak.killServer();
                ++killed;
                soak.pumpFor (between (0, 500));
                const int startsBefore = soak.engineStarts;
                if (! soak.startServer())
                {
                    std::printf ("round %d: the server did not come up\n", round);
                    ++failures;
                    break;
                }
                if (kind == 1)
                {
                    soak.pump ([&] { return soak.engineStarts > startsBefore; }, 30000);
                    const int after = between (0, 1000);
                    const double target = soak.lastEngineStartAt + after;
                    soak.pump ([&] { return nowMs() >= target; }, 2000);
                    moment = soak.engineStarts > startsBefore ? std::to_string (after) + " ms after Engine started"
                                                              : "(TALVOR had not started within 30 s)";
                }
                else
                {
                    const int after = between (35, 1000);
                    const double target = soak.listener.openedAt + after;
                    soak.pump ([&] { return nowMs() >= target; }, 2000);
                    moment = std::to_string (after) + " ms after the server came up";
                }
            }

            soak.killServer();
            ++killed;
            soak.pumpFor (between (0, 700));
            if (! soak.startServer())
            {
                std::printf ("round %d: the server did not come up\n", round);
                ++failures;
                break;
            }
            const double upAt = soak.listener.openedAt;
            soak.pump ([&] { return soak.isBack(); }, 60000);
            // Stopped: neither running nor waiting for its device to come back.
            endedStopped += ! soak.engine->isRunning() && ! soak.engine->isDeviceLost() ? 1 : 0;
            if (soak.isBack())
            {
                backMs.push_back (soak.listener.loudAt - upAt);
                // The moved cables as the person left them (TALVOR made its connections again
                // in one go, before the listener heard it).
                const bool reported = soak.askForConnections();
                const bool left = reported && soak.isReported (toTALVOR) == toTALVORMade && soak.isReported (fromTALVOR) == ! toTALVORMade;
                asLeft += left ? 1 : 0;
                movedAsLeft += left && movedThisRound ? 1 : 0;
                std::printf ("round %3d (%d kills): %-11s kill %s; back %.0f ms after the server came up%s\n", round, killed,
                             kinds[kind], moment.c_str(), backMs.back(),
                             left ? ", every connection as left"
                                  : ! reported ? ", THE LISTENER DID NOT REPORT ITS CONNECTIONS"
                                               : (std::string (", NOT AS LEFT: ") + toTALVOR.first + " -> " + toTALVOR.second
                                                  + (soak.isReported (toTALVOR) ? " made" : " missing") + ", " + fromTALVOR.first
                                                  + " -> " + fromTALVOR.second + (soak.isReported (fromTALVOR) ? " made" : " missing"))
                                                     .c_str());
                if (! left)
                {
                    ++failures;
                    // The person puts them right, and TALVOR notes them.
                    soak.patch (toTALVOR, toTALVORMade);
                    soak.patch (fromTALVOR, ! toTALVORMade);
                    soak.pumpFor (1500);
                }
            }
            else
            {
                ++failures;
                std::printf ("round %3d (%d kills): %-11s kill %s; NOT BACK within 60 s\n%s", round, killed, kinds[kind],
                             moment.c_str(), soak.diagnose().c_str());
                // Goes on from a playing TALVOR, as a person would get it there.
                if (! soak.engine->isRunning() && ! soak.engine->isDeviceLost())
                    soak.engine->start();
                soak.pump ([&] { return soak.isBack(); }, 30000);
                if (! soak.isBack())
                    break;
            }
            std::fflush (stdout);
        }

        std::sort (backMs.begin(), backMs.end());
        const auto log = talvor::logFilePath().loadFileAsString();
        std::printf ("\n%d kills in %d rounds; %zu rounds back, %d with every connection as left (%d of %d with cables moved "
                     "just before the kill); %d rounds ended with the engine stopped\n",
                     killed, round, backMs.size(), asLeft, movedAsLeft, moved, endedStopped);
        if (! backMs.empty())
            std::printf ("server up to first loud block: min %.0f ms, median %.0f ms, max %.0f ms\n", backMs.front(),
                         backMs[backMs.size() / 2], backMs.back());
        std::printf ("TALVOR's log: %d \"Engine started\", %d \"DEVICE LOST\", %d \"JACK CLIENTS RENEWED\", %d \"RECONNECT FAILED\", "
                     "%d \"JACK connections made again\", %d \"AUDIO STALL\"\n",
                     countIn (log, "Engine started: "), countIn (log, "DEVICE LOST: "), countIn (log, "JACK CLIENTS RENEWED"),
                     countIn (log, "RECONNECT FAILED"), countIn (log, "JACK connections made again"), countIn (log, "AUDIO STALL"));

        soak.engine->stop();
        soak.engine.reset();
        if (! keepLogAs.empty())
            talvor::logFilePath().copyFileTo (juce::File (keepLogAs));
        killAndReap (soak.listener.pid);
        soak.stopServer();
    }

    for (auto& pid : busyLoops)
        killAndReap (pid);
    juce::File (home).deleteRecursively();
    return failures == 0 ? 0 : 1;
}
