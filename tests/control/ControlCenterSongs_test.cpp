// The control centre's song, cue and target operations as the timecode windows call them:
// one change message per change and none for unknown ids, the cue rules (times, keys, order),
// song removal inside the song folder only, and targets on real hosted fixture plugins.

#include <gtest/gtest.h>

#include "control/TimecodeRig.h"
#include "platform/UserFolders.h"
#include "plugins/SlotTestSupport.h"

namespace talvor
{
namespace
{
using namespace test;

/** The number of main change messages an operation posts. */
int posts (ControlCenter& cc, const std::function<void()>& operation)
{
    // Draining first delivers change messages left from earlier steps, so they are not counted
    // against this operation; the drain after the operation lets its asynchronous, possibly
    // coalesced message arrive before the count is read.
    drainMessageQueue();
    ChangeCounter counter (cc);
    operation();
    drainMessageQueue();
    return counter.count;
}

// Times are collected in list order, so comparing against a sorted vector checks the order of the
// cues as well as their values.
std::vector<double> cueTimes (const SongSlot& song)
{
    std::vector<double> times;
    for (const auto& cue : song.cues)
        times.push_back (cue.relativeTimeSeconds);
    return times;
}
} // namespace

TEST (ControlCenterSongs, CueAndSongEditsFollowTheirRulesAndPostOnce)
{
    TimecodeRig rig;
    auto& cc = *rig.control;
    const juce::Uuid a, b, nobody;
    // Song a's cues are given out of order (20 s before 10 s) so that the read can be seen sorting
    // them.
    rig.read (sessionWithSongs ({ songVar (a, "First", 0.0, 100.0, { cueVar (20.0, 2, "major"), cueVar (10.0, 5, "minor") }),
                                  songVar (b, "Second", 50.0, 100.0, { cueVar (0.0, 0, "major") }) }));
    ASSERT_EQ (cc.getSongSlots().size(), 2u);
    const auto* first = cc.findSongSlot (a);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (cueTimes (*first), (std::vector<double> { 10.0, 20.0 })) << "sorted when read";
    // The cues are kept by id rather than by index because changing a cue's time moves it within
    // the list.
    const auto early = first->cues[0].id, late = first->cues[1].id;

    // Keys: any root lands on 0..11; confidence marks the cue as set by hand.
    EXPECT_EQ (posts (cc, [&] { cc.setCueKey (a, early, -1, ScaleType::major); }), 1);
    EXPECT_EQ (cc.findCue (a, early)->root, 11);
    EXPECT_EQ (cc.findCue (a, early)->scale, ScaleType::major);
    EXPECT_EQ (cc.findCue (a, early)->confidence, 1.0);
    cc.setCueKey (a, early, 14, ScaleType::chromatic);
    EXPECT_EQ (cc.findCue (a, early)->root, 2);

    // Times: never negative, and the list follows them.
    EXPECT_EQ (cc.findCue (a, late)->confidence, 0.5);
    // The time -3 is clamped to 0, which puts this former 20 s cue ahead of the 10 s cue. It
    // therefore becomes cues[0], and the edit raises its confidence from 0.5 to 1.0.
    EXPECT_EQ (posts (cc, [&] { cc.setCueTime (a, late, -3.0); }), 1);
    EXPECT_EQ (cc.findSongSlot (a)->cues[0].id, late);
    EXPECT_EQ (cc.findCue (a, late)->relativeTimeSeconds, 0.0);
    EXPECT_EQ (cc.findCue (a, late)->confidence, 1.0);

    // Speed and transition as given, confidence untouched.
    cc.setCueKey (a, late, 0, ScaleType::major);
    // Unlike time and root, speed and note transition are stored as given: -5 and 5000 are not
    // clamped.
    cc.setCueSpeed (a, late, -5.0);
    cc.setCueNoteTransition (a, late, 5000.0);
    EXPECT_EQ (cc.findCue (a, late)->speedMs, -5.0);
    EXPECT_EQ (cc.findCue (a, late)->noteTransitionMs, 5000.0);

    // A new cue: defaults, at 0 or later, after an existing cue at the same time.
    EXPECT_EQ (posts (cc, [&] { cc.addSongCue (b, -7.0); }), 1);
    // Song b already has a cue at 0 s. The new cue, clamped from -7 to 0, goes after it, so it is
    // found at index 1.
    const auto& second = *cc.findSongSlot (b);
    ASSERT_EQ (second.cues.size(), 2u);
    const auto& added = second.cues[1];
    EXPECT_EQ (added.relativeTimeSeconds, 0.0);
    EXPECT_EQ (added.root, 0);
    EXPECT_EQ (added.scale, ScaleType::major);
    EXPECT_EQ (added.confidence, 1.0);
    EXPECT_EQ (added.speedMs, 40.0);
    EXPECT_EQ (added.noteTransitionMs, 120.0);

    // This leaves cues at 0, 0 and 30 s. Index 1 is the cue added at -7 s, which lies between the
    // other two.
    cc.addSongCue (b, 30.0);
    const auto middle = cc.findSongSlot (b)->cues[1].id;
    EXPECT_EQ (posts (cc, [&] { cc.removeSongCue (b, middle); }), 1);
    EXPECT_EQ (cueTimes (*cc.findSongSlot (b)), (std::vector<double> { 0.0, 30.0 }));

    // An empty name is accepted and still counts as a change.
    EXPECT_EQ (posts (cc, [&] { cc.setSongSlotName (a, ""); }), 1);
    EXPECT_EQ (cc.findSongSlot (a)->displayName, juce::String());
    EXPECT_EQ (posts (cc, [&] { cc.setSongAnchor (a, 12.5); }), 1);
    EXPECT_EQ (cc.findSongSlot (a)->anchorSeconds, std::optional<double> (12.5));

    // Unknown ids: nothing changes and nothing is posted.
    const auto songsBefore = cc.getSongSlots().size();
    // Each call below names an unknown song or a cue that the named song does not hold. A total of
    // zero posts shows that none of them posts.
    EXPECT_EQ (posts (cc, [&]
    {
        cc.addSongCue (nobody, 1.0);
        cc.removeSongCue (a, nobody);
        cc.setCueTime (nobody, early, 1.0);
        cc.setCueKey (a, nobody, 3, ScaleType::minor);
        // The cue early belongs to song a, not to song b.
        cc.setCueSpeed (b, early, 1.0); // a cue of another song
        cc.setCueNoteTransition (nobody, early, 1.0);
        cc.setSongSlotName (nobody, "x");
        cc.setSongAnchor (nobody, 1.0);
        cc.removeSongSlot (nobody);
    }), 0);
    EXPECT_EQ (cc.getSongSlots().size(), songsBefore);
    EXPECT_EQ (cc.findSongSlot (nobody), nullptr);
    EXPECT_EQ (cc.findCue (b, early), nullptr);
    // A song that was never separated has no separation progress.
    EXPECT_FALSE (cc.getSeparationProgress (a).has_value());

    // The current song: none before timecode is shown; of two overlapping songs the first.
    EXPECT_FALSE (cc.getCurrentSong().has_value());
    EXPECT_FALSE (cc.getDisplayedTimecodeSeconds().has_value());
    cc.setSongAnchor (a, 0.0);
    // setLTCEnabled switches following on for the MTC source too; without it MTC changes nothing.
    cc.setTimecodeSource (TimecodeSource::midiMTC);
    cc.setLTCEnabled (true);
    // 0 h 1 min 0 s 0 frames is 60 s.
    rig.send ({ mtcFullFrame (0, 1, 0, 0) }); // 60 s: inside both
    // The current song is updated on the message thread, so the test polls for it for up to a
    // second.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return cc.getCurrentSong().has_value(); }, 1000));
    EXPECT_EQ (cc.getCurrentSong(), std::optional<juce::Uuid> (a));
    EXPECT_EQ (cc.getDisplayedTimecodeSeconds(), std::optional<double> (60.0));
    // Clearing a's anchor takes it out of the selection, which leaves b as the only song covering
    // 60 s.
    cc.setSongAnchor (a, std::nullopt); // out of selection
    EXPECT_EQ (cc.getCurrentSong(), std::optional<juce::Uuid> (b));
}

TEST (ControlCenterSongs, RemovingASongDeletesOnlyItsOwnFileInTheSongFolder)
{
    TimecodeRig rig;
    auto& cc = *rig.control;
    // Song removal may delete files only inside this per-project folder under the user data
    // folder.
    const auto folder = platform::userDataFolder().getChildFile ("SongMedia").getChildFile (uuidToString (rig.engine.getProjectID()));
    ASSERT_TRUE (folder.createDirectory());
    const juce::Uuid song, noFile;
    const auto own = folder.getChildFile ("A.wav"), other = folder.getChildFile ("B.wav");
    // Its separated vocal, as the session names it, and one under its id that it doesn't name.
    const auto ownVocal = folder.getChildFile ("A-vocals.wav");
    // This file is named after the song's id, but the session never refers to it, so removing the
    // song leaves it in place.
    const auto strayVocal = folder.getChildFile (uuidToString (song) + "-vocals.wav");
    const auto otherVocal = folder.getChildFile (uuidToString (juce::Uuid()) + "-vocals.wav");
    const auto outside = platform::userDataFolder().getChildFile ("outside.wav");
    // The text only makes each file exist; its content is not checked.
    for (const auto& f : { own, other, ownVocal, strayVocal, otherVocal, outside })
        ASSERT_TRUE (f.replaceWithText ("RIFF"));

    auto ownSong = songVar (song, "Own", {}, 0.0, {}, "A.wav");
    ownSong.getDynamicObject()->setProperty ("sourceType", "mixedSong");
    ownSong.getDynamicObject()->setProperty ("separatedVocalFilename", "A-vocals.wav");
    // The "Escapes" song's filename climbs out of the folder. The read skips that song, which
    // accounts for the one warning and for only two slots being read.
    auto session = sessionWithSongs ({ ownSong,
                                       songVar (juce::Uuid(), "Escapes", {}, 0.0, {}, "../../outside.wav"),
                                       songVar (noFile, "No file", {}, 0.0, {}, "") });
    juce::StringArray warnings;
    cc.read (session, warnings);
    EXPECT_EQ (warnings, juce::StringArray ("Skipped 1 song slot(s) that couldn't be read from this session."));
    ASSERT_EQ (cc.getSongSlots().size(), 2u);

    // Of all the files created above, only the song's own source file is expected to be deleted.
    EXPECT_EQ (posts (cc, [&] { cc.removeSongSlot (song); }), 1);
    EXPECT_FALSE (own.exists());
    EXPECT_TRUE (ownVocal.existsAsFile()) << "the separated vocal stays";
    EXPECT_TRUE (strayVocal.existsAsFile());
    EXPECT_TRUE (other.existsAsFile());
    EXPECT_TRUE (otherVocal.existsAsFile());
    EXPECT_TRUE (outside.existsAsFile());

    // A song with an empty filename is removed without deleting anything, and the folder itself
    // survives.
    cc.removeSongSlot (noFile);
    EXPECT_TRUE (cc.getSongSlots().empty());
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_TRUE (other.existsAsFile());
}

TEST (ControlCenterSongs, TargetsOnHostedPlugins)
{
    TimecodeRig rig (3);
    auto& cc = *rig.control;
    auto& engine = rig.engine;
    engine.setChannelName (0, "Lead");
    engine.setChannelName (1, "Bass");
    engine.setChannelName (2, "Vox");
    // The arguments are channel, then slot: this tuning fixture sits in channel 0, slot 0, and the
    // one below in channel 2, slot 4.
    engine.loadPlugin (describeFixture ("tuning"), 0, 0);
    engine.loadPlugin (describeFixture ("gain"), 1, 1);
    engine.loadPlugin (describeFixture ("tuning"), 2, 4);
    ASSERT_TRUE (waitForLoads (engine));
    // A song first: a session brings its own targets.
    rig.read (sessionWithSongs ({ songVar (juce::Uuid(), "Song", 0.0, 100.0, { cueVar (0.0, 7, "minor"), cueVar (50.0, 9, "major") }) }));

    // The key is the channel's uuid followed by "-" and the slot. The label is the channel name
    // and the plugin name joined by " -- ".
    const auto candidates = cc.getTargetCandidates();
    ASSERT_EQ (candidates.size(), 3u);
    EXPECT_EQ (candidates[0].key, uuidToString (engine.getChannel (0)->id) + "-0");
    EXPECT_EQ (candidates[0].label, juce::String ("Lead -- Waves Tune Fixture"));
    EXPECT_EQ (candidates[1].label, juce::String ("Bass -- Test Gain"));
    EXPECT_EQ (candidates[2].key, uuidToString (engine.getChannel (2)->id) + "-4");
    EXPECT_EQ (candidates[2].channel, 2);
    EXPECT_EQ (candidates[2].slot, 4);

    // Channel 3 does not exist, channel 0 has nothing in slot 5, and -1 is not a channel, so no
    // target is added and nothing is posted.
    EXPECT_EQ (posts (cc, [&] { cc.addAutotuneTarget (3, 0); cc.addAutotuneTarget (0, 5); cc.addAutotuneTarget (-1, 0); }), 0);
    EXPECT_TRUE (cc.getAutotuneTargets().empty());

    // The name match ignores case. "TUNE" adds both tuning plugins, "tune" then finds them already
    // targeted, and the empty string matches every plugin, so only the gain plugin is added.
    cc.addAutotuneTargetsByName ("TUNE");
    cc.addAutotuneTargetsByName ("tune");
    ASSERT_EQ (cc.getAutotuneTargets().size(), 2u);
    cc.addAutotuneTargetsByName ("");
    ASSERT_EQ (cc.getAutotuneTargets().size(), 3u);
    // Targets stay in insertion order, so the gain plugin, added last by the empty-name call,
    // comes third.
    const auto lead = cc.getAutotuneTargets()[0], vox = cc.getAutotuneTargets()[1], bass = cc.getAutotuneTargets()[2];
    EXPECT_EQ (vox.pluginSlot, 4);
    EXPECT_TRUE (vox.isEnabled);
    EXPECT_FALSE (bass.hasAnyIdentifier()) << "the gain plugin has nothing a tuning target needs";

    // The parameter list and the ranges the cue knobs use.
    juce::StringArray names;
    for (const auto& p : cc.getTargetParameters (lead.id))
        names.add (p.name);
    for (const auto* name : { "Scale Root", "Scale Type", "Speed", "Note Transition", "Correction On/Off" })
        EXPECT_TRUE (names.contains (name)) << name;
    // An unknown target id yields an empty parameter list.
    EXPECT_TRUE (cc.getTargetParameters (juce::Uuid()).empty());
    EXPECT_EQ (cc.getTargetParameterRange (TargetParameter::speed), std::optional (std::make_pair (0.0, 400.0)));
    EXPECT_EQ (cc.getTargetParameterRange (TargetParameter::noteTransition), std::optional (std::make_pair (0.0, 1000.0)));
    EXPECT_FALSE (cc.getTargetParameterRange (TargetParameter::root).has_value()) << "note names are no numbers";

    // Unbinding and disabling.
    EXPECT_EQ (posts (cc, [&] { cc.setTargetParameter (lead.id, TargetParameter::speed, std::nullopt); }), 1);
    EXPECT_FALSE (cc.findAutotuneTarget (lead.id)->speedParameterIdentifier.has_value());
    EXPECT_EQ (posts (cc, [&] { cc.setTargetEnabled (vox.id, false); }), 1);
    EXPECT_FALSE (cc.getTargetParameterRange (TargetParameter::speed).has_value());
    cc.setTargetEnabled (vox.id, true);
    EXPECT_EQ (posts (cc, [&] { cc.setTargetEnabled (juce::Uuid(), false); cc.removeAutotuneTarget (juce::Uuid()); }), 0);

    // Cues: a target added or re-bound while a cue is in effect waits for the next cue;
    // removing a target sends the current cues again to the ones that remain.
    auto* leadPlugin = engine.getLoadedPlugin (0, 0);
    auto* voxPlugin = engine.getLoadedPlugin (2, 4);
    cc.setTimecodeSource (TimecodeSource::midiMTC);
    cc.setLTCEnabled (true);
    // Ten seconds falls under the first cue, whose root is 7 (G), so both enabled tuning targets
    // show G.
    rig.send ({ mtcFullFrame (0, 0, 10, 0) });
    EXPECT_EQ (shownValue (leadPlugin, "Scale Root"), juce::String ("G"));
    EXPECT_EQ (shownValue (voxPlugin, "Scale Root"), juce::String ("G"));

    // The root is set by hand to C (normalised value 0).
    parameterByName (leadPlugin, "Scale Root")->setValueNotifyingHost (0.0f);
    // Binding lead's speed again, even to the same identifier, makes lead wait for the next cue.
    // At 11 s the first cue is still in effect, so the hand-set C stays.
    cc.setTargetParameter (lead.id, TargetParameter::speed, lead.speedParameterIdentifier);
    rig.send ({ mtcFullFrame (0, 0, 11, 0) });
    EXPECT_EQ (shownValue (leadPlugin, "Scale Root"), juce::String ("C"));

    // Removing bass sends the current cue again to the targets that remain, so at 12 s lead is
    // back to G.
    cc.removeAutotuneTarget (bass.id);
    rig.send ({ mtcFullFrame (0, 0, 12, 0) });
    EXPECT_EQ (shownValue (leadPlugin, "Scale Root"), juce::String ("G"));
    EXPECT_EQ (cc.getAutotuneTargets().size(), 2u);

    // A disabled target receives nothing.
    cc.setTargetEnabled (vox.id, false);
    // At 50 s the second cue (root 9, A) takes effect. Lead receives it, while the disabled vox
    // keeps G.
    rig.send ({ mtcFullFrame (0, 0, 50, 0) });
    EXPECT_EQ (shownValue (leadPlugin, "Scale Root"), juce::String ("A"));
    EXPECT_EQ (shownValue (voxPlugin, "Scale Root"), juce::String ("G"));
}
} // namespace talvor
