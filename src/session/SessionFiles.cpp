#include "session/SessionFiles.h"

#include "platform/Log.h"
#include "platform/UserFolders.h"
#include "session/AtomicFile.h"
#include "session/SessionFormat.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace talvor
{
namespace
{
const char* const readErrorPrefix = "Couldn't read that settings file: ";

/** UTF-8 continuation bytes (10xxxxxx) in data: bytes minus these are the characters. */
size_t countContinuationBytes (const char* data, size_t size)
{
    size_t count = 0, i = 0;

    for (; i + 8 <= size; i += 8)
    {
        uint64_t word;
        std::memcpy (&word, data + i, 8);
        // Bit 7 set and bit 6 clear, byte by byte.
        count += (size_t) __builtin_popcountll (word & ~(word << 1) & 0x8080808080808080ULL);
    }

    for (; i < size; ++i)
        count += (static_cast<unsigned char> (data[i]) & 0xc0) == 0x80 ? 1 : 0;

    return count;
}
} // namespace

juce::File lastSessionFile()
{
    return platform::ensureUserDataFolder().getChildFile ("LastSession.talvor");
}

juce::File lastSessionBackupFile()
{
    return platform::ensureUserDataFolder().getChildFile ("LastSession.talvor.bak");
}

KeptLastSession keepLastSessionCopy (int channels)
{
    KeptLastSession kept;
    const auto last = lastSessionFile();
    const auto name = "LastSession " + juce::String (channels) + " channels";

    for (int n = 1; n <= 999; ++n)
    {
        const auto candidate = last.getSiblingFile (name + (n > 1 ? " (" + juce::String (n) + ")" : juce::String()) + ".talvor");
        if (candidate.exists() || candidate.isSymbolicLink())
        {
            // Only a plain file is compared (a pipe would never end).
            if (isRegularFile (candidate) && ! candidate.isSymbolicLink() && candidate.hasIdenticalContentTo (last))
            {
                kept.file = candidate;
                return kept;
            }
            continue;
        }

        // A second name for the file as it is: the autosave puts a new file in place of
        // LastSession.talvor (it never writes into it), so this name keeps the show. Where no
        // link can be made, a copy.
        if (::link (last.getFullPathName().toRawUTF8(), candidate.getFullPathName().toRawUTF8()) == 0)
        {
            const int folder = ::open (candidate.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder >= 0)
            {
                ::fsync (folder);
                ::close (folder);
            }
            kept.file = candidate;
            return kept;
        }

        const auto copy = copyFileAtomically (last, candidate);
        if (copy.wasWritten())
            kept.file = candidate;
        else
            kept.error = copy.error;
        return kept;
    }

    kept.error = "every name for a copy beside it is taken";
    return kept;
}

juce::String readSessionFile (const juce::File& file, SessionState& session)
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return "File not found.";

    juce::MemoryBlock bytes;
    if (const auto error = readWholeFile (file, bytes, maxSessionFileBytes); error.isNotEmpty())
        return readErrorPrefix + error;

    if (const auto error = sessionFromBytes (bytes.getData(), bytes.getSize(), session); error.isNotEmpty())
        return readErrorPrefix + error;

    return {};
}

SessionFileWrite writeSessionFile (const SessionState& session, const juce::File& file, bool multiLine)
{
    SessionFileWrite outcome;

    // The text goes to the file as it is made: a session with plugin states in every
    // snapshot can run to hundreds of MB.
    outcome.file = writeTextFileAtomically (file, [&] (const TextPieceWriter& write)
    {
        JsonWriter w (multiLine);
        w.setSink ([&] (const char* data, size_t size)
        {
            outcome.characters += (juce::int64) (size - countContinuationBytes (data, size));

            return write (std::string_view (data, size));
        });
        writeSessionJson (session, w);
        w.finish();
    });

    return outcome;
}

juce::String saveSession (const SessionState& session, const juce::File& file)
{
    if (! writeSessionFile (session, file, true).file.wasWritten())
        return "Couldn't save to " + file.getFullPathName();

    return {};
}

juce::String backUpLastSessionOnce (bool& pending)
{
    if (! pending)
        return {};

    pending = false;

    const auto last = lastSessionFile();
    if (! last.existsAsFile())
        return {};

    const auto backup = lastSessionBackupFile();
    const auto result = copyFileAtomically (last, backup);

    if (! result.wasWritten())
    {
        logLine ("Couldn't keep the previous last session as " + backup.getFullPathName() + ": " + result.error);
        return result.error;
    }

    logLine ("Kept the previous last session as " + backup.getFullPathName()
             + " (this engine did not apply it, so the autosave will replace it)");
    return {};
}
} // namespace talvor
