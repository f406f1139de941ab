/*
 * Releases a loaded plugin in a fixed order, builds the saved identity of a plugin description and
 * compares two such identities. It also recognises particular plugins of one maker by trimmed
 * names, compared ignoring case.
 */
#include "plugins/LoadedPlugin.h"

#include "antifeedback/AntiFeedbackPlugin.h"

namespace talvor
{
LoadedPlugin::~LoadedPlugin()
{
    // The processor goes first: its destructor calls setPlayHead on the instance, which must still
    // exist.
    processor.reset();
    if (instance != nullptr)
    {
        instance->releaseResources();
        instance.reset();
    }
}

PluginReference makePluginReference (const juce::PluginDescription& description)
{
    PluginReference r;
    r.vst3Identifier = description.createIdentifierString();
    r.name = description.name;
    r.pluginManufacturer = description.manufacturerName;

    // Only the Anti-Feedback carries component codes; every other reference keeps hasComponent
    // false.
    if (isAntiFeedbackDescription (description))
    {
        r.componentType = (uint32_t) antiFeedbackTypeCode;
        r.componentSubType = (uint32_t) antiFeedbackSubtypeCode;
        r.componentManufacturer = (uint32_t) antiFeedbackManufacturerCode;
        r.hasComponent = true;
    }
    return r;
}

bool isSamePluginIdentity (const PluginReference& a, const PluginReference& b) noexcept
{
    // Once either side has an identifier, only identifiers count, so a reference with one never
    // matches one without; two empty identifiers fall through to the codes, which both must carry.
    if (a.vst3Identifier.isNotEmpty() || b.vst3Identifier.isNotEmpty())
        return a.vst3Identifier == b.vst3Identifier;

    return a.hasComponent && b.hasComponent
        && a.componentType == b.componentType
        && a.componentSubType == b.componentSubType
        && a.componentManufacturer == b.componentManufacturer;
}

bool isTwoMicDrumPlugin (const juce::PluginDescription& description)
{
    if (! description.manufacturerName.trim().equalsIgnoreCase ("Corvane"))
        return false;
    const auto name = description.name.trim();
    return name.equalsIgnoreCase ("Zel-kick") || name.equalsIgnoreCase ("Zel-snare");
}

bool isMakersDelayPlugin (const juce::PluginDescription& description)
{
    return description.manufacturerName.trim().equalsIgnoreCase ("Corvane")
        && description.name.trim().equalsIgnoreCase ("Zel-delay");
}
} // namespace talvor
