#include "support/JackServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <ctime>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace talvor::test
{
namespace
{
// Test servers take their names from a fixed pool, each name held by a lock file while its
// server object lives. jackd keeps a machine-wide table of a few servers; an entry left by a
// server that never got to clean up (killed, or the machine restarted under it) is only taken
// back when a server of the same name starts. With names that never repeat, such entries
// piled up until no test on the machine could start a server at all; with a pool, the next
// test to use the name takes the entry back.
constexpr int serverNamePool = 16;

/** The full path of a program found on PATH; empty when there is none. */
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

int lockServerName (int slot)
{
    const auto path = "/tmp/talvor-test-jack-" + std::to_string (slot) + ".lock";
    const int fd = ::open (path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return -1;
    }
    return fd;
}
} // namespace

std::string jackMetadataFolder()
{
    return "/dev/shm/jack_db-" + std::to_string ((long) ::getuid());
}

std::vector<std::string> emptyJackMetadataFiles()
{
    std::vector<std::string> empty;
    if (DIR* folder = ::opendir (jackMetadataFolder().c_str()))
    {
        while (const dirent* entry = ::readdir (folder))
        {
            struct stat info {};
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && ::stat ((jackMetadataFolder() + "/" + name).c_str(), &info) == 0
                && S_ISREG (info.st_mode) && info.st_size == 0)
                empty.push_back (name);
        }
        ::closedir (folder);
    }
    return empty;
}

namespace
{
/** The ids of the living processes. */
std::vector<std::string> processIds()
{
    std::vector<std::string> ids;
    if (DIR* processes = ::opendir ("/proc"))
    {
        while (const dirent* process = ::readdir (processes))
        {
            const std::string pid = process->d_name;
            if (! pid.empty() && pid.find_first_not_of ("0123456789") == std::string::npos)
                ids.push_back (pid);
        }
        ::closedir (processes);
    }
    return ids;
}

/** Whether a living process holds that file open. */
bool anyProcessHoldsOpen (const std::string& file)
{
    const auto ids = processIds();
    if (ids.empty())
        return true; // unknown: taken as held
    for (const auto& pid : ids)
    {
        bool found = false;
        const auto fdFolder = "/proc/" + pid + "/fd";
        if (DIR* fds = ::opendir (fdFolder.c_str()))
        {
            while (! found)
            {
                const dirent* fd = ::readdir (fds);
                if (fd == nullptr)
                    break;
                char target[4096];
                const auto n = ::readlink ((fdFolder + "/" + fd->d_name).c_str(), target, sizeof (target));
                found = n > 0 && std::string (target, (size_t) n) == file;
            }
            ::closedir (fds);
        }
        if (found)
            return true;
    }
    return false;
}
} // namespace

void removeBrokenJackMetadata()
{
    // Only an empty region file goes, never a whole database, even one that no process uses
    // at the moment: a client that joins the database opens its files more than once, and
    // files made anew in between can be shorter than its mapping of them (clients of tests
    // beside one that removed unused files were seen to end with SIGBUS).
    const auto region = jackMetadataFolder() + "/__db.001";
    struct stat info {};
    if (::stat (region.c_str(), &info) != 0 || info.st_size != 0)
        return;
    if (::time (nullptr) - info.st_mtime > 5 || ! anyProcessHoldsOpen (region))
        ::unlink (region.c_str());
}

JackServer::JackServer() : JackServer (Options {}) {}

JackServer::JackServer (Options o) : options (o) {}

JackServer::~JackServer()
{
    stop();
    if (nameLock >= 0)
        ::close (nameLock);
}

bool JackServer::start()
{
    if (pid > 0)
        return true;

    // jackd allows only a few servers per machine ("Too many servers already active"):
    // when tests run in parallel, wait for a slot instead of failing.
    removeBrokenJackMetadata();

    // A restarted server keeps its name, so that clients find it again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    for (int attempt = 0;; ++attempt)
    {
        if (nameLock >= 0)
        {
            if (startOnce())
                return true;
        }
        else
        {
            // The search starts after the name this process took last, so that one test's
            // servers one after another are different servers to its clients (TALVOR takes a
            // server of the same name for the same server come back).
            static std::atomic<int> nextSlot { 0 };
            const int first = nextSlot.load();
            for (int i = 0; i < serverNamePool; ++i)
            {
                const int slot = (first + i) % serverNamePool;
                nameLock = lockServerName (slot);
                if (nameLock < 0)
                    continue;
                name = "talvor-test-" + std::to_string (slot);
                // A server left running by a test that died still answers to its name: the
                // jackd started here would refuse that name, and its clients would find the
                // old server instead.
                std::string out;
                runTool ("jack_wait -c", &out);
                if (out.rfind ("running", 0) != 0 && startOnce())
                {
                    nextSlot = (slot + 1) % serverNamePool;
                    return true;
                }
                ::close (nameLock);
                nameLock = -1;
                name.clear();
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (200 + (::getpid() * 37 + attempt * 101) % 400));
    }
}

bool JackServer::startOnce()
{
    std::vector<std::string> args { "jackd", "--no-realtime", "-n", name, "-t", std::to_string (options.clientTimeoutMs), "-d", "dummy",
                                    "-r", std::to_string (options.sampleRate),
                                    "-p", std::to_string (options.periodFrames),
                                    "-C", std::to_string (options.captureChannels),
                                    "-P", std::to_string (options.playbackChannels) };
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    // The server is this process's child and dies with it, even when this process is killed
    // or aborts: one left running would hold its name and a slot in jackd's machine-wide table
    // for as long as nobody stops it. Everything the child needs is made before the fork (only
    // calls that are safe in the child of a threaded process follow it).
    const std::string program = findProgram ("jackd");
    if (program.empty())
        return false;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        ::prctl (PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) // the parent died before the line above took effect
            ::_exit (127);
        const int null = ::open ("/dev/null", O_WRONLY);
        if (null >= 0)
        {
            ::dup2 (null, STDOUT_FILENO);
            ::dup2 (null, STDERR_FILENO);
        }
        // Nothing else of the test's: a pipe held open by the server would keep whoever reads
        // its other end (ctest, a death test's parent) waiting for as long as the server runs.
        ::close_range (3, ~0U, 0);
        ::execve (program.c_str(), argv.data(), environ);
        ::_exit (127);
    }
    pid = child;

    ::setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
    ::setenv ("JACK_NO_START_SERVER", "1", 1);

    // Wait until it accepts clients and its backend's ports are there, or until it gave up (it
    // exits at once when no slot is free). jackd takes clients a moment before it registers
    // those ports: a device scan made in between finds no "system" device.
    std::vector<std::string> lastPorts;
    if (options.captureChannels > 0)
        lastPorts.push_back ("system:capture_" + std::to_string (options.captureChannels) + "\n");
    if (options.playbackChannels > 0)
        lastPorts.push_back ("system:playback_" + std::to_string (options.playbackChannels) + "\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        int status = 0;
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            return false;
        }
        std::string out;
        runTool ("jack_wait -c", &out);
        if (out.rfind ("running", 0) == 0)
        {
            std::string ports;
            runTool ("jack_lsp", &ports);
            if (std::all_of (lastPorts.begin(), lastPorts.end(), [&] (const auto& p) { return ports.find (p) != std::string::npos; }))
                return true;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    stop();
    return false;
}

void JackServer::stop()
{
    if (pid <= 0)
        return;

    ::kill (pid, SIGCONT);
    ::kill (pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300; ++i)
    {
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    ::kill (pid, SIGKILL);
    ::waitpid (pid, &status, 0);
    pid = -1;
}

void JackServer::pause()
{
    if (pid > 0)
        ::kill (pid, SIGSTOP);
}

void JackServer::resume()
{
    if (pid > 0)
        ::kill (pid, SIGCONT);
}

int JackServer::runTool (const std::string& commandLine, std::string* output) const
{
    // A tool can hang in its own client's close on a server that just went through a kill:
    // it is ended after 30 s (then killed), which the caller sees as a failed run.
    const std::string full = "JACK_DEFAULT_SERVER='" + name + "' JACK_NO_START_SERVER=1 timeout -k 5 30 " + commandLine + " 2>/dev/null";
    FILE* pipe = ::popen (full.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread (buffer, 1, sizeof (buffer), pipe)) > 0)
        text.append (buffer, n);
    const int status = ::pclose (pipe);
    if (output != nullptr)
        *output = text;
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

bool JackServer::patch (const std::string& from, const std::string& to, bool connected) const
{
    const auto shown = [&]
    {
        // jack_lsp -c lists the ports whose names contain the filter and, indented below
        // each, the ports it is connected to.
        std::string listing;
        if (runTool ("jack_lsp -c '" + from + "'", &listing) != 0)
            return false;
        bool inPort = false, portListed = false, isConnected = false;
        size_t start = 0;
        while (start < listing.size())
        {
            const size_t end = std::min (listing.find ('\n', start), listing.size());
            const auto line = listing.substr (start, end - start);
            start = end + 1;
            if (line.rfind ("   ", 0) != 0)
            {
                inPort = line == from;
                portListed = portListed || inPort;
            }
            else if (inPort && line.substr (3) == to)
            {
                isConnected = true;
            }
        }
        return portListed && isConnected == connected;
    };

    for (int attempt = 0; attempt < 10; ++attempt)
    {
        if (attempt > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
        // The tool fails too for a connection that is already as asked.
        if (runTool ((connected ? "jack_connect '" : "jack_disconnect '") + from + "' '" + to + "'") == 0 || shown())
            return true;
    }
    return false;
}
} // namespace talvor::test
