/*
 * Finds the per-user, Documents and executable locations through the framework's special
 * locations, and prepares folders for use. makeUsableFolder asks the system directly (stat,
 * access), so that it can tell a file in the way from a missing folder and give a sentence naming
 * the path for each failure.
 */
#include "platform/UserFolders.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace talvor::platform
{
juce::File userDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("TALVOR");
}

juce::File ensureUserDataFolder()
{
    // A failed createDirectory is not reported here: the folder is returned either way.
    auto folder = userDataFolder();
    if (! folder.isDirectory())
        folder.createDirectory();
    return folder;
}

juce::String makeUsableFolder (const juce::File& folder)
{
    // stat follows symbolic links, so a link to a folder counts as a folder; exists tells a
    // missing path from one that is a file.
    const auto isFolder = [] (const juce::File& f, bool& exists)
    {
        struct stat info {};
        exists = ::stat (f.getFullPathName().toRawUTF8(), &info) == 0;
        return exists && S_ISDIR (info.st_mode);
    };

    bool exists = false;
    if (! isFolder (folder, exists))
    {
        if (exists)
            return folder.getFullPathName() + " is a file, not a folder.";

        // The nearest part of the path that exists must be a folder too.
        for (auto parent = folder.getParentDirectory();; parent = parent.getParentDirectory())
        {
            bool parentExists = false;
            const bool parentIsFolder = isFolder (parent, parentExists);
            if (parentExists && ! parentIsFolder)
                return parent.getFullPathName() + " is a file, not a folder, so " + folder.getFullPathName()
                     + " can't be made.";
            if (parentExists || parent == parent.getParentDirectory())
                break;
        }

        const auto made = folder.createDirectory();
        if (made.failed())
            return folder.getFullPathName() + " can't be made: " + made.getErrorMessage();
    }

    // Write permission lets files be created in the folder and search permission lets them be
    // reached; errno still holds access's reason here.
    if (::access (folder.getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
        return folder.getFullPathName() + " can't be written to: " + juce::String (std::strerror (errno));

    return {};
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
