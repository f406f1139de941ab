#pragma once

// The engine operations the control centre uses that come with the engine's snapshot list
// and its audio-device start and stop. Each call below reaches the engine's operation when
// the engine has it; until then it does nothing (and a query answers "none").
// This is the one place that knows about them: once the engine has all of them, replace
// each body by the direct call and delete the detection.

#include "engine/Engine.h"
#include "engine/RawInputTap.h"

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace talvor::engine_links
{
namespace detail
{
template <typename E, typename = void>
struct HasRawInputTap : std::false_type {};
template <typename E>
struct HasRawInputTap<E, std::void_t<decltype (std::declval<E&>().setRawInputTap (static_cast<RawInputTap*> (nullptr)))>>
    : std::true_type {};

template <typename E, typename = void>
struct HasRunningHook : std::false_type {};
template <typename E>
struct HasRunningHook<E, std::void_t<decltype (std::declval<E&>().runningChangedHook = std::function<void (bool)>())>>
    : std::true_type {};

template <typename E, typename = void>
struct HasCurrentSnapshot : std::false_type {};
template <typename E>
struct HasCurrentSnapshot<E, std::void_t<decltype (std::optional<int> (std::declval<const E&>().getCurrentSnapshotIndex()))>>
    : std::true_type {};

template <typename E, typename = void>
struct HasRecallSnapshot : std::false_type {};
template <typename E>
struct HasRecallSnapshot<E, std::void_t<decltype (std::declval<E&>().recallSnapshot (0))>> : std::true_type {};

template <typename E, typename = void>
struct HasSnapshotMidiTrigger : std::false_type {};
template <typename E>
struct HasSnapshotMidiTrigger<E, std::void_t<decltype (std::declval<E&>().setSnapshotMidiTrigger (0, std::optional<MidiTrigger>()))>>
    : std::true_type {};

template <typename E, typename = void>
struct HasSnapshotOSCTrigger : std::false_type {};
template <typename E>
struct HasSnapshotOSCTrigger<E, std::void_t<decltype (std::declval<E&>().setSnapshotOSCTrigger (0, std::optional<juce::String>()))>>
    : std::true_type {};
} // namespace detail

/** Gives the engine the tap its audio callback feeds after each block (null: none). */
template <typename E = Engine>
void setRawInputTap (E& engine, RawInputTap* tap)
{
    if constexpr (detail::HasRawInputTap<E>::value)
        engine.setRawInputTap (tap);
    else
        juce::ignoreUnused (engine, tap);
}

/** Swaps the engine's running-changed hook for another and gives back the one it had. */
template <typename E = Engine>
std::function<void (bool)> exchangeRunningChangedHook (E& engine, std::function<void (bool)> hook)
{
    if constexpr (detail::HasRunningHook<E>::value)
        return std::exchange (engine.runningChangedHook, std::move (hook));
    else
    {
        juce::ignoreUnused (engine, hook);
        return {};
    }
}

/** The engine's current snapshot index, when one is selected. */
template <typename E = Engine>
std::optional<int> getCurrentSnapshotIndex (const E& engine)
{
    if constexpr (detail::HasCurrentSnapshot<E>::value)
        return std::optional<int> (engine.getCurrentSnapshotIndex());
    else
    {
        juce::ignoreUnused (engine);
        return {};
    }
}

/** Selects and applies a snapshot. */
template <typename E = Engine>
void recallSnapshot (E& engine, int index)
{
    if constexpr (detail::HasRecallSnapshot<E>::value)
        engine.recallSnapshot (index);
    else
        juce::ignoreUnused (engine, index);
}

/** Sets a snapshot's MIDI trigger (no undo step) and posts the engine's change message. */
template <typename E = Engine>
void setSnapshotMidiTrigger (E& engine, int index, std::optional<MidiTrigger> trigger)
{
    if constexpr (detail::HasSnapshotMidiTrigger<E>::value)
        engine.setSnapshotMidiTrigger (index, trigger);
    else
        juce::ignoreUnused (engine, index, trigger);
}

/** Sets a snapshot's OSC trigger and posts the engine's change message. */
template <typename E = Engine>
void setSnapshotOSCTrigger (E& engine, int index, std::optional<juce::String> address)
{
    if constexpr (detail::HasSnapshotOSCTrigger<E>::value)
        engine.setSnapshotOSCTrigger (index, address);
    else
        juce::ignoreUnused (engine, index, address);
}
} // namespace talvor::engine_links
