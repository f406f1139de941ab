#include "session/SessionFiles.h"

#include "platform/UserFolders.h"

namespace talvor
{
juce::File lastSessionFile()
{
    return platform::userDataFolder().getChildFile ("LastSession.talvor");
}

juce::String readSessionFile (const juce::File&, SessionState&)
{
    // The session file reader is not part of this build yet.
    return "Couldn't read that settings file: reading session files is not available in this build.";
}
} // namespace talvor
