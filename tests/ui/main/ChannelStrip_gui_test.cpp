// The channel strips in the mixer body on a real engine: where they sit in every layout
// mode and page (with pictures), every control driven by mouse and keys and read back from
// the engine, engine changes from elsewhere (a session, a console mute over OSC, a snapshot
// recall) shown in the strip, and what a refresh must leave alone while the user works.

#include "ui/main/MainTestSupport.h"

#include "control/ConsolePeers.h"
#include "ui/main/ChannelStrip.h"

using namespace talvor;
using namespace talvor::test;
namespace colours = talvor::ui::colours;

namespace
{
DeviceSelection device (int inputs, int outputs)
{
    DeviceSelection d;
    d.typeName = "JACK";
    d.inputDeviceName = "system";
    d.outputDeviceName = "system";
    d.numInputChannels = inputs;
    d.numOutputChannels = outputs;
    d.sampleRate = 48000.0;
    return d;
}

juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

/** The labels of a dropdown, in order. */
juce::StringArray itemsOf (juce::ComboBox& box)
{
    juce::StringArray labels;
    for (int i = 0; i < box.getNumItems(); ++i)
        labels.add (box.getItemText (i));
    return labels;
}

/** Picks the entry with that label, as a user does in the list. */
void pick (juce::ComboBox& box, const juce::String& label)
{
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText (i) == label)
        {
            box.setSelectedId (box.getItemId (i), juce::sendNotificationSync);
            return;
        }
    ADD_FAILURE() << "no entry " << label;
}

/** A press and release at a point of a component, without moving. */
void click (juce::Component& c, juce::Point<float> at)
{
    c.mouseDown (mouseAt (c, at, at));
    c.mouseUp (mouseAt (c, at, at));
}

void clickButton (juce::Button& b)
{
    b.triggerClick();
    pump (20);
}

/** Counts the engine's change messages. */
struct MessageCounter : juce::ChangeListener
{
    explicit MessageCounter (Engine& e) : engine (e) { engine.addChangeListener (this); }
    ~MessageCounter() override { engine.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    Engine& engine;
    int count = 0;
};

class ChannelStripTest : public MainTest
{
};

class ChannelStripFocusTest : public MainTest
{
protected:
    void SetUp() override
    {
        usePrivateDisplay();
        MainTest::SetUp();
    }
};
} // namespace

TEST_F (ChannelStripTest, StripsSitWhereTheLayoutPutsThemInEveryModeAndPage)
{
    struct Case
    {
        int channels, mode, page;
        int firstChannel, count, columns;
        const char* picture;
    };
    const Case cases[] = {
        { 8, 0, 0, 0, 8, 8, "strips-8-all" },
        { 24, 0, 0, 0, 24, 24, nullptr },
        { 24, 1, 0, 0, 16, 16, "strips-24-16-page1" },
        { 24, 1, 1, 16, 8, 16, "strips-24-16-page2" },
        { 48, 0, 0, 0, 48, 48, nullptr },
        { 48, 1, 2, 32, 16, 16, nullptr },
        { 48, 2, 0, 0, 32, 16, "strips-48-32-page1" },
        { 48, 2, 1, 32, 16, 16, "strips-48-32-page2" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels, mode " + juce::String (c.mode) + " page " + juce::String (c.page));
        MixerRig rig (c.channels);
        rig.engine.setMainDevice (device (8, 8));
        for (int ch = 0; ch < c.channels; ++ch)
            rig.engine.setChannelName (ch, "Vox " + juce::String (ch + 1));
        rig.view->setLayoutMode (c.mode);
        rig.view->page = c.page;
        rig.view->relayoutBody();
        rig.settle();

        auto& body = rig.body();
        ASSERT_EQ ((int) body.getVisibleStrips().size(), c.count);
        const int rows = (c.count + c.columns - 1) / c.columns;
        const int usedColumns = std::min (c.count, c.columns);
        EXPECT_EQ (body.getStripArea().getWidth(), 16 + 140 * usedColumns + 12 * (usedColumns - 1) + 16);
        EXPECT_EQ (body.getStripArea().getHeight(), 16 + 750 * rows + 12 * (rows - 1) + 16);

        for (int k = 0; k < c.count; ++k)
        {
            auto& strip = body.getStrip (c.firstChannel + k);
            ASSERT_TRUE (strip.isVisible());
            EXPECT_EQ (strip.getBounds(), juce::Rectangle<int> (16 + 152 * (k % c.columns), 16 + 762 * (k / c.columns), 140, 750));
        }
        if (c.firstChannel > 0)
        {
            EXPECT_FALSE (body.getStrip (0).isVisible());
        }

        // The first strip shown, pictured in the strip area: its panel with the rounded
        // corner, the name where the layout puts it, MUTE and BYP and the five empty slots.
        auto& first = body.getStrip (c.firstChannel);
        EXPECT_EQ (first.getNameField().getText(), "Vox " + juce::String (c.firstChannel + 1));
        const auto picture = body.createComponentSnapshot (body.getLocalArea (&first, first.getLocalBounds()), true, 1.0f);
        EXPECT_COLOUR_NEAR (picture.getPixelAt (70, 350), colours::panel);          // panel fill
        EXPECT_COLOUR_NEAR (picture.getPixelAt (1, 1), colours::background);        // outside the corner
        EXPECT_COLOUR_NEAR (picture.getPixelAt (70, 0), colours::outline);          // top edge
        EXPECT_COLOUR_NEAR (picture.getPixelAt (12, 722), colours::sunken);         // Byp, unlit
        EXPECT_COLOUR_NEAR (picture.getPixelAt (128, 722), colours::sunken);        // Mute, unlit
        EXPECT_COLOUR_NEAR (picture.getPixelAt (10 + 2, 178 + 27 * 4 + 12), colours::background); // slot 5 inside
        EXPECT_GT (inkCount (picture, colours::panel, { 10, 10, 120, 18 }), 20);    // the name's text
        EXPECT_GT (inkCount (picture, colours::background, { 10 + 50, 178 + 4, 20, 16 }), 4); // the "+" of slot 1

        if (c.picture != nullptr)
            writeGalleryPng (snapshotOf (*rig.view), c.picture);
    }
}

TEST_F (ChannelStripTest, EveryControlWritesTheEngineAndShowsItBack)
{
    MixerRig rig (8);
    rig.engine.setMainDevice (device (6, 6));
    rig.settle();
    auto& strip = rig.body().getStrip (2);
    const auto ch = [&] { return *rig.engine.getChannel (2); };

    // Trigger filter and vocal role: a press on the segment.
    auto& filter = strip.getTriggerFilter();
    click (filter, { filter.getWidth() * 5.0f / 6.0f, 10.0f });
    EXPECT_EQ (ch().genderMode, GenderMode::female);
    click (filter, { filter.getWidth() * 0.5f, 10.0f });
    EXPECT_EQ (ch().genderMode, GenderMode::male);
    auto& role = strip.getVocalRole();
    click (role, { role.getWidth() * 0.5f, 10.0f });
    EXPECT_EQ (ch().vocalRole, VocalRole::lead);
    click (role, { role.getWidth() - 1.0f, 10.0f });
    EXPECT_EQ (ch().vocalRole, VocalRole::backing);

    // Input and output lists of the device, and their effect.
    EXPECT_EQ (itemsOf (strip.getInputChoice()), juce::StringArray ({ "None", "In 1", "In 2", "In 3", "In 4", "In 5", "In 6" }));
    EXPECT_EQ (itemsOf (strip.getOutputChoice()), juce::StringArray ({ "None", "Out 1", "Out 2", "Out 3", "Out 4", "Out 5", "Out 6" }));
    pick (strip.getInputChoice(), "In 5");
    EXPECT_EQ (ch().inputChannelIndex, std::optional<int> (4));
    pick (strip.getOutputChoice(), "Out 4");
    EXPECT_EQ (ch().outputRouting.kind, RoutingKind::mono);
    EXPECT_EQ (ch().outputRouting.channel, 3);

    // St: to the pair holding output 4 (3-4); the lists, pan and the filters follow.
    clickButton (strip.getStereoOutputButton());
    rig.settle();
    EXPECT_EQ (ch().outputRouting.kind, RoutingKind::stereo);
    EXPECT_EQ (ch().outputRouting.left, std::optional<int> (2));
    EXPECT_EQ (itemsOf (strip.getOutputChoice()), juce::StringArray ({ "None", "1-2", "3-4", "5-6" }));
    EXPECT_EQ (strip.getOutputChoice().getText(), "3-4");
    EXPECT_TRUE (strip.getStereoOutputButton().isLit());
    EXPECT_TRUE (strip.getPan().isVisible());
    EXPECT_TRUE (strip.getPanLabel().isVisible());
    EXPECT_FALSE (strip.getTriggerFilter().isVisible());
    EXPECT_FALSE (strip.getVocalRole().isVisible());
    EXPECT_TRUE (strip.getMeters().isStereo());
    const auto stripPicture = [&] { return rig.body().createComponentSnapshot (rig.body().getLocalArea (&strip, strip.getLocalBounds()), true, 1.0f); };
    writeGalleryPng (stripPicture(), "strip-mono-on-a-pair");

    // Pan: a press on the slider's right end.
    auto& pan = strip.getPan();
    const juce::Point<float> right ((float) pan.getWidth() - 2.0f, 10.0f);
    pan.mouseDown (mouseAt (pan, right, right));
    pan.mouseUp (mouseAt (pan, right, right));
    EXPECT_GT (ch().outputRouting.pan, 0.9);
    pick (strip.getOutputChoice(), "5-6");
    EXPECT_EQ (ch().outputRouting.left, std::optional<int> (4));
    EXPECT_GT (ch().outputRouting.pan, 0.9); // the pan stays with a new pair
    pick (strip.getOutputChoice(), "None");
    EXPECT_EQ (ch().outputRouting.kind, RoutingKind::stereo); // a pair with no channels
    EXPECT_FALSE (ch().outputRouting.left.has_value());
    rig.settle();
    clickButton (strip.getStereoOutputButton());
    rig.settle();
    pick (strip.getOutputChoice(), "None");
    EXPECT_EQ (ch().outputRouting.kind, RoutingKind::none);
    EXPECT_EQ (ch().outputRouting.pan, 0.0);

    // Trim: a press on the fader at unity's mark gives exactly 1, near the top about 2.
    auto& trim = strip.getTrim();
    const juce::Point<float> top (18.0f, 8.0f);
    trim.mouseDown (mouseAt (trim, top, top));
    trim.mouseUp (mouseAt (trim, top, top));
    EXPECT_NEAR (ch().trim, 2.0, 0.02);
    const juce::Point<float> nearUnity (18.0f, trim.yForValue (1.0) + 5.0f);
    trim.mouseDown (mouseAt (trim, nearUnity, nearUnity));
    trim.mouseUp (mouseAt (trim, nearUnity, nearUnity));
    EXPECT_EQ (ch().trim, 1.0);

    // Byp, Mute (each a toggle of the engine's flag), Talvorize!.
    clickButton (strip.getMuteButton());
    EXPECT_TRUE (ch().muted);
    const bool wasBypassed = ch().bypassed; // a stereo pair bypassed it
    clickButton (strip.getBypassButton());
    EXPECT_EQ (ch().bypassed, ! wasBypassed);
    clickButton (strip.getBypassButton());
    EXPECT_EQ (ch().bypassed, wasBypassed);
    if (! wasBypassed)
        clickButton (strip.getBypassButton());
    rig.settle();
    EXPECT_TRUE (strip.getMuteButton().isLit());
    EXPECT_TRUE (strip.getBypassButton().isLit());
    clickButton (strip.getTalvorizeButton());
    EXPECT_EQ (rig.engine.getTalvorizeChannel(), std::optional<int> (2));
    EXPECT_TRUE (rig.engine.isTalvorizeWindowVisible());
    clickButton (strip.getTalvorizeButton()); // the same channel again closes it
    EXPECT_FALSE (rig.engine.isTalvorizeWindowVisible());

    // 2ch: a stereo channel on pairs of inputs (an odd last input has none); St then cannot
    // be switched off and says why.
    rig.engine.setMainDevice (device (5, 6));
    clickButton (strip.getStereoChannelButton());
    rig.settle();
    EXPECT_EQ (ch().channelMode, ChannelMode::stereo);
    EXPECT_TRUE (strip.getStereoChannelButton().isLit());
    EXPECT_EQ (itemsOf (strip.getInputChoice()), juce::StringArray ({ "None", "1-2", "3-4" }));
    EXPECT_FALSE (strip.getPan().isVisible());
    writeGalleryPng (stripPicture(), "strip-stereo-channel");
    EXPECT_FALSE (strip.getStereoOutputButton().isEnabled());
    EXPECT_EQ (strip.getStereoOutputButton().getTooltip(), "This channel's output follows its stereo channel mode (2ch) -- always a stereo pair.");
    pick (strip.getInputChoice(), "3-4");
    EXPECT_EQ (ch().stereoInputLeftChannel, std::optional<int> (2));
    EXPECT_EQ (ch().inputChannelIndex, std::optional<int> (4)); // the mono input is left alone

    // An empty insert slot opens the picker for that slot.
    click (strip.getSlot (2), { 60.0f, 12.0f });
    EXPECT_NE (findWindow ("Insert 3"), nullptr);
}

TEST_F (ChannelStripTest, AStereoChannelLeftOnOneOutputCanGetItsPairBack)
{
    MixerRig rig (4);
    rig.engine.setMainDevice (device (8, 8));
    rig.engine.setChannelMode (1, ChannelMode::stereo);
    rig.engine.resetRoutingOneToOne(); // a single output for every channel
    rig.engine.setChannelOutputMono (1, 3);
    rig.settle();
    auto& strip = rig.body().getStrip (1);
    ASSERT_EQ (rig.engine.getChannel (1)->outputRouting.kind, RoutingKind::mono);

    EXPECT_TRUE (strip.getStereoOutputButton().isEnabled());
    EXPECT_FALSE (strip.getStereoOutputButton().isLit());
    EXPECT_TRUE (strip.getMeters().isStereo());
    clickButton (strip.getStereoOutputButton());
    rig.settle();
    EXPECT_EQ (rig.engine.getChannel (1)->outputRouting.kind, RoutingKind::stereo);
    EXPECT_EQ (rig.engine.getChannel (1)->outputRouting.left, std::optional<int> (2));
    EXPECT_FALSE (strip.getStereoOutputButton().isEnabled());
}

TEST_F (ChannelStripTest, ChangesFromElsewhereShowInTheStrip)
{
    MixerRig rig (8);
    rig.engine.setMainDevice (device (8, 8));
    rig.settle();
    auto& strip = rig.body().getStrip (1);

    // A snapshot recall brings the stored strip back.
    rig.engine.setChannelName (1, "Lead");
    rig.engine.setChannelVocalRole (1, VocalRole::lead);
    rig.engine.setChannelTrim (1, 0.5);
    rig.engine.storeSnapshot();
    rig.engine.setChannelName (1, "Other");
    rig.engine.setChannelVocalRole (1, VocalRole::none);
    rig.engine.setChannelTrim (1, 1.5);
    rig.engine.setChannelMuted (1, true);
    rig.settle();
    EXPECT_EQ (strip.getNameField().getText(), "Other");
    EXPECT_TRUE (strip.getMuteButton().isLit());
    rig.engine.recallSnapshot (0);
    rig.settle();
    EXPECT_EQ (strip.getNameField().getText(), "Lead");
    EXPECT_EQ (strip.getVocalRole().getSelected(), 1);
    EXPECT_DOUBLE_EQ (strip.getTrim().getValue(), 0.5);
    EXPECT_FALSE (strip.getMuteButton().isLit());
    EXPECT_EQ (strip.getTalvorizeButton().getTooltip(), "Opens a dedicated window for Lead" + utf8 (": its name, meter, and Trim fader, plus every plugin loaded on it \xe2\x80\x94 auto-arranged next to it and moving together if you drag it to another screen. Pressing another channel's Talvorize! button re-targets this same window at that channel instead of opening a new one."));

    // A session applied: a stereo channel on inputs 3-4 and a female filter elsewhere.
    auto session = rig.engine.captureSession();
    session.channels[1].channelMode = ChannelMode::stereo;
    session.channels[1].stereoInputLeftChannel = 2;
    session.channels[1].outputRouting.kind = RoutingKind::stereo;
    session.channels[1].outputRouting.left = 0;
    session.channels[1].outputRouting.right = 1;
    session.channels[2].genderMode = GenderMode::female;
    rig.engine.applySession (session);
    rig.engine.setMainDevice (device (8, 8)); // in case the session's device is not on this machine
    rig.settle();
    EXPECT_TRUE (strip.getStereoChannelButton().isLit());
    EXPECT_EQ (strip.getInputChoice().getText(), "3-4");
    EXPECT_EQ (strip.getOutputChoice().getText(), "1-2");
    EXPECT_EQ (rig.body().getStrip (2).getTriggerFilter().getSelected(), 2);

    // A console mute over OSC bypasses the channel, and BYP lights.
    test::UdpSocket console;
    const int port = test::freeUdpPort();
    rig.control.setOSCConsoleProfile (3);
    rig.control.setOSCMuteAddressTemplate ("/ch/{ch}/mute");
    rig.control.setOSCPort (port);
    rig.control.setOSCMuteFollowEnabled (true);
    const auto end = juce::Time::getMillisecondCounter() + 5000;
    while (! rig.engine.getChannel (4)->bypassed && juce::Time::getMillisecondCounter() < end)
    {
        console.sendTo (port, oscPacket ("/ch/5/mute", { I (1) }));
        pump (50);
    }
    rig.settle();
    EXPECT_TRUE (rig.engine.getChannel (4)->bypassed);
    EXPECT_TRUE (rig.body().getStrip (4).getBypassButton().isLit());
    auto& muted = rig.body().getStrip (4);
    const auto picture = rig.body().createComponentSnapshot (rig.body().getLocalArea (&muted, muted.getLocalBounds()), true, 1.0f);
    EXPECT_COLOUR_NEAR (picture.getPixelAt (12, 722), colours::fill); // BYP lit
}

TEST_F (ChannelStripTest, ARefreshLeavesASliderOrFaderTheUserHoldsAlone)
{
    MixerRig rig (4);
    rig.engine.setMainDevice (device (8, 8));
    rig.engine.setChannelOutputStereo (0, true);
    rig.settle();
    auto& strip = rig.body().getStrip (0);

    auto& pan = strip.getPan();
    const juce::Point<float> left (2.0f, 10.0f);
    pan.mouseDown (mouseAt (pan, left, left));
    const double held = pan.getValue();
    rig.engine.setChannelOutputPan (0, 0.8);
    rig.settle();
    EXPECT_EQ (pan.getValue(), held);
    pan.mouseUp (mouseAt (pan, left, left));
    rig.engine.setChannelOutputPan (0, 0.8);
    rig.settle();
    EXPECT_NEAR (pan.getValue(), 0.8, 1e-9);

    auto& trim = strip.getTrim();
    const juce::Point<float> low (18.0f, trim.yForValue (0.25));
    trim.mouseDown (mouseAt (trim, low, low));
    rig.engine.setChannelTrim (0, 1.75);
    rig.settle();
    EXPECT_NEAR (trim.getValue(), 0.25, 0.02);
    trim.mouseUp (mouseAt (trim, low, low));
    rig.engine.setChannelTrim (0, 1.75);
    rig.settle();
    EXPECT_DOUBLE_EQ (trim.getValue(), 1.75);
}

TEST_F (ChannelStripFocusTest, TheNameFieldCommitsTypedTextAndKeepsItWhileFocused)
{
    MixerRig rig (4);
    TestWindow window (*rig.view, 1600, 926);
    rig.settle();
    auto& field = rig.body().getStrip (1).getNameField();
    MessageCounter messages (rig.engine);

    ASSERT_TRUE (focus (field));
    field.selectAll();
    for (auto c : juce::String ("Alto"))
        field.keyPressed (juce::KeyPress (c, {}, c));

    // Typing alone writes nothing; a rename from elsewhere does not overwrite the field.
    // (The view's refresh runs here as the engine's message would run it; pumping the
    // display's events could move the focus.)
    rig.engine.setChannelName (1, "Remote");
    rig.view->refreshAll();
    EXPECT_EQ (field.getText(), "Alto");
    EXPECT_EQ (rig.engine.getChannel (1)->name, "Remote");

    field.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (rig.engine.getChannel (1)->name, "Alto");
    rig.settle();

    // The same name again does not reach the engine.
    messages.count = 0;
    field.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    rig.settle();
    EXPECT_EQ (messages.count, 0);

    // Once the focus has gone, a rename from elsewhere shows.
    rig.body().getStrip (2).getNameField().grabKeyboardFocus();
    rig.settle();
    rig.engine.setChannelName (1, "Tenor");
    rig.settle();
    EXPECT_EQ (field.getText(), "Tenor");
}

TEST_F (ChannelStripFocusTest, RealClicksOnTheScreenReachMuteAndTheInsertSlots)
{
    MixerRig rig (4, 1200, 780);
    TestWindow window (*rig.view, 1200, 780);
    rig.settle();

    // The X server's own pointer, moved and clicked by xdotool on this test's display.
    // (A synchronous move to where the pointer already is would wait for a motion that
    // never comes, so a second click at the same point only clicks.)
    juce::Point<int> pointer (-1, -1);
    const auto clickAt = [&pointer] (juce::Point<int> p, int button)
    {
        juce::String command ("xdotool");
        if (p != pointer)
            command << " mousemove --sync " << p.x << " " << p.y;
        command << " click " << button;
        pointer = p;
        return std::system (command.toRawUTF8()) == 0;
    };
    const auto waitFor = [] (const std::function<bool()>& done)
    {
        for (int i = 0; i < 100 && ! done(); ++i)
            pump (20);
        return done();
    };

    // In a window this low BYP and MUTE lie under the page's lower edge: the wheel over the
    // strips scrolls the page (the strips have no scroll bar of their own to move them up)
    // until they are in the window.
    auto& strip = rig.body().getStrip (1);
    auto& page = rig.view->getViewport();
    ASSERT_FALSE (rig.body().getStripViewport().getVerticalScrollBar().isVisible());
    const auto inWindow = [&] (juce::Component& c)
    { return page.getScreenBounds().contains (c.getScreenBounds()) && window.getScreenBounds().contains (c.getScreenBounds()); };
    const auto wheelUntil = [&] (int button, const std::function<bool()>& done)
    {
        const juce::Point<int> overTheStrips (strip.getScreenBounds().getCentreX(), page.getScreenY() + 16 + 60);
        for (int notch = 0; notch < 40 && ! done(); ++notch)
        {
            const int before = page.getViewPositionY();
            if (! clickAt (overTheStrips, button) || ! waitFor ([&] { return page.getViewPositionY() != before; }))
                return false;
        }
        return done();
    };
    ASSERT_FALSE (inWindow (strip.getMuteButton()));
    ASSERT_TRUE (wheelUntil (5, [&] { return inWindow (strip.getMuteButton()) && inWindow (strip.getBypassButton()); }))
        << "the page stopped at " << page.getViewPositionY();
    ASSERT_TRUE (clickAt (strip.getMuteButton().getScreenBounds().getCentre(), 1));
    EXPECT_TRUE (waitFor ([&] { return rig.engine.getChannel (1)->muted; }));
    EXPECT_TRUE (waitFor ([&] { return strip.getMuteButton().isLit(); }));
    const auto picture = strip.createComponentSnapshot (strip.getLocalBounds(), true, 1.0f);
    EXPECT_COLOUR_NEAR (picture.getPixelAt (73 + 3, 705 + 3), colours::fill); // MUTE lit

    // A right click on an empty slot shows nothing; a left click opens the picker (the wheel
    // takes the page back to its top first).
    ASSERT_TRUE (wheelUntil (4, [&] { return page.getViewPositionY() == 0; }));
    ASSERT_TRUE (inWindow (strip.getSlot (0)));
    ASSERT_TRUE (clickAt (strip.getSlot (0).getScreenBounds().getCentre(), 3));
    pump (200);
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    ASSERT_TRUE (clickAt (strip.getSlot (0).getScreenBounds().getCentre(), 1));
    EXPECT_TRUE (waitFor ([] { return findWindow ("Insert 1") != nullptr; }));
}
