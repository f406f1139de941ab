#pragma once

#include "session/SessionModel.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace talvor
{
/** One saved preset of a plugin: the plugin's own opaque state block under a name. */
struct PluginPreset
{
    juce::Uuid id;                                // random when the preset is made
    juce::String name;                            // as the user gave it, any characters
    juce::MemoryBlock data;                       // the plugin's getStateInformation block
    std::optional<juce::String> mirroredFileName; // the mirror file's name, when it was written
};

/** The user's named presets of insert plugins, per plugin identity.

    The index PluginPresets.json in the per-user folder is the only file the store reads;
    every saved preset is also written once as a mirror file (the raw state) into
    "TALVOR Plugin Presets" in the Documents folder, for the user to see and back up.
    Presets are only ever added: never changed, merged or removed. Message thread only. */
class PluginPresetStore
{
public:
    struct Entry
    {
        PluginReference identity;
        std::vector<PluginPreset> presets; // in the order saved
    };

    /** The index is read at most this large; a larger one is left alone and kept aside. */
    static constexpr juce::int64 maxIndexBytes = (juce::int64) 1 << 30;
    /** Mirror file names are cut to this many bytes (UTF-8) before their number and
        extension, well inside the file system's limit of 255. */
    static constexpr int maxMirrorBaseBytes = 200;

    /** The index in the per-user folder and the mirror folder in Documents (both created
        when missing); loads the index. */
    PluginPresetStore();
    /** A store on other places (tests and tools); creates the folders and loads the index. */
    PluginPresetStore (juce::File indexFile, juce::File mirrorFolder);

    /** Replaces the entries with the index file's content. Lenient: whatever can be read is
        kept; a preset with a bad id gets a new one, bad Base64 gives empty data. An index
        that exists but cannot be read as JSON is kept as PluginPresets.json.bak before the
        next save replaces it. */
    void load();
    /** Writes the index (single-line JSON, CR LF, through a temporary file). Returns empty,
        or the reason it could not be written (the file on disk is then unchanged). */
    juce::String save();

    /** Appends a preset for the identity (and writes its mirror file), then saves the index.
        Returns empty, or a user-facing sentence when the index could not be written (the
        preset is then held in memory only); the failure is also logged. */
    juce::String savePreset (const juce::String& presetName, const juce::MemoryBlock& data,
                             const PluginReference& identity, const juce::String& pluginName);

    /** Copies of the presets of the first entry with the reference's identity key. */
    std::vector<PluginPreset> getPresets (const PluginReference& reference) const;
    const std::vector<Entry>& getEntries() const noexcept { return entries; }

    /** "vst3:" + identifier; else "au:" + the three component codes in unsigned decimal;
        else empty. */
    static juce::String identityKey (const PluginReference& reference);

    /** "TALVOR Plugin Presets" in the user's Documents folder. */
    static juce::File getDefaultMirrorFolder();
    /** PluginPresets.json in the per-user folder. */
    static juce::File getDefaultIndexFile();

    const juce::File& getMirrorFolder() const noexcept { return mirrorFolder; }
    const juce::File& getIndexFile() const noexcept { return indexFile; }

private:
    std::optional<juce::String> writeMirrorFile (const juce::String& pluginName, const juce::String& presetName,
                                                 const juce::MemoryBlock& data) const;
    void keepDamagedIndexOnce();

    juce::File indexFile;
    juce::File mirrorFolder;
    std::vector<Entry> entries;
    bool damagedIndexPending = false; // the index on disk could not be read: keep it before writing
};

/** A name made safe for a file: each of < > : " / \ | ? * becomes "-", white space is trimmed
    at both ends, trailing "." and " " are removed, and an empty result is "Preset". */
juce::String sanitiseFileName (const juce::String& name);
} // namespace talvor
