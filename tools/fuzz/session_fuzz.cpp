// libFuzzer target for the session reader: any file must be read or refused without a crash,
// a sanitizer report or a read past its end, and whatever is read must come out of the
// writer as a text that reads back to itself.
//
// Each input is taken as the bytes of a session file and read exactly as the program reads
// one (sessionFromBytes: decoded, parsed through the guarded entry, read leniently). A session
// that reads is written (multi-line, as saving does), read back and written again: the two
// texts must match, and so must the text of the object tree and the text written straight
// from the records. The songs and tuning targets that the control centre keeps in the same
// file go through their own readers and writers the same way.
// Built by tools/fuzz/build.sh, outside the normal build.

#include "session/JsonText.h"
#include "session/SessionFormat.h"
#include "timecode/SongModel.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
[[noreturn]] void fail (const char* what, const std::string& first, const std::string& second)
{
    std::fprintf (stderr, "%s\n--- first ---\n%s\n--- second ---\n%s\n", what, first.c_str(), second.c_str());
    std::abort();
}

juce::var parsed (const std::string& text)
{
    juce::var value;
    const auto error = talvor::parseJsonText (juce::String::fromUTF8 (text.data(), (int) text.size()), value);
    if (error.isNotEmpty())
        fail ("written text does not parse", text, error.toStdString());
    return value;
}

/** Reads a record, writes it, reads the text back and writes again: both texts must match. */
template <typename Read, typename Write>
void checkRecords (const juce::var& list, Read read, Write write)
{
    if (const auto* array = list.getArray())
    {
        for (const auto& element : *array)
        {
            const auto record = read (element);
            if (! record)
                continue;

            const auto first = talvor::jsonUtf8 (write (*record), true);
            const auto again = read (parsed (first));
            if (! again)
                fail ("a written record does not read back", first, {});

            const auto second = talvor::jsonUtf8 (write (*again), true);
            if (second != first)
                fail ("a record changes when read back", first, second);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    talvor::SessionState first;
    if (talvor::sessionFromBytes (data, size, first).isNotEmpty())
        return 0;

    const auto written = talvor::sessionJsonUtf8 (first, true);

    if (const auto fromTree = talvor::jsonUtf8 (talvor::sessionToVar (first), true); fromTree != written)
        fail ("the object tree and the records give different texts", fromTree, written);

    talvor::SessionState second;
    if (const auto error = talvor::sessionFromBytes (written.data(), written.size(), second); error.isNotEmpty())
        fail ("the written session does not read back", written, error.toStdString());

    if (const auto again = talvor::sessionJsonUtf8 (second, true); again != written)
        fail ("the session changes when read back and written again", written, again);

    // The autosave's single-line form reads back to the same session too.
    const auto singleLine = talvor::sessionJsonUtf8 (first, false);
    talvor::SessionState third;
    if (const auto error = talvor::sessionFromBytes (singleLine.data(), singleLine.size(), third); error.isNotEmpty())
        fail ("the single-line session does not read back", singleLine, error.toStdString());
    if (const auto again = talvor::sessionJsonUtf8 (third, true); again != written)
        fail ("the single-line session reads back differently", written, again);

    checkRecords (first.participantData["songSlots"], [] (const juce::var& v) { return talvor::songSlotFromVar (v); },
                  [] (const talvor::SongSlot& song) { return talvor::songSlotToVar (song); });
    checkRecords (first.participantData["autotuneTargets"], [] (const juce::var& v) { return talvor::autotuneTargetFromVar (v); },
                  [] (const talvor::AutotuneTarget& target) { return talvor::autotuneTargetToVar (target); });

    return 0;
}
