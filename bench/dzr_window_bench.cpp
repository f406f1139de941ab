// Cost of the Dude Zezu Rudu windows on the message thread (run under a display, e.g.
// xvfb-run):
//
// BM_PageRefresh: one full refresh of the Dude Zezu Rudu page, as every change message of
//   the engine or the control centre causes, with 48 channels, 30 songs and 10 targets
//   (rows refreshed in place; the target choices re-read only when slots or targets change).
// BM_CueWindowRebuild: one rebuild of a song's cue window with 50 cues, as every change
//   message of the control centre causes (rows updated in place).

#include <benchmark/benchmark.h>

#include "control/ControlCenter.h"
#include "engine/Engine.h"
#include "platform/UuidText.h"
#include "ui/editors/TimeCodeTuneWindow.h"
#include "ui/kit/TalvorLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

using namespace talvor;

namespace
{
/** Outside an application the framework leaves Xlib's default error handler, which ends the
    process on harmless errors of a display without a window manager: ignore them. */
void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    if (auto* lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto set = reinterpret_cast<SetHandler> (dlsym (lib, "XSetErrorHandler")))
            set ([] (void*, void*) { return 0; });
}

juce::var cue (double seconds, int root)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", uuidToString (juce::Uuid()));
    o->setProperty ("relativeTimeSeconds", seconds);
    o->setProperty ("root", root);
    o->setProperty ("scale", "major");
    o->setProperty ("confidence", 0.8);
    o->setProperty ("speedMs", 40.0);
    o->setProperty ("noteTransitionMs", 120.0);
    return juce::var (o);
}

juce::var show (int songs, int cuesPerSong, const Engine& engine, int targets)
{
    juce::Array<juce::var> songList, targetList;
    for (int s = 0; s < songs; ++s)
    {
        juce::Array<juce::var> cues;
        for (int c = 0; c < cuesPerSong; ++c)
            cues.add (cue (c * 4.0, c % 12));
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", uuidToString (juce::Uuid()));
        o->setProperty ("displayName", "Song " + juce::String (s + 1));
        o->setProperty ("wavFilename", "S" + juce::String (s) + ".wav");
        o->setProperty ("sourceType", "vocalsOnly");
        o->setProperty ("anchorSeconds", 3600.0 + s * 300.0);
        o->setProperty ("cues", cues);
        o->setProperty ("durationSeconds", 240.0);
        songList.add (juce::var (o));
    }
    for (int t = 0; t < targets; ++t)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", uuidToString (juce::Uuid()));
        o->setProperty ("stripID", uuidToString (engine.getChannel (t)->id));
        o->setProperty ("pluginSlot", 0);
        o->setProperty ("isEnabled", true);
        targetList.add (juce::var (o));
    }
    auto* session = new juce::DynamicObject();
    session->setProperty ("songSlots", songList);
    session->setProperty ("autotuneTargets", targetList);
    return juce::var (session);
}

struct Setup
{
    Setup (int songs, int cuesPerSong, int targets) : engine (48)
    {
        ignoreXErrors();
        juce::LookAndFeel::setDefaultLookAndFeel (&ui::getLookAndFeel());
        control = std::make_unique<ControlCenter> (engine);
        juce::StringArray warnings;
        control->read (show (songs, cuesPerSong, engine, targets), warnings);
        window = std::make_unique<ui::TimeCodeTuneWindow> (engine, *control);
    }

    ~Setup()
    {
        window.reset();
        control.reset();
        ui::releaseLookAndFeel();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    Engine engine;
    std::unique_ptr<ControlCenter> control;
    std::unique_ptr<ui::TimeCodeTuneWindow> window;
};
} // namespace

static void BM_PageRefresh (benchmark::State& state)
{
    Setup setup (30, 8, 10);
    auto& page = setup.window->getBody();
    page.refresh();
    for (auto _ : state)
        page.refresh();
    state.counters["rows"] = page.songRows.size() + page.targetRows.size();
}
BENCHMARK (BM_PageRefresh)->Unit (benchmark::kMicrosecond);

static void BM_CueWindowRebuild (benchmark::State& state)
{
    Setup setup (1, 50, 5);
    const auto songId = setup.control->getSongSlots()[0].id;
    setup.window->openSongCueWindow (songId);
    auto* cues = setup.window->findSongCueWindow (songId);
    for (auto _ : state)
        cues->getBody().rebuild();
    state.counters["rows"] = cues->getBody().rows.size();
}
BENCHMARK (BM_CueWindowRebuild)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
