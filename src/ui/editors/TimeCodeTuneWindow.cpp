/*
 * Builds the timecode-and-autotune setup window. Free helpers format and parse SMPTE timecode and
 * m:ss cue times. A top window hosts a scrolling Body with timecode-input, song and
 * autotune-target sections, and keeps one cue window per song in a map keyed by the song's UUID
 * string. Controls write straight to ControlCenter or Engine; the one exception is the import
 * source type, which lives in a process-wide static. The Body and each cue window react to change
 * broadcasts by re-reading everything, but rebuild their rows only when the ordered list of song,
 * target or cue ids changes; otherwise existing rows refresh in place, so a field being typed into
 * keeps its text. Callbacks that can outlive their component, after an asynchronous dialog or
 * menu, reach it only through a SafePointer.
 */
#include "ui/editors/TimeCodeTuneWindow.h"

#include "control/ControlCenter.h"
#include "engine/Engine.h"
#include "platform/DesktopWindows.h"
#include "timecode/SongAudio.h"
#include "ui/kit/Dialogs.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Palette.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvor::ui
{
namespace
{
// juce::String built from a plain char pointer expects ASCII, so literals that hold multibyte
// UTF-8 sequences go through fromUTF8 instead.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// Built once on first use and shared. It is appended to "Analyzing", "Copying", "Isolating vocals"
// and the Settings button caption.
const juce::String& ellipsis()
{
    static const juce::String e = utf8 ("\xe2\x80\xa6");
    return e;
}

/** Digits only, at most 9 of them, so every value fits in an int with room to spare. */
bool isShortDigitString (const juce::String& s)
{
    // Empty text, a sign, spaces or a decimal point all fail, so callers strip any sign themselves
    // before asking.
    return s.isNotEmpty() && s.length() <= 9 && s.containsOnly ("0123456789");
}

// Gives count consecutive ints starting at first. For example, valuesFrom (-1, 3) gives -1, 0, 1:
// the value layout every dropdown here uses when its first entry means none.
std::vector<int> valuesFrom (int first, int count)
{
    std::vector<int> values ((size_t) count);
    for (int i = 0; i < count; ++i)
        values[(size_t) i] = first + i;
    return values;
}

} // namespace

//==============================================================================
// Texts

juce::String formatTimecodeText (double seconds, dsp::FrameRate rate)
{
    // n is the nominal whole-frame count used to split the frame number into fields, while
    // framesPerSecond supplies the real rate that turns seconds into a frame count.
    const int64_t n = dsp::nominalFrameRate (rate);
    double frames = seconds * dsp::framesPerSecond (rate);
    // Non-finite seconds print as zero. The clamp keeps llround far inside the int64 range, so the
    // drop-frame arithmetic below cannot overflow.
    if (! std::isfinite (frames))
        frames = 0.0;
    frames = juce::jlimit (-9.0e15, 9.0e15, frames);
    int64_t f = std::llround (frames);

    // Drop-frame labels skip frame numbers 00 and 01 at the start of each minute except every
    // tenth, so labels run ahead of the real count. 17982 counts ten minutes of such frames and
    // 1798 one dropped minute. With a nominal rate of 30, count 1800 gives d 0 and m 1800, so 2 is
    // added: f 1802 prints as 00:01:00;02.
    if (dsp::isDropFrame (rate))
    {
        const int64_t d = f / 17982, m = f % 17982;
        f += 18 * d;
        if (m >= 2)
            f += 2 * ((m - 2) / 1798);
    }

    // total is whole nominal seconds and fr the frame within that second. At 25 fps, f 90061 gives
    // total 3602 and fr 11, which prints as 01:00:02:11.
    const int64_t total = f / n, fr = f % n;
    const int64_t hours = total / 3600, minutes = total / 60 - hours * 60, secs = total % 60;
    char buffer[96];
    // The last separator is ';' for drop-frame rates and ':' otherwise, which is the form
    // parseTimecodeText accepts back. Hours are not capped at two digits.
    std::snprintf (buffer, sizeof (buffer), "%02lld:%02lld:%02lld%s%02lld", (long long) hours, (long long) minutes,
                   (long long) secs, dsp::isDropFrame (rate) ? ";" : ":", (long long) fr);
    return buffer;
}

std::optional<double> parseTimecodeText (const juce::String& text, dsp::FrameRate rate)
{
    // Semicolons become colons, so both "01:00:00;05" and "01:00:00:05" split into the same four
    // tokens.
    juce::StringArray tokens;
    tokens.addTokens (text.replaceCharacter (';', ':'), ":", "");

    std::vector<int> numbers;
    for (const auto& token : tokens)
    {
        // Tokens that are not digits after an optional sign are skipped rather than rejected. This
        // covers empty pieces from "::" and pieces with spaces, so "01: 02:03:04" keeps only three
        // numbers and then fails the count check.
        const bool signed_ = token.startsWithChar ('+') || token.startsWithChar ('-');
        const auto digits = signed_ ? token.substring (1) : token;
        if (digits.isEmpty() || ! digits.containsOnly ("0123456789"))
            continue;
        if (! isShortDigitString (digits))
            return std::nullopt; // a number that long is no timecode
        // A '+' is dropped and a '-' negates. Any negative field is then refused by the range
        // checks.
        numbers.push_back (token.startsWithChar ('-') ? -digits.getIntValue() : digits.getIntValue());
    }

    // Exactly four numbers are required: "1:2:3" fails, and so does a fifth field.
    if (numbers.size() != 4)
        return std::nullopt;
    const int h = numbers[0], m = numbers[1], s = numbers[2], f = numbers[3];
    // Hours have no upper bound: a song can start on any day of a long show timeline.
    if (h < 0 || m < 0 || m > 59 || s < 0 || s > 59 || f < 0 || f >= dsp::nominalFrameRate (rate))
        return std::nullopt;
    // Drop-frame numbering has no frames 00 and 01 at the start of a minute but each tenth.
    if (dsp::isDropFrame (rate) && s == 0 && f < 2 && m % 10 != 0)
        return std::nullopt;

    // Conversion to seconds is left to the timecode type at the chosen rate, with the validated
    // fields.
    dsp::LTCTimecode tc;
    tc.hours = h;
    tc.minutes = m;
    tc.seconds = s;
    tc.frames = f;
    tc.rate = rate;
    return tc.toSeconds();
}

juce::String songDurationText (double seconds)
{
    // A non-positive or non-finite duration means analysis has given no result yet.
    // SongSlotRow::refresh uses the same duration > 0 test to decide whether a song counts as
    // analysed.
    if (! std::isfinite (seconds) || seconds <= 0.0)
        return "Analyzing" + ellipsis();
    // The clamp keeps the int casts defined. For example, 185.7 s gives m 3 and s 5, shown as "3m
    // 5s".
    const double clamped = std::min (seconds, 2.0e9);
    const int m = (int) (clamped / 60.0);
    const int s = ((int) clamped) % 60;
    return juce::String (m) + "m " + juce::String (s) + "s";
}

juce::String cueTimeText (double seconds)
{
    // Seconds are truncated toward zero after clamping into int range, so 125.9 gives t 125 and
    // "2:05"; non-finite input shows "0:00".
    const int t = std::isfinite (seconds) ? (int) juce::jlimit (-2.0e9, 2.0e9, seconds) : 0;
    return juce::String (t / 60) + ":" + juce::String (std::abs (t % 60)).paddedLeft ('0', 2);
}

std::optional<double> parseCueTimeText (const juce::String& typed)
{
    const auto text = typed.trim();
    double value = 0.0;
    // Without a colon the text is read as plain seconds, so decimals and exponents work: "90.5"
    // gives 90.5 and "1e2" gives 100. The character check only screens the text; getDoubleValue
    // then reads the number.
    if (! text.containsChar (':'))
    {
        if (text.isEmpty() || ! text.containsOnly ("0123456789.+-eE"))
            return std::nullopt;
        value = text.getDoubleValue();
    }
    else
    {
        juce::StringArray tokens;
        tokens.addTokens (text, ":", "");
        // The m:ss form needs exactly two digit-only parts of at most nine digits each. "2:05"
        // gives 125, while "-1:05", "2:5.5" and "1:2:3" are refused.
        if (tokens.size() != 2 || ! isShortDigitString (tokens[0]) || ! isShortDigitString (tokens[1]))
            return std::nullopt;
        const int secs = tokens[1].getIntValue();
        // A seconds part of 60 or more is refused rather than carried into the minutes.
        if (secs >= 60)
            return std::nullopt;
        value = tokens[0].getIntValue() * 60.0 + secs;
    }
    // A plain number whose value comes out infinite or NaN is refused here, so callers only ever
    // store finite times.
    if (! std::isfinite (value))
        return std::nullopt;
    return value;
}

// One process-wide value shared by every Body. The dropdown starts from it and writes it, and
// importChosenFile passes it to importSong, so the choice survives the window being closed and
// reopened.
SongSourceType& nextImportSourceType()
{
    static SongSourceType type = SongSourceType::mixedSong;
    return type;
}

//==============================================================================
// PullDownButton

PullDownButton::PullDownButton (const juce::String& text) : juce::Button (text)
{
    setWantsKeyboardFocus (false); // a focused button would click itself again on Return
}

void PullDownButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // The half-pixel inset centres the 1 px outline on pixel rows so it draws sharp. The max(0,
    // ...) calls keep a zero-sized button from producing negative rectangles.
    const juce::Rectangle<float> r (0.5f, 0.5f, std::max (0.0f, w - 1.0f), std::max (0.0f, h - 1.0f));

    // Pressed uses the fill colour, hover a 35% blend toward it, and rest the sunken colour.
    g.setColour (isDown ? colours::fill : isHighlighted ? colours::sunken.interpolatedWith (colours::fill, 0.35f) : colours::sunken);
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (colours::outline);
    g.drawRoundedRectangle (r, 4.0f, 1.0f);

    // m is the left edge of the 16 px zone kept for the chevron at the right, and c is the
    // vertical centre in whole pixels. The chevron spans m + 0.5 to m + 7.5, and its point sits
    // 3.5 px below the ends.
    const float m = std::max (0.0f, w - 16.0f), c = (float) (getHeight() / 2);
    juce::Path chevron;
    chevron.startNewSubPath (m + 0.5f, c - 1.5f);
    chevron.lineTo (m + 4.0f, c + 2.0f);
    chevron.lineTo (m + 7.5f, c - 1.5f);
    g.setColour (colours::secondaryText);
    g.strokePath (chevron, juce::PathStrokeType (1.3f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    g.setFont (font (12, 1));
    // The caption is centred between x 8 and 2 px short of the chevron zone. The last argument
    // false means text that doesn't fit gets no ellipsis.
    g.drawText (getButtonText(), juce::Rectangle<float> (8.0f, 0.0f, std::max (0.0f, m - 10.0f), std::max (0.0f, h)),
                juce::Justification::centred, false);
}

//==============================================================================
// SongSlotRow

SongSlotRow::SongSlotRow (ControlCenter& cc, juce::Uuid id, std::function<void (const juce::Uuid&)> openCuesCallback)
    : songId (id),
      nameField (font (13, 3), "Song name", false, juce::Justification::centredLeft),
      startField (monoFont (12, 0), "HH:MM:SS:FF", false, juce::Justification::centredLeft),
      startCaption ("Start Timecode", &startField),
      infoText ({}, font (10, 0), colours::secondaryText, juce::Justification::centredLeft),
      progressBar (progress),
      sourceText ({}, font (10, 0), colours::accent, juce::Justification::centredLeft),
      settingsButton ("Settings" + ellipsis(), icons::settings, 2),
      removeButton (icons::remove, colours::secondaryText, 15.0f),
      noStartText ("No start timecode set yet -- this song's cues won't trigger live until one's entered.", font (10, 0),
                   colours::yellow, juce::Justification::centredLeft),
      controlCenter (cc),
      openCues (std::move (openCuesCallback))
{
    // The progress bar, the source label and the no-start warning are added hidden; refresh shows
    // each one only when the song's state calls for it.
    addAndMakeVisible (nameField);
    addAndMakeVisible (startCaption);
    addAndMakeVisible (infoText);
    addChildComponent (progressBar);
    addChildComponent (sourceText);
    addAndMakeVisible (settingsButton);
    addAndMakeVisible (removeButton);
    addChildComponent (noStartText);
    removeButton.setTooltip ("Remove this song slot.");
    // The bar draws from the progress member it was constructed on, which refresh writes before
    // showing it.
    progressBar.setPercentageDisplay (false);

    // Nothing is written for a slot that has gone, or when the text equals the stored name, so
    // committing an unchanged field sends no rename.
    nameField.onChange = [this] (const juce::String& text)
    {
        if (const auto* song = controlCenter.findSongSlot (songId))
            if (text != song->displayName)
                controlCenter.setSongSlotName (songId, text);
    };
    startField.onChange = [this] (const juce::String& text) { commitStart (text); };
    settingsButton.onClick = [this]
    {
        // The callback can be empty. The Body passes one that opens this song's cue window.
        if (openCues)
            openCues (songId);
    };
    removeButton.onClick = [this] { confirmRemove(); };
}

void SongSlotRow::commitStart (const juce::String& typed)
{
    // A row whose song was removed ignores edits; the Body drops the row on its next rebuild.
    if (controlCenter.findSongSlot (songId) == nullptr)
        return;
    const auto text = typed.trim();
    if (text.isEmpty())
    {
        // An empty field clears the anchor. Once the song is analysed, refresh then shows the
        // no-start warning.
        controlCenter.setSongAnchor (songId, std::nullopt);
        return;
    }
    // Parsing uses the current LTC frame rate. For example, "00:01:00;00" is refused only while a
    // drop-frame rate is selected.
    if (const auto seconds = parseTimecodeText (text, controlCenter.getLTCFrameRate()))
    {
        controlCenter.setSongAnchor (songId, *seconds);
        return;
    }
    // Rejected: the field shows the stored start again (it may still hold the focus).
    const auto* song = controlCenter.findSongSlot (songId);
    startField.setText (song->anchorSeconds ? formatTimecodeText (*song->anchorSeconds, controlCenter.getLTCFrameRate())
                                            : juce::String(),
                        false);
    // refresh then brings the info text, warning and layout in line with the stored song.
    refresh();
}

void SongSlotRow::confirmRemove()
{
    const auto* song = controlCenter.findSongSlot (songId);
    if (song == nullptr)
        return;
    // The song's imported recording and its hand-edited cues go with it: ask first.
    juce::Component::SafePointer<SongSlotRow> self (this);
    // The song's name is read once, when the dialog opens, and stays fixed in its message.
    confirmDestructive ("Remove Song Slot",
                        "Remove \"" + song->displayName + "\"? Its imported recording and its cues are deleted.", "Remove",
                        [self]
                        {
                            if (self != nullptr)
                                self->controlCenter.removeSongSlot (self->songId);
                        },
                        this);
}

void SongSlotRow::refresh()
{
    // A row whose slot is gone keeps showing its last state until the Body rebuilds its rows.
    const auto* song = controlCenter.findSongSlot (songId);
    if (song == nullptr)
        return;

    nameField.setTextUnlessFocused (song->displayName);
    startField.setTextUnlessFocused (song->anchorSeconds ? formatTimecodeText (*song->anchorSeconds, controlCenter.getLTCFrameRate())
                                                         : juce::String());

    // "Analyzing…" only while an analysis runs; a song left without results says why.
    const auto copying = controlCenter.getSongCopyProgress (songId);
    const auto separating = controlCenter.getSeparationProgress (songId);
    const auto problem = controlCenter.getSongAnalysisProblem (songId);
    // Rounds to a whole percent with a leading space: 0.456 becomes " 46%".
    const auto percent = [] (double p) { return " " + juce::String ((int) std::lround (p * 100.0)) + "%"; };

    // Copying takes precedence over vocal separation when both report progress. The bar is shown
    // only while one of them runs.
    if (copying.has_value() || separating.has_value())
    {
        progress = copying.has_value() ? *copying : *separating;
        infoText.setText ((copying.has_value() ? "Copying" : "Isolating vocals") + ellipsis() + percent (progress));
    }
    else if (problem.has_value())
    {
        // A reported problem replaces the duration text, and the tooltip below carries its reason.
        infoText.setText (problem->noUsableSignal ? "No usable signal" : "Couldn't be analyzed");
    }
    else
    {
        infoText.setText (songDurationText (song->durationSeconds));
    }
    progressBar.setVisible (copying.has_value() || separating.has_value());
    // The info line is yellow exactly when an analysis problem is reported.
    infoText.setColour (problem.has_value() ? colours::yellow : colours::secondaryText);
    if (! problem.has_value())
        infoText.setTooltip ({});
    else if (problem->noUsableSignal)
        infoText.setTooltip ("No cues: " + problem->reason + ".");
    else
        infoText.setTooltip (sentenceFromClause (problem->reason) + " Remove this song and add its file again.");

    // The source label is hidden for mixed songs and names only the two single-stem types.
    sourceText.setVisible (song->sourceType != SongSourceType::mixedSong);
    switch (song->sourceType)
    {
        case SongSourceType::vocalsOnly: sourceText.setText ("Vocals Only"); break;
        case SongSourceType::musicOnly:  sourceText.setText ("Music Only"); break;
        case SongSourceType::mixedSong:  sourceText.setText ("Mixed Song"); break;
        // Any other source type shows an empty label.
        default:                         sourceText.setText ({}); break;
    }

    // A song counts as analysed once it has a positive duration. The cue list button and the
    // no-start warning depend on this, so a song still being analysed never shows the warning.
    const bool analysed = song->durationSeconds > 0.0;
    settingsButton.setEnabled (analysed);
    settingsButton.setTooltip (analysed ? "Open this song's cue list -- Key/Scale/Speed/Note Transition per key change."
                               : ! problem.has_value() ? "Still analyzing -- the cue list opens once that's done."
                               : problem->noUsableSignal ? "No cue list -- this song's audio holds no usable signal."
                                                         : "No cue list -- this song couldn't be analyzed.");
    noStartText.setVisible (! song->anchorSeconds.has_value() && analysed);
    // The visibility changes above move the layout, so bounds are recomputed here. heightForWidth
    // also changes, and the Body re-lays its stack in layOutContent after refreshing all rows.
    resized();
}

// The warning line adds 22 px: with a height of 78, resized places its 14 px strip 8 px below the
// 44 px top line.
int SongSlotRow::heightForWidth (int) { return noStartText.isVisible() ? 78 : 56; }

void SongSlotRow::resized()
{
    const int W = std::max (0, getWidth());
    // t is the height of the top line: 44 px at both row heights, less only when the row is
    // squeezed below 56.
    const int t = std::min (44, std::max (0, getHeight() - 12));
    const int nameW = std::min (220, W);

    // The field is always 220 wide. When the row is narrower the slot shrinks and the field is
    // centred on it, overhanging both sides: width 200 gives x -10.
    nameField.setBounds ((nameW - 220) / 2, 22, 220, 26);

    // r is the width still free. Each piece takes min(wanted, r) from left to right, so no slot
    // goes negative. At width 640: the name takes 0-220, the caption 232-352, and x2 is 364 with
    // 276 left.
    int r = W - nameW;
    const int g1 = std::min (12, r);
    r -= g1;
    const int x1 = nameW + g1;
    const int c = std::min (120, r);
    startCaption.setBounds (x1, 6, c, t);
    r -= c;
    const int g2 = std::min (12, r);
    r -= g2;
    const int x2 = x1 + c + g2;

    const int b = std::min (22, r);
    // The remove button sits at the right end of what is left and is centred vertically in the top
    // line. At width 640 it lands at x 618, y 17.
    removeButton.setBounds (x2 + r - b + (b - 22) / 2, 6 + (t - 22) / 2, 22, 22);
    r -= b;
    r -= std::min (8, r);
    const int ideal = settingsButton.getIdealWidth();
    const int s = std::min (ideal, r);
    // The Settings button keeps its ideal width and is centred in whatever slot remains left of
    // the remove button, 8 px apart.
    settingsButton.setBounds (x2 + r - s + (s - ideal) / 2, 6 + (t - 16) / 2, ideal, 16);
    r -= s;
    r -= std::min (8, r);

    // The info column takes up to 160 px of what remains, starting at x2, and the source label
    // shares its width.
    const int textW = std::min (160, r);
    infoText.setBounds (x2, 10, textW, 14);
    // With a progress bar showing, the source label moves down below the 6 px bar.
    if (progressBar.isVisible())
    {
        progressBar.setBounds (x2, 27, 130, 6);
        sourceText.setBounds (x2, 34, textW, 14);
    }
    else
    {
        sourceText.setBounds (x2, 25, textW, 14);
    }

    if (noStartText.isVisible())
    {
        // u is the height below the top line. At height 78: u is 66 - 44 = 22, the gap is 8, and
        // the warning gets 14 px at y 58.
        const int u = std::max (0, getHeight() - 12) - t;
        const int g = std::min (8, u);
        noStartText.setBounds (0, 6 + t + g, W, std::min (14, u - g));
    }
}

//==============================================================================
// TargetRow

TargetRow::TargetRow (ControlCenter& cc, juce::Uuid id)
    : targetId (id),
      onButton ("On", 12.0f),
      label ({}, font (10, 3), colours::text, juce::Justification::centredLeft),
      removeButton (icons::remove, colours::secondaryText, 15.0f),
      notLoadedText ("This plugin isn't currently loaded (or exposes no automatable parameters) -- reload it in its insert slot to populate these.",
                     font (10, 0), colours::yellow, juce::Justification::centredLeft),
      controlCenter (cc)
{
    addAndMakeVisible (onButton);
    addAndMakeVisible (label);
    addAndMakeVisible (removeButton);
    removeButton.setTooltip ("Remove this autotune target.");

    // Only a horizontal scrollbar is used, so the 640 px strip of dropdowns can scroll in narrower
    // windows.
    listsViewport.setScrollBarsShown (false, false, false, true);
    // Five captions at 130 px steps, each 120 px wide, end exactly at 640.
    strip.setSize (640, 40);
    // false means the viewport does not delete the strip, which is a member of this row.
    listsViewport.setViewedComponent (&strip, false);
    addAndMakeVisible (listsViewport);

    // names[k] labels list k, and list k writes TargetParameter k. The order must therefore match
    // the enum, and the five names bound numTargetParameters.
    static const char* const names[] = { "Key", "Scale", "Speed", "Transition", "Correction" };
    for (int k = 0; k < numTargetParameters; ++k)
    {
        auto* list = lists.add (new Dropdown (12.0f));
        auto* caption = captions.add (new Captioned (names[k], list));
        caption->setBounds (130 * k, 0, 120, 40);
        strip.addAndMakeVisible (caption);
        // v is an index into parameters as stored by the last refresh. -1 (None), or any index
        // outside that list, clears this mapping.
        list->onChange = [this, k] (int v)
        {
            const auto kind = (TargetParameter) k;
            if (v >= 0 && v < (int) parameters.size())
                controlCenter.setTargetParameter (targetId, kind, parameters[(size_t) v].identifier);
            else
                controlCenter.setTargetParameter (targetId, kind, std::nullopt);
        };
    }
    // The enum value indexes the list directly, so this tooltip lands on the correction switch's
    // dropdown.
    lists[(int) TargetParameter::correctionEnabled]->setTooltip (
        "The plugin's own correction ON/OFF switch (e.g. Waves Tune Real-Time's CORRECTION button) -- mapped here, it's "
        "automatically switched off when timecode stops or is lost, and back on the moment a cue is next applied, instead of "
        "leaving correction stuck on the last key with nothing driving it.");

    // Hidden until refresh finds that the plugin exposes no parameters.
    addChildComponent (notLoadedText);

    // Toggles the stored flag; the button's text and light follow on the next refresh.
    onButton.onClick = [this]
    {
        if (const auto* target = controlCenter.findAutotuneTarget (targetId))
            controlCenter.setTargetEnabled (targetId, ! target->isEnabled);
    };
    // Once the target list no longer holds this id, Body::refresh rebuilds the rows without this
    // one.
    removeButton.onClick = [this] { controlCenter.removeAutotuneTarget (targetId); };
}

void TargetRow::refresh (const std::vector<TargetParameterInfo>& newParameters, const juce::String& newLabel)
{
    const auto* target = controlCenter.findAutotuneTarget (targetId);
    if (target == nullptr)
        return;

    // Keeping a copy keeps the onChange indices in step with the items set below.
    parameters = newParameters;
    setButtonTextIfChanged (onButton, target->isEnabled ? "On" : "Off");
    onButton.setLit (target->isEnabled);
    // An empty label means the Body found no loaded plugin at this target's channel and slot.
    label.setText (newLabel.isNotEmpty() ? newLabel : juce::String ("(plugin no longer loaded)"));

    juce::StringArray labels { "None" };
    for (const auto& p : parameters)
        labels.add (p.name);
    // None maps to -1 and parameter i to i, so three parameters give -1, 0, 1, 2.
    const auto values = valuesFrom (-1, labels.size());

    for (int k = 0; k < numTargetParameters; ++k)
    {
        lists[k]->setItems (labels, values);
        int selected = -1;
        // selected stays -1 (None) when nothing is mapped or the mapped identifier is not among
        // the plugin's current parameters. If identifiers repeat, the last match wins.
        if (const auto& identifier = target->identifier ((TargetParameter) k))
            for (int i = 0; i < (int) parameters.size(); ++i)
                if (parameters[(size_t) i].identifier == *identifier)
                    selected = i;
        lists[k]->setSelectedValue (selected);
    }

    // The warning shows exactly when the parameter list is empty, which also changes
    // heightForWidth.
    notLoadedText.setVisible (parameters.empty());
    resized();
}

// 6 + 35 + 6 + 40 + 6 makes 93. The warning adds a 6 px gap and 14 px of text.
int TargetRow::heightForWidth (int) { return notLoadedText.isVisible() ? 113 : 93; }

void TargetRow::resized()
{
    const int W = std::max (0, getWidth());
    // v is the height left inside the 6 px top and bottom margins. At height 93: t 35, then a 6 px
    // gap and the 40 px lists, leaving 0. At 113, 20 remain for the warning.
    int v = std::max (0, getHeight() - 12);
    const int t = std::min (35, v);

    const int onW = std::min (60, W);
    onButton.setBounds (0, 6, onW, t);
    int r = W - onW;
    const int gap = std::min (8, r);
    r -= gap;
    const int x = onW + gap;

    const int b = std::min (22, r);
    // The remove button takes the right end and the label fills the width between it and the On
    // button.
    removeButton.setBounds (x + r - b + (b - 22) / 2, 6 + (t - 22) / 2, 22, 22);
    label.setBounds (x, 6, r - b, t);

    v -= t;
    const int g = std::min (6, v);
    const int h = std::min (40, v - g);
    listsViewport.setBounds (0, 6 + t + g, W, h);
    v -= g + h;

    if (notLoadedText.isVisible())
    {
        const int g2 = std::min (6, v);
        notLoadedText.setBounds (0, listsViewport.getBottom() + g2, W, std::min (14, v - g2));
    }
}

//==============================================================================
// TimeCodeTuneWindow

TimeCodeTuneWindow::TimeCodeTuneWindow (Engine& e, ControlCenter& cc)
    : juce::DocumentWindow ("Dude Zezu Rudu", colours::background, juce::DocumentWindow::allButtons, false),
      engine (e),
      controlCenter (cc)
{
    setUsingNativeTitleBar (true);
    // The window owns and deletes the body through setContentOwned; the raw pointer is kept for
    // direct calls.
    body = new Body (*this);
    setContentOwned (body, true);
    setResizable (true, false);
    setResizeLimits (560, 400, 4000, 4000);
    centreWithSize (640, 760);
    platform::addToDesktopAtItsBounds (*this);
}

TimeCodeTuneWindow::~TimeCodeTuneWindow()
{
    // Cue windows go first, then clearContentComponent deletes the body here, in this destructor,
    // so the body's own destructor (which unregisters its listeners) runs while this window's
    // members still exist.
    songCueWindows.clear();
    clearContentComponent();
}

void TimeCodeTuneWindow::bringToFront()
{
    // Forced, so the candidate and parameter lists are re-read even when the slot and target
    // signatures look unchanged.
    body->refreshTargetChoices (true);
    body->refresh();
    setVisible (true);
    toFront (true);
}

// Closing only hides the window. The body, its rows and the cue windows persist, and bringToFront
// shows them again.
void TimeCodeTuneWindow::closeButtonPressed() { setVisible (false); }

TimeCodeTuneWindow::SongCueWindow* TimeCodeTuneWindow::findSongCueWindow (const juce::Uuid& songId) const
{
    // Returns null for a song whose cue window was never opened.
    const auto it = songCueWindows.find (songId.toString());
    return it != songCueWindows.end() ? it->second.get() : nullptr;
}

void TimeCodeTuneWindow::openSongCueWindow (const juce::Uuid& songId)
{
    // operator[] inserts an empty entry on first use. Each song's window is then created once and
    // reused; windows are destroyed only with this window.
    auto& entry = songCueWindows[songId.toString()];
    if (entry == nullptr)
        entry = std::make_unique<SongCueWindow> (controlCenter, songId);

    auto& add = entry->getBody().addButton;
    add.customColour = colours::secondaryText;
    add.repaint();

    // updateTitle also rebuilds the body, so a reopened window shows the current cues.
    entry->updateTitle();
    entry->setVisible (true);
    entry->toFront (true);
}

//==============================================================================
// TimeCodeTuneWindow::Body

namespace
{
const char* const ltcHelpText =
    "Feed LTC (Linear Timecode) into a spare input channel on your interface -- the same clock your click/backing-track "
    "system generates -- so this app can trigger each song's key changes at the same moment they happen live. The engine "
    "must be running for LTC to actually decode (it rides on the same input stream as everything else); turning this on "
    "before Start just arms it.";
const char* const mtcHelpText =
    "Listens for MIDI Time Code (MTC) from the selected MIDI source, instead of a decoded audio signal -- no signal "
    "level/clipping to fight, at the cost of MTC's own small (~2-frame) inherent latency. Starts listening as soon as this "
    "is enabled, independent of whether the engine itself is running.";
const char* const songsHelpText =
    "Add a reference WAV of each song -- it's analyzed automatically for key changes, then pinned to the live show "
    "timeline by typing in the timecode where that song starts.";
const char* const targetsHelpText =
    "Point this at whichever insert slot has your autotune plugin (e.g. Waves Tune Real-Time) loaded, then match its "
    "Key/Scale/Speed/Note Transition to that specific plugin instance's own VST3 parameters -- each dropdown lists exactly "
    "what that loaded plugin exposes, so there's nothing to guess.";
const char* const noTargetsHelpText =
    "No autotune targets yet -- key changes are detected and can be edited above, but won't be sent anywhere until at "
    "least one target is added.";
} // namespace

TimeCodeTuneWindow::Body::Body (TimeCodeTuneWindow& w)
    : title ("Dude Zezu Rudu", font (15, 3), colours::text, juce::Justification::centredLeft),
      timecodeHeading ("Timecode Input", font (11, 3), colours::text, juce::Justification::centredLeft),
      enableButton ("Off", 12.0f),
      enableText ("Enable Timecode", font (10, 0), colours::text, juce::Justification::centredLeft),
      readout (w.controlCenter),
      sourceHeading ("Source", font (10, 0), colours::secondaryText, juce::Justification::centredLeft),
      ltcButton ("Audio (LTC)", 12.0f),
      mtcButton ("MIDI (MTC)", 12.0f),
      captureList (12.0f),
      captureCaption ("Capture Device", &captureList),
      inputChannelList (12.0f),
      frameRateList (12.0f),
      inputChannelCaption ("Input Channel", &inputChannelList),
      frameRateCaption ("Frame Rate", &frameRateList),
      ltcHelp (ltcHelpText, font (10, 0), colours::secondaryText, juce::Justification::topLeft, 0.0f),
      midiSourceList (12.0f),
      midiSourceCaption ("MIDI Source", &midiSourceList),
      mtcHelp (mtcHelpText, font (10, 0), colours::secondaryText, juce::Justification::topLeft, 0.0f),
      songsDivider (false),
      songsHeading ("Songs", font (11, 3), colours::text, juce::Justification::centredLeft),
      sourceTypeList (12.0f),
      addSlotButton ("Add Slot", 12.0f),
      songsHelp (songsHelpText, font (10, 0), colours::secondaryText, juce::Justification::topLeft, 0.0f),
      targetsDivider (false),
      targetsHeading ("Autotune Plugin Targets", font (11, 3), colours::text, juce::Justification::centredLeft),
      loadAllButton ("Load All Tuning Plugins", 12.0f),
      addTargetButton ("ADD TARGET"),
      targetsHelp (targetsHelpText, font (10, 0), colours::secondaryText, juce::Justification::topLeft, 0.0f),
      noTargetsText (noTargetsHelpText, font (10, 0), colours::secondaryText, juce::Justification::topLeft, 0.0f),
      content (12, juce::BorderSize<int> (20)),
      owner (w),
      engine (w.engine),
      controlCenter (w.controlCenter),
      enableRow (35, 8),
      sourceRow (35, 6),
      channelRow (40, 12),
      timecodeSection (8, juce::BorderSize<int> (0)),
      songsHeader (35, 8),
      songsSection (8, juce::BorderSize<int> (0)),
      songRowsStack (0, juce::BorderSize<int> (0)),
      targetsHeader (35, 8),
      targetsSection (8, juce::BorderSize<int> (0)),
      targetRowsStack (0, juce::BorderSize<int> (0))
{
    // Timecode section
    enableRow.add (&enableButton, 70);
    enableRow.add (&enableText, 100);
    enableRow.addFlexibleSpace();
    // The dot is lit by refresh while timecode is running.
    statusDot.diameter = 8.0f;
    enableRow.add (&statusDot, 8, 8);
    enableRow.add (&readout, TimecodeReadout::getIdealWidth());

    sourceRow.add (&ltcButton, 137);
    sourceRow.add (&mtcButton, 137);

    captureList.setTooltip ("Pick a completely separate soundcard to capture LTC from, independent of whatever's driving the "
                            "mix -- or leave it on \"Same as Main Device\" to read LTC off a spare input channel on the main "
                            "interface, like before.");

    channelRow.add (&inputChannelCaption, 140);
    channelRow.add (&frameRateCaption, 200);
    // The item order is the dsp::FrameRate order: onChange casts values 0-4 directly, and refresh
    // selects by (int) rate.
    frameRateList.setItems ({ "24 fps", "25 fps", "29.97 fps (non-drop)", "29.97 fps (drop-frame)", "30 fps" }, valuesFrom (0, 5));

    timecodeSection.add (&timecodeHeading, 16);
    timecodeSection.add (&enableRow, 35);
    timecodeSection.add (&sourceHeading, 14);
    timecodeSection.add (&sourceRow, 35, 280);
    // The capture and channel controls apply to LTC only, and the MIDI source to MTC only. Both
    // stay in the stack, and refresh toggles their visibility.
    timecodeSection.add (&captureCaption, 0, 260);
    timecodeSection.add (&channelRow, 40);
    timecodeSection.add (&ltcHelp);
    timecodeSection.add (&midiSourceCaption, 0, 260);
    timecodeSection.add (&mtcHelp);

    // Songs section
    songsHeader.add (&songsHeading, -1);
    songsHeader.add (&sourceTypeList, 130, 24);
    songsHeader.add (&addSlotButton, 100);
    // Values 0-2 are cast straight to SongSourceType, so this order must match the enum.
    sourceTypeList.setItems ({ "Mixed Song", "Vocals Only", "Music Only" }, valuesFrom (0, 3));
    // Starts from the last choice made in any instance of this window.
    sourceTypeList.setSelectedValue ((int) nextImportSourceType());
    sourceTypeList.setTooltip ("What the next imported song's file contains -- Mixed Song runs vocal separation before key "
                               "analysis; Vocals Only/Music Only are analyzed directly.");
    songsSection.add (&songsHeader, 35);
    songsSection.add (&songsHelp);
    songsSection.add (&songRowsStack);

    // Targets section
    targetsHeader.add (&targetsHeading, -1);
    targetsHeader.add (&loadAllButton, 190);
    targetsHeader.add (&addTargetButton, 110);
    loadAllButton.setTooltip ("Adds a target for every loaded plugin whose name contains \"tune\" (e.g. Waves Tune Real-Time "
                              "on every channel), and tries to auto-match each one's Key/Scale/Speed/Transition parameters "
                              "by name -- anything it can't confidently match is left for you to pick below.");
    targetsSection.add (&targetsHeader, 35);
    targetsSection.add (&targetsHelp);
    targetsSection.add (&noTargetsText);
    targetsSection.add (&targetRowsStack);

    content.add (&title, 20);
    content.add (&timecodeSection);
    content.add (&songsDivider, 1);
    content.add (&songsSection);
    content.add (&targetsDivider, 1);
    content.add (&targetsSection);

    // Actions
    enableButton.onClick = [this] { controlCenter.setLTCEnabled (! controlCenter.isLTCEnabled()); };
    ltcButton.onClick = [this] { controlCenter.setTimecodeSource (TimecodeSource::audioLTC); };
    mtcButton.onClick = [this] { controlCenter.setTimecodeSource (TimecodeSource::midiMTC); };
    captureList.onChange = [this] (int v) { chooseCaptureDevice (v); };
    inputChannelList.onChange = [this] (int v)
    {
        // -1 (None) clears the channel; otherwise the value is a 0-based channel index, so "In 1"
        // stores 0.
        controlCenter.setLTCInputChannel (v < 0 ? std::nullopt : std::optional<int> (v));
    };
    frameRateList.onChange = [this] (int v)
    {
        // Values outside the five rates are ignored.
        if (v >= 0 && v <= 4)
            controlCenter.setLTCFrameRate ((dsp::FrameRate) v);
    };
    midiSourceList.onChange = [this] (int v)
    {
        // The index is matched against the input list as it is when the user picks. -1 (All
        // Sources) clears the identifier, and an index past the end is ignored.
        const auto inputs = controlCenter.getMidiInputs();
        if (v < 0)
            controlCenter.setMTCDeviceIdentifier (std::nullopt);
        else if (v < (int) inputs.size())
            controlCenter.setMTCDeviceIdentifier (inputs[(size_t) v].identifier);
    };
    // Captures nothing: the choice only feeds the next import, through the shared static.
    sourceTypeList.onChange = [] (int v)
    {
        if (v >= 0 && v <= 2)
            nextImportSourceType() = (SongSourceType) v;
    };
    addSlotButton.onClick = [this] { chooseWav(); };
    // Adds a target for each loaded plugin whose name contains "tune".
    loadAllButton.onClick = [this] { controlCenter.addAutotuneTargetsByName ("tune"); };
    addTargetButton.onClick = [this] { showAddTargetMenu(); };

    viewport.setScrollBarsShown (true, false);
    // false means the viewport does not delete content, which is a member.
    viewport.setViewedComponent (&content, false);
    addAndMakeVisible (viewport);

    // Both broadcasters trigger a full refresh. Registration comes before the first refresh, so no
    // change is missed.
    controlCenter.addChangeListener (this);
    engine.addChangeListener (this);
    setSize (640, 760);
    // Forced on construction, since the stored signatures start empty.
    refreshTargetChoices (true);
    refresh();
}

TimeCodeTuneWindow::Body::~Body()
{
    // Listeners are removed first so no refresh runs during teardown. The stacks are cleared
    // before their rows are deleted so no layout keeps pointers to them.
    controlCenter.removeChangeListener (this);
    engine.removeChangeListener (this);
    songRowsStack.clear();
    targetRowsStack.clear();
    songRows.clear();
    songDividers.clear();
    targetRows.clear();
    targetDividers.clear();
    // Releases any file dialog still held, before the members its callback's page pointer refers
    // to are gone.
    fileChooser.reset();
}

void TimeCodeTuneWindow::Body::paint (juce::Graphics& g) { g.fillAll (colours::background); }

void TimeCodeTuneWindow::Body::resized()
{
    viewport.setBounds (getLocalBounds());
    layOutContent();
}

// Any broadcast from ControlCenter or Engine refreshes everything, and refresh skips the costly
// parts when nothing changed.
void TimeCodeTuneWindow::Body::changeListenerCallback (juce::ChangeBroadcaster*) { refresh(); }

void TimeCodeTuneWindow::Body::layOutContent()
{
    // The content width follows the viewport's visible width and its height comes from
    // heightForWidth, so the window only ever scrolls vertically.
    const int width = viewport.getMaximumVisibleWidth();
    content.setBounds (content.getX(), content.getY(), width, content.heightForWidth (width));
    // Nested stacks whose own size stayed the same may still have children that came or went.
    for (auto* stack : std::initializer_list<juce::Component*> { &content, &timecodeSection, &enableRow, &sourceRow,
                                                                  &channelRow, &songsSection, &songsHeader, &songRowsStack,
                                                                  &targetsSection, &targetsHeader, &targetRowsStack })
        stack->resized();
}

void TimeCodeTuneWindow::Body::refreshTargetChoices (bool force)
{
    // The signatures concatenate every slot's load state and every target's id, strip and slot. A
    // change in any of them triggers a re-read.
    juce::String slots;
    for (int c = 0; c < engine.getNumChannels(); ++c)
        for (int s = 0; s < Engine::numPluginSlots; ++s)
            slots << engine.getSlotLoadState (c, s);

    juce::String targets;
    for (const auto& t : controlCenter.getAutotuneTargets())
        targets << t.id.toString() << t.stripID.toString() << t.pluginSlot;

    // With unchanged signatures, the candidate query and the per-target parameter queries are
    // skipped.
    if (! force && slots == slotSignature && targets == targetSignature)
        return;

    slotSignature = slots;
    targetSignature = targets;
    targetCandidates = controlCenter.getTargetCandidates();
    targetParameters.clear();
    // The map is rebuilt whole and keyed by target id string, so entries for removed targets
    // disappear.
    for (const auto& t : controlCenter.getAutotuneTargets())
        targetParameters[t.id.toString()] = controlCenter.getTargetParameters (t.id);
}

void TimeCodeTuneWindow::Body::refresh()
{
    // 1-4: the switches and which controls the source needs
    const bool enabled = controlCenter.isLTCEnabled();
    setButtonTextIfChanged (enableButton, enabled ? "On" : "Off");
    enableButton.setLit (enabled);
    statusDot.setActive (controlCenter.isTimecodeRunning());

    const auto source = controlCenter.getTimecodeSource();
    const bool ltc = source == TimecodeSource::audioLTC;
    ltcButton.setLit (ltc);
    mtcButton.setLit (source == TimecodeSource::midiMTC);
    // These only toggle visibility; layOutContent at the end closes the gaps.
    captureCaption.setVisible (ltc);
    channelRow.setVisible (ltc);
    ltcHelp.setVisible (ltc);
    midiSourceCaption.setVisible (! ltc);
    mtcHelp.setVisible (! ltc);

    // 5: capture devices
    {
        // -1 stands for the main device. Other values are indexes into getAvailableDevices, with
        // devices that have no input name left out of the list but keeping their index, so
        // chooseCaptureDevice looks up the same entry.
        juce::StringArray labels { "Same as Main Device" };
        std::vector<int> values { -1 };
        const auto& devices = engine.getAvailableDevices();
        const auto& capture = engine.getLTCCaptureDeviceSelection();
        int selected = -1;
        for (int i = 0; i < (int) devices.size(); ++i)
        {
            const auto& d = devices[(size_t) i];
            if (d.inputDeviceName.isEmpty())
                continue;
            labels.add (d.inputDeviceName + "  (" + d.typeName + ")");
            values.push_back (i);
        }
        // A capture device that is not listed (now) shows as the main device's entry.
        if (capture.has_value())
        {
            // The stored capture selection is matched by type and input name; with duplicates, the
            // last one wins.
            for (int i = 0; i < (int) devices.size(); ++i)
                if (devices[(size_t) i].typeName == capture->typeName && devices[(size_t) i].inputDeviceName == capture->inputDeviceName)
                    selected = i;
        }
        captureList.setItems (labels, values);
        captureList.setSelectedValue (selected);
    }

    // 6: input channels of the capture device, else of the main device
    {
        // The channel count comes from the capture device when one is set, else from the main
        // device. With neither, n is 0 and only None is listed.
        int n = 0;
        if (const auto& capture = engine.getLTCCaptureDeviceSelection())
            n = capture->numInputChannels;
        else if (const auto& main = engine.getMainDeviceSelection())
            n = main->numInputChannels;
        n = std::max (0, n);
        juce::StringArray labels { "None" };
        for (int i = 1; i <= n; ++i)
            labels.add ("In " + juce::String (i));
        // For example, n = 2 gives None, In 1, In 2 with values -1, 0, 1.
        inputChannelList.setItems (labels, valuesFrom (-1, n + 1));
        // An unset channel selects None.
        inputChannelList.setSelectedValue (controlCenter.getLTCInputChannel().value_or (-1));
    }

    // 7-8: frame rate and MIDI source
    frameRateList.setSelectedValue ((int) controlCenter.getLTCFrameRate());
    {
        const auto inputs = controlCenter.getMidiInputs();
        const auto wanted = controlCenter.getMTCDeviceIdentifier();
        juce::StringArray labels { "All Sources" };
        int selected = -1;
        for (int i = 0; i < (int) inputs.size(); ++i)
        {
            labels.add (inputs[(size_t) i].name);
            if (wanted.has_value() && inputs[(size_t) i].identifier == *wanted)
                selected = i;
        }
        // Input i has value i. A stored identifier that is not among the current inputs leaves All
        // Sources selected.
        midiSourceList.setItems (labels, valuesFrom (-1, labels.size()));
        midiSourceList.setSelectedValue (selected);
    }

    // 9: songs
    const auto& songs = controlCenter.getSongSlots();
    songsHelp.setVisible (songs.empty());
    // Rows are compared by id in order. Any addition, removal or reordering rebuilds all of them;
    // otherwise the rows are kept, so an edit in progress survives the refresh.
    bool sameSongs = songRows.size() == (int) songs.size();
    for (int i = 0; sameSongs && i < songRows.size(); ++i)
        sameSongs = songRows[i]->songId == songs[(size_t) i].id;
    if (! sameSongs)
    {
        // The stack is emptied before the rows and dividers it points to are deleted.
        songRowsStack.clear();
        songRows.clear();
        songDividers.clear();
        for (const auto& song : songs)
        {
            // The callback reaches owner only while this Body still exists.
            juce::Component::SafePointer<juce::Component> page (this);
            auto* row = songRows.add (new SongSlotRow (controlCenter, song.id, [this, page] (const juce::Uuid& id)
            {
                if (page != nullptr)
                    owner.openSongCueWindow (id);
            }));
            auto* divider = songDividers.add (new Divider (false));
            songRowsStack.add (row);
            // Each row is followed by a 1 px divider.
            songRowsStack.add (divider, 1);
        }
    }
    // Every row refreshes on every pass, whether rebuilt or not.
    for (auto* row : songRows)
        row->refresh();
    songRowsStack.setVisible (! songs.empty());

    // 10-11: targets
    refreshTargetChoices (false);
    const auto& targets = controlCenter.getAutotuneTargets();
    noTargetsText.setVisible (targets.empty());
    // Same in-order id comparison as for songs: rows are rebuilt only when the target list
    // changes.
    bool sameTargets = targetRows.size() == (int) targets.size();
    for (int i = 0; sameTargets && i < targetRows.size(); ++i)
        sameTargets = targetRows[i]->targetId == targets[(size_t) i].id;
    if (! sameTargets)
    {
        targetRowsStack.clear();
        targetRows.clear();
        targetDividers.clear();
        for (const auto& target : targets)
        {
            targetRowsStack.add (targetRows.add (new TargetRow (controlCenter, target.id)));
            targetRowsStack.add (targetDividers.add (new Divider (false)), 1);
        }
    }
    for (int i = 0; i < (int) targets.size() && i < targetRows.size(); ++i)
    {
        const auto& target = targets[(size_t) i];
        // The target's strip is resolved to a channel index. A strip that has gone leaves -1, no
        // candidate matches, and the row shows its not-loaded label.
        int channel = -1;
        for (int c = 0; c < engine.getNumChannels(); ++c)
            if (engine.getChannel (c)->id == target.stripID)
                channel = c;
        juce::String label;
        for (const auto& candidate : targetCandidates)
            if (candidate.channel == channel && candidate.slot == target.pluginSlot)
                label = candidate.label;
        const auto it = targetParameters.find (target.id.toString());
        // A target with no cached parameter list gets an empty one, which shows the row's warning.
        targetRows[i]->refresh (it != targetParameters.end() ? it->second : std::vector<TargetParameterInfo>(), label);
    }
    targetRowsStack.setVisible (! targets.empty());

    // 12: cue windows of songs that are gone
    for (auto& [key, window] : owner.songCueWindows)
    {
        // A structured binding cannot be captured directly in C++17, so key is bound through an
        // init-capture.
        const bool exists = std::any_of (songs.begin(), songs.end(), [&key = key] (const SongSlot& s) { return s.id.toString() == key; });
        // Windows of removed songs are hidden, not destroyed; they stay in the map and show the
        // removed-song text if reopened.
        if (! exists && window != nullptr && window->isVisible())
            window->setVisible (false);
    }

    // 13
    layOutContent();
}

void TimeCodeTuneWindow::Body::chooseWav()
{
    // The dialog answers asynchronously, after which this Body may be gone.
    juce::Component::SafePointer<Body> page (this);
    fileChooser.reset(); // a new dialog replaces one still open
    fileChooser = launchFileDialog ("Add Slot", juce::File(), "*.wav;*.WAV",
                                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                   nullptr, [page] (const juce::File& chosen)
                                   {
                                       if (page != nullptr)
                                           page->importChosenFile (chosen);
                                   });
}

void TimeCodeTuneWindow::Body::importChosenFile (const juce::File& file)
{
    // A cancelled dialog yields a default File; a chosen path that is not an existing file is also
    // ignored.
    if (file == juce::File() || ! file.existsAsFile())
        return;
    // The source type is read when the file arrives, so it is the dropdown's value at that moment.
    controlCenter.importSong (file, std::nullopt, nextImportSourceType());
}

juce::PopupMenu TimeCodeTuneWindow::Body::makeAddTargetMenu() const
{
    juce::PopupMenu menu;
    // With no candidates the menu shows one disabled placeholder, which cannot be picked.
    if (targetCandidates.empty())
        menu.addItem (1, "No plugins loaded", false);
    else
        for (int i = 0; i < (int) targetCandidates.size(); ++i)
            menu.addItem (i + 1, targetCandidates[(size_t) i].label);
    return menu;
}

void TimeCodeTuneWindow::Body::addTargetFromMenu (int result)
{
    // Rejects 0 (dismissed) and ids beyond the current list.
    if (result < 1 || result > (int) targetCandidates.size())
        return;
    const auto& c = targetCandidates[(size_t) result - 1];
    controlCenter.addAutotuneTarget (c.channel, c.slot);
}

void TimeCodeTuneWindow::Body::showAddTargetMenu()
{
    juce::Component::SafePointer<Body> page (this);
    // A snapshot of the candidates. refresh may replace targetCandidates while the menu is open,
    // so the answer indexes the list that was actually shown.
    const auto shown = targetCandidates;
    makeAddTargetMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&addTargetButton),
                                       [page, shown] (int result)
                                       {
                                           // The candidates as they were when the menu opened.
                                           if (page == nullptr || result < 1 || result > (int) shown.size())
                                               return;
                                           page->controlCenter.addAutotuneTarget (shown[(size_t) result - 1].channel,
                                                                                  shown[(size_t) result - 1].slot);
                                       });
}

void TimeCodeTuneWindow::Body::chooseCaptureDevice (int value)
{
    // -1 returns LTC capture to the main device.
    if (value < 0)
    {
        engine.setLTCCaptureDevice (std::nullopt);
        return;
    }
    const auto& devices = engine.getAvailableDevices();
    // A stale index beyond the current device list is ignored.
    if (value >= (int) devices.size())
        return;

    const auto entry = devices[(size_t) value];
    // A device that cannot be opened is refused here, rather than stopping the engine's next
    // start (and with it the mix).
    if (const auto probed = engine.probeDevice (entry.typeName, entry.inputDeviceName, {}))
    {
        // What is stored is the selection probeDevice returned, not the list entry.
        engine.setLTCCaptureDevice (*probed);
    }
    else
    {
        engine.setStatusText ("Couldn't open " + entry.inputDeviceName + " (" + entry.typeName + ") as the LTC capture device.");
        // refresh puts the dropdown back on the stored selection, since it still shows the refused
        // device.
        refresh();
    }
}

//==============================================================================
// SongCueWindow

TimeCodeTuneWindow::SongCueWindow::SongCueWindow (ControlCenter& cc, juce::Uuid id)
    : juce::DocumentWindow ("Song Cues", colours::background, juce::DocumentWindow::allButtons, false),
      controlCenter (cc),
      songId (id)
{
    setUsingNativeTitleBar (true);
    // As with the main window, the cue window owns the body and keeps a raw pointer for rebuild
    // calls.
    body = new Body (*this);
    setContentOwned (body, true);
    setResizable (true, false);
    setResizeLimits (420, 240, 4000, 4000);
    centreWithSize (480, 420);
    platform::addToDesktopAtItsBounds (*this);
    // Every ControlCenter broadcast updates the title and, through it, rebuilds the body.
    controlCenter.addChangeListener (this);
    updateTitle();
}

TimeCodeTuneWindow::SongCueWindow::~SongCueWindow()
{
    controlCenter.removeChangeListener (this);
    // The listener is removed before the owned body is deleted, while songId and controlCenter are
    // still in place.
    clearContentComponent();
}

void TimeCodeTuneWindow::SongCueWindow::updateTitle()
{
    const auto* song = controlCenter.findSongSlot (songId);
    // Falls back to "Song Cues" when the song is gone or has an empty name.
    const juce::String title = song != nullptr && song->displayName.isNotEmpty() ? song->displayName : juce::String ("Song Cues");
    if (getName() != title)
        setName (title);
    // The rebuild runs on every broadcast and every open, whether or not the title changed.
    body->rebuild();
}

void TimeCodeTuneWindow::SongCueWindow::closeButtonPressed() { setVisible (false); }
void TimeCodeTuneWindow::SongCueWindow::changeListenerCallback (juce::ChangeBroadcaster*) { updateTitle(); }

TimeCodeTuneWindow::SongCueWindow::Body::Body (SongCueWindow& w)
    : nameField (font (15, 3), "Song name", false, juce::Justification::centredLeft),
      summaryText ({}, font (10, 0), colours::secondaryText, juce::Justification::centredRight),
      divider (false),
      addButton ("Add Cue", icons::add, 2),
      removedText ("This song slot was removed.", font (12, 0), colours::secondaryText, juce::Justification::centredLeft),
      owner (w)
{
    viewport.setScrollBarsShown (true, false);
    viewport.setViewedComponent (&content, false);
    addAndMakeVisible (viewport);

    content.addAndMakeVisible (nameField);
    content.addAndMakeVisible (summaryText);
    content.addAndMakeVisible (divider);
    content.addAndMakeVisible (addButton);
    // Hidden until rebuild finds that the song slot is gone.
    content.addChildComponent (removedText);
    addButton.setTooltip ("Add a key change the analyzer missed (or one that only happens live) -- edit its time and key once added.");

    nameField.onChange = [this] (const juce::String& text)
    {
        if (const auto* song = owner.controlCenter.findSongSlot (owner.songId))
            if (text != song->displayName)
                owner.controlCenter.setSongSlotName (owner.songId, text);
    };
    // A new cue starts at song time 0; the user sets its real time in the row afterwards.
    addButton.onClick = [this]
    {
        if (owner.controlCenter.findSongSlot (owner.songId) != nullptr)
            owner.controlCenter.addSongCue (owner.songId, 0.0);
    };

    setSize (480, 420);
}

TimeCodeTuneWindow::SongCueWindow::Body::~Body()
{
    rows.clear();
    rowDividers.clear();
}

void TimeCodeTuneWindow::SongCueWindow::Body::paint (juce::Graphics& g) { g.fillAll (colours::background); }

void TimeCodeTuneWindow::SongCueWindow::Body::rebuild()
{
    auto& cc = owner.controlCenter;
    const auto* song = cc.findSongSlot (owner.songId);
    const bool exists = song != nullptr;
    removedText.setVisible (! exists);
    // With the song gone, only the removed text stays visible.
    for (auto* c : std::initializer_list<juce::Component*> { &nameField, &summaryText, &divider, &addButton })
        c->setVisible (exists);

    if (exists)
    {
        nameField.setTextUnlessFocused (song->displayName);
        summaryText.setText (songDurationText (song->durationSeconds));
    }

    std::vector<juce::Uuid> ids;
    if (exists)
        for (const auto& cue : song->cues)
            ids.push_back (cue.id);

    // Rows are compared with the cue ids in order. Any change, including a re-sort after a time
    // edit, rebuilds every row; otherwise rows are kept so a focused time field keeps its text.
    bool same = rows.size() == (int) ids.size();
    for (int i = 0; same && i < rows.size(); ++i)
        same = rows[i]->cueId == ids[(size_t) i];
    if (! same)
    {
        rows.clear();
        rowDividers.clear();
        for (const auto& id : ids)
        {
            content.addAndMakeVisible (rows.add (new CueRow (owner, id)));
            content.addAndMakeVisible (rowDividers.add (new Divider (false)));
        }
    }

    if (exists)
    {
        // The knob ranges are read from the target plugins once for all rows.
        const auto speed = cc.getTargetParameterRange (TargetParameter::speed).value_or (std::make_pair (0.1, 800.0));
        const auto transition = cc.getTargetParameterRange (TargetParameter::noteTransition).value_or (std::make_pair (0.1, 800.0));
        // Row i shows cue i, bounded by both counts.
        for (int i = 0; i < rows.size() && i < (int) song->cues.size(); ++i)
            rows[i]->update (song->cues[(size_t) i], speed, transition);
    }
    // Visibility and row count decide the content height, so layout is redone on every rebuild.
    resized();
}

void TimeCodeTuneWindow::SongCueWindow::Body::resized()
{
    viewport.setBounds (getLocalBounds());
    const int a = viewport.getMaximumVisibleWidth();
    // b is the inner width inside the 20 px margins on each side.
    const int b = a - 40;
    int height = 0;

    if (removedText.isVisible())
    {
        removedText.setBounds (20, 20, b, 18);
        // 20 px top margin, 18 px of text and 20 px below.
        height = 58;
    }
    else
    {
        // The summary is sized to its text plus 4 px, and the name field takes the rest, less a 12
        // px gap.
        const int x = (int) std::ceil (textWidth (font (10, 0), summaryText.getText())) + 4;
        nameField.setBounds (20, 20, b - x - 12, 26);
        summaryText.setBounds (20 + b - x, 20, x, 26);
        divider.setBounds (20, 58, b, 1);
        // Rows are 66 px tall on a 79 px step, with each divider 72 px below its row's top. Two
        // rows start at y 71 and 150, leaving y at 229.
        int y = 71;
        for (int i = 0; i < rows.size(); ++i)
        {
            rows[i]->setBounds (20, y, b, 66);
            if (i < rowDividers.size())
                rowDividers[i]->setBounds (20, y + 72, b, 1);
            y += 79;
        }
        addButton.setBounds (20, y + 2, addButton.getIdealWidth(), 16);
        // 2 px above the 16 px button and 20 px below it. With two rows the content is 267 px
        // tall.
        height = y + 38;
    }
    // The content keeps the viewport's visible width and grows with the cue count, so scrolling is
    // vertical only.
    content.setBounds (content.getX(), content.getY(), a, height);
}

//==============================================================================
// CueRow

TimeCodeTuneWindow::SongCueWindow::CueRow::CueRow (SongCueWindow& w, juce::Uuid id)
    : cueId (id),
      timeField (monoFont (11, 0), "m:ss", false, juce::Justification::centredLeft),
      keyList (12.0f),
      scaleList (12.0f),
      confidenceText ({}, font (10, 0), colours::secondaryText, juce::Justification::centredLeft),
      removeButton (icons::circledCross, colours::secondaryText, 14.0f),
      speedKnob ("Speed"),
      transitionKnob ("Transition"),
      window (w)
{
    timeField.setTooltip ("Song-relative time this key starts, as m:ss. Editing this re-sorts the cue list if it moves past a neighbor.");
    // Values 0-11 are the cue's root, which keyList.onChange writes and update selects.
    keyList.setItems ({ "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, valuesFrom (0, 12));
    // Values 0-2 are cast to ScaleType; the order must match that enum.
    scaleList.setItems ({ "Major", "Minor", "Chromatic" }, valuesFrom (0, 3));
    scaleList.setTooltip ("Chromatic corrects toward the nearest note without favoring any key -- for a section that shouldn't be "
                          "pulled toward a particular tonic.");
    // The label takes mouse events itself so its tooltip can show, while no children take them.
    confidenceText.setInterceptsMouseClicks (true, false);
    confidenceText.setTooltip ("Analyzer confidence for this cue (100% once you've hand-set the time or key) -- worth "
                               "double-checking a low value before a show.");
    removeButton.setTooltip ("Remove this cue -- e.g. a spurious/duplicate detection.");
    speedKnob.setTooltip ("Drag up/down to adjust.");
    transitionKnob.setTooltip ("Drag up/down to adjust.");

    for (auto* c : std::initializer_list<juce::Component*> { &timeField, &keyList, &scaleList, &confidenceText, &removeButton,
                                                              &speedKnob, &transitionKnob })
        addAndMakeVisible (c);

    // Each lambda captures the window's ControlCenter by reference and the song id by value.
    auto& cc = window.controlCenter;
    const auto songId = window.songId;
    timeField.onChange = [this] (const juce::String& text) { commitTime (text); };
    // A key change keeps the cue's stored scale.
    keyList.onChange = [this, &cc, songId] (int k)
    {
        if (const auto cue = fetchCue())
            cc.setCueKey (songId, cueId, k, cue->scale);
    };
    scaleList.onChange = [this, &cc, songId] (int s)
    {
        // A scale change keeps the stored root; values outside 0-2 are ignored.
        if (const auto cue = fetchCue(); cue && s >= 0 && s <= 2)
            cc.setCueKey (songId, cueId, cue->root, (ScaleType) s);
    };
    removeButton.onClick = [this, &cc, songId]
    {
        // Every action first checks that the cue still exists, so a row left over from a removed
        // cue changes nothing.
        if (fetchCue())
            cc.removeSongCue (songId, cueId);
    };
    speedKnob.onChange = [this, &cc, songId] (double v)
    {
        if (fetchCue())
            cc.setCueSpeed (songId, cueId, v);
    };
    transitionKnob.onChange = [this, &cc, songId] (double v)
    {
        if (fetchCue())
            cc.setCueNoteTransition (songId, cueId, v);
    };
}

std::optional<SongCue> TimeCodeTuneWindow::SongCueWindow::CueRow::fetchCue() const
{
    // Returns a copy, or nothing once the cue is gone, so callers hold no pointer into
    // ControlCenter's data.
    if (const auto* cue = window.controlCenter.findCue (window.songId, cueId))
        return *cue;
    return std::nullopt;
}

void TimeCodeTuneWindow::SongCueWindow::CueRow::showStored()
{
    auto& cc = window.controlCenter;
    // Uses the same fallback ranges as Body::rebuild.
    update (fetchCue(), cc.getTargetParameterRange (TargetParameter::speed).value_or (std::make_pair (0.1, 800.0)),
            cc.getTargetParameterRange (TargetParameter::noteTransition).value_or (std::make_pair (0.1, 800.0)));
}

void TimeCodeTuneWindow::SongCueWindow::CueRow::commitTime (const juce::String& text)
{
    if (! fetchCue())
        return;
    // A new time can move the cue past a neighbour. The in-order id comparison in Body::rebuild
    // then recreates all rows.
    if (const auto seconds = parseCueTimeText (text))
    {
        window.controlCenter.setCueTime (window.songId, cueId, *seconds);
        return;
    }
    // Rejected: the field shows the stored time again (it may still hold the focus).
    if (const auto cue = fetchCue())
        timeField.setText (cueTimeText (cue->relativeTimeSeconds), false);
    // Re-applies every other field and the knob ranges from the stored cue.
    showStored();
}

void TimeCodeTuneWindow::SongCueWindow::CueRow::update (const std::optional<SongCue>& cue, std::pair<double, double> speedRange,
                                                        std::pair<double, double> transitionRange)
{
    // A cue that has gone leaves the row as it was.
    if (! cue.has_value())
        return;

    timeField.setTextUnlessFocused (cueTimeText (cue->relativeTimeSeconds));
    keyList.setSelectedValue (cue->root);
    scaleList.setSelectedValue ((int) cue->scale);
    // Chromatic ignores the root, so the key list is disabled and dimmed but keeps showing the
    // stored root.
    const bool chromatic = cue->scale == ScaleType::chromatic;
    keyList.setEnabled (! chromatic);
    keyList.setAlpha (chromatic ? 0.4f : 1.0f);
    // Clamped at zero and rounded: 0.874 shows "87%", and a negative confidence shows "0%".
    confidenceText.setText (format ("%.0f%%", std::max (0.0, cue->confidence) * 100.0));

    // The ranges are reapplied on every update, since the target plugins' ranges can change
    // between rebuilds.
    speedKnob.minimum = speedRange.first;
    speedKnob.maximum = speedRange.second;
    transitionKnob.minimum = transitionRange.first;
    transitionKnob.maximum = transitionRange.second;
    speedKnob.repaint();
    transitionKnob.repaint();

    // A knob is set only when it isn't being dragged and its value differs from the stored one, so
    // refreshes that arrive mid-drag don't pull it back.
    const auto differs = [] (double a, double b) { return std::isnan (b) || a != b; };
    if (! speedKnob.isDragging() && differs (speedKnob.getValue(), cue->speedMs))
        speedKnob.setValue (cue->speedMs);
    if (! transitionKnob.isDragging() && differs (transitionKnob.getValue(), cue->noteTransitionMs))
        transitionKnob.setValue (cue->noteTransitionMs);
}

void TimeCodeTuneWindow::SongCueWindow::CueRow::resized()
{
    // Controls are centred on the row's middle: for a 66 px row, c is 33 and the time field sits
    // at y 22.
    const int c = getHeight() / 2;
    timeField.setBounds (0, c - 11, 56, 22);
    keyList.setBounds (68, c - 11, 60, 22);
    scaleList.setBounds (140, c - 11, 90, 22);
    confidenceText.setBounds (242, c - 8, 36, 16);
    removeButton.setBounds (290, c - 10, 20, 20);
    // The knobs are pinned to the right edge: transition in the last 56 px and speed 68 px further
    // left, leaving a 12 px gap between them.
    transitionKnob.setBounds (getWidth() - 56, 2, 56, 62);
    speedKnob.setBounds (getWidth() - 124, 2, 56, 62);
}
} // namespace talvor::ui
