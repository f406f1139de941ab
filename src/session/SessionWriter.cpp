/*
 * Runs one writer thread that takes jobs from a lock-guarded queue: autosaves, which are hashed
 * and skipped when their text is unchanged, and saves, whose caller blocks on a promise.
 * queueAutosave and save push jobs and wake the thread through changed; run pops one at a time and
 * marks busy, so finish and the destructor can wait for the queue to drain. The hash, failure flag
 * and last target are touched only on the writer thread; the problem text is shared under the
 * lock.
 */
#include "session/SessionWriter.h"

#include "session/AtomicFile.h"
#include "session/JsonText.h"
#include "session/SessionFormat.h"
#include "platform/Log.h"

#include <cstring>
#include <exception>
#include <future>

namespace talvor
{
namespace
{
/** Two 64-bit lanes over the text, eight bytes at a time, pieces of any size. Tells whether
    an autosave's text is the one written last; a changed text giving the same pair by
    chance is not a practical concern. */
class TextHasher
{
public:
    // Bytes left over from an earlier call first top up carry to a whole word, then whole words
    // are read straight from data, and the rest is carried: adding 3 bytes and then 10 hashes one
    // word of 3 + 5 bytes and carries 5.
    void add (const char* data, size_t size) noexcept
    {
        length += size;

        while (size > 0 && carried > 0 && carried < 8)
        {
            carry[carried++] = static_cast<unsigned char> (*data++);
            --size;
        }
        if (carried == 8)
        {
            word (load (carry));
            carried = 0;
        }

        for (; size >= 8; data += 8, size -= 8)
            word (load (reinterpret_cast<const unsigned char*> (data)));

        for (; size > 0; --size)
            carry[carried++] = static_cast<unsigned char> (*data++);
    }

    std::array<uint64_t, 3> result() noexcept
    {
        if (carried > 0)
        {
            // The last partial word is zero-padded. Length is folded into both lanes and also
            // returned, so "ab" and "ab" plus a zero byte still differ.
            std::memset (carry + carried, 0, 8 - carried);
            word (load (carry));
            carried = 0;
        }
        return { mix (a ^ length), mix (b + length), length };
    }

private:
    uint64_t a = 0x9e3779b97f4a7c15ULL, b = 0xc2b2ae3d27d4eb4fULL, length = 0;
    unsigned char carry[8] {};
    size_t carried = 0;

    static uint64_t load (const unsigned char* p) noexcept
    {
        uint64_t w;
        // memcpy reads the eight bytes at any alignment. Byte order follows the host, which does
        // not matter because hashes are only compared within one run.
        std::memcpy (&w, p, 8);
        return w;
    }

    static uint64_t mix (uint64_t x) noexcept
    {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        return x ^ (x >> 31);
    }

    void word (uint64_t w) noexcept
    {
        a = ((a ^ w) * 0x9fb21c651e98df25ULL);
        a ^= a >> 29;
        b = (b + w) * 0xff51afd7ed558ccdULL;
        b = (b << 23) | (b >> 41);
    }
};
} // namespace

//==============================================================================
struct SessionWriter::Job
{
    // Set for an autosave; otherwise session, target and result describe a save whose caller waits
    // on result.
    std::optional<Autosave> autosave;

    // A "Save".
    std::optional<SessionState> session;
    juce::File target;
    std::promise<SessionFileWrite> result;
};

SessionWriter::SessionWriter()
{
    thread = std::thread ([this] { run(); });
}

SessionWriter::~SessionWriter()
{
    {
        const std::lock_guard<std::mutex> l (lock);
        // run leaves its loop only when quitting is set and the queue is empty, so join returns
        // after every queued job is written.
        quitting = true;
    }
    changed.notify_all();
    thread.join();
}

void SessionWriter::queueAutosave (Autosave autosave)
{
    {
        const std::lock_guard<std::mutex> l (lock);

        // A waiting autosave of the same file is older than this one: this one replaces it.
        for (auto it = queue.begin(); it != queue.end();)
        {
            // Only jobs still in the queue are replaced; one already popped by run keeps being
            // written.
            if ((*it)->autosave.has_value() && (*it)->autosave->target == autosave.target)
            {
                // The flag is ORed so that dropping the older job never loses its request to back
                // up the previous file.
                autosave.keepPreviousFirst = autosave.keepPreviousFirst || (*it)->autosave->keepPreviousFirst;
                it = queue.erase (it);
            }
            else
            {
                ++it;
            }
        }

        auto job = std::make_shared<Job>();
        job->autosave = std::move (autosave);
        // The newer autosave goes to the back, behind any save queued after the one it replaced.
        queue.push_back (std::move (job));
    }
    changed.notify_all();
}

SessionFileWrite SessionWriter::save (SessionState session, const juce::File& target)
{
    auto job = std::make_shared<Job>();
    job->session = std::move (session);
    job->target = target;
    auto result = job->result.get_future();

    {
        const std::lock_guard<std::mutex> l (lock);
        queue.push_back (std::move (job));
    }
    changed.notify_all();

    // Blocks until run sets the promise, which it always does, even when writing throws. Called on
    // the writer thread, for example from onAutosaveOutcome, this would never return.
    return result.get();
}

void SessionWriter::finish()
{
    std::unique_lock<std::mutex> l (lock);
    // busy covers the job run has already popped; without it, finish could return while the last
    // file is still being written.
    changed.wait (l, [this] { return queue.empty() && ! busy; });
}

void SessionWriter::run()
{
    for (;;)
    {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> l (lock);
            changed.wait (l, [this] { return quitting || ! queue.empty(); });
            if (queue.empty())
                return; // quitting, and everything asked for is written

            job = std::move (queue.front());
            queue.pop_front();
            // Set under the same lock as the pop, so a waiter never sees an empty queue before the
            // job is marked.
            busy = true;
        }

        if (job->autosave.has_value())
        {
            runAutosave (*job->autosave);
        }
        else
        {
            SessionFileWrite written;
            try
            {
                written = writeSessionFile (*job->session, job->target, true);
            }
            catch (...)
            {
                // An exception becomes a failed outcome, so the promise is still fulfilled.
                written.file.outcome = AtomicWriteResult::Outcome::temporaryFileFailed;
                written.file.error = "the session could not be written out";
            }
            job->result.set_value (std::move (written));
        }

        job.reset(); // the session's memory goes here, not on the message thread

        {
            const std::lock_guard<std::mutex> l (lock);
            busy = false;
        }
        changed.notify_all();
    }
}

void SessionWriter::failOnce (const juce::String& line)
{
    // Only the first failure in a run of failures is logged; a successful write clears the flag
    // and logs the recovery.
    if (autosaveFailed)
        return;
    autosaveFailed = true;
    logLine (line);
}

juce::String SessionWriter::getAutosaveProblem() const
{
    const std::lock_guard<std::mutex> l (lock);
    return autosaveProblem;
}

void SessionWriter::autosaveEnded (const juce::String& problem)
{
    {
        const std::lock_guard<std::mutex> l (lock);
        autosaveProblem = problem;
    }
    // The callback runs after the lock is released, so it can call getAutosaveProblem without
    // deadlocking on the non-recursive mutex.
    if (onAutosaveOutcome)
        onAutosaveOutcome();
}

void SessionWriter::runAutosave (Autosave& job)
{
    const auto startMs = juce::Time::getMillisecondCounterHiRes();

    try
    {
        // An engine that did not restore the last session is about to replace it: keep the
        // previous show once (the copy logs its own line).
        if (job.keepPreviousFirst)
        {
            // Runs before the capture check, so the backup happens even when the capture failed.
            bool pending = true;
            backUpLastSessionOnce (pending);
        }

        if (! job.session.has_value())
        {
            failOnce (job.captureFailure);
            autosaveEnded ("couldn't capture the session for " + job.target.getFullPathName() + " (" + job.captureError + ")");
            return;
        }

        if (! job.snapshots.empty())
        {
            // Each shared snapshot is copied into the session's own list, replacing the captured
            // list, and the shared pointers are dropped here on the writer thread.
            job.session->snapshots.clear();
            job.session->snapshots.reserve (job.snapshots.size());
            for (const auto& snapshot : job.snapshots)
                job.session->snapshots.push_back (*snapshot);
            job.snapshots.clear();
        }

        // Nothing is written when the text is the one already on disk.
        TextHasher hasher;
        {
            JsonWriter w (false);
            w.setSink ([&hasher] (const char* data, size_t size)
            {
                hasher.add (data, size);
                return true;
            });
            writeSessionJson (*job.session, w);
            w.finish();
        }
        const auto text = hasher.result();

        // Skipped only when no failure is pending, the hash and target match the last write, and
        // the file still exists, so a deleted file is written again; this early return leaves the
        // problem text as it was.
        if (! autosaveFailed && lastAutosaveText == text && lastAutosaveTarget == job.target && isRegularFile (job.target))
        {
            ++autosavesUnchanged;
            return;
        }

        const auto written = writeSessionFile (*job.session, job.target, false);

        switch (written.file.outcome)
        {
            // Both failures return before lastAutosaveText is updated, and autosaveFailed blocks
            // the skip, so the next autosave writes again even if its text is unchanged.
            case AtomicWriteResult::Outcome::temporaryFileFailed:
                failOnce ("AUTOSAVE FAILED: couldn't write the temporary file " + written.file.temporaryFile.getFullPathName());
                autosaveEnded ("couldn't write a new copy of " + job.target.getFullPathName() + " (" + written.file.reason + ")");
                return;

            case AtomicWriteResult::Outcome::replaceFailed:
                failOnce ("AUTOSAVE FAILED: couldn't replace " + job.target.getFullPathName() + " -- is it locked or read-only?");
                autosaveEnded ("couldn't replace " + job.target.getFullPathName() + " (" + written.file.reason + ")");
                return;

            case AtomicWriteResult::Outcome::written:
                break;
        }

        lastAutosaveText = text;
        lastAutosaveTarget = job.target;
        ++autosavesWritten;

        // Includes the capture time taken on the message thread. Integer division rounds down, so
        // 1500 characters log as 1 kB.
        const auto elapsedMs = job.captureMs + (juce::Time::getMillisecondCounterHiRes() - startMs);
        if (elapsedMs > 250.0)
            logLine ("Autosave took " + juce::String (elapsedMs) + " ms (" + juce::String (written.characters / 1024) + " kB)");

        if (autosaveFailed)
        {
            autosaveFailed = false;
            logLine ("Autosave recovered");
        }

        if (onAutosaveWritten)
            onAutosaveWritten (job.target);
        autosaveEnded ({});
    }
    catch (const std::exception& e)
    {
        failOnce ("AUTOSAVE FAILED with an exception: " + juce::String (e.what()) + " -- the timer keeps running");
        autosaveEnded ("couldn't write " + job.target.getFullPathName() + " (" + juce::String (e.what()) + ")");
    }
    catch (...)
    {
        failOnce ("AUTOSAVE FAILED with an unknown exception -- the timer keeps running");
        autosaveEnded ("couldn't write " + job.target.getFullPathName() + " (an unknown exception)");
    }
}

//==============================================================================
SessionState captureForWriting (SessionState captured)
{
    // participantData holds its object by reference; clone makes a deep copy, so the writer thread
    // shares nothing with the caller.
    captured.participantData = captured.participantData.clone();
    return captured;
}
} // namespace talvor
