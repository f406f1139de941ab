#pragma once

#include <juce_core/juce_core.h>

#include "session/SessionFiles.h"
#include "session/SessionModel.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace talvor
{
/** Writes session files on one background thread, one file at a time and in the order they
    were asked for, so that the message thread only captures the session and hands it over.

    An autosave that is still waiting when a newer one of the same file arrives is dropped:
    the newer state is written in its place, never an older one over a newer one. An autosave
    whose text is the same as the last one written to its file (and that file is still
    there) writes nothing. "Save" goes through the same queue and waits for its own result.

    The autosave's log lines (failures once per run of failures, recovery, a slow autosave)
    are written from the writer thread, in the order of the autosaves.

    The sessions handed over must not share mutable state with anything else: their
    participant data is a deep copy (captureForWriting). */
class SessionWriter
{
public:
    SessionWriter();
    /** Finishes every write asked for, then stops the thread. */
    ~SessionWriter();

    /** One autosave as the message thread captured it. */
    struct Autosave
    {
        std::optional<SessionState> session; // empty when the capture failed
        /** When not empty, the session's snapshot list (immutable shared copies; the writer
            fills the session's list from them). */
        std::vector<std::shared_ptr<const Snapshot>> snapshots;
        juce::String captureFailure;          // then the log line that says why
        juce::String captureError;            // and what the capture threw, for the user
        juce::File target;
        bool keepPreviousFirst = false;       // copy the old file to its backup before writing
        double captureMs = 0.0;               // time the capture took on the message thread
    };

    /** Queues an autosave and returns at once. */
    void queueAutosave (Autosave autosave);

    /** Writes session to target in the multi-line layout after everything asked for before,
        and waits for the outcome. */
    SessionFileWrite save (SessionState session, const juce::File& target);

    /** Waits until every write asked for so far is done. */
    void finish();

    /** What the writer did so far (any thread): autosaves written to disk, and autosaves
        that wrote nothing because their text had not changed. */
    int getNumAutosavesWritten() const noexcept { return autosavesWritten.load(); }
    int getNumAutosavesUnchanged() const noexcept { return autosavesUnchanged.load(); }

    /** Called on the writer thread after each autosave that reached the disk (tests). */
    std::function<void (const juce::File&)> onAutosaveWritten;

    /** What went wrong with the latest autosave (any thread): empty while autosaves succeed,
        else where and why, for the user, such as "couldn't write a new copy of
        /home/x/.config/TALVOR/LastSession.talvor (No space left on device)". Every autosave
        that was written or failed sets it; one whose text had not changed leaves it. */
    juce::String getAutosaveProblem() const;

    /** Called on the writer thread after every autosave that was written or failed, once
        getAutosaveProblem tells its outcome. Set before the first autosave is queued. */
    std::function<void()> onAutosaveOutcome;

private:
    struct Job;

    void run();
    void runAutosave (Autosave& job);
    void failOnce (const juce::String& line);
    void autosaveEnded (const juce::String& problem);

    mutable std::mutex lock;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Job>> queue; // guarded by lock
    bool busy = false;                      // guarded by lock: a job is being written
    bool quitting = false;                  // guarded by lock
    juce::String autosaveProblem;           // guarded by lock

    // Writer thread only.
    bool autosaveFailed = false;
    std::optional<std::array<uint64_t, 3>> lastAutosaveText; // hash of the last text written

    juce::File lastAutosaveTarget;

    std::atomic<int> autosavesWritten { 0 }, autosavesUnchanged { 0 };

    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (SessionWriter)
};

/** A session captured for writing on another thread: participant data deeply copied, so the
    writer never reads objects the message thread may still change. */
SessionState captureForWriting (SessionState captured);
} // namespace talvor
