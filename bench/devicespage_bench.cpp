// Cost of the Audio / MIDI Devices page on a 48-channel engine. The page re-reads everything
// on every change message of the engine and the control centre (several in a row while a
// device opens, a session loads or a latency test runs), so a refresh has to stay cheap.
//
// BM_DevicesPageBuild48: building the page (every section, 7 x 48 learn rows, 48 console
//   number rows, 24 mute-group rows) and its first refresh.
// BM_DevicesPageRefresh48/0: a refresh where nothing changed (the common case).
// BM_DevicesPageRefresh48/1: a refresh after a learn moved to another channel and a binding
//   and a channel name changed, so rows of several lists change their texts.
// The MIDI input list is read on each refresh from the system (the ALSA sequencer here).

#include <benchmark/benchmark.h>

#include "control/ControlCenter.h"
#include "engine/Engine.h"
#include "ui/kit/TalvorLookAndFeel.h"
#include "ui/windows/DeviceSettingsContent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
struct Gui
{
    Gui() { juce::LookAndFeel::setDefaultLookAndFeel (&talvor::ui::getLookAndFeel()); }
    ~Gui() { talvor::ui::releaseLookAndFeel(); }
    juce::ScopedJuceInitialiser_GUI init;
};

void BM_DevicesPageBuild48 (benchmark::State& state)
{
    Gui gui;
    talvor::Engine engine (48);
    talvor::ControlCenter controlCenter (engine);
    for (auto _ : state)
    {
        auto page = std::make_unique<talvor::ui::DeviceSettingsContent> (engine, controlCenter);
        benchmark::DoNotOptimize (page.get());
    }
}
BENCHMARK (BM_DevicesPageBuild48)->Unit (benchmark::kMillisecond);

void BM_DevicesPageRefresh48 (benchmark::State& state)
{
    Gui gui;
    talvor::Engine engine (48);
    talvor::ControlCenter controlCenter (engine);
    const bool changing = state.range (0) != 0;
    {
        talvor::ui::DeviceSettingsContent page (engine, controlCenter);
        int frame = 0;
        for (auto _ : state)
        {
            if (changing)
            {
                state.PauseTiming();
                ++frame;
                controlCenter.beginStripMidiLearn (frame % 48, talvor::ControlCenter::bypass);
                engine.setChannelMuteMidiTrigger (frame % 48, talvor::MidiTrigger { 0, frame % 128 });
                engine.setChannelName (frame % 48, "Vox " + juce::String (frame));
                state.ResumeTiming();
            }
            page.refresh();
        }
    }
}
BENCHMARK (BM_DevicesPageRefresh48)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
