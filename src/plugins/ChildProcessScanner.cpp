/*
 * Scans one plugin file in a separate child process and reads back the plugin descriptions it
 * writes. findPluginTypesFor makes a private temporary folder and starts the program with
 * "--talvor-scan", the format name, the file and a result path. It then polls the child every 20
 * ms until the child ends, the thread is asked to stop or the time limit passes. Only after a
 * clean exit does it parse the result file through readResultFile. The failed, stopped and
 * stoppedAfterMs fields carry the outcome to the scan thread once the call returns.
 */
#include "plugins/ChildProcessScanner.h"

#include "platform/Process.h"
#include "platform/XmlNesting.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace talvor
{
namespace
{
// A result file above this size is refused before any of it is loaded into memory.
constexpr juce::int64 maxResultFileBytes = 16 * 1024 * 1024;

/** A folder only this user can enter (mode 0700), removed with its content on
    destruction: the child's result file is not guessable or replaceable by others. */
class PrivateTempFolder
{
public:
    PrivateTempFolder()
    {
        const auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("talvor-scan-XXXXXX").getFullPathName().toStdString();
        // mkdtemp rewrites the trailing XXXXXX in place and needs a writable, NUL-terminated
        // buffer, hence this copy of the pattern.
        std::vector<char> buffer (pattern.begin(), pattern.end());
        buffer.push_back ('\0');
        // On failure folder stays the default File, which isValid reports as false.
        if (::mkdtemp (buffer.data()) != nullptr)
            folder = juce::File (juce::String::fromUTF8 (buffer.data()));
    }

    ~PrivateTempFolder()
    {
        // Deletes only when mkdtemp succeeded, so a failed constructor never deletes the default
        // File.
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    bool isValid() const { return folder != juce::File(); }
    juce::File getFolder() const { return folder; }

private:
    juce::File folder;
};
} // namespace

ChildProcessScanner::ChildProcessScanner (ScanChildSettings s) : settings (std::move (s)) {}

bool ChildProcessScanner::readResultFile (const juce::File& file, juce::OwnedArray<juce::PluginDescription>& result)
{
    // The size is checked before loading, so an oversized file is never read.
    if (! file.existsAsFile() || file.getSize() > maxResultFileBytes)
        return false;

    // Read as text first: the framework's parser has no nesting limit of its own.
    const auto text = file.loadFileAsString();
    if (! platform::xmlNestingWithin (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return false;

    auto root = juce::parseXML (text);
    // The root tag is compared ignoring case.
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase ("TALVORSCAN"))
        return false;

    for (auto* child : root->getChildIterator())
    {
        auto description = std::make_unique<juce::PluginDescription>();
        // A child that does not load is skipped and the read still succeeds, so a file with no
        // loadable children gives an empty but successful result.
        if (description->loadFromXml (*child))
            result.add (description.release());
    }
    return true;
}

bool ChildProcessScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                              juce::OwnedArray<juce::PluginDescription>& result,
                                              const juce::String& fileOrIdentifier)
{
    // Set first so every early return below leaves it true; only a fully read result clears it.
    failed = true;

    PrivateTempFolder temp; // removed, with the result file, on every return
    if (! temp.isValid())
        return false;
    const auto resultFile = temp.getFolder().getChildFile ("scan.xml");

    platform::ChildProcess::Options options;
    options.arguments = { settings.executable.getFullPathName(), "--talvor-scan", format.getName(),
                          fileOrIdentifier, resultFile.getFullPathName() };
    auto child = platform::ChildProcess::start (options);
    if (child == nullptr)
        return false;

    if (settings.onChildStarted)
        settings.onChildStarted ((int) child->getPid(), fileOrIdentifier);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    while (child->isRunning())
    {
        juce::Thread::sleep (20);
        // Refreshed on every poll, so after a timeout it stays false unless a stop arrived in that
        // same poll.
        stopped = juce::Thread::currentThreadShouldExit();
        const auto ran = juce::Time::getMillisecondCounterHiRes() - started;
        if (stopped || ran > (double) settings.timeoutMs)
        {
            // A stop seen after 1500 ms of running records 1500; a plain timeout records 0.
            stoppedAfterMs = stopped ? ran : 0.0;
            child->terminate (0);
            return false;
        }
    }

    if (! child->getExitStatus().isCleanExit())
        return false;

    juce::OwnedArray<juce::PluginDescription> found;
    // Read into a local array so that result gains nothing when reading fails part-way.
    if (! readResultFile (resultFile, found))
        return false;

    for (auto* d : found)
        result.add (new juce::PluginDescription (*d));
    failed = false;
    return true;
}
} // namespace talvor
