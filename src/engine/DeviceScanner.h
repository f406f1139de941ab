#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include "engine/DeviceSelection.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace talvor
{
/** Scans a device type for devices. JACK scans through a temporary client of its own, always
    of the same name: two such scans at the same moment (the scanner's thread and the message
    thread) can have the server refuse one of them, which shows as a type with no device at
    all. Every JACK client of the process therefore opens through DevicesStoppedByDriver::openClient,
    one at a time and only while clients may open, and a scan that finds no device at all is
    tried twice more. False when JACK clients may not open now: the type then keeps what it
    listed before (a retry that may not open leaves what the scan before it listed). 100 to
    400 ms for JACK on a loaded machine. */
bool scanDeviceType (juce::AudioIODeviceType& type);

/** Any thread: how many JACK scans of this process so far listed no device at all, even when
    tried again: their client could not open (or the server has not a single port). */
uint64_t numJackScansThatListedNothing() noexcept;

/** Reads a device's channel counts and rate from a device object that the type makes for
    these names and that is not opened (the type must have scanned for devices): the counts of
    the sides that are named, and the device's current rate, else 48000 when it offers that,
    else its first rate, else 48000. Nothing when the type makes no such device, or when it is
    a JACK device and JACK clients may not open now (then refused, when given, is set). */
std::optional<DeviceSelection> probeDevice (juce::AudioIODeviceType& type, const juce::String& inputName,
                                            const juce::String& outputName, bool* refused = nullptr);

/** The device type, input and output names a DeviceSelection UID holds; nothing unless it
    has exactly three pieces. */
std::optional<DeviceSelection> selectionFromUID (const juce::String& uid);

/** The device names of every device type, as one scan found them. */
struct DeviceLists
{
    struct Type
    {
        juce::String name;
        juce::StringArray inputs, outputs;
    };
    std::vector<Type> types;

    /** The names that type listed (none for a type not in the lists). */
    juce::StringArray getNames (const juce::String& typeName, bool inputs) const;
    /** Records a scan of one type, in place of its earlier entry (new types go last). */
    void update (const juce::AudioIODeviceType& scannedType);
    /** Whether a scan of that type is recorded. */
    bool hasType (const juce::String& typeName) const;

    /** The rule of Engine::isDeviceSelectionAvailable against these lists: no selection is
        present; otherwise its type must be listed, with its non-empty input and output
        names among that type's names. */
    bool contains (const std::optional<DeviceSelection>& selection) const;
};

using DeviceProbe = std::function<std::optional<DeviceSelection> (const juce::String& typeName, const juce::String& inputName,
                                                                  const juce::String& outputName)>;

/** The device a session names by its UID, when the lists hold its names and it probes. */
std::optional<DeviceSelection> findDeviceByUID (const DeviceLists& lists, const juce::String& uid, const DeviceProbe& probe);

/** The device that an engine with none takes: a type's output device "system" (a running
    JACK server's) or else its first output device, with the input device of the same name or
    else the first input device, from JACK first and then the other types in their order;
    a type without output devices, or whose choice does not probe, is passed over. */
std::optional<DeviceSelection> chooseFirstDevice (const DeviceLists& lists, const DeviceProbe& probe);

/** What the program asks the drivers while it starts, found ahead of time: the device lists,
    and the probes of the devices a session names and of the first device when it names none. */
struct DeviceDiscovery
{
    struct Request
    {
        juce::StringArray uids;    // the devices a session names
        bool firstDevice = false;  // the session names no main device
    };

    struct Probe
    {
        juce::String typeName, inputName, outputName;
        std::optional<DeviceSelection> result;
    };

    DeviceLists lists;
    std::vector<Probe> probes;
    bool complete = true; // false when a JACK client it needed could not open then

    /** The probe made for these names, when one was. */
    const Probe* findProbe (const juce::String& typeName, const juce::String& inputName, const juce::String& outputName) const;

    /** Scans every type and probes what the request names, with those types. */
    static DeviceDiscovery run (juce::OwnedArray<juce::AudioIODeviceType>& types, const Request& request);
};

/** Rescans the device lists on a thread of its own, with device type objects of its own (the
    message thread's are never touched), so that a scan never holds up the message thread. Each
    scan first waits until JACK clients may be opened (DevicesStoppedByDriver).
    Message thread for everything but the callback. */
class DeviceScanner
{
public:
    using Done = std::function<void (DeviceLists)>;

    /** Takes the device types it scans with (made like the engine's own, and used only here). */
    explicit DeviceScanner (juce::OwnedArray<juce::AudioIODeviceType> types);
    /** Stops the thread; a scan still running is waited for a while and otherwise left to
        finish on its own (its result is dropped). */
    ~DeviceScanner();

    /** Asks for a scan; done gets the lists on the scanner's thread. A request made while an
        earlier one has not started replaces it; one made while a scan runs waits for it. */
    void requestScan (Done done);

    /** Asks for a discovery (before any scan asked for); done gets it on the scanner's thread. */
    void requestDiscovery (DeviceDiscovery::Request request, std::function<void (DeviceDiscovery)> done);

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (DeviceScanner)
};
} // namespace talvor
