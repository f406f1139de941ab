// The plugin preset store on disk: the exact index file and its read-back after a restart,
// the mirror files and their names, names that try to leave the preset folder, damaged and
// hostile index files, and a failed index write that is reported and loses nothing on disk.

#include "plugins/PluginPresetStore.h"

#include "platform/Log.h"

#include <gtest/gtest.h>

using namespace talvor;

namespace
{
// All three paths hang off the user's home folder. The later check that counts every file below
// home expects these two locations to be the only places the store writes.
juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }
juce::File indexFile() { return home().getChildFile (".config/TALVOR/PluginPresets.json"); }
juce::File mirrorFolder() { return home().getChildFile ("Documents/TALVOR Plugin Presets"); }

// Each int contributes only the first byte of its storage, which is its low byte on a
// little-endian machine, so the values given stay within 0 to 255; for example { 0, 1, 2, 250 }
// gives four bytes whose standard Base64 is AAEC+g==.
juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (int v : values)
        block.append (&v, 1);
    return block;
}

// The bool from loadFileAsData is ignored, so a file that could not be read shows up only when the
// block is compared against the expected bytes.
juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// Lookups go by the VST3 identifier, so a call passing another display name, such as "renamed",
// still finds the same presets. The fixed manufacturer appears in the index under "manufacturer".
PluginReference vst3Reference (const juce::String& id, const juce::String& name)
{
    PluginReference r;
    r.vst3Identifier = id;
    r.name = name;
    r.pluginManufacturer = "Acme";
    return r;
}

// The three codes are written to the index as unsigned decimals, e.g. 0x61756678 becomes
// 1635083896, and identityKey joins them after "au:".
PluginReference codesReference()
{
    PluginReference r;
    r.name = "Anti-Feedback";
    r.componentType = 0x61756678; // 'aufx'
    r.componentSubType = 0x4146626b;
    r.componentManufacturer = 0x546c7672;
    r.hasComponent = true;
    return r;
}

// FileOutputStream appends to a file that already exists, so the old file is deleted first to make
// the new content replace it. The text is written without a byte order mark or line-ending
// changes. Flushing before the status check means a write error that only appears on flush still
// returns false.
bool writeText (const juce::File& file, const juce::String& text)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && out.writeText (text, false, false, nullptr) && (out.flush(), out.getStatus().wasOk());
}

/** Every regular file below a folder, as paths relative to it. */
juce::StringArray filesBelow (const juce::File& folder)
{
    juce::StringArray paths;
    // Recurses into subfolders and lists files only, so empty folders are not counted. The
    // case-sensitive sort gives a stable order for the failure message.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        paths.add (entry.getFile().getRelativePathFrom (folder));
    paths.sort (false);
    return paths;
}
} // namespace

// The first store is destroyed before the second one is built, so everything checked after that
// scope comes from the files on disk.
TEST (PluginPresetStore, IndexIsExactAndReadsBackAfterARestart)
{
    const auto eqData = bytes ({ 0, 1, 2, 250 });
    const auto afData = bytes ({ 9 });
    {
        PluginPresetStore store;
        // The store creates the mirror folder when it is constructed, before any preset is saved.
        EXPECT_TRUE (mirrorFolder().isDirectory());
        // An empty return text means success. The colon in the plugin name and the slash in the
        // preset name become dashes in the mirror file name, and the trailing dot is dropped.
        EXPECT_TRUE (store.savePreset ("Lead/Vox.", eqData, vst3Reference ("VST3-EQ-1", "EQ: Pro"), "EQ: Pro").isEmpty());
        EXPECT_TRUE (store.savePreset ("Lead/Vox.", eqData, vst3Reference ("VST3-EQ-1", "EQ: Pro"), "EQ: Pro").isEmpty());
        EXPECT_TRUE (store.savePreset (juce::String::fromUTF8 ("Bühne \"wet\""), afData, codesReference(), "Anti-Feedback").isEmpty());
    }

    // The mirror files hold the raw state; a taken name gets a number.
    EXPECT_EQ (fileBytes (mirrorFolder().getChildFile ("EQ- Pro - Lead-Vox.talvorpreset")), eqData);
    // The identical second save finds the plain name taken, so its mirror file is numbered from
    // (2).
    EXPECT_EQ (fileBytes (mirrorFolder().getChildFile ("EQ- Pro - Lead-Vox (2).talvorpreset")), eqData);

    PluginPresetStore store;
    // There are two entries, not three, because both EQ saves land in one entry keyed by the same
    // identifier.
    ASSERT_EQ (store.getEntries().size(), 2u);
    const auto eq = store.getPresets (vst3Reference ("VST3-EQ-1", "renamed"));
    const auto af = store.getPresets (codesReference());
    ASSERT_EQ (eq.size(), 2u);
    ASSERT_EQ (af.size(), 1u);
    EXPECT_NE (eq[0].id, eq[1].id); // two presets may share a name, never an id

    // Entries and presets keep save order, and keys appear in this fixed order with ", " and ": "
    // separators. Each identity holds only the fields its plugin has. The quote in the preset name
    // is escaped in the JSON but becomes a dash in the mirror file name.
    const auto expected =
        "{\"entries\": [{\"identity\": {\"vst3Identifier\": \"VST3-EQ-1\", \"name\": \"EQ: Pro\", \"manufacturer\": \"Acme\"}, "
        "\"presets\": [{\"id\": \"" + uuidToString (eq[0].id) + "\", \"name\": \"Lead/Vox.\", \"data\": \"AAEC+g==\", "
        "\"mirroredFileName\": \"EQ- Pro - Lead-Vox.talvorpreset\"}, "
        "{\"id\": \"" + uuidToString (eq[1].id) + "\", \"name\": \"Lead/Vox.\", \"data\": \"AAEC+g==\", "
        "\"mirroredFileName\": \"EQ- Pro - Lead-Vox (2).talvorpreset\"}]}, "
        "{\"identity\": {\"name\": \"Anti-Feedback\", \"componentType\": 1635083896, \"componentSubType\": 1095131755, "
        "\"componentManufacturer\": 1416394354}, "
        "\"presets\": [{\"id\": \"" + uuidToString (af[0].id) + "\", \"name\": \"" + juce::String::fromUTF8 ("Bühne \\\"wet\\\"")
        + "\", \"data\": \"CQ==\", \"mirroredFileName\": \"Anti-Feedback - B" + juce::String::fromUTF8 ("ü") + "hne -wet-.talvorpreset\"}]}]}";
    EXPECT_EQ (indexFile().loadFileAsString(), expected);
    // A strict JSON reader of its own takes it too.
    juce::ChildProcess jq;
    // Needs jq on the PATH. With -e, jq exits non-zero when the result is false or null, so a
    // parse failure shows in the exit code as well as in the output.
    ASSERT_TRUE (jq.start (juce::StringArray { "jq", "-e", "-c", ".entries | length", indexFile().getFullPathName() }));
    EXPECT_EQ (jq.readAllProcessOutput().trim(), "2");
    EXPECT_EQ (jq.getExitCode(), 0u);

    EXPECT_EQ (eq[1].name, "Lead/Vox.");
    EXPECT_EQ (eq[1].data, eqData);
    EXPECT_EQ (eq[1].mirroredFileName.value_or (""), "EQ- Pro - Lead-Vox (2).talvorpreset");
    EXPECT_EQ (af[0].name, juce::String::fromUTF8 ("Bühne \"wet\""));
    // Index 1 is the component-coded plugin because entries follow the order of each plugin's
    // first save.
    const auto& identity = store.getEntries()[1].identity;
    EXPECT_TRUE (identity.hasComponent);
    EXPECT_EQ (identity.componentType, 0x61756678u);
    EXPECT_EQ (identity.componentSubType, 0x4146626bu);
    EXPECT_EQ (identity.componentManufacturer, 0x546c7672u);
}

TEST (PluginPresetStore, IdentityKeysAndFileNames)
{
    // A reference that carries both kinds of identity is keyed by the VST3 identifier alone, so it
    // never matches the entry saved under the codes.
    auto both = codesReference();
    both.vst3Identifier = "VST3-X";
    EXPECT_EQ (PluginPresetStore::identityKey (both), "vst3:VST3-X");
    EXPECT_EQ (PluginPresetStore::identityKey (codesReference()), "au:1635083896:1095131755:1416394354");
    PluginReference none;
    none.name = "Only a name";
    EXPECT_EQ (PluginPresetStore::identityKey (none), "");

    // A reference with neither identifier nor codes matches the entry that has neither.
    PluginPresetStore store;
    store.savePreset ("p", bytes ({ 1 }), none, "Only a name");
    PluginReference otherName;
    otherName.name = "Another";
    // Both references have empty keys, so a different name still finds the preset, while the
    // VST3-keyed reference finds none.
    EXPECT_EQ (store.getPresets (otherName).size(), 1u);
    EXPECT_TRUE (store.getPresets (both).empty());

    const std::pair<const char*, const char*> names[] = {
        { "EQ: Pro - Lead/Vox.", "EQ- Pro - Lead-Vox" },
        { " - . . .", "-" }, // an empty plugin name and a preset of dots and blanks
        { "", "Preset" },
        { "...", "Preset" },
        { "a<b>c:d\"e/f\\g|h?i*", "a-b-c-d-e-f-g-h-i-" },
        { "  x. . ", "x" },
        { "..", "Preset" },
    };
    for (const auto& [in, out] : names)
        EXPECT_EQ (sanitiseFileName (in), out) << in;
}

TEST (PluginPresetStore, NoNameLeavesThePresetFolder)
{
    // The names include path separators of both kinds, parent-folder steps, an absolute path, a
    // line break, and names far past the usual 255-byte file name limit.
    const juce::String hostile[] = {
        "../../escape", "/etc/passwd", "..", "\\..\\..\\x", "a/../../../b", "line\nbreak",
        juce::String::repeatedString (juce::String::fromUTF8 ("é"), 600), // 1200 bytes of UTF-8
        juce::String::repeatedString ("x", 1000),
    };

    PluginPresetStore store;
    const auto reference = vst3Reference ("VST3-H", "H");
    // The plugin name "../Plug" also tries to climb out, since the plugin name forms the front of
    // each mirror file name.
    for (const auto& name : hostile)
        EXPECT_TRUE (store.savePreset (name, bytes ({ 7 }), reference, "../Plug").isEmpty()) << name;

    // Only the index and one mirror file per preset, each directly in the mirror folder.
    const auto files = filesBelow (home());
    // Expects one mirror file per hostile name plus the index: 8 + 1 = 9. Any extra file written
    // elsewhere below home would raise the count.
    EXPECT_EQ (files.size(), (int) std::size (hostile) + 1) << files.joinIntoString ("\n");
    for (const auto& f : files)
        if (f != ".config/TALVOR/PluginPresets.json")
        {
            // The part of the path after the mirror folder must hold no slash, so no file may sit
            // in a subfolder.
            EXPECT_TRUE (f.startsWith ("Documents/TALVOR Plugin Presets/") && ! f.fromFirstOccurrenceOf ("Presets/", false, false).containsChar ('/'))
                << f;
        }

    // The names are stored whole; every mirror file exists and its name fits the file system.
    PluginPresetStore reread;
    const auto presets = reread.getPresets (reference);
    // Presets come back in save order, so the i-th preset matches the i-th hostile name.
    ASSERT_EQ (presets.size(), std::size (hostile));
    for (size_t i = 0; i < presets.size(); ++i)
    {
        EXPECT_EQ (presets[i].name, hostile[i]);
        ASSERT_TRUE (presets[i].mirroredFileName.has_value()) << hostile[i];
        // Each mirror file name must fit in 255 bytes, whatever the length of the preset name
        // stored beside it.
        EXPECT_LE (presets[i].mirroredFileName->getNumBytesAsUTF8(), 255u);
        EXPECT_EQ (fileBytes (mirrorFolder().getChildFile (*presets[i].mirroredFileName)), bytes ({ 7 }));
    }
}

TEST (PluginPresetStore, AllNumbersTakenOverwritesTheLast)
{
    // Fills the plain name and every numbered name from (2) to (999) before the store runs.
    mirrorFolder().createDirectory();
    mirrorFolder().getChildFile ("P - n.talvorpreset").replaceWithText ("old");
    for (int i = 2; i <= 999; ++i)
        mirrorFolder().getChildFile ("P - n (" + juce::String (i) + ").talvorpreset").replaceWithText ("old");

    PluginPresetStore store;
    store.savePreset ("n", bytes ({ 42 }), vst3Reference ("VST3-P", "P"), "P");
    // With every candidate taken, numbering stops at 999 and that file is overwritten with the new
    // bytes. File (998) keeps its old text, and no (1000) is created.
    EXPECT_EQ (store.getPresets (vst3Reference ("VST3-P", "P"))[0].mirroredFileName.value_or (""), "P - n (999).talvorpreset");
    EXPECT_EQ (fileBytes (mirrorFolder().getChildFile ("P - n (999).talvorpreset")), bytes ({ 42 }));
    EXPECT_EQ (mirrorFolder().getChildFile ("P - n (998).talvorpreset").loadFileAsString(), "old");
    EXPECT_FALSE (mirrorFolder().getChildFile ("P - n (1000).talvorpreset").exists());
}

TEST (PluginPresetStore, DamagedAndHostileIndexFiles)
{
    const auto validPreset = [] (const juce::String& id, const juce::String& name)
    {
        // The id and name are spliced in unescaped, so callers pass plain text only.
        return "{\"id\": \"" + id + "\", \"name\": \"" + name + "\", \"data\": \"CQ==\"}";
    };
    const auto valid = "{\"entries\": [{\"identity\": {\"vst3Identifier\": \"A\"}, \"presets\": ["
                       + validPreset ("0A1B2C3D-0000-0000-0000-000000000001", "one") + "]}]}";

    struct Case
    {
        // The entries field is the number of entries a fresh store reads from the case's content.
        const char* what;
        juce::String content;
        size_t entries;
        bool keptAside; // unreadable: kept as PluginPresets.json.bak before the next save
    };
    // Unparseable text, a wrong top-level type and the 4 MiB name are kept aside. Empty text, or
    // an object whose entries have the wrong type, is simply overwritten. The 100000 opening
    // brackets check that reading survives deep nesting.
    const Case cases[] = {
        { "not JSON", "this is not JSON", 0, true },
        { "truncated", valid.substring (0, valid.length() / 2), 0, true },
        { "an array at the top", "[1, 2]", 0, true },
        { "deep nesting", juce::String::repeatedString ("[", 100000), 0, true },
        { "empty", "", 0, false },
        { "entries of the wrong type", "{\"entries\": 5}", 0, false },
        { "valid", valid, 1, false },
        { "wrong types inside",
          "{\"entries\": [5, \"x\", {\"identity\": \"x\", \"presets\": [1, {\"id\": 7, \"name\": 3, \"data\": \"!!\"}]}]}", 1, false },
        // A text longer than any real one makes the list unreadable; one at the bound reads.
        { "huge string", "{\"entries\": [{\"identity\": {\"name\": \"" + juce::String::repeatedString ("n", 4 << 20)
                         + "\"}, \"presets\": []}]}", 0, true },
        { "long string", "{\"entries\": [{\"identity\": {\"name\": \"" + juce::String::repeatedString ("n", 65536)
                         + "\"}, \"presets\": []}]}", 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Removes any backup left by the previous case, so the check after saving reflects this
        // case only.
        indexFile().getSiblingFile ("PluginPresets.json.bak").deleteFile();
        indexFile().getParentDirectory().createDirectory();
        ASSERT_TRUE (writeText (indexFile(), c.content));

        PluginPresetStore store;
        // An entry object is still counted when its identity and presets have the wrong type,
        // while non-object items are skipped.
        EXPECT_EQ (store.getEntries().size(), c.entries);

        // This save is what moves an unreadable file aside before the index is rewritten.
        store.savePreset ("new", bytes ({ 1 }), vst3Reference ("VST3-N", "N"), "N");
        const auto backup = indexFile().getSiblingFile ("PluginPresets.json.bak");
        EXPECT_EQ (backup.existsAsFile(), c.keptAside);
        if (c.keptAside)
        {
            EXPECT_EQ (backup.loadFileAsString(), c.content);
        }

        PluginPresetStore reread;
        // The rewritten index holds every entry that was read plus the new one for VST3-N.
        EXPECT_EQ (reread.getEntries().size(), c.entries + 1);
        EXPECT_EQ (reread.getPresets (vst3Reference ("VST3-N", "N")).size(), 1u);
    }

    // Lenient reading: a bad id gets a new one, bad Base64 gives empty data, codes given as
    // text are read, and the first of two entries for one plugin wins.
    writeText (indexFile(),
        "{\"entries\": [{\"identity\": {\"vst3Identifier\": \"A\"}, \"presets\": [{\"id\": \"{0a1b2c3d000000000000000000000001}\", "
        "\"name\": \"lower\", \"data\": \"CQ==\"}, {\"id\": \"nope\", \"name\": \"bad\", \"data\": \"not base64!\", "
        "\"mirroredFileName\": \"m\"}]}, {\"identity\": {\"vst3Identifier\": \"A\"}, \"presets\": []}, "
        "{\"identity\": {\"componentType\": \"1635083896\"}, \"presets\": []}]}");
    PluginPresetStore store;
    // Three entries, because the duplicate entry for A stays in the list.
    ASSERT_EQ (store.getEntries().size(), 3u);
    PluginReference a;
    a.vst3Identifier = "A";
    const auto presets = store.getPresets (a);
    ASSERT_EQ (presets.size(), 2u);
    // The braced, lower-case id without dashes is accepted and comes back in the upper-case dashed
    // form.
    EXPECT_EQ (uuidToString (presets[0].id), "0A1B2C3D-0000-0000-0000-000000000001");
    EXPECT_EQ (presets[0].data, bytes ({ 9 }));
    EXPECT_FALSE (presets[1].id.isNull());
    EXPECT_TRUE (presets[1].data.isEmpty());
    // The stored mirror file name is kept as given, even though other fields of that preset were
    // bad.
    EXPECT_EQ (presets[1].mirroredFileName.value_or (""), "m");
    EXPECT_TRUE (store.getEntries()[2].identity.hasComponent);
    EXPECT_EQ (store.getEntries()[2].identity.componentType, 1635083896u);
}

TEST (PluginPresetStore, PresetDataIsStandardBase64)
{
    // Only correctly padded standard Base64 decodes. A missing or extra pad, text after the
    // padding, an inner blank or characters outside the alphabet all give empty data; for example,
    // "CQ=" lacks one '='.
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "", {} },
        { "CQ==", bytes ({ 9 }) },
        { "AAE=", bytes ({ 0, 1 }) },
        { "AAEC", bytes ({ 0, 1, 2 }) },
        { "AAEC+g==", bytes ({ 0, 1, 2, 250 }) },
        { "//79", bytes ({ 255, 254, 253 }) },
        { "not base64!", {} },
        { "CQ=", {} },
        { "C===", {} },
        { "CQ==CQ==", {} },
        { "AA EC", {} },
    };

    juce::String presets;
    for (const auto& [text, expected] : cases)
        presets << (presets.isEmpty() ? "" : ", ") << "{\"name\": \"" << text << "\", \"data\": \"" << text << "\"}";
    indexFile().getParentDirectory().createDirectory();
    writeText (indexFile(), "{\"entries\": [{\"identity\": {\"vst3Identifier\": \"B\"}, \"presets\": [" + presets + "]}]}");

    PluginPresetStore store;
    PluginReference b;
    b.vst3Identifier = "B";
    const auto loaded = store.getPresets (b);
    ASSERT_EQ (loaded.size(), std::size (cases));
    for (size_t i = 0; i < loaded.size(); ++i)
        EXPECT_EQ (loaded[i].data, cases[i].second) << cases[i].first;

    // Written back as it was read.
    store.save();
    PluginPresetStore reread;
    for (size_t i = 0; i < loaded.size(); ++i)
        EXPECT_EQ (reread.getPresets (b)[i].data, cases[i].second) << cases[i].first;
}

TEST (PluginPresetStore, AFailedIndexWriteIsReportedAndLosesNothing)
{
    // A folder where the index should be, and a file where the mirror folder should be.
    indexFile().createDirectory();
    indexFile().getChildFile ("keep").replaceWithText ("x");
    home().getChildFile ("Documents").createDirectory();
    mirrorFolder().replaceWithText ("not a folder");

    PluginPresetStore store;
    const auto error = store.savePreset ("Lead", bytes ({ 3 }), vst3Reference ("VST3-F", "F"), "F");
    // The error names the list file's path and the preset in quotes, and the same message also
    // goes to the log file.
    EXPECT_TRUE (error.startsWith ("Couldn't save the preset list (" + indexFile().getFullPathName() + ")")) << error;
    EXPECT_TRUE (error.contains ("\"Lead\"")) << error;
    EXPECT_TRUE (logFilePath().loadFileAsString().contains ("Couldn't save the preset list"));

    // Held in memory without a mirror name; nothing on disk was replaced.
    const auto presets = store.getPresets (vst3Reference ("VST3-F", "F"));
    ASSERT_EQ (presets.size(), 1u);
    // With no mirror file written, the preset carries no mirror name rather than one that points
    // at nothing.
    EXPECT_FALSE (presets[0].mirroredFileName.has_value());
    EXPECT_TRUE (indexFile().isDirectory());
    EXPECT_EQ (indexFile().getChildFile ("keep").loadFileAsString(), "x");
    EXPECT_EQ (mirrorFolder().loadFileAsString(), "not a folder");
    // No backup is made, since the folder in the index's place was never read as a damaged index.
    EXPECT_FALSE (indexFile().getSiblingFile ("PluginPresets.json.bak").exists());
}
