#include "control/ControlCenter.h"

#include "engine/Engine.h"

namespace talvor
{
ControlCenter::ControlCenter (Engine& e) : engine (e)
{
    engine.addSessionParticipant (this);
}

ControlCenter::~ControlCenter()
{
    engine.removeSessionParticipant (this);
}

void ControlCenter::write (juce::DynamicObject&)
{
    // The remote-control settings are written here once their links exist.
}

void ControlCenter::read (const juce::var&, juce::StringArray&)
{
}
} // namespace talvor
