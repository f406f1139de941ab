#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string_view>

namespace talvor
{
/** What became of an atomic file write. */
struct AtomicWriteResult
{
    enum class Outcome
    {
        written,             // the target now holds the complete new content, flushed to disk
        temporaryFileFailed, // the temporary file could not be created or written; target untouched
        replaceFailed        // the temporary file was complete but could not replace the target
    };

    Outcome outcome = Outcome::written;
    juce::File temporaryFile; // the temporary file used (already removed again)
    juce::String error;       // empty when written, else what went wrong, with the system's reason
    juce::String reason;      // the reason alone ("No space left on device"), empty when written

    bool wasWritten() const noexcept { return outcome == Outcome::written; }
};

/** Writes a file so that a reader (or a power cut) sees either the old file or the complete
    new one, never a part: the bytes go to a new temporary file in the target's folder
    ("<name>_temp<hex><extension>"), which is flushed to disk and then renamed over the
    target; the folder is flushed too. On any failure the temporary file is removed and the
    target keeps its old content. The folder must exist. Any thread; the calls share no state. */
AtomicWriteResult writeFileAtomically (const juce::File& target, const void* data, size_t size);

/** Writes UTF-8 text atomically as above, with CR LF line ends: every LF that is not
    already preceded by CR is written as CR LF; nothing else is changed. No byte-order mark. */
AtomicWriteResult writeTextFileAtomically (const juce::File& target, std::string_view utf8Text);
AtomicWriteResult writeTextFileAtomically (const juce::File& target, const juce::String& text);

/** The same for text made while it is written: produce gets a function that takes the next
    piece of UTF-8 text (the CR LF rule holds across pieces) and returns false once writing
    has failed. A large text then never has to be held in memory whole. */
using TextPieceWriter = std::function<bool (std::string_view)>;
AtomicWriteResult writeTextFileAtomically (const juce::File& target, const std::function<void (const TextPieceWriter&)>& produce);

/** Copies a file's bytes atomically to target (replacing it). Only a regular file is copied:
    a pipe, device or socket in the source's place is refused without being read (opening a
    pipe for reading would wait for a writer). */
AtomicWriteResult copyFileAtomically (const juce::File& source, const juce::File& target);
/** Reads a whole file through one open handle, to its end. A file replaced (renamed over)
    while it is read still gives the complete content of the file that was opened; the
    framework's whole-file loading asks the path for the length and can return a part then.
    Returns an empty text, or the error: the file could not be opened or read, is not a
    regular file, or is larger than maxBytes ("The file is larger than <n> MB."; then
    nothing is loaded). Any thread. */
juce::String readWholeFile (const juce::File& file, juce::MemoryBlock& data, juce::int64 maxBytes);

/** True when the path names a regular file (after following links). Opens nothing. */
bool isRegularFile (const juce::File& file);

/** Whether name is a temporary file left by an interrupted atomic write of a file named
    targetName: our own "<name>_temp<hex><extension>", or the framework's temporary-file form
    (optionally hidden, with a number added when the name was taken). */
bool isTemporaryFileOf (const juce::String& name, const juce::String& targetName);

/** Deletes the regular files in folder (not below it) that are temporary files of one of the
    target names; returns the files deleted. Call only while nothing writes these targets. */
juce::Array<juce::File> removeTemporaryFilesOf (const juce::File& folder, const juce::StringArray& targetNames);
} // namespace talvor
