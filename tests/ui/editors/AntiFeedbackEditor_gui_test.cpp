// The Anti-Feedback editor on a real plugin instance made by the built-in plugin format:
// what it shows while the plugin processes a growing tone, what its controls do to the
// plugin and its state, how a restored state shows, that painting it never holds up or
// allocates on the audio side, and pictures of it in its three modes.

#include "ui/kit/KitTestSupport.h"

#include "antifeedback/AntiFeedbackPlugin.h"
#include "antifeedback/AntiFeedbackProcessor.h"
#include "app/TalvorApp.h"
#include "engine/Engine.h"
#include "platform/UserFolders.h"
#include "plugins/BuiltInPluginFormat.h"
#include "plugins/LoadedPlugin.h"
#include "plugins/PluginWindowManager.h"
#include "ui/editors/AntiFeedbackEditor.h"
#include "ui/kit/Fonts.h"

#include "support/AllocationCounter.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>

using namespace talvor;
using talvor::test::AllocationCounter;
using talvor::test::pump;
using talvor::test::TestWindow;
using talvor::ui::AntiFeedbackEditor;
namespace colours = talvor::ui::colours;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** A sine whose level grows steadily, as a microphone starting to ring. */
std::vector<float> growingTone (double hz, double startDB, double dbPerSecond, double seconds, double noiseDB = -70.0)
{
    const int n = (int) (seconds * rate);
    std::vector<float> out ((size_t) n);
    std::mt19937 rng (7);
    std::normal_distribution<double> noise (0.0, std::pow (10.0, noiseDB / 20.0));
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double a = std::pow (10.0, (startDB + dbPerSecond * t) / 20.0);
        out[(size_t) i] = (float) (a * std::sin (2.0 * M_PI * hz * t) + noise (rng));
    }
    return out;
}

void process (juce::AudioProcessor& p, const std::vector<float>& signal)
{
    juce::AudioBuffer<float> buffer (1, blockSize);
    juce::MidiBuffer midi;
    for (size_t i = 0; i + blockSize <= signal.size(); i += blockSize)
    {
        buffer.copyFrom (0, 0, signal.data() + i, blockSize);
        p.processBlock (buffer, midi);
    }
}

void processSilence (juce::AudioProcessor& p, double seconds)
{
    process (p, std::vector<float> ((size_t) (seconds * rate), 0.0f));
}

AntiFeedbackFilter record (double hz, double target, bool fixed, double depth = -1.0)
{
    return AntiFeedbackFilter { true, fixed, hz, 12.0, depth < 0.0 ? target : depth, target };
}

juce::var stateOf (AntiFeedbackProcessor& p)
{
    return juce::JSON::parse (p.createStateJson());
}

juce::String middleDot() { return juce::String::fromUTF8 ("\xc2\xb7"); }

juce::String counts (int fixed, int live, int free)
{
    const auto dot = " " + middleDot() + " ";
    return juce::String (fixed) + " fixed" + dot + juce::String (live) + " live" + dot + juce::String (free) + " free";
}

/** The plugin as TALVOR hosts it: made by the built-in format, prepared, its editor made
    through createEditorIfNeeded and shown in a window on the display. The host owns the
    editor and deletes it before the instance. */
struct Hosted
{
    Hosted()
    {
        BuiltInPluginFormat format;
        juce::String error;
        instance = format.createInstanceFromDescription (makeAntiFeedbackDescription(), rate, blockSize, error);
        if (instance == nullptr)
            throw std::runtime_error (error.toStdString());
        processor = dynamic_cast<AntiFeedbackProcessor*> (instance.get());
        instance->prepareToPlay (rate, blockSize);
        editorOwner.reset (instance->createEditorIfNeeded());
        editor = dynamic_cast<AntiFeedbackEditor*> (editorOwner.get());
        if (processor == nullptr || editor == nullptr)
            throw std::runtime_error ("the plugin did not give its own editor");
        window = std::make_unique<TestWindow> (*editor, editor->getWidth(), editor->getHeight());
    }

    template <typename T>
    T& child (const char* id)
    {
        auto* c = dynamic_cast<T*> (editor->findChildWithID (juce::String ("antiFeedback.") + id));
        if (c == nullptr)
            throw std::runtime_error (std::string ("no child ") + id);
        return *c;
    }

    ui::ConsoleButton& button (const char* id) { return child<ui::ConsoleButton> (id); }
    AntiFeedbackEditor::ParameterSlider& slider (const char* id) { return child<AntiFeedbackEditor::ParameterSlider> (id); }
    juce::String text (const char* id) { return child<ui::Text> (id).getText(); }

    /** Two ticks of the editor's 50 ms timer: the spectrum repaints twice and the editor
        polls the processor once (what at most 100 ms of its timer does). */
    void tick()
    {
        editor->timerCallback();
        editor->timerCallback();
    }

    /** A click as the user makes it (delivered by the message loop), then a refresh tick. */
    void click (const char* id)
    {
        button (id).triggerClick();
        pump (30);
        tick();
    }

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        for (auto* p : instance->getParameters())
            if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (p); r != nullptr && r->getParameterID() == id)
                return *r;
        throw std::runtime_error ("no parameter " + id.toStdString());
    }

    float plain (const juce::String& id) { auto& p = parameter (id); return p.convertFrom0to1 (p.getValue()); }

    juce::Image snapshot() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    AntiFeedbackProcessor* processor = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editorOwner;
    AntiFeedbackEditor* editor = nullptr;
    std::unique_ptr<TestWindow> window;
};

class AntiFeedbackEditorTest : public talvor::test::KitTest
{
protected:
    void SetUp() override
    {
        KitTest::SetUp();
        ui::installAntiFeedbackEditor();
    }

    void TearDown() override
    {
        AntiFeedbackProcessor::setEditorFactory (nullptr);
        KitTest::TearDown();
    }
};

/** Runs the message loop until the condition holds (false after the time-out). */
template <typename Condition>
bool eventually (Condition condition, int timeoutMs = 3000)
{
    for (int waited = 0; ! condition(); waited += 10)
    {
        if (waited >= timeoutMs)
            return false;
        pump (10);
    }
    return true;
}

/** y of a cut on the spectrum view's response scale. */
float curveY (double cutDB, float h) { return 16.0f + (float) (std::min (std::max (cutDB, 0.0), 24.0) / 24.0 * 0.55 * (h - 16.0f)); }

/** A pixel of the spectrum line (secondary text at 75 % over the panel, or a blend of it). */
bool isSpectrumLine (juce::Colour p)
{
    const int r = p.getRed(), g = p.getGreen(), b = p.getBlue();
    return b >= 100 && r < 200 && b - r >= 4 && b - r <= 30 && std::abs (r - g) <= 20;
}

/** x of the spectrum's highest point, or -1. */
float spectrumPeakX (const juce::Image& image)
{
    for (int y = 18; y < image.getHeight() - 16; ++y)
    {
        int sum = 0, n = 0;
        for (int x = 2; x < image.getWidth() - 2; ++x)
            if (isSpectrumLine (image.getPixelAt (x, y)))
            {
                sum += x;
                ++n;
            }
        if (n > 0)
            return (float) sum / (float) n;
    }
    return -1.0f;
}

/** Pixels of the white response curve (or a blend of it over the panel). */
int whiteCount (const juce::Image& image)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            n += (p.getRed() > 150 && p.getGreen() > 150 && p.getBlue() > 150 && std::abs (p.getRed() - p.getBlue()) < 30) ? 1 : 0;
        }
    return n;
}

void writePng (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File (TALVOR_BINARY_DIR).getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}
} // namespace

//==============================================================================
TEST (AntiFeedbackEditorInTheApp, AnInsertSlotOpensThePluginsOwnEditor)
{
    talvor::test::ignoreXErrors();
    AntiFeedbackProcessor::setEditorFactory (nullptr);
    auto folder = platform::userDataFolder();
    folder.createDirectory();
    folder.getChildFile ("TALVOR.settings")
        .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                          "  <VALUE name=\"talvorChannelCount\" val=\"2\"/>\n</PROPERTIES>\n");
    {
        TalvorApp app;
        auto* engine = app.getEngine();
        ASSERT_NE (engine, nullptr);
        engine->loadPlugin (makeAntiFeedbackDescription(), 0, 0);
        for (int i = 0; i < 250 && engine->getSlotLoadState (0, 0) == Engine::slotLoading; ++i)
            pump (20);
        ASSERT_EQ (engine->getSlotLoadState (0, 0), Engine::slotLoaded);

        auto* window = engine->getPluginWindowManager().openEditorWindow (engine->findLoadedPlugin (0, 0), 0);
        ASSERT_NE (window, nullptr);
        auto* editor = dynamic_cast<AntiFeedbackEditor*> (window->getContentComponent());
        ASSERT_NE (editor, nullptr);
        pump (150);
        EXPECT_TRUE (editor->isShowing());
        writePng (window->createComponentSnapshot (window->getLocalBounds(), true, 1.0f), "antifeedback-editor-app-window.png");
    }
    AntiFeedbackProcessor::setEditorFactory (nullptr);
}

TEST_F (AntiFeedbackEditorTest, TheUserInterfaceHandsThePluginItsEditor)
{
    AntiFeedbackProcessor::setEditorFactory (nullptr);
    {
        AntiFeedbackProcessor p;
        std::unique_ptr<juce::AudioProcessorEditor> generic (p.createEditorIfNeeded());
        EXPECT_EQ (dynamic_cast<AntiFeedbackEditor*> (generic.get()), nullptr);
        EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (generic.get()), nullptr);
    }
    ui::installAntiFeedbackEditor();
    AntiFeedbackProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    ASSERT_NE (dynamic_cast<AntiFeedbackEditor*> (editor.get()), nullptr);
    EXPECT_EQ (p.getActiveEditor(), editor.get());
    EXPECT_EQ (editor->getWidth(), 780);
    EXPECT_EQ (editor->getHeight(), 520);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_TRUE (editor->isOpaque());
    editor.reset();
    EXPECT_EQ (p.getActiveEditor(), nullptr);
}

TEST_F (AntiFeedbackEditorTest, FreshEditorShowsTheDefaultsAndTheLayout)
{
    Hosted h;
    h.tick();

    EXPECT_TRUE (h.button ("live").isLit());
    EXPECT_FALSE (h.button ("setup").isLit());
    EXPECT_FALSE (h.button ("locked").isLit());
    EXPECT_FALSE (h.button ("denoise").isLit());
    EXPECT_FALSE (h.button ("dereverb").isLit());
    EXPECT_EQ (h.slider ("sensitivity").valueText.getText(), "50%");
    EXPECT_EQ (h.slider ("maxDepth").valueText.getText(), "12 dB");
    EXPECT_EQ (h.slider ("width").valueText.getText(), "Q 20 " + middleDot() + " 1/14 oct");
    EXPECT_EQ (h.slider ("liveHold").valueText.getText(), "20 s");
    EXPECT_EQ (h.slider ("sensitivity").slider.getValue(), 50.0);
    EXPECT_EQ (h.slider ("liveHold").slider.getValue(), 20.0);
    EXPECT_EQ (h.text ("maxFixed"), "Max fixed filters: 8");
    EXPECT_EQ (h.text ("counts"), counts (0, 0, 12));
    EXPECT_EQ (h.child<ui::Paragraph> ("description").getText(),
               "Show mode. A ring gets a live filter, which lifts again by itself once the ring has stayed away for the hold time.");
    for (auto* id : { "keepLive", "clearLive", "clearAll" })
        EXPECT_FALSE (h.button (id).isEnabled()) << id;
    EXPECT_TRUE (h.button ("minus").isEnabled());
    EXPECT_TRUE (h.button ("plus").isEnabled());
    EXPECT_EQ (h.slider ("sensitivity").slider.getTooltip(), h.slider ("sensitivity").nameText.getTooltip());
    EXPECT_TRUE (h.button ("plus").getTooltip().startsWith ("The most filters ring-out may fix."));

    // The layout at 780 x 520.
    struct Row { const char* id; juce::Rectangle<int> bounds; };
    const Row rows[] = {
        { "live", { 496, 14, 87, 26 } }, { "setup", { 587, 14, 87, 26 } }, { "locked", { 678, 14, 88, 26 } },
        { "denoise", { 300, 14, 91, 26 } }, { "dereverb", { 395, 14, 91, 26 } }, { "counts", { 194, 14, 106, 26 } },
        { "description", { 14, 46, 752, 28 } }, { "spectrum", { 14, 82, 752, 280 } }, { "strip", { 14, 372, 752, 44 } },
        { "sensitivity", { 14, 426, 218, 36 } }, { "width", { 250, 426, 218, 36 } },
        { "maxDepth", { 14, 470, 218, 36 } }, { "liveHold", { 250, 470, 218, 36 } },
        { "maxFixed", { 486, 426, 212, 24 } }, { "minus", { 706, 426, 28, 24 } }, { "plus", { 738, 426, 28, 24 } },
        { "keepLive", { 486, 462, 90, 28 } }, { "clearLive", { 580, 462, 90, 28 } }, { "clearAll", { 674, 462, 92, 28 } },
    };
    for (const auto& r : rows)
        EXPECT_EQ (h.editor->findChildWithID (juce::String ("antiFeedback.") + r.id)->getBounds(), r.bounds) << r.id;
    auto& sensitivity = h.slider ("sensitivity");
    EXPECT_EQ (sensitivity.nameText.getBounds(), juce::Rectangle<int> (0, 0, 109, 14));
    EXPECT_EQ (sensitivity.valueText.getBounds(), juce::Rectangle<int> (109, 0, 109, 14));
    EXPECT_EQ (sensitivity.slider.getBounds(), juce::Rectangle<int> (0, 14, 218, 20));

    writePng (h.snapshot(), "antifeedback-editor-fresh.png");
}

TEST_F (AntiFeedbackEditorTest, GrowingToneShowsItsNotchAndSpectrumPeakAndClearAndLockActOnThePlugin)
{
    Hosted h;
    auto& p = *h.processor;

    // A 2 kHz tone growing 30 dB/s from -45 dBFS: the plugin places a live notch on it.
    process (p, growingTone (2000.0, -45.0, 30.0, 1.2));
    h.tick();

    const auto set = AntiFeedbackEditor::activeFilters (p.getFilterSnapshot());
    ASSERT_EQ (set.size(), 1u);
    const auto notch = set[0];
    EXPECT_NEAR (notch.frequencyHz, 2000.0, 10.0);
    EXPECT_FALSE (notch.fixed);
    EXPECT_GE (notch.targetDepthDB, 6.0);

    // The strip shows it in its first cell, with its frequency and depth, as a live filter.
    EXPECT_EQ (h.text ("counts"), counts (0, 1, 11));
    auto& strip = h.editor->getFilterStrip();
    const auto cell = strip.cellTexts (0);
    EXPECT_EQ (cell.frequency, "2.00k");
    EXPECT_EQ (cell.depth, "-" + juce::String (juce::roundToInt (notch.targetDepthDB)) + " dB");
    EXPECT_EQ (cell.kind, "LIVE");
    EXPECT_TRUE (strip.cellTexts (1).frequency.isEmpty());
    const auto stripImage = strip.createComponentSnapshot (strip.getLocalBounds(), true, 1.0f);
    const float cellW = (strip.getWidth() - 44.0f) / 12.0f;
    EXPECT_GT (stripImage.getPixelAt (juce::roundToInt (cellW / 2), 0).getGreen(), 120);                         // accent outline
    EXPECT_LT (stripImage.getPixelAt (juce::roundToInt (cellW + 4 + cellW / 2), 0).getGreen(), 100);             // empty cell

    // The spectrum peaks at 2 kHz on the view's axis, and the notch's dot sits there at its depth.
    auto& spectrum = h.editor->getSpectrumView();
    const float w = (float) spectrum.getWidth(), hh = (float) spectrum.getHeight();
    const auto image = spectrum.createComponentSnapshot (spectrum.getLocalBounds(), true, 1.0f);
    EXPECT_NEAR (spectrumPeakX (image), AntiFeedbackEditor::frequencyToX (2000.0, w), 6.0f);
    const auto depthNow = AntiFeedbackEditor::activeFilters (p.getFilterSnapshot())[0].depthDB;
    const auto dot = image.getPixelAt (juce::roundToInt (AntiFeedbackEditor::frequencyToX (notch.frequencyHz, w)),
                                       juce::roundToInt (curveY (depthNow, hh)));
    EXPECT_COLOUR_NEAR (dot, colours::accent);
    writePng (image, "antifeedback-editor-tone-spectrum.png");

    // Lock: the plugin is in Locked mode and a new ring gets no filter.
    h.click ("locked");
    EXPECT_EQ (p.getSettings().mode, 2);
    EXPECT_TRUE (h.button ("locked").isLit());
    EXPECT_FALSE (h.button ("live").isLit());
    process (p, growingTone (5000.0, -45.0, 30.0, 1.2));
    h.tick();
    EXPECT_EQ (AntiFeedbackEditor::activeFilters (p.getFilterSnapshot()).size(), 1u);
    EXPECT_EQ (h.text ("counts"), counts (0, 1, 11));

    // Clear all: the plugin releases the notch; the strip and counts empty at the next
    // block, and the response curve is gone once the notch has faded out.
    ASSERT_TRUE (h.button ("clearAll").isEnabled());
    h.click ("clearAll");
    processSilence (p, 0.1);
    h.tick();
    EXPECT_EQ (h.text ("counts"), counts (0, 0, 12));
    EXPECT_TRUE (strip.getFilters().empty());
    EXPECT_FALSE (h.button ("clearAll").isEnabled());
    processSilence (p, 1.0);
    h.tick();
    for (const auto& f : p.getFilterSnapshot())
        EXPECT_FALSE (f.active);
    EXPECT_EQ (whiteCount (spectrum.createComponentSnapshot (spectrum.getLocalBounds(), true, 1.0f)), 0);
}

TEST_F (AntiFeedbackEditorTest, EveryControlChangesItsParameterAndTheState)
{
    Hosted h;
    auto& p = *h.processor;

    // Sliders: the value the user sets reaches the parameter, the settings, the saved state
    // and the editor's value text.
    struct SliderRow { const char* id; double value; const char* stateKey; double stateValue; juce::String text; };
    const SliderRow sliders[] = {
        { "sensitivity", 73.0, "sensitivity", 0.73, "73%" },
        { "maxDepth", 18.0, "maxDepthDB", 18.0, "18 dB" },
        { "width", 8.0, "q", 8.0, AntiFeedbackEditor::widthText (8.0) },
        { "liveHold", 120.0, "liveHoldSeconds", 120.0, "120 s" },
    };
    for (const auto& r : sliders)
    {
        SCOPED_TRACE (r.id);
        h.slider (r.id).slider.setValue (r.value, juce::sendNotificationSync);
        EXPECT_EQ (h.plain (r.id), (float) r.value);
        EXPECT_NEAR ((double) stateOf (p)["settings"][r.stateKey], r.stateValue, 1e-9);
        EXPECT_EQ (h.slider (r.id).valueText.getText(), r.text);
    }
    const auto s = p.getSettings();
    EXPECT_DOUBLE_EQ (s.sensitivity, 0.73);
    EXPECT_EQ (s.maxDepthDB, 18.0);
    EXPECT_EQ (s.filterQ, 8.0);
    EXPECT_EQ (s.liveHoldSeconds, 120.0);

    // Mode buttons.
    struct ModeRow { const char* id; int mode; const char* descriptionStart; };
    for (const auto& r : { ModeRow { "setup", 1, "Ring-out." }, ModeRow { "locked", 2, "Nothing new is added." }, ModeRow { "live", 0, "Show mode." } })
    {
        SCOPED_TRACE (r.id);
        h.click (r.id);
        EXPECT_EQ (p.getSettings().mode, r.mode);
        EXPECT_EQ ((int) stateOf (p)["settings"]["mode"], r.mode);
        for (auto* other : { "live", "setup", "locked" })
            EXPECT_EQ (h.button (other).isLit(), juce::String (other) == r.id) << other;
        EXPECT_TRUE (h.child<ui::Paragraph> ("description").getText().startsWith (r.descriptionStart));
    }

    // Switches toggle.
    for (auto* id : { "denoise", "dereverb" })
    {
        SCOPED_TRACE (id);
        h.click (id);
        EXPECT_TRUE ((bool) stateOf (p)["settings"][id]);
        EXPECT_TRUE (h.button (id).isLit());
        h.click (id);
        EXPECT_FALSE ((bool) stateOf (p)["settings"][id]);
        EXPECT_FALSE (h.button (id).isLit());
    }
    h.click ("dereverb");
    EXPECT_TRUE (p.getSettings().dereverb);
    EXPECT_FALSE (p.getSettings().denoise);

    // The fixed-filter stepper, up to its ends, which disable their button.
    h.click ("minus");
    EXPECT_EQ (p.getSettings().maxFixedFilters, 7);
    EXPECT_EQ ((int) stateOf (p)["settings"]["fixedFilterCount"], 7);
    EXPECT_EQ (h.text ("maxFixed"), "Max fixed filters: 7");
    h.click ("plus");
    EXPECT_EQ (p.getSettings().maxFixedFilters, 8);
    h.parameter ("fixedFilters").setValueNotifyingHost (h.parameter ("fixedFilters").convertTo0to1 (12.0f));
    h.tick();
    EXPECT_FALSE (h.button ("plus").isEnabled());
    h.click ("plus");   // a disabled button does nothing
    EXPECT_EQ (p.getSettings().maxFixedFilters, 12);
    h.parameter ("fixedFilters").setValueNotifyingHost (h.parameter ("fixedFilters").convertTo0to1 (1.0f));
    h.tick();
    h.click ("minus");
    EXPECT_EQ (p.getSettings().maxFixedFilters, 0);
    EXPECT_EQ (h.text ("maxFixed"), "Max fixed filters: 0");
    EXPECT_FALSE (h.button ("minus").isEnabled());
    EXPECT_TRUE (h.button ("plus").isEnabled());
}

TEST_F (AntiFeedbackEditorTest, HostChangesAndARestoredStateShow)
{
    Hosted h;
    auto& p = *h.processor;

    // Automation from the host: the editor's own timer picks it up.
    h.parameter ("mode").setValueNotifyingHost (0.5f);
    EXPECT_TRUE (eventually ([&] { return h.button ("setup").isLit(); }));
    EXPECT_FALSE (h.button ("live").isLit());
    EXPECT_TRUE (h.child<ui::Paragraph> ("description").getText().startsWith ("Ring-out."));

    // A slider held by the user stays under the mouse; its text still follows the parameter.
    auto& sensitivity = h.slider ("sensitivity");
    const auto at = juce::Point<float> (sensitivity.slider.getWidth() * 0.25f, 10.0f);
    sensitivity.slider.mouseDown (test::mouseAt (sensitivity.slider, at, at));
    const double held = sensitivity.slider.getValue();
    EXPECT_EQ (h.plain ("sensitivity"), (float) held);   // the press itself set the value
    h.parameter ("sensitivity").setValueNotifyingHost (0.9f);
    h.tick();
    EXPECT_EQ (sensitivity.slider.getValue(), held);
    EXPECT_EQ (sensitivity.valueText.getText(), "90%");
    sensitivity.slider.mouseUp (test::mouseAt (sensitivity.slider, at, at));
    h.parameter ("sensitivity").setValueNotifyingHost (0.8f);
    h.tick();
    EXPECT_EQ (sensitivity.slider.getValue(), 80.0);

    // A session restores the state another instance saved.
    AntiFeedbackProcessor saved;
    FeedbackSuppressor::Settings s;
    s.mode = 2;
    s.sensitivity = 0.35;
    s.maxDepthDB = 21.0;
    s.filterQ = 40.0;
    s.maxFixedFilters = 3;
    s.liveHoldSeconds = 60.0;
    s.denoise = true;
    saved.setSettings (s);
    saved.queueFilterRestore (std::vector<AntiFeedbackFilter> { record (3150.0, 15.0, true), record (250.0, 9.0, false),
                                                               record (800.0, 18.0, true) });
    juce::MemoryBlock state;
    saved.getStateInformation (state);
    p.setStateInformation (state.getData(), (int) state.getSize());
    h.tick();

    EXPECT_TRUE (h.button ("locked").isLit());
    EXPECT_TRUE (h.button ("denoise").isLit());
    EXPECT_FALSE (h.button ("dereverb").isLit());
    EXPECT_EQ (sensitivity.valueText.getText(), "35%");
    EXPECT_EQ (sensitivity.slider.getValue(), 35.0);
    EXPECT_EQ (h.slider ("maxDepth").valueText.getText(), "21 dB");
    EXPECT_EQ (h.slider ("width").valueText.getText(), AntiFeedbackEditor::widthText (40.0));
    EXPECT_EQ (h.slider ("width").slider.getValue(), 40.0);
    EXPECT_EQ (h.slider ("liveHold").valueText.getText(), "60 s");
    EXPECT_EQ (h.text ("maxFixed"), "Max fixed filters: 3");
    EXPECT_EQ (h.text ("counts"), counts (2, 1, 9));
    auto& strip = h.editor->getFilterStrip();
    const char* expected[][3] = { { "250", "-9 dB", "LIVE" }, { "800", "-18 dB", "FIXED" }, { "3.15k", "-15 dB", "FIXED" } };
    for (int i = 0; i < 3; ++i)
    {
        const auto cell = strip.cellTexts (i);
        EXPECT_EQ (cell.frequency, expected[i][0]);
        EXPECT_EQ (cell.depth, expected[i][1]);
        EXPECT_EQ (cell.kind, expected[i][2]);
    }
    EXPECT_TRUE (h.button ("keepLive").isEnabled());
    EXPECT_TRUE (h.button ("clearAll").isEnabled());
}

TEST_F (AntiFeedbackEditorTest, RequestsWithAudioStoppedShowAtTheNextRefresh)
{
    Hosted h;
    auto& p = *h.processor;
    ASSERT_TRUE (p.isAudioIdle());   // prepared, never processed

    // Three live filters in slot order 3 kHz, 500 Hz, 1.2 kHz; at most two may be fixed.
    p.queueFilterRestore (std::vector<AntiFeedbackFilter> { record (3000.0, 9.0, false), record (500.0, 6.0, false), record (1200.0, 12.0, false) });
    h.parameter ("fixedFilters").setValueNotifyingHost (h.parameter ("fixedFilters").convertTo0to1 (2.0f));
    h.tick();
    EXPECT_EQ (h.text ("counts"), counts (0, 3, 9));

    // Keep live fixes the first two in slot order: 3 kHz and 500 Hz.
    h.click ("keepLive");
    EXPECT_EQ (h.text ("counts"), counts (2, 1, 9));
    auto& strip = h.editor->getFilterStrip();
    EXPECT_EQ (strip.cellTexts (0).kind, "FIXED");   // 500
    EXPECT_EQ (strip.cellTexts (1).kind, "LIVE");    // 1.20k
    EXPECT_EQ (strip.cellTexts (1).frequency, "1.20k");
    EXPECT_EQ (strip.cellTexts (2).kind, "FIXED");   // 3.00k

    h.click ("clearLive");
    EXPECT_EQ (h.text ("counts"), counts (2, 0, 10));
    EXPECT_EQ (strip.getFilters().size(), 2u);
    EXPECT_FALSE (h.button ("keepLive").isEnabled());
    EXPECT_FALSE (h.button ("clearLive").isEnabled());
    EXPECT_TRUE (h.button ("clearAll").isEnabled());

    h.click ("clearAll");
    EXPECT_EQ (h.text ("counts"), counts (0, 0, 12));
    EXPECT_TRUE (strip.getFilters().empty());
    EXPECT_EQ (strip.cellTexts (0).frequency, "");
}

TEST_F (AntiFeedbackEditorTest, SpectrumViewDrawsDotsCurveAndEdges)
{
    Hosted h;
    auto& p = *h.processor;
    auto& spectrum = h.editor->getSpectrumView();
    const float w = (float) spectrum.getWidth(), hh = (float) spectrum.getHeight();
    auto picture = [&] { return spectrum.createComponentSnapshot (spectrum.getLocalBounds(), true, 1.0f); };

    // No filter: grid and spectrum only, with the note in the top-left corner and no curve.
    const auto empty = picture();
    EXPECT_EQ (whiteCount (empty), 0);
    EXPECT_GT (test::inkCount (empty, colours::panel, { 8, 20, 80, 14 }), 20);

    // Filters at the ends of the axis, a releasing one (target 0, still cutting) and one
    // whose numbers are unreadable.
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    p.queueFilterRestore (std::vector<AntiFeedbackFilter> { record (30.0, 12.0, true), record (25000.0, 12.0, false),
                                                            record (1000.0, 0.0, false, 9.0), AntiFeedbackFilter { true, false, nan, 12.0, nan, 9.0 } });
    h.tick();
    const auto image = picture();
    writePng (image, "antifeedback-spectrum-edges.png");

    EXPECT_COLOUR_NEAR (image.getPixelAt (1, juce::roundToInt (curveY (12.0, hh))), colours::purple);
    EXPECT_COLOUR_NEAR (image.getPixelAt ((int) w - 2, juce::roundToInt (curveY (12.0, hh))), colours::accent);
    EXPECT_COLOUR_NEAR (image.getPixelAt (juce::roundToInt (AntiFeedbackEditor::frequencyToX (1000.0, w)), juce::roundToInt (curveY (9.0, hh))),
                        colours::accent);
    EXPECT_GT (whiteCount (image), 700);   // the response curve, across the view
    EXPECT_LT (test::inkCount (image, colours::panel, { 8, 20, 80, 14 }), test::inkCount (empty, colours::panel, { 8, 20, 80, 14 }) / 2);

    // Only the filters that are set count: the releasing and the unreadable one do not.
    EXPECT_EQ (h.text ("counts"), counts (1, 1, 10));
    EXPECT_EQ (h.editor->getFilterStrip().getFilters().size(), 2u);

    // A view of 10 px or less shows its panel and outline only.
    AntiFeedbackEditor::SpectrumView tiny (p);
    tiny.setSize (10, 80);
    const auto small = tiny.createComponentSnapshot (tiny.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (whiteCount (small), 0);
    EXPECT_COLOUR_NEAR (small.getPixelAt (5, 40), colours::panel);
    EXPECT_COLOUR_NEAR (small.getPixelAt (0, 40), colours::outline);
}

TEST_F (AntiFeedbackEditorTest, PaintingNeverHoldsUpOrAllocatesOnTheAudioThread)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "the allocation functions are replaced by a memory checker";

    Hosted h;
    auto& p = *h.processor;
    const auto signal = growingTone (2000.0, -45.0, 30.0, 2.0, -50.0);
    constexpr int audioBlock = 256;
    const int blocks = (int) signal.size() / audioBlock;

    std::atomic<bool> done { false };
    std::atomic<int> processed { 0 };
    std::atomic<long> allocations { 0 };
    const auto skippedBefore = p.getSkippedPublishCount();

    // The audio thread, paced a little, runs until the editor has painted many times and
    // the whole signal has gone through at least once.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (1, audioBlock);
        juce::MidiBuffer midi;
        for (int b = 0; ! done; ++b)
        {
            buffer.copyFrom (0, 0, signal.data() + (b % blocks) * audioBlock, audioBlock);
            AllocationCounter::startThread();
            p.processBlock (buffer, midi);
            allocations += AllocationCounter::stopThread();
            ++processed;
            std::this_thread::sleep_for (std::chrono::microseconds (1500));
        }
    });
    // A reader that keeps the request lock busy far more often than the editor does.
    std::thread reader ([&]
    {
        AntiFeedbackProcessor::SpectrumArray copy {};
        while (! done)
            p.getSpectrumSnapshot (copy);
    });

    // Meanwhile the editor runs its timer and paints (on screen and into images).
    for (int paints = 0; paints < 40 || processed < blocks; ++paints)
    {
        pump (10);
        h.editor->getSpectrumView().createComponentSnapshot (h.editor->getSpectrumView().getLocalBounds(), true, 1.0f);
    }
    done = true;
    audio.join();
    reader.join();

    EXPECT_GE (processed.load(), blocks);
    EXPECT_EQ (allocations.load(), 0);
    // The audio thread found the lock taken and went on without it.
    EXPECT_GT (p.getSkippedPublishCount(), skippedBefore);

    // Uncontended again, the next blocks publish, and the editor shows the notch.
    process (p, growingTone (2000.0, -10.0, 0.0, 0.05, -50.0));
    h.tick();
    EXPECT_EQ (h.text ("counts"), counts (0, 1, 11));
}

TEST_F (AntiFeedbackEditorTest, GalleryOfTheThreeModesWithNotchesPlaced)
{
    Hosted h;
    auto& p = *h.processor;

    // Programme-like input, so the spectrum has a shape: noise with a few partials.
    const int n = (int) (0.6 * rate);
    std::vector<float> programme ((size_t) n);
    std::mt19937 rng (3);
    std::normal_distribution<double> noise (0.0, 0.01);
    double pink = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        pink = 0.98 * pink + noise (rng);
        programme[(size_t) i] = (float) (pink + 0.05 * std::sin (2 * M_PI * 220 * t) + 0.02 * std::sin (2 * M_PI * 660 * t)
                                         + 0.01 * std::sin (2 * M_PI * 2750 * t));
    }
    process (p, programme);

    // The notches of a ring-out and a show: fixed ones from the ring-out, live ones since,
    // and one live filter lifting after its hold.
    p.queueFilterRestore (std::vector<AntiFeedbackFilter> {
        record (180.0, 9.0, false), record (315.0, 15.0, true), record (630.0, 12.0, false, 7.5),
        record (1250.0, 6.0, false), record (2500.0, 12.0, true), record (3150.0, 18.0, true),
        record (4000.0, 0.0, false, 4.0), record (6300.0, 9.0, false) });

    struct Mode { const char* button; const char* file; int mode; };
    for (const auto& m : { Mode { "live", "antifeedback-editor-live.png", 0 }, Mode { "setup", "antifeedback-editor-setup.png", 1 },
                           Mode { "locked", "antifeedback-editor-locked.png", 2 } })
    {
        SCOPED_TRACE (m.button);
        h.click (m.button);
        EXPECT_EQ (p.getSettings().mode, m.mode);
        EXPECT_TRUE (h.button (m.button).isLit());
        EXPECT_EQ (h.text ("counts"), counts (3, 4, 5));
        writePng (h.snapshot(), m.file);
    }

    // All twelve filters set, denoise and dereverb on.
    std::vector<AntiFeedbackFilter> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.push_back (record (120.0 * std::pow (1.45, i), 6.0 + (i % 4) * 4.0, i % 3 == 0));
    p.queueFilterRestore (twelve);
    h.click ("denoise");
    h.click ("dereverb");
    EXPECT_EQ (h.text ("counts"), counts (4, 8, 0));
    for (int i = 0; i < 12; ++i)
        EXPECT_FALSE (h.editor->getFilterStrip().cellTexts (i).frequency.isEmpty()) << i;
    writePng (h.snapshot(), "antifeedback-editor-twelve.png");
}
