#include "plugins/PluginState.h"

#include "platform/XmlNesting.h"

#include <limits>

namespace talvor
{
namespace
{
/** The framework's marker of XML kept as binary ("VC2!"), then the text's length in bytes. */
constexpr juce::uint32 xmlStateMagic = 0x21324356;
} // namespace

bool isPluginStateSafe (const void* data, size_t size)
{
    if (data == nullptr || size <= 8 || juce::ByteOrder::littleEndianInt (data) != xmlStateMagic)
        return true;

    // The host reads at most the declared length, and never past the data.
    const auto* bytes = static_cast<const char*> (data);
    const auto declared = (size_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    return platform::xmlNestingWithin (bytes + 8, std::min (size - 8, declared));
}

bool setPluginState (juce::AudioProcessor& instance, const void* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max() || ! isPluginStateSafe (data, size))
        return false;
    instance.setStateInformation (data, (int) size);
    return true;
}
} // namespace talvor
