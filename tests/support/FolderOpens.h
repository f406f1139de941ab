#pragma once

// Counts the times a folder is opened to be read (a walk of the plugin folders opens each
// search folder once), through the kernel's file events (inotify): the real reads of the
// code under test, nothing stands in for them.

#include <juce_core/juce_core.h>

#include <sys/inotify.h>
#include <unistd.h>

namespace talvor::test
{
class FolderOpens
{
public:
    explicit FolderOpens (const juce::File& folder)
    {
        fd = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
        if (fd >= 0)
            watch = ::inotify_add_watch (fd, folder.getFullPathName().toRawUTF8(), IN_OPEN | IN_ONLYDIR);
    }

    ~FolderOpens()
    {
        if (fd >= 0)
            ::close (fd);
    }

    FolderOpens (const FolderOpens&) = delete;
    FolderOpens& operator= (const FolderOpens&) = delete;

    bool isWatching() const noexcept { return fd >= 0 && watch >= 0; }

    /** The opens of the folder itself (not of entries inside it) since the last call. The
        kernel queues each event as the open happens, so every open made before the call
        is counted. */
    int take()
    {
        int opens = 0;
        alignas (inotify_event) char buffer[8192];
        for (;;)
        {
            const auto got = ::read (fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
                if ((event->mask & IN_OPEN) != 0 && event->len == 0)
                    ++opens;
                at += (ssize_t) sizeof (inotify_event) + (ssize_t) event->len;
            }
        }
        return opens;
    }

private:
    int fd = -1;
    int watch = -1;
};
} // namespace talvor::test
