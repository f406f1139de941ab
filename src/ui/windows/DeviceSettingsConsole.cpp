// The devices page's console sections: the OSC link to a mixing console (profile, address,
// port, status, what the program follows, channel mapping, mute groups, channel names and
// the three group faders), the X-Touch surface and the SQ link.

#include "ui/windows/DeviceSettingsContent.h"

#include "control/ControlCenter.h"
#include "control/XTouchLink.h"
#include "control/XTouchSurface.h"
#include "engine/Engine.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Palette.h"

#include <climits>

namespace talvor::ui
{
namespace
{
// The literals passed here carry UTF-8 byte sequences; fromUTF8 decodes them, where juce::String's
// plain const char* constructor expects ASCII only.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// Both refresh methods call this for every conditional control on each pass, so a component's
// visibility is touched only when it actually differs.
void setVisibleIfChanged (juce::Component& c, bool visible)
{
    if (c.isVisible() != visible)
        c.setVisible (visible);
}

/** The leading decimal number of a text, 0 when it has none. */
int leadingNumber (const juce::String& text)
{
    // Leading spaces are skipped, and then only the unbroken run of digits counts, clamped to
    // INT_MAX. " 2223x" gives 2223, "abc" and "-5" give 0, and a very long run of nines gives
    // INT_MAX.
    const auto digits = text.trimStart().initialSectionContainingOnly ("0123456789");
    return digits.isEmpty() ? 0 : (int) juce::jmin<juce::int64> (digits.getLargeIntValue(), INT_MAX);
}

// Profiles 2 and 3 switch the page to its listening form: the host caption reads Listen IP and the
// status says Listening. The mute, name and select address fields can then appear, and the fader
// feedback toggles hide.
bool listens (int profile) { return profile == 2 || profile == 3; }

// Shown under the Lead/Backing template only while that switch is on; refreshOSC sets its
// visibility.
const char* const vocalRoleSwitchParagraph =
    "Send an argument with the message: 1 (or True) sets that channel to Lead, 0 (or False) sets it to Backing. Not a "
    "toggle -- re-sending the same value again is safe and does nothing.";
// Shown under the lead-mode address only while the lead-mode switch is on.
const char* const leadModeSwitchParagraph =
    "Send an argument with the message: 1 (or True) sets Single Lead mode, 0 (or False) sets Multiple Lead mode. Not a "
    "toggle -- re-sending the same value again is safe and does nothing.";

const char* const paragraphM =
    "Which console channel drives each TALVOR channel. Leave a field empty and the channel follows its own position, "
    "which is how TALVOR has always behaved -- set a number only where the patch differs (TALVOR channel 1 fed from "
    "WING channel 5, say). One list, not one per feature: a channel's physical console patch is a single fact, so it "
    "drives Mute-follow, Talvorize-follows-SELECT, the Lead/Backing switch and SQ Mute-follow together. Typing a number "
    "that another channel already has explicitly set clears it there, so two channels can't end up listening to the "
    "same console channel by accident -- a channel merely sitting on that number by default is left alone.";

const char* const paragraphG =
    "Links mutes between channels ON THE CONSOLE, for split inputs: type \"1, 13\" and muting either channel mutes the "
    "other. Nothing in TALVOR's own mixer is involved -- this is the desk talking to itself through TALVOR -- so it is "
    "independent of \"Follow console Mute\" above. These are console channel numbers, so a channel beyond this "
    "session's channel count is fine (on a split input the second channel usually is). Any separator works and "
    "duplicates are removed; a group needs at least two channels to do anything. TALVOR never relays the echo of its "
    "own write, so a linked pair can't ping-pong. Needs the console's IP (WING/X32), since writing back is how the link "
    "is made.";

const char* const paragraphN =
    "TALVOR can take its channel names from the console, so the desk and the automix agree without typing anything "
    "twice. Names arrive whenever the engineer renames a channel, and TALVOR asks for all of them once when it "
    "connects. A console channel with no name is left alone -- your own name for that strip stays -- so only the "
    "channels actually in use are renamed. Mapping is the usual strict 1-to-1 (console channel N -> TALVOR channel N). "
    "This replaces names in the session, so if you have named the strips yourself, leave it off.";

const char* const paragraphF =
    "Lead, Backing and Crowd Boost can follow three faders on the console. On a WING they are DCA 14, 15 and 16 out of "
    "the box -- nothing to learn. Anywhere else (or to use different faders), press Learn and move the fader you want. "
    "The fader's 0 dB position is TALVOR's 0: Lead and Backing read the fader's own dB 1:1 down to -24 and up to +12, "
    "and Crowd Boost is off at 0 dB and rises to +3 dB per doubling, so a fader left at unity changes nothing. A "
    "console that sends only a normalised position instead of dB (an X32 does) is spread across the same ranges, "
    "anchored at the same unity point. With feedback on, TALVOR writes values back, so a motor fader follows a "
    "snapshot recall or a change made in the app -- and it labels the faders LEAD, BACKING and CROWD BOOST on the "
    "desk. A value that arrives from the console is never echoed back to it, so the two can't push each other around. "
    "Feedback needs the console's IP (WING/X32), since in listen mode TALVOR has no address to send to.";

const char* const paragraphW =
    "WING and X32/M32 use real, documented Mute addresses automatically -- just pick the profile, enter the console's "
    "IP, and turn on the toggle above. DiGiCo's Generic OSC (and Custom/Other, which also covers Yamaha TF and Allen & "
    "Heath -- neither has a built-in preset here; A&H has no native OSC support at all, and Yamaha TF's real OSC "
    "support couldn't be confirmed) has no fixed address scheme, so type in whatever address your console sends, with "
    "{ch} where the channel number goes -- the engineer sets that mapping on the console itself. Channel mapping is "
    "always a strict 1-to-1 (console channel N -> TALVOR channel N). If the OSC link drops, channels stay exactly as "
    "they last were -- TALVOR never changes Bypass or Lead/Backing on its own just because the connection was lost. "
    "WING is verified on real hardware (WING Compact, firmware 3.1): its Mute address, its polarity and its subscribe "
    "syntax all behave as set up here. The X32/M32 Mute polarity and SELECT address are still only researched from "
    "docs -- verify against a real desk and adjust the Invert checkbox above if needed. \"Talvorize follows console "
    "SELECT\" points the Talvorize window at whichever channel the operator selects on the desk; on WING and X32 the "
    "address is built in, and on DiGiCo/Custom you type the address your console sends (the channel is an argument "
    "there, so there is no {ch} in it). To control TALVOR from QLab (or any other show-control OSC source): pick "
    "Custom/Other above, enter a Port (a Listen IP usually isn't needed), turn on the recall/Talvorize toggles above, "
    "then use the Learn buttons on the Snapshots panel and the Talvorize OSC Triggers list above -- fire the QLab OSC "
    "cue once while a Learn is armed and its address is captured automatically, no manual address typing needed.";

const char* const paragraphS =
    "An SQ has no OSC at all -- Allen & Heath's own forum request for it has been open since 2018 -- but it does expose "
    "a MIDI-over-TCP connection on a fixed port, 51325, carrying the same NRPN messages as its physical MIDI port. "
    "Enter the console's IP and turn Mute-follow on; the port field can stay empty for 51325. Which TALVOR channel "
    "each SQ channel drives comes from the Console Channel Mapping below, exactly as it does for a WING or X32. Only "
    "Mute is supported: no documented SELECT/PAFL message was found to drive Talvorize, and scene recall needs "
    "Bank/Program Change handling that isn't built. UNVERIFIED ON HARDWARE -- no SQ was available to either build. It "
    "assumes the console mirrors every mute press to a connected client with no subscribe step, the way a hardware "
    "MIDI OUT does. If nothing arrives, that assumption is the first thing to check, along with whether "
    "MIDI-over-TCP has to be enabled on the console itself.";

// Built at run time rather than held as a constant because it splices in XTouchLink::defaultPort,
// so the text always names that value.
juce::String xtouchIntroText()
{
    return "Faders are channel trim, the main fader is the master Volume, MUTE mutes, SOLO is BYP, SELECT opens "
           "Talvorize (and closes it again on the same channel), REC steps Lead / Backing / off, the encoders nudge "
           "trim by 0.5 dB and push to unity, and BANK / CHANNEL move the eight strips. The scribble strips show the "
           "channel name, its trim and its state by colour. No driver and no MIDI setup: the X-Touch sends UDP "
           "straight to this machine on port "
         + juce::String (XTouchLink::defaultPort)
         + ". If a firewall runs on this machine (nftables, ufw, firewalld), allow incoming UDP on that port -- if no "
           "X-Touch ever appears, a blocked port is the first thing to check.";
}

/** A status line that shows its tooltip when hovered (plain texts let clicks through). */
std::unique_ptr<Text> makeStatusText (const juce::Font& f, const juce::String& id)
{
    // Starts as "Off" in the secondary colour, the same look showLinkStatus gives the off state,
    // until the first refresh. Intercepting clicks on itself, though not on children, lets
    // hovering reach the tooltip.
    auto text = std::make_unique<Text> ("Off", f, colours::secondaryText, juce::Justification::centredLeft);
    text->setInterceptsMouseClicks (true, false);
    text->setComponentID (id);
    return text;
}

std::unique_ptr<TextField> makeField (const juce::Font& f, const juce::String& placeholder, const juce::String& id)
{
    auto field = std::make_unique<TextField> (f, placeholder, false, juce::Justification::centredLeft);
    field->setComponentID (id);
    return field;
}

/** The status of a console link in words and colour; an unknown state changes nothing. */
void showLinkStatus (Text& text, const OSCConnectionStatus& status, const juce::String& upText)
{
    // Only the four known states are handled; any other value keeps the previous text and colour.
    switch (status.state)
    {
        case OSCConnectionStatus::off:
            text.setText ("Off");
            text.setColour (colours::secondaryText);
            break;
        case OSCConnectionStatus::connecting:
            text.setText (utf8 ("Connecting\xe2\x80\xa6"));
            text.setColour (colours::yellow);
            break;
        case OSCConnectionStatus::up:
            text.setText (upText);
            text.setColour (colours::accent);
            break;
        case OSCConnectionStatus::error:
            text.setText ("Failed");
            text.setColour (colours::red);
            break;
        default:
            break;
    }
}
} // namespace

// Lists only IPv4 addresses other than any and loopback, each once, in the order the system
// returns them. One address A yields "this machine: A", two yield "A or B", and none end that
// sentence with a plain full stop before the encoder hint.
juce::String DeviceSettingsContent::xtouchSetupText (const juce::Array<juce::IPAddress>& addresses)
{
    juce::StringArray shown;
    for (const auto& address : addresses)
        if (! address.isIPv6 && address != juce::IPAddress::any() && address != juce::IPAddress::local())
            shown.addIfNotAlreadyThere (address.toString());

    return utf8 ("To set the unit up: hold CH1 SELECT while switching it on, then encoder 1 \xe2\x86\x92 Xctl, encoder 2 "
                 "\xe2\x86\x92 Network, encoder 3 steps through the network pages. Turn DHCP off unless this network "
                 "really has a DHCP server, give the X-Touch its own IP and mask, and set \"Slv IP\" to this machine")
         + (shown.isEmpty() ? juce::String (".") : ": " + shown.joinIntoString (" or "))
         + " (encoders 4-7 type the four numbers). Press CH1 SELECT again to save. Do NOT press the channel-8 encoder "
           "(\"scan\") -- that looks for a Behringer mixer instead of using Slv IP. Firmware 1.15 or newer.";
}

//==============================================================================
void DeviceSettingsContent::buildOSC()
{
    // The getters, setters and onChange lambdas below hold references to the control centre or to
    // this page, so both must outlive the rows built here.
    auto& cc = controlCenter;
    // Wraps a getter and setter in a ToggleRow and gives it a component ID. The row shows its
    // state through the getter whenever refresh() is called on it, and its setter writes straight
    // to the control centre.
    const auto toggle = [] (const juce::String& label, std::function<bool()> get, std::function<void (bool)> set,
                            const juce::String& id)
    {
        auto row = std::make_unique<ToggleRow> (label, std::move (get), std::move (set));
        row->setComponentID (id);
        return row;
    };

    addTitle ("OSC Console Integration");

    juce::StringArray profiles;
    // Item values equal the profile indices 0 to 3, so onChange passes the chosen index straight
    // to setOSCConsoleProfile. refreshOSC later reselects whatever profile the control centre
    // holds.
    for (int p = 0; p < 4; ++p)
        profiles.add (ControlCenter::getConsoleProfileDisplayName (p));
    profileList.setItems (profiles, { 0, 1, 2, 3 });
    profileList.setComponentID ("devices.oscProfile");
    profileList.setWantsKeyboardFocus (false);
    profileList.onChange = [this] (int profile) { controlCenter.setOSCConsoleProfile (profile); };
    stack.add (&profileList, 24, 260);

    oscHostField = makeField (font (12, 0), "e.g. 192.168.1.50", "devices.oscHost");
    oscHostField->onChange = [this] (const juce::String& text) { controlCenter.setOSCHost (text); };
    oscPortField = makeField (font (12, 0), "2223", "devices.oscPort");
    // At most five digits, so the port cannot exceed 99999. An emptied field sends
    // leadingNumber("") = 0, which refreshOSC then shows as an empty field with the profile's
    // default port as its placeholder.
    oscPortField->setInputRestrictions (5, "0123456789");
    oscPortField->onChange = [this] (const juce::String& text) { controlCenter.setOSCPort (leadingNumber (text)); };
    oscStatus = makeStatusText (font (10, 3), "devices.oscStatus");

    // Captioned and the row keep plain pointers; the unique_ptr members own the fields and
    // captions, so they must live as long as oscRow.
    oscHostCaptioned = std::make_unique<Captioned> ("Console IP Address", oscHostField.get());
    oscPortCaptioned = std::make_unique<Captioned> ("Port", oscPortField.get());
    oscStatusCaptioned = std::make_unique<Captioned> ("Status", oscStatus.get());
    oscRow.add (oscHostCaptioned.get(), 160);
    oscRow.add (oscPortCaptioned.get(), 80);
    oscRow.add (oscStatusCaptioned.get(), 120);
    stack.add (&oscRow, 40, 0);
    addDivider();

    // What the program follows.
    muteFollowToggle = toggle (utf8 ("Follow console Mute \xe2\x86\x92 TALVOR Bypass"),
                               [&cc] { return cc.isOSCMuteFollowEnabled(); },
                               [&cc] (bool on) { cc.setOSCMuteFollowEnabled (on); }, "devices.oscMuteFollow");
    stack.add (muteFollowToggle.get(), 35, 0);
    // Visible only in the listening profiles; refreshOSC still keeps its text current while it is
    // hidden.
    muteTemplateField = makeField (monoFont (11, 0), "Mute address template, e.g. /ch/{ch}/mute", "devices.oscMuteTemplate");
    muteTemplateField->onChange = [&cc] (const juce::String& text) { cc.setOSCMuteAddressTemplate (text); };
    stack.add (muteTemplateField.get(), 24, 300);
    invertToggle = toggle ("Invert (argument 1 = channel ON, not muted)", [&cc] { return cc.isOSCMuteInvertPolarity(); },
                           [&cc] (bool on) { cc.setOSCMuteInvertPolarity (on); }, "devices.oscInvert");
    stack.add (invertToggle.get(), 35, 0);
    addDivider();

    vocalRoleToggle = toggle ("Lead/Backing switch via OSC", [&cc] { return cc.isOSCVocalRoleSwitchEnabled(); },
                              [&cc] (bool on) { cc.setOSCVocalRoleSwitchEnabled (on); }, "devices.oscVocalRoleSwitch");
    stack.add (vocalRoleToggle.get(), 35, 0);
    // This template field and the paragraph below it appear only while the Lead/Backing switch is
    // on.
    vocalRoleTemplateField = makeField (monoFont (11, 0), "Switch address template, e.g. /ch/{ch}/solo",
                                        "devices.oscVocalRoleTemplate");
    vocalRoleTemplateField->onChange = [&cc] (const juce::String& text) { cc.setOSCVocalRoleSwitchAddressTemplate (text); };
    stack.add (vocalRoleTemplateField.get(), 24, 300);
    vocalRoleParagraph = makeParagraph (vocalRoleSwitchParagraph, colours::secondaryText);
    stack.add (vocalRoleParagraph, 0, 0);
    addDivider();

    leadModeToggle = toggle ("Set Single/Multiple Lead via OSC", [&cc] { return cc.isOSCLeadModeSwitchEnabled(); },
                             [&cc] (bool on) { cc.setOSCLeadModeSwitchEnabled (on); }, "devices.oscLeadModeSwitch");
    stack.add (leadModeToggle.get(), 35, 0);
    // Appears with its paragraph only while the lead-mode switch is on.
    leadModeAddressField = makeField (monoFont (11, 0), "Switch address, e.g. /talvor/leadmode", "devices.oscLeadModeAddress");
    leadModeAddressField->onChange = [&cc] (const juce::String& text) { cc.setOSCLeadModeSwitchAddress (text); };
    stack.add (leadModeAddressField.get(), 24, 300);
    leadModeParagraph = makeParagraph (leadModeSwitchParagraph, colours::secondaryText);
    stack.add (leadModeParagraph, 0, 0);
    addDivider();

    recallToggle = toggle ("Recall Scenes via OSC", [&cc] { return cc.isOSCSnapshotRecallEnabled(); },
                           [&cc] (bool on) { cc.setOSCSnapshotRecallEnabled (on); }, "devices.oscRecall");
    stack.add (recallToggle.get(), 35, 0);
    talvorizeToggle = toggle ("Fire Talvorize via OSC", [&cc] { return cc.isOSCTalvorizeEnabled(); },
                              [&cc] (bool on) { cc.setOSCTalvorizeEnabled (on); }, "devices.oscTalvorize");
    stack.add (talvorizeToggle.get(), 35, 0);
    selectFollowToggle = toggle ("Talvorize follows console SELECT", [&cc] { return cc.isOSCTalvorizeFollowSelectEnabled(); },
                                 [&cc] (bool on) { cc.setOSCTalvorizeFollowSelectEnabled (on); }, "devices.oscSelectFollow");
    stack.add (selectFollowToggle.get(), 35, 0);
    // The select address and the one-based toggle appear only when select-follow is on and the
    // profile listens.
    selectAddressField = makeField (monoFont (11, 0), "Select address, e.g. /$ctl/$stat/selidx", "devices.oscSelectAddress");
    selectAddressField->onChange = [&cc] (const juce::String& text) { cc.setOSCSelectAddress (text); };
    stack.add (selectAddressField.get(), 24, 300);
    oneBasedToggle = toggle ("Console counts channels from 1 (not 0)", [&cc] { return cc.isOSCSelectOneBased(); },
                             [&cc] (bool on) { cc.setOSCSelectOneBased (on); }, "devices.oscOneBased");
    stack.add (oneBasedToggle.get(), 35, 0);
    addDivider();

    // Console channel mapping.
    addTitle ("Console Channel Mapping");
    addParagraph (paragraphM, colours::secondaryText);
    // One row for each channel the engine has while the page is built; refreshOSC walks these rows
    // and never adds any.
    for (int c = 0; c < engine.getNumChannels(); ++c)
    {
        ChannelNumberRow r;
        r.row = std::make_unique<HRow> (28, 10);
        r.label = std::make_unique<Text> ("Ch " + juce::String (c + 1), font (12, 0), colours::secondaryText,
                                          juce::Justification::centredLeft);
        // The placeholder is the 1-based position, the number an empty field falls back to, while
        // the component ID uses the 0-based index. Three digits cap the number at 999.
        r.field = makeField (monoFont (11, 0), juce::String (c + 1), "devices.consoleNumber." + juce::String (c));
        r.field->setInputRestrictions (3, "0123456789");
        // An empty or blank field clears the explicit number (nullopt), so the channel follows its
        // position again. Otherwise the leading digits are stored: " 07" sets 7.
        r.field->onChange = [this, c] (const juce::String& text)
        {
            const auto trimmed = text.trim();
            if (trimmed.isEmpty())
                engine.setChannelConsoleNumber (c, std::nullopt);
            else
                engine.setChannelConsoleNumber (c, leadingNumber (trimmed));
        };
        r.row->add (r.label.get(), 110);
        r.row->add (r.field.get(), 70);
        stack.add (r.row.get(), 28, 0);
        channelNumberRows.push_back (std::move (r));
    }
    addDivider();

    buildXTouchAndSQ();

    // Console mute groups.
    addTitle ("Console Mute Groups (split inputs)");
    muteGroupsToggle = toggle ("Enable console mute groups", [&cc] { return cc.isOSCMuteGroupsEnabled(); },
                               [&cc] (bool on) { cc.setOSCMuteGroupsEnabled (on); }, "devices.oscMuteGroups");
    stack.add (muteGroupsToggle.get(), 35, 0);
    // All 24 rows are built up front; refreshOSC fills them from the stored groups and shows only
    // the used ones plus one spare.
    for (int j = 0; j < 24; ++j)
    {
        MuteGroupRow r;
        r.row = std::make_unique<HRow> (30, 10);
        r.label = std::make_unique<Text> ("Group " + juce::String (j + 1), font (12, 0), colours::secondaryText,
                                          juce::Justification::centredLeft);
        r.field = makeField (monoFont (11, 0), j == 0 ? "e.g. 1, 13" : "", "devices.muteGroup." + juce::String (j));
        // Any edit re-sends the whole list, not just this row; see commitMuteGroups.
        r.field->onChange = [this] (const juce::String&) { commitMuteGroups(); };
        r.row->add (r.label.get(), 70);
        r.row->add (r.field.get(), 220);
        r.row->setComponentID ("devices.muteGroupRow." + juce::String (j));
        stack.add (r.row.get(), 30, 0);
        muteGroupRows.push_back (std::move (r));
    }
    addParagraph (paragraphG, colours::secondaryText);
    addDivider();

    // Channel names.
    channelNamesToggle = toggle ("Take channel names from the console", [&cc] { return cc.isOSCChannelNamesEnabled(); },
                                 [&cc] (bool on) { cc.setOSCChannelNamesEnabled (on); }, "devices.oscChannelNames");
    stack.add (channelNamesToggle.get(), 35, 0);
    nameTemplateField = makeField (monoFont (11, 0), "Channel name address, e.g. /ch/{ch}/name", "devices.oscNameTemplate");
    nameTemplateField->onChange = [&cc] (const juce::String& text) { cc.setOSCChannelNameTemplate (text); };
    stack.add (nameTemplateField.get(), 24, 300);
    addParagraph (paragraphN, colours::secondaryText);
    addDivider();

    // Group faders.
    faderFollowToggle = toggle ("Lead / Backing / Crowd Boost follow console faders",
                                [&cc] { return cc.isOSCFaderFollowEnabled(); },
                                [&cc] (bool on) { cc.setOSCFaderFollowEnabled (on); }, "devices.oscFaderFollow");
    stack.add (faderFollowToggle.get(), 35, 0);
    const char* const faderNames[] = { "Lead", "Backing", "Crowd Boost" };
    // Index g is the group number passed to the control centre and matches faderNames: 0 Lead, 1
    // Backing, 2 Crowd Boost.
    for (int g = 0; g < 3; ++g)
    {
        FaderRow r;
        r.row = std::make_unique<HRow> (30, 10);
        r.label = std::make_unique<Text> (faderNames[g], font (12, 0), colours::secondaryText, juce::Justification::centredLeft);
        r.address = std::make_unique<Text> ("", monoFont (11, 0), colours::text, juce::Justification::centredLeft);
        r.address->setComponentID ("devices.faderAddress." + juce::String (g));
        r.learn = std::make_unique<ConsoleButton> ("Learn", 12.0f);
        r.learn->setComponentID ("devices.faderLearn." + juce::String (g));
        r.learn->onClick = [this, g]
        {
            // Learn acts as a toggle: a press on the group already being learned cancels, and any
            // other press starts learning for this group.
            if (controlCenter.getFaderLearnGroup() == g)
                controlCenter.cancelFaderLearn();
            else
                controlCenter.beginFaderLearn (g);
        };
        r.clear = std::make_unique<ConsoleButton> ("Clear", 12.0f);
        r.clear->setComponentID ("devices.faderClear." + juce::String (g));
        // Clear removes only the custom address; refreshOSC enables the button only while one is
        // set.
        r.clear->onClick = [this, g] { controlCenter.clearGroupFaderAddress (g); };
        // The address takes what the label and the two buttons leave, so that Clear stays
        // whole beside the scroll bar.
        r.row->add (r.label.get(), 110);
        r.row->add (r.address.get(), -1);
        r.row->add (r.learn.get(), 64);
        r.row->add (r.clear.get(), 64);
        r.row->setComponentID ("devices.faderRow." + juce::String (g));
        stack.add (r.row.get(), 30, 0);
        faderRows.push_back (std::move (r));
    }
    // Shown only while a fader learn is armed; refreshOSC sets its visibility from
    // getFaderLearnGroup.
    faderPrompt = std::make_unique<Text> (utf8 ("Move the fader you want to assign\xe2\x80\xa6"), font (10, 0),
                                          colours::yellow, juce::Justification::centredLeft);
    faderPrompt->setComponentID ("devices.faderPrompt");
    stack.add (faderPrompt.get(), 14, 0);
    // Hidden in listening profiles; the naming toggle below also needs feedback switched on.
    faderFeedbackToggle = toggle ("Send values back to the console (motor faders follow TALVOR)",
                                  [&cc] { return cc.isOSCFaderFeedbackEnabled(); },
                                  [&cc] (bool on) { cc.setOSCFaderFeedbackEnabled (on); }, "devices.oscFaderFeedback");
    stack.add (faderFeedbackToggle.get(), 35, 0);
    nameFadersToggle = toggle ("Name those faders on the console", [&cc] { return cc.isOSCNameConsoleFaders(); },
                               [&cc] (bool on) { cc.setOSCNameConsoleFaders (on); }, "devices.oscNameFaders");
    stack.add (nameFadersToggle.get(), 35, 0);
    addParagraph (paragraphF, colours::secondaryText);
    addParagraph (paragraphW, colours::secondaryText);
}

// Called from the middle of buildOSC, so these sections land between the channel mapping and the
// mute groups, because the stack shows components in the order they are added.
void DeviceSettingsContent::buildXTouchAndSQ()
{
    auto& cc = controlCenter;

    addTitle ("Behringer X-Touch (network, Xctl mode)");
    // The getter checks that the xtouch.isEnabled hook is set before calling it and reads off
    // without one. The setter goes through setXTouchEnabled so that the page refreshes at once.
    xtouchToggle = std::make_unique<ToggleRow> ("Use a Behringer X-Touch on the network",
                                                [this] { return xtouch.isEnabled && xtouch.isEnabled(); },
                                                [this] (bool on) { setXTouchEnabled (on); });
    xtouchToggle->setComponentID ("devices.xtouch");
    stack.add (xtouchToggle.get(), 35, 0);
    xtouchStatus = makeStatusText (font (10, 0), "devices.xtouchStatus");
    xtouchStatusCaptioned = std::make_unique<Captioned> ("Status", xtouchStatus.get());
    xtouchRow.add (xtouchStatusCaptioned.get(), 420);
    stack.add (&xtouchRow, 40, 0);
    addParagraph (xtouchIntroText(), colours::secondaryText);
    // The machine's addresses are read once per page.
    auto* setup = makeParagraph (xtouchSetupText (juce::IPAddress::getAllAddresses (false)), colours::secondaryText);
    setup->setComponentID ("devices.xtouchSetup");
    stack.add (setup, 0, 0);
    addDivider();

    addTitle ("SQ Console Integration (Allen & Heath, MIDI over TCP)");
    sqHostField = makeField (monoFont (11, 0), "e.g. 192.168.1.70", "devices.sqHost");
    sqHostField->onChange = [&cc] (const juce::String& text) { cc.setSQHost (text); };
    // Same rules as the OSC port: five digits at most, and an emptied field sends 0;
    // refreshXTouchAndSQ shows a stored 0 as empty, with the placeholder port.
    sqPortField = makeField (monoFont (11, 0), "51325", "devices.sqPort");
    sqPortField->setInputRestrictions (5, "0123456789");
    sqPortField->onChange = [&cc] (const juce::String& text) { cc.setSQPort (leadingNumber (text)); };
    sqStatus = makeStatusText (font (12, 0), "devices.sqStatus");
    sqHostCaptioned = std::make_unique<Captioned> ("SQ IP Address", sqHostField.get());
    sqPortCaptioned = std::make_unique<Captioned> ("Port", sqPortField.get());
    sqStatusCaptioned = std::make_unique<Captioned> ("Status", sqStatus.get());
    sqRow.add (sqHostCaptioned.get(), 160);
    sqRow.add (sqPortCaptioned.get(), 80);
    sqRow.add (sqStatusCaptioned.get(), 120);
    stack.add (&sqRow, 40, 0);
    sqFollowToggle = std::make_unique<ToggleRow> (utf8 ("Follow SQ Mute \xe2\x86\x92 TALVOR Bypass"),
                                                  [&cc] { return cc.isSQMuteFollowEnabled(); },
                                                  [&cc] (bool on) { cc.setSQMuteFollowEnabled (on); });
    sqFollowToggle->setComponentID ("devices.sqFollow");
    stack.add (sqFollowToggle.get(), 35, 0);
    addParagraph (paragraphS, colours::secondaryText);
    addDivider();
}

//==============================================================================
void DeviceSettingsContent::refreshOSC()
{
    auto& cc = controlCenter;
    // The profile is read once per refresh; listening then decides the captions, the status words
    // and which optional controls appear below.
    const int profile = cc.getOSCConsoleProfile();
    const bool listening = listens (profile);

    // 1. - 3.
    profileList.setSelectedValue (profile);
    oscHostCaptioned->caption.setText (listening ? "Listen IP (usually not needed)" : "Console IP Address");
    oscHostField->setTextUnlessFocused (cc.getOSCHost());

    // 4. The empty port field names the profile's own port.
    const juce::String defaultPort (ControlCenter::getDefaultOSCPort (profile));
    // Runs only when the profile's default port differs from the current placeholder. The explicit
    // repaint makes a placeholder-only change visible, and the check spares a repaint on every
    // refresh.
    if (oscPortField->getTextToShowWhenEmpty() != defaultPort)
    {
        oscPortField->setTextToShowWhenEmpty (defaultPort, colours::secondaryText);
        oscPortField->repaint();
    }
    // A port of 0 or less shows as empty, so the placeholder stands in for it.
    oscPortField->setTextUnlessFocused (cc.getOSCPort() > 0 ? juce::String (cc.getOSCPort()) : juce::String());

    // 5.
    const auto status = cc.getOSCStatus();
    showLinkStatus (*oscStatus, status, listening ? "Listening" : "Connected");
    // The error message becomes the tooltip only in the error state; any other state clears it.
    oscStatus->setTooltip (status.state == OSCConnectionStatus::error ? status.message : juce::String());

    // 6.
    for (auto* t : { muteFollowToggle.get(), invertToggle.get(), vocalRoleToggle.get(), leadModeToggle.get(),
                     recallToggle.get(), talvorizeToggle.get(), selectFollowToggle.get() })
        t->refresh();

    // 7. Console numbers set explicitly; empty where a channel follows its position.
    for (int c = 0; c < (int) channelNumberRows.size(); ++c)
    {
        // getChannel may return null for an index past the engine's channels; such a row shows
        // empty, like a channel that follows its position.
        const auto* channel = engine.getChannel (c);
        const auto number = channel != nullptr ? channel->consoleChannelNumber : std::nullopt;
        channelNumberRows[(size_t) c].field->setTextUnlessFocused (number.has_value() ? juce::String (*number) : juce::String());
    }

    // 8.
    refreshXTouchAndSQ();

    // 9. The stored groups and one empty row for a new one.
    muteGroupsToggle->refresh();
    const auto groups = cc.getOSCMuteGroups();
    const bool groupsOn = cc.isOSCMuteGroupsEnabled();
    for (int j = 0; j < (int) muteGroupRows.size(); ++j)
    {
        auto& r = muteGroupRows[(size_t) j];
        // Row j shows group j and is visible when groups are on and j <= groups.size(), which
        // leaves one blank row after the last group. With two groups, rows 0 and 1 show them, row
        // 2 is the spare and rows 3–23 hide; with 24 or more groups no spare remains.
        r.field->setTextUnlessFocused (j < groups.size() ? groups[j] : juce::String());
        setVisibleIfChanged (*r.row, groupsOn && j <= groups.size());
    }

    // 10.
    channelNamesToggle->refresh();
    // Appears only when names come from the console and the profile listens; its text is refreshed
    // even while hidden.
    setVisibleIfChanged (*nameTemplateField, cc.isOSCChannelNamesEnabled() && listening);
    nameTemplateField->setTextUnlessFocused (cc.getOSCChannelNameTemplate());

    // 11. - 13. Group faders.
    faderFollowToggle->refresh();
    faderFeedbackToggle->refresh();
    nameFadersToggle->refresh();
    // Holds the group being learned, if any; it lights that group's Learn button and shows the
    // prompt.
    const auto learning = cc.getFaderLearnGroup();
    setVisibleIfChanged (*faderPrompt, learning.has_value());
    const bool follow = cc.isOSCFaderFollowEnabled();
    for (int g = 0; g < (int) faderRows.size(); ++g)
    {
        auto& r = faderRows[(size_t) g];
        const auto address = cc.getGroupFaderAddress (g);
        // The shown address comes from getGroupFaderAddress, while Clear depends on
        // getCustomGroupFaderAddress, so a row can show an address while Clear stays disabled.
        // With no address at all, the not-assigned text is shown.
        r.address->setText (address.isNotEmpty() ? address : utf8 ("\xe2\x80\x94 not assigned"));
        r.learn->setLit (learning == g);
        setVisibleIfChanged (*r.row, follow);
        const bool clearable = cc.getCustomGroupFaderAddress (g).isNotEmpty();
        // The enabled state is changed only when it differs from clearable.
        if (r.clear->isEnabled() != clearable)
            r.clear->setEnabled (clearable);
    }
    // Feedback is offered only with fader-follow on and outside the listening profiles; naming the
    // faders also needs feedback enabled.
    setVisibleIfChanged (*faderFeedbackToggle, follow && ! listening);
    setVisibleIfChanged (*nameFadersToggle, follow && ! listening && cc.isOSCFaderFeedbackEnabled());

    // 14.
    oneBasedToggle->refresh();
    // Both select controls need select-follow on and a listening profile.
    const bool selectFields = cc.isOSCTalvorizeFollowSelectEnabled() && listening;
    setVisibleIfChanged (*oneBasedToggle, selectFields);
    setVisibleIfChanged (*selectAddressField, selectFields);
    selectAddressField->setTextUnlessFocused (cc.getOSCSelectAddress());

    // 15. - 17.
    setVisibleIfChanged (*muteTemplateField, listening);
    muteTemplateField->setTextUnlessFocused (cc.getOSCMuteAddressTemplate());
    const bool vocalRoleOn = cc.isOSCVocalRoleSwitchEnabled();
    setVisibleIfChanged (*vocalRoleTemplateField, vocalRoleOn);
    setVisibleIfChanged (*vocalRoleParagraph, vocalRoleOn);
    vocalRoleTemplateField->setTextUnlessFocused (cc.getOSCVocalRoleSwitchAddressTemplate());
    const bool leadModeOn = cc.isOSCLeadModeSwitchEnabled();
    setVisibleIfChanged (*leadModeAddressField, leadModeOn);
    setVisibleIfChanged (*leadModeParagraph, leadModeOn);
    leadModeAddressField->setTextUnlessFocused (cc.getOSCLeadModeSwitchAddress());
}

void DeviceSettingsContent::refreshXTouchAndSQ()
{
    auto& cc = controlCenter;

    // 1.
    sqFollowToggle->refresh();
    xtouchToggle->refresh();

    // 2.
    if (auto* surface = getXTouchSurface())
    {
        xtouchStatus->setText (surface->getStatusText());
        // A status outside the four listed ones leaves the colour unchanged.
        switch (surface->getStatus())
        {
            case XTouchSurface::statusOff:       xtouchStatus->setColour (colours::secondaryText); break;
            case XTouchSurface::statusWaiting:   xtouchStatus->setColour (colours::yellow); break;
            case XTouchSurface::statusConnected: xtouchStatus->setColour (colours::accent); break;
            case XTouchSurface::statusError:     xtouchStatus->setColour (colours::red); break;
            default: break;
        }
    }

    // 3. - 5.
    sqHostField->setTextUnlessFocused (cc.getSQHost());
    // Unlike the OSC port, any non-zero value is shown here, negatives included.
    sqPortField->setTextUnlessFocused (cc.getSQPort() != 0 ? juce::String (cc.getSQPort()) : juce::String());
    const auto status = cc.getSQStatus();
    showLinkStatus (*sqStatus, status, "Connected");
    // Unlike the OSC status, the tooltip here always carries the status message, whatever the
    // state.
    sqStatus->setTooltip (status.message);
}

void DeviceSettingsContent::commitMuteGroups()
{
    // Blank rows are dropped, and the rest keep their order and untrimmed text. Rows "1, 13", ""
    // and "2, 14" send two groups; the next refresh writes "2, 14" into row 1 through
    // setTextUnlessFocused, and row 2 becomes the spare.
    juce::StringArray texts;
    for (auto& r : muteGroupRows)
        if (r.field->getText().trim().isNotEmpty())
            texts.add (r.field->getText());
    controlCenter.setOSCMuteGroups (texts);
}

void DeviceSettingsContent::setXTouchEnabled (bool enabled)
{
    // The setEnabled hook may be unset; nothing is switched then, but the page still refreshes.
    if (xtouch.setEnabled)
        xtouch.setEnabled (enabled);
    // The surface posts no change message of its own: show the switch and status at once.
    refresh();
}
} // namespace talvor::ui
