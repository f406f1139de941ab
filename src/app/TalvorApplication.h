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

    /** A scan-child command line: at least four arguments, the first exactly "--talvor-scan". */
    static bool isScanChildCommandLine (const juce::StringArray& arguments);

    TalvorApp* getApp() const noexcept { return app.get(); }

private:
    /** Deletes what interrupted atomic writes of the per-user files left behind. */
    static void removeLeftoversOfInterruptedWrites();

    /** The per-user folder cannot be used: says so and ends the process with 1. */
    void reportUnusableFolder (const juce::String& problem);

    /** How long a quit asked for by a signal may wait for the message thread before the
        process is ended without it. */
    static constexpr int quitGraceMs = 5000;

    std::unique_ptr<platform::SingleInstance> singleInstance;
    std::unique_ptr<platform::QuitWatchdog> quitWatchdog;
    std::unique_ptr<TalvorApp> app;
    bool runningAsMixer = false;
};
} // namespace talvor
