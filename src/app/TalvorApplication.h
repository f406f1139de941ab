#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace talvor
{
class TalvorApp;
namespace platform { class SingleInstance; class QuitWatchdog; }

/** The framework's application object: runs the executable either as the plugin-scan child
    or as the mixer. */
class TalvorApplication : public juce::JUCEApplication
{
public:
    TalvorApplication();
    ~TalvorApplication() override;

    const juce::String getApplicationName() override { return "TALVOR"; }
    const juce::String getApplicationVersion() override { return "1.0.26"; }
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** A quit asked for by the person (window, menu) or by a signal: logs it, autosaves and
        stops the engine, then ends the message loop. When that autosave failed, a person's
        quit first says so in an alert that must be answered; a signal's quit never waits. */
    void requestQuit (bool fromSignal);

    /** A scan-child command line: at least four arguments, the first exactly "--talvor-scan". */
    static bool isScanChildCommandLine (const juce::StringArray& arguments);

    TalvorApp* getApp() const noexcept { return app.get(); }

private:
    /** Deletes what interrupted atomic writes of the per-user files left behind. */
    static void removeLeftoversOfInterruptedWrites();

    /** The per-user folder cannot be used: says so and ends the process with 1. */
    void reportUnusableFolder (const juce::String& problem);

    /** Says that the quit's autosave failed and quits once the person answered. */
    void tellUnsavedQuit (const juce::String& problem);

    /** How long a quit asked for by a signal may wait for the message thread before the
        process is ended without it. */
    static constexpr int quitGraceMs = 5000;
    // Outside a plugin load the message thread is doing the program's own work (a start-up
    // on a loaded machine), which ends: the quit waits for it longer.
    static constexpr int busyQuitGraceMs = 30000;

    std::unique_ptr<platform::SingleInstance> singleInstance;
    std::unique_ptr<platform::QuitWatchdog> quitWatchdog;
    std::unique_ptr<TalvorApp> app;
    bool runningAsMixer = false;
    bool quitRequested = false;                                   // message thread
    juce::Component::SafePointer<juce::Component> unsavedQuitAlert; // message thread
};
} // namespace talvor
