/*
 * Builds a selection's pipe-joined UID and its display name.
 */
#include "engine/DeviceSelection.h"

namespace talvor
{
juce::String DeviceSelection::getUID() const
{
    return typeName + "|" + inputDeviceName + "|" + outputDeviceName;
}

juce::String DeviceSelection::getDisplayName() const
{
    // Identical names appear once; both empty yields an empty string.
    if (inputDeviceName.isNotEmpty() && outputDeviceName.isNotEmpty() && inputDeviceName != outputDeviceName)
        return inputDeviceName + " / " + outputDeviceName;

    return inputDeviceName.isNotEmpty() ? inputDeviceName : outputDeviceName;
}
} // namespace talvor
