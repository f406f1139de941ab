#include <gtest/gtest.h>

#include "platform/SingleInstance.h"
#include "platform/UserFolders.h"
#include "support/AppProcess.h"

#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace talvor;

namespace
{
struct Received
{
    std::mutex lock;
    juce::StringArray lines;

    void add (const juce::String& s)
    {
        const std::lock_guard<std::mutex> sl (lock);
        lines.add (s);
    }
    juce::StringArray get()
    {
        const std::lock_guard<std::mutex> sl (lock);
        return lines;
    }
};

// Sends raw bytes to the socket, as a misbehaving local program might.
bool sendRaw (const juce::File& socketFile, const std::string& bytes)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy (address.sun_path, socketFile.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
    const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return false;
    }
    size_t off = 0;
    while (off < bytes.size())
    {
        const auto n = ::send (fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        off += (size_t) n;
    }
    ::close (fd);
    return true;
}
} // namespace

TEST (SingleInstance, OneHolderPerUserAndHandOverOfCommandLines)
{
    const auto folder = platform::userDataFolder();
    platform::SingleInstance first (folder), second (folder);

    ASSERT_TRUE (first.acquire());
    EXPECT_FALSE (second.acquire());

    // Nobody listens yet: a hand-over fails after its time-out instead of hanging.
    EXPECT_FALSE (second.handOver ("early", 200));

    Received received;
    ASSERT_TRUE (first.startListening ([&] (const juce::String& s) { received.add (s); }));

    struct stat info {};
    ASSERT_EQ (::stat (first.getSocketFile().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    const auto unicode = juce::String::fromUTF8 ("/home/m\xc3\xbcller/Show \xe2\x99\xaa.talvor");
    EXPECT_TRUE (second.handOver ("/shows/a.talvor"));
    EXPECT_TRUE (second.handOver (unicode));

    // Not UTF-8, or larger than the limit: dropped.
    EXPECT_TRUE (sendRaw (first.getSocketFile(), "\xff\xfe broken"));
    EXPECT_TRUE (sendRaw (first.getSocketFile(), std::string (platform::SingleInstance::maxMessageBytes + 10, 'a')));
    EXPECT_TRUE (second.handOver ("last"));

    ASSERT_TRUE (test::waitUntil (3000, [&] { return received.get().size() >= 3; }));
    juce::Thread::sleep (100);
    juce::StringArray expected; expected.add ("/shows/a.talvor"); expected.add (unicode); expected.add ("last");
    EXPECT_EQ (received.get(), expected);

    // Released: the next launch becomes the instance.
    first.release();
    EXPECT_TRUE (second.acquire());
}

TEST (SingleInstance, AnotherUserCannotHandOver)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";

    // Let other users walk to the socket, so only the socket itself can keep them out.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    ASSERT_EQ (::chmod (home.getFullPathName().toRawUTF8(), 0755), 0);

    const auto folder = platform::userDataFolder();
    platform::SingleInstance holder (folder);
    ASSERT_TRUE (holder.acquire());
    Received received;
    ASSERT_TRUE (holder.startListening ([&] (const juce::String& s) { received.add (s); }));

    const auto socketPath = holder.getSocketFile().getFullPathName().toStdString();
    const pid_t child = ::fork();
    if (child == 0)
    {
        if (::setgid (65534) != 0 || ::setuid (65534) != 0)
            ::_exit (3);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy (address.sun_path, socketPath.c_str(), sizeof (address.sun_path) - 1);
        const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        const bool connected = ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
        if (connected)
            [[maybe_unused]] auto n = ::send (fd, "/evil.talvor", 12, MSG_NOSIGNAL);
        ::_exit (connected ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "another user could connect to the hand-over socket";
    juce::Thread::sleep (200);
    EXPECT_TRUE (received.get().isEmpty());
}
