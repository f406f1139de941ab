// Importing songs through the control centre, end to end: the file copied into the project's
// song folder, the song listed at once, the vocal separated by the fixture tool with its
// progress shown, the keys analysed into cues; every failure told in the status text; two
// imports at once; removal and teardown while an analysis runs.

#include <gtest/gtest.h>

#include "control/TimecodeRig.h"
#include "session/SessionFiles.h"
#include "support/AppLog.h"
#include "support/JackServer.h"
#include "support/OwnJackMetadata.h"
#include "timecode/KeyMaterial.h"
#include "timecode/SongKeyAnalyzer.h"
#include "timecode/SongFiles.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talvor
{
namespace
{
using namespace test;

constexpr double rate = 16000.0;
const juce::String analysisThread = "TALVOR analysis";

juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

bool writeBytes (const juce::File& file, const juce::MemoryBlock& bytes) { return file.replaceWithData (bytes.getData(), bytes.getSize()); }

juce::File songFolder (Engine& engine)
{
    return platform::userDataFolder().getChildFile ("SongMedia").getChildFile (uuidToString (engine.getProjectID()));
}

/** The names of the files in a folder (not below it), sorted, between spaces. */
juce::String fileNamesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names.joinIntoString (" ");
}

/** Every file in every project's song folder. */
juce::Array<juce::File> songMediaFiles()
{
    juce::Array<juce::File> files;
    const auto songMedia = platform::userDataFolder().getChildFile ("SongMedia");
    for (const auto& project : juce::RangedDirectoryIterator (songMedia, false, "*", juce::File::findDirectories))
        for (const auto& entry : juce::RangedDirectoryIterator (project.getFile(), false, "*", juce::File::findFiles))
            files.add (entry.getFile());
    return files;
}

/** Whether a file name is that of an imported song file: its id and ".wav". */
bool isSongFileName (const juce::String& name)
{
    return name.endsWith (".wav") && uuidFromVar (name.dropLastCharacters (4)).has_value();
}

/** A song file in the user's own folder, in the given keys. */
juce::File songFile (const juce::String& name, const std::vector<KeyPassage>& keys)
{
    const auto file = home().getChildFile ("My Songs").getChildFile (name);
    writeMonoWav (file, renderKeys (keys, rate), rate);
    return file;
}

juce::String keyOf (const SongCue& cue)
{
    return juce::String (SongKeyAnalyzer::rootName (cue.root)) + (cue.scale == ScaleType::major ? " major" : " minor");
}

juce::StringArray keysOf (const SongSlot& song)
{
    juce::StringArray keys;
    for (const auto& cue : song.cues)
        keys.add (keyOf (cue));
    return keys;
}

bool analysisThreadsRunning() { return threadNames().count (analysisThread) > 0; }

/** A joined thread (or a killed process) can stay listed for a moment while the kernel
    finishes it: waits for the listing to catch up, briefly. */
bool noAnalysisThreadLeft() { return runMessageLoopUntil ([] { return ! analysisThreadsRunning(); }, 2000); }

/** The ids of this process's threads of a name. */
std::vector<pid_t> threadIdsNamed (const juce::String& name)
{
    std::vector<pid_t> ids;
    for (const auto& entry :
         juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        if (entry.getFile().getChildFile ("comm").loadFileAsString().trim() == name)
            ids.push_back ((pid_t) entry.getFile().getFileName().getIntValue());
    return ids;
}

/** Holds one thread of this process where it is (inside a signal handler that waits) until
    released: whatever the thread was doing waits meanwhile, and nothing else does. */
class ThreadHold
{
public:
    explicit ThreadHold (pid_t thread)
    {
        holding.store (true);
        struct sigaction action {};
        action.sa_handler = &ThreadHold::wait;
        action.sa_flags = SA_RESTART;
        sigemptyset (&action.sa_mask);
        ::sigaction (SIGUSR2, &action, &previous);
        ::syscall (SYS_tgkill, ::getpid(), thread, SIGUSR2);
    }

    ~ThreadHold()
    {
        release();
        runMessageLoopUntil ([] { return waiting.load() == 0; }, 10000);
        ::sigaction (SIGUSR2, &previous, nullptr);
    }

    bool waitUntilHeld() { return runMessageLoopUntil ([] { return waiting.load() > 0; }, 10000); }
    bool isHeld() const { return waiting.load() > 0; }
    void release() { holding.store (false); }

private:
    static void wait (int)
    {
        const int savedErrno = errno;
        waiting.fetch_add (1);
        while (holding.load())
        {
            const timespec pause { 0, 1000000 };
            ::nanosleep (&pause, nullptr);
        }
        waiting.fetch_sub (1);
        errno = savedErrno;
    }

    static inline std::atomic<bool> holding { false };
    static inline std::atomic<int> waiting { 0 };
    struct sigaction previous {};
};

/** Runs the message loop until every song has been analysed or given up on (a duration or
    a status text to show for it), no separation is pending and no analysis thread is left. */
void waitForAnalyses (TimecodeRig& rig, int timeoutMs = 30000)
{
    auto& cc = *rig.control;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        // A song is done once it has its length or the reason it has none. (The status text
        // says the first failure while later songs may still be analysed.)
        for (const auto& song : cc.getSongSlots())
            if (cc.getSeparationProgress (song.id).has_value()
                || (song.durationSeconds == 0.0 && ! cc.getSongAnalysisProblem (song.id).has_value()))
                return false;
        return ! analysisThreadsRunning();
    }, timeoutMs));
    drainMessageQueue();
}

/** Records the separation (or copy) progress of a song on every change message. */
struct ProgressRecorder : juce::ChangeListener
{
    using Getter = std::optional<double> (ControlCenter::*) (const juce::Uuid&) const;

    ProgressRecorder (ControlCenter& c, Getter g = &ControlCenter::getSeparationProgress) : cc (c), get (g)
    {
        cc.addChangeListener (this);
    }
    ~ProgressRecorder() override { cc.removeChangeListener (this); }

    void changeListenerCallback (juce::ChangeBroadcaster*) override { look(); }

    /** Notes every song's progress now, if it changed. */
    void look()
    {
        for (const auto& song : cc.getSongSlots())
        {
            auto& seen = values[song.id];
            const auto now = (cc.*get) (song.id);
            if (seen.empty() || seen.back() != now)
                seen.push_back (now);
        }
    }

    /** Whether a progress above 0 has been seen for the song. */
    bool sawProgress (const juce::Uuid& id)
    {
        for (const auto& v : values[id])
            if (v.value_or (0.0) > 0.0)
                return true;
        return false;
    }

    ControlCenter& cc;
    Getter get;
    std::map<juce::Uuid, std::vector<std::optional<double>>> values;
};

/** Imports the file in a TALVOR of its own (a copy of this process, with this test's user)
    and kills that with SIGKILL once underWay holds (at most a minute); whether it did. */
bool importInAProcessKilledOnce (const juce::File& source, SongSourceType type, const std::function<bool()>& underWay)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        // Killed in the middle of whatever it does, JACK client opens included: with a JACK
        // metadata database of its own, which goes with it.
        test::giveOwnJackMetadata();
        TimecodeRig rig;
        rig.control->importSong (source, std::nullopt, type);
        for (;;)
            ::pause();
    }
    const bool seen = runMessageLoopUntil (underWay, 60000);
    ::kill (child, SIGKILL);
    int status = 0;
    ::waitpid (child, &status, 0);
    test::removeBrokenJackMetadata(); // the killed mixer may have been opening a JACK client
    return seen;
}

/** Progress that starts at 0, rises, reaches a value above 0 and ends removed. */
void expectProgressShown (const std::vector<std::optional<double>>& seen)
{
    ASSERT_GE (seen.size(), 3u);
    EXPECT_EQ (seen.front(), std::optional<double> (0.0));
    EXPECT_FALSE (seen.back().has_value());
    double last = 0.0, highest = 0.0;
    for (size_t i = 0; i + 1 < seen.size(); ++i)
    {
        ASSERT_TRUE (seen[i].has_value()) << i;
        EXPECT_GE (*seen[i], last);
        last = *seen[i];
        highest = std::max (highest, last);
    }
    EXPECT_GT (highest, 0.0);
}
} // namespace

TEST (SongImport, MixedSongIsSeparatedThenAnalysedOnItsVocal)
{
    TimecodeRig rig;
    auto& cc = *rig.control;
    SeparatorInstall tool ("ok", 30);
    // The mix is in D major; what the tool gives back as the vocal is in A minor and longer.
    const auto source = songFile ("Verse 2.wav", { { 2, true, 16 } });
    ASSERT_TRUE (writeMonoWav (tool.vocalFile(), renderKeys ({ { 9, false, 20 } }, rate), rate));
    ProgressRecorder recorder (cc);
    // The tool waits at 50% until the progress has been seen: the message thread shows only
    // the newest value, and a loaded machine may let a whole run pass before it looks.
    ASSERT_TRUE (tool.holdFile().replaceWithText ({}));

    cc.importSong (source, std::nullopt, SongSourceType::mixedSong);
    recorder.look();

    // Listed at once, its file copied into the project's song folder.
    ASSERT_EQ (cc.getSongSlots().size(), 1u);
    const auto song = cc.getSongSlots()[0];
    EXPECT_EQ (song.displayName, "Verse 2");
    EXPECT_EQ (song.sourceType, SongSourceType::mixedSong);
    EXPECT_EQ (song.durationSeconds, 0.0);
    EXPECT_TRUE (song.cues.empty());
    const auto imported = songFolder (rig.engine).getChildFile (song.wavFilename);
    const auto storedId = uuidFromVar (song.wavFilename.upToLastOccurrenceOf (".", false, false));
    ASSERT_TRUE (storedId.has_value()) << song.wavFilename;
    EXPECT_EQ (uuidToString (*storedId) + ".wav", song.wavFilename);
    EXPECT_NE (*storedId, song.id);
    EXPECT_EQ (cc.getSeparationProgress (song.id), std::optional<double> (0.0));

    ASSERT_TRUE (runMessageLoopUntil ([&] { return recorder.sawProgress (song.id); }, 30000));
    tool.holdFile().deleteFile();
    waitForAnalyses (rig);
    EXPECT_TRUE (imported.hasIdenticalContentTo (source));

    expectProgressShown (recorder.values[song.id]);
    EXPECT_FALSE (cc.getSeparationProgress (song.id).has_value());

    const auto* done = cc.findSongSlot (song.id);
    ASSERT_NE (done, nullptr);
    EXPECT_EQ (keysOf (*done), juce::StringArray ("A minor"));
    const auto& cue = done->cues[0];
    EXPECT_EQ (cue.relativeTimeSeconds, 0.0);
    EXPECT_GT (cue.confidence, 0.5);
    EXPECT_LE (cue.confidence, 1.0);
    EXPECT_EQ (cue.speedMs, 40.0);
    EXPECT_EQ (cue.noteTransitionMs, 120.0);
    EXPECT_NEAR (done->durationSeconds, 16.0, 1e-9) << "the length of the imported file, not of the vocal";

    const auto vocalName = uuidToString (song.id) + "-vocals.wav";
    EXPECT_EQ (done->separatedVocalFilename, std::optional<juce::String> (vocalName));
    EXPECT_TRUE (songFolder (rig.engine).getChildFile (vocalName).hasIdenticalContentTo (tool.vocalFile()));
    // The tool wrote a temporary file beside it, which took the vocal's name once complete.
    ASSERT_EQ (tool.runs().size(), 1);
    const auto call = juce::StringArray::fromTokens (tool.runs()[0], " ", "");
    ASSERT_EQ (call.size(), 5) << tool.runs()[0];
    EXPECT_EQ (call[1], imported.getFullPathName());
    const juce::File output (call[2]);
    EXPECT_EQ (output.getParentDirectory(), songFolder (rig.engine));
    EXPECT_TRUE (output.getFileName().startsWith (uuidToString (song.id) + "-vocals_temp")) << output.getFileName();
    EXPECT_TRUE (output.getFileName().endsWith (".wav")) << output.getFileName();
    EXPECT_EQ (rig.engine.getStatusText(), juce::String());

    // Removed, the song takes its imported copy with it; its separated vocal stays.
    auto made = juce::StringArray (song.wavFilename, vocalName);
    made.sort (false);
    EXPECT_EQ (fileNamesIn (songFolder (rig.engine)), made.joinIntoString (" "));
    cc.removeSongSlot (song.id);
    EXPECT_EQ (fileNamesIn (songFolder (rig.engine)), vocalName);
}

TEST (SongImport, VocalsAndMusicAreAnalysedWithoutSeparation)
{
    TimecodeRig rig;
    auto& cc = *rig.control;
    SeparatorInstall tool ("ok");
    ProgressRecorder recorder (cc);

    // A key change from C major to D major after 40 s, named by the caller.
    cc.importSong (songFile ("take 1.wav", { { 0, true, 40 }, { 2, true, 40 } }), juce::String ("Intro"),
                   SongSourceType::vocalsOnly);
    // An empty name is kept as given.
    cc.importSong (songFile ("band.wav", { { 7, true, 16 } }), juce::String(), SongSourceType::musicOnly);
    ASSERT_EQ (cc.getSongSlots().size(), 2u);
    waitForAnalyses (rig);

    const auto& songs = cc.getSongSlots();
    EXPECT_EQ (songs[0].displayName, "Intro");
    EXPECT_EQ (keysOf (songs[0]), juce::StringArray ({ "C major", "D major" }));
    ASSERT_EQ (songs[0].cues.size(), 2u);
    EXPECT_NEAR (songs[0].cues[1].relativeTimeSeconds, 40.0, 6.0);
    EXPECT_NEAR (songs[0].durationSeconds, 80.0, 1e-9);

    EXPECT_EQ (songs[1].displayName, juce::String());
    EXPECT_EQ (keysOf (songs[1]), juce::StringArray ("G major"));
    EXPECT_NEAR (songs[1].durationSeconds, 16.0, 1e-9);

    for (const auto& song : songs)
    {
        EXPECT_FALSE (song.separatedVocalFilename.has_value());
        for (const auto& seen : recorder.values[song.id])
            EXPECT_FALSE (seen.has_value()) << "never a separation progress";
    }
    EXPECT_TRUE (tool.runs().isEmpty());
    EXPECT_EQ (rig.engine.getStatusText(), juce::String());
}

// A song shorter than one analysis step, or at a low rate, is analysed like any other: its
// key becomes its cue.
TEST (SongImport, ShortSongsAndLowRatesGetTheirKeyAsACue)
{
    TimecodeRig rig;
    auto& cc = *rig.control;

    // One E major chord and its decay: 1.5 s.
    const auto shortSong = home().getChildFile ("My Songs").getChildFile ("Tag.wav");
    ASSERT_TRUE (writeMonoWav (shortSong, renderKeys ({ { 4, true, 1.5 } }, rate), rate));
    // 8-bit mono at 4 kHz, in A minor.
    const auto lowRate = home().getChildFile ("My Songs").getChildFile ("Phone.wav");
    ASSERT_TRUE (writeWav (lowRate, { renderKeys ({ { 9, false, 16 } }, 4000.0) }, 4000.0, 8));

    cc.importSong (shortSong, std::nullopt, SongSourceType::vocalsOnly);
    cc.importSong (lowRate, std::nullopt, SongSourceType::musicOnly);
    waitForAnalyses (rig);

    const auto& songs = cc.getSongSlots();
    ASSERT_EQ (songs.size(), 2u);
    EXPECT_EQ (keysOf (songs[0]), juce::StringArray ("E major"));
    ASSERT_EQ (songs[0].cues.size(), 1u);
    EXPECT_EQ (songs[0].cues[0].relativeTimeSeconds, 0.0);
    EXPECT_DOUBLE_EQ (songs[0].durationSeconds, 1.5);
    EXPECT_EQ (keysOf (songs[1]), juce::StringArray ("A minor"));
    EXPECT_DOUBLE_EQ (songs[1].durationSeconds, 16.0);
    for (const auto& song : songs)
        EXPECT_FALSE (cc.getSongAnalysisProblem (song.id).has_value()) << cc.getSongAnalysisProblem (song.id)->reason;
    EXPECT_EQ (rig.engine.getStatusText(), juce::String());
}

// A song is analysed whole, at its own rate, however long: a show recording of over an hour
// gets the key that comes after its first hour as a cue, and its full length; a 96 kHz
// song's cues are those of the key analysis of its samples at 96 kHz.
TEST (SongImport, SongsOfAnyLengthAndRateAreAnalysedWholeAtTheirOwnRate)
{
    TimecodeRig rig;
    auto& cc = *rig.control;

    // 61 minutes of 16-bit mono at 4 kHz: an hour of silence (a sparse file: nothing spent
    // writing it), then a minute in F# major.
    const auto showEnd = renderKeys ({ { 6, true, 60 } }, 4000.0);
    std::vector<uint8_t> endBytes;
    for (const float v : showEnd)
    {
        const auto s = (int16_t) std::lround (v * 32767.0f);
        endBytes.push_back ((uint8_t) (s & 0xFF));
        endBytes.push_back ((uint8_t) ((s >> 8) & 0xFF));
    }
    const uint32_t silentBytes = 2u * 4000u * 3600u;
    const auto show = home().getChildFile ("My Songs").getChildFile ("Show.wav");
    ASSERT_TRUE (show.getParentDirectory().createDirectory());
    const auto header = wavBytes (1, 4000, 16, silentBytes + (uint32_t) endBytes.size(), {});
    ASSERT_TRUE (writeBytes (show, header));
    ASSERT_EQ (::truncate (show.getFullPathName().toRawUTF8(), (off_t) header.getSize() + (off_t) silentBytes), 0);
    ASSERT_TRUE (show.appendData (endBytes.data(), endBytes.size()));

    // 24-bit stereo at 96 kHz, with a key change.
    const auto studioMusic = renderKeys ({ { 8, false, 12 }, { 1, true, 12 } }, 96000.0);
    auto quieter = studioMusic;
    for (auto& s : quieter)
        s *= 0.5f;
    const auto studio = home().getChildFile ("My Songs").getChildFile ("Studio.wav");
    ASSERT_TRUE (writeWav (studio, { studioMusic, quieter }, 96000.0, 24));

    cc.importSong (show, std::nullopt, SongSourceType::vocalsOnly);
    cc.importSong (studio, std::nullopt, SongSourceType::musicOnly);
    waitForAnalyses (rig, 300000);
    const auto& songs = cc.getSongSlots();
    ASSERT_EQ (songs.size(), 2u);
    for (const auto& song : songs)
        EXPECT_FALSE (cc.getSongAnalysisProblem (song.id).has_value()) << cc.getSongAnalysisProblem (song.id)->reason;
    EXPECT_EQ (rig.engine.getStatusText(), juce::String());

    // (Silence from the start is analysed as it is: C major, score 0.)
    EXPECT_EQ (songs[0].durationSeconds, 3660.0);
    EXPECT_EQ (keysOf (songs[0]), juce::StringArray ({ "C major", "F# major" }));
    ASSERT_EQ (songs[0].cues.size(), 2u);
    EXPECT_NEAR (songs[0].cues[1].relativeTimeSeconds, 3600.0, 6.0);

    const auto samples = frameworkMono (studio);
    ASSERT_TRUE (samples.has_value());
    const auto segments = SongKeyAnalyzer::analyze (*samples, 96000.0, 6.0, 2.0, 8.0, 4, 0.15, 0.08, false);
    EXPECT_EQ (songs[1].durationSeconds, 24.0);
    EXPECT_EQ (keysOf (songs[1]), juce::StringArray ({ "G# minor", "C# major" }));
    ASSERT_EQ (songs[1].cues.size(), segments.size());
    for (size_t i = 0; i < segments.size(); ++i)
    {
        EXPECT_EQ (songs[1].cues[i].relativeTimeSeconds, segments[i].startSeconds) << i;
        EXPECT_EQ (songs[1].cues[i].root, segments[i].root) << i;
        EXPECT_EQ (songs[1].cues[i].scale, segments[i].isMajor ? ScaleType::major : ScaleType::minor) << i;
        EXPECT_EQ (songs[1].cues[i].confidence, segments[i].score) << i;
    }
}

// A separation that cannot be had leaves the mix analysed and says why; audio that cannot
// be read leaves the song without cues and says so.
TEST (SongImport, AnalysisFailuresAreToldAndTheMixIsAnalysedInstead)
{
    const auto mix = songFile ("Verse 2.wav", { { 2, true, 16 } });
    const auto notes = home().getChildFile ("notes.wav");
    ASSERT_TRUE (notes.replaceWithText ("Setlist: Verse 2, Chorus, Bridge"));
    const auto badRate = home().getChildFile ("rate.wav");
    std::vector<uint8_t> data (20000, 0);
    const auto bytes = wavBytes (1, 1000000000, 16, 20000, data);
    ASSERT_TRUE (badRate.replaceWithData (bytes.getData(), bytes.getSize()));

    const juce::String fullMix = " Analyzed the full mix instead.";
    const juce::String textVocal = "text", silentVocal = "silent";
    const struct
    {
        const char* what;
        const char* mode; // nullptr: no tool installed
        juce::File file;
        SongSourceType type;
        juce::String status;
        bool cues;
        juce::String vocal = {}; // what the "ok" tool gives back: empty for a copy of the mix
        bool vocalStays = false; // separated whole (though no song names it)
    } cases[] = {
        { "no tool", nullptr, mix, SongSourceType::mixedSong,
          "\"Verse 2\": Vocal separation isn't available in this build (the separator tool isn't installed -- put an "
          "executable talvor_vocal_separator next to TALVOR or in ~/.config/TALVOR/VocalSeparator)." + fullMix, true },
        { "tool fails", "fail", mix, SongSourceType::mixedSong,
          "\"Verse 2\": Vocal separation failed: Separator error: model weights not found" + fullMix, true },
        { "tool crashes", "crash", mix, SongSourceType::mixedSong, // after writing half a vocal
          "\"Verse 2\": Vocal separation failed (ended by signal 11)." + fullMix, true },
        { "no vocal written", "no-output", mix, SongSourceType::mixedSong,
          "\"Verse 2\": Vocal separation finished but produced no output file." + fullMix, true },
        { "vocal unreadable", "ok", mix, SongSourceType::mixedSong,
          "Couldn't read the audio in \"Verse 2\" -- is it a valid WAV file?", false, textVocal, true },
        { "vocal silent", "ok", mix, SongSourceType::mixedSong,
          "No cues for \"Verse 2\": the audio is silent throughout (in the separated vocal).", false, silentVocal, true },
        { "text named .wav", "ok", notes, SongSourceType::mixedSong,
          "Couldn't read the audio in \"notes\" -- is it a valid WAV file?", false, {}, true },
        { "absurd rate", nullptr, badRate, SongSourceType::vocalsOnly,
          "Couldn't read the audio in \"rate\" -- is it a valid WAV file?", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TimecodeRig rig;
        auto& cc = *rig.control;
        std::unique_ptr<SeparatorInstall> tool;
        if (c.mode != nullptr)
            tool = std::make_unique<SeparatorInstall> (c.mode);
        if (c.vocal == textVocal)
        {
            ASSERT_TRUE (tool->vocalFile().replaceWithText ("no audio in here"));
        }
        if (c.vocal == silentVocal)
        {
            ASSERT_TRUE (writeMonoWav (tool->vocalFile(), std::vector<float> (16000 * 10, 0.0f), rate));
        }

        cc.importSong (c.file, std::nullopt, c.type);
        waitForAnalyses (rig);

        EXPECT_EQ (rig.engine.getStatusText(), c.status);
        ASSERT_EQ (cc.getSongSlots().size(), 1u);
        const auto& song = cc.getSongSlots()[0];
        EXPECT_FALSE (song.separatedVocalFilename.has_value());
        if (c.vocalStays)
        {
            // A vocal separated whole stays, whatever its analysis gave.
            const auto vocal = songFolder (rig.engine).getChildFile (uuidToString (song.id) + "-vocals.wav");
            auto names = juce::StringArray (song.wavFilename, vocal.getFileName());
            names.sort (false);
            EXPECT_EQ (fileNamesIn (songFolder (rig.engine)), names.joinIntoString (" "));
            EXPECT_TRUE (vocal.hasIdenticalContentTo (c.vocal.isEmpty() ? c.file : tool->vocalFile()));
        }
        else
        {
            // A separation that failed leaves nothing of its output: only the imported file.
            EXPECT_EQ (fileNamesIn (songFolder (rig.engine)), song.wavFilename);
        }
        if (c.cues)
        {
            EXPECT_EQ (keysOf (song), juce::StringArray ("D major")) << "the mix's key";
            EXPECT_NEAR (song.durationSeconds, 16.0, 1e-9);
        }
        else
        {
            EXPECT_TRUE (song.cues.empty());
            EXPECT_EQ (song.durationSeconds, 0.0);
        }
    }
}

TEST (SongImport, ImportsThatCannotStartAddNoSong)
{
    TimecodeRig rig;
    auto& cc = *rig.control;
    const auto folder = songFolder (rig.engine);

    cc.importSong (home().getChildFile ("gone.wav"), std::nullopt, SongSourceType::vocalsOnly);
    EXPECT_EQ (rig.engine.getStatusText(), "Couldn't import \"gone.wav\": the file doesn't exist.");

    // A pipe is no file to copy (reading it would wait for a writer for ever).
    const auto pipe = home().getChildFile ("live.wav");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    cc.importSong (pipe, std::nullopt, SongSourceType::vocalsOnly);
    EXPECT_EQ (rig.engine.getStatusText(),
               "Couldn't import \"live.wav\": the file couldn't be copied into " + folder.getFullPathName() + ".");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // The song folder cannot be made where a file stands in its way.
    ASSERT_TRUE (folder.deleteRecursively());
    ASSERT_TRUE (folder.getParentDirectory().deleteRecursively());
    ASSERT_TRUE (folder.getParentDirectory().replaceWithText ("not a folder"));
    cc.importSong (songFile ("ok.wav", { { 0, true, 2 } }), std::nullopt, SongSourceType::vocalsOnly);
    EXPECT_EQ (rig.engine.getStatusText(), "Couldn't create a folder to store song audio for this project.");

    EXPECT_TRUE (cc.getSongSlots().empty());
    EXPECT_FALSE (analysisThreadsRunning());
    folder.getParentDirectory().deleteFile();
}

TEST (SongImport, TwoImportsAtOnceCompleteIndependently)
{
    TimecodeRig rig;
    auto& cc = *rig.control;
    SeparatorInstall tool ("ok", 20); // the vocal is a copy of the mix
    ProgressRecorder recorder (cc);
    ASSERT_TRUE (tool.holdFile().replaceWithText ({})); // both wait at 50% until seen there

    cc.importSong (songFile ("first.wav", { { 4, false, 16 } }), std::nullopt, SongSourceType::mixedSong);
    cc.importSong (songFile ("second.wav", { { 10, true, 16 } }), std::nullopt, SongSourceType::mixedSong);
    recorder.look();
    ASSERT_EQ (cc.getSongSlots().size(), 2u);
    const auto first = cc.getSongSlots()[0].id, second = cc.getSongSlots()[1].id;
    EXPECT_TRUE (cc.getSeparationProgress (first).has_value());
    EXPECT_TRUE (cc.getSeparationProgress (second).has_value());

    ASSERT_TRUE (runMessageLoopUntil ([&] { return recorder.sawProgress (first) && recorder.sawProgress (second); }, 30000));
    tool.holdFile().deleteFile();
    waitForAnalyses (rig);

    EXPECT_EQ (keysOf (*cc.findSongSlot (first)), juce::StringArray ("E minor"));
    EXPECT_EQ (keysOf (*cc.findSongSlot (second)), juce::StringArray ("A# major"));
    for (const auto& id : { first, second })
    {
        SCOPED_TRACE (cc.findSongSlot (id)->displayName);
        expectProgressShown (recorder.values[id]);
        EXPECT_EQ (cc.findSongSlot (id)->separatedVocalFilename, std::optional<juce::String> (uuidToString (id) + "-vocals.wav"));
        EXPECT_NEAR (cc.findSongSlot (id)->durationSeconds, 16.0, 1e-9);
    }
    EXPECT_EQ (tool.runs().size(), 2);
    EXPECT_EQ (rig.engine.getStatusText(), juce::String());
}

// A song removed while it is analysed: its imported copy goes at once and nothing is told.
// Its separation and analysis are not stopped: a separation the removal finds running
// completes (the tool had opened the imported file before it was deleted) and leaves its
// vocal, whole; the result finds no song.
TEST (SongImport, RemovingASongWhileItIsAnalysedDeletesItsFileLetsItsWorkEndAndTellsNothing)
{
    // An hour of vocal (a sparse file of 8-bit zero bytes, a steady level): seconds of analysis.
    const auto longVocal = home().getChildFile ("long vocal.wav");
    const uint32_t frames = 8000u * 3590u;
    const auto header = wavBytes (1, 8000, 8, frames, {});
    ASSERT_TRUE (longVocal.replaceWithData (header.getData(), header.getSize()));
    ASSERT_EQ (::truncate (longVocal.getFullPathName().toRawUTF8(), (off_t) header.getSize() + (off_t) frames), 0);

    for (const bool separating : { true, false })
    {
        SCOPED_TRACE (separating ? "while separating" : "while its vocal is analysed");
        TimecodeRig rig;
        auto& cc = *rig.control;
        // A separator held at 50 % (its input open) that then gives back the mix as the
        // vocal; or one that gives back the long vocal.
        SeparatorInstall tool ("ok");
        if (separating)
        {
            ASSERT_TRUE (tool.holdFile().replaceWithText ({}));
        }
        else
        {
            ASSERT_TRUE (longVocal.copyFileTo (tool.vocalFile()));
        }

        const auto source = songFile ("Verse 2.wav", { { 2, true, 16 } });
        cc.importSong (source, std::nullopt, SongSourceType::mixedSong);
        const auto song = cc.getSongSlots()[0];
        const auto imported = songFolder (rig.engine).getChildFile (song.wavFilename);
        const auto vocal = songFolder (rig.engine).getChildFile (uuidToString (song.id) + "-vocals.wav");
        if (separating)
        {
            ASSERT_TRUE (runMessageLoopUntil ([&] { return cc.getSeparationProgress (song.id) > 0.0; }, 10000));
            ASSERT_FALSE (liveProcessesInGroup (tool.firstPid()).empty());
        }
        else
        {
            ASSERT_TRUE (runMessageLoopUntil ([&] { return ! cc.getSeparationProgress (song.id) && isOpenHere (vocal); }, 60000))
                << "the vocal is never analysed";
        }

        cc.removeSongSlot (song.id);
        EXPECT_FALSE (imported.exists());
        EXPECT_TRUE (cc.getSongSlots().empty());

        if (separating)
        {
            // The separator runs on, and completes once let go.
            drainMessageQueue();
            EXPECT_FALSE (liveProcessesInGroup (tool.firstPid()).empty()) << "the separation was stopped";
            tool.holdFile().deleteFile();
        }
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! cc.getSeparationProgress (song.id) && ! analysisThreadsRunning(); }, 300000));
        drainMessageQueue();
        EXPECT_FALSE (cc.getSeparationProgress (song.id).has_value());
        EXPECT_FALSE (cc.isSongAnalysing (song.id));
        EXPECT_TRUE (cc.getSongSlots().empty());
        EXPECT_EQ (rig.engine.getStatusText(), juce::String());

        // Only the vocal is left, whole: the mix the tool gave back, or the long vocal.
        EXPECT_EQ (fileNamesIn (songFolder (rig.engine)), vocal.getFileName());
        EXPECT_TRUE (vocal.hasIdenticalContentTo (separating ? source : longVocal)) << "the separated vocal stays whole";
    }
}

// Destroying the control centre cancels what runs: a separator (with the helper holding its
// output) is ended with its whole group, and an analysis stops; no thread is left behind and
// nothing reaches the next control centre.
TEST (SongImport, TeardownCancelsSeparationAndAnalysis)
{
    {
        TimecodeRig rig;
        SeparatorInstall tool ("helper-hang");
        rig.control->importSong (songFile ("hang.wav", { { 2, true, 16 } }), std::nullopt, SongSourceType::mixedSong);
        const auto id = rig.control->getSongSlots()[0].id;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.control->getSeparationProgress (id) > 0.0; }, 5000));
        const int group = tool.firstPid();
        ASSERT_GT (group, 0);
        EXPECT_FALSE (liveProcessesInGroup (group).empty());

        rig.control.reset();
        EXPECT_TRUE (groupEnds (group));
        EXPECT_TRUE (noAnalysisThreadLeft());

        // A new control centre on the same engine hears nothing of the old job.
        rig.control = std::make_unique<ControlCenter> (rig.engine, rig.midi.createBackend());
        drainMessageQueue();
        EXPECT_TRUE (rig.control->getSongSlots().empty());
        EXPECT_FALSE (rig.control->getSeparationProgress (id).has_value());
    }
    {
        // Almost an hour of audio (a sparse file of 8-bit zero bytes: a steady full-scale
        // level, no silence) takes many seconds to analyse: a thread that missed the cancel
        // would still be running.
        TimecodeRig rig;
        const auto file = home().getChildFile ("long.wav");
        const uint32_t frames = 8000u * 3590u;
        const auto header = wavBytes (1, 8000, 8, frames, {});
        ASSERT_TRUE (file.replaceWithData (header.getData(), header.getSize()));
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) header.getSize() + (off_t) frames), 0);
        rig.control->importSong (file, std::nullopt, SongSourceType::vocalsOnly);
        ASSERT_TRUE (runMessageLoopUntil ([] { return analysisThreadsRunning(); }, 5000));
        // Copied, then read and analysed as it is read (the copy open here meanwhile). A
        // loaded machine can take many seconds over the copy.
        const auto id = rig.control->getSongSlots()[0].id;
        const auto copy = songFolder (rig.engine).getChildFile (rig.control->getSongSlots()[0].wavFilename);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! rig.control->getSongCopyProgress (id).has_value(); }, 120000));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return isOpenHere (copy); }, 120000));
        ASSERT_TRUE (analysisThreadsRunning());

        rig.control.reset();
        EXPECT_TRUE (noAnalysisThreadLeft());
        EXPECT_EQ (rig.engine.getStatusText(), juce::String());
    }
}
// A song whose audio cannot be read, or holds no usable signal, gets no cue: its status and
// its reason say why, nothing runs for it any more, and it can be removed like any other.
TEST (SongImport, SongsWithoutUsableAudioGetNoCueAndSayWhy)
{
    std::vector<float> floats (8000 * 10);
    for (size_t i = 0; i < floats.size(); ++i)
        floats[i] = 0.5f * (float) std::sin ((double) i * 0.3);
    floats[40000] = std::numeric_limits<float>::quiet_NaN();
    std::vector<uint8_t> floatBytes (floats.size() * 4);
    std::memcpy (floatBytes.data(), floats.data(), floatBytes.size());

    std::vector<uint8_t> cutData (992);
    for (size_t i = 0; i < cutData.size(); ++i)
        cutData[i] = (uint8_t) (i * 7);
    std::vector<uint8_t> label { 1, 0, 0, 0, 'A', 0 };

    const struct
    {
        const char* name;
        std::function<bool (const juce::File&)> write;
        bool noUsableSignal;
        const char* reason;
        const char* status; // after the quoted name
    } cases[] = {
        { "nan", [&] (const juce::File& f) { return writeBytes (f, riffWave ({ wavChunk ("fmt ", wavFormat (1, 8000, 32, 3)), wavChunk ("data", floatBytes) })); },
          false, "the audio holds samples that are not numbers (NaN or infinity)", nullptr },
        { "silent", [&] (const juce::File& f) { return writeMonoWav (f, std::vector<float> (16000 * 10, 0.0f), rate); },
          true, "the audio is silent throughout", ": the audio is silent throughout." },
        { "cut", [&] (const juce::File& f) { return writeBytes (f, wavBytes (1, 16000, 16, 320000, cutData)); },
          false, "the file is cut short", nullptr },
        { "label", [&] (const juce::File& f) { return writeBytes (f, riffWave ({ wavChunk ("fmt ", wavFormat (1, 16000, 16)), wavChunk ("LIST", { 'a', 'd', 't', 'l' }, 100), wavChunk ("labl", label, 0x40) })); },
          false, "\"LIST\" chunk declares 100 bytes", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TimecodeRig rig;
        auto& cc = *rig.control;
        const auto file = home().getChildFile (juce::String (c.name) + ".wav");
        ASSERT_TRUE (c.write (file));

        cc.importSong (file, std::nullopt, SongSourceType::vocalsOnly);
        const auto id = cc.getSongSlots()[0].id;
        EXPECT_TRUE (cc.isSongAnalysing (id));
        EXPECT_FALSE (cc.getSongAnalysisProblem (id).has_value());
        waitForAnalyses (rig);

        const auto* song = cc.findSongSlot (id);
        ASSERT_NE (song, nullptr);
        EXPECT_TRUE (song->cues.empty());
        EXPECT_EQ (song->durationSeconds, 0.0);
        EXPECT_FALSE (cc.isSongAnalysing (id));
        const auto problem = cc.getSongAnalysisProblem (id);
        ASSERT_TRUE (problem.has_value());
        EXPECT_EQ (problem->noUsableSignal, c.noUsableSignal);
        EXPECT_TRUE (problem->reason.contains (c.reason)) << problem->reason;
        EXPECT_EQ (rig.engine.getStatusText(),
                   c.status != nullptr ? "No cues for \"" + juce::String (c.name) + "\"" + c.status
                                       : "Couldn't read the audio in \"" + juce::String (c.name) + "\" -- is it a valid WAV file?");

        const auto imported = songFolder (rig.engine).getChildFile (song->wavFilename);
        EXPECT_TRUE (imported.existsAsFile());
        cc.removeSongSlot (id);
        EXPECT_FALSE (imported.exists());
        EXPECT_FALSE (cc.getSongAnalysisProblem (id).has_value());
    }
}

// The copy into the song folder is the analysis thread's first step: the song is listed at
// once with the copy's progress, and a copy that fails or is cancelled leaves no file behind.
TEST (SongImport, CopiesRunOffTheMessageThreadAndLeaveNoFileWhenTheyFailOrAreCancelled)
{
    // 64 MB (a sparse file) whose header declares more than it holds: copied, then refused.
    const auto big = home().getChildFile ("big.wav");
    const auto header = wavBytes (1, 16000, 16, 0xFFFFFF00u, {});
    ASSERT_TRUE (big.replaceWithData (header.getData(), header.getSize()));
    ASSERT_EQ (::truncate (big.getFullPathName().toRawUTF8(), 64 << 20), 0);
    const auto filesIn = [] (const juce::File& folder) { return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories); };

    {
        TimecodeRig rig;
        auto& cc = *rig.control;
        ProgressRecorder copies (cc, &ControlCenter::getSongCopyProgress);
        cc.importSong (big, std::nullopt, SongSourceType::vocalsOnly);

        ASSERT_EQ (cc.getSongSlots().size(), 1u);
        const auto song = cc.getSongSlots()[0];
        const auto copy = songFolder (rig.engine).getChildFile (song.wavFilename);
        EXPECT_EQ (cc.getSongCopyProgress (song.id), std::optional<double> (0.0));
        EXPECT_TRUE (cc.isSongAnalysing (song.id));
        EXPECT_LT (copy.getSize(), big.getSize()) << "the message thread waited for the copy";

        waitForAnalyses (rig);
        expectProgressShown (copies.values[song.id]);
        EXPECT_TRUE (copy.hasIdenticalContentTo (big));
        ASSERT_TRUE (cc.getSongAnalysisProblem (song.id).has_value());
        EXPECT_TRUE (cc.getSongAnalysisProblem (song.id)->reason.contains ("the file is cut short"));
    }

    const juce::String fails = "fails", removed = "removed", closed = "closed";
    for (const auto& how : { fails, removed, closed })
    {
        SCOPED_TRACE (how);
        TimecodeRig rig;
        auto& cc = *rig.control;
        const auto folder = songFolder (rig.engine);

        // A file size limit makes the copy fail after its first megabyte.
        const auto previous = std::signal (SIGXFSZ, SIG_IGN);
        rlimit old {};
        ::getrlimit (RLIMIT_FSIZE, &old);
        if (how == fails)
        {
            const rlimit small { 1 << 20, old.rlim_max };
            ::setrlimit (RLIMIT_FSIZE, &small);
        }

        cc.importSong (big, std::nullopt, SongSourceType::vocalsOnly);
        ASSERT_EQ (cc.getSongSlots().size(), 1u);
        if (how == removed)
            cc.removeSongSlot (cc.getSongSlots()[0].id);
        if (how == closed)
            rig.control.reset();
        else
            ASSERT_TRUE (runMessageLoopUntil ([&] { return ! analysisThreadsRunning() && rig.control->getSongSlots().empty(); }, 30000));
        EXPECT_TRUE (noAnalysisThreadLeft());
        drainMessageQueue();

        ::setrlimit (RLIMIT_FSIZE, &old);
        std::signal (SIGXFSZ, previous);

        // A copy thread that had not yet been named when the song went may still be making
        // (and then removing) its file: nothing may stay once it is done.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return filesIn (folder) == 0; }, 30000)) << "a copy was left behind";
        EXPECT_EQ (rig.engine.getStatusText(),
                   how == fails ? "Couldn't import \"big.wav\": the file couldn't be copied into " + folder.getFullPathName() + "."
                                : juce::String());
    }
}
// Every song's state outlives a restart: the session written and read back into a new
// control centre shows each song as it was (analysed; silent; damaged, with the reason;
// never finished), not one "never finished" for all.
TEST (SongImport, ARestartKeepsEachSongsTrueState)
{
    std::vector<float> noNumbers (16000 * 5, 0.25f);
    noNumbers[1000] = std::numeric_limits<float>::quiet_NaN();
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const auto music = renderKeys ({ { 5, true, 10 } }, 44100.0);
    const auto flacSong = encodeAudio (flac, { music }, 44100.0), oggSong = encodeAudio (ogg, { music }, 44100.0);
    std::vector<uint8_t> pcm (4000, 0x40);

    const juce::File folder = home().getChildFile ("My Songs");
    folder.createDirectory();
    const struct
    {
        const char* name;
        std::function<bool (const juce::File&)> write;
        const char* reason; // nullptr: analysed
    } cases[] = {
        { "Good.wav", [] (const juce::File& f) { return writeMonoWav (f, renderKeys ({ { 7, true, 16 } }, rate), rate); }, nullptr },
        { "Silent.wav", [] (const juce::File& f) { return writeMonoWav (f, std::vector<float> (16000 * 5, 0.0f), rate); },
          "the audio is silent throughout" },
        { "Numbers.wav", [&] (const juce::File& f) { return writeWav (f, { noNumbers }, rate, 32); },
          "the audio holds samples that are not numbers (NaN or infinity)" },
        { "Noise.flac", [&] (const juce::File& f) { return writeBytes (f, flacStreamInfoThenNoise (flacSong)); },
          "the file is damaged: its audio can't be decoded from 0.00 s on" },
        { "Half.ogg", [&] (const juce::File& f) { return writeBytes (f, withNoiseFrom (oggSong, oggSong.getSize() / 2)); },
          "the file is damaged: its Ogg pages end at byte" },
        { "Wide.wav", [&] (const juce::File& f) { return writeBytes (f, wavBytes (65535, 16000, 16, 4000, pcm)); },
          "the file declares 65535 channels" },
    };

    const auto session = home().getChildFile ("show.talvor");
    std::map<juce::Uuid, std::optional<ControlCenter::SongAnalysisProblem>> before;
    std::map<juce::Uuid, double> durations;
    const juce::Uuid cutOff;
    {
        TimecodeRig rig;
        auto& cc = *rig.control;
        for (const auto& c : cases)
        {
            const auto file = folder.getChildFile (c.name);
            ASSERT_TRUE (c.write (file)) << c.name;
            cc.importSong (file, std::nullopt, SongSourceType::vocalsOnly);
        }
        waitForAnalyses (rig);

        ASSERT_EQ (cc.getSongSlots().size(), std::size (cases));
        for (size_t i = 0; i < std::size (cases); ++i)
        {
            SCOPED_TRACE (cases[i].name);
            const auto& song = cc.getSongSlots()[i];
            const auto problem = cc.getSongAnalysisProblem (song.id);
            if (cases[i].reason == nullptr)
            {
                EXPECT_FALSE (problem.has_value());
                EXPECT_GT (song.durationSeconds, 0.0);
            }
            else
            {
                ASSERT_TRUE (problem.has_value());
                EXPECT_TRUE (problem->reason.startsWith (cases[i].reason)) << problem->reason;
                EXPECT_EQ (problem->noUsableSignal, juce::String (cases[i].name) == "Silent.wav");
            }
            before[song.id] = problem;
            durations[song.id] = song.durationSeconds;
        }
        ASSERT_EQ (rig.engine.saveSession (session), juce::String());

        // A song whose analysis was cut off by quitting: in the session, its file in the song
        // folder, no duration and no reason.
        const auto media = songFolder (rig.engine);
        ASSERT_TRUE (folder.getChildFile ("Good.wav").copyFileTo (media.getChildFile ("CutOff.wav")));
        juce::var v;
        ASSERT_TRUE (juce::JSON::parse (session.loadFileAsString(), v).wasOk());
        v["songSlots"].getArray()->add (songVar (cutOff, "Cut Off", std::nullopt, 0.0, {}, "CutOff.wav"));
        ASSERT_TRUE (session.replaceWithText (juce::JSON::toString (v)));
    }

    TimecodeRig restarted;
    auto& cc = *restarted.control;
    ASSERT_EQ (restarted.engine.openSession (session), juce::String());
    drainMessageQueue();
    ASSERT_EQ (cc.getSongSlots().size(), std::size (cases) + 1);
    for (const auto& [id, problem] : before)
    {
        const auto* song = cc.findSongSlot (id);
        ASSERT_NE (song, nullptr);
        SCOPED_TRACE (song->displayName);
        EXPECT_EQ (song->durationSeconds, durations[id]);
        const auto now = cc.getSongAnalysisProblem (id);
        ASSERT_EQ (now.has_value(), problem.has_value());
        if (problem.has_value())
        {
            EXPECT_EQ (now->reason, problem->reason);
            EXPECT_EQ (now->noUsableSignal, problem->noUsableSignal);
        }
    }
    const auto never = cc.getSongAnalysisProblem (cutOff);
    ASSERT_TRUE (never.has_value());
    EXPECT_FALSE (never->noUsableSignal);
    EXPECT_EQ (never->reason, "its analysis hadn't finished when the session was saved");
}

// A copy cut short by a kill (a crash, a power cut) never leaves a file under a song's name:
// it is made under a temporary name, and the next start removes that and logs it. A start
// while a copy runs leaves that copy alone.
TEST (SongImport, ACopyCutShortLeavesNoSongFileAndIsRemovedAtTheNextStart)
{
    // 4 GiB (a sparse file): its copy lasts far longer than it takes to see it begun.
    const auto concert = home().getChildFile ("concert.wav");
    const auto header = wavBytes (1, 48000, 16, 0x7FFFFF00u, {});
    ASSERT_TRUE (concert.replaceWithData (header.getData(), header.getSize()));
    ASSERT_EQ (::truncate (concert.getFullPathName().toRawUTF8(), (off_t) 4 << 30), 0);
    // Only this test's songs (tests run one after another in one process share a HOME).
    platform::userDataFolder().getChildFile ("SongMedia").deleteRecursively();
    const auto copyUnderWay = []
    {
        const auto files = songMediaFiles();
        return files.size() == 1 && files[0].getSize() >= (1 << 20);
    };

    // A TALVOR of its own (this test's user) imports the file and is killed mid-copy.
    ASSERT_TRUE (importInAProcessKilledOnce (concert, SongSourceType::vocalsOnly, copyUnderWay)) << "the copy never began";

    const auto left = songMediaFiles();
    ASSERT_EQ (left.size(), 1);
    const auto partial = left[0];
    const auto partialSize = partial.getSize();
    EXPECT_FALSE (isSongFileName (partial.getFileName())) << partial.getFileName() << ": a part under a song's name";
    EXPECT_LT (partialSize, concert.getSize()) << "cut short";

    {
        // The next start removes it and says so in the log.
        TimecodeRig rig;
        EXPECT_TRUE (songMediaFiles().isEmpty());
        EXPECT_TRUE (logTexts().contains ("Removed an unfinished song copy left by an interrupted import: "
                                          + partial.getFullPathName() + " ("
                                          + juce::File::descriptionOfSizeInBytes (partialSize) + ")"))
            << logTexts().joinIntoString ("\n");

        // Another start while a copy runs leaves that copy be; the song removed, it goes.
        auto& cc = *rig.control;
        cc.importSong (concert, std::nullopt, SongSourceType::vocalsOnly);
        ASSERT_TRUE (runMessageLoopUntil (copyUnderWay, 60000));
        const auto running = songMediaFiles()[0];
        {
            TimecodeRig another;
        }
        EXPECT_TRUE (running.existsAsFile());
        EXPECT_TRUE (runMessageLoopUntil ([&] { return running.getSize() > (4 << 20); }, 60000)) << "the copy goes on";
        EXPECT_FALSE (logTexts().joinIntoString ("\n").contains (running.getFileName()));

        cc.removeSongSlot (cc.getSongSlots()[0].id);
        ASSERT_TRUE (runMessageLoopUntil ([] { return ! analysisThreadsRunning() && songMediaFiles().isEmpty(); }, 30000))
            << "left: " << songMediaFiles().size();
    }
}

// A separation cut short by a kill never leaves a partial vocal for good: the tool writes
// under a temporary name (or into a file of its own named after it, renamed once complete),
// and the next start removes what it left and logs it. A start while a separation of this
// process writes leaves that one alone, and its vocal comes whole. The parameter is the
// fixture tool's long-write mode: 0 writes the output itself, 1 writes <output>.part and
// renames it to the output once complete.
class VocalCutShortByAKill : public ::testing::TestWithParam<int>
{
};

TEST_P (VocalCutShortByAKill, IsRemovedAtTheNextStart)
{
    // Only this test's songs (tests run one after another in one process share a HOME).
    platform::userDataFolder().getChildFile ("SongMedia").deleteRecursively();
    SeparatorInstall tool ("long-write", GetParam());
    ASSERT_TRUE (tool.holdFile().replaceWithText ({})); // it waits after its first megabyte
    const auto source = songFile ("Verse 2.wav", { { 2, true, 16 } });
    /** The file the tool is writing, once past its first megabyte: not a song copy. */
    const auto vocalUnderWay = []
    {
        for (const auto& file : songMediaFiles())
            if (! isSongFileName (file.getFileName()) && file.getSize() >= (1 << 20))
                return file;
        return juce::File();
    };

    // A TALVOR of its own (this test's user) separates the song and is killed mid-write.
    ASSERT_TRUE (importInAProcessKilledOnce (source, SongSourceType::mixedSong,
                                             [&] { return vocalUnderWay() != juce::File() && tool.firstPid() > 0; }))
        << "the separation never began";
    // The tool ends with the program; nothing writes any more.
    ASSERT_TRUE (groupEnds (tool.firstPid()));

    const auto partial = vocalUnderWay();
    ASSERT_TRUE (partial.existsAsFile());
    EXPECT_EQ (partial.getFileName().endsWith (".wav.part"), GetParam() == 1) << partial.getFileName();
    const auto partialSize = partial.getSize();

    {
        // The next start removes it and says so in the log; the song copy, whole, stays.
        TimecodeRig rig;
        const auto left = songMediaFiles();
        ASSERT_EQ (left.size(), 1) << partial.getFileName() << " left";
        EXPECT_TRUE (isSongFileName (left[0].getFileName())) << left[0].getFileName();
        EXPECT_TRUE (logTexts().contains ("Removed an unfinished separated vocal left by an interrupted separation: "
                                          + partial.getFullPathName() + " ("
                                          + juce::File::descriptionOfSizeInBytes (partialSize) + ")"))
            << logTexts().joinIntoString ("\n");
        ASSERT_TRUE (left[0].deleteFile());

        // Another start while a separation of this process writes leaves it be: the vocal
        // comes whole under its own name.
        auto& cc = *rig.control;
        cc.importSong (source, std::nullopt, SongSourceType::mixedSong);
        const auto song = cc.getSongSlots()[0].id;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return vocalUnderWay() != juce::File(); }, 60000));
        const auto running = vocalUnderWay();
        {
            TimecodeRig another;
        }
        EXPECT_TRUE (running.existsAsFile());
        EXPECT_FALSE (logTexts().joinIntoString ("\n").contains (running.getFileName()));

        tool.holdFile().deleteFile();
        waitForAnalyses (rig, 300000);
        const auto vocal = songFolder (rig.engine).getChildFile (uuidToString (song) + "-vocals.wav");
        EXPECT_EQ (vocal.getSize(), 44 + 8000 * 2 * 3600) << "the whole vocal";
        EXPECT_FALSE (running.exists());
        EXPECT_EQ (songMediaFiles().size(), 2) << "the song's copy and its vocal";
    }
}

// One test each, so that each kill forks a process that has started no thread yet.
INSTANTIATE_TEST_SUITE_P (SongImport, VocalCutShortByAKill, ::testing::Values (0, 1),
                          [] (const ::testing::TestParamInfo<int>& info)
                          { return std::string (info.param == 0 ? "ToolWritesItsOutput" : "ToolWritesAPartFileAndRenamesIt"); });

// Opening another session while a song is being copied stops the copy and takes back what it
// wrote: the old project's song folder keeps only what it held before, and what the stopped
// copy still reports reaches nothing of the new session, not even a song of the same id (the
// session saved during the import, opened again).
TEST (SongImport, OpeningAnotherSessionStopsACopyAndTakesBackWhatItWrote)
{
    // 4 GiB (a sparse file): its copy lasts far longer than it takes to see it begun.
    const auto concert = home().getChildFile ("concert.wav");
    const auto header = wavBytes (1, 48000, 16, 0x7FFFFF00u, {});
    ASSERT_TRUE (concert.replaceWithData (header.getData(), header.getSize()));
    ASSERT_EQ (::truncate (concert.getFullPathName().toRawUTF8(), (off_t) 4 << 30), 0);

    /** The files of a folder with their sizes. */
    const auto contents = [] (const juce::File& folder)
    {
        juce::StringArray entries;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            entries.add (entry.getFile().getFileName() + " " + juce::String (entry.getFile().getSize()));
        entries.sort (false);
        return entries.joinIntoString (", ");
    };

    TimecodeRig rig;
    auto& cc = *rig.control;
    const auto folder = songFolder (rig.engine);

    // The old project already holds an analysed song.
    cc.importSong (songFile ("Verse 1.wav", { { 2, true, 16 } }), std::nullopt, SongSourceType::vocalsOnly);
    waitForAnalyses (rig);
    ASSERT_GT (cc.getSongSlots()[0].durationSeconds, 0.0);
    const auto before = contents (folder);

    cc.importSong (concert, std::nullopt, SongSourceType::vocalsOnly);
    const auto song = cc.getSongSlots()[1].id;
    // Under way: a file beside the old one has grown past its first megabyte.
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
            if (! before.contains (entry.getFile().getFileName()) && entry.getFile().getSize() >= (1 << 20))
                return true;
        return false;
    }, 60000)) << "the copy never began";
    ASSERT_TRUE (cc.getSongCopyProgress (song).has_value());

    // The session as saved during the import (the song listed, its work not done), as
    // another project.
    SessionState saved;
    saved.participantData = sessionWithSongs ({ songVar (song, "Same song", std::nullopt, 0.0, {}, "Gone.wav") });
    const auto savedFile = home().getChildFile ("saved.talvor");
    ASSERT_EQ (saveSession (saved, savedFile), juce::String());

    ASSERT_EQ (rig.engine.openSession (savedFile), juce::String());

    EXPECT_TRUE (noAnalysisThreadLeft());
    EXPECT_EQ (contents (folder), before) << "the old project's song folder";

    // What the stopped copy still posts reaches neither the new song nor the status.
    drainMessageQueue();
    ASSERT_EQ (cc.getSongSlots().size(), 1u);
    EXPECT_EQ (cc.getSongSlots()[0].displayName, "Same song");
    EXPECT_FALSE (cc.isSongAnalysing (song));
    EXPECT_FALSE (cc.getSongCopyProgress (song).has_value());
    EXPECT_FALSE (cc.getSeparationProgress (song).has_value());
    const auto problem = cc.getSongAnalysisProblem (song);
    ASSERT_TRUE (problem.has_value());
    EXPECT_EQ (problem->reason, "its audio file is missing from the song folder");
    EXPECT_EQ (rig.engine.getStatusText(), juce::String());
    EXPECT_EQ (contents (folder), before);
}

// A session read does not stop a separation or an analysis that is past its copy. Opened
// again while one of its songs is being separated, the session's song of that id shows the
// separation running on and then gets its cues, its length and its vocal; another session,
// without the song, gets nothing of it, and the vocal separated meanwhile stays whole.
TEST (SongImport, ASessionReadLetsTheAnalysesOfItsSongsRunOnAndGetTheirCues)
{
    for (const bool sameSession : { true, false })
    {
        SCOPED_TRACE (sameSession ? "the same session opened again" : "another session");
        TimecodeRig rig;
        auto& cc = *rig.control;
        SeparatorInstall tool ("ok", 20); // the vocal is a copy of the mix
        ASSERT_TRUE (tool.holdFile().replaceWithText ({})); // it waits at 50 % until let go

        // A vocals-only song already analysed, and a mixed song held in its separation.
        cc.importSong (songFile ("Verse 1.wav", { { 7, true, 16 } }), std::nullopt, SongSourceType::vocalsOnly);
        cc.importSong (songFile ("Verse 2.wav", { { 2, true, 16 } }), std::nullopt, SongSourceType::mixedSong);
        const auto analysed = cc.getSongSlots()[0].id, separated = cc.getSongSlots()[1].id;
        const auto folder = songFolder (rig.engine); // the session's project folder
        const auto imported = folder.getChildFile (cc.getSongSlots()[1].wavFilename);
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            return cc.getSeparationProgress (separated) >= 0.5 && cc.findSongSlot (analysed)->durationSeconds > 0.0;
        }, 30000));

        const auto session = home().getChildFile ("show.talvor");
        if (sameSession)
        {
            ASSERT_EQ (rig.engine.saveSession (session), juce::String());
        }
        else
        {
            SessionState other;
            other.participantData = sessionWithSongs ({ songVar (juce::Uuid(), "Other", std::nullopt, 0.0, {}) });
            ASSERT_EQ (saveSession (other, session), juce::String());
        }

        ASSERT_EQ (rig.engine.openSession (session), juce::String());
        drainMessageQueue();

        // The separator runs on.
        EXPECT_FALSE (liveProcessesInGroup (tool.firstPid()).empty()) << "the separation was stopped";
        if (sameSession)
        {
            ASSERT_EQ (cc.getSongSlots().size(), 2u);
            EXPECT_TRUE (cc.isSongAnalysing (separated));
            EXPECT_GE (cc.getSeparationProgress (separated).value_or (0.0), 0.5) << "the windows show it separating";
            EXPECT_FALSE (cc.getSongAnalysisProblem (separated).has_value());
        }
        else
        {
            ASSERT_EQ (cc.getSongSlots().size(), 1u);
            EXPECT_EQ (cc.findSongSlot (separated), nullptr);
        }

        tool.holdFile().deleteFile();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! cc.isSongAnalysing (separated) && ! analysisThreadsRunning(); }, 60000));
        drainMessageQueue();
        EXPECT_FALSE (cc.getSeparationProgress (separated).has_value());
        EXPECT_EQ (rig.engine.getStatusText(), juce::String());

        const auto vocalName = uuidToString (separated) + "-vocals.wav";
        const auto vocal = folder.getChildFile (vocalName);
        EXPECT_TRUE (vocal.hasIdenticalContentTo (imported)) << "the separated vocal, whole";
        if (sameSession)
        {
            const auto* song = cc.findSongSlot (separated);
            ASSERT_NE (song, nullptr);
            EXPECT_EQ (keysOf (*song), juce::StringArray ("D major"));
            EXPECT_NEAR (song->durationSeconds, 16.0, 1e-9);
            EXPECT_EQ (song->separatedVocalFilename, std::optional<juce::String> (vocalName));
            EXPECT_FALSE (cc.getSongAnalysisProblem (separated).has_value());
            EXPECT_EQ (keysOf (*cc.findSongSlot (analysed)), juce::StringArray ("G major"));
        }
        else
        {
            ASSERT_EQ (cc.getSongSlots().size(), 1u);
            EXPECT_EQ (cc.getSongSlots()[0].displayName, "Other");
            EXPECT_TRUE (cc.getSongSlots()[0].cues.empty());
            EXPECT_EQ (cc.findSongSlot (separated), nullptr);
        }
    }
}

// Songs imported in quick succession are analysed side by side, each on its own thread: a
// song imported while another one's analysis is held where it is gets its cues all the same,
// and the held one completes once it goes on.
TEST (SongImport, TwoImportsInQuickSuccessionAnalyseInParallelAndCompleteIndependently)
{
    TimecodeRig rig;
    auto& cc = *rig.control;

    // Almost an hour (a sparse file of 8-bit zero bytes, a steady level): seconds of analysis.
    const auto longFile = home().getChildFile ("long.wav");
    const uint32_t frames = 16000u * 3590u;
    const auto header = wavBytes (1, 16000, 8, frames, {});
    ASSERT_TRUE (longFile.replaceWithData (header.getData(), header.getSize()));
    ASSERT_EQ (::truncate (longFile.getFullPathName().toRawUTF8(), (off_t) header.getSize() + (off_t) frames), 0);

    cc.importSong (longFile, std::nullopt, SongSourceType::vocalsOnly);
    const auto first = cc.getSongSlots()[0].id;
    const auto firstCopy = songFolder (rig.engine).getChildFile (cc.getSongSlots()[0].wavFilename);
    // Copied, and now being read and analysed: its thread is held there.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! cc.getSongCopyProgress (first).has_value() && isOpenHere (firstCopy); }, 120000));
    const auto threads = threadIdsNamed (analysisThread);
    ASSERT_EQ (threads.size(), 1u);
    ThreadHold hold (threads[0]);
    ASSERT_TRUE (hold.waitUntilHeld());

    // A mixed song, separated and then analysed, meanwhile.
    SeparatorInstall tool ("ok", 20);
    cc.importSong (songFile ("second.wav", { { 10, true, 16 } }), std::nullopt, SongSourceType::mixedSong);
    const auto second = cc.getSongSlots()[1].id;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! cc.isSongAnalysing (second); }, 60000))
        << "the second song waits for the first one's analysis";
    EXPECT_EQ (keysOf (*cc.findSongSlot (second)), juce::StringArray ("A# major"));
    EXPECT_NEAR (cc.findSongSlot (second)->durationSeconds, 16.0, 1e-9);
    EXPECT_TRUE (cc.isSongAnalysing (first));
    EXPECT_TRUE (hold.isHeld());

    hold.release();
    waitForAnalyses (rig, 300000);
    EXPECT_NEAR (cc.findSongSlot (first)->durationSeconds, 3590.0, 1e-9);
    EXPECT_EQ (cc.findSongSlot (first)->cues.size(), 1u);
    EXPECT_EQ (cc.getSongSlots().size(), 2u);
    EXPECT_EQ (rig.engine.getStatusText(), juce::String());
}
} // namespace talvor
