#pragma once

#include <pthread.h>
#include <sys/types.h>

namespace talvor::platform
{
/** A thread of this process that some other code started (a driver's own thread), noted
    from inside it so that another thread can later tell when it has ended. */
struct ForeignThread
{
    pthread_t handle {};
    pid_t id = 0; // the kernel's thread id
    bool noted = false;
};

/** The calling thread. */
ForeignThread noteCurrentThread() noexcept;

/** True once the thread has run to its end, as the kernel sees it (its task is gone). The
    thread is never joined here: its starter may still join it (a driver library joins its
    own threads when its client closes), and a second join would act on a thread that is no
    longer there. Never blocks. True for a thread that was never noted. */
bool hasThreadEnded (ForeignThread& thread) noexcept;
} // namespace talvor::platform
