#pragma once

// Runs Python's strict json module over files the code under test wrote.

#include <juce_core/juce_core.h>

namespace talvor::test
{
struct PythonResult
{
    int exitCode = -1;
    juce::String output;
};

/** Runs `python3 -c script args...` and returns its exit code and its output (stdout and
    stderr together). */
inline PythonResult runPython (const juce::String& script, const juce::StringArray& args = {})
{
    juce::StringArray command { "python3", "-c", script };
    command.addArray (args);

    juce::ChildProcess process;
    PythonResult result;

    if (! process.start (command))
        return result;

    result.output = process.readAllProcessOutput();
    result.exitCode = (int) process.getExitCode();
    return result;
}

/** Loads the file with json.load (strict UTF-8) and prints it back as compact ASCII JSON,
    keys in file order. */
inline PythonResult pythonCanonicalJson (const juce::File& file)
{
    return runPython ("import json,sys\n"
                      "with open(sys.argv[1], encoding='utf-8') as f: v = json.load(f)\n"
                      "sys.stdout.write(json.dumps(v, separators=(',', ':')))\n",
                      { file.getFullPathName() });
}
} // namespace talvor::test
