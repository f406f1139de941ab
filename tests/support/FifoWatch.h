#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvor::test
{
/** A named pipe put where the program expects a file, watched while it exists: whenever
    anything opens it for reading, the watch notices (a non-blocking open for writing only
    succeeds while a reader has it open, or waits in open) and lets that reader go on at once
    by opening and closing the write end, so a fault shows as a recorded open, never as a
    test that hangs. */
class FifoWatch
{
public:
    explicit FifoWatch (std::string fifoPath) : path (std::move (fifoPath))
    {
        created = ::mkfifo (path.c_str(), 0600) == 0;
        watcher = std::thread ([this]
        {
            while (! stopping.load())
            {
                // Once the program has put a regular file in the pipe's place, that file
                // is not counted (it is opened without being changed).
                const int fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                {
                    struct stat info {};
                    if (::fstat (fd, &info) == 0 && S_ISFIFO (info.st_mode))
                        ++opensForReading;
                    ::close (fd);
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });
    }

    ~FifoWatch()
    {
        stopping = true;
        watcher.join();
    }

    FifoWatch (const FifoWatch&) = delete;
    FifoWatch& operator= (const FifoWatch&) = delete;

    bool wasCreated() const noexcept { return created; }
    /** How often something held the pipe open for reading while it was watched. */
    int getOpensForReading() const noexcept { return opensForReading.load(); }

private:
    std::string path;
    bool created = false;
    std::atomic<bool> stopping { false };
    std::atomic<int> opensForReading { 0 };
    std::thread watcher;
};
} // namespace talvor::test
