#include "session/SessionFiles.h"

#include "app/Log.h"
#include "platform/UserFolders.h"
#include "session/AtomicFile.h"
#include "session/SessionFormat.h"

namespace talvor
{
namespace
{
const char* const readErrorPrefix = "Couldn't read that settings file: ";
} // namespace

juce::File lastSessionFile()
{
    return platform::ensureUserDataFolder().getChildFile ("LastSession.talvor");
}

juce::File lastSessionBackupFile()
{
    return platform::ensureUserDataFolder().getChildFile ("LastSession.talvor.bak");
}

juce::String readSessionFile (const juce::File& file, SessionState& session)
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return "File not found.";

    juce::MemoryBlock bytes;
    if (const auto error = readWholeFile (file, bytes, maxSessionFileBytes); error.isNotEmpty())
        return readErrorPrefix + error;

    // UTF-8 (a byte-order mark is skipped), or UTF-16 with its mark.
    const auto text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());

    juce::var root;
    if (const auto error = parseJsonText (text, root); error.isNotEmpty())
        return readErrorPrefix + error;

    if (const auto error = sessionFromVar (root, session); error.isNotEmpty())
        return readErrorPrefix + error;

    return {};
}

juce::String saveSession (const SessionState& session, const juce::File& file)
{
    // The text goes to the file as it is made: a session with plugin states in every
    // snapshot can run to hundreds of MB.
    const auto result = writeTextFileAtomically (file, [&] (const TextPieceWriter& write)
    {
        JsonWriter w (true);
        w.setSink ([&] (const char* data, size_t size) { return write (std::string_view (data, size)); });
        writeSessionJson (session, w);
        w.finish();
    });

    if (! result.wasWritten())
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
