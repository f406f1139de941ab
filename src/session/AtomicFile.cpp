/*
 * Replaces files on disk in one step and reads them back through a single handle, using POSIX
 * calls. Every atomic write goes through writeAtomically. A TemporaryFileWriter creates a new,
 * uniquely named file beside the target and the content callback writes into it through its
 * buffer. commit then flushes, syncs, closes and renames it over the target, or reports why not.
 * Failures are kept inside the writer as the first reason instead of being returned at each step,
 * so callers can write on and read the outcome from commit, and the destructor removes a temporary
 * file it created whenever the rename did not happen.
 */
#include "session/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvor
{
namespace
{
// Size of the writer's buffer and of each chunk copyFileAtomically reads.
constexpr size_t bufferSize = 16384;

juce::String systemError (int error)
{
    return juce::String (std::strerror (error));
}

/** One temporary file beside the target; removed again unless committed. */
class TemporaryFileWriter
{
public:
    // Up to 16 random names are tried. O_EXCL makes open fail instead of reusing a file that is
    // already there, and only that EEXIST case retries. Example: target mix.xml gives mix_temp,
    // sixteen hex digits, then .xml.
    explicit TemporaryFileWriter (const juce::File& targetFile) : target (targetFile)
    {
        const auto folder = target.getParentDirectory();
        juce::Random random;

        for (int attempt = 0; attempt < 16; ++attempt)
        {
            temporary = folder.getChildFile (target.getFileNameWithoutExtension() + "_temp"
                                             + juce::String::toHexString (random.nextInt64()).paddedLeft ('0', 16)
                                             + target.getFileExtension());
            fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

            if (fd >= 0 || errno != EEXIST)
                break;
        }

        // If no name was taken, the last error becomes the reason and the writer stays closed, so
        // no content is written and commit reports temporaryFileFailed.
        if (fd < 0)
        {
            fail (systemError (errno));
            return;
        }

        // Only a file this writer made is ever unlinked by the destructor.
        created = true;

        // A replaced file keeps its permissions.
        struct stat existing {};
        // Otherwise the new file would get 0666 less the umask; stat follows links, so a linked
        // target passes on its destination's mode.
        if (::stat (target.getFullPathName().toRawUTF8(), &existing) == 0 && S_ISREG (existing.st_mode))
            ::fchmod (fd, existing.st_mode & 07777);
    }

    ~TemporaryFileWriter()
    {
        // Closes a handle commit did not reach, then deletes a file that was never renamed.
        if (fd >= 0)
            ::close (fd);

        if (created && ! committed)
            ::unlink (temporary.getFullPathName().toRawUTF8());
    }

    bool isOpen() const noexcept { return fd >= 0; }

    /** Gives up: the target will not be replaced, and message is the error. */
    void abandon (const juce::String& message)
    {
        // The first message becomes the error commit reports; fail also sets reason, which alone
        // makes commit refuse the rename.
        if (abandonMessage.isEmpty())
            abandonMessage = message;
        fail (message);
    }

    /** Buffered write; false once anything has failed. */
    bool write (const char* data, size_t size)
    {
        if (fd < 0)
            return false;

        while (size > 0)
        {
            // Flushes only when the buffer is full. Example: 40000 bytes go out as two 16384-byte
            // flushes, and 7232 stay buffered until commit.
            if (used == bufferSize && ! flushBuffer())
                return false;

            const auto n = std::min (size, bufferSize - used);
            std::memcpy (buffer + used, data, n);
            used += n;
            data += n;
            size -= n;
        }

        return true;
    }

    AtomicWriteResult commit()
    {
        AtomicWriteResult result;
        result.temporaryFile = temporary;

        // The data reaches disk and the handle closes before the rename, so the target never names
        // an incomplete file.
        if (fd >= 0 && flushBuffer())
        {
            if (::fsync (fd) != 0)
                fail (systemError (errno));
            else if (::close (std::exchange (fd, -1)) != 0)
                fail (systemError (errno));
        }

        // A reason from the constructor, abandon, a flush, fsync or close ends here with the
        // target untouched.
        if (! reason.isEmpty() || fd >= 0)
        {
            result.outcome = AtomicWriteResult::Outcome::temporaryFileFailed;
            result.reason = reason;
            result.error = abandonMessage.isNotEmpty() ? abandonMessage
                                                       : "couldn't write the temporary file " + temporary.getFullPathName() + " (" + reason + ")";
            return result;
        }

        // rename replaces the target in one step within the folder; on failure committed stays
        // false and the destructor removes the complete temporary file.
        if (::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        {
            result.outcome = AtomicWriteResult::Outcome::replaceFailed;
            result.reason = systemError (errno);
            result.error = "couldn't replace " + target.getFullPathName() + " (" + result.reason + ")";
            return result;
        }

        // The temporary path now names the target, so the destructor must not unlink it.
        committed = true;

        // Make the rename itself durable; the new content is already on disk.
        const auto folder = ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Failing to open or sync the folder is not reported; the write still counts as done.
        if (folder >= 0)
        {
            ::fsync (folder);
            ::close (folder);
        }

        return result;
    }

private:
    juce::File target, temporary;
    int fd = -1;
    bool created = false, committed = false;
    juce::String reason, abandonMessage;
    // The 16 KB buffer lives inside the object, which writeAtomically therefore allocates on the
    // heap.
    char buffer[bufferSize];
    size_t used = 0;

    void fail (const juce::String& why)
    {
        // Only the first failure is kept.
        if (reason.isEmpty())
            reason = why;
    }

    bool flushBuffer()
    {
        size_t done = 0;

        while (done < used)
        {
            // write may take only part of the buffer, so the loop resumes from done; an
            // interrupted call is retried.
            const auto n = ::write (fd, buffer + done, used - done);

            if (n < 0)
            {
                if (errno == EINTR)
                    continue;

                fail (systemError (errno));
                ::close (std::exchange (fd, -1));
                return false;
            }

            done += (size_t) n;
        }

        used = 0;
        return true;
    }

};

template <typename WriteContent>
AtomicWriteResult writeAtomically (const juce::File& target, WriteContent&& writeContent)
{
    auto writer = std::make_unique<TemporaryFileWriter> (target);

    // Content is written only into an open file, but commit always runs, so a failed open still
    // yields a result with its reason.
    if (writer->isOpen())
        writeContent (*writer);

    return writer->commit();
}
} // namespace

AtomicWriteResult writeFileAtomically (const juce::File& target, const void* data, size_t size)
{
    // The return value can be ignored: the writer holds any failure and commit reports it.
    return writeAtomically (target, [&] (TemporaryFileWriter& w) { w.write (static_cast<const char*> (data), size); });
}

AtomicWriteResult writeTextFileAtomically (const juce::File& target, const std::function<void (const TextPieceWriter&)>& produce)
{
    return writeAtomically (target, [&] (TemporaryFileWriter& w)
    {
        // Whether the previous piece ended in CR, so a CR LF split across two pieces is not
        // doubled.
        bool lastWasCR = false;

        const TextPieceWriter writePiece = [&] (std::string_view text)
        {
            size_t start = 0;

            for (size_t i = 0; i < text.size(); ++i)
            {
                // Example: the piece "a\r" followed by "\nb" passes through unchanged, while
                // "x\ny" becomes x, CR, LF, y.
                if (text[i] == '\n' && ! (i == 0 ? lastWasCR : text[i - 1] == '\r'))
                {
                    // The text before the LF goes out, then CR LF; moving start past the LF drops
                    // the lone one.
                    if (! w.write (text.data() + start, i - start) || ! w.write ("\r\n", 2))
                        return false;
                    start = i + 1;
                }
            }

            // An empty piece leaves the flag as the last non-empty piece set it.
            if (! text.empty())
                lastWasCR = text.back() == '\r';

            return w.write (text.data() + start, text.size() - start);
        };

        produce (writePiece);
    });
}

AtomicWriteResult writeTextFileAtomically (const juce::File& target, std::string_view text)
{
    return writeTextFileAtomically (target, [&] (const TextPieceWriter& write) { write (text); });
}

AtomicWriteResult writeTextFileAtomically (const juce::File& target, const juce::String& text)
{
    // Passes the raw UTF-8 bytes with their byte count, not the character count.
    return writeTextFileAtomically (target, std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

juce::String readWholeFile (const juce::File& file, juce::MemoryBlock& data, juce::int64 maxBytes)
{
    // A pipe, device or socket is refused before it is opened.
    {
        struct stat info {};
        // If stat fails, as for a missing file, the check is skipped and open reports the error.
        if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode))
            return file.getFullPathName() + " is not a regular file";
    }

    // Non-blocking, so that a pipe or device in the file's place cannot hang the caller.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return "couldn't open " + file.getFullPathName() + " (" + systemError (errno) + ")";

    struct stat info {};
    // Checked again on the open handle, since the path may have been swapped after stat.
    if (::fstat (fd, &info) != 0)
    {
        const auto error = systemError (errno);
        ::close (fd);
        return "couldn't read " + file.getFullPathName() + " (" + error + ")";
    }

    if (! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return file.getFullPathName() + " is not a regular file";
    }

    const auto tooLarge = "The file is larger than "
                          + (maxBytes >= (1 << 20) ? juce::String (maxBytes >> 20) + " MB." : juce::String (maxBytes) + " bytes.");

    if ((juce::int64) info.st_size > maxBytes)
    {
        ::close (fd);
        return tooLarge;
    }

    // Read into the block itself: the size is only a first guess, the end of the file counts.
    juce::MemoryBlock block ((size_t) info.st_size + 1);
    size_t used = 0;

    for (;;)
    {
        if (used == block.getSize())
        {
            // The block never grows past maxBytes + 1; filling that much proves the file is over
            // the limit without reading the rest.
            if ((juce::int64) used >= maxBytes + 1)
            {
                ::close (fd);
                return tooLarge;
            }

            // Doubling keeps resizes few for a file that grew since fstat.
            block.setSize ((size_t) std::min<juce::int64> ((juce::int64) used * 2, maxBytes + 1));
        }

        const auto n = ::read (fd, static_cast<char*> (block.getData()) + used, block.getSize() - used);

        if (n < 0)
        {
            if (errno == EINTR)
                continue;

            const auto error = systemError (errno);
            ::close (fd);
            return "couldn't read " + file.getFullPathName() + " (" + error + ")";
        }

        // A read of 0 marks the end of the open file, whatever size fstat reported.
        if (n == 0)
            break;

        used += (size_t) n;
    }

    ::close (fd);

    // A file that grew while it was read must not get past the limit either.
    if ((juce::int64) used > maxBytes)
        return tooLarge;

    // data is replaced only on success; every error leaves it as it was.
    block.setSize (used);
    data = std::move (block);
    return {};
}

AtomicWriteResult copyFileAtomically (const juce::File& source, const juce::File& target)
{
    return writeAtomically (target, [&] (TemporaryFileWriter& w)
    {
        // Only a regular file, looked at before it is opened: a pipe in the source's place
        // must never hold the caller until something writes to it, and a device is never
        // opened at all. Non-blocking in case the path is swapped in between.
        if (! isRegularFile (source))
        {
            // abandon makes commit refuse the rename, so the target keeps its old content.
            w.abandon (source.getFullPathName() + " is not a regular file");
            return;
        }

        const auto fd = ::open (source.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
        {
            w.abandon ("couldn't read " + source.getFullPathName() + " (" + systemError (errno) + ")");
            return;
        }

        struct stat info {};
        // Checked on the handle as well, since the path may have changed between the two checks.
        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        {
            ::close (fd);
            w.abandon (source.getFullPathName() + " is not a regular file");
            return;
        }

        juce::HeapBlock<char> chunk (bufferSize);

        for (;;)
        {
            const auto n = ::read (fd, chunk.get(), bufferSize);

            if (n < 0 && errno == EINTR)
                continue;

            if (n < 0)
            {
                w.abandon ("couldn't read all of " + source.getFullPathName() + " (" + systemError (errno) + ")");
                break;
            }

            // The loop stops at end of file, or when a failed write has already been recorded in
            // the writer.
            if (n == 0 || ! w.write (chunk.get(), (size_t) n))
                break;
        }

        ::close (fd);
    });
}

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

bool isTemporaryFileOf (const juce::String& name, const juce::String& targetName)
{
    // A dot at index 0 does not count, so ".config" is all stem with no extension.
    const auto dot = targetName.lastIndexOfChar ('.');
    const auto stem = dot > 0 ? targetName.substring (0, dot) : targetName;
    const auto extension = dot > 0 ? targetName.substring (dot) : juce::String();

    // A leading dot is accepted for the hidden form of the temporary name.
    auto rest = name.startsWithChar ('.') ? name.substring (1) : name;
    if (! rest.startsWith (stem + "_temp") || ! rest.endsWith (extension))
        return false;
    // 5 is the length of "_temp"; what remains lies between it and the extension.
    rest = rest.substring (stem.length() + 5, rest.length() - extension.length());

    // The hexadecimal number: 16 digits of ours, up to 8 of the framework's.
    int digits = 0;
    while (digits < rest.length() && juce::CharacterFunctions::getHexDigitValue (rest[digits]) >= 0)
        ++digits;
    // Example: target mix.xml and name mix_temp3f2a(2).xml leave 3f2a(2); four hex digits are
    // taken, then "(2)" passes as a digit-only suffix.
    if (digits == 0 || digits > 16)
        return false;
    rest = rest.substring (digits);

    // When the name was taken, the framework adds a number: "_2" (after a digit) or "(2)".
    if (rest.isEmpty())
        return true;
    if (rest.startsWithChar ('_'))
        rest = rest.substring (1);
    else if (rest.startsWithChar ('(') && rest.endsWithChar (')'))
        rest = rest.substring (1, rest.length() - 1);
    // After the separator there must be at least one character, and only decimal digits.
    return rest.isNotEmpty() && rest.containsOnly ("0123456789");
}

juce::Array<juce::File> removeTemporaryFilesOf (const juce::File& folder, const juce::StringArray& targetNames)
{
    juce::Array<juce::File> removed;

    // Not recursive, and files only.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        const auto name = file.getFileName();

        bool ours = false;
        for (const auto& target : targetNames)
            ours = ours || isTemporaryFileOf (name, target);

        // Never follows a link or touches anything but a regular file.
        struct stat info {};
        // Only files that were actually deleted are returned.
        if (ours && ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode)
            && ::unlink (file.getFullPathName().toRawUTF8()) == 0)
            removed.add (file);
    }

    return removed;
}
} // namespace talvor
