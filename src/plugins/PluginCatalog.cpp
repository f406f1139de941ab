#include "plugins/PluginCatalog.h"

#include "platform/JsonParse.h"
#include "platform/Log.h"
#include "platform/XmlNesting.h"
#include "plugins/BuiltInPluginFormat.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

#if JUCE_LINUX
 #include <sys/resource.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

namespace talvor
{
namespace
{
constexpr juce::int64 maxKnownListBytes = 64 * 1024 * 1024;
constexpr juce::int64 maxScanSettingsBytes = 16 * 1024 * 1024;
constexpr int maxJsonNesting = 64;

/** True when the JSON text nests no deeper than maxDepth (JUCE's parser recurses without
    limit, so a hostile file could overflow the stack). */
bool jsonNestingWithin (const juce::String& text, int maxDepth)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        }
        else if (c == '"') inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}') --depth;
    }
    return true;
}

/** Whether every text of a plugin description (those that slots, sessions and windows take
    from it, its identifier included) is no longer than a session may hold. */
bool descriptionTextsWithin (const juce::PluginDescription& d)
{
    for (const auto* text : { &d.name, &d.descriptiveName, &d.pluginFormatName, &d.category, &d.manufacturerName,
                              &d.version, &d.fileOrIdentifier })
        if (text->length() > platform::maxJsonTextLength)
            return false;
    return d.createIdentifierString().length() <= platform::maxJsonTextLength;
}

/** Takes out of a parsed plugin list each plugin entry that, read as the list reads it, has
    a text longer than a session may hold, and logs it with the entry's file. Failed-file
    entries stay: their paths are only compared with the files on disk. */
void removeEntriesWithOverlongTexts (juce::XmlElement& list, const juce::File& listFile)
{
    for (auto* entry = list.getFirstChildElement(); entry != nullptr;)
    {
        auto* next = entry->getNextElement();
        juce::PluginDescription type;
        if (type.loadFromXml (*entry) && ! descriptionTextsWithin (type))
        {
            // A file path past the bound is named by its start.
            const auto& path = type.fileOrIdentifier;
            const auto shown = path.length() <= platform::maxJsonTextLength
                                   ? path
                                   : path.substring (0, 256) + "... (" + juce::String (path.length()) + " characters)";
            logLine ("The plugin list " + listFile.getFullPathName() + " holds a text longer than "
                     + juce::String (platform::maxJsonTextLength) + " characters in the entry of " + shown
                     + "; that entry is not read");
            list.removeChildElement (entry, true);
        }
        entry = next;
    }
}

/** Writes text through a hidden temporary file beside the target, then moves it over the
    target. A failed write leaves the old file. */
bool writeThroughTemporary (const juce::File& target, const juce::String& text)
{
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temp.getFile(), 16384);
        if (! out.openedOk())
            return false;
        out.writeText (text, false, false, nullptr);
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}

/** Line feeds become CR LF unless a CR precedes them already. */
juce::String withCrLf (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8() + 256);
    juce::juce_wchar previous = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '\n' && previous != '\r')
            result << '\r';
        result << juce::String::charToString (c);
        previous = c;
    }
    return result;
}

/** Hashes the text's UTF-8 bytes (the framework's own hash decodes every character). */
struct StringHash
{
    size_t operator() (const juce::String& s) const noexcept
    {
        const auto* text = s.toRawUTF8();
        return std::hash<std::string_view>() (std::string_view (text, std::strlen (text)));
    }
};

/** Code-point order, as the framework compares texts: UTF-8 bytes compare in that order. */
bool precedes (const juce::String& a, const juce::String& b) noexcept
{
    return std::strcmp (a.toRawUTF8(), b.toRawUTF8()) < 0;
}

/** One entry of a folder: its path, whether it exists (a link to nothing does not), is a
    folder (links followed) and is a link itself. */
struct FolderEntry
{
    juce::String path;
    bool exists = false, isFolder = false, isLink = false;
};

/** The entries of one folder, "." and ".." left out, in no particular order. The type the
    folder listing carries is used where it is known, so a folder of bundles costs no call
    per bundle; links (and entries of unknown type) are looked at with stat. */
std::vector<FolderEntry> readFolder (const juce::File& folder)
{
    std::vector<FolderEntry> entries;
    const auto base = folder.getFullPathName();
    auto* dir = ::opendir (base.toRawUTF8());
    if (dir == nullptr)
        return entries;

    const auto prefix = base.endsWithChar ('/') ? base : base + "/";
    while (const auto* e = ::readdir (dir))
    {
        if (std::strcmp (e->d_name, ".") == 0 || std::strcmp (e->d_name, "..") == 0)
            continue;
        FolderEntry entry;
        entry.path = prefix + juce::String::fromUTF8 (e->d_name);

        auto type = e->d_type;
        if (type == DT_UNKNOWN)
        {
            struct stat info {};
            if (::lstat (entry.path.toRawUTF8(), &info) != 0)
                continue;
            type = S_ISLNK (info.st_mode) ? DT_LNK : S_ISDIR (info.st_mode) ? DT_DIR : DT_REG;
        }
        if (type == DT_LNK)
        {
            entry.isLink = true;
            struct stat info {};
            entry.exists = ::stat (entry.path.toRawUTF8(), &info) == 0;
            entry.isFolder = entry.exists && S_ISDIR (info.st_mode);
        }
        else
        {
            entry.exists = true;
            entry.isFolder = type == DT_DIR;
        }
        entries.push_back (std::move (entry));
    }
    ::closedir (dir);
    return entries;
}

/** Leading decimal integer after optional white space and sign; 0 without digits. */
juce::int64 leadingInteger (const juce::String& text)
{
    auto s = text.trimStart();
    bool negative = false;
    if (s.startsWithChar ('-') || s.startsWithChar ('+'))
    {
        negative = s[0] == '-';
        s = s.substring (1);
    }
    juce::int64 value = 0;
    for (auto p = s.getCharPointer(); ! p.isEmpty() && juce::CharacterFunctions::isDigit (*p); ++p)
    {
        value = value * 10 + (*p - '0');
        if (value > (juce::int64) INT_MAX)
            break;
    }
    return negative ? -value : value;
}
/** A WaveShell file's family (the file name up to its first space, lower-cased) and version
    (the leading number of the rest, cut at "_" and "."); nothing for any other file or a
    version not above 0. Only such files can be off by default. */
std::optional<std::pair<juce::String, juce::int64>> waveShellVersion (const juce::String& path)
{
    // File name after the last separator of either kind (paths may come from Windows).
    const auto name = path.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
    if (! name.startsWithIgnoreCase ("WaveShell") || ! name.containsChar (' '))
        return std::nullopt;

    const auto versionText = name.fromFirstOccurrenceOf (" ", false, false)
                                 .upToFirstOccurrenceOf ("_", false, false)
                                 .upToFirstOccurrenceOf (".", false, false);
    const auto version = leadingInteger (versionText);
    if (version <= 0)
        return std::nullopt;
    return std::make_pair (name.upToFirstOccurrenceOf (" ", false, false).toLowerCase(), version);
}
} // namespace

//==============================================================================
PluginCatalog::PluginCatalog() : PluginCatalog (Options {}) {}

PluginCatalog::PluginCatalog (Options o)
    : juce::Thread ("TALVOR plugin scan"), options (std::move (o))
{
    vst3Format = new juce::VST3PluginFormat();
    formatManager.addFormat (vst3Format);
    formatManager.addFormat (new BuiltInPluginFormat());

    loadKnownList();
    loadScanSettings();
    loadProgramPluginsFolder();
}

PluginCatalog::~PluginCatalog()
{
    // The scan notices the request within 20 ms and ends its child process.
    stopThread (10000);
}

juce::File PluginCatalog::getSettingsFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("TALVOR");
    if (! folder.isDirectory())
        folder.createDirectory();
    return folder;
}

juce::File PluginCatalog::getKnownListFile() { return getSettingsFolder().getChildFile ("PluginList.xml"); }
juce::File PluginCatalog::getScanSettingsFile() { return getSettingsFolder().getChildFile ("PluginScanSettings.json"); }

juce::File PluginCatalog::programPluginsFolder() const
{
    if (options.pluginsFolder.has_value())
        return *options.pluginsFolder;
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("Plugins");
}

//==============================================================================
void PluginCatalog::loadKnownList()
{
    const auto file = getKnownListFile();
    if (! file.existsAsFile() || file.getSize() > maxKnownListBytes)
        return;

    // Read as text first: the framework's parser has no nesting limit of its own.
    const auto text = file.loadFileAsString();
    if (! platform::xmlNestingWithin (text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return;

    if (auto xml = juce::parseXML (text))
    {
        // A plugin's name goes into every session that loads it: an entry whose texts a
        // session could not hold is left out (the next scan of its file lists it again).
        if (xml->hasTagName ("KNOWNPLUGINS"))
            removeEntriesWithOverlongTexts (*xml, file);

        const juce::ScopedLock sl (catalogLock);
        knownList.recreateFromXml (*xml);
        knownListChanged();
    }
}

void PluginCatalog::loadScanSettings()
{
    const auto file = getScanSettingsFile();
    if (! file.existsAsFile() || file.getSize() > maxScanSettingsBytes)
        return;

    const auto text = file.loadFileAsString();
    if (! jsonNestingWithin (text, maxJsonNesting))
        return;

    juce::var root; // stays void when the text cannot be parsed
    platform::parseJsonText (text, root);

    const juce::ScopedLock sl (catalogLock);
    if (auto* object = root.getProperty ("choices", {}).getDynamicObject())
        for (const auto& member : object->getProperties())
            choices[member.name.toString().toLowerCase()] = (bool) member.value;

    const auto empty = root.getProperty ("scannedEmpty", {});
    if (const auto* array = empty.getArray())
        for (const auto& element : *array)
            scannedEmpty.insert (element.toString().toLowerCase());
}

void PluginCatalog::loadProgramPluginsFolder()
{
    const auto folder = programPluginsFolder();
    if (! folder.isDirectory())
        return;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.vst3", juce::File::findFilesAndDirectories))
    {
        const auto path = entry.getFile().getFullPathName();
        {
            const juce::ScopedLock sl (catalogLock);
            bool known = false;
            for (const auto& type : knownList.getTypes())
                known = known || type.fileOrIdentifier.equalsIgnoreCase (path);
            if (known)
                continue;
        }

        juce::OwnedArray<juce::PluginDescription> found;
        vst3Format->findAllTypesForFile (found, path);

        const juce::ScopedLock sl (catalogLock);
        for (auto* type : found)
            knownList.addType (*type);
        knownListChanged();
    }
}

void PluginCatalog::saveKnownList()
{
    const juce::ScopedLock writer (fileWriteLock);
    std::unique_ptr<juce::XmlElement> xml;
    {
        const juce::ScopedLock sl (catalogLock);
        xml = knownList.createXml();
    }
    if (xml == nullptr)
        return;

    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    xml->writeTo (getKnownListFile(), format);
}

void PluginCatalog::saveScanSettings()
{
    const juce::ScopedLock writer (fileWriteLock);
    juce::DynamicObject::Ptr root (new juce::DynamicObject());
    {
        const juce::ScopedLock sl (catalogLock);
        juce::DynamicObject::Ptr choiceObject (new juce::DynamicObject());
        for (const auto& [path, ticked] : choices) // std::map: case-sensitive ascending order
            choiceObject->setProperty (juce::Identifier (path), ticked);

        juce::Array<juce::var> empty;
        for (const auto& path : scannedEmpty)
            empty.add (path);

        root->setProperty ("choices", juce::var (choiceObject.get()));
        root->setProperty ("scannedEmpty", empty);
    }

    writeThroughTemporary (getScanSettingsFile(), withCrLf (juce::JSON::toString (juce::var (root.get()), false)));
}

//==============================================================================
juce::String PluginCatalog::getCurrentFile() const
{
    const juce::ScopedLock sl (catalogLock);
    return currentFile;
}

void PluginCatalog::startScan (ScanMode mode)
{
    if (isThreadRunning())
        return;

    scanMode = (int) mode;
    progress = 0.0f;
    // Not the framework's background priority: on Linux that is SCHED_IDLE, which the scan
    // children inherit, and a busy machine then starves the scan (and a stop request) for
    // as long as it stays busy. run() lowers its own priority instead.
    startThread (juce::Thread::Priority::low);
    sendChangeMessage();
}

bool PluginCatalog::isBlacklisted (const juce::String& file) const
{
    return knownList.getBlacklistedFiles().contains (file, true);
}

bool PluginCatalog::isUpToDate (const juce::String& file)
{
    return isBlacklisted (file) || knownList.isListingUpToDate (file, *vst3Format);
}

void PluginCatalog::run()
{
   #if JUCE_LINUX
    // Below the interface and the audio, yet never starved; the children inherit it.
    ::setpriority (PRIO_PROCESS, (id_t) ::syscall (SYS_gettid), scanNiceness);
   #endif

    const auto listed = walkFolders();
    const bool everyTicked = scanMode.load() == rescanAllTicked;

    juce::StringArray queue;
    for (const auto& file : listed.files)
    {
        if (! isFileTicked (file, listed.defaultOff))
            continue;

        const juce::ScopedLock sl (catalogLock);
        if (everyTicked || ! isUpToDate (file))
            queue.add (file);
    }

    const int n = queue.size();
    for (int i = 0; i < n && ! threadShouldExit(); ++i)
    {
        const auto& file = queue[i];
        {
            const juce::ScopedLock sl (catalogLock);
            currentFile = file;
        }
        progress = (float) i / (float) juce::jmax (n, 1);
        sendChangeMessage();

        juce::KnownPluginList scanList;
        auto scanner = std::make_unique<ChildProcessScanner> (options.scanChild);
        auto* scannerPtr = scanner.get();
        scanList.setCustomScanner (std::move (scanner));
        juce::OwnedArray<juce::PluginDescription> found;
        scanList.scanAndAddFile (file, false, found, *vst3Format);

        if (threadShouldExit())
        {
            // A stop drops the file's result: it keeps what the last scans said of it and
            // the next scan takes it as before. A plugin that hangs its scan is failed by
            // the scan child's own time limit, never by a stop.
            if (scannerPtr->wasStopped())
                logLine ("Plugin scan stopped while scanning " + file + " (after "
                         + juce::String (scannerPtr->getStoppedAfterMs() / 1000.0, 1) + " s); the file keeps its earlier scan state");
            break;
        }

        recordScanOf (file, scannerPtr->hasFailed(), scanList.getTypes());
    }

    {
        const juce::ScopedLock sl (catalogLock);
        currentFile.clear();
    }
    progress = 1.0f;
    saveKnownList();
    saveScanSettings();
    sendChangeMessage();
}

void PluginCatalog::recordScanOf (const juce::String& file, bool failed, const juce::Array<juce::PluginDescription>& types)
{
    {
        const juce::ScopedLock sl (catalogLock);
        for (const auto& type : knownList.getTypes())
            if (type.fileOrIdentifier.equalsIgnoreCase (file))
                knownList.removeType (type);

        // A copy: removing entries changes the list the framework hands out by reference.
        const auto blacklist = knownList.getBlacklistedFiles();
        for (const auto& blacklisted : blacklist)
            if (blacklisted.equalsIgnoreCase (file))
                knownList.removeFromBlacklist (blacklisted);

        const auto lower = file.toLowerCase();
        scannedEmpty.erase (lower);

        if (failed)
            knownList.addToBlacklist (file);
        else if (types.isEmpty())
            scannedEmpty.insert (lower);

        for (const auto& type : types)
            knownList.addType (type);
        knownListChanged();
    }
    saveKnownList();
}

//==============================================================================
juce::StringArray PluginCatalog::listPluginFiles() const
{
    juce::StringArray files;

    // VST3: every bundle in the search folders, recursively. Each real folder is entered
    // once, so a link that points back up the tree cannot list bundles again and again.
    const auto searchPath = options.searchPath.has_value() ? *options.searchPath : vst3Format->getDefaultLocationsToSearch();
    std::unordered_set<std::string> visited;

    std::function<void (const juce::File&)> walk = [&] (const juce::File& folder)
    {
        char resolved[PATH_MAX];
        if (::realpath (folder.getFullPathName().toRawUTF8(), resolved) == nullptr)
            return;
        if (! visited.insert (resolved).second)
            return;

        // Sorted, and real folders before links, so the same tree always lists the same
        // paths and a bundle reachable both ways is listed under its real path.
        auto entries = readFolder (folder);
        std::sort (entries.begin(), entries.end(), [] (const FolderEntry& a, const FolderEntry& b) { return precedes (a.path, b.path); });
        juce::Array<juce::File> realFolders, linkedFolders;

        for (const auto& entry : entries)
        {
            // A VST3 plugin: an existing file or bundle folder named *.vst3.
            if (entry.exists && entry.path.endsWithIgnoreCase (".vst3"))
                files.add (entry.path);
            else if (entry.isFolder)
                (entry.isLink ? linkedFolders : realFolders).add (juce::File (entry.path));
        }
        for (const auto& f : realFolders)
            walk (f);
        for (const auto& f : linkedFolders)
            walk (f);
    };
    for (int i = 0; i < searchPath.getNumPaths(); ++i)
        walk (searchPath[i]);

    // Other formats list their own (the built-in format lists nothing).
    for (auto* format : formatManager.getFormats())
        if (format != vst3Format)
            files.addArray (format->searchPathsForPlugins (format->getDefaultLocationsToSearch(), true, false));

    const auto folder = programPluginsFolder();
    if (folder.isDirectory())
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.vst3", juce::File::findFilesAndDirectories))
            files.add (entry.getFile().getFullPathName());

    // Duplicates ignoring case go (the first stays), then the list is sorted ignoring case:
    // by the upper-cased texts, the order the framework's comparison ignoring case gives,
    // each made once instead of at every comparison.
    std::vector<std::pair<juce::String, juce::String>> unique; // upper-cased, as listed
    std::unordered_set<juce::String, StringHash> seen;
    seen.reserve ((size_t) files.size());
    for (const auto& f : files)
        if (seen.insert (f.toLowerCase()).second)
            unique.emplace_back (f.toUpperCase(), f);
    std::sort (unique.begin(), unique.end(), [] (const auto& a, const auto& b) { return precedes (a.first, b.first); });

    juce::StringArray result;
    result.ensureStorageAllocated ((int) unique.size());
    for (auto& [key, file] : unique)
        result.add (std::move (file));
    return result;
}

PluginCatalog::ListedFiles PluginCatalog::walkFolders() const
{
    ListedFiles listed;
    listed.files = listPluginFiles();
    listed.defaultOff = findOlderWaveShells (listed.files);
    return listed;
}

juce::StringArray PluginCatalog::findOlderWaveShells (const juce::StringArray& paths)
{
    struct Entry
    {
        juce::String path, family;
        juce::int64 version;
    };
    std::vector<Entry> entries;
    std::map<juce::String, juce::int64> newest;

    for (const auto& path : paths)
    {
        auto shell = waveShellVersion (path);
        if (! shell.has_value())
            continue;
        auto& best = newest[shell->first];
        best = std::max (best, shell->second);
        entries.push_back ({ path, std::move (shell->first), shell->second });
    }

    juce::StringArray result;
    for (const auto& e : entries)
        if (e.version < newest[e.family])
            result.add (e.path);
    return result;
}

bool PluginCatalog::isFileTicked (const juce::String& file, const juce::StringArray& defaultOff) const
{
    const juce::ScopedLock sl (catalogLock);
    const auto it = choices.find (file.toLowerCase());
    if (it != choices.end())
        return it->second;
    return ! defaultOff.contains (file, true);
}

void PluginCatalog::setFileTicked (const juce::String& file, bool ticked)
{
    {
        const juce::ScopedLock sl (catalogLock);
        choices[file.toLowerCase()] = ticked;
    }
    saveScanSettings();
    sendChangeMessage();
}

void PluginCatalog::resetScanChoices()
{
    {
        const juce::ScopedLock sl (catalogLock);
        choices.clear();
    }
    saveScanSettings();
    sendChangeMessage();
}

//==============================================================================
struct PluginCatalog::LookupIndex
{
    juce::Array<juce::PluginDescription> types; // the known types, in list order
    std::vector<size_t> identifierOf;           // of each type: one number per identifier string
    size_t numIdentifiers = 0;
    /** The first known type of each identifier string. */
    std::unordered_map<juce::String, size_t, StringHash> byIdentifier;
    /** The known types that are not instruments, by upper-cased name (equal ignoring case
        is equal once upper-cased, character by character), in list order. */
    std::unordered_map<juce::String, std::vector<size_t>, StringHash> effectsByName;
};

struct PluginCatalog::OfferIndex
{
    std::shared_ptr<const LookupIndex> known;
    /** A plugin that may be offered for insertion, with its place (rank) in the list of all
        of them sorted by maker, then name, ignoring case, equals in list order. */
    struct Offer
    {
        const juce::PluginDescription* type = nullptr;
        juce::String lowerFile;
        size_t identifier = 0;
        int rank = 0;
    };
    std::vector<Offer> effects;  // the known types that are not instruments, in list order
    std::vector<Offer> builtIns; // then the built-in ones
    juce::Array<juce::PluginDescription> builtInTypes;
};

void PluginCatalog::knownListChanged()
{
    lookupIndex.reset();
    offerIndex.reset();
}

std::shared_ptr<const PluginCatalog::LookupIndex> PluginCatalog::getLookupIndex() const
{
    const juce::ScopedLock sl (catalogLock);
    if (lookupIndex == nullptr)
    {
        auto index = std::make_shared<LookupIndex>();
        index->types = knownList.getTypes();
        std::unordered_map<juce::String, size_t, StringHash> identifierNumbers;
        for (size_t i = 0; i < (size_t) index->types.size(); ++i)
        {
            const auto& type = index->types.getReference ((int) i);
            const auto identifier = type.createIdentifierString();
            index->identifierOf.push_back (identifierNumbers.try_emplace (identifier, identifierNumbers.size()).first->second);
            index->byIdentifier.try_emplace (identifier, i);
            if (! type.isInstrument)
                index->effectsByName[type.name.toUpperCase()].push_back (i);
        }
        index->numIdentifiers = identifierNumbers.size();
        lookupIndex = std::move (index);
    }
    return lookupIndex;
}

std::shared_ptr<const PluginCatalog::OfferIndex> PluginCatalog::getOfferIndex() const
{
    const juce::ScopedLock sl (catalogLock);
    if (offerIndex == nullptr)
    {
        auto index = std::make_shared<OfferIndex>();
        index->known = getLookupIndex();
        const auto& known = *index->known;
        for (size_t i = 0; i < (size_t) known.types.size(); ++i)
        {
            const auto& type = known.types.getReference ((int) i);
            if (! type.isInstrument)
                index->effects.push_back ({ &type, type.fileOrIdentifier.toLowerCase(), known.identifierOf[i], 0 });
        }
        index->builtInTypes = getBuiltInPluginDescriptions();
        for (const auto& type : index->builtInTypes)
            index->builtIns.push_back ({ &type, {}, 0, 0 });

        std::vector<OfferIndex::Offer*> sorted;
        for (auto* list : { &index->effects, &index->builtIns })
            for (auto& offer : *list)
                sorted.push_back (&offer);
        std::stable_sort (sorted.begin(), sorted.end(), [] (const OfferIndex::Offer* a, const OfferIndex::Offer* b)
        {
            const int byMaker = a->type->manufacturerName.compareIgnoreCase (b->type->manufacturerName);
            if (byMaker != 0)
                return byMaker < 0;
            return a->type->name.compareIgnoreCase (b->type->name) < 0;
        });
        for (size_t i = 0; i < sorted.size(); ++i)
            sorted[i]->rank = (int) i;
        offerIndex = std::move (index);
    }
    return offerIndex;
}

juce::Array<juce::PluginDescription> PluginCatalog::getAvailablePlugins() const
{
    const auto defaultOff = walkFolders().defaultOff;
    const auto index = getOfferIndex();
    std::unordered_map<juce::String, bool, StringHash> choiceOf;
    {
        const juce::ScopedLock sl (catalogLock);
        choiceOf.insert (choices.begin(), choices.end());
    }

    // The ticked effects, the first of each identifier string, and the built-ins, in the
    // order of their places in the sorted list of them all: the order that sorting just
    // these by maker, then name (keeping the list order of equals) gives.
    std::vector<std::pair<int, const juce::PluginDescription*>> offered;
    offered.reserve (index->effects.size() + index->builtIns.size());
    std::vector<bool> identifierTaken (index->known->numIdentifiers, false);
    for (const auto& effect : index->effects)
    {
        // As isFileTicked: the stored choice, else on unless it is off by default.
        const auto choice = choiceOf.find (effect.lowerFile);
        if (! (choice != choiceOf.end() ? choice->second : ! defaultOff.contains (effect.type->fileOrIdentifier, true)))
            continue;
        if (! identifierTaken[effect.identifier])
        {
            identifierTaken[effect.identifier] = true;
            offered.emplace_back (effect.rank, effect.type);
        }
    }
    for (const auto& builtIn : index->builtIns)
        offered.emplace_back (builtIn.rank, builtIn.type);
    std::sort (offered.begin(), offered.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    juce::Array<juce::PluginDescription> result;
    result.ensureStorageAllocated ((int) offered.size());
    for (const auto& entry : offered)
        result.add (*entry.second);
    return result;
}

std::vector<PluginFileStatus> PluginCatalog::getFileStatuses() const
{
    const auto listed = walkFolders();
    const auto& files = listed.files;
    const auto& defaultOff = listed.defaultOff;

    // Hashed: the paths share long prefixes, which makes ordered comparisons slow.
    std::unordered_map<juce::String, int, StringHash> counts;
    std::unordered_map<juce::String, bool, StringHash> choiceOf;
    std::unordered_set<juce::String, StringHash> failed, empty;
    {
        const juce::ScopedLock sl (catalogLock);
        for (const auto& type : knownList.getTypes())
            ++counts[type.fileOrIdentifier.toLowerCase()];
        for (const auto& file : knownList.getBlacklistedFiles())
            failed.insert (file.toLowerCase());
        empty.insert (scannedEmpty.begin(), scannedEmpty.end());
        choiceOf.insert (choices.begin(), choices.end());
    }

    std::vector<PluginFileStatus> rows;
    rows.reserve ((size_t) files.size());
    for (const auto& file : files)
    {
        const auto lower = file.toLowerCase();
        PluginFileStatus row;
        row.file = file;
        // As isFileTicked: the stored choice, else on unless it is off by default.
        const auto choice = choiceOf.find (lower);
        row.ticked = choice != choiceOf.end() ? choice->second : ! defaultOff.contains (file, true);
        row.olderWavesVersion = defaultOff.contains (file);
        const auto count = counts.find (lower);
        row.pluginCount = count != counts.end() ? count->second : 0;
        row.failed = failed.count (lower) > 0;
        row.scanned = row.pluginCount > 0 || row.failed || empty.count (lower) > 0;
        rows.push_back (row);
    }
    return rows;
}

std::optional<juce::PluginDescription> PluginCatalog::findBuiltInByCodes (int type, int subtype, int manufacturer)
{
    if (type == fourCharCode ("aufx") && subtype == fourCharCode ("AFbk") && manufacturer == fourCharCode ("Tlvr"))
        return makeAntiFeedbackDescription();
    return std::nullopt;
}

std::optional<juce::PluginDescription> PluginCatalog::findByReferenceString (const PluginReference& reference) const
{
    for (const auto& d : getBuiltInPluginDescriptions())
        if (d.createIdentifierString() == reference.vst3Identifier)
            return d;

    const auto index = getLookupIndex();
    const auto found = index->byIdentifier.find (reference.vst3Identifier);
    if (found != index->byIdentifier.end())
        return index->types[(int) found->second];
    return std::nullopt;
}

std::optional<juce::PluginDescription> PluginCatalog::findByName (const juce::String& name) const
{
    if (name.isEmpty())
        return std::nullopt;
    if (isBuiltInPluginName (name))
        return makeAntiFeedbackDescription();

    const auto index = getLookupIndex();
    const auto found = index->effectsByName.find (name.toUpperCase());
    if (found == index->effectsByName.end())
        return std::nullopt;

    // The first whose file is ticked, else the first: one type is the answer whatever its
    // tick. Between several, a stored choice decides a file's tick; without one, only a
    // WaveShell file can be off by default, and only then are the folders walked (once).
    const auto& candidates = found->second;
    if (candidates.size() == 1)
        return index->types[(int) candidates.front()];

    std::optional<juce::StringArray> defaultOff;
    for (const auto i : candidates)
    {
        const auto& d = index->types.getReference ((int) i);
        std::optional<bool> choice;
        {
            const juce::ScopedLock sl (catalogLock);
            const auto it = choices.find (d.fileOrIdentifier.toLowerCase());
            if (it != choices.end())
                choice = it->second;
        }
        if (! choice.has_value() && waveShellVersion (d.fileOrIdentifier).has_value())
        {
            if (! defaultOff.has_value())
                defaultOff = walkFolders().defaultOff;
            choice = ! defaultOff->contains (d.fileOrIdentifier, true);
        }
        if (choice.value_or (true))
            return d;
    }
    return index->types[(int) candidates.front()];
}

juce::Array<juce::PluginDescription> PluginCatalog::getKnownTypes() const
{
    const juce::ScopedLock sl (catalogLock);
    return knownList.getTypes();
}

juce::StringArray PluginCatalog::getFailedFiles() const
{
    const juce::ScopedLock sl (catalogLock);
    return knownList.getBlacklistedFiles();
}

juce::StringArray PluginCatalog::getScannedEmptyFiles() const
{
    const juce::ScopedLock sl (catalogLock);
    juce::StringArray result;
    for (const auto& path : scannedEmpty)
        result.add (path);
    return result;
}
} // namespace talvor
