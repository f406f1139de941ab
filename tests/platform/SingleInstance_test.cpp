/*
 * Tests SingleInstance, which lets one launch per user data folder hold a lock and listen on a
 * local socket while later launches hand their command line over to it. Messages taken and reasons
 * for refusals are gathered through the two callbacks given to startListening, and raw sockets
 * play misbehaving local programs. The tests cover acquiring and releasing, the socket's
 * owner-only mode, refusal reasons, a deadline per client, a release that does not wait for
 * clients, the strict message check and the reports for an unusable folder.
 */
#include <gtest/gtest.h>

#include "platform/SingleInstance.h"
#include "platform/UserFolders.h"
#include "support/AppProcess.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace talvor;

namespace
{
// Gathers strings from the listener's callbacks; the mutex lets them add while the test reads, and
// get returns a copy taken under the lock.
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

// A connection to the socket, as a misbehaving local program might open it; -1 on failure.
int connectRaw (const juce::File& socketFile)
{
    // strncpy copies at most one byte less than sun_path holds, so the zero-initialised last byte
    // always ends the path; a longer path is cut.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy (address.sun_path, socketFile.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
    const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }
    return fd;
}

/** Sends a byte every 200 ms on its own thread until the peer closes or it is stopped;
    notes when the peer cut it off. */
struct Trickler
{
    // All members are set before the constructor's body runs, so the thread starts with fd, stop
    // and cutOffAtMs ready.
    explicit Trickler (int socket) : fd (socket)
    {
        thread = std::thread ([this] {
            while (! stop.load())
            {
                // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE; the
                // first failed send records the time of the cut-off and ends the thread.
                if (::send (fd, "x", 1, MSG_NOSIGNAL) <= 0)
                {
                    cutOffAtMs = juce::Time::getMillisecondCounterHiRes();
                    return;
                }
                juce::Thread::sleep (200);
            }
        });
    }
    // Stops the loop and joins the thread, which can take up to one 200 ms sleep, and only then
    // closes the socket, so the thread never sends on a closed descriptor.
    ~Trickler()
    {
        stop = true;
        thread.join();
        ::close (fd);
    }

    int fd;
    std::atomic<bool> stop { false };
    // 0.0 means not yet cut off; the tests wait for a value above 0.
    std::atomic<double> cutOffAtMs { 0.0 };
    std::thread thread;
};

// Sends raw bytes to the socket, as a misbehaving local program might.
bool sendRaw (const juce::File& socketFile, const std::string& bytes)
{
    const int fd = connectRaw (socketFile);
    if (fd < 0)
        return false;
    // send may take only part of the bytes, so it continues from the offset until all are sent or
    // a send fails; the result tells only whether the connection was made.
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
    // Both use the same folder, so the second must find the lock held by the first, even within
    // one process.
    platform::SingleInstance first (folder), second (folder);

    using Outcome = platform::SingleInstance::Acquisition::Outcome;
    ASSERT_EQ (first.acquire().outcome, Outcome::acquired);
    EXPECT_EQ (second.acquire().outcome, Outcome::heldByAnother);

    // Nobody listens yet: a hand-over fails after its time-out instead of hanging.
    EXPECT_FALSE (second.handOver ("early", 200));

    Received received, refused;
    ASSERT_TRUE (first.startListening ([&] (const juce::String& s) { received.add (s); },
                                       [&] (const juce::String& reason) { refused.add (reason); }));

    struct stat info {};
    ASSERT_EQ (::stat (first.getSocketFile().getFullPathName().toRawUTF8(), &info), 0);
    // Masking with 0777 leaves only the permission bits: the owner may read and write, nobody else
    // may do anything.
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    const auto unicode = juce::String::fromUTF8 ("/home/m\xc3\xbcller/Show \xe2\x99\xaa.talvor");
    EXPECT_TRUE (second.handOver ("/shows/a.talvor"));
    EXPECT_TRUE (second.handOver (unicode));

    // Not UTF-8, a forged log line, or larger than the limit: dropped.
    EXPECT_TRUE (sendRaw (first.getSocketFile(), "\xff\xfe broken"));
    EXPECT_TRUE (sendRaw (first.getSocketFile(), "/a.talvor\n1 Jan 2026 9:00:00  Quit requested"));
    // The three raw sends each give one refusal, one for bytes that are not UTF-8, one for a line
    // break, one for passing maxMessageBytes; none reaches received.
    EXPECT_TRUE (sendRaw (first.getSocketFile(), std::string (platform::SingleInstance::maxMessageBytes + 10, 'a')));
    EXPECT_TRUE (second.handOver ("last"));

    // Waits up to 3000 for the three good messages, then 100 ms more so that a message wrongly let
    // through would still show in the comparison.
    ASSERT_TRUE (test::waitUntil (3000, [&] { return received.get().size() >= 3; }));
    juce::Thread::sleep (100);
    juce::StringArray expected; expected.add ("/shows/a.talvor"); expected.add (unicode); expected.add ("last");
    EXPECT_EQ (received.get(), expected);
    // The reasons come in the order the raw messages were sent: the bad bytes, the line break of
    // the forged log line, then the size beyond the limit.
    EXPECT_EQ (refused.get(), juce::StringArray ("not valid UTF-8", "it holds a line break", "larger than 64 KiB"));

    // Released: the next launch becomes the instance.
    first.release();
    // After release the lock is free, so a second instance that was refused before now acquires
    // it.
    EXPECT_EQ (second.acquire().outcome, Outcome::acquired);
}

TEST (SingleInstance, AnotherUserCannotHandOver)
{
    // Switching to another user needs root; otherwise the test is skipped.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";

    // Let other users walk to the socket, so only the socket itself can keep them out.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    ASSERT_EQ (::chmod (home.getFullPathName().toRawUTF8(), 0755), 0);

    const auto folder = platform::userDataFolder();
    platform::SingleInstance holder (folder);
    ASSERT_EQ (holder.acquire().outcome, platform::SingleInstance::Acquisition::Outcome::acquired);
    Received received;
    ASSERT_TRUE (holder.startListening ([&] (const juce::String& s) { received.add (s); }));

    const auto socketPath = holder.getSocketFile().getFullPathName().toStdString();
    const pid_t child = ::fork();
    if (child == 0)
    {
        // The child drops to group and user 65534; if that fails it exits with 3, which fails the
        // parent's check for 0.
        if (::setgid (65534) != 0 || ::setuid (65534) != 0)
            ::_exit (3);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy (address.sun_path, socketPath.c_str(), sizeof (address.sun_path) - 1);
        const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        const bool connected = ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
        // Exit 1 means the other user could connect, which the test counts as a failure; a refused
        // connection exits with 0.
        if (connected)
            [[maybe_unused]] auto n = ::send (fd, "/evil.talvor", 12, MSG_NOSIGNAL);
        ::_exit (connected ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "another user could connect to the hand-over socket";
    // Gives the listener time to take anything that slipped through before checking that nothing
    // arrived.
    juce::Thread::sleep (200);
    EXPECT_TRUE (received.get().isEmpty());
}

TEST (SingleInstance, ASlowClientHoldsUpNoOtherLaunchAndIsCutOffAtItsDeadline)
{
    const auto folder = platform::userDataFolder();
    platform::SingleInstance first (folder), second (folder);
    ASSERT_EQ (first.acquire().outcome, platform::SingleInstance::Acquisition::Outcome::acquired);
    Received received, refused;
    ASSERT_TRUE (first.startListening ([&] (const juce::String& s) { received.add (s); },
                                       [&] (const juce::String& reason) { refused.add (reason); }));

    // Taken before connecting; the cut-off must come at least 1500 ms after it, while the refusal
    // reason names 2 s, which leaves slack for timing.
    const auto connectedAt = juce::Time::getMillisecondCounterHiRes();
    const int slowSocket = connectRaw (first.getSocketFile());
    ASSERT_GE (slowSocket, 0);
    Trickler slow (slowSocket);
    // Lets the slow client send a byte or two, so it is in the middle of a message when the second
    // launch hands over.
    juce::Thread::sleep (300);

    // Another launch gets through while the slow one still sends.
    EXPECT_TRUE (second.handOver ("/shows/b.talvor"));
    EXPECT_TRUE (test::waitUntil (1000, [&] { return received.get().contains ("/shows/b.talvor"); }));

    // The slow one is cut off once its time is up, and nothing of it is taken.
    ASSERT_TRUE (test::waitUntil (5000, [&] { return slow.cutOffAtMs.load() > 0.0; }));
    EXPECT_GE (slow.cutOffAtMs.load() - connectedAt, 1500.0);
    // Only b's path arrived: the trickled bytes were dropped, not taken as a message.
    EXPECT_EQ (received.get(), juce::StringArray ("/shows/b.talvor"));
    EXPECT_EQ (refused.get(), juce::StringArray ("it was not complete 2 s after it connected"));
}

TEST (SingleInstance, ReleaseNeverWaitsForAClient)
{
    const auto folder = platform::userDataFolder();
    platform::SingleInstance first (folder);
    ASSERT_EQ (first.acquire().outcome, platform::SingleInstance::Acquisition::Outcome::acquired);
    Received received, refused;
    ASSERT_TRUE (first.startListening ([&] (const juce::String& s) { received.add (s); },
                                       [&] (const juce::String& reason) { refused.add (reason); }));

    // A client that never finishes its message: a release that waited for it would wait
    // until its deadline cut it off, and that refusal would be heard before release returns.
    const int slowSocket = connectRaw (first.getSocketFile());
    ASSERT_GE (slowSocket, 0);
    Trickler slow (slowSocket);
    juce::Thread::sleep (300);

    // If release waited for the trickling client, the deadline's refusal would already be in
    // refused when it returns.
    first.release();
    EXPECT_TRUE (refused.get().isEmpty()) << refused.get().joinIntoString ("; ");
    EXPECT_TRUE (received.get().isEmpty());
    // The client is dropped as it is, and the next launch can take over at once.
    ASSERT_TRUE (test::waitUntil (3000, [&] { return slow.cutOffAtMs.load() > 0.0; }));
    platform::SingleInstance next (folder);
    // A new instance on the same folder acquires at once, without waiting for the dropped client's
    // deadline.
    EXPECT_EQ (next.acquire().outcome, platform::SingleInstance::Acquisition::Outcome::acquired);
}

TEST (SingleInstance, MessagesMustBeStrictUtf8OnOneLine)
{
    struct Case { const char* what; std::string bytes; const char* reason; };
    // An empty reason means the bytes are accepted: well-formed UTF-8 of one to four bytes a
    // character, tabs and the empty message. Overlong forms, surrogates, code points past
    // U+10FFFF, five-byte forms, a sequence cut short and a lone continuation byte are not valid
    // UTF-8; NUL has its own reason; vertical tab, form feed, U+0085, U+2028 and U+2029 count as
    // line breaks like LF and CR.
    const Case cases[] = {
        { "ASCII path", "/shows/a b.talvor", "" },
        { "two, three and four bytes", "m\xc3\xbcller \xe2\x99\xaa \xf0\x9d\x84\x9e", "" },
        { "tab", "a\tb", "" },
        { "empty", "", "" },
        { "overlong slash, two bytes", "/a\xc0\xaf", "not valid UTF-8" },
        { "overlong slash, three bytes", "\xe0\x80\xaf", "not valid UTF-8" },
        { "overlong slash, four bytes", "\xf0\x80\x80\xaf", "not valid UTF-8" },
        { "overlong NUL", "a\xc0\x80", "not valid UTF-8" },
        { "surrogate", "\xed\xa0\x80", "not valid UTF-8" },
        { "past U+10FFFF", "\xf4\x90\x80\x80", "not valid UTF-8" },
        { "five-byte form", "\xf8\x88\x80\x80\x80", "not valid UTF-8" },
        { "cut short", "ab\xc3", "not valid UTF-8" },
        { "lone continuation", "\x80", "not valid UTF-8" },
        { "NUL", std::string ("a\0b", 3), "it holds a NUL character" },
        { "line feed", "a\nb", "it holds a line break" },
        { "carriage return", "a\rb", "it holds a line break" },
        { "vertical tab", "a\x0b", "it holds a line break" },
        { "form feed", "a\x0c", "it holds a line break" },
        { "next line", "a\xc2\x85", "it holds a line break" },
        { "line separator", "a\xe2\x80\xa8", "it holds a line break" },
        { "paragraph separator", "a\xe2\x80\xa9", "it holds a line break" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (platform::SingleInstance::checkMessage (c.bytes), c.reason) << c.what;
}

TEST (SingleInstance, AnUnusableFolderIsSaidAsSuchNotTakenForAnotherInstance)
{
    using Outcome = platform::SingleInstance::Acquisition::Outcome;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    // A file where the folder should be must be reported as unusable, naming its path, not taken
    // for a lock held by another instance.
    const auto fileFolder = home.getChildFile ("is a file");
    ASSERT_TRUE (fileFolder.replaceWithText ("x"));
    auto result = platform::SingleInstance (fileFolder).acquire();
    EXPECT_EQ (result.outcome, Outcome::unusableFolder);
    EXPECT_EQ (result.problem, fileFolder.getFullPathName() + " is a file, not a folder.");

    // A folder below that file can't be made, and the problem names both the file in the way and
    // the folder that was wanted.
    const auto below = fileFolder.getChildFile ("deeper/TALVOR");
    result = platform::SingleInstance (below).acquire();
    EXPECT_EQ (result.outcome, Outcome::unusableFolder);
    EXPECT_EQ (result.problem, fileFolder.getFullPathName() + " is a file, not a folder, so " + below.getFullPathName()
                                   + " can't be made.");

    const auto lockIsAFolder = home.getChildFile ("lock folder");
    // A folder sits where instance.lock should be, so opening it fails and the problem ends with
    // the system's "Is a directory" text.
    ASSERT_TRUE (lockIsAFolder.getChildFile ("instance.lock").createDirectory());
    result = platform::SingleInstance (lockIsAFolder).acquire();
    EXPECT_EQ (result.outcome, Outcome::unusableFolder);
    EXPECT_EQ (result.problem, lockIsAFolder.getChildFile ("instance.lock").getFullPathName() + " can't be opened: Is a directory");

    // A missing folder is made.
    const auto fresh = home.getChildFile ("new/parents/TALVOR");
    // The folder and its missing parents are made, and acquiring succeeds.
    EXPECT_EQ (platform::SingleInstance (fresh).acquire().outcome, Outcome::acquired);
    EXPECT_TRUE (fresh.isDirectory());
}
