#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include "engine/DeviceScanner.h"
#include "plugins/PluginLoadMarker.h"
#include "session/SessionModel.h"
#include "ui/main/AppCommands.h"

#include <memory>
#include <optional>
#include <vector>

namespace talvor
{
class Engine;
class ControlCenter;
class XTouchSurface;
namespace ui { class MainWindow; }

/** The one object of a mixer process: owns the settings file and the running graph
    (engine, control centre, X-Touch surface, main window) and rebuilds it when the
    channel count changes. Message thread only. */
class TalvorApp : public ui::AppCommands
{
public:
    TalvorApp();
    ~TalvorApp() override;

    /** The process-wide instance; null before construction and after destruction. */
    static TalvorApp* getInstance() noexcept;

    void startEngine (int channelCount, std::optional<SessionState> pendingSession);
    void showChannelCountPicker();
    void newSession() override;
    void changeChannelCount() override;
    void openSession (const juce::String& path);
    /** The quit's last step before the message loop ends: autosaves, then stops the engine
        while the session is written out on the writer's thread. Does not wait for the disk. */
    void autosaveAndStop();
    /** Waits until the autosave asked for is on disk (written, flushed and renamed into
        place); where and why it failed, empty when it was saved or there is no engine. */
    juce::String finishAutosave();
    void setXTouchEnabled (bool enabled);
    bool isXTouchEnabled();

    /** The first token of a command line that names an existing session file
        (absolute path, extension talvor or json). */
    static std::optional<juce::String> findSessionArgument (const juce::String& commandLine);

    Engine* getEngine() const noexcept { return engine.get(); }
    ControlCenter* getControlCenter() const noexcept { return controlCenter.get(); }
    XTouchSurface* getXTouchSurface() const noexcept { return xtouchSurface.get(); }
    ui::MainWindow* getMainWindow() const noexcept { return mainWindow.get(); }
    juce::PropertiesFile& getSettings();

    static constexpr const char* channelCountKey = "talvorChannelCount";
    static constexpr const char* xtouchEnabledKey = "xtouchEnabled";

private:
    void tearDownGraph();
    /** Gives an engine without an audio device the first one the system offers (a running
        JACK server's "system" first), so that Start plays at once; the devices page changes it. */
    void chooseFirstAudioDevice();
    /** What the engine looks for while it is built: the devices the session to apply names
        (none: no session applies), and the first device when it names no main device. */
    static DeviceDiscovery::Request devicesToFind (const SessionState* session);
    void showOpenError (const juce::String& error);

    juce::ApplicationProperties settings;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<ControlCenter> controlCenter;
    std::unique_ptr<XTouchSurface> xtouchSurface;
    std::optional<SessionState> pendingSession;
    std::optional<juce::String> pendingSessionFile;
    std::unique_ptr<ui::MainWindow> mainWindow;
    /** The plugin loads that took the last run down, taken over at construction before any
        plugin loads; the first engine built names them in its status text. */
    std::vector<PluginLoadRecord> loadsThatEndedLastRun;
    /** Set when the picker handed a count to the message loop; later picks are ignored
        until that engine is built. */
    bool pickPending = false;

    JUCE_DECLARE_NON_COPYABLE (TalvorApp)
};
} // namespace talvor
