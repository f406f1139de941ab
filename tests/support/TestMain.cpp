// Test entry point: every test process gets a fresh HOME of its own, so nothing a test
// does touches a real user's settings, log, autosave or plugin folders; and a JUCE
// message manager for the code under test.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/Desktop.h"
#include "support/JackServer.h"
#include "support/OwnJackMetadata.h"
#include "support/TestHome.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
juce::JUCEApplicationBase* noApplication() { return nullptr; }

struct OwnDisplay : ::testing::Environment
{
    void SetUp() override { talvor::test::useOwnDisplay(); }
};
} // namespace

int main (int argc, char** argv)
{
    // JACK's metadata database of this test alone (while the process has one thread): a
    // program this test kills or crashes in the middle of a JACK client open can leave it
    // locked, and no other test shares it.
    if (const int error = talvor::test::giveOwnJackMetadata(); error != 0)
        std::fprintf (stderr, "note: this test shares JACK's metadata database with the machine (%s)\n", std::strerror (error));

    talvor::test::TestHome home;

    // A JACK metadata database left broken (by a process killed while making it) would hold
    // every JACK client this test opens for 18 s.
    talvor::test::removeBrokenJackMetadata();

    // Let the framework treat this process like an application of its own, as TALVOR is: it
    // then installs its X error handlers, so windows behave as they do in the program
    // (without a window manager some properties are missing, which the handlers tolerate).
    juce::JUCEApplicationBase::createInstance = &noApplication;

    ::testing::InitGoogleTest (&argc, argv);

    // Tests with windows run beside each other: each on a display of its own, so that one
    // test's window never takes the keyboard focus from another's (ctest asks for this).
    // Taken once the tests to run are known, before any of them opens the display.
    if (std::getenv ("TALVOR_TEST_OWN_DISPLAY") != nullptr)
        ::testing::AddGlobalTestEnvironment (new OwnDisplay());

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    return result;
}
