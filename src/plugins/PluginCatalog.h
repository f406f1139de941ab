#pragma once

#include "plugins/ChildProcessScanner.h"
#include "session/SessionModel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace talvor
{
/** Which ticked files a scan takes. */
enum ScanMode : int
{
    /** Ticked files that are new, changed, or were scanned before without plugins. */
    scanNewAndChanged = 0,
    /** Every ticked file, failed ones included. */
    rescanAllTicked = 1
};

/** One plugin file as the scan-choice window shows it. */
struct PluginFileStatus
{
    juce::String file;              // full path as listed
    bool ticked = true;
    bool olderWavesVersion = false; // off by default: an older WaveShell of its family
    bool scanned = false;           // has known types, failed, or held no plugin
    bool failed = false;            // blacklisted after a failed scan
    int pluginCount = 0;
};

/** Knows which plugins are installed: finds the VST3 files, keeps the user's tick choices,
    scans the ticked files one at a time on the thread "TALVOR plugin scan" (each file in a
    child process), and keeps the results across restarts in PluginList.xml and
    PluginScanSettings.json in the settings folder. Owns the format manager (VST3, then the
    built-in format) through which plugin instances are created.

    Threads: everything but run() is called on the message thread; run() is the scan thread.
    Change messages arrive on the message thread. */
class PluginCatalog : public juce::ChangeBroadcaster, public juce::Thread
{
public:
    struct Options
    {
        /** How scan children are started (TALVOR itself, 30 minutes at most per file). */
        ScanChildSettings scanChild;
        /** Folders searched recursively for VST3 files; the VST3 format's default
            locations when not set. */
        std::optional<juce::FileSearchPath> searchPath;
        /** The program's own Plugins folder; "Plugins" beside the executable when not set. */
        std::optional<juce::File> pluginsFolder;
    };

    /** The nice value of the scan thread and of the scan children it starts (Linux). */
    static constexpr int scanNiceness = 10;

    PluginCatalog();
    explicit PluginCatalog (Options options);
    ~PluginCatalog() override;

    /** The per-user settings folder (~/.config/TALVOR), created when missing. */
    static juce::File getSettingsFolder();
    static juce::File getKnownListFile();
    static juce::File getScanSettingsFile();

    /** Starts a scan on the scan thread unless one is running. */
    void startScan (ScanMode mode);
    bool isScanning() const { return isThreadRunning(); }
    /** 0..1; 1.0 once a scan has ended. Any thread. */
    float getProgress() const noexcept { return progress.load(); }
    /** The file being scanned, empty between files. */
    juce::String getCurrentFile() const;
    ScanMode getScanMode() const noexcept { return (ScanMode) scanMode.load(); }

    juce::AudioPluginFormatManager& getFormatManager() noexcept { return formatManager; }

    /** The plugins that may be inserted: ticked non-instrument types, once per identifier
        string, plus the built-in ones; sorted by manufacturer, then name, ignoring case.
        Walks the folders (which files are ticked depends on the files installed). */
    juce::Array<juce::PluginDescription> getAvailablePlugins() const;
    /** One row per plugin file on disk now (the folders are walked on every call), in list
        order. */
    std::vector<PluginFileStatus> getFileStatuses() const;

    void setFileTicked (const juce::String& file, bool ticked);
    void resetScanChoices();
    bool isFileTicked (const juce::String& file, const juce::StringArray& defaultOff) const;

    /** Every VST3 file in the search folders (recursive; each real folder visited once)
        and directly inside the Plugins folder; no duplicates ignoring case; sorted
        ignoring case. Walks the folders on every call. */
    juce::StringArray listPluginFiles() const;
    /** Of the given paths, the older WaveShell versions of each family (off by default). */
    static juce::StringArray findOlderWaveShells (const juce::StringArray& paths);

    static std::optional<juce::PluginDescription> findBuiltInByCodes (int type, int subtype, int manufacturer);
    /** The built-in or known type whose identifier string equals the reference's VST3
        identifier exactly. Reads no folder. */
    std::optional<juce::PluginDescription> findByReferenceString (const PluginReference& reference) const;
    /** A built-in by its name, else the known non-instrument type of that name (ignoring
        case) whose file is ticked, else the first of that name. The folders are walked only
        when the answer depends on it: when two or more known types carry the name and one
        of them, with no stored choice, might be an older WaveShell (off by default). */
    std::optional<juce::PluginDescription> findByName (const juce::String& name) const;

    /** Copies of the known types and of the failed files, for views and tests. */
    juce::Array<juce::PluginDescription> getKnownTypes() const;
    juce::StringArray getFailedFiles() const;
    /** The lower-cased paths that were scanned and held no plugin. */
    juce::StringArray getScannedEmptyFiles() const;

    /** Write the two files (normally done by the scan and the tick changes). */
    void saveKnownList();
    void saveScanSettings();

private:
    void run() override;
    void loadKnownList();
    void loadScanSettings();
    void loadProgramPluginsFolder();
    juce::File programPluginsFolder() const;
    bool isBlacklisted (const juce::String& file) const;   // catalog lock held
    bool isUpToDate (const juce::String& file);            // catalog lock held
    /** Replaces what the known list and the scanned-empty set say of a file by the outcome
        of its scan (scan thread), then writes PluginList.xml. */
    void recordScanOf (const juce::String& file, bool failed, const juce::Array<juce::PluginDescription>& types);

    /** The plugin files of a folder walk, with the older WaveShells among them. */
    struct ListedFiles
    {
        juce::StringArray files, defaultOff;
    };
    ListedFiles walkFolders() const;

    /** The known types arranged for the lookups, and the offered plugins in their sorted
        order: each made from the known list when first asked for after a change of it. */
    struct LookupIndex;
    struct OfferIndex;
    std::shared_ptr<const LookupIndex> getLookupIndex() const;
    std::shared_ptr<const OfferIndex> getOfferIndex() const;
    void knownListChanged(); // catalog lock held

    const Options options;
    juce::AudioPluginFormatManager formatManager;
    juce::AudioPluginFormat* vst3Format = nullptr;          // owned by formatManager

    // Guarded by catalogLock (the known list also by its own locks).
    juce::KnownPluginList knownList;
    juce::CriticalSection catalogLock;
    juce::String currentFile;
    std::map<juce::String, bool> choices;
    std::set<juce::String> scannedEmpty;
    mutable std::shared_ptr<const LookupIndex> lookupIndex; // both null after every change of the known list
    mutable std::shared_ptr<const OfferIndex> offerIndex;

    std::atomic<float> progress { 0.0f };
    std::atomic<int> scanMode { scanNewAndChanged };

    // One writer at a time for the two files, across building the content and writing
    // it, so an older copy can never replace a newer one on disk. Taken before catalogLock.
    juce::CriticalSection fileWriteLock;

    JUCE_DECLARE_NON_COPYABLE (PluginCatalog)
};
} // namespace talvor
