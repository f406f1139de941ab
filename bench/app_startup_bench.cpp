// The TALVOR program started and quit as a person does it, on a private JACK server (dummy
// backend, 8 in / 8 out, 64 frames) started by the benchmark itself. Needs a display without
// a window manager (run under Xvfb: xvfb-run -a -s "-screen 0 1920x1080x24"
// bench/app_startup_bench).
//
// BM_StartAndQuit/N/show: settings holding N channels and a last session of N named channels
//   with 20 snapshots on the server's "system" device. show 0: no plugin installed, empty
//   insert slots; show 1: 2000 VST3 bundles installed and listed by a finished scan, empty
//   insert slots; show 2: the same bundles, and every insert slot (5 per channel, in the
//   session and its snapshots) names a plugin that is not installed (found neither by
//   identifier nor by name, as when a show comes from another machine). The program is
//   started and watched on the
//   display until its main window is mapped; then Start is clicked, and once the engine has
//   run for a second the program gets SIGTERM. Each repetition is one program run. Counters:
//   - wall_ms_to_window: exec to the main window's map (also the benchmark's time);
//   - cpu_ms_to_window: processor time of the whole program by then (all its threads);
//   - main_thread_cpu_ms_to_window: of that, the message thread's;
//   - quit_ms: SIGTERM to the program's exit, the engine running; the run fails unless the
//     program ended with 0 and left the whole last session on disk.
// The benchmark watches at real-time priority when it may (counter "realtime"); the program
// runs at normal priority. TALVOR_BENCH_APP names another build of the program to measure
// instead (to compare before and after). Runs in a temporary HOME.

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "InstalledBundles.h"
#include "TemporaryHome.h"
#include "engine/Engine.h"
#include "platform/UserFolders.h"
#include "session/SessionFiles.h"
#include "support/JackServer.h"
#include "support/MixerToolbar.h"
#include "ui/kit/TalvorLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
using namespace talvor;
using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - t0).count();
}

/** Processor time (user + system) in ms from a /proc stat file: the whole process's for
    /proc/<pid>/stat, one thread's for /proc/<pid>/task/<tid>/stat. */
double cpuMsFromStat (const juce::String& path)
{
    const auto text = juce::File (path).loadFileAsString();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const auto fields = juce::StringArray::fromTokens (text.fromLastOccurrenceOf (")", false, false), " ", "");
    if (fields.size() < 14)
        return -1.0;
    // fields[0] is the state (field 3): utime is field 14, stime field 15.
    const double ticks = (double) (fields[12].getLargeIntValue() + fields[13].getLargeIntValue());
    return ticks * 1000.0 / (double) sysconf (_SC_CLK_TCK);
}

/** Watches the display for the main window of one process being mapped. Made before the
    process starts, so that no map is missed. */
class MapWatch
{
public:
    MapWatch() : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;
        XSelectInput (display, DefaultRootWindow (display), SubstructureNotifyMask);
        XSync (display, False);
        pidAtom = XInternAtom (display, "_NET_WM_PID", False);
    }

    ~MapWatch()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool isOpen() const { return display != nullptr; }

    /** Waits for a top-level window of that process, wider than a small helper window, to be
        mapped; its client area's origin on the screen, or nothing after the time-out. */
    std::optional<juce::Point<int>> waitForMainWindow (pid_t pid, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
        for (;;)
        {
            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);
                if (event.type != MapNotify)
                    continue;
                const auto window = event.xmap.window;
                if (windowPid (window) != pid)
                    continue;
                XWindowAttributes attributes {};
                if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.width <= 150)
                    continue;
                int x = 0, y = 0;
                Window child = 0;
                XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child);
                return juce::Point<int> { x, y };
            }

            const auto left = std::chrono::duration_cast<std::chrono::microseconds> (deadline - Clock::now()).count();
            if (left <= 0)
                return std::nullopt;
            const int fd = ConnectionNumber (display);
            fd_set readable;
            FD_ZERO (&readable);
            FD_SET (fd, &readable);
            timeval wait { (time_t) (left / 1000000), (suseconds_t) (left % 1000000) };
            select (fd + 1, &readable, nullptr, nullptr, &wait);
        }
    }

private:
    long windowPid (Window window)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long pid = -1;
        if (XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success
            && data != nullptr)
        {
            if (count == 1 && format == 32)
                pid = *reinterpret_cast<long*> (data);
            XFree (data);
        }
        return pid;
    }

    Display* display = nullptr;
    Atom pidAtom = None;
};

/** Runs a command line; true when it exited with 0. */
bool run (const juce::String& command)
{
    return std::system (command.toRawUTF8()) == 0;
}

juce::File logFile() { return platform::userDataFolder().getChildFile ("TALVOR.log"); }

bool waitFor (int timeoutMs, const std::function<bool()>& done)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done())
    {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

/** A last session of n named channels with 20 snapshots on the server's "system" device;
    with missingPlugins, every insert slot names a plugin that is not installed. */
juce::MemoryBlock makeLastSession (int n, bool missingPlugins)
{
    Engine engine (n);
    if (auto device = engine.probeDevice ("JACK", "system", "system"))
        engine.setMainDevice (*device);
    for (int c = 0; c < n; ++c)
        engine.setChannelName (c, "Vocal " + juce::String (c + 1));
    for (int i = 0; i < 20; ++i)
        engine.storeSnapshot();

    auto session = engine.captureSession();
    if (missingPlugins)
    {
        const auto nameSlots = [] (std::vector<SessionChannel>& channels)
        {
            for (size_t c = 0; c < channels.size(); ++c)
                for (size_t j = 0; j < channels[c].pluginSlots.size(); ++j)
                {
                    const auto k = juce::String ((int) (c * channels[c].pluginSlots.size() + j));
                    PluginReference ref;
                    ref.name = "Missing Plugin " + k;
                    ref.vst3Identifier = "VST3-Missing Plugin " + k + "-1a2b3c4d-5e6f7a8b";
                    ref.pluginManufacturer = "Elsewhere";
                    channels[c].pluginSlots[j].pluginName = ref.name;
                    channels[c].pluginSlots[j].reference = ref;
                }
        };
        nameSlots (session.channels);
        for (auto& snapshot : session.snapshots)
            nameSlots (snapshot.channels);
    }

    const auto file = juce::File::createTempFile (".talvor");
    talvor::saveSession (session, file);
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    file.deleteFile();
    return bytes;
}

/** The installed plugins of a show: none, or 2000 bundles that a scan has listed. */
void installPlugins (bool bundles)
{
    const auto vst3 = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3");
    vst3.deleteRecursively();
    PluginCatalog::getKnownListFile().deleteFile();
    if (bundles)
        bench::installPluginBundles (vst3, 2000);
}

void prepareHome (int channels, const juce::MemoryBlock& lastSession)
{
    auto folder = platform::userDataFolder();
    folder.createDirectory();
    folder.getChildFile ("TALVOR.settings")
        .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"talvorChannelCount\" val=\""
                          + juce::String (channels) + "\"/>\n</PROPERTIES>\n");
    lastSessionFile().replaceWithData (lastSession.getData(), lastSession.getSize());
    logFile().deleteFile();
    // What this run just wrote goes to the disk now: the quit's fsync would otherwise carry
    // it, and the measured quit would include the benchmark's own setup.
    ::sync();
}

pid_t spawnTalvor()
{
    // Another build of the program to compare with can be named in TALVOR_BENCH_APP.
    const char* app = std::getenv ("TALVOR_BENCH_APP");
    char* argv[] = { const_cast<char*> (app != nullptr ? app : TALVOR_APP_PATH), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The benchmark watches at real-time priority (so that it notices the map at once); the
    // program runs as it would be run, at normal priority.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sched_param normal {};
    posix_spawnattr_setschedpolicy (&attributes, SCHED_OTHER);
    posix_spawnattr_setschedparam (&attributes, &normal);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSCHEDULER);
    pid_t pid = -1;
    const int rc = posix_spawn (&pid, argv[0], &actions, &attributes, argv, environ);
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    return rc == 0 ? pid : -1;
}

/** The program under measurement; killed and reaped when a run ends early. */
struct Program
{
    pid_t pid = spawnTalvor();
    bool reaped = false;
    int status = 0;

    /** Blocks until the program ends (killed after 30 s); true when it exited with 0. */
    bool waitForExit()
    {
        std::atomic<bool> done { false };
        std::thread guard ([this, &done] {
            if (! waitFor (30000, [&done] { return done.load(); }))
                ::kill (pid, SIGKILL);
        });
        ::waitpid (pid, &status, 0);
        reaped = true;
        done = true;
        guard.join();
        return WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }

    ~Program()
    {
        if (pid > 0 && ! reaped)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
        }
    }
};

struct Fixture
{
    juce::ScopedJuceInitialiser_GUI gui;
    test::JackServer server;
    bool serverUp = server.start();

    Fixture()
    {
        // The program's faces measure the toolbar that Start is clicked in.
        juce::LookAndFeel::setDefaultLookAndFeel (&ui::getLookAndFeel());
    }

    ~Fixture()
    {
        ui::releaseLookAndFeel();
        server.stop();
    }
};

void BM_StartAndQuit (benchmark::State& state)
{
    const int channels = (int) state.range (0);
    const int show = (int) state.range (1);
    Fixture fixture;
    if (! fixture.serverUp)
    {
        state.SkipWithError ("no JACK server");
        return;
    }
    installPlugins (show != 0);
    const auto lastSession = makeLastSession (channels, show == 2);
    const bool realtime = bench::realtimePriority();

    for (auto _ : state)
    {
        prepareHome (channels, lastSession);
        MapWatch watch;
        if (! watch.isOpen())
        {
            state.SkipWithError ("no display");
            return;
        }

        const auto t0 = Clock::now();
        Program program;
        if (program.pid <= 0)
        {
            state.SkipWithError ("TALVOR did not start");
            return;
        }
        const auto origin = watch.waitForMainWindow (program.pid, 60000);
        const double wallMs = msSince (t0);
        const double cpuMs = cpuMsFromStat ("/proc/" + juce::String (program.pid) + "/stat");
        const auto pidText = juce::String (program.pid);
        const double mainCpuMs = cpuMsFromStat ("/proc/" + pidText + "/task/" + pidText + "/stat");
        if (! origin.has_value())
        {
            state.SkipWithError ("no main window");
            return;
        }
        state.SetIterationTime (wallMs / 1000.0);
        state.counters["wall_ms_to_window"] = wallMs;
        state.counters["cpu_ms_to_window"] = cpuMs;
        state.counters["main_thread_cpu_ms_to_window"] = mainCpuMs;
        bench::reportConditions (state, realtime);

        // Start, clicked as a person would (a click that lands before the view takes it is
        // tried again).
        const auto start = test::toolbarButton (*origin, test::toolbarLabels ("system", channels, false),
                                                test::startStopButtonIndex);
        const auto started = [] { return logFile().loadFileAsString().contains ("Engine started: "); };
        bool running = false;
        for (int attempt = 0; attempt < 3 && ! running; ++attempt)
        {
            run ("xdotool mousemove --sync " + juce::String (start.getCentreX()) + " " + juce::String (start.getCentreY())
                 + " click 1");
            running = waitFor (10000, started);
        }
        if (! running)
        {
            state.SkipWithError ("the engine did not start");
            return;
        }
        std::this_thread::sleep_for (std::chrono::seconds (1)); // audio runs, the start's own work is done

        const auto t1 = Clock::now();
        ::kill (program.pid, SIGTERM);
        const bool clean = program.waitForExit();
        const double quitMs = msSince (t1);
        state.counters["quit_ms"] = quitMs;

        // The quit's autosave writes only a session that changed since the last one: what is
        // on disk must be the whole session, on the device it ran on.
        SessionState last;
        const bool saved = readSessionFile (lastSessionFile(), last).isEmpty() && (int) last.channels.size() == channels
                        && last.mainDeviceUID == juce::String ("JACK|system|system");
        if (! clean || ! saved)
        {
            state.SkipWithError (! clean ? "the program did not exit cleanly" : "the last session is not on disk");
            return;
        }
    }
}

double minimum (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); }
double maximum (const std::vector<double>& v) { return *std::max_element (v.begin(), v.end()); }

BENCHMARK (BM_StartAndQuit)
    ->Args ({ 8, 0 })
    ->Args ({ 48, 0 })
    ->Args ({ 48, 1 })
    ->Args ({ 48, 2 })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->Repetitions (3)
    ->UseManualTime()
    ->ComputeStatistics ("min", minimum)
    ->ComputeStatistics ("max", maximum);
} // namespace

int main (int argc, char** argv)
{
    return talvor::bench::runBenchmarksInTemporaryHome (argc, argv);
}
