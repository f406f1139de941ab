// The Audio / MIDI Devices page driven as a person drives it, on a real engine and control
// centre: the frame and its closing keys, the device lists (on driver types of the test's
// own where JACK cannot show a rule), the MIDI input, MIDI learn through the scripted MIDI
// seam, OSC learn and the console link through real datagrams on 127.0.0.1 (liblo's oscsend
// and the fake consoles), the X-Touch switch with a fake unit and the SQ link with a fake
// SQ. Pictures of each state go into the build folder as devices-*.png.

#include "ui/windows/DeviceSettingsTestSupport.h"

#include "app/TalvorApp.h"
#include "control/ConsolePeers.h"
#include "control/FakeXTouch.h"
#include "control/OSCPeers.h"
#include "control/XTouchSurface.h"
#include "plugins/SlotTestSupport.h"
#include "platform/UserFolders.h"
#include "support/Desktop.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/Fonts.h"
#include "support/FixtureDevices.h"

#include <regex>

using namespace talvor;
using namespace talvor::test;
namespace colours = talvor::ui::colours;

namespace
{
// Reads the literal as UTF-8, so expected texts that hold multi-byte characters compare equal to
// the page's strings.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

/** JACK lists nothing: no server of that name runs. */
void useNoJackServer()
{
    // The name includes this process's id, so no running JACK server matches it and parallel test
    // processes don't share a name; the final 1 overwrites any value already set.
    setenv ("JACK_DEFAULT_SERVER", ("talvor-none-" + juce::String (getpid())).toRawUTF8(), 1);
}

// Every page test runs with JACK aimed at a server that doesn't exist, so the driver lists do not
// depend on the machine.
class DevicesPage : public FocusTest
{
protected:
    void SetUp() override
    {
        // Set before the base SetUp, so anything started there already sees the variable.
        useNoJackServer();
        FocusTest::SetUp();
    }
};

// The channel is zero-based: a note-on sent on MIDI channel 1 is stored as trigger (0, note).
MidiTrigger trigger (int channel, int note) { return { channel, note }; }
} // namespace

//==============================================================================
// Frame

TEST_F (DevicesPage, OpensAsASheetThatDoneAndReturnClose)
{
    Engine engine (4);
    ScriptedMidiSystem midi;
    auto cc = std::make_unique<ControlCenter> (engine, midi.createBackend());

    // The sheet only appears once the message queue has run, which is why the count is checked
    // after draining.
    ui::showDeviceSettings (engine, *cc, nullptr);
    drainMessageQueue();
    ASSERT_EQ (ui::getNumOpenSheets(), 1);

    // The open sheet is found as the current modal component, which is how the page is reached
    // without a rig.
    auto* sheet = dynamic_cast<ui::SheetWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (sheet, nullptr);
    EXPECT_EQ (sheet->getName(), "Audio / MIDI Devices");
    auto* page = dynamic_cast<ui::DeviceSettingsContent*> (sheet->getContentComponent());
    ASSERT_NE (page, nullptr);
    EXPECT_EQ (page->getBounds().getWidth(), 480);
    EXPECT_EQ (page->getBounds().getHeight(), 620);

    // The footer: Done 20 px below the divider and from the right edge; the page scrolls above it.
    auto& done = get<ui::ConsoleButton> (*page, "devices.done");
    // Done's corner comes from the 480 x 620 page: 480 - 20 - 90 = 370 and 620 - 20 - 34 = 566.
    EXPECT_EQ (done.getBounds(), juce::Rectangle<int> (370, 566, 90, 34));
    // The viewport ends at y = 545. Everything below it is footer, so Done sits 20 px under the
    // divider.
    EXPECT_EQ (page->getViewport().getBounds(), juce::Rectangle<int> (0, 0, 480, 545));
    // The content is taller than the viewport, so the page must scroll for these controls to be
    // reached.
    EXPECT_GT (page->getStack().getHeight(), 545);
    // The content is as wide as the area left beside the vertical scroll bar, so nothing scrolls
    // sideways.
    EXPECT_EQ (page->getStack().getWidth(), page->getViewport().getMaximumVisibleWidth());
    writePagePng (*page, "devices-sheet.png");

    // Return in a text field commits the field and leaves the sheet open ...
    auto& sqHost = get<ui::TextField> (*page, "devices.sqHost");
    // The field is scrolled into view first, as a person would have to do before typing into it.
    scrollTo (*page, sqHost);
    enter (sqHost, "127.0.0.1");
    drainMessageQueue();
    // Return in the field is enough to reach the control centre; the sheet count below shows the
    // key went no further.
    EXPECT_EQ (cc->getSQHost(), "127.0.0.1");
    EXPECT_EQ (ui::getNumOpenSheets(), 1);

    // ... Return anywhere else closes it.
    sheet->grabKeyboardFocus();
    // Focus moves through the message loop, so the test waits until neither the field nor any of
    // its children holds it before pressing Return.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! sqHost.hasKeyboardFocus (true); }, 2000));
    juce::ComponentPeer* peer = sheet->getPeer();
    ASSERT_NE (peer, nullptr);
    // The key goes through the window's peer, as a real key press does, rather than straight to
    // the page's keyPressed.
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (runMessageLoopUntil ([] { return ui::getNumOpenSheets() == 0; }, 2000));

    // Shift+Return does not close; Done does.
    ui::showDeviceSettings (engine, *cc, nullptr);
    drainMessageQueue();
    sheet = dynamic_cast<ui::SheetWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (sheet, nullptr);
    page = dynamic_cast<ui::DeviceSettingsContent*> (sheet->getContentComponent());
    // keyPressed returning false shows the page does not take Shift+Return, so it cannot close the
    // sheet.
    EXPECT_FALSE (page->keyPressed (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0)));
    drainMessageQueue();
    EXPECT_EQ (ui::getNumOpenSheets(), 1);
    click (get<ui::ConsoleButton> (*page, "devices.done"));
    ASSERT_TRUE (runMessageLoopUntil ([] { return ui::getNumOpenSheets() == 0; }, 2000));
}

//==============================================================================
// Audio devices

TEST_F (DevicesPage, WithoutAnyAudioDeviceTheHintAndEmptyLinesShow)
{
    PageRig rig (8);
    // The expectations below need a machine with no audio devices at all; elsewhere the test is
    // skipped rather than failed.
    if (! rig.engine.getAvailableDevices().empty())
        GTEST_SKIP() << "this machine has audio devices";

    EXPECT_TRUE (rig.shows ("devices.emptyHint"));
    // With JACK aimed at a missing server, the driver types are ALSA and JACK, with ALSA chosen
    // first.
    EXPECT_EQ (itemsOf (rig.list ("devices.driverType")), juce::StringArray ({ "ALSA", "JACK" }));
    EXPECT_EQ (selectedText (rig.list ("devices.driverType")), "ALSA");
    // ALSA and JACK keep inputs and outputs apart: two lists, nothing chosen yet.
    EXPECT_FALSE (rig.shows ("devices.device"));
    EXPECT_TRUE (rig.shows ("devices.inputDevice"));
    EXPECT_TRUE (rig.shows ("devices.outputDevice"));
    // The input list holds only None, and nothing is selected in it.
    EXPECT_EQ (itemsOf (rig.list ("devices.inputDevice")), juce::StringArray ({ "None" }));
    EXPECT_EQ (selectedText (rig.list ("devices.inputDevice")), "");
    EXPECT_EQ (selectedText (rig.list ("devices.outputDevice")), "");

    EXPECT_EQ (rig.text ("devices.status").getText(), "No device selected.");
    EXPECT_EQ (rig.text ("devices.bufferInfo").getText(), "Select a device to see estimated latency and memory usage.");
    EXPECT_EQ (itemsOf (rig.list ("devices.bufferSize")),
               juce::StringArray ({ "32", "64", "96", "128", "192", "256", "512", "768", "1024", "2048" }));
    EXPECT_EQ (selectedText (rig.list ("devices.bufferSize")), "512");
    // With no open device there are no outputs to test, so the test-output list is empty and the
    // latency result stays hidden.
    EXPECT_EQ (rig.list ("devices.testOutput").getNumItems(), 0);
    EXPECT_FALSE (rig.shows ("devices.latencyResult"));
    EXPECT_EQ (itemsOf (rig.list ("devices.master")), juce::StringArray ({ "Same as Main Device" }));
    EXPECT_EQ (selectedText (rig.list ("devices.master")), "Same as Main Device");

    // Measure without a running engine: the engine's own message, in red.
    click (rig.get<ui::ConsoleButton> ("devices.measure"));
    rig.settle();
    auto& result = rig.text ("devices.latencyResult");
    EXPECT_TRUE (rig.shows ("devices.latencyResult"));
    EXPECT_EQ (result.getText(), "Start the audio engine first -- the loopback test needs live audio I/O running.");
    EXPECT_EQ (result.getColour(), colours::red);

    // Switching to JACK only changes the lists.
    choose (rig.list ("devices.driverType"), "JACK");
    EXPECT_EQ (rig.page->getSelectedDriverType(), "JACK");
    // Choosing a driver type only refills the lists; no device is opened by it.
    EXPECT_FALSE (rig.engine.getMainDeviceSelection().has_value());
    writePagePng (*rig.page, "devices-no-device.png");
}

TEST_F (DevicesPage, OneDeviceListTypeOpensTheChosenDevice)
{
    PageRig rig (8);
    // The second argument false gives the type a single device list, as the visibility checks
    // below show; the two arrays are its inputs and outputs.
    rig.engine.addDeviceType (std::make_unique<FixtureType> ("Fixture Desk", false, juce::StringArray { "Desk A", "Desk B", "Broken Desk" },
                                                             juce::StringArray { "Desk A", "Desk B", "Broken Desk" }));
    rig.settle();
    EXPECT_FALSE (rig.shows ("devices.emptyHint"));

    choose (rig.list ("devices.driverType"), "Fixture Desk");
    EXPECT_TRUE (rig.shows ("devices.device"));
    EXPECT_FALSE (rig.shows ("devices.inputDevice"));
    EXPECT_FALSE (rig.shows ("devices.outputDevice"));
    EXPECT_EQ (itemsOf (rig.list ("devices.device")), juce::StringArray ({ "Desk A", "Desk B", "Broken Desk" }));
    EXPECT_EQ (selectedText (rig.list ("devices.device")), "");

    choose (rig.list ("devices.device"), "Desk B");
    rig.settle();
    ASSERT_TRUE (rig.engine.getMainDeviceSelection().has_value());
    // The selection's UID joins type, input and output with '|', so one-list devices repeat their
    // name on both sides.
    EXPECT_EQ (rig.engine.getMainDeviceSelection()->getUID(), "Fixture Desk|Desk B|Desk B");
    EXPECT_EQ (selectedText (rig.list ("devices.device")), "Desk B");
    EXPECT_EQ (rig.text ("devices.status").getText(), utf8 ("Desk B  \xc2\xb7  4 in / 2 out \xc2\xb7 48000 Hz"));
    // 10.7 ms matches the engine's 512 samples at 48000 Hz (512 / 48000 = 10.67 ms); after 128 is
    // chosen it becomes 128 / 48000 = 2.7 ms, and the memory falls by the same quarter, from 32 KB
    // to 8 KB.
    EXPECT_EQ (rig.text ("devices.bufferInfo").getText(),
               utf8 ("\xe2\x89\x88 10.7 ms latency \xc2\xb7 \xe2\x89\x88 32 KB ring buffer memory (2 output channels)"));
    EXPECT_EQ (itemsOf (rig.list ("devices.testOutput")), juce::StringArray ({ "Out 1", "Out 2" }));
    EXPECT_EQ (itemsOf (rig.list ("devices.testInput")), juce::StringArray ({ "In 1", "In 2", "In 3", "In 4" }));
    // The first output is chosen for the test signal on its own.
    EXPECT_EQ (selectedText (rig.list ("devices.testOutput")), "Out 1");

    // The device offers 64, 100, 128, 256 and 4096 (default 256): the offered ones of the
    // engine's sizes. The engine's 512 is not among them until one is chosen.
    EXPECT_EQ (itemsOf (rig.list ("devices.bufferSize")), juce::StringArray ({ "64", "128", "256" }));
    // The engine's 512 is not among the entries, so nothing is selected until a size is chosen.
    EXPECT_EQ (selectedText (rig.list ("devices.bufferSize")), "");
    choose (rig.list ("devices.bufferSize"), "128");
    rig.settle();
    EXPECT_EQ (rig.engine.getBufferSize(), 128);
    EXPECT_EQ (selectedText (rig.list ("devices.bufferSize")), "128");
    EXPECT_EQ (rig.text ("devices.bufferInfo").getText(),
               utf8 ("\xe2\x89\x88 2.7 ms latency \xc2\xb7 \xe2\x89\x88 8 KB ring buffer memory (2 output channels)"));
    writePagePng (*rig.page, "devices-one-list-type.png");

    // A device that cannot be opened leaves the chosen one and says so.
    choose (rig.list ("devices.device"), "Broken Desk");
    rig.settle();
    EXPECT_EQ (rig.engine.getMainDeviceSelection()->getUID(), "Fixture Desk|Desk B|Desk B");
    EXPECT_EQ (rig.engine.getStatusText(), "Couldn't open Broken Desk (Fixture Desk).");
    EXPECT_EQ (selectedText (rig.list ("devices.device")), "Desk B");
}

TEST_F (DevicesPage, SeparateListsCombineTheNewChoiceWithTheOtherSide)
{
    PageRig rig (8);
    // true gives the type separate input and output lists; Broken In is an input that cannot be
    // opened.
    rig.engine.addDeviceType (std::make_unique<FixtureType> ("Fixture Split", true, juce::StringArray { "Mic Box", "Broken In" },
                                                             juce::StringArray { "Speaker Box" }));
    rig.settle();
    auto& inputs = rig.list ("devices.inputDevice");
    auto& outputs = rig.list ("devices.outputDevice");

    choose (rig.list ("devices.driverType"), "Fixture Split");
    // Each side gets a None entry ahead of the devices, but neither side is selected yet.
    EXPECT_EQ (itemsOf (inputs), juce::StringArray ({ "None", "Mic Box", "Broken In" }));
    EXPECT_EQ (itemsOf (outputs), juce::StringArray ({ "None", "Speaker Box" }));
    EXPECT_EQ (selectedText (inputs), "");
    EXPECT_EQ (selectedText (outputs), "");

    // An input alone: the device opens with no output side, and the output list says None.
    choose (inputs, "Mic Box");
    rig.settle();
    ASSERT_TRUE (rig.engine.getMainDeviceSelection().has_value());
    // The empty part after the last '|' is the missing output side.
    EXPECT_EQ (rig.engine.getMainDeviceSelection()->getUID(), "Fixture Split|Mic Box|");
    EXPECT_EQ (selectedText (inputs), "Mic Box");
    EXPECT_EQ (selectedText (outputs), "None");
    EXPECT_EQ (rig.text ("devices.status").getText(), utf8 ("Mic Box  \xc2\xb7  4 in / 0 out \xc2\xb7 48000 Hz"));

    // The output joins the input the main device already has.
    choose (outputs, "Speaker Box");
    rig.settle();
    EXPECT_EQ (rig.engine.getMainDeviceSelection()->getUID(), "Fixture Split|Mic Box|Speaker Box");
    EXPECT_EQ (rig.text ("devices.status").getText(), utf8 ("Mic Box / Speaker Box  \xc2\xb7  4 in / 2 out \xc2\xb7 48000 Hz"));

    // A failed open names both sides and keeps the failed choice in its list.
    choose (inputs, "Broken In");
    rig.settle();
    EXPECT_EQ (rig.engine.getStatusText(), "Couldn't open Broken In / Speaker Box (Fixture Split).");
    EXPECT_EQ (rig.engine.getMainDeviceSelection()->getUID(), "Fixture Split|Mic Box|Speaker Box");
    EXPECT_EQ (selectedText (inputs), "Broken In");
    EXPECT_EQ (rig.page->getSelectedInputDevice(), "Broken In");

    // None on the input side opens the output alone.
    choose (inputs, "None");
    rig.settle();
    EXPECT_EQ (rig.engine.getMainDeviceSelection()->getUID(), "Fixture Split||Speaker Box");
    EXPECT_EQ (selectedText (inputs), "None");

    // Another driver type shows its own lists with nothing chosen; the device stays.
    choose (rig.list ("devices.driverType"), "ALSA");
    EXPECT_EQ (selectedText (inputs), "");
    EXPECT_EQ (selectedText (outputs), "");
    EXPECT_EQ (rig.engine.getMainDeviceSelection()->getUID(), "Fixture Split||Speaker Box");
    // Back on the running device's type, its lists show its choice again.
    choose (rig.list ("devices.driverType"), "Fixture Split");
    EXPECT_EQ (selectedText (outputs), "Speaker Box");
}

TEST_F (DevicesPage, MasterListNamesEveryOutputWithItsType)
{
    PageRig rig (4);
    rig.engine.addDeviceType (std::make_unique<FixtureType> ("Fixture Desk", false, juce::StringArray { "Desk A" },
                                                             juce::StringArray { "Desk A" }));
    // Two types that each have an output named Desk A, plus an output that cannot be opened.
    rig.engine.addDeviceType (std::make_unique<FixtureType> ("Fixture Split", true, juce::StringArray { "Mic Box" },
                                                             juce::StringArray { "Desk A", "Broken Out" }));
    rig.settle();
    auto& master = rig.list ("devices.master");
    // Inputs are not offered; the same name under two types shows twice.
    EXPECT_EQ (itemsOf (master), juce::StringArray ({ "Same as Main Device", "Desk A  (Fixture Desk)", "Desk A  (Fixture Split)",
                                                      "Broken Out  (Fixture Split)" }));

    choose (master, "Desk A  (Fixture Split)");
    rig.settle();
    ASSERT_TRUE (rig.engine.getMasterOutputDeviceSelection().has_value());
    // The master selection has no input side; numOutputChannels confirms the fixture output opened
    // with two channels.
    EXPECT_EQ (rig.engine.getMasterOutputDeviceSelection()->getUID(), "Fixture Split||Desk A");
    EXPECT_EQ (rig.engine.getMasterOutputDeviceSelection()->numOutputChannels, 2);
    EXPECT_EQ (selectedText (master), "Desk A  (Fixture Split)");

    // A failed master open is reported and the list returns to the master output that is still
    // running.
    choose (master, "Broken Out  (Fixture Split)");
    rig.settle();
    EXPECT_EQ (rig.engine.getStatusText(), "Couldn't open Broken Out (Fixture Split) as the master output device.");
    EXPECT_EQ (selectedText (master), "Desk A  (Fixture Split)");

    // Same as Main Device removes the separate master selection altogether.
    choose (master, "Same as Main Device");
    rig.settle();
    EXPECT_FALSE (rig.engine.getMasterOutputDeviceSelection().has_value());
}

//==============================================================================
// MIDI input and learn

TEST_F (DevicesPage, MidiInputListFollowsTheInputsAndKeepsAnUnpluggedChoice)
{
    PageRig rig (4);
    auto& list = rig.list ("devices.midiInput");
    auto& paragraph = rig.get<ui::Paragraph> ("devices.midiParagraph");
    // The foot pedal is the device PageRig adds before the page opens.
    EXPECT_EQ (itemsOf (list), juce::StringArray ({ "All Sources", "Foot pedal" }));
    EXPECT_EQ (selectedText (list), "All Sources");
    EXPECT_TRUE (paragraph.getText().startsWith ("Used for the Snapshots panel's MIDI Learn"));

    rig.midi.addDevice ("24:0", "Keyboard");
    // A newly added device only shows after Refresh, and the list fills through the message loop,
    // hence the wait.
    click (rig.get<ui::ConsoleButton> ("devices.midiRefresh"));
    ASSERT_TRUE (rig.waitFor ([&] { return list.getNumItems() == 3; }));
    choose (list, "Keyboard");
    rig.settle();
    // The control centre stores the device's identifier, not its display name.
    EXPECT_EQ (rig.controlCenter->getMIDIDeviceIdentifier(), std::optional<juce::String> ("24:0"));
    EXPECT_EQ (selectedText (list), "Keyboard");

    // Unplugged: the list falls back to All Sources while the choice stays stored.
    rig.midi.removeDevice ("24:0");
    rig.midi.removeDevice ("20:0");
    ASSERT_TRUE (rig.waitFor ([&] { return list.getNumItems() == 1; }));
    EXPECT_EQ (selectedText (list), "All Sources");
    EXPECT_EQ (rig.controlCenter->getMIDIDeviceIdentifier(), std::optional<juce::String> ("24:0"));
    // With no sources at all, the paragraph is replaced by the no-sources text.
    EXPECT_EQ (paragraph.getText(), "No MIDI input sources found yet. Connect a controller (or the Wing's MIDI output) and hit Refresh.");

    // Plugged in again, it can be chosen and left for All Sources.
    rig.midi.addDevice ("20:0", "Foot pedal");
    ASSERT_TRUE (rig.waitFor ([&] { return list.getNumItems() == 2; }));
    choose (list, "Foot pedal");
    choose (list, "All Sources");
    // All Sources clears the stored identifier altogether rather than storing an entry for it.
    EXPECT_FALSE (rig.controlCenter->getMIDIDeviceIdentifier().has_value());
}

TEST_F (DevicesPage, MidiLearnShowsTheNoteAndOneLearnAtATime)
{
    PageRig rig (8);
    auto& bypass = rig.learnList ("bypass");
    auto& mute = rig.learnList ("mute");
    // One row per engine channel; labels count from 1, so row 2 reads Ch 3.
    ASSERT_EQ (bypass.getNumRows(), 8);
    EXPECT_EQ (bypass.getRow (2).label.getText(), "Ch 3");

    click (bypass.getRow (2).learnButton);
    rig.settle();
    EXPECT_TRUE (bypass.getRow (2).learnButton.isLearning());
    EXPECT_TRUE (rig.shows ("devices.prompt.bypass"));
    EXPECT_EQ (rig.text ("devices.prompt.bypass").getText(), utf8 ("Waiting for a MIDI note\xe2\x80\xa6 (send one from your controller)"));
    scrollTo (*rig.page, bypass);
    writePagePng (*rig.page, "devices-learn-pending.png");

    // Another list's Learn moves the pending learn there; Mute has no prompt line.
    click (mute.getRow (4).learnButton);
    rig.settle();
    EXPECT_FALSE (bypass.getRow (2).learnButton.isLearning());
    EXPECT_FALSE (rig.shows ("devices.prompt.bypass"));
    EXPECT_TRUE (mute.getRow (4).learnButton.isLearning());

    // The note arrives through the scripted MIDI seam from the pedal device. The binding shows the
    // one-based channel (Ch1), while the engine stores it zero-based as trigger (0, 60).
    rig.midi.send ("20:0", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    ASSERT_TRUE (rig.waitFor ([&] { return mute.getRow (4).binding.isVisible(); }));
    EXPECT_EQ (mute.getRow (4).binding.getText(), "Ch1 Note 60");
    EXPECT_FALSE (mute.getRow (4).learnButton.isLearning());
    EXPECT_EQ (rig.engine.getChannel (4)->muteMidiTrigger, std::optional<MidiTrigger> (trigger (0, 60)));
    // The learned note goes only to the pending row; the cancelled Bypass row gets nothing.
    EXPECT_FALSE (bypass.getRow (2).binding.isVisible());

    // Learn twice cancels.
    click (bypass.getRow (0).learnButton);
    click (bypass.getRow (0).learnButton);
    rig.settle();
    EXPECT_FALSE (rig.controlCenter->getStripLearnChannel (ControlCenter::bypass).has_value());
    EXPECT_FALSE (rig.shows ("devices.prompt.bypass"));

    // The tap-delay learn and the lead-mode learn cancel each other, prompts included.
    auto& tapRow = rig.get<ui::LearnRow> ("devices.tapDelayRow");
    auto& leadRow = rig.get<ui::LearnRow> ("devices.leadModeRow");
    click (tapRow.learnButton);
    rig.settle();
    EXPECT_TRUE (rig.shows ("devices.prompt.tapDelay"));
    click (leadRow.learnButton);
    rig.settle();
    EXPECT_FALSE (rig.shows ("devices.prompt.tapDelay"));
    EXPECT_TRUE (rig.shows ("devices.prompt.leadMode"));
    // Channel 2 note 61 shows as Ch2 Note 61 on the lead-mode row, and its prompt goes away.
    rig.midi.send ("20:0", juce::MidiMessage::noteOn (2, 61, (juce::uint8) 90));
    ASSERT_TRUE (rig.waitFor ([&] { return leadRow.binding.isVisible(); }));
    EXPECT_EQ (leadRow.binding.getText(), "Ch2 Note 61");
    EXPECT_FALSE (rig.shows ("devices.prompt.leadMode"));

    // Clearing takes the binding away; clearing an empty row changes nothing.
    click (mute.getRow (4).clearButton);
    click (leadRow.clearButton);
    rig.settle();
    EXPECT_FALSE (mute.getRow (4).binding.isVisible());
    EXPECT_FALSE (rig.engine.getChannel (4)->muteMidiTrigger.has_value());
    EXPECT_FALSE (leadRow.binding.isVisible());
    EXPECT_FALSE (rig.engine.getLeadModeMidiTrigger().has_value());

    // The lead vocal mode follows the segments and the engine.
    auto& mode = rig.get<ui::SegmentedControl> ("devices.leadMode");
    EXPECT_EQ (mode.getSelected(), 0);
    // A press three quarters of the way across picks the segment that sets single lead mode on the
    // engine.
    mode.mouseDown (mouseAt (mode, { (float) mode.getWidth() * 0.75f, 10.0f }, { (float) mode.getWidth() * 0.75f, 10.0f }));
    EXPECT_EQ (rig.engine.getLeadMode(), LeadMode::single);
    // Changing the engine directly must also move the control, back to segment 0 here.
    rig.engine.setLeadMode (LeadMode::multiple);
    rig.settle();
    EXPECT_EQ (mode.getSelected(), 0);
}

TEST_F (DevicesPage, OscLearnTakesTheAddressOfARealDatagram)
{
    PageRig rig (8);
    auto& cc = *rig.controlCenter;
    // The off hint shows while no OSC link listens.
    EXPECT_TRUE (rig.shows ("devices.oscOffHint"));

    // A listening link for show control: Custom / Other on a free port, Talvorize on.
    choose (rig.list ("devices.oscProfile"), "Custom / Other");
    // A port free at this moment, so the listening link can bind it.
    const int port = freeUdpPort();
    enter (rig.field ("devices.oscPort"), juce::String (port));
    // With Talvorize on, the Custom profile listens, which is what the status line waits for.
    click (rig.toggle ("devices.oscTalvorize").button);
    ASSERT_TRUE (rig.waitFor ([&] { return rig.text ("devices.oscStatus").getText() == "Listening"; }));
    EXPECT_FALSE (rig.shows ("devices.oscOffHint"));

    auto& list = rig.learnList ("talvorizeOSC");
    click (list.getRow (4).learnButton);
    rig.settle();
    EXPECT_TRUE (rig.shows ("devices.prompt.talvorizeOSC"));
    // The pending OSC learn is stored in the control centre by zero-based channel index.
    EXPECT_EQ (cc.getTalvorizeOSCLearnChannel(), std::optional<int> (4));

    // liblo's oscsend sends a real datagram to the port, with only an address and no arguments.
    ASSERT_TRUE (runCommand ({ "oscsend", "127.0.0.1", std::to_string (port), "/qlab/go" }));
    ASSERT_TRUE (rig.waitFor ([&] { return list.getRow (4).binding.isVisible(); }));
    auto& binding = list.getRow (4).binding;
    EXPECT_EQ (binding.getText(), "/qlab/go");
    EXPECT_EQ (binding.getTooltip(), "/qlab/go");
    // The learned address is shown in the monospace face, with the full address also as its
    // tooltip.
    EXPECT_EQ (binding.getFont().getTypefaceName(), ui::monoFont (10, 0).getTypefaceName());
    EXPECT_FALSE (rig.shows ("devices.prompt.talvorizeOSC"));
    // The address goes to the engine's channel as that channel's trigger.
    EXPECT_EQ (rig.engine.getChannel (4)->talvorizeOSCTrigger, std::optional<juce::String> ("/qlab/go"));
    scrollTo (*rig.page, list);
    writePagePng (*rig.page, "devices-osc-learned.png");

    // Clear hides the binding and removes the trigger from the engine.
    click (list.getRow (4).clearButton);
    rig.settle();
    EXPECT_FALSE (binding.isVisible());
    EXPECT_FALSE (rig.engine.getChannel (4)->talvorizeOSCTrigger.has_value());
}

TEST_F (DevicesPage, FortyEightChannelsScrollInsideEachList)
{
    PageRig rig (48);
    // The ids follow the order of the list kinds, so each kind is checked under its own name.
    for (int kind = 0; kind < ui::LearnList::numKinds; ++kind)
    {
        static const char* ids[] = { "talvorizeMidi", "talvorizeOSC", "vocalRole", "bypass", "mute", "male", "female" };
        auto& list = rig.learnList (ids[kind]);
        ASSERT_EQ (list.getNumRows(), 48) << ids[kind];
        // Each list keeps a fixed 200 px height however many channels there are; its rows scroll
        // inside it.
        EXPECT_EQ (list.getHeight(), 200);
        auto& viewport = list.getViewport();
        // Rows are 30 high on a 31 px pitch, so row 47 starts at 47 x 31 = 1457, and is as wide as
        // the viewport minus its scroll bar.
        EXPECT_EQ (list.getRow (47).getBounds(),
                   juce::Rectangle<int> (0, 47 * 31, viewport.getWidth() - viewport.getScrollBarThickness(), 30));
    }
    // An empty console-number field shows the one-based position, 48 for index 47.
    EXPECT_EQ (rig.get<ui::TextField> ("devices.consoleNumber.47").getTextToShowWhenEmpty(), "48");
    // A trigger set on the engine, not learned, still reaches the list; trigger (3, 40) reads Ch4
    // Note 40.
    rig.engine.setChannelMaleMidiTrigger (30, trigger (3, 40));
    rig.settle();
    EXPECT_EQ (rig.learnList ("male").getRow (30).binding.getText(), "Ch4 Note 40");
    // The whole content is drawn, not just the visible part, so the picture shows every list.
    writeContentPng (*rig.page, "devices-content-48-channels.png");
}

TEST_F (DevicesPage, TheWheelOverAListThatCannotMoveFurtherScrollsThePage)
{
    // 4 rows fit into a list; 8 scroll inside it before the page takes the wheel.
    for (const int channels : { 4, 8 })
    {
        SCOPED_TRACE (juce::String (channels) + " channels");
        PageRig rig (channels);
        auto& list = rig.learnList ("mute");
        scrollTo (*rig.page, list);
        rig.settle();
        auto& page = rig.page->getViewport();
        auto& inner = list.getViewport();
        // How far the list can scroll; 0 when all its rows fit, which is the 4-channel case.
        const int listEnd = juce::jmax (0, inner.getViewedComponent()->getHeight() - inner.getViewHeight());
        const int pageStart = page.getViewPositionY();

        // The real wheel, notch by notch, with the pointer over the list's middle.
        moveTo (list.getScreenBounds().getCentre());
        // One notch at a time until the page moves, with at most 20 notches so a wheel that never
        // reaches the page cannot loop forever.
        for (int notch = 0; notch < 20 && page.getViewPositionY() == pageStart; ++notch)
        {
            const int listBefore = inner.getViewPositionY();
            // X button 5 is one wheel step down at the pointer's position, delivered as a real
            // event.
            runShell ("xdotool click 5");
            // Waits for either viewport to move, so the next notch is not sent while this one is
            // still on its way.
            runMessageLoopUntil ([&] { return inner.getViewPositionY() != listBefore || page.getViewPositionY() != pageStart; }, 1000);
        }
        EXPECT_GT (page.getViewPositionY(), pageStart);
        EXPECT_EQ (inner.getViewPositionY(), listEnd); // the list went first, as far as it goes
        // Moves the pointer away so it is no longer over the page for what follows.
        moveTo ({ 1, 1 });
    }
}

TEST_F (DevicesPage, TapSetsTheLoadedZelDelayAndSaysSo)
{
    PageRig rig (2);
    // The delay is loaded on channel 1, slot 0; waitForLoads makes sure it is in place before it
    // is looked up.
    rig.engine.loadPlugin (describeFixture ("zeldelay"), 1, 0);
    ASSERT_TRUE (waitForLoads (rig.engine));
    auto* delay = rig.engine.getLoadedPlugin (1, 0);
    ASSERT_NE (delay, nullptr);
    // The time parameter before any tap, so the test can tell that the tap changed it.
    const float timeBefore = parameterNamed (*delay, "time")->getValue();

    auto& tap = rig.get<ui::ConsoleButton> ("devices.tap");
    EXPECT_EQ (rig.page->getTapStatus(), "No taps yet");
    click (tap);
    // One tap only asks for a second; the interval needs two.
    EXPECT_EQ (rig.page->getTapStatus(), "Tap again to set the tempo");
    // About 500 ms between taps; the regex below reads back what the page measured.
    juce::Thread::sleep (500);
    click (tap);

    // The line names the interval, the tempo to one decimal and how many delays received it.
    const std::regex pattern ("Last tap ([0-9.]+) ms \\(([0-9]+\\.[0-9]) BPM\\), sent to 1 Zel-delay");
    std::smatch match;
    const auto status = rig.page->getTapStatus().toStdString();
    ASSERT_TRUE (std::regex_match (status, match, pattern)) << status;
    const double interval = std::stod (match[1]);
    // 250 ms of slack, because the two clicks travel through the message loop on a loaded machine.
    EXPECT_NEAR (interval, 500.0, 250.0);
    // The tempo is 60000 divided by the interval: 500 ms gives 120.0 BPM.
    EXPECT_EQ (juce::String (match[2].str()), ui::format ("%.1f", 60000.0 / interval));
    // The plugin shows the tapped time.
    EXPECT_NE (parameterNamed (*delay, "time")->getValue(), timeBefore);
    // The delay's shown time must agree with the tapped interval to within 1 ms.
    EXPECT_NEAR (parameterNamed (*delay, "time")->getCurrentValueAsText().getDoubleValue(), interval, 1.0);
    // A refresh does not touch the tap line.
    rig.engine.setStatusText ("something else");
    rig.settle();
    EXPECT_TRUE (rig.page->getTapStatus().startsWith ("Last tap "));
}

//==============================================================================
// OSC console integration

TEST_F (DevicesPage, TheProfileDecidesCaptionPortAndFields)
{
    PageRig rig (4);
    auto& cc = *rig.controlCenter;
    // Setting a free port first means the listening profiles below do not try to bind a port
    // another program holds.
    cc.setOSCPort (freeUdpPort()); // the listening profiles below listen on a free port
    auto& profiles = rig.list ("devices.oscProfile");
    auto& portField = rig.field ("devices.oscPort");
    // The host field's caption lives in its Captioned parent, which is what the profile relabels.
    auto* hostCaption = dynamic_cast<ui::Captioned*> (rig.field ("devices.oscHost").getParentComponent());
    ASSERT_NE (hostCaption, nullptr);
    EXPECT_EQ (itemsOf (profiles), juce::StringArray ({ "Behringer WING", "Behringer X32 / Midas M32", "DiGiCo (Generic OSC)", "Custom / Other" }));

    // Features whose fields depend on the profile.
    click (rig.toggle ("devices.oscSelectFollow").button);
    click (rig.toggle ("devices.oscChannelNames").button);
    click (rig.toggle ("devices.oscFaderFollow").button);
    rig.settle();
    EXPECT_EQ (rig.toggle ("devices.oscSelectFollow").button.getButtonText(), "On");
    EXPECT_TRUE (rig.toggle ("devices.oscSelectFollow").button.isLit());

    struct Case
    {
        const char* profile;
        const char* caption;
        const char* port;
        bool listening;
        // The invert switch is set by the console profiles and kept by the listening ones: X32
        // turns it on, DiGiCo and Custom keep it on, WING turns it off, and the last Custom keeps
        // it off.
        bool invertAfter; // the invert switch after choosing this profile (from the one before)
    };
    const Case cases[] = {
        { "Behringer X32 / Midas M32", "Console IP Address", "10023", false, true },
        { "DiGiCo (Generic OSC)", "Listen IP (usually not needed)", "8000", true, true },
        { "Custom / Other", "Listen IP (usually not needed)", "8000", true, true },
        { "Behringer WING", "Console IP Address", "2223", false, false },
        { "Custom / Other", "Listen IP (usually not needed)", "8000", true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.profile);
        choose (profiles, c.profile);
        rig.settle();
        EXPECT_EQ (hostCaption->caption.getText(), c.caption);
        // The port field's placeholder is the profile's own default port.
        EXPECT_EQ (portField.getTextToShowWhenEmpty(), c.port);
        EXPECT_EQ (cc.isOSCMuteInvertPolarity(), c.invertAfter);
        EXPECT_EQ (rig.toggle ("devices.oscInvert").button.getButtonText(), c.invertAfter ? "On" : "Off");
        // The listening profiles show the address-template fields; fader feedback is offered only
        // to the console profiles.
        EXPECT_EQ (rig.shows ("devices.oscMuteTemplate"), c.listening);
        EXPECT_EQ (rig.shows ("devices.oscSelectAddress"), c.listening);
        EXPECT_EQ (rig.shows ("devices.oscOneBased"), c.listening);
        EXPECT_EQ (rig.shows ("devices.oscNameTemplate"), c.listening);
        EXPECT_EQ (rig.shows ("devices.oscFaderFeedback"), ! c.listening);
        // The naming switch needs feedback on, and no case here has feedback on.
        EXPECT_FALSE (rig.shows ("devices.oscNameFaders")); // only with feedback on
    }

    // WING with feedback: the naming switch appears.
    choose (profiles, "Behringer WING");
    // Feedback on a console profile brings in the naming switch, already on.
    click (rig.toggle ("devices.oscFaderFeedback").button);
    rig.settle();
    EXPECT_TRUE (rig.shows ("devices.oscNameFaders"));
    EXPECT_EQ (rig.toggle ("devices.oscNameFaders").button.getButtonText(), "On"); // on by default

    // The switch fields show with their switches.
    EXPECT_FALSE (rig.shows ("devices.oscVocalRoleTemplate"));
    EXPECT_FALSE (rig.shows ("devices.oscLeadModeAddress"));
    click (rig.toggle ("devices.oscVocalRoleSwitch").button);
    click (rig.toggle ("devices.oscLeadModeSwitch").button);
    rig.settle();
    EXPECT_TRUE (rig.shows ("devices.oscVocalRoleTemplate"));
    EXPECT_TRUE (rig.shows ("devices.oscLeadModeAddress"));
    enter (rig.field ("devices.oscVocalRoleTemplate"), "/ch/{ch}/solo");
    enter (rig.field ("devices.oscLeadModeAddress"), "/talvor/leadmode");
    // Return commits both templates to the control centre without a settle.
    EXPECT_EQ (cc.getOSCVocalRoleSwitchAddressTemplate(), "/ch/{ch}/solo");
    EXPECT_EQ (cc.getOSCLeadModeSwitchAddress(), "/talvor/leadmode");
    scrollTo (*rig.page, rig.get<ui::Dropdown> ("devices.oscProfile"));
    writePagePng (*rig.page, "devices-osc-wing-switches.png");
}

TEST_F (DevicesPage, LinkStatusFollowsARealSocket)
{
    PageRig rig (4);
    auto& cc = *rig.controlCenter;
    auto& status = rig.text ("devices.oscStatus");
    // With no profile link, the status is Off in the secondary text colour.
    EXPECT_EQ (status.getText(), "Off");
    EXPECT_EQ (status.getColour(), colours::secondaryText);

    choose (rig.list ("devices.oscProfile"), "Custom / Other");
    click (rig.toggle ("devices.oscRecall").button);
    const int port = freeUdpPort();

    // Typing alone sets nothing; Return commits, once.
    auto& portField = rig.field ("devices.oscPort");
    // Typing alone leaves the control centre on port 0; only Return commits the value.
    typeInto (portField, juce::String (port));
    rig.settle();
    EXPECT_EQ (cc.getOSCPort(), 0);
    portField.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    // The commit happens inside keyPressed, before any message is handled.
    EXPECT_EQ (cc.getOSCPort(), port);
    // The link on the default port goes first; the page shows that before the new one is up.
    rig.settle();
    ASSERT_TRUE (rig.waitFor ([&] { return status.getText() == "Listening"; }));
    EXPECT_EQ (status.getColour(), colours::accent);
    EXPECT_TRUE (status.getTooltip().isEmpty());
    // The status is backed by a real socket: the port is actually bound.
    EXPECT_TRUE (udpPortTaken (port));

    // A port another program holds: Failed, in red, with the reason as tooltip.
    UdpSocket holder;
    // Port 0 lets the system pick a free port, which the holder then keeps, so the link's bind on
    // it must fail.
    ASSERT_TRUE (holder.bindTo ("0.0.0.0", 0));
    enter (portField, juce::String (holder.localPort()));
    ASSERT_TRUE (rig.waitFor ([&] { return status.getText() == "Failed"; }));
    EXPECT_EQ (status.getColour(), colours::red);
    // The tooltip gives the reason and names the port that was asked for.
    EXPECT_EQ (status.getTooltip(),
               "Couldn't listen on UDP port " + juce::String (holder.localPort()) + " -- is another app already using it?");

    // A WING on this machine: connected, and the console hears the keep-alive.
    FakeConsole console;
    choose (rig.list ("devices.oscProfile"), "Behringer WING");
    enter (rig.field ("devices.oscHost"), "127.0.0.1");
    enter (portField, juce::String (console.port()));
    ASSERT_TRUE (rig.waitFor ([&] { return status.getText() == "Connected"; }));
    EXPECT_EQ (status.getColour(), colours::accent);
    // The console receiving the keep-alive address proves datagrams go out, not just that the
    // status says Connected.
    EXPECT_TRUE (console.waitFor ("/*s", std::chrono::seconds (5)));

    // Its built-in fader addresses cannot be cleared. The switch rebuilds the link, which
    // comes up again.
    click (rig.toggle ("devices.oscFaderFollow").button);
    rig.settle();
    ASSERT_TRUE (rig.waitFor ([&] { return status.getText() == "Connected"; }));
    const char* builtIn[] = { "/dca/14/fdr", "/dca/15/fdr", "/dca/16/fdr" };
    for (int g = 0; g < 3; ++g)
    {
        EXPECT_TRUE (rig.shows ("devices.faderRow." + juce::String (g)));
        EXPECT_EQ (rig.text ("devices.faderAddress." + juce::String (g)).getText(), builtIn[g]);
        // The WING's fader addresses are built in: each row shows one, and its Clear stays
        // disabled.
        EXPECT_FALSE (rig.get<ui::ConsoleButton> ("devices.faderClear." + juce::String (g)).isEnabled());
    }
    scrollTo (*rig.page, rig.get<ui::Dropdown> ("devices.oscProfile"));
    writePagePng (*rig.page, "devices-osc-wing-connected.png");

    // Emptying the host ends the link.
    enter (rig.field ("devices.oscHost"), "");
    ASSERT_TRUE (rig.waitFor ([&] { return status.getText() == "Off"; }));
}

TEST_F (DevicesPage, FaderLearnTakesTheAddressOfARealDatagram)
{
    PageRig rig (4);
    auto& cc = *rig.controlCenter;
    const int port = freeUdpPort();
    choose (rig.list ("devices.oscProfile"), "DiGiCo (Generic OSC)");
    enter (rig.field ("devices.oscPort"), juce::String (port));
    // The group fader rows stay hidden until fader follow is on.
    EXPECT_FALSE (rig.shows ("devices.faderRow.0"));
    click (rig.toggle ("devices.oscFaderFollow").button);
    ASSERT_TRUE (rig.waitFor ([&] { return rig.text ("devices.oscStatus").getText() == "Listening"; }));
    EXPECT_EQ (rig.text ("devices.faderAddress.0").getText(), utf8 ("\xe2\x80\x94 not assigned"));

    auto& learn = rig.get<ui::ConsoleButton> ("devices.faderLearn.0");
    click (learn);
    rig.settle();
    // A lit Learn plus the prompt show a pending learn; a second press clears both.
    EXPECT_TRUE (learn.isLit());
    EXPECT_TRUE (rig.shows ("devices.faderPrompt"));
    click (learn); // a second press cancels
    rig.settle();
    EXPECT_FALSE (learn.isLit());
    EXPECT_FALSE (rig.shows ("devices.faderPrompt"));
    // Learn is pressed again so the picture shows it pending and the datagram below has a learn to
    // complete.
    click (learn);
    rig.settle();
    scrollTo (*rig.page, rig.get<juce::Component> ("devices.oscFaderFollow"));
    writePagePng (*rig.page, "devices-fader-learn.png");

    // A fader move with one float argument; only its address is kept as the group's fader address.
    ASSERT_TRUE (runCommand ({ "oscsend", "127.0.0.1", std::to_string (port), "/ch/1/fdr", "f", "0.75" }));
    ASSERT_TRUE (rig.waitFor ([&] { return rig.text ("devices.faderAddress.0").getText() == "/ch/1/fdr"; }));
    EXPECT_FALSE (learn.isLit());
    EXPECT_FALSE (rig.shows ("devices.faderPrompt"));
    EXPECT_TRUE (rig.get<ui::ConsoleButton> ("devices.faderClear.0").isEnabled());
    EXPECT_EQ (cc.getCustomGroupFaderAddress (0), "/ch/1/fdr");

    // Clear brings back the not-assigned text and disables itself again.
    click (rig.get<ui::ConsoleButton> ("devices.faderClear.0"));
    rig.settle();
    EXPECT_EQ (rig.text ("devices.faderAddress.0").getText(), utf8 ("\xe2\x80\x94 not assigned"));
    EXPECT_FALSE (rig.get<ui::ConsoleButton> ("devices.faderClear.0").isEnabled());
}

TEST_F (DevicesPage, MuteGroupsGrowByOneRowAndConsoleNumbersMoveBetweenChannels)
{
    PageRig rig (4);
    auto& cc = *rig.controlCenter;
    EXPECT_FALSE (rig.shows ("devices.muteGroupRow.0"));
    // Mute groups start with one empty row once the switch is on.
    click (rig.toggle ("devices.oscMuteGroups").button);
    rig.settle();
    EXPECT_TRUE (rig.shows ("devices.muteGroupRow.0"));
    EXPECT_FALSE (rig.shows ("devices.muteGroupRow.1"));
    EXPECT_EQ (rig.field ("devices.muteGroup.0").getTextToShowWhenEmpty(), "e.g. 1, 13");

    // Each stored group adds one more empty row, so there is always exactly one spare row: after
    // one group, rows 0 and 1 show and row 2 does not.
    enter (rig.field ("devices.muteGroup.0"), "1, 13");
    rig.settle();
    EXPECT_EQ (cc.getOSCMuteGroups(), juce::StringArray ({ "1, 13" }));
    EXPECT_TRUE (rig.shows ("devices.muteGroupRow.1"));
    EXPECT_FALSE (rig.shows ("devices.muteGroupRow.2"));

    // A group of one channel is dropped; the field keeps the text while it is being edited ...
    auto& second = rig.field ("devices.muteGroup.1");
    // A group with one channel is not stored, but the focused field keeps what was typed.
    enter (second, "7");
    rig.settle();
    EXPECT_EQ (cc.getOSCMuteGroups(), juce::StringArray ({ "1, 13" }));
    EXPECT_EQ (second.getText(), "7");
    // ... and shows the stored groups again once the focus is elsewhere.
    rig.page->grabKeyboardFocus();
    cc.notifyChanged();
    rig.settle();
    EXPECT_EQ (second.getText(), "");
    EXPECT_TRUE (rig.shows ("devices.muteGroupRow.1"));
    scrollTo (*rig.page, rig.get<juce::Component> ("devices.oscMuteGroups"));
    writePagePng (*rig.page, "devices-mute-groups.png");

    // Console numbers: a number taken explicitly elsewhere moves; empty follows the position.
    enter (rig.field ("devices.consoleNumber.0"), "5");
    EXPECT_EQ (rig.engine.getChannel (0)->consoleChannelNumber, std::optional<int> (5));
    enter (rig.field ("devices.consoleNumber.2"), "5");
    rig.page->grabKeyboardFocus();
    rig.settle();
    EXPECT_FALSE (rig.engine.getChannel (0)->consoleChannelNumber.has_value());
    EXPECT_EQ (rig.field ("devices.consoleNumber.0").getText(), "");
    EXPECT_EQ (rig.field ("devices.consoleNumber.2").getText(), "5");
    // An empty field removes the explicit number, and the channel falls back to its position:
    // index 2 becomes console channel 3.
    enter (rig.field ("devices.consoleNumber.2"), "");
    EXPECT_FALSE (rig.engine.getChannel (2)->consoleChannelNumber.has_value());
    EXPECT_EQ (rig.engine.getConsoleChannelNumber (2), 3);
}

//==============================================================================
// X-Touch and SQ

TEST_F (DevicesPage, XTouchSwitchIsStoredAndShownAtOnce)
{
    auto folder = platform::userDataFolder();
    folder.createDirectory();
    // The settings file is written before the app starts, so the app reads a stored channel count
    // of 4 from it.
    folder.getChildFile ("TALVOR.settings")
        .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                          "  <VALUE name=\"talvorChannelCount\" val=\"4\"/>\n</PROPERTIES>\n");
    TalvorApp app;
    ASSERT_NE (app.getEngine(), nullptr);
    {
        // Opened as the mixer opens it, with no switch of its own: the application's is used.
        ui::DeviceSettingsContent page (*app.getEngine(), *app.getControlCenter());
        auto& toggle = get<ui::ToggleRow> (page, "devices.xtouch");
        auto& status = get<ui::Text> (page, "devices.xtouchStatus");
        EXPECT_EQ (toggle.button.getButtonText(), "Off");
        EXPECT_EQ (status.getText(), "Off");

        // On: stored in the settings file at once, and shown without waiting for another change.
        toggle.button.triggerClick();
        drainMessageQueue();
        // The setting is on disk straight after the click, without waiting for a later save.
        EXPECT_TRUE (folder.getChildFile ("TALVOR.settings").loadFileAsString().contains ("name=\"xtouchEnabled\" val=\"1\""));
        EXPECT_EQ (toggle.button.getButtonText(), "On");
        EXPECT_TRUE (toggle.button.isLit());
        // Both outcomes are checked, because whether port 10111 is free depends on the machine.
        if (app.getXTouchSurface()->getStatus() == XTouchSurface::statusError)
        {
            // Another program on this machine holds the port.
            EXPECT_TRUE (status.getText().startsWith ("Could not start: UDP port 10111"));
            EXPECT_EQ (status.getColour(), colours::red);
        }
        else
        {
            EXPECT_EQ (status.getText(), "Waiting for an X-Touch on UDP port 10111...");
            EXPECT_EQ (status.getColour(), colours::yellow);
        }

        toggle.button.triggerClick();
        drainMessageQueue();
        // Off is stored the same way, and the status drops back to Off in the secondary colour.
        EXPECT_TRUE (folder.getChildFile ("TALVOR.settings").loadFileAsString().contains ("name=\"xtouchEnabled\" val=\"0\""));
        EXPECT_EQ (toggle.button.getButtonText(), "Off");
        EXPECT_EQ (status.getText(), "Off");
        EXPECT_EQ (status.getColour(), colours::secondaryText);
    }
}

TEST_F (DevicesPage, XTouchStatusFollowsTheUnit)
{
    const int port = freeUdpPort();
    Engine engine (8);
    // A surface on a free port, so the page's status depends only on this test's fake unit.
    XTouchSurface surface (engine, port);
    bool stored = false;
    ScriptedMidiSystem midi;
    auto cc = std::make_unique<ControlCenter> (engine, midi.createBackend());
    // The switch's three functions read the stored flag, set it while enabling or disabling the
    // surface, and hand over the surface itself.
    ui::XTouchSwitch xtouch { [&] { return stored; },
                              [&] (bool on) { stored = on; on ? surface.enable() : surface.disable(); },
                              [&] { return &surface; } };
    // Other users of the surface's status: one from before the page opens, one from while it is open.
    struct Counter : XTouchSurface::StatusListener
    {
        void xtouchStatusChanged() override { ++calls; }
        int calls = 0;
    } before, during;
    // One listener added before the page exists and one after, so the page's own listener sits
    // between them.
    surface.addStatusListener (&before);
    auto page = std::make_unique<ui::DeviceSettingsContent> (engine, *cc, xtouch);
    surface.addStatusListener (&during);
    auto& status = get<ui::Text> (*page, "devices.xtouchStatus");

    click (get<ui::ToggleRow> (*page, "devices.xtouch").button);
    // The waiting text is shown on the click itself, and names the surface's port.
    EXPECT_EQ (status.getText(), "Waiting for an X-Touch on UDP port " + juce::String (port) + "...");

    // A unit appears: the page follows the surface without any other change message.
    FakeXTouch unit (port);
    // The fake unit keeps sending, every 500 ms, so the surface sees it as present.
    unit.keepAlive (500);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return status.getText() == "Connected to 127.0.0.1"; }, 5000));
    EXPECT_EQ (status.getColour(), colours::accent);
    scrollTo (*page, get<juce::Component> (*page, "devices.xtouch"));
    writePagePng (*page, "devices-xtouch-connected.png");
    // Both listeners were told about the connection while the page listened too.
    EXPECT_GT (before.calls, 0);
    EXPECT_GT (during.calls, 0);

    // The page closes; both other users are still told.
    page.reset();
    const int beforeCalls = before.calls, duringCalls = during.calls;
    xtouch.setEnabled (false);
    EXPECT_EQ (before.calls, beforeCalls + 1);
    EXPECT_EQ (during.calls, duringCalls + 1);
    // The listeners go before the surface, which outlives them on the stack.
    surface.removeStatusListener (&before);
    surface.removeStatusListener (&during);

    // A port another program holds: "Could not start", in red.
    UdpSocket holder;
    ASSERT_TRUE (holder.bindTo ("0.0.0.0", 0));
    // A second surface on a port another socket holds, so enabling it cannot start.
    XTouchSurface blocked (engine, holder.localPort());
    ui::XTouchSwitch blockedSwitch { [&] { return stored; }, [&] (bool on) { stored = on; on ? blocked.enable() : blocked.disable(); },
                                     [&] { return &blocked; } };
    page = std::make_unique<ui::DeviceSettingsContent> (engine, *cc, blockedSwitch);
    click (get<ui::ToggleRow> (*page, "devices.xtouch").button);
    auto& blockedStatus = get<ui::Text> (*page, "devices.xtouchStatus");
    EXPECT_TRUE (blockedStatus.getText().startsWith ("Could not start: ")) << blockedStatus.getText();
    EXPECT_EQ (blockedStatus.getColour(), colours::red);
    // The switch still reads On; only the status reports the failure.
    EXPECT_EQ (get<ui::ToggleRow> (*page, "devices.xtouch").button.getButtonText(), "On");
    page.reset();
    // The page goes before the control centre it refers to.
    cc.reset();
}

TEST_F (DevicesPage, SQStatusFollowsTheConsole)
{
    PageRig rig (4);
    auto& cc = *rig.controlCenter;
    auto& status = rig.text ("devices.sqStatus");
    FakeSQ sq;
    ASSERT_TRUE (sq.isListening());

    // An address typed while follow is off is stored without a link.
    enter (rig.field ("devices.sqHost"), "127.0.0.1");
    enter (rig.field ("devices.sqPort"), juce::String (sq.port()));
    rig.settle();
    EXPECT_EQ (cc.getSQHost(), "127.0.0.1");
    EXPECT_EQ (cc.getSQPort(), sq.port());
    EXPECT_EQ (status.getText(), "Off");
    // The placeholder shows the SQ's default port.
    EXPECT_EQ (rig.field ("devices.sqPort").getTextToShowWhenEmpty(), "51325");

    click (rig.toggle ("devices.sqFollow").button);
    // Turning follow on makes the page connect; the fake SQ accepting the connection proves the
    // link is real before the status is checked.
    ASSERT_TRUE (sq.accept (std::chrono::seconds (5)));
    ASSERT_TRUE (rig.waitFor ([&] { return status.getText() == "Connected"; }));
    EXPECT_EQ (status.getColour(), colours::accent);
    EXPECT_EQ (rig.toggle ("devices.sqFollow").button.getButtonText(), "On");
    scrollTo (*rig.page, rig.get<juce::Component> ("devices.sqHost"));
    writePagePng (*rig.page, "devices-sq-connected.png");

    // The console goes away: the line leaves Connected and says why when it fails.
    sq.stopListening();
    sq.dropConnection();
    ASSERT_TRUE (rig.waitFor ([&] { return status.getText() != "Connected"; }));
    juce::String reason;
    juce::Colour colour;
    // The tooltip and colour are read in the same pass that sees Failed, so both belong to that
    // state, with 10 s for the reconnect attempts.
    ASSERT_TRUE (rig.waitFor ([&]
    {
        reason = status.getTooltip();
        colour = status.getColour();
        return status.getText() == "Failed";
    }, 10000)) << status.getText();
    EXPECT_EQ (colour, colours::red);
    // Either reason is accepted, depending on whether the closed connection or the failed
    // reconnect is reported first.
    EXPECT_TRUE (reason == "The SQ closed the connection." || reason.startsWith ("Couldn't reach the SQ at 127.0.0.1:")) << reason;

    // An empty port field is the SQ's own port.
    enter (rig.field ("devices.sqPort"), "");
    // An empty port field stores 0, which the placeholder presents as the SQ's own port.
    EXPECT_EQ (cc.getSQPort(), 0);
}

TEST (DevicesPageText, XTouchSetupNamesThisMachinesIPv4Addresses)
{
    // Cuts out what follows "to this machine" (15 characters) up to " (encoders", so only the
    // address part is compared.
    const auto text = [] (std::initializer_list<const char*> addresses)
    {
        juce::Array<juce::IPAddress> list;
        for (auto* a : addresses)
            list.add (juce::IPAddress (a));
        const auto full = ui::DeviceSettingsContent::xtouchSetupText (list);
        const auto from = full.indexOf ("to this machine") + 15;
        // indexOf starts searching at from, so it finds the " (encoders" after the addresses.
        return full.substring (from, full.indexOf (from, " (encoders"));
    };
    // With no addresses the part is just the sentence's full stop.
    EXPECT_EQ (text ({}), ".");
    EXPECT_EQ (text ({ "127.0.0.1", "0.0.0.0", "::1" }), ".");
    // Other loopback addresses stand in for a machine's network addresses: only 127.0.0.1 is left out.
    EXPECT_EQ (text ({ "127.0.0.2" }), ": 127.0.0.2");
    // Several addresses are joined with " or ", in the order given, skipping the left-out ones.
    EXPECT_EQ (text ({ "127.0.0.1", "127.0.0.2", "::1", "127.0.0.3" }), ": 127.0.0.2 or 127.0.0.3");

    // The fixed parts of the setup text: how it starts, the sentence around the address, and its
    // last line.
    const auto full = ui::DeviceSettingsContent::xtouchSetupText ({});
    EXPECT_TRUE (full.startsWith (utf8 ("To set the unit up: hold CH1 SELECT while switching it on, then encoder 1 \xe2\x86\x92 Xctl")));
    EXPECT_TRUE (full.contains (utf8 ("set \"Slv IP\" to this machine. (encoders 4-7 type the four numbers).")));
    EXPECT_TRUE (full.endsWith ("Firmware 1.15 or newer."));
}
