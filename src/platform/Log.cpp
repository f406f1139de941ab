/*
 * Appends time-stamped lines to TALVOR.log in the per-user data folder, opening, appending and
 * closing the file for each line so nothing stays open between calls. logLine holds one
 * process-wide lock across rotation and writing, so lines from different threads never interleave
 * and the lost-line count stays consistent. Once the log grows past 1 MiB it is moved to
 * TALVOR.log.old, replacing the previous one, before the next line is written.
 */
#include "platform/Log.h"

#include "platform/UserFolders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace talvor
{
namespace
{
// Checked before each line is written, so the file can exceed this by one line before it rotates.
constexpr juce::int64 rotateAboveBytes = 1048576;

struct LogState
{
    juce::CriticalSection lock;
    int lostLines = 0; // guarded by lock
};

LogState& logState()
{
    static LogState state;
    return state;
}

juce::File logFolder()
{
    auto folder = platform::userDataFolder();
    if (! folder.isDirectory())
        folder.createDirectory();
    return folder;
}

bool appendToFile (const juce::File& file, const juce::String& line)
{
    // O_APPEND makes each write land at the current end of the file, even just after rotation.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;

    const char* data = line.toRawUTF8();
    auto remaining = (size_t) line.getNumBytesAsUTF8();
    bool ok = true;

    // A write may take fewer bytes than asked, so the loop goes on from where it stopped; an
    // interrupted write is retried.
    while (remaining > 0)
    {
        const auto written = ::write (fd, data, remaining);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        data += written;
        remaining -= (size_t) written;
    }

    if (::close (fd) != 0)
        ok = false;
    return ok;
}

juce::String makeLine (const juce::String& text)
{
    // Carriage returns are dropped, but newlines inside the text are kept.
    return logTimeStamp (juce::Time::getCurrentTime()) + "  " + text.removeCharacters ("\r") + "\n";
}
} // namespace

juce::String logTimeStamp (const juce::Time& t)
{
    return juce::String (t.getDayOfMonth()) + " " + juce::Time::getMonthName (t.getMonth(), true) + " "
         + juce::String (t.getYear()) + " " + juce::String (t.getHours()) + ":"
         + juce::String (t.getMinutes()).paddedLeft ('0', 2) + ":" + juce::String (t.getSeconds()).paddedLeft ('0', 2);
}

juce::File logFilePath()
{
    return logFolder().getChildFile ("TALVOR.log");
}

void logLine (const juce::String& text)
{
    auto& state = logState();
    const juce::ScopedLock sl (state.lock);

    try
    {
        auto folder = logFolder();
        auto log = folder.getChildFile ("TALVOR.log");

        if (log.getSize() > rotateAboveBytes)
        {
            auto old = folder.getChildFile ("TALVOR.log.old");
            old.deleteFile();
            log.moveFileTo (old);
        }

        const auto line = makeLine (text);
        if (! appendToFile (log, line))
        {
            // The folder may have been removed since logFolder ran; it is made again and the line
            // tried once more.
            folder.createDirectory();
            if (! appendToFile (log, line))
            {
                ++state.lostLines;
                return;
            }
        }

        if (state.lostLines > 0)
        {
            const auto lost = state.lostLines;
            state.lostLines = 0;
            // A failure of this note itself is not counted.
            appendToFile (log, makeLine ("(" + juce::String (lost) + " earlier line(s) could not be written)"));
        }
    }
    catch (...)
    {
        ++state.lostLines;
    }
}
} // namespace talvor
