#include "support/OwnJackMetadata.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace talvor::test
{
namespace
{
// Only async-signal-safe calls below: this runs between fork and exec too.

/** Writes n in decimal at out; returns the end. */
char* appendNumber (char* out, unsigned long n)
{
    char digits[24];
    int count = 0;
    do
    {
        digits[count++] = (char) ('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

char* appendText (char* out, const char* text)
{
    while (*text != '\0')
        *out++ = *text++;
    return out;
}

bool writeFile (const char* path, const char* text)
{
    const int fd = ::open (path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto length = (ssize_t) std::strlen (text);
    const bool written = ::write (fd, text, (size_t) length) == length;
    ::close (fd);
    return written;
}

/** A user namespace that maps only this user onto itself, with a mount namespace it owns:
    for a user who may not make a mount namespace alone. */
int enterUserAndMountNamespace (unsigned long uid, unsigned long gid)
{
    if (::unshare (CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return errno;

    char map[64];
    char* end = appendNumber (appendText (appendNumber (map, uid), " "), uid);
    *appendText (end, " 1\n") = '\0';
    if (! writeFile ("/proc/self/uid_map", map))
        return errno != 0 ? errno : EPERM;

    writeFile ("/proc/self/setgroups", "deny\n"); // needed before gid_map where it exists
    end = appendNumber (appendText (appendNumber (map, gid), " "), gid);
    *appendText (end, " 1\n") = '\0';
    if (! writeFile ("/proc/self/gid_map", map))
        return errno != 0 ? errno : EPERM;
    return 0;
}
} // namespace

int giveOwnJackMetadata() noexcept
{
    const auto uid = (unsigned long) ::getuid();
    const auto gid = (unsigned long) ::getgid();

    char folder[64];
    *appendNumber (appendText (folder, "/dev/shm/jack_db-"), uid) = '\0';

    // The folder is what the library would make itself; the tmpfs needs it to mount on.
    if (::mkdir (folder, 0750) != 0 && errno != EEXIST)
        return errno;

    if (::unshare (CLONE_NEWNS) != 0)
    {
        if (errno != EPERM)
            return errno;
        if (const int error = enterUserAndMountNamespace (uid, gid); error != 0)
            return error;
    }

    // Nothing mounted from here on reaches the namespace this one was copied from.
    if (::mount ("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errno;

    if (::mount ("talvor-jack-db", folder, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0750,size=16m") != 0)
        return errno;
    return 0;
}
} // namespace talvor::test

namespace talvor::test
{
namespace
{
std::string ownFolder()
{
    return "/dev/shm/jack_db-" + std::to_string (::getuid());
}

/** Starts jack_lsp with no JACK server to find (so that no server is disturbed). */
pid_t startJackLsp (std::vector<std::string> extraEnvironment = {})
{
    extraEnvironment.push_back ("JACK_DEFAULT_SERVER=talvor-no-server-" + std::to_string (::getpid()));
    std::vector<char*> environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string (*e).rfind ("JACK_DEFAULT_SERVER=", 0) != 0 && std::string (*e).rfind ("LD_PRELOAD=", 0) != 0)
            environment.push_back (*e);
    for (auto& variable : extraEnvironment)
        environment.push_back (variable.data());
    environment.push_back (nullptr);
    char program[] = "/usr/bin/jack_lsp";
    char* const argv[] { program, nullptr };

    const pid_t child = ::fork();
    if (child == 0)
    {
        const int null = ::open ("/dev/null", O_WRONLY);
        ::dup2 (null, STDOUT_FILENO);
        ::dup2 (null, STDERR_FILENO);
        ::execve (program, argv, environment.data());
        ::_exit (127);
    }
    return child;
}

/** Whether the process ended within the time (reaped then, its wait status in status when
    given); killed and reaped otherwise. */
bool endsWithin (pid_t child, std::chrono::milliseconds time, int* ended = nullptr)
{
    const auto until = std::chrono::steady_clock::now() + time;
    int unused = 0;
    int& status = ended != nullptr ? *ended : unused;
    while (::waitpid (child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() >= until)
        {
            ::kill (child, SIGKILL);
            ::waitpid (child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}
} // namespace

bool hasOwnJackMetadata()
{
    // A mount line: id, parent, device, root, mount point, options, ... "-", type, source, ...
    std::ifstream mounts ("/proc/self/mountinfo");
    const auto point = " " + ownFolder() + " ";
    for (std::string line; std::getline (mounts, line);)
        if (line.find (point) != std::string::npos && line.find (" - tmpfs talvor-jack-db ") != std::string::npos)
            return true;
    return false;
}

std::string lockOwnJackMetadataAsAKilledClientLeavesIt()
{
    if (! hasOwnJackMetadata())
        return "this process shares JACK's metadata database with the machine: it is left alone";
    if (! endsWithin (startJackLsp(), std::chrono::seconds (10)))
        return "a jack_lsp did not answer before any was killed: the database was locked already";

    // Killed as it opens the database file itself, in the middle of attaching the database.
    const pid_t victim = startJackLsp ({ "LD_PRELOAD=" TALVOR_KILL_AT_OPEN_LIB, "KILL_AT_OPEN_OF=metadata.db" });
    if (victim < 0)
        return "could not start jack_lsp";
    int status = 0;
    if (! endsWithin (victim, std::chrono::seconds (60), &status))
        return "the jack_lsp to be killed as it opened metadata.db did not end within 60 s";
    if (! WIFSIGNALED (status) || WTERMSIG (status) != SIGKILL)
        return "the jack_lsp to be killed as it opened metadata.db ended on its own (wait status "
             + std::to_string (status) + "): it never opened that file";

    // Without a server a jack_lsp that gets through ends within milliseconds; one that has not
    // ended after seconds, twice, waits on the database.
    if (endsWithin (startJackLsp(), std::chrono::seconds (5)) || endsWithin (startJackLsp(), std::chrono::seconds (10)))
        return "a jack_lsp killed as it opened metadata.db left the database answering";
    return {};
}
} // namespace talvor::test
