#include "app/TalvorApplication.h"

#include "platform/Log.h"
#include "app/TalvorApp.h"
#include "platform/QuitSignals.h"
#include "platform/SingleInstance.h"
#include "platform/UserFolders.h"
#include "plugins/PluginCatalog.h"
#include "plugins/PluginPresetStore.h"
#include "plugins/ScanChild.h"
#include "session/AtomicFile.h"
#include "session/SessionFiles.h"
#include "ui/kit/Dialogs.h"

namespace talvor
{
TalvorApplication::TalvorApplication() = default;
TalvorApplication::~TalvorApplication() = default;

bool TalvorApplication::isScanChildCommandLine (const juce::String& commandLine)
{
    const auto tokens = juce::StringArray::fromTokens (commandLine, " ", "\"");
    return tokens.size() >= 4 && tokens[0] == "--talvor-scan";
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
                                       presetIndex + ".bak" };

    const auto removed = removeTemporaryFilesOf (platform::userDataFolder(), ownFiles);
    if (removed.isEmpty())
        return;

    logLine ("Removed " + juce::String (removed.size()) + " temporary file(s) left by interrupted writes from "
             + platform::userDataFolder().getFullPathName());
}

void TalvorApplication::initialise (const juce::String& commandLine)
{
    if (isScanChildCommandLine (commandLine))
    {
        const auto tokens = juce::StringArray::fromTokens (commandLine, " ", "\"");
        const int result = runPluginScanChild (tokens[1].unquoted(), tokens[2].unquoted(), juce::File (tokens[3].unquoted()));
        setApplicationReturnValue (result);
        quit();
        return;
    }

    singleInstance = std::make_unique<platform::SingleInstance> (platform::userDataFolder());
    if (! singleInstance->acquire())
    {
        // Another TALVOR of this user runs: hand the command line over and leave.
        const bool delivered = singleInstance->handOver (commandLine.trim());
        singleInstance.reset();
        setApplicationReturnValue (delivered ? 0 : 1);
        quit();
        return;
    }

    runningAsMixer = true;
    logLine ("Process start: " + platform::executableFileName() + ", command line \"" + commandLine.trim() + "\"");
    removeLeftoversOfInterruptedWrites();

    singleInstance->startListening ([] (const juce::String& handedOver) {
        juce::MessageManager::callAsync ([handedOver] {
            if (auto* self = juce::JUCEApplicationBase::getInstance())
                self->anotherInstanceStarted (handedOver);
        });
    });

    platform::installQuitSignalHandlers ([] {
        juce::MessageManager::callAsync ([] {
            if (auto* self = juce::JUCEApplicationBase::getInstance())
                self->systemRequestedQuit();
        });
    });

    app = std::make_unique<TalvorApp>();

    if (auto session = TalvorApp::findSessionArgument (commandLine))
        app->openSession (*session);
}

void TalvorApplication::shutdown()
{
    if (! runningAsMixer)
        return;

    platform::removeQuitSignalHandlers();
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
    logLine ("Quit requested");
    // Sheets and alerts still open would otherwise outlive the engine they show.
    ui::closeAllSheets();
    if (app != nullptr)
        app->autosaveAndStop();
    quit();
}
} // namespace talvor
