// The scan thread and the scan children run below normal priority yet are never starved:
// with the idle scheduling class a busy machine would stall a scan, and a stop request,
// for as long as it stays busy.

#include "plugins/PluginCatalog.h"
#include "support/FixturePlugins.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace talvor;

TEST (PluginCatalogScan, ThreadAndChildrenRunNicedInTheNormalClass)
{
    const auto hanger = test::installFixturePlugin ("hangscan"); // keeps its child alive
    ASSERT_TRUE (hanger.isDirectory());

    std::atomic<int> threadPolicy { -1 }, threadNice { -100 }, childPolicy { -1 }, childNice { -100 };
    PluginCatalog::Options options;
    options.scanChild.executable = test::scanChildExecutable();
    options.scanChild.timeoutMs = 3000;
    options.scanChild.onChildStarted = [&] (int pid, const juce::String&)
    {
        threadPolicy = ::sched_getscheduler (0);
        errno = 0;
        threadNice = ::getpriority (PRIO_PROCESS, (id_t) ::syscall (SYS_gettid));
        childPolicy = ::sched_getscheduler (pid);
        childNice = ::getpriority (PRIO_PROCESS, (id_t) pid);
    };
    options.searchPath = juce::FileSearchPath (test::userVst3Folder().getFullPathName());
    options.pluginsFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("no Plugins folder");

    PluginCatalog catalog (options);
    catalog.startScan (scanNewAndChanged);
    for (int i = 0; i < 500 && childNice == -100; ++i)
        juce::Thread::sleep (10);
    ASSERT_NE (childNice.load(), -100) << "no scan child started";

    EXPECT_EQ (threadPolicy.load(), SCHED_OTHER);
    EXPECT_EQ (threadNice.load(), PluginCatalog::scanNiceness);
    EXPECT_EQ (childPolicy.load(), SCHED_OTHER);
    EXPECT_EQ (childNice.load(), PluginCatalog::scanNiceness);
    // The catalog's destruction stops the scan and ends the hanging child.
}
