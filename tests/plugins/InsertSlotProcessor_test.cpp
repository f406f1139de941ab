// Insert slot processor with small in-process plugins: levels through the slot, the mono
// fan-out and averaging, non-finite output, a busy or suspended plugin, the play head and
// the anti-denormal offset.

#include <gtest/gtest.h>

#include "support/InProcessPlugin.h"

#include "plugins/InsertSlotProcessor.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

using namespace talvor;

namespace
{
/** A plugin made in the test: its processing is a function of the buffer. */
class TestPlugin : public test::InProcessPlugin
{
public:
    using Process = std::function<void (juce::AudioBuffer<float>&)>;

    TestPlugin (int inputs, int outputs, Process p)
        : test::InProcessPlugin ("Test", inputs, outputs), process (std::move (p))
    {
        positions.reserve (64);
    }

    // Records the host position on every call where a play head gives one: -1 stands for a missing
    // sample time and -1.0 for a missing time in seconds. It then counts the call and runs the
    // test's function. An empty function leaves the buffer as it came.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        if (auto* head = getPlayHead())
            if (auto position = head->getPosition())
            {
                positions.push_back (position->getTimeInSamples().orFallback (-1));
                seconds.push_back (position->getTimeInSeconds().orFallback (-1.0));
            }
        ++calls;
        if (process)
            process (buffer);
    }
    using juce::AudioPluginInstance::processBlock;

    Process process;
    std::vector<int64_t> positions;
    std::vector<double> seconds;
    // Counts every processBlock call. The tests use it to tell whether the slot reached the plugin
    // at all.
    int calls = 0;
};

// A 1 kHz sine at 48 kHz repeats every 48 samples. So 480 samples are ten whole cycles, and their
// RMS is amplitude/√2.
std::vector<double> sine (int n, double amplitude)
{
    std::vector<double> v ((size_t) n);
    for (int k = 0; k < n; ++k)
        v[(size_t) k] = amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * k / 48000.0);
    return v;
}

double rmsDB (const std::vector<double>& v)
{
    double sum = 0.0;
    for (auto x : v)
        sum += x * x;
    const double rms = std::sqrt (sum / (double) v.size());
    // Returns -999 for an all-zero signal instead of taking log10 of 0. This matches the Case
    // marker for silence.
    return rms > 0.0 ? 20.0 * std::log10 (rms) : -999.0;
}

void gain (juce::AudioBuffer<float>& b, int channel, float g)
{
    b.applyGain (channel, 0, b.getNumSamples(), g);
}
} // namespace

TEST (InsertSlotProcessor, LevelsThroughMonoSlots)
{
    struct Case
    {
        const char* what;
        int inputs, outputs;
        TestPlugin::Process process;
        double expectedGainDB; // -999 for silence
    };

    // Worked levels, given that the slot feeds the mono signal x to every plugin input and
    // averages the plugin outputs. With R cleared: (x+0)/2 = x/2, which is -6.02 dB. For L-R: x-x
    // = 0, which is silence. With R×3: (x+3x)/2 = 2x, which is +6.02 dB.
    const std::vector<Case> cases {
        { "gain x2, 1 in 1 out", 1, 1, [] (auto& b) { gain (b, 0, 2.0f); }, 6.0206 },
        { "1 in 2 out, L = x, R = 0: the channel gets the average", 1, 2, [] (auto& b) { b.clear (1, 0, b.getNumSamples()); }, -6.0206 },
        { "2 in 1 out, L - R: both inputs carry the same signal", 2, 1,
          [] (auto& b) { b.addFrom (0, 0, b, 1, 0, b.getNumSamples(), -1.0f); }, -999.0 },
        { "2 in 2 out, R x 3: average of x and 3x", 2, 2, [] (auto& b) { gain (b, 1, 3.0f); }, 6.0206 },
    };

    for (const auto& c : cases)
    {
        TestPlugin plugin (c.inputs, c.outputs, c.process);
        InsertSlotProcessor slot (&plugin, c.inputs, c.outputs, 48000.0, "slot");
        const auto input = sine (480, 0.25);
        auto buffer = input;

        slot.processMono (buffer.data(), (int) buffer.size());

        EXPECT_EQ (plugin.calls, 1) << c.what;
        // Silence cannot be measured as a dB difference, so it is checked against an absolute
        // level. The -150 dB bound leaves room for tiny residues.
        if (c.expectedGainDB < -900.0)
            EXPECT_LT (rmsDB (buffer), -150.0) << c.what;
        else
            EXPECT_NEAR (rmsDB (buffer) - rmsDB (input), c.expectedGainDB, 0.01) << c.what;
    }
}

TEST (InsertSlotProcessor, NonFiniteOutputBecomesSilence)
{
    // NaN on every other sample, infinity on every fourth of the right channel.
    TestPlugin plugin (2, 2, [] (auto& b) {
        for (int k = 0; k < b.getNumSamples(); k += 2)
            b.setSample (0, k, std::numeric_limits<float>::quiet_NaN());
        for (int k = 0; k < b.getNumSamples(); k += 4)
            b.setSample (1, k, std::numeric_limits<float>::infinity());
    });
    InsertSlotProcessor slot (&plugin, 2, 2, 48000.0, "slot");

    const auto input = sine (64, 0.5);
    auto mono = input;
    slot.processMono (mono.data(), 64);
    for (int k = 0; k < 64; ++k)
    {
        ASSERT_TRUE (std::isfinite (mono[(size_t) k])) << k;
        // Average of the finite outputs, a non-finite one counting as 0.
        const double expected = (k % 2 == 0 ? 0.0 : input[(size_t) k]) + (k % 4 == 0 ? 0.0 : input[(size_t) k]);
        // Examples: at k=0 both channels are non-finite, giving 0. At k=2 only the left is NaN,
        // giving (0+x)/2. At k=1 both are finite, giving x.
        EXPECT_NEAR (mono[(size_t) k], expected / 2.0, 1e-6) << k;
    }

    auto left = input, right = input;
    slot.processStereo (left.data(), right.data(), 64);
    for (int k = 0; k < 64; ++k)
    {
        // Each side is zeroed exactly where its own output was non-finite, independently of the
        // other side.
        EXPECT_EQ (left[(size_t) k] == 0.0, k % 2 == 0) << k;
        EXPECT_EQ (right[(size_t) k] == 0.0, k % 4 == 0) << k;
        EXPECT_TRUE (std::isfinite (left[(size_t) k]) && std::isfinite (right[(size_t) k]));
    }
}

// The timeline runs as follows. Block 1 (samples 0–255) is processed. Block 2 (256–511) passes dry
// while the lock is held. Block 3 (512–767) passes dry while the plugin is suspended. Block 4 is
// processed starting at 768, and the slot then stands at 1024.
TEST (InsertSlotProcessor, BusyOrSuspendedPluginPassesTheBlockDryWhileThePlayHeadRuns)
{
    TestPlugin plugin (1, 1, [] (auto& b) { gain (b, 0, 0.5f); });
    InsertSlotProcessor slot (&plugin, 1, 1, 48000.0, "slot");
    const auto input = sine (256, 0.5);

    auto buffer = input;
    slot.processMono (buffer.data(), 256);
    EXPECT_NEAR (rmsDB (buffer) - rmsDB (input), -6.0206, 0.01);

    // Another thread (as the message thread would) holds the plugin's callback lock.
    std::atomic<bool> held { false }, release { false };
    // The holder takes the plugin's callback lock and keeps it until release is set. Waiting on
    // held ensures the slot's call happens only after the lock is taken.
    std::thread holder ([&] {
        const juce::ScopedLock lock (plugin.getCallbackLock());
        held = true;
        while (! release)
            std::this_thread::yield();
    });
    while (! held)
        std::this_thread::yield();

    buffer = input;
    slot.processMono (buffer.data(), 256);
    release = true;
    holder.join();
    EXPECT_EQ (buffer, input) << "dry, without even the denormal offset";
    EXPECT_EQ (plugin.calls, 1);
    // The dry block still advances the sample count: 256 processed plus 256 skipped equals 512.
    EXPECT_EQ (slot.getProcessedSamples(), 512);

    plugin.suspendProcessing (true);
    buffer = input;
    slot.processMono (buffer.data(), 256);
    EXPECT_EQ (buffer, input);
    EXPECT_EQ (plugin.calls, 1);
    plugin.suspendProcessing (false);

    buffer = input;
    slot.processMono (buffer.data(), 256);
    EXPECT_NEAR (rmsDB (buffer) - rmsDB (input), -6.0206, 0.01);

    // The plugin saw the position of every sample handed to the slot, skipped blocks included.
    EXPECT_EQ (plugin.positions, (std::vector<int64_t> { 0, 768 }));
    // 768 samples at 48 kHz are 0.016 s.
    EXPECT_DOUBLE_EQ (plugin.seconds[1], 768.0 / 48000.0);
    const auto now = slot.getPosition();
    ASSERT_TRUE (now.hasValue());
    EXPECT_EQ (*now->getTimeInSamples(), 1024);
    EXPECT_FALSE (now->getBpm().hasValue());
    EXPECT_FALSE (now->getIsPlaying());
}

TEST (InsertSlotProcessor, BlocksOutsideTheLimitsAndStereoOnAMonoSlotLeaveAudioUnchanged)
{
    TestPlugin plugin (1, 1, [] (auto& b) { gain (b, 0, 2.0f); });
    InsertSlotProcessor slot (&plugin, 1, 1, 48000.0, "slot");

    // 4097 is one past the largest accepted block, and 0 and -5 are invalid lengths. None of these
    // calls may touch the buffer or call the plugin.
    std::vector<double> big (4097, 0.25);
    const auto bigBefore = big;
    slot.processMono (big.data(), 4097);
    slot.processMono (big.data(), 0);
    slot.processMono (big.data(), -5);
    EXPECT_EQ (big, bigBefore);

    auto left = sine (64, 0.5), right = sine (64, 0.25);
    const auto l0 = left, r0 = right;
    // A 1-in, 1-out slot refuses stereo processing and leaves both sides as they were.
    slot.processStereo (left.data(), right.data(), 64);
    EXPECT_EQ (left, l0);
    EXPECT_EQ (right, r0);

    EXPECT_EQ (plugin.calls, 0);
    EXPECT_EQ (slot.getProcessedSamples(), 0);

    // The largest block is processed.
    slot.processMono (big.data(), 4096);
    // Exactly 4096 samples are doubled: 0.25×2 = 0.5 at index 4095. Index 4096 lies outside the
    // block and stays 0.25.
    EXPECT_NEAR (big[4095], 0.5, 1e-6);
    EXPECT_DOUBLE_EQ (big[4096], 0.25);
}

TEST (InsertSlotProcessor, StereoSlotKeepsSidesApart)
{
    TestPlugin plugin (2, 2, [] (auto& b) { gain (b, 0, 2.0f); gain (b, 1, 0.5f); });
    InsertSlotProcessor slot (&plugin, 2, 2, 48000.0, "slot");

    const auto l0 = sine (128, 0.25), r0 = sine (128, 0.5);
    auto left = l0, right = r0;
    slot.processStereo (left.data(), right.data(), 128);
    EXPECT_NEAR (rmsDB (left) - rmsDB (l0), 6.0206, 0.01);
    EXPECT_NEAR (rmsDB (right) - rmsDB (r0), -6.0206, 0.01);
}

TEST (InsertSlotProcessor, SilenceReachesThePluginAsAnAlternatingOffsetNearMinus180dB)
{
    std::vector<float> seen;
    // Records what the plugin receives. For mono input, both channels must carry the same value.
    TestPlugin plugin (2, 2, [&] (auto& b) {
        for (int k = 0; k < b.getNumSamples(); ++k)
        {
            EXPECT_EQ (b.getSample (0, k), b.getSample (1, k));
            seen.push_back (b.getSample (0, k));
        }
    });
    InsertSlotProcessor slot (&plugin, 2, 2, 48000.0, "slot");

    std::vector<double> silence (3, 0.0);
    slot.processMono (silence.data(), 3);
    std::vector<double> l (3, 0.0), r (3, 0.0);
    slot.processStereo (l.data(), r.data(), 3);

    ASSERT_EQ (seen.size(), 6u);
    double sum = 0.0;
    for (size_t k = 0; k < seen.size(); ++k)
    {
        // Each value must be about 1e-9 in size, since 20·log10(1e-9) = -180 dB.
        EXPECT_NEAR (20.0 * std::log10 (std::abs (seen[k])), -180.0, 0.01) << k;
        if (k > 0)
        {
            // The sign must also alternate across the boundary between the mono and the stereo
            // block. Three samples per block is odd, so resetting the sign at each block would
            // break the alternation here.
            EXPECT_LT (seen[k] * seen[k - 1], 0.0f) << "the sign alternates, across blocks too";
        }
        sum += seen[k];
    }
    // Six values that alternate in sign with equal size sum to zero.
    EXPECT_NEAR (sum, 0.0, 1e-15) << "no DC";
}

TEST (InsertSlotProcessor, PlayHeadIsReleasedWithTheSlot)
{
    TestPlugin plugin (1, 1, {});
    {
        // Constructing the slot makes it the plugin's play head, and destroying it sets the
        // plugin's play head back to nullptr.
        InsertSlotProcessor slot (&plugin, 1, 1, 44100.0, "Ch1 slot1: Test (1->1)");
        EXPECT_EQ (plugin.getPlayHead(), &slot);
        EXPECT_EQ (slot.getName(), "Ch1 slot1: Test (1->1)");
    }
    EXPECT_EQ (plugin.getPlayHead(), nullptr);
}
