#include "platform/SingleInstance.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace talvor::platform
{
namespace
{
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

// Reads the whole message from a connected peer, giving up after a second of silence
// or when it grows beyond the limit.
bool readMessage (int fd, std::string& out)
{
    char buffer[4096];
    for (;;)
    {
        pollfd p { fd, POLLIN, 0 };
        const int ready = ::poll (&p, 1, 1000);
        if (ready <= 0)
            return false;
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        out.append (buffer, (size_t) n);
        if (out.size() > SingleInstance::maxMessageBytes)
            return false;
    }
}
} // namespace

SingleInstance::SingleInstance (juce::File f) : folder (std::move (f)) {}

SingleInstance::~SingleInstance()
{
    release();
}

bool SingleInstance::acquire()
{
    if (lockFd >= 0)
        return true;

    folder.createDirectory();
    const int fd = ::open (getLockFile().getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return false;
    }
    lockFd = fd;
    return true;
}

bool SingleInstance::startListening (HandOver callback)
{
    if (lockFd < 0 || listener.joinable())
        return false;

    sockaddr_un address;
    if (! makeAddress (getSocketFile(), address))
        return false;

    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;

    // We hold the lock, so a socket file left here belongs to a process that is gone.
    ::unlink (address.sun_path);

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
    listener = std::thread ([this] { listen(); });
    return true;
}

void SingleInstance::listen()
{
    for (;;)
    {
        pollfd fds[2] { { listenFd, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
        const int ready = ::poll (fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (fds[1].revents & (POLLIN | POLLHUP)) != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;

        const int peer = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            continue;

        ucred credentials {};
        socklen_t length = sizeof (credentials);
        const bool sameUser = ::getsockopt (peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
                              && credentials.uid == ::getuid();

        std::string message;
        const bool complete = sameUser && readMessage (peer, message);
        ::close (peer);

        if (! complete || ! juce::CharPointer_UTF8::isValidString (message.data(), (int) message.size()))
            continue;

        if (onHandOver != nullptr)
            onHandOver (juce::String::fromUTF8 (message.data(), (int) message.size()));
    }
}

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

void SingleInstance::release()
{
    if (listener.joinable())
    {
        const char wake = 1;
        [[maybe_unused]] auto n = ::write (wakePipe[1], &wake, 1);
        listener.join();
    }
    for (auto* fd : { &listenFd, &wakePipe[0], &wakePipe[1] })
    {
        if (*fd >= 0)
            ::close (*fd);
        *fd = -1;
    }
    if (lockFd >= 0)
    {
        ::unlink (getSocketFile().getFullPathName().toRawUTF8());
        ::close (lockFd);
        lockFd = -1;
    }
}
} // namespace talvor::platform
