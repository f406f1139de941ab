#include "ui/main/MixerView.h"

#include "engine/Engine.h"

namespace talvor
{
MixerView::MixerView (Engine& e, ControlCenter& cc, TalvorApp& a) : engine (e), controlCenter (cc), app (a)
{
    setComponentID ("mixer");
    engine.addChangeListener (this);
}

MixerView::~MixerView()
{
    engine.removeChangeListener (this);
}

void MixerView::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (22.0f));
    g.drawText ("TALVOR: " + juce::String (engine.getNumChannels()) + " channels", getLocalBounds(),
                juce::Justification::centred);
}

void MixerView::changeListenerCallback (juce::ChangeBroadcaster*)
{
    repaint();
}
} // namespace talvor
