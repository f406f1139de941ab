#pragma once

// The engine operations the control centre uses that come with the engine's audio-device
// start and stop. Each call below reaches the engine's operation when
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

} // namespace talvor::engine_links
