#include "engine/Engine.h"

#include "platform/JackClientGate.h"
#include "platform/JackConnections.h"
#include "platform/Log.h"
#include "engine/DeviceScanner.h"
#include "engine/DriverStop.h"
#include "engine/MasterOutputBridge.h"
#include "engine/RealtimeState.h"
#include "plugins/LoadedPlugin.h"
#include "plugins/PluginCatalog.h"
#include "plugins/PluginPresetStore.h"
#include "plugins/PluginWindowManager.h"
#include "session/SessionWriter.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

namespace talvor
{
namespace
{
const char* const deviceLostSuffix =
    " was disconnected. Waiting for it to reconnect -- it'll resume automatically with the same routing and settings once it's back.";

const char* const masterResetMessage =
    "Master Out was reset to \"None\" because its previously-selected channel(s) don't exist on the current "
    "device -- pick a new Master Out channel pair in the mixer if you want the master bus routed somewhere.";

/** Message thread: whether JACK clients may be opened now (see DevicesStoppedByDriver); the
    opens themselves check again as each client opens (DevicesStoppedByDriver::openClient). */
bool mayOpenJackClientHere()
{
    return DevicesStoppedByDriver::mayOpenClientsOnMessageThread();
}

bool containsAnyIgnoringCase (const juce::String& text, std::initializer_list<const char*> words)
{
    for (auto* w : words)
        if (text.containsIgnoreCase (w))
            return true;
    return false;
}

int countOf (const juce::BigInteger& bits) noexcept { return bits.countNumberOfSetBits(); }

/** Stops a device the engine started. A JACK device can have been closed by its driver without
    its watch hearing of it: when its server went away while the device started, JACK's
    shutdown thread closed it before the watch was its callback (DriverStopWatch::
    closedByDriverUnheard). Then this stop reaches no callback either, and that thread has
    written in the device without a word to this one (and may still be inside it): the
    device is not closed and deleted here but kept, like a device whose driver stopped it,
    until the driver has let go of it. Its device pointer is then empty. */
void stopDevice (std::unique_ptr<juce::AudioIODevice>& device, std::unique_ptr<DriverStopWatch>& watch)
{
    if (device == nullptr)
        return;
    const bool wasLive = watch != nullptr && watch->isLive();
    device->stop();
    if (watch == nullptr || ! watch->hasStarted() || device->getTypeName() != "JACK")
        return;

    // A device that plays stops here, telling the watch. One that had stopped before (it
    // does so itself on this thread to start again after a port change, which then fails
    // when it was closed meanwhile) or that does not tell the watch now was closed already.
    const bool closedUnheard = ! wasLive || watch->isLive();
    if (! closedUnheard && ! watch->wasStoppedByDriver())
        return;
    if (! watch->wasStoppedByDriver())
        watch->closedByDriverUnheard();
    DevicesStoppedByDriver::keep (std::move (device), std::move (watch));
}

/** The callback of a device that is started only to learn whether it is still open. */
class SilentCallback final : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int i = 0; i < numOutputs; ++i)
            if (outputs[i] != nullptr)
                juce::FloatVectorOperations::clear (outputs[i], numSamples);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

/** Closes and deletes a device that a start opened and then gave up on before starting it. A
    JACK device asked to be told of its server going away as it opened, and the server may
    have gone since: JACK's shutdown thread then closed it unheard (it had no callback yet).
    Started with a silent callback and stopped again it shows which: one still open tells
    the callback of both and is closed and deleted here; one its driver closed starts nothing
    (or its stop reaches nobody) and is kept until the driver has let go of it. */
void takeDownUnstarted (std::unique_ptr<juce::AudioIODevice> device)
{
    if (device == nullptr)
        return;
    if (device->getTypeName() == "JACK")
    {
        static SilentCallback silent; // kept devices may still hold it
        auto watch = std::make_unique<DriverStopWatch> (silent);
        device->start (watch.get());
        if (! watch->hasStarted())
        {
            watch->closedByDriverUnheard();
            DevicesStoppedByDriver::keep (std::move (device), std::move (watch));
            return;
        }
        stopDevice (device, watch);
        if (device == nullptr)
            return;
    }
    device->close();
}
} // namespace

juce::String openErrorHint (const juce::String& typeName, const juce::String& error)
{
    if (typeName != "ASIO")
        return {};

    if (containsAnyIgnoringCase (error, { "didn't start", "did not start" }))
        return " -- the driver accepted the start but never delivered any audio. Open the driver's own control panel "
               "and check it is running and set to ASIO (Dante Virtual Soundcard has an Audio Interface setting that "
               "must be ASIO, not WDM, and it refuses to run while Dante Via is active).";

    if (! containsAnyIgnoringCase (error, { "no device", "not connected", "disconnected", "unable to connect" }))
        return " (ASIO drivers are single-client -- close any other audio app using it.)";

    return {};
}

//==============================================================================
class Engine::DeviceListWatcher : public juce::AudioIODeviceType::Listener
{
public:
    explicit DeviceListWatcher (std::weak_ptr<DeviceErrorRelay> r) : relay (std::move (r)) {}

    // A device type may call this from inside one of its own devices (JACK does when its
    // ports are reconnected), so the check runs on a later message, never on that stack.
    void audioDeviceListChanged() override
    {
        juce::MessageManager::callAsync ([weak = relay]
        {
            if (auto r = weak.lock())
                if (r->alive.load() && r->engine != nullptr)
                    r->engine->checkDevicePresence();
        });
    }

private:
    std::weak_ptr<DeviceErrorRelay> relay;
};

//==============================================================================
class Engine::WindowHost : public PluginWindowHost
{
public:
    explicit WindowHost (const Engine& e) : engine (e) {}

    PluginEditorWindowMode getPluginEditorWindowMode() const override { return engine.getPluginEditorWindowMode(); }

    std::optional<juce::String> getChannelName (int channel) const override
    {
        if (const auto* ch = engine.getChannel (channel))
            return ch->name;
        return std::nullopt;
    }

    int getChannelOfPlugin (const LoadedPlugin* plugin) const override
    {
        for (const auto& [key, live] : engine.getLoadedPlugins())
            if (live.get() == plugin)
                return key.upToFirstOccurrenceOf (":", false, false).getIntValue();
        return -1;
    }

private:
    const Engine& engine;
};

//==============================================================================
Engine::Engine (int numChannels) : Engine (numChannels, nullptr, nullptr) {}

Engine::Engine (int numChannels, std::unique_ptr<PluginCatalog> pluginCatalogToUse)
    : Engine (numChannels, std::move (pluginCatalogToUse), nullptr)
{
}

Engine::Engine (int numChannels, const DeviceDiscovery::Request& startupDevices)
    : Engine (numChannels, nullptr, &startupDevices)
{
}

Engine::Engine (int numChannels, std::unique_ptr<PluginCatalog> pluginCatalogToUse, const DeviceDiscovery::Request* startupDevices)
{
    sessionWriter = std::make_unique<SessionWriter>();
    autosaveOutcomeTarget = std::make_shared<Engine*> (this);
    sessionWriter->onAutosaveOutcome = [target = std::weak_ptr<Engine*> (autosaveOutcomeTarget)]
    {
        // On the writer's thread: the status text follows on the message thread.
        juce::MessageManager::callAsync ([target]
        {
            if (auto engine = target.lock())
                (*engine)->showAutosaveOutcome();
        });
    };

    // The device manager only makes the device types; nothing is opened here.
    deviceManager = std::make_unique<juce::AudioDeviceManager>();
    deviceManager->createAudioDeviceTypes (deviceTypes);

    channels.resize ((size_t) juce::jmax (0, numChannels));
    for (size_t i = 0; i < channels.size(); ++i)
        initDefaultChannel (channels[i], (int) i);

    retirer = std::make_unique<Retirer> ([this] { return blockCounter.load(); },
                                         [this] { return running; });

    slotLoadToken = std::make_shared<SlotLoadToken>();
    slotLoadToken->engine = this;
    catalog = pluginCatalogToUse != nullptr ? std::move (pluginCatalogToUse) : std::make_unique<PluginCatalog>();
    pluginCatalog = catalog.get();
    windowHost = std::make_unique<WindowHost> (*this);
    windowManager = std::make_unique<PluginWindowManager> (*windowHost);
    presetStore = std::make_unique<PluginPresetStore>();

    deviceErrorRelay = std::make_shared<DeviceErrorRelay>();
    deviceErrorRelay->engine = this;

    deviceListWatcher = std::make_unique<DeviceListWatcher> (deviceErrorRelay);
    for (auto* type : deviceTypes)
        type->addListener (deviceListWatcher.get());

    // The scanner rescans with device types of its own, the same kinds as the manager's.
    {
        juce::OwnedArray<juce::AudioIODeviceType> scannerTypes;
        deviceManager->createAudioDeviceTypes (scannerTypes);
        deviceScanner = std::make_unique<DeviceScanner> (std::move (scannerTypes));
    }
    jackConnections = std::make_unique<platform::JackConnectionKeeper> (JUCE_JACK_CLIENT_NAME);
    jackConnections->onConnectionsChanged = [this] { jackConnectionsChanged(); };

    if (pluginCatalog != nullptr)
        pluginCatalog->addChangeListener (this);

    publish();
    if (startupDevices != nullptr)
    {
        // Taken by the first query that needs it; the scanner's thread hands it over.
        startupDiscovery = std::make_shared<StartupDiscovery>();
        deviceScanner->requestDiscovery (*startupDevices, [arrival = startupDiscovery] (DeviceDiscovery found)
        {
            const std::lock_guard<std::mutex> l (arrival->lock);
            arrival->found = std::move (found);
            arrival->arrived.notify_all();
        });
    }
    else
    {
        rescanDevices();
    }
    startTimer (autosaveTimerId, autosaveIntervalMs);
}

Engine::~Engine()
{
    stopTimer (autosaveTimerId);
    deviceErrorRelay->alive.exchange (false);

    // Plugin creations that complete from now on are dropped.
    slotLoadToken->alive = false;
    slotLoadToken->engine = nullptr;

    if (pluginCatalog != nullptr)
        pluginCatalog->removeChangeListener (this);
    for (auto* type : deviceTypes)
        type->removeListener (deviceListWatcher.get());

    deviceScanner.reset(); // a scan still on its way is dropped (the relay is dead)
    closeDevices();
    stopTimer (reconnectTimerId);
    renewalOnItsWay.reset();
    stopTimer (latencyTimerId);

    // Editors go before the plugins they show.
    windowManager.reset();

    // Audio has stopped: nothing reads the parameter sets or retired objects any more.
    published.clear();
    loadedPlugins.clear();
    retirer->runAllNow();
    retirer.reset();
    catalog.reset();
}

//==============================================================================
void Engine::timerCallback (int timerId)
{
    switch (timerId)
    {
        case meterTimerId:     meterTick(); break;
        case autosaveTimerId:  autosave(); break;
        case reconnectTimerId: reconnectTick(); break;
        case latencyTimerId:   pollLatencyTest(); break;
        case presenceTimerId:  presenceTick(); break;
        default: break;
    }
}

void Engine::meterTick()
{
    if (realtimeState == nullptr)
        return;

    realtimeState->copyMeters (meterSnapshot);

    const auto numChannels = channels.size();
    if (meterSnapshot.inputLevels.size() > numChannels)
        smoothedReferenceLevel += (meterSnapshot.inputLevels[numChannels] - smoothedReferenceLevel) * 0.12f;

    const double now = juce::Time::getMillisecondCounterHiRes();
    if (checkReconnectDelivers (now) || renewJackClientsIfOneLostItsServer())
        return;
    restoreJackConnectionsOnceAudioFlows();
    checkForStall (now);

    if (now - lastMeterNotificationMs >= meterNotifyIntervalMs)
    {
        lastMeterNotificationMs = now;
        meterBroadcaster.sendChangeMessage();
    }
}

//==============================================================================
// Device lists and queries

void Engine::rescanDevices()
{
    if (const auto* found = awaitStartupDiscovery())
    {
        knownDevices = found->lists;
    }
    else
    {
        for (auto* type : deviceTypes)
            scanType (*type);
    }

    availableDevices.clear();
    for (auto* type : deviceTypes)
    {
        const auto add = [this, type] (const juce::String& in, const juce::String& out)
        {
            DeviceSelection s;
            s.typeName = type->getTypeName();
            s.inputDeviceName = in;
            s.outputDeviceName = out;
            s.numInputChannels = 0;
            s.numOutputChannels = 0;
            s.sampleRate = 48000.0;
            availableDevices.push_back (s);
        };

        const auto name = type->getTypeName();
        if (type->hasSeparateInputsAndOutputs())
        {
            for (auto& device : knownDevices.getNames (name, false))
                add ({}, device);
            for (auto& device : knownDevices.getNames (name, true))
                add (device, {});
        }
        else
        {
            for (auto& device : knownDevices.getNames (name, false))
                add (device, device);
        }
    }

    sendChangeMessage();
    showWhetherJackAnswers();
}

juce::String Engine::jackNotAnsweringLine() const
{
    if (findDeviceType ("JACK") == nullptr || platform::JackClientGate::isAnswering())
        return {};
    return platform::JackClientGate::describeNotAnswering();
}

void Engine::showWhetherJackAnswers()
{
    const auto line = platform::JackClientGate::describeNotAnswering();
    auto lines = juce::StringArray::fromLines (statusText);
    if (jackNotAnsweringLine().isNotEmpty())
    {
        if (statusText.contains (line)) // also inside a failed start's text
            return;
        lines.insert (0, line);
    }
    else if (! lines.contains (line))
    {
        return;
    }
    else
    {
        lines.removeString (line);
    }
    lines.removeEmptyStrings();
    setStatusText (lines.joinIntoString ("\n"));
}

void Engine::scanType (juce::AudioIODeviceType& type) const
{
    // A JACK scan opens a client: not while a device its driver stopped may still have an
    // update queued here (the lists found last stay).
    if (scanDeviceType (type))
        knownDevices.update (type);
}

const DeviceDiscovery* Engine::awaitStartupDiscovery() const
{
    if (startupDiscovery == nullptr)
        return nullptr;

    std::unique_lock<std::mutex> l (startupDiscovery->lock);
    // A server that does not answer holds the start no longer than this; the queries then
    // ask the drivers themselves, as they do after the start.
    constexpr auto longestWait = std::chrono::seconds (20);
    if (startupDiscovery->arrived.wait_for (l, longestWait, [this] { return startupDiscovery->found.has_value(); }))
        return &*startupDiscovery->found;

    l.unlock();
    startupDiscovery.reset();
    return nullptr;
}

void Engine::endStartupDevices()
{
    startupDiscovery.reset();
}

std::optional<DeviceSelection> Engine::findFirstDevice() const
{
    DeviceLists lists; // in the order of the types
    for (auto* type : deviceTypes)
    {
        const auto name = type->getTypeName();
        lists.types.push_back ({ name, knownDevices.getNames (name, true), knownDevices.getNames (name, false) });
    }
    return chooseFirstDevice (lists, [this] (const juce::String& type, const juce::String& in, const juce::String& out)
                              { return probeDevice (type, in, out); });
}

juce::StringArray Engine::getDeviceTypeNames() const
{
    juce::StringArray names;
    for (auto* type : deviceTypes)
        names.add (type->getTypeName());
    return names;
}

void Engine::addDeviceType (std::unique_ptr<juce::AudioIODeviceType> type)
{
    if (type == nullptr)
        return;
    type->addListener (deviceListWatcher.get());
    deviceTypes.add (type.release());
    rescanDevices();
}

juce::AudioIODeviceType* Engine::findDeviceType (const juce::String& typeName) const
{
    for (auto* type : deviceTypes)
        if (type->getTypeName() == typeName)
            return type;
    return nullptr;
}

juce::AudioIODeviceType* Engine::findDeviceType (const DeviceSelection& selection) const
{
    return findDeviceType (selection.typeName);
}

juce::StringArray Engine::getDeviceNames (const juce::String& typeName, bool inputs) const
{
    if (findDeviceType (typeName) == nullptr)
        return {};
    return knownDevices.getNames (typeName, inputs);
}

juce::StringArray Engine::getDeviceNames (const DeviceSelection& selection, bool inputs) const
{
    return getDeviceNames (selection.typeName, inputs);
}

std::optional<DeviceSelection> Engine::probeDevice (const DeviceSelection& t) const
{
    auto* type = findDeviceType (t.typeName);
    if (type == nullptr)
        return std::nullopt;

    if (const auto* found = awaitStartupDiscovery())
        if (const auto* probed = found->findProbe (t.typeName, t.inputDeviceName, t.outputDeviceName))
            return probed->result;

    // A JACK probe opens a client (see scanType): none while clients may not open.
    if (t.typeName == "JACK" && ! mayOpenJackClientHere())
        return std::nullopt;
    scanType (*type);
    return talvor::probeDevice (*type, t.inputDeviceName, t.outputDeviceName);
}

std::optional<DeviceSelection> Engine::probeDevice (const juce::String& typeName, const juce::String& inputName,
                                                    const juce::String& outputName) const
{
    DeviceSelection t;
    t.typeName = typeName;
    t.inputDeviceName = inputName;
    t.outputDeviceName = outputName;
    return probeDevice (t);
}

std::vector<int> Engine::getSupportedBufferSizes() const
{
    const auto& all = availableBufferSizes();
    if (! mainSelection.has_value())
        return all;

    auto* type = findDeviceType (mainSelection->typeName);
    if (type == nullptr)
        return all;
    if (mainSelection->typeName == "JACK" && ! mayOpenJackClientHere())
        return all; // the device object would be a JACK client (see scanType)

    scanType (*type);
    // A JACK device object is a client of its own: made, read and closed within its turn
    // (see talvor::probeDevice).
    juce::Array<int> offered;
    int def = 0;
    const auto read = [&]
    {
        std::unique_ptr<juce::AudioIODevice> device (type->createDevice (mainSelection->outputDeviceName,
                                                                         mainSelection->inputDeviceName));
        if (device == nullptr)
            return;
        offered = device->getAvailableBufferSizes();
        def = device->getDefaultBufferSize();
    };
    if (mainSelection->typeName != "JACK")
        read();
    else if (! DevicesStoppedByDriver::openClient (read))
        return all;
    if (offered.isEmpty())
        return all;

    std::vector<int> sizes;
    for (int s : all)
        if (offered.contains (s))
            sizes.push_back (s);

    if (def > 0 && std::find (sizes.begin(), sizes.end(), def) == sizes.end())
        sizes.push_back (def);

    std::sort (sizes.begin(), sizes.end());
    return sizes.empty() ? all : sizes;
}

double Engine::getSampleRate() const
{
    // While open, the main selection holds the rate the device runs at (stored by the start):
    // a JACK device's own answer reads a client that JACK's thread may clear at any moment.
    if (mainDevice != nullptr && mainSelection.has_value() && mainSelection->sampleRate > 0.0)
        return mainSelection->sampleRate;
    // A selection that asks for the device's own rate has none to tell.
    if (mainSelection.has_value() && mainSelection->sampleRate > 0.0)
        return mainSelection->sampleRate;
    return 48000.0;
}

double Engine::getBufferLatencyMs() const noexcept
{
    if (mainSelection.has_value() && mainSelection->sampleRate > 0.0)
        return (double) bufferSize / mainSelection->sampleRate * 1000.0;
    return 0.0;
}

int64_t Engine::getRingBufferMemoryBytes() const noexcept
{
    if (! mainSelection.has_value())
        return 0;
    return (int64_t) bufferSize * (int64_t) juce::jmax (0, mainSelection->numOutputChannels) * 32;
}

bool Engine::isDeviceSelectionAvailable (const std::optional<DeviceSelection>& selection) const
{
    if (! selection.has_value())
        return true;

    auto* type = findDeviceType (selection->typeName);
    if (type == nullptr)
        return false;

    scanType (*type);
    if (selection->inputDeviceName.isNotEmpty() && ! type->getDeviceNames (true).contains (selection->inputDeviceName))
        return false;
    if (selection->outputDeviceName.isNotEmpty() && ! type->getDeviceNames (false).contains (selection->outputDeviceName))
        return false;
    return true;
}

//==============================================================================
// Setters

void Engine::setRawInputTap (RawInputTap* tap)
{
    rawInputTap = tap;
    if (ltcForwarder != nullptr)
        ltcForwarder->setTap (tap);
    else if (realtimeState != nullptr)
        realtimeState->setTap (tap);
}

uint64_t Engine::getLTCCaptureBlockCount() const noexcept
{
    return ltcForwarder != nullptr ? ltcForwarder->getBlockCount() : 0;
}

void Engine::setStatusText (const juce::String& text)
{
    if (text == statusText)
        return;
    statusText = text;
    sendChangeMessage();
}

//==============================================================================
// Opening, starting, stopping

Engine::OpenResult Engine::makeDevice (const DeviceSelection& selection, bool wantInputs, bool wantOutputs) const
{
    OpenResult result;
    const auto name = selection.getDisplayName();

    auto* type = findDeviceType (selection.typeName);
    if (type == nullptr)
    {
        result.error = "The \"" + selection.typeName + "\" driver type isn't available on this computer.";
        return result;
    }

    // The type has scanned for devices (the start scans every type it needs first). A JACK
    // device object is a client of its own: it opens only while clients may.
    std::unique_ptr<juce::AudioIODevice> device;
    const auto make = [&]
    {
        device.reset (type->createDevice (wantOutputs ? selection.outputDeviceName : juce::String(),
                                          wantInputs ? selection.inputDeviceName : juce::String()));
    };
    if (selection.typeName != "JACK")
        make();
    else if (! DevicesStoppedByDriver::openClient (make))
    {
        result.clientsMayNotOpen = true;
        return result;
    }
    if (device == nullptr)
    {
        if (selection.typeName == "JACK" && ! platform::JackClientGate::isAnswering())
            result.error = "Couldn't open " + name + ": " + platform::JackClientGate::describeNotAnswering();
        else
            result.error = "Couldn't open " + name + " -- it may be disconnected, switched off, or in use by another application.";
        return result;
    }

    if (wantInputs)
        result.inputs.setRange (0, device->getInputChannelNames().size(), true);
    if (wantOutputs)
        result.outputs.setRange (0, device->getOutputChannelNames().size(), true);

    // A rate of 0 or less (or no number at all) means the device's own rate.
    double rate = selection.sampleRate;
    if (! (rate > 0.0) || ! std::isfinite (rate))
        rate = device->getCurrentSampleRate();
    if (! (rate > 0.0))
    {
        const auto rates = device->getAvailableSampleRates();
        rate = rates.contains (48000.0) || rates.isEmpty() ? 48000.0 : rates.getFirst();
    }
    result.rateToOpen = rate;

    // The server's rate and size, the same before the device opens as after.
    result.isJack = device->getTypeName() == "JACK";
    if (result.isJack)
    {
        result.sampleRate = device->getCurrentSampleRate();
        result.bufferSize = device->getCurrentBufferSizeSamples();
    }

    result.numInputsOpened = result.inputs.countNumberOfSetBits();
    result.numOutputsOpened = result.outputs.countNumberOfSetBits();
    result.device = std::move (device);
    return result;
}

void Engine::openMadeDevice (OpenResult& result, const DeviceSelection& selection, const juce::String& label) const
{
    jassert (result.device != nullptr);
    auto error = result.device->open (result.inputs, result.outputs, result.rateToOpen, bufferSize);
    if (error.isNotEmpty())
    {
        // A JACK device made while JACK did not answer has no client ("No JACK client running").
        if (result.isJack && ! platform::JackClientGate::isAnswering())
            error = platform::JackClientGate::describeNotAnswering();
        result.error = "Couldn't open " + selection.getDisplayName() + ": " + error + openErrorHint (selection.typeName, error);
        result.device.reset();
        return;
    }

    if (! result.isJack)
    {
        result.sampleRate = result.device->getCurrentSampleRate();
        result.bufferSize = result.device->getCurrentBufferSizeSamples();
    }

    const int actual = result.bufferSize;
    if (actual != bufferSize)
        result.warning = label + " is actually running a " + juce::String (actual) + "-frame buffer, not the "
                       + juce::String (bufferSize) + " frames this app requested. The JACK server (its own buffer "
                         "setting: jack_bufsize, or the server's -p) and some ALSA devices decide the buffer size themselves; "
                         "TALVOR adapts to the real size.";
}

void Engine::start()
{
    if (running)
        return;

    startFailedTypeName.clear();
    if (! mainSelection.has_value())
    {
        setStatusText ("No audio device selected.");
        return;
    }

    const auto mainName = mainSelection->getDisplayName();

    // A JACK device that its driver stopped a moment ago (its server went away) may still
    // have a port update queued on this thread, and a JACK client opened before that is
    // delivered would have libjack free what the update reads. The start waits as a
    // reconnect does: once the devices are listed again it starts.
    const bool usesJack = mainSelection->typeName == "JACK" || (masterOutputSelection.has_value() && masterOutputSelection->typeName == "JACK")
                       || (ltcCaptureSelection.has_value() && ltcCaptureSelection->typeName == "JACK");
    const auto waitAsAReconnectDoes = [this, &mainName] { waitForLostDevice (mainName); };

    // No other thread opens a JACK client until this start knows how each of its devices
    // fared: a server that goes away meanwhile can close a device before it starts, which
    // only the end of the start finds (closedByDriverUnheard).
    const DevicesStoppedByDriver::OpenTurn openTurn;
    if (usesJack && ! mayOpenJackClientHere())
    {
        waitAsAReconnectDoes();
        return;
    }

    const bool separateMaster = masterOutputSelection.has_value() && masterOutputSelection->getUID() != mainSelection->getUID();
    const bool separateLTC = ltcCaptureSelection.has_value() && ltcCaptureSelection->getUID() != mainSelection->getUID();

    // Every JACK client of the start opens before any device is connected (makeDevice): the
    // device-list scans first, then the connection keeper's client, then the devices' own
    // clients, one right after the other. Failures are told in the order main, master
    // output, LTC capture.
    // A client that may not open (a loss came in since the check above) has the start wait
    // as a reconnect does; the devices made so far close again with this scope.
    {
        bool mayGoOn = true;
        juce::StringArray scanned;
        for (const auto* selection : { &mainSelection, &masterOutputSelection, &ltcCaptureSelection })
            if (selection->has_value() && ! scanned.contains ((*selection)->typeName))
            {
                scanned.add ((*selection)->typeName);
                if (auto* type = findDeviceType ((*selection)->typeName))
                {
                    if (! scanDeviceType (*type))
                        mayGoOn = false;
                    else
                        knownDevices.update (*type);
                }
            }
        if (usesJack && mayGoOn)
            mayGoOn = DevicesStoppedByDriver::openClient ([this] { jackConnections->prepare(); });
        if (! mayGoOn)
        {
            waitAsAReconnectDoes();
            return;
        }
    }

    auto main = makeDevice (*mainSelection, mainSelection->inputDeviceName.isNotEmpty(),
                            mainSelection->outputDeviceName.isNotEmpty());
    OpenResult masterMade, ltcMade;
    if (main.device != nullptr && separateMaster)
        masterMade = makeDevice (*masterOutputSelection, false, true);
    if (main.device != nullptr && separateLTC && (! separateMaster || masterMade.device != nullptr))
        ltcMade = makeDevice (*ltcCaptureSelection, true, false);
    if (main.clientsMayNotOpen || masterMade.clientsMayNotOpen || ltcMade.clientsMayNotOpen)
    {
        waitAsAReconnectDoes();
        return;
    }

    if (main.device != nullptr)
        openMadeDevice (main, *mainSelection, "This device (" + mainName + ")");
    if (main.device == nullptr)
    {
        startFailedTypeName = mainSelection->typeName;
        setStatusText ("Failed to start audio engine: " + main.error);
        return;
    }

    const double mainRate = main.sampleRate;
    const int mainBuffer = main.bufferSize;
    mainSelection->sampleRate = mainRate;
    mainSelection->numInputChannels = countOf (main.device->getActiveInputChannels());
    mainSelection->numOutputChannels = countOf (main.device->getActiveOutputChannels());
    if (mainSelection->typeName == "JACK")
    {
        // JACK applies new connections at its next cycle, so right after opening the device
        // may not yet see every port it connected; it opened (and connected) all of them.
        mainSelection->numInputChannels = juce::jmax (mainSelection->numInputChannels, main.numInputsOpened);
        mainSelection->numOutputChannels = juce::jmax (mainSelection->numOutputChannels, main.numOutputsOpened);
    }

    juce::StringArray messages;
    if (main.warning.isNotEmpty())
        messages.add (main.warning);
    if (resetMasterOutputIfUnavailable())
        messages.add (masterResetMessage);

    reprepareLoadedPlugins (mainRate);
    publish();

    std::weak_ptr<DeviceErrorRelay> weakRelay = deviceErrorRelay;
    auto state = std::make_unique<RealtimeState> (getNumChannels(), &published.pointer(), &blockCounter,
        [weakRelay, mainName] (const juce::String& error)
        {
            // On the device's thread: copy the text and post it.
            juce::MessageManager::callAsync ([weakRelay, mainName, error]
            {
                if (auto relay = weakRelay.lock())
                    if (relay->alive.load() && relay->engine != nullptr)
                        relay->engine->reportDeviceLost (mainName + " (" + error + ")");
            });
        });

    std::unique_ptr<juce::AudioIODevice> master, ltc;
    std::unique_ptr<MasterOutputBridge> bridge;
    std::unique_ptr<LTCForwarder> forwarder;

    if (separateMaster)
    {
        const auto masterName = masterOutputSelection->getDisplayName();
        auto& opened = masterMade;
        if (opened.device != nullptr)
            openMadeDevice (opened, *masterOutputSelection, "The master output device (" + masterName + ")");
        if (opened.device == nullptr)
        {
            startFailedTypeName = masterOutputSelection->typeName;
            setStatusText ("Failed to start master output device (" + masterName + "): " + opened.error);
            takeDownUnstarted (std::move (main.device));
            return; // the real-time state goes with this scope
        }

        if (opened.warning.isNotEmpty())
            messages.add (opened.warning);

        bridge = std::make_unique<MasterOutputBridge> (mainBuffer);
        state->setBridge (bridge.get());

        const double masterRate = opened.sampleRate;
        if (std::abs (mainRate - masterRate) > 1.0)
            messages.add ("Warning: " + mainName + " (" + juce::String ((int64_t) mainRate) + " Hz) and " + masterName + " ("
                          + juce::String ((int64_t) masterRate) + " Hz) have different sample rates -- the master output will "
                            "play back at the wrong pitch/speed until they match.");

        master = std::move (opened.device);
    }

    if (separateLTC)
    {
        const auto ltcName = ltcCaptureSelection->getDisplayName();
        auto& opened = ltcMade;
        if (opened.device != nullptr)
            openMadeDevice (opened, *ltcCaptureSelection, "The LTC capture device (" + ltcName + ")");
        if (opened.device == nullptr)
        {
            startFailedTypeName = ltcCaptureSelection->typeName;
            setStatusText ("Failed to start LTC capture device (" + ltcName + "): " + opened.error);
            takeDownUnstarted (std::move (master));
            takeDownUnstarted (std::move (main.device));
            return;
        }

        if (opened.warning.isNotEmpty())
            messages.add (opened.warning);

        forwarder = std::make_unique<LTCForwarder>();
        forwarder->setTap (rawInputTap);
        ltc = std::move (opened.device);
    }
    else
    {
        state->setTap (rawInputTap);
    }

    mainDevice = std::move (main.device);
    masterOutputDevice = std::move (master);
    ltcCaptureDevice = std::move (ltc);
    masterOutputBridge = std::move (bridge);
    ltcForwarder = std::move (forwarder);
    realtimeState = std::move (state);
    ++deviceEpoch;
    suspectedLost.clear();

    // Each callback sizes itself as its device starts; a JACK device is open by then, so the
    // callback is told what the device said before it opened (see DriverStopWatch).
    const auto watchFor = [] (juce::AudioIODeviceCallback& callback, juce::AudioIODevice& device, const OpenResult& made)
    {
        auto watch = std::make_unique<DriverStopWatch> (callback);
        if (made.isJack)
            watch->useFormatReadBeforeOpening (device, made.sampleRate, made.bufferSize, made.numOutputsOpened);
        return watch;
    };
    if (masterOutputDevice != nullptr)
    {
        masterOutputWatch = watchFor (*masterOutputBridge, *masterOutputDevice, masterMade);
        masterOutputDevice->start (masterOutputWatch.get());
    }
    if (ltcCaptureDevice != nullptr)
    {
        ltcCaptureWatch = watchFor (*ltcForwarder, *ltcCaptureDevice, ltcMade);
        ltcCaptureDevice->start (ltcCaptureWatch.get());
    }
    mainWatch = watchFor (*realtimeState, *mainDevice, main);
    mainDevice->start (mainWatch.get());

    // A JACK device whose server went away while it opened was closed by JACK's thread and
    // started nothing: it is a device its driver stopped, lost as soon as the start is over.
    juce::String closedWhileStarting;
    bool anyJack = false;
    const std::tuple<juce::AudioIODevice*, DriverStopWatch*, const std::optional<DeviceSelection>*> started[] {
        { mainDevice.get(), mainWatch.get(), &mainSelection },
        { masterOutputDevice.get(), masterOutputWatch.get(), &masterOutputSelection },
        { ltcCaptureDevice.get(), ltcCaptureWatch.get(), &ltcCaptureSelection },
    };
    for (auto& [device, watch, selection] : started)
    {
        if (device == nullptr || device->getTypeName() != "JACK")
            continue;
        anyJack = true;
        if (! watch->hasStarted())
        {
            watch->closedByDriverUnheard();
            if (closedWhileStarting.isEmpty())
                closedWhileStarting = (*selection)->getDisplayName();
        }
    }

    running = true;
    disarmStallWatch();
    lastTickBlockCount = blockCounter.load();
    lastDeliveryMs = juce::Time::getMillisecondCounterHiRes();

    logLine ("Engine started: " + mainName + "  " + juce::String (mainRate) + " Hz, buffer " + juce::String (mainBuffer)
             + ", in " + juce::String (mainSelection->numInputChannels) + " / out " + juce::String (mainSelection->numOutputChannels));

    // The devices connected their own ports; what else was connected to ours comes back,
    // through the keeper's client opened before the devices. Should that client not be there
    // (or its server have gone meanwhile), the restore waits until audio flows: opening a
    // client now could have libjack free a device whose server died during this start.
    jackRestorePending = false;
    jackRestoreFromCount = blockCounter.load();
    jackRestoreRetryAtMs = 0.0;
    if (anyJack)
        jackRestorePending = closedWhileStarting.isNotEmpty() || ! jackConnections->restore (getJackDeviceClients(), false);

    setStatusText (messages.joinIntoString (" "));
    startTimer (meterTimerId, meterIntervalMs);
    presenceTicks = 0;
    startTimer (presenceTimerId, presenceIntervalMs);

    if (onRunningChanged)
        onRunningChanged (true);

    notifyChanged();

    if (closedWhileStarting.isNotEmpty())
        reportDeviceLost (closedWhileStarting);
}

void Engine::restoreJackConnectionsOnceAudioFlows()
{
    if (! jackRestorePending || ! running || deviceLost || blockCounter.load() == jackRestoreFromCount)
        return;

    for (auto* watch : { mainWatch.get(), masterOutputWatch.get(), ltcCaptureWatch.get() })
        if (watch != nullptr && watch->wasStoppedByDriver())
            return; // the loss is told at the next presence tick

    // Through the keeper's open client; one that has to open opens only while clients may,
    // and no more than once a second while the server refuses it (it opens on this thread).
    const double now = juce::Time::getMillisecondCounterHiRes();
    const auto clients = getJackDeviceClients();
    bool done = jackConnections->restore (clients, false);
    if (! done && now >= jackRestoreRetryAtMs)
    {
        jackRestoreRetryAtMs = now + reconnectIntervalMs;
        DevicesStoppedByDriver::openClient ([this, &clients, &done] { done = jackConnections->restore (clients); });
    }
    if (done)
        jackRestorePending = false;
}

bool Engine::renewJackClientsIfOneLostItsServer()
{
    const auto count = blockCounter.load();
    const double now = juce::Time::getMillisecondCounterHiRes();
    const bool delivering = count != lastTickBlockCount;
    lastTickBlockCount = count;
    if (delivering || lastDeliveryMs <= 0.0)
        lastDeliveryMs = now;
    if (! running || deviceLost || ! platform::JackServerLoss::wasSeen())
        return false;
    if (renewalOnItsWay != nullptr)
        return true;
    for (auto* watch : { mainWatch.get(), masterOutputWatch.get(), ltcCaptureWatch.get() })
        if (watch != nullptr && watch->wasStoppedByDriver())
            return false; // the server went away: the loss is told at the next presence tick

    const auto name = mainSelection.has_value() ? mainSelection->getDisplayName() : juce::String ("The audio device");
    if (! delivering)
    {
        // A device whose server went away while it opened never hears of it (its driver had
        // not asked to be told yet): it stays open and silent. No JACK client opens while it
        // is there (DevicesStoppedByDriver), so it still closes cleanly: it is lost.
        if (now - lastDeliveryMs >= silentAfterLossMs)
        {
            reportDeviceLost (name);
            return true;
        }
        return false;
    }

    // A client of ours (the keeper's) was told its server went away, yet the devices still
    // play on it. libjack now takes the server for gone: the next JACK client this program
    // opens (a device scan, a start) would have it close every client of ours, the devices'
    // too, without a word to them. They are closed and opened again first, while it is quick:
    // in a message of their own, behind what is queued on this thread now (not a timer's,
    // which may run within the message of this tick). A device may have an update of its
    // ports queued here, which reads libjack's state of the server, and the renewal's first
    // client open has libjack free that state.
    auto onItsWay = std::make_shared<int> (0);
    renewalOnItsWay = onItsWay;
    juce::MessageManager::callAsync ([this, weak = std::weak_ptr<int> (onItsWay)]
    {
        if (weak.lock() != nullptr) // neither stopped nor deleted meanwhile
            renewJackClients();
    });
    return true;
}

void Engine::renewJackClients()
{
    renewalOnItsWay.reset();
    if (! running || deviceLost)
        return;
    for (auto* watch : { mainWatch.get(), masterOutputWatch.get(), ltcCaptureWatch.get() })
        if (watch != nullptr && watch->wasStoppedByDriver())
            return; // the server went away meanwhile: the loss is told at the next presence tick

    const auto name = mainSelection.has_value() ? mainSelection->getDisplayName() : juce::String ("The audio device");
    logLine ("JACK CLIENTS RENEWED: a JACK client of this program lost the server while " + name
             + " still played; the audio devices are opened again");
    closeDevices();
    start();

    // The server went away after all (the start found no device on it), or the devices
    // would not open again: they are lost devices, reconnected once they are back.
    if (! running && ! deviceLost)
        waitForLostDevice (name);
}

void Engine::startAfterReconnect()
{
    start();

    // The devices were listed again, yet one would not open. Seen on a JACK server that came
    // back: "No JACK client running", libjack refusing the device's client (it does while a
    // client of this process from the server that went away still holds the number the new
    // server gives, until it lets go of that one). A reconnect whose JACK device (main, master
    // output or LTC capture) failed so has failed: it waits and tries again, as it would have
    // had the device not been listed. A device of another driver that fails to open (busy)
    // stands as the start left it, whatever the other devices play through.
    const auto isJack = [] (const std::optional<DeviceSelection>& s) { return s.has_value() && s->typeName == "JACK"; };
    if (! running && ! deviceLost && startFailedTypeName == "JACK")
    {
        const auto name = mainSelection.has_value() ? mainSelection->getDisplayName() : juce::String ("The audio device");
        if (! std::exchange (reconnectOpenFailed, true)) // told once until a start succeeds
            logLine ("RECONNECT FAILED: " + name + " is listed again but did not open (" + statusText
                     + "); it is reconnected again");
        deviceLost = true;
        setStatusText (name + deviceLostSuffix);
        startTimer (reconnectTimerId, reconnectIntervalMs);
    }

    if (running)
        reconnectOpenFailed = false;
    // A JACK device opened on a server that came back may never deliver a block (the same
    // limit of libjack): that reconnect is tried again. The blocks counted are the main
    // device's, so only a JACK main device is retried so. A main device of another driver
    // that starts and stays silent is a stall, reported by the stall check, and stays open,
    // whatever the master output or LTC capture device plays through.
    startedByReconnect = running && ! deviceLost && isJack (mainSelection);
    reconnectStartedMs = juce::Time::getMillisecondCounterHiRes();
    reconnectStartCount = blockCounter.load();
}

bool Engine::checkReconnectDelivers (double nowMs)
{
    // Blocks since the last tick: a start delivered audio, and the next reconnect that
    // delivers none is told again.
    if (running && blockCounter.load() != lastTickBlockCount)
        reconnectDeliveryFailed = false;

    if (! startedByReconnect)
        return false;
    if (! running || deviceLost || blockCounter.load() != reconnectStartCount)
    {
        startedByReconnect = false;
        return false;
    }
    if (nowMs - reconnectStartedMs < reconnectDeliveryLimitMs)
        return false;

    // Opened on the server that came back, yet no block in all this time: the reconnect
    // failed. The devices close and the reconnect starts over. Told once until a start
    // delivers audio.
    startedByReconnect = false;
    const auto name = mainSelection.has_value() ? mainSelection->getDisplayName() : juce::String ("The audio device");
    if (! std::exchange (reconnectDeliveryFailed, true))
        logLine ("RECONNECT FAILED: " + name + " delivered no audio within " + juce::String (reconnectDeliveryLimitMs / 1000.0, 1)
                 + " s of its reconnect; it is closed and reconnected again");
    deviceLost = true;
    closeDevices();
    setStatusText (name + deviceLostSuffix);
    startTimer (reconnectTimerId, reconnectIntervalMs);
    return true;
}

void Engine::stop()
{
    if (running)
        logLine (juce::String ("Engine stopped by the app") + (stallReported ? " (after an audio stall)" : ""));

    deviceLost = false;
    stopTimer (reconnectTimerId);
    renewalOnItsWay.reset();
    closeDevices();
    sendChangeMessage();
}

void Engine::closeDevices()
{
    if (latencyTest.getStatus().state == LatencyTestStatus::running)
        cancelLatencyTest();

    // Closing a JACK client drops its connections: noted first.
    jackConnections->remember (getJackDeviceClients());
    jackConnections->release();

    const std::pair<std::unique_ptr<juce::AudioIODevice>*, std::unique_ptr<DriverStopWatch>*> devices[] {
        { &mainDevice, &mainWatch }, { &masterOutputDevice, &masterOutputWatch }, { &ltcCaptureDevice, &ltcCaptureWatch }
    };

    // A device its driver stopped (a JACK server that went away) is already closed, and the
    // driver's threads may still be inside it: it is kept until the driver has let go of it.
    // So is a JACK device its driver closed unheard, which its stop shows (stopDevice).
    for (auto& [device, watch] : devices)
        if (*device != nullptr && *watch != nullptr && (*watch)->wasStoppedByDriver())
            DevicesStoppedByDriver::keep (std::move (*device), std::move (*watch));

    for (auto& [device, watch] : devices)
        stopDevice (*device, *watch);

    // Once a client of ours heard that its server went away, a JACK device's own notice may
    // still be on its way: JACK's shutdown thread would then close the device while it is
    // closed or deleted here. Such a device is stopped, and kept as it is. (When the server
    // runs on after all, the next JACK client this program opens has libjack close its
    // client.)
    if (platform::JackServerLoss::wasSeen())
        for (auto& [device, watch] : devices)
            if (*device != nullptr && *watch != nullptr && (*device)->getTypeName() == "JACK")
                DevicesStoppedByDriver::keep (std::move (*device), std::move (*watch));

    for (auto& [device, watch] : devices)
        if (*device != nullptr)
            (*device)->close();
    for (auto& [device, watch] : devices)
    {
        device->reset();
        watch->reset();
    }
    ++deviceEpoch;
    suspectedLost.clear();

    realtimeState.reset();
    masterOutputBridge.reset();
    ltcForwarder.reset();

    const bool wasRunning = running;
    running = false;
    jackRestorePending = false;
    startedByReconnect = false;
    stopTimer (meterTimerId);
    stopTimer (presenceTimerId);
    disarmStallWatch();

    meterSnapshot.clear();
    smoothedReferenceLevel = 0.0f;
    meterBroadcaster.sendChangeMessage();

    if (wasRunning && onRunningChanged)
        onRunningChanged (false);
}

//==============================================================================
// Supervision: lost devices, reconnect, stall

void Engine::checkDevicePresence()
{
    if (running && ! deviceLost)
        requestDeviceScan();
}

void Engine::requestDeviceScan()
{
    if (deviceScanner == nullptr)
        return;
    if (deviceScanInFlight)
    {
        deviceScanWanted = true; // once the running scan is back
        return;
    }

    deviceScanInFlight = true;
    scanRequestBlockCount = blockCounter.load();
    std::weak_ptr<DeviceErrorRelay> weakRelay = deviceErrorRelay;
    deviceScanner->requestScan ([weakRelay, epoch = deviceEpoch] (DeviceLists lists)
    {
        // On the scanner's thread: the lists go to the message thread.
        juce::MessageManager::callAsync ([weakRelay, epoch, lists = std::move (lists)]
        {
            if (auto relay = weakRelay.lock())
                if (relay->alive.load() && relay->engine != nullptr)
                    relay->engine->deviceListsScanned (lists, epoch);
        });
    });
}

void Engine::deviceListsScanned (const DeviceLists& scanned, uint64_t epoch)
{
    deviceScanInFlight = false;
    // The scan opened a JACK client, which lets go of the clients whose server went away.
    DevicesStoppedByDriver::reap();

    // The scanner scans the framework's types; a type added to the engine (addDeviceType) is
    // scanned here, with the engine's own object.
    DeviceLists lists = scanned;
    for (auto* type : deviceTypes)
        if (! lists.hasType (type->getTypeName()) && type->getTypeName() != "JACK")
        {
            type->scanForDevices();
            lists.update (*type);
        }

    // Lists asked for before the devices last changed say nothing about the present ones.
    if (epoch == deviceEpoch)
    {
        if (running && ! deviceLost)
        {
            // A JACK scan lists the devices through a client of its own. When the server
            // refused that client the scan lists no JACK device at all and has learnt
            // nothing: a device that went on delivering audio while the scan ran is no lost
            // device (one whose server went away is told by its driver).
            const bool jackScanFailed = lists.getNames ("JACK", true).isEmpty() && lists.getNames ("JACK", false).isEmpty();
            const bool delivering = blockCounter.load() != scanRequestBlockCount;
            const auto absent = [&lists, jackScanFailed, delivering] (const std::optional<DeviceSelection>& s)
            {
                return ! lists.contains (s) && ! (jackScanFailed && delivering && s.has_value() && s->typeName == "JACK");
            };
            const auto missing = [this, &absent]() -> std::pair<const std::optional<DeviceSelection>*, DriverStopWatch*>
            {
                if (absent (mainSelection))
                    return { &mainSelection, mainWatch.get() };
                if (absent (masterOutputSelection))
                    return { &masterOutputSelection, masterOutputWatch.get() };
                if (ltcCaptureSelection.has_value() && ltcCaptureDevice != nullptr && absent (ltcCaptureSelection))
                    return { &ltcCaptureSelection, ltcCaptureWatch.get() };
                return { nullptr, nullptr };
            }();

            if (missing.first != nullptr)
            {
                const auto name = (*missing.first)->getDisplayName();
                // A JACK device whose server went away is told so by JACK's own thread,
                // which then still uses it: leave the loss to the next tick, by which time
                // that has happened (a client that only left the server is lost then too).
                if ((*missing.first)->typeName == "JACK" && (missing.second == nullptr || ! missing.second->wasStoppedByDriver()))
                    suspectedLost = name;
                else
                    reportDeviceLost (name);
            }
        }
        else if (deviceLost && lists.contains (mainSelection) && lists.contains (masterOutputSelection)
                 && lists.contains (ltcCaptureSelection))
        {
            deviceLost = false;
            stopTimer (reconnectTimerId);
            statusText.clear();
            startAfterReconnect();
        }
    }

    if (std::exchange (deviceScanWanted, false) && (deviceLost || running))
        requestDeviceScan();
}

juce::StringArray Engine::getJackDeviceClients() const
{
    // The main device plays through both its clients, the master output device through its
    // output client and the LTC capture device through its input client.
    const std::pair<const std::optional<DeviceSelection>*, std::pair<bool, bool>> devices[] {
        { &mainSelection, { true, true } }, { &masterOutputSelection, { false, true } }, { &ltcCaptureSelection, { true, false } }
    };

    juce::StringArray clients;
    for (const auto& [selection, sides] : devices)
    {
        if (! selection->has_value() || (*selection)->typeName != "JACK")
            continue;
        if (sides.first && (*selection)->inputDeviceName.isNotEmpty())
            clients.addIfNotAlreadyThere ((*selection)->inputDeviceName);
        if (sides.second && (*selection)->outputDeviceName.isNotEmpty())
            clients.addIfNotAlreadyThere ((*selection)->outputDeviceName);
    }
    return clients;
}

void Engine::presenceTick()
{
    if (! running || deviceLost)
        return;

    // A device its driver stopped (JACK does when its server goes away), or one of another
    // kind that says it is closed, is gone. A JACK device's own open flag is written by
    // JACK's thread; the watch is what this thread may read.
    const std::tuple<juce::AudioIODevice*, DriverStopWatch*, const std::optional<DeviceSelection>*> devices[] {
        { mainDevice.get(), mainWatch.get(), &mainSelection },
        { masterOutputDevice.get(), masterOutputWatch.get(), &masterOutputSelection },
        { ltcCaptureDevice.get(), ltcCaptureWatch.get(), &ltcCaptureSelection },
    };
    for (auto& [device, watch, selection] : devices)
    {
        if (device == nullptr)
            continue;
        const bool stoppedByDriver = watch != nullptr && watch->wasStoppedByDriver();
        if (stoppedByDriver || (device->getTypeName() != "JACK" && ! device->isOpen()))
        {
            reportDeviceLost (selection->has_value() ? (*selection)->getDisplayName() : device->getName());
            return;
        }
    }

    if (suspectedLost.isNotEmpty())
    {
        reportDeviceLost (std::exchange (suspectedLost, {}));
        return;
    }

    // A JACK server that is killed takes the connections of our ports along unannounced.
    jackConnections->remember (getJackDeviceClients());

    // Now and then the lists too, for a device that vanished but still looks open. Only
    // while blocks arrive: a stalled server would hold up the scan.
    if (++presenceTicks % presenceRescanEveryTicks == 0 && ! (stallArmed && blockCounter.load() == stallLastCount))
        requestDeviceScan();
}

void Engine::jackConnectionsChanged()
{
    // Noted as the presence tick notes them: while the devices play, none of them stopped by
    // its driver (a server that went away shows nothing of what the person connected).
    if (! running || deviceLost)
        return;
    for (auto* watch : { mainWatch.get(), masterOutputWatch.get(), ltcCaptureWatch.get() })
        if (watch != nullptr && watch->wasStoppedByDriver())
            return;
    jackConnections->remember (getJackDeviceClients());
}

void Engine::reportDeviceLost (const juce::String& description)
{
    if (! running || deviceLost)
        return;

    deviceLost = true;
    closeDevices();
    waitForLostDevice (description);
}

void Engine::waitForLostDevice (const juce::String& description)
{
    deviceLost = true;
    logLine ("DEVICE LOST: " + description);
    setStatusText (description + deviceLostSuffix);
    startTimer (reconnectTimerId, reconnectIntervalMs);
}

void Engine::reconnectTick()
{
    if (! deviceLost)
    {
        stopTimer (reconnectTimerId);
        return;
    }

    // The lists are scanned off this thread; the engine starts again when they show every
    // chosen device (deviceListsScanned).
    requestDeviceScan();
}

void Engine::checkForStall (double nowMs)
{
    if (! running || deviceLost || realtimeState == nullptr)
    {
        disarmStallWatch();
        return;
    }

    const uint64_t count = blockCounter.load();

    if (stallArmed && count == stallLastCount)
    {
        const double sinceChange = nowMs - stallLastChangeMs;
        if (stallReported || sinceChange < stallThresholdMs)
            return;

        stallReported = true;
        const auto name = mainSelection.has_value() ? mainSelection->getDisplayName() : juce::String ("The audio device");
        const auto seconds = juce::String (sinceChange / 1000.0, 1);
        logLine ("AUDIO STALL: " + name + " has delivered no audio for " + seconds + " s while still open (callback count "
                 + juce::String (count) + ")");
        setStatusText ("Audio has stopped: " + name + " is still open but hasn't delivered any audio for " + seconds
                       + " seconds. The driver stopped on its own -- stop and start the engine, or reselect the device.");
        realtimeState->clearMeters();
        sendChangeMessage();
        return;
    }

    stallArmed = true;
    stallReported = false;
    stallLastCount = count;
    stallLastChangeMs = nowMs;
}

//==============================================================================
// Latency test

void Engine::startLatencyTest (int outputChannel, int inputChannel)
{
    switch (latencyTest.start (realtimeState.get(), running, outputChannel, inputChannel))
    {
        case LatencyTest::StartResult::failed:
            sendChangeMessage();
            break;
        case LatencyTest::StartResult::ignored:
            break;
        case LatencyTest::StartResult::notReady:
            stopTimer (latencyTimerId);
            break;
        case LatencyTest::StartResult::started:
            stopTimer (latencyTimerId);
            startTimer (latencyTimerId, latencyPollIntervalMs);
            sendChangeMessage();
            break;
    }
}

void Engine::pollLatencyTest()
{
    switch (latencyTest.poll (realtimeState.get()))
    {
        case LatencyTest::PollResult::waiting:
            break;
        case LatencyTest::PollResult::stop:
            stopTimer (latencyTimerId);
            break;
        case LatencyTest::PollResult::finished:
            stopTimer (latencyTimerId);
            sendChangeMessage();
            break;
    }
}

void Engine::cancelLatencyTest()
{
    stopTimer (latencyTimerId);
    latencyTest.cancel (realtimeState.get());
    sendChangeMessage();
}

//==============================================================================
// The focus window

void Engine::openTalvorize (int channel)
{
    if (! isValidChannel (channel))
        return;

    if (talvorizeChannel.has_value() && *talvorizeChannel != channel)
        closeDockedEditors();

    talvorizeChannel = channel;
    sendChangeMessage();

    if (showTalvorizeWindow)
        if (auto* window = showTalvorizeWindow())
        {
            // The loaded editors of the channel's slots dock beside the window, in slot order.
            std::vector<LoadedPlugin*> plugins;
            for (int slot = 0; slot < 5; ++slot)
                if (auto* loaded = findLoadedPlugin (channel, slot))
                    plugins.push_back (loaded);
            if (windowManager != nullptr)
                windowManager->openDockedEditors (window, plugins, channel);
        }
}

void Engine::toggleTalvorize (int channel)
{
    if (! isValidChannel (channel))
        return;

    if (talvorizeChannel == channel && isTalvorizeWindowVisible && isTalvorizeWindowVisible())
    {
        if (closeTalvorizeWindow)
            closeTalvorizeWindow();
        sendChangeMessage();
        return;
    }

    openTalvorize (channel);
}

// Docked editors belong to the editor-window manager, which comes with the plugin editors.
void Engine::closeDockedEditors()
{
    if (windowManager != nullptr)
        windowManager->closeDockedWindows();
}

void Engine::talvorizeWindowMoved()
{
    if (windowManager != nullptr)
        windowManager->anchorMoved();
}
} // namespace talvor
