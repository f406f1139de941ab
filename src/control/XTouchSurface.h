#pragma once

#include "control/XTouchLink.h"

#include <juce_events/juce_events.h>

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace talvor
{
class Engine;

/** The engine on a Behringer X-Touch reached through an XTouchLink: eight strips show a bank
    of eight consecutive channels, and the main fader is the master volume.

    Strip faders set the channel trim (the audio follows every fader message; the regular
    setter, which tells the views, runs at most every 250 ms per fader and once more when
    the fader is let go), encoders nudge the trim by 0.5 dB per step and set unity when
    pushed, REC steps the vocal role, SOLO switches bypass, MUTE mute, SELECT the channel's
    focus window, BANK and CHANNEL move the strips. While a unit is connected a 50 ms
    refresh sends what changed: fader positions (never to a fader that is touched or was
    moved in the last 400 ms), LEDs, scribble strips with name, trim text and a colour for
    the channel's state, the bank number on the two-digit display, and the meters.

    Message thread only. */
class XTouchSurface : public juce::Timer
{
public:
    enum Status : int { statusOff = 0, statusWaiting = 1, statusConnected = 2, statusError = 3 };

    static constexpr int refreshIntervalMs = 50;
    static constexpr uint32_t setterIntervalMs = 250;
    static constexpr uint32_t moveHoldMs = 400;
    static constexpr int faderDeadband = 16;
    static constexpr int mainFader = 8;
    static constexpr int numStrips = 8;

    /** Builds the surface and its link on the given UDP port; off until enabled. */
    explicit XTouchSurface (Engine& engine, int port = XTouchLink::defaultPort);
    ~XTouchSurface() override;

    /** Starts the link and the refresh when not running; a port that cannot be bound gives
        the error status and nothing runs. */
    void enable();
    /** Stops the refresh and the link; status off. */
    void disable();
    bool isRunning() const noexcept { return running; }

    /** 0 off, 1 waiting for a unit, 2 connected, 3 could not start. */
    int getStatus() const noexcept { return status; }
    /** "Off", "Waiting for an X-Touch on UDP port 10111...", "Connected to " and the unit's
        address, or "Could not start: " and the error. */
    juce::String getStatusText() const;

    /** The engine channel on strip 1. */
    int getBank() const noexcept { return bank; }

    /** Told after every change of the status or its text. */
    class StatusListener
    {
    public:
        virtual ~StatusListener() = default;
        virtual void xtouchStatusChanged() = 0;
    };

    /** Any number of listeners; each stays until it removes itself. */
    void addStatusListener (StatusListener* listener);
    void removeStatusListener (StatusListener* listener);

    /** Gives a link event its meaning; ignored while the surface is not running. */
    void handleEvent (const XTouchLink::Event& event);

    /** The refresh tick: hands throttled fader values to the engine, then refreshes the unit. */
    void timerCallback() override;

    // Conversions between the unit's values and the engine's.
    static double faderValueToTrim (int value);
    static double faderValueToMasterDB (int value);
    static int trimToFaderValue (double gain);
    static int masterDBToFaderValue (double dB);
    static int meterLevelToSegments (double level);
    static juce::String formatTrimText (double gain);

private:
    void setStatus (int newStatus, const juce::String& newText);
    void resetCaches();
    void refresh();
    void callFaderSetter (int fader, uint32_t now);
    void handleFader (int fader, int value);
    void handleButton (int note, bool pressed);
    void handleEncoder (int strip, int steps);
    void changeBank (int newBank);
    void sendNoteIfChanged (int note, int velocity);
    bool hasChannel (int channel) const noexcept;

    Engine& engine;
    XTouchLink link;
    std::vector<StatusListener*> statusListeners;

    bool running = false;
    int status = statusOff;
    juce::String statusText;
    int bank = 0;

    static constexpr int numFaders = numStrips + 1;
    std::array<bool, numFaders> touched {};
    std::array<uint32_t, numFaders> lastMoveTime {};
    std::array<double, numFaders> pendingValue {};
    std::array<bool, numFaders> pending {};
    std::array<uint32_t, numFaders> lastSetterTime {};
    std::array<bool, numFaders> setterCalled {}; // false until the first setter call of a fader
    std::array<int, numStrips> pendingChannel {};

    std::array<int, numFaders> faderCache {};
    std::map<int, int> ledCache;
    std::array<juce::String, numStrips> scribbleCache;
    int displayCache = -1;

    std::vector<int> meterLevels = std::vector<int> (numStrips, 0);

    JUCE_DECLARE_NON_COPYABLE (XTouchSurface)
};
} // namespace talvor
