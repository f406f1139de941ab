// The main audio callback, run block by block through the real RealtimeState with parameter
// sets built by a real engine: gain sharing and master levels read from the meters and
// outputs, the callback's edge cases, insert slots with small in-process plugins, and no
// allocation on the audio thread.

#include <gtest/gtest.h>

#include "support/InProcessPlugin.h"

#include "plugins/InsertSlotProcessor.h"
#include "engine/MasterOutputBridge.h"
#include "engine/RealtimeRig.h"
#include "support/AllocationCounter.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

using namespace talvor;
using namespace talvor::test;

namespace
{
// This equals the value gainToDB returns for zero RMS, so outputDB of an all-zero block compares
// exactly equal to it.
constexpr double silent = -999.0;

/** Channel c: input c, output c (mono); the master on output `masterOutput` when >= 0. */
void routeOneToOne (Engine& engine, int masterOutput = -1)
{
    for (int c = 0; c < engine.getNumChannels(); ++c)
    {
        engine.setChannelInput (c, c);
        engine.setChannelOutputMono (c, c);
    }
    if (masterOutput >= 0)
        engine.setMasterOutputMono (masterOutput);
}

/** Each input a 750 Hz sine at its RMS level in dBFS (silent below -900). */
RealtimeRig::Source sinesAt (std::vector<double> levels)
{
    // levels is captured by value, so the returned source outlives the argument. Channels beyond
    // the list, or set below -900, yield zero.
    return [levels] (int ch, int64_t k) -> float
    {
        if (ch >= (int) levels.size() || levels[(size_t) ch] < -900.0)
            return 0.0f;
        return sineAt (levels[(size_t) ch], k);
    };
}

// The tap keeps the last arguments it was given and a call count. The input pointer is stored, not
// copied, so tests compare it by identity.
struct Recorder : RawInputTap
{
    void processInput (const float* const* ins, int numInputs, int numSamples, double rate) override
    {
        ++calls;
        lastInputs = ins;
        lastNumInputs = numInputs;
        lastSamples = numSamples;
        lastRate = rate;
    }
    int calls = 0;
    const float* const* lastInputs = nullptr;
    int lastNumInputs = -1, lastSamples = -1;
    double lastRate = 0.0;
};

/** A plugin made in the test; its processing is a function of the buffer. Records nothing,
    so it never allocates. */
class FunctionPlugin : public test::InProcessPlugin
{
public:
    using Process = std::function<void (juce::AudioBuffer<float>&)>;

    FunctionPlugin (int inputs, int outputs, Process p)
        : test::InProcessPlugin ("Function", inputs, outputs), process (std::move (p))
    {
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // The play-head position is read before processing, so a later check sees the sample
        // position the state reported for that block. It stays -1 when no play head or time is
        // given.
        if (auto* head = getPlayHead())
            if (auto position = head->getPosition())
                lastPosition.store (position->getTimeInSamples().orFallback (-1));
        calls.fetch_add (1);
        if (process)
            process (buffer);
    }
    using juce::AudioPluginInstance::processBlock;

    Process process;
    std::atomic<int64_t> lastPosition { -1 };
    std::atomic<int> calls { 0 };
};
} // namespace

//==============================================================================
// Gain sharing, read from the gain-reduction meters once the gains have settled (3 s).

TEST (RealtimeStateAutomix, GainReductionScenarios)
{
    struct Case
    {
        const char* what;
        AutomixMode mode;
        std::vector<double> levels;     // input RMS dBFS per channel of 8
        std::vector<double> expectedGR; // dB per channel
        double tolerance;
    };

    const double s = silent;
    // The silent channels sit at the mode's floor, 26 dB in band mode and 40 dB in musical mode.
    // Equal active sources share the gain evenly and stay at unity.
    const std::vector<Case> cases {
        { "one talker at -20 dBFS, seven silent, band: the rest at the -26 dB floor", AutomixMode::band,
          { -20, s, s, s, s, s, s, s }, { 0, 26, 26, 26, 26, 26, 26, 26 }, 0.1 },
        { "the same in musical mode: the -40 dB gain floor", AutomixMode::musical,
          { -20, s, s, s, s, s, s, s }, { 0, 40, 40, 40, 40, 40, 40, 40 }, 0.1 },
        { "two equal sources settle at unity", AutomixMode::band,
          { -30, -30, s, s, s, s, s, s }, { 0, 0, 26, 26, 26, 26, 26, 26 }, 0.1 },
        { "four equal sources settle at unity", AutomixMode::band,
          { -30, -30, -30, -30, s, s, s, s }, { 0, 0, 0, 0, 26, 26, 26, 26 }, 0.1 },
        { "eight equal sources settle at unity", AutomixMode::band,
          { -30, -30, -30, -30, -30, -30, -30, -30 }, { 0, 0, 0, 0, 0, 0, 0, 0 }, 0.1 },
        { "all silent: every channel at unity", AutomixMode::band,
          { s, s, s, s, s, s, s, s }, { 0, 0, 0, 0, 0, 0, 0, 0 }, 0.1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Engine engine (8);
        routeOneToOne (engine);
        engine.setAutomixMode (c.mode);

        RealtimeRig rig (8, 8, 8);
        rig.publish (engine);
        rig.source = sinesAt (c.levels);
        // At 48 kHz, 3 s is 563 blocks of 256 samples, enough for the gains to settle.
        rig.run (256, 3.0);

        const auto m = rig.meters();
        ASSERT_EQ (m.gainReductionDB.size(), 8u);
        for (int ch = 0; ch < 8; ++ch)
            EXPECT_NEAR (m.gainReductionDB[(size_t) ch], c.expectedGR[(size_t) ch], c.tolerance) << "channel " << ch;

        // The input meters read the inputs' RMS; the reference channel is silent at gain 0.
        ASSERT_EQ (m.inputLevels.size(), 9u);
        for (int ch = 0; ch < 8; ++ch)
            EXPECT_NEAR (gainToDB (m.inputLevels[(size_t) ch]), c.levels[(size_t) ch] < -900.0 ? silent : c.levels[(size_t) ch], 0.01);
        EXPECT_EQ (m.inputLevels[8], 0.0f);
        EXPECT_GE (m.load, 0.0f);
        EXPECT_LE (m.load, 1.0f);
    }
}

TEST (RealtimeStateAutomix, SharesOfEightyAndTwentyPercentGiveTheEffectiveCountGains)
{
    // Levels 4:1 give shares 0.8/0.2, an effective count of 1.4706 and gains 1.176/0.294.
    Engine engine (8);
    routeOneToOne (engine);
    RealtimeRig rig (8, 8, 8);
    rig.publish (engine);
    // b is -20 - 12.04 = -32.04 dBFS, so the amplitudes are 4:1. The shares 0.8/0.2 give an
    // effective count of 1 / (0.8² + 0.2²) = 1.4706, and gains of 0.8 * 1.4706 = 1.176 and 0.2 *
    // 1.4706 = 0.294.
    const double a = -20.0, b = -20.0 - gainToDB (4.0);
    rig.source = sinesAt ({ a, b });
    rig.run (256, 3.0);

    // One more block is run so the output buffers hold a settled block for the measurements.
    rig.block (256);
    // The tolerance gainToDB(1.01) is about 0.086 dB, i.e. the gains agree to within 1%.
    EXPECT_NEAR (rig.outputDB (0, 256) - a, gainToDB (1.1765), gainToDB (1.01));
    EXPECT_NEAR (rig.outputDB (1, 256) - b, gainToDB (0.2941), gainToDB (1.01));
    const auto m = rig.meters();
    EXPECT_NEAR (m.gainReductionDB[1], -gainToDB (0.2941), 0.09);
    EXPECT_EQ (m.gainReductionDB[0], 0.0f); // above unity reads as no reduction
}

TEST (RealtimeStateAutomix, CrowdBoostLiftsTheMasterAndClampsAtTwelveDecibels)
{
    struct Case
    {
        int sources;
        double expectedMasterDB; // the -20 dBFS target plus the boost
    };

    // At 3 dB per doubling, 4 sources are two doublings, +6 dB, giving -14. 16 sources are four
    // doublings, +12, giving -8. 32 sources would be +15, but the boost is clamped to 12, so the
    // result is again -8.
    for (const auto& c : std::vector<Case> { { 4, -14.0 }, { 16, -8.0 }, { 32, -8.0 } })
    {
        SCOPED_TRACE (testing::Message() << c.sources << " equal sources");
        Engine engine (c.sources);
        routeOneToOne (engine, c.sources);
        engine.setCrowdBoostDBPerDoubling (3.0);

        // One extra output is made, so the master sits on output index c.sources, after the
        // channels' own outputs.
        RealtimeRig rig (c.sources, c.sources, c.sources + 1);
        rig.publish (engine);
        // Coherent sources that sum to -14 dBFS before levelling.
        rig.source = sinesAt (std::vector<double> ((size_t) c.sources, -14.0 - gainToDB ((double) c.sources)));
        rig.run (256, 4.0);

        rig.block (256);
        EXPECT_NEAR (rig.outputDB (c.sources, 256), c.expectedMasterDB, 0.1);
        EXPECT_NEAR (gainToDB (rig.meters().masterLevel), c.expectedMasterDB, 0.1);
    }
}

TEST (RealtimeStateAutomix, MasterVolumeAtMinus90SilencesWithinOneBlockAndComesBack)
{
    Engine engine (8);
    routeOneToOne (engine, 8);
    RealtimeRig rig (8, 8, 9);
    rig.publish (engine);
    rig.source = sinesAt ({ -20.0 });
    rig.run (256, 3.0);
    rig.block (256);
    const double settled = rig.outputDB (8, 256);
    EXPECT_NEAR (settled, -20.0, 0.2);

    engine.setMasterVolumeDB (-90.0);
    rig.publish (engine);
    rig.block (256); // the ramp down
    // Within the first block after the change, the ramp has reached exactly zero by the last
    // sample.
    EXPECT_EQ (rig.outputs[8][255], 0.0f);
    rig.block (256);
    EXPECT_EQ (rig.outputDB (8, 256), silent);
    EXPECT_NEAR (rig.outputDB (0, 256), -20.0, 0.1); // channels are not affected

    engine.setMasterVolumeDB (0.0);
    rig.publish (engine);
    // The master ramps back up within one block. On the next block it is back within 0.05 dB of
    // the level it had before.
    rig.block (256); // the ramp up
    rig.block (256);
    EXPECT_NEAR (rig.outputDB (8, 256), settled, 0.05);
}

//==============================================================================
// Edge cases of the callback.

TEST (RealtimeStateCallback, InvalidBlocksAreSilentAndSkipTheTap)
{
    Engine engine (2);
    routeOneToOne (engine, 2);
    RealtimeRig rig (2, 2, 3);
    rig.publish (engine);
    Recorder tap;
    rig.state.setTap (&tap);
    rig.source = sinesAt ({ -10.0, -10.0 });

    // A block of 0 samples and a block of maxBlockSize + 1 samples are both rejected. The counter
    // still advances once per call, the tap is not called, and the outputs, prefilled with 0.5,
    // read silent.
    for (int n : { 0, RealtimeState::maxBlockSize + 1 })
    {
        SCOPED_TRACE (n);
        const auto before = rig.counter.load();
        rig.block (n);
        EXPECT_EQ (rig.counter.load(), before + 1);
        EXPECT_EQ (tap.calls, 0);
        for (int o = 0; o < 3; ++o)
            EXPECT_EQ (rig.outputDB (o, n), silent) << "output " << o;
    }

    // Before the device starts (or after it stopped) blocks are silent too.
    rig.state.audioDeviceStopped();
    // After audioDeviceStopped the state produces silence and skips the tap, even though a set is
    // published.
    rig.block (256);
    EXPECT_EQ (tap.calls, 0);
    EXPECT_EQ (rig.outputDB (0, 256), silent);

    rig.state.audioDeviceAboutToStart (&rig.device);
    rig.block (256);
    EXPECT_EQ (tap.calls, 1);
    // The tap receives the device's input pointer array itself, not a copy.
    EXPECT_EQ (tap.lastInputs, rig.inputPointers.data()); // the raw device inputs
    EXPECT_EQ (tap.lastNumInputs, 2);
    EXPECT_EQ (tap.lastSamples, 256);
    EXPECT_EQ (tap.lastRate, 48000.0);
    EXPECT_GT (rig.outputDB (0, 256), -40.0);
    rig.state.setTap (nullptr);
}

TEST (RealtimeStateCallback, NoParameterSetIsSilentWithoutMetersButCallsTheTap)
{
    RealtimeRig rig (2, 2, 2);
    Recorder tap;
    rig.state.setTap (&tap);
    rig.source = sinesAt ({ -10.0, -10.0 });
    // Nothing was ever published, so no parameter set exists. The tap still runs, but the outputs
    // are silent and the meters stay at zero.
    rig.block (256);
    EXPECT_EQ (tap.calls, 1);
    EXPECT_EQ (rig.outputDB (0, 256), silent);
    EXPECT_EQ (rig.outputDB (1, 256), silent);
    EXPECT_EQ (rig.meters().inputLevels[0], 0.0f);
    rig.state.setTap (nullptr);
}

TEST (RealtimeStateCallback, ChannelsWithoutADeliveredInputAreInactive)
{
    // Channel 0 on input 0; channel 1 on input 5 of a 2-input device; channel 2 on input 1,
    // whose pointer the device does not deliver. Only channel 0 is heard or metered.
    Engine engine (3);
    routeOneToOne (engine);
    engine.setChannelInput (1, 5);
    RealtimeRig rig (3, 2, 3);
    rig.publish (engine);
    rig.source = sinesAt ({ -20.0, -20.0 });
    // Channel 1 asks for input 5 on a 2-input device, and input 1 is given a null pointer. Both
    // cases must leave the channel inactive rather than reading from those pointers.
    rig.inputPointers[1] = nullptr;
    rig.run (256, 2.0);

    const auto m = rig.meters();
    EXPECT_NEAR (gainToDB (m.inputLevels[0]), -20.0, 0.01);
    EXPECT_EQ (m.inputLevels[1], 0.0f);
    EXPECT_EQ (m.inputLevels[2], 0.0f);
    // With only one active channel, that channel takes the whole share and stays at unity.
    EXPECT_NEAR (rig.outputDB (0, 256), -20.0, 0.1); // the only active channel keeps unity
    EXPECT_EQ (rig.outputDB (1, 256), silent);
    EXPECT_EQ (rig.outputDB (2, 256), silent);
}

TEST (RealtimeStateCallback, StereoChannelsBypassTheAutomix)
{
    // Channel 0 mono and loud; channel 1 stereo on inputs 2/3, quiet, routed to outputs 2/3.
    Engine engine (2);
    engine.setChannelInput (0, 0);
    engine.setChannelOutputMono (0, 0);
    engine.setChannelMode (1, ChannelMode::stereo);
    engine.setChannelStereoInputLeft (1, 2);
    engine.setChannelOutputMono (1, 2);
    engine.setChannelOutputStereo (1, true);

    RealtimeRig rig (2, 4, 4);
    rig.publish (engine);
    // The levels are indexed by input: input 1 is silent, and the stereo pair on inputs 2/3 is
    // quiet at -60 and -50 dBFS.
    rig.source = sinesAt ({ -20.0, silent, -60.0, -50.0 });
    rig.run (256, 2.0);
    rig.block (256);

    // No gain sharing on the stereo channel: its outputs are its inputs, left and right apart.
    EXPECT_NEAR (rig.outputDB (2, 256), -60.0, 0.01);
    EXPECT_NEAR (rig.outputDB (3, 256), -50.0, 0.01);
    auto m = rig.meters();
    EXPECT_NEAR (gainToDB (m.outputLeft[1]), -60.0, 0.01);
    EXPECT_NEAR (gainToDB (m.outputRight[1]), -50.0, 0.01);
    EXPECT_NEAR (rig.outputDB (0, 256), -20.0, 0.1); // the mono talker keeps unity

    engine.setChannelTrim (1, 0.5);
    rig.publish (engine);
    rig.block (256);
    // A trim of 0.5 is -6.02 dB, so -60 becomes -66.02 and -50 becomes -56.02.
    EXPECT_NEAR (rig.outputDB (2, 256), -66.02, 0.01);
    EXPECT_NEAR (rig.outputDB (3, 256), -56.02, 0.01);

    engine.setChannelMuted (1, true);
    rig.publish (engine);
    rig.block (256);
    EXPECT_EQ (rig.outputDB (2, 256), silent);
    EXPECT_EQ (rig.outputDB (3, 256), silent);
    m = rig.meters();
    EXPECT_EQ (m.outputLeft[1], 0.0f);
    EXPECT_EQ (m.outputRight[1], 0.0f);

    // A stereo channel routed to a single output is silent with zero meters.
    engine.setChannelMuted (1, false);
    engine.setChannelOutputStereo (1, false);
    rig.publish (engine);
    rig.block (256);
    // Routed to a single output, the stereo channel produces nothing at all; it is not folded down
    // to mono.
    EXPECT_EQ (rig.outputDB (2, 256), silent);
    EXPECT_EQ (rig.meters().outputLeft[1], 0.0f);
}

TEST (RealtimeStateCallback, StereoMasterCarriesTheSameSignalOnBothSidesUnlessABridgeTakesIt)
{
    Engine engine (2);
    engine.setChannelInput (0, 0);
    engine.setMasterOutputMono (2);
    engine.setMasterOutputStereo (true); // outputs 2 and 3

    RealtimeRig rig (2, 2, 4);
    rig.publish (engine);
    rig.source = sinesAt ({ -20.0 });
    rig.run (256, 2.0);
    rig.block (256);
    EXPECT_NEAR (rig.outputDB (2, 256), -20.0, 0.2);
    // The stereo master is checked sample by sample, not just by level.
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ (rig.outputs[2][(size_t) k], rig.outputs[3][(size_t) k]) << k;

    // With a separate master device the main outputs carry no master; the bridge gets it.
    MasterOutputBridge bridge (256);
    rig.state.setBridge (&bridge);
    rig.block (256);
    EXPECT_EQ (rig.outputDB (2, 256), silent);
    EXPECT_EQ (rig.outputDB (3, 256), silent);
    // One block of master audio is held by the bridge instead of being written to the main
    // outputs.
    EXPECT_EQ (bridge.getNumHeld(), 256);

    bridge.prepare (256);
    rig.block (256);
    rig.block (256);
    std::vector<float> a (256), b (256), c (256);
    float* outs[] = { a.data(), b.data(), c.data() };
    bridge.audioDeviceIOCallbackWithContext (nullptr, 0, outs, 3, 256, {});
    EXPECT_NEAR (gainToDB (rmsOf (c.data(), 256)), -20.0, 0.3); // left 2 and right 3; right is beyond this device
    EXPECT_EQ (rmsOf (a.data(), 256), 0.0);
    rig.state.setBridge (nullptr);
}

TEST (RealtimeStateCallback, DelayPassthroughDelaysAnInputPairAndOverwritesItsOutputs)
{
    // Channel 0 on output 0 is overwritten by the passthrough from inputs 2/3 to outputs 0/1.
    Engine engine (1);
    routeOneToOne (engine);
    RealtimeRig rig (1, 4, 2);
    rig.source = [] (int ch, int64_t k) -> float
    {
        if (ch == 0)
            return sineAt (-20.0, k);
        if (ch == 2 || ch == 3)
            return (float) (((k * 7919 + ch * 104729) % 2001) - 1000) / 1000.0f; // distinct, repeatable
        return 0.0f;
    };

    for (double ms : { 0.0, 10.0, 0.01 })
    {
        SCOPED_TRACE (ms);
        // The arguments are the enabled flag, input left 2, output left 0 and the delay in ms.
        // Running one block with it off clears the lines, so no audio from earlier rounds leaks
        // in.
        engine.setDelayCompensation (false, 2, 0, ms);
        rig.publish (engine);
        rig.block (256); // off: the lines are cleared when it comes back on
        engine.setDelayCompensation (true, 2, 0, ms);
        rig.publish (engine);

        // The delay in samples: 10 ms is 480, and 0.01 ms rounds from 0.48 down to 0, the same as
        // 0 ms.
        const int d = (int) std::round (ms / 1000.0 * 48000.0);
        const int64_t start = rig.position;
        for (int b = 0; b < 4; ++b)
        {
            rig.block (256);
            for (int k = 0; k < 256; ++k)
            {
                const int64_t t = rig.position - 256 + k;
                // Samples from before the passthrough was switched on are expected to be zero,
                // because the lines were cleared.
                const float expectedL = t - d >= start ? rig.source (2, t - d) : 0.0f;
                const float expectedR = t - d >= start ? rig.source (3, t - d) : 0.0f;
                // The comparison is exact because the passthrough copies the samples without
                // applying any gain.
                ASSERT_EQ (rig.outputs[0][(size_t) k], expectedL) << "block " << b << " sample " << k;
                ASSERT_EQ (rig.outputs[1][(size_t) k], expectedR) << "block " << b << " sample " << k;
            }
        }
    }
}

TEST (RealtimeStateCallback, HeldMeterLockSkipsTheMetersButNotTheAudio)
{
    Engine engine (1);
    routeOneToOne (engine);
    RealtimeRig rig (1, 1, 1);
    rig.publish (engine);
    rig.source = sinesAt ({ -20.0 });
    rig.run (256, 1.0);
    EXPECT_NEAR (gainToDB (rig.meters().inputLevels[0]), -20.0, 0.01);

    rig.state.clearMeters();
    auto m = rig.meters();
    EXPECT_EQ (m.inputLevels[0], 0.0f);
    EXPECT_EQ (m.gainReductionDB[0], 0.0f);
    EXPECT_GT (m.load, 0.0f); // the load is kept

    {
        // The block runs on this same thread while the lock is held. It can only return because
        // the callback skips the meters instead of waiting for the lock.
        const juce::SpinLock::ScopedLockType hold (rig.state.getMeterLock());
        rig.block (256);
    }
    EXPECT_NEAR (rig.outputDB (0, 256), -20.0, 0.1);
    EXPECT_EQ (rig.meters().inputLevels[0], 0.0f);
    rig.block (256);
    EXPECT_NEAR (gainToDB (rig.meters().inputLevels[0]), -20.0, 0.01);
}

TEST (RealtimeStateCallback, PinkReferenceSharesButIsNeverOutput)
{
    // Nothing on the inputs; the reference at full gain pushes the idle mic down, and
    // no output carries it.
    Engine engine (1);
    routeOneToOne (engine, 1);
    engine.setReferenceNoiseGain (1.0);
    RealtimeRig rig (1, 1, 2);
    rig.publish (engine);
    rig.run (256, 3.0);
    const auto m = rig.meters();
    EXPECT_GT (m.inputLevels[1], 0.03f);
    // With the reference noise present, the idle mic is pushed down to the band-mode floor of 26
    // dB.
    EXPECT_NEAR (m.gainReductionDB[0], 26.0, 0.1);
    EXPECT_EQ (rig.outputDB (0, 256), silent);
    EXPECT_EQ (rig.outputDB (1, 256), silent);
}

TEST (RealtimeStateCallback, DeviceErrorsGoToTheErrorFunction)
{
    std::atomic<RealtimeParams*> set { nullptr };
    std::atomic<uint64_t> counter { 0 };
    juce::String received;
    // The optional fourth argument receives the text of audioDeviceError unchanged.
    RealtimeState state (2, &set, &counter, [&] (const juce::String& e) { received = e; });
    state.audioDeviceError ("device went away");
    EXPECT_EQ (received, "device went away");
}

TEST (LTCForwarder, SilencesItsOutputsAndPassesInputsToTheTap)
{
    Engine::LTCForwarder forwarder;
    MinimalDevice device (44100.0, 128, 2, 2);
    forwarder.audioDeviceAboutToStart (&device);

    std::vector<float> in0 (128, 0.25f), in1 (128, -0.25f), out0 (128, 1.0f), out1 (128, 1.0f);
    const float* ins[] = { in0.data(), in1.data() };
    // A null entry between the two outputs checks that the forwarder skips missing output pointers
    // while still clearing the others.
    float* outs[] = { out0.data(), nullptr, out1.data() };

    forwarder.audioDeviceIOCallbackWithContext (ins, 2, outs, 3, 128, {});
    EXPECT_EQ (rmsOf (out0.data(), 128), 0.0);
    EXPECT_EQ (rmsOf (out1.data(), 128), 0.0);

    Recorder tap;
    // setTap returns the previous tap, which is null on the first call and the recorder when it is
    // removed again.
    EXPECT_EQ (forwarder.setTap (&tap), nullptr);
    forwarder.audioDeviceIOCallbackWithContext (ins, 2, outs, 3, 128, {});
    EXPECT_EQ (tap.calls, 1);
    EXPECT_EQ (tap.lastInputs, ins);
    EXPECT_EQ (tap.lastNumInputs, 2);
    EXPECT_EQ (tap.lastSamples, 128);
    EXPECT_EQ (tap.lastRate, 44100.0);
    EXPECT_EQ (forwarder.setTap (nullptr), &tap);
}

//==============================================================================
// Insert slots through the callback. The channel is bypassed so it plays at unity.

namespace
{
// The member order matters: plugin is built before slot, which is given its address, and the
// engine exists before the constructor body reads it.
struct SlotRig
{
    SlotRig (int pluginIns, int pluginOuts, FunctionPlugin::Process p)
        : plugin (pluginIns, pluginOuts, std::move (p)),
          slot (&plugin, pluginIns, pluginOuts, 48000.0, "Function"),
          rig (1, 1, 1)
    {
        routeOneToOne (engine);
        engine.setChannelBypassed (0, true);
        auto params = engine.buildRealtimeParams();
        // Slots are stored five per channel, so channel c's slot s is at index 5*c + s. Index 2 is
        // channel 0's third slot.
        params->slotProcessors[2] = &slot; // the third slot
        rig.publish (std::move (params));
        rig.source = sinesAt ({ -20.0 });
    }

    Engine engine { 1 };
    FunctionPlugin plugin;
    InsertSlotProcessor slot;
    RealtimeRig rig;
};
} // namespace

TEST (RealtimeStateSlots, PluginOutputReachesTheChannelFiniteAndAveraged)
{
    struct Case
    {
        const char* what;
        int ins, outs;
        FunctionPlugin::Process process;
        double expectedDB;
    };
    const std::vector<Case> cases {
        { "gain x2", 1, 1, [] (auto& b) { b.applyGain (2.0f); }, -20.0 + 6.0206 },
        { "1 in, 2 out with L = x, R = 0: the mono channel gets the average", 1, 2,
          [] (auto& b) { b.clear (1, 0, b.getNumSamples()); }, -20.0 - 6.0206 },
        { "NaN on every other sample: those samples become silence", 1, 1,
          [] (auto& b) { for (int k = 0; k < b.getNumSamples(); k += 2) b.setSample (0, k, std::numeric_limits<float>::quiet_NaN()); },
          -20.0 - 3.0103 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SlotRig s (c.ins, c.outs, c.process);
        s.rig.block (256);
        EXPECT_NEAR (s.rig.outputDB (0, 256), c.expectedDB, 0.01);
        for (int k = 0; k < 256; ++k)
            ASSERT_TRUE (std::isfinite (s.rig.outputs[0][(size_t) k]));
        // One block results in exactly one plugin call, so the slot does not run the plugin twice
        // per block.
        EXPECT_EQ (s.plugin.calls.load(), 1);
    }
}

TEST (RealtimeStateSlots, BusyPluginPassesTheBlockDryWhileThePlayHeadAdvances)
{
    // The plugin outputs zero, so a silent block shows that it ran and a -20 dB block shows that
    // it was skipped.
    SlotRig s (1, 1, [] (auto& b) { b.applyGain (0.0f); });
    s.rig.block (256);
    EXPECT_EQ (s.rig.outputDB (0, 256), silent);
    EXPECT_EQ (s.plugin.lastPosition.load(), 0);

    {
        // Another thread holds the plugin's callback lock for three blocks.
        std::atomic<bool> held { false }, release { false };
        std::thread holder ([&]
        {
            // The callback runs on the test thread. It can only complete while this lock is held
            // because the slot passes the block dry instead of waiting.
            const juce::ScopedLock lock (s.plugin.getCallbackLock());
            held = true;
            while (! release)
                std::this_thread::yield();
        });
        while (! held)
            std::this_thread::yield();
        for (int b = 0; b < 3; ++b)
        {
            s.rig.block (256);
            EXPECT_NEAR (s.rig.outputDB (0, 256), -20.0, 0.01); // dry
        }
        release = true;
        holder.join();
    }
    // The count is still 1: the three dry blocks never reached the plugin.
    EXPECT_EQ (s.plugin.calls.load(), 1);

    s.rig.block (256);
    EXPECT_EQ (s.rig.outputDB (0, 256), silent);
    // The first four blocks covered 4 * 256 = 1024 samples, and the fifth reports that position.
    // The skipped blocks are not left out of the play head.
    EXPECT_EQ (s.plugin.lastPosition.load(), 4 * 256); // the skipped blocks count
}

TEST (RealtimeStateSlots, BypassedSlotIsNotRun)
{
    SlotRig s (1, 1, [] (auto& b) { b.applyGain (0.0f); });
    auto params = s.engine.buildRealtimeParams();
    params->slotProcessors[2] = &s.slot;
    params->slotBypassed[2] = true;
    s.rig.publish (std::move (params));
    s.rig.block (256);
    EXPECT_NEAR (s.rig.outputDB (0, 256), -20.0, 0.01);
    EXPECT_EQ (s.plugin.calls.load(), 0);
}

//==============================================================================
// The audio thread never allocates: every path of the callback runs with a counter on
// operator new, while the block length changes now and then.

TEST (RealtimeStateRealtime, CallbackNeverAllocates)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "the allocation functions are replaced by a memory checker";

    constexpr int channels = 8;
    Engine engine (channels);
    routeOneToOne (engine, channels);
    // Channel 6 is stereo on inputs 6/7 and outputs 6/7, so the stereo path and its slot are
    // exercised too.
    engine.setChannelMode (6, ChannelMode::stereo);
    engine.setChannelStereoInputLeft (6, 6);
    engine.setChannelOutputMono (6, 6);
    engine.setChannelOutputStereo (6, true);
    engine.setChannelOutputStereo (3, true);
    engine.setChannelGenderMode (1, GenderMode::male);
    engine.setChannelGenderMode (2, GenderMode::female);
    engine.setCrowdBoostDBPerDoubling (3.0);
    engine.setReferenceNoiseGain (0.5);
    engine.setMasterVolumeDB (-3.0);
    engine.setDelayCompensation (true, 0, 10, 5.0);

    FunctionPlugin gainPlugin (1, 2, [] (auto& b) { b.applyGain (0.5f); });
    InsertSlotProcessor slot (&gainPlugin, 1, 2, 48000.0, "Gain");
    FunctionPlugin stereoPlugin (2, 2, [] (auto& b) { b.applyGain (0.5f); });
    InsertSlotProcessor stereoSlot (&stereoPlugin, 2, 2, 48000.0, "Stereo");

    // The rig runs with 64-sample blocks and channels + 4 = 12 outputs.
    RealtimeRig rig (channels, channels, channels + 4, 64);
    auto params = engine.buildRealtimeParams();
    params->slotProcessors[0] = &slot;
    // 5 * 6 + 1 = 31, which is channel 6's second slot. The stereo plugin therefore sits on the
    // stereo channel.
    params->slotProcessors[5 * 6 + 1] = &stereoSlot;
    rig.publish (std::move (params));
    // The second set is built before any counting. Publishing it, and whatever the rig's own
    // bookkeeping allocates when doing so, happens between the counted windows.
    auto quieter = engine.buildRealtimeParams();
    quieter->masterVolumeDB = -90.0;
    quieter->slotProcessors[0] = &slot;
    quieter->slotProcessors[5 * 6 + 1] = &stereoSlot;

    Recorder tap;
    rig.state.setTap (&tap);
    MasterOutputBridge bridge (64);

    // Inputs: a fixed pattern, written once.
    for (int i = 0; i < channels; ++i)
        for (int k = 0; k < RealtimeState::maxBlockSize + 1; ++k)
            rig.inputs[(size_t) i][(size_t) k] = sineAt (-20.0 - 3.0 * i, k);

    // The lengths 0 and 4097 are rejected blocks, and 1 and 63 are odd sizes next to the usual
    // ones. Eight of the ten lengths are valid.
    const int lengths[] = { 64, 64, 32, 512, 4096, 1, 63, 0, 4097, 256 };
    long allocations = 0;
    int blocks = 0;
    for (int round = 0; round < 60; ++round)
    {
        if (round == 20)
            rig.state.setBridge (&bridge);
        if (round == 30)
        {
            // Arming happens outside the counted window; only the callbacks that follow are
            // checked for allocation.
            ASSERT_TRUE (rig.state.armLatencyTest (9, 3));
        }
        if (round == 40)
            rig.publish (std::move (quieter));

        const int n = lengths[round % 10];
        for (int b = 0; b < 100; ++b, ++blocks)
        {
            AllocationCounter::startThread();
            rig.state.audioDeviceIOCallbackWithContext (rig.inputPointers.data(), channels,
                                                        rig.outputPointers.data(), channels + 4, n, {});
            // The bridge is also pulled inside the counted window, both before round 20, when it
            // receives nothing, and after.
            bridge.audioDeviceIOCallbackWithContext (nullptr, 0, rig.outputPointers.data(), 2, 64, {});
            allocations += AllocationCounter::stopThread();
        }
    }
    rig.state.setBridge (nullptr);
    rig.state.setTap (nullptr);

    EXPECT_EQ (blocks, 6000);
    EXPECT_EQ (allocations, 0);
    // 48 of the 60 rounds use valid lengths, at 100 blocks each, which gives 4800. The tap and
    // both plugins see exactly those blocks.
    EXPECT_EQ (tap.calls, 4800); // every block of 1..4096 samples
    EXPECT_EQ (gainPlugin.calls.load(), 4800);
    EXPECT_EQ (stereoPlugin.calls.load(), 4800);
}
