// The session writer: autosaves and saves written on its own thread, in order, newer states
// replacing waiting older ones, unchanged text not written again, failures logged once.

#include <gtest/gtest.h>

#include "session/SessionFiles.h"
#include "session/SessionWriter.h"
#include "platform/Log.h"

#include <mutex>
#include <sys/stat.h>
#include <vector>

using namespace talvor;

namespace
{
juce::File testFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("writer");
    folder.createDirectory();
    return folder;
}

/** A session named by its first channel, with enough plugin state (about 4 MB of text) that
    writing it takes a while. */
SessionState namedSession (const juce::String& name, size_t presetBytes = 3u << 20)
{
    SessionState s;
    SessionChannel c;
    c.name = name;
    PluginSlotState slot;
    slot.presetData = juce::MemoryBlock (presetBytes, true);
    slot.presetFormat = "vst3";
    c.pluginSlots.push_back (slot);
    s.channels.push_back (c);
    return s;
}

SessionWriter::Autosave autosaveOf (SessionState session, const juce::File& target)
{
    SessionWriter::Autosave a;
    a.session = std::move (session);
    a.target = target;
    return a;
}

juce::String nameIn (const juce::File& file)
{
    SessionState read;
    const auto error = readSessionFile (file, read);
    return error.isEmpty() && ! read.channels.empty() ? read.channels[0].name : "unreadable: " + error;
}

ino_t inodeOf (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

int countLogLines (const juce::String& text)
{
    int n = 0;
    for (const auto& line : juce::StringArray::fromLines (logFilePath().loadFileAsString()))
        n += line.contains (text) ? 1 : 0;
    return n;
}
} // namespace

TEST (SessionWriter, NewerAutosavesReplaceWaitingOnesAndASaveWaitsItsTurn)
{
    const auto target = testFolder().getChildFile ("LastSession.talvor");
    SessionWriter writer;

    std::mutex seenLock;
    std::vector<int> written; // the state each write left on disk, in order
    writer.onAutosaveWritten = [&] (const juce::File& file)
    {
        const std::lock_guard<std::mutex> l (seenLock);
        written.push_back (nameIn (file).getIntValue());
    };

    // Twenty autosaves asked for while the first is still being written.
    constexpr int count = 20;
    for (int i = 1; i <= count; ++i)
        writer.queueAutosave (autosaveOf (namedSession (juce::String (i)), target));

    // A save asked for now comes after all of them.
    const auto saved = testFolder().getChildFile ("Show.talvor");
    const auto result = writer.save (namedSession ("saved", 16), saved);
    EXPECT_TRUE (result.file.wasWritten()) << result.file.error;
    EXPECT_EQ (nameIn (saved), "saved");
    EXPECT_EQ (nameIn (target), juce::String (count)) << "the save returned before the autosaves asked for earlier";

    writer.finish();
    const std::lock_guard<std::mutex> l (seenLock);
    ASSERT_FALSE (written.empty());
    EXPECT_EQ (written.back(), count);
    for (size_t i = 1; i < written.size(); ++i)
        EXPECT_LT (written[i - 1], written[i]) << "an older state was written after a newer one";
    EXPECT_LT (written.size(), (size_t) count) << "waiting autosaves were all written instead of the newest";
    EXPECT_EQ (writer.getNumAutosavesWritten(), (int) written.size());

    // Multi-line for the save, single-line for the autosave, both with CR LF only.
    EXPECT_TRUE (saved.loadFileAsString().contains ("\r\n"));
    EXPECT_FALSE (target.loadFileAsString().trimEnd().containsAnyOf ("\r\n"));
}

TEST (SessionWriter, UnchangedTextIsNotWrittenAgain)
{
    const auto target = testFolder().getChildFile ("LastSession.talvor");
    SessionWriter writer;
    const auto show = namedSession ("Show", 64);

    writer.queueAutosave (autosaveOf (show, target));
    writer.finish();
    const auto firstInode = inodeOf (target);
    ASSERT_NE (firstInode, (ino_t) 0);

    // The same text again: the file is left as it is (every write replaces the file, so a
    // write would give it a new inode).
    for (int i = 0; i < 3; ++i)
    {
        writer.queueAutosave (autosaveOf (show, target));
        writer.finish();
    }
    EXPECT_EQ (inodeOf (target), firstInode);
    EXPECT_EQ (writer.getNumAutosavesWritten(), 1);
    EXPECT_EQ (writer.getNumAutosavesUnchanged(), 3);

    // A change is written.
    writer.queueAutosave (autosaveOf (namedSession ("Changed", 64), target));
    writer.finish();
    EXPECT_NE (inodeOf (target), firstInode);
    EXPECT_EQ (nameIn (target), "Changed");

    // A file that went away is written again even though the text is the same.
    ASSERT_TRUE (target.deleteFile());
    writer.queueAutosave (autosaveOf (namedSession ("Changed", 64), target));
    writer.finish();
    EXPECT_EQ (nameIn (target), "Changed");

    // After a failed write the same text is tried again, and its success is the recovery.
    ASSERT_TRUE (target.deleteFile() && target.createDirectory());
    writer.queueAutosave (autosaveOf (namedSession ("Changed", 64), target));
    writer.finish();
    EXPECT_EQ (countLogLines ("AUTOSAVE FAILED: couldn't replace " + target.getFullPathName()), 1);
    ASSERT_TRUE (target.deleteRecursively());
    writer.queueAutosave (autosaveOf (namedSession ("Changed", 64), target));
    writer.finish();
    EXPECT_EQ (nameIn (target), "Changed");
    EXPECT_EQ (countLogLines ("Autosave recovered"), 1);
}

TEST (SessionWriter, ACaptureThatFailedIsLoggedInItsTurnAndWritesNothing)
{
    const auto target = testFolder().getChildFile ("LastSession.talvor");
    SessionWriter writer;
    writer.queueAutosave (autosaveOf (namedSession ("Good", 64), target));
    writer.finish();

    SessionWriter::Autosave failed;
    failed.target = target;
    failed.captureFailure = "AUTOSAVE FAILED with an exception: boom -- the timer keeps running";
    writer.queueAutosave (failed);
    writer.finish();

    EXPECT_EQ (countLogLines ("AUTOSAVE FAILED with an exception: boom -- the timer keeps running"), 1);
    EXPECT_EQ (nameIn (target), "Good");

    // The next good autosave recovers, even with the same text as before the failure.
    writer.queueAutosave (autosaveOf (namedSession ("Good", 64), target));
    writer.finish();
    EXPECT_EQ (countLogLines ("Autosave recovered"), 1);
}
