#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The fixed colours of the TALVOR theme. Every view uses them directly; nothing changes them. */
namespace talvor::ui::colours
{
inline const juce::Colour background    { 0xff0e0b16 }; // window background
inline const juce::Colour sunken        { 0xff0b0911 }; // text fields, idle buttons
inline const juce::Colour panel         { 0xff16121f }; // panels, menus, tooltips, alerts
inline const juce::Colour fill          { 0xff2a2438 }; // control fill, tracks
inline const juce::Colour outline       { 0xff4d4261 }; // outlines, dividers, scroll thumbs
inline const juce::Colour text          { 0xffffffff }; // primary text
inline const juce::Colour secondaryText { 0xffaba3ba }; // captions, hints, arrows
inline const juce::Colour accent        { 0xff1cc68a }; // selection, focus, value fill
inline const juce::Colour purple        { 0xff865fd8 }; // start of the brand gradient
inline const juce::Colour green         { 0xff30d158 }; // meter segments, normal level
inline const juce::Colour yellow        { 0xffffd60a }; // learn in progress
inline const juce::Colour orange        { 0xffff9f0a }; // meter segments near the top, gain reduction
inline const juce::Colour red           { 0xffff453a }; // top meter segments, errors, banner
inline const juce::Colour pink          { 0xffff375f }; // pink-noise section
inline const juce::Colour grey          { 0xff8e8e93 }; // unlit segments, idle dots (at low alpha)
} // namespace talvor::ui::colours

namespace talvor::ui
{
/** Scales a colour's alpha byte by an enabled factor (1 enabled, 0.4 disabled),
    rounding halves to even and clamping to 255. */
juce::Colour scaleAlpha (juce::Colour colour, float factor);

/** 1.0 when the component and all its parents are enabled, else 0.4. */
float enabledFactor (const juce::Component& component);
} // namespace talvor::ui
