/*
 * Lists the devices of each audio device type and probes single devices for their channel counts
 * and rate, with every JACK client opened through DevicesStoppedByDriver::openClient.
 * DeviceDiscovery::run scans all types into DeviceLists, then resolves session UIDs and the
 * first-device choice through a probe that records each result in probes. DeviceScanner posts scan
 * and discovery requests into Shared under its mutex; its thread takes a discovery before a
 * pending scan, waits until clients may open, reruns a pass that could not open a client, and
 * calls the callback on its own thread.
 */
#include "engine/DeviceScanner.h"

#include "engine/DriverStop.h"
#include "platform/JackClientHold.h"

#include <atomic>
#include <chrono>
#include <utility>

namespace talvor
{
namespace
{
// A function-local static, so the counter exists from its first use on any thread.
std::atomic<uint64_t>& jackScansThatListedNothing()
{
    static std::atomic<uint64_t> n { 0 };
    return n;
}
} // namespace

uint64_t numJackScansThatListedNothing() noexcept
{
    return jackScansThatListedNothing().load();
}

// Non-JACK types scan directly and always report true; only JACK can return false, and only when
// its first scan is refused.
bool scanDeviceType (juce::AudioIODeviceType& type)
{
    if (type.getTypeName() != "JACK")
    {
        type.scanForDevices();
        return true;
    }

    // Each scan opens a client: each goes through the rule that JACK clients open by.
    if (! DevicesStoppedByDriver::openClient ([&type] { type.scanForDevices(); }))
        return false;
    // Retries run only while both lists are empty: retry 1 sleeps 20 ms and retry 2 sleeps 40 ms,
    // so at most three scans and 60 ms of waiting.
    for (int retry = 1; retry <= 2 && type.getDeviceNames (true).isEmpty() && type.getDeviceNames (false).isEmpty(); ++retry)
    {
        juce::Thread::sleep (20 * retry);
        if (! DevicesStoppedByDriver::openClient ([&type] { type.scanForDevices(); }))
            break; // what the last scan listed (nothing) stands
    }
    // Also counted when a retry was refused and the loop broke early.
    if (type.getDeviceNames (true).isEmpty() && type.getDeviceNames (false).isEmpty())
        jackScansThatListedNothing().fetch_add (1);
    return true;
}

std::optional<DeviceSelection> probeDevice (juce::AudioIODeviceType& type, const juce::String& inputName,
                                            const juce::String& outputName, bool* refused)
{
    // Cleared first, so true always means this call was refused.
    if (refused != nullptr)
        *refused = false;

    std::optional<DeviceSelection> result;
    const auto probe = [&]
    {
        // createDevice takes the output name first; the object is never opened and is destroyed
        // when the lambda returns.
        std::unique_ptr<juce::AudioIODevice> device (type.createDevice (outputName, inputName));
        if (device == nullptr)
            return;

        DeviceSelection found;
        found.typeName = type.getTypeName();
        found.inputDeviceName = inputName;
        found.outputDeviceName = outputName;
        // A side with no name reports 0 channels, whatever the device object lists.
        found.numInputChannels = inputName.isNotEmpty() ? device->getInputChannelNames().size() : 0;
        found.numOutputChannels = outputName.isNotEmpty() ? device->getOutputChannelNames().size() : 0;

        const auto rates = device->getAvailableSampleRates();
        const double current = device->getCurrentSampleRate();
        // Example: current 44100 gives 44100; current 0 with rates {44100, 48000} gives 48000;
        // rates {96000} gives 96000; no rates gives 48000.
        if (current > 0.0)
            found.sampleRate = current;
        else if (rates.contains (48000.0))
            found.sampleRate = 48000.0;
        else if (! rates.isEmpty())
            found.sampleRate = rates.getFirst();
        else
            found.sampleRate = 48000.0;
        // Left empty when the type made no device for these names.
        result = found;
    };

    // A JACK device object is a client of its own, made, read and closed within its turn: a
    // client another thread opened meanwhile, after a loss of the server, would have libjack
    // free this one under the reads and the close.
    if (type.getTypeName() != "JACK")
        probe();
    else if (! DevicesStoppedByDriver::openClient (probe) && refused != nullptr)
        *refused = true;
    return result;
}

// Example: "ALSA||hw:0" splits into three pieces with an empty input name. A name that itself
// holds '|' gives more pieces and yields nothing.
std::optional<DeviceSelection> selectionFromUID (const juce::String& uid)
{
    juce::StringArray pieces;
    pieces.addTokens (uid, "|", {}); // empty pieces are kept
    if (pieces.size() != 3)
        return std::nullopt;

    DeviceSelection s;
    s.typeName = pieces[0];
    s.inputDeviceName = pieces[1];
    s.outputDeviceName = pieces[2];
    return s;
}

// Linear search; returns a copy of the first matching entry's list.
juce::StringArray DeviceLists::getNames (const juce::String& typeName, bool inputs) const
{
    for (const auto& type : types)
        if (type.name == typeName)
            return inputs ? type.inputs : type.outputs;
    return {};
}

bool DeviceLists::hasType (const juce::String& typeName) const
{
    for (const auto& type : types)
        if (type.name == typeName)
            return true;
    return false;
}

void DeviceLists::update (const juce::AudioIODeviceType& scannedType)
{
    // The entry is replaced whole, so names a rescan no longer finds drop out; existing types keep
    // their place.
    Type scanned { scannedType.getTypeName(), scannedType.getDeviceNames (true), scannedType.getDeviceNames (false) };
    for (auto& type : types)
    {
        if (type.name == scanned.name)
        {
            type = std::move (scanned);
            return;
        }
    }
    types.push_back (std::move (scanned));
}

// An empty side is not checked. A type absent from the lists has no names, so any named side
// fails, and the probe runs only after both checks pass.
std::optional<DeviceSelection> findDeviceByUID (const DeviceLists& lists, const juce::String& uid, const DeviceProbe& probe)
{
    const auto named = selectionFromUID (uid);
    if (! named.has_value())
        return std::nullopt;

    if (named->inputDeviceName.isNotEmpty() && ! lists.getNames (named->typeName, true).contains (named->inputDeviceName))
        return std::nullopt;
    if (named->outputDeviceName.isNotEmpty() && ! lists.getNames (named->typeName, false).contains (named->outputDeviceName))
        return std::nullopt;

    return probe (named->typeName, named->inputDeviceName, named->outputDeviceName);
}

// JACK entries go first, then the other types in list order.
std::optional<DeviceSelection> chooseFirstDevice (const DeviceLists& lists, const DeviceProbe& probe)
{
    std::vector<const DeviceLists::Type*> order;
    for (const auto& type : lists.types)
        if (type.name == "JACK")
            order.push_back (&type);
    for (const auto& type : lists.types)
        if (type.name != "JACK")
            order.push_back (&type);

    for (const auto* type : order)
    {
        if (type->outputs.isEmpty())
            continue;

        // Example: outputs {"hw:0", "system"} picks "system"; inputs {"system"} then gives input
        // "system". With no inputs, inputs[0] is an empty string, so the probe is output-only.
        const auto output = type->outputs.contains ("system") ? juce::String ("system") : type->outputs[0];
        const auto input = type->inputs.contains (output) ? output : type->inputs[0];
        if (auto device = probe (type->name, input, output))
            return device;
    }
    return std::nullopt;
}

const DeviceDiscovery::Probe* DeviceDiscovery::findProbe (const juce::String& typeName, const juce::String& inputName,
                                                          const juce::String& outputName) const
{
    for (const auto& p : probes)
        if (p.typeName == typeName && p.inputName == inputName && p.outputName == outputName)
            return &p;
    return nullptr;
}

// If openClient refuses, hold stays null and each scan and probe opens its own client. The hold is
// released when run returns.
DeviceDiscovery DeviceDiscovery::run (juce::OwnedArray<juce::AudioIODeviceType>& types, const Request& request)
{
    // The scan and the probes each open a JACK client of their own: one held meanwhile saves
    // each of them reading the server's tables afresh.
    std::unique_ptr<platform::JackClientHold> hold;
    DevicesStoppedByDriver::openClient ([&hold] { hold = std::make_unique<platform::JackClientHold>(); });

    DeviceDiscovery found;
    for (auto* type : types)
    {
        if (! scanDeviceType (*type))
            found.complete = false;
        // Recorded even when the scan was refused, so the entry holds what that type object listed
        // before.
        found.lists.update (*type);
    }

    // A probe for names already tried returns the recorded result, a missing device included, so
    // the UIDs and the first-device choice never probe the same names twice.
    const DeviceProbe probe = [&found, &types] (const juce::String& typeName, const juce::String& in, const juce::String& out)
    {
        if (const auto* earlier = found.findProbe (typeName, in, out))
            return earlier->result;

        std::optional<DeviceSelection> result;
        for (auto* type : types)
            if (type->getTypeName() == typeName)
            {
                bool refused = false;
                result = probeDevice (*type, in, out, &refused);
                if (refused)
                    found.complete = false;
            }
        // Recorded even when refused; complete is then false and the caller discards the whole
        // discovery.
        found.probes.push_back ({ typeName, in, out, result });
        return result;
    };

    for (const auto& uid : request.uids)
        findDeviceByUID (found.lists, uid, probe);
    if (request.firstDevice)
        chooseFirstDevice (found.lists, probe);
    return found;
}

// No selection counts as contained; a type missing from the lists does not. Only the first entry
// of that type is checked.
bool DeviceLists::contains (const std::optional<DeviceSelection>& selection) const
{
    if (! selection.has_value())
        return true;

    for (const auto& type : types)
    {
        if (type.name != selection->typeName)
            continue;
        if (selection->inputDeviceName.isNotEmpty() && ! type.inputs.contains (selection->inputDeviceName))
            return false;
        if (selection->outputDeviceName.isNotEmpty() && ! type.outputs.contains (selection->outputDeviceName))
            return false;
        return true;
    }
    return false;
}

//==============================================================================
struct DeviceScanner::Shared
{
    juce::OwnedArray<juce::AudioIODeviceType> types; // the scanner thread's only

    std::mutex lock;
    std::condition_variable changed;
    Done pending;         // guarded by lock
    std::optional<DeviceDiscovery::Request> discoveryRequest; // guarded by lock
    std::function<void (DeviceDiscovery)> discoveryDone;      // guarded by lock
    bool quitting = false; // guarded by lock
    // Lets the destructor wait with a timeout instead of joining blindly.
    bool finished = false; // guarded by lock: the thread has left its loop

    void run()
    {
        for (;;)
        {
            Done done;
            std::optional<DeviceDiscovery::Request> discovery;
            std::function<void (DeviceDiscovery)> discovered;
            {
                std::unique_lock<std::mutex> l (lock);
                // quitting is checked before any work, so requests still queued at shutdown never
                // run.
                changed.wait (l, [this] { return quitting || pending != nullptr || discoveryRequest.has_value(); });
                if (quitting)
                    break;
                // A pending scan is left in place and served on a later pass.
                if (discoveryRequest.has_value())
                {
                    discovery = std::exchange (discoveryRequest, std::nullopt);
                    discovered = std::exchange (discoveryDone, nullptr);
                }
                else
                {
                    done = std::move (pending);
                    // A moved-from std::function is in an unspecified state; nulling it keeps the
                    // wait predicate correct.
                    pending = nullptr;
                }
            }

            // Every scan and probe opens JACK clients. The message thread waits for a discovery.
            // Each client opens only while clients may (DevicesStoppedByDriver::openClient): a
            // scan that one of them could not open (a loss came in meanwhile) waits and runs
            // again, since its lists would not be what the drivers say.
            const auto giveUp = [this]
            {
                const std::lock_guard<std::mutex> l (lock);
                return quitting;
            };
            bool quit = false;
            for (;;)
            {
                // A discovery skips the message-thread round trip: the message thread is waiting
                // on this discovery and could not deliver the queued message. Nothing is returned
                // only once giveUp reports quitting.
                const auto ticket = DevicesStoppedByDriver::waitUntilClientsMayOpen (giveUp, ! discovery.has_value());
                if (! ticket.has_value())
                {
                    quit = true;
                    break;
                }

                if (discovery.has_value())
                {
                    auto found = DeviceDiscovery::run (types, *discovery);
                    // An incomplete discovery is discarded and rerun from scratch once clients may
                    // open again.
                    if (! found.complete)
                        continue;
                    // Checked after the work: the callback was moved out of Shared, so clearing it
                    // in the destructor cannot stop this call.
                    if (giveUp())
                    {
                        quit = true;
                        break;
                    }
                    discovered (std::move (found));
                    break;
                }

                DeviceLists lists;
                bool complete = true;
                for (auto* type : types)
                {
                    if (! scanDeviceType (*type))
                        complete = false;
                    // Built directly rather than through DeviceLists::update, in the order of
                    // types.
                    lists.types.push_back ({ type->getTypeName(), type->getDeviceNames (true), type->getDeviceNames (false) });
                }
                if (! complete)
                    continue;
                if (giveUp())
                {
                    quit = true;
                    break;
                }
                done (std::move (lists));
                break;
            }
            if (quit)
                break;
        }

        const std::lock_guard<std::mutex> l (lock);
        // Set under the lock before notifying, so the destructor's predicate sees it.
        finished = true;
        changed.notify_all();
    }
};

DeviceScanner::DeviceScanner (juce::OwnedArray<juce::AudioIODeviceType> types)
    : shared (std::make_shared<Shared>())
{
    shared->types.swapWith (types);
    // The thread holds its own copy of the shared_ptr, so Shared outlives a detached thread.
    thread = std::thread ([s = shared] { s->run(); });
}

DeviceScanner::~DeviceScanner()
{
    bool finished = false;
    {
        std::unique_lock<std::mutex> l (shared->lock);
        // Queued work and callbacks are cleared with quitting, so a request that has not started
        // never calls back.
        shared->quitting = true;
        shared->pending = nullptr;
        shared->discoveryRequest.reset();
        shared->discoveryDone = nullptr;
        shared->changed.notify_all();
        // A scan of a server that hangs must not hold the engine's end for good.
        finished = shared->changed.wait_for (l, std::chrono::seconds (3), [this] { return shared->finished; });
    }

    if (finished)
        thread.join();
    else
        thread.detach(); // it holds what it uses and ends when its scan returns
}

void DeviceScanner::requestScan (Done done)
{
    {
        const std::lock_guard<std::mutex> l (shared->lock);
        // Replaces a request that has not started; its callback is dropped uncalled.
        shared->pending = std::move (done);
    }
    shared->changed.notify_all();
}

void DeviceScanner::requestDiscovery (DeviceDiscovery::Request request, std::function<void (DeviceDiscovery)> done)
{
    {
        const std::lock_guard<std::mutex> l (shared->lock);
        // Replaces an unstarted discovery, dropping its callback uncalled.
        shared->discoveryRequest = std::move (request);
        shared->discoveryDone = std::move (done);
    }
    shared->changed.notify_all();
}
} // namespace talvor
