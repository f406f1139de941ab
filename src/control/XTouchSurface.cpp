/*
 * Maps the X-Touch's strips onto a bank of engine channels, and keeps the unit's motor faders,
 * LEDs, scribble strips, meters and assignment display in step with the engine. Link events reach
 * handleEvent on the message thread. A fader move goes to the engine at once through an immediate
 * setter. The other setter is called at most once per setterIntervalMs; the latest value waits in
 * pending until the timer, a touch release, a bank change or disable passes it on. Each timer tick
 * then runs refresh, which sends only what differs from its caches. resetCaches clears those
 * caches on every new connection.
 */
#include "control/XTouchSurface.h"

#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace talvor
{
namespace
{
// Button notes of the unit (LEDs use the same numbers).
constexpr int recNote = 0;
// Each button row is a block of notes starting at these numbers. handleButton picks the row by
// note / numStrips and the strip by note % numStrips.
constexpr int soloNote = 8;
constexpr int muteNote = 16;
constexpr int selectNote = 24;
constexpr int encoderPushNote = 32;
constexpr int bankLeftNote = 46;
constexpr int bankRightNote = 47;
constexpr int channelLeftNote = 48;
constexpr int channelRightNote = 49;
constexpr int faderTouchNote = 104; // 104..111 strips, 112 main fader

// LED velocities: 0 is off, 1 flashing, 127 on.
constexpr int ledOff = 0;
constexpr int ledFlashing = 1;
constexpr int ledOn = 127;

// Gains at or below this, about -90 dB, are treated as silence.
constexpr double silentGain = 0.00003;
// 0.002 × 16383 is about 32.8, so fader values 0 to 32 mean silence.
constexpr double faderFloor = 0.002; // positions at or below this are silence
constexpr int maxFaderValue = 16383;

// Scribble-strip colours of the unit.
constexpr int colourNone = 0;
constexpr int colourMuted = 1;
constexpr int colourLead = 2;
constexpr int colourBypassed = 3;
constexpr int colourBacking = 6;
constexpr int colourPlain = 7;

/** The fader law: position 0..1 to dB in four straight segments (0.75 is 0 dB, 1.0 +10 dB). */
double lawDB (double p)
{
    if (p >= 0.5)
        return 40.0 * p - 30.0;
    if (p >= 0.25)
        return 80.0 * p - 50.0;
    if (p >= 0.0625)
        return 160.0 * p - 70.0;
    return 480.0 * p - 90.0;
}

// The inverse of lawDB. Results are clamped so that +10 dB and above give 1.0 and the lowest
// segment never goes below 0.
double lawPosition (double dB)
{
    if (dB >= -10.0)
        return std::min ((dB + 30.0) / 40.0, 1.0);
    if (dB >= -30.0)
        return (dB + 50.0) / 80.0;
    if (dB >= -60.0)
        return (dB + 70.0) / 160.0;
    return std::max ((dB + 90.0) / 480.0, 0.0);
}

int positionToValue (double p)
{
    // Rounds to the nearest value: position 0.75 gives 12287.
    return juce::jlimit (0, maxFaderValue, (int) std::lround (p * maxFaderValue));
}

// Priority order: muted, then bypassed, then lead, then backing.
int colourFor (const Engine::ChannelState& c)
{
    if (c.muted)
        return colourMuted;
    if (c.bypassed)
        return colourBypassed;
    if (c.vocalRole == VocalRole::lead)
        return colourLead;
    if (c.vocalRole == VocalRole::backing)
        return colourBacking;
    return colourPlain;
}
} // namespace

//==============================================================================
double XTouchSurface::faderValueToTrim (int value)
{
    // Value 12287 gives p of about 0.75, which is 0 dB or gain 1.0. The top of travel gives +10
    // dB, about 3.16, clamped to 2.0, so every position above about +6 dB gives 2.0.
    const double p = value / (double) maxFaderValue;
    if (p <= faderFloor)
        return 0.0;
    return juce::jlimit (0.0, 2.0, std::pow (10.0, lawDB (p) / 20.0));
}

double XTouchSurface::faderValueToMasterDB (int value)
{
    const double p = value / (double) maxFaderValue;
    if (p <= faderFloor)
        return -90.0;
    return juce::jlimit (-90.0, 10.0, lawDB (p));
}

int XTouchSurface::trimToFaderValue (double gain)
{
    // The negated comparison also sends NaN to 0. Gain 1.0 gives 0 dB, position 0.75 and value
    // 12287.
    if (! (gain > silentGain))
        return 0;
    return positionToValue (lawPosition (20.0 * std::log10 (gain)));
}

int XTouchSurface::masterDBToFaderValue (double dB)
{
    if (! (dB > -90.0))
        return 0;
    return positionToValue (lawPosition (std::min (dB, 10.0)));
}

int XTouchSurface::meterLevelToSegments (double level)
{
    // Each segment is 6 dB, and levels at or below 0.004 (about -48 dB) light nothing. Level 1.0
    // gives 48 / 6 = 8, and level 0.5 gives about 41.98 / 6, rounded up to 7.
    if (! (level > 0.004))
        return 0;
    return juce::jlimit (0, 8, (int) std::ceil ((20.0 * std::log10 (level) + 48.0) / 6.0));
}

juce::String XTouchSurface::formatTrimText (double gain)
{
    if (! (gain > silentGain))
        return "-oo dB";

    double dB = 20.0 * std::log10 (gain);
    // Snapping near-zero values shows "+0.0dB" instead of "-0.0dB". Gain 2.0 shows "+6.0dB".
    if (std::abs (dB) < 0.05)
        dB = 0.0;

    return (dB >= 0.0 ? "+" : "") + juce::String (dB, 1) + "dB";
}

//==============================================================================
XTouchSurface::XTouchSurface (Engine& e, int port) : engine (e), link (port)
{
    // The link calls this on the message thread, from its async update.
    link.onEvent = [this] (const XTouchLink::Event& event) { handleEvent (event); };
    resetCaches();
}

XTouchSurface::~XTouchSurface()
{
    // disable stops the timer and the link while the callback is still set. Clearing it afterwards
    // keeps any event still waiting in the link from reaching this object.
    disable();
    link.onEvent = nullptr;
}

void XTouchSurface::enable()
{
    if (running)
        return;

    // On failure running stays false, so a later enable tries again.
    const auto error = link.start();

    if (error.isNotEmpty())
    {
        setStatus (statusError, error);
        return;
    }

    running = true;
    // Touches and pending values from an earlier run would otherwise hold motors off or be passed
    // to the engine later.
    touched = {};
    pending = {};
    resetCaches();
    setStatus (statusWaiting, {});
    startTimer (refreshIntervalMs);
}

void XTouchSurface::disable()
{
    // Stopping the timer first means refresh and the throttled flush no longer run while the link
    // shuts down.
    stopTimer();

    // Values the audio already follows still reach the views.
    if (running)
        for (int f = 0; f < numFaders; ++f)
            if (pending[(size_t) f])
                callFaderSetter (f, juce::Time::getMillisecondCounter());

    // Events the link still delivers after this are ignored by handleEvent, because running is now
    // false.
    link.stop();
    running = false;
    setStatus (statusOff, {});
}

juce::String XTouchSurface::getStatusText() const
{
    switch (status)
    {
        case statusWaiting:   return "Waiting for an X-Touch on UDP port " + juce::String (link.getPort()) + "...";
        case statusConnected: return "Connected to " + statusText;
        case statusError:     return "Could not start: " + statusText;
        default:              return "Off";
    }
}

void XTouchSurface::setStatus (int newStatus, const juce::String& newText)
{
    // A repeated status is ignored, so listeners hear only real changes.
    if (newStatus == status && newText == statusText)
        return;

    status = newStatus;
    statusText = newText;

    // A listener may remove itself or another one while it is told.
    const auto toTell = statusListeners;
    // Iterates a copy, and calls only listeners still registered, so one that was removed mid-loop
    // is skipped.
    for (auto* listener : toTell)
        if (std::find (statusListeners.begin(), statusListeners.end(), listener) != statusListeners.end())
            listener->xtouchStatusChanged();
}

void XTouchSurface::addStatusListener (StatusListener* listener)
{
    // A null listener, or one already registered, is ignored.
    if (listener != nullptr && std::find (statusListeners.begin(), statusListeners.end(), listener) == statusListeners.end())
        statusListeners.push_back (listener);
}

void XTouchSurface::removeStatusListener (StatusListener* listener)
{
    statusListeners.erase (std::remove (statusListeners.begin(), statusListeners.end(), listener), statusListeners.end());
}

void XTouchSurface::resetCaches()
{
    // -1 marks a fader position as unknown, so moveFader sends it whatever the deadband. The empty
    // LED cache, empty scribble keys and a display of -1 force everything out on the next refresh.
    faderCache.fill (-1);
    ledCache.clear();
    for (auto& s : scribbleCache)
        s.clear();
    displayCache = -1;
}

bool XTouchSurface::hasChannel (int channel) const noexcept
{
    return channel >= 0 && channel < engine.getNumChannels();
}

//==============================================================================
void XTouchSurface::handleEvent (const XTouchLink::Event& event)
{
    // Events the link delivers after the surface was switched off change nothing.
    if (! running)
        return;

    switch (event.type)
    {
        case XTouchLink::Event::fader:        handleFader (event.index, event.value); break;
        case XTouchLink::Event::button:       handleButton (event.index, event.pressed); break;
        case XTouchLink::Event::encoder:      handleEncoder (event.index, event.value); break;
        case XTouchLink::Event::connected:
            // The unit's state is unknown on a new connection, so the next refresh sends
            // everything.
            resetCaches();
            setStatus (statusConnected, event.text);
            break;
        // The caches are kept here; the next connected event resets them.
        case XTouchLink::Event::disconnected: setStatus (statusWaiting, {}); break;
        default: break;
    }
}

void XTouchSurface::callFaderSetter (int fader, uint32_t now)
{
    const auto f = (size_t) fader;

    // Strips use the channel captured when the fader moved, so a bank change since then does not
    // redirect the value.
    if (fader == mainFader)
        engine.setMasterVolumeDB (pendingValue[f]);
    else
        engine.setChannelTrim (pendingChannel[f], pendingValue[f]);

    pending[f] = false;
    lastSetterTime[f] = now;
    setterCalled[f] = true;
}

void XTouchSurface::handleFader (int fader, int value)
{
    // The link reports indexes from 0 to 15; only 0 to mainFader are used.
    if (fader < 0 || fader > mainFader)
        return;

    const auto f = (size_t) fader;
    const uint32_t now = juce::Time::getMillisecondCounter();
    // lastMoveTime holds the motor back, and the cached position keeps refresh from sending the
    // hand's own move back to the unit.
    lastMoveTime[f] = now;
    faderCache[f] = value;

    if (fader == mainFader)
    {
        const double dB = faderValueToMasterDB (value);
        engine.setMasterVolumeImmediate (dB);
        pendingValue[f] = dB;
    }
    else
    {
        const int channel = bank + fader;
        // A strip past the last channel does nothing and leaves nothing pending.
        if (! hasChannel (channel))
            return;

        const double gain = faderValueToTrim (value);
        engine.setChannelTrimImmediate (channel, gain);
        pendingValue[f] = gain;
        pendingChannel[f] = channel;
    }

    pending[f] = true;

    // The first move calls the setter at once; after that it is called at most once per
    // setterIntervalMs, and timerCallback passes on the rest.
    if (! setterCalled[f] || now - lastSetterTime[f] >= setterIntervalMs)
        callFaderSetter (fader, now);
}

void XTouchSurface::handleButton (int note, bool pressed)
{
    // Touch notes start at 104 for the strips and end at 104 + mainFader for the main fader.
    if (note >= faderTouchNote && note <= faderTouchNote + mainFader)
    {
        const auto f = (size_t) (note - faderTouchNote);
        touched[f] = pressed;

        // On release the last value goes to the engine at once. Restarting lastMoveTime holds the
        // motor still for moveHoldMs after the hand lets go.
        if (! pressed)
        {
            const uint32_t now = juce::Time::getMillisecondCounter();
            if (pending[f])
                callFaderSetter ((int) f, now);
            lastMoveTime[f] = now;
        }
        return;
    }

    // All other buttons act on press only.
    if (! pressed)
        return;

    switch (note)
    {
        // Bank keys move by a whole bank and channel keys by one; changeBank clamps the result.
        case bankLeftNote:     changeBank (bank - numStrips); return;
        case bankRightNote:    changeBank (bank + numStrips); return;
        case channelLeftNote:  changeBank (bank - 1); return;
        case channelRightNote: changeBank (bank + 1); return;
        default: break;
    }

    // Only the button rows from rec through encoder push are handled below.
    if (note < recNote || note >= encoderPushNote + numStrips)
        return;

    const int strip = note % numStrips;
    const int channel = bank + strip;
    const auto* c = engine.getChannel (channel);
    if (c == nullptr)
        return;

    switch (note / numStrips)
    {
        case recNote / numStrips:
            // Each press cycles the role: none to lead, lead to backing, backing to none.
            engine.setChannelVocalRole (channel, c->vocalRole == VocalRole::none  ? VocalRole::lead
                                               : c->vocalRole == VocalRole::lead ? VocalRole::backing
                                                                                 : VocalRole::none);
            break;
        case soloNote / numStrips:        engine.setChannelBypassed (channel, ! c->bypassed); break;
        case muteNote / numStrips:        engine.setChannelMuted (channel, ! c->muted); break;
        case selectNote / numStrips:      engine.toggleTalvorize (channel); break;
        // Pressing the encoder resets the trim to unity gain.
        case encoderPushNote / numStrips: engine.setChannelTrim (channel, 1.0); break;
        default: break;
    }
}

void XTouchSurface::handleEncoder (int strip, int steps)
{
    if (strip < 0 || strip >= numStrips || steps == 0)
        return;

    const int channel = bank + strip;
    const auto* c = engine.getChannel (channel);
    if (c == nullptr)
        return;

    // Silence counts as -60 dB, so one step up from silence gives -59.5 dB.
    const double currentDB = c->trim > silentGain ? 20.0 * std::log10 (c->trim) : -60.0;
    // Each step is 0.5 dB, so +4 steps adds 2 dB. The result is clamped to a gain of 0 to 2.
    const double gain = std::pow (10.0, (currentDB + 0.5 * steps) / 20.0);
    engine.setChannelTrim (channel, juce::jlimit (0.0, 2.0, gain));
}

void XTouchSurface::changeBank (int newBank)
{
    // Strip values not yet given to the engine belong to the channels they were moved on.
    const uint32_t now = juce::Time::getMillisecondCounter();
    // Only the strip faders are flushed; the main fader does not depend on the bank.
    for (int f = 0; f < numStrips; ++f)
        if (pending[(size_t) f])
            callFaderSetter (f, now);

    // The highest bank is the channel count minus numStrips, or 0 when there are fewer channels
    // than strips.
    bank = juce::jlimit (0, std::max (engine.getNumChannels() - numStrips, 0), newBank);
}

//==============================================================================
void XTouchSurface::timerCallback()
{
    const uint32_t now = juce::Time::getMillisecondCounter();

    // Passes on the values that handleFader held back once their interval has passed.
    for (int f = 0; f < numFaders; ++f)
        if (pending[(size_t) f] && now - lastSetterTime[(size_t) f] >= setterIntervalMs)
            callFaderSetter (f, now);

    refresh();
}

void XTouchSurface::sendNoteIfChanged (int note, int velocity)
{
    const auto it = ledCache.find (note);
    // An LED is sent only when its velocity differs from the last one sent.
    if (it != ledCache.end() && it->second == velocity)
        return;

    ledCache[note] = velocity;
    link.sendNote (note, velocity);
}

void XTouchSurface::refresh()
{
    // Until a unit is connected nothing is sent and the caches stay as they were reset.
    if (status != statusConnected)
        return;

    // The channel count may have shrunk since the last bank change, so the bank is clamped again.
    bank = std::min (bank, std::max (engine.getNumChannels() - numStrips, 0));
    const uint32_t now = juce::Time::getMillisecondCounter();

    // A fader in the hand, or let go of a moment ago, is left alone so the motor never
    // fights the hand. A fader whose position is unknown (after a reset) is always sent.
    auto moveFader = [&] (int fader, int target)
    {
        const auto f = (size_t) fader;
        if (touched[f] || now - lastMoveTime[f] <= moveHoldMs)
            return;
        // Small differences, such as rounding in the trim-to-value conversion, do not move the
        // motor.
        if (faderCache[f] >= 0 && std::abs (target - faderCache[f]) <= faderDeadband)
            return;

        link.sendFader (fader, target);
        faderCache[f] = target;
    };

    const auto& meters = engine.getMeterSnapshot().inputLevels;
    const auto focusChannel = engine.getTalvorizeChannel();
    // The visibility check is a callable and is called only when it is set.
    const bool focusShowing = engine.isTalvorizeWindowVisible && engine.isTalvorizeWindowVisible();

    for (int n = 0; n < numStrips; ++n)
    {
        const int channel = bank + n;
        const auto* c = engine.getChannel (channel);

        // A strip without a channel drives its fader to the bottom.
        moveFader (n, c != nullptr ? trimToFaderValue (c->trim) : 0);

        sendNoteIfChanged (muteNote + n, c != nullptr && c->muted ? ledOn : ledOff);
        sendNoteIfChanged (soloNote + n, c != nullptr && c->bypassed ? ledOn : ledOff);
        sendNoteIfChanged (selectNote + n, c != nullptr && focusShowing && focusChannel == channel ? ledOn : ledOff);
        sendNoteIfChanged (recNote + n, c == nullptr                             ? ledOff
                                        : c->vocalRole == VocalRole::lead    ? ledOn
                                        : c->vocalRole == VocalRole::backing ? ledFlashing
                                                                             : ledOff);

        juce::String upper, lower;
        int colour = colourNone;

        if (c != nullptr)
        {
            upper = c->name;
            lower = c->muted ? juce::String ("MUTE") : formatTrimText (c->trim);
            colour = colourFor (*c);
        }

        // The key covers the colour and both lines, so a strip is sent again only when one of them
        // changes.
        auto key = juce::String (colour) + "|" + upper + "|" + lower;
        if (key != scribbleCache[(size_t) n])
        {
            link.sendScribbleStrip (n, upper, lower, colour);
            scribbleCache[(size_t) n] = std::move (key);
        }

        // Meter levels are indexed by channel; a channel beyond the snapshot shows 0.
        meterLevels[(size_t) n] = c != nullptr && channel < (int) meters.size() ? meterLevelToSegments (meters[(size_t) channel]) : 0;
    }

    moveFader (mainFader, masterDBToFaderValue (engine.getMasterVolumeDB()));

    // The display shows bank + 1, the first channel of the bank counted from 1;
    // sendAssignmentDisplay clamps it to 0..99.
    if (bank + 1 != displayCache)
    {
        displayCache = bank + 1;
        link.sendAssignmentDisplay (displayCache);
    }

    // Meters have no cache and go out on every refresh.
    link.sendMeters (meterLevels);
}
} // namespace talvor
