// The plugin catalog with real scan children over real VST3 bundles in the test's own
// ~/.vst3 (HOME is a fresh folder in every test process).

#include "engine/MessageLoop.h"
#include "platform/Log.h"
#include "plugins/BuiltInPluginFormat.h"
#include "plugins/PluginCatalog.h"
#include "support/AppLog.h"
#include "support/FixturePlugins.h"
#include "support/FolderOpens.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <signal.h>
#include <thread>

using namespace talvor;

namespace
{
juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

/** Counts the scan children a catalog starts, by file. */
struct ChildLog
{
    std::mutex lock;
    juce::StringArray files;
    juce::Array<int> pids;

    void add (int pid, const juce::String& file)
    {
        std::lock_guard<std::mutex> l (lock);
        files.add (file);
        pids.add (pid);
    }
    juce::StringArray take()
    {
        std::lock_guard<std::mutex> l (lock);
        auto result = files;
        result.sort (true);
        files.clear();
        return result;
    }
    int lastPid()
    {
        std::lock_guard<std::mutex> l (lock);
        return pids.isEmpty() ? -1 : pids.getLast();
    }
};

/** The program's own time limit for a scan child unless a test gives one: only tests whose
    fixtures hang need a short limit, and a loaded machine (or a sanitizer build) can take
    seconds to scan a plugin that loads fine. */
PluginCatalog::Options testOptions (ChildLog& log, int timeoutMs = ScanChildSettings {}.timeoutMs)
{
    PluginCatalog::Options options;
    options.scanChild.executable = test::scanChildExecutable();
    options.scanChild.timeoutMs = timeoutMs;
    options.scanChild.onChildStarted = [&log] (int pid, const juce::String& file) { log.add (pid, file); };
    options.searchPath = juce::FileSearchPath (test::userVst3Folder().getFullPathName());
    options.pluginsFolder = home().getChildFile ("no Plugins folder");
    return options;
}

/** Runs the message loop until the scan has ended (at most five minutes: scan children run
    niced, and a loaded machine gives them little time). */
bool waitForScan (PluginCatalog& catalog)
{
    return test::runMessageLoopUntil ([&catalog] { return ! catalog.isScanning(); }, 300000);
}

juce::StringArray namesOf (const juce::Array<juce::PluginDescription>& types)
{
    juce::StringArray names;
    for (const auto& t : types)
        names.add (t.name);
    return names;
}

int countElements (const juce::XmlElement& root, const juce::String& tag)
{
    int n = 0;
    for (auto* e : root.getChildWithTagNameIterator (tag))
        n += e != nullptr ? 1 : 0;
    return n;
}

juce::StringArray sorted (juce::StringArray a)
{
    a.sort (true);
    return a;
}
} // namespace

TEST (PluginCatalog, ScanListsGoodPluginsFailsCrashersAndHangersAndRemembersEmptyBundles)
{
    const auto gain = test::installFixturePlugin ("gain");
    const auto crasher = test::installFixturePlugin ("crashscan");
    const auto hanger = test::installFixturePlugin ("hangscan");
    const auto lateCrasher = test::installFixturePlugin ("crashonexit");
    const auto empty = test::userVst3Folder().getChildFile ("Empty Bundle.vst3");
    ASSERT_TRUE (gain.isDirectory() && crasher.isDirectory() && hanger.isDirectory() && lateCrasher.isDirectory());
    ASSERT_TRUE (empty.createDirectory());

    ChildLog log;
    {
        PluginCatalog catalog (testOptions (log, test::hangingScanLimitMs));
        EXPECT_EQ (catalog.getThreadName(), "TALVOR plugin scan");
        EXPECT_EQ (catalog.listPluginFiles(),
                   sorted ({ gain.getFullPathName(), crasher.getFullPathName(), hanger.getFullPathName(),
                             lateCrasher.getFullPathName(), empty.getFullPathName() }));

        catalog.startScan (scanNewAndChanged);
        ASSERT_TRUE (waitForScan (catalog));
        EXPECT_EQ (catalog.getProgress(), 1.0f);
        EXPECT_TRUE (catalog.getCurrentFile().isEmpty());
        EXPECT_EQ (log.take().size(), 5);

        EXPECT_EQ (namesOf (catalog.getKnownTypes()), juce::StringArray ("Test Gain"));
        const auto failed = sorted ({ crasher.getFullPathName(), hanger.getFullPathName(), lateCrasher.getFullPathName() });
        EXPECT_EQ (sorted (catalog.getFailedFiles()), failed);
        EXPECT_EQ (catalog.getScannedEmptyFiles(), juce::StringArray (empty.getFullPathName().toLowerCase()));

        for (const auto& row : catalog.getFileStatuses())
        {
            SCOPED_TRACE (row.file);
            EXPECT_TRUE (row.ticked);
            EXPECT_TRUE (row.scanned);
            EXPECT_EQ (row.failed, failed.contains (row.file));
            EXPECT_EQ (row.pluginCount, row.file == gain.getFullPathName() ? 1 : 0);
        }

        // On disk: one PLUGIN, three BLACKLISTED; the empty bundle in scannedEmpty; both
        // files with CR LF line ends only.
        const auto listText = PluginCatalog::getKnownListFile().loadFileAsString();
        EXPECT_TRUE (listText.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
        EXPECT_FALSE (listText.replace ("\r\n", "").containsAnyOf ("\r\n"));
        const auto settingsText = PluginCatalog::getScanSettingsFile().loadFileAsString();
        EXPECT_TRUE (settingsText.contains ("\r\n"));
        EXPECT_FALSE (settingsText.replace ("\r\n", "").containsAnyOf ("\r\n"));
        auto xml = juce::XmlDocument::parse (PluginCatalog::getKnownListFile());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "KNOWNPLUGINS");
        EXPECT_EQ (countElements (*xml, "PLUGIN"), 1);
        EXPECT_EQ (countElements (*xml, "BLACKLISTED"), 3);
        const auto json = juce::JSON::parse (PluginCatalog::getScanSettingsFile());
        ASSERT_TRUE (json["scannedEmpty"].isArray());
        EXPECT_EQ (json["scannedEmpty"][0].toString(), empty.getFullPathName().toLowerCase());

        // Mode 0 again: only the empty bundle needs a child (failed files are not retried,
        // the listed one is up to date).
        catalog.startScan (scanNewAndChanged);
        ASSERT_TRUE (waitForScan (catalog));
        EXPECT_EQ (log.take(), juce::StringArray (empty.getFullPathName()));

        // Unticked files are skipped even in mode 1, which otherwise takes every file.
        catalog.setFileTicked (hanger.getFullPathName().toUpperCase(), false);
        catalog.startScan (rescanAllTicked);
        ASSERT_TRUE (waitForScan (catalog));
        EXPECT_EQ (log.take(), sorted ({ gain.getFullPathName(), crasher.getFullPathName(), lateCrasher.getFullPathName(),
                                         empty.getFullPathName() }));
        EXPECT_EQ (namesOf (catalog.getKnownTypes()), juce::StringArray ("Test Gain"));
        EXPECT_EQ (catalog.getFailedFiles().size(), 3);
    }

    // A restart reads everything back.
    PluginCatalog again (testOptions (log));
    EXPECT_EQ (namesOf (again.getKnownTypes()), juce::StringArray ("Test Gain"));
    EXPECT_EQ (sorted (again.getFailedFiles()),
               sorted ({ crasher.getFullPathName(), hanger.getFullPathName(), lateCrasher.getFullPathName() }));
    EXPECT_EQ (again.getScannedEmptyFiles(), juce::StringArray (empty.getFullPathName().toLowerCase()));
    EXPECT_FALSE (again.isFileTicked (hanger.getFullPathName(), {}));
    EXPECT_TRUE (again.isFileTicked (gain.getFullPathName(), {}));
    EXPECT_EQ (log.take().size(), 0);
}

TEST (PluginCatalog, LaterSuccessClearsFailureAndChangedBundlesAreRescanned)
{
    const auto gain = test::installFixturePlugin ("gain");
    ChildLog log;

    // Make the first scan fail by pointing at a program that does not exist.
    {
        auto options = testOptions (log);
        options.scanChild.executable = juce::File ("/nonexistent/talvor");
        PluginCatalog failing (options);
        failing.startScan (scanNewAndChanged);
        ASSERT_TRUE (waitForScan (failing));
        EXPECT_EQ (failing.getFailedFiles(), juce::StringArray (gain.getFullPathName()));
    }

    PluginCatalog fresh (testOptions (log));
    EXPECT_EQ (fresh.getFailedFiles(), juce::StringArray (gain.getFullPathName()));
    fresh.startScan (scanNewAndChanged);
    ASSERT_TRUE (waitForScan (fresh));
    EXPECT_EQ (log.take(), juce::StringArray()); // failed files wait for mode 1
    fresh.startScan (rescanAllTicked);
    ASSERT_TRUE (waitForScan (fresh));
    EXPECT_EQ (log.take(), juce::StringArray (gain.getFullPathName()));
    EXPECT_TRUE (fresh.getFailedFiles().isEmpty());
    EXPECT_EQ (namesOf (fresh.getKnownTypes()), juce::StringArray ("Test Gain"));

    // A bundle touched since its types were recorded is scanned again in mode 0.
    fresh.startScan (scanNewAndChanged);
    ASSERT_TRUE (waitForScan (fresh));
    EXPECT_EQ (log.take().size(), 0);
    gain.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::hours (1));
    fresh.startScan (scanNewAndChanged);
    ASSERT_TRUE (waitForScan (fresh));
    EXPECT_EQ (log.take(), juce::StringArray (gain.getFullPathName()));
    EXPECT_EQ (fresh.getKnownTypes().size(), 1);
}

TEST (PluginCatalog, SuccessfulRescanClearsEveryFailedEntryOfThatFileAndNoOther)
{
    // A failed list carried over from elsewhere can hold one file in two letter cases; the
    // file is not the last entry, so clearing it shifts the entries behind it.
    const auto gain = test::installFixturePlugin ("gain");
    const auto path = gain.getFullPathName();
    const juce::String other ("/elsewhere/Other.vst3");
    PluginCatalog::getKnownListFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<KNOWNPLUGINS>"
                                                       "<BLACKLISTED id=\"" + path + "\"/>"
                                                       "<BLACKLISTED id=\"" + path.toUpperCase() + "\"/>"
                                                       "<BLACKLISTED id=\"" + other + "\"/></KNOWNPLUGINS>");
    ChildLog log;
    PluginCatalog catalog (testOptions (log));
    ASSERT_EQ (catalog.getFailedFiles().size(), 3);

    catalog.startScan (rescanAllTicked);
    ASSERT_TRUE (waitForScan (catalog));
    EXPECT_EQ (log.take(), juce::StringArray (path));
    EXPECT_EQ (catalog.getFailedFiles(), juce::StringArray (other));
    EXPECT_EQ (namesOf (catalog.getKnownTypes()), juce::StringArray ("Test Gain"));
    ASSERT_EQ (catalog.getFileStatuses().size(), 1u);
    EXPECT_FALSE (catalog.getFileStatuses()[0].failed);
}

namespace
{
/** Scan children are TALVOR itself, which opens the X display it is given (":0" when none
    is named). A unit test has no display of its own, and a display that a test running
    beside it started ends with that test, taking down a child that waits on a hanging
    plugin. While this lives, the children are given a display that does not exist. */
class NoDisplayForScanChildren
{
public:
    NoDisplayForScanChildren()
    {
        if (const auto* value = std::getenv ("DISPLAY"))
            previous = value;
        ::setenv ("DISPLAY", ":9999", 1);
    }
    ~NoDisplayForScanChildren()
    {
        if (previous.has_value())
            ::setenv ("DISPLAY", previous->c_str(), 1);
        else
            ::unsetenv ("DISPLAY");
    }

private:
    std::optional<std::string> previous;
};

/** The last log line that names a file, or empty. */
juce::String logLineNaming (const juce::File& file)
{
    juce::String last;
    for (const auto& line : test::logTexts())
        if (line.contains (file.getFullPathName()))
            last = line;
    return last;
}

/** What the catalog says of one plugin file: its types, whether it failed, whether it was
    found empty, and its row for the scan settings window. */
juce::String stateOf (const PluginCatalog& catalog, const juce::File& file)
{
    juce::StringArray types;
    for (const auto& type : catalog.getKnownTypes())
        if (type.fileOrIdentifier == file.getFullPathName())
            types.add (type.name);
    juce::String row = "no row";
    for (const auto& status : catalog.getFileStatuses())
        if (status.file == file.getFullPathName())
            row = juce::String ("row: ") + (status.scanned ? "scanned" : "not scanned") + (status.failed ? ", failed" : "")
                + ", " + juce::String (status.pluginCount) + " plugin(s)";
    return "types [" + types.joinIntoString (", ") + "]" + (catalog.getFailedFiles().contains (file.getFullPathName()) ? " failed" : "")
         + (catalog.getScannedEmptyFiles().contains (file.getFullPathName().toLowerCase()) ? " empty" : "") + "; " + row;
}
} // namespace

TEST (PluginCatalog, StoppingDuringAScanEndsTheChildAtOnceDropsThatFilesResultAndStillWritesBothFiles)
{
    const NoDisplayForScanChildren noDisplay;
    const auto hanger = test::installFixturePlugin ("hangscan");
    const auto gain = test::installFixturePlugin ("gain");
    ChildLog log;
    int pid = -1;
    juce::uint32 stopTook = 0;

    /** Starts a scan and waits until the child for the hanging plugin has started. */
    const auto startScanUntilTheHangingChildRuns = [&] (PluginCatalog& catalog, ScanMode mode)
    {
        catalog.startScan (mode);
        for (int i = 0; i < 3000 && ! log.take().contains (hanger.getFullPathName()); ++i)
            juce::Thread::sleep (10);
        pid = log.lastPid();
        return catalog.getCurrentFile() == hanger.getFullPathName();
    };

    // Stopped (the program quits, or the mixer is rebuilt) while the child still runs, as
    // soon as it has started: the file's result is dropped, and it stays as it was (never
    // scanned).
    {
        PluginCatalog catalog (testOptions (log));
        ASSERT_TRUE (startScanUntilTheHangingChildRuns (catalog, scanNewAndChanged));
        EXPECT_TRUE (juce::File ("/proc/" + juce::String (pid)).exists());

        const auto before = juce::Time::getMillisecondCounter();
        catalog.stopThread (10000);
        stopTook = juce::Time::getMillisecondCounter() - before;
        EXPECT_TRUE (catalog.getFailedFiles().isEmpty());
        EXPECT_EQ (stateOf (catalog, hanger), "types []; row: not scanned, 0 plugin(s)");
        EXPECT_EQ (stateOf (catalog, gain), "types [Test Gain]; row: scanned, 1 plugin(s)");
    }
    // The stop reaches the scan thread within one short wait, and the child is killed, not
    // waited for (which would take the whole 10 s and end the thread by force). Both run
    // niced, so a loaded machine can keep them waiting for their turn a little.
    EXPECT_LT (stopTook, 5000u);
    EXPECT_FALSE (juce::File ("/proc/" + juce::String (pid)).exists());
    EXPECT_TRUE (PluginCatalog::getKnownListFile().existsAsFile());
    EXPECT_TRUE (PluginCatalog::getScanSettingsFile().existsAsFile());
    EXPECT_TRUE (logLineNaming (hanger).startsWith ("Plugin scan stopped while scanning " + hanger.getFullPathName() + " (after "))
        << logLineNaming (hanger);
    EXPECT_TRUE (logLineNaming (hanger).endsWith ("s); the file keeps its earlier scan state")) << logLineNaming (hanger);

    // The next start's scan tries it again.
    PluginCatalog again (testOptions (log));
    EXPECT_TRUE (again.getFailedFiles().isEmpty());
    EXPECT_TRUE (startScanUntilTheHangingChildRuns (again, scanNewAndChanged));
    again.stopThread (10000);
}

TEST (PluginCatalog, AStopCuttingAFilesScanLeavesWhatEarlierScansSaidOfIt)
{
    const NoDisplayForScanChildren noDisplay;
    // Each file's scan is cut by the stop that comes when the program quits. Its scan child
    // is held before it starts (as a loaded machine can hold it), so that the stop finds it
    // running: TALVOR is started through a small script that stops itself first for that one
    // file.
    const auto gain = test::installFixturePlugin ("gain");
    const auto crasher = test::installFixturePlugin ("crashscan");
    const auto empty = test::userVst3Folder().getChildFile ("Empty Bundle.vst3");
    ASSERT_TRUE (gain.isDirectory() && crasher.isDirectory() && empty.createDirectory());

    ChildLog log;
    {
        PluginCatalog first (testOptions (log));
        first.startScan (scanNewAndChanged);
        ASSERT_TRUE (waitForScan (first));
    }

    const auto quoted = [] (const juce::String& text) { return "'" + text.replace ("'", "'\\''") + "'"; };
    const auto holdingScript = home().getChildFile ("held scan child");

    struct Case
    {
        juce::File file;
        juce::String before;
    };
    const Case cases[] = {
        { gain, "types [Test Gain]; row: scanned, 1 plugin(s)" },
        { crasher, "types [] failed; row: scanned, failed, 0 plugin(s)" },
        { empty, "types [] empty; row: scanned, 0 plugin(s)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        ASSERT_TRUE (holdingScript.replaceWithText ("#!/bin/sh\n"
                                                    "if [ \"$3\" = " + quoted (c.file.getFullPathName()) + " ]; then kill -STOP $$; fi\n"
                                                    "exec " + quoted (test::scanChildExecutable().getFullPathName()) + " \"$@\"\n",
                                                    false, false, "\n"));
        ASSERT_TRUE (holdingScript.setExecutePermission (true));
        {
            auto options = testOptions (log);
            options.scanChild.executable = holdingScript;
            PluginCatalog catalog (options);
            ASSERT_EQ (stateOf (catalog, c.file), c.before);
            log.take();
            catalog.startScan (rescanAllTicked);

            // Until its child has started and holds.
            const auto isHeld = [&log]
            {
                const auto stat = juce::File ("/proc/" + juce::String (log.lastPid()) + "/stat").loadFileAsString();
                return stat.fromLastOccurrenceOf (")", false, false).trim().startsWithChar ('T');
            };
            bool held = false;
            for (int i = 0; i < 30000 && ! held; ++i)
            {
                held = catalog.getCurrentFile() == c.file.getFullPathName() && log.lastPid() > 0 && isHeld();
                if (! held)
                    juce::Thread::sleep (10);

            }
            ASSERT_TRUE (held);
        } // the catalog goes while that child runs
        PluginCatalog after (testOptions (log));
        EXPECT_EQ (stateOf (after, c.file), c.before);
        EXPECT_TRUE (logLineNaming (c.file).endsWith ("; the file keeps its earlier scan state")) << logLineNaming (c.file);
    }

    // The healthy plugin is still offered and found for a session that uses it.
    PluginCatalog after (testOptions (log));
    EXPECT_EQ (namesOf (after.getAvailablePlugins()), juce::StringArray ("Anti-Feedback", "Test Gain"));
    ASSERT_TRUE (after.findByName ("Test Gain").has_value());
    EXPECT_EQ (after.findByName ("Test Gain")->fileOrIdentifier, gain.getFullPathName());
}

TEST (PluginCatalog, AHangingScanCutByAStopIsTriedAgainByTheNextScanAndFailsOnlyAtTheScanChildsTimeLimit)
{
    const NoDisplayForScanChildren noDisplay;
    const auto hanger = test::installFixturePlugin ("hangscan");
    ChildLog log;
    std::atomic<double> hangerStarted { 0.0 };
    const auto options = [&] (int timeLimitMs)
    {
        auto o = testOptions (log, timeLimitMs);
        o.scanChild.onChildStarted = [&log, &hangerStarted, path = hanger.getFullPathName()] (int pid, const juce::String& file)
        {
            if (file == path)
                hangerStarted = juce::Time::getMillisecondCounterHiRes();
            log.add (pid, file);
        };
        return o;
    };

    // Stopped (the program quits) after its scan child has run for a long while, yet within
    // the child's time limit: the file's result is dropped like any other stopped file's.
    constexpr double ranBeforeTheStopMs = 4000.0;
    {
        PluginCatalog catalog (options (test::hangingScanLimitMs));
        catalog.startScan (scanNewAndChanged);
        ASSERT_TRUE (test::runMessageLoopUntil ([&] { return hangerStarted > 0.0; }, 300000));
        while (juce::Time::getMillisecondCounterHiRes() - hangerStarted < ranBeforeTheStopMs)
            juce::Thread::sleep (50);
        ASSERT_EQ (catalog.getCurrentFile(), hanger.getFullPathName());
        catalog.stopThread (10000);

        EXPECT_TRUE (catalog.getFailedFiles().isEmpty());
        EXPECT_EQ (stateOf (catalog, hanger), "types []; row: not scanned, 0 plugin(s)");
    }
    const auto line = logLineNaming (hanger);
    EXPECT_TRUE (line.startsWith ("Plugin scan stopped while scanning " + hanger.getFullPathName() + " (after ")) << line;
    EXPECT_TRUE (line.endsWith (" s); the file keeps its earlier scan state")) << line;

    // The next start's scan tries it again, and only the child's time limit fails it (a short
    // limit here; the program's is 30 minutes).
    constexpr int timeLimitMs = 3000;
    log.take();
    hangerStarted = 0.0;
    PluginCatalog again (options (timeLimitMs));
    EXPECT_EQ (stateOf (again, hanger), "types []; row: not scanned, 0 plugin(s)");
    again.startScan (scanNewAndChanged);
    ASSERT_TRUE (waitForScan (again));
    const double ranMs = juce::Time::getMillisecondCounterHiRes() - hangerStarted;
    EXPECT_EQ (log.take(), juce::StringArray (hanger.getFullPathName()));
    EXPECT_GE (ranMs, (double) timeLimitMs);
    EXPECT_EQ (stateOf (again, hanger), "types [] failed; row: scanned, failed, 0 plugin(s)");
}

TEST (PluginCatalog, ScanSettingsFileIsWrittenInItsExactFormatAndReadBack)
{
    ChildLog log;
    {
        PluginCatalog catalog (testOptions (log));
        catalog.saveScanSettings();
        EXPECT_EQ (PluginCatalog::getScanSettingsFile().loadFileAsString(),
                   "{\r\n  \"choices\": {\r\n  },\r\n  \"scannedEmpty\": []\r\n}");

        catalog.setFileTicked ("/Plugins/Zeta.vst3", true);
        catalog.setFileTicked ("/plugins/alpha B.vst3", false);
        catalog.setFileTicked ("/PLUGINS/ALPHA b.VST3", true); // same file, other letter case
        catalog.setFileTicked ("/plugins/Beta.vst3", false);
    }
    const auto text = PluginCatalog::getScanSettingsFile().loadFileAsString();
    EXPECT_EQ (text, "{\r\n"
                     "  \"choices\": {\r\n"
                     "    \"/plugins/alpha b.vst3\": true,\r\n"
                     "    \"/plugins/beta.vst3\": false,\r\n"
                     "    \"/plugins/zeta.vst3\": true\r\n"
                     "  },\r\n"
                     "  \"scannedEmpty\": []\r\n"
                     "}");
    EXPECT_FALSE (text.startsWithChar (0xfeff));

    PluginCatalog again (testOptions (log));
    EXPECT_TRUE (again.isFileTicked ("/Plugins/ALPHA B.vst3", {}));
    EXPECT_FALSE (again.isFileTicked ("/plugins/beta.VST3", {}));
    EXPECT_TRUE (again.isFileTicked ("/elsewhere/Other.vst3", {}));
    EXPECT_FALSE (again.isFileTicked ("/elsewhere/Other.vst3", { "/ELSEWHERE/other.vst3" }));

    again.resetScanChoices();
    EXPECT_TRUE (again.isFileTicked ("/plugins/beta.vst3", {}));
    EXPECT_EQ (PluginCatalog::getScanSettingsFile().loadFileAsString(),
               "{\r\n  \"choices\": {\r\n  },\r\n  \"scannedEmpty\": []\r\n}");
}

TEST (PluginCatalog, ScanSettingsAreReadLeniently)
{
    struct Case
    {
        const char* what;
        const char* json;
        std::vector<std::pair<const char*, bool>> ticks;
        juce::StringArray empty;
    };
    const Case cases[] = {
        { "capitals, strings and numbers",
          R"({"choices": {"/A/One.vst3": false, "/a/two.vst3": "false", "/a/three.vst3": "true", "/a/four.vst3": 0, "/a/five.vst3": 1},
              "scannedEmpty": ["/A/Empty.vst3", 7]})",
          { { "/a/one.vst3", false }, { "/a/two.vst3", false }, { "/a/three.vst3", true }, { "/a/four.vst3", false }, { "/a/five.vst3", true } },
          { "/a/empty.vst3", "7" } },
        { "wrong types are ignored", R"({"choices": ["/a/one.vst3"], "scannedEmpty": {"/a/e.vst3": true}})",
          { { "/a/one.vst3", true } }, {} },
        { "byte-order mark", "\xef\xbb\xbf{\"choices\": {\"/a/one.vst3\": false}}", { { "/a/one.vst3", false } }, {} },
        { "truncated", R"({"choices": {"/a/one.vst3": fal)", { { "/a/one.vst3", true } }, {} },
        { "cut short after a minus", R"({"choices": {"/a/one.vst3": -)", { { "/a/one.vst3", true } }, {} },
        { "number beyond 64 bits", R"({"choices": {"/a/one.vst3": 18446744073709551616}})", { { "/a/one.vst3", true } }, {} },
        { "garbage", "\x01\x02 not json at all", { { "/a/one.vst3", true } }, {} },
        { "root not an object", "[1, 2, 3]", { { "/a/one.vst3", true } }, {} },
    };
    ChildLog log;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PluginCatalog::getScanSettingsFile().replaceWithData (c.json, strlen (c.json));
        PluginCatalog catalog (testOptions (log));
        for (const auto& [path, ticked] : c.ticks)
            EXPECT_EQ (catalog.isFileTicked (path, {}), ticked) << path;
        EXPECT_EQ (catalog.getScannedEmptyFiles(), c.empty);
    }
}

TEST (PluginCatalog, CorruptOrHostileFilesGiveAnEmptyStateNotACrash)
{
    const auto list = PluginCatalog::getKnownListFile();
    const auto settings = PluginCatalog::getScanSettingsFile();
    const auto entry = test::installFixturePlugin ("gain").getFullPathName();

    const juce::String goodList = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<KNOWNPLUGINS><PLUGIN name=\"A\" format=\"VST3\""
                                  " category=\"Fx\" manufacturer=\"M\" version=\"1\" file=\"/x/A.vst3\" uniqueId=\"1\""
                                  " isInstrument=\"0\" numInputs=\"2\" numOutputs=\"2\"/><BLACKLISTED id=\"/x/B.vst3\"/></KNOWNPLUGINS>";
    struct Case
    {
        const char* what;
        juce::String listText, settingsText;
        int types;
    };
    const Case cases[] = {
        { "valid list", goodList, "{}", 1 },
        { "truncated list", goodList.dropLastCharacters (30), "{}", 0 },
        { "garbage list", "\x7f\x45\x4c\x46 garbage", "{}", 0 },
        { "other root", "<SOMETHING><PLUGIN name=\"A\"/></SOMETHING>", "{}", 0 },
        { "deeply nested list", juce::String::repeatedString ("<KNOWNPLUGINS>", 200000), "{}", 0 },
        { "deeply nested settings", goodList, juce::String::repeatedString ("[", 200000), 1 },
        { "deeply nested objects", goodList, juce::String::repeatedString ("{\"a\":", 200000), 1 },
        // A name no session could hold (it goes into every session that loads the plugin).
        { "endless name", goodList.replace ("name=\"A\"", "name=\"" + juce::String::repeatedString ("A", 65537) + "\""), "{}", 0 },
    };
    ChildLog log;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        list.replaceWithText (c.listText);
        settings.replaceWithText (c.settingsText);
        PluginCatalog catalog (testOptions (log));
        EXPECT_EQ (catalog.getKnownTypes().size(), c.types);
        EXPECT_TRUE (catalog.isFileTicked (entry, {}));
    }

    // A folder where a file should be: nothing read, and writes fail without harm.
    list.deleteFile();
    settings.deleteFile();
    list.createDirectory();
    settings.createDirectory();
    PluginCatalog catalog (testOptions (log));
    EXPECT_TRUE (catalog.getKnownTypes().isEmpty());
    catalog.setFileTicked (entry, false);
    EXPECT_FALSE (catalog.isFileTicked (entry, {}));
}

TEST (PluginCatalog, AnEntryWithATextNoSessionCouldHoldIsLeftOutOfThePluginListAndTheOthersStay)
{
    // A finished scan's list: three effects and a failed file. The middle effect carries one
    // text longer than a session may hold (its texts go into every session that loads it).
    const auto vst3 = test::userVst3Folder();
    const auto endless = juce::String::repeatedString ("x", 65537);
    const auto effect = [&vst3] (const juce::String& name)
    {
        juce::PluginDescription d;
        d.name = name;
        d.manufacturerName = "Maker";
        d.pluginFormatName = "VST3";
        d.category = "Fx";
        d.version = "1.0";
        d.fileOrIdentifier = vst3.getChildFile (name + ".vst3").getFullPathName();
        d.uniqueId = d.deprecatedUid = name.hashCode();
        d.numInputChannels = d.numOutputChannels = 2;
        return d;
    };
    const auto failedFile = vst3.getChildFile ("Crashes.vst3").getFullPathName();

    struct Case
    {
        const char* what;
        std::function<void (juce::PluginDescription&)> spoil;
    };
    const Case cases[] = {
        { "name", [&] (auto& d) { d.name = endless; } },
        { "descriptive name", [&] (auto& d) { d.descriptiveName = endless; } },
        { "format", [&] (auto& d) { d.pluginFormatName = endless; } },
        { "category", [&] (auto& d) { d.category = endless; } },
        { "manufacturer", [&] (auto& d) { d.manufacturerName = endless; } },
        { "version", [&] (auto& d) { d.version = endless; } },
        { "file", [&] (auto& d) { d.fileOrIdentifier = vst3.getChildFile (endless + ".vst3").getFullPathName(); } },
        // Every text within the bound; the identifier (format, name and two numbers) past it.
        { "identifier", [&] (auto& d) { d.name = d.descriptiveName = juce::String::repeatedString ("x", 65530); } },
    };
    ChildLog log;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto spoilt = effect ("Plugin B");
        c.spoil (spoilt);
        juce::XmlElement list ("KNOWNPLUGINS");
        for (const auto& d : { effect ("Plugin A"), spoilt, effect ("Plugin C") })
            list.addChildElement (d.createXml().release());
        list.createNewChildElement ("BLACKLISTED")->setAttribute ("id", failedFile);
        ASSERT_TRUE (list.writeTo (PluginCatalog::getKnownListFile()));
        logFilePath().deleteFile();

        PluginCatalog catalog (testOptions (log));

        // The picker offers the other two; no lookup finds the left-out one; the failed file
        // stays failed.
        EXPECT_EQ (namesOf (catalog.getAvailablePlugins()).joinIntoString (", "), "Anti-Feedback, Plugin A, Plugin C");
        for (const auto& name : { "Plugin A", "Plugin C" })
        {
            const auto found = catalog.findByName (name);
            if (! found.has_value())
            {
                ADD_FAILURE() << name << " is not found by name";
                continue;
            }
            PluginReference reference;
            reference.vst3Identifier = found->createIdentifierString();
            EXPECT_TRUE (catalog.findByReferenceString (reference).has_value()) << name;
        }
        PluginReference reference;
        reference.vst3Identifier = spoilt.createIdentifierString();
        EXPECT_FALSE (catalog.findByReferenceString (reference).has_value());
        EXPECT_EQ (catalog.getKnownTypes().size(), 2);
        EXPECT_EQ (catalog.getFailedFiles().joinIntoString (", "), failedFile);

        // One log line names the entry by its file (a file path past the bound by its start)
        // and does not carry the overlong text itself.
        const auto named = spoilt.fileOrIdentifier.length() <= 65536 ? spoilt.fileOrIdentifier
                                                                     : spoilt.fileOrIdentifier.substring (0, 200);
        juce::StringArray lines;
        for (const auto& line : test::logTexts())
            if (line.contains (named))
                lines.add (line);
        if (lines.size() != 1)
        {
            ADD_FAILURE() << lines.size() << " log lines name the entry: " << lines.joinIntoString ("\n").substring (0, 2000);
            continue;
        }
        EXPECT_TRUE (lines[0].contains (PluginCatalog::getKnownListFile().getFullPathName())) << lines[0];
        EXPECT_TRUE (lines[0].contains ("65536")) << lines[0];
        EXPECT_LT (lines[0].length(), 65536);
    }
}

TEST (PluginCatalog, FolderWalkVisitsEachRealFolderOnce)
{
    const auto vst3 = test::userVst3Folder();
    const auto gain = test::installFixturePlugin ("gain", vst3.getChildFile ("Vendor"));
    ASSERT_TRUE (gain.isDirectory());
    // Two loops back up the tree, and links to the vendor folder (its bundle is listed
    // once, under its real path).
    ASSERT_TRUE (vst3.createSymbolicLink (vst3.getChildFile ("Vendor/up"), false));
    ASSERT_TRUE (vst3.createSymbolicLink (vst3.getChildFile ("Vendor/top"), false));
    ASSERT_TRUE (vst3.getChildFile ("Vendor").createSymbolicLink (vst3.getChildFile ("Vendor/self"), false));
    ASSERT_TRUE (vst3.getChildFile ("Vendor").createSymbolicLink (vst3.getChildFile ("Also Vendor"), false));

    ChildLog log;
    PluginCatalog catalog (testOptions (log));
    EXPECT_EQ (catalog.listPluginFiles().joinIntoString ("\n"), gain.getFullPathName());
}

TEST (PluginCatalog, OlderWaveShellsStartUntickedAndChoicesOverrideThat)
{
    const juce::StringArray paths {
        "/p/WaveShell1-VST3 14.12_x64.vst3", "/p/WaveShell1-VST3 15.5_x64.vst3",
        "/p/waveshell1-vst3 9.vst3",          "/p/WaveShell2-VST3 12.0.vst3",
        "/p/WaveShell3-VST3 abc.vst3",        "/p/WaveShellNoSpace.vst3",
        "C:\\VST3\\WaveShell4-VST3 3_x64.vst3", "C:\\VST3\\WaveShell4-VST3 4_x64.vst3",
        "/p/Other 1.vst3",                    "/p/Other 2.vst3",
    };
    const juce::StringArray older { "/p/WaveShell1-VST3 14.12_x64.vst3", "/p/waveshell1-vst3 9.vst3",
                                    "C:\\VST3\\WaveShell4-VST3 3_x64.vst3" };
    EXPECT_EQ (PluginCatalog::findOlderWaveShells (paths), older);

    ChildLog log;
    PluginCatalog catalog (testOptions (log));
    EXPECT_FALSE (catalog.isFileTicked (paths[0], older));
    EXPECT_TRUE (catalog.isFileTicked (paths[1], older));
    catalog.setFileTicked ("/P/WAVESHELL1-VST3 14.12_X64.VST3", true);
    catalog.setFileTicked (paths[1].toUpperCase(), false);
    EXPECT_TRUE (catalog.isFileTicked (paths[0], older));
    EXPECT_FALSE (catalog.isFileTicked (paths[1], older));
}

TEST (PluginCatalog, OffersTickedEffectsAndTheBuiltInAndFindsPluginsByReferenceAndName)
{
    const auto gain = test::installFixturePlugin ("gain");
    const auto kick = test::installFixturePlugin ("zelkick");
    ChildLog log;
    PluginCatalog catalog (testOptions (log));

    // Before any scan: the built-in alone.
    EXPECT_EQ (namesOf (catalog.getAvailablePlugins()), juce::StringArray ("Anti-Feedback"));

    catalog.startScan (scanNewAndChanged);
    ASSERT_TRUE (waitForScan (catalog));
    // Sorted by maker, then name, ignoring case: Corvane (built-in, Zel-kick), TALVOR Fixtures.
    EXPECT_EQ (namesOf (catalog.getAvailablePlugins()), juce::StringArray ("Anti-Feedback", "Zel-kick", "Test Gain"));

    catalog.setFileTicked (gain.getFullPathName(), false);
    EXPECT_EQ (namesOf (catalog.getAvailablePlugins()), juce::StringArray ("Anti-Feedback", "Zel-kick"));
    EXPECT_EQ (catalog.getKnownTypes().size(), 2); // unticking keeps the types
    catalog.setFileTicked (gain.getFullPathName(), true);
    EXPECT_EQ (namesOf (catalog.getAvailablePlugins()), juce::StringArray ("Anti-Feedback", "Zel-kick", "Test Gain"));

    // Lookups.
    const auto byName = catalog.findByName ("TEST GAIN");
    ASSERT_TRUE (byName.has_value());
    EXPECT_EQ (byName->fileOrIdentifier, gain.getFullPathName());
    EXPECT_FALSE (catalog.findByName ("").has_value());
    EXPECT_FALSE (catalog.findByName ("Nothing").has_value());
    ASSERT_TRUE (catalog.findByName (" corvane: anti-feedback ").has_value());
    EXPECT_EQ (catalog.findByName ("TALVOR: Anti-Feedback")->pluginFormatName, "Built-in");

    PluginReference reference;
    reference.vst3Identifier = byName->createIdentifierString();
    ASSERT_TRUE (catalog.findByReferenceString (reference).has_value());
    EXPECT_EQ (catalog.findByReferenceString (reference)->name, "Test Gain");
    reference.vst3Identifier = makeAntiFeedbackDescription().createIdentifierString();
    EXPECT_EQ (catalog.findByReferenceString (reference)->pluginFormatName, "Built-in");
    reference.vst3Identifier = reference.vst3Identifier.toUpperCase();
    EXPECT_FALSE (catalog.findByReferenceString (reference).has_value());

    EXPECT_TRUE (PluginCatalog::findBuiltInByCodes (fourCharCode ("aufx"), fourCharCode ("AFbk"), fourCharCode ("Tlvr")).has_value());
    EXPECT_FALSE (PluginCatalog::findBuiltInByCodes (fourCharCode ("aufx"), fourCharCode ("AFbk"), fourCharCode ("Tlvx")).has_value());
}

TEST (PluginCatalog, NameLookupsReadThePluginFoldersOnlyWhenTheTickOfOneOfSeveralTypesOfThatNameDependsOnThem)
{
    // A finished scan's list: one type named Solo, two named Duo (ordinary files), two named
    // Twin, the first in an older WaveShell (off by default while a newer shell of its family
    // is installed), and an instrument named Twin as well. Every file is installed.
    const auto vst3 = test::userVst3Folder();
    const auto bundle = [&vst3] (const juce::String& name) { return vst3.getChildFile (name + ".vst3").getFullPathName(); };
    const auto olderShell = bundle ("WaveShell1-VST3 14.0_x64");
    const auto newerShell = vst3.getChildFile ("WaveShell1-VST3 15.0_x64.vst3");
    {
        juce::KnownPluginList list;
        int uid = 0;
        const auto add = [&] (const juce::String& name, const juce::String& file, bool instrument)
        {
            juce::PluginDescription d;
            d.name = name;
            d.manufacturerName = "Maker";
            d.pluginFormatName = "VST3";
            d.fileOrIdentifier = file;
            d.uniqueId = d.deprecatedUid = ++uid;
            d.isInstrument = instrument;
            list.addType (d);
            juce::File (file).createDirectory();
        };
        add ("Solo", bundle ("Solo"), false);
        add ("Duo", bundle ("Duo A"), false);
        add ("Duo", bundle ("Duo B"), false);
        add ("Twin", bundle ("Synth"), true);
        add ("Twin", olderShell, false);
        add ("Twin", bundle ("Twin"), false);
        ASSERT_TRUE (list.createXml()->writeTo (PluginCatalog::getKnownListFile()));
        ASSERT_TRUE (newerShell.createDirectory());
    }

    ChildLog log;
    PluginCatalog catalog (testOptions (log));
    test::FolderOpens reads (vst3);
    ASSERT_TRUE (reads.isWatching());

    struct Case
    {
        const char* what;
        std::function<void()> before;
        juce::String name, expectedFile;
        int walks;
    };
    const Case cases[] = {
        { "no type of that name", {}, "Nothing Like It", {}, 0 },
        { "one type", {}, "SOLO", bundle ("Solo"), 0 },
        { "one type, unticked", [&] { catalog.setFileTicked (bundle ("Solo"), false); }, "solo", bundle ("Solo"), 0 },
        { "two ordinary files", {}, "duo", bundle ("Duo A"), 0 },
        { "the first unticked", [&] { catalog.setFileTicked (bundle ("Duo A"), false); }, "Duo", bundle ("Duo B"), 0 },
        { "an older WaveShell first", {}, "twin", bundle ("Twin"), 1 },
        { "its newer shell removed", [&] { newerShell.deleteRecursively(); }, "Twin", olderShell, 1 },
        { "the newer shell back, the older one ticked by the user",
          [&] { newerShell.createDirectory(); catalog.setFileTicked (olderShell, true); }, "Twin", olderShell, 0 },
        { "the older one unticked by the user", [&] { catalog.setFileTicked (olderShell, false); }, "Twin", bundle ("Twin"), 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.before)
            c.before();
        reads.take();
        const auto found = catalog.findByName (c.name);
        EXPECT_EQ (reads.take(), c.walks);
        EXPECT_EQ (found.has_value() ? found->fileOrIdentifier : juce::String(), c.expectedFile);
    }

    // A lookup by identifier reads no folder either.
    PluginReference reference;
    reference.vst3Identifier = catalog.findByName ("Solo")->createIdentifierString();
    reads.take();
    ASSERT_TRUE (catalog.findByReferenceString (reference).has_value());
    EXPECT_EQ (catalog.findByReferenceString (reference)->name, "Solo");
    reference.vst3Identifier = "VST3-Solo-00000000-00000000";
    EXPECT_FALSE (catalog.findByReferenceString (reference).has_value());
    EXPECT_EQ (reads.take(), 0);
}

TEST (PluginCatalog, ListsThePluginFilesOnDiskAtEveryLook)
{
    const auto vst3 = test::userVst3Folder();
    const auto gain = test::installFixturePlugin ("gain");
    const auto older = vst3.getChildFile ("WaveShell1-VST3 14.2_x64.vst3");
    ASSERT_TRUE (gain.isDirectory() && older.createDirectory());

    ChildLog log;
    PluginCatalog catalog (testOptions (log));
    const auto filesListed = [&catalog]
    {
        juce::StringArray files;
        for (const auto& row : catalog.getFileStatuses())
            files.add (row.file + (row.ticked ? "" : " (off)") + (row.olderWavesVersion ? " (older)" : ""));
        return files.joinIntoString ("\n").toStdString();
    };
    const auto expected = [] (juce::StringArray files) { return sorted (files).joinIntoString ("\n").toStdString(); };
    EXPECT_EQ (filesListed(), expected ({ gain.getFullPathName(), older.getFullPathName() }));

    // A newer WaveShell of the same family installed while the program runs: listed at the
    // next look, and the older shell is off by default from then on.
    const auto newer = vst3.getChildFile ("WaveShell1-VST3 15.1_x64.vst3");
    ASSERT_TRUE (newer.createDirectory());
    EXPECT_EQ (filesListed(), expected ({ gain.getFullPathName(), older.getFullPathName() + " (off) (older)", newer.getFullPathName() }));
    catalog.startScan (scanNewAndChanged);
    ASSERT_TRUE (waitForScan (catalog));
    EXPECT_EQ (namesOf (catalog.getAvailablePlugins()), juce::StringArray ("Anti-Feedback", "Test Gain"));

    // Removed again: gone at the next look, and the older shell is on again.
    ASSERT_TRUE (newer.deleteRecursively());
    EXPECT_EQ (filesListed(), expected ({ gain.getFullPathName(), older.getFullPathName() }));

    // A tick change and a reset of the choices.
    catalog.setFileTicked (gain.getFullPathName(), false);
    EXPECT_EQ (filesListed(), expected ({ gain.getFullPathName() + " (off)", older.getFullPathName() }));
    EXPECT_EQ (namesOf (catalog.getAvailablePlugins()), juce::StringArray ("Anti-Feedback"));
    ASSERT_TRUE (newer.createDirectory());
    catalog.resetScanChoices();
    EXPECT_EQ (filesListed(), expected ({ gain.getFullPathName(), older.getFullPathName() + " (off) (older)", newer.getFullPathName() }));
    EXPECT_EQ (namesOf (catalog.getAvailablePlugins()), juce::StringArray ("Anti-Feedback", "Test Gain"));
    EXPECT_EQ (catalog.findByName ("Test Gain")->fileOrIdentifier, gain.getFullPathName());
}

TEST (PluginCatalog, PluginsFolderBesideTheProgramIsReadInProcessWithoutAScan)
{
    const auto folder = home().getChildFile ("app/Plugins");
    const auto gain = test::installFixturePlugin ("gain", folder);
    ASSERT_TRUE (gain.isDirectory());

    ChildLog log;
    auto options = testOptions (log);
    options.pluginsFolder = folder;
    PluginCatalog catalog (options);
    EXPECT_EQ (namesOf (catalog.getKnownTypes()), juce::StringArray ("Test Gain"));
    EXPECT_EQ (catalog.listPluginFiles(), juce::StringArray (gain.getFullPathName()));
    EXPECT_EQ (log.take().size(), 0);
    EXPECT_FALSE (PluginCatalog::getKnownListFile().exists());
}

TEST (PluginCatalog, ScanListsRealThirdPartyPlugins)
{
    const juce::File system ("/usr/lib/vst3");
    if (! system.getChildFile ("ZamComp.vst3").isDirectory())
        GTEST_SKIP() << "zam-plugins is not installed";

    ChildLog log;
    auto options = testOptions (log);
    options.searchPath = juce::FileSearchPath (system.getFullPathName());
    PluginCatalog catalog (options);
    catalog.startScan (scanNewAndChanged);
    ASSERT_TRUE (waitForScan (catalog));

    int zamTypes = 0;
    for (const auto& type : catalog.getKnownTypes())
        zamTypes += type.fileOrIdentifier.startsWith ("/usr/lib/vst3/Zam") ? 1 : 0;
    EXPECT_GE (zamTypes, 5);
    EXPECT_TRUE (catalog.findByName ("ZamComp").has_value());
}

TEST (PluginCatalog, ConcurrentWritersNeverLeaveAnOlderChoiceFileOnDisk)
{
    ChildLog log;
    PluginCatalog catalog (testOptions (log));

    // The scan thread's end-of-scan write racing the message thread's tick writes.
    std::atomic<bool> done { false };
    std::thread other ([&]
    {
        while (! done.load())
            catalog.saveScanSettings();
    });
    constexpr int ticks = 200;
    for (int i = 0; i < ticks; ++i)
        catalog.setFileTicked ("/p/plugin " + juce::String (i) + ".vst3", i % 2 == 0);
    done = true;
    other.join();

    const auto json = juce::JSON::parse (PluginCatalog::getScanSettingsFile());
    auto* choices = json["choices"].getDynamicObject();
    ASSERT_NE (choices, nullptr);
    EXPECT_EQ (choices->getProperties().size(), ticks);
    for (int i = 0; i < ticks; ++i)
        EXPECT_EQ ((bool) choices->getProperty ("/p/plugin " + juce::String (i) + ".vst3"), i % 2 == 0) << i;
}

TEST (PluginCatalog, ScanWithNothingToDoStillEndsProperly)
{
    struct Listener : juce::ChangeListener
    {
        int messages = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++messages; }
    } listener;

    ChildLog log;
    PluginCatalog catalog (testOptions (log));
    catalog.addChangeListener (&listener);
    catalog.startScan (scanNewAndChanged);
    ASSERT_TRUE (waitForScan (catalog));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    catalog.removeChangeListener (&listener);

    EXPECT_EQ (catalog.getProgress(), 1.0f);
    EXPECT_GE (listener.messages, 1);
    EXPECT_EQ (log.take().size(), 0);
    EXPECT_TRUE (PluginCatalog::getKnownListFile().existsAsFile());
    EXPECT_TRUE (PluginCatalog::getScanSettingsFile().existsAsFile());
    EXPECT_EQ (juce::XmlDocument::parse (PluginCatalog::getKnownListFile())->getTagName(), "KNOWNPLUGINS");
}
