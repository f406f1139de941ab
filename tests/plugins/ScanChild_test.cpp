// The scan child as a real process (tools/talvor_scan_child runs runPluginScanChild), and
// the parent side that starts it and reads its result.

#include "platform/Process.h"
#include "plugins/ChildProcessScanner.h"
#include "support/FixturePlugins.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace talvor;

namespace
{
platform::ExitStatus runChild (const juce::String& format, const juce::String& file, const juce::File& result)
{
    platform::ChildProcess::Options options;
    // The child gets five arguments: its own path, the scan flag, the format name, the plugin file
    // and the result path, each passed as one argument even when it holds spaces or quotes.
    options.arguments = { test::scanChildExecutable().getFullPathName(), "--talvor-scan", format, file,
                          result.getFullPathName() };
    auto child = platform::ChildProcess::start (options);
    // When the process cannot be started, a default-constructed ExitStatus is returned, and the
    // callers' status checks then see that.
    if (child == nullptr)
        return {};
    child->waitForExit (60000);
    // terminate is called whether or not the 60 second wait saw the child exit, and only then is
    // the exit status read.
    child->terminate (0);
    return child->getExitStatus();
}

juce::File tempFolder()
{
    // The folder name holds a space, so every result path these tests hand the child has one too.
    auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("scan test");
    folder.createDirectory();
    return folder;
}
} // namespace

TEST (ScanChild, WritesTheTypesOfABundleWhosePathHasSpaces)
{
    const auto bundle = test::installFixturePlugin ("gain");
    ASSERT_TRUE (bundle.isDirectory());
    // The fixture has to sit under a path with a space, or this test would not show that such a
    // path reaches the child as one argument.
    ASSERT_TRUE (bundle.getFullPathName().containsChar (' '));
    const auto result = tempFolder().getChildFile ("result file.xml");

    const auto status = runChild ("VST3", bundle.getFullPathName(), result);
    EXPECT_TRUE (status.isCleanExit()) << status.describe();

    const auto text = result.loadFileAsString();
    // The result starts with an XML declaration followed by a CRLF line break.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    // After every CRLF pair is removed no newline is left, so no line in the file ends in a bare
    // LF.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    auto root = juce::XmlDocument::parse (text);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "TALVORSCAN");
    ASSERT_EQ (root->getNumChildElements(), 1);
    juce::PluginDescription d;
    ASSERT_TRUE (d.loadFromXml (*root->getChildElement (0)));
    EXPECT_EQ (d.name, "Test Gain");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.manufacturerName, "TALVOR Fixtures");
    // The identifier equals the full bundle path, which shows the path reached the child intact.
    EXPECT_EQ (d.fileOrIdentifier, bundle.getFullPathName());
}

TEST (ScanChild, BundleNamesWithQuotesAndNonAsciiLettersSurviveTheRoundTrip)
{
    // Quotes balanced or not, beside spaces: the child gets the path as one argument.
    const char* const names[] = { "G\xc3\xa4in \"quoted\" 'x' & <y>.vst3", "Gain \"5 band.vst3",
                                  "\"Gain 5 band.vst3", "Gain 5 band\".vst3" };
    for (const auto* name : names)
    {
        const auto installed = test::installFixturePlugin ("gain");
        const auto odd = installed.getSiblingFile (juce::String::fromUTF8 (name));
        SCOPED_TRACE (odd.getFullPathName());
        // The freshly installed bundle is renamed to the odd name, and each pass of the loop
        // installs a new copy first.
        ASSERT_TRUE (installed.moveFileTo (odd));
        // The library inside a bundle carries the bundle's name.
        const auto libraries = odd.getChildFile ("Contents/x86_64-linux");
        // The library is renamed to the bundle's new name; without this the bundle and its library
        // would no longer match.
        ASSERT_TRUE (libraries.getChildFile ("Test Gain.so")
                         .moveFileTo (libraries.getChildFile (odd.getFileNameWithoutExtension() + ".so")));

        ScanChildSettings settings;
        settings.executable = test::scanChildExecutable();
        ChildProcessScanner scanner (settings);
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        // The scanner starts the child and reads its result file, so one plugin type found means
        // the odd path survived both directions.
        ASSERT_TRUE (scanner.findPluginTypesFor (format, found, odd.getFullPathName()));
        ASSERT_EQ (found.size(), 1);
        EXPECT_EQ (found[0]->fileOrIdentifier, odd.getFullPathName());
        EXPECT_EQ (found[0]->name, "Test Gain");
    }
}

TEST (ScanChild, UnknownFormatGivesAnEmptyRootAndUnwritableResultGivesExitOne)
{
    const auto bundle = test::installFixturePlugin ("gain");
    const auto result = tempFolder().getChildFile ("r.xml");

    // The child exits cleanly even when it knows no format by the name it was given, and it writes
    // a root with no children.
    auto status = runChild ("vst3", bundle.getFullPathName(), result); // names are case-sensitive
    EXPECT_TRUE (status.isCleanExit()) << status.describe();
    auto root = juce::XmlDocument::parse (result);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "TALVORSCAN");
    EXPECT_EQ (root->getNumChildElements(), 0);

    // The parent folder of this result path does not exist, so the child cannot write its file and
    // exits with code 1.
    status = runChild ("VST3", bundle.getFullPathName(), juce::File ("/nonexistent-folder/talvor/r.xml"));
    EXPECT_EQ (status.kind, platform::ExitStatus::Kind::exited);
    EXPECT_EQ (status.code, 1);
}

TEST (ScanChild, PluginThatCrashesWhileScannedKillsOnlyTheChild)
{
    const auto bundle = test::installFixturePlugin ("crashscan");
    const auto result = tempFolder().getChildFile ("crash.xml");
    const auto status = runChild ("VST3", bundle.getFullPathName(), result);
    EXPECT_EQ (status.kind, platform::ExitStatus::Kind::signalled) << status.describe();
    // The crash comes before the result is written, so no file is left behind.
    EXPECT_FALSE (result.existsAsFile());
}

TEST (ScanChild, PluginThatCrashesAfterTheResultIsWrittenStillEndsTheChildBySignal)
{
    const auto bundle = test::installFixturePlugin ("crashonexit");
    const auto result = tempFolder().getChildFile ("crash on exit.xml");
    const auto status = runChild ("VST3", bundle.getFullPathName(), result);
    EXPECT_EQ (status.kind, platform::ExitStatus::Kind::signalled) << status.describe();
    // A result file exists, yet the status is still signalled: the caller has to judge the scan by
    // the exit status, not by the file.
    EXPECT_TRUE (result.existsAsFile()); // the result looks good; the crash is what tells
}

TEST (ChildProcessScanner, ReadsResultFilesStrictlyAtTheRootAndLenientlyBelow)
{
    const auto folder = tempFolder();
    const juce::String plugin = "<PLUGIN name=\"A\" format=\"VST3\" category=\"Fx\" manufacturer=\"M\" version=\"1\""
                                " file=\"/x/A.vst3\" uniqueId=\"1\" isInstrument=\"0\" numInputs=\"2\" numOutputs=\"2\"/>";
    struct Case
    {
        const char* what;
        juce::String content;
        bool ok;
        int types;
    };
    // Each case gives the file content, whether readResultFile should succeed, and how many types
    // it should return; a missing, broken or wrongly named root fails, the root tag is matched in
    // any letter case, and unknown children are skipped.
    const Case cases[] = {
        { "empty file", "", false, 0 },
        { "not XML", "this is not xml", false, 0 },
        { "truncated", "<TALVORSCAN>" + plugin, false, 0 },
        { "wrong root", "<KNOWNPLUGINS>" + plugin + "</KNOWNPLUGINS>", false, 0 },
        { "empty root", "<TALVORSCAN/>", true, 0 },
        { "root in other letter case", "<talvorScan>" + plugin + "</talvorScan>", true, 1 },
        { "garbage child skipped", "<TALVORSCAN><JUNK/>" + plugin + "</TALVORSCAN>", true, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = folder.getChildFile ("case.xml");
        file.replaceWithText (c.content);
        juce::OwnedArray<juce::PluginDescription> found;
        EXPECT_EQ (ChildProcessScanner::readResultFile (file, found), c.ok);
        EXPECT_EQ (found.size(), c.types);
    }

    juce::OwnedArray<juce::PluginDescription> found;
    EXPECT_FALSE (ChildProcessScanner::readResultFile (folder.getChildFile ("missing.xml"), found));

    // A result far bigger than any real one is refused without parsing.
    const auto huge = folder.getChildFile ("huge.xml");
    {
        juce::FileOutputStream out (huge);
        out << "<TALVORSCAN>";
        // Each comment holds 1 << 20 = 1,048,576 characters, so 17 of them make a file of about 17
        // MiB.
        const juce::String comment = "<!--" + juce::String::repeatedString ("x", 1 << 20) + "-->";
        for (int i = 0; i < 17; ++i)
            out << comment;
        out << "</TALVORSCAN>";
    }
    EXPECT_FALSE (ChildProcessScanner::readResultFile (huge, found));
}

TEST (ChildProcessScanner, HangingChildIsEndedAfterTheTimeOutAndLeavesNothingBehind)
{
    const auto bundle = test::installFixturePlugin ("hangscan");
    ASSERT_TRUE (bundle.isDirectory());

    int childPid = -1;
    juce::File resultFolder;
    int resultFolderMode = 0;
    ScanChildSettings settings;
    settings.executable = test::scanChildExecutable();
    // A timeout of 1.5 seconds is shorter than the hanging fixture ever takes, so the scan has to
    // end through the timeout.
    settings.timeoutMs = 1500;
    settings.onChildStarted = [&] (int pid, const juce::String&)
    {
        childPid = pid;
        // The result path is the child's last argument (read again until the new
        // program's command line shows).
        std::vector<std::string> args;
        // This tries up to 50 times, 10 ms apart (about half a second), and stops once five
        // arguments have been read.
        for (int attempt = 0; attempt < 50 && args.size() < 5; ++attempt)
        {
            if (attempt > 0)
                juce::Thread::sleep (10);
            std::ifstream in ("/proc/" + std::to_string (pid) + "/cmdline", std::ios::binary);
            const std::string cmdline ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
            args.clear();
            std::string current;
            for (const char c : cmdline)
            {
                // Each argument in /proc cmdline ends with a NUL byte, so a NUL closes the current
                // argument.
                if (c == 0)
                {
                    args.push_back (current);
                    current.clear();
                }
                else
                    current += c;
            }
        }
        // If no argument was read, the path is built from an empty string.
        resultFolder = juce::File (juce::String::fromUTF8 (args.empty() ? "" : args.back().c_str())).getParentDirectory();
        struct stat info {};
        if (::stat (resultFolder.getFullPathName().toRawUTF8(), &info) == 0)
            resultFolderMode = (int) (info.st_mode & 0777);
    };

    ChildProcessScanner scanner (settings);
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    const auto before = juce::Time::getMillisecondCounter();
    EXPECT_FALSE (scanner.findPluginTypesFor (format, found, bundle.getFullPathName()));
    const auto elapsed = juce::Time::getMillisecondCounter() - before;

    EXPECT_TRUE (scanner.hasFailed());
    EXPECT_EQ (found.size(), 0);
    // The elapsed time has to reach the 1500 ms timeout and stay well under 10 seconds, which
    // shows the child was ended and not waited out.
    EXPECT_GE (elapsed, 1500u);
    EXPECT_LT (elapsed, 10000u);
    ASSERT_GT (childPid, 0);
    // A child that has exited but was never waited for keeps its /proc entry, so a missing entry
    // means the child was also reaped.
    EXPECT_FALSE (juce::File ("/proc/" + juce::String (childPid)).exists());
    EXPECT_EQ (resultFolderMode, 0700);
    EXPECT_TRUE (resultFolder.getFileName().startsWith ("talvor-scan-"));
    // The private result folder is removed once the scan has failed.
    EXPECT_FALSE (resultFolder.exists());
}

TEST (ChildProcessScanner, ProgramThatCannotStartFailsTheFile)
{
    ScanChildSettings settings;
    settings.executable = juce::File ("/nonexistent/talvor");
    ChildProcessScanner scanner (settings);
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    // A program that cannot start makes the call return false and marks the scanner as failed,
    // with no types found.
    EXPECT_FALSE (scanner.findPluginTypesFor (format, found, "/x/y.vst3"));
    EXPECT_TRUE (scanner.hasFailed());
}
