#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace talvor
{
/** One plugin load: which plugin goes into which insert slot. */
struct PluginLoadRecord
{
    int channel = 0;         // 0-based
    int slot = 0;            // 0-based
    juce::String pluginName;
    juce::String file;       // the description's file or identifier
    juce::String identifier; // the description's identifier string, as a reference keeps it

    /** "\"Name\" into channel 1, insert 2 (file)": channel and insert counted from 1. */
    juce::String describe() const;
};

/** Plugins run inside this process, so a plugin that crashes while it loads takes the
    program with it, and one that hangs holds the message thread for good. This keeps what
    the next start needs to know about such a load, in files of the per-user folder:

    - the marker, PluginLoadInProgress.json: the loads in progress. It is written and
      flushed to disk before a plugin is created and removed when the load returns, so a
      marker found at start names a load that took the last run down;
    - the list of interrupted loads, InterruptedPluginLoads.json: the plugins whose load
      took an earlier run down. The program's own session restore at start skips them;
      the next load of such a plugin that installs it takes it off the list.

    All of it is process-wide. Message thread, except describeLoadsInProgress (any thread). */
class PluginLoadMarker
{
public:
    static juce::File getMarkerFile();
    static juce::File getInterruptedListFile();

    /** One load in progress, from construction to destruction: the constructor logs a line
        that names the load and writes the marker; the destructor takes the load off the
        marker again (and removes the file when no load is left). */
    class Scope
    {
    public:
        explicit Scope (const PluginLoadRecord& record);
        ~Scope();

    private:
        uint64_t id = 0;

        JUCE_DECLARE_NON_COPYABLE (Scope)
    };

    /** The loads in progress, described for a log line ("loading plugin ..."); empty when
        none. Any thread: it never waits long for the message thread. */
    static juce::String describeLoadsInProgress();

    /** At start, before this process loads any plugin: the loads named by a marker that an
        earlier run left behind did not return. Each is logged, added to the list of
        interrupted loads, and the marker is removed. Returns the loads taken over. */
    static std::vector<PluginLoadRecord> takeOverInterruptedLoads();

    /** The list of interrupted loads, as it is on disk. */
    static std::vector<PluginLoadRecord> getInterruptedLoads();
    /** Whether the plugin with this identifier string is on that list. */
    static bool wasInterrupted (const juce::String& identifier);
    /** A load of this plugin returned with the plugin installed: it leaves the list. */
    static void loadSucceeded (const juce::String& identifier);
};
} // namespace talvor
