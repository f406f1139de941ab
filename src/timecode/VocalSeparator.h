#pragma once

// The client of the external vocal separator tool: finds the tool, runs it on a song's
// reference file with progress read from its output, lets the job be cancelled, and tells
// what went wrong in words a user can act on. Runs on a song's analysis thread; only
// CancelHandle::cancel is called from elsewhere (the message thread).
//
// The tool (not part of TALVOR) is an executable named talvor_vocal_separator or
// talvor-vocal-separator, next to TALVOR or in ~/.config/TALVOR/VocalSeparator, in either
// place also in a subfolder named after it. It is called with the input WAV path and the
// output WAV path, prints progress as "42%|" bars on standard output or error, and succeeds
// with exit code 0 and the output file written.

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace talvor
{
namespace platform
{
class ChildProcess;
}

namespace vocalsep
{
/** The cancel flag of one job, shared by the control centre's job list and the job's
    analysis thread. A handle serves one job; cancelling is final. */
struct CancelHandle
{
    /** Marks the job cancelled and, while the tool runs, ends it with everything it started.
        Any thread. */
    void cancel();
    bool isCancelled();

    /** Runs fn under the lock unless the job has been cancelled; true when it ran. What fn
        does (such as putting a finished file in place) has then happened before any cancel,
        or not at all: whoever cancels and then removes the job's files finds all of them. */
    bool runUnlessCancelled (const std::function<void()>& fn);

    std::mutex mutex;
    bool cancelled = false;                    // guarded by mutex
    platform::ChildProcess* process = nullptr; // guarded by mutex: set while the tool runs
};

struct SeparationFailure
{
    enum class Kind : int
    {
        notAvailable = 0, // no tool found
        launchFailed = 1, // the process did not start
        exitCode = 2,     // the tool ended with a non-zero exit code, or was killed by a signal
        noOutputFile = 3, // exit code 0, but no output file
        cancelled = 4
    };

    Kind kind = Kind::notAvailable;
    juce::String message;
    /** The exit code; for a tool killed by a signal, 128 + the signal (as a shell counts). */
    int exitCode = 0;
    /** Set when the tool was killed by a signal: its number. */
    int signal = 0;
    /** What the tool printed, at most its last outputLimitBytes. */
    juce::String output;
};

/** How much of the tool's output is kept in memory: its last 64 KiB. */
constexpr size_t outputLimitBytes = 64 * 1024;
/** How much of that output a failure text shows at most: its last characters. */
constexpr int describedOutputCharacters = 2000;

/** The folders searched for the tool, in order: the running program's folder and
    VocalSeparator in the per-user folder. */
juce::Array<juce::File> separatorSearchFolders();

/** The first executable file found: in each folder, for each of the two names, first
    folder/name, then folder/name/name. Empty when there is none. */
juce::File findSeparatorTool();

/** Runs the tool on the input file, writing outputFile, and calls progress (0..1, on this
    thread) as the tool reports it. Empty on success (the output file exists); otherwise
    the failure. Returns once the tool and everything it started have ended, or the job was
    cancelled. Never throws. */
std::optional<SeparationFailure> separateVocals (const juce::String& inputWavPath, const juce::File& outputFile,
                                                 const std::function<void (double)>& progress,
                                                 const std::shared_ptr<CancelHandle>& handle);

/** The text a user is shown for a failure. */
juce::String describe (const SeparationFailure& failure);

/** The first run of one to three digits directly followed by "%|" in the line, scanning
    from the left ("1234%|" gives 234). */
std::optional<int> parseProgressPercent (const juce::String& line);

/** Collects the tool's output chunk by chunk: keeps the last outputLimitBytes of it, splits
    it into lines at CR or LF and reports each progress value. A chunk that is not valid
    UTF-8 is dropped. */
class OutputCollector
{
public:
    explicit OutputCollector (std::function<void (double)> progress);

    void addChunk (const char* data, size_t size);

    /** Everything kept so far (the end of the output when it was longer than the limit). */
    juce::String getOutput() const;

    /** The longest line looked at for progress; a longer line is cut there. */
    static constexpr size_t maxLineBytes = 64 * 1024;

private:
    void keepTail();

    std::function<void (double)> progress;
    std::string output; // UTF-8, at most 2 * outputLimitBytes between trims
    std::string line;   // the unfinished line
};
} // namespace vocalsep
} // namespace talvor
