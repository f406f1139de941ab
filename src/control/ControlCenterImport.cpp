// Song import and analysis: the reference file is copied into the project's song folder,
// a song is added at once, and a thread of its own separates the vocal (for a mixed song),
// reads the audio and finds the key changes. The thread touches nothing of the control
// centre: it works on copies and reports back through the message thread, where its
// messages do nothing once the control centre is gone.

#include "control/ControlCenterImpl.h"

#include "platform/UuidText.h"
#include "timecode/SongAudio.h"
#include "timecode/SongKeyAnalyzer.h"

#include <algorithm>
#include <sys/stat.h>
#include <system_error>

namespace talvor
{
namespace
{
juce::String quoted (const juce::String& text) { return "\"" + text + "\""; }

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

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

/** Separation progress from the analysis thread: only the newest value matters, so at most
    one message per job waits for the message thread, however fast the tool reports. */
struct ProgressMailbox
{
    std::atomic<double> latest { 0.0 };
    std::atomic<bool> posted { false };
};
} // namespace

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
    if (! isRegularFile (source) || ! source.copyFileTo (destination))
    {
        destination.deleteFile();
        engine.setStatusText ("Couldn't import " + quoted (source.getFileName()) + ": the file couldn't be copied into "
                              + folder.getFullPathName() + ".");
        return;
    }

    SongSlot song;
    song.id = juce::Uuid();
    song.displayName = name.has_value() ? *name : source.getFileNameWithoutExtension();
    song.wavFilename = destination.getFileName();
    song.sourceType = type;
    const auto songId = song.id;
    impl->songSlots.push_back (std::move (song));
    sendChangeMessage();

    impl->analyzeSongSlot (songId, destination, type);
}

//==============================================================================
void ControlCenter::Impl::analyzeSongSlot (const juce::Uuid& songId, const juce::File& wav, SongSourceType type)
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
    job.importedFile = wav;
    job.sourceType = type;
    job.existingVocal = existingVocal;
    job.mediaFolderUsable = usable;
    job.vocalOutput = folder.getChildFile (vocalFileName);
    job.vocalFileName = vocalFileName;

    AnalysisJobEntry entry;
    entry.handle = job.handle;
    entry.finished = std::make_shared<std::atomic<bool>> (false);
    try
    {
        entry.thread = std::thread ([job, finished = entry.finished]
        {
            juce::Thread::setCurrentThreadName ("TALVOR analysis"); // at most 15 characters on Linux
            try
            {
                runSongAnalysis (job);
            }
            catch (...)
            {
                // Nothing may leave the thread; the song keeps its state.
            }
            finished->store (true);
        });
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the song stays unanalysed, as with unreadable audio.
        SongAnalysisResult nothing;
        nothing.songId = songId;
        finishSongAnalysis (nothing, nullptr);
        return;
    }
    analysisJobs.push_back (std::move (entry));
}

void ControlCenter::Impl::runSongAnalysis (const SongAnalysisJob& job)
{
    SongAnalysisResult result;
    result.songId = job.songId;
    const auto* handle = job.handle.get();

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
                auto mailbox = std::make_shared<ProgressMailbox>();
                const auto songId = job.songId;
                auto progress = [&job, mailbox, songId] (double value)
                {
                    mailbox->latest.store (value);
                    if (mailbox->posted.exchange (true))
                        return;
                    postToControlCenter (job.token, [mailbox, songId] (Impl& self)
                    {
                        mailbox->posted.store (false);
                        self.separationProgress[songId] = mailbox->latest.load();
                        self.notifyChanged();
                    });
                };

                const auto failure = vocalsep::separateVocals (job.importedFile.getFullPathName(), job.vocalOutput,
                                                               progress, job.handle);
                if (failure.has_value())
                {
                    result.errorText = vocalsep::describe (*failure);
                }
                else
                {
                    toAnalyse = job.vocalOutput;
                    result.separatedVocalFilename = job.vocalFileName;
                }

                postToControlCenter (job.token, [songId] (Impl& self)
                {
                    self.separationProgress.erase (songId);
                    self.notifyChanged();
                });
            }
            else
            {
                result.errorText = "Couldn't create a folder to store the separated vocal for this project.";
            }
        }

        const auto stop = [&job] { return job.handle->isCancelled(); };
        if (! stop())
        {
            if (auto audio = readMonoAudio (toAnalyse, stop))
            {
                const auto segments = SongKeyAnalyzer::analyze (audio->samples, audio->sampleRate, 6.0, 2.0, 8.0, 4,
                                                                0.15, 0.08, false, stop);
                if (! segments.empty() && ! stop())
                {
                    std::vector<SongCue> cues;
                    for (const auto& segment : segments)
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
                                               ? (double) audio->samples.size() / audio->sampleRate
                                               : readAudioDurationSeconds (job.importedFile);
                }
            }
        }
    }
    catch (...)
    {
        // Whatever went wrong, the song stays as it was and the user is told.
        result.cues.reset();
        result.durationSeconds = 0.0;
        result.separatedVocalFilename.reset();
    }

    postToControlCenter (job.token, [result, handle] (Impl& self) { self.finishSongAnalysis (result, handle); });
}

void ControlCenter::Impl::finishSongAnalysis (const SongAnalysisResult& result, const vocalsep::CancelHandle* handle)
{
    const auto job = std::find_if (analysisJobs.begin(), analysisJobs.end(),
                                   [handle] (const AnalysisJobEntry& e) { return e.handle.get() == handle; });
    if (job != analysisJobs.end())
    {
        // The result was the thread's last message: it is ending now.
        if (job->thread.joinable())
            job->thread.join();
        analysisJobs.erase (job);
    }
    separationProgress.erase (result.songId);
    notifyChanged();

    auto* song = findSong (result.songId);
    if (song == nullptr)
        return;

    if (result.cues.has_value())
    {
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
        engine.setStatusText ("Couldn't read the audio in " + quoted (song->displayName) + " -- is it a valid WAV file?");
    }
}

void ControlCenter::Impl::cancelSongAnalyses()
{
    for (auto& job : analysisJobs)
        job.handle->cancel();

    // Cancelled, a separator is ended and the reading and the analysis stop at their next
    // block or window; the wait is bounded all the same. A thread that misses it is left to
    // end on its own: it holds nothing of this object, and its messages find no one.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + analysisTeardownTimeoutMs;
    for (auto& job : analysisJobs)
    {
        while (! job.finished->load() && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::Thread::sleep (2);

        if (job.finished->load())
            job.thread.join();
        else
            job.thread.detach();
    }
    analysisJobs.clear();
}
} // namespace talvor
