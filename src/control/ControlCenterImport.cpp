// Song import and analysis: a song is added at once, and a thread of its own copies the
// reference file into the project's song folder, separates the vocal (for a mixed song),
// reads the audio and finds the key changes. The thread touches nothing of the control
// centre: it works on copies and reports back through the message thread, where its
// messages do nothing once the control centre is gone. Every step asks for a cancel
// between blocks of its work, so a closing control centre stops it. A removed song or a
// session read stops only a copy still being made (its file would otherwise land in the
// folder, named by no song); a separation and an analysis run on, and their result lands
// on the song of that id if one is listed by then, or is dropped.
//
// Nothing a song's thread writes stays behind half made: the copy and the separated vocal
// are written under temporary names and renamed into place only once complete (what a kill,
// a crash or a power cut cut short is swept away at the next start), and a copy or a
// separation that fails, is refused or is cancelled removes what it wrote. A vocal separated
// whole stays, whatever its analysis gives.
//
// Songs imported together are analysed side by side, each on its own thread. The audio is
// analysed block by block as it is read, so each thread holds only a block and one analysis
// window of it, however long the song.

#include "control/ControlCenterImpl.h"

#include "platform/Log.h"
#include "platform/UserFolders.h"
#include "platform/UuidText.h"
#include "session/AtomicFile.h"
#include "timecode/SongAudio.h"
#include "timecode/SongKeyAnalyzer.h"

#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace talvor
{
namespace
{
juce::String quoted (const juce::String& text) { return "\"" + text + "\""; }

/** Runs fn on the message thread with the control centre, if it still exists then. */
template <typename Fn>
void postToControlCenter (const std::weak_ptr<ControlCenter::Impl::Token>& token, Fn&& fn)
{
    juce::MessageManager::callAsync ([token, fn = std::forward<Fn> (fn)]() mutable
    {
        const auto locked = token.lock();
        if (locked != nullptr && locked->impl != nullptr)
            fn (*locked->impl);
    });
}

/** Progress from the analysis thread: only the newest value matters, so at most one
    message per job and step waits for the message thread, however fast the step reports. */
struct ProgressMailbox
{
    std::atomic<double> latest { 0.0 };
    std::atomic<bool> posted { false };
};

using ProgressMap = std::map<juce::Uuid, double> ControlCenter::Impl::*;

/** A progress callback for the thread that shows its values in one of the progress maps. */
std::function<void (double)> progressPoster (const std::weak_ptr<ControlCenter::Impl::Token>& token,
                                             const juce::Uuid& songId, ProgressMap map)
{
    auto mailbox = std::make_shared<ProgressMailbox>();
    return [token, songId, map, mailbox] (double value)
    {
        mailbox->latest.store (value);
        if (mailbox->posted.exchange (true))
            return;
        postToControlCenter (token, [mailbox, songId, map] (ControlCenter::Impl& self)
        {
            mailbox->posted.store (false);
            (self.*map)[songId] = mailbox->latest.load();
            self.notifyChanged();
        });
    };
}

/** Takes a step's progress entry away on the message thread (after its last value). */
void postProgressEnd (const std::weak_ptr<ControlCenter::Impl::Token>& token, const juce::Uuid& songId, ProgressMap map)
{
    postToControlCenter (token, [songId, map] (ControlCenter::Impl& self)
    {
        (self.*map).erase (songId);
        self.notifyChanged();
    });
}

//==============================================================================
// Song copies and separated vocals being written, process-wide: the sweep of unfinished
// files never takes one of them.

std::mutex& filesBeingWrittenMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::set<juce::String>& filesBeingWritten() // guarded by filesBeingWrittenMutex
{
    static std::set<juce::String> paths;
    return paths;
}

/** The temporary name of a file of the song folder: "<target stem>_temp<hex><extension>". */
juce::File temporaryNameFor (const juce::File& target, juce::Random& random)
{
    return target.getSiblingFile (target.getFileNameWithoutExtension() + "_temp"
                                  + juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16)
                                  + target.getFileExtension());
}

/** Whether a file name is that of a song copy still being made (or left unfinished):
    "<song file id>_temp<hex>.wav", the song file's name with the temporary part. */
bool isUnfinishedSongCopyName (const juce::String& name)
{
    const auto stem = name.upToFirstOccurrenceOf ("_temp", false, false);
    const auto id = uuidFromVar (stem);
    return id.has_value() && uuidToString (*id) == stem && isTemporaryFileOf (name, stem + ".wav");
}

/** The name of a separated vocal still being written (or left unfinished),
    "<song id>-vocals_temp<hex>.wav", that a file name is or begins with (a separator may
    write a file of its own beside its output, named after it, such as "<output>.part");
    empty when it is none. */
juce::String unfinishedVocalNameIn (const juce::String& name)
{
    const auto stem = name.upToFirstOccurrenceOf ("-vocals_temp", false, false);
    const auto id = uuidFromVar (stem);
    if (! id.has_value() || uuidToString (*id) != stem)
        return {};
    const auto end = name.indexOf (stem.length(), ".wav");
    if (end < 0)
        return {};
    const auto vocal = name.substring (0, end + 4);
    return isTemporaryFileOf (vocal, stem + "-vocals.wav") ? vocal : juce::String();
}

/** Makes a new, empty temporary file beside target for its copy (registered as being
    written); the open descriptor, or -1. */
int createCopyFile (const juce::File& target, juce::File& temporary)
{
    juce::Random random;
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        temporary = temporaryNameFor (target, random);
        const std::lock_guard<std::mutex> lock (filesBeingWrittenMutex());
        const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            filesBeingWritten().insert (temporary.getFullPathName());
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    return -1;
}

/** A temporary name beside target that nothing uses, registered as being written, for a
    file another program makes (the separator makes its output itself: an existing file
    would pass for its output). */
juce::File reserveTemporaryName (const juce::File& target)
{
    juce::Random random;
    const std::lock_guard<std::mutex> lock (filesBeingWrittenMutex());
    juce::File temporary;
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        temporary = temporaryNameFor (target, random);
        struct stat info {};
        if (filesBeingWritten().count (temporary.getFullPathName()) == 0
            && ::lstat (temporary.getFullPathName().toRawUTF8(), &info) != 0)
            break; // free (or the folder is unusable, which the tool then reports)
    }
    filesBeingWritten().insert (temporary.getFullPathName());
    return temporary;
}

void forgetFileBeingWritten (const juce::File& temporary)
{
    const std::lock_guard<std::mutex> lock (filesBeingWrittenMutex());
    filesBeingWritten().erase (temporary.getFullPathName());
}

/** Flushes a file, or with directory set a folder's entries, to disk (a rename in the
    folder then survives a power cut). */
void syncToDisk (const juce::File& file, bool directory)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

enum class CopyOutcome
{
    done,
    failed,
    stopped
};

/** Copies a regular file in blocks, asking for a stop between them. The bytes go to a
    temporary file beside the destination, which is flushed to disk and renamed into place
    only when complete, and only while the copy has not been cancelled; otherwise it is
    removed again. So no file ever stands under the song's name but the whole copy. The
    source is opened without waiting, so a pipe put in its place since the import looked at
    it cannot hold the thread. */
CopyOutcome copySongFile (const juce::File& from, const juce::File& to, ControlCenter::Impl::SongCopy& copy,
                          const std::function<void (double)>& progress)
{
    auto& handle = copy.handle;
    constexpr size_t blockBytes = 1 << 20;
    std::vector<char> block (blockBytes);

    const int in = ::open (from.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return CopyOutcome::failed;

    struct stat info {};
    if (::fstat (in, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (in);
        return CopyOutcome::failed;
    }

    juce::File temporary;
    const int out = createCopyFile (to, temporary);
    if (out < 0)
    {
        ::close (in);
        return CopyOutcome::failed;
    }
    const auto total = (juce::int64) info.st_size;
    juce::int64 copied = 0;
    auto outcome = CopyOutcome::done;

    for (;;)
    {
        // Asked after the temporary file exists: a cancel that came before it was made is
        // seen here, and the file it made goes again below.
        if (handle.isCancelled())
        {
            outcome = CopyOutcome::stopped;
            break;
        }
        const auto got = ::read (in, block.data(), blockBytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            outcome = CopyOutcome::failed;
            break;
        }
        if (got == 0)
            break;

        for (ssize_t done = 0; done < got;)
        {
            const auto put = ::write (out, block.data() + done, (size_t) (got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
            {
                outcome = CopyOutcome::failed;
                break;
            }
            done += put;
        }
        if (outcome != CopyOutcome::done)
            break;

        copied += got;
        progress (total > 0 ? std::min (1.0, (double) copied / (double) total) : 1.0);
    }

    ::close (in);
    if (outcome == CopyOutcome::done && ::fsync (out) != 0)
        outcome = CopyOutcome::failed;
    if (::close (out) != 0 && outcome == CopyOutcome::done)
        outcome = CopyOutcome::failed;

    // Under the cancel lock: a song removed meanwhile either finds the copy in place (and
    // deletes it) or has cancelled before, and the copy is not put there; a session read
    // learns from the flag whether it cut the copy short.
    bool placed = false;
    if (outcome == CopyOutcome::done
        && ! handle.runUnlessCancelled ([&]
        {
            placed = ::rename (temporary.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
            copy.placed.store (placed);
        }))
        outcome = CopyOutcome::stopped;
    else if (outcome == CopyOutcome::done && ! placed)
        outcome = CopyOutcome::failed;

    if (placed)
        syncToDisk (to.getParentDirectory(), true);
    else
        ::unlink (temporary.getFullPathName().toRawUTF8());
    forgetFileBeingWritten (temporary);
    return outcome;
}

/** Separates the vocal of a mixed song into the job's vocal file. The tool writes its output
    under a temporary name beside it, which takes the vocal's name only once the separation
    has succeeded; what a separation that fails, is refused or is cancelled wrote is removed.
    (A kill leaves the temporary file, which the next start sweeps away.) */
std::optional<vocalsep::SeparationFailure> separateVocalOf (const ControlCenter::Impl::SongAnalysisJob& job,
                                                            const std::function<void (double)>& progress)
{
    const auto temporary = reserveTemporaryName (job.vocalOutput);
    auto failure = vocalsep::separateVocals (job.importedFile.getFullPathName(), temporary, progress, job.handle);
    if (! failure.has_value())
    {
        syncToDisk (temporary, false);
        if (::rename (temporary.getFullPathName().toRawUTF8(), job.vocalOutput.getFullPathName().toRawUTF8()) == 0)
            syncToDisk (job.vocalOutput.getParentDirectory(), true);
        else
        {
            // The output cannot take the vocal's name: the vocal file does not exist.
            failure.emplace();
            failure->kind = vocalsep::SeparationFailure::Kind::noOutputFile;
        }
    }
    if (failure.has_value())
        ::unlink (temporary.getFullPathName().toRawUTF8());
    forgetFileBeingWritten (temporary);
    return failure;
}

} // namespace

//==============================================================================
void ControlCenter::Impl::removeUnfinishedSongFiles()
{
    const auto songMedia = platform::userDataFolder().getChildFile ("SongMedia");
    if (! songMedia.isDirectory())
        return;

    const std::lock_guard<std::mutex> lock (filesBeingWrittenMutex());
    for (const auto& project : juce::RangedDirectoryIterator (songMedia, false, "*", juce::File::findDirectories))
    {
        struct stat folderInfo {};
        if (::lstat (project.getFile().getFullPathName().toRawUTF8(), &folderInfo) != 0 || ! S_ISDIR (folderInfo.st_mode))
            continue;

        for (const auto& entry : juce::RangedDirectoryIterator (project.getFile(), false, "*", juce::File::findFiles))
        {
            const auto file = entry.getFile();
            const auto path = file.getFullPathName();
            const bool copy = isUnfinishedSongCopyName (file.getFileName());
            // A separation of this process still writing its vocal owns every file named after it.
            const auto vocal = copy ? juce::String() : unfinishedVocalNameIn (file.getFileName());
            struct stat info {};
            if ((! copy && vocal.isEmpty()) || filesBeingWritten().count (path) > 0
                || (vocal.isNotEmpty() && filesBeingWritten().count (file.getSiblingFile (vocal).getFullPathName()) > 0)
                || ::lstat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
                continue;

            if (::unlink (path.toRawUTF8()) == 0)
                logLine ((copy ? "Removed an unfinished song copy left by an interrupted import: "
                               : "Removed an unfinished separated vocal left by an interrupted separation: ")
                         + path + " (" + juce::File::descriptionOfSizeInBytes ((juce::int64) info.st_size) + ")");
        }
    }
}

//==============================================================================
void ControlCenter::importSong (const juce::File& source, std::optional<juce::String> name, SongSourceType type)
{
    const auto folder = impl->songMediaFolder();
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
    {
        engine.setStatusText ("Couldn't create a folder to store song audio for this project.");
        return;
    }

    const auto destination = folder.getChildFile (uuidToString (juce::Uuid()) + ".wav");
    if (! source.existsAsFile())
    {
        engine.setStatusText ("Couldn't import " + quoted (source.getFileName()) + ": the file doesn't exist.");
        return;
    }

    // Only a regular file is copied: a pipe or a device would never end.
    if (! isRegularFile (source))
    {
        engine.setStatusText (impl->copyFailureText (source.getFileName()));
        return;
    }

    SongSlot song;
    song.id = juce::Uuid();
    song.displayName = name.has_value() ? *name : source.getFileNameWithoutExtension();
    song.wavFilename = destination.getFileName();
    song.sourceType = type;
    const auto songId = song.id;
    impl->songSlots.push_back (std::move (song));

    // The copy is the analysis thread's first step (a large file takes seconds).
    impl->copyProgress[songId] = 0.0;
    sendChangeMessage();

    impl->analyzeSongSlot (songId, destination, type, source);
}

juce::String ControlCenter::Impl::copyFailureText (const juce::String& sourceName) const
{
    return "Couldn't import " + quoted (sourceName) + ": the file couldn't be copied into "
           + songMediaFolder().getFullPathName() + ".";
}

//==============================================================================
void ControlCenter::Impl::analyzeSongSlot (const juce::Uuid& songId, const juce::File& wav, SongSourceType type,
                                           std::optional<juce::File> copyFrom)
{
    const auto* song = findSong (songId);
    if (song == nullptr)
        return;

    const auto folder = songMediaFolder();

    std::optional<juce::File> existingVocal;
    if (song->separatedVocalFilename.has_value() && song->separatedVocalFilename->isNotEmpty()
        && isBareMediaFileName (*song->separatedVocalFilename))
    {
        const auto vocal = folder.getChildFile (*song->separatedVocalFilename);
        if (vocal.existsAsFile())
            existingVocal = vocal;
    }

    const auto vocalFileName = uuidToString (songId) + "-vocals.wav";
    const bool usable = folder.isDirectory() || folder.createDirectory().wasOk();

    if (type == SongSourceType::mixedSong && ! existingVocal.has_value())
    {
        separationProgress[songId] = 0.0;
        notifyChanged();
    }

    SongAnalysisJob job;
    job.token = token;
    job.handle = std::make_shared<vocalsep::CancelHandle>();
    job.songId = songId;
    job.copySource = std::move (copyFrom);
    if (job.copySource.has_value())
        job.copy = std::make_shared<SongCopy>();
    job.importedFile = wav;
    job.sourceType = type;
    job.existingVocal = existingVocal;
    job.mediaFolderUsable = usable;
    job.vocalOutput = folder.getChildFile (vocalFileName);
    job.vocalFileName = vocalFileName;

    AnalysisJobEntry entry;
    entry.songId = songId;
    entry.handle = job.handle;
    entry.copy = job.copy;
    try
    {
        entry.thread = std::thread ([job]
        {
            juce::Thread::setCurrentThreadName ("TALVOR analysis"); // at most 15 characters on Linux
            SongAnalysisResult result;
            try
            {
                result = runSongAnalysis (job);
            }
            catch (...)
            {
                // Nothing may leave the thread; the song keeps its state and says so.
                result = {};
                result.songId = job.songId;
                result.problem = "the analysis failed";
            }
            // Always the thread's last message: its job ends with it.
            const auto* handle = job.handle.get();
            postToControlCenter (job.token, [result, handle] (Impl& self) { self.finishSongAnalysis (result, handle); });
        });
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the song stays unanalysed (a new import, not even copied, goes).
        SongAnalysisResult nothing;
        nothing.songId = songId;
        nothing.problem = "no thread could be started to analyse it";
        if (job.copySource.has_value())
        {
            nothing.copyFailed = true;
            nothing.copySourceName = job.copySource->getFileName();
        }
        finishSongAnalysis (nothing, nullptr);
        return;
    }
    analysisJobs.push_back (std::move (entry));
}

ControlCenter::Impl::SongAnalysisResult ControlCenter::Impl::runSongAnalysis (const SongAnalysisJob& job)
{
    SongAnalysisResult result;
    result.songId = job.songId;
    const auto stop = [&job] { return job.handle->isCancelled(); };

    if (job.copySource.has_value())
    {
        const auto outcome = copySongFile (*job.copySource, job.importedFile, *job.copy,
                                           progressPoster (job.token, job.songId, &Impl::copyProgress));
        postProgressEnd (job.token, job.songId, &Impl::copyProgress);
        if (outcome != CopyOutcome::done)
        {
            result.copyFailed = outcome == CopyOutcome::failed;
            result.copySourceName = job.copySource->getFileName();
            return result;
        }
    }

    try
    {
        juce::File toAnalyse = job.importedFile;

        if (job.sourceType == SongSourceType::mixedSong)
        {
            if (job.existingVocal.has_value())
            {
                toAnalyse = *job.existingVocal;
            }
            else if (job.mediaFolderUsable)
            {
                // A vocal separated whole stays, also when the song is removed meanwhile or
                // the vocal gives no cues; a separation that fails leaves nothing of it.
                const auto failure = separateVocalOf (job, progressPoster (job.token, job.songId, &Impl::separationProgress));
                if (failure.has_value())
                {
                    result.errorText = vocalsep::describe (*failure);
                }
                else
                {
                    toAnalyse = job.vocalOutput;
                    result.separatedVocalFilename = job.vocalFileName;
                }

                postProgressEnd (job.token, job.songId, &Impl::separationProgress);
            }
            else
            {
                result.errorText = "Couldn't create a folder to store the separated vocal for this project.";
            }
        }

        if (! stop())
        {
            const auto analysis = analyseSongAudio (toAnalyse, stop);
            result.problem = analysis.problem;
            result.noUsableSignal = analysis.noUsableSignal;
            if (result.problem.isNotEmpty() && toAnalyse != job.importedFile)
                result.problem << " (in the separated vocal)";

            if (! analysis.segments.empty() && ! stop())
            {
                std::vector<SongCue> cues;
                for (const auto& segment : analysis.segments)
                {
                    SongCue cue;
                    cue.id = juce::Uuid();
                    cue.relativeTimeSeconds = segment.startSeconds;
                    cue.root = segment.root;
                    cue.scale = segment.isMajor ? ScaleType::major : ScaleType::minor;
                    cue.confidence = segment.score;
                    cue.speedMs = 40.0;
                    cue.noteTransitionMs = 120.0;
                    cues.push_back (cue);
                }
                result.cues = std::move (cues);
                result.durationSeconds = toAnalyse == job.importedFile
                                           ? analysis.durationSeconds
                                           : readAudioDurationSeconds (job.importedFile, stop);
            }
        }
    }
    catch (...)
    {
        // Whatever went wrong, the song stays as it was and the user is told.
        result.cues.reset();
        result.durationSeconds = 0.0;
        result.noUsableSignal = false;
        result.problem = "the analysis failed";
    }
    return result;
}

void ControlCenter::Impl::finishSongAnalysis (const SongAnalysisResult& result, const vocalsep::CancelHandle* handle)
{
    const auto job = std::find_if (analysisJobs.begin(), analysisJobs.end(),
                                   [handle] (const AnalysisJobEntry& e) { return e.handle.get() == handle; });
    if (job == analysisJobs.end() && handle != nullptr)
        return; // a copy a session read cut short: a song of the same id read since is not its
    if (job != analysisJobs.end())
    {
        // The result was the thread's last message: it is ending now.
        if (job->thread.joinable())
            job->thread.join();
        analysisJobs.erase (job);
    }
    separationProgress.erase (result.songId);
    copyProgress.erase (result.songId);

    auto* song = findSong (result.songId);
    if (song == nullptr)
    {
        notifyChanged();
        return;
    }

    if (result.copyFailed)
    {
        // The thread has removed what it had copied; the song goes with it.
        const auto id = result.songId;
        songSlots.erase (std::remove_if (songSlots.begin(), songSlots.end(), [id] (const SongSlot& s) { return s.id == id; }),
                         songSlots.end());
        notifyChanged();
        engine.setStatusText (copyFailureText (result.copySourceName));
        return;
    }

    if (result.cues.has_value())
    {
        song->analysisProblem.reset();
        song->cues = *result.cues;
        song->sortCues();
        song->durationSeconds = result.durationSeconds;
        if (result.separatedVocalFilename.has_value())
            song->separatedVocalFilename = result.separatedVocalFilename;
        notifyChanged();

        if (result.errorText.isNotEmpty())
            engine.setStatusText (quoted (song->displayName) + ": " + result.errorText + " Analyzed the full mix instead.");
    }
    else
    {
        // The song keeps its cues and duration; its row says why it has no analysis, also
        // after the session has been read again.
        song->analysisProblem = SongAnalysisProblem { result.noUsableSignal, result.problem };
        notifyChanged();

        if (result.noUsableSignal)
            engine.setStatusText ("No cues for " + quoted (song->displayName) + ": " + result.problem + ".");
        else
            engine.setStatusText ("Couldn't read the audio in " + quoted (song->displayName) + " -- is it a valid WAV file?");
    }
}

bool ControlCenter::Impl::AnalysisJobEntry::stopCopy()
{
    if (copy == nullptr)
        return false;
    // Once cancelled, the copy can no longer be put in place: the flag is final.
    copy->handle.cancel();
    return ! copy->placed.load();
}

void ControlCenter::Impl::stopSongCopies()
{
    // A copy cut short removes what it wrote and its thread ends at once (it is joined
    // here, so the folder is as it was when this returns). What it still posts finds no job
    // and is dropped: a song of the same id in the session read is not its.
    for (auto it = analysisJobs.begin(); it != analysisJobs.end();)
    {
        if (! it->stopCopy())
        {
            ++it;
            continue;
        }
        if (it->thread.joinable())
            it->thread.join();
        it = analysisJobs.erase (it);
    }
}

void ControlCenter::Impl::cancelSongAnalyses()
{
    for (auto& job : analysisJobs)
    {
        if (job.copy != nullptr)
            job.copy->handle.cancel();
        job.handle->cancel();
    }

    // Cancelled, a separator is ended, and the copy, the reading (down to every read of the
    // file) and the analysis stop at their next block or window: no thread outlives this
    // object. Their messages find no one.
    for (auto& job : analysisJobs)
        if (job.thread.joinable())
            job.thread.join();
    analysisJobs.clear();
}
} // namespace talvor
