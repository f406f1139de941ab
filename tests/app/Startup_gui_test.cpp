// Start-up, hand-over and quit of the real TALVOR executable, and the application
// object's picker flow in this process. Needs a display (run under Xvfb).

#include <gtest/gtest.h>

#include "platform/Log.h"
#include "app/TalvorApp.h"
#include "app/TalvorApplication.h"
#include "control/ControlCenter.h"
#include "engine/Engine.h"
#include "platform/JackClientGate.h"
#include "platform/UserFolders.h"
#include "session/SessionFiles.h"
#include "session/SessionWriter.h"
#include "support/AppLog.h"
#include "support/AppProcess.h"
#include "support/FifoWatch.h"
#include "support/JackServer.h"
#include "support/OwnJackMetadata.h"
#include "timecode/SongModel.h"
#include "ui/main/MainTestSupport.h"
#include "ui/main/MainWindow.h"
#include "ui/main/MixerView.h"
#include "ui/windows/ChannelCountPicker.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace talvor;
using talvor::test::AppProcess;
using talvor::test::logTexts;
using talvor::test::waitUntil;

namespace
{
/** A bound for what the started program does. It builds its whole window on the message
    thread before it handles a signal or a hand-over, which on a loaded machine takes many
    seconds. */
constexpr int appMs = 60000;

void writeSettings (const juce::String& body)
{
    auto folder = platform::userDataFolder();
    folder.createDirectory();
    folder.getChildFile ("TALVOR.settings")
        .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + body + "</PROPERTIES>\n");
}

void writeChannelCount (int count)
{
    writeSettings ("  <VALUE name=\"talvorChannelCount\" val=\"" + juce::String (count) + "\"/>\n");
}

bool logHas (const juce::String& text)
{
    return logTexts().contains (text);
}

int countStartingWith (const juce::String& prefix)
{
    int n = 0;
    for (auto& t : logTexts())
        if (t.startsWith (prefix))
            ++n;
    return n;
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** A quit that went the normal way, as the log shows it: "Quit requested" once, after the
    engine came up, and "Process shutting down" last. Lines in between are allowed: under disk
    load the final autosave says how long it took. */
void expectNormalQuitInLog (const juce::String& engineLine)
{
    const auto texts = logTexts();
    const int engine = texts.indexOf (engineLine);
    const int quit = texts.indexOf ("Quit requested");
    EXPECT_GE (engine, 0) << texts.joinIntoString ("\n");
    EXPECT_GT (quit, engine) << texts.joinIntoString ("\n");
    EXPECT_EQ (texts.indexOf ("Quit requested", false, quit + 1), -1);
    EXPECT_EQ (texts[texts.size() - 1], "Process shutting down") << texts.joinIntoString ("\n");
}

juce::AlertWindow* findAlert (const juce::String& title)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            if (alert->getName() == title)
                return alert;
    return nullptr;
}

/** This process as a running TALVOR: the application object started as the program starts
    it (its command line empty), and shut down as the program ends. */
struct RunningHere
{
    RunningHere() { application.initialise ({}); }
    ~RunningHere() { application.shutdown(); }
    TalvorApplication application;
};

/** A show of 48 channels named "Singer 1" on, with that many snapshots of them ("Song 1" on). */
SessionState showOfSingers (int snapshots)
{
    SessionState show;
    show.channels.resize (48);
    for (size_t i = 0; i < show.channels.size(); ++i)
        show.channels[i].name = "Singer " + juce::String ((int) i + 1);
    for (int i = 0; i < snapshots; ++i)
    {
        Snapshot snapshot;
        snapshot.name = "Song " + juce::String (i + 1);
        snapshot.channels = show.channels;
        show.snapshots.push_back (snapshot);
    }
    return show;
}
} // namespace

TEST (Startup, StoredCountBuildsTheMixerAndSigtermQuitsCleanly)
{
    writeChannelCount (12);
    AppProcess app;
    ASSERT_TRUE (app.start());
    ASSERT_TRUE (waitUntil (appMs, [] { return logHas ("Creating engine with 12 channels"); })) << test::whereItStood (app);

    const auto texts = logTexts();
    ASSERT_GE (texts.size(), 2);
    EXPECT_EQ (texts[0], "Process start: TALVOR, command line \"\"");
    EXPECT_EQ (texts[1], "Creating engine with 12 channels");

    app.signal (SIGTERM);
    ASSERT_TRUE (app.waitForExit (appMs)) << test::whereItStood (app);
    EXPECT_EQ (app.exitCode(), 0);
    expectNormalQuitInLog ("Creating engine with 12 channels");

    // The quit's autosave reached the disk before the process ended.
    SessionState last;
    ASSERT_EQ (readSessionFile (platform::userDataFolder().getChildFile ("LastSession.talvor"), last), "");
    EXPECT_EQ (last.channels.size(), 12u);
}

// The quit's autosave is written while the engine stops and the rest of the program goes:
// stopping does not wait for the disk (a flush on a busy disk takes a fifth of a second and
// more); waiting for it is a step of its own, which still finds the session on disk.
TEST (Startup, TheQuitStopsTheEngineWhileTheDiskTakesTheSession)
{
    writeChannelCount (2);
    TalvorApp app;
    auto* engine = app.getEngine();
    ASSERT_NE (engine, nullptr);

    // The writer's thread is held once the file is written, as a slow flush holds it.
    std::promise<void> release;
    const auto released = release.get_future().share();
    std::atomic<bool> held { false }, heldUntilTimeOut { false };
    engine->getSessionWriter().onAutosaveWritten = [&] (const juce::File&)
    {
        held = true;
        if (released.wait_for (std::chrono::seconds (20)) == std::future_status::timeout)
            heldUntilTimeOut = true;
    };

    engine->setChannelName (0, "Last words");
    app.autosaveAndStop();
    EXPECT_FALSE (heldUntilTimeOut) << "the engine's stop waited for the disk";
    EXPECT_FALSE (engine->isRunning());

    release.set_value();
    EXPECT_EQ (app.finishAutosave(), "");
    EXPECT_TRUE (held);
    engine->getSessionWriter().onAutosaveWritten = nullptr;

    SessionState last;
    ASSERT_EQ (readSessionFile (platform::userDataFolder().getChildFile ("LastSession.talvor"), last), "");
    ASSERT_EQ (last.channels.size(), 2u);
    EXPECT_EQ (last.channels[0].name, "Last words");
}

TEST (Startup, APipeInPlaceOfTheLastSessionNeverHoldsTheProgram)
{
    writeChannelCount (2);
    const auto last = platform::userDataFolder().getChildFile ("LastSession.talvor");
    test::FifoWatch fifo (last.getFullPathName().toStdString());
    ASSERT_TRUE (fifo.wasCreated());

    AppProcess app;
    ASSERT_TRUE (app.start());
    ASSERT_TRUE (waitUntil (appMs, [] { return logHas ("Creating engine with 2 channels"); })) << test::whereItStood (app);

    // The quit autosaves: the previous "show" is not copied (it is no file), and the new
    // autosave takes the pipe's place.
    app.signal (SIGTERM);
    ASSERT_TRUE (app.waitForExit (appMs)) << test::whereItStood (app);
    EXPECT_EQ (app.exitCode(), 0);
    EXPECT_EQ (fifo.getOpensForReading(), 0) << "the pipe was opened for reading";
    EXPECT_EQ (countStartingWith ("Couldn't keep the previous last session as "), 1) << logTexts().joinIntoString ("\n");

    SessionState read;
    EXPECT_EQ (readSessionFile (last, read), "");
    EXPECT_EQ (read.channels.size(), 2u);
}

TEST (Startup, LeftoversOfInterruptedWritesAreRemovedAtStart)
{
    writeChannelCount (2);
    const auto folder = platform::userDataFolder();
    const juce::StringArray leftovers { "LastSession_temp0123456789abcdef.talvor", "LastSession.talvor_tempfedcba9876543210.bak",
                                        "TALVOR_temp1a2b3c.settings", "PluginList_temp7f(2).xml" };
    const juce::StringArray kept { "LastSession.talvor", "notes_temp.txt", "Show_temp0123456789abcdef.talvor",
                                   "LastSession_tempXYZ.talvor" };
    for (const auto& name : leftovers)
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("partial"));
    for (const auto& name : kept)
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText (name == "LastSession.talvor" ? "{}" : "mine"));
    ASSERT_TRUE (folder.getChildFile ("PluginScanSettings_temp00ff.json").createDirectory()); // not a file

    AppProcess app;
    ASSERT_TRUE (app.start());
    ASSERT_TRUE (waitUntil (appMs, [] { return logHas ("Creating engine with 2 channels"); })) << test::whereItStood (app);

    for (const auto& name : leftovers)
        EXPECT_FALSE (folder.getChildFile (name).exists()) << name;
    for (const auto& name : kept)
        EXPECT_TRUE (folder.getChildFile (name).existsAsFile()) << name;
    EXPECT_TRUE (folder.getChildFile ("PluginScanSettings_temp00ff.json").isDirectory());
    EXPECT_TRUE (logHas ("Removed 4 temporary file(s) left by interrupted writes from " + folder.getFullPathName()))
        << logTexts().joinIntoString ("\n");

    app.signal (SIGTERM);
    ASSERT_TRUE (app.waitForExit (appMs)) << test::whereItStood (app);
}

TEST (Startup, SigintGoesThroughTheNormalQuit)
{
    writeChannelCount (2);
    AppProcess app;
    ASSERT_TRUE (app.start());
    ASSERT_TRUE (waitUntil (appMs, [] { return logHas ("Creating engine with 2 channels"); })) << test::whereItStood (app);
    app.signal (SIGINT);
    ASSERT_TRUE (app.waitForExit (appMs)) << test::whereItStood (app);
    EXPECT_EQ (app.exitCode(), 0); // not ended by the signal itself
    expectNormalQuitInLog ("Creating engine with 2 channels");
}

TEST (Startup, SecondLaunchHandsItsCommandLineToTheRunningInstance)
{
    writeChannelCount (4);
    AppProcess first;
    ASSERT_TRUE (first.start());
    ASSERT_TRUE (waitUntil (appMs, [] { return logHas ("Creating engine with 4 channels"); })) << test::whereItStood (first);

    const auto show = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("show one.talvor");
    ASSERT_TRUE (show.replaceWithText ("{}"));

    // A session path: handed over; the second process ends quickly and successfully.
    AppProcess second ({ show.getFullPathName().toStdString() });
    ASSERT_TRUE (second.start());
    ASSERT_TRUE (second.waitForExit (appMs)) << test::whereItStood (second);
    EXPECT_EQ (second.exitCode(), 0);
    EXPECT_TRUE (waitUntil (appMs, [&] {
        return logHas ("Another launch handed over to this instance: \"\"" + show.getFullPathName() + "\"\"");
    })) << test::whereItStood (first);

    // The scan option anywhere but first does not make a second mixer: it is handed over too.
    AppProcess stray ({ "--verbose", "--talvor-scan", "VST3", "x", "y" });
    ASSERT_TRUE (stray.start());
    ASSERT_TRUE (stray.waitForExit (appMs)) << test::whereItStood (stray);
    EXPECT_TRUE (waitUntil (appMs, [] {
        return logHas ("Another launch handed over to this instance: \"--verbose --talvor-scan VST3 x y\"");
    })) << test::whereItStood (first);
    EXPECT_EQ (countStartingWith ("Process start: "), 1);
    EXPECT_EQ (countStartingWith ("Creating engine with "), 1);

    // A scan child runs beside the instance and writes no log line.
    const auto linesBefore = logTexts().size();
    AppProcess scanChild ({ "--talvor-scan", "VST3", "/nonexistent/Nothing.vst3",
                            juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("r.xml").getFullPathName().toStdString() });
    ASSERT_TRUE (scanChild.start());
    ASSERT_TRUE (scanChild.waitForExit (appMs)) << test::whereItStood (scanChild);
    EXPECT_EQ (logTexts().size(), linesBefore);

    first.signal (SIGTERM);
    ASSERT_TRUE (first.waitForExit (appMs)) << test::whereItStood (first);
}

TEST (Startup, CommandLineRules)
{
    struct Case { juce::StringArray arguments; bool scanChild; };
    const Case cases[] = {
        { { "--talvor-scan", "VST3", "/p/a.vst3", "/tmp/r.xml" }, true },
        { { "--talvor-scan", "VST3", "/p/with \"space.vst3", "/tmp/r.xml", "extra" }, true },
        { { "--talvor-scan", "VST3", "/p/a.vst3" }, false },
        { { "--verbose", "--talvor-scan", "VST3", "/p/a.vst3", "/tmp/r.xml" }, false },
        { { "--TALVOR-SCAN", "VST3", "/p/a.vst3", "/tmp/r.xml" }, false },
        { {}, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (TalvorApplication::isScanChildCommandLine (c.arguments), c.scanChild) << c.arguments.joinIntoString ("|");

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto show = home.getChildFile ("My Show.TALVOR");
    const auto other = home.getChildFile ("other.json");
    const auto text = home.getChildFile ("notes.txt");
    const auto folder = home.getChildFile ("folder.talvor");
    ASSERT_TRUE (show.replaceWithText ("{}"));
    ASSERT_TRUE (other.replaceWithText ("{}"));
    ASSERT_TRUE (text.replaceWithText ("x"));
    ASSERT_TRUE (folder.createDirectory());

    const auto q = [] (const juce::File& f) { return "\"" + f.getFullPathName() + "\""; };
    EXPECT_EQ (TalvorApp::findSessionArgument (q (show)).value_or (""), show.getFullPathName());
    EXPECT_EQ (TalvorApp::findSessionArgument ("relative.talvor " + q (text) + " " + q (folder) + " "
                                               + home.getChildFile ("missing.talvor").getFullPathName() + " " + q (other) + " " + q (show))
                   .value_or (""),
               other.getFullPathName());
    EXPECT_FALSE (TalvorApp::findSessionArgument ("relative.talvor " + q (text) + " " + q (folder)).has_value());
}

TEST (Startup, PickerShowsForAnInvalidCountAndBuildsTheChosenMixer)
{
    writeChannelCount (7);
    {
        TalvorApp app;
        ASSERT_EQ (app.getEngine(), nullptr);
        auto* window = app.getMainWindow();
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (window->getName(), "TALVOR");
        auto* picker = dynamic_cast<ui::ChannelCountPicker*> (window->getContentComponent());
        ASSERT_NE (picker, nullptr);
        EXPECT_EQ (picker->getTitle(), "How many channels?");
        EXPECT_FALSE (logHas ("Creating engine with 7 channels"));

        // A session named while the picker shows waits for the engine.
        const auto broken = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("broken.talvor");
        ASSERT_TRUE (broken.replaceWithText ("this is not a session"));
        app.openSession (broken.getFullPathName());
        EXPECT_EQ (findAlert ("Couldn't open session"), nullptr);

        picker->getTile (8)->triggerClick();
        pump (300);

        ASSERT_NE (app.getEngine(), nullptr);
        EXPECT_EQ (app.getEngine()->getNumChannels(), 8);
        EXPECT_NE (dynamic_cast<ui::MixerView*> (app.getMainWindow()->getContentComponent()), nullptr);
        EXPECT_TRUE (logHas ("Creating engine with 8 channels"));
        EXPECT_EQ (app.getSettings().getIntValue (TalvorApp::channelCountKey), 8);
        EXPECT_TRUE (platform::userDataFolder().getChildFile ("TALVOR.settings").loadFileAsString().contains ("val=\"8\""));

        // The pending file was opened once the engine stood, and it failed to read.
        auto* alert = findAlert ("Couldn't open session");
        ASSERT_NE (alert, nullptr);
        delete alert;

        // New Session: the picker in its new-session mode, and the stored count removed.
        app.newSession();
        picker = dynamic_cast<ui::ChannelCountPicker*> (app.getMainWindow()->getContentComponent());
        ASSERT_NE (picker, nullptr);
        EXPECT_EQ (picker->getTitle(), "New Session");
        EXPECT_EQ (app.getEngine(), nullptr);
        EXPECT_FALSE (app.getSettings().containsKey (TalvorApp::channelCountKey));

        picker->getTile (2)->triggerClick();
        pump (300);
        ASSERT_NE (app.getEngine(), nullptr);
        EXPECT_EQ (app.getEngine()->getNumChannels(), 2);

        app.changeChannelCount();
        picker = dynamic_cast<ui::ChannelCountPicker*> (app.getMainWindow()->getContentComponent());
        ASSERT_NE (picker, nullptr);
        EXPECT_EQ (app.getEngine(), nullptr);
        EXPECT_FALSE (app.getSettings().containsKey (TalvorApp::channelCountKey));
    }
    EXPECT_EQ (TalvorApp::getInstance(), nullptr);
}

// A per-user folder that cannot be used ends TALVOR with 1 after saying why: on stderr, in an
// alert, and in the log when the log can still be written. It is not taken for a running
// instance (nothing is handed over).
TEST (Startup, UnusablePerUserFolderIsReportedNotMistakenForAnotherInstance)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto config = home.getChildFile (".config");
    const auto folder = platform::userDataFolder();
    const auto lock = folder.getChildFile ("instance.lock");

    struct Case
    {
        const char* what;
        std::function<void()> prepare;
        juce::String problem;
        bool logged;
    };
    const Case cases[] = {
        { "folder is a file", [&] { config.createDirectory(); folder.replaceWithText ("x"); },
          folder.getFullPathName() + " is a file, not a folder.", false },
        { "~/.config is a file", [&] { config.replaceWithText ("x"); },
          config.getFullPathName() + " is a file, not a folder, so " + folder.getFullPathName() + " can't be made.", false },
        { "lock is a folder", [&] { lock.createDirectory(); },
          lock.getFullPathName() + " can't be opened: Is a directory", true },
    };

    const auto errors = juce::File (TALVOR_BINARY_DIR).getChildFile ("startup-unusable-folder-stderr.txt");
    int n = 0;
    for (const auto& c : cases)
    {
        ++n;
        SCOPED_TRACE (c.what);
        config.deleteRecursively();
        c.prepare();

        AppProcess app ({}, errors.getFullPathName().toStdString());
        ASSERT_TRUE (app.start());
        const auto title = juce::String ("TALVOR can't start");
        EXPECT_TRUE (waitUntil (appMs, [&] { return errors.loadFileAsString().contains (c.problem); }))
            << errors.loadFileAsString();
        EXPECT_TRUE (errors.loadFileAsString().startsWith (title + ": " + c.problem.trimCharactersAtEnd (".")
                                                           + ". TALVOR keeps its settings"));

        // The alert, on the display for a person to read (the window shown: the alert is laid
        // out before its window goes on the screen, and one made on the way is never shown).
        juce::String window;
        ASSERT_TRUE (waitUntil (appMs, [&] {
            window = test::shellOutput ("xdotool search --onlyvisible --pid " + juce::String (app.getPid()) + " --name \"" + title + "\" 2>/dev/null")
                         .upToFirstOccurrenceOf ("\n", false, false);
            return window.isNotEmpty();
        })) << test::whereItStood (app);
        EXPECT_TRUE (app.isRunning());
        juce::Thread::sleep (300);
        test::shellOutput ("timeout -k 5 60 import -window " + window + " " + juce::File (TALVOR_BINARY_DIR).getChildFile ("startup-unusable-folder-" + juce::String (n) + ".png").getFullPathName());

        // Return on the keyboard, as a person presses it, once the alert has the keyboard
        // focus: it ends the program. (A key sent to a window by its id is pressed and then
        // released on that window; when the press ends the program, the release fails on a
        // window that is gone, and the display holds Return down for every window after it.)
        const auto programWindows = [&] {
            return juce::StringArray::fromLines (test::shellOutput ("xdotool search --pid " + juce::String (app.getPid()) + " --name \"" + title + "\" 2>/dev/null"));
        };
        EXPECT_TRUE (waitUntil (appMs, [&] {
            const auto focus = test::shellOutput ("xdotool getwindowfocus -f 2>/dev/null");
            return focus.isNotEmpty() && programWindows().contains (focus);
        })) << "the keyboard focus: " << test::shellOutput ("xdotool getwindowfocus -f 2>&1") << "; " << test::whereItStood (app);
        test::shellOutput ("xdotool key Return");
        ASSERT_TRUE (app.waitForExit (appMs)) << test::whereItStood (app);
        EXPECT_EQ (app.exitCode(), 1);

        EXPECT_EQ (logHas (title + ": " + c.problem), c.logged);
        EXPECT_EQ (countStartingWith ("Process start: "), 0);
        EXPECT_EQ (countStartingWith ("Another launch handed over"), 0);
    }
}

// Settings problems go to the log, and TALVOR starts on the defaults (the picker) without
// blocking on a settings "file" that is a pipe.
TEST (Startup, SettingsProblemsAreLoggedAndTheDefaultsUsed)
{
    const auto file = platform::userDataFolder().getChildFile ("TALVOR.settings");
    struct Case
    {
        const char* what;
        std::function<void()> prepare;
        juce::String logged;
    };
    const Case cases[] = {
        { "damaged file", [] { writeSettings ("  <VALUE name=\"talvorChannelCount\" val=\"8\"/"); },
          "Settings file " + file.getFullPathName() + " couldn't be read; starting with the default settings"
          " (the file is replaced when a setting is saved)" },
        { "count not allowed", [] { writeChannelCount (7); },
          "Settings: the channel count \"7\" is not one of 2, 4, 8, 12, 16, 24, 32, 48; it is replaced by the count picked now" },
        { "count not a number", [] { writeSettings ("  <VALUE name=\"talvorChannelCount\" val=\"eight\"/>\n"); },
          "Settings: the channel count \"eight\" is not one of 2, 4, 8, 12, 16, 24, 32, 48; it is replaced by the count picked now" },
        { "a pipe", [&] { file.getParentDirectory().createDirectory(); ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0); },
          "Settings file " + file.getFullPathName() + " is not a regular file; running with the default settings, which are not saved" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        file.deleteFile();
        logFilePath().deleteFile();
        c.prepare();
        {
            TalvorApp app;
            EXPECT_EQ (app.getEngine(), nullptr);
            EXPECT_NE (dynamic_cast<ui::ChannelCountPicker*> (app.getMainWindow()->getContentComponent()), nullptr);
            EXPECT_EQ (logTexts(), juce::StringArray (c.logged));
        }
    }
    // The pipe is left as it was, and nothing was written in its place.
    struct stat info {};
    ASSERT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
    EXPECT_FALSE (file.getSiblingFile ("settings unavailable").exists());

    // A valid count logs nothing.
    file.deleteFile();
    logFilePath().deleteFile();
    writeChannelCount (4);
    {
        TalvorApp app;
        ASSERT_NE (app.getEngine(), nullptr);
        EXPECT_EQ (logTexts(), juce::StringArray ("Creating engine with 4 channels"));
    }
}

// A last session with more channels than the mixer picked at the next start is not applied,
// and not lost either: the show is kept as a file of its own that no autosave replaces, the
// banner says where it is and how to get it back, and that file opens with everything in it.
TEST (Startup, ALastSessionWithMoreChannelsIsKeptAndTheBannerSaysWhere)
{
    // A 48-channel show with snapshots and a song, as the autosave keeps it.
    auto show = showOfSingers (20);
    SongSlot song;
    song.displayName = "Encore";
    song.wavFilename = "Encore.wav";
    auto* songs = new juce::DynamicObject();
    songs->setProperty ("songSlots", juce::Array<juce::var> { songSlotToVar (song) });
    show.participantData = juce::var (songs);
    ASSERT_EQ (saveSession (show, lastSessionFile()), "");
    writeChannelCount (48);

    // Change Channel Count on that show, and quit while the picker shows.
    {
        TalvorApp app;
        ASSERT_NE (app.getEngine(), nullptr);
        ASSERT_EQ (app.getEngine()->getNumChannels(), 48);
        ASSERT_EQ (app.getEngine()->getChannel (47)->name, "Singer 48");
        app.changeChannelCount();
        ASSERT_EQ (app.getEngine(), nullptr);
        app.autosaveAndStop();
    }

    // The next start shows the picker; 2 channels are picked.
    TalvorApp app;
    auto* picker = dynamic_cast<ui::ChannelCountPicker*> (app.getMainWindow()->getContentComponent());
    ASSERT_NE (picker, nullptr);
    picker->getTile (2)->triggerClick();
    pump (300);
    ASSERT_NE (app.getEngine(), nullptr);
    ASSERT_EQ (app.getEngine()->getNumChannels(), 2);

    const auto kept = platform::userDataFolder().getChildFile ("LastSession 48 channels.talvor");
    auto* mixer = dynamic_cast<ui::MixerView*> (app.getMainWindow()->getContentComponent());
    ASSERT_NE (mixer, nullptr);
    EXPECT_EQ (mixer->getBannerText(), "The last session wasn't restored: it has 48 channels and this mixer has 2. It is kept as "
                                           + kept.getFullPathName() + " -- to get it back, change the channel count to 48 and "
                                           "open that file.");
    EXPECT_TRUE (logHas ("Last session not restored: it has 48 channels, this engine 2"));
    EXPECT_TRUE (logHas ("Kept the last session (48 channels) as " + kept.getFullPathName()));
    test::writeGalleryPng (test::snapshotOf (*mixer), "startup-last-session-with-more-channels-kept");

    // The autosave replaces the last session with the 2-channel one; the kept show stays.
    const auto until = juce::Time::getMillisecondCounterHiRes() + 30000;
    SessionState last;
    while ((readSessionFile (lastSessionFile(), last) != "" || last.channels.size() != 2)
           && juce::Time::getMillisecondCounterHiRes() < until)
        pump (50);
    ASSERT_EQ (last.channels.size(), 2u) << "the autosave did not replace the last session";
    SessionState keptShow;
    ASSERT_EQ (readSessionFile (kept, keptShow), "");
    EXPECT_EQ (keptShow.channels.size(), 48u);
    EXPECT_EQ (keptShow.snapshots.size(), 20u);

    // Got back as the banner says: 48 channels, then that file.
    app.changeChannelCount();
    picker = dynamic_cast<ui::ChannelCountPicker*> (app.getMainWindow()->getContentComponent());
    ASSERT_NE (picker, nullptr);
    picker->getTile (48)->triggerClick();
    pump (300);
    ASSERT_NE (app.getEngine(), nullptr);
    ASSERT_EQ (app.getEngine()->getNumChannels(), 48);
    app.openSession (kept.getFullPathName());
    EXPECT_EQ (findAlert ("Couldn't open session"), nullptr);
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ (app.getEngine()->getChannel (i)->name, "Singer " + juce::String (i + 1));
    ASSERT_EQ (app.getEngine()->getSnapshots().size(), 20u);
    EXPECT_EQ (app.getEngine()->getSnapshots()[19].name, "Song 20");
    ASSERT_EQ (app.getControlCenter()->getSongSlots().size(), 1u);
    EXPECT_EQ (app.getControlCenter()->getSongSlots()[0].displayName, "Encore");
}

// A session handed over by a second launch opens like any other: one with more channels than
// the running mixer loads the first of them and says in the banner what was left out.
TEST (Startup, AHandedOverSessionWithMoreChannelsSaysWhatWasNotLoaded)
{
    writeChannelCount (2);
    const auto show = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("big show.talvor");
    SessionState big;
    big.channels.resize (8);
    for (size_t i = 0; i < big.channels.size(); ++i)
        big.channels[i].name = "Singer " + juce::String ((int) i + 1);
    ASSERT_EQ (saveSession (big, show), "");

    // This process is the running TALVOR; the second launch is the real program.
    RunningHere running;
    auto& application = running.application;
    ASSERT_NE (application.getApp(), nullptr);
    auto* engine = application.getApp()->getEngine();
    ASSERT_NE (engine, nullptr);
    auto* mixer = dynamic_cast<ui::MixerView*> (application.getApp()->getMainWindow()->getContentComponent());
    ASSERT_NE (mixer, nullptr);

    AppProcess second ({ show.getFullPathName().toStdString() });
    ASSERT_TRUE (second.start());
    const auto expected = juce::String ("Only 2 of this session's 8 channels were loaded -- the settings of the other 6 "
                                        "channel(s) are not in the mixer, and saving now would leave them out. Change the "
                                        "channel count to 8 and open the file again to load them all.");
    const auto until = juce::Time::getMillisecondCounterHiRes() + 60000; // opening rescans the devices
    while (mixer->getBannerText() != expected && juce::Time::getMillisecondCounterHiRes() < until)
        pump (20);
    EXPECT_EQ (mixer->getBannerText(), expected);
    EXPECT_TRUE (second.waitForExit (5000));
    EXPECT_EQ (second.exitCode(), 0);
    EXPECT_EQ (engine->getChannel (1)->name, "Singer 2");
    test::writeGalleryPng (test::snapshotOf (*mixer), "startup-handed-over-larger-session");
}

// A person's quit whose final autosave failed says so in an alert and ends once that is
// answered; a quit by a signal never waits for anyone. The disk is "full": TALVOR runs with a
// limit on the size of the files it writes that its show is past, while its log and every
// file that JACK's client library makes (its shared database in /dev/shm, which the first
// JACK client on the machine makes and which a client that cannot write it whole leaves
// broken for every other) stay below it.
TEST (Startup, AQuitWhoseAutosaveFailedSaysSoUnlessASignalAskedForIt)
{
    if (! test::usePrivateDisplay()) // a display with a window manager of this test's own
        GTEST_SKIP() << "needs a display of its own (run alone, as ctest runs it)";
    writeChannelCount (48);

    // A show as a long tour has it: 48 channels and 96 snapshots of them, past the limit.
    constexpr juce::int64 limitBytes = 1 << 20; // JACK's largest file is 352,255 bytes
    const auto tour = showOfSingers (96);
    const auto show = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("tour.talvor");
    ASSERT_EQ (saveSession (tour, show), "");
    ASSERT_GT (show.getSize(), limitBytes);

    std::signal (SIGXFSZ, SIG_IGN); // inherited: a write past the limit fails instead of ending TALVOR
    const std::vector<std::string> limited { "--fsize=" + std::to_string (limitBytes), TALVOR_APP_PATH,
                                             show.getFullPathName().toStdString() };
    const juce::String engineLine ("Creating engine with 48 channels");
    const juce::String failedLine ("AUTOSAVE FAILED: couldn't write the temporary file ");

    // The timer's autosave fails once the mixer stands (device scans can take long on a busy
    // machine); then a signal asks for the quit. JACK's files, made by now, are whole.
    const auto waitForFailedAutosave = [&] { return waitUntil (240000, [&] { return countStartingWith (failedLine) == 1; }); };
    {
        AppProcess app (limited, {}, "/usr/bin/prlimit");
        app.shareJackMetadata(); // the files it makes there are looked at
        ASSERT_TRUE (app.start());
        ASSERT_TRUE (waitForFailedAutosave()) << test::whereItStood (app);
        const auto empty = test::emptyJackMetadataFiles();
        EXPECT_TRUE (empty.empty()) << "left empty in " << test::jackMetadataFolder() << ": " << empty.front();
        app.signal (SIGTERM);
        ASSERT_TRUE (app.waitForExit (10000)) << "nothing waits for an answer; " << test::whereItStood (app);
        EXPECT_EQ (app.exitCode(), 0);
        EXPECT_EQ (countStartingWith (failedLine), 1) << logTexts().joinIntoString ("\n");
        expectNormalQuitInLog (engineLine);
        EXPECT_FALSE (lastSessionFile().exists());
    }

    // The bound is for a manager that never comes up; on a loaded machine its start can take
    // a while.
    const auto managerErrors = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getChildFile ("openbox-" + juce::String (::getpid()) + ".txt");
    auto wm = std::make_unique<AppProcess> (std::vector<std::string> { "--sm-disable" }, managerErrors.getFullPathName().toStdString(),
                                           "/usr/bin/openbox");
    ASSERT_TRUE (wm->start());
    bool ended = false;
    const bool managerUp = waitUntil (60000, [&]
    {
        if (wm->waitForExit (0))
            return ended = true;
        return test::shellOutput ("xprop -root _NET_SUPPORTING_WM_CHECK").contains ("window id");
    }) && ! ended;
    const auto managerEnd = ended ? "ended with " + juce::String (wm->exitCode()) + ": " + managerErrors.loadFileAsString().trim()
                                  : juce::String ("still running");
    ASSERT_TRUE (managerUp) << "openbox " << managerEnd;
    managerErrors.deleteFile();
    juce::Thread::sleep (1000); // the manager settles before the first window maps
    logFilePath().deleteFile();

    AppProcess app (limited, {}, "/usr/bin/prlimit");
    ASSERT_TRUE (app.start());
    const auto windowOf = [&] (const juce::String& title)
    {
        return test::shellOutput ("xdotool search --onlyvisible --pid " + juce::String (app.getPid()) + " --name '^" + title + "$' 2>/dev/null")
            .upToFirstOccurrenceOf ("\n", false, false);
    };
    const auto screenshot = [] (const juce::String& name)
    {
        test::shellOutput ("import -window root " + juce::File (TALVOR_BINARY_DIR).getChildFile (name + ".png").getFullPathName());
    };

    // The timer's autosave fails, and the banner says so.
    ASSERT_TRUE (waitForFailedAutosave()) << test::whereItStood (app);
    juce::Thread::sleep (500);
    screenshot ("startup-autosave-failed-banner");

    // Alt+F4 on the main window: the window manager asks it to close, as its close button does.
    juce::String alert;
    for (int attempt = 0; attempt < 3 && alert.isEmpty(); ++attempt)
    {
        const auto main = windowOf ("TALVOR");
        test::shellOutput ("xdotool windowactivate --sync " + main + " 2>/dev/null; xdotool key alt+F4");
        waitUntil (5000, [&] { return (alert = windowOf ("Autosave failed")).isNotEmpty(); });
    }
    ASSERT_TRUE (alert.isNotEmpty()) << test::whereItStood (app);
    // The quit's line is waited for: on a busy machine it was seen in the file only after the
    // alert had been found on the screen.
    EXPECT_TRUE (waitUntil (10000, [] { return countStartingWith ("Quit requested") >= 1; }));
    EXPECT_EQ (countStartingWith ("Quit requested"), 1) << logFilePath().getSize() << " bytes of log:\n" << logTexts().joinIntoString ("\n");
    juce::Thread::sleep (500);
    EXPECT_TRUE (app.isRunning() && ! app.waitForExit (0)) << "the alert waits for its answer";
    EXPECT_FALSE (logHas ("Process shutting down"));
    screenshot ("startup-autosave-failed-quit-alert");

    // Return answers it, and the program ends as a quit does.
    bool exited = false;
    for (int attempt = 0; attempt < 3 && ! exited; ++attempt)
    {
        test::shellOutput ("xdotool windowactivate --sync " + windowOf ("Autosave failed") + " 2>/dev/null; xdotool key Return");
        exited = app.waitForExit (5000);
    }
    ASSERT_TRUE (exited) << test::whereItStood (app);
    EXPECT_EQ (app.exitCode(), 0);
    expectNormalQuitInLog (engineLine);
    EXPECT_FALSE (lastSessionFile().exists());
}

// A JACK program killed at the wrong moment can leave JACK's shared database locked: every JACK
// client open on the machine then waits for good, whether a server runs or not. TALVOR started
// beside it still builds its mixer, with no JACK device: the log and the banner say that JACK
// did not answer, and a quit by signal ends the program at once, its thread still in JACK's
// library.
TEST (Startup, BesideAJackDatabaseLeftLockedTheMixerStandsSaysJackDidNotAnswerAndQuits)
{
    if (! test::hasOwnJackMetadata())
        GTEST_SKIP() << "this test would lock the machine's own JACK database: it needs one of its own";
    const auto locked = test::lockOwnJackMetadataAsAKilledClientLeavesIt();
    ASSERT_EQ (locked, "");
    writeChannelCount (8);
    const juce::String engineLine ("Creating engine with 8 channels");

    {
        AppProcess app;
        app.shareJackMetadata(); // the locked one
        ASSERT_TRUE (app.start());
        const auto mixerShows = [&]
        {
            return test::shellOutput ("xdotool search --onlyvisible --pid " + juce::String (app.getPid()) + " --name '^TALVOR$' 2>/dev/null")
                .isNotEmpty();
        };
        ASSERT_TRUE (waitUntil (appMs, mixerShows)) << test::whereItStood (app);
        EXPECT_EQ (countStartingWith ("JACK DID NOT ANSWER: opening the JACK client "), 1) << logTexts().joinIntoString ("\n");
        juce::Thread::sleep (500);
        test::shellOutput ("import -window root "
                           + juce::File (TALVOR_BINARY_DIR).getChildFile ("startup-jack-did-not-answer-desktop.png").getFullPathName());

        app.signal (SIGTERM);
        ASSERT_TRUE (app.waitForExit (10000)) << test::whereItStood (app);
        EXPECT_EQ (app.exitCode(), 0);
        expectNormalQuitInLog (engineLine);
    }

    // The banner of that mixer, built the same way in this process.
    RunningHere running;
    auto& application = running.application;
    ASSERT_NE (application.getApp(), nullptr);
    auto* mixer = dynamic_cast<ui::MixerView*> (application.getApp()->getMainWindow()->getContentComponent());
    ASSERT_NE (mixer, nullptr);
    EXPECT_EQ (mixer->getBannerText(), platform::JackClientGate::describeNotAnswering());
    EXPECT_TRUE (mixer->getBannerText().startsWith ("JACK did not answer within 10 seconds, so no JACK device can be used now."));
    EXPECT_TRUE (application.getApp()->getEngine()->getDeviceNames ("JACK", false).isEmpty());
    test::writeGalleryPng (test::snapshotOf (*mixer), "startup-jack-did-not-answer");
}
