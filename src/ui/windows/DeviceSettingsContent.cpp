// The devices page: frame, factories, the refresh cycle and the sections for the audio
// device, buffer size, round-trip latency, master output device and MIDI input. The learn
// sections live in DeviceSettingsLearn.cpp, the console sections in DeviceSettingsConsole.cpp.

#include "ui/windows/DeviceSettingsContent.h"

#include "control/ControlCenter.h"
#include "control/XTouchSurface.h"
#include "engine/Engine.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Palette.h"

#include <climits>

namespace talvor::ui
{
namespace
{
// Builds the content of the "Audio / MIDI Devices" sheet: a scrolling stack of sections for the
// audio device, buffer size, round-trip latency test, master output device and MIDI input, with a
// Done button in a fixed footer. The constructor runs each build step once, adding rows to `stack`
// and wiring their callbacks to the Engine and ControlCenter. Every change broadcast from either
// of them, and every status change from the X-Touch surface, runs refresh(), which refills all
// lists from current state and then lays out the stack again. Device picks go through openDevice
// and openMasterOutputDevice, which probe before they apply anything and then refresh. The utf8
// helper reads a literal as UTF-8 for the texts here that hold multi-byte characters.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

/** Selects a value, or shows no selection at all. */
void select (Dropdown& list, std::optional<int> value)
{
    // INT_MIN stands for "no value". Every list this file fills through select() holds values from
    // -1 upward, so INT_MIN matches no item and the list shows no selection.
    list.setSelectedValue (value.value_or (INT_MIN));
}

// Returns count consecutive values starting at first. For example, count 3 with first -1 gives -1,
// 0, 1, so a leading "None" or "All Sources" item gets -1 and each later item's value equals its
// index in the name list. A count of zero or less gives an empty vector.
std::vector<int> indexValues (int count, int first = 0)
{
    std::vector<int> values;
    for (int i = 0; i < count; ++i)
        values.push_back (first + i);
    return values;
}

// Calls setVisible only when the state really changes, so the many calls made on each refresh
// don't trigger needless visibility changes.
void setVisibleIfChanged (juce::Component& c, bool visible)
{
    if (c.isVisible() != visible)
        c.setVisible (visible);
}

// Shown by refreshDevices only while the engine reports no available devices at all.
const char* const emptyDeviceHint =
    "No audio devices found. Make sure your interface (e.g. the Behringer Wing over USB, or a Dante/MADI driver) is "
    "connected and shows up as an ALSA device (or the JACK server is running), then hit Refresh.";

const char* const bufferParagraph =
    "Smaller = lower latency, less memory, more CPU load per second. Larger = more headroom against dropouts, more "
    "memory. Changing this briefly restarts the audio engine if it's running.";

const char* const latencyParagraph =
    "Physically patch the chosen output channel back into the chosen input channel (a direct cable for TALVOR + "
    "interface latency alone, or out through the mixing console and back for the whole mixer -> TALVOR -> mixer "
    "chain), then click Measure. Requires the engine to be running. Works best with a clean electrical loopback and a "
    "quiet input -- an acoustic (speaker-to-mic) loopback, or noise already present on the input channel, will read "
    "higher than the true round-trip. This does not modify anything else in your mix; it's a one-off diagnostic.";

// Contains multi-byte characters, so buildMaster passes it through utf8 before showing it.
const char* const masterParagraph =
    "Sends the summed/leveled master bus out of a different soundcard than the one above, instead of a channel pair on "
    "it \xe2\x80\x94 e.g. this computer's built-in speakers as a monitor/broadcast feed while the main interface handles "
    "the mics. Both devices should share the same sample rate; TALVOR doesn't resample between them here, so a mismatch "
    "means the master output will play back at the wrong pitch/speed. At matching sample rates, TALVOR continuously "
    "corrects for clock drift between the two independent devices (a slowly adapting resampler keeps the hand-off "
    "buffer centred), so a separate master device can run indefinitely without building up stutters.";

// Shown in yellow under the master list as a warning.
const char* const masterSingleClientParagraph =
    "A raw ALSA hardware device serves one program at a time \xe2\x80\x94 for a separate Master Output pick a different "
    "sound card, or run both through JACK.";

// refreshDevices picks between this text and midiParagraphText, depending on whether any MIDI
// input is listed.
const char* const noMidiParagraph =
    "No MIDI input sources found yet. Connect a controller (or the Wing's MIDI output) and hit Refresh.";

const char* const midiParagraphText =
    "Used for the Snapshots panel's MIDI Learn and note-triggered recall, and for the Talvorize triggers below. "
    "\"All Sources\" listens to every connected controller at once.";
} // namespace

//==============================================================================
ToggleRow::ToggleRow (const juce::String& labelText, std::function<bool()> get, std::function<void (bool)> set)
    : button ("Off", 12.0f),
      label (labelText, font (10, 0), colours::text, juce::Justification::centredLeft),
      getter (std::move (get)),
      setter (std::move (set))
{
    // The row only reads and writes through the two callbacks and keeps no on/off state of its
    // own.
    addAndMakeVisible (button);
    addAndMakeVisible (label);
    // A click writes the opposite of the current value. A missing getter counts as off, so the
    // click writes true. The button text does not change here; it only changes when refresh() runs
    // again.
    button.onClick = [this]
    {
        if (setter)
            setter (! (getter && getter()));
    };
}

void ToggleRow::refresh()
{
    // With no getter the row shows "Off".
    const bool on = getter && getter();
    setButtonTextIfChanged (button, on ? "On" : "Off");
    button.setLit (on);
}

void ToggleRow::resized()
{
    // The button is a fixed 70 px wide, and the label starts at 78, leaving an 8 px gap.
    button.setBounds (0, 0, 70, getHeight());
    label.setBounds (78, 0, getWidth() - 78, getHeight());
}

//==============================================================================
void DeviceSettingsContent::RowPanel::paint (juce::Graphics& g)
{
    g.setColour (colours::panel);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (colours::outline);
    // Reducing the rectangle by half a pixel puts the 1 px outline stroke fully inside the bounds,
    // so it isn't clipped.
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (0.5f), 4.0f, 1.0f);
}

void DeviceSettingsContent::RowPanel::resized()
{
    // Only the first child is laid out. It is inset by 1 px on every side so the painted outline
    // stays visible around it.
    if (auto* child = getChildComponent (0))
        child->setBounds (1, 1, getWidth() - 2, getHeight() - 2);
}

//==============================================================================
namespace
{
XTouchSwitch& applicationXTouchSwitch() // message thread
{
    // A function-local static, so one switch is shared by every page built without its own switch.
    static XTouchSwitch theSwitch;
    return theSwitch;
}

bool isEmpty (const XTouchSwitch& s)
{
    // A switch counts as empty when none of its three callbacks is set. The constructor then falls
    // back to the shared application switch.
    return ! s.isEnabled && ! s.setEnabled && ! s.getSurface;
}
} // namespace

void setApplicationXTouchSwitch (XTouchSwitch xtouchSwitch)
{
    // Replaces the shared switch. Pages constructed afterwards with an empty switch use this one.
    applicationXTouchSwitch() = std::move (xtouchSwitch);
}

//==============================================================================
DeviceSettingsContent::DeviceSettingsContent (Engine& e, ControlCenter& cc, XTouchSwitch xtouchSwitch)
    : engine (e), controlCenter (cc),
      xtouch (isEmpty (xtouchSwitch) ? applicationXTouchSwitch() : std::move (xtouchSwitch))
{
    // Opaque, because paint() fills the whole area with the background colour.
    setOpaque (true);
    // The page takes the focus when clicked, so Return closes the sheet unless a text field
    // has it; buttons and lists never hold the focus.
    setWantsKeyboardFocus (true);

    // Only a vertical scrollbar. The stack's width always follows the viewport's visible width
    // (see layOutStack).
    viewport.setScrollBarsShown (true, false, false, false);
    // false: the viewport does not take ownership of the stack.
    viewport.setViewedComponent (&stack, false);
    viewport.setComponentID ("devices.viewport");
    addAndMakeVisible (viewport);
    addAndMakeVisible (footerDivider);
    addAndMakeVisible (doneButton);
    doneButton.setComponentID ("devices.done");
    doneButton.onClick = [this] { closeSheet(); };

    // The call order is the top-to-bottom order of the sections, because each build step appends
    // its rows to the stack in turn.
    buildAudio();
    buildBuffer();
    buildLatency();
    buildMaster();
    buildMIDI();
    buildLearnSections();
    buildOSC();

    // The listeners are registered only after every widget exists, because each callback runs
    // refresh(), which touches all of them.
    engine.addChangeListener (this);
    controlCenter.addChangeListener (this);

    // The surface tells of its own status changes.
    if (auto* surface = getXTouchSurface())
    {
        // The surface is remembered so the destructor detaches from the same object, even if
        // getSurface would later return another one.
        listenedSurface = surface;
        surface->addStatusListener (this);
    }

    // The initial driver type is the open main device's type, or else the first type the engine
    // lists. With neither, selectedDriverType keeps its default value.
    if (const auto& main = engine.getMainDeviceSelection())
        selectedDriverType = main->typeName;
    else if (const auto types = engine.getDeviceTypeNames(); ! types.isEmpty())
        selectedDriverType = types[0];

    setSize (480, 620);
    // Fills every list before the sheet is first shown.
    refresh();
}

DeviceSettingsContent::~DeviceSettingsContent()
{
    // The listeners are removed so no broadcast reaches the page after it is destroyed.
    engine.removeChangeListener (this);
    controlCenter.removeChangeListener (this);

    if (listenedSurface != nullptr)
        listenedSurface->removeStatusListener (this);

    // What is being typed is kept: the field commits as it loses the focus.
    if (hasKeyboardFocus (true))
        giveAwayKeyboardFocus();
}

//==============================================================================
// Factories

Text* DeviceSettingsContent::makeTitle (const juce::String& caption, float size)
{
    // The widget is created here and handed to own(); only a raw pointer is returned, for the
    // stack or a header row.
    return &own (std::make_unique<Text> (caption, font (size, 3), colours::text, juce::Justification::centredLeft));
}

Paragraph* DeviceSettingsContent::makeParagraph (const juce::String& text, juce::Colour colour)
{
    return &own (std::make_unique<Paragraph> (text, font (10, 0), colour, juce::Justification::topLeft, 0.0f));
}

Divider* DeviceSettingsContent::makeDivider()
{
    return &own (std::make_unique<Divider> (false));
}

void DeviceSettingsContent::addTitle (const juce::String& caption)
{
    stack.add (makeTitle (caption, 11.0f), 16, 0);
}

void DeviceSettingsContent::addParagraph (const juce::String& text, juce::Colour colour)
{
    stack.add (makeParagraph (text, colour), 0, 0);
}

void DeviceSettingsContent::addDivider()
{
    stack.add (makeDivider(), 1, 0);
}

//==============================================================================
// Sections

void DeviceSettingsContent::buildAudio()
{
    // The -1 in this header row is the title's slot; the Refresh button is given a fixed 90.
    audioHeader.add (makeTitle ("Audio Device", 15.0f), -1);
    audioHeader.add (&audioRefresh, 90);
    audioRefresh.setComponentID ("devices.audioRefresh");
    audioRefresh.onClick = [this]
    {
        engine.rescanDevices();
        refresh();
    };
    stack.add (&audioHeader, 35, 0);

    // Kept as a member so refreshDevices can show or hide it.
    emptyHint = std::make_unique<Paragraph> (emptyDeviceHint, font (12, 0), colours::secondaryText,
                                             juce::Justification::topLeft, 0.0f);
    emptyHint->setComponentID ("devices.emptyHint");
    stack.add (emptyHint.get(), 0, 0);

    driverTypeList.setComponentID ("devices.driverType");
    deviceList.setComponentID ("devices.device");
    inputList.setComponentID ("devices.inputDevice");
    outputList.setComponentID ("devices.outputDevice");
    // These lists never take the keyboard focus, so Return still reaches keyPressed and closes the
    // sheet.
    for (auto* list : { &driverTypeList, &deviceList, &inputList, &outputList })
        list->setWantsKeyboardFocus (false);

    // All four captioned rows are added. refreshDevices then shows either the single "Device" row
    // or the input/output pair.
    stack.add (&driverTypeCaptioned, 0, 300);
    stack.add (&deviceCaptioned, 0, 380);
    stack.add (&inputCaptioned, 0, 380);
    stack.add (&outputCaptioned, 0, 380);

    deviceStatus = std::make_unique<Text> ("", font (10, 0), colours::secondaryText, juce::Justification::centredLeft);
    deviceStatus->setComponentID ("devices.status");
    stack.add (deviceStatus.get(), 16, 0);
    addDivider();

    // Item values are indices into getDeviceTypeNames. The names are fetched again and the index
    // is bounds-checked, because the list may have changed since the last refresh. A new type
    // clears any pending input or output choice, since those name devices of the old type.
    driverTypeList.onChange = [this] (int index)
    {
        const auto types = engine.getDeviceTypeNames();
        if (index < 0 || index >= types.size())
            return;
        selectedDriverType = types[index];
        selectedInputDevice.clear();
        selectedOutputDevice.clear();
        refresh();
    };

    deviceList.onChange = [this] (int index)
    {
        const auto names = engine.getDeviceNames (selectedDriverType, false);
        if (index < 0 || index >= names.size())
            return;
        // A single-list type uses the same device name for input and output.
        openDevice (names[index], names[index]);
    };

    // Value -1 ("None"), or any out-of-range value, gives an empty input. The other side comes
    // from effectiveOutput. For example, with main device in A / out B open, picking input C calls
    // openDevice(C, B), and picking None calls openDevice("", B).
    inputList.onChange = [this] (int index)
    {
        const auto names = engine.getDeviceNames (selectedDriverType, true);
        selectedInputDevice = (index >= 0 && index < names.size()) ? names[index] : juce::String();
        openDevice (selectedInputDevice, effectiveOutput());
    };

    outputList.onChange = [this] (int index)
    {
        const auto names = engine.getDeviceNames (selectedDriverType, false);
        selectedOutputDevice = (index >= 0 && index < names.size()) ? names[index] : juce::String();
        // The mirror of the input handler. Picking None as output while the input side is also
        // empty makes openDevice return without doing anything.
        openDevice (effectiveInput(), selectedOutputDevice);
    };
}

void DeviceSettingsContent::buildBuffer()
{
    addTitle ("Buffer Size");
    bufferList.setComponentID ("devices.bufferSize");
    bufferList.setWantsKeyboardFocus (false);
    // The item values are the buffer sizes themselves (see refreshDevices), so the sample count
    // goes to the engine as it is.
    bufferList.onChange = [this] (int samples) { engine.setBufferSize (samples); };
    stack.add (&bufferList, 24, 120);

    bufferInfo = std::make_unique<Text> ("", font (10, 0), colours::secondaryText, juce::Justification::centredLeft);
    bufferInfo->setComponentID ("devices.bufferInfo");
    stack.add (bufferInfo.get(), 14, 0);
    addParagraph (bufferParagraph, colours::secondaryText);
    addDivider();
}

void DeviceSettingsContent::buildLatency()
{
    addTitle ("Measured Round-Trip Latency");

    testOutputList.setComponentID ("devices.testOutput");
    testInputList.setComponentID ("devices.testInput");
    measureButton.setComponentID ("devices.measure");
    for (auto* list : { &testOutputList, &testInputList })
        list->setWantsKeyboardFocus (false);

    // Channels are zero-based here; refreshDevices labels them from 1, so value 0 is shown as "Out
    // 1".
    testOutputList.onChange = [this] (int channel) { testOutputChannel = channel; };
    testInputList.onChange = [this] (int channel) { testInputChannel = channel; };
    measureButton.onClick = [this]
    {
        // The same button starts and cancels. While a test runs, refresh() shows it as lit
        // "Measuring…", so a click then cancels.
        if (engine.getLatencyTestStatus().state == LatencyTestStatus::running)
            engine.cancelLatencyTest();
        else
            engine.startLatencyTest (testOutputChannel, testInputChannel);
    };

    latencyRow.add (&testOutputCaptioned, 110);
    latencyRow.add (&testInputCaptioned, 110);
    latencyRow.add (&measureButton, 100, 35);
    stack.add (&latencyRow, 40, 0);

    latencyResult = std::make_unique<Text> ("", font (10, 0), colours::yellow, juce::Justification::centredLeft);
    latencyResult->setComponentID ("devices.latencyResult");
    stack.add (latencyResult.get(), 18, 0);
    addParagraph (latencyParagraph, colours::secondaryText);
    addDivider();
}

void DeviceSettingsContent::buildMaster()
{
    addTitle ("Master Output Device");
    masterList.setComponentID ("devices.master");
    masterList.setWantsKeyboardFocus (false);
    // Values are -1 for "Same as Main Device", or else indices into getAvailableDevices.
    masterList.onChange = [this] (int value) { openMasterOutputDevice (value); };
    stack.add (&masterList, 24, 360);
    addParagraph (utf8 (masterParagraph), colours::secondaryText);
    addParagraph (utf8 (masterSingleClientParagraph), colours::yellow);
    addDivider();
}

void DeviceSettingsContent::buildMIDI()
{
    midiHeader.add (makeTitle ("MIDI Input", 11.0f), -1);
    midiHeader.add (&midiRefresh, 90);
    midiRefresh.setComponentID ("devices.midiRefresh");
    // Unlike the audio Refresh, this does not call refresh() itself. The list is rebuilt when the
    // control center's change reaches changeListenerCallback.
    midiRefresh.onClick = [this] { controlCenter.notifyChanged(); };
    stack.add (&midiHeader, 35, 0);

    midiList.setComponentID ("devices.midiInput");
    midiList.setWantsKeyboardFocus (false);
    // -1 ("All Sources") clears the identifier so every source is heard. Other values index the
    // current inputs, and an index outside that list is ignored.
    midiList.onChange = [this] (int value)
    {
        const auto inputs = controlCenter.getMIDIInputDevices();
        if (value == -1)
            controlCenter.setMIDIDeviceIdentifier (std::nullopt);
        else if (value >= 0 && value < (int) inputs.size())
            controlCenter.setMIDIDeviceIdentifier (inputs[(size_t) value].identifier);
    };
    stack.add (&midiList, 24, 240);

    midiParagraph = std::make_unique<Paragraph> ("", font (10, 0), colours::secondaryText, juce::Justification::topLeft, 0.0f);
    midiParagraph->setComponentID ("devices.midiParagraph");
    stack.add (midiParagraph.get(), 0, 0);
    addDivider();
}

//==============================================================================
// Refresh

void DeviceSettingsContent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The engine and the control center both end up here, and either one triggers a full refresh.
    refresh();
}

void DeviceSettingsContent::xtouchStatusChanged()
{
    refresh(); // a unit found or lost shows at once
}

// Layout comes last, because the steps before it show and hide rows and change texts, which
// changes the stack's height.
void DeviceSettingsContent::refresh()
{
    refreshDevices();
    refreshLearn();
    refreshOSC();
    layOutStack();
}

// The main device's names only apply while its driver type is the type shown in the list.
bool DeviceSettingsContent::mainDeviceMatchesType() const
{
    const auto& main = engine.getMainDeviceSelection();
    return main.has_value() && main->typeName == selectedDriverType;
}

// A pending pick comes first, then the open main device's input if its type matches, else an empty
// string. For example, with a matching main device (in A, out B) and no pick, this returns A.
juce::String DeviceSettingsContent::effectiveInput() const
{
    if (selectedInputDevice.isNotEmpty())
        return selectedInputDevice;
    if (mainDeviceMatchesType())
        return engine.getMainDeviceSelection()->inputDeviceName;
    return {};
}

juce::String DeviceSettingsContent::effectiveOutput() const
{
    if (selectedOutputDevice.isNotEmpty())
        return selectedOutputDevice;
    if (mainDeviceMatchesType())
        return engine.getMainDeviceSelection()->outputDeviceName;
    return {};
}

void DeviceSettingsContent::refreshDevices()
{
    const auto& main = engine.getMainDeviceSelection();

    // 1. The hint while the system offers no device at all.
    setVisibleIfChanged (*emptyHint, engine.getAvailableDevices().empty());

    // 2. Driver types.
    const auto types = engine.getDeviceTypeNames();
    // Item values are indices into types, matching what driverTypeList.onChange expects.
    driverTypeList.setItems (types, indexValues (types.size()));
    const int typeIndex = types.indexOf (selectedDriverType);
    // If the selected type is not among the listed types, nothing is selected.
    select (driverTypeList, typeIndex >= 0 ? std::optional<int> (typeIndex) : std::nullopt);

    // 3. A type that has one list of devices (each both input and output) shows "Device";
    // ALSA and JACK have separate input and output lists.
    auto* type = engine.findDeviceType (selectedDriverType);
    // An unknown type (nullptr) counts as having separate lists, so the input/output pair is
    // shown.
    const bool singleList = type != nullptr && ! type->hasSeparateInputsAndOutputs();
    setVisibleIfChanged (deviceCaptioned, singleList);
    setVisibleIfChanged (inputCaptioned, ! singleList);
    setVisibleIfChanged (outputCaptioned, ! singleList);

    // 4.
    const auto outputNames = engine.getDeviceNames (selectedDriverType, false);
    const auto inputNames = engine.getDeviceNames (selectedDriverType, true);
    const bool mainMatches = mainDeviceMatchesType();

    if (! singleList)
    {
        // 5.
        juce::StringArray inLabels { "None" }, outLabels { "None" };
        inLabels.addArray (inputNames);
        outLabels.addArray (outputNames);
        // With "None" at -1, each item's value equals its index in inputNames or outputNames.
        inputList.setItems (inLabels, indexValues (inputNames.size() + 1, -1));
        outputList.setItems (outLabels, indexValues (outputNames.size() + 1, -1));

        // A side with a name selects that name's index, or "None" (-1) if the name isn't listed. A
        // side with no name shows "None" when the main device matches the type or the other side
        // has a pending pick; otherwise it shows no selection. For example, with no device open
        // and output X pending after a failed open, the input list shows "None".
        const auto chosen = [mainMatches] (const juce::String& effective, const juce::StringArray& names,
                                           const juce::String& otherSide) -> std::optional<int>
        {
            if (effective.isNotEmpty())
                return names.indexOf (effective);
            if (mainMatches || otherSide.isNotEmpty())
                return -1;
            return std::nullopt;
        };
        // The other side passed in is the pending pick only, not the effective one.
        select (inputList, chosen (effectiveInput(), inputNames, selectedOutputDevice));
        select (outputList, chosen (effectiveOutput(), outputNames, selectedInputDevice));
    }
    else
    {
        // 6.
        deviceList.setItems (outputNames, indexValues (outputNames.size()));
        std::optional<int> chosen;
        if (mainMatches)
        {
            // The output name is preferred, with the input name as fallback. A name missing from
            // the list leaves nothing selected.
            const auto name = main->outputDeviceName.isNotEmpty() ? main->outputDeviceName : main->inputDeviceName;
            if (const int index = outputNames.indexOf (name); index >= 0)
                chosen = index;
        }
        select (deviceList, chosen);
    }

    // 7. The rate of the open device, else of the choice. The engine tells the open device's
    // rate as it started (a JACK device's own answer reads a client that JACK's shutdown
    // thread may clear at any moment).
    const double rate = engine.getMainDevice() != nullptr ? engine.getSampleRate()
                      : main.has_value()                  ? main->sampleRate
                                                          : 0.0;
    // The rate is shown truncated to whole hertz through the int64 cast, for example 44100.0 as
    // 44100.
    if (main.has_value())
        deviceStatus->setText (main->getDisplayName() + utf8 ("  \xc2\xb7  ") + juce::String (main->numInputChannels)
                               + " in / " + juce::String (main->numOutputChannels) + utf8 (" out \xc2\xb7 ")
                               + juce::String ((juce::int64) rate) + " Hz");
    else
        deviceStatus->setText ("No device selected.");

    // 8. The supported sizes need a device object: asked again only for another device.
    const juce::String key = main.has_value() ? main->getUID() : juce::String();
    // bufferListStale forces one new query even when the device key is unchanged. When no device
    // is open, the key is empty.
    if (bufferListStale || key != cachedBufferKey)
    {
        bufferListStale = false;
        cachedBufferKey = key;
        cachedBufferSizes = engine.getSupportedBufferSizes();
    }
    juce::StringArray bufferLabels;
    for (int size : cachedBufferSizes)
        bufferLabels.add (juce::String (size));
    // The sizes act as both labels and values, so onChange passes a sample count.
    bufferList.setItems (bufferLabels, cachedBufferSizes);
    bufferList.setSelectedValue (engine.getBufferSize());

    // 9.
    if (main.has_value())
    {
        const int buffer = engine.getBufferSize();
        // Latency is buffer divided by rate, times 1000. For example, 256 samples at 48000 Hz
        // gives about 5.3 ms, and a rate of 0 shows 0. Memory is buffer × output channels × 32 /
        // 1024; for example, 256 × 2 × 32 / 1024 = 16 KB. A negative channel count is clamped to
        // 0.
        const double latencyMs = rate > 0.0 ? buffer / rate * 1000.0 : 0.0;
        const double memoryKB = (double) buffer * juce::jmax (0, main->numOutputChannels) * 32.0 / 1024.0;
        bufferInfo->setText (format ("\xe2\x89\x88 %.1f ms latency \xc2\xb7 ", latencyMs)
                             + format ("\xe2\x89\x88 %.0f KB ring buffer memory", memoryKB) + " ("
                             + juce::String (main->numOutputChannels) + " output channels)");
    }
    else
    {
        bufferInfo->setText ("Select a device to see estimated latency and memory usage.");
    }

    // 10. Test channels.
    const int numOuts = main.has_value() ? juce::jmax (0, main->numOutputChannels) : 0;
    const int numIns = main.has_value() ? juce::jmax (0, main->numInputChannels) : 0;
    juce::StringArray outLabels, inLabels;
    for (int i = 0; i < numOuts; ++i)
        outLabels.add ("Out " + juce::String (i + 1));
    for (int i = 0; i < numIns; ++i)
        inLabels.add ("In " + juce::String (i + 1));
    testOutputList.setItems (outLabels, indexValues (numOuts));
    testInputList.setItems (inLabels, indexValues (numIns));
    testOutputList.setSelectedValue (testOutputChannel);
    testInputList.setSelectedValue (testInputChannel);

    // 11.
    const auto& test = engine.getLatencyTestStatus();
    // While a test runs, the button reads "Measuring…" and is lit, matching the cancel path in
    // buildLatency.
    const bool measuring = test.state == LatencyTestStatus::running;
    setButtonTextIfChanged (measureButton, measuring ? utf8 ("Measuring\xe2\x80\xa6") : juce::String ("Measure"));
    measureButton.setLit (measuring);

    // 12.
    const auto setResult = [this] (const juce::String& text, const juce::Font& f, juce::Colour colour)
    {
        if (! (latencyResult->getFont() == f))
            latencyResult->setFont (f);
        latencyResult->setColour (colour);
        latencyResult->setText (text);
    };
    switch (test.state)
    {
        case LatencyTestStatus::idle:
            // Only the text is cleared here; the line is also hidden below while idle.
            latencyResult->setText ({});
            break;
        case LatencyTestStatus::running:
            setResult ("Playing a brief test tone out Out " + juce::String (testOutputChannel + 1) + " and listening on In "
                           + juce::String (testInputChannel + 1) + utf8 ("\xe2\x80\xa6"),
                       font (10, 0), colours::yellow);
            break;
        case LatencyTestStatus::measured:
            // The result has one decimal and uses a monospaced font, for example 12.34 ms shown as
            // "Round-trip: 12.3 ms".
            setResult (format ("Round-trip: %.1f ms", test.latencyMs), monoFont (13, 2), colours::accent);
            break;
        case LatencyTestStatus::failed:
            setResult (test.message, font (10, 0), colours::red);
            break;
        default:
            break;
    }
    // A failure's advice is longer than the line: its whole text shows when the pointer
    // rests on the line.
    const auto resultTip = test.state == LatencyTestStatus::failed ? test.message : juce::String();
    // The tooltip is only set when the text differs. Any state other than failed clears it.
    if (latencyResult->getTooltip() != resultTip)
        latencyResult->setTooltip (resultTip);
    setVisibleIfChanged (*latencyResult, test.state != LatencyTestStatus::idle);

    // 13. Master output: every device with an output side, named with its type.
    const auto& available = engine.getAvailableDevices();
    // "Same as Main Device" has the value -1. Every other value is an index into available, so
    // skipping input-only entries leaves gaps. For example, entries [input-only, outA, outB] give
    // the values -1, 1, 2.
    juce::StringArray masterLabels { "Same as Main Device" };
    std::vector<int> masterValues { -1 };
    const auto& master = engine.getMasterOutputDeviceSelection();
    int masterValue = -1;
    for (size_t i = 0; i < available.size(); ++i)
    {
        const auto& entry = available[i];
        if (entry.outputDeviceName.isEmpty())
            continue;
        masterLabels.add (entry.outputDeviceName + "  (" + entry.typeName + ")");
        masterValues.push_back ((int) i);
        // Devices are matched by both type and output name. If the configured master isn't found,
        // masterValue stays -1 and the list shows "Same as Main Device".
        if (master.has_value() && entry.typeName == master->typeName && entry.outputDeviceName == master->outputDeviceName)
            masterValue = (int) i;
    }
    masterList.setItems (masterLabels, masterValues);
    masterList.setSelectedValue (masterValue);

    // 14. MIDI inputs.
    const auto inputs = controlCenter.getMIDIInputDevices();
    juce::StringArray midiLabels { "All Sources" };
    const auto identifier = controlCenter.getMIDIDeviceIdentifier();
    int midiValue = -1;
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        midiLabels.add (inputs[i].name);
        if (identifier.has_value() && inputs[i].identifier == *identifier)
            midiValue = (int) i;
    }
    // The same scheme as the audio lists: -1 for "All Sources", then indices into inputs. An
    // identifier not found among the inputs selects "All Sources".
    midiList.setItems (midiLabels, indexValues ((int) inputs.size() + 1, -1));
    midiList.setSelectedValue (midiValue);
    midiParagraph->setText (inputs.empty() ? noMidiParagraph : midiParagraphText);
}

void DeviceSettingsContent::layOutStack()
{
    // The stack takes the viewport's visible width and the height it needs at that width, so the
    // viewport can scroll over it. Keeping the stack's current position preserves the scroll
    // offset.
    const int width = viewport.getMaximumVisibleWidth();
    const auto bounds = juce::Rectangle<int> (stack.getX(), stack.getY(), width, stack.heightForWidth (width));
    if (stack.getBounds() != bounds)
        stack.setBounds (bounds);
    else
        stack.resized(); // rows may have appeared or gone at the same total height
}

//==============================================================================
// Actions

void DeviceSettingsContent::openDevice (const juce::String& in, const juce::String& out)
{
    // With neither name there is nothing to open. This returns without a refresh.
    if (in.isEmpty() && out.isEmpty())
        return;

    // The devices are probed before anything is applied, so a failed open leaves the running
    // device untouched. On success the pending picks are cleared, because the main selection now
    // holds them. On failure they stay, so the lists keep showing what was attempted.
    if (const auto selection = engine.probeDevice (selectedDriverType, in, out))
    {
        engine.setMainDevice (*selection);
        selectedInputDevice.clear();
        selectedOutputDevice.clear();
    }
    else
    {
        // Both names differ: "in / out". Only an output: the output. Otherwise, including the same
        // name on both sides: the input. For example, in "X" with out "X" gives "X".
        const auto name = (in.isNotEmpty() && out.isNotEmpty() && in != out) ? in + " / " + out
                        : (in.isEmpty() && out.isNotEmpty())                 ? out
                                                                             : in;
        engine.setStatusText ("Couldn't open " + name + " (" + selectedDriverType + ").");
    }
    // The page refreshes after both success and failure, so the lists and the status match the
    // engine again.
    refresh();
}

void DeviceSettingsContent::openMasterOutputDevice (int value)
{
    if (value == -1)
    {
        // Returns without calling refresh() itself.
        engine.setMasterOutputDevice (std::nullopt);
        return;
    }

    const auto& available = engine.getAvailableDevices();
    // The value is checked against the current device list, which may have changed since the list
    // was filled.
    if (value < 0 || value >= (int) available.size())
        return;

    const auto entry = available[(size_t) value];
    // The device is probed with no input name, since only its output side is used.
    if (const auto selection = engine.probeDevice (entry.typeName, {}, entry.outputDeviceName))
        engine.setMasterOutputDevice (*selection);
    else
        engine.setStatusText ("Couldn't open " + entry.outputDeviceName + " (" + entry.typeName + ") as the master output device.");
}

void DeviceSettingsContent::closeSheet()
{
    dismissSheet (this);
}

XTouchSurface* DeviceSettingsContent::getXTouchSurface() const
{
    // An unset callback means no surface.
    return xtouch.getSurface ? xtouch.getSurface() : nullptr;
}

//==============================================================================
// Frame

void DeviceSettingsContent::paint (juce::Graphics& g)
{
    g.fillAll (colours::background);
}

void DeviceSettingsContent::resized()
{
    const int w = getWidth(), h = getHeight();
    // The footer is 75 px tall, or the whole height when the page is shorter than that.
    const int footer = juce::jmin (h, 75);
    footerDivider.setBounds (0, h - footer, w, 1);

    // Normally 90 px wide. Below 130 px of width it becomes w − 40, clamped at 0; for example, w =
    // 100 gives a 60 px button starting at x = 20. With the full footer, the button sits 21 px
    // below its top and is 34 px tall.
    const int doneWidth = w < 130 ? juce::jmax (0, w - 40) : 90;
    doneButton.setBounds (w - 20 - doneWidth, h - footer + 21, doneWidth, juce::jmax (0, footer - 41));

    // The viewport fills the area above the footer. layOutStack must run afterwards, because the
    // stack's width comes from the viewport.
    viewport.setBounds (0, 0, w, h - footer);
    layOutStack();
}

bool DeviceSettingsContent::keyPressed (const juce::KeyPress& key)
{
    // Any other key returns false so it passes on to other handlers.
    if (! isPlainReturn (key))
        return false;
    closeSheet();
    return true;
}

//==============================================================================
void showDeviceSettings (Engine& engine, ControlCenter& controlCenter, juce::Component* parent, XTouchSwitch xtouch)
{
    // The sheet receives the new content page, titled "Audio / MIDI Devices".
    showSheet ("Audio / MIDI Devices", std::make_unique<DeviceSettingsContent> (engine, controlCenter, std::move (xtouch)), parent);
}
} // namespace talvor::ui
