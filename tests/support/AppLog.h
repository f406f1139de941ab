#pragma once

// What a test reads back from the program it ran: the texts of TALVOR.log's lines, where the
// program stood when a wait on it gave up, and the output of a shell command (xdotool,
// ImageMagick).

#include "platform/UserFolders.h"
#include "support/AppProcess.h"

#include <juce_core/juce_core.h>

#include <cstdio>

namespace talvor::test
{
/** The texts of the log's lines, in order, without their time stamps. Reads only: makes
    no folder. */
inline juce::StringArray logTexts()
{
    juce::StringArray lines, texts;
    lines.addLines (platform::userDataFolder().getChildFile ("TALVOR.log").loadFileAsString());
    for (const auto& l : lines)
        if (l.isNotEmpty())
            texts.add (l.fromFirstOccurrenceOf ("  ", false, false));
    return texts;
}

/** Where a program the test started stood when the test gave up waiting on it: whether it
    still runs or how it ended, and its log so far. */
inline std::string whereItStood (AppProcess& app)
{
    return "the program: " + app.describeState() + "; its log:\n" + logTexts().joinIntoString ("\n").toStdString();
}

/** Runs a shell command; its standard output, trimmed. */
inline juce::String shellOutput (const juce::String& command)
{
    juce::String out;
    if (auto* pipe = ::popen (command.toRawUTF8(), "r"))
    {
        char buffer[256];
        while (::fgets (buffer, sizeof (buffer), pipe) != nullptr)
            out << buffer;
        ::pclose (pipe);
    }
    return out.trim();
}
} // namespace talvor::test
