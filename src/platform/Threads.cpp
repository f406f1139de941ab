#include "platform/Threads.h"

#include <cerrno>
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

    pthread_attr_t attributes;
    if (::pthread_getattr_np (t.handle, &attributes) == 0)
    {
        int state = PTHREAD_CREATE_DETACHED;
        if (::pthread_attr_getdetachstate (&attributes, &state) == 0)
            t.joinable = state == PTHREAD_CREATE_JOINABLE;
        ::pthread_attr_destroy (&attributes);
    }

    t.noted = true;
    return t;
}

bool hasThreadEnded (ForeignThread& thread) noexcept
{
    if (! thread.noted)
        return true;

    if (thread.joinable)
    {
        const int result = ::pthread_tryjoin_np (thread.handle, nullptr);
        if (result == 0)
        {
            thread.noted = false; // reaped
            return true;
        }
        if (result == EBUSY)
            return false;
        thread.joinable = false; // not joinable after all: look it up instead
    }

    char path[64];
    std::snprintf (path, sizeof (path), "/proc/self/task/%d", (int) thread.id);
    struct stat info {};
    return ::stat (path, &info) != 0;
}
} // namespace talvor::platform
