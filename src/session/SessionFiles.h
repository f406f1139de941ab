#pragma once

#include <juce_core/juce_core.h>

#include "session/AtomicFile.h"
#include "session/SessionModel.h"

namespace talvor
{
/** Largest session file that readSessionFile loads (1 GiB): far above anything TALVOR writes,
    a guard against loading an arbitrary huge file into memory. */
constexpr juce::int64 maxSessionFileBytes = (juce::int64) 1 << 30;

/** The autosave of the last session: LastSession.talvor in the per-user folder. The folder
    is created when missing, on every call. */
juce::File lastSessionFile();

/** The copy of an earlier autosave kept by backUpLastSessionOnce: LastSession.talvor.bak. */
juce::File lastSessionBackupFile();

/** A copy of LastSession.talvor kept by keepLastSessionCopy: the file, or the error. */
struct KeptLastSession
{
    juce::File file;    // the copy, when there is one
    juce::String error; // why there is none
};

/** For a last session that the engine does not apply (it has more channels than the
    engine): keeps LastSession.talvor as it is now under a name of its own beside it, which no
    autosave replaces: "LastSession <channels> channels.talvor", with " (2)", " (3)"... added
    when that name holds something else (a copy that holds the same is used again). Message
    thread. */
KeptLastSession keepLastSessionCopy (int channels);

/** Reads a session file into session. Returns an empty text on success, else the error:
    "File not found." or "Couldn't read that settings file: " and the reason. session is
    changed only on success. */
juce::String readSessionFile (const juce::File& file, SessionState& session);

/** What writeSessionFile did. */
struct SessionFileWrite
{
    AtomicWriteResult file;     // written, or which step failed (with the temporary file's path)
    juce::int64 characters = 0; // length of the JSON text in characters (before CR LF)
};

/** Writes session to file as JSON (multi-line, or single-line as the autosave does), atomically
    with CR LF line ends; the text goes to the temporary file as it is made. The shared step of
    saving and the autosave. Message thread. */
SessionFileWrite writeSessionFile (const SessionState& session, const juce::File& file, bool multiLine);

/** Writes session to file as multi-line JSON with CR LF line ends, atomically (the old file
    stays whole on any failure and no temporary file is left). Returns an empty text, or
    "Couldn't save to " and the file's full path. Message thread. */
juce::String saveSession (const SessionState& session, const juce::File& file);

/** Before the first autosave of an engine that did not apply LastSession.talvor: keeps a copy
    of that file as LastSession.talvor.bak (replacing an older copy) and logs one line, so the
    autosave does not silently replace the previous show.

    pending is the engine's flag (message thread): set when the engine was created without
    applying the last session, cleared by the first call here. Does nothing when it is clear
    or when there is no last session file. Returns an empty text, or the error of a failed copy
    (which is logged too). */
juce::String backUpLastSessionOnce (bool& pending);
} // namespace talvor
