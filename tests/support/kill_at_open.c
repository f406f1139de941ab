// Loaded into a program with LD_PRELOAD by the tests: the program is killed (SIGKILL) the moment
// it opens a file of the name KILL_AT_OPEN_OF gives, before that open is carried out. Without
// that variable it changes nothing.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static void killIfNamed (const char* path)
{
    const char* name = getenv ("KILL_AT_OPEN_OF");
    if (name == NULL || path == NULL)
        return;
    const char* slash = strrchr (path, '/');
    if (strcmp (slash != NULL ? slash + 1 : path, name) == 0)
        kill (getpid(), SIGKILL);
}

/* The mode argument is there only when the flags create a file. */
#define TAKE_MODE(flags)                                   \
    mode_t mode = 0;                                       \
    if (((flags) & O_CREAT) != 0 || ((flags) & O_TMPFILE) == O_TMPFILE) \
    {                                                      \
        va_list args;                                      \
        va_start (args, flags);                            \
        mode = va_arg (args, mode_t);                      \
        va_end (args);                                     \
    }

typedef int (*OpenCall) (const char*, int, ...);
typedef int (*OpenAtCall) (int, const char*, int, ...);

int open (const char* path, int flags, ...)
{
    TAKE_MODE (flags)
    killIfNamed (path);
    static OpenCall next;
    if (next == NULL)
        next = (OpenCall) dlsym (RTLD_NEXT, "open");
    return next (path, flags, mode);
}

int openat (int folder, const char* path, int flags, ...)
{
    TAKE_MODE (flags)
    killIfNamed (path);
    static OpenAtCall next;
    if (next == NULL)
        next = (OpenAtCall) dlsym (RTLD_NEXT, "openat");
    return next (folder, path, flags, mode);
}

/* On this platform the 64-bit names are the same calls. */
int open64 (const char* path, int flags, ...) __attribute__ ((alias ("open")));
int openat64 (int folder, const char* path, int flags, ...) __attribute__ ((alias ("openat")));
