#include "platform/UserFolders.h"

namespace talvor::platform
{
juce::File userDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("TALVOR");
}

juce::File ensureUserDataFolder()
{
    auto folder = userDataFolder();
    if (! folder.isDirectory())
        folder.createDirectory();
    return folder;
}

juce::File documentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

juce::String executableFileName()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();
}
} // namespace talvor::platform
