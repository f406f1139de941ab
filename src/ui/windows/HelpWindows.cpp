/*
 * Builds the help text once as a static table of topics and provides the contents of the help and
 * about windows. HelpContent puts one TopicButton per section into a scrolling sidebar. Clicking a
 * button calls showTopic, which refills a VStack with the topic's title and one Paragraph per
 * text. layOutContent then sizes the scrolled holder to the stack's height at the viewport's
 * width. ReusableWindow wraps a content component in a fixed-size, centred window with a native
 * title bar, and its close button only hides it. AboutContent draws the embedded app icon, the
 * wordmark and a version string.
 */
#include "ui/windows/HelpWindows.h"

#include "platform/DesktopWindows.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Palette.h"

#include "TalvorImageData.h"

#include <initializer_list>

namespace talvor::ui
{
namespace
{
// One topic as written in source: a title pointer and any number of paragraph pointers to string
// literals. Each is converted into a HelpSection with juce::String members before it leaves
// getHelpSections.
struct RawSection
{
    const char* title;
    std::initializer_list<const char*> paragraphs;
};
} // namespace

// Returns a function-local static that is filled by an immediately invoked lambda on the first
// call only. Every later call returns the same vector, so the references callers keep to it, or to
// its sections, stay valid for the rest of the program.
const std::vector<HelpSection>& getHelpSections()
{
    // The language makes this initialisation run once, even if the first calls race on several
    // threads.
    static const std::vector<HelpSection> sections = []
    {
        // UTF-8 texts: the gender signs, dashes and ellipses are converted below.
        const RawSection raw[] = {
        { "What TALVOR Does",
          {
              "TALVOR is an automatic mixer for live microphones -- panel discussions, interviews, meetings, choirs, anything with multiple open mics. Instead of you riding faders to bring up whoever is talking and pull down everyone else, TALVOR listens to all the channels continuously and does that balancing for you, in real time.",
              "The core idea: at any moment, channels that are currently active get heard clearly, and channels that are quiet or inactive get gently pulled down -- automatically, smoothly, and without ever fully cutting anyone off. Nobody has to touch a fader for the automix itself to work; the channel strip faders and trims are there for the overall balance and for creative control on top of what the automix is already doing.",
              "Everything below explains the individual controls you'll find in the app and what they're for. It intentionally doesn't get into the technical details of how the automix engine makes its decisions internally -- just what each control does for your mix and when you'd reach for it." } },
        { "Automatic Gain-Sharing",
          {
              "Every channel that isn't bypassed or muted takes part in the automix. As people speak or sing, TALVOR continuously shifts how much of each channel you hear, favoring whoever is currently active and easing back the ones that aren't.",
              "This isn't a hard gate -- channels don't snap fully open or fully closed. Quiet channels are always left with a small amount of gain rather than being silenced outright, which is what keeps the automix sounding natural instead of choppy, and keeps room tone/ambience from disappearing and reappearing abruptly.",
              "If several channels are active together (a duet, a group answering at once, a choir section), they share the mix between them rather than fighting over a single winner -- and if everyone goes quiet at the same time, every channel settles back to an even, unity-gain balance rather than staying stuck wherever it last was." } },
        { "The ♂ / ♀ / — Picker",
          {
              "This picker (found on each channel strip) helps the automix judge how \"active\" that particular channel is. It does not touch the audio you actually hear at all -- it only adjusts an internal copy of the signal that the automix uses purely to make its open/close decisions.",
              "Leave it on the neutral (—) setting for most voices. If a particular channel tends to trigger the automix open more (or less) than it should for a voice that's unusually deep or unusually bright -- so the automix seems to misjudge how active that person actually is -- try switching that channel to ♂ or ♀ and see if it tracks that voice more fairly.",
              "It's a per-channel fix for a specific mismatch, not something you need to set on every channel. When in doubt, leave it neutral." } },
        { "The L / B (Lead / Backing) Picker",
          {
              "This tag is purely organizational -- it groups a channel under \"Lead\" or \"Backing\" so you can control that whole group's level together from the Lead/Backing group faders in the Master section.",
              "It has no effect on the automix decision itself. A channel tagged Backing ducks and opens exactly the same way it would if it weren't tagged at all -- the tag only adds one more gain stage on top, so you can pull an entire backing group down (or push a lead up) without hand-adjusting every channel in that group individually." } },
        { "Ducker Release Speed",
          {
              "This fader sets how quickly a channel relaxes back down once it's no longer the most active source -- in other words, how fast the automix closes a channel after someone stops talking or singing.",
              "Faster (toward the left) gives you a tighter, snappier automix that closes quickly between phrases -- good for busy conversations with a lot of back-and-forth. Slower (toward the right) holds a channel open longer before it eases down, which is gentler and less likely to clip off the tail end of a word, but lets more channels stay open at once.",
              "This setting applies globally, to every channel including the pink-noise reference channel below." } },
        { "Pink Noise Reference Channel",
          {
              "This is a constant, quiet reference signal that takes part in the automix decision as if it were one more \"singer\" -- but it is never sent to any output. You will never hear it; its only job is to compete for gain-sharing against your real channels.",
              "Its purpose: without it, a room where nobody is currently talking can leave every mic sitting fully open (since with total silence, the automix has nothing to compare levels against, so it settles every channel back to unity). Raising this fader makes the automix treat \"nobody's talking right now\" more assertively, so genuinely silent mics get pulled down further instead of sitting wide open and picking up room noise.",
              "Set it to 0 to disable the effect entirely. Because the fader's useful range is intentionally narrow, small moves make a noticeable difference -- start low and raise it gradually until idle mics behave the way you want." } },
        { "Mute, Bypass, and Trim",
          {
              "Mute silences a channel completely and removes it from the automix decision -- it can't be heard, and it no longer affects how other channels duck or open.",
              "Bypass takes a channel out of the automix entirely in the other direction: the channel plays straight through at its own trim, completely unaffected by (and having no effect on) the automix. Use it for something that should always be at a fixed, manually-controlled level -- background music, a fixed announcement feed -- that shouldn't duck other channels or get ducked itself.",
              "Trim is a plain per-channel level control, applied on top of whatever the automix (or bypass) is already doing -- your everyday \"this person is a bit quiet, give them a bit more\" adjustment." } },
        { "Master Output Level",
          {
              "The Master section keeps the overall (summed) output at a consistent, chosen loudness regardless of how many channels happen to be active at once -- one person speaking alone and several people speaking together will both land at roughly the same overall level, rather than the mix getting louder every time another mic opens.",
              "The Lead and Backing group faders sit on top of this, letting you balance those two groups against each other and against the overall target level." } },
        { "Routing",
          {
              "Each channel strip has its own input and output routing, including an option to send a channel to a stereo output pair instead of a single mono output. The Master bus has the same stereo option, and can optionally be sent to a separate device from the rest of the session.",
              "\"Reset to 1:1\" patches every channel straight to the matching input and output number, a quick way to get back to a known starting point. \"All Outputs Off\" leaves inputs untouched but clears every output -- handy if you need to kill all outputs quickly, for example if you suspect feedback." } },
        { "Snapshots",
          {
              "Snapshots store and recall a full mixer state -- routing, levels, and per-channel settings -- as a numbered scene you can step through and recall on demand.",
              "Store saves the current state into the selected snapshot slot; New creates a fresh one; Recall brings a stored snapshot back. Copy and Insert let you duplicate or add snapshots without starting from scratch, Undo reverts your last edit to a snapshot, and Delete removes one. Snapshots can also be triggered by MIDI -- arm MIDI Learn on a snapshot, then send the MIDI message you want to trigger it, and that snapshot will recall automatically whenever that message is received." } },
        { "Plugin Inserts and Copy/Paste",
          {
              "Each channel has 5 insert slots for VST3 plugins -- click an empty slot to load a plugin, click a loaded one to open its editor window.",
              "Copy/Paste (in the status bar) lets you duplicate a loaded plugin, settings and all, onto other slots: press Copy, then click the loaded plugin you want to copy; press Paste, then click a destination slot. Paste stays armed afterward, so you can keep clicking more slots to stamp the same plugin onto all of them -- press Paste again (or Copy) to stop. Either button can also be pressed once, before clicking a slot, to cancel without doing anything." } },
        { "Sessions, Devices, and Channel Count",
          {
              "Save/Load stores and restores an entire session -- routing, channel names, settings, snapshots, and Dude Zezu Rudu's song/timecode setup -- as an .talvor file you can reopen later or share. Reachable from the toolbar, or from the File menu (Save… Ctrl+S, Open… Ctrl+O).",
              "File > New Session… (Ctrl+Shift+N) starts a completely empty session and asks how many channels it should have -- unlike Open, it doesn't load anything from disk, and unlike \"Channels…\" below it doesn't carry your current routing/settings forward either. Save first if you want to keep a copy of what you're leaving behind.",
              "Device Settings is where you choose the ALSA or JACK device and MIDI input for the session, and set the audio buffer size (under JACK the page offers only the JACK server's own size: change it on the server, e.g. with jack_bufsize). The channel-count picker (\"Channels…\" in the toolbar) sets how many channels this session has; smaller sessions use less CPU, so it's worth picking the smallest count that fits what you're actually mixing. Picking a larger count keeps your existing channels as they are and just adds the new ones; picking smaller starts fresh." } },
        { "Dude Zezu Rudu",
          {
              "Dude Zezu Rudu opens in its own window from the toolbar, so you can leave it open alongside the mixer while a show runs. It does two things together: reads a live timecode feed, and uses it to automatically push the right Key/Scale/Speed/Note Transition into your tuning plugin(s) at exactly the right moment in each song -- no manual riding of those controls during the show.",
              "Timecode Input picks the Source: Audio (LTC), fed into a spare input channel (optionally from a completely separate capture device from the rest of the session, if you'd rather not give up a channel on your main interface), or MIDI (MTC), from a connected MIDI source/timecode generator. Match the Input Channel and Frame Rate to whatever your show's timecode actually is. The audio engine needs to be running for timecode to decode. The dot next to the readout is lit while a valid signal is being read and turns red the instant it's lost; the digits themselves hold their last value through a brief dropout rather than blanking, so a momentary glitch doesn't read as \"stopped.\"",
              "Songs is where you set up each song: \"Add Slot\" imports a reference WAV, which is analyzed automatically for key changes, then you type the show timecode where that song starts (Start Timecode) to pin its whole cue list to the live timeline. Once analysis finishes, that song's \"Settings…\" button opens a separate window with its full list of key-change cues -- each one's time, Key/Scale, and Speed/Note Transition knobs -- plus a button to add a cue the analyzer missed (or one that only happens live) and a way to remove one it got wrong.",
              "Autotune Plugin Targets is where you point Dude Zezu Rudu at your actual tuning plugin(s): pick the insert slot it's loaded in, then match Key/Scale/Speed/Note Transition/Correction to that specific plugin instance's own parameters. \"Load All Tuning Plugins\" does this in one click for every loaded plugin with \"tune\" in its name, and recognizes Waves Tune Real-Time by name well enough to fill in its standard parameters automatically -- anything it can't confidently match is left for you to pick from that plugin's own parameter list. If timecode stops or the signal is lost, every target's Correction control is switched off automatically (the plugin's own on/off toggle, not this app's channel bypass), and switched back on the instant a real cue is next applied -- so a paused or lost timecode never leaves the plugin correcting against silence or stale/incoming-late audio." } },
        { "System Requirements",
          {
              "TALVOR runs on 64-bit Linux (x86-64) with an X11 desktop.",
              "Any interface with an ALSA driver, or reachable through JACK, works as the input/output device, including USB/Thunderbolt audio interfaces and virtual devices such as loopback drivers." } },
        };

        // Converts the raw table in order, so a section's index here is its topic index in
        // HelpContent and its button ID.
        std::vector<HelpSection> result;
        for (const auto& section : raw)
        {
            HelpSection s;
            // fromUTF8 decodes the literal's bytes as UTF-8, which the non-ASCII signs and dashes
            // in the titles and texts need.
            s.title = juce::String::fromUTF8 (section.title);
            for (const auto* paragraph : section.paragraphs)
                s.paragraphs.push_back (juce::String::fromUTF8 (paragraph));
            // Moving hands over the paragraph vector instead of copying every string a second
            // time.
            result.push_back (std::move (s));
        }
        return result;
    }();
    // A reference to the static, never a copy; the caller must not expect a fresh list after the
    // first call.
    return sections;
}

//==============================================================================
ReusableWindow::ReusableWindow (const juce::String& title, int buttons, std::unique_ptr<juce::Component> content)
    : juce::DocumentWindow (title, colours::background, buttons, false)
{
    // The window is built with its last constructor argument false, so it is not yet on the
    // desktop; title bar, content, size and position are all set before it is added at the end.
    setUsingNativeTitleBar (true);
    // Passing true makes the window take the content's size, for example 660 x 480 for the help
    // content. That is why the next lines can read the window's own width and height.
    setContentOwned (content.release(), true);
    // Neither resizable nor given a resize corner, so the content's fixed layout sizes always
    // hold.
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
    // Added to the desktop only now, after the size and centred position are known.
    platform::addToDesktopAtItsBounds (*this);
}

// Overrides the default close so the window object and its content survive between showings.
void ReusableWindow::closeButtonPressed()
{
    // Only hidden. The content keeps its state, such as the topic last shown in the help window,
    // until it is shown again.
    setVisible (false);
}

//==============================================================================
class HelpContent::TopicButton : public juce::Button
{
public:
    // The button's text is the topic title, which paintButton draws itself.
    explicit TopicButton (const juce::String& title) : juce::Button (title)
    {
        setWantsKeyboardFocus (false); // a focused button would click itself again on Return
    }

    // The toggle state marks the shown topic: a full fill in the fill colour, primary text and
    // font variant 2. A hovered topic that is not shown gets the same fill at alpha 0x66 and keeps
    // the secondary text colour.
    void paintButton (juce::Graphics& g, bool isHighlighted, bool) override
    {
        const bool on = getToggleState();
        if (on)
            g.fillAll (colours::fill);
        else if (isHighlighted)
            g.fillAll (colours::fill.withAlpha ((juce::uint8) 0x66));

        g.setColour (on ? colours::text : colours::secondaryText);
        g.setFont (font (12, on ? 2 : 0));
        // The text is inset 14 px on each side. jmax keeps the width at zero or more for a button
        // narrower than 28 px.
        g.drawText (getButtonText(), juce::Rectangle<int> (14, 0, juce::jmax (0, getWidth() - 28), getHeight()),
                    juce::Justification::centredLeft, true);
    }
};

// The scrolled sidebar surface. It paints the panel colour and the heading into the top 44 px
// band, which resized leaves free above the first topic button.
class HelpContent::SidebarContent : public juce::Component
{
public:
    void paint (juce::Graphics& g) override
    {
        g.fillAll (colours::panel);
        g.setColour (colours::text);
        g.setFont (font (14, 2));
        g.drawText ("TALVOR Help", juce::Rectangle<int> (14, 16, getWidth() - 28, 18), juce::Justification::centredLeft, false);
    }
};

// Viewports never own what they show here (each setViewedComponent passes false). The sidebar is
// held by the unique_ptr and contentHolder is a member, so their lifetimes are handled in the
// destructor.
HelpContent::HelpContent()
    : sidebar (std::make_unique<SidebarContent>()),
      topicTitle ({}, font (20, 2), colours::text, juce::Justification::centredLeft)
{
    // Opaque is allowed because paint fills the whole area with the background and then the
    // sidebar column.
    setOpaque (true);

    // Only a vertical scroll bar. Content is always laid out to the visible width, so nothing
    // scrolls sideways.
    sidebarViewport.setScrollBarsShown (true, false);
    sidebarViewport.setViewedComponent (sidebar.get(), false);
    addAndMakeVisible (sidebarViewport);

    contentViewport.setScrollBarsShown (true, false);
    // The stack sits inside contentHolder, and the holder is what the viewport scrolls;
    // layOutContent keeps both the same size.
    contentHolder.addAndMakeVisible (stack);
    contentViewport.setViewedComponent (&contentHolder, false);
    addAndMakeVisible (contentViewport);

    const auto& sections = getHelpSections();
    for (size_t i = 0; i < sections.size(); ++i)
    {
        auto button = std::make_unique<TopicButton> (sections[i].title);
        // Gives each button a stable ID from its section index, for example help.topic.0 for the
        // first topic.
        button->setComponentID ("help.topic." + juce::String ((int) i));
        // The index is captured by value, so each button's lambda keeps its own topic number after
        // the loop ends.
        button->onClick = [this, i] { showTopic ((int) i); };
        sidebar->addAndMakeVisible (*button);
        topicButtons.push_back (std::move (button));
    }

    // setSize triggers resized, which places the buttons and sets the viewport bounds before the
    // first topic is built. showTopic(0) then lays out the first topic at the real content width.
    setSize (660, 480);
    showTopic (0);
}

// Members are destroyed in reverse order, so sidebar and contentHolder die before the viewports.
// Detaching the viewports first stops them from referring to destroyed components. Clearing the
// stack first drops its pointers to topicTitle and the paragraphs.
HelpContent::~HelpContent()
{
    stack.clear();
    contentViewport.setViewedComponent (nullptr, false);
    sidebarViewport.setViewedComponent (nullptr, false);
}

// No range check. The index must be within 0 and the number of sections minus one, or the vector
// is read out of bounds.
juce::Button& HelpContent::getTopicButton (int index)
{
    return *topicButtons[(size_t) index];
}

// Unlike getTopicButton, this rejects an out-of-range index and leaves the current topic and
// buttons as they were.
void HelpContent::showTopic (int index)
{
    const auto& sections = getHelpSections();
    if (index < 0 || index >= (int) sections.size())
        return;

    // The lit button follows shown: exactly one button is on, without notifying listeners.
    shown = index;
    for (size_t i = 0; i < topicButtons.size(); ++i)
        topicButtons[i]->setToggleState ((int) i == shown, juce::dontSendNotification);

    // The stack is cleared before the paragraphs are freed, so it never holds pointers to deleted
    // Paragraph objects.
    stack.clear();
    paragraphs.clear();

    const auto& section = sections[(size_t) index];
    topicTitle.setText (section.title);
    // The title gets a fixed height of 26 px in the stack. The paragraphs below are added without
    // a height argument.
    stack.add (&topicTitle, 26);
    for (const auto& text : section.paragraphs)
    {
        paragraphs.push_back (std::make_unique<Paragraph> (text, font (13, 0), colours::secondaryText,
                                                           juce::Justification::topLeft, 4.0f));
        stack.add (paragraphs.back().get());
    }

    // A new topic always starts scrolled to its title, even if the previous one had been scrolled
    // down.
    contentViewport.setViewPosition (0, 0);
    layOutContent();
}

// getMaximumVisibleWidth is the viewport's width less any vertical scroll bar shown. The first
// pass measures at the current width; resizing the holder can make the bar appear or disappear.
// For example, in the 469 px content area a topic taller than 480 px brings the bar in, so visible
// shrinks by the bar's thickness. The second pass then re-wraps the paragraphs and measures the
// height again at the narrower width.
void HelpContent::layOutContent()
{
    const int width = contentViewport.getMaximumVisibleWidth();
    const int height = stack.heightForWidth (width);
    contentHolder.setSize (width, height);
    stack.setBounds (0, 0, width, height);
    // Called explicitly because setBounds only relays out the stack when its size changes. After a
    // topic change the size can stay the same while the children are new.
    stack.resized();
    // The scroll bar may have come or gone with the new height.
    const int visible = contentViewport.getMaximumVisibleWidth();
    if (visible != width)
    {
        contentHolder.setSize (visible, stack.heightForWidth (visible));
        stack.setBounds (contentHolder.getLocalBounds());
        stack.resized();
    }
}

// Draws the 190 px sidebar column in the panel colour and a 1 px outline divider at x 190. This is
// why the content viewport starts at x 191.
void HelpContent::paint (juce::Graphics& g)
{
    g.fillAll (colours::background);
    g.setColour (colours::panel);
    g.fillRect (0, 0, 190, getHeight());
    g.setColour (colours::outline);
    g.fillRect (190, 0, 1, getHeight());
}

// Lays out the sidebar and content area from the current height.
void HelpContent::resized()
{
    const int n = (int) topicButtons.size();
    sidebarViewport.setBounds (0, 0, 190, getHeight());
    // Sidebar height is the 44 px heading band, 30 px per topic and a 10 px bottom margin. For 14
    // topics that is 44 + 420 + 10 = 474, just under the default 480, so no sidebar scroll bar at
    // the default size.
    sidebar->setSize (190, 44 + 30 * n + 10);
    // When the sidebar's scroll bar is visible, the buttons are narrowed by its thickness so they
    // do not run under it.
    const int buttonWidth = 190 - (sidebarViewport.getVerticalScrollBar().isVisible() ? sidebarViewport.getScrollBarThickness() : 0);
    for (int i = 0; i < n; ++i)
        topicButtons[(size_t) i]->setBounds (0, 44 + 30 * i, buttonWidth, 30);

    // The content gets everything right of the divider: 660 - 191 = 469 px wide at the default
    // size.
    contentViewport.setBounds (191, 0, getWidth() - 191, getHeight());
    // Relaid out because the viewport's width, and so every paragraph's wrapping and height, may
    // have changed.
    layOutContent();
}

//==============================================================================
AboutContent::AboutContent()
    : logo (juce::ImageFileFormat::loadFrom (TalvorImageData::AppIcon_png, (size_t) TalvorImageData::AppIcon_pngSize))
{
    // Opaque because paint fills the whole area with the background first.
    setOpaque (true);
    // Fixed size, which ReusableWindow takes on through setContentOwned.
    setSize (340, 400);
}

// Static, so it can be called without an AboutContent. With no application instance, or an empty
// version string, it falls back to 1.0. An application version "2.3.1" gives "v2.3.1".
juce::String AboutContent::versionText()
{
    juce::String version;
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        version = application->getApplicationVersion();
    return "v" + (version.isEmpty() ? juce::String ("1.0") : version);
}

void AboutContent::paint (juce::Graphics& g)
{
    g.fillAll (colours::background);
    // If the embedded PNG failed to decode, the image is invalid and the logo is skipped instead
    // of drawn.
    if (logo.isValid())
        g.drawImage (logo, juce::Rectangle<float> (60.0f, 40.0f, 220.0f, 220.0f), juce::RectanglePlacement::centred);

    // The wordmark band starts at y 278, below the logo's bottom edge at 260, and spans the full
    // width.
    drawWordmark (g, juce::Rectangle<float> (0.0f, 278.0f, (float) getWidth(), 36.0f), 28.0f, juce::Justification::centred);

    g.setColour (colours::secondaryText);
    g.setFont (font (10, 0));
    g.drawText (versionText(), juce::Rectangle<int> (0, 320, getWidth(), 14), juce::Justification::centred, false);
}
} // namespace talvor::ui
