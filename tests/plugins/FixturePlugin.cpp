// One small VST3 plugin, built once per fixture kind (FIXTURE_KIND picks the behaviour).
// Every kind applies its "gain" parameter where it has one and keeps its parameters as
// its state.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <thread>

// Each build compiles this file with one FIXTURE_KIND; the #if blocks below compare it against
// these numbers, so they must stay distinct.
#define FIXTURE_GAIN 1
#define FIXTURE_ONE_TO_TWO 2
#define FIXTURE_STEREO_ONLY 3
#define FIXTURE_NO_INPUT 4
#define FIXTURE_NO_EDITOR 5
#define FIXTURE_PROGRAMS 6
#define FIXTURE_NAN 7
#define FIXTURE_CRASH_LOADED 8
#define FIXTURE_HANG_LOADED 9
#define FIXTURE_CRASH_SCAN 10
#define FIXTURE_HANG_SCAN 11
#define FIXTURE_ZEL_KICK 12
#define FIXTURE_ZEL_SNARE 13
#define FIXTURE_ZEL_DELAY 14
#define FIXTURE_CRASH_ON_EXIT 15
#define FIXTURE_NO_OUTPUT 16
#define FIXTURE_TUNING 17

#ifndef FIXTURE_KIND
 #error "FIXTURE_KIND must be defined"
#endif

#ifndef FIXTURE_EDITOR_WIDTH
 // Default editor size; a build may define these to get an editor of another size.
 #define FIXTURE_EDITOR_WIDTH 400
#endif
#ifndef FIXTURE_EDITOR_HEIGHT
 #define FIXTURE_EDITOR_HEIGHT 200
#endif

namespace
{
#if FIXTURE_KIND == FIXTURE_CRASH_ON_EXIT
// Crashes when the plugin's library is unloaded or the process ends: after a scan child
// has written a good result. Only a host that tells a crash from a clean exit notices.
struct CrashWhenUnloaded
{
    // Runs only when static objects are destroyed at library unload or process exit, never while
    // the plugin is in use.
    ~CrashWhenUnloaded() { std::raise (SIGSEGV); }
} crashWhenUnloaded;
#endif

// The delay, no-input and tuning kinds get no gain parameter, so their gain pointer stays null and
// processBlock leaves the level alone.
constexpr bool hasGain = FIXTURE_KIND != FIXTURE_ZEL_DELAY && FIXTURE_KIND != FIXTURE_NO_INPUT
                        && FIXTURE_KIND != FIXTURE_TUNING;

#if FIXTURE_KIND == FIXTURE_TUNING
/** A millisecond parameter as tuning plugins show it: "40.0 ms", and read back from a number. */
std::unique_ptr<juce::AudioParameterFloat> millisecondParameter (const char* id, const char* name, float maxMs, float def)
{
    // Values show with one decimal and " ms"; getFloatValue reads the leading number, so "40.0 ms"
    // reads back as 40.
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withStringFromValueFunction ([] (float v, int) { return juce::String (v, 1) + " ms"; })
                          .withValueFromStringFunction ([] (const juce::String& t) { return t.getFloatValue(); });
    // Linear range from 0 to maxMs with the given default; every parameter here uses identifier
    // version 1.
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name,
                                                        juce::NormalisableRange<float> (0.0f, maxMs), def, attributes);
}
#endif

juce::AudioProcessorValueTreeState::ParameterLayout makeParameters()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    if (hasGain)
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain",
                                                                 juce::NormalisableRange<float> (0.0f, 2.0f), 1.0f));
   #if FIXTURE_KIND == FIXTURE_ZEL_DELAY
    // Named like their identifiers: a VST3 host sees numeric parameter ids, the names stay.
    // tempo: 40..300 BPM, linear. time: 1..4500 ms, skewed so that 0.5 is 400 ms.
    juce::NormalisableRange<float> timeRange (1.0f, 4500.0f);
    // JUCE maps proportion p to 1 + 4499 * p^(1/skew); with this skew 0.5^(1/skew) = 399/4499, so
    // p = 0.5 gives 1 + 399 = 400 ms.
    timeRange.skew = (float) (std::log (0.5) / std::log (399.0 / 4499.0));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "sync", 1 }, "sync", false));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "tempo", 1 }, "tempo",
                                                             juce::NormalisableRange<float> (40.0f, 300.0f), 120.0f));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "time", 1 }, "time", timeRange, 400.0f));
   #endif
   #if FIXTURE_KIND == FIXTURE_TUNING
    // The five parameters of a pitch-correction plugin, named as the known tuning plugin
    // names them: key root (sharp names), scale, retune speed, note transition, correction.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "root", 1 }, "Scale Root",
                                                              juce::StringArray { "C", "C#", "D", "D#", "E", "F", "F#",
                                                                                  "G", "G#", "A", "A#", "B" }, 0));
    // Default index 2 selects "Chromatic".
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "scale", 1 }, "Scale Type",
                                                              juce::StringArray { "Major", "Minor", "Chromatic" }, 2));
    // Speed runs 0 to 400 ms with a default of 20; Note Transition runs 0 to 1000 ms with a
    // default of 500.
    layout.add (millisecondParameter ("speed", "Speed", 400.0f, 20.0f));
    layout.add (millisecondParameter ("transition", "Note Transition", 1000.0f, 500.0f));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "correction", 1 }, "Correction On/Off", false));
   #endif
    return layout;
}

// Fixed-size, non-resizable editor that only paints the plugin's name centred on grey.
class FixtureEditor : public juce::AudioProcessorEditor
{
public:
    explicit FixtureEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p)
    {
        setResizable (false, false);
        setSize (FIXTURE_EDITOR_WIDTH, FIXTURE_EDITOR_HEIGHT);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::darkgrey);
        g.setColour (juce::Colours::white);
        g.drawText (JucePlugin_Name, getLocalBounds(), juce::Justification::centred);
    }
};

class FixtureProcessor : public juce::AudioProcessor
{
public:
    static BusesProperties makeBuses()
    {
        using juce::AudioChannelSet;
        // The stereo-only kinds and the default start with the same stereo buses; they differ only
        // in which layouts isBusesLayoutSupported accepts afterwards.
        BusesProperties buses;
       #if FIXTURE_KIND == FIXTURE_ONE_TO_TWO
        buses = buses.withInput ("Input", AudioChannelSet::mono(), true).withOutput ("Output", AudioChannelSet::stereo(), true);
       #elif FIXTURE_KIND == FIXTURE_NO_INPUT
        buses = buses.withOutput ("Output", AudioChannelSet::stereo(), true);
       #elif FIXTURE_KIND == FIXTURE_NO_OUTPUT
        buses = buses.withInput ("Input", AudioChannelSet::stereo(), true);
       #elif FIXTURE_KIND == FIXTURE_STEREO_ONLY || FIXTURE_KIND == FIXTURE_ZEL_KICK || FIXTURE_KIND == FIXTURE_ZEL_SNARE
        buses = buses.withInput ("Input", AudioChannelSet::stereo(), true).withOutput ("Output", AudioChannelSet::stereo(), true);
       #else
        buses = buses.withInput ("Input", AudioChannelSet::stereo(), true).withOutput ("Output", AudioChannelSet::stereo(), true);
       #endif
        return buses;
    }

    // The crash-scan and hang-scan kinds never finish construction, so any host that merely
    // instantiates the plugin sees the abort or hang.
    FixtureProcessor()
        : juce::AudioProcessor (makeBuses()),
          state (*this, nullptr, "FIXTURE", makeParameters())
    {
       #if FIXTURE_KIND == FIXTURE_CRASH_SCAN
        std::abort();
       #elif FIXTURE_KIND == FIXTURE_HANG_SCAN
        for (;;)
            std::this_thread::sleep_for (std::chrono::seconds (1));
       #endif
        // Looked up after the state exists; it is null for kinds whose layout has no "gain"
        // parameter.
        gain = state.getRawParameterValue ("gain");
    }

    const juce::String getName() const override { return JucePlugin_Name; }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        const auto in = layouts.getMainInputChannelSet();
        const auto out = layouts.getMainOutputChannelSet();
       #if FIXTURE_KIND == FIXTURE_ONE_TO_TWO
        return in == juce::AudioChannelSet::mono() && out == juce::AudioChannelSet::stereo();
       #elif FIXTURE_KIND == FIXTURE_NO_INPUT
        return in.isDisabled() && out == juce::AudioChannelSet::stereo();
       #elif FIXTURE_KIND == FIXTURE_NO_OUTPUT
        // No output at all, while either a mono or a stereo input is accepted.
        return out.isDisabled() && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
       #elif FIXTURE_KIND == FIXTURE_STEREO_ONLY || FIXTURE_KIND == FIXTURE_ZEL_KICK || FIXTURE_KIND == FIXTURE_ZEL_SNARE
        return in == juce::AudioChannelSet::stereo() && out == juce::AudioChannelSet::stereo();
       #else
        // Default kinds accept mono-to-mono or stereo-to-stereo, never a mismatch.
        return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
       #endif
    }

    // Resetting the phase restarts the no-input sine from zero on every prepare.
    void prepareToPlay (double rate, int) override { sampleRate = rate; phase = 0.0; }
    void releaseResources() override {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        juce::ScopedNoDenormals noDenormals;
       #if FIXTURE_KIND == FIXTURE_CRASH_LOADED
        std::raise (SIGSEGV);
       #elif FIXTURE_KIND == FIXTURE_HANG_LOADED
        for (;;)
            std::this_thread::sleep_for (std::chrono::seconds (1));
       #endif
        const int numIn = getTotalNumInputChannels();
        const int numOut = getTotalNumOutputChannels();
       #if FIXTURE_KIND == FIXTURE_ONE_TO_TWO
        // Copies input channel 0 into every further output, turning the mono input into identical
        // stereo.
        for (int ch = 1; ch < numOut; ++ch)
            buffer.copyFrom (ch, 0, buffer, 0, 0, buffer.getNumSamples());
       #elif FIXTURE_KIND == FIXTURE_NO_INPUT
        // A 440 Hz sine at -20 dBFS on every output.
        const double step = juce::MathConstants<double>::twoPi * 440.0 / (sampleRate > 0.0 ? sampleRate : 48000.0);
        // At 48000 Hz the step is 2π·440/48000, about 0.0576 rad per sample; if the rate is not
        // positive, 48000 is assumed.
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto v = (float) (0.1 * std::sin (phase));
            phase += step;
            for (int ch = 0; ch < numOut; ++ch)
                buffer.setSample (ch, i, v);
        }
        // Wrapping keeps the phase small, so its precision does not decay over long runs.
        phase = std::fmod (phase, juce::MathConstants<double>::twoPi);
       #else
        // Clears outputs beyond the input count so that stale buffer contents are not passed on.
        for (int ch = numIn; ch < numOut; ++ch)
            buffer.clear (ch, 0, buffer.getNumSamples());
       #endif
       #if FIXTURE_KIND == FIXTURE_NAN
        // Overwrites every output sample after the normal processing; the gain multiply below
        // leaves NaN as NaN.
        for (int ch = 0; ch < numOut; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, std::numeric_limits<float>::quiet_NaN());
       #endif
        // The gain is read atomically once per block and applied to every channel.
        if (gain != nullptr)
            buffer.applyGain (gain->load());
    }

    bool hasEditor() const override { return FIXTURE_KIND != FIXTURE_NO_EDITOR; }
    juce::AudioProcessorEditor* createEditor() override
    {
       #if FIXTURE_KIND == FIXTURE_NO_EDITOR
        return nullptr;
       #else
        return new FixtureEditor (*this);
       #endif
    }

    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

   #if FIXTURE_KIND == FIXTURE_PROGRAMS
    // The last program has no name: hosts number it themselves.
    int getNumPrograms() override { return 4; }
    int getCurrentProgram() override { return currentProgram; }
    void setCurrentProgram (int index) override
    {
        // Out-of-range indices are ignored, leaving both the program and the gain unchanged.
        if (! juce::isPositiveAndBelow (index, 4))
            return;
        currentProgram = index;
        static constexpr float gains[] = { 0.25f, 0.5f, 1.0f, 2.0f };
        // Sets the gain through the host-notifying path using a normalised value: on the 0 to 2
        // range, program 1's gain of 0.5 becomes 0.25.
        if (auto* p = state.getParameter ("gain"))
            p->setValueNotifyingHost (p->convertTo0to1 (gains[index]));
    }
    const juce::String getProgramName (int index) override
    {
        static const char* names[] = { "Soft", "Medium", "Loud", "" };
        // Any out-of-range index also yields an empty name.
        return juce::isPositiveAndBelow (index, 4) ? names[index] : "";
    }
   #else
    // Other kinds report a single unnamed program that cannot be changed.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
   #endif
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& data) override
    {
        // Saves the whole parameter value tree as binary XML; if XML creation fails, nothing is
        // written.
        if (auto xml = state.copyState().createXml())
            copyXmlToBinary (*xml, data);
    }

    void setStateInformation (const void* data, int size) override
    {
        // Restores only data whose root tag matches the state's type; anything else leaves the
        // current parameters untouched.
        if (auto xml = getXmlFromBinary (data, size))
            if (xml->hasTagName (state.state.getType()))
                state.replaceState (juce::ValueTree::fromXml (*xml));
    }

private:
    juce::AudioProcessorValueTreeState state;
    // Points into storage owned by state, so it lives exactly as long as the processor.
    std::atomic<float>* gain = nullptr;
    double sampleRate = 48000.0;
    double phase = 0.0;
    int currentProgram = 0;
};
} // namespace

// The plugin wrapper calls this factory to get each new processor and takes ownership of it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new FixtureProcessor();
}
