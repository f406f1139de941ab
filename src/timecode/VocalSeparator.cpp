#include "timecode/VocalSeparator.h"

#include "platform/Process.h"
#include "platform/UserFolders.h"

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace talvor::vocalsep
{
namespace
{
constexpr int pollMs = 20;          // longest wait for output before cancel is looked at again
constexpr int endWaitMs = 2;        // step of the wait for the tool's end once its output closed
constexpr int helperGraceMs = 200;  // output still open this long after the tool ended: its helpers hold it
constexpr int cancelGraceMs = 250;  // a cancelled tool's time to end on SIGTERM before SIGKILL
constexpr size_t chunkLimit = 4095; // a chunk without a line break is handed over beyond this

const char* const toolNames[] = { "talvor_vocal_separator", "talvor-vocal-separator" };

bool isExecutableFile (const juce::File& file)
{
    struct stat info {};
    const auto path = file.getFullPathName().toStdString();
    return ::stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode) && ::access (path.c_str(), X_OK) == 0;
}

SeparationFailure failureOf (SeparationFailure::Kind kind)
{
    SeparationFailure f;
    f.kind = kind;
    return f;
}

/** Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF) without NUL bytes:
    the tool's output is text. */
bool isValidUtf8Text (const unsigned char* s, size_t n)
{
    size_t i = 0;
    while (i < n)
    {
        const unsigned char c = s[i];
        if (c == 0)
            return false;
        if (c < 0x80)
        {
            ++i;
            continue;
        }

        int extra;
        unsigned int low = 0x80, high = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if (c >= 0xE0 && c <= 0xEF)
        {
            extra = 2;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        }
        else if (c >= 0xF0 && c <= 0xF4)
        {
            extra = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        }
        else
            return false;

        if (i + (size_t) extra >= n)
            return false;
        if (s[i + 1] < low || s[i + 1] > high)
            return false;
        for (int k = 2; k <= extra; ++k)
            if ((s[i + (size_t) k] & 0xC0) != 0x80)
                return false;
        i += (size_t) extra + 1;
    }
    return true;
}

std::optional<int> percentIn (const char* s, size_t n)
{
    for (size_t start = 0; start < n; ++start)
    {
        size_t digits = 0;
        int value = 0;
        while (digits < 3 && start + digits < n && s[start + digits] >= '0' && s[start + digits] <= '9')
        {
            value = value * 10 + (s[start + digits] - '0');
            ++digits;
        }
        if (digits > 0 && start + digits + 1 < n && s[start + digits] == '%' && s[start + digits + 1] == '|')
            return value;
    }
    return std::nullopt;
}
} // namespace

//==============================================================================
void CancelHandle::cancel()
{
    const std::lock_guard<std::mutex> lock (mutex);
    cancelled = true;
    // The analysis thread lets go of the process under this lock before it reaps it, so the
    // group signalled here is still the tool's. It ends the tool for good once it sees the flag.
    if (process != nullptr)
        process->signalGroup (SIGTERM);
}

bool CancelHandle::isCancelled()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return cancelled;
}

bool CancelHandle::runUnlessCancelled (const std::function<void()>& fn)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (cancelled)
        return false;
    fn();
    return true;
}

//==============================================================================
juce::Array<juce::File> separatorSearchFolders()
{
    return { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory(),
             platform::userDataFolder().getChildFile ("VocalSeparator") };
}

juce::File findSeparatorTool()
{
    for (const auto& folder : separatorSearchFolders())
    {
        for (const char* name : toolNames)
        {
            for (const auto& candidate : { folder.getChildFile (name), folder.getChildFile (name).getChildFile (name) })
                if (isExecutableFile (candidate))
                    return candidate;
        }
    }
    return {};
}

std::optional<int> parseProgressPercent (const juce::String& line)
{
    const auto text = line.toStdString();
    return percentIn (text.data(), text.size());
}

//==============================================================================
OutputCollector::OutputCollector (std::function<void (double)> p) : progress (std::move (p))
{
}

void OutputCollector::addChunk (const char* data, size_t size)
{
    if (size == 0 || ! isValidUtf8Text (reinterpret_cast<const unsigned char*> (data), size))
        return;

    output.append (data, size);
    if (output.size() > 2 * outputLimitBytes)
        keepTail();

    for (size_t i = 0; i < size; ++i)
    {
        const char c = data[i];
        if (c == '\r' || c == '\n')
        {
            if (! line.empty())
            {
                if (const auto percent = percentIn (line.data(), line.size()); percent.has_value() && progress)
                    progress (std::clamp (*percent / 100.0, 0.0, 1.0));
                line.clear();
            }
        }
        else if (line.size() < maxLineBytes)
        {
            line.push_back (c);
        }
    }
}

void OutputCollector::keepTail()
{
    if (output.size() <= outputLimitBytes)
        return;
    size_t cut = output.size() - outputLimitBytes;
    // Start at a character, not inside one.
    while (cut < output.size() && (static_cast<unsigned char> (output[cut]) & 0xC0) == 0x80)
        ++cut;
    output.erase (0, cut);
}

juce::String OutputCollector::getOutput() const
{
    if (output.size() <= outputLimitBytes)
        return juce::String::fromUTF8 (output.data(), (int) output.size());

    auto copy = *this;
    copy.keepTail();
    return juce::String::fromUTF8 (copy.output.data(), (int) copy.output.size());
}

//==============================================================================
std::optional<SeparationFailure> separateVocals (const juce::String& inputWavPath, const juce::File& outputFile,
                                                 const std::function<void (double)>& progress,
                                                 const std::shared_ptr<CancelHandle>& handle)
{
    try
    {
        const auto tool = findSeparatorTool();
        if (tool == juce::File())
            return failureOf (SeparationFailure::Kind::notAvailable);

        // The variables go into the tool's environment only: this program's own environment
        // is never changed from a worker thread.
        platform::ChildProcess::Options options;
        options.arguments = { tool.getFullPathName(), inputWavPath, outputFile.getFullPathName() };
        options.environment.set ("PYTHONUNBUFFERED", "1");
        options.environment.set ("PYTHONIOENCODING", "utf-8");
        options.captureOutput = true;
        // A tool (and what it started) that outlived TALVOR would run on and write a vocal
        // that no song names: it ends with this process, however this process ends.
        options.endWithThisProcess = true;

        std::unique_ptr<platform::ChildProcess> child;
        {
            std::unique_lock<std::mutex> lock (handle->mutex);
            if (handle->cancelled)
                return failureOf (SeparationFailure::Kind::cancelled);

            child = platform::ChildProcess::start (options);
            if (child == nullptr)
            {
                lock.unlock();
                auto f = failureOf (SeparationFailure::Kind::launchFailed);
                f.message = "the process couldn't be launched (" + tool.getFullPathName() + ").";
                return f;
            }
            handle->process = child.get();
        }

        OutputCollector collector (progress);
        std::string chunk;
        auto feed = [&] (const juce::MemoryBlock& block)
        {
            const auto* bytes = static_cast<const char*> (block.getData());
            for (size_t i = 0; i < block.getSize(); ++i)
            {
                chunk.push_back (bytes[i]);
                if (bytes[i] == '\r' || bytes[i] == '\n' || chunk.size() > chunkLimit)
                {
                    collector.addChunk (chunk.data(), chunk.size());
                    chunk.clear();
                }
            }
        };

        // Read until the output ends and the tool has ended. Helpers the tool left running may
        // keep the output open after it ended: they get a short grace and are then ended with
        // it below, so no tool can keep this thread waiting once it has ended itself.
        std::optional<juce::uint32> toolEndedAt;
        for (;;)
        {
            if (handle->isCancelled())
                break;

            if (child->outputHasEnded())
            {
                if (child->hasEnded())
                    break;
                juce::Thread::sleep (endWaitMs);
                continue;
            }

            const auto block = child->readOutput (pollMs);
            feed (block);

            if (! toolEndedAt.has_value() && child->hasEnded())
                toolEndedAt = juce::Time::getMillisecondCounter();
            if (toolEndedAt.has_value() && ! child->outputHasEnded()
                && juce::Time::getMillisecondCounter() - *toolEndedAt > (juce::uint32) helperGraceMs)
                break;
        }
        if (! chunk.empty())
            collector.addChunk (chunk.data(), chunk.size());

        bool cancelled;
        {
            const std::lock_guard<std::mutex> lock (handle->mutex);
            handle->process = nullptr;
            cancelled = handle->cancelled;
        }

        // Ends whatever is left of the tool's process group and reaps the tool.
        child->terminate (cancelled ? cancelGraceMs : 0);
        if (cancelled)
            return failureOf (SeparationFailure::Kind::cancelled);

        const auto status = child->getExitStatus();
        if (! status.isCleanExit())
        {
            auto f = failureOf (SeparationFailure::Kind::exitCode);
            f.exitCode = status.shellCode();
            f.signal = status.kind == platform::ExitStatus::Kind::signalled ? status.signal : 0;
            f.message = status.describe();
            f.output = collector.getOutput();
            return f;
        }

        if (! outputFile.existsAsFile())
            return failureOf (SeparationFailure::Kind::noOutputFile);
        return std::nullopt;
    }
    catch (const std::exception& e)
    {
        auto f = failureOf (SeparationFailure::Kind::launchFailed);
        f.message = juce::String ("the process couldn't be run (") + e.what() + ").";
        return f;
    }
}

juce::String describe (const SeparationFailure& failure)
{
    using Kind = SeparationFailure::Kind;
    switch (failure.kind)
    {
        case Kind::notAvailable:
            return "Vocal separation isn't available in this build (the separator tool isn't installed -- put an "
                   "executable talvor_vocal_separator next to TALVOR or in ~/.config/TALVOR/VocalSeparator).";
        case Kind::launchFailed:
            return "Couldn't start the vocal separator: " + failure.message;
        case Kind::exitCode:
        {
            auto text = failure.output.trim();
            if (text.isNotEmpty())
            {
                if (text.length() > describedOutputCharacters)
                    text = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"))
                         + text.substring (text.length() - describedOutputCharacters);
                return "Vocal separation failed: " + text;
            }
            if (failure.signal != 0)
                return "Vocal separation failed (ended by signal " + juce::String (failure.signal) + ").";
            return "Vocal separation failed (exit code " + juce::String (failure.exitCode) + ").";
        }
        case Kind::noOutputFile: return "Vocal separation finished but produced no output file.";
        case Kind::cancelled: return "Vocal separation was cancelled.";
    }
    return {};
}
} // namespace talvor::vocalsep
