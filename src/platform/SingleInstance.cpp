/*
 * Keeps one instance per folder and hands later launches' command lines to it. acquire() takes an
 * exclusive, non-blocking flock on a lock file in the folder. Only the holder may call
 * startListening, which binds a Unix socket file there and starts a listener thread. That thread
 * polls a wake pipe, the listening socket and connected clients. Each client sends one command
 * line and then closes; the bytes are checked for size, UTF-8, NUL and line breaks. Then either
 * onHandOver gets the text or onRefused gets the reason, both called on the listener thread. A
 * launch that finds the lock held calls handOver instead. release() stops the thread through the
 * wake pipe, closes every descriptor, and removes the socket file only if this object held the
 * lock.
 */
#include "platform/SingleInstance.h"

#include "platform/UserFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace talvor::platform
{
namespace
{
// The memset leaves the path NUL-terminated. A path of sizeof(sun_path) bytes or more does not fit
// with its terminator and is refused.
bool makeAddress (const juce::File& file, sockaddr_un& address)
{
    const auto path = file.getFullPathName();
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;
    if ((size_t) path.getNumBytesAsUTF8() >= sizeof (address.sun_path))
        return false;
    std::strncpy (address.sun_path, path.toRawUTF8(), sizeof (address.sun_path) - 1);
    return true;
}

juce::String errnoText (int error)
{
    return juce::String (std::strerror (error));
}

/** One connected launch: what it has sent so far and when its time is up. */
struct Client
{
    int fd = -1;
    std::string message;
    juce::uint32 deadline = 0;
};

/** Reads what a client has sent. Returns false while more may come, true once the
    client is done with: complete (closed by the peer), failed or too large; then
    refusal is empty for a message to deliver, else the reason. */
bool readFromClient (Client& client, juce::String& refusal)
{
    char buffer[4096];
    for (;;)
    {
        // MSG_DONTWAIT drains what has arrived without blocking; the loop ends at EAGAIN, at end
        // of stream or on an error.
        const auto n = ::recv (client.fd, buffer, sizeof (buffer), MSG_DONTWAIT);
        if (n > 0)
        {
            client.message.append (buffer, (size_t) n);
            // The size is checked after each append, so the buffer may pass the limit by up to one
            // read before the client is refused.
            if (client.message.size() > SingleInstance::maxMessageBytes)
            {
                refusal = "larger than " + juce::String ((int) (SingleInstance::maxMessageBytes / 1024)) + " KiB";
                return true;
            }
            continue;
        }
        // The peer closing its end marks the message as complete; only then is it checked.
        if (n == 0)
        {
            refusal = SingleInstance::checkMessage (client.message);
            return true;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return false;
        refusal = "the connection failed (" + errnoText (errno) + ")";
        return true;
    }
}
} // namespace

SingleInstance::SingleInstance (juce::File f) : folder (std::move (f)) {}

SingleInstance::~SingleInstance()
{
    release();
}

// Decodes UTF-8 by hand and returns the first problem found, or empty when there is none. An empty
// message is accepted.
juce::String SingleInstance::checkMessage (const std::string& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
    const auto* const end = p + bytes.size();

    while (p < end)
    {
        const unsigned c = *p;
        juce::uint32 codePoint = 0;
        int extra = 0;
        juce::uint32 smallest = 0;

        // The lead byte gives the number of continuation bytes and the smallest code point that
        // length may encode, which rejects overlong forms. C0 80 decodes to 0, below the 0x80
        // minimum, so it is "not valid UTF-8" rather than a NUL.
        if (c < 0x80)                 { codePoint = c; }
        else if ((c & 0xe0) == 0xc0)  { codePoint = c & 0x1f; extra = 1; smallest = 0x80; }
        else if ((c & 0xf0) == 0xe0)  { codePoint = c & 0x0f; extra = 2; smallest = 0x800; }
        else if ((c & 0xf8) == 0xf0)  { codePoint = c & 0x07; extra = 3; smallest = 0x10000; }
        else                          return "not valid UTF-8";

        // Fewer bytes are left than the lead byte announced, so the sequence is cut short.
        if (end - p <= extra)
            return "not valid UTF-8";
        for (int i = 1; i <= extra; ++i)
        {
            if ((p[i] & 0xc0) != 0x80)
                return "not valid UTF-8";
            codePoint = (codePoint << 6) | (p[i] & 0x3fu);
        }
        p += 1 + extra;

        // Also rejects values above 0x10FFFF and the surrogate range, which UTF-8 may not encode.
        if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return "not valid UTF-8";
        if (codePoint == 0)
            return "it holds a NUL character";
        // Rejects LF, VT, FF, CR, NEL and the Unicode line and paragraph separators.
        if ((codePoint >= 0x0a && codePoint <= 0x0d) || codePoint == 0x85 || codePoint == 0x2028 || codePoint == 0x2029)
            return "it holds a line break";
    }
    return {};
}

// Returns acquired again while the lock is already held. The other outcomes are heldByAnother, or
// unusableFolder with a reason.
SingleInstance::Acquisition SingleInstance::acquire()
{
    using Outcome = Acquisition::Outcome;
    if (lockFd >= 0)
        return { Outcome::acquired, {} };

    if (const auto problem = makeUsableFolder (folder); problem.isNotEmpty())
        return { Outcome::unusableFolder, problem };

    const auto lockPath = getLockFile().getFullPathName();
    const int fd = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return { Outcome::unusableFolder, lockPath + " can't be opened: " + errnoText (errno) };

    // With LOCK_NB, a lock held by another open file fails at once with EWOULDBLOCK. The lock
    // lasts as long as the descriptor stays open, so it also ends when this process ends.
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        const int error = errno;
        ::close (fd);
        if (error == EWOULDBLOCK)
            return { Outcome::heldByAnother, {} };
        return { Outcome::unusableFolder, lockPath + " can't be locked: " + errnoText (error) };
    }
    lockFd = fd;
    return { Outcome::acquired, {} };
}

bool SingleInstance::startListening (HandOver callback, Refused refusedCallback)
{
    // Listening is allowed only after acquire() succeeded, and only once.
    if (lockFd < 0 || listener.joinable())
        return false;

    sockaddr_un address;
    if (! makeAddress (getSocketFile(), address))
        return false;

    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;

    // We hold the lock, so a socket file left here belongs to a process that is gone.
    ::unlink (address.sun_path);

    // umask 0177 creates the socket file with owner-only permissions from the start; the chmod
    // below sets them again.
    const auto oldMask = ::umask (0177);
    const bool bound = ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
    ::umask (oldMask);

    if (! bound || ::chmod (address.sun_path, 0600) != 0 || ::listen (fd, 8) != 0 || ::pipe2 (wakePipe, O_CLOEXEC) != 0)
    {
        ::close (fd);
        return false;
    }

    listenFd = fd;
    onHandOver = std::move (callback);
    onRefused = std::move (refusedCallback);
    // The thread starts only after both callbacks are stored, because it reads them without a
    // lock.
    listener = std::thread ([this] { listen(); });
    return true;
}

void SingleInstance::listen()
{
    std::vector<Client> clients;
    std::vector<pollfd> fds;

    // Closing sets fd to -1, which marks the client for removal in the sweep at the end of each
    // pass.
    const auto finish = [this] (Client& client, const juce::String& refusal)
    {
        ::close (client.fd);
        client.fd = -1;
        if (refusal.isEmpty())
        {
            if (onHandOver != nullptr)
                onHandOver (juce::String::fromUTF8 (client.message.data(), (int) client.message.size()));
        }
        else if (onRefused != nullptr)
        {
            onRefused (refusal);
        }
    };

    for (;;)
    {
        // Wake pipe first, then the listening socket while there is room, then the clients.
        fds.clear();
        fds.push_back ({ wakePipe[0], POLLIN, 0 });
        // An fd of -1 makes poll ignore the entry, so no connection is accepted while maxClients
        // are being served; new ones wait in the backlog.
        fds.push_back ({ clients.size() < maxClients ? listenFd : -1, POLLIN, 0 });
        for (const auto& c : clients)
            fds.push_back ({ c.fd, POLLIN, 0 });

        int timeoutMs = -1;
        const auto now = juce::Time::getMillisecondCounter();
        for (const auto& c : clients)
        {
            // The poll timeout is the time to the nearest client deadline, 0 once one has passed,
            // or -1 (no timeout) with no clients. Subtracting as unsigned survives counter wrap: a
            // deadline of 100 at now 4294967290 gives 106.
            const int left = (int) (c.deadline - now) > 0 ? (int) (c.deadline - now) : 0;
            timeoutMs = timeoutMs < 0 ? left : std::min (timeoutMs, left);
        }

        const int ready = ::poll (fds.data(), (nfds_t) fds.size(), timeoutMs);
        if (ready < 0 && errno != EINTR)
            break;
        // Any event on the wake pipe, including it being closed, stops the listener.
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            break; // asked to stop: clients are dropped as they are

        if (ready > 0)
        {
            for (size_t i = 0; i < clients.size(); ++i)
            {
                // fds[i + 2] belongs to clients[i], because both were filled in the same order.
                // finish() does not shrink the vector, and new clients are added only after this
                // loop.
                if ((fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                juce::String refusal;
                if (readFromClient (clients[i], refusal))
                    finish (clients[i], refusal);
            }

            if ((fds[1].revents & POLLIN) != 0)
            {
                const int peer = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (peer >= 0)
                {
                    ucred credentials {};
                    socklen_t length = sizeof (credentials);
                    // SO_PEERCRED gives the uid of the process that connected; only connections
                    // from this process's own uid are served.
                    const bool sameUser = ::getsockopt (peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
                                          && credentials.uid == ::getuid();
                    if (! sameUser)
                    {
                        ::close (peer);
                        if (onRefused != nullptr)
                            onRefused ("it came from another user");
                    }
                    else
                    {
                        Client client;
                        client.fd = peer;
                        client.deadline = juce::Time::getMillisecondCounter() + (juce::uint32) maxMessageMs;
                        // A launch that has already sent everything is served at once.
                        juce::String refusal;
                        if (readFromClient (client, refusal))
                            finish (client, refusal);
                        else
                            clients.push_back (std::move (client));
                    }
                }
            }
        }

        // Clients whose deadline has passed are refused, and the reason gives the limit in whole
        // seconds.
        const auto after = juce::Time::getMillisecondCounter();
        for (auto& c : clients)
            if (c.fd >= 0 && (int) (c.deadline - after) <= 0)
                finish (c, "it was not complete " + juce::String (maxMessageMs / 1000) + " s after it connected");

        // Drops every client that finish() closed in this pass.
        clients.erase (std::remove_if (clients.begin(), clients.end(), [] (const Client& c) { return c.fd < 0; }),
                       clients.end());
    }

    // When stopping, clients still open are closed without either callback being called.
    for (auto& c : clients)
        if (c.fd >= 0)
            ::close (c.fd);
}

// Tries to connect every 50 ms until timeoutMs has passed, so 1000 ms allows about 20 tries. It
// returns true once every byte is sent; the listener may still refuse the message. Closing the
// socket marks the end of the message.
bool SingleInstance::handOver (const juce::String& commandLine, int timeoutMs) const
{
    sockaddr_un address;
    if (! makeAddress (getSocketFile(), address))
        return false;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;

        if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
        {
            const char* data = commandLine.toRawUTF8();
            size_t remaining = commandLine.getNumBytesAsUTF8();
            bool ok = true;
            while (remaining > 0)
            {
                // MSG_NOSIGNAL makes a closed peer give an error here instead of raising SIGPIPE.
                const auto n = ::send (fd, data, remaining, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                {
                    ok = false;
                    break;
                }
                data += n;
                remaining -= (size_t) n;
            }
            ::close (fd);
            return ok;
        }

        ::close (fd);
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::Thread::sleep (50); // the running instance may still be starting
    }
}

// One wake byte makes the listener thread leave; it is joined before its descriptors are closed.
void SingleInstance::release()
{
    if (listener.joinable())
    {
        const char wake = 1;
        [[maybe_unused]] auto n = ::write (wakePipe[1], &wake, 1);
        listener.join();
    }
    // Each descriptor is set to -1, so a second release() (from the destructor) closes nothing
    // twice.
    for (auto* fd : { &listenFd, &wakePipe[0], &wakePipe[1] })
    {
        if (*fd >= 0)
            ::close (*fd);
        *fd = -1;
    }
    // The socket file is removed only by the lock holder, so a launch that never acquired the lock
    // leaves the running instance's socket in place.
    if (lockFd >= 0)
    {
        ::unlink (getSocketFile().getFullPathName().toRawUTF8());
        ::close (lockFd);
        lockFd = -1;
    }
}
} // namespace talvor::platform
