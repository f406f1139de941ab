#include "platform/Threads.h"

#include <cstdio>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace talvor::platform
{
ForeignThread noteCurrentThread() noexcept
{
    ForeignThread t;
    t.handle = ::pthread_self();
    t.id = (pid_t) ::syscall (SYS_gettid);
    t.noted = true;
    return t;
}

bool hasThreadEnded (ForeignThread& thread) noexcept
{
    if (! thread.noted)
        return true;

    // A thread's task leaves /proc when it exits, whether or not anyone has joined it yet.
    char path[64];
    std::snprintf (path, sizeof (path), "/proc/self/task/%d", (int) thread.id);
    struct stat info {};
    return ::stat (path, &info) != 0;
}
} // namespace talvor::platform
