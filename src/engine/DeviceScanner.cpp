#include "engine/DeviceScanner.h"

#include "engine/DriverStop.h"
#include "platform/JackClientHold.h"

#include <chrono>
#include <utility>

namespace talvor
{
std::mutex& jackClientOpenLock()
{
    static std::mutex lock;
    return lock;
}

void scanDeviceType (juce::AudioIODeviceType& type)
{
    const std::lock_guard<std::mutex> l (jackClientOpenLock());
    type.scanForDevices();
    for (int retry = 1; retry <= 2 && type.getTypeName() == "JACK" && type.getDeviceNames (true).isEmpty()
                        && type.getDeviceNames (false).isEmpty();
         ++retry)
    {
        juce::Thread::sleep (20 * retry);
        type.scanForDevices();
    }
}

std::optional<DeviceSelection> probeDevice (juce::AudioIODeviceType& type, const juce::String& inputName,
                                            const juce::String& outputName)
{
    std::unique_lock<std::mutex> l (jackClientOpenLock());
    std::unique_ptr<juce::AudioIODevice> device (type.createDevice (outputName, inputName));
    l.unlock();
    if (device == nullptr)
        return std::nullopt;

    DeviceSelection result;
    result.typeName = type.getTypeName();
    result.inputDeviceName = inputName;
    result.outputDeviceName = outputName;
    result.numInputChannels = inputName.isNotEmpty() ? device->getInputChannelNames().size() : 0;
    result.numOutputChannels = outputName.isNotEmpty() ? device->getOutputChannelNames().size() : 0;

    const auto rates = device->getAvailableSampleRates();
    const double current = device->getCurrentSampleRate();
    if (current > 0.0)
        result.sampleRate = current;
    else if (rates.contains (48000.0))
        result.sampleRate = 48000.0;
    else if (! rates.isEmpty())
        result.sampleRate = rates.getFirst();
    else
        result.sampleRate = 48000.0;

    return result;
}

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

juce::StringArray DeviceLists::getNames (const juce::String& typeName, bool inputs) const
{
    for (const auto& type : types)
        if (type.name == typeName)
            return inputs ? type.inputs : type.outputs;
    return {};
}

void DeviceLists::update (const juce::AudioIODeviceType& scannedType)
{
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

DeviceDiscovery DeviceDiscovery::run (juce::OwnedArray<juce::AudioIODeviceType>& types, const Request& request)
{
    // The scan and the probes each open a JACK client of their own: one held meanwhile saves
    // each of them reading the server's tables afresh.
    const platform::JackClientHold hold;

    DeviceDiscovery found;
    for (auto* type : types)
    {
        scanDeviceType (*type);
        found.lists.update (*type);
    }

    const DeviceProbe probe = [&found, &types] (const juce::String& typeName, const juce::String& in, const juce::String& out)
    {
        if (const auto* earlier = found.findProbe (typeName, in, out))
            return earlier->result;

        std::optional<DeviceSelection> result;
        for (auto* type : types)
            if (type->getTypeName() == typeName)
                result = probeDevice (*type, in, out);
        found.probes.push_back ({ typeName, in, out, result });
        return result;
    };

    for (const auto& uid : request.uids)
        findDeviceByUID (found.lists, uid, probe);
    if (request.firstDevice)
        chooseFirstDevice (found.lists, probe);
    return found;
}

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
                changed.wait (l, [this] { return quitting || pending != nullptr || discoveryRequest.has_value(); });
                if (quitting)
                    break;
                if (discoveryRequest.has_value())
                {
                    discovery = std::exchange (discoveryRequest, std::nullopt);
                    discovered = std::exchange (discoveryDone, nullptr);
                }
                else
                {
                    done = std::move (pending);
                    pending = nullptr;
                }
            }

            // Every scan and probe opens JACK clients. The message thread waits for a discovery.
            const auto ticket = DevicesStoppedByDriver::waitUntilClientsMayOpen ([this]
            {
                const std::lock_guard<std::mutex> l (lock);
                return quitting;
            }, ! discovery.has_value());
            if (! ticket.has_value())
                break;

            if (discovery.has_value())
            {
                auto found = DeviceDiscovery::run (types, *discovery);
                DevicesStoppedByDriver::clientOpened (*ticket);
                {
                    const std::lock_guard<std::mutex> l (lock);
                    if (quitting)
                        break;
                }
                discovered (std::move (found));
                continue;
            }

            DeviceLists lists;
            for (auto* type : types)
            {
                scanDeviceType (*type);
                lists.types.push_back ({ type->getTypeName(), type->getDeviceNames (true), type->getDeviceNames (false) });
            }
            DevicesStoppedByDriver::clientOpened (*ticket);

            {
                const std::lock_guard<std::mutex> l (lock);
                if (quitting)
                    break;
            }
            done (std::move (lists));
        }

        const std::lock_guard<std::mutex> l (lock);
        finished = true;
        changed.notify_all();
    }
};

DeviceScanner::DeviceScanner (juce::OwnedArray<juce::AudioIODeviceType> types)
    : shared (std::make_shared<Shared>())
{
    shared->types.swapWith (types);
    thread = std::thread ([s = shared] { s->run(); });
}

DeviceScanner::~DeviceScanner()
{
    bool finished = false;
    {
        std::unique_lock<std::mutex> l (shared->lock);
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
        shared->pending = std::move (done);
    }
    shared->changed.notify_all();
}

void DeviceScanner::requestDiscovery (DeviceDiscovery::Request request, std::function<void (DeviceDiscovery)> done)
{
    {
        const std::lock_guard<std::mutex> l (shared->lock);
        shared->discoveryRequest = std::move (request);
        shared->discoveryDone = std::move (done);
    }
    shared->changed.notify_all();
}
} // namespace talvor
