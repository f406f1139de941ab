/*
 * Exercises the program's log: logLine appends a time-stamped line to logFilePath(), and each test
 * reads the file back. The tests check the line form, rotation to a ".old" sibling above 1 MiB,
 * counting and reporting lines that could not be written, and lines kept whole and in order under
 * concurrent writers. The first test relies on the user data folder being absent when it starts.
 */
#include <gtest/gtest.h>

#include "platform/Log.h"
#include "platform/UserFolders.h"

#include <map>
#include <regex>
#include <thread>

using namespace talvor;

namespace
{
// Splits the whole log into lines; removeEmptyStrings (false) drops only truly empty lines, so a
// trailing line feed adds no entry.
juce::StringArray logLines()
{
    juce::StringArray lines;
    lines.addLines (logFilePath().loadFileAsString());
    lines.removeEmptyStrings (false);
    return lines;
}

// A line is the time stamp, two spaces, then the text; for "5 Jan 2025 9:03:07  Quit requested"
// this gives "Quit requested", and for a line with no double space it gives an empty string.
juce::String textOf (const juce::String& line)
{
    return line.fromFirstOccurrenceOf ("  ", false, false);
}
} // namespace

TEST (Log, LinesHaveTheTimeStampAndBareLineFeeds)
{
    // The folder does not exist yet: the first call creates it.
    ASSERT_FALSE (platform::userDataFolder().exists());
    // The embedded line break becomes a bare line feed, so "second" is a line of its own without a
    // time stamp: that is why there are three lines and lines[1] is compared whole.
    logLine ("first\r\nsecond");
    logLine ("Quit requested");

    const auto bytes = logFilePath().loadFileAsString();
    EXPECT_FALSE (bytes.containsChar ('\r'));
    const auto lines = logLines();
    ASSERT_EQ (lines.size(), 3);
    EXPECT_EQ (textOf (lines[0]), "first");
    EXPECT_EQ (lines[1], "second");
    EXPECT_EQ (textOf (lines[2]), "Quit requested");
    EXPECT_TRUE (std::regex_match (lines[2].toStdString(),
                                   std::regex (R"(\d{1,2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d{1,2}:\d{2}:\d{2}  Quit requested)")))
        << lines[2];

    // Time stamp form: no leading zero on day and hour, two digits for minutes and seconds.
    EXPECT_EQ (logTimeStamp (juce::Time (2025, 0, 5, 9, 3, 7)), "5 Jan 2025 9:03:07");
    // juce::Time counts months from 0, so 11 is December.
    EXPECT_EQ (logTimeStamp (juce::Time (2026, 11, 13, 13, 30, 0)), "13 Dec 2026 13:30:00");
}

TEST (Log, RotatesOnlyAboveOneMebibyte)
{
    const auto log = logFilePath();
    const auto old = log.getSiblingFile ("TALVOR.log.old");

    // Exactly 1 MiB: not rotated.
    juce::MemoryBlock exact (1048576, false);
    // Exactly 1048576 bytes is the edge case: at this size the next line is appended, not rotated.
    memset (exact.getData(), 'x', exact.getSize());
    ASSERT_TRUE (log.replaceWithData (exact.getData(), exact.getSize()));
    logLine ("kept");
    EXPECT_FALSE (old.exists());
    EXPECT_GT (log.getSize(), (juce::int64) 1048576);

    // Now above 1 MiB: the next line rotates, replacing any older part.
    ASSERT_TRUE (old.replaceWithText ("stale"));
    // Rotation moves the whole oversized log to the .old file, so its size must equal this and the
    // "stale" text is gone.
    const auto before = log.getSize();
    logLine ("fresh");
    EXPECT_EQ (old.getSize(), before);
    const auto lines = logLines();
    ASSERT_EQ (lines.size(), 1);
    EXPECT_EQ (textOf (lines[0]), "fresh");
}

TEST (Log, CountsLinesThatCouldNotBeWrittenAndReportsThem)
{
    const auto log = logFilePath();
    // Each write then fails, since a folder sits where the file should be.
    ASSERT_TRUE (log.createDirectory()); // a folder where the file should be: writes fail

    logLine ("lost 1");
    logLine ("lost 2");
    logLine ("lost 3");

    ASSERT_TRUE (log.deleteRecursively());
    logLine ("back");

    const auto lines = logLines();
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (textOf (lines[0]), "back");
    // The first write that succeeds is followed by one line reporting the three lost ones.
    EXPECT_EQ (textOf (lines[1]), "(3 earlier line(s) could not be written)");

    logLine ("next");
    EXPECT_EQ (logLines().size(), 3); // the count was reset
}

TEST (Log, ConcurrentWritersKeepLinesWholeAndInOrder)
{
    // 8 threads of 2000 lines give 16000 lines; each must match the form whole, so no two writes
    // mixed within a line.
    constexpr int threads = 8, perThread = 2000;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back ([t] {
            for (int i = 0; i < perThread; ++i)
                logLine ("T" + juce::String (t) + "-" + juce::String (i));
        });
    for (auto& w : writers)
        w.join();

    const auto lines = logLines();
    ASSERT_EQ (lines.size(), threads * perThread);

    const std::regex form (R"(\d{1,2} [A-Z][a-z]{2} \d{4} \d{1,2}:\d{2}:\d{2}  T(\d+)-(\d+))");
    // Last index seen per thread; indexes must rise, and at the end it must hold all 8 threads.
    std::map<int, int> lastSeen;
    for (const auto& line : lines)
    {
        std::smatch m;
        const auto s = line.toStdString();
        ASSERT_TRUE (std::regex_match (s, m, form)) << s;
        const int t = std::stoi (m[1]), i = std::stoi (m[2]);
        auto it = lastSeen.find (t);
        if (it != lastSeen.end())
        {
            EXPECT_GT (i, it->second);
        }
        lastSeen[t] = i;
    }
    EXPECT_EQ (lastSeen.size(), (size_t) threads);
}
