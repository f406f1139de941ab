// The devices page on a real JACK server (dummy backend, its own name per test): the device
// and buffer size chosen on the page and started, the latency test through a loop patched
// with jack_connect, and the master bus on a second JACK client chosen in the master list.
// Pictures of the page go into the build folder as devices-jack-*.png.

#include "ui/windows/DeviceSettingsTestSupport.h"

#include "support/Desktop.h"
#include "support/JackServer.h"
#include "support/JackTestClient.h"
#include "ui/kit/Fonts.h"

#include <regex>

using namespace talvor;
using namespace talvor::test;
namespace colours = talvor::ui::colours;

namespace
{
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

JackServer::Options serverWithPeriod (int frames)
{
    JackServer::Options options;
    options.periodFrames = frames;
    return options;
}

/** Chooses JACK and the same client on both sides, as a person does: input, then output. */
void chooseJackDevice (PageRig& rig, const juce::String& client)
{
    choose (rig.list ("devices.driverType"), "JACK");
    choose (rig.list ("devices.inputDevice"), client);
    choose (rig.list ("devices.outputDevice"), client);
    rig.settle();
}

class DevicesPageOnJack : public FocusTest
{
};
} // namespace

TEST_F (DevicesPageOnJack, DeviceAndBufferChosenOnThePageRunAfterStart)
{
    JackServer server (serverWithPeriod (256));
    ASSERT_TRUE (server.start());
    PageRig rig (4);

    // The page opens on the first driver type; JACK lists the server's own client.
    EXPECT_EQ (selectedText (rig.list ("devices.driverType")), "ALSA");
    choose (rig.list ("devices.driverType"), "JACK");
    EXPECT_EQ (itemsOf (rig.list ("devices.inputDevice")), juce::StringArray ({ "None", "system" }));
    EXPECT_EQ (itemsOf (rig.list ("devices.outputDevice")), juce::StringArray ({ "None", "system" }));
    EXPECT_FALSE (rig.shows ("devices.emptyHint"));

    choose (rig.list ("devices.inputDevice"), "system");
    rig.settle();
    EXPECT_EQ (rig.text ("devices.status").getText(), utf8 ("system  \xc2\xb7  8 in / 0 out \xc2\xb7 48000 Hz"));
    choose (rig.list ("devices.outputDevice"), "system");
    rig.settle();
    ASSERT_TRUE (rig.engine.getMainDeviceSelection().has_value());
    EXPECT_EQ (rig.engine.getMainDeviceSelection()->getUID(), "JACK|system|system");
    EXPECT_EQ (rig.text ("devices.status").getText(), utf8 ("system  \xc2\xb7  8 in / 8 out \xc2\xb7 48000 Hz"));

    // The server decides the buffer: its period is the one size offered.
    EXPECT_EQ (itemsOf (rig.list ("devices.bufferSize")), juce::StringArray ({ "256" }));
    EXPECT_EQ (selectedText (rig.list ("devices.bufferSize")), "");
    choose (rig.list ("devices.bufferSize"), "256");
    rig.settle();
    EXPECT_EQ (rig.engine.getBufferSize(), 256);
    EXPECT_EQ (selectedText (rig.list ("devices.bufferSize")), "256");
    EXPECT_EQ (rig.text ("devices.bufferInfo").getText(),
               utf8 ("\xe2\x89\x88 5.3 ms latency \xc2\xb7 \xe2\x89\x88 64 KB ring buffer memory (8 output channels)"));

    rig.engine.start();
    rig.settle();
    ASSERT_TRUE (rig.engine.isRunning()) << rig.engine.getStatusText();
    EXPECT_EQ (rig.text ("devices.status").getText(), utf8 ("system  \xc2\xb7  8 in / 8 out \xc2\xb7 48000 Hz"));
    std::string connections;
    ASSERT_EQ (server.runTool ("jack_lsp -c TALVOR:in_1", &connections), 0);
    EXPECT_NE (connections.find ("system:capture_1"), std::string::npos) << connections;
    writePagePng (*rig.page, "devices-jack-running.png");

    rig.engine.stop();
}

TEST_F (DevicesPageOnJack, LatencyTestThroughAPatchedLoopShowsTheRoundTrip)
{
    const int period = 256;
    JackServer server (serverWithPeriod (period));
    ASSERT_TRUE (server.start());
    PageRig rig (2);
    chooseJackDevice (rig, "system");
    choose (rig.list ("devices.bufferSize"), juce::String (period));

    auto& measure = rig.get<ui::ConsoleButton> ("devices.measure");
    auto& result = rig.text ("devices.latencyResult");

    // Stopped: the engine's message in red.
    click (measure);
    rig.settle();
    EXPECT_EQ (result.getText(), "Start the audio engine first -- the loopback test needs live audio I/O running.");
    EXPECT_EQ (result.getColour(), colours::red);

    rig.engine.start();
    ASSERT_TRUE (rig.engine.isRunning()) << rig.engine.getStatusText();
    ASSERT_TRUE (server.disconnect ("TALVOR:out_1", "system:playback_1"));
    ASSERT_TRUE (server.connect ("TALVOR:out_1", "TALVOR:in_1"));
    juce::Thread::sleep (300);
    rig.settle();

    choose (rig.list ("devices.testOutput"), "Out 1");
    choose (rig.list ("devices.testInput"), "In 1");
    click (measure);
    rig.settle();
    EXPECT_EQ (measure.getButtonText(), utf8 ("Measuring\xe2\x80\xa6"));
    EXPECT_TRUE (measure.isLit());
    EXPECT_EQ (result.getText(), utf8 ("Playing a brief test tone out Out 1 and listening on In 1\xe2\x80\xa6"));
    EXPECT_EQ (result.getColour(), colours::yellow);
    writePagePng (*rig.page, "devices-jack-measuring.png");

    ASSERT_TRUE (rig.waitFor ([&] { return rig.engine.getLatencyTestStatus().state != LatencyTestStatus::running; }, 6000));
    rig.settle();
    std::smatch match;
    const auto text = result.getText().toStdString();
    ASSERT_TRUE (std::regex_match (text, match, std::regex ("Round-trip: ([0-9]+\\.[0-9]) ms"))) << text;
    const double shownMs = std::stod (match[1]);
    EXPECT_GE (shownMs, period / 48.0);       // at least one period
    EXPECT_LE (shownMs, 3 * period / 48.0 + 1.0); // at most three, and the burst's rise
    EXPECT_EQ (result.getColour(), colours::accent);
    EXPECT_EQ (result.getFont().getTypefaceName(), ui::monoFont (13, 2).getTypefaceName());
    EXPECT_EQ (measure.getButtonText(), "Measure");
    EXPECT_FALSE (measure.isLit());
    writePagePng (*rig.page, "devices-jack-measured.png");

    // Measure during a run cancels it and hides the line.
    click (measure);
    rig.settle();
    ASSERT_TRUE (measure.isLit());
    click (measure);
    rig.settle();
    EXPECT_FALSE (rig.shows ("devices.latencyResult"));
    EXPECT_EQ (rig.engine.getLatencyTestStatus().state, LatencyTestStatus::idle);

    // An input with nothing patched to it: the no-signal message after two seconds.
    choose (rig.list ("devices.testInput"), "In 2");
    click (measure);
    ASSERT_TRUE (rig.waitFor ([&] { return rig.engine.getLatencyTestStatus().state != LatencyTestStatus::running; }, 6000));
    rig.settle();
    EXPECT_TRUE (result.getText().startsWith ("No signal detected back on the input channel within 2 seconds.")) << result.getText();
    EXPECT_EQ (result.getColour(), colours::red);
    writePagePng (*rig.page, "devices-jack-no-signal.png");

    // The advice is longer than the line: with the pointer resting on the line, all of it shows.
    juce::TooltipWindow tips (nullptr, 600);
    moveTo (result.getScreenBounds().getCentre() + juce::Point<int> (2, 0));
    moveTo (result.getScreenBounds().getCentre());
    ASSERT_TRUE (rig.waitFor ([&] { return tips.isVisible(); }));
    EXPECT_EQ (result.getTooltip(), rig.engine.getLatencyTestStatus().message);
    EXPECT_GE (tips.getHeight(), 3 * 14) << "the whole advice, wrapped over several lines";
    screenshot ("devices-latency-advice");
    rig.engine.stop();
}

TEST_F (DevicesPageOnJack, AToneAlreadyOnTheTestInputShowsAFailureNotARoundTrip)
{
    const int period = 64;
    JackServer server (serverWithPeriod (period));
    ASSERT_TRUE (server.start());
    std::vector<JackTestClient::Output> outs (1);
    outs[0].sineAmplitude = 0.3; // a steady 1 kHz tone, nothing patched back
    JackTestClient tone ("talvor-tone", outs, 0);
    ASSERT_TRUE (tone.open());

    PageRig rig (2);
    chooseJackDevice (rig, "system");
    choose (rig.list ("devices.bufferSize"), juce::String (period));
    rig.engine.start();
    ASSERT_TRUE (rig.engine.isRunning()) << rig.engine.getStatusText();
    ASSERT_EQ (server.runTool ("jack_connect talvor-tone:out_1 TALVOR:in_1"), 0);
    const auto blocks = rig.engine.getBlockCounter().load();
    ASSERT_TRUE (rig.waitFor ([&] { return rig.engine.getBlockCounter().load() > blocks + 20; }, 30000));
    choose (rig.list ("devices.testOutput"), "Out 1");
    choose (rig.list ("devices.testInput"), "In 1");

    // Measure, clicked with the pointer.
    auto& measure = rig.get<ui::ConsoleButton> ("devices.measure");
    auto& result = rig.text ("devices.latencyResult");
    ASSERT_TRUE (rig.window->isOnDesktop());
    scrollTo (*rig.page, measure);
    rig.settle();
    clickAt (measure.getScreenBounds().getCentre());
    ASSERT_TRUE (rig.waitFor ([&] { return rig.engine.getLatencyTestStatus().state == LatencyTestStatus::running; }, 10000));
    ASSERT_TRUE (rig.waitFor ([&] { return rig.engine.getLatencyTestStatus().state != LatencyTestStatus::running; }, 60000));
    rig.settle();

    EXPECT_TRUE (rig.shows ("devices.latencyResult"));
    EXPECT_EQ (result.getText(), "Signal was already on the input before the tone could return, so nothing was measured. "
                                 "Quiet it or patch a clean loopback.");
    EXPECT_EQ (result.getColour(), colours::red);
    EXPECT_FALSE (result.getText().startsWith ("Round-trip"));
    EXPECT_EQ (measure.getButtonText(), "Measure");
    // The whole answer is read on the line, at the page's own size: nothing of it is cut.
    EXPECT_EQ (rig.page->getWidth(), 480);
    EXPECT_LE (ui::textWidth (result.getFont(), result.getText()), (float) result.getWidth())
        << "the line is " << result.getWidth() << " px wide";
    writePagePng (*rig.page, "devices-jack-input-not-quiet.png");
    rig.engine.stop();
}

TEST_F (DevicesPageOnJack, MasterOutputOnASecondJackClient)
{
    JackServer server (serverWithPeriod (256));
    ASSERT_TRUE (server.start());
    PageRig rig (2);

    // The clients come up after the page: Refresh lists them.
    std::vector<JackTestClient::Output> outs (2);
    outs[0].sineAmplitude = 0.1;
    JackTestClient io ("talvor-io", outs, 2);
    JackTestClient monitor ("talvor-monitor", {}, 2);
    ASSERT_TRUE (io.open());
    ASSERT_TRUE (monitor.open());
    auto& master = rig.list ("devices.master");
    EXPECT_EQ (itemsOf (master), juce::StringArray ({ "Same as Main Device", "system  (JACK)" }));
    click (rig.get<ui::ConsoleButton> ("devices.audioRefresh"));
    rig.settle();
    EXPECT_TRUE (itemsOf (master).contains ("talvor-monitor  (JACK)")) << itemsOf (master).joinIntoString (", ");
    EXPECT_TRUE (itemsOf (master).contains ("talvor-io  (JACK)"));

    chooseJackDevice (rig, "talvor-io");
    choose (rig.list ("devices.bufferSize"), "256");
    rig.engine.setChannelOutputMono (0, std::nullopt); // channel 1 reaches the master only
    rig.engine.setMasterOutputMono (0);
    choose (master, "talvor-monitor  (JACK)");
    rig.settle();
    ASSERT_TRUE (rig.engine.getMasterOutputDeviceSelection().has_value());
    EXPECT_EQ (rig.engine.getMasterOutputDeviceSelection()->getUID(), "JACK||talvor-monitor");
    EXPECT_EQ (selectedText (master), "talvor-monitor  (JACK)");

    rig.engine.start();
    ASSERT_TRUE (rig.engine.isRunning()) << rig.engine.getStatusText();
    ASSERT_NE (rig.engine.getMasterOutputDevice(), nullptr);
    rig.waitFor ([] { return false; }, 2000);
    const size_t frames = 24000;
    ASSERT_GT (monitor.getNumRecorded(), frames);
    EXPECT_GT (monitor.rmsOfLast (0, frames), 0.01); // the master arrives on the second client
    EXPECT_LT (io.rmsOfLast (0, frames), 1.0e-6);    // and not on the main outputs
    writePagePng (*rig.page, "devices-jack-master.png");

    // Back to the main device while running: the engine restarts without a second device.
    choose (master, "Same as Main Device");
    rig.settle();
    EXPECT_FALSE (rig.engine.getMasterOutputDeviceSelection().has_value());
    EXPECT_TRUE (rig.engine.isRunning());
    EXPECT_EQ (rig.engine.getMasterOutputDevice(), nullptr);
    rig.engine.stop();
}
