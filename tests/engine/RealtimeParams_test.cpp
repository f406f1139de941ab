// The parameter set the audio thread reads: what a fresh engine publishes, output lists,
// stereo-mode inputs, the pan law, and freeing of replaced sets.

#include <gtest/gtest.h>

#include "MessageLoop.h"
#include "engine/Engine.h"

#include <cmath>

using namespace talvor;

namespace
{
// log10 of zero gives -inf, so ConstantPowerPan floors tiny gains before calling this.
double toDB (double gain) { return 20.0 * std::log10 (gain); }
}

// With 8 channels there are five slots per channel, giving 40 slot entries. The automix list has
// one entry more than there are channels, and that last entry is the reference.
TEST (RealtimeParams, FreshEngineDefaults)
{
    Engine engine (8);
    const auto* p = engine.getCurrentParams();
    ASSERT_NE (p, nullptr);
    // The atomic pointer the audio side loads is the same set that getCurrentParams returns, not a
    // copy.
    EXPECT_EQ (engine.getCurrentParamsPointer().load(), p);

    EXPECT_EQ (p->numChannels, 8);
    EXPECT_EQ (p->routes.size(), 8u);
    EXPECT_EQ (p->slotProcessors.size(), 40u);
    EXPECT_EQ (p->slotBypassed.size(), 40u);
    ASSERT_EQ (p->automixChannels.size(), 9u);

    for (int c = 0; c < 8; ++c)
    {
        EXPECT_EQ (p->routes[(size_t) c].inputChannel, -1);
        EXPECT_EQ (p->routes[(size_t) c].outputKind, RoutingKind::none);
        EXPECT_FALSE (p->automixChannels[(size_t) c].isReference);
        EXPECT_DOUBLE_EQ (p->automixChannels[(size_t) c].trim, 1.0);
    }
    const auto& reference = p->automixChannels.back();
    EXPECT_TRUE (reference.isReference);
    EXPECT_DOUBLE_EQ (reference.trim, 1.0);
    EXPECT_FALSE (reference.muted);
    EXPECT_FALSE (reference.bypassed);
    EXPECT_EQ (reference.genderMode, GenderMode::neutral);
    EXPECT_EQ (reference.vocalRole, VocalRole::none);

    EXPECT_TRUE (p->usedOutputs.empty());
    EXPECT_TRUE (p->masterOutputs.empty());
    EXPECT_DOUBLE_EQ (p->masterTargetDB, -20.0);
    EXPECT_DOUBLE_EQ (p->duckerReleaseMs, 400.0);
    EXPECT_DOUBLE_EQ (p->automixMusicalNoiseFloorDB, -45.0);
    EXPECT_DOUBLE_EQ (p->automixMusicalGainFloorDB, -40.0);
    EXPECT_EQ (p->delayCompensationInputLeftChannel, -1);
    EXPECT_EQ (p->delayCompensationOutputLeftChannel, -1);
    for (auto* processor : p->slotProcessors)
        EXPECT_EQ (processor, nullptr);
}

TEST (RealtimeParams, UsedOutputsListEachOutputOnceInOrder)
{
    Engine engine (8);
    engine.setChannelOutputMono (0, 3);
    engine.setChannelOutputMono (1, 2);
    engine.setChannelOutputStereo (1, true); // pair 2/3
    engine.setChannelOutputMono (2, 3);
    engine.setChannelOutputMono (4, 7);
    engine.setChannelOutputMono (5, 0);

    const auto* p = engine.getCurrentParams();
    // Outputs are listed in order of first use. Channel 0 takes 3; channel 1, as the stereo pair
    // 2/3, adds only 2; channel 2 repeats 3; channel 4 adds 7; channel 5 adds 0. Channel 3 is
    // never routed, so its route stays at none and -1.
    EXPECT_EQ (p->usedOutputs, (std::vector<int> { 3, 2, 7, 0 }));
    EXPECT_EQ (p->routes[3].outputKind, RoutingKind::none);
    EXPECT_EQ (p->routes[3].monoOutput, -1);
    EXPECT_EQ (p->routes[3].leftGain, 0.0);
    EXPECT_EQ (p->routes[0].monoOutput, 3);
    EXPECT_EQ (p->routes[0].leftGain, 0.0) << "a mono output is not panned";
    EXPECT_EQ (p->routes[1].leftOutput, 2);
    EXPECT_EQ (p->routes[1].rightOutput, 3);
}

TEST (RealtimeParams, StereoModeChannelReadsItsPairNotItsMonoInput)
{
    Engine engine (4);
    engine.setChannelInput (1, 3);
    engine.setChannelMode (1, ChannelMode::stereo);

    // route refers into the set that is current at this point. The next setter publishes a new
    // set, so the later check asks getCurrentParams again instead of reusing route.
    const auto& route = engine.getCurrentParams()->routes[1];
    EXPECT_EQ (engine.getChannel (1)->inputChannelIndex, 3);
    // In stereo mode the route's mono input is -1, while the channel itself keeps its input index
    // 3. The set reads the pair 2/3 through its left channel instead.
    EXPECT_EQ (route.inputChannel, -1);
    EXPECT_EQ (route.stereoInputLeftChannel, 2);
    EXPECT_EQ (route.channelMode, ChannelMode::stereo);

    engine.setChannelInput (0, 6);
    EXPECT_EQ (engine.getCurrentParams()->routes[0].inputChannel, 6);
}

TEST (RealtimeParams, ConstantPowerPan)
{
    struct Case { double pan; double leftDB; double rightDB; };
    // At pan 0 each side gets cos(π/4) = 0.7071, which is -3.0103 dB. At pan -0.5 the sides are
    // -0.688 and -8.343 dB, whose powers 0.8535 and 0.1465 add up to 1. A value of -400 marks a
    // side that is fully off.
    const Case cases[] { { -1.0, 0.0, -400.0 }, { 0.0, -3.0103, -3.0103 }, { 1.0, -400.0, 0.0 }, { -0.5, -0.688, -8.343 } };

    for (auto c : cases)
    {
        Engine engine (2);
        engine.setChannelOutputStereo (0, true);
        engine.setChannelOutputPan (0, c.pan);
        const auto& route = engine.getCurrentParams()->routes[0];
        // Gains below 1e-12 map to -400, so the hard-panned side can be compared without taking
        // log10 of zero.
        const auto floorDB = [] (double g) { return g < 1e-12 ? -400.0 : toDB (g); };
        EXPECT_NEAR (floorDB (route.leftGain), c.leftDB, 0.01) << "pan " << c.pan;
        EXPECT_NEAR (floorDB (route.rightGain), c.rightDB, 0.01) << "pan " << c.pan;
        // The constant-power rule: the two squared gains sum to 1 at every pan position.
        EXPECT_NEAR (route.leftGain * route.leftGain + route.rightGain * route.rightGain, 1.0, 1e-12);
    }
}

TEST (RealtimeParams, DelayCompensationAndMasterCopies)
{
    Engine engine (2);
    // The output channel is passed as nullopt, and it appears in the set as -1.
    engine.setDelayCompensation (true, 4, std::nullopt, 12.5);
    engine.setAutomixMode (AutomixMode::musical);
    engine.setCrowdBoostDBPerDoubling (3.0);
    engine.setBackingGroupGainDB (-6.0);
    engine.setReferenceNoiseGain (0.5);

    const auto* p = engine.getCurrentParams();
    EXPECT_TRUE (p->delayCompensationEnabled);
    EXPECT_EQ (p->delayCompensationInputLeftChannel, 4);
    EXPECT_EQ (p->delayCompensationOutputLeftChannel, -1);
    EXPECT_DOUBLE_EQ (p->delayCompensationMs, 12.5);
    EXPECT_EQ (p->automixMode, AutomixMode::musical);
    EXPECT_DOUBLE_EQ (p->crowdBoostDBPerDoubling, 3.0);
    EXPECT_DOUBLE_EQ (p->backingGroupGainDB, -6.0);
    EXPECT_DOUBLE_EQ (p->referenceNoiseGain, 0.5);
}

TEST (RealtimeParams, ReplacedSetsAreFreedOnTheNextTickWhileAudioIsStopped)
{
    Engine engine (4);
    auto& retirer = engine.getRetirer();
    // Sets retired while the engine was being built are flushed first, so the count below starts
    // at zero.
    talvor::test::drainMessageQueue();
    retirer.timerCallback();
    EXPECT_EQ (retirer.getNumWaiting(), 0u);

    for (int i = 0; i < 5; ++i)
        engine.setChannelTrim (0, 0.1 * i);
    // Each trim change publishes a new set and retires the one it replaces, so five changes leave
    // five sets waiting.
    EXPECT_EQ (retirer.getNumWaiting(), 5u);

    EXPECT_TRUE (talvor::test::runMessageLoopUntil ([&] { return retirer.getNumWaiting() == 0; }, 2000));
    // The last change was 0.1 * 4, so the surviving set carries a trim of 0.4.
    EXPECT_DOUBLE_EQ (engine.getCurrentParams()->automixChannels[0].trim, 0.4);
}
