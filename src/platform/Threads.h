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
    pid_t id = 0;          // the kernel's thread id
    bool joinable = false; // nobody else will join it: this program reaps it once it ends
    bool noted = false;
};

/** The calling thread. Only for a thread whose starter will never join it when joinable
    is reported (its owner has let go of it), since hasThreadEnded reaps it. */
ForeignThread noteCurrentThread() noexcept;

/** True once the thread has run to its end. A joinable thread is reaped here (so its stack
    is given back and its end is ordered before what follows); any other is looked up among
    this process's threads. Never blocks. True for a thread that was never noted. */
bool hasThreadEnded (ForeignThread& thread) noexcept;
} // namespace talvor::platform
