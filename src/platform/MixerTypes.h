#pragma once

#include <juce_core/juce_core.h>

namespace talvor
{
/** A channel's trigger filter: shapes only the automix detection copy. */
enum class GenderMode : int { neutral = 0, male = 1, female = 2 };

/** A channel's group tag for the Lead and Backing group gains. */
enum class VocalRole : int { none = 0, lead = 1, backing = 2 };

/** Mono channel, or a true-stereo channel that takes a pair of inputs. */
enum class ChannelMode : int { mono = 0, stereo = 1 };

/** Band (handheld microphones) or Musical (headsets, with its own floors). */
enum class AutomixMode : int { band = 0, musical = 1 };

/** Several leads, or a single lead where tagging one Lead moves the others to Backing. */
enum class LeadMode : int { multiple = 0, single = 1 };

/** One editor window per slot, or one reused window per plugin. */
enum class PluginEditorWindowMode : int { separateWindows = 0, reuseWindowPerPlugin = 1 };

/** Text forms of the trigger filter and the group tag, as the session files keep them.
    Parsing is exact and case-sensitive; any other text gives the caller's default. */
int parseGenderMode (const juce::String& text, int defaultValue);
juce::String genderModeName (int mode);
int parseVocalRole (const juce::String& text, int defaultValue);
juce::String vocalRoleName (int role);
} // namespace talvor
