// The tests' own JACK server (support/JackServer.h) ends with the test process that started it,
// however that process ends: a server left running holds its name, a slot in jackd's
// machine-wide table and a share of the processors for as long as nobody stops it.

#include <gtest/gtest.h>

#include "support/JackServer.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace talvor
{
namespace
{
/** Whether a process is still there and not yet a zombie (one that ended but that nobody reaped). */
bool isRunning (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    if (! std::getline (stat, line))
        return false;
    const auto afterName = line.rfind (')');
    return afterName != std::string::npos && afterName + 2 < line.size() && line[afterName + 2] != 'Z';
}
} // namespace

TEST (JackTestServer, EndsWithTheTestProcessThatStartedItEvenWhenThatAborts)
{
    // The child is this test program run anew (this test up to the statement below, then the
    // statement): it starts a server, notes its process id where the parent said and aborts
    // without stopping it.
    if (std::getenv ("TALVOR_TEST_SERVER_PID_FILE") == nullptr)
    {
        const std::string path = "/tmp/talvor-test-server-" + std::to_string (::getpid()) + ".pid";
        std::remove (path.c_str());
        ::setenv ("TALVOR_TEST_SERVER_PID_FILE", path.c_str(), 1);
    }
    const std::string pidFile = std::getenv ("TALVOR_TEST_SERVER_PID_FILE");
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            test::JackServer server;
            if (server.start())
                std::ofstream (std::getenv ("TALVOR_TEST_SERVER_PID_FILE")) << server.getPid() << std::endl;
            std::abort();
        },
        ::testing::KilledBySignal (SIGABRT), "");

    pid_t serverPid = -1;
    std::ifstream (pidFile) >> serverPid;
    std::remove (pidFile.c_str());
    ASSERT_GT (serverPid, 0) << "the child's server did not start";

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (isRunning (serverPid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    const bool ended = ! isRunning (serverPid);
    if (! ended)
        ::kill (serverPid, SIGKILL);
    EXPECT_TRUE (ended) << "jackd " << serverPid << " still ran 20 s after the test process that started it aborted";
}
} // namespace talvor
