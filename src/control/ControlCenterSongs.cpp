// Songs and their cues as the timecode windows edit them. Edits never touch the record of
// pushed cues: an edited cue takes effect the next time it becomes due.

#include "control/ControlCenterImpl.h"

#include "platform/UserFolders.h"

#include <algorithm>

namespace talvor
{
SongSlot* ControlCenter::Impl::findSong (const juce::Uuid& id)
{
    for (auto& song : songSlots)
        if (song.id == id)
            return &song;
    return nullptr;
}

SongCue* ControlCenter::Impl::findSongCue (const juce::Uuid& songId, const juce::Uuid& cueId)
{
    if (auto* song = findSong (songId))
        for (auto& cue : song->cues)
            if (cue.id == cueId)
                return &cue;
    return nullptr;
}

juce::File ControlCenter::Impl::songMediaFolder() const
{
    return platform::userDataFolder().getChildFile ("SongMedia").getChildFile (uuidToString (engine.getProjectID()));
}

//==============================================================================
const std::vector<SongSlot>& ControlCenter::getSongSlots() const { return impl->songSlots; }

const SongSlot* ControlCenter::findSongSlot (const juce::Uuid& songId) const { return impl->findSong (songId); }

void ControlCenter::removeSongSlot (const juce::Uuid& songId)
{
    auto& songs = impl->songSlots;
    const auto it = std::find_if (songs.begin(), songs.end(), [&] (const SongSlot& s) { return s.id == songId; });
    if (it == songs.end())
        return;

    // The song's own imported copy goes with it; its separated vocal stays.
    const auto fileName = it->wavFilename;
    songs.erase (it);

    // A copy still being made stops at its next block and removes what it wrote (it would
    // otherwise land in the folder after the song's file was deleted); a copy that has
    // finished has put its file in place before this cancel, and it is deleted below. A
    // separation or analysis runs on: the vocal it separates stays, and its result finds no
    // song.
    for (auto& job : impl->analysisJobs)
        if (job.songId == songId)
            job.stopCopy();

    // Only a plain file name inside the song folder is ever deleted (sessions are read with
    // the same rule, so a name from a file cannot reach anything else).
    if (fileName.isNotEmpty() && isBareMediaFileName (fileName))
    {
        const auto file = impl->songMediaFolder().getChildFile (fileName);
        if (file.existsAsFile())
            file.deleteFile();
    }
    sendChangeMessage();
}

void ControlCenter::setSongSlotName (const juce::Uuid& songId, const juce::String& name)
{
    if (auto* song = impl->findSong (songId))
    {
        song->displayName = name;
        sendChangeMessage();
    }
}

void ControlCenter::setSongAnchor (const juce::Uuid& songId, std::optional<double> anchorSeconds)
{
    if (auto* song = impl->findSong (songId))
    {
        song->anchorSeconds = anchorSeconds;
        sendChangeMessage();
    }
}

std::optional<juce::Uuid> ControlCenter::getCurrentSong() const
{
    if (! impl->displayedTimecode.has_value())
        return std::nullopt;

    const double t = impl->displayedTimecode->toSeconds();
    for (const auto& song : impl->songSlots)
        if (song.spans (t))
            return song.id;
    return std::nullopt;
}

std::optional<double> ControlCenter::getSeparationProgress (const juce::Uuid& songId) const
{
    const auto it = impl->separationProgress.find (songId);
    if (it == impl->separationProgress.end())
        return std::nullopt;
    return it->second;
}

std::optional<double> ControlCenter::getSongCopyProgress (const juce::Uuid& songId) const
{
    const auto it = impl->copyProgress.find (songId);
    if (it == impl->copyProgress.end())
        return std::nullopt;
    return it->second;
}

bool ControlCenter::isSongAnalysing (const juce::Uuid& songId) const
{
    return std::any_of (impl->analysisJobs.begin(), impl->analysisJobs.end(),
                        [&] (const Impl::AnalysisJobEntry& job) { return job.songId == songId; });
}

std::optional<ControlCenter::SongAnalysisProblem> ControlCenter::getSongAnalysisProblem (const juce::Uuid& songId) const
{
    const auto* song = impl->findSong (songId);
    if (song == nullptr || song->durationSeconds > 0.0 || isSongAnalysing (songId))
        return std::nullopt;

    if (song->analysisProblem.has_value())
        return song->analysisProblem;

    // No reason kept: a song read from a session saved (by a save or by the autosave at a
    // quit) before its analysis ended.
    SongAnalysisProblem problem;
    const bool fileThere = song->wavFilename.isNotEmpty() && isBareMediaFileName (song->wavFilename)
                           && impl->songMediaFolder().getChildFile (song->wavFilename).existsAsFile();
    problem.reason = fileThere ? "its analysis hadn't finished when the session was saved"
                               : "its audio file is missing from the song folder";
    return problem;
}

//==============================================================================
void ControlCenter::addSongCue (const juce::Uuid& songId, double seconds)
{
    auto* song = impl->findSong (songId);
    if (song == nullptr)
        return;

    SongCue cue;
    cue.id = juce::Uuid();
    cue.relativeTimeSeconds = std::max (0.0, seconds);
    song->cues.push_back (cue);
    song->sortCues();
    sendChangeMessage();
}

void ControlCenter::removeSongCue (const juce::Uuid& songId, const juce::Uuid& cueId)
{
    auto* song = impl->findSong (songId);
    if (song == nullptr)
        return;

    auto& cues = song->cues;
    const auto it = std::find_if (cues.begin(), cues.end(), [&] (const SongCue& c) { return c.id == cueId; });
    if (it == cues.end())
        return;
    cues.erase (it);
    sendChangeMessage();
}

void ControlCenter::setCueTime (const juce::Uuid& songId, const juce::Uuid& cueId, double seconds)
{
    auto* cue = impl->findSongCue (songId, cueId);
    if (cue == nullptr)
        return;

    cue->relativeTimeSeconds = std::max (0.0, seconds);
    cue->confidence = 1.0;
    impl->findSong (songId)->sortCues();
    sendChangeMessage();
}

void ControlCenter::setCueKey (const juce::Uuid& songId, const juce::Uuid& cueId, int root, ScaleType scale)
{
    auto* cue = impl->findSongCue (songId, cueId);
    if (cue == nullptr)
        return;

    cue->scale = scale;
    cue->confidence = 1.0;
    cue->root = ((root % 12) + 12) % 12;
    sendChangeMessage();
}

void ControlCenter::setCueSpeed (const juce::Uuid& songId, const juce::Uuid& cueId, double ms)
{
    if (auto* cue = impl->findSongCue (songId, cueId))
    {
        cue->speedMs = ms;
        sendChangeMessage();
    }
}

void ControlCenter::setCueNoteTransition (const juce::Uuid& songId, const juce::Uuid& cueId, double ms)
{
    if (auto* cue = impl->findSongCue (songId, cueId))
    {
        cue->noteTransitionMs = ms;
        sendChangeMessage();
    }
}

const SongCue* ControlCenter::findCue (const juce::Uuid& songId, const juce::Uuid& cueId) const
{
    return impl->findSongCue (songId, cueId);
}
} // namespace talvor
