// Which cues are due at a timecode position, and how cue values land on plugin parameters
// of every shape: named steps (sharps, flats, "On"/"Off", scale names), unnamed steps,
// continuous parameters and text conversion through the parameter's own parser. The
// parameters are the framework's real parameter classes in a plugin made in the test.

#include <gtest/gtest.h>

#include "timecode/CuePush.h"

#include <cmath>

namespace talvor
{
namespace
{
// Builds a cue t seconds after its song's anchor, with the root and scale given; every other field
// keeps SongCue's default.
SongCue cueAt (double t, int root = 0, ScaleType scale = ScaleType::major)
{
    SongCue cue;
    cue.relativeTimeSeconds = t;
    cue.root = root;
    cue.scale = scale;
    return cue;
}

// Builds a song slot whose cues each take their time, cast to int, as root, so a cue at 30 s gets
// root 30.
SongSlot song (std::optional<double> anchor, double duration, std::vector<double> cueTimes)
{
    SongSlot s;
    s.anchorSeconds = anchor;
    s.durationSeconds = duration;
    for (double t : cueTimes)
        s.cues.push_back (cueAt (t, (int) t));
    return s;
}

/** A processor made of the given parameters. */
struct ParameterPlugin : juce::AudioProcessor
{
    // Passes the new parameter to addParameter, which takes ownership, and returns a reference the
    // test can use for as long as the plugin lives.
    template <typename P, typename... Args>
    P& add (Args&&... args)
    {
        auto* p = new P (std::forward<Args> (args)...);
        addParameter (p);
        return *p;
    }

    // These overrides only fill in juce::AudioProcessor's pure virtual methods; the plugin
    // processes no audio and keeps no state.
    const juce::String getName() const override { return "Parameters"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

/** The normalised value and the shown text of a parameter, as a host reads them. */
float valueOf (const juce::AudioProcessorParameter& p) { return p.getValue(); }
// The parameter itself turns its normalised value into text, so msText's format shows up here.
juce::String textOf (const juce::AudioProcessorParameter& p) { return p.getText (p.getValue(), 100); }

// Without an interval the range is continuous and linear: v normalises to v / maxMs, so 40 of 400
// gives 0.1.
juce::NormalisableRange<float> msRange (float maxMs) { return { 0.0f, maxMs }; }

// One decimal plus " ms" going out, and the leading number of the text coming in, so 40 shows as
// "40.0 ms" and reads back as 40.
juce::AudioParameterFloatAttributes msText()
{
    return juce::AudioParameterFloatAttributes()
        .withStringFromValueFunction ([] (float v, int) { return juce::String (v, 1) + " ms"; })
        .withValueFromStringFunction ([] (const juce::String& t) { return t.getFloatValue(); });
}
} // namespace

TEST (CuePush, CuesAreDueOncePerBoundaryAndAgainAfterALoss)
{
    // A song anchored at 100 s for 200 s with cues at 0, 30 and 60 s.
    std::vector<SongSlot> songs { song (100.0, 200.0, { 0.0, 30.0, 60.0 }) };
    // The record selectDueCues reads and updates between calls, keyed by song id; clearing it
    // stands for timecode lost and regained.
    std::map<juce::Uuid, juce::Uuid> pushed;

    struct Step
    {
        double t;
        std::optional<double> cueTime; // the cue pushed, if any
    };
    // At 95 s the song has not begun. 100 s reaches the cue at 0 s, and 100.04 and 129.99 s repeat
    // nothing because that cue is recorded. 130 and 160 s each reach a new cue. At 300 s, anchor
    // plus duration, nothing is due. Back at 140 s the 30 s cue is current again, differs from the
    // recorded 60 s one, and goes out once more.
    const Step steps[] = { { 95.0, {} },  { 100.0, 0.0 },  { 100.04, {} }, { 129.99, {} },
                           { 130.0, 30.0 }, { 159.0, {} }, { 160.0, 60.0 }, { 299.99, {} },
                           { 300.0, {} }, { 140.0, 30.0 }, { 141.0, {} } };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.t);
        const auto due = selectDueCues (songs, step.t, pushed);
        ASSERT_EQ (due.size(), step.cueTime.has_value() ? 1u : 0u);
        if (step.cueTime)
        {
            EXPECT_EQ (due[0].relativeTimeSeconds, *step.cueTime);
        }
    }

    // Timecode lost and back: the record is cleared, the current cue goes out again.
    pushed.clear();
    // With no record, 141 s yields only the cue current at that time, the one at 30 s, not the
    // earlier one.
    const auto again = selectDueCues (songs, 141.0, pushed);
    ASSERT_EQ (again.size(), 1u);
    EXPECT_EQ (again[0].relativeTimeSeconds, 30.0);
}

TEST (CuePush, SongsWithoutAnchorOrAnalysisNeverPushAndOverlapsPushInSongOrder)
{
    // Song 0 has no anchor and song 1 lasts zero seconds, so at 5 s nothing comes although song
    // 1's cue at 0 s has passed. At 20 s, song 2's cue at 5 s (due at 15 s) and song 3's cue at 1
    // s (due at 13 s) are both current.
    std::vector<SongSlot> songs { song (std::nullopt, 100.0, { 0.0 }), song (0.0, 0.0, { 0.0 }),
                                  song (10.0, 100.0, { 0.0, 5.0 }), song (12.0, 50.0, { 1.0 }) };
    std::map<juce::Uuid, juce::Uuid> pushed;
    EXPECT_TRUE (selectDueCues (songs, 5.0, pushed).empty());

    const auto due = selectDueCues (songs, 20.0, pushed);
    // The order follows the songs' positions in the vector, not their due times: song 2's cue, due
    // at 15 s, comes before song 3's, due at 13 s.
    ASSERT_EQ (due.size(), 2u);
    EXPECT_EQ (due[0].id, songs[2].cues[1].id); // the earlier song first ...
    EXPECT_EQ (due[1].id, songs[3].cues[0].id); // ... the later one last
    EXPECT_EQ (pushed.size(), 2u);

    // Before the first cue of a song nothing is due and its record stays.
    std::vector<SongSlot> late { song (0.0, 100.0, { 10.0 }) };
    EXPECT_TRUE (selectDueCues (late, 5.0, pushed).empty());
    EXPECT_EQ (pushed.count (late[0].id), 0u);
}

TEST (CuePush, ValuesLandOnEveryKindOfParameter)
{
    ParameterPlugin plugin;
    auto& sharpRoot = plugin.add<juce::AudioParameterChoice> (juce::ParameterID { "sharp", 1 }, "Key",
        juce::StringArray { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 0);
    auto& flatRoot = plugin.add<juce::AudioParameterChoice> (juce::ParameterID { "flat", 1 }, "Tonic",
        juce::StringArray { "c", " Db ", "d", "Eb", "e", "f", "Gb", "g", "Ab", "a", "Bb", "b" }, 0);
    // Range 0..1 with no steps, so its normalised value equals its real value.
    auto& smoothRoot = plugin.add<juce::AudioParameterFloat> (juce::ParameterID { "smooth", 1 }, "Pitch", msRange (1.0f), 0.0f);
    auto& namedScale = plugin.add<juce::AudioParameterChoice> (juce::ParameterID { "named", 1 }, "Scale",
        juce::StringArray { "Chromatic", "Natural Minor", "Major (Ionian)" }, 0);
    // Integer steps 0, 1 and 2 whose texts are digits; the value 1 normalises to 0.5.
    auto& countedScale = plugin.add<juce::AudioParameterInt> (juce::ParameterID { "counted", 1 }, "Mode", 0, 2, 0);
    auto& onOff = plugin.add<juce::AudioParameterBool> (juce::ParameterID { "switch", 1 }, "Correction", false);
    // Starts at index 1, "Off"; index 0 reads "On", so switching on must land on the lower index,
    // the reverse of a plain bool.
    auto& inverted = plugin.add<juce::AudioParameterChoice> (juce::ParameterID { "inverted", 1 }, "Bypass",
        juce::StringArray { "On", "Off" }, 1);
    auto& speed = plugin.add<juce::AudioParameterFloat> (juce::ParameterID { "speed", 1 }, "Speed", msRange (400.0f), 0.0f, msText());

    struct RootCase
    {
        juce::AudioProcessorParameter* parameter;
        int root;
        float expected;
    };
    // A 12-step choice normalises step i to i / 11, and roots wrap modulo 12: 13 gives step 1, -1
    // gives 11 and -2 gives 10. On the stepless parameter 27 wraps to 3 before the division,
    // giving the same 3 / 11 as root 3.
    const RootCase roots[] = {
        { &sharpRoot, 13, 1.0f / 11.0f },  // "C#"
        { &sharpRoot, -1, 1.0f },          // "B"
        { &flatRoot, 1, 1.0f / 11.0f },    // " Db " (trimmed, any case)
        { &flatRoot, -2, 10.0f / 11.0f },  // "Bb"
        { &smoothRoot, 3, 3.0f / 11.0f },  // no steps: r / 11
        { &smoothRoot, 27, 3.0f / 11.0f },
    };
    for (const auto& c : roots)
    {
        SCOPED_TRACE (c.root);
        setParameterRoot (*c.parameter, c.root);
        EXPECT_NEAR (valueOf (*c.parameter), c.expected, 1e-6);
    }

    setParameterScale (namedScale, ScaleType::minor);
    EXPECT_EQ (namedScale.getCurrentChoiceName(), juce::String ("Natural Minor"));
    setParameterScale (namedScale, ScaleType::major);
    EXPECT_EQ (namedScale.getCurrentChoiceName(), juce::String ("Major (Ionian)"));
    setParameterScale (countedScale, ScaleType::minor); // texts "0", "1", "2": the position
    EXPECT_NEAR (valueOf (countedScale), 0.5f, 1e-6);
    setParameterScale (smoothRoot, ScaleType::chromatic);
    EXPECT_NEAR (valueOf (smoothRoot), 1.0f, 1e-6);

    setParameterSwitch (onOff, true);
    EXPECT_TRUE (onOff.get());
    setParameterSwitch (inverted, true); // the step reading "On" is the first
    EXPECT_EQ (inverted.getIndex(), 0);
    setParameterSwitch (inverted, false);
    EXPECT_EQ (inverted.getIndex(), 1);

    setParameterNumber (speed, 40.0); // "40.0" through the parameter's parser: 40 ms
    EXPECT_NEAR (speed.get(), 40.0f, 1e-3);
    EXPECT_EQ (textOf (speed), juce::String ("40.0 ms"));
    setParameterNumber (speed, 900.0); // beyond the range: clamped
    // 900 ms is stored as normalised 1, that is 400 ms, the end of the range.
    EXPECT_NEAR (valueOf (speed), 1.0f, 1e-6);

    // Listeners hear every write, as when a host sets a parameter.
    struct Heard : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++count; }
        void parameterGestureChanged (int, bool) override {}
        int count = 0;
    } heard;
    // The listener is attached only around one setParameterRoot call, so a count of 1 means that
    // call wrote once and notified listeners as a host write does.
    sharpRoot.addListener (&heard);
    setParameterRoot (sharpRoot, 4);
    sharpRoot.removeListener (&heard);
    EXPECT_EQ (heard.count, 1);
    EXPECT_EQ (sharpRoot.getCurrentChoiceName(), juce::String ("E"));
}

TEST (CuePush, PushWritesOnlyBoundParametersThatExist)
{
    ParameterPlugin plugin;
    auto& root = plugin.add<juce::AudioParameterChoice> (juce::ParameterID { "root", 1 }, "Root",
        juce::StringArray { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 0);
    auto& correction = plugin.add<juce::AudioParameterBool> (juce::ParameterID { "c", 1 }, "Correction", false);
    auto& transition = plugin.add<juce::AudioParameterFloat> (juce::ParameterID { "t", 1 }, "Transition", msRange (1000.0f), 0.0f, msText());

    // Bindings hold identifiers as parameterIdentifier returns them, here the ParameterID strings
    // "root", "c" and "t".
    AutotuneTarget target;
    target.rootParameterIdentifier = parameterIdentifier (root);
    target.correctionEnabledParameterIdentifier = parameterIdentifier (correction);
    target.noteTransitionParameterIdentifier = parameterIdentifier (transition);
    target.scaleParameterIdentifier = "99"; // gone from the plugin: skipped

    auto cue = cueAt (0.0, 7, ScaleType::minor);
    cue.noteTransitionMs = 250.0;
    // Root 7 lands on step "G", the cue switches correction on, and 250 ms goes onto the 0..1000
    // range through msText; the binding to "99" does not stop the other writes.
    pushCueToPlugin (plugin, target, cue);
    EXPECT_EQ (root.getCurrentChoiceName(), juce::String ("G"));
    EXPECT_TRUE (correction.get());
    EXPECT_NEAR (transition.get(), 250.0f, 1e-3);

    // Only the correction switch changes; the root written above stays "G".
    switchCorrectionOff (plugin, target);
    EXPECT_FALSE (correction.get());
    EXPECT_EQ (root.getCurrentChoiceName(), juce::String ("G"));

    EXPECT_EQ (parameterIdentifier (transition), juce::String ("t"));
    EXPECT_EQ (findParameterByIdentifier (&plugin, "t"), &transition);
    EXPECT_EQ (findParameterByIdentifier (&plugin, "T"), nullptr) << "identifiers match exactly";
    EXPECT_EQ (findParameterByIdentifier (nullptr, "t"), nullptr);
}

TEST (CuePush, DetectionByKnownNamesOrUniqueKeywords)
{
    // Pairs of identifier and name; under the first plugin name, all five bindings come from these
    // names.
    const std::vector<TargetParameterInfo> known { { "1", "Scale Root" }, { "2", "Scale Type" }, { "3", "SPEED" },
                                                   { "4", "Note Transition" }, { "5", "Correction On/Off" } };

    AutotuneTarget target;
    // Recognising the plugin ignores case and the track prefix before " -- ": the shorter,
    // upper-case name used below counts as the same known plugin.
    detectTargetParameters (target, known, "Lead -- Waves Tune Real-Time");
    EXPECT_EQ (target.rootParameterIdentifier, std::optional<juce::String> ("1"));
    EXPECT_EQ (target.scaleParameterIdentifier, std::optional<juce::String> ("2"));
    EXPECT_EQ (target.speedParameterIdentifier, std::optional<juce::String> ("3"));
    EXPECT_EQ (target.noteTransitionParameterIdentifier, std::optional<juce::String> ("4"));
    EXPECT_EQ (target.correctionEnabledParameterIdentifier, std::optional<juce::String> ("5"));

    // The same plugin under another name: keywords. "scale" is in two names, so no scale;
    // the correction switch is never found by keyword.
    detectTargetParameters (target, known, "Lead -- Pitch Box");
    EXPECT_EQ (target.rootParameterIdentifier, std::optional<juce::String> ("1"));
    EXPECT_FALSE (target.scaleParameterIdentifier.has_value());
    EXPECT_EQ (target.speedParameterIdentifier, std::optional<juce::String> ("3"));
    EXPECT_EQ (target.noteTransitionParameterIdentifier, std::optional<juce::String> ("4"));
    EXPECT_FALSE (target.correctionEnabledParameterIdentifier.has_value());

    // "Key" and "Root Note" both match the root keywords: no root.
    const std::vector<TargetParameterInfo> ambiguous { { "a", "Key" }, { "b", "Root Note" }, { "c", "Mode" } };
    // "Mode" is the only name matching a scale keyword, so scale binds while the tied root stays
    // empty.
    detectTargetParameters (target, ambiguous, "Lead -- Pitch Box");
    EXPECT_FALSE (target.rootParameterIdentifier.has_value());
    EXPECT_EQ (target.scaleParameterIdentifier, std::optional<juce::String> ("c"));

    // A known plugin missing one of its names falls back to keywords for it.
    const std::vector<TargetParameterInfo> partial { { "x", "Root" }, { "y", "Scale Type" } };
    // "Root" is none of the known plugin's names, so the root binding comes by keyword; "Scale
    // Type" is found by name, and speed, matched neither way, is cleared.
    detectTargetParameters (target, partial, "Vox -- WAVES TUNE");
    EXPECT_EQ (target.rootParameterIdentifier, std::optional<juce::String> ("x"));
    EXPECT_EQ (target.scaleParameterIdentifier, std::optional<juce::String> ("y"));
    EXPECT_FALSE (target.speedParameterIdentifier.has_value());

    // No parameters (the plugin is not there): the bindings stay.
    detectTargetParameters (target, {}, "Vox -- WAVES TUNE");
    EXPECT_EQ (target.rootParameterIdentifier, std::optional<juce::String> ("x"));
}

TEST (CuePush, FirstNumberInAText)
{
    struct Case
    {
        const char* text;
        std::optional<double> number;
    };
    // A number starts at the first digit, or at a "." followed by one, and takes a sign right
    // before it: "--3" gives -3 and "+.5x" gives 0.5. It stops at a second "." ("1.2.3" gives 1.2)
    // and at an "e" ("1e400" gives 1, with no overflow). A sign or "." with no digit after it
    // gives nothing.
    const Case cases[] = {
        { "-12.5 ms", -12.5 }, { "Speed: 400", 400.0 }, { "+.5x", 0.5 }, { ".25", 0.25 },
        { "1.2.3", 1.2 }, { "x-", {} }, { "-.", {} }, { "ms", {} }, { "", {} },
        { "v2", 2.0 }, { "--3", -3.0 }, { "1e400", 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto n = parseFirstNumber (c.text);
        ASSERT_EQ (n.has_value(), c.number.has_value());
        if (n)
        {
            EXPECT_DOUBLE_EQ (*n, *c.number);
        }
    }
}
} // namespace talvor
