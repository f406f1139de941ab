/*
 * Draws the program grid: a header with a hint and two MIDI template buttons, then one ProgramCell
 * for each channel the engine has when the grid is built, laid out in whichever column count gives
 * the cells the most usable size. Each cell shows the channel name, a status line, five toggle
 * buttons (bypass, mute, vocal role and two gender modes), meters and a trim fader. Button clicks
 * read the channel from the engine at click time and write the toggled value back.
 * ProgramGridView::refresh pushes engine and ControlCenter state into every cell, which hands each
 * ProgramButton a Look and repaints only what changed, while a 350 ms timer blinks the buttons
 * that are learning a MIDI trigger. Meter values arrive separately through updateMeters, indexed
 * by channel, and right-click learn or clear choices reach ControlCenter through the callbacks set
 * in ProgramCell::wire.
 */
#include "ui/main/ProgramGrid.h"

#include "engine/Engine.h"
#include "engine/MeterSnapshot.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Palette.h"

#include <cmath>

namespace talvor::ui
{
namespace
{
// The bytes are read as UTF-8, so escaped multi-byte sequences in literals become single
// characters instead of raw non-ASCII bytes handed to the String constructor.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// This face is used for the sign captions of the gender buttons and for the sign runs of the
// status line.
const char* const symbolFace = "Segoe UI Symbol";

/** The kinds that have a button in a cell, in the order the grid asks about them. */
constexpr ControlCenter::StripMidiTrigger cellKinds[] = { ControlCenter::bypass, ControlCenter::mute,
                                                          ControlCenter::vocalRole, ControlCenter::male,
                                                          ControlCenter::female };

/** Each of R, G and B moved towards white, keeping 1/1.3 of its distance to it. */
juce::Colour lightened (juce::Colour c)
{
    // Worked example: v = 100 gives 255 - 155 * 0.7692308 ≈ 135.8, and the cast truncates it to
    // 135. Alpha is passed through unchanged.
    const auto up = [] (juce::uint8 v) { return (juce::uint8) (255.0 - (255.0 - v) * 0.7692308); };
    return juce::Colour (up (c.getRed()), up (c.getGreen()), up (c.getBlue()), c.getAlpha());
}

/** The accent for a Backing channel: its HSB brightness times 0.6. */
juce::Colour backingColour()
{
    // withBrightness keeps hue and saturation, so an accent of brightness 0.9 becomes 0.54.
    return colours::accent.withBrightness (juce::jmin (1.0f, colours::accent.getBrightness() * 0.6f));
}

float clampf (float v, float lo, float hi) { return juce::jlimit (lo, hi, v); }

// Characters in U+2600 to U+27FF are drawn in the symbol face; every other character uses the UI
// face.
bool isSymbol (juce::juce_wchar c) { return c >= 0x2600 && c <= 0x27ff; }

/** Draws a status line centred in an area: the ♂ and ♀ signs in the symbol face at 1.05
    times the size, everything else in the UI face; shrunk as a whole when too wide. */
void drawStatusLine (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
{
    // A maximal stretch of consecutive characters that all use the same face.
    struct Run
    {
        juce::String text;
        bool symbol;
    };
    juce::Array<Run> runs;
    // Consecutive characters are grouped by face. For example, a status ending in a dot and a sign
    // gives two runs: the text up to and including the trailing space, then the sign.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const bool symbol = isSymbol (c);
        if (runs.isEmpty() || runs.getReference (runs.size() - 1).symbol != symbol)
            runs.add ({ {}, symbol });
        runs.getReference (runs.size() - 1).text += juce::String::charToString (c);
    }

    // The UI font starts at 80% of the area height; symbol runs are drawn 5% larger than that.
    float base = 0.8f * (float) area.getHeight();
    const auto fontFor = [&base] (bool symbol)
    { return symbol ? juce::Font (symbolFace, 1.05f * base, juce::Font::bold) : font (base, 2); };
    // Each call measures with the current base, so calling it again after base shrinks gives the
    // new width.
    const auto lineWidth = [&]
    {
        float w = 0.0f;
        for (auto& r : runs)
            w += fontFor (r.symbol).getStringWidthFloat (r.text);
        return w;
    };

    float width = lineWidth();
    // A line that is too wide scales base by area width over measured width, so 200 pixels in a
    // 150-wide area gives base × 0.75. The line is then measured again so that centring uses the
    // actual width. The width > 0 test avoids dividing by zero.
    if (width > (float) area.getWidth() && width > 0.0f)
    {
        base *= (float) area.getWidth() / width;
        width = lineWidth();
    }

    const auto mainFont = fontFor (false);
    // The baseline comes from the UI font only, so symbol runs sit on the same baseline as the
    // text: the area's centre plus half of ascent minus descent.
    const float baseline = (float) area.getCentreY() + (mainFont.getAscent() - mainFont.getDescent()) / 2.0f;
    // The line is centred horizontally; if it is still wider than the area after shrinking, x
    // starts left of the area.
    float x = (float) area.getX() + ((float) area.getWidth() - width) / 2.0f;
    for (auto& r : runs)
    {
        const auto f = fontFor (r.symbol);
        g.setFont (f);
        // Each run is placed at whole pixels, so run boundaries can shift by up to half a pixel.
        g.drawSingleLineText (r.text, juce::roundToInt (x), juce::roundToInt (baseline));
        // The next run starts where this one ends, measured in this run's own font.
        x += f.getStringWidthFloat (r.text);
    }
}
} // namespace

//==============================================================================
ProgramButton::ProgramButton (const juce::String& captionToUse, bool symbolFont)
    : juce::Button (captionToUse), caption (captionToUse), litColour (colours::accent), useSymbolFont (symbolFont)
{
    setWantsKeyboardFocus (false); // a focused button would click itself again on Return
}

// Item ids 1 and 2 are what handleMenuResult dispatches on, and "Clear MIDI" is greyed out without
// a binding. A dismissed menu returns 0, which matches neither branch.
juce::PopupMenu ProgramButton::createMenu() const
{
    juce::PopupMenu menu;
    menu.addItem (1, learning ? "Cancel Learn" : "Learn MIDI");
    menu.addItem (2, "Clear MIDI", hasBinding);
    return menu;
}

void ProgramButton::handleMenuResult (int result)
{
    if (result == 1 && onLearnClicked)
        onLearnClicked();
    else if (result == 2 && onClearClicked)
        onClearClicked();
}

void ProgramButton::mouseDown (const juce::MouseEvent& e)
{
    // A popup-menu press skips Button's handling entirely, so a right click never toggles the
    // button. rightPress remembers this for the drag and release of the same press.
    rightPress = e.mods.isPopupMenu();
    if (! rightPress)
    {
        juce::Button::mouseDown (e);
        return;
    }
    // The menu is shown asynchronously; the SafePointer turns the callback into a no-op if the
    // button was deleted before a choice is made.
    juce::Component::SafePointer<ProgramButton> safe (this);
    createMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                                [safe] (int result)
                                {
                                    if (safe != nullptr)
                                        safe->handleMenuResult (result);
                                });
}

void ProgramButton::mouseDrag (const juce::MouseEvent& e)
{
    // Drags of a right press are swallowed, so Button never sees half of a press.
    if (! rightPress)
        juce::Button::mouseDrag (e);
}

void ProgramButton::mouseUp (const juce::MouseEvent& e)
{
    if (rightPress)
    {
        // The flag is cleared so the next left press goes to Button again. Button never saw the
        // matching down event, so it gets no up event either.
        rightPress = false;
        return;
    }
    juce::Button::mouseUp (e);
}

void ProgramButton::show (const Look& look)
{
    // The binding flag and the blink phase of a button that is not learning change nothing
    // that is drawn.
    const bool drawnChanged = look.caption != caption || look.bindingText != bindingText || look.lit != lit
                           || look.learning != learning || look.litColour != litColour
                           || (look.learning && look.blinkOn != blinkOn);
    // Every field is copied even when nothing drawn changed, so hasBinding (used by the menu) and
    // blinkOn (compared by the grid timer) stay current.
    caption = look.caption;
    bindingText = look.bindingText;
    lit = look.lit;
    learning = look.learning;
    blinkOn = look.blinkOn;
    hasBinding = look.hasBinding;
    litColour = look.litColour;
    // The grid calls show for every button on every refresh, so repainting only on a visible
    // change keeps idle refreshes cheap.
    if (drawnChanged)
        repaint();
}

void ProgramButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    // A one-pixel inset on each side keeps the outline from being clipped; jmax stops a tiny
    // button from giving negative sizes.
    const float bw = (float) juce::jmax (0, getWidth() - 2), bh = (float) juce::jmax (0, getHeight() - 2);
    const juce::Rectangle<float> box (1.0f, 1.0f, bw, bh);
    // The corner radius is 12% of the box height, so bh 40 gives 4.8; boxes under 25 pixels stay
    // at 3 and those over about 67 pixels at 8.
    const float radius = clampf (0.12f * bh, 3.0f, 8.0f);
    const bool enabled = isEnabled();

    // Lit buttons use litColour, mostly opaque; unlit ones use sunken, or fill while hovered or
    // pressed. Disabled buttons use the same base colours, far more transparent, and ignore hover.
    juce::Colour fillColour;
    if (enabled)
        fillColour = lit ? litColour.withAlpha ((juce::uint8) 0xd9) : (isHighlighted || isDown) ? colours::fill : colours::sunken;
    else
        fillColour = (lit ? litColour : colours::sunken).withAlpha ((juce::uint8) 0x59);
    g.setColour (fillColour);
    g.fillRoundedRectangle (box, radius);

    // A learning button gets a thick yellow outline that replaces the lit or plain outline.
    if (learning)
    {
        g.setColour (colours::yellow);
        g.drawRoundedRectangle (box, radius, 2.5f);
    }
    else
    {
        // The outline of a lit button is a lighter version of its fill colour.
        g.setColour (lit ? lightened (litColour) : colours::outline);
        g.drawRoundedRectangle (box, radius, 1.0f);
    }

    // The second line shows either the learn prompt or the binding text. Without a second line the
    // caption gets the full height and a larger size.
    const bool secondLine = learning || bindingText.isNotEmpty();
    const float lineSize = clampf (0.22f * bh, 8.0f, 16.0f);
    const float lineHeight = secondLine ? lineSize + 2.0f : 0.0f;
    // Worked example for bh 60 with a second line: lineSize 13.2, lineHeight 15.2, captionSize
    // 25.2, captionHeight 56 - 15.2 = 40.8. Without a second line, captionSize is 30 and
    // captionHeight is 56.
    const float captionSize = secondLine ? clampf (bh * 0.42f, 10.0f, 40.0f) : clampf (bh * 0.5f, 10.0f, 40.0f);
    const float captionHeight = juce::jmax (0.0f, bh - 4.0f) - lineHeight;
    const int textWidth = (int) juce::jmax (0.0f, bw - 8.0f);

    // Lit buttons draw black text on the coloured fill.
    g.setColour (! enabled ? colours::secondaryText.withAlpha ((juce::uint8) 0x80)
                           : lit ? juce::Colour (0xff000000) : colours::text);
    // Sign captions use 1.15 × captionSize in the symbol face and text captions use 0.72 ×.
    // drawFittedText may squash text horizontally to 60% before it truncates.
    g.setFont (useSymbolFont ? juce::Font (symbolFace, 1.15f * captionSize, juce::Font::plain) : font (0.72f * captionSize, 3));
    g.drawFittedText (caption, juce::Rectangle<float> (5.0f, 3.0f, (float) textWidth, captionHeight).toNearestInt(),
                      juce::Justification::centred, 1, 0.6f);

    if (! secondLine)
        return;
    // blinkOn alternates the prompt between full and faded yellow.
    if (learning)
        g.setColour (blinkOn ? colours::yellow : colours::yellow.withAlpha ((juce::uint8) 0x73));
    else
        g.setColour (lit ? juce::Colour (0xb2000000) : colours::secondaryText);
    g.setFont (font (0.8f * lineSize, 1));
    g.drawFittedText (learning ? utf8 ("LEARN\xe2\x80\xa6") : bindingText,
                      juce::Rectangle<float> (5.0f, 3.0f + captionHeight, (float) textWidth, lineHeight).toNearestInt(),
                      juce::Justification::centred, 1, 0.6f);
}

//==============================================================================
ProgramCell::ProgramCell (Engine& e, ControlCenter& cc, int c)
    : engine (e),
      controlCenter (cc),
      channel (c),
      bypassButton ("BYP", false),
      muteButton ("MUTE", false),
      roleButton ("L/B", false),
      maleButton (utf8 ("\xe2\x99\x82"), true),
      femaleButton (utf8 ("\xe2\x99\x80"), true),
      statusColour (colours::accent)
{
    // IDs follow "program.<channel>.<part>", so each child can be found by its channel and role.
    const auto id = "program." + juce::String (c) + ".";
    setComponentID ("program.cell." + juce::String (c));
    bypassButton.setComponentID (id + "byp");
    muteButton.setComponentID (id + "mute");
    roleButton.setComponentID (id + "role");
    maleButton.setComponentID (id + "male");
    femaleButton.setComponentID (id + "female");
    monoMeter.setComponentID (id + "meter");
    leftMeter.setComponentID (id + "left");
    rightMeter.setComponentID (id + "right");
    gainReductionMeter.setComponentID (id + "gr");

    // The mono and gain-reduction meters start visible and the stereo pair hidden; refresh swaps
    // them according to the channel's stereo state.
    for (auto* b : { &bypassButton, &muteButton, &roleButton, &maleButton, &femaleButton })
        addAndMakeVisible (*b);
    addAndMakeVisible (monoMeter);
    addAndMakeVisible (gainReductionMeter);
    addChildComponent (leftMeter);
    addChildComponent (rightMeter);
    for (auto* m : { &monoMeter, &leftMeter, &rightMeter })
        m->setBackgroundColour (colours::background);
    gainReductionMeter.setBackgroundColour (colours::background);

    // These are only defaults; refresh passes the role button a colour that depends on the current
    // role.
    bypassButton.litColour = colours::orange;
    muteButton.litColour = colours::red;
    roleButton.litColour = colours::accent;
    maleButton.litColour = colours::purple;
    femaleButton.litColour = colours::purple;

    // Each click reads the channel as it is now; a channel the engine no longer has is left alone.
    bypassButton.onClick = [this]
    {
        if (const auto* r = engine.getChannel (channel))
            engine.setChannelBypassed (channel, ! r->bypassed);
    };
    muteButton.onClick = [this]
    {
        if (const auto* r = engine.getChannel (channel))
            engine.setChannelMuted (channel, ! r->muted);
    };
    roleButton.onClick = [this]
    {
        // The role toggles between lead and backing, and a channel with no role becomes lead, so
        // this button never sets none.
        if (const auto* r = engine.getChannel (channel))
            engine.setChannelVocalRole (channel, r->vocalRole == VocalRole::lead ? VocalRole::backing : VocalRole::lead);
    };
    maleButton.onClick = [this]
    {
        // Pressing the lit gender button returns to neutral, while pressing the other one switches
        // straight over, so at most one of the pair is lit.
        if (const auto* r = engine.getChannel (channel))
            engine.setChannelGenderMode (channel, r->genderMode == GenderMode::male ? GenderMode::neutral : GenderMode::male);
    };
    femaleButton.onClick = [this]
    {
        if (const auto* r = engine.getChannel (channel))
            engine.setChannelGenderMode (channel, r->genderMode == GenderMode::female ? GenderMode::neutral : GenderMode::female);
    };

    // wire adds the learn and clear menu actions for each button's kind.
    wire (bypassButton, ControlCenter::bypass);
    wire (muteButton, ControlCenter::mute);
    wire (roleButton, ControlCenter::vocalRole);
    wire (maleButton, ControlCenter::male);
    wire (femaleButton, ControlCenter::female);
}

ProgramCell::~ProgramCell() = default;

void ProgramCell::wire (ProgramButton& button, ControlCenter::StripMidiTrigger kind)
{
    button.onLearnClicked = [this, kind]
    {
        // The learn item toggles. If this channel is already the learning channel for this kind,
        // learning is cancelled; otherwise learning begins for this channel, replacing any other
        // channel ControlCenter reports for the kind.
        if (controlCenter.getStripLearnChannel (kind) == std::optional<int> (channel))
            controlCenter.cancelStripMidiLearn (kind);
        else
            controlCenter.beginStripMidiLearn (channel, kind);
    };
    button.onClearClicked = [this, kind] { controlCenter.clearStripMidiTrigger (channel, kind); };
    // Every button of the cell gets the same hint.
    button.setTooltip ("Right-click to learn a MIDI note for this button.");
}

juce::String ProgramCell::formatTrim (double trim)
{
    // A trim that is not a number (or infinite) has no meaningful gain: shown as silence.
    if (! std::isfinite (trim) || trim <= 0.0)
        return utf8 ("\xe2\x88\x92inf dB");
    // The trim is a linear gain shown in decibels: 2.0 gives about +6.02 dB and 0.5 about -6.02
    // dB.
    return format ("%+.1f dB", 20.0 * std::log10 (trim));
}

void ProgramCell::refresh (bool blink)
{
    // A channel the engine no longer has leaves the cell showing its last state.
    const auto* r = engine.getChannel (channel);
    if (r == nullptr)
        return;

    // Everything the cell paints itself, as it was before this refresh.
    const auto oldName = name, oldStatus = statusText, oldTrim = trimText;
    const auto oldStatusColour = statusColour;

    name = r->name;
    // A channel counts as stereo if it routes to a stereo output or runs in stereo mode. Stereo
    // drops role and gender from the status line and disables those buttons.
    stereo = r->outputRouting.kind == RoutingKind::stereo || r->channelMode == ChannelMode::stereo;

    const auto dot = utf8 (" \xc2\xb7 ");
    // Mute outranks bypass for the colour: a muted and bypassed channel shows both words in red.
    if (r->muted)
    {
        statusText = r->bypassed ? "MUTED" + dot + "BYPASSED" : juce::String ("MUTED");
        statusColour = colours::red;
    }
    else if (r->bypassed)
    {
        statusText = "BYPASSED";
        statusColour = colours::orange;
    }
    else
    {
        statusText = "ACTIVE";
        statusColour = colours::accent;
    }
    // Worked example: a mono, active, lead, male channel reads "ACTIVE", dot, "LEAD", dot, then
    // the male button's sign; a stereo channel only gets the "ST" suffix.
    if (stereo)
        statusText += dot + "ST";
    else
    {
        if (r->vocalRole == VocalRole::lead)
            statusText += dot + "LEAD";
        else if (r->vocalRole == VocalRole::backing)
            statusText += dot + "BACKING";
        if (r->genderMode == GenderMode::male)
            statusText += dot + utf8 ("\xe2\x99\x82");
        else if (r->genderMode == GenderMode::female)
            statusText += dot + utf8 ("\xe2\x99\x80");
    }

    // This array uses the same order as cellKinds, so buttons[i] and cellKinds[i] always name the
    // same control.
    ProgramButton* const buttons[] = { &bypassButton, &muteButton, &roleButton, &maleButton, &femaleButton };
    for (int i = 0; i < 5; ++i)
    {
        auto& b = *buttons[i];
        const auto kind = cellKinds[i];
        ProgramButton::Look look;
        // The Look starts from the current caption and colour, so bypass and mute keep what the
        // constructor set.
        look.caption = b.caption;
        look.litColour = b.litColour;
        switch (kind)
        {
            case ControlCenter::bypass: look.lit = r->bypassed; break;
            case ControlCenter::mute: look.lit = r->muted; break;
            case ControlCenter::vocalRole:
                // A channel with no role shows "L/B" unlit; the backing colour is used whenever
                // the role is not lead.
                look.caption = r->vocalRole == VocalRole::lead ? "LEAD" : r->vocalRole == VocalRole::backing ? "BACK" : "L/B";
                look.lit = r->vocalRole != VocalRole::none;
                look.litColour = r->vocalRole == VocalRole::lead ? colours::accent : backingColour();
                break;
            case ControlCenter::male:
                look.lit = r->genderMode == GenderMode::male;
                look.litColour = colours::purple;
                break;
            case ControlCenter::female:
                look.lit = r->genderMode == GenderMode::female;
                look.litColour = colours::purple;
                break;
            default: break;
        }
        const auto trigger = ControlCenter::getStripMidiTrigger (*r, kind);
        look.hasBinding = trigger.has_value();
        if (trigger)
            look.bindingText = "Ch" + juce::String (trigger->channel + 1) + " Note " + juce::String (trigger->note);
        // A button is learning only while ControlCenter's learning channel for its kind is this
        // cell's channel.
        look.learning = controlCenter.getStripLearnChannel (kind) == std::optional<int> (channel);
        // Every button gets the grid's blink phase, and show ignores it unless the button is
        // learning.
        look.blinkOn = blink;
        b.show (look);
    }

    for (auto* b : { &roleButton, &maleButton, &femaleButton })
        b->setEnabled (! stereo);

    leftMeter.setVisible (stereo);
    rightMeter.setVisible (stereo);
    monoMeter.setVisible (! stereo);
    gainReductionMeter.setVisible (! stereo);

    // The fader is not set while the user drags it, so engine updates don't pull the knob from
    // under the mouse.
    if (trimFader != nullptr && ! trimFader->isDragging())
        trimFader->setValue (r->trim);
    trimText = formatTrim (r->trim);

    // The children repaint themselves where they changed (buttons, meters shown or hidden,
    // the fader); the cell repaints only when its own texts or colour did.
    resized();
    if (name != oldName || statusText != oldStatus || trimText != oldTrim || statusColour != oldStatusColour)
        repaint();
}

void ProgramCell::resized()
{
    const int W = getWidth(), H = getHeight();
    // Padding is about 1/22 of the width, limited to 4..12 pixels; W 220 gives 10.
    const int pad = juce::jlimit (4, 12, W / 22);
    const int cw = juce::jmax (0, W - 2 * pad), ch = juce::jmax (0, H - 2 * pad);
    juce::Rectangle<int> area (pad, pad, cw, ch);

    // The name band is 17% of the width, limited to 14..52, and never taller than the content
    // area.
    nameArea = area.removeFromTop (juce::jmin (ch, juce::jlimit (14, 52, (int) (W * 0.17))));
    statusArea = area.removeFromTop (juce::jlimit (11, 22, (int) (W * 0.075)));
    area.removeFromTop (pad / 2 + 1);
    const int g = juce::jmax (3, pad / 2);
    // Row height is the smaller of a ninth of the height and 24% of the width, kept within 24..76.
    // For W 220 and H 600 this gives min(66, 52) = 52.
    const int bh = juce::jlimit (24, 76, juce::jmin (H / 9, (int) (W * 0.24)));
    auto row1 = area.removeFromTop (bh);
    area.removeFromTop (g);
    auto row2 = area.removeFromTop (bh);
    area.removeFromTop (pad);

    // Three equal buttons fill the row with two gaps, and roleButton takes whatever remains,
    // including rounding leftovers.
    const int third = juce::jmax (0, (cw - 2 * g) / 3);
    bypassButton.setBounds (row1.removeFromLeft (third));
    row1.removeFromLeft (g);
    muteButton.setBounds (row1.removeFromLeft (third));
    row1.removeFromLeft (g);
    roleButton.setBounds (row1);

    // Male and female split the row in half; femaleButton takes the remainder.
    maleButton.setBounds (row2.removeFromLeft (juce::jmax (0, (cw - g) / 2)));
    row2.removeFromLeft (g);
    femaleButton.setBounds (row2);

    // The trim readout sits at the bottom, H/30 tall within 12..20 pixels.
    trimTextArea = area.removeFromBottom (juce::jlimit (12, 20, H / 30));
    area.removeFromBottom (2);

    auto band = area;
    // The meter column is 45% of the content width, within 18..260 and never wider than the
    // content. The fader gets what is left after a 2g gap.
    const int mw = juce::jmin (cw, juce::jlimit (18, 260, (int) (cw * 0.45)));
    auto meters = band.removeFromLeft (mw);
    band.removeFromLeft (2 * g);
    const auto faderArea = band;

    {
        auto m = meters;
        // Both the stereo and the mono meter layouts are set on every pass, because refresh only
        // toggles which one is visible.
        leftMeter.setBounds (m.removeFromLeft (juce::jmax (0, juce::jmin (mw, (mw - g) / 2))));
        m.removeFromLeft (g);
        rightMeter.setBounds (m);
    }
    {
        auto m = meters;
        gainReductionMeter.setBounds (m.removeFromRight (juce::jmin (mw, juce::jmax (8, mw / 3))));
        m.removeFromRight (g);
        monoMeter.setBounds (m);
    }

    // The fader style scales with cell width, 110 pixels to 1 and kept within 1..3, so W 220 gives
    // 2.
    const float scale = juce::jlimit (1.0f, 3.0f, (float) W / 110.0f);
    // The fader's style is fixed when it is built, so a scale change needs a new fader. Changes of
    // 0.2 or less keep the old one, and it is never rebuilt mid-drag, which would lose the grab.
    const bool rebuild = trimFader == nullptr || (std::abs (scale - faderScale) > 0.2f && ! trimFader->isDragging());
    if (rebuild)
    {
        const auto* r = engine.getChannel (channel);
        // The trim range is 0 to 2 of linear gain; the double-click value set below is 1.0, which
        // formatTrim shows as 0 dB.
        auto fader = std::make_unique<VerticalFader> (0.0, 2.0, VerticalFader::Snap { 1.0, true },
                                                      VerticalFader::Style { 5.0f * scale, 26.0f * scale, 16.0f * scale,
                                                                             32.0f * scale, 2.0f * scale });
        fader->setComponentID ("program." + juce::String (channel) + ".trim");
        fader->setDoubleClickValue (1.0);
        fader->setTooltip ("Trim (double-click: unity)");
        // A move only writes the trim while the engine still has the channel.
        fader->onChange = [this] (double v)
        {
            if (engine.getChannel (channel) != nullptr)
                engine.setChannelTrim (channel, v);
        };
        // A new fader starts at the engine's trim rather than at its own default.
        if (r != nullptr)
            fader->setValue (r->trim);
        // The old fader is detached before it is replaced; assigning the unique_ptr then deletes
        // it.
        if (trimFader != nullptr)
            removeChildComponent (trimFader.get());
        trimFader = std::move (fader);
        addAndMakeVisible (*trimFader);
        faderScale = scale;
    }

    // The fader is 32 × scale rounded up, plus 4, capped by its area and centred in it; scale 2
    // gives 68.
    const int fw = juce::jmin (faderArea.getWidth(), (int) std::ceil (32.0f * faderScale) + 4);
    trimFader->setBounds (faderArea.getX() + (faderArea.getWidth() - fw) / 2, faderArea.getY(), juce::jmax (0, fw),
                          faderArea.getHeight());
}

void ProgramCell::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (colours::panel);
    g.fillRoundedRectangle (bounds, 6.0f);
    g.setColour (colours::outline);
    g.drawRoundedRectangle (bounds.reduced (0.5f), 6.0f, 1.0f);

    g.setColour (colours::text);
    // The name uses 78% of its band height and may be squashed to 45% before truncating.
    g.setFont (font (0.78f * (float) nameArea.getHeight(), 3));
    g.drawFittedText (name, nameArea, juce::Justification::centred, 1, 0.45f);

    g.setColour (statusColour);
    // The status line is drawn in statusColour, which was set just above; drawStatusLine only sets
    // fonts.
    drawStatusLine (g, statusText, statusArea);

    g.setColour (colours::secondaryText);
    // The trim text is 80% of its band height, kept within 9..14.
    g.setFont (font (juce::jlimit (9.0f, 14.0f, 0.8f * (float) trimTextArea.getHeight()), 1));
    g.drawFittedText (trimText, trimTextArea, juce::Justification::centred, 1, 0.6f);
}

//==============================================================================
ProgramGridView::ProgramGridView (Engine& e, ControlCenter& cc)
    : engine (e),
      controlCenter (cc),
      hint ("Right-click a button to learn MIDI", font (11.0f, 0), colours::secondaryText, juce::Justification::centredLeft),
      saveTemplateButton (utf8 ("Save MIDI Template\xe2\x80\xa6"), icons::save, 1),
      loadTemplateButton (utf8 ("Load MIDI Template\xe2\x80\xa6"), icons::load, 1)
{
    hint.setComponentID ("program.hint");
    saveTemplateButton.setComponentID ("program.saveTemplate");
    loadTemplateButton.setComponentID ("program.loadTemplate");
    saveTemplateButton.setTooltip ("Save every MIDI mapping (channel buttons, Talvorize, snapshots, lead mode) to a .talvormidi file.");
    loadTemplateButton.setTooltip ("Load MIDI mappings from a .talvormidi file into this session.");
    saveTemplateButton.onClick = [this]
    {
        if (onSaveMIDITemplate)
            onSaveMIDITemplate();
    };
    loadTemplateButton.onClick = [this]
    {
        if (onLoadMIDITemplate)
            onLoadMIDITemplate();
    };
    addAndMakeVisible (hint);
    addAndMakeVisible (saveTemplateButton);
    addAndMakeVisible (loadTemplateButton);
    setOpaque (true);

    // Cells are created only here, one for each channel index the engine reports at construction.
    for (int c = 0; c < engine.getNumChannels(); ++c)
        addAndMakeVisible (cells.add (new ProgramCell (engine, controlCenter, c)));

    refresh();
}

ProgramGridView::~ProgramGridView()
{
    stopTimer();
}

void ProgramGridView::refresh()
{
    // pending is true if any of the five kinds has a learning channel, and the blink timer runs
    // only then.
    bool pending = false;
    for (auto kind : cellKinds)
        pending = pending || controlCenter.getStripLearnChannel (kind).has_value();
    // Each 350 ms tick flips the blink phase once.
    if (pending && ! isTimerRunning())
        startTimer (350);
    else if (! pending && isTimerRunning())
        stopTimer();

    // Passing the current phase lets a button that has just started learning blink in step with
    // the others.
    for (auto* cell : cells)
        cell->refresh (blinkOn);
}

void ProgramGridView::timerCallback()
{
    // Only learning buttons whose phase differs are repainted, and the engine is not read again.
    blinkOn = ! blinkOn;
    for (auto* cell : cells)
        for (auto* b : { &cell->bypassButton, &cell->muteButton, &cell->roleButton, &cell->maleButton, &cell->femaleButton })
            if (b->learning && b->blinkOn != blinkOn)
            {
                b->blinkOn = blinkOn;
                b->repaint();
            }
}

void ProgramGridView::updateMeters (const MeterSnapshot& meters)
{
    // An index outside the snapshot's vector reads 0, so a snapshot shorter than the cell list
    // shows silence.
    const auto at = [] (const std::vector<float>& v, int i) { return i >= 0 && i < (int) v.size() ? v[(size_t) i] : 0.0f; };
    for (auto* cell : cells)
    {
        const int c = cell->getChannel();
        // Only the meters visible for the cell's mode are fed; hidden ones keep their last level
        // until clearMeters.
        if (cell->isStereo())
        {
            cell->leftMeter.setLevel (at (meters.outputLeft, c));
            cell->rightMeter.setLevel (at (meters.outputRight, c));
        }
        else
        {
            cell->monoMeter.setLevel (at (meters.inputLevels, c));
            cell->gainReductionMeter.setGainReduction (at (meters.gainReductionDB, c));
        }
    }
}

void ProgramGridView::clearMeters()
{
    for (auto* cell : cells)
    {
        cell->monoMeter.setLevel (0.0f);
        cell->leftMeter.setLevel (0.0f);
        cell->rightMeter.setLevel (0.0f);
        cell->gainReductionMeter.setGainReduction (0.0f);
    }
}

int ProgramGridView::chooseColumnCount (int count, int width, int height)
{
    if (count <= 0)
        return 1;
    double bestScore = -1.0;
    int best = 1;
    for (int c = 1; c <= count; ++c)
    {
        // The row count is ceil(count / c), so 5 cells in 2 columns need 3 rows.
        const int r = (count + c - 1) / c;
        const double cw = (double) (width - 8 * c + 8) / c;
        const double ch = (double) (height - 8 * r + 8) / r;
        // The score is the usable cell size: the width, or the height divided by 2.6 so that tall
        // cells are preferred. A later c must win by more than 1e-9, so ties keep fewer columns.
        // Worked example for 4 cells in 808 × 808: c=1 scores 75.4, c=2 153.8, c=3 ties and loses,
        // c=4 196, so 4 columns are chosen.
        const double score = juce::jmin (ch / 2.6, cw);
        if (score > bestScore + 1e-9)
        {
            bestScore = score;
            best = c;
        }
    }
    return best;
}

void ProgramGridView::paint (juce::Graphics& g)
{
    g.fillAll (colours::background);
}

void ProgramGridView::resized()
{
    const int W = getWidth(), H = getHeight();
    // The inner width leaves a 12-pixel margin on each side.
    const int iw = juce::jmax (0, W - 24);
    // The header is at most 34 pixels tall, and the 24-pixel buttons are centred in it vertically.
    const int hh = juce::jmin (juce::jmax (H, 0), 34);
    const int by = (hh - 24) / 2;

    const int loadIdeal = loadTemplateButton.getIdealWidth();
    // The load button is right-aligned. If its ideal width exceeds the inner width, its slot
    // shrinks but the button keeps its ideal width, centred on the slot and spilling over both
    // sides.
    const int loadSlot = juce::jmin (loadIdeal, iw);
    const int loadSlotX = 12 + iw - loadSlot;
    loadTemplateButton.setBounds (loadSlotX + (loadSlot - loadIdeal) / 2, by, loadIdeal, 24);

    // rest is the room left of the load slot after an 8-pixel gap, or a smaller gap if room is
    // short. The save button sits right-aligned within rest, and the hint gets what remains to its
    // left.
    const int rest = iw - loadSlot - juce::jmin (iw - loadSlot, 8);
    const int saveIdeal = saveTemplateButton.getIdealWidth();
    const int saveSlot = juce::jmin (saveIdeal, rest);
    const int saveSlotX = 12 + rest - saveSlot;
    saveTemplateButton.setBounds (saveSlotX + (saveSlot - saveIdeal) / 2, by, saveIdeal, 24);

    hint.setBounds (12, 0, juce::jmax (0, rest - saveSlot), hh);

    const int count = cells.size();
    if (count == 0)
        return;
    // The grid area is everything below the header minus an 8-pixel gap, or a smaller gap if room
    // is short.
    const int gh = juce::jmax (0, H - hh - juce::jmin (H - hh, 8));
    const int c = chooseColumnCount (count, iw, gh);
    const int r = (count + c - 1) / c;
    // This uses the same arithmetic as chooseColumnCount: c cells and c - 1 gaps of 8 pixels
    // across the inner width.
    const int cw = juce::jmax (0, (iw - 8 * c + 8) / juce::jmax (c, 1));
    const int ch = juce::jmax (0, (gh - 8 * r + 8) / juce::jmax (r, 1));
    // Cells fill the grid row by row in channel order, so the last row may be partly empty.
    for (int i = 0; i < count; ++i)
        cells[i]->setBounds (12 + (cw + 8) * (i % c), hh + (ch + 8) * (i / c), cw, ch);
}
} // namespace talvor::ui
