#include "plugins/BuiltInPluginFormat.h"

namespace talvor
{
std::unique_ptr<juce::AudioPluginInstance> createAntiFeedbackInstance()
{
    // The Anti-Feedback processor is plugged in here once it exists.
    return nullptr;
}
} // namespace talvor
