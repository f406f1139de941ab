/*
 * Keeps the user's named plugin presets in one JSON index, grouped into entries by identity key,
 * and writes each preset's raw state once more as a mirror file. load parses the index leniently
 * into entries, and savePreset writes the mirror file, appends the preset and rewrites the whole
 * index through writeTextFileAtomically. When load found an index it could not read, the first
 * later save copies that file to a .bak sibling before replacing it. Base64 in the index is
 * decoded by a local routine.
 */
#include "plugins/PluginPresetStore.h"

#include "platform/Log.h"
#include "platform/UserFolders.h"
#include "session/AtomicFile.h"
#include "session/JsonText.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace talvor
{
namespace
{
// Mirror file names end in this extension, with any " (n)" number placed before it.
const char* const mirrorExtension = ".talvorpreset";

// A failure to create the folder is not reported here; writeMirrorFile checks isDirectory
// afterwards.
void ensureFolder (const juce::File& folder)
{
    if (! folder.isDirectory())
        folder.createDirectory();
}

// Numbers, objects and missing keys all give nullopt, so callers fall back to an empty text.
std::optional<juce::String> textProperty (const juce::var& object, const juce::Identifier& name)
{
    const auto& value = object[name];
    if (value.isString())
        return value.toString();
    return std::nullopt;
}

/** A component code as written (a number); a number in text is read too, anything else is 0. */
uint32_t codeProperty (const juce::var& object, const juce::Identifier& name)
{
    const auto& value = object[name];
    // Integers keep only their low 32 bits; a double that is NaN, negative or above 4294967295
    // gives 0, and text such as " 123 " gives 123.
    if (value.isInt() || value.isInt64())
        return (uint32_t) (juce::int64) value;
    if (value.isDouble())
    {
        const double d = (double) value;
        return std::isfinite (d) && d >= 0.0 && d <= 4294967295.0 ? (uint32_t) d : 0u;
    }
    if (value.isString())
        return (uint32_t) value.toString().trim().getLargeIntValue();
    return 0u;
}

/** The first bytes of a text, at most maxBytes of UTF-8, never splitting a character. */
juce::String limitUtf8Bytes (const juce::String& text, int maxBytes)
{
    if ((int) text.getNumBytesAsUTF8() <= maxBytes)
        return text;

    juce::String result;
    int bytes = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // A code point takes 1 to 4 bytes. For example, with maxBytes 5, "aééé" (7 bytes) is cut
        // to "aéé" (1 + 2 + 2 = 5).
        const int size = (int) juce::CharPointer_UTF8::getBytesRequiredFor (c);
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        result += juce::String::charToString (c);
    }
    return result;
}

/** Standard Base64 with "=" padding (what the index holds) into bytes; false for anything
    else (a length that is not a multiple of 4, other characters, padding inside). Decodes
    directly: the framework's decoder writes byte by byte, which adds seconds to reading an
    index of large states. */
bool decodeBase64 (const juce::String& text, juce::MemoryBlock& out)
{
    // Built once: each alphabet character maps to its 6-bit value and every other byte maps to -1,
    // which is how "=" and stray characters are rejected outside the padding positions.
    static const auto table = []
    {
        std::array<int8_t, 256> t {};
        t.fill (-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[(uint8_t) alphabet[i]] = (int8_t) i;
        return t;
    }();

    const auto* in = reinterpret_cast<const uint8_t*> (text.toRawUTF8());
    const size_t size = text.getNumBytesAsUTF8();
    // An empty text passes: size 0 gives an empty block and true.
    if (size % 4 != 0)
        return false;

    size_t padding = 0;
    if (size > 0 && in[size - 1] == '=')
        padding = in[size - 2] == '=' ? 2 : 1;

    // For example, "TWE=" has size 4 and padding 1, so the block gets 4 / 4 * 3 - 1 = 2 bytes.
    out.setSize (size / 4 * 3 - padding);
    auto* dest = static_cast<uint8_t*> (out.getData());
    size_t written = 0;

    for (size_t i = 0; i < size; i += 4)
    {
        const bool last = i + 4 == size;
        int v[4];
        for (int k = 0; k < 4; ++k)
        {
            const auto c = in[i + (size_t) k];
            // "=" is accepted only in the final group's padding positions: k == 3 for one pad, and
            // k == 2 or 3 for two.
            if (c == '=' && last && k >= 4 - (int) padding)
                v[k] = 0;
            else if ((v[k] = table[c]) < 0)
                return false;
        }

        // The four 6-bit values form 24 bits, and the bytes are taken from the top down.
        const uint32_t bits = ((uint32_t) v[0] << 18) | ((uint32_t) v[1] << 12) | ((uint32_t) v[2] << 6) | (uint32_t) v[3];
        // The final group yields 3 minus the padding bytes, which matches the size set above, so
        // dest is never overrun.
        const size_t n = last ? 3 - padding : 3;
        for (size_t k = 0; k < n; ++k)
            dest[written++] = (uint8_t) (bits >> (16 - 8 * k));
    }
    return true;
}

// hasComponent is set only when the object has a componentType key; missing or unreadable codes
// then read as 0.
PluginReference readIdentity (const juce::var& identity)
{
    PluginReference r;
    r.vst3Identifier = textProperty (identity, "vst3Identifier").value_or (juce::String());
    r.name = textProperty (identity, "name").value_or (juce::String());
    r.pluginManufacturer = textProperty (identity, "manufacturer").value_or (juce::String());

    if (auto* object = identity.getDynamicObject(); object != nullptr && object->hasProperty ("componentType"))
    {
        r.hasComponent = true;
        r.componentType = codeProperty (identity, "componentType");
        r.componentSubType = codeProperty (identity, "componentSubType");
        r.componentManufacturer = codeProperty (identity, "componentManufacturer");
    }
    return r;
}

PluginPreset readPreset (const juce::var& value)
{
    PluginPreset preset;
    preset.id = uuidFromVar (value["id"]).value_or (juce::Uuid());
    preset.name = textProperty (value, "name").value_or (juce::String());

    // The block is reset on failure because the decoder may already have sized and partly filled
    // it.
    if (const auto text = textProperty (value, "data"))
        if (! decodeBase64 (*text, preset.data))
            preset.data.reset();

    // The key's presence, not its value, decides has_value, so a mirror name round-trips through
    // save and load.
    if (auto* object = value.getDynamicObject(); object != nullptr && object->hasProperty ("mirroredFileName"))
        preset.mirroredFileName = value["mirroredFileName"].toString();

    return preset;
}

// Empty texts are left out and read back as empty, so an identity's key is the same after a round
// trip.
void writeIdentity (JsonWriter& w, const PluginReference& r)
{
    w.beginObject();
    if (r.vst3Identifier.isNotEmpty())
    {
        w.key ("vst3Identifier");
        w.string (r.vst3Identifier);
    }
    if (r.name.isNotEmpty())
    {
        w.key ("name");
        w.string (r.name);
    }
    if (r.pluginManufacturer.isNotEmpty())
    {
        w.key ("manufacturer");
        w.string (r.pluginManufacturer);
    }
    if (r.hasComponent)
    {
        w.key ("componentType");
        // Codes are written as non-negative 64-bit integers so that values above 2^31 keep their
        // unsigned meaning when codeProperty reads them.
        w.integer ((juce::int64) r.componentType);
        w.key ("componentSubType");
        w.integer ((juce::int64) r.componentSubType);
        w.key ("componentManufacturer");
        w.integer ((juce::int64) r.componentManufacturer);
    }
    w.endObject();
}

void writePreset (JsonWriter& w, const PluginPreset& p)
{
    w.beginObject();
    w.key ("id");
    w.string (uuidToString (p.id));
    w.key ("name");
    w.string (p.name);
    w.key ("data");
    // An empty state is written as an empty string, which decodes back to an empty block.
    w.string (juce::Base64::toBase64 (p.data.getData(), p.data.getSize()));
    if (p.mirroredFileName.has_value())
    {
        w.key ("mirroredFileName");
        w.string (*p.mirroredFileName);
    }
    w.endObject();
}
} // namespace

//==============================================================================
juce::String sanitiseFileName (const juce::String& name)
{
    // For example, "A/B: x. " becomes "A-B- x. ", is trimmed to "A-B- x.", and loses its trailing
    // dot to give "A-B- x".
    auto result = name;
    for (const char c : { '<', '>', ':', '"', '/', '\\', '|', '?', '*' })
        result = result.replaceCharacter ((juce::juce_wchar) c, '-');

    result = result.trim();
    // This is a loop because dropping a dot can expose a space: "x . ." ends as "x".
    while (result.endsWithChar ('.') || result.endsWithChar (' '))
        result = result.dropLastCharacters (1);

    return result.isEmpty() ? juce::String ("Preset") : result;
}

//==============================================================================
juce::File PluginPresetStore::getDefaultMirrorFolder()
{
    return platform::documentsFolder().getChildFile ("TALVOR Plugin Presets");
}

juce::File PluginPresetStore::getDefaultIndexFile()
{
    return platform::userDataFolder().getChildFile ("PluginPresets.json");
}

PluginPresetStore::PluginPresetStore() : PluginPresetStore (getDefaultIndexFile(), getDefaultMirrorFolder())
{
}

PluginPresetStore::PluginPresetStore (juce::File index, juce::File mirror)
    : indexFile (std::move (index)), mirrorFolder (std::move (mirror))
{
    ensureFolder (indexFile.getParentDirectory());
    ensureFolder (mirrorFolder);
    load();
}

juce::String PluginPresetStore::identityKey (const PluginReference& reference)
{
    // A VST3 identifier takes precedence even when component codes are also present.
    if (reference.vst3Identifier.isNotEmpty())
        return "vst3:" + reference.vst3Identifier;

    if (reference.hasComponent)
        return "au:" + juce::String (reference.componentType) + ":" + juce::String (reference.componentSubType) + ":"
               + juce::String (reference.componentManufacturer);

    // Every reference without an identity gets this same empty key, so all such presets share one
    // entry.
    return {};
}

//==============================================================================
void PluginPresetStore::load()
{
    // The state is cleared first, so every early return leaves an empty store.
    entries.clear();
    damagedIndexPending = false;

    if (! indexFile.exists())
        return;

    juce::MemoryBlock bytes;
    if (const auto error = readWholeFile (indexFile, bytes, maxIndexBytes); error.isNotEmpty())
    {
        logLine ("Couldn't read the preset list " + indexFile.getFullPathName() + ": " + error);
        // The file is marked for backup only if it is still a regular file at this point.
        damagedIndexPending = indexFile.existsAsFile();
        return;
    }

    const auto text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
    // A file that is empty or holds only white space counts as having no presets, not as damaged.
    if (text.trim().isEmpty())
        return;

    juce::var root;
    // The presets' states (Base64) are the only texts of the list that may be of any length.
    if (const auto error = parseJsonText (text, root, { "data" }); error.isNotEmpty() || root.getDynamicObject() == nullptr)
    {
        logLine ("The preset list " + indexFile.getFullPathName() + " is damaged ("
                 + (error.isNotEmpty() ? error : juce::String ("not a JSON object"))
                 + "); it is kept as " + indexFile.getFileName() + ".bak when presets are next saved");
        damagedIndexPending = true;
        return;
    }

    // A missing or non-array "entries" value gives an empty store that is not treated as damaged.
    const auto* list = root["entries"].getArray();
    if (list == nullptr)
        return;

    for (const auto& element : *list)
    {
        // Elements that are not objects are skipped. Entries with the same key are all kept, and
        // getPresets uses the first one.
        if (element.getDynamicObject() == nullptr)
            continue;

        Entry entry;
        entry.identity = readIdentity (element["identity"]);
        if (const auto* presets = element["presets"].getArray())
            for (const auto& p : *presets)
                if (p.getDynamicObject() != nullptr)
                    entry.presets.push_back (readPreset (p));

        entries.push_back (std::move (entry));
    }
}

void PluginPresetStore::keepDamagedIndexOnce()
{
    if (! damagedIndexPending)
        return;
    // The flag is cleared before copying, so a failed backup is not retried and the save still
    // goes ahead.
    damagedIndexPending = false;

    const auto backup = indexFile.getSiblingFile (indexFile.getFileName() + ".bak");
    const auto result = copyFileAtomically (indexFile, backup);
    if (result.wasWritten())
        logLine ("Kept the unreadable preset list as " + backup.getFullPathName());
    else
        logLine ("Couldn't keep the unreadable preset list as " + backup.getFullPathName() + ": " + result.error);
}

juce::String PluginPresetStore::save()
{
    ensureFolder (indexFile.getParentDirectory());
    // The backup must come before the atomic write replaces the damaged file.
    keepDamagedIndexOnce();

    const auto result = writeTextFileAtomically (indexFile, [this] (const TextPieceWriter& write)
    {
        JsonWriter w (false);
        // Each piece of JSON goes straight to the file writer instead of the whole index being
        // built as one string in memory.
        w.setSink ([&write] (const char* data, size_t size) { return write (std::string_view (data, size)); });

        w.beginObject();
        w.key ("entries");
        w.beginArray();
        for (const auto& entry : entries)
        {
            w.beginObject();
            w.key ("identity");
            writeIdentity (w, entry.identity);
            w.key ("presets");
            w.beginArray();
            for (const auto& preset : entry.presets)
                writePreset (w, preset);
            w.endArray();
            w.endObject();
        }
        w.endArray();
        w.endObject();
        w.finish();
    });

    // A failure without a reason still returns non-empty text, so callers can test for empty.
    return result.wasWritten() ? juce::String() : (result.error.isNotEmpty() ? result.error : juce::String ("write failed"));
}

//==============================================================================
std::optional<juce::String> PluginPresetStore::writeMirrorFile (const juce::String& pluginName,
                                                                const juce::String& presetName,
                                                                const juce::MemoryBlock& data) const
{
    ensureFolder (mirrorFolder);
    // Without a mirror folder, the preset is still kept in the index but has no mirror name.
    if (! mirrorFolder.isDirectory())
        return std::nullopt;

    // The name is sanitised a second time because cutting it to 200 bytes can leave a trailing
    // space or dot; for example, "Synth - Pad ." cut just after "Pad ." loses those characters.
    const auto base = sanitiseFileName (limitUtf8Bytes (sanitiseFileName (pluginName + " - " + presetName),
                                                        maxMirrorBaseBytes));

    auto candidate = mirrorFolder.getChildFile (base + mirrorExtension);
    // This tries base, then base (2), up to base (999).
    for (int i = 2; candidate.exists() && i < 1000; ++i)
        candidate = mirrorFolder.getChildFile (base + " (" + juce::String (i) + ")" + mirrorExtension);

    // The name holds no separator; make sure nothing leads the file out of the folder.
    if (candidate.getParentDirectory() != mirrorFolder)
        return std::nullopt;

    // For an empty state no file is written, but the name is still returned and recorded.
    if (data.isEmpty())
    {
        if (candidate.exists() && ! candidate.deleteFile())
            return std::nullopt;
        return candidate.getFileName();
    }

    if (! writeFileAtomically (candidate, data.getData(), data.getSize()).wasWritten())
        return std::nullopt;

    return candidate.getFileName();
}

juce::String PluginPresetStore::savePreset (const juce::String& presetName, const juce::MemoryBlock& data,
                                            const PluginReference& identity, const juce::String& pluginName)
{
    PluginPreset preset;
    preset.name = presetName;
    preset.data = data;
    // The mirror file is written before the index. When it fails, the preset is saved with no
    // mirroredFileName key.
    preset.mirroredFileName = writeMirrorFile (pluginName, presetName, data);

    const auto key = identityKey (identity);
    auto entry = std::find_if (entries.begin(), entries.end(),
                               [&key] (const Entry& e) { return identityKey (e.identity) == key; });
    if (entry != entries.end())
        entry->presets.push_back (std::move (preset));
    else
    {
        Entry added;
        added.identity = identity;
        added.presets.push_back (std::move (preset));
        entries.push_back (std::move (added));
    }

    // On failure the preset stays in the entries, so the next successful save writes it as well.
    if (const auto error = save(); error.isNotEmpty())
    {
        logLine ("Couldn't save the preset list " + indexFile.getFullPathName() + ": " + error);
        return "Couldn't save the preset list (" + indexFile.getFullPathName() + "): " + error
               + ". The preset \"" + presetName + "\" is kept only until TALVOR closes.";
    }
    return {};
}

std::vector<PluginPreset> PluginPresetStore::getPresets (const PluginReference& reference) const
{
    const auto key = identityKey (reference);
    for (const auto& entry : entries)
        if (identityKey (entry.identity) == key)
            return entry.presets;
    return {};
}
} // namespace talvor
