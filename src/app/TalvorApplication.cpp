#include "app/TalvorApplication.h"

#include "platform/Log.h"
#include "app/TalvorApp.h"
#include "platform/DesktopWindows.h"
#include "platform/QuitSignals.h"
#include "platform/QuitWatchdog.h"
#include "platform/SingleInstance.h"
#include "platform/UserFolders.h"
#include "plugins/PluginCatalog.h"
#include "plugins/PluginLoadMarker.h"
#include "plugins/PluginPresetStore.h"
#include "plugins/ScanChild.h"
#include "session/AtomicFile.h"
#include "session/SessionFiles.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/FontFaces.h"

#include <cstdio>

namespace talvor
{
namespace
{
/** A warning box with one "Quit" button (Return and Escape press it too) that ends the
    program. Laid out completely, it goes on the desktop at its whole size: a window manager
    slow to follow a box that grows on the desktop could leave it at a smaller size, its
    button out of reach. */
juce::AlertWindow* showQuitAlert (const juce::String& title, const juce::String& message)
{
    auto* alert = new juce::AlertWindow (title, message, juce::MessageBoxIconType::WarningIcon);
    alert->addButton ("Quit", 1, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));
    platform::addToDesktopAtItsBounds (*alert);
    alert->enterModalState (true, juce::ModalCallbackFunction::create ([] (int) { juce::JUCEApplicationBase::quit(); }), true);
    return alert;
}
} // namespace

TalvorApplication::TalvorApplication() = default;
TalvorApplication::~TalvorApplication()
{
    // The signal thread calls into the watchdog: it goes first, also when shutdown never ran.
    platform::removeQuitSignalHandlers();
}

bool TalvorApplication::isScanChildCommandLine (const juce::StringArray& arguments)
{
    return arguments.size() >= 4 && arguments[0] == "--talvor-scan";
}

bool TalvorApplication::moreThanOneInstanceAllowed()
{
    // The framework's own single-instance check is machine-wide on Linux and cannot hand a
    // command line over. One mixer per user is kept by our own per-user lock in initialise,
    // which lets only scan children run beside a running instance.
    return true;
}

void TalvorApplication::removeLeftoversOfInterruptedWrites()
{
    // Only this instance writes these files, and it has not started writing yet: any
    // temporary file of theirs is what an interrupted write (a crash, a power cut) left.
    const auto presetIndex = PluginPresetStore::getDefaultIndexFile().getFileName();
    const juce::StringArray ownFiles { lastSessionFile().getFileName(), lastSessionBackupFile().getFileName(),
                                       "TALVOR.settings", PluginCatalog::getKnownListFile().getFileName(),
                                       PluginCatalog::getScanSettingsFile().getFileName(), presetIndex,
                                       presetIndex + ".bak", PluginLoadMarker::getInterruptedListFile().getFileName() };

    const auto removed = removeTemporaryFilesOf (platform::userDataFolder(), ownFiles);
    if (removed.isEmpty())
        return;

    logLine ("Removed " + juce::String (removed.size()) + " temporary file(s) left by interrupted writes from "
             + platform::userDataFolder().getFullPathName());
}

void TalvorApplication::initialise (const juce::String& commandLine)
{
    // The scan child takes its arguments as the parent passed them: the joined command line
    // cannot be split back safely when a plugin's path holds a quote.
    const auto arguments = getCommandLineParameterArray();
    if (isScanChildCommandLine (arguments))
    {
        const int result = runPluginScanChild (arguments[1], arguments[2], juce::File (arguments[3]));
        setApplicationReturnValue (result);
        quit();
        return;
    }

    singleInstance = std::make_unique<platform::SingleInstance> (platform::userDataFolder());
    const auto acquired = singleInstance->acquire();
    using Outcome = platform::SingleInstance::Acquisition::Outcome;
    if (acquired.outcome == Outcome::heldByAnother)
    {
        // Another TALVOR of this user runs: hand the command line over and leave.
        const bool delivered = singleInstance->handOver (commandLine.trim());
        singleInstance.reset();
        setApplicationReturnValue (delivered ? 0 : 1);
        quit();
        return;
    }
    if (acquired.outcome == Outcome::unusableFolder)
    {
        singleInstance.reset();
        reportUnusableFolder (acquired.problem);
        return;
    }

    runningAsMixer = true;
    // First, while no other thread of ours runs: the embedded faces, without the list of the
    // machine's installed fonts, which the mixer never draws with.
    ui::fontfaces::prepareWithoutInstalledFonts();
    logLine ("Process start: " + platform::executableFileName() + ", command line \"" + commandLine.trim() + "\"");
    removeLeftoversOfInterruptedWrites();

    singleInstance->startListening (
        [] (const juce::String& handedOver) {
            juce::MessageManager::callAsync ([handedOver] {
                if (auto* self = juce::JUCEApplicationBase::getInstance())
                    self->anotherInstanceStarted (handedOver);
            });
        },
        [] (const juce::String& reason) { logLine ("Refused a hand-over from another launch: " + reason); });

    // A quit by signal that the message thread never takes up (stuck in a plugin) still ends
    // the process.
    quitWatchdog = std::make_unique<platform::QuitWatchdog> (quitGraceMs, busyQuitGraceMs, [] {
        return PluginLoadMarker::describeLoadsInProgress();
    });
    platform::installQuitSignalHandlers ([watchdog = quitWatchdog.get()] {
        watchdog->quitRequested();
        juce::MessageManager::callAsync ([] {
            if (auto* self = dynamic_cast<TalvorApplication*> (juce::JUCEApplicationBase::getInstance()))
                self->requestQuit (true);
        });
    });

    app = std::make_unique<TalvorApp>();

    if (auto session = TalvorApp::findSessionArgument (commandLine))
        app->openSession (*session);
}

void TalvorApplication::reportUnusableFolder (const juce::String& problem)
{
    // Not "another instance is running": nothing can start without this folder. Said on
    // stderr, in the log when it can still be written, and in an alert when there is a
    // display; the process then ends with 1.
    const auto folder = platform::userDataFolder().getFullPathName();
    const juce::String title ("TALVOR can't start");
    const auto message = problem + (problem.endsWithChar ('.') ? "" : ".") + "\n\nTALVOR keeps its settings, log and last session in " + folder
                       + ". Make that a folder you can write to, then start TALVOR again.";

    std::fprintf (stderr, "%s: %s\n", title.toRawUTF8(), message.replace ("\n\n", " ").toRawUTF8());
    std::fflush (stderr);
    logLine (title + ": " + problem);

    setApplicationReturnValue (1);
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        quit();
        return;
    }
    showQuitAlert (title, message);
}

void TalvorApplication::shutdown()
{
    if (! runningAsMixer)
        return;

    platform::removeQuitSignalHandlers();
    quitWatchdog.reset();
    // The last session is on disk before the process goes (a slow write says so first).
    if (app != nullptr)
        app->finishAutosave();
    logLine ("Process shutting down");
    app.reset();
    singleInstance.reset(); // stops the hand-over listener and releases the lock
}

void TalvorApplication::anotherInstanceStarted (const juce::String& commandLine)
{
    logLine ("Another launch handed over to this instance: \"" + commandLine.trim() + "\"");
    if (app != nullptr)
        if (auto session = TalvorApp::findSessionArgument (commandLine))
            app->openSession (*session);
}

void TalvorApplication::systemRequestedQuit()
{
    requestQuit (false);
}

void TalvorApplication::requestQuit (bool fromSignal)
{
    // The message thread has the quit in hand: the watchdog need not end the process.
    if (quitWatchdog != nullptr)
        quitWatchdog->quitTakenUp();

    if (quitRequested)
    {
        // The quit ran already and its alert waits for an answer; a signal does not wait.
        if (fromSignal)
        {
            delete unsavedQuitAlert.getComponent();
            quit();
        }
        return;
    }
    quitRequested = true;

    logLine ("Quit requested");
    // Sheets and alerts still open would otherwise outlive the engine they show.
    ui::closeAllSheets();
    if (app != nullptr)
        app->autosaveAndStop();

    // A quit by signal, or without a display, tells nobody of a failed autosave: the message
    // loop ends while the disk takes the session, and shutdown waits for it.
    if (fromSignal || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        quit();
        return;
    }

    const auto problem = app != nullptr ? app->finishAutosave() : juce::String();
    if (problem.isEmpty())
    {
        quit();
        return;
    }
    tellUnsavedQuit (problem);
}

void TalvorApplication::tellUnsavedQuit (const juce::String& problem)
{
    unsavedQuitAlert = showQuitAlert ("Autosave failed",
                                      "TALVOR couldn't save the session while quitting: " + problem
                                          + ".\n\nThe changes made since the last successful autosave will be missing "
                                            "when TALVOR starts again.");
}
} // namespace talvor
