#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace talvor
{
/** How the scan thread starts its scan children. */
struct ScanChildSettings
{
    /** The program started as the scan child: TALVOR itself in normal use. */
    juce::File executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    /** A child still running after this long is ended and its file counts as failed. */
    int timeoutMs = 30 * 60 * 1000;
    /** Told (on the scan thread) about every child started: its process id and file. */
    std::function<void (int pid, const juce::String& fileOrIdentifier)> onChildStarted;
};

/** Scans one plugin file in a child copy of the program, so that a plugin that crashes or
    hangs while loading cannot take this process down. One scanner per file; it runs on
    the catalog's scan thread and stops early when that thread is asked to stop. */
class ChildProcessScanner : public juce::KnownPluginList::CustomScanner
{
public:
    explicit ChildProcessScanner (ScanChildSettings settings);

    /** Runs the child for the file and reads the types it found. True when a result was
        read (the types are appended); false on a start failure, a crash, a non-zero exit,
        a time-out, a stop request or an unreadable result. */
    bool findPluginTypesFor (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override;

    /** True from the start of a scan until a result file was read. Scan thread only. */
    bool hasFailed() const noexcept { return failed; }
    /** True when the scan thread was asked to stop while the child still ran, and the
        child was ended for it. Scan thread only. */
    bool wasStopped() const noexcept { return stopped; }
    /** How long the child had run when a stop ended it, in ms (0 when not stopped). */
    double getStoppedAfterMs() const noexcept { return stoppedAfterMs; }

    /** Reads a scan result file: the types it lists, or false when it is missing, too
        big, not XML or has another root than TALVORSCAN (children that do not load as
        descriptions are skipped). */
    static bool readResultFile (const juce::File& file, juce::OwnedArray<juce::PluginDescription>& result);

private:
    ScanChildSettings settings;
    bool failed = false;  // scan thread only
    bool stopped = false; // scan thread only
    double stoppedAfterMs = 0.0; // scan thread only
};
} // namespace talvor
