#pragma once

// The engine operations the control centre uses that come with the engine's audio devices
// and focus window: the raw input tap, the running-changed hook and the Talvorize toggle.
// Each call below reaches the engine's operation when the engine has it; until then it
// does nothing. This is the one place that knows about them: once the engine has all of
// them, replace each body by the direct call and delete the detection.

#include "engine/Engine.h"
#include "engine/RawInputTap.h"

#include <functional>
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
struct HasRunningHook<E, std::void_t<decltype (std::declval<E&>().onRunningChanged = std::function<void (bool)>())>>
    : std::true_type {};

template <typename E, typename = void>
struct HasTalvorize : std::false_type {};
template <typename E>
struct HasTalvorize<E, std::void_t<decltype (std::declval<E&>().toggleTalvorize (0))>> : std::true_type {};
} // namespace detail

/** Whether the engine has its focus window yet. */
template <typename E = Engine>
constexpr bool hasTalvorize() { return detail::HasTalvorize<E>::value; }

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
        return std::exchange (engine.onRunningChanged, std::move (hook));
    else
    {
        juce::ignoreUnused (engine, hook);
        return {};
    }
}

/** Closes the focus window when it shows this channel, else aims it there. */
template <typename E = Engine>
void toggleTalvorize (E& engine, int channel)
{
    if constexpr (detail::HasTalvorize<E>::value)
        engine.toggleTalvorize (channel);
    else
        juce::ignoreUnused (engine, channel);
}
} // namespace talvor::engine_links
