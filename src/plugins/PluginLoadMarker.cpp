/*
 * Records which plugin loads are under way in a marker file that is flushed to disk, so that a
 * load which takes the process down is known at the next start. Each Scope adds its record to the
 * shared state when built and removes it when destroyed, and the marker is rewritten or deleted
 * each time. At the next start takeOverInterruptedLoads merges the marker's records into the
 * interrupted list by identifier and deletes the marker. loadSucceeded later drops an identifier
 * from that list again. The timed lock guards the loads in progress and the marker; listLock
 * serialises each read, change and write of the interrupted list.
 */
#include "plugins/PluginLoadMarker.h"

#include "platform/Log.h"
#include "platform/UserFolders.h"
#include "session/AtomicFile.h"
#include "session/JsonText.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

namespace talvor
{
namespace
{
// Byte limit handed to readWholeFile for either file; 1 << 20 is 1,048,576 bytes.
constexpr juce::int64 maxFileBytes = 1 << 20;

struct LoadInProgress
{
    // Tells Scopes apart even when two of them load the same plugin; taken from nextId, which
    // starts at 1 and only grows.
    uint64_t id = 0;
    PluginLoadRecord record;
};

struct MarkerState
{
    // Timed, so that another thread asking what is loading never waits long for a write.
    std::timed_mutex lock;
    std::vector<LoadInProgress> loads; // guarded by lock
    uint64_t nextId = 1;               // guarded by lock
    // One change of the list of interrupted loads at a time (read, change, write).
    std::mutex listLock;
};

MarkerState& markerState()
{
    // Lives as long as the process: a thread may still ask while the process ends.
    static auto* state = new MarkerState();
    return *state;
}

juce::var toVar (const PluginLoadRecord& record)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("channel", record.channel);
    object->setProperty ("slot", record.slot);
    object->setProperty ("pluginName", record.pluginName);
    object->setProperty ("file", record.file);
    object->setProperty ("identifier", record.identifier);
    return juce::var (object);
}

// A record needs string identifier and pluginName values; a channel or slot that is not an int
// becomes 0. An entry whose identifier is an empty string is dropped as well.
std::optional<PluginLoadRecord> fromVar (const juce::var& value)
{
    if (! value.isObject() || ! value["identifier"].isString() || ! value["pluginName"].isString())
        return std::nullopt;

    PluginLoadRecord record;
    record.channel = value["channel"].isInt() ? (int) value["channel"] : 0;
    record.slot = value["slot"].isInt() ? (int) value["slot"] : 0;
    record.pluginName = value["pluginName"].toString();
    record.file = value["file"].toString();
    record.identifier = value["identifier"].toString();
    if (record.identifier.isEmpty())
        return std::nullopt;
    return record;
}

juce::String textOf (const std::vector<PluginLoadRecord>& records)
{
    juce::Array<juce::var> list;
    for (const auto& r : records)
        list.add (toVar (r));
    return jsonText (juce::var (list), true);
}

/** The records of a marker or list file; none when it is missing, not a regular file, too
    big or damaged. */
std::vector<PluginLoadRecord> readRecords (const juce::File& file)
{
    std::vector<PluginLoadRecord> records;
    if (! file.existsAsFile())
        return records;

    juce::MemoryBlock data;
    // readWholeFile reports failure as a non-empty error text, and any failure yields no records.
    if (readWholeFile (file, data, maxFileBytes).isNotEmpty())
        return records;

    juce::var parsed;
    if (parseJsonText (data.toString(), parsed).isNotEmpty() || ! parsed.isArray())
        return records;

    // Entries that fromVar rejects are skipped one by one, so a single damaged entry does not lose
    // the rest of the list.
    for (const auto& item : *parsed.getArray())
        if (auto record = fromVar (item))
            records.push_back (std::move (*record));
    return records;
}

/** Replaces the file's content and flushes it to disk before returning: the marker must be
    there even when the process dies the next moment. */
bool writeAndSync (const juce::File& file, const juce::String& text)
{
    juce::FileOutputStream out (file);
    // FileOutputStream appends to an existing file, so the position is reset and the file
    // truncated; without this, shorter text would leave old bytes after it.
    if (! out.openedOk() || ! out.setPosition (0) || out.truncate().failed())
        return false;
    out.writeText (text, false, false, nullptr);
    out.flush(); // the framework's flush syncs the file to disk
    return out.getStatus().wasOk();
}

/** Writes the marker for the loads in progress, or removes it when there are none. The
    state's lock is held. */
void writeMarker (const std::vector<LoadInProgress>& loads)
{
    const auto file = PluginLoadMarker::getMarkerFile();
    // The marker exists only while some load is open, so finding it at start means a load never
    // finished.
    if (loads.empty())
    {
        file.deleteFile();
        return;
    }

    std::vector<PluginLoadRecord> records;
    for (const auto& l : loads)
        records.push_back (l.record);
    if (! writeAndSync (file, textOf (records)))
        logLine ("Couldn't write " + file.getFullPathName() + ": a crash during this plugin load would not be known at the next start");
}

void writeInterruptedList (const std::vector<PluginLoadRecord>& records)
{
    const auto file = PluginLoadMarker::getInterruptedListFile();
    if (records.empty())
    {
        file.deleteFile();
        return;
    }
    // The list is replaced atomically rather than synced in place, because it matters across
    // restarts but not at the moment of a crash.
    const auto result = writeTextFileAtomically (file, textOf (records));
    if (! result.wasWritten())
        logLine ("Couldn't write " + file.getFullPathName() + ": " + result.error);
}
} // namespace

juce::String PluginLoadRecord::describe() const
{
    // Channel and slot are stored counting from zero and shown counting from one: channel 0, slot
    // 2 reads "channel 1, insert 3".
    return "\"" + pluginName + "\" into channel " + juce::String (channel + 1) + ", insert " + juce::String (slot + 1)
         + " (" + file + ")";
}

juce::File PluginLoadMarker::getMarkerFile()
{
    return platform::ensureUserDataFolder().getChildFile ("PluginLoadInProgress.json");
}

juce::File PluginLoadMarker::getInterruptedListFile()
{
    return platform::ensureUserDataFolder().getChildFile ("InterruptedPluginLoads.json");
}

PluginLoadMarker::Scope::Scope (const PluginLoadRecord& record)
{
    // The log's last line names the plugin when this load takes the process down.
    logLine ("Loading plugin " + record.describe());

    auto& state = markerState();
    const std::lock_guard<std::timed_mutex> sl (state.lock);
    // The id is taken under the lock so that Scopes built at the same time get distinct ids.
    id = state.nextId++;
    state.loads.push_back ({ id, record });
    // The constructor returns only after the marker is on disk, so the load that follows is
    // already recorded if it crashes.
    writeMarker (state.loads);
}

PluginLoadMarker::Scope::~Scope()
{
    auto& state = markerState();
    const std::lock_guard<std::timed_mutex> sl (state.lock);
    // Only the first entry with this id is removed. The marker is rewritten even if nothing
    // matched.
    for (auto it = state.loads.begin(); it != state.loads.end(); ++it)
    {
        if (it->id == id)
        {
            state.loads.erase (it);
            break;
        }
    }
    writeMarker (state.loads);
}

juce::String PluginLoadMarker::describeLoadsInProgress()
{
    auto& state = markerState();
    std::unique_lock<std::timed_mutex> sl (state.lock, std::defer_lock);
    // Waits at most 500 ms, for example while a marker write is syncing, then answers with a fixed
    // text instead. With no loads in progress the result is empty.
    if (! sl.try_lock_for (std::chrono::milliseconds (500)))
        return "writing the plugin load marker";

    juce::StringArray loads;
    for (const auto& l : state.loads)
        loads.add ("loading plugin " + l.record.describe());
    return loads.joinIntoString ("; ");
}

std::vector<PluginLoadRecord> PluginLoadMarker::takeOverInterruptedLoads()
{
    const auto marker = getMarkerFile();
    if (! marker.exists())
        return {};

    const auto taken = readRecords (marker);
    // A marker that exists but yields no records is only logged; it is still deleted below.
    if (taken.empty())
        logLine ("The last run left a plugin load marker that couldn't be read: " + marker.getFullPathName());
    else
    {
        const std::lock_guard<std::mutex> sl (markerState().listLock);
        auto list = readRecords (getInterruptedListFile());
        for (const auto& record : taken)
        {
            logLine ("The last run ended while loading plugin " + record.describe()
                     + "; sessions restored at start skip it until it has been loaded again");
            bool listed = false;
            for (auto& r : list)
            {
                // Every entry with the same identifier is overwritten, so the list shows the slot
                // of the most recent interrupted load.
                if (r.identifier == record.identifier)
                {
                    r = record; // the latest slot it took down
                    listed = true;
                }
            }
            if (! listed)
                list.push_back (record);
        }
        writeInterruptedList (list);
    }
    // The marker is deleted in both cases, so a marker that couldn't be read is not reported again
    // at the next start.
    marker.deleteFile();
    return taken;
}

std::vector<PluginLoadRecord> PluginLoadMarker::getInterruptedLoads()
{
    const std::lock_guard<std::mutex> sl (markerState().listLock);
    return readRecords (getInterruptedListFile());
}

bool PluginLoadMarker::wasInterrupted (const juce::String& identifier)
{
    // Reads the list file on every call, under listLock, through getInterruptedLoads.
    for (const auto& r : getInterruptedLoads())
        if (r.identifier == identifier)
            return true;
    return false;
}

void PluginLoadMarker::loadSucceeded (const juce::String& identifier)
{
    const std::lock_guard<std::mutex> sl (markerState().listLock);
    const auto file = getInterruptedListFile();
    // With no list file there is nothing to remove, and nothing is written.
    if (! file.exists())
        return;

    auto list = readRecords (file);
    const auto found = std::find_if (list.begin(), list.end(), [&] (const PluginLoadRecord& r) { return r.identifier == identifier; });
    if (found == list.end())
        return;

    logLine ("Plugin \"" + found->pluginName + "\" loaded again; sessions restored at start load it again too");
    // Removes every entry with this identifier, although only the first one found was named in the
    // log.
    list.erase (std::remove_if (list.begin(), list.end(), [&] (const PluginLoadRecord& r) { return r.identifier == identifier; }),
                list.end());
    writeInterruptedList (list);
}
} // namespace talvor
