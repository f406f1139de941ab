#include "app/TalvorApp.h"

#include "platform/Log.h"
#include "platform/XmlNesting.h"
#include "control/ControlCenter.h"
#include "control/XTouchSurface.h"
#include "engine/Engine.h"
#include "session/SessionFiles.h"
#include "ui/editors/AntiFeedbackEditor.h"
#include "ui/kit/Dialogs.h"
#include "ui/main/MainWindow.h"
#include "ui/windows/ChannelCountPicker.h"
#include "ui/windows/DeviceSettingsContent.h"
#include "ui/windows/SharedWindows.h"

#include <sys/stat.h>
#include <utility>

namespace talvor
{
namespace
{
TalvorApp* instance = nullptr; // message thread

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "TALVOR";
    options.filenameSuffix = ".settings";
    // On Linux the framework puts the folder under HOME: keep it in the per-user folder.
    options.folderName = ".config/TALVOR";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

/** Far more than the two keys the settings file holds. */
constexpr juce::int64 maxSettingsBytes = 1 << 20;

bool settingsTextIsReadable (const juce::File& file, juce::int64 size)
{
    if (size > maxSettingsBytes)
        return false;
    const auto text = file.loadFileAsString();
    return platform::xmlNestingWithin (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::String availableChannelCountsText()
{
    juce::StringArray counts;
    for (const int n : availableChannelCounts())
        counts.add (juce::String (n));
    return counts.joinIntoString (", ");
}
} // namespace

TalvorApp::TalvorApp()
{
    instance = this;
    // The devices page switches the surface and keeps the setting here.
    ui::setApplicationXTouchSwitch ({ [this] { return isXTouchEnabled(); },
                                      [this] (bool enabled) { setXTouchEnabled (enabled); },
                                      [this] { return getXTouchSurface(); } });
    // The built-in plugin shows its own editor (the plugin layer cannot name it itself).
    ui::installAntiFeedbackEditor();
    // Before this run loads any plugin: a load that took the last run down is skipped.
    loadsThatEndedLastRun = PluginLoadMarker::takeOverInterruptedLoads();

    auto options = settingsOptions();
    const auto file = options.getDefaultFile();
    struct stat info {};
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode))
    {
        // Reading a pipe or device would block for good, and a folder cannot be written:
        // run on the defaults and leave the thing where it is.
        logLine ("Settings file " + file.getFullPathName() + " is not a regular file; running with the default settings,"
                 " which are not saved");
        options.folderName = file.getSiblingFile ("settings unavailable").getFullPathName();
        options.doNotSave = true;
    }
    else if (S_ISREG (info.st_mode) && ! settingsTextIsReadable (file, info.st_size))
    {
        // The framework's parser would read it whole and recurse through every level: it is
        // set aside, and a fresh file is written when a setting is saved.
        const auto aside = file.getSiblingFile (file.getFileName() + ".unreadable");
        file.moveFileTo (aside);
        logLine ("Settings file " + file.getFullPathName() + " is larger than " + juce::String (maxSettingsBytes / 1024)
                 + " KB or nested deeper than " + juce::String (platform::maxXmlNestingDepth)
                 + " levels; it was moved to " + aside.getFullPathName() + " and the default settings are used");
    }
    settings.setStorageParameters (options);

    auto& props = getSettings();
    if (! props.isValidFile())
        logLine ("Settings file " + file.getFullPathName() + " couldn't be read; starting with the default settings"
                 " (the file is replaced when a setting is saved)");

    const int count = props.getIntValue (channelCountKey, 0);
    if (props.containsKey (channelCountKey) && ! isAvailableChannelCount (count))
        logLine ("Settings: the channel count \"" + props.getValue (channelCountKey) + "\" is not one of "
                 + availableChannelCountsText() + "; it is replaced by the count picked now");

    if (isAvailableChannelCount (count))
        startEngine (count, std::nullopt);
    else
        showChannelCountPicker();
}

TalvorApp::~TalvorApp()
{
    // Open sheets and alerts may point at the engine: close them before anything goes.
    ui::closeAllSheets();
    mainWindow.reset();
    ui::destroySharedWindows();
    xtouchSurface.reset();
    controlCenter.reset();
    engine.reset();
    instance = nullptr;
    ui::setApplicationXTouchSwitch ({});
    pendingSessionFile.reset();
    pendingSession.reset();
}

TalvorApp* TalvorApp::getInstance() noexcept
{
    return instance;
}

juce::PropertiesFile& TalvorApp::getSettings()
{
    return *settings.getUserSettings();
}

void TalvorApp::tearDownGraph()
{
    // Sheets and alerts may show the engine: they go before it.
    ui::closeAllSheets();
    mainWindow.reset();
    xtouchSurface.reset();
    controlCenter.reset();
    engine.reset();
}

void TalvorApp::startEngine (int channelCount, std::optional<SessionState> pending)
{
    pickPending = false;
    auto& props = getSettings();
    props.setValue (channelCountKey, channelCount);
    props.saveIfNeeded();

    tearDownGraph();

    logLine ("Creating engine with " + juce::String (channelCount) + " channels");

    // The session to apply is read first, so that the devices it names are looked for on the
    // engine's scanner thread while everything else is built.
    std::optional<Engine::LastSession> last;
    const SessionState* toApply = nullptr;
    if (! pending.has_value())
    {
        last = Engine::readLastSession();
        if (last->error.isEmpty() && (int) last->session.channels.size() <= channelCount)
            toApply = &last->session;
    }
    else if ((int) pending->channels.size() <= channelCount)
    {
        toApply = &*pending;
    }

    engine = std::make_unique<Engine> (channelCount, devicesToFind (toApply));
    controlCenter = std::make_unique<ControlCenter> (*engine);
    xtouchSurface = std::make_unique<XTouchSurface> (*engine);
    if (props.getBoolValue (xtouchEnabledKey, false))
        xtouchSurface->enable();

    // What the window needs that the devices do not: made while the drivers are asked.
    ui::ensureSharedWindows();
    ui::prepareMainWindow();

    // The session restored here does not load again a plugin whose load took an earlier run
    // down; a session the user opens does.
    engine->setSkippingInterruptedPlugins (true);

    bool sessionNamesDevice = false;
    if (! pending.has_value())
    {
        // A restored session that named a device this machine lacks says so in the status text.
        if (engine->restoreLastSession (*last))
            sessionNamesDevice = engine->getMainDeviceSelection().has_value()
                              || engine->getStatusText().contains ("Couldn't find audio device");
    }
    else if (toApply != nullptr)
    {
        engine->applySession (*pending);
        sessionNamesDevice = pending->mainDeviceUID.has_value();
    }
    engine->setSkippingInterruptedPlugins (false);
    engine->reportLoadsThatEndedLastRun (std::exchange (loadsThatEndedLastRun, {}));

    mainWindow = ui::createMixerWindow (*engine, *controlCenter, *this); // the view lists the devices

    if (! sessionNamesDevice && ! engine->getMainDeviceSelection().has_value())
        chooseFirstAudioDevice();
    engine->endStartupDevices();

    if (pendingSessionFile.has_value())
    {
        const auto path = *pendingSessionFile;
        pendingSessionFile.reset();
        mainWindow->toFront (true);

        SessionState session;
        const auto error = readSessionFile (juce::File (path), session);
        if (error.isEmpty())
            engine->applySession (session);
        else
            showOpenError (error);
    }
}

DeviceDiscovery::Request TalvorApp::devicesToFind (const SessionState* session)
{
    DeviceDiscovery::Request request;
    if (session == nullptr)
    {
        request.firstDevice = true;
        return request;
    }

    for (const auto& uid : { session->mainDeviceUID, session->masterOutputDeviceUID,
                             ControlCenter::getLTCDeviceUID (session->participantData) })
        if (uid.has_value())
            request.uids.add (*uid);
    request.firstDevice = ! session->mainDeviceUID.has_value();
    return request;
}

void TalvorApp::chooseFirstAudioDevice()
{
    if (auto device = engine->findFirstDevice())
    {
        logLine ("No audio device chosen yet: using " + device->typeName + " " + device->getDisplayName());
        engine->setMainDevice (*device);
    }
}

void TalvorApp::showChannelCountPicker()
{
    tearDownGraph();

    auto mode = ui::PickerMode::initial;
    if (pendingSession.has_value())
        mode = pendingSession->channels.empty() ? ui::PickerMode::newSession : ui::PickerMode::changeChannelCount;

    ui::ensureSharedWindows();
    pickPending = false;
    mainWindow = ui::createChannelCountPickerWindow (mode, [this] (int count)
    {
        // A second click (or two clicks drained in one turn of the loop) must not build
        // a second engine without the pending session.
        if (pickPending)
            return;
        pickPending = true;
        auto pending = std::move (pendingSession);
        pendingSession.reset();
        // Build the mixer from the message loop, never inside the picker's own click.
        juce::MessageManager::callAsync ([count, pending = std::move (pending)]() mutable
        {
            if (auto* app = TalvorApp::getInstance())
                app->startEngine (count, std::move (pending));
        });
    });
}

void TalvorApp::newSession()
{
    if (engine != nullptr)
        engine->stop();
    pendingSession = SessionState {};
    getSettings().removeValue (channelCountKey);
    showChannelCountPicker();
}

void TalvorApp::changeChannelCount()
{
    if (engine != nullptr)
    {
        engine->stop();
        pendingSession = engine->captureSession();
    }
    getSettings().removeValue (channelCountKey);
    showChannelCountPicker();
}

void TalvorApp::openSession (const juce::String& path)
{
    if (engine == nullptr)
    {
        pendingSessionFile = path;
        return;
    }

    if (mainWindow != nullptr)
        mainWindow->toFront (true);

    const auto error = engine->openSession (juce::File (path));
    if (error.isNotEmpty())
        showOpenError (error);
}

void TalvorApp::showOpenError (const juce::String& error)
{
    ui::showError ("Couldn't open session", error, nullptr);
}

void TalvorApp::autosaveAndStop()
{
    if (engine == nullptr)
        return;

    engine->autosave();            // the session as it is now, written on the writer's thread
    engine->stop();                // meanwhile
}

juce::String TalvorApp::finishAutosave()
{
    if (engine == nullptr)
        return {};

    engine->finishSessionWrites();
    return engine->getAutosaveProblem();
}

void TalvorApp::setXTouchEnabled (bool enabled)
{
    auto& props = getSettings();
    props.setValue (xtouchEnabledKey, enabled);
    props.saveIfNeeded();
    if (xtouchSurface != nullptr)
    {
        if (enabled)
            xtouchSurface->enable();
        else
            xtouchSurface->disable();
    }
}

bool TalvorApp::isXTouchEnabled()
{
    return getSettings().getBoolValue (xtouchEnabledKey, false);
}

std::optional<juce::String> TalvorApp::findSessionArgument (const juce::String& commandLine)
{
    const auto tokens = juce::StringArray::fromTokens (commandLine, " ", "\"");
    for (const auto& token : tokens)
    {
        const auto path = token.unquoted().trim();
        if (! juce::File::isAbsolutePath (path))
            continue;
        const juce::File file (path);
        if (file.existsAsFile() && file.hasFileExtension ("talvor;json"))
            return path;
    }
    return std::nullopt;
}
} // namespace talvor
