// The Anti-Feedback editor's axis and read-outs: where a frequency lands, how frequencies
// and filter widths read, and which records count as set filters.

#include <gtest/gtest.h>

#include "ui/editors/AntiFeedbackEditor.h"

#include <cmath>
#include <limits>

using talvor::AntiFeedbackFilter;
using talvor::AntiFeedbackFilterArray;
using talvor::ui::AntiFeedbackEditor;

TEST (AntiFeedbackEditorText, FrequencyAxisIsLogarithmicFrom40HzTo20kHz)
{
    struct Row { double hz; float x; };
    const Row rows[] = {
        { 40.0, 0.0f }, { 30.0, 0.0f }, { 0.0, 0.0f }, { -5.0, 0.0f },      // below the axis: left edge
        { 20000.0, 500.0f }, { 25000.0, 500.0f },                             // above: right edge
        { 40.0 * std::sqrt (500.0), 250.0f },                                 // the geometric middle
        { std::numeric_limits<double>::quiet_NaN(), 0.0f },                   // never a NaN coordinate
    };
    for (const auto& r : rows)
        EXPECT_NEAR (AntiFeedbackEditor::frequencyToX (r.hz, 500.0f), r.x, 0.01f) << r.hz;
}

TEST (AntiFeedbackEditorText, FrequencyAndWidthTexts)
{
    const auto dot = juce::String::fromUTF8 ("\xc2\xb7");
    struct FrequencyRow { double hz; const char* text; };
    for (const auto& r : { FrequencyRow { 850.0, "850" }, FrequencyRow { 999.4, "999" }, FrequencyRow { 1000.0, "1.00k" },
                           FrequencyRow { 2500.0, "2.50k" }, FrequencyRow { 12345.0, "12.35k" }, FrequencyRow { 40.0, "40" } })
        EXPECT_EQ (AntiFeedbackEditor::frequencyText (r.hz), r.text) << r.hz;

    // The Q with its bandwidth as a fraction of an octave: the ends and the default.
    struct WidthRow { double q; const char* oct; };
    for (const auto& r : { WidthRow { 8.0, "6" }, WidthRow { 20.0, "14" }, WidthRow { 80.0, "55" } })
        EXPECT_EQ (AntiFeedbackEditor::widthText (r.q), "Q " + juce::String ((int) r.q) + " " + dot + " 1/" + r.oct + " oct");
    // A Q at or below zero does not divide by zero.
    EXPECT_TRUE (AntiFeedbackEditor::widthText (0.0).startsWith ("Q 0 "));
}

TEST (AntiFeedbackEditorText, ActiveFiltersAreSetFiltersSortedByFrequency)
{
    auto rec = [] (bool active, bool fixed, double hz, double target)
    {
        return AntiFeedbackFilter { active, fixed, hz, 10.0, target, target };
    };
    AntiFeedbackFilterArray filters {};
    filters[0] = rec (true, false, 3000.0, 9.0);
    filters[1] = rec (true, true, 500.0, 6.0);
    filters[2] = rec (true, false, 1200.0, 0.0);    // releasing: target 0
    filters[3] = rec (true, false, 800.0, 0.05);    // at the threshold: not set
    filters[4] = rec (false, false, 700.0, 9.0);    // inactive
    filters[5] = rec (true, false, std::numeric_limits<double>::quiet_NaN(), 9.0);   // unreadable
    filters[7] = rec (true, true, 60.0, 12.0);

    const auto active = AntiFeedbackEditor::activeFilters (filters);
    ASSERT_EQ (active.size(), 3u);
    EXPECT_EQ (active[0].frequencyHz, 60.0);
    EXPECT_EQ (active[1].frequencyHz, 500.0);
    EXPECT_EQ (active[2].frequencyHz, 3000.0);
    EXPECT_TRUE (active[0].fixed);
    EXPECT_FALSE (active[2].fixed);
}
