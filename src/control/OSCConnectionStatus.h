#pragma once

#include <juce_core/juce_core.h>

namespace talvor
{
/** The state of a console link as its receiver reports it. Passed by value. */
struct OSCConnectionStatus
{
    static constexpr int off = 0;        // no receiver
    static constexpr int connecting = 1;
    static constexpr int up = 2;         // connected (talking profiles) or listening
    static constexpr int error = 3;

    int state = off;
    juce::String message; // the error text in state 3, empty otherwise

    bool operator== (const OSCConnectionStatus& other) const { return state == other.state && message == other.message; }
    bool operator!= (const OSCConnectionStatus& other) const { return ! operator== (other); }
};
} // namespace talvor
