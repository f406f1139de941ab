// Insert plugins in the real audio callback of a JACK device: a gain fixture at -6 dB is
// heard 6 dB lower and its bypass restores the level; and a storm of random loads, clears
// and reloads while audio runs ends with every slot as last requested.

#include "plugins/SlotTestSupport.h"

#include "antifeedback/AntiFeedbackPlugin.h"
#include "engine/MeterSnapshot.h"
#include "engine/RealtimeState.h"
#include "support/JackServer.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

using namespace talvor;
using namespace talvor::test;

namespace
{
/** A JACK server, the "system" device with 8 ins and outs, and a real-time state fed by the
    engine's published parameters. */
struct JackRig
{
    JackRig (Engine& e, int numChannels, int period, const char* loopFrom = nullptr, const char* loopTo = nullptr)
        : engine (e), server (optionsWithPeriod (period))
    {
        if (! server.start())
            return;

        // A scan opens a temporary JACK client, which a busy server can refuse: scanned again
        // until the server's own device is there.
        type.reset (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
        for (int attempt = 0; attempt < 50 && device == nullptr; ++attempt)
        {
            if (attempt > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (200));
            type->scanForDevices();
            device.reset (type->createDevice ("system", "system"));
        }
        if (device == nullptr)
            return;
        juce::BigInteger all;
        all.setRange (0, 8, true);
        if (device->open (all, all, 48000.0, period).isNotEmpty())
            return;

        state = std::make_unique<RealtimeState> (numChannels, &engine.getCurrentParamsPointer(), &engine.getBlockCounter());
        // Connections made before the start do not restart the callback.
        if (loopFrom != nullptr && ! server.connect (loopFrom, loopTo))
            return;
        // Replaced parameter sets and torn-down plugins now wait for the callback's blocks.
        engine.setExternallyDrivenAudio (true);
        device->start (state.get());
        // Every port the open connected is in the callback (on a busy server JACK shows those
        // connections a few cycles later, and the device learns of them on the message thread).
        ok = runMessageLoopUntil ([this, all]
        {
            return device->getActiveInputChannels() == all && device->getActiveOutputChannels() == all
                && engine.getBlockCounter().load() > 20;
        }, 30000);
    }

    static JackServer::Options optionsWithPeriod (int period)
    {
        JackServer::Options options;
        options.periodFrames = period;
        return options;
    }

    ~JackRig()
    {
        if (device != nullptr)
        {
            device->stop();
            device->close();
        }
        engine.setExternallyDrivenAudio (false);
        device.reset();
        server.stop();
    }

    Engine& engine;
    JackServer server;
    std::unique_ptr<juce::AudioIODeviceType> type;
    std::unique_ptr<juce::AudioIODevice> device;
    std::unique_ptr<RealtimeState> state;
    bool ok = false;
};

/** The left output meter of a channel, averaged over a few meter reads after a settling time. */
double outputLevel (RealtimeState& state, int channel)
{
    runMessageLoopUntil ([] { return false; }, 200);
    double sum = 0.0;
    const int reads = 10;
    for (int i = 0; i < reads; ++i)
    {
        runMessageLoopUntil ([] { return false; }, 25);
        MeterSnapshot meters;
        state.copyMeters (meters);
        sum += (double) meters.outputLeft[(size_t) channel];
    }
    return sum / reads;
}

double toDB (double ratio) { return 20.0 * std::log10 (ratio); }
} // namespace

TEST (SlotLoadingJack, GainPluginAtMinus6dBAndItsBypass)
{
    // Channel 2 makes a tone (the no-input fixture's sine) on outputs 3 and 4; output 3 is
    // patched back into input 1, the input of channel 1, which carries the gain fixture.
    Engine engine (2);
    engine.setChannelInput (0, 0);
    engine.setChannelOutputMono (0, 0);
    engine.setChannelOutputStereo (0, true); // a stereo pair plays outside the gain sharing, and is metered
    engine.setChannelInput (1, 1);
    engine.setChannelOutputMono (1, 2);
    engine.setChannelOutputStereo (1, true);
    engine.loadPlugin (describeFixture ("noinput"), 1, 0);
    ASSERT_TRUE (waitForLoads (engine));
    ASSERT_EQ (engine.getSlotLoadState (1, 0), Engine::slotLoaded);

    // Blocks of about nine periods of the tone keep the block-wise meter steady.
    JackRig rig (engine, 2, 1024, "TALVOR:out_3", "TALVOR:in_1");
    ASSERT_TRUE (rig.ok);

    const double dry = outputLevel (*rig.state, 0);
    ASSERT_GT (dry, 0.01);

    // -6 dB on the fixture's 0..2 gain range.
    const float gainValue = (float) std::pow (10.0, -6.0 / 20.0);
    juce::MemoryBlock state;
    {
        juce::String error;
        juce::VST3PluginFormat format;
        auto instance = format.createInstanceFromDescription (describeFixture ("gain"), 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
        parameterNamed (*instance, "Gain")->setValueNotifyingHost (gainValue / 2.0f);
        instance->getStateInformation (state);
    }
    engine.loadPlugin (describeFixture ("gain"), 0, 2, state, "vst3");
    ASSERT_TRUE (waitForLoads (engine));
    ASSERT_EQ (engine.getSlotLoadState (0, 2), Engine::slotLoaded);

    const double wet = outputLevel (*rig.state, 0);
    EXPECT_NEAR (toDB (wet / dry), -6.0, 0.1);

    engine.setSlotBypassed (0, 2, true);
    const double bypassed = outputLevel (*rig.state, 0);
    EXPECT_NEAR (toDB (bypassed / dry), 0.0, 0.1);

    engine.setSlotBypassed (0, 2, false);
    EXPECT_NEAR (toDB (outputLevel (*rig.state, 0) / dry), -6.0, 0.1);
}

TEST (SlotLoadingJack, LoadClearReloadStormWhileAudioRuns)
{
    // Fewer operations in the everyday build; the memory and thread checkers get the full storm.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int operations = 1000;
#else
    constexpr int operations = 200;
#endif
    constexpr int numChannels = 8;

    Engine engine (numChannels);
    for (int c = 0; c < numChannels; ++c)
    {
        engine.setChannelInput (c, c);
        engine.setChannelOutputMono (c, c);
    }
    engine.setChannelMode (7, ChannelMode::stereo);
    engine.setChannelStereoInputLeft (7, 6);

    JackRig rig (engine, numChannels, 32);
    ASSERT_TRUE (rig.ok);

    const std::vector<juce::PluginDescription> choices { describeFixture ("gain"), describeFixture ("stereoonly"),
                                                         describeFixture ("programs"), makeAntiFeedbackDescription() };
    // What each slot should hold in the end: the plugin's name, or empty.
    std::map<juce::String, juce::String> expected;

    std::mt19937 random (20261213);
    for (int i = 0; i < operations; ++i)
    {
        const int c = (int) (random() % numChannels);
        const int s = (int) (random() % Engine::numPluginSlots);
        const int op = (int) (random() % 3);
        const auto key = Engine::slotKey (c, s);

        if (op == 0)
        {
            engine.clearSlot (c, s);
            expected[key] = {};
        }
        else if (op == 1 || ! expected.count (key) || expected[key].isEmpty())
        {
            const auto& d = choices[random() % choices.size()];
            engine.loadPlugin (d, c, s);
            expected[key] = d.name;
        }
        else
        {
            // Reload what the slot has, from its saved description.
            for (const auto& d : choices)
                if (d.name == expected[key])
                    engine.loadPlugin (d, c, s);
        }

        // Let some loads complete in between, others pile up.
        if (random() % 4 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) (random() % 3));
    }

    ASSERT_TRUE (waitForLoads (engine, 60000));
    drainMessageQueue();

    for (const auto& [key, name] : expected)
    {
        SCOPED_TRACE (key);
        const int c = key.upToFirstOccurrenceOf (":", false, false).getIntValue();
        const int s = key.fromFirstOccurrenceOf (":", false, false).getIntValue();
        auto* live = engine.findLoadedPlugin (c, s);
        const auto& saved = engine.getChannel (c)->pluginSlots[(size_t) s];

        if (name.isEmpty())
        {
            EXPECT_EQ (live, nullptr);
            EXPECT_EQ (engine.getSlotLoadState (c, s), Engine::slotEmpty);
            EXPECT_FALSE (saved.reference.has_value());
            continue;
        }

        EXPECT_EQ (saved.pluginName.value_or (""), name);
        // The Anti-Feedback is mono only: on the stereo channel it fails, as it should.
        if (c == 7 && name == "Anti-Feedback")
        {
            EXPECT_EQ (engine.getSlotLoadState (c, s), Engine::slotFailed);
            EXPECT_EQ (live, nullptr);
            continue;
        }
        ASSERT_NE (live, nullptr);
        EXPECT_EQ (live->description.name, name);
        EXPECT_EQ (engine.getSlotLoadState (c, s), Engine::slotLoaded);
        EXPECT_EQ (engine.getCurrentParams()->slotProcessors[(size_t) (5 * c + s)], live->processor.get());
    }

    // Audio kept running through it all.
    const auto blocks = engine.getBlockCounter().load();
    runMessageLoopUntil ([&] { return engine.getBlockCounter().load() > blocks + 10; }, 2000);
    EXPECT_GT (engine.getBlockCounter().load(), blocks + 10);
}
