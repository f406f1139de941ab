#pragma once

#include <juce_graphics/juce_graphics.h>

namespace talvor::ui
{
/** Selects one of the twenty pictograms of drawIcon (0..19); any other value draws nothing. */
using IconKind = int;

/** Names of the pictograms. */
namespace icons
{
inline constexpr IconKind refresh = 0;
inline constexpr IconKind circledCross = 1;
inline constexpr IconKind list = 2;
inline constexpr IconKind load = 3;
inline constexpr IconKind save = 4;
inline constexpr IconKind speaker = 5;
inline constexpr IconKind settings = 6;
inline constexpr IconKind waveform = 7;
inline constexpr IconKind play = 8;
inline constexpr IconKind stop = 9;
inline constexpr IconKind chevronLeft = 10;
inline constexpr IconKind chevronRight = 11;
inline constexpr IconKind remove = 12;
inline constexpr IconKind undo = 13;
inline constexpr IconKind copy = 14;
inline constexpr IconKind insert = 15;
inline constexpr IconKind bin = 16;
inline constexpr IconKind add = 17;
inline constexpr IconKind done = 18;
inline constexpr IconKind search = 19;
} // namespace icons

/** Sets the graphics colour to `colour` and draws the pictogram in the square of the
    smaller side centred in `area`. The colour is left changed; kinds 12 and 18 leave it
    at the window background colour, which they use to knock out their cross or tick. */
void drawIcon (juce::Graphics& g, IconKind kind, juce::Rectangle<float> area, juce::Colour colour);
} // namespace talvor::ui
