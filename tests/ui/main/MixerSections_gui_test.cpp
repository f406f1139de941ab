// The master and automix rows under the strips, driven as a user drives them (slider
// values, clicks, picks in the lists, a press held on a slider) against a real engine, and
// read back from the engine after its change message: values, clamping, read-outs, the
// master routing lists, the automix mode's extra row, the delay row. Pictures of the rows
// in both automix modes and in Program View go to the build folder.

#include "ui/main/MainTestSupport.h"

#include "ui/main/MixerSections.h"

using namespace talvor;
using namespace talvor::test;
namespace colours = talvor::ui::colours;

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

DeviceSelection device (const juce::String& name, int inputs, int outputs)
{
    DeviceSelection d;
    d.typeName = "JACK";
    d.inputDeviceName = inputs > 0 ? name : juce::String();
    d.outputDeviceName = name;
    d.numInputChannels = inputs;
    d.numOutputChannels = outputs;
    return d;
}

juce::StringArray itemsOf (juce::ComboBox& box)
{
    juce::StringArray items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.add (box.getItemText (i));
    return items;
}

/** Picks the entry with that text, as a click in the open list does. */
void pick (juce::ComboBox& box, const juce::String& text)
{
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText (i) == text)
        {
            box.setSelectedId (box.getItemId (i), juce::sendNotificationSync);
            return;
        }
    ADD_FAILURE() << "no entry " << text << " in " << itemsOf (box).joinIntoString (", ");
}

class MixerSectionsTest : public MainTest
{
};
} // namespace

TEST_F (MixerSectionsTest, EverySliderWritesItsEngineValueAndTheReadOutFollows)
{
    MixerRig rig (8);
    auto& s = rig.body().getSections();

    struct Case
    {
        const char* name;
        ui::HSlider* slider;
        double moveTo;
        std::function<double()> engineValue;
        double expected;
        ui::Text* readOut;
        juce::String text;
    };
    const Case cases[] = {
        { "target", &s.target, -12.5, [&] { return rig.engine.getMasterTargetDB(); }, -12.5, &s.targetValue, "-12.5 dB" },
        { "volume at the bottom", &s.volume, -60.0, [&] { return rig.engine.getMasterVolumeDB(); }, -90.0, &s.volumeValue, utf8 ("-\xe2\x88\x9e dB") },
        { "volume just above", &s.volume, -59.5, [&] { return rig.engine.getMasterVolumeDB(); }, -59.5, &s.volumeValue, "-59.5 dB" },
        { "volume top", &s.volume, 10.0, [&] { return rig.engine.getMasterVolumeDB(); }, 10.0, &s.volumeValue, "10.0 dB" },
        { "crowd boost", &s.crowd, 1.5, [&] { return rig.engine.getCrowdBoostDBPerDoubling(); }, 1.5, &s.crowdBoostValue, utf8 ("1.5 dB/\xc3\x97" "2") },
        { "lead", &s.lead, -6.0, [&] { return rig.engine.getLeadGroupGainDB(); }, -6.0, &s.leadValue, "-6.0 dB" },
        { "backing", &s.backing, 3.5, [&] { return rig.engine.getBackingGroupGainDB(); }, 3.5, &s.backingValue, "3.5 dB" },
        { "pink noise", &s.inputVolume, 0.25, [&] { return rig.engine.getReferenceNoiseGain(); }, 0.25, &s.inputVolumeValue, utf8 ("\xc3\x97" "0.25") },
        { "ducker", &s.ducker, 399.7, [&] { return rig.engine.getDuckerReleaseMs(); }, 399.7, &s.duckerValue, "399 ms" },
        { "noise floor", &s.noiseFloor, -33.0, [&] { return rig.engine.getAutomixMusicalNoiseFloorDB(); }, -33.0, &s.noiseFloorValue, "-33 dB" },
        { "gain floor", &s.gainFloor, -25.0, [&] { return rig.engine.getAutomixMusicalGainFloorDB(); }, -25.0, &s.gainFloorValue, "-25 dB" },
        { "delay", &s.delay, 120.0, [&] { return rig.engine.getDelayCompensationMs(); }, 120.0, &s.delayValue, "120 ms" },
    };

    for (const auto& c : cases)
    {
        c.slider->setValue (c.moveTo, juce::sendNotificationSync);
        rig.settle();
        EXPECT_NEAR (c.engineValue(), c.expected, 1e-9) << c.name;
        EXPECT_EQ (c.readOut->getText(), c.text) << c.name;
    }

    // The delay slider wrote the whole group: the passthrough stays off with no pairs.
    EXPECT_FALSE (rig.engine.isDelayCompensationEnabled());
    EXPECT_FALSE (rig.engine.getDelayCompensationInputLeftChannel().has_value());
}

TEST_F (MixerSectionsTest, EngineValuesShowClampedOnTheSlidersWithExactReadOuts)
{
    MixerRig rig (8);
    auto& s = rig.body().getSections();

    // The defaults, as a new engine has them.
    EXPECT_EQ (s.targetValue.getText(), "-20.0 dB");
    EXPECT_EQ (s.volumeValue.getText(), "0.0 dB");
    EXPECT_EQ (s.duckerValue.getText(), "400 ms");
    EXPECT_EQ (s.noiseFloorValue.getText(), "-45 dB");
    EXPECT_EQ (s.gainFloorValue.getText(), "-40 dB");
    EXPECT_EQ (s.inputVolumeValue.getText(), utf8 ("\xc3\x97" "0.00"));
    EXPECT_EQ (s.delayValue.getText(), "0 ms");
    EXPECT_EQ (s.status.getText(), "Stopped");

    // Values from elsewhere (a session, a console): a target below the slider's range pins
    // the slider and keeps the exact read-out; fractions are cut towards zero.
    rig.engine.setMasterTargetDB (-45.0);
    rig.engine.setMasterVolumeDB (-75.0);
    rig.engine.setAutomixMusicalNoiseFloorDB (-45.5);
    rig.engine.setAutomixMusicalGainFloorDB (-10.9);
    rig.engine.setDuckerReleaseMs (5000.0);
    rig.engine.setReferenceNoiseGain (1.5);
    rig.settle();
    EXPECT_EQ (s.target.getValue(), -30.0);
    EXPECT_EQ (s.targetValue.getText(), "-45.0 dB");
    EXPECT_EQ (s.volume.getValue(), -60.0);
    EXPECT_EQ (s.volumeValue.getText(), utf8 ("-\xe2\x88\x9e dB"));
    EXPECT_EQ (s.noiseFloorValue.getText(), "-45 dB");
    EXPECT_EQ (s.gainFloorValue.getText(), "-10 dB");
    EXPECT_EQ (s.ducker.getValue(), 3000.0);
    EXPECT_EQ (s.duckerValue.getText(), "5000 ms");
    EXPECT_EQ (s.inputVolume.getValue(), 0.5);
    EXPECT_EQ (s.inputVolumeValue.getText(), utf8 ("\xc3\x97" "1.50"));
}

TEST_F (MixerSectionsTest, ASliderHeldByTheMouseIsNeverMovedByARefresh)
{
    MixerRig rig (8);
    auto& s = rig.body().getSections();
    s.getRow (ui::MixerSections::master).setBounds (0, 0, 1500, 35);
    s.refresh();
    auto& slider = s.target;
    ASSERT_EQ (slider.getWidth(), 140);

    // Press near the right end: the thumb jumps there and the engine follows.
    const juce::Point<float> press (130.0f, 10.0f);
    slider.mouseDown (mouseAt (slider, press, press));
    rig.settle();
    const double held = slider.getValue();
    EXPECT_GT (held, -5.0);
    EXPECT_EQ (rig.engine.getMasterTargetDB(), held);

    // Another writer changes the target while the button is still down: the read-out shows
    // the engine, the thumb stays under the mouse.
    rig.engine.setMasterTargetDB (-25.0);
    rig.settle();
    EXPECT_EQ (slider.getValue(), held);
    EXPECT_EQ (s.targetValue.getText(), "-25.0 dB");

    slider.mouseUp (mouseAt (slider, press, press));
    rig.engine.setMasterTargetDB (-24.0);
    rig.settle();
    EXPECT_EQ (slider.getValue(), -24.0);
}

TEST_F (MixerSectionsTest, MasterOutputListsStereoButtonAndDeviceNote)
{
    MixerRig rig (8);
    auto& s = rig.body().getSections();

    // Neither device: only "None".
    EXPECT_EQ (itemsOf (s.masterOutput), juce::StringArray ("None"));

    rig.engine.setMainDevice (device ("system", 8, 6));
    rig.settle();
    EXPECT_EQ (itemsOf (s.masterOutput), juce::StringArray ({ "None", "Out 1", "Out 2", "Out 3", "Out 4", "Out 5", "Out 6" }));
    EXPECT_EQ (s.masterOutput.getWidth(), 100);

    // "St" from mono output 5 or 6 gives the pair 5-6; back to mono gives output 5.
    for (const char* mono : { "Out 5", "Out 6" })
    {
        pick (s.masterOutput, mono);
        rig.settle();
        ASSERT_EQ (rig.engine.getMasterOutputRouting().kind, RoutingKind::mono) << mono;
        EXPECT_FALSE (s.masterStereo.isLit());

        s.masterStereo.triggerClick();
        rig.settle();
        const auto& routing = rig.engine.getMasterOutputRouting();
        EXPECT_EQ (routing.kind, RoutingKind::stereo) << mono;
        EXPECT_EQ (routing.left, 4) << mono;
        EXPECT_EQ (routing.right, 5) << mono;
        EXPECT_TRUE (s.masterStereo.isLit());
        EXPECT_EQ (itemsOf (s.masterOutput), juce::StringArray ({ "1-2", "3-4", "5-6" }));
        EXPECT_EQ (s.masterOutput.getText(), "5-6");
        EXPECT_EQ (s.masterOutput.getWidth(), 70);

        s.masterStereo.triggerClick();
        rig.settle();
        EXPECT_EQ (rig.engine.getMasterOutputRouting().kind, RoutingKind::mono);
        EXPECT_EQ (rig.engine.getMasterOutputRouting().channel, 4);
        EXPECT_EQ (s.masterOutput.getText(), "Out 5");
    }

    // A stereo pick moves the pair; "None" in the mono list clears the routing.
    s.masterStereo.triggerClick();
    rig.settle();
    pick (s.masterOutput, "1-2");
    rig.settle();
    EXPECT_EQ (rig.engine.getMasterOutputRouting().left, 0);
    EXPECT_EQ (rig.engine.getMasterOutputRouting().right, 1);
    s.masterStereo.triggerClick();
    rig.settle();
    pick (s.masterOutput, "None");
    rig.settle();
    EXPECT_EQ (rig.engine.getMasterOutputRouting().kind, RoutingKind::none);
    EXPECT_EQ (s.masterOutput.getText(), "None");

    // A separate master device with 5 outputs: its pairs only, and the note naming it.
    EXPECT_FALSE (s.deviceNote.isVisible());
    rig.engine.setMasterOutputDevice (device ("A rather long master device name", 0, 5));
    rig.settle();
    ASSERT_TRUE (s.deviceNote.isVisible());
    EXPECT_EQ (s.deviceNote.getText(), "(A rather long master device name)");
    EXPECT_EQ (s.deviceNote.getWidth(), 90);
    EXPECT_EQ (s.deviceNote.getTooltip(), utf8 ("The master bus is going out \"A rather long master device name\" instead of the main "
                                                "device \xe2\x80\x94 change this in Device Settings \xe2\x86\x92 Master Output Device."));
    EXPECT_EQ (itemsOf (s.masterOutput).size(), 6); // "None" and Out 1 .. 5
    s.masterStereo.triggerClick();
    rig.settle();
    EXPECT_EQ (itemsOf (s.masterOutput), juce::StringArray ({ "1-2", "3-4" }));

    // The note sits between "Master Out" and the list; the same device as the main one hides it.
    EXPECT_LT (s.deviceNote.getRight(), s.masterOutput.getX());
    rig.engine.setMasterOutputDevice (device ("system", 8, 6));
    rig.settle();
    EXPECT_FALSE (s.deviceNote.isVisible());
}

TEST_F (MixerSectionsTest, MicsMusicalShowsTheMusicalRowAndTheBodyGrows)
{
    MixerRig rig (8);
    auto& view = *rig.view;
    view.setLayoutMode (0);
    auto& s = rig.body().getSections();
    auto& musicalRow = s.getRow (ui::MixerSections::musicalTuning);
    EXPECT_FALSE (musicalRow.isVisible());
    const int before = rig.body().getHeight();

    // A click on the right half of the segmented control.
    ASSERT_EQ (s.mics.getWidth(), 130);
    const juce::Point<float> musical (100.0f, 10.0f);
    s.mics.mouseDown (mouseAt (s.mics, musical, musical));
    rig.settle();
    EXPECT_EQ (rig.engine.getAutomixMode(), AutomixMode::musical);
    EXPECT_EQ (s.mics.getSelected(), 1);
    EXPECT_TRUE (musicalRow.isVisible());
    EXPECT_EQ (rig.body().getHeight(), before + 58);

    // It sits right below Ducker Speed, with its divider above it.
    const auto& ducker = s.getRow (ui::MixerSections::duckerSpeed);
    EXPECT_EQ (musicalRow.getY(), ducker.getBottom() + 33);

    // Program View keeps it hidden.
    view.setLayoutMode (3);
    EXPECT_FALSE (musicalRow.isVisible());
    view.setLayoutMode (0);
    EXPECT_TRUE (musicalRow.isVisible());

    const juce::Point<float> band (20.0f, 10.0f);
    s.mics.mouseDown (mouseAt (s.mics, band, band));
    rig.settle();
    EXPECT_EQ (rig.engine.getAutomixMode(), AutomixMode::band);
    EXPECT_FALSE (musicalRow.isVisible());
    EXPECT_EQ (rig.body().getHeight(), before);
}

TEST_F (MixerSectionsTest, DelayCompensationControlsWriteTheWholeGroup)
{
    MixerRig rig (8);
    auto& s = rig.body().getSections();

    // No main device: the lists offer only "None"; "Match" waits for a measurement.
    EXPECT_EQ (itemsOf (s.delayInput), juce::StringArray ("None"));
    EXPECT_EQ (itemsOf (s.delayOutput), juce::StringArray ("None"));
    EXPECT_FALSE (s.match.isVisible());

    rig.engine.setMainDevice (device ("system", 8, 5));
    rig.settle();
    EXPECT_EQ (itemsOf (s.delayInput), juce::StringArray ({ "None", "1-2", "3-4", "5-6", "7-8" }));
    EXPECT_EQ (itemsOf (s.delayOutput), juce::StringArray ({ "None", "1-2", "3-4" }));

    pick (s.delayInput, "3-4");
    rig.settle();
    pick (s.delayOutput, "1-2");
    rig.settle();
    s.delay.setValue (250.0, juce::sendNotificationSync);
    rig.settle();
    EXPECT_FALSE (rig.engine.isDelayCompensationEnabled());
    EXPECT_EQ (rig.engine.getDelayCompensationInputLeftChannel(), std::optional<int> (2));
    EXPECT_EQ (rig.engine.getDelayCompensationOutputLeftChannel(), std::optional<int> (0));
    EXPECT_EQ (rig.engine.getDelayCompensationMs(), 250.0);
    EXPECT_EQ (s.delayOnOff.getButtonText(), "Off");
    EXPECT_FALSE (s.delayOnOff.isLit());

    s.delayOnOff.triggerClick();
    rig.settle();
    EXPECT_TRUE (rig.engine.isDelayCompensationEnabled());
    EXPECT_EQ (rig.engine.getDelayCompensationInputLeftChannel(), std::optional<int> (2));
    EXPECT_EQ (rig.engine.getDelayCompensationMs(), 250.0);
    EXPECT_EQ (s.delayOnOff.getButtonText(), "On");
    EXPECT_TRUE (s.delayOnOff.isLit());

    pick (s.delayInput, "None");
    rig.settle();
    EXPECT_FALSE (rig.engine.getDelayCompensationInputLeftChannel().has_value());
    EXPECT_TRUE (rig.engine.isDelayCompensationEnabled());
    EXPECT_EQ (rig.engine.getDelayCompensationOutputLeftChannel(), std::optional<int> (0));

    // A stored pair the device no longer has leaves no selection.
    rig.engine.setDelayCompensation (true, 6, 6, 250.0);
    rig.settle();
    EXPECT_EQ (s.delayInput.getText(), "7-8");
    EXPECT_EQ (s.delayOutput.getSelectedId(), 0);

    // "Match" does nothing without a measurement.
    s.match.triggerClick();
    rig.settle();
    EXPECT_EQ (rig.engine.getDelayCompensationMs(), 250.0);
}

TEST_F (MixerSectionsTest, RowsLookAsTheyShouldInBothAutomixModesAndInProgramView)
{
    MixerRig rig (2, 1600, 1100);
    auto& view = *rig.view;
    view.setLayoutMode (0);
    auto& body = rig.body();
    auto& s = body.getSections();
    rig.engine.setMainDevice (device ("system", 8, 8));
    rig.engine.setMasterOutputDevice (device ("Front of house", 0, 2));
    rig.engine.setMasterOutputStereo (true);
    rig.engine.setDelayCompensation (true, 0, 2, 12.0);
    rig.settle();

    // Every row sits 17 px under its divider, 16 px in from both sides.
    const int rowsTop = body.getStripViewport().getBottom();
    EXPECT_EQ (s.getRow (ui::MixerSections::master).getBounds(), juce::Rectangle<int> (16, rowsTop + 17, body.getWidth() - 32, 35));

    const auto rowsPicture = [&] (const juce::String& name)
    {
        auto image = body.createComponentSnapshot ({ 0, rowsTop, body.getWidth(), body.getHeight() - rowsTop }, true, 1.0f);
        writeGalleryPng (image, name);
        return image;
    };

    auto band = rowsPicture ("sections-band");
    // The dividers above the rows are drawn in the outline colour across the whole width.
    EXPECT_COLOUR_NEAR (band.getPixelAt (4, 0), colours::outline);
    EXPECT_COLOUR_NEAR (band.getPixelAt (4, 35 + 33), colours::outline);
    // The lit "St" and "On" buttons are filled differently from an unlit one.
    const auto centreOf = [&] (juce::Component& c)
    {
        const auto b = boundsIn (body, c);
        return juce::Point<int> (b.getX() + 4, b.getCentreY() - rowsTop);
    };
    const auto fillAt = [&] (juce::Component& c) { return band.getPixelAt (centreOf (c).x, centreOf (c).y); };
    EXPECT_COLOUR_NEAR (fillAt (s.masterStereo), colours::fill);
    EXPECT_COLOUR_NEAR (fillAt (s.delayOnOff), colours::fill);
    // The separate master device's note and the measured-delay button's place.
    EXPECT_TRUE (s.deviceNote.isVisible());
    EXPECT_EQ (s.deviceNote.getText(), "(Front of house)");
    EXPECT_FALSE (s.match.isVisible());

    rig.engine.setAutomixMode (AutomixMode::musical);
    rig.settle();
    rowsPicture ("sections-musical");
    EXPECT_TRUE (s.getRow (ui::MixerSections::musicalTuning).isVisible());

    view.setLayoutMode (3);
    rig.settle();
    writeGalleryPng (snapshotOf (body), "sections-program-view");
    EXPECT_FALSE (s.getRow (ui::MixerSections::crowdBoost).isVisible());
    EXPECT_TRUE (s.getRow (ui::MixerSections::groups).isVisible());
}
