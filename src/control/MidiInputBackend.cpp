#include "control/MidiInputBackend.h"

#include "control/MidiHub.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

namespace talvor
{
namespace
{
/** The framework's inputs are ALSA sequencer ports; without the sequencer device every
    framework call fails and prints an ALSA error, so it is not called at all. */
bool sequencerPresent()
{
    return juce::File ("/dev/snd/seq").exists();
}

class SystemOpenInput final : public MidiInputBackend::OpenInput
{
public:
    explicit SystemOpenInput (std::unique_ptr<juce::MidiInput> in) : input (std::move (in))
    {
        input->start();
    }

    ~SystemOpenInput() override
    {
        // Deleting the input waits for a callback in progress on the MIDI thread.
        input->stop();
        input.reset();
    }

private:
    std::unique_ptr<juce::MidiInput> input;
};

class SystemMidiBackend final : public MidiInputBackend, private juce::Timer
{
public:
    static constexpr int pollIntervalMs = 1000;

    ~SystemMidiBackend() override { stopTimer(); }

    std::vector<MidiInputDevice> listInputs() override
    {
        std::vector<MidiInputDevice> result;
        if (! sequencerPresent())
            return result;

        for (const auto& device : juce::MidiInput::getAvailableDevices())
            result.push_back ({ device.identifier, device.name });
        return result;
    }

    std::unique_ptr<OpenInput> openInput (const juce::String& identifier, MidiHub& hub) override
    {
        if (! sequencerPresent())
            return nullptr;

        auto input = juce::MidiInput::openDevice (identifier, &hub);
        if (input == nullptr)
            return nullptr;

        return std::make_unique<SystemOpenInput> (std::move (input));
    }

    void setListChangedCallback (std::function<void()> callback) override
    {
        listChanged = std::move (callback);

        if (listChanged)
        {
            lastList = listInputs();
            startTimer (pollIntervalMs);
        }
        else
        {
            stopTimer();
        }
    }

private:
    void timerCallback() override
    {
        auto now = listInputs();
        if (now == lastList)
            return;

        lastList = std::move (now);
        if (listChanged)
            listChanged();
    }

    // Message thread only.
    std::function<void()> listChanged;
    std::vector<MidiInputDevice> lastList;
};
} // namespace

std::unique_ptr<MidiInputBackend> createSystemMidiBackend()
{
    return std::make_unique<SystemMidiBackend>();
}
} // namespace talvor
