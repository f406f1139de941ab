/*
 * Exercises the anti-feedback plugin processor through the interface a host and its editor use:
 * description and bus layout, parameters, audio processing, saved state, editor requests and
 * sample-rate changes. The helpers in the anonymous namespace build filter records, feed silent
 * blocks, set and read state as JSON text, count active filter slots and find a parameter by id.
 * Several tests depend on call order. Requests made while no audio has run show in the filter
 * snapshot at once, but once blocks have run they take effect only with the next processBlock.
 * State is passed as raw UTF-8 bytes and read back as text, so exact string comparisons also check
 * key order and number formatting.
 */
#include <gtest/gtest.h>

#include "antifeedback/AntiFeedbackPlugin.h"
#include "antifeedback/AntiFeedbackProcessor.h"
#include "antifeedback/AntiFeedbackTestSignals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <set>

using namespace talvor;
using namespace talvor::test;

namespace
{
// Builds an active filter record for queueFilterRestore with the given frequency, fixed flag and
// Q, and the depth the notch aims for. Q defaults to 10, which the state test expects to be
// written back as 10.0 for the live filter.
AntiFeedbackFilter record (double hz, double target, bool fixed = false, double q = 10.0)
{
    AntiFeedbackFilter f;
    f.active = true;
    f.fixed = fixed;
    f.frequencyHz = hz;
    f.q = q;
    f.targetDepthDB = target;
    return f;
}

// Runs whole blocks of silence on one channel, 512 samples by default, so that pending requests
// land and notches move towards their targets. The buffer is cleared before every block because
// processBlock works in place.
void processSilence (AntiFeedbackProcessor& p, int blocks, int blockSize = 512)
{
    juce::AudioBuffer<float> buffer (1, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < blocks; ++i)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
    }
}

// Passes the UTF-8 byte count rather than the character count, so any non-ASCII text is measured
// correctly.
void setState (AntiFeedbackProcessor& p, const juce::String& json)
{
    p.setStateInformation (json.toRawUTF8(), (int) json.getNumBytesAsUTF8());
}

// Reads the saved state back as a string, so tests can compare the exact JSON text.
juce::String stateText (AntiFeedbackProcessor& p)
{
    juce::MemoryBlock mb;
    p.getStateInformation (mb);
    return mb.toString();
}

int activeCount (const AntiFeedbackFilterArray& filters)
{
    int n = 0;
    for (const auto& f : filters)
        n += f.active ? 1 : 0;
    return n;
}

// Finds a parameter by its id through the hosted-parameter interface and returns nullptr when no
// id matches. Callers dereference the result without a check, so they may only pass ids that
// exist.
juce::AudioProcessorParameter* parameter (juce::AudioProcessor& p, const juce::String& id)
{
    for (auto* param : p.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param); hosted != nullptr && hosted->getParameterID() == id)
            return param;
    return nullptr;
}
} // namespace

// The description must pass isAntiFeedbackDescription only while both its format name and its
// identifier are unchanged. An instance made by the factory reports the rate and block size it was
// given, one mono bus each way and an editor.
TEST (AntiFeedbackProcessorTest, DescriptionAndInstanceCreation)
{
    const auto d = makeAntiFeedbackDescription();
    EXPECT_EQ (d.name, "Anti-Feedback");
    EXPECT_EQ (d.descriptiveName, "Automatic feedback suppressor");
    EXPECT_EQ (d.pluginFormatName, "Built-in");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_EQ (d.manufacturerName, "Corvane");
    EXPECT_EQ (d.version, "1.0");
    EXPECT_EQ (d.fileOrIdentifier, "talvor:anti-feedback");
    EXPECT_EQ (d.uniqueId, 0x4146626b);
    EXPECT_EQ (d.deprecatedUid, 0x4146626b);
    EXPECT_EQ (d.numInputChannels, 1);
    EXPECT_EQ (d.numOutputChannels, 1);
    EXPECT_FALSE (d.isInstrument);
    EXPECT_TRUE (isAntiFeedbackDescription (d));

    auto other = d;
    other.pluginFormatName = "VST3";
    EXPECT_FALSE (isAntiFeedbackDescription (other));
    other = d;
    other.fileOrIdentifier = "talvor:other";
    EXPECT_FALSE (isAntiFeedbackDescription (other));

    auto instance = createAntiFeedbackInstance (44100.0, 256);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getSampleRate(), 44100.0);
    EXPECT_EQ (instance->getBlockSize(), 256);
    EXPECT_EQ (instance->getName(), "Anti-Feedback");
    EXPECT_TRUE (instance->getPluginDescription().isDuplicateOf (d));
    EXPECT_EQ (instance->getTotalNumInputChannels(), 1);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getNumPrograms(), 1);
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_TRUE (instance->hasEditor());
}

// Tries four layouts on one processor. Only mono-to-mono is accepted, and the final channel count
// shows that the rejected layouts left the accepted one in place.
TEST (AntiFeedbackProcessorTest, OnlyMonoInAndMonoOutIsAccepted)
{
    AntiFeedbackProcessor p;
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    struct Row { juce::AudioChannelSet in, out; bool ok; };
    for (const auto& row : { Row { mono, mono, true }, Row { stereo, stereo, false }, Row { mono, stereo, false }, Row { stereo, mono, false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (row.in);
        layout.outputBuses.add (row.out);
        EXPECT_EQ (p.setBusesLayout (layout), row.ok);
    }
    EXPECT_EQ (p.getTotalNumInputChannels(), 1);
}

TEST (AntiFeedbackProcessorTest, ParametersHaveTheirIdsRangesAndTexts)
{
    AntiFeedbackProcessor p;
    enum Type { choice, floating, integer, boolean };
    // Each row gives the range ends, the number of discrete values, the text shown at the default,
    // and a plain value with its expected text. For example, sensitivity runs from 0 to 100 in
    // whole percent, which gives 101 steps.
    struct Row { const char* id; const char* name; Type type; float start, end; int steps; const char* defaultText; float plain; const char* text; };
    const Row rows[] = {
        { "mode", "Mode", choice, 0, 2, 3, "Live", 2.0f, "Locked" },
        { "sensitivity", "Sensitivity", floating, 0, 100, 101, "50%", 73.0f, "73%" },
        { "maxDepth", "Max Depth", floating, 3, 24, 22, "12 dB", 24.0f, "24 dB" },
        { "width", "Filter Q", floating, 8, 80, 73, "Q 20", 8.0f, "Q 8" },
        { "fixedFilters", "Max Fixed Filters", integer, 0, 12, 13, "8", 12.0f, "12" },
        { "liveHold", "Live Hold", floating, 2, 120, 119, "20 s", 120.0f, "120 s" },
        { "denoise", "Auto Denoise", boolean, 0, 1, 2, "Off", 1.0f, "On" },
        { "dereverb", "Auto Dereverb", boolean, 0, 1, 2, "Off", 1.0f, "On" },
    };
    // The rows follow the processor's parameter order, so index walks both lists together.
    ASSERT_EQ (p.getParameters().size(), 8);
    int index = 0;
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.id);
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p.getParameters()[index++]);
        ASSERT_NE (param, nullptr);
        // The framework's own parameter types, so hosts and editors treat them as such.
        switch (r.type)
        {
            case choice:   EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (param), nullptr); break;
            case floating: EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (param), nullptr); break;
            case integer:  EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (param), nullptr); break;
            case boolean:  EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (param), nullptr); break;
        }
        const auto& range = param->getNormalisableRange();
        EXPECT_EQ (range.start, r.start);
        EXPECT_EQ (range.end, r.end);
        EXPECT_EQ (param->getNumSteps(), r.steps);
        EXPECT_EQ (param->getParameterID(), r.id);
        EXPECT_EQ (param->getName (100), r.name);
        EXPECT_EQ (param->getVersionHint(), 1);
        EXPECT_EQ (param->getCurrentValueAsText(), r.defaultText);
        // The text of a plain value must match exactly, and parsing that text must give back the
        // same normalised value within 1e-6.
        EXPECT_EQ (param->getText (param->convertTo0to1 (r.plain), 2), r.text);
        EXPECT_NEAR (param->getValueForText (r.text), param->convertTo0to1 (r.plain), 1e-6);
        // A host value between the steps lands on a whole unit.
        if (r.type == floating)
        {
            // Example: maxDepth covers 3 to 24 dB in 22 whole steps, so a host value for 3.4 dB
            // reads back as 3 dB.
            param->setValueNotifyingHost (range.convertTo0to1 (r.start + 0.4f));
            EXPECT_EQ (param->convertFrom0to1 (param->getValue()), r.start);
        }
    }

    // The host's normalised values reach the settings.
    parameter (p, "sensitivity")->setValueNotifyingHost (0.255f);   // snaps to 26
    // Over three choices, 0.5 normalised selects index 1, and the test expects mode 1 in the
    // settings.
    parameter (p, "mode")->setValueNotifyingHost (0.5f);
    parameter (p, "dereverb")->setValueNotifyingHost (1.0f);
    const auto s = p.getSettings();
    // The 26 % parameter value is stored in the settings as the fraction 0.26.
    EXPECT_DOUBLE_EQ (s.sensitivity, 0.26);
    EXPECT_EQ (s.mode, 1);
    EXPECT_TRUE (s.dereverb);
    EXPECT_FALSE (s.denoise);
}

// Before prepareToPlay, the input must come out untouched and the display must show the -120 dB
// floor in every band, with no filters and the audio reported idle.
TEST (AntiFeedbackProcessorTest, BeforePrepareAudioPassesAndDisplayIsEmpty)
{
    AntiFeedbackProcessor p;
    juce::AudioBuffer<float> buffer (1, 300);
    const auto sig = makeSine (1000.0, -6.0, 300, 48000.0);
    buffer.copyFrom (0, 0, sig.data(), 300);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    EXPECT_TRUE (std::equal (sig.begin(), sig.end(), buffer.getReadPointer (0)));

    AntiFeedbackProcessor::SpectrumArray spectrum {};
    // The returned value is the sample rate the spectrum belongs to. It is 48 kHz even before any
    // prepare.
    EXPECT_EQ (p.getSpectrumSnapshot (spectrum), 48000.0);
    for (float v : spectrum)
        EXPECT_EQ (v, -120.0f);
    EXPECT_TRUE (p.isAudioIdle());
    EXPECT_EQ (activeCount (p.getFilterSnapshot()), 0);

    // Rate 0 prepares for 48 kHz; a processed block updates the display and the idle clock.
    p.prepareToPlay (0.0, 512);
    // A single block after preparing at rate 0 is enough to leave the idle state, and the spectrum
    // still reports 48 kHz.
    processSilence (p, 1);
    EXPECT_EQ (p.getSpectrumSnapshot (spectrum), 48000.0);
    EXPECT_FALSE (p.isAudioIdle());
}

// Feeds one second of a -10 dB, 2 kHz tone in 100 blocks of 480 samples on two channels. Only
// channel 0 may be changed.
TEST (AntiFeedbackProcessorTest, DetectsFeedbackThroughProcessBlock)
{
    AntiFeedbackProcessor p;
    p.prepareToPlay (48000.0, 480);
    const int total = 48000;
    const auto tone = makeSine (2000.0, -10.0, total, 48000.0);
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (int i = 0; i < total; i += 480)
    {
        buffer.copyFrom (0, 0, tone.data() + i, 480);
        buffer.clear (1, 0, 480);
        p.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 480);
        EXPECT_EQ (buffer.getMagnitude (1, 0, 480), 0.0f);   // other channels are not touched
    }
    const auto filters = p.getFilterSnapshot();
    ASSERT_EQ (activeCount (filters), 1);
    // Exactly one notch is placed within 5 Hz of the tone. Its target of 12 dB equals the Max
    // Depth default, so the -10 dB tone should leave at about -22 dB.
    EXPECT_NEAR (filters[0].frequencyHz, 2000.0, 5.0);
    EXPECT_EQ (filters[0].targetDepthDB, 12.0);
    // The tone's level at the output is cut by the notch depth.
    EXPECT_NEAR (toneLevelDB (out.data() + total - 4800, 4800, 2000.0, 48000.0), -22.0, 1.0);

    AntiFeedbackProcessor::SpectrumArray spectrum {};
    p.getSpectrumSnapshot (spectrum);
    // Steps up to the last band whose successor's centre is still below 2 kHz, so the tone lies
    // between band and band + 1. The louder of the two must show the -10 dB input level, not the
    // notched output level.
    int band = 0;
    while (FeedbackSuppressor::bandCentreHz (band + 1) < 2000.0)
        ++band;
    EXPECT_NEAR (std::max (spectrum[(size_t) band], spectrum[(size_t) band + 1]), -10.0, 2.0);
}

// The settings and the two filter records are set while the processor has never been prepared, so
// they go straight into the copy that the state is read from.
TEST (AntiFeedbackProcessorTest, StateRoundTripKeepsKeyOrderAndFilters)
{
    AntiFeedbackProcessor p;
    FeedbackSuppressor::Settings s;
    s.mode = 1;
    s.sensitivity = 0.25;
    s.maxDepthDB = 15.0;
    s.filterQ = 30.0;
    s.maxFixedFilters = 4;
    s.liveHoldSeconds = 45.0;
    s.denoise = true;
    s.dereverb = false;
    p.setSettings (s);
    const std::vector<AntiFeedbackFilter> records = { record (1250.5, 9.0, true, 12.5), record (3000.0, 6.0) };
    p.queueFilterRestore (records);

    // Saved before any block ran: the display copy already holds the restored list.
    const auto text = stateText (p);
    // The expected text fixes the key order: the version marker, then the settings, then the
    // filters. Whole numbers are written with ".0", and depthDB holds each record's target depth.
    EXPECT_EQ (text,
               "{\"talvorAntiFeedback\": 1, \"settings\": {\"mode\": 1, \"sensitivity\": 0.25, \"maxDepthDB\": 15.0, "
               "\"q\": 30.0, \"fixedFilterCount\": 4, \"liveHoldSeconds\": 45.0, \"denoise\": true, \"dereverb\": false}, "
               "\"filters\": [{\"frequency\": 1250.5, \"q\": 12.5, \"depthDB\": 9.0, \"fixed\": true}, "
               "{\"frequency\": 3000.0, \"q\": 10.0, \"depthDB\": 6.0, \"fixed\": false}]}");

    // A fresh processor that reads this text must write exactly the same text and hold equal
    // settings.
    AntiFeedbackProcessor copy;
    setState (copy, text);
    EXPECT_EQ (stateText (copy), text);
    EXPECT_EQ (copy.getSettings(), s);

    // After audio ran the notches are in the core and the state reads the same.
    copy.prepareToPlay (48000.0, 512);
    // Twenty 512-sample blocks at 48 kHz take about 0.21 s. After them the state text must be
    // unchanged, and the fixed 1250.5 Hz notch must read depth 9 and still be fixed.
    processSilence (copy, 20);
    EXPECT_EQ (stateText (copy), text);
    const auto f = copy.getFilterSnapshot();
    EXPECT_EQ (f[0].depthDB, 9.0);
    EXPECT_TRUE (f[0].fixed);

    // A releasing notch (target 0) is not written.
    copy.requestClearLive();
    // One block applies the clear to the live 3000 Hz notch. From then on it is left out of the
    // state, while the fixed 1250.5 Hz notch stays.
    processSilence (copy, 1);
    EXPECT_FALSE (stateText (copy).contains ("3000"));
    EXPECT_TRUE (stateText (copy).contains ("1250.5"));
}

// The base state holds mode 0, denoise on and one fixed filter at 500 Hz. When a row contains a
// settings object, any key it leaves out goes back to its default (mode 0, sensitivity 0.5, eight
// fixed filters, denoise off). Without a settings object the earlier settings stay, and without a
// filters list the earlier filters stay.
TEST (AntiFeedbackProcessorTest, BadStateIsReadLeniently)
{
    const juce::String base = "{\"talvorAntiFeedback\":1,\"settings\":{\"mode\":0,\"sensitivity\":0.5,\"maxDepthDB\":12,\"q\":20,"
                              "\"fixedFilterCount\":8,\"liveHoldSeconds\":20,\"denoise\":true,\"dereverb\":true},"
                              "\"filters\":[{\"frequency\":500,\"q\":10,\"depthDB\":6,\"fixed\":true}]}";
    // Each row gives the expected mode, sensitivity, fixed-filter count, denoise flag and number
    // of active filters after the row's JSON is applied on top of the base state.
    struct Row { const char* json; int mode; double sensitivity; int fixedCount; bool denoise; int filters; };
    const Row rows[] = {
        { "{\"talvorAntiFeedback\":1,\"settings\":{\"fixedFilterCount\":30}}", 0, 0.5, 12, false, 1 },
        { "{\"talvorAntiFeedback\":1,\"settings\":{\"fixedFilterCount\":-4}}", 0, 0.5, 0, false, 1 },
        { "{\"talvorAntiFeedback\":1,\"settings\":{\"mode\":1.4}}", 1, 0.5, 8, false, 1 },
        { "{\"talvorAntiFeedback\":1,\"settings\":{\"mode\":2.5}}", 2, 0.5, 8, false, 1 },
        { "{\"talvorAntiFeedback\":1,\"settings\":{\"mode\":0.5,\"sensitivity\":\"0.9\"}}", 0, 0.5, 8, false, 1 },
        { "{\"talvorAntiFeedback\":1,\"settings\":{\"mode\":7,\"sensitivity\":1e999}}", 0, 0.5, 8, false, 1 },
        { "{\"talvorAntiFeedback\":1,\"settings\":{\"sensitivity\":0.8,\"denoise\":1}}", 0, 0.8, 8, true, 1 },
        { "{\"talvorAntiFeedback\":\"x\",\"filters\":[]}", 0, 0.5, 8, true, 0 },
        { "{\"talvorAntiFeedback\":1,\"filters\":[{\"frequency\":300,\"depthDB\":0},{\"frequency\":-300,\"depthDB\":6},"
          "{\"frequency\":\"300\",\"depthDB\":6},{\"frequency\":300,\"depthDB\":1e999},7,[1],{\"frequency\":700,\"depthDB\":3,\"q\":\"x\"}]}",
          0, 0.5, 8, true, 1 },
        // Not accepted at all: nothing changes.
        { "{\"settings\":{\"mode\":2},\"filters\":[]}", 0, 0.5, 8, true, 1 },
        { "[{\"talvorAntiFeedback\":1,\"filters\":[]}]", 0, 0.5, 8, true, 1 },
        { "{\"talvorAntiFeedback\":1,\"filters\":[]", 0, 0.5, 8, true, 1 },
        // Cut short after a minus sign, and a number beyond 64 bits that the framework's parser
        // would wrap to 4.
        { "{\"talvorAntiFeedback\":1,\"settings\":{\"mode\":2},\"filters\":[],\"x\":-", 0, 0.5, 8, true, 1 },
        { "{\"talvorAntiFeedback\":1,\"settings\":{\"mode\":2,\"fixedFilterCount\":18446744073709551620}}", 0, 0.5, 8, true, 1 },
        { "", 0, 0.5, 8, true, 1 },
    };
    // Each row starts on a fresh processor loaded with the base state, so that a refused input has
    // something to leave unchanged. The ASSERT confirms the base state took effect first.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.json);
        AntiFeedbackProcessor p;
        setState (p, base);
        ASSERT_EQ (activeCount (p.getFilterSnapshot()), 1);
        setState (p, row.json);
        const auto s = p.getSettings();
        EXPECT_EQ (s.mode, row.mode);
        EXPECT_DOUBLE_EQ (s.sensitivity, row.sensitivity);
        EXPECT_EQ (s.maxFixedFilters, row.fixedCount);
        EXPECT_EQ (s.denoise, row.denoise);
        EXPECT_EQ (activeCount (p.getFilterSnapshot()), row.filters);
    }

    // The q of a filter falls back to the core's choice; the text q in the last row above.
    AntiFeedbackProcessor p;
    // The only filter here has a text q, so its Q falls back to 20, the same as the Filter Q
    // default.
    setState (p, "{\"talvorAntiFeedback\":1,\"filters\":[{\"frequency\":700,\"depthDB\":3,\"q\":\"x\"}]}");
    p.prepareToPlay (48000.0, 512);
    processSilence (p, 2);
    EXPECT_EQ (p.getFilterSnapshot()[0].q, 20.0);

    // More than twelve valid filters keep the first twelve.
    juce::String many = "{\"talvorAntiFeedback\":1,\"filters\":[";
    for (int i = 0; i < 13; ++i)
        many << (i ? "," : "") << "{\"frequency\":" << (200 + 100 * i) << ",\"depthDB\":6}";
    many << "]}";
    setState (p, many);
    const auto f = p.getFilterSnapshot();
    EXPECT_EQ (activeCount (f), 12);
    EXPECT_EQ (f[11].frequencyHz, 1300.0);

    // Deep nesting, bytes that are not UTF-8, and a zero size are refused without harm.
    const auto before = stateText (p);
    // 200000 nested brackets, then a settings object nested 100 deep. Both must be refused,
    // leaving the state as it was.
    setState (p, juce::String::repeatedString ("[", 200000));
    setState (p, "{\"talvorAntiFeedback\":1,\"settings\":" + juce::String::repeatedString ("{\"a\":", 100) + "1"
                     + juce::String::repeatedString ("}", 100) + "}");
    const char notUtf8[] = "{\"talvorAntiFeedback\":1,\"filters\":[],\"x\":\"\xff\xfe\"}";
    // The length leaves out the terminating zero, so only the JSON bytes, including the two
    // non-UTF-8 bytes, are handed over.
    p.setStateInformation (notUtf8, (int) sizeof (notUtf8) - 1);
    p.setStateInformation (many.toRawUTF8(), 0);
    // Neither a zero size nor a null pointer with a nonzero size may change the state.
    p.setStateInformation (nullptr, 10);
    EXPECT_EQ (stateText (p), before);
}

// Four records with target 9: 400 Hz and 3600 Hz are fixed, 900 Hz and 1800 Hz are live.
TEST (AntiFeedbackProcessorTest, EditorRequestsWhileIdleAndWhileRunning)
{
    AntiFeedbackProcessor p;
    p.prepareToPlay (48000.0, 512);
    const std::vector<AntiFeedbackFilter> records = { record (400, 9, true), record (900, 9), record (1800, 9), record (3600, 9, true) };

    // Audio never ran: the display follows at once.
    p.queueFilterRestore (records);
    ASSERT_TRUE (p.isAudioIdle());
    // While idle, clearing the live notches takes effect at once. The two fixed notches keep their
    // slots 0 and 3 rather than moving up.
    p.requestClearLive();
    auto f = p.getFilterSnapshot();
    EXPECT_EQ (activeCount (f), 2);
    EXPECT_TRUE (f[0].active && f[3].active);
    p.requestClearAll();
    EXPECT_EQ (activeCount (p.getFilterSnapshot()), 0);

    // With audio running the requests land with the next block.
    p.queueFilterRestore (records);   // replaces the pending clears
    // The ten blocks apply only the restore that was queued last, so all four notches are active.
    processSilence (p, 10);
    EXPECT_EQ (activeCount (p.getFilterSnapshot()), 4);
    EXPECT_FALSE (p.isAudioIdle());

    // With the fixed limit at 3 and two notches already fixed, keeping the live notches may fix
    // just one more. Slot 1 becomes fixed and slot 2 stays live, but only after the next block has
    // run.
    FeedbackSuppressor::Settings s = p.getSettings();
    s.maxFixedFilters = 3;
    p.setSettings (s);
    p.requestKeepLive();
    EXPECT_FALSE (p.getFilterSnapshot()[1].fixed);
    processSilence (p, 1);
    f = p.getFilterSnapshot();
    EXPECT_TRUE (f[1].fixed);
    EXPECT_FALSE (f[2].fixed);

    p.requestClearAll();
    // While audio runs, clearing all does not change the snapshot until the next block.
    EXPECT_EQ (p.getFilterSnapshot()[0].targetDepthDB, 9.0);
    processSilence (p, 1);
    for (const auto& r : p.getFilterSnapshot())
        EXPECT_EQ (r.targetDepthDB, 0.0);
    // 65 blocks of 512 samples are about 0.69 s. After them every released notch has reached depth
    // 0 and become inactive.
    processSilence (p, (int) (0.7 * 48000 / 512));
    EXPECT_EQ (activeCount (p.getFilterSnapshot()), 0);
}

TEST (AntiFeedbackProcessorTest, RateChangeCarriesNotchesOver)
{
    AntiFeedbackProcessor p;
    p.prepareToPlay (48000.0, 512);
    // A fixed 12 dB notch at 1 kHz and a live 6 dB notch at 22 kHz. Thirty blocks let both reach
    // the core.
    p.queueFilterRestore (std::vector<AntiFeedbackFilter> { record (1000, 12, true), record (22000, 6) });
    processSilence (p, 30);
    ASSERT_EQ (activeCount (p.getFilterSnapshot()), 2);

    // Same rate: the notches stay as they are.
    p.prepareToPlay (48000.0, 512);
    // Preparing again at the same rate must keep the current depth of 12 dB, both right away and
    // after a block.
    EXPECT_EQ (p.getFilterSnapshot()[0].depthDB, 12.0);
    processSilence (p, 1);
    EXPECT_EQ (p.getFilterSnapshot()[0].depthDB, 12.0);

    // New rate: restored in the new core; 22 kHz is above 0.49 x 44.1 kHz and is dropped.
    p.prepareToPlay (44100.0, 512);
    // At the new rate only the 1 kHz notch comes back, still at 12 dB, and the spectrum reports
    // 44.1 kHz.
    processSilence (p, 30);
    const auto f = p.getFilterSnapshot();
    EXPECT_EQ (activeCount (f), 1);
    EXPECT_EQ (f[0].frequencyHz, 1000.0);
    EXPECT_EQ (f[0].depthDB, 12.0);
    AntiFeedbackProcessor::SpectrumArray spectrum {};
    EXPECT_EQ (p.getSpectrumSnapshot (spectrum), 44100.0);
}

// Eight instances prepared together analyse in eight different 64-sample blocks, so a full
// session does not run every analysis frame in the same audio callback.
TEST (AntiFeedbackProcessorTest, InstancesSpreadTheirAnalysisOverTheHop)
{
    // Every instance is prepared at 48 kHz with 64-sample blocks and then fed the same -20 dB, 1
    // kHz tone from its start.
    std::vector<std::unique_ptr<AntiFeedbackProcessor>> instances;
    for (int i = 0; i < 8; ++i)
    {
        instances.push_back (std::make_unique<AntiFeedbackProcessor>());
        instances.back()->prepareToPlay (48000.0, 64);
    }
    const auto tone = makeSine (1000.0, -20.0, 64 * 12, 48000.0);
    std::set<int> firstBlocks;
    for (auto& p : instances)
    {
        juce::AudioBuffer<float> buffer (1, 64);
        juce::MidiBuffer midi;
        AntiFeedbackProcessor::SpectrumArray spectrum {};
        int first = -1;
        // Stops at the first block whose spectrum rises above -100 dB. first is block - 1 because
        // the snapshot shows the frame from the block before.
        for (int block = 1; block <= 12 && first < 0; ++block)
        {
            buffer.copyFrom (0, 0, tone.data() + (block - 1) * 64, 64);
            p->processBlock (buffer, midi);
            p->getSpectrumSnapshot (spectrum);
            // The display copy is taken at the start of a block: it shows the frame of the block before.
            if (*std::max_element (spectrum.begin(), spectrum.end()) > -100.0f)
                first = block - 1;
        }
        firstBlocks.insert (first);
        // Each instance must first analyse in one of blocks 1 to 8, and the set size of 8 shows
        // that no two instances share a block.
        EXPECT_GE (first, 1);
        EXPECT_LE (first, 8);
    }
    EXPECT_EQ (firstBlocks.size(), 8u);
}
