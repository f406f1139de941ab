#include "support/JackServer.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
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

void removeEmptyJackMetadataRegion()
{
    const auto region = "/dev/shm/jack_db-" + std::to_string ((long) ::getuid()) + "/__db.001";
    struct stat info {};
    if (::stat (region.c_str(), &info) == 0 && info.st_size == 0 && ::time (nullptr) - info.st_mtime > 5)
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
    removeEmptyJackMetadataRegion();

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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    const int rc = posix_spawnp (&pid, "jackd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (rc != 0)
    {
        pid = -1;
        return false;
    }

    ::setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
    ::setenv ("JACK_NO_START_SERVER", "1", 1);

    // Wait until it accepts clients, or until it gave up (it exits at once when no slot is free).
    for (int i = 0; i < 100; ++i)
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
            return true;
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
    const std::string full = "JACK_DEFAULT_SERVER='" + name + "' JACK_NO_START_SERVER=1 " + commandLine + " 2>/dev/null";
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
} // namespace talvor::test
